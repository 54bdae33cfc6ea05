// Adapters added whole: what one call wires and what the kinds and chip models default to.
#include "sim/adapter.h"

#include <net/if.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Checks one port from the bottom up: configuration space, BARs, chip registers and NVRAM first,
// then the interface, which has to lead back to the same chip and NVRAM objects.
TEST(Adapter, AMakersPortIsWiredFromFunctionToInterface) {
    sim::Machine m;
    const std::vector<std::uint8_t> image = {0xAA, 0x55, 0x99, 0x66};
    sim::Port& p = m.add(sim::Kr3Adapter{.name = "eth0",
                                         .mac = "00:10:18:4a:2c:10",
                                         .image = image,
                                         .nvram = sim::NvramSetup{sim::NvramKind::Flash},
                                         .irq = 32,
                                         .chip = {.chip_rev_id = 0x08371001},
                                         .regs = {{0x6804, 0x0001A0FF}}});
    sim::PciFunction& fn = p.function();
    EXPECT_EQ(fn.name(), "0000:03:00.0");
    // The dword is little-endian, so the vendor 0x1D5B fills the low half and the device 0x1681
    // the high half. The subsystem dword at 0x2C is split the same way.
    EXPECT_EQ(fn.config32(0x00), 0x16811D5Bu);
    EXPECT_EQ(fn.config32(0x2C), 0x00011D5Bu);
    EXPECT_EQ(fn.config8(0x08), 0x10);
    EXPECT_EQ(m.read_file(fn.sysfs_dir() + "/irq"), "32\n");
    // Windows where the kernel found room, 64-bit: 2 MiB and 64 KiB.
    const std::string resource = m.read_file(fn.sysfs_dir() + "/resource");
    // The end address is inclusive: 0xE0000000 + 0x200000 - 1. The flags add up from 0x200 for
    // memory, 0x40000 for size alignment, 0x100000 for a 64-bit window and the BAR's own type bit
    // 0x4.
    EXPECT_EQ(resource.substr(0, resource.find('\n')),
              "0x00000000e0000000 0x00000000e01fffff 0x0000000000140204");
    // BAR 0 ends at 0xE0200000, which is already a multiple of 64 KiB, so rounding up for BAR 2
    // leaves no gap.
    EXPECT_EQ(fn.bar(2).address, 0xE0200000u);
    EXPECT_EQ(fn.bar(2).size, 0x10000u);

    EXPECT_EQ(p.chip().reg(0x3658), 0x08371001u);
    EXPECT_EQ(p.chip().reg(0x6804), 0x0001A0FFu);
    // A null pointer has to end the test here, since the next lines dereference it.
    ASSERT_NE(p.nvram(), nullptr);
    EXPECT_EQ(p.nvram()->kind(), sim::NvramKind::Flash);
    EXPECT_EQ(p.nvram()->read(0, 4), image);

    // The driver's interface names the function and reaches the chip's PHY and NVRAM.
    sim::Interface& eth0 = p.interface();
    EXPECT_EQ(eth0.ethtool.driver, "kr3");
    EXPECT_EQ(eth0.ethtool.version, "3.137.0");
    EXPECT_EQ(eth0.ethtool.bus_info, "0000:03:00.0");
    EXPECT_EQ(m.read_file("/sys/class/net/eth0/device/modalias"),
              "pci:v00001D5Bd00001681sv00001D5Bsd00000001bc02sc00i00\n");
    // Addresses are compared, not contents: the interface must reach the chip's own PHY object, so
    // that a register changed through one is seen through the other.
    EXPECT_EQ(m.hardware().phy_for("eth0"), &p.chip().phy());
    EXPECT_EQ(m.drivers().nvram_of("eth0"), p.nvram());
    // The driver name is the last field of its line, so the tab before it and the newline after it
    // rule out a match inside a longer name.
    EXPECT_NE(m.read_file("/proc/bus/pci/devices").find("\tkr3\n"), std::string::npos);
}

