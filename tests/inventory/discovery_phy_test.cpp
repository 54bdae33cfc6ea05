// The PHY address and identifier of a live record: which requests each access path sends, how
// the identifier is composed from MII registers 2 and 3, and what a failure leaves.
#include "inventory/discovery.h"

#include <linux/mii.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "inventory_helpers.h"
#include "sim/chip.h"

namespace {

using inv::AdapterPtr;

std::vector<std::string> MiiRequests(const sim::Machine& m) {
    std::vector<std::string> out;
    for (const std::string& d : m.trace_of("ioctl")) {
        if (d.rfind("SIOCGMII", 0) == 0) out.push_back(d);
    }
    return out;
}

class PhyIdentity : public ::testing::Test {
protected:
    PhyIdentity() : phy(m.hardware().add_phy("eth0")) { m.net().add(sim::Kr3("eth0", "00:10:18:00:00:01")); }
    AdapterPtr Record(const char* driver, u32 nic_type, int media_type = 1) {
        AdapterPtr a(inv::NewAdapter("eth0"));
        std::snprintf(a->driver_name, sizeof a->driver_name, "%s", driver);
        a->driver_major = 3;
        a->driver_minor = 137;
        a->adapter.nic_type = nic_type;
        a->media_type = media_type;
        return a;
    }
    sim::Machine m;
    sim::Phy& phy;
};

}  // namespace

TEST_F(PhyIdentity, TheIdentifierPacksRegisters2And3) {
    struct Case {
        std::uint16_t reg2, reg3;
        u32 expected;
    };
    const Case cases[] = {
        {0x0020, 0x60C1, 0x600080C1},  // the worked example
        {0xFFFF, 0x0000, 0x03FFFC00},
        {0x0000, 0xFFFF, 0xFC0003FF},
    };
    for (const Case& c : cases) {
        phy.regs[MII_PHYSID1] = c.reg2;
        phy.regs[MII_PHYSID2] = c.reg3;
        for (u32 family : {NIC_TYPE_8311, NIC_TYPE_8364, NIC_TYPE_83620}) {
            AdapterPtr a = Record(family == NIC_TYPE_8311 ? "kr3" : "vfx2", family);
            EXPECT_EQ(GetPhyId(a.get()), TARVI_OK);
            EXPECT_EQ(a->phy_id, c.expected) << std::hex << c.reg2 << " " << c.reg3;
        }
    }
    // Each register read asks for the PHY address first.
    m.clear_trace();
    phy.log.clear();
    AdapterPtr a = Record("kr3", NIC_TYPE_8311);
    ASSERT_EQ(GetPhyId(a.get()), TARVI_OK);
    EXPECT_EQ(MiiRequests(m), (std::vector<std::string>{"SIOCGMIIPHY eth0", "SIOCGMIIREG eth0",
                                                        "SIOCGMIIPHY eth0", "SIOCGMIIREG eth0"}));
    EXPECT_EQ(phy.log, (std::vector<std::string>{"rd 0x01 0x00 = 0x1140", "rd 0x01 0x02 = 0x0000",
                                                 "rd 0x01 0x00 = 0x1140", "rd 0x01 0x03 = 0xffff"}));
}

TEST_F(PhyIdentity, OtherFamiliesReadNothing) {
    for (u32 family : {NIC_TYPE_UNSUPPORTED, NIC_TYPE_INITIAL, NIC_TYPE_ISCSI}) {
        AdapterPtr a = Record("kr3", family);
        a->phy_id = 0x1234;
        EXPECT_EQ(GetPhyId(a.get()), TARVI_OK);
        EXPECT_EQ(a->phy_id, 0u);
    }
    EXPECT_TRUE(MiiRequests(m).empty());
}

TEST_F(PhyIdentity, AFailedRegisterReadLeavesTheIdentifierZero) {
    sim::Interface* eth0 = m.net().find("eth0");
    for (const char* driver : {"kr3", "vtc8311"}) {
        SCOPED_TRACE(driver);
        eth0->ethtool.driver = driver;
        m.net().publish();
        phy.inject_fault(MII_PHYSID2, EIO);
        AdapterPtr a = Record(driver, NIC_TYPE_8311);
        a->phy_id = 0x1234;
        EXPECT_EQ(GetPhyId(a.get()), TARVI_DRIVER_IO_FAILED);
        EXPECT_EQ(a->phy_id, 0u);
    }
    // A family 4 record off the ethtool path has no PHY path at all: its 36 is no read.
    m.clear_trace();
    AdapterPtr b = Record("vtc8311", NIC_TYPE_8364);
    b->phy_id = 0x1234;
    EXPECT_EQ(GetPhyId(b.get()), TARVI_DRIVER_IO_FAILED);
    EXPECT_EQ(b->phy_id, 0u);
    EXPECT_TRUE(MiiRequests(m).empty());
}

