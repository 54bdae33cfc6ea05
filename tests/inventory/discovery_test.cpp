// Adapter records made from the host's network interfaces: which interfaces become adapters, in
// which order, with which handles and family codes.
#include "inventory/discovery.h"

#include <net/if.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "inventory_helpers.h"

using inv::DiscoveryTest;
using inv::LogCapture;
using inv::RequestsOn;

namespace {

// One listed record cut down to the values the tests compare. Because whole vectors of it are
// compared, a single EXPECT_EQ checks the list order, the number of records, the handles and the
// family codes together.
struct Row {
    std::string name;
    u32 handle;
    u32 nic_type;
    bool operator==(const Row&) const = default;
};

// gtest finds this printer by argument-dependent lookup. Without it a failed comparison of two
// lists would show the raw bytes of each Row instead of names and handles.
std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << "{" << r.name << ", " << r.handle << ", " << r.nic_type << "}";
}

// Follows the next links from the head, so the rows come out in list order, and a record listed in
// the wrong place fails the comparison as surely as a missing one.
std::vector<Row> Registry() {
    std::vector<Row> out;
    for (const ADAPTER* a = tarvi.phy_list.head; a != nullptr; a = a->next) {
        // The handle is held twice, in the record and in its nested adapter structure. Checking
        // the pair here makes each test that reads the registry cover it.
        EXPECT_EQ(a->handle, a->adapter.handle) << a->service_name;
        out.push_back({a->service_name, a->handle, a->adapter.nic_type});
    }
    return out;
}

// Returns a pointer into the live list, not a copy, so it must not be used after the registry is
// cleared. A name that is not listed gives null.
const ADAPTER* Find(const std::string& name) {
    for (const ADAPTER* a = tarvi.phy_list.head; a != nullptr; a = a->next) {
        if (name == a->service_name) return a;
    }
    return nullptr;
}

sim::Ipv4Config V4(const char* address, const char* netmask, const char* broadcast) {
    sim::Ipv4Config c;
    c.address = address;
    c.netmask = netmask;
    c.broadcast = broadcast;
    return c;
}

// An interface record as the interface list makes it, appended to tarvi.ifi_list.
IFI_INFO* AddIfi(const char* name, u32 mtu = 1500, u16 flags = IFF_UP | IFF_BROADCAST) {
    // The zeroed memory matters: ifi_next must be null for the next append to find the end of the
    // list, and address fields a test does not set stay empty.
    auto* ifi = static_cast<IFI_INFO*>(std::calloc(1, sizeof(IFI_INFO)));
    std::snprintf(ifi->ifi_name, sizeof ifi->ifi_name, "%s", name);
    ifi->ifi_mtu = mtu;
    ifi->ifi_flags = flags;
    // Walking the links rather than the records makes the empty list no special case: tail then
    // points at tarvi.ifi_list itself, and the new record becomes the head.
    IFI_INFO** tail = &tarvi.ifi_list;
    while (*tail != nullptr) tail = &(*tail)->ifi_next;
    *tail = ifi;
    return ifi;
}

// The registry build's two discovery stages.
void Discover() {
    // The second stage takes no argument and works on tarvi.ifi_list, so the list has to be stored
    // there before it is called.
    tarvi.ifi_list = GetAllNetInfo();
    ifi_tarvi_print_all();
}

}  // namespace