// The first port takes the default location 0000:03:00.0 and the second is put at function 1 of
// the same device, which makes them one package with one NVRAM object.
TEST(Adapter, PortsOfOnePackageShareItsNvramAndMayComeWithoutAnInterface) {
    sim::Machine m;
    // An image without a named NVRAM goes into one of the default kind and size.
    sim::Port& p0 = m.add(sim::Kr3Adapter{"eth0", "00:10:18:00:00:01", {0x5A, 0xA5}});
    ASSERT_NE(p0.nvram(), nullptr);
    EXPECT_EQ(p0.nvram()->kind(), sim::NvramKind::Eeprom);
    EXPECT_EQ(p0.nvram()->size(), 0x20000u);
    // The image is two bytes long, so the third byte shows what lies past it: 0xFF.
    EXPECT_EQ(p0.nvram()->read(0, 3), (std::vector<std::uint8_t>{0x5A, 0xA5, 0xFF}));
    // An empty name adds the function and its chip but no interface, so names() is empty and phy()
    // stays null until connect() is called.
    sim::Port& p1 = m.add(sim::LegacyAdapter{.name = "", .at = {0, 3, 0, 1}});
    EXPECT_EQ(p1.nvram(), p0.nvram());
    EXPECT_TRUE(p1.names().empty());
    EXPECT_EQ(p1.phy(), nullptr);
    EXPECT_EQ(m.net().find("eth1"), nullptr);

    // The driver registers its interface later; a second one on the same port is allowed.
    p1.connect(sim::Legacy8311("eth1", "00:10:18:00:00:02"));
    p1.connect(sim::Kr3("eth2", "00:10:18:00:00:03"));
    EXPECT_EQ(p1.names(), (std::vector<std::string>{"eth1", "eth2"}));
    // With two interfaces on the port, interface() answers the one that was connected first.
    EXPECT_EQ(p1.interface().name, "eth1");
    EXPECT_EQ(m.net().find("eth2")->ethtool.bus_info, "0000:03:00.1");
    EXPECT_EQ(m.drivers().nvram_of("eth1"), p0.nvram());
    EXPECT_EQ(p1.phy(), &p1.chip().phy());
    EXPECT_EQ(m.hardware().phy_for("eth2"), &p1.chip().phy());
    EXPECT_EQ(p1.function().device_id(), 0x1659);
}

// The same chip_rev_id field lands in different registers depending on the model: whole in one
// register for two of the families, split over four registers for the third.
TEST(Adapter, EachFamilysModelShowsItsIdentityWhereItsChipKeepsIt) {
    sim::Machine m;
    sim::Port& f4 = m.add(sim::Vfx2Adapter{.chip = {.chip_rev_id = 0x5A0C}});
    // 0x83652AB3 is cut from the top: 16 bits give 0x8365, the next 4 give 2, the next 8 give 0xAB
    // and the last 4 give 3.
    sim::Port& f5 = m.add(sim::Vfx2xAdapter{.name = "eth1", .at = {0, 4, 0, 0},
                                            .chip = {.chip_rev_id = 0x83652AB3}});
    EXPECT_EQ(f4.chip().reg(0x808), 0x5A0Cu);
    EXPECT_EQ(f4.interface().ethtool.driver, "vfx2");
    (void)f4.model<sim::Family4Chip>();
    // Chip number, revision, metal and bond, each in the low bits of its register.
    EXPECT_EQ(f5.chip().reg(0xA408), 0x8365u);
    EXPECT_EQ(f5.chip().reg(0xA40C), 0x2u);
    EXPECT_EQ(f5.chip().reg(0xA404), 0xABu);
    EXPECT_EQ(f5.chip().reg(0xA400), 0x3u);
    EXPECT_EQ(f5.interface().ethtool.driver, "vfx2x");
    EXPECT_EQ(f5.interface().ethtool.version, "1.6.8");
    // Unnamed, the identity registers read 0.
    sim::Port& plain = m.add(sim::Kr3Adapter{.name = "eth2", .at = {0, 5, 0, 0}});
    EXPECT_EQ(plain.chip().reg(0x3658), 0u);
}

// A foreign function has a configuration space and a BAR but no chip model, so the lookups for a
// chip and a PHY must answer null instead of failing.
TEST(Adapter, AForeignPortHasNoChipAndAPhyOnlyWhenAsked) {
    sim::Machine m;
    sim::Port& intel = m.add(sim::ForeignAdapter{.name = "eth3", .irq = 20});
    EXPECT_EQ(intel.function().config32(0x00), 0x10D38086u);
    EXPECT_EQ(intel.function().config32(0x2C), 0xA01F8086u);
    // A 32-bit window takes a single BAR slot. A size of 0, as BAR 2 shows below, stands for a BAR
    // that is absent.
    EXPECT_FALSE(intel.function().bar(0).is_64bit);
    EXPECT_EQ(intel.function().bar(0).size, 0x20000u);
    EXPECT_EQ(intel.function().bar(2).size, 0u);
    EXPECT_EQ(m.hardware().chip_at({0, 5, 0, 0}), nullptr);
    EXPECT_EQ(intel.phy(), nullptr);
    EXPECT_EQ(intel.interface().ethtool.driver, "e1000e");
    EXPECT_EQ(m.read_file("/sys/class/net/eth3/device/modalias"),
              "pci:v00008086d000010D3sv00008086sd0000A01Fbc02sc00i00\n");

    // The location differs from the first port's because Hardware::add_function aborts when two
    // functions claim the same one.
    sim::Port& r8169 = m.add(sim::ForeignAdapter{.name = "eth4", .at = {0, 6, 0, 0},
                                                 .driver = "r8169", .phy = true});
    ASSERT_NE(r8169.phy(), nullptr);
    EXPECT_EQ(m.hardware().phy_for("eth4"), r8169.phy());
}

