// A bench for the family 4 tests: the ports of one adapter at 0000:05:00 up to the PCI function
// a test names (that one behind "eth0"), the NVRAM the first carries, and the record the
// registry would hold for eth0. The library counts as initialised while the bench lives.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "frame/adapter.h"
#include "frame/registry.h"
#include "inventory/pci.h"
#include "sim/adapter.h"
#include "sim/family5_image.h"
#include "sim/machine.h"
#include "support/registry.h"

constexpr u32 kF4NvramSize = 0x4000;
constexpr u32 kRev8396 = 0x83960000;
constexpr u32 kRev8329 = 0x83290000;
constexpr u32 kRevOther = 0x83640000;
constexpr i32 kCopper = 1;
constexpr i32 kFibre = 4;

struct F4Setup {
    u8 function = 0;
    sim::Family4Chip::Setup chip{.chip_rev_id = kRev8396};
    i32 media = kCopper;
    u32 handle = 0;  // listed in the physical list when not 0
};

class F4Bench {
public:
    explicit F4Bench(const sim::F4Image& image = sim::F4Image(), const F4Setup& s = {}) {
        for (u8 f = 0; f <= s.function; ++f) {
            sim::Vfx2Adapter kind{.name = f == s.function ? "eth0" : "", .at = {0, 5, 0, f},
                                  .chip = s.chip};
            if (f == 0) {
                kind.image = image.bytes();
                kind.nvram = sim::NvramSetup{sim::NvramKind::Flash, std::nullopt, kF4NvramSize};
            }
            sim::Port& p = m.add(kind);
            if (f == s.function) port_ = &p;
        }
        port_->interface().ethtool.eedump_len = kF4NvramSize;
        a = AllocateAdapter();
        std::snprintf(a->service_name, sizeof a->service_name, "eth0");
        std::snprintf(a->driver_name, sizeof a->driver_name, "vfx2");
        std::snprintf(a->adapter.driver_version, sizeof a->adapter.driver_version, "1.4.2");
        a->driver_major = 1;
        a->driver_minor = 4;
        a->driver_build = 2;
        a->adapter.nic_type = NIC_TYPE_8364;
        a->vendor_id = TARVI_VENDOR_ID;
        a->chip_rev_id = s.chip.chip_rev_id.value_or(0);
        a->media_type = s.media;
        a->pci_domain = 0;
        a->pci_bus = 5;
        a->pci_device = 0;
        a->pci_function = s.function;
        a->port_num = 0x77;  // the routines identify the port themselves
        a->pci_base_addr = port_->function().bar(0).address;
        a->mem_base_low = static_cast<u32>(port_->function().bar(0).address);
        a->bar_size = 6;  // 2 MiB
        a->eedump_len = kF4NvramSize;
        if (s.handle != 0) {
            SetAdapterHandle(a, s.handle);
            AppendAdapterList(a, &tarvi.phy_list.head, &tarvi.phy_list.tail);
        } else {
            owned_.reset(a);
        }
    }
    F4Bench(const F4Bench&) = delete;
    F4Bench& operator=(const F4Bench&) = delete;

    sim::Port& port() { return *port_; }
    sim::Family4Chip& chip() { return port_->model<sim::Family4Chip>(); }
    sim::Nvram& nvram() { return *m.drivers().nvram_at({0, 5, 0, 0}); }
    std::vector<u8> Nvram() { return nvram().bytes(); }
    // The configuration-space copies of the functions, as the registry build reads them.
    void ReadPciDevices() { tarvi.pci_dev_list = GetAllPciDevInfo(); }
    std::vector<std::string> Writes() const {
        std::vector<std::string> out;
        for (const std::string& d : m.trace_of("nvram")) {
            if (d.rfind("SEEPROM", 0) == 0) out.push_back(d);
        }
        return out;
    }

    sim::Machine m;
    ADAPTER* a = nullptr;

private:
    sim::Port* port_ = nullptr;
    support::LibraryInitialised library_;
    support::ScopedRegistry registry_;
    support::AdapterPtr owned_;
};
