// The extended NIC information record: which bytes each version writes on the ethtool and the
// legacy path, the bus words, the Wake-on-LAN and interrupt data, and the order of the answers
// that refuse a record.
#include <linux/ethtool.h>
#include <net/if.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "inventory/nic_info.h"
#include "records_helpers.h"
#include "support/registry.h"
#include "sim/adapter.h"

namespace {

using records::Expected;
using records::Field;
using records::Live;
using records::Ranges;
using records::Written;

// Length of the byte maps below. Taken from the record type, so a changed record moves the end of
// the map, while the offsets in the tables have to be adjusted by hand.
constexpr size_t kSize = sizeof(TV_VTRL_NIC_INFO_EX);

// What each version writes for an ethtool-driven family 2 adapter off PCI Express, up, with a
// known speed and its interrupt data readable. Byte 75 is never written, so the copy of bytes
// 68 to 75 leaves byte 103 as the caller had byte 75.
std::vector<bool> EthtoolPathBytes(u32 version) {
    // Each entry is offset, length and the first version that writes it: {40, 12, 1} stands for
    // bytes 40 to 51 from version 1 on. Entries may overlap: version 3 writes 140 to 143 alone,
    // and {132, 20, 4} covers them again from version 4. Bytes 0 to 3 and 76 to 79 are in no
    // entry, so a write there fails the comparison.
    return Expected(kSize, version,
                    {{40, 12, 1},  {128, 4, 2},  {140, 4, 3},  {4, 36, 4},   {52, 23, 4},
                     {80, 23, 4},  {104, 24, 4}, {132, 20, 4}, {152, 4, 5},  {156, 4, 6},
                     {160, 12, 7}, {172, 4, 8},  {184, 6, 8},  {208, 6, 8},  {280, 8, 9},
                     {288, 6, 11}, {296, 16, 11}, {316, 4, 11}, {312, 4, 12}, {320, 4, 12},
                     {324, 8, 13}});
}

// The same for the legacy driver: bytes 4 to 127 at every version.
std::vector<bool> LegacyPathBytes(u32 version) {
    // Same entry form as above. The two paths part below version 128 bytes in and around the speed
    // words: at version 3 this one writes 136 to 143, the ethtool path just 140 to 143. Bytes 132
    // to 135 are in no entry here, at whatever version.
    return Expected(kSize, version,
                    {{4, 124, 1},  {128, 4, 2},  {136, 8, 3},  {144, 8, 4},   {152, 4, 5},
                     {156, 4, 6},  {160, 12, 7}, {172, 4, 8},  {184, 6, 8},   {208, 6, 8},
                     {280, 8, 9},  {288, 6, 11}, {296, 16, 11}, {316, 4, 11}, {312, 4, 12},
                     {320, 4, 12}, {324, 8, 13}});
}

// Start() comes before Handle() and Live() in these tests. Settings of the simulated machine may
// be changed before it, to shape what is found, or after it, to show what a later call reads anew.
class NicInfo : public records::RecordsTest {
protected:
    // Gives one flag per byte of the record, true where the call wrote it, in the form that
    // Expected() builds. The handle is looked up outside the lambda, so the lambda makes the
    // information call and nothing else.
    std::vector<bool> Bytes(const char* name, u32 version, u32* status,
                            TV_VTRL_NIC_INFO_EX* last = nullptr) {
        const u32 handle = Handle(name);
        return Written<TV_VTRL_NIC_INFO_EX>(
            version, [&](TV_VTRL_NIC_INFO_EX* r) { return TarviGetVTRLNicInfoEx(handle, r); },
            status, last);
    }
    // Fills the record with 0xEE first, so a 32-bit field that the call leaves alone reads
    // 0xEEEEEEEE. The version has to be set after the fill, or the call would see 0xEEEEEEEE as
    // the version. A wrong status is reported but the record still comes back, so the caller's
    // field checks run as well.
    TV_VTRL_NIC_INFO_EX Get(const char* name, u32 version, u32 expected_status = TARVI_OK) {
        TV_VTRL_NIC_INFO_EX r;
        std::memset(&r, 0xEE, sizeof r);
        r.version = version;
        EXPECT_EQ(TarviGetVTRLNicInfoEx(Handle(name), &r), expected_status) << name;
        return r;
    }
};

// Versions 1 to 13 are the accepted ones; 0 and 14 are refused in a later test. Both adapters are
// asked on one started machine, so a version must not depend on what an earlier call left behind.
TEST_F(NicInfo, EachVersionWritesItsFieldsOnBothPaths) {
    Start();
    for (u32 version = 1; version <= 13; ++version) {
        SCOPED_TRACE(version);
        u32 status = 0;
        // Compared as range texts and not as flag vectors, so a failure names the byte ranges that
        // differ.
        EXPECT_EQ(Ranges(Bytes("eth0", version, &status)), Ranges(EthtoolPathBytes(version)));
        EXPECT_EQ(status, TARVI_OK);
        EXPECT_EQ(Ranges(Bytes("eth1", version, &status)), Ranges(LegacyPathBytes(version)));
        EXPECT_EQ(status, TARVI_OK);
    }
}

TEST_F(NicInfo, TheFieldsOfTheEthtoolPath) {
    m.net().find("eth0")->ethtool.wol_opts = 0x20;
    Start();
    // Planted in the live adapter after Start(), so that only a refresh inside the call can turn
    // it back to 0.
    Live("eth0")->driver_build = 7;
    const TV_VTRL_NIC_INFO_EX r = Get("eth0", 13);
    EXPECT_EQ(r.pci_bus, 3u);
    EXPECT_EQ(r.pci_device, 0u);
    EXPECT_EQ(r.vendor_id, 0x1D5Bu);
    EXPECT_EQ(r.device_id, 0x1681u);
    EXPECT_EQ(r.irq_line, 32u);
    EXPECT_EQ(r.bus_mode, 2u);   // PCI-X
    EXPECT_EQ(r.bus_clock, 3u);  // 133 MHz
    EXPECT_EQ(r.bus_width, 2u);  // 64-bit
    // Six address bytes, then a written 0, then a byte that is never written and keeps the 0xEE of
    // the fill. The current address shows the same eight bytes because it is a copy of the
    // permanent one, untouched byte included.
    const u8 mac[8] = {0x00, 0x10, 0x18, 0x4A, 0x2C, 0x10, 0x00, 0xEE};
    EXPECT_EQ(std::memcmp(r.permanent_mac, mac, 8), 0);
    EXPECT_EQ(std::memcmp(r.current_mac, mac, 8), 0);
    EXPECT_EQ(r.reserved_76, 0xEEEEEEEEu);
    EXPECT_EQ(r.line_speed, 3u);
    EXPECT_EQ(r.duplex, 2u);
    EXPECT_EQ(r.link, 4u);
    EXPECT_EQ(r.driver_major, 3u);
    EXPECT_EQ(r.driver_minor, 137u);
    EXPECT_EQ(r.driver_build, 0u);  // the refresh read it anew from "3.137.0"
    EXPECT_EQ(r.driver_state, 0u);
    EXPECT_EQ(r.autoneg_off, 0u);
    EXPECT_EQ(r.max_speed, 3u);
    EXPECT_EQ(r.link_speed_kbps, 1000000u);
    EXPECT_EQ(r.vlan_enabled, 0u);
    EXPECT_EQ(r.wol_enabled, 1u);
    EXPECT_EQ(r.flow_control, 0x80000003u);
    EXPECT_EQ(r.reserved_324, 0u);
    EXPECT_EQ(r.reserved_328, 0u);
    EXPECT_EQ(r.pcie_width, 0xEEEEEEEEu);  // not on PCI Express

}

TEST(NicInfoParts, MaximumSpeedCodesAndTheTwelveDigitsOfThePermanentAddress) {
    // Code 4 has no row, and a speed between the known ones is not rounded: 2.5 Gbit/s gives 0, as
    // does a speed of 0.
    struct Case {
        u64 max_speed;
        u32 code;
    } cases[] = {{10000000ull, 1},   {100000000ull, 2}, {1000000000ull, 3},
                 {10000000000ull, 5}, {2500000000ull, 0}, {0, 0}};
    // This test drives UpdateVtrlInfoEx() directly on a bare adapter, without a simulated machine
    // or a handle, so the fields it sets are not overwritten by a refresh.
    support::AdapterPtr a(AllocateAdapter());
    for (const auto& c : cases) {
        a->max_speed = c.max_speed;
        TV_VTRL_NIC_INFO_EX r{};
        UpdateVtrlInfoEx(a.get(), &r);
        EXPECT_EQ(r.max_speed, c.code) << c.max_speed;
    }
    // A text longer than twelve digits stops at the twelfth: nothing reaches the word at 76.
    std::snprintf(a->adapter.permanent_mac_addr, sizeof a->adapter.permanent_mac_addr,
                  "020304050607AABBCC");
    TV_VTRL_NIC_INFO_EX r;
    std::memset(&r, 0xEE, sizeof r);
    UpdateVtrlInfoEx(a.get(), &r);
    // The first twelve digits, 020304050607, become the bytes 2 to 7. The seventh byte is written
    // as 0, and AABBCC from the rest of the text appears nowhere.
    const u8 perm[8] = {2, 3, 4, 5, 6, 7, 0, 0xEE};
    EXPECT_EQ(std::memcmp(r.permanent_mac, perm, 8), 0);
    EXPECT_EQ(std::memcmp(r.current_mac, perm, 8), 0);
    EXPECT_EQ(r.reserved_76, 0xEEEEEEEEu);
    // The speed in kbit/s only for a speed code that has one.
    a->line_speed = 4;
    // The record is reused, so this case has to come before the one with code 1. After that one
    // the field would hold 10000, and an untouched field could no longer be told by the fill.
    UpdateVtrlInfoEx(a.get(), &r);
    EXPECT_EQ(r.link_speed_kbps, 0xEEEEEEEEu);
    a->line_speed = 1;
    UpdateVtrlInfoEx(a.get(), &r);
    EXPECT_EQ(r.link_speed_kbps, 10000u);
}

TEST_F(NicInfo, WakeOnLanNeedsAnEnabledModeAndSupport) {
    // The flag needs a bit that is both supported and enabled. Support alone (0x20, 0x00) and
    // enabling alone (0x00, 0x20) give 0. The last row shows that not every bit counts: 0x80 is
    // supported and enabled, and the flag is still 0.
    struct Case {
        std::uint32_t supported, enabled, flag;
    } cases[] = {{0x20, 0x20, 1}, {0x7F, 0x01, 1}, {0x20, 0x00, 0}, {0x00, 0x20, 0},
                 {0xFF, 0x80, 0}};
    Start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.enabled);
        // Changed after Start() and without publish(): each Get() puts the question to the
        // interface again, so no restart is needed between cases.
        sim::Interface* eth0 = m.net().find("eth0");
        eth0->ethtool.wol_supported = c.supported;
        eth0->ethtool.wol_opts = c.enabled;
        EXPECT_EQ(Get("eth0", 4).wol_enabled, c.flag);
    }
    // A failing request does not refuse the record. Get() still expects TARVI_OK, the field keeps
    // its fill instead of turning to 0, and the log tells of the failure.
    m.net().find("eth0")->fail["ETHTOOL_GWOL"] = EIO;
    EXPECT_EQ(Get("eth0", 4).wol_enabled, 0xEEEEEEEEu);
    EXPECT_TRUE(log.has("GetInfoExFromEthtool() ioctl() eth0 ETHTOOL_GWOLfailed! Input/output error "))
        << log.text();
}

