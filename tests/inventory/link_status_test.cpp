// Link-status records: what each path writes, a down interface, the PHY's receiver status over
// both request paths and its failure, the 10/100 chip, fibre, offload children, and the IP
// fields of many records.
#include <linux/mii.h>
#include <net/if.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "access/device_ids.h"
#include "frame/registry.h"
#include "inventory/link_status.h"
#include "records_helpers.h"

namespace {

using records::Expected;
using records::Live;
using records::Ranges;
using records::Written;

constexpr size_t kSize = sizeof(TV_LINK_STATUS);

// The fields of an adapter that is up, by version; the IP fields only on request.
std::vector<bool> UpBytes(u32 version, bool with_tcpip) {
    // Each triple is an offset, a length and the first version that has the range. {652, 4, 2}
    // means bytes 652-655, expected for versions 2 and 3 but not for version 1.
    std::vector<bool> bytes = Expected(kSize, version,
                                       {{4, 44, 1},   {112, 40, 1}, {600, 4, 1},
                                        {640, 12, 1}, {652, 4, 2},  {656, 4, 3}});
    if (with_tcpip) {
        // The IP ranges are 48-111, 152-279 and 604-639, all present from version 1, and none
        // overlaps a range above.
        const std::vector<bool> ip =
            Expected(kSize, version, {{48, 64, 1}, {152, 128, 1}, {604, 36, 1}});
        // Both maps hold kSize entries, so the same index is the same byte of the record in each.
        for (size_t i = 0; i < kSize; ++i) bytes[i] = bytes[i] || ip[i];
    }
    return bytes;
}

class LinkStatus : public records::RecordsTest {
protected:
    // Gives a map of the bytes the call wrote, so a test can compare exact ranges and catch a
    // stray write as well as a missing one. The return code goes to status and, if last is given,
    // the record itself goes there.
    std::vector<bool> Bytes(u32 handle, u32 version, u32 with_tcpip, u32* status,
                            TV_LINK_STATUS* last = nullptr) {
        return Written<TV_LINK_STATUS>(
            version,
            [&](TV_LINK_STATUS* r) { return RetrieveLinkStatusEx(handle, r, with_tcpip); },
            status, last);
    }
    // Fetches one record without IP fields. The 0xEE fill makes a field the call skipped read as
    // 0xEEEEEEEE, not as a believable 0. The version must be set after the fill, which would
    // otherwise overwrite it.
    TV_LINK_STATUS Get(u32 handle, u32 version, u32 expected = TARVI_OK) {
        TV_LINK_STATUS r;
        std::memset(&r, 0xEE, sizeof r);
        r.version = version;
        EXPECT_EQ(RetrieveLinkStatusEx(handle, &r, 0), expected);
        return r;
    }
    // The lookup result is dereferenced unchecked, so the name must belong to an interface with a
    // simulated PHY. The reference lets tests change its registers, faults and log in place.
    sim::Phy& PhyOf(const char* name) { return *m.hardware().phy_for(name); }
    // Counts log lines holding the register name between a space and " = ", so "0x11" does not
    // match "0x110". The log accumulates, so clear it first to count the reads of a single call.
    size_t Reads(const char* name, const char* reg) {
        size_t n = 0;
        for (const auto& line : PhyOf(name).log) {
            n += line.find(std::string(" ") + reg + " = ") != std::string::npos ? 1 : 0;
        }
        return n;
    }
};

TEST_F(LinkStatus, EachPathWritesItsFieldsByVersionAndTheIpFieldsOnRequest) {
    Start();
    for (const char* name : {"eth0", "eth1"}) {
        for (u32 version = 1; version <= 3; ++version) {
            for (u32 tcpip : {0u, 1u}) {
                SCOPED_TRACE(std::string(name) + " version " + std::to_string(version) +
                             (tcpip ? " with IP" : ""));
                u32 status = 0;
                EXPECT_EQ(Ranges(Bytes(Handle(name), version, tcpip, &status)),
                          Ranges(UpBytes(version, tcpip != 0)));
                EXPECT_EQ(status, TARVI_OK);
            }
        }
    }
    // These are the versions just below and just above the supported range. Nothing may be written
    // for them, even with IP fields requested.
    for (u32 version : {0u, 4u}) {
        u32 status = 0;
        EXPECT_EQ(Ranges(Bytes(Handle("eth0"), version, 1, &status)), "");
        EXPECT_EQ(status, TARVI_UNSUPPORTED_VERSION);
    }
    // No adapter has handle 77. The version is valid here, so the handle alone causes the refusal.
    u32 status = 0;
    EXPECT_EQ(Ranges(Bytes(77, 1, 1, &status)), "");
    EXPECT_EQ(status, TARVI_INVALID_HANDLE);
    EXPECT_TRUE(log.has("RetrieveLinkStatusEx() invald adapter handle\r\n"));
}

TEST_F(LinkStatus, TheFieldsOfAnAdapterThatIsUp) {
    m.net().find("eth0")->ipv4 = sim::Ipv4Config{"192.168.10.21", "255.255.255.0", "", ""};
    m.net().publish();
    Start();
    ADAPTER* live = Live("eth0");
    // 7 does not fit the 1000000 kbps link, so finding it in the record proves that the field
    // comes from the registry entry and is not worked out from the line speed.
    live->phy_link_speed_mbps = 7;
    // Bit 0x0800 is the remote receiver and 0x0400 the local one. Setting only the first gives
    // remote 1 and local 0, which would expose swapped fields.
    PhyOf("eth0").regs[0x11] = 0x0800;
    TV_LINK_STATUS r;
    std::memset(&r, 0xEE, sizeof r);
    // Version 3 is needed for the last two checks below, because bytes 652-655 start with version
    // 2 and bytes 656-659 with version 3.
    r.version = 3;
    ASSERT_EQ(RetrieveLinkStatusEx(Handle("eth0"), &r, 1), TARVI_OK);
    EXPECT_EQ(r.link_up, 1u);
    EXPECT_EQ(r.line_speed, 3u);
    EXPECT_EQ(r.full_duplex, 1u);
    EXPECT_EQ(r.autoneg, 1u);
    EXPECT_EQ(r.speed_advert, 0u);
    EXPECT_EQ(r.local_rx_status, 0u);
    EXPECT_EQ(r.remote_rx_status, 1u);
    EXPECT_EQ(r.link_speed_kbps, 1000000u);
    EXPECT_EQ(r.driver_loaded, 1u);
    EXPECT_EQ(r.driver_major, 3u);
    EXPECT_EQ(r.driver_minor, 137u);
    EXPECT_STREQ(r.ip_address, "192.168.10.21");
    EXPECT_STREQ(r.subnet_mask, "255.255.255.0");
    EXPECT_STREQ(r.current_mac_addr, "0010184A2C10");
    EXPECT_STREQ(r.permanent_mac_addr, "0010184A2C10");
    EXPECT_EQ(r.handle, Handle("eth0"));
    EXPECT_EQ(r.reserved_636, 0u);
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.supported_flag, live->supported_flag);
    EXPECT_EQ(r.mtu, 1500u);
    EXPECT_EQ(r.phy_link_speed_mbps, 7u);
    EXPECT_EQ(r.flow_control, 0x80000003u);
}