// First compares the whole file for a fresh port, then changes the state behind it step by step
// and reads single lines back, and last checks when the file must not exist.
TEST(Adapter, TheLegacyDriverPublishesItsInformationFileAndKeepsItCurrent) {
    sim::Machine m;
    // BAR 0 comes with a size, so Hardware::add_chip keeps it and the Memory line can be checked
    // against the fixed address 0xF6000000 instead of an allocated one.
    sim::Port& p = m.add(sim::LegacyAdapter{.name = "eth2",
                                            .mac = "00:10:18:31:07:a2",
                                            .at = {0, 4, 1, 0},
                                            .irq = 36,
                                            .bar0 = {0xF6000000, 0x10000, false, false},
                                            .bus = sim::PciBus{.kind = sim::PciBus::Kind::PciX,
                                                               .mhz = 133}});
    const char* path = "/proc/net/nicinfo/eth2.info";
    // The whole text is compared, so the order of the lines and the tab between key and value are
    // part of what is checked.
    EXPECT_EQ(m.read_file(path),
              "Description\tFluxline 8311 Gigabit Ethernet\n"
              "PCI_Vendor\t0x1d5b\n"
              "PCI_Device_ID\t0x1659\n"
              "PCI_Subsystem_Vendor\t0x1d5b\n"
              "PCI_Subsystem_ID\t0x0001\n"
              "PCI_Bus\t4\n"
              "PCI_Slot\t1\n"
              "PCI_Function\t0\n"
              "PCI_Bus_Speed\t64-bit PCIX 133MHz\n"
              "Driver_Version\t3.10.2\n"
              "Memory\t0xf6000000\n"
              "IRQ\t36\n"
              "Current_HWaddr\t00:10:18:31:07:a2\n"
              "Permanent_HWaddr\t00:10:18:31:07:a2\n"
              "Link\tup\n"
              "Auto_Negotiate\ton\n"
              "Speed_Advertisement\t10half 10full 100half 100full 1000full\n"
              "Speed\t1000\n"
              "Duplex\tfull\n"
              "State\tup\n"
              "VLAN\toff\n"
              "Wake_On_LAN\toff\n");

    // Reads the file afresh on each call, so a lookup sees the state of that moment and not a copy
    // from before the change.
    auto item = [&](const std::string& key) {
        const std::string text = m.read_file(path);
        // The newline and the tab pin the key to a full field: Speed matches neither PCI_Bus_Speed
        // nor Speed_Advertisement. The first line, Description, has no newline before it and
        // cannot be looked up this way.
        const size_t at = text.find("\n" + key + "\t");
        if (at == std::string::npos) return std::string("(none)");
        const size_t from = at + key.size() + 2;
        return text.substr(from, text.find('\n', from) - from);
    };
    // A suspend through the private request shows at once; the rest follows publish().
    ifreq r{};
    std::snprintf(r.ifr_name, sizeof r.ifr_name, "eth2");
    const std::uint32_t suspend = 6;
    // The request code goes 16 bytes into the ifreq, directly behind the interface name, where the
    // request's data union begins.
    std::memcpy(reinterpret_cast<char*>(&r) + 16, &suspend, sizeof suspend);
    ASSERT_EQ(m.drivers().private_request(p.interface(), 0x89F7, r), 0);
    EXPECT_EQ(item("State"), "suspended");
    // The suspension has to be lifted first, otherwise State could not show that the interface is
    // down.
    m.drivers().port("eth2").suspended = false;
    p.interface().flags &= ~static_cast<unsigned>(IFF_UP);
    p.interface().ethtool.wol_opts = 0x20;
    m.drivers().port("eth2").bus_speed = "32-bit PCI 66MHz";
    m.net().add_vlan("eth2", 7);
    EXPECT_EQ(item("State"), "down");
    EXPECT_EQ(item("Link"), "down");
    EXPECT_EQ(item("Speed"), "n/a");
    EXPECT_EQ(item("VLAN"), "on");
    EXPECT_EQ(item("Wake_On_LAN"), "on");
    EXPECT_EQ(item("PCI_Bus_Speed"), "32-bit PCI 66MHz");

    // Gone with the interface; a driver without a PCI function of its own publishes nothing.
    m.net().remove("eth2");
    EXPECT_FALSE(m.exists(path));
    // This interface is added to the network stack directly, without an adapter, so there is no
    // PCI function for the file to describe.
    m.net().add(sim::Legacy8311("eth5", "00:10:18:31:07:a5"));
    EXPECT_FALSE(m.exists("/proc/net/nicinfo/eth5.info"));
}