// The record of an interface on a machine that a test builds itself.
TV_VTRL_NIC_INFO_EX GetOn(const char* name, u32 version) {
    // Needs a successful TarviInitialize() before it. The handle is looked up by name on each
    // call, so none is carried over from an earlier machine.
    TV_VTRL_NIC_INFO_EX r;
    std::memset(&r, 0xEE, sizeof r);
    r.version = version;
    u32 handle = 0;
    EXPECT_EQ(TarviGetHandleByServiceName(name, &handle), TARVI_OK);
    EXPECT_EQ(TarviGetVTRLNicInfoEx(handle, &r), TARVI_OK) << name;
    return r;
}

TEST(NicInfoBus, BusWordsOfEachBus) {
    // Mode is 1 for conventional PCI and 2 for PCI-X; width is 1 for 32-bit and 2 for 64-bit. The
    // clock codes do not rise with the clock: 33 MHz is 1, 66 is 2, 100 is 4 and 50 is 5.
    struct Case {
        const char* what;
        sim::PciBus bus;
        u32 mode, clock, width;
    } cases[] = {
        {"PCI-X 100", {.kind = sim::PciBus::Kind::PciX, .mhz = 100}, 2, 4, 2},
        {"PCI-X 50, 32-bit", {.kind = sim::PciBus::Kind::PciX, .mhz = 50, .wide = false}, 2, 5, 1},
        {"PCI-X 66", {.kind = sim::PciBus::Kind::PciX, .mhz = 66}, 2, 2, 2},
        {"PCI-X, unknown clock", {.kind = sim::PciBus::Kind::PciX, .clock_code = 0x1F}, 2, 1, 2},
        {"PCI 66", {.kind = sim::PciBus::Kind::Conventional, .mhz = 66}, 1, 2, 2},
        {"PCI 33, 32-bit", {.kind = sim::PciBus::Kind::Conventional, .mhz = 33, .wide = false}, 1,
         1, 1},
    };
    // The legacy driver names the same buses in its file: an unknown clock there gives 0.
    const u32 legacy_clock[] = {4, 5, 2, 0, 2, 1};
    // The index ties each case to its entry in legacy_clock, so a new case needs an entry at the
    // same place there. The two paths differ in one row, the unknown clock: 1 for eth0 and 0 for
    // eth1.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        // A fresh machine per case, with both adapters added before TarviInitialize(). The library
        // is taken down at the end of the round, while this machine still exists.
        sim::Machine machine;
        machine.add(sim::Kr3Adapter{.name = "eth0", .bus = c.bus});
        machine.add(sim::LegacyAdapter{.name = "eth1", .at = {0, 4, 0, 0}, .bus = c.bus});
        ASSERT_EQ(TarviInitialize(), TARVI_OK);
        for (const char* name : {"eth0", "eth1"}) {
            SCOPED_TRACE(name);
            const TV_VTRL_NIC_INFO_EX r = GetOn(name, 1);
            EXPECT_EQ(r.bus_mode, c.mode);
            // The fourth character of the name is its digit, which picks the expected clock for
            // the path in use.
            EXPECT_EQ(r.bus_clock, name[3] == '0' ? c.clock : legacy_clock[i]);
            EXPECT_EQ(r.bus_width, c.width);
        }
        (void)TarviUninitialize();
    }
}

