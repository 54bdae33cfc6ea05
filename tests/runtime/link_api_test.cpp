// The link-status API over the registry the library builds: one adapter with its IP state, and
// many at once with a failing record among good ones.
#include <net/if.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim/adapter.h"
#include "sim/machine.h"
#include "support/log_capture.h"
#include "tarvi.h"

namespace {

// Fixture with two simulated adapters. SetUp gives both an IPv4 address and publishes the network
// before TarviInitialize, so the library finds them when it builds its registry. The tests then
// reach the adapters by handle and change the network through m, publishing again after each
// change.
class LinkApi : public ::testing::Test {
protected:
    void SetUp() override {
        m.add(sim::Kr3Adapter{.name = "eth0", .mac = "00:10:18:4a:2c:10"});
        m.add(sim::Kr3Adapter{.name = "eth1", .mac = "00:10:18:4a:2c:11", .at = {0, 4, 0, 0}});
        m.net().find("eth0")->ipv4 = sim::Ipv4Config{"192.168.10.21", "255.255.255.0", "", ""};
        m.net().find("eth1")->ipv4 = sim::Ipv4Config{"10.0.5.7", "255.255.0.0", "", ""};
        m.net().publish();
        ASSERT_EQ(TarviInitialize(), TARVI_OK);
    }
    // Loops until the library reports itself uninitialized. A test that has already uninitialized
    // it, as the last one does, simply skips the loop.
    void TearDown() override {
        while (TarviIsInitialized() == TARVI_OK) (void)TarviUninitialize();
    }
    // A failed lookup is reported with the interface name and does not stop the test; the handle
    // is then 0.
    u32 Handle(const char* name) {
        u32 h = 0;
        EXPECT_EQ(TarviGetHandleByServiceName(name, &h), TARVI_OK) << name;
        return h;
    }
    // The 0xEE fill makes a field the call never wrote recognisable: an untouched u32 reads
    // 0xEEEEEEEE, which differs from a real 0 or 1.
    static TV_LINK_STATUS Record(u32 version, u32 handle) {
        TV_LINK_STATUS r;
        std::memset(&r, 0xEE, sizeof r);
        r.version = version;
        r.handle = handle;
        return r;
    }

    sim::Machine m;
    LogCapture log;
};

TEST_F(LinkApi, OneAdapterWithItsIpState) {
    TV_LINK_STATUS r = Record(3, 0);
    ASSERT_EQ(TarviRetrieveLinkStatusEx(Handle("eth0"), &r), TARVI_OK);
    EXPECT_EQ(r.link_up, 1u);
    EXPECT_EQ(r.status, 0u);
    // The record went in with handle 0, so this value was written by the call from its handle
    // argument.
    EXPECT_EQ(r.handle, Handle("eth0"));
    EXPECT_STREQ(r.ip_address, "192.168.10.21");
    EXPECT_STREQ(r.subnet_mask, "255.255.255.0");
    EXPECT_TRUE(log.has("TarviRetrieveLinkStatusEx() return TARVI_OK\r\n"));

    // The record function's failures pass through unchanged.
    m.net().find("eth0")->flags &= ~IFF_UP;
    m.net().publish();
    // Filled afresh, so the link_up of 0 below is written by the failing call and not left from
    // the first one.
    r = Record(1, 0);
    EXPECT_EQ(TarviRetrieveLinkStatusEx(Handle("eth0"), &r), TARVI_DRIVER_NOT_LOADED);
    EXPECT_EQ(r.link_up, 0u);
    EXPECT_TRUE(log.has("TarviRetrieveLinkStatusEx() TarviRetrieveLinkStatusEx() failed 20\r\n"));
    r = Record(4, 0);
    EXPECT_EQ(TarviRetrieveLinkStatusEx(Handle("eth1"), &r), TARVI_UNSUPPORTED_VERSION);
    EXPECT_EQ(TarviRetrieveLinkStatusEx(99, &r), TARVI_INVALID_HANDLE);
    EXPECT_EQ(TarviRetrieveLinkStatusEx(Handle("eth1"), nullptr), TARVI_INVALID_PARAMETER);
}

TEST_F(LinkApi, ManyAdaptersWithAnUnknownHandleAmongThem) {
    TV_LINK_STATUS a = Record(2, Handle("eth0"));
    TV_LINK_STATUS unknown = Record(2, 77);
    TV_LINK_STATUS b = Record(2, Handle("eth1"));
    TV_LINK_STATUS* records[] = {&a, &unknown, &b};
    ASSERT_EQ(TarviRetrieveMultiLinkStatus(records, 3), TARVI_OK);
    EXPECT_EQ(unknown.status, TARVI_INVALID_HANDLE);
    // Only the status of the unknown record is written; its other checked fields keep the 0xEE
    // fill.
    EXPECT_EQ(unknown.link_up, 0xEEEEEEEEu);
    EXPECT_EQ(unknown.ip_address[0], '\xEE');
    for (const TV_LINK_STATUS* r : {&a, &b}) {
        EXPECT_EQ(r->status, 0u);
        EXPECT_EQ(r->link_up, 1u);
        // The field held 0xEEEEEEEE before the call, so 0 means it was cleared for this version.
        EXPECT_EQ(r->phy_link_speed_mbps, 0u) << "version 2";
    }
    EXPECT_STREQ(a.ip_address, "192.168.10.21");
    EXPECT_STREQ(b.ip_address, "10.0.5.7");
    EXPECT_STREQ(b.subnet_mask, "255.255.0.0");
    EXPECT_TRUE(log.has("TarviRetrieveMultiLinkStatus() GetLinkStatusNoIP() failed 4(1)\r\n"));

    // A record that fails its link query is marked and the others are still filled.
    m.net().find("eth1")->flags &= ~IFF_UP;
    m.net().publish();
    a = Record(1, Handle("eth0"));
    b = Record(1, Handle("eth1"));
    TV_LINK_STATUS* two[] = {&a, &b};
    ASSERT_EQ(TarviRetrieveMultiLinkStatus(two, 2), TARVI_OK);
    EXPECT_EQ(a.status, 0u);
    EXPECT_EQ(b.status, TARVI_DRIVER_NOT_LOADED);
}

TEST_F(LinkApi, AMissingRecordIsRefusedBeforeAnyIsTouched) {
    TV_LINK_STATUS a = Record(1, Handle("eth0"));
    const TV_LINK_STATUS before = a;
    TV_LINK_STATUS* records[] = {&a, nullptr};
    // Drops what the set-up and Handle() traced, so the ioctl check below covers the refused call
    // alone.
    m.clear_trace();
    EXPECT_EQ(TarviRetrieveMultiLinkStatus(records, 2), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(std::memcmp(&a, &before, sizeof a), 0);
    EXPECT_EQ(m.trace_of("ioctl"), std::vector<std::string>{});
    EXPECT_EQ(TarviRetrieveMultiLinkStatus(nullptr, 1), TARVI_INVALID_PARAMETER);
    // The null at index 1 lies past a count of 1 and is not looked at.
    EXPECT_EQ(TarviRetrieveMultiLinkStatus(records, 1), TARVI_OK) << "only count records count";
    (void)TarviUninitialize();
    EXPECT_EQ(TarviRetrieveMultiLinkStatus(records, 1), TARVI_TARVI_NOT_INITIALIZED);
}

}  // namespace
