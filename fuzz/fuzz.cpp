/*
 * Keeps one simulated machine and its kr3 port alive for the whole process while inputs pass
 * through them. Load, Answer and Kr3Port reach the machine through Machine(), so each use of it
 * there also empties the trace. Records differ by chip revision but share a single NVRAM, so a
 * Load through one is seen by the others.
 */
#include "fuzz.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

#include "frame/registry.h"
#include "sim/adapter.h"
#include "sim/driver.h"

namespace fuzz {

namespace {

constexpr std::uint64_t kBar0 = 0xF7000000;
// Directly behind the 2 MiB window at kBar0: 0xF7000000 + 0x200000.
constexpr std::uint64_t kBar2 = 0xF7200000;
constexpr std::uint32_t kNvramSize = 0x8000;

struct RecordFree {
    void operator()(ADAPTER* a) const { FreeAdapter(a); }
};

struct PortState {
    Port port;
    std::unique_ptr<ADAPTER, RecordFree> record;
};

}  // namespace

sim::Machine& Machine() {
    static sim::Machine machine;
    machine.clear_trace();
    return machine;
}

// With count 3, "a\n%%\nb" gives "a\n", "b" and "". Once count - 1 parts are cut, later separators
// stay in the last part. A separator needs its own leading line end, so "%%" on the very first
// line does not split.
std::vector<std::string> Parts(std::string_view input, std::size_t count) {
    std::vector<std::string> parts;
    constexpr std::string_view kSeparator = "\n%%\n";
    while (parts.size() + 1 < count) {
        const size_t at = input.find(kSeparator);
        if (at == std::string_view::npos) break;
        parts.emplace_back(input.substr(0, at + 1));  // the part keeps its last line end
        input.remove_prefix(at + kSeparator.size());
    }
    parts.emplace_back(input);
    parts.resize(count);
    return parts;
}

void Port::Load(const std::vector<std::uint8_t>& image) const {
    std::vector<std::uint8_t> bytes(nvram_size, 0xFF);
    // An image longer than the NVRAM is cut to nvram_size.
    std::copy_n(image.begin(), std::min<size_t>(image.size(), bytes.size()), bytes.begin());
    Machine().drivers().nvram_at({0, 3, 0, 0})->load(0, bytes);
}

const Port& Kr3Port(std::uint32_t chip_rev_id, std::optional<std::uint32_t> strap_rev) {
    // Map nodes stay put, so returned references survive later insertions.
    static std::map<std::uint32_t, PortState> ports;  // one port; its record per revision
    auto found = ports.find(chip_rev_id);
    if (found != ports.end()) return found->second.port;
    sim::Machine& m = Machine();
    // Must run before ports[chip_rev_id] inserts an entry. Only the first call's strap_rev takes
    // effect.
    if (ports.empty()) {
        m.drivers().add_nvram({0, 3, 0, 0}, {sim::NvramKind::Flash, strap_rev, kNvramSize});
        m.add(sim::Kr3Adapter{.name = "eth0",
                              .mac = "00:10:18:0a:0b:0c",
                              .at = {0, 3, 0, 0},
                              .version = "3.37",
                              .bar0 = {kBar0, 0x200000},
                              .bar2 = {kBar2, 0x10000}});
    }
    PortState& s = ports[chip_rev_id];
    ADAPTER* a = AllocateAdapter();
    std::snprintf(a->service_name, sizeof a->service_name, "%s", "eth0");
    std::snprintf(a->driver_name, sizeof a->driver_name, "%s", "kr3");
    a->driver_major = 3;
    a->driver_minor = 37;
    a->adapter.nic_type = NIC_TYPE_8311;
    std::snprintf(a->adapter.permanent_mac_addr, sizeof a->adapter.permanent_mac_addr, "%s",
                  "0010180A0B0C");
    a->vendor_id = TARVI_VENDOR_ID;
    a->device_id = 0x1681;
    a->chip_rev_id = chip_rev_id;
    a->pci_bus = 3;
    a->pci_base_addr = kBar0;
    a->pci_base_addr2 = kBar2;
    a->mem_base_low = static_cast<u32>(kBar0);
    a->mem_base_low2 = static_cast<u32>(kBar2);
    a->bar_size = 6;   // 2 MiB
    a->bar_size2 = 1;  // 64 KiB
    // The record owns the adapter; port.adapter only borrows it.
    s.record.reset(a);
    s.port.adapter = a;
    s.port.nvram_size = kNvramSize;
    return s.port;
}

void Answer(const std::string& line, std::string text) {
    // The handler keeps its own text, copied out on each run, so a repeated command gets the same
    // answer.
    Machine().on_command(line, [text = std::move(text)](sim::Machine&, std::string& out) {
        out = text;
        return 0;
    });
}

}  // namespace fuzz