TEST(NicInfoBus, PciExpressGivesBusModeThreeAndItsWidthFromVersion8) {
    sim::Machine machine;
    machine.add(sim::Kr3Adapter{.name = "eth0", .bus = sim::PciBus{.lanes = 4}});
    machine.add(sim::LegacyAdapter{.name = "eth1", .at = {0, 4, 0, 0},
                                   .bus = sim::PciBus{.lanes = 4}});
    ASSERT_EQ(TarviInitialize(), TARVI_OK);
    for (const char* name : {"eth0", "eth1"}) {
        // Nothing of family 2 fills its PCI Express fields: the test sets them.
        Live(name)->pcie_width = 5;
        // Set after TarviInitialize(). Both values come back in the records below, so the work
        // done in each call must leave them as they are.
        Live(name)->pcie_speed = 25;
    }
    // Version 7 still tells the bus mode, but clock and width keep their fill: there is no PCI
    // clock to give, and the lane width is not handed out yet. From version 8 the same width, 5,
    // stands in both bus_width and pcie_width.
    TV_VTRL_NIC_INFO_EX r = GetOn("eth0", 7);
    EXPECT_EQ(r.bus_mode, 3u);
    EXPECT_EQ(r.bus_clock, 0xEEEEEEEEu);
    EXPECT_EQ(r.bus_width, 0xEEEEEEEEu);
    r = GetOn("eth0", 8);
    EXPECT_EQ(r.bus_mode, 3u);
    EXPECT_EQ(r.bus_width, 5u);
    EXPECT_EQ(r.pcie_width, 5u);
    EXPECT_EQ(r.pcie_speed, 25u);
    // The legacy path takes width and clock from the file, which names no PCI bus here.
    r = GetOn("eth1", 8);
    EXPECT_EQ(r.bus_mode, 3u);
    EXPECT_EQ(r.bus_clock, 0u);
    EXPECT_EQ(r.bus_width, 0u);
    EXPECT_EQ(r.pcie_width, 5u);
    (void)TarviUninitialize();
}

