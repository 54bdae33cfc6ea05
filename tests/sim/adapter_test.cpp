// Adapters added whole: what one call wires and what the kinds and chip models default to.
#include "sim/adapter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
    EXPECT_EQ(fn.config32(0x00), 0x16811D5Bu);
    EXPECT_EQ(fn.config32(0x2C), 0x00011D5Bu);
    EXPECT_EQ(fn.config8(0x08), 0x10);
    EXPECT_EQ(m.read_file(fn.sysfs_dir() + "/irq"), "32\n");
    // Windows where the kernel found room, 64-bit: 2 MiB and 64 KiB.
    const std::string resource = m.read_file(fn.sysfs_dir() + "/resource");
    EXPECT_EQ(resource.substr(0, resource.find('\n')),
              "0x00000000e0000000 0x00000000e01fffff 0x0000000000140204");
    EXPECT_EQ(fn.bar(2).address, 0xE0200000u);
    EXPECT_EQ(fn.bar(2).size, 0x10000u);

    EXPECT_EQ(p.chip().reg(0x3658), 0x08371001u);
    EXPECT_EQ(p.chip().reg(0x6804), 0x0001A0FFu);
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
    EXPECT_EQ(m.hardware().phy_for("eth0"), &p.chip().phy());
    EXPECT_EQ(m.drivers().nvram_of("eth0"), p.nvram());
    EXPECT_NE(m.read_file("/proc/bus/pci/devices").find("\tkr3\n"), std::string::npos);
}

TEST(Adapter, PortsOfOnePackageShareItsNvramAndMayComeWithoutAnInterface) {
    sim::Machine m;
    // An image without a named NVRAM goes into one of the default kind and size.
    sim::Port& p0 = m.add(sim::Kr3Adapter{"eth0", "00:10:18:00:00:01", {0x5A, 0xA5}});
    ASSERT_NE(p0.nvram(), nullptr);
    EXPECT_EQ(p0.nvram()->kind(), sim::NvramKind::Eeprom);
    EXPECT_EQ(p0.nvram()->size(), 0x20000u);
    EXPECT_EQ(p0.nvram()->read(0, 3), (std::vector<std::uint8_t>{0x5A, 0xA5, 0xFF}));
    sim::Port& p1 = m.add(sim::LegacyAdapter{.name = "", .at = {0, 3, 0, 1}});
    EXPECT_EQ(p1.nvram(), p0.nvram());
    EXPECT_TRUE(p1.names().empty());
    EXPECT_EQ(p1.phy(), nullptr);
    EXPECT_EQ(m.net().find("eth1"), nullptr);

    // The driver registers its interface later; a second one on the same port is allowed.
    p1.connect(sim::Legacy8311("eth1", "00:10:18:00:00:02"));
    p1.connect(sim::Kr3("eth2", "00:10:18:00:00:03"));
    EXPECT_EQ(p1.names(), (std::vector<std::string>{"eth1", "eth2"}));
    EXPECT_EQ(p1.interface().name, "eth1");
    EXPECT_EQ(m.net().find("eth2")->ethtool.bus_info, "0000:03:00.1");
    EXPECT_EQ(m.drivers().nvram_of("eth1"), p0.nvram());
    EXPECT_EQ(p1.phy(), &p1.chip().phy());
    EXPECT_EQ(m.hardware().phy_for("eth2"), &p1.chip().phy());
    EXPECT_EQ(p1.function().device_id(), 0x1659);
}

TEST(Adapter, EachFamilysModelShowsItsIdentityWhereItsChipKeepsIt) {
    sim::Machine m;
    sim::Port& f4 = m.add(sim::Vfx2Adapter{.chip = {.chip_rev_id = 0x5A0C}});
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

TEST(Adapter, AForeignPortHasNoChipAndAPhyOnlyWhenAsked) {
    sim::Machine m;
    sim::Port& intel = m.add(sim::ForeignAdapter{.name = "eth3", .irq = 20});
    EXPECT_EQ(intel.function().config32(0x00), 0x10D38086u);
    EXPECT_EQ(intel.function().config32(0x2C), 0xA01F8086u);
    EXPECT_FALSE(intel.function().bar(0).is_64bit);
    EXPECT_EQ(intel.function().bar(0).size, 0x20000u);
    EXPECT_EQ(intel.function().bar(2).size, 0u);
    EXPECT_EQ(m.hardware().chip_at({0, 5, 0, 0}), nullptr);
    EXPECT_EQ(intel.phy(), nullptr);
    EXPECT_EQ(intel.interface().ethtool.driver, "e1000e");
    EXPECT_EQ(m.read_file("/sys/class/net/eth3/device/modalias"),
              "pci:v00008086d000010D3sv00008086sd0000A01Fbc02sc00i00\n");

    sim::Port& r8169 = m.add(sim::ForeignAdapter{.name = "eth4", .at = {0, 6, 0, 0},
                                                 .driver = "r8169", .phy = true});
    ASSERT_NE(r8169.phy(), nullptr);
    EXPECT_EQ(m.hardware().phy_for("eth4"), r8169.phy());
}