TEST_F(PhyIdentity, TheEthtoolPathReadsAddressThenIdentifier) {
    phy.address = 7;
    phy.regs[MII_PHYSID1] = 0x0020;
    phy.regs[MII_PHYSID2] = 0x60C1;
    AdapterPtr a = Record("kr3", NIC_TYPE_8311, 0);  // the media does not matter on this path
    EXPECT_EQ(ReadDriverGenInfoLinux(a.get()), TARVI_OK);
    EXPECT_EQ(a->phy_addr, 7u);
    EXPECT_EQ(a->phy_id, 0x600080C1u);

    // The address request is refused (no privileges): nothing else is asked.
    m.hardware().set_privileged(false);
    m.clear_trace();
    AdapterPtr b = Record("kr3", NIC_TYPE_8311);
    EXPECT_EQ(ReadDriverGenInfoLinux(b.get()), TARVI_DRIVER_IO_FAILED);
    EXPECT_EQ(b->phy_id, 0u);
    EXPECT_EQ(MiiRequests(m), std::vector<std::string>{"SIOCGMIIPHY eth0"});
    EXPECT_EQ(m.open_descriptors(), 0);
}

TEST_F(PhyIdentity, TheLegacyDriverNamesItsPhyOnlyForCopper) {
    phy.address = 3;
    phy.regs[MII_PHYSID1] = 0x0020;
    phy.regs[MII_PHYSID2] = 0x60C1;
    sim::Interface* eth0 = m.net().find("eth0");
    eth0->ethtool.driver = "vtc8311";
    m.net().publish();
    // The address comes from one request on the plain name, the identifier registers over the
    // driver's MII requests on the record's own socket, which stays with the record.
    AdapterPtr a = Record("vtc8311", NIC_TYPE_8311, 1);
    EXPECT_EQ(ReadDriverGenInfoLinux(a.get()), TARVI_OK);
    EXPECT_EQ(a->phy_addr, 3u);
    EXPECT_EQ(a->phy_id, 0x600080C1u);
    EXPECT_EQ(MiiRequests(m), (std::vector<std::string>{"SIOCGMIIPHY eth0", "SIOCGMIIPHY eth0",
                                                        "SIOCGMIIREG eth0", "SIOCGMIIPHY eth0",
                                                        "SIOCGMIIREG eth0"}));
    EXPECT_TRUE(m.is_socket(a->sock_fd));
    EXPECT_EQ(m.open_descriptors(), 1);
    a.reset();
    EXPECT_EQ(m.open_descriptors(), 0);

    // A driver that answers only on the "p" name gets no second try here.
    eth0->answers_on_p_name = true;
    m.clear_trace();
    AdapterPtr b = Record("vtc8311", NIC_TYPE_8311, 1);
    EXPECT_EQ(ReadDriverGenInfoLinux(b.get()), TARVI_DRIVER_IO_FAILED);
    EXPECT_EQ(MiiRequests(m), std::vector<std::string>{"SIOCGMIIPHY eth0"});

    // Fibre, or another family on the legacy path: nothing is asked.
    m.clear_trace();
    for (auto [family, media] : {std::pair<u32, int>{NIC_TYPE_8311, 0}, {NIC_TYPE_UNSUPPORTED, 1}}) {
        AdapterPtr c = Record("vtc8311", family, media);
        EXPECT_EQ(ReadDriverGenInfoLinux(c.get()), TARVI_OK);
    }
    EXPECT_TRUE(MiiRequests(m).empty());
    EXPECT_EQ(m.open_descriptors(), 0);

    // A name longer than the name field is refused, not cut into another interface's name.
    sim::Interface cut = sim::Kr3("eth0abcdefghijk", "00:10:18:00:00:02");  // 15 characters
    cut.ethtool.driver = "vtc8311";
    m.net().add(cut);
    m.net().publish();
    m.hardware().attach_phy("eth0abcdefghijk", phy);
    inv::LogCapture log;
    m.clear_trace();
    AdapterPtr d = Record("vtc8311", NIC_TYPE_8311, 1);
    std::snprintf(d->service_name, sizeof d->service_name, "%s", "eth0abcdefghijkl");
    d->phy_addr = 0x55;
    EXPECT_EQ(ReadDriverGenInfoLinux(d.get()), TARVI_DRIVER_IO_FAILED);
    EXPECT_EQ(d->phy_addr, 0x55u);
    EXPECT_TRUE(MiiRequests(m).empty());
    EXPECT_TRUE(log.has("ReadDriverGenInfoLinux() ioctl() SIOCGMIIPHY failed! No such device"));
    EXPECT_EQ(m.open_descriptors(), 0);
}