TEST_F(NicInfo, TheLegacyPathTakesTheDriversFile) {
    m.net().find("eth1")->ethtool.advertising = 0x08;  // 100 full alone
    m.net().find("eth1")->ethtool.autoneg = 0;
    m.net().find("eth1")->ethtool.speed = 100;
    m.net().add_vlan("eth1", 7);
    // The changes to the interface and the new VLAN go out before Start(), so the first record
    // already rests on them.
    m.net().publish();
    Start();
    TV_VTRL_NIC_INFO_EX r = Get("eth1", 4);
    EXPECT_EQ(r.pci_bus, 4u);
    EXPECT_EQ(r.vendor_id, 0x1D5Bu);
    EXPECT_EQ(r.device_id, 0x1659u);
    EXPECT_EQ(r.irq_line, 36u);
    EXPECT_EQ(r.bus_mode, 2u);
    EXPECT_EQ(r.bus_clock, 4u);  // the file's "100MHz"
    EXPECT_EQ(r.line_speed, 2u);
    EXPECT_EQ(r.link_speed_kbps, 100000u);
    EXPECT_EQ(r.speed_advert, 6u);
    EXPECT_EQ(r.autoneg_off, 1u);
    EXPECT_EQ(r.supported_flag, 0u);
    EXPECT_EQ(r.driver_state, 0u);
    EXPECT_EQ(r.vlan_enabled, 1u);
    EXPECT_EQ(r.wol_enabled, 0u);
    // The legacy path leaves the maximum speed alone, where the ethtool path gives a code.
    EXPECT_EQ(r.max_speed, 0xEEEEEEEEu);
    const u8 mac[6] = {0x00, 0x10, 0x18, 0x31, 0x07, 0xA2};
    EXPECT_EQ(std::memcmp(r.permanent_mac, mac, 6), 0);
    EXPECT_EQ(std::memcmp(r.current_mac, mac, 6), 0);
    // As on the ethtool path, the byte after the six address bytes is written as 0.
    EXPECT_EQ(r.permanent_mac[6], 0u);
    EXPECT_EQ(r.current_mac[6], 0u);
    EXPECT_TRUE(log.has("FillVTRLAdapterInfo() pK3Info->Mode 0x00000002, pK3Info->ClockEx 0x00000086"));

    // A suspended driver; below version 4 no VLAN flag, below 3 no speed in kbit/s.
    m.drivers().port("eth1").suspended = true;
    // The library stays started: the suspended state is published and the next call picks it up,
    // turning driver_state from 0 to 5.
    m.net().publish();
    r = Get("eth1", 2);
    EXPECT_EQ(r.driver_state, 5u);
    EXPECT_EQ(r.link_speed_kbps, 0xEEEEEEEEu);
    EXPECT_EQ(r.vlan_enabled, 0xEEEEEEEEu);
}