TEST_F(LinkStatus, ADownInterfaceGives20WithTheBasicWordsCleared) {
    Start();
    for (const char* name : {"eth0", "eth1"}) {
        SCOPED_TRACE(name);
        // Only the up flag is cleared and the interface still exists, so the handle stays valid
        // and the call gets as far as the driver check.
        m.net().find(name)->flags &= ~static_cast<unsigned>(IFF_UP);
        m.net().publish();
        u32 status = 0;
        TV_LINK_STATUS r;
        // Bytes 4-31 are seven 32-bit words, the ones checked for zero below. The IP fields stay
        // unwritten although they were requested.
        EXPECT_EQ(Ranges(Bytes(Handle(name), 3, 1, &status, &r)), "4-31");
        EXPECT_EQ(status, TARVI_DRIVER_NOT_LOADED);
        for (u32 w : {r.link_up, r.local_rx_status, r.remote_rx_status, r.autoneg, r.speed_advert,
                      r.full_duplex, r.line_speed}) {
            EXPECT_EQ(w, 0u);
        }
        // The call also updates the registry entry, not just the caller's record.
        EXPECT_EQ(Live(name)->adapter.driver_loaded, 0u);
    }
    EXPECT_TRUE(log.has("RetrieveLinkStatus(): miniport driver is not loaded\r\n"));
    EXPECT_TRUE(log.has("RetrieveLinkStatusEx() RetrieveLinkStatusEx() failed 20\r\n"));
}

