// Programming a new image into a fragmented 2 MiB family 5 NVRAM in which every block must
// slide: a gap of 2 KiB lies in front of the boot code, of each of eight main-directory images,
// of the extended directory and of each of 24 extended-directory images. The gaps gather in
// front of the next block as the blocks slide, but all 34 together (68 KiB) still do not hold
// the new image (100 KiB), so the search slides every block down and places the image behind
// the last. The time per iteration is the library's CPU time (with the simulator
// answering its requests; the simulated machine's clock is virtual, so the transport's pauses
// take none). Beside it the counters give what the transport would have waited on real hardware
// (1 ms after every request), the requests, the bytes the moves wrote against the lengths of the
// blocks moved, and the bytes read.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "access/device_ids.h"
#include "frame/adapter.h"
#include "multifunction/f5_image_prog.h"
#include "sim/adapter.h"
#include "sim/driver.h"
#include "sim/family5_image.h"
#include "sim/machine.h"

namespace {

constexpr std::uint32_t kNvram = 0x200000;  // 2 MiB
constexpr std::uint32_t kChip = std::uint32_t{DEVICE_IDS_M2[0]} << 16;
constexpr std::uint32_t kGap = 0x800;
constexpr std::uint32_t kBootCode = 0x8000;
constexpr std::uint32_t kMainImage = 0x10000;
constexpr std::uint32_t kExtImage = 0xA000;
constexpr std::uint32_t kNewImage = 100 * 1024;
constexpr std::uint32_t kVpd = 0xA0000001;

std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + 7 * i + i / 251);
    return v;
}

struct Layout {
    std::vector<std::uint8_t> image;
    std::uint64_t moved = 0;  // the lengths of every block, each of which slides once
};

// From the image area's start (3112): a gap, the boot code, then gap and image by turns.
const Layout& Fragmented() {
    static const Layout layout = [] {
        Layout l;
        sim::F5Image i(true, kNvram);
        std::uint32_t at = 3112 + kGap;
        i.set_bytes(at, Pattern(kBootCode, 1));
        i.set_boot_code(at, kBootCode / 4);
        at += kBootCode + kGap;
        l.moved += kBootCode;
        const std::uint32_t main_types[8] = {0x70000000, 0x80000000, 0x90000000, 0xA0000000,
                                             0x40000000, 0x30000000, 0x20000000, 0x60000000};
        for (std::size_t e = 0; e < 8; ++e) {
            i.add_image(e, main_types[e], at, Pattern(kMainImage, static_cast<std::uint8_t>(2 + e)));
            at += kMainImage + kGap;
            l.moved += kMainImage;
        }
        i.add_extended_directory(at);
        at += 780 + kGap;
        l.moved += 780;
        for (std::size_t j = 0; j < 24; ++j) {
            // Types with bit 23 set: none of them is the new image's or a main one's.
            const std::uint32_t type = 0x00800000 | static_cast<std::uint32_t>(j % 16) << 28 |
                                       static_cast<std::uint32_t>(j / 16);
            i.add_ext_image(j, type, at, Pattern(kExtImage, static_cast<std::uint8_t>(20 + j)));
            at += kExtImage + kGap;
            l.moved += kExtImage;
        }
        l.image = i.bytes();
        return l;
    }();
    return layout;
}

struct Bench {
    Bench() {
        sim::Port& port = m.add(sim::Vfx2xAdapter{
            .name = "eth0",
            .image = {0},
            .nvram = sim::NvramSetup{sim::NvramKind::Flash, std::nullopt, kNvram},
            .at = {0, 4, 0, 0},
            .chip = {.chip_rev_id = kChip}});
        port.interface().ethtool.eedump_len = kNvram;
        nv = port.nvram();
        base = AllocateAdapter();
        std::snprintf(base->service_name, sizeof base->service_name, "eth0");
        std::snprintf(base->driver_name, sizeof base->driver_name, "vfx2x");
        base->adapter.nic_type = NIC_TYPE_83620;
        base->vendor_id = TARVI_VENDOR_ID;
        base->chip_rev_id = kChip;
        base->pci_bus = 4;
        base->pci_base_addr = port.function().bar(0).address;
        base->mem_base_low = static_cast<u32>(port.function().bar(0).address);
        base->bar_size = 8;  // 8 MiB
        base->eedump_len = kNvram;
    }
    ~Bench() { FreeAdapter(base); }
    sim::Machine m;
    sim::Nvram* nv = nullptr;
    ADAPTER* base = nullptr;
};

struct Counts {
    std::uint64_t wait_us = 0;
    std::uint64_t requests = 0;
    std::uint64_t moved_bytes = 0;  // written by the slides
    std::uint64_t read_bytes = 0;
};
Counts Measure(const sim::Machine& m) {
    Counts c;
    for (const sim::TraceEvent& e : m.trace()) {
        if (e.kind == "sleep") {
            c.wait_us += std::strtoull(e.detail.c_str(), nullptr, 10);
            continue;
        }
        if (e.kind != "nvram") continue;
        unsigned offset = 0, length = 0;
        char op[8] = {};
        if (std::sscanf(e.detail.c_str(), "%7s eth0 %x %x", op, &offset, &length) != 3) continue;
        ++c.requests;
        if (std::string(op) == "GEEPROM") {
            c.read_bytes += length;
        } else if (length != 20 && length != 236 && length != 776 && length != 4 &&
                   offset < 3112 + Fragmented().moved) {
            c.moved_bytes += length;  // neither a directory nor the new image behind the blocks
        }
    }
    return c;
}

void ProgramIntoFragmentedNvram(benchmark::State& state) {
    static Bench* b = new Bench();
    const std::vector<std::uint8_t> data = Pattern(kNewImage, 0x5A);
    Counts counts;
    for (auto _ : state) {
        state.PauseTiming();
        b->nv->load(0, Fragmented().image);
        b->m.clear_trace();
        ADAPTER record = *b->base;
        state.ResumeTiming();
        const std::uint32_t status =
            common_nvm_prog_image_in_extended_dir(&record, data.data(), kNewImage, kVpd);
        state.PauseTiming();
        if (status != 0) {
            state.SkipWithError(("the programming failed: " + std::to_string(status)).c_str());
            break;
        }
        counts = Measure(b->m);
        state.ResumeTiming();
    }
    state.counters["transport_wait_s"] = static_cast<double>(counts.wait_us) / 1e6;
    state.counters["requests"] = static_cast<double>(counts.requests);
    state.counters["bytes_moved"] = static_cast<double>(counts.moved_bytes);
    state.counters["blocks_length"] = static_cast<double>(Fragmented().moved);
    state.counters["bytes_read"] = static_cast<double>(counts.read_bytes);
}

}  // namespace

BENCHMARK(ProgramIntoFragmentedNvram)->Unit(benchmark::kMillisecond);