TEST_F(NicInfo, TheInterruptReadSetsAndClearsBit31OfTheLiveFlags) {
    // MSI-X enabled with eight table entries: the vectors come from the kernel's interrupt list.
    sim::Port& p = m.add(sim::Kr3Adapter{.name = "eth3", .at = {0, 6, 0, 0}});
    // Capability 0x11 is MSI-X. Its control word, low byte first, is 0x8007: bit 15 enables it,
    // and the low bits hold the table size less one, so 7 means the eight available vectors
    // expected below.
    p.function().add_capability(0x50, 0x11, {0x07, 0x80, 0, 0, 0, 0, 0, 0, 0, 0});
    // Two lines name eth3, which gives two enabled vectors. The table's eight entries are reported
    // apart from them, as available.
    m.write_file("/proc/interrupts",
                 "           CPU0\n 40:  12  PCI-MSI-X  eth3-rx-0\n 41:  3  PCI-MSI-X  eth3-tx-0\n");
    Start();
    // The pointer is kept over the calls below, so that the flags of the adapter itself can be
    // compared with those in each record.
    ADAPTER* live = Live("eth3");
    TV_VTRL_NIC_INFO_EX r = Get("eth3", 8);
    EXPECT_NE(live->supported_flag & 0x80000000u, 0u);
    EXPECT_NE(r.supported_flag & 0x80000000u, 0u);
    EXPECT_EQ(r.msi_enabled, 1u);
    EXPECT_EQ(r.irq_kind, 2u);
    // A one-byte field, so untouched it reads 0xEE. With MSI-X there is no single line to report,
    // and the vector counts are given instead.
    EXPECT_EQ(r.msi_irq_line, 0xEEu);
    EXPECT_EQ(r.enabled_vectors, 2u);
    EXPECT_EQ(r.available_vectors, 8u);

    // Without the list the vectors cannot be counted. The call still answers TARVI_OK, but bit 31,
    // set by the call before, must be cleared in the live flags too, and the interrupt fields keep
    // their fill.
    m.remove("/proc/interrupts");
    r = Get("eth3", 8);
    EXPECT_EQ(live->supported_flag & 0x80000000u, 0u);
    EXPECT_EQ(r.supported_flag & 0x80000000u, 0u);
    EXPECT_EQ(r.msi_enabled, 0xEEEEEEEEu);
    EXPECT_EQ(r.enabled_vectors, 0xEEEEEEEEu);

    // Without message interrupts: the pin and the line.
    r = Get("eth0", 8);
    EXPECT_EQ(r.msi_enabled, 0u);
    EXPECT_EQ(r.irq_kind, 1u);
    EXPECT_EQ(r.msi_irq_line, 32u);
    EXPECT_EQ(r.enabled_vectors, 0xEEEEEEEEu);
}