TEST_F(DiscoveryTest, AMixedMachineGivesOneRecordPerAnsweringPhysicalInterface) {
    m.net().add(sim::Loopback());
    sim::Interface& eth0 = m.net().add(sim::Kr3("eth0", "02:1a:2b:3c:4d:5e", "3.37"));
    eth0.ipv4 = V4("192.168.1.10", "255.255.255.0", "192.168.1.255");
    m.net().add(sim::Kr3("eth1", "02:1a:2b:3c:4d:5f", "3.36.9"));
    m.net().add(sim::Legacy8311("eth2", "00:10:18:aa:bb:cc"));
    sim::Interface& mute = m.net().add(sim::Foreign("eth3", "00:1b:21:00:00:03", "mute"));
    // With these four requests refused, eth3's driver gives no answer to build a record on. Each
    // of them must fail, since eth3 is expected to vanish from the list.
    for (const char* r : {"ETHTOOL_GSET", "ETHTOOL_GDRVINFO", "ETHTOOL_GLINK", "ETHTOOL_GPAUSEPARAM"}) {
        mute.fail[r] = EOPNOTSUPP;
    }
    m.net().add(sim::Vfx2("eth4", "00:10:18:00:00:04"));
    m.net().add(sim::Vfx2x("eth5", "00:10:18:00:00:05"));
    m.net().add(sim::Foreign("eth6", "00:1b:21:00:00:06"));
    m.net().add_vlan("eth0", 100);
    m.net().add_alias("eth0:1", V4("10.1.1.1", "255.0.0.0", "10.255.255.255"));
    // The bond carries eth0's MAC address and has no modalias, and usb0 has one that starts with
    // "usb:". Both have ordinary names and working drivers, yet neither may show up among the
    // records.
    sim::Interface& bond = m.net().add(sim::Foreign("bond0", "02:1a:2b:3c:4d:5e", "bonding"));
    bond.flags |= IFF_MASTER;
    bond.modalias = "";
    sim::Interface& usb = m.net().add(sim::Foreign("usb0", "02:00:00:00:00:01", "r8152"));
    usb.modalias = "usb:v0BDAp8153d3000dc00dsc00dp00icFFiscFFip00in00";
    // The interfaces were still being edited through the references that add returned, so
    // publishing waits until the last edit.
    m.net().publish();

    Discover();
    // kr3 3.36.9, the vfx2 drivers and the foreign driver answer and stay, unsupported (0),
    // for the PCI completion to judge; the interface whose driver answers nothing is dropped
    // and uses no handle.
    EXPECT_EQ(Registry(), (std::vector<Row>{{"eth0", 1, NIC_TYPE_8311},
                                            {"eth1", 2, NIC_TYPE_UNSUPPORTED},
                                            {"eth2", 3, NIC_TYPE_8311},
                                            {"eth4", 4, NIC_TYPE_UNSUPPORTED},
                                            {"eth5", 5, NIC_TYPE_UNSUPPORTED},
                                            {"eth6", 6, NIC_TYPE_UNSUPPORTED}}));
    // The count holds the next handle to give out: six records took 1 to 6, which leaves 7.
    EXPECT_EQ(tarvi.handle_count, 7u);

    const ADAPTER* a = Find("eth0");
    ASSERT_NE(a, nullptr);
    // Addresses are stored as twelve upper-case hex digits without colons. At this stage the
    // permanent address is simply equal to the current one.
    EXPECT_STREQ(a->adapter.current_mac_addr, "021A2B3C4D5E");
    EXPECT_STREQ(a->adapter.permanent_mac_addr, "021A2B3C4D5E");
    EXPECT_STREQ(a->adapter.ip_address, "192.168.1.10");
    EXPECT_STREQ(a->adapter.subnet_mask, "255.255.255.0");
    EXPECT_EQ(a->adapter.driver_loaded, 1u);
    EXPECT_EQ(a->mtu, 1500u);
    EXPECT_STREQ(a->driver_name, "kr3");
    EXPECT_STREQ(Find("eth2")->driver_name, "vtc8311");
    EXPECT_EQ(m.open_descriptors(), 0);
}

TEST_F(DiscoveryTest, TheCommandsThatRun) {
    m.net().add(sim::Loopback());
    m.net().add(sim::Kr3("eth0", "02:1a:2b:3c:4d:5e", "3.37"));
    sim::Interface& eth1 = m.net().add(sim::Kr3("eth1", "02:1a:2b:3c:4d:5f", "3.37"));
    // An MTU of 0 keeps eth1 in the listing but stops its driver from being asked. That is why two
    // gateway probes are expected below, but one "uname -r". Both probes come before it because
    // the listing is finished before the records are made.
    eth1.mtu = 0;
    m.net().publish();
    Discover();
    // The listing, one gateway probe per listed interface, one kernel version per interface
    // whose driver is asked.
    EXPECT_EQ(m.commands(), (std::vector<std::string>{"grep : /proc/net/dev", "netstat -nr | grep eth0",
                                                      "netstat -nr | grep eth1", "uname -r"}));
}

