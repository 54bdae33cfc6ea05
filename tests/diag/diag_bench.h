// A bench for the diagnostics: one port of a family 2 adapter on a simulated machine, on the
// legacy driver or on kr3, and the record the registry would hold for it (handle 1, listed).
// The library counts as initialised while the bench lives.
//
//   DiagBench b({.chip_rev_id = kChip8367});
//   b.Suspend();                                 // diag mode
//   EXPECT_EQ(K3diagTestRegisters(b.a), TARVI_OK);
#pragma once

#include <linux/ethtool.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "frame/adapter.h"
#include "frame/registry.h"
#include "sim/adapter.h"
#include "sim/diag_chip.h"
#include "sim/machine.h"
#include "sim/wire.h"
#include "support/registry.h"
#include "tarvi.h"

// Chip revisions of the chips the tests name (ASIC revision in bits 31-12).
constexpr u32 kChip8356 = 0x00000002;  // the oldest revision
constexpr u32 kChip8362 = 0x00002001;
constexpr u32 kChip8327 = 0x00003001;  // the 8327 chip itself
constexpr u32 kChip8349 = 0x00005001;
constexpr u32 kChip8367 = 0x00006001;
constexpr u32 kChip8311 = 0x00007001;
constexpr u32 kChipQRNE = 0x00008001;
constexpr u32 kChip8313 = 0x0000A001;
constexpr u32 kChip8347 = 0x0000B001;
constexpr u32 kChipYdral = 0x08371001;   // 8327 class, with a management processor
constexpr u32 kChipQuarin = 0x08395001;  // the same, whose firmware signs when it runs

constexpr u64 kDiagBar0 = 0xF7000000;
constexpr u64 kDiagBar2 = 0xF7200000;

struct DiagPort {
    u32 chip_rev_id = kChip8311;
    bool kr3 = false;                        // else the legacy driver
    std::string version = "7.4.11";          // the driver's; 7.4.12 runs loopback itself
    u16 device_id = 0x1659;
    bool fibre = false;
    std::vector<u8> image{};  // the NVRAM's first bytes (a flash part); empty: no NVRAM
    // The management firmware: enabled, and the processor or the ASF mailbox of the chip.
    bool firmware_enabled = true;
    sim::MgmtProcessorSetup ape{};
    sim::AsfFirmwareSetup asf{};
};

class DiagBench {
public:
    explicit DiagBench(const DiagPort& p = {}) {
        const std::string version = p.kr3 && p.version == "7.4.11" ? "3.137.0" : p.version;
        port = p.kr3 ? &m.add(Kind<sim::Kr3Adapter>(p, version))
                     : &m.add(Kind<sim::LegacyAdapter>(p, version));
        if (p.fibre) {
            iface().ethtool.port = PORT_FIBRE;
            m.net().publish();
        }
        a = AllocateAdapter();
        std::snprintf(a->service_name, sizeof a->service_name, "eth0");
        std::snprintf(a->driver_name, sizeof a->driver_name, "%s", p.kr3 ? "kr3" : "vtc8311");
        u32 v[3] = {};
        std::sscanf(version.c_str(), "%u.%u.%u", &v[0], &v[1], &v[2]);
        a->driver_major = v[0];
        a->driver_minor = v[1];
        a->driver_build = v[2];
        a->adapter.nic_type = NIC_TYPE_8311;
        a->adapter.driver_loaded = 1;
        a->vendor_id = TARVI_VENDOR_ID;
        a->device_id = p.device_id;
        a->chip_rev_id = p.chip_rev_id;
        a->media_type = p.fibre ? 4 : 1;
        a->pci_domain = 0;
        a->pci_bus = 3;
        a->pci_device = 0;
        a->pci_function = 0;
        a->pci_base_addr = kDiagBar0;
        a->pci_base_addr2 = kDiagBar2;
        a->mem_base_low = static_cast<u32>(kDiagBar0);
        a->mem_base_low2 = static_cast<u32>(kDiagBar2);
        a->bar_size = 6;   // 2 MiB
        a->bar_size2 = 1;  // 64 KiB
        std::snprintf(a->adapter.permanent_mac_addr, sizeof a->adapter.permanent_mac_addr,
                      "0010180A0B0C");
        SetAdapterHandle(a, 1);
        AppendAdapterList(a, &tarvi.phy_list.head, &tarvi.phy_list.tail);
    }
    DiagBench(const DiagBench&) = delete;
    DiagBench& operator=(const DiagBench&) = delete;

    sim::Chip& chip() const { return port->chip(); }
    sim::DiagChip& diag() const { return port->model<sim::Family2Chip>().diag(); }
    sim::Phy& phy() const { return chip().phy(); }
    sim::Interface& iface() const { return port->interface(); }
    sim::DriverPort& driver() { return m.drivers().port("eth0"); }
    sim::Wire& wire() { return m.wire(); }

    // The legacy driver suspended (diag mode), as its information file then says.
    void Suspend() {
        driver().suspended = true;
        m.net().publish();
    }
    // The driver's private commands, in order.
    std::vector<std::string> Commands() const { return m.trace_of("driver"); }
    // The driver's commands that touched a register.
    std::vector<std::string> RegisterCommands(u32 reg) const {
        char rd[48], wr[48];
        std::snprintf(rd, sizeof rd, "REG_RD eth0 0x%x ", reg);
        std::snprintf(wr, sizeof wr, "REG_WR eth0 0x%x ", reg);
        std::vector<std::string> out;
        for (const std::string& c : Commands()) {
            if (c.rfind(rd, 0) == 0 || c.rfind(wr, 0) == 0) out.push_back(c);
        }
        return out;
    }

    sim::Machine m;
    sim::Port* port = nullptr;
    ADAPTER* a = nullptr;  // listed; the registry owns it

    // The chip's management processor (on the chips that have one).
    sim::MgmtProcessor& ape() const { return *port->model<sim::Family2Chip>().processor(); }

private:
    template <typename Adapter>
    static Adapter Kind(const DiagPort& p, const std::string& version) {
        return Adapter{.name = "eth0",
                       .mac = "00:10:18:0a:0b:0c",
                       .image = p.image,
                       .nvram = Nvram(p),
                       .at = {0, 3, 0, 0},
                       .version = version,
                       .device_id = p.device_id,
                       .bar0 = {kDiagBar0, 0x200000},
                       .bar2 = {kDiagBar2, 0x10000},
                       .chip = Chip(p)};
    }
    static sim::Family2Chip::Setup Chip(const DiagPort& p) {
        return {.chip_rev_id = p.chip_rev_id,
                .firmware_enabled = p.firmware_enabled,
                .ape = p.ape,
                .asf = p.asf};
    }
    static std::optional<sim::NvramSetup> Nvram(const DiagPort& p) {
        if (p.image.empty()) return std::nullopt;
        return sim::NvramSetup{sim::NvramKind::Flash};
    }

    support::LibraryInitialised library_;
    support::ScopedRegistry registry_;
};
