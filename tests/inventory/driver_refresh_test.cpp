// The refresh of a record's driver data: settings, current MAC, MTU and permanent MAC.
#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "inventory/discovery.h"
#include "inventory_helpers.h"
#include "sim/driver.h"

using DriverRefresh = inv::DiscoveryTest;

namespace {

// Fills the registry from the simulated machine, so the tests below refresh records that discovery
// itself has made.
void Discover() {
    tarvi.ifi_list = GetAllNetInfo();
    ifi_tarvi_print_all();
}

// Gives the listed record itself, writable, because the tests set its PCI fields and then pass it
// to the refresh.
ADAPTER* Find(const char* name) {
    for (ADAPTER* a = tarvi.phy_list.head; a != nullptr; a = a->next) {
        if (std::strcmp(a->service_name, name) == 0) return a;
    }
    return nullptr;
}

}  // namespace

TEST_F(DriverRefresh, TakesTheCurrentAndPermanentAddressAndTheMtuFromTheDriver) {
    sim::Interface eth0 = sim::Kr3("eth0", "02:1a:2b:3c:4d:5e", "3.37");
    eth0.ethtool.bus_info = "0000:03:00.0";
    m.net().add(eth0);
    // The driver's permanent address differs from the interface's current one, so the checks can
    // tell which of the two each field was taken from.
    m.drivers().port("eth0").permanent_mac = {{0x00, 0x10, 0x18, 0x01, 0x02, 0x03}};
    m.net().publish();
    Discover();
    ADAPTER* a = Find("eth0");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->adapter.permanent_mac_addr, "021A2B3C4D5E") << "discovery copies the current";

    // What the PCI completion would have given the record: the maker's chip.
    a->vendor_id = 0x1D5B;
    a->device_id = 0x1681;
    a->chip_rev_id = 0x08371001;
    // The interface changes after discovery. The record keeps ending in 5E until the refresh, so
    // the new address ending in 60 and the MTU of 9000 prove that both were read again.
    sim::Interface* live = m.net().find("eth0");
    live->mac = {0x02, 0x1a, 0x2b, 0x3c, 0x4d, 0x60};
    live->mtu = 9000;
    m.net().publish();
    EXPECT_EQ(ReadDriverGenInfo(a), TARVI_OK);
    EXPECT_STREQ(a->adapter.current_mac_addr, "021A2B3C4D60");
    EXPECT_STREQ(a->adapter.permanent_mac_addr, "001018010203");
    EXPECT_EQ(a->mtu, 9000u);
    EXPECT_EQ(m.open_descriptors(), 0);
}

TEST_F(DriverRefresh, FailedRequestsReadAsZeroAndUnsupportedDriversKeepTheirAddress) {
    m.net().add(sim::Kr3("eth0", "02:1a:2b:3c:4d:5e", "3.37"));
    m.net().add(sim::Vfx2x("eth1", "00:10:18:00:00:05"));
    m.net().publish();
    Discover();
    ADAPTER* a = Find("eth0");
    ADAPTER* b = Find("eth1");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);

    // A failed request does not keep the old value: the address becomes twelve zeros and the MTU
    // 0, although discovery had filled both.
    m.net().find("eth0")->fail["SIOCGIFHWADDR"] = EIO;
    m.net().find("eth0")->fail["SIOCGIFMTU"] = EIO;
    (void)ReadDriverGenInfo(a);
    EXPECT_STREQ(a->adapter.current_mac_addr, "000000000000");
    EXPECT_EQ(a->mtu, 0u);

    LogCapture log;
    // The logged 0x24 is decimal 36, the code for an unsupported family. The permanent address
    // stays as discovery copied it.
    EXPECT_EQ(ReadDriverGenInfo(b), TARVI_NOT_SUPPORTED_NIC);
    EXPECT_TRUE(log.has("ReadDriverGenInfo: failed in GetPermMacAddr, uRet = 0x24\n"));
    EXPECT_STREQ(b->adapter.permanent_mac_addr, "001018000005");

    // The same four refusals that make discovery drop an interface make the refresh return 7,
    // while the record stays in the list.
    for (const char* r : {"ETHTOOL_GSET", "ETHTOOL_GDRVINFO", "ETHTOOL_GLINK", "ETHTOOL_GPAUSEPARAM"}) {
        m.net().find("eth0")->fail[r] = EOPNOTSUPP;
    }
    EXPECT_EQ(ReadDriverGenInfo(a), 7u) << "no driver data at all";
    EXPECT_EQ(m.open_descriptors(), 0);
}