TEST_F(LinkStatus, TheReceiverStatusIsTheSecondReadOfRegister11OnBothPaths) {
    Start();
    // The first read returns latched and the second returns value. The two differ in each case, so
    // using the first read would fail at least the first three. 0xF3FF sets every bit except
    // 0x0C00 and must still give 0 and 0, which shows that the other bits are ignored.
    struct Case {
        std::uint16_t latched, value;
        u32 local, remote;
    } cases[] = {{0x0000, 0x0C00, 1, 1}, {0x0C00, 0x0400, 1, 0}, {0x0C00, 0x0000, 0, 0},
                 {0x0000, 0xF3FF, 0, 0}};
    for (const char* name : {"eth0", "eth1"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(c.value));
            PhyOf(name).regs[0x11] = c.value;
            PhyOf(name).latch(0x11, c.latched);
            // Dropping earlier entries makes the count of 2 below cover this one call.
            PhyOf(name).log.clear();
            const TV_LINK_STATUS r = Get(Handle(name), 1);
            EXPECT_EQ(r.local_rx_status, c.local);
            EXPECT_EQ(r.remote_rx_status, c.remote);
            EXPECT_EQ(Reads(name, "0x11"), 2u);
        }
    }
    // The legacy path sends its MII requests on the record's socket, which stays with it.
    EXPECT_TRUE(m.is_socket(Live("eth1")->sock_fd));
}

TEST_F(LinkStatus, AFailedPhyReadGives125WithThePartialSet) {
    Start();
    for (const char* name : {"eth0", "eth1"}) {
        // The number is how many reads succeed before the fault. With 1, a good first read must
        // not leak into the result: both receiver fields are still 0.
        for (int good_reads : {0, 1}) {  // the first read fails, or the second
            SCOPED_TRACE(std::string(name) + " after " + std::to_string(good_reads));
            const u32 handle = Handle(name);
            u32 status = 0;
            TV_LINK_STATUS r;
            const std::vector<bool> bytes = Written<TV_LINK_STATUS>(
                1,
                [&](TV_LINK_STATUS* rec) {
                    // The fault is armed inside the callback, so each call made through it meets
                    // its own fault. This is why the test uses Written directly and not Bytes.
                    PhyOf(name).inject_fault(0x11, EIO, 1, sim::Access::Read, good_reads);
                    return RetrieveLinkStatusEx(handle, rec, 1);
                },
                &status, &r);
            EXPECT_EQ(status, TARVI_PHY_READ_FAILED);
            // Link, speed, autoneg, advert and duplex are written, local and remote are 0.
            EXPECT_EQ(Ranges(bytes), "4-31");
            EXPECT_EQ(r.local_rx_status, 0u);
            EXPECT_EQ(r.remote_rx_status, 0u);
            EXPECT_EQ(r.link_up, 1u);
            EXPECT_EQ(r.full_duplex, 1u);
            EXPECT_EQ(r.autoneg, 1u);
        }
    }
    EXPECT_TRUE(log.has("RetrieveLinkStatus() EthtoolPhyRd() failed\r\n"));
    EXPECT_TRUE(log.has("RetrieveLinkStatusEx() RetrieveLinkStatusEx() failed 125\r\n"));
}

TEST_F(LinkStatus, FibreAndTheTenHundredChipReadNoPhy) {
    m.net().find("eth0")->ethtool.port = 3;  // PORT_FIBRE
    m.add(sim::Kr3Adapter{.name = "eth3", .at = {0, 6, 0, 0}, .device_id = DEVICE_ID_8316});
    // On eth0 in the next test, autonegotiation off with advertising 0x08 is reported as autoneg 0
    // and advert 6. This chip must report 1 and 0 in spite of these settings.
    m.net().find("eth3")->ethtool.autoneg = 0;
    m.net().find("eth3")->ethtool.advertising = 0x08;
    m.net().publish();
    Start();
    for (const char* name : {"eth0", "eth3"}) {
        SCOPED_TRACE(name);
        PhyOf(name).log.clear();
        const TV_LINK_STATUS r = Get(Handle(name), 1);
        EXPECT_EQ(r.local_rx_status, 0u);
        EXPECT_EQ(r.remote_rx_status, 0u);
        EXPECT_EQ(r.autoneg, 1u);
        EXPECT_EQ(r.speed_advert, 0u);
        EXPECT_EQ(r.link_up, 1u);
        // Zero receiver fields alone could also come from a register holding 0, so the log has to
        // show that register 0x11 was not read.
        EXPECT_EQ(Reads(name, "0x11"), 0u);
    }
    EXPECT_TRUE(log.has("RetrieveLinkStatus() pAdapter->media_type = 0x4\r\n"));
}