// Runs each parallel bus in a machine of its own and compares two registers and the driver's
// wording, then does the same for PCI Express, where a capability takes the registers' place.
TEST(Adapter, TheBusShowsInTheConfigurationSpaceAndInTheLegacyDriversWords) {
    struct Case {
        sim::PciBus bus;
        // Going by the rows, 0x10 in state marks a 32-bit bus, 0x04 a conventional one and 0x08
        // its 66 MHz rate, so a narrow 33 MHz bus gives 0x14. The clock code is nonzero for the
        // PCI-X rows alone.
        std::uint32_t state, clock;
        const char* words;
    } cases[] = {
        {{.kind = sim::PciBus::Kind::Conventional, .mhz = 33, .wide = false}, 0x14, 0,
         "32-bit PCI 33MHz"},
        {{.kind = sim::PciBus::Kind::Conventional, .mhz = 66}, 0x0C, 0, "64-bit PCI 66MHz"},
        {{.kind = sim::PciBus::Kind::PciX, .mhz = 50}, 0x00, 2, "64-bit PCIX 50MHz"},
        {{.kind = sim::PciBus::Kind::PciX, .mhz = 66}, 0x00, 4, "64-bit PCIX 66MHz"},
        {{.kind = sim::PciBus::Kind::PciX, .mhz = 100, .wide = false}, 0x10, 6,
         "32-bit PCIX 100MHz"},
        {{.kind = sim::PciBus::Kind::PciX, .clock_code = 0x1F}, 0x00, 0x1F, "64-bit PCIX"},
    };
    std::uint8_t device = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        sim::Machine m;
        sim::Port& p = m.add(sim::LegacyAdapter{.name = "eth0", .at = {0, 2, device++, 0},
                                                .bus = c.bus});
        EXPECT_EQ(p.function().config32(sim::kPciStateDword), c.state);
        EXPECT_EQ(p.function().config32(sim::kPciClockControlDword), c.clock);
        EXPECT_EQ(p.function().find_capability(sim::kCapPciExpress), 0);
        // The closing newline matters for the last case: "64-bit PCIX" without a speed would
        // otherwise also match a line that goes on with one.
        EXPECT_NE(m.read_file("/proc/net/nicinfo/eth0.info")
                      .find(std::string("\nPCI_Bus_Speed\t") + c.words + "\n"),
                  std::string::npos);
    }
    // PCI Express: the capability with its link status (width in bits 9-4, speed in 3-0).
    sim::Machine m;
    sim::Port& p = m.add(sim::LegacyAdapter{
        .name = "eth0", .bus = sim::PciBus{.lanes = 4, .speed = 2}});
    const std::uint8_t cap = p.function().find_capability(sim::kCapPciExpress);
    // find_capability answers 0 when the capability is absent, and the link status offset below
    // would then point into the standard header, so the test stops here on a mismatch.
    ASSERT_EQ(cap, sim::kPciExpressCapOffset);
    // Four lanes at speed code 2 give 4 << 4 | 2 = 0x42.
    EXPECT_EQ(p.function().config16(cap + 0x12u), 0x0042);
    EXPECT_NE(m.read_file("/proc/net/nicinfo/eth0.info").find("\nPCI_Bus_Speed\tx4 PCIE 5GT/s\n"),
              std::string::npos);
    // Without a bus named, the configuration space says nothing of one.
    sim::Port& plain = m.add(sim::Kr3Adapter{.name = "eth1", .at = {0, 6, 0, 0}});
    EXPECT_EQ(plain.function().config32(sim::kPciStateDword), 0u);
    EXPECT_EQ(plain.function().find_capability(sim::kCapPciExpress), 0);
}