// NIC_TYPE_INITIAL marks a record whose driver was not asked, as opposed to NIC_TYPE_UNSUPPORTED,
// which the mixed machine shows for drivers that answered but were not matched to a family.
TEST_F(DiscoveryTest, AnInterfaceWithoutMtuOrOnAnOldKernelIsKeptUnasked) {
    sim::Interface& eth0 = m.net().add(sim::Kr3("eth0", "02:1a:2b:3c:4d:5e", "3.37"));
    eth0.mtu = 0;
    m.net().publish();
    Discover();
    EXPECT_EQ(Registry(), (std::vector<Row>{{"eth0", 1, NIC_TYPE_INITIAL}}));
    // Searching backwards from position 0 can match at the very start and nowhere else, so this is
    // a prefix test: no request to eth0 may begin with ETHTOOL_.
    for (const std::string& r : RequestsOn(m, "eth0")) EXPECT_EQ(r.rfind("ETHTOOL_", 0), std::string::npos) << r;

    // A kernel older than 2.4, or one whose release cannot be read, keeps every interface.
    for (const char* release : {"2.2.19", "garbage"}) {
        // Each round starts from an empty registry and a count of 1, so that handle 1 is the right
        // answer every time.
        support::ScopedRegistry::clear();
        tarvi.handle_count = 1;
        m.set_kernel_release(release);
        sim::Interface& mute = *m.net().find("eth0");
        // A usable MTU takes away the first reason for not asking, which leaves the kernel release
        // as the one under test.
        mute.mtu = 1500;
        // If the driver were asked after all, these failures would get eth0 dropped, as happens to
        // eth3 in the mixed machine. Its staying in the list therefore shows that the kernel check
        // comes first.
        for (const char* r : {"ETHTOOL_GSET", "ETHTOOL_GDRVINFO", "ETHTOOL_GLINK", "ETHTOOL_GPAUSEPARAM"}) {
            mute.fail[r] = EIO;
        }
        m.net().publish();
        // Forgets the requests of the earlier rounds, so the count below covers this release
        // alone.
        m.clear_trace();
        Discover();
        EXPECT_EQ(Registry(), (std::vector<Row>{{"eth0", 1, NIC_TYPE_INITIAL}})) << release;
        EXPECT_EQ(inv::CountRequests(m, "ETHTOOL_GSET"), 0u) << release;
    }
}

TEST_F(DiscoveryTest, VlanDevicesAndAliasNamesAreSkippedWithoutUsingHandles) {
    // The VLAN device's driver answers: only the VLAN file tells it apart.
    m.net().add(sim::Kr3("eth0", "02:1a:2b:3c:4d:5e", "3.37"));
    m.net().add_vlan("eth0", 100);
    m.net().add(sim::Kr3("eth1", "02:1a:2b:3c:4d:5f", "3.37"));
    m.net().add_alias("eth0:1", V4("10.1.1.1", "255.0.0.0", "10.255.255.255"));
    // The interface list is written by hand instead of being read from the machine, so that the
    // VLAN and alias names are sure to reach the stage that has to skip them.
    AddIfi("eth0");
    AddIfi("eth0.100");
    AddIfi("eth0:1");
    AddIfi("eth1");
    tarvi.handle_count = 0xFFFFFFFFu;
    EXPECT_EQ(ifi_tarvi_print_all(), 0);
    // 0xFFFFFFFF is issued; the count then wraps past 0 to 1.
    EXPECT_EQ(Registry(), (std::vector<Row>{{"eth0", 0xFFFFFFFFu, NIC_TYPE_8311},
                                            {"eth1", 1, NIC_TYPE_8311}}));
    // eth1 took handle 1 after the wrap, so 2 is next. Handle 0 is passed over because it is what
    // a record has before it is listed.
    EXPECT_EQ(tarvi.handle_count, 2u);
    // The skipped names are rejected before any request is sent to them, not after a failed one.
    EXPECT_TRUE(RequestsOn(m, "eth0.100").empty());
    EXPECT_TRUE(RequestsOn(m, "eth0:1").empty());
}

TEST_F(DiscoveryTest, AnEmptyListGivesNoRecordAndKeepsTheCount) {
    tarvi.handle_count = 5;
    // The result is 0 here and also when two records were listed, so it does not tell whether
    // anything was found.
    EXPECT_EQ(ifi_tarvi_print_all(), 0);
    EXPECT_EQ(tarvi.phy_list.head, nullptr);
    EXPECT_EQ(tarvi.handle_count, 5u);
}