TEST_F(LinkStatus, AutonegotiationFollowsTheAdvertisedMode) {
    Start();
    struct Case {
        std::uint8_t autoneg;
        std::uint32_t advertising;
        // With autonegotiation off, a single advertised mode counts as forced: 0x08 gives advert 6
        // and 0x20 gives 8. 0x2F has several bits set, so it is reported as autonegotiating with
        // advert 0. With autonegotiation on, the advertised mode does not matter.
        u32 reported_autoneg, advert;
    } cases[] = {{0, 0x08, 0, 6}, {0, 0x20, 0, 8}, {0, 0x2F, 1, 0}, {1, 0x08, 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.advertising);
        // The settings change after Start, so the differing results require each call to read them
        // afresh.
        m.net().find("eth0")->ethtool.autoneg = c.autoneg;
        m.net().find("eth0")->ethtool.advertising = c.advertising;
        const TV_LINK_STATUS r = Get(Handle("eth0"), 1);
        EXPECT_EQ(r.autoneg, c.reported_autoneg);
        EXPECT_EQ(r.speed_advert, c.advert);
    }
}

TEST_F(LinkStatus, AFailedExtendedRecordLeavesLinkAndSpeedAlone) {
    Start();
    // Without this file the extended query fails, yet the call still returns TARVI_OK. The five
    // words in bytes 8-27, between link and speed, stay unwritten.
    m.remove("/proc/net/nicinfo/eth1.info");
    u32 status = 0;
    TV_LINK_STATUS r;
    const std::string bytes = Ranges(Bytes(Handle("eth1"), 1, 0, &status, &r));
    EXPECT_EQ(status, TARVI_OK);
    // Link (4-7) and speed (28-31) of the basic words, then the rest of the record.
    EXPECT_EQ(bytes, "4-7 28-47 112-151 600-603 640-651");
    EXPECT_EQ(r.link_up, 1u);
    EXPECT_EQ(r.line_speed, 3u);
    EXPECT_TRUE(log.has("RetrieveLinkStatus() call TarviGetVTRLNicInfo failed 28\r\n"));
}

TEST_F(LinkStatus, AChildGetsItsHandleStatusAndEnabledStateOnly) {
    Start();
    ADAPTER* child = AllocateAdapter();
    std::snprintf(child->service_name, sizeof child->service_name, "fcoe_eth0");
    child->adapter.nic_type = NIC_TYPE_FCOE;
    // Starting at 1 makes the 0 expected below proof that the call changed the child's own entry.
    child->adapter.driver_loaded = 1;
    SetAdapterHandle(child, 60);
    ASSERT_EQ(AppendAdapterList(child, &tarvi.fcoe_list.head, &tarvi.fcoe_list.tail), 1);
    for (u32 version = 1; version <= 3; ++version) {
        SCOPED_TRACE(version);
        u32 status = 0;
        TV_LINK_STATUS r;
        // IP fields are requested but not written for a child. Version 3 adds nothing to version 2
        // here, as bytes 656-659 stay untouched.
        EXPECT_EQ(Ranges(Bytes(60, version, 1, &status, &r)),
                  version == 1 ? "36-39 600-603 640-643" : "36-39 600-603 640-643 652-655");
        EXPECT_EQ(status, TARVI_OK);
        EXPECT_EQ(r.handle, 60u);
        EXPECT_EQ(r.driver_loaded, 0u);  // its host is not online
        EXPECT_EQ(child->adapter.driver_loaded, 0u);
        // In a version 1 record this field is not written, so there is no value to check.
        if (version > 1) {
            EXPECT_EQ(r.phy_link_speed_mbps, 0u);
        }
    }
}

