// A bench for the driver request tests: a two-port adapter at 0000:03:00 of a simulated machine,
// the interfaces of its functions with the driver of the chosen request path, and the records
// the registry would hold for them. The library counts as initialised while the bench lives.
#pragma once

#include <sys/ipc.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame/adapter.h"
#include "frame/locks.h"
#include "frame/registry.h"
#include "sim/adapter.h"
#include "sim/chip.h"
#include "sim/driver.h"
#include "sim/machine.h"
#include "sim/net.h"
#include "support/registry.h"

// The request path an adapter takes, by its driver.
enum class Path {
    Kr3,      // kr3 3.37: ethtool path, family 2
    Legacy,   // vtc8311: private path, family 2
    Family4,  // vfx2
    Family5,  // vfx2x
};

constexpr u64 kBenchBar0[2] = {0xF7000000, 0xF7400000};  // 2 MiB each
constexpr u64 kBenchBar2[2] = {0xF7200000, 0xF7600000};  // 64 KiB each
constexpr u32 kYdral = 0x08371000;  // a chip revision whose straps tell EEPROM from flash
constexpr u32 kAsic7 = 0x00007000;  // a chip that has an EEPROM without asking its straps

class Bench {
public:
    Bench() {
        // The ports come up without interfaces; Port() connects the driver a test chooses.
        for (int f = 0; f < 2; ++f) {
            port[f] = &m.add(sim::Kr3Adapter{.name = "",
                                             .at = {0, 3, 0, static_cast<u8>(f)},
                                             .bar0 = {kBenchBar0[f], 0x200000},
                                             .bar2 = {kBenchBar2[f], 0x10000}});
            fn[f] = &port[f]->function();
            chip[f] = &port[f]->chip();
        }
    }
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    // The chip's NVRAM; with a chip revision, its straps name the kind.
    sim::Nvram& AddNvram(sim::NvramKind kind, std::optional<u32> chip_rev_id, u32 size = 0x20000) {
        return m.drivers().add_nvram({0, 3, 0, 0}, {kind, chip_rev_id, size});
    }

    // The interface of function f with the path's driver, and the record for it. The bench
    // owns the record; with a handle it is listed in the registry's physical list.
    ADAPTER* Port(Path path, int f, const char* name, u32 chip_rev_id = kYdral, u32 handle = 0) {
        char mac[32];
        std::snprintf(mac, sizeof mac, "00:10:18:0a:0b:%02x", 0x0C + f);
        sim::Interface i = path == Path::Kr3       ? sim::Kr3(name, mac)
                           : path == Path::Legacy  ? sim::Legacy8311(name, mac)
                           : path == Path::Family4 ? sim::Vfx2(name, mac)
                                                   : sim::Vfx2x(name, mac);
        port[f]->connect(i);

        ADAPTER* a = AllocateAdapter();
        std::snprintf(a->service_name, sizeof a->service_name, "%s", name);
        const char* driver = path == Path::Kr3       ? "kr3"
                             : path == Path::Legacy  ? "vtc8311"
                             : path == Path::Family4 ? "vfx2"
                                                     : "vfx2x";
        std::snprintf(a->driver_name, sizeof a->driver_name, "%s", driver);
        a->driver_major = 3;
        a->driver_minor = path == Path::Legacy ? 10 : 37;
        a->adapter.nic_type = path == Path::Family4   ? NIC_TYPE_8364
                              : path == Path::Family5 ? NIC_TYPE_83620
                                                      : NIC_TYPE_8311;
        std::snprintf(a->adapter.permanent_mac_addr, sizeof a->adapter.permanent_mac_addr,
                      "0010180A0B%02X", 0x0C + f);
        a->vendor_id = TARVI_VENDOR_ID;
        a->device_id = 0x1681;
        a->chip_rev_id = chip_rev_id;
        a->pci_domain = 0;
        a->pci_bus = 3;
        a->pci_device = 0;
        a->pci_function = static_cast<u32>(f);
        a->pci_base_addr = kBenchBar0[f];
        a->pci_base_addr2 = kBenchBar2[f];
        a->mem_base_low = static_cast<u32>(kBenchBar0[f]);
        a->mem_base_low2 = static_cast<u32>(kBenchBar2[f]);
        a->bar_size = 6;   // 2 MiB
        a->bar_size2 = 1;  // 64 KiB
        if (handle != 0) {
            SetAdapterHandle(a, handle);
            AppendAdapterList(a, &tarvi.phy_list.head, &tarvi.phy_list.tail);
        } else {
            owned_.emplace_back(a);
        }
        return a;
    }

    // Frees an owned record now (closing its socket).
    void Free(ADAPTER* a) {
        std::erase_if(owned_, [a](const support::AdapterPtr& p) { return p.get() == a; });
    }

    // The detail of each trace event of the given kinds, prefixed by its kind.
    std::vector<std::string> Events(std::initializer_list<const char*> kinds) const {
        std::vector<std::string> out;
        for (const auto& e : m.trace()) {
            for (const char* k : kinds) {
                if (e.kind == k) out.push_back(e.kind + " " + e.detail);
            }
        }
        return out;
    }
    std::vector<std::string> Chunks() const { return m.trace_of("nvram"); }

    sim::Machine m;
    sim::Port* port[2] = {};
    sim::PciFunction* fn[2] = {};
    sim::Chip* chip[2] = {};

private:
    support::LibraryInitialised library_;
    support::ScopedRegistry registry_;
    std::vector<support::AdapterPtr> owned_;
};

// Bytes 0, 1, 2, ... from seed on, as many as asked.
inline std::vector<u8> Pattern(size_t count, u8 seed) {
    std::vector<u8> v(count);
    for (size_t i = 0; i < count; ++i) v[i] = static_cast<u8>(seed + i * 7);
    return v;
}