TEST_F(NicInfo, RefusalsComeInTheirOrder) {
    Start();
    // The cases share one machine and build on each other, so their order matters: each setup
    // changes only what differs from the state left by the case before.
    struct Case {
        const char* what;
        const char* name;
        std::function<void()> setup;
        u32 status;
        const char* line;
    } cases[] = {
        {"driver not installed before all else", "eth1",
         [&] {
             // Two reasons to refuse at once: the flag and an interface that is down. The answer
             // shows which is looked at first.
             Live("eth1")->nic_flags |= NIC_FLAG_DRIVER_NOT_INSTALLED;
             m.net().find("eth1")->flags &= ~static_cast<unsigned>(IFF_UP);
         },
         TARVI_DRIVER_NOT_INSTALLED, "TarviGetVTRLNicInfoEx(): miniport driver is not installed"},
        {"an unsupported driver", "eth2", [&] {}, TARVI_NOT_SUPPORTED_DRV,
         "TarviGetVTRLNicInfoEx(): return TARVI_NOT_SUPPORTED_DRV"},
        {"a legacy driver that is down, before the device's power state", "eth1",
         [&] {
             // Lifts the first reason; eth1 is still down from the first case. With the device in
             // D3hot as well, the answer shows that a legacy driver is refused for being down
             // before the power state counts.
             Live("eth1")->nic_flags &= ~NIC_FLAG_DRIVER_NOT_INSTALLED;
             m.adapters().find({0, 4, 0, 0})->function().set_power_state(sim::PowerState::D3hot);
         },
         TARVI_DRIVER_IO_FAILED, "TarviGetVTRLNicInfoEx(): communicate to driver failed"},
        {"down and not in D0", "eth0",
         [&] {
             m.net().find("eth0")->flags &= ~static_cast<unsigned>(IFF_UP);
             m.adapters().find({0, 3, 0, 0})->function().set_power_state(sim::PowerState::D3hot);
         },
         TARVI_DRIVER_NOT_LOADED,
         "TarviGetVTRLNicInfoEx: The device is not up, can't get information.\r\n"},
        {"down in D0: the version decides", "eth0",
         [&] { m.adapters().find({0, 3, 0, 0})->function().set_power_state(sim::PowerState::D0); },
         TARVI_UNSUPPORTED_VERSION, "TarviGetVTRLNicInfoEx(): unsupported version"},
        {"a family it does not manage, before the version", "eth0",
         [&] {
             // Up again, and in D0 since the case before, so neither the interface nor the power
             // state can cause this refusal.
             m.net().find("eth0")->flags |= IFF_UP;
             m.net().find("eth0")->fail["ETHTOOL_GDRVINFO"] = EIO;
             Live("eth0")->adapter.nic_type = NIC_TYPE_INITIAL;
         },
         TARVI_NOT_SUPPORTED_NIC, "TarviGetVTRLNicInfoEx() not supported NIC card\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.setup();
        m.net().publish();
        u32 status = 0;
        // Version 14 is itself one past the last accepted, so each other answer also proves that
        // its check comes before the version check. The empty text means that a refused record has
        // no byte written.
        EXPECT_EQ(Ranges(Bytes(c.name, 14, &status)), "");
        EXPECT_EQ(status, c.status);
        EXPECT_TRUE(log.has(c.line)) << log.text();
    }
    // Handle and record are both bad here, and the answer is about the record, so the pointer is
    // checked before the handle.
    EXPECT_EQ(TarviGetVTRLNicInfoEx(999, nullptr), TARVI_INVALID_PARAMETER);
    TV_VTRL_NIC_INFO_EX r{};
    r.version = 13;
    EXPECT_EQ(TarviGetVTRLNicInfoEx(999, &r), TARVI_INVALID_HANDLE);
    EXPECT_TRUE(log.has("TarviGetVTRLNicInfoEx(): invald adapter handle"));
}

TEST_F(NicInfo, AnUnsupportedVersionIsAnsweredAfterTheRefresh) {
    Start();
    ADAPTER* live = Live("eth0");
    // Wrong values in two live fields. The call must put them right, to 1500 and 1, even though it
    // then refuses the version.
    live->mtu = 1;
    live->adapter.driver_loaded = 0;
    for (u32 version : {0u, 14u}) {
        SCOPED_TRACE(version);
        u32 status = 0;
        EXPECT_EQ(Ranges(Bytes("eth0", version, &status)), "");
        EXPECT_EQ(status, TARVI_UNSUPPORTED_VERSION);
        EXPECT_EQ(live->mtu, 1500u);
        EXPECT_EQ(live->adapter.driver_loaded, 1u);
        // Spoiled again for the second version, whose check would otherwise be met by the first
        // round's refresh.
        live->mtu = 1;
    }
    // The bus words that the family code found stay out of the refused record.
    TV_VTRL_NIC_INFO_EX r{};
    r.version = 14;
    // For eth0 the family code finds 2, 3 and 2, so a 9 left in each word shows that none was
    // copied over.
    r.bus_mode = r.bus_clock = r.bus_width = 9;
    EXPECT_EQ(TarviGetVTRLNicInfoEx(Handle("eth0"), &r), TARVI_UNSUPPORTED_VERSION);
    EXPECT_EQ(r.bus_mode, 9u);
    EXPECT_EQ(r.bus_clock, 9u);
    EXPECT_EQ(r.bus_width, 9u);
}

TEST(NicInfoParts, PciBusWordsNeedAWholeConfigurationCopy) {
    sim::Machine m;
    // A plain pointer, freed by hand at the end. The checks between are EXPECT and not ASSERT, so
    // a failure does not skip the release.
    ADAPTER* a = AllocateAdapter();
    TV_VTRL_NIC_INFO_EX r{};
    r.bus_mode = 7;
    // Having nothing to read is not an error: the answer is TARVI_OK, and the 7 planted in
    // bus_mode stays.
    EXPECT_EQ(Get8311PciBusInfo(a, &r), TARVI_OK);  // no PCI device record at all
    EXPECT_EQ(r.bus_mode, 7u);
    FreeAdapter(a);
}

}  // namespace