TEST_F(DiscoveryTest, TheRecordIsFilledFromTheInterfaceRecord) {
    m.net().add(sim::Kr3("eth0", "02:1a:2b:3c:4d:5e", "3.37"));
    m.net().publish();
    // IFF_UP is left out on purpose: the record's driver_loaded must then come out as 0, where the
    // interface of the mixed machine gave 1.
    IFI_INFO* ifi = AddIfi("eth0", 9000, IFF_BROADCAST);  // down
    // The hardware address field is longer than a MAC address. The two extra bytes, 0x77 and 0x88,
    // must not appear in the text, which stops after 5E.
    const u8 mac[8] = {0x02, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0x77, 0x88};
    std::memcpy(ifi->ifi_haddr, mac, sizeof mac);
    std::snprintf(ifi->ifi_ipaddr, sizeof ifi->ifi_ipaddr, "%s", "192.168.100.200");
    std::snprintf(ifi->ifi_netmask, sizeof ifi->ifi_netmask, "%s", "255.255.255.252");
    std::snprintf(ifi->ifi_gateway, sizeof ifi->ifi_gateway, "%s", "192.168.100.201");
    ifi->ifi_ipv6.valid = 1;
    ifi->ifi_ipv6.prefix_length = 64;
    ifi->ifi_ipv6_gw.valid = 1;
    ifi->ifi_ipv6_gw.address.sin6_family = AF_INET6;

    // This record is filled but not put in the registry. It therefore keeps handle 0, and the test
    // has to free it itself.
    ADAPTER* a = AllocateAdapter();
    ASSERT_EQ(ifi_tarvi_print(a, ifi), 1);
    EXPECT_STREQ(a->service_name, "eth0");
    EXPECT_STREQ(a->adapter.current_mac_addr, "021A2B3C4D5E");
    EXPECT_STREQ(a->adapter.permanent_mac_addr, "021A2B3C4D5E");
    EXPECT_STREQ(a->adapter.ip_address, "192.168.100.200");
    EXPECT_STREQ(a->adapter.subnet_mask, "255.255.255.252");
    EXPECT_STREQ(a->adapter.default_gateway, "192.168.100.201");
    // The IPv6 structures are compared byte for byte, so the valid flag, the prefix length and the
    // address family must arrive unchanged.
    EXPECT_EQ(std::memcmp(&a->ipv6_addr, &ifi->ifi_ipv6, sizeof a->ipv6_addr), 0);
    EXPECT_EQ(std::memcmp(&a->ipv6_gateway, &ifi->ifi_ipv6_gw, sizeof a->ipv6_gateway), 0);
    EXPECT_EQ(a->adapter.driver_loaded, 0u);
    EXPECT_EQ(a->mtu, 9000u);
    EXPECT_EQ(a->handle, 0u);  // handles are given when the record is listed
    FreeAdapter(a);
    EXPECT_EQ(ifi_tarvi_print(nullptr, ifi), 0);
    EXPECT_EQ(m.open_descriptors(), 0);
}

TEST(IsVnic, MatchesExactlyTheDeviceNamesOfTheVlanFile) {
    sim::Machine m;
    LogCapture log;
    EXPECT_EQ(isVnic("eth0.100"), 0);  // no file: no VLAN device
    EXPECT_TRUE(log.has("isVnic: fopen() failed\n"));
    // The file mixes two header lines, a row with padded columns and a row with leading blanks and
    // no padding, so the name must be cut out correctly in both layouts.
    m.write_file("/proc/net/vlan/config",
                 "VLAN Dev name    | VLAN ID\n"
                 "Name-Type: VLAN_NAME_TYPE_RAW_PLUS_VID_NO_PAD\n"
                 "eth0.100       | 100  | eth0\n"
                 "  vlan200|200|eth1\n");
    struct Case {
        const char* name;
        int answer;
    };
    // The wrong names are near misses: eth0 stands in the file as a parent device, 100 as an
    // identifier, VLAN and Name-Type: in the headers, and eth0.10 is the beginning of a listed
    // name. Upper case does not match, and an empty or null name gives 0.
    const Case cases[] = {{"eth0.100", 1}, {"vlan200", 1}, {"eth0", 0},     {"ETH0.100", 0},
                          {"eth0.10", 0},  {"100", 0},     {"VLAN", 0},     {"Name-Type:", 0},
                          {"", 0},         {nullptr, 0}};
    for (const Case& c : cases) EXPECT_EQ(isVnic(c.name), c.answer) << (c.name ? c.name : "(none)");
    EXPECT_EQ(m.open_descriptors(), 0);
}
