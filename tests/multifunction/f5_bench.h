// A bench for the family 5 tests: one chip at 0000:04:00 (or another bus) of a simulated
// machine with the ports a test adds, its NVRAM, and the records the registry would hold for
// them. The library counts as initialised while the bench lives.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "access/device_ids.h"
#include "frame/adapter.h"
#include "frame/registry.h"
#include "sim/adapter.h"
#include "sim/family5_image.h"
#include "sim/machine.h"
#include "support/registry.h"

// Chip revisions of each generation (device id in bits 31-16), and one in no table.
constexpr u32 kRevM1 = u32{DEVICE_IDS_M1[0]} << 16;
constexpr u32 kRevM1_5 = u32{DEVICE_IDS_M1_5[1]} << 16;
constexpr u32 kRevM2 = u32{DEVICE_IDS_M2[0]} << 16;
constexpr u32 kRevM3 = u32{DEVICE_IDS_M3[4]} << 16;
constexpr u32 kRevUnknown = 0x16FF0000;
constexpr u32 kNvramSize = 0x10000;

class F5Bench {
public:
    explicit F5Bench(u32 chip_rev_id = kRevM2, const sim::F5Image& image = sim::F5Image())
        : chip_rev_id_(chip_rev_id), image_(image.bytes()) {}
    F5Bench(const F5Bench&) = delete;
    F5Bench& operator=(const F5Bench&) = delete;

    // The port of PCI function f with an interface named name (its identity word as given, or
    // the chip's default for the function), and the record for it. With a handle the record is
    // listed in the physical list; else the bench owns it.
    ADAPTER* Port(u8 f, const char* name, std::optional<u32> identity = std::nullopt,
                  u32 handle = 0) {
        char mac[32];
        std::snprintf(mac, sizeof mac, "00:10:18:5a:00:%02x", f);
        sim::Vfx2xAdapter kind{.name = name, .mac = mac, .at = {0, bus, 0, f}};
        kind.chip.identity = identity;
        if (ports_.empty()) {
            kind.image = image_;
            kind.nvram = sim::NvramSetup{sim::NvramKind::Flash, std::nullopt, kNvramSize};
            kind.chip.chip_rev_id = chip_rev_id_;
        }
        sim::Port& port = m.add(kind);
        port.interface().ethtool.eedump_len = kNvramSize;
        ports_.push_back(&port);

        ADAPTER* a = AllocateAdapter();
        std::snprintf(a->service_name, sizeof a->service_name, "%s", name);
        std::snprintf(a->driver_name, sizeof a->driver_name, "vfx2x");
        std::snprintf(a->adapter.driver_version, sizeof a->adapter.driver_version, "1.6.8");
        a->driver_major = 1;
        a->driver_minor = 6;
        a->driver_build = 8;
        a->adapter.nic_type = NIC_TYPE_83620;
        std::snprintf(a->adapter.permanent_mac_addr, sizeof a->adapter.permanent_mac_addr,
                      "0010185A00%02X", f);
        a->vendor_id = TARVI_VENDOR_ID;
        a->device_id = chip_rev_id_ >> 16;
        a->chip_rev_id = chip_rev_id_;
        a->pci_domain = 0;
        a->pci_bus = bus;
        a->pci_device = 0;
        a->pci_function = f;
        a->port_num = f & 1;
        a->pci_base_addr = port.function().bar(0).address;
        a->mem_base_low = static_cast<u32>(port.function().bar(0).address);
        a->bar_size = 8;  // 8 MiB
        a->eedump_len = kNvramSize;
        if (handle != 0) {
            SetAdapterHandle(a, handle);
            AppendAdapterList(a, &tarvi.phy_list.head, &tarvi.phy_list.tail);
        } else {
            owned_.emplace_back(a);
        }
        return a;
    }

    sim::Family5Chip& chip() { return ports_.front()->model<sim::Family5Chip>(); }
    sim::Nvram& nvram() { return *ports_.front()->nvram(); }
    sim::Port& port(size_t i = 0) { return *ports_.at(i); }
    std::vector<u8> Nvram(u32 offset, size_t count) { return nvram().read(offset, count); }
    // A kernel release that GetKernelVersion cannot read (the NVRAM and shared-memory paths).
    void UnreadableKernel() { m.set_kernel_release("unknown"); }

    // The BAR 0 offsets of the register reads that a call makes, in order.
    std::vector<u32> RegisterReads() const {
        std::vector<u32> out;
        const u64 base = ports_.front()->function().bar(0).address;
        for (const std::string& d : m.trace_of("phys")) {
            unsigned long long phys = 0;
            unsigned value = 0;
            if (std::sscanf(d.c_str(), "rd32 0x%llx = 0x%x", &phys, &value) == 2 && phys >= base &&
                phys < base + sim::Family5Chip::kBar0Size) {
                out.push_back(static_cast<u32>(phys - base));
            }
        }
        return out;
    }
    // The next register read after `after` others fails, as a window that cannot be mapped.
    void FailRead(int after) { m.inject("mmap:/dev/mem", EIO, 1, after); }
    std::vector<std::string> Writes() const {
        std::vector<std::string> out;
        for (const std::string& d : m.trace_of("nvram")) {
            if (d.rfind("SEEPROM", 0) == 0) out.push_back(d);
        }
        return out;
    }

    sim::Machine m;
    u8 bus = 4;  // of the chip, before the first port is added

private:
    u32 chip_rev_id_;
    std::vector<u8> image_;
    std::vector<sim::Port*> ports_;
    support::LibraryInitialised library_;
    support::ScopedRegistry registry_;
    std::vector<support::AdapterPtr> owned_;
};