TEST_F(LinkStatus, IpFieldsOfManyRecords) {
    m.net().find("eth0")->ipv4 = sim::Ipv4Config{"192.168.10.21", "255.255.255.0", "", ""};
    m.net().find("eth1")->ipv4 = sim::Ipv4Config{"10.0.5.7", "255.255.255.0", "", ""};
    sim::Route4 gateway;
    gateway.gateway = "192.168.10.1";
    gateway.flags = "UG";
    gateway.iface = "eth0";
    m.net().add_route(gateway);
    m.net().publish();
    Start();
    ADAPTER* child = AllocateAdapter();
    std::snprintf(child->service_name, sizeof child->service_name, "iscsi_eth0");
    child->adapter.nic_type = NIC_TYPE_ISCSI;
    // The child has an address of its own, so its untouched record at the end is not merely due to
    // a lack of data.
    std::snprintf(child->adapter.ip_address, 20, "1.2.3.4");
    SetAdapterHandle(child, 61);
    ASSERT_EQ(AppendAdapterList(child, &tarvi.iscsi_list.head, &tarvi.iscsi_list.tail), 1);
    // The registry's texts are old until the refresh.
    std::snprintf(Live("eth0")->adapter.ip_address, 20, "0.0.0.1");

    std::vector<TV_LINK_STATUS> records(4);
    // The four requests are two network adapters, a handle nobody has, and the child.
    const u32 handles[] = {Handle("eth0"), Handle("eth1"), 77, 61};
    std::vector<TV_LINK_STATUS*> pointers;
    for (size_t i = 0; i < records.size(); ++i) {
        std::memset(&records[i], 0xEE, sizeof records[i]);
        records[i].version = 1;
        // The call takes the handle from each record, so it has to be set after the fill.
        records[i].handle = handles[i];
        pointers.push_back(&records[i]);
    }
    // The copy is taken once version and handle are in place, so the final comparison covers the
    // whole record as it was passed in.
    const TV_LINK_STATUS untouched = records[3];
    // Commands run during Start are dropped, leaving those of the call below.
    m.clear_trace();
    // One unknown handle does not fail the whole call; it is reported in that record's status.
    EXPECT_EQ(GetAllIPInfo(pointers.data(), static_cast<u32>(pointers.size())), TARVI_OK);
    // Every adapter of the families the library manages is refreshed once, whatever was asked.
    EXPECT_EQ(m.commands(), (std::vector<std::string>{"netstat -nr | grep eth0",
                                                      "netstat -nr | grep eth1"}));
    EXPECT_STREQ(records[0].ip_address, "192.168.10.21");
    EXPECT_STREQ(records[0].subnet_mask, "255.255.255.0");
    EXPECT_STREQ(records[0].default_gateway, "192.168.10.1");
    EXPECT_EQ(records[0].dhcp_enabled, 0u);
    EXPECT_EQ(records[0].reserved_636, 0u);
    // A successful record keeps its fill here: the call writes IP fields and leaves status and
    // link alone, so callers cannot read success from status.
    EXPECT_EQ(records[0].status, 0xEEEEEEEEu);
    EXPECT_EQ(records[0].link_up, 0xEEEEEEEEu);
    EXPECT_STREQ(records[1].ip_address, "10.0.5.7");
    EXPECT_EQ(records[1].ipv6_addr.valid, Live("eth1")->ipv6_addr.valid);
    EXPECT_EQ(records[2].status, TARVI_INVALID_HANDLE);
    EXPECT_EQ(records[2].ip_address[0], '\xEE');
    // The child's record is skipped without even an error status.
    EXPECT_EQ(std::memcmp(&records[3], &untouched, sizeof untouched), 0);
}

TEST(LinkStatusFrame, NotInitialised) {
    sim::Machine m;
    LogCapture log;
    TV_LINK_STATUS r{};
    r.version = 1;
    // Start is not called in this test, so no adapter list exists and the handle value is
    // irrelevant. The record is otherwise well formed, with a supported version.
    EXPECT_EQ(RetrieveLinkStatusEx(1, &r, 0), TARVI_TARVI_NOT_INITIALIZED);
    EXPECT_TRUE(log.has("RetrieveLinkStatusEx() return TARVI_TARVI_NOT_INITIALIZED\r\n"));
}

}  // namespace
