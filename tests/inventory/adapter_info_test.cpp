// The adapter information record: which bytes each version writes, the link fields of the
// ethtool requests and of the legacy driver's file, the locked probe against another process,
// offload children and the families 4 and 5, and the legacy loopback predicate.
#include <net/if.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frame/locks_helpers.h"
#include "frame/registry.h"
#include "inventory/adapter_info.h"
#include "inventory/link_status.h"
#include "records_helpers.h"
#include "support/registry.h"

namespace {

using records::Expected;
using records::Live;
using records::Ranges;
using records::Written;

constexpr size_t kSize = sizeof(TV_ADAPTER_INFO);

// What each version writes for a family 2 adapter with a supported driver. The gaps at 692,
// 900, 948, 956 and 1328, and the family 4 and 5 fields at 892 and 1296, are never written.
std::vector<bool> Family2Bytes(u32 version) {
    return Expected(kSize, version,
                    {{4, 600, 1},   {604, 12, 2},  {616, 4, 3},   {620, 68, 4},  {696, 16, 5},
                     {688, 4, 6},   {712, 16, 7},  {728, 164, 8}, {944, 4, 9},   {952, 4, 9},
                     {1340, 8, 10}, {1348, 4, 11}});
}

class AdapterInfo : public records::RecordsTest {
protected:
    std::vector<bool> Bytes(u32 handle, u32 version, u32* status, TV_ADAPTER_INFO* last = nullptr) {
        return Written<TV_ADAPTER_INFO>(
            version, [&](TV_ADAPTER_INFO* r) { return TarviGetPhyNic(handle, r); }, status, last);
    }
    TV_ADAPTER_INFO Get(u32 handle, u32 version, u32 expected_status = TARVI_OK) {
        TV_ADAPTER_INFO r;
        std::memset(&r, 0xEE, sizeof r);
        r.version = version;
        EXPECT_EQ(TarviGetPhyNic(handle, &r), expected_status);
        return r;
    }
    size_t Count(const std::string& request) const {
        size_t n = 0;
        for (const auto& d : m.trace_of("ioctl")) n += d == request ? 1 : 0;
        return n;
    }
};

TEST_F(AdapterInfo, EachVersionWritesItsFieldsAndNothingElse) {
    Start();
    for (const char* name : {"eth0", "eth1"}) {
        for (u32 version = 1; version <= 11; ++version) {
            SCOPED_TRACE(std::string(name) + " version " + std::to_string(version));
            u32 status = 0;
            EXPECT_EQ(Ranges(Bytes(Handle(name), version, &status)),
                      Ranges(Family2Bytes(version)));
            EXPECT_EQ(status, TARVI_OK);
        }
    }
    // An adapter of another maker: no link fields and no locked word.
    u32 status = 0;
    EXPECT_EQ(Ranges(Bytes(Handle("eth2"), 11, &status)),
              "4-603 616-691 696-707 712-891 944-947 952-955 1340-1351");
}

TEST_F(AdapterInfo, TheFieldsComeFromTheRefreshedRecord) {
    Start();
    ADAPTER* live = Live("eth0");
    live->mtu = 1;
    live->driver_arch = 64;
    const TV_ADAPTER_INFO r = Get(Handle("eth0"), 11);
    EXPECT_EQ(r.flags, live->nic_flags);
    EXPECT_EQ(std::memcmp(&r.adapter, &live->adapter, sizeof r.adapter), 0);
    EXPECT_STREQ(r.adapter.current_mac_addr, "0010184A2C10");
    EXPECT_EQ(r.vendor_id, 0x1D5Bu);
    EXPECT_EQ(r.device_id, 0x1681u);
    EXPECT_STREQ(r.vendor_name, "Vantrel Corporation");
    EXPECT_EQ(r.revision, 0x10u);
    EXPECT_EQ(r.bus, 3u);
    EXPECT_EQ(r.irq_line, 32u);
    EXPECT_EQ(r.chip_rev, 0xFFFFFFFFu);  // the chip names no revision: reported unknown
    EXPECT_EQ(r.media_type, 1);
    EXPECT_EQ(r.speed, 3u);
    EXPECT_EQ(r.link, 4u);
    EXPECT_EQ(r.duplex, 2u);
    EXPECT_STREQ(r.driver_name, "kr3");
    EXPECT_EQ(r.reserved_652, 0u);
    EXPECT_EQ(r.reserved_text[0], '\0');
    EXPECT_EQ(r.reserved_text[15], '\0');
    EXPECT_EQ(r.nic_class, live->nic_class);
    EXPECT_EQ(r.driver_arch, 64u);
    EXPECT_EQ(r.max_speed, 1000000000u);
    EXPECT_EQ(r.mtu, 1500u);  // refreshed from the interface
    EXPECT_EQ(r.locked, 0u);
    EXPECT_EQ(r.reserved_888, 0u);
    EXPECT_EQ(r.iscsi_handle, 0xEEEEEEEEu);
    EXPECT_EQ(r.link_speed_kbps, 1000000u);
    EXPECT_EQ(r.driver_major, 3u);
    EXPECT_EQ(r.driver_minor, 137u);
    EXPECT_TRUE(log.has("Product_name: kr3\n"));
    EXPECT_TRUE(log.has("TarviGetPhyNic: nic_type = 0x2, NOT...ISCSI or FCOE device...\r\n"));
    EXPECT_TRUE(log.has("TarviGetPhyNic() return TARVI_OK"));
}

TEST_F(AdapterInfo, UnsupportedVersionsAreAnsweredAfterTheRefresh) {
    Start();
    ADAPTER* live = Live("eth0");
    for (u32 version : {0u, 12u}) {
        SCOPED_TRACE(version);
        live->mtu = 1;
        u32 status = 0;
        EXPECT_EQ(Ranges(Bytes(Handle("eth0"), version, &status)), "");
        EXPECT_EQ(status, TARVI_UNSUPPORTED_VERSION);
        EXPECT_EQ(live->mtu, 1500u);
    }
    EXPECT_TRUE(log.has("TarviGetPhyNic(): unsupported version"));
    u32 status = 0;
    EXPECT_EQ(Ranges(Bytes(77, 11, &status)), "");
    EXPECT_EQ(status, TARVI_INVALID_HANDLE);
    EXPECT_TRUE(log.has("TarviGetPhyNic(): invald adapter handle"));
    EXPECT_EQ(TarviGetPhyNic(Handle("eth0"), nullptr), TARVI_INVALID_PARAMETER);
}

TEST_F(AdapterInfo, ADownInterfaceReportsNoLinkWithoutAskingTheDriver) {
    Start();
    const u32 eth0 = Handle("eth0");
    m.clear_trace();
    TV_ADAPTER_INFO r = Get(eth0, 2);
    // The refresh asks once; the link fields of an interface that is up ask again.
    EXPECT_EQ(Count("ETHTOOL_GSET eth0"), 2u);
    EXPECT_EQ(Count("ETHTOOL_GLINK eth0"), 2u);

    m.net().find("eth0")->flags &= ~static_cast<unsigned>(IFF_UP);
    m.net().publish();
    m.clear_trace();
    r = Get(eth0, 2);
    EXPECT_EQ(r.speed, 0u);
    EXPECT_EQ(r.duplex, 0u);
    EXPECT_EQ(r.link, 5u);
    EXPECT_EQ(r.adapter.driver_loaded, 0u);
    EXPECT_EQ(Live("eth0")->adapter.driver_loaded, 0u);
    EXPECT_EQ(Count("ETHTOOL_GSET eth0"), 1u);
    EXPECT_EQ(Count("ETHTOOL_GLINK eth0"), 1u);
}

TEST_F(AdapterInfo, AFailedSettingsRequestSendsNoLinkRequest) {
    Start();
    m.net().find("eth0")->fail["ETHTOOL_GSET"] = EIO;
    m.clear_trace();
    const TV_ADAPTER_INFO r = Get(Handle("eth0"), 2);
    EXPECT_EQ(r.speed, 0xEEEEEEEEu);
    EXPECT_EQ(r.duplex, 0xEEEEEEEEu);
    EXPECT_EQ(r.link, 0xEEEEEEEEu);
    EXPECT_EQ(Count("ETHTOOL_GLINK eth0"), 1u);  // the refresh's alone
    EXPECT_TRUE(log.has("TarviGetPhyNic() ioctl() eth0 ETHTOOL_GSET failed! Input/output error "))
        << log.text();
    // The one descriptor left is the socket that the legacy record keeps for its requests.
    EXPECT_EQ(m.open_descriptors(), 1);
    EXPECT_TRUE(m.is_socket(Live("eth1")->sock_fd));

    // A driver without the link request (kr3 0.97) gives speed and duplex only. The driver data
    // request fails, so the record keeps its family and that version text.
    m.net().find("eth0")->fail.clear();
    m.net().find("eth0")->fail["ETHTOOL_GDRVINFO"] = EIO;
    std::snprintf(Live("eth0")->adapter.driver_version, 40, "0.97");
    const TV_ADAPTER_INFO s = Get(Handle("eth0"), 2);
    EXPECT_EQ(s.speed, 3u);
    EXPECT_EQ(s.duplex, 2u);
    EXPECT_EQ(s.link, 0xEEEEEEEEu);

    // The link request fails: the link stays as passed.
    std::snprintf(Live("eth0")->adapter.driver_version, 40, "3.137.0");
    m.net().find("eth0")->fail["ETHTOOL_GLINK"] = EIO;
    EXPECT_EQ(Get(Handle("eth0"), 2).link, 0xEEEEEEEEu);
    EXPECT_TRUE(log.has("TarviGetPhyNic() ioctl() eth0 ETHTOOL_GLINK failed! Input/output error "));
}

TEST_F(AdapterInfo, TheLegacyDriversFileHasTheLastWordOnTheLink) {
    Start();
    const u32 eth1 = Handle("eth1");
    struct Case {
        const char* file;
        u32 speed, link, duplex, loaded;
        const char* mac;  // the copy's current address; nullptr: the registry's
    } cases[] = {
        {"Speed\t100\nLink\tdown\nDuplex\thalf\nState\tup\n", 2, 5, 1, 1, nullptr},
        {"SPEED\t2500\nlink\tUP\nDuplex\tboth\nState\tsuspended\n", 0, 4, 0, 1, nullptr},
        {"Speed\t0x3e8\nState\tdown\nCurrent_HWaddr\t02:1a:2b:3c:4d:5e\n", 3, 4, 2, 0,
         "021A2B3C4D5E"},
        {"Current_HWaddr\t02:1a:2b:3c:4d\nState\tresetting\n", 3, 4, 2, 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        m.write_file("/proc/net/nicinfo/eth1.info", c.file);
        const TV_ADAPTER_INFO r = Get(eth1, 2);
        EXPECT_EQ(r.speed, c.speed);
        EXPECT_EQ(r.link, c.link);
        EXPECT_EQ(r.duplex, c.duplex);
        EXPECT_EQ(r.adapter.driver_loaded, c.loaded);
        EXPECT_EQ(Live("eth1")->adapter.driver_loaded, c.loaded);
        // The file's current address goes into the copy; the registry keeps its own.
        EXPECT_STREQ(r.adapter.current_mac_addr, c.mac != nullptr ? c.mac : "0010183107A2");
        EXPECT_STREQ(Live("eth1")->adapter.current_mac_addr, "0010183107A2");
    }
    // Version 1 has no link fields and takes no address from the file.
    EXPECT_STREQ(Get(eth1, 1).adapter.current_mac_addr, "0010183107A2");
    // Without a file the ethtool answers stand, and the call succeeds.
    m.remove("/proc/net/nicinfo/eth1.info");
    const TV_ADAPTER_INFO r = Get(eth1, 2);
    EXPECT_EQ(r.speed, 3u);
    EXPECT_EQ(r.link, 4u);
    EXPECT_TRUE(log.has("TarviGetPhyNic() fopen() /proc/net/nicinfo/eth1.info failed! No such file"))
        << log.text();
}

TEST_F(AdapterInfo, LockedWhileAnotherProcessHoldsTheSession) {
    Start();
    const u32 eth0 = Handle("eth0");
    Child holder([&](const Child::Channel& c) {
        c.put(TarviInitDiag(eth0));
        std::uint64_t go;
        if (!c.get(go)) return;
        c.put(TarviUnInitDiag(eth0));
    });
    ASSERT_EQ(holder.get(), TARVI_OK);
    const std::uint64_t slept = m.slept_us();
    EXPECT_EQ(Get(eth0, 5).locked, 1u);
    EXPECT_EQ(m.slept_us() - slept, 10'000'000u);  // the session's ten tries, a second apart
    holder.put(1);
    EXPECT_EQ(holder.get(), TARVI_OK);

    // Free: the probe's session is closed again at once, and nobody waits for the next one.
    EXPECT_EQ(Get(eth0, 5).locked, 0u);
    EXPECT_EQ(Live("eth0")->hMutex, -1);
    const std::uint64_t before = m.slept_us();
    ASSERT_EQ(TarviInitDiag(eth0), TARVI_OK);
    EXPECT_EQ(m.slept_us(), before);
    EXPECT_EQ(TarviUnInitDiag(eth0), TARVI_OK);
    EXPECT_EQ(Live("eth0")->sock_fd, -1);
}

// Records of families 4 and 5 and of offload children, which this build's registry does not
// make, inserted as the registry would hold them.
class FamilyRecords : public AdapterInfo {
protected:
    void SetUp() override {
        AdapterInfo::SetUp();
        m.add(sim::Vfx2Adapter{.name = "eth4", .at = {0, 7, 0, 0}});
        Start();
        parent = Live("eth4");
        // Its driver data is not asked again, so the record keeps the family it is given.
        m.net().find("eth4")->fail["ETHTOOL_GDRVINFO"] = EIO;
        parent->adapter.nic_type = NIC_TYPE_8364;
        child = AllocateAdapter();
        std::snprintf(child->service_name, sizeof child->service_name, "iscsi_eth4");
        child->adapter.nic_type = NIC_TYPE_ISCSI;
        child->pL2Adapter = parent;
        SetAdapterHandle(child, 50);
        ASSERT_EQ(AppendAdapterList(child, &tarvi.iscsi_list.head, &tarvi.iscsi_list.tail), 1);
        parent->iscsi_child = child;
    }
    ADAPTER* parent = nullptr;
    ADAPTER* child = nullptr;
};

TEST_F(FamilyRecords, AChildIsFoundOnlyAboveVersion8) {
    child->mtu = 1;
    u32 status = 0;
    EXPECT_EQ(Ranges(Bytes(50, 8, &status)), "");
    EXPECT_EQ(status, TARVI_INVALID_HANDLE);
    EXPECT_EQ(child->mtu, 1u);
    const TV_ADAPTER_INFO r = Get(50, 9);
    EXPECT_EQ(r.adapter.handle, 50u);
    EXPECT_EQ(r.mtu, 1500u);  // its parent's
    EXPECT_EQ(child->mtu, 1500u);
    EXPECT_EQ(r.speed, 0xEEEEEEEEu);  // a child has no link of its own
    EXPECT_EQ(r.adapter.driver_loaded, 0u);  // no offload device bound
    EXPECT_TRUE(log.has("TarviGetPhyNic() iscsi_eth4 MTU = 1500 "));
    EXPECT_TRUE(log.has("TarviGetPhyNic: nic_type = 0x67, ISCSI or FCOE device...\r\n"));
}

TEST_F(FamilyRecords, Family4GetsItsChildHandlesAndTheReservedValues) {
    u32 status = 0;
    TV_ADAPTER_INFO r;
    const std::string bytes = Ranges(Bytes(parent->handle, 9, &status, &r));
    EXPECT_EQ(status, TARVI_OK);
    // Its driver is not a supported one: no locked word.
    EXPECT_EQ(bytes, "4-691 696-707 712-899 944-947 952-955 1296-1327");
    EXPECT_EQ(r.iscsi_handle, 50u);
    EXPECT_EQ(r.fcoe_handle, 0u);
    for (u64 v : r.reserved_1296) EXPECT_EQ(v, ~0ull);
    EXPECT_EQ(r.link, 4u);
}

TEST_F(FamilyRecords, TheFamilyRoutinesAnswerIsPassedOnOrLoggedOnARecordWithoutItsChip) {
    // Family 5's routine cannot read its registers on the family 4 chip behind this record (98);
    // family 4's reads its own chip and answers 0 (its tests are the multifunction suite's).
    struct Case {
        u32 family;
        u32 answer;
    };
    for (const Case c : {Case{NIC_TYPE_83620, 98u}}) {
        const u32 family = c.family;
        const std::string answer = std::to_string(c.answer);
        SCOPED_TRACE(family);
        parent->adapter.nic_type = family;
        // The link status returns the family routine's answer and writes no word.
        u32 status = 0;
        EXPECT_EQ(Ranges(Written<TV_LINK_STATUS>(
                      3, [&](TV_LINK_STATUS* r) { return RetrieveLinkStatusEx(parent->handle, r, 1); },
                      &status)),
                  "");
        EXPECT_EQ(status, c.answer);
        EXPECT_TRUE(log.has("RetrieveLinkStatus() return " + answer + "\r\n"));
        // The extended record logs it and goes on; its driver is made a supported one here.
        std::snprintf(parent->driver_name, sizeof parent->driver_name, "kr3");
        parent->driver_major = 3;
        parent->driver_minor = 137;
        TV_VTRL_NIC_INFO_EX ex{};
        ex.version = 13;
        EXPECT_EQ(TarviGetVTRLNicInfoEx(parent->handle, &ex), TARVI_OK);
        EXPECT_TRUE(
            log.has("TarviGetVTRLNicInfoEx: TarviGetVTRLNicInfoEx() return " + answer + "\r\n"));
        EXPECT_EQ(ex.bus_mode, 3u);  // families 4 and 5 sit on PCI Express
        std::snprintf(parent->driver_name, sizeof parent->driver_name, "vfx2");
    }
    // The family 5 port identity is asked and its answer let go.
    parent->adapter.nic_type = NIC_TYPE_83620;
    EXPECT_EQ(Get(parent->handle, 1).adapter.nic_type, NIC_TYPE_83620);
}

TEST(LoopbackDriver, LegacyVersionsFrom7412) {
    struct Case {
        const char* driver;
        u32 major, minor, build;
        int supported;
    } cases[] = {{"vtc8311", 7, 4, 11, 0}, {"vtc8311", 7, 4, 12, 1}, {"vtc8311", 7, 5, 0, 1},
                 {"vtc8311", 8, 0, 0, 1},  {"vtc8311", 6, 9, 99, 0}, {"vtc8311", 7, 3, 99, 0},
                 {"kr3", 8, 0, 0, 0},      {"vtc83110", 8, 0, 0, 0}};
    for (const auto& c : cases) {
        support::AdapterPtr a(AllocateAdapter());
        std::snprintf(a->driver_name, sizeof a->driver_name, "%s", c.driver);
        a->driver_major = c.major;
        a->driver_minor = c.minor;
        a->driver_build = c.build;
        EXPECT_EQ(IsDriverSupportingLpBk(a.get()), c.supported)
            << c.driver << " " << c.major << "." << c.minor << "." << c.build;
    }
}

}  // namespace
