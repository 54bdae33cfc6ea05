// The host's network interface list and the interface-up test.
#include "inventory/ifi.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "access/request.h"
#include "inventory_helpers.h"

using inv::CountRequests;
using inv::LogCapture;
using inv::RequestsOn;

namespace {

// The first test spells these six bytes out again in its mac0 array, so the two must change
// together.
constexpr const char* kMac0 = "02:1a:2b:3c:4d:5e";

// Keeps chain order and repeated names, so a comparison against its result checks the order and
// the duplicates as well as the set. A null head gives an empty vector.
std::vector<std::string> Names(const IFI_INFO* head) {
    std::vector<std::string> out;
    for (const IFI_INFO* i = head; i != nullptr; i = i->ifi_next) out.push_back(i->ifi_name);
    return out;
}

// Returns the first record of that name, or nullptr. The pointer is borrowed from the chain and is
// good only while the owning Chain lives.
const IFI_INFO* Find(const IFI_INFO* head, const std::string& name) {
    for (const IFI_INFO* i = head; i != nullptr; i = i->ifi_next) {
        if (name == i->ifi_name) return i;
    }
    return nullptr;
}

// Lets a Chain release the list when a test ends, also when a failed ASSERT returns early.
// unique_ptr skips its deleter for a null head, so a null result needs no special handling.
struct ChainDeleter {
    void operator()(IFI_INFO* head) const { FreeIfiInfo(head); }
};
using Chain = std::unique_ptr<IFI_INFO, ChainDeleter>;

// Sets no peer, so it suits broadcast interfaces; a point-to-point configuration is filled in by
// hand in the test that needs one.
sim::Ipv4Config V4(const char* address, const char* netmask, const char* broadcast) {
    sim::Ipv4Config c;
    c.address = address;
    c.netmask = netmask;
    c.broadcast = broadcast;
    return c;
}

}  // namespace

// Three interfaces differ on purpose: eth0 has everything set, eth1 is down with no address, and
// wan0 has a peer where the others have a broadcast address. Loopback is added to show that it is
// left out.
TEST(GetIfiInfo, ListsPhysicalInterfacesWithTheirAddresses) {
    sim::Machine m;
    m.net().add(sim::Loopback());
    sim::Interface& eth0 = m.net().add(sim::Kr3("eth0", kMac0, "3.37"));
    eth0.ipv4 = V4("192.168.1.10", "255.255.255.0", "192.168.1.255");
    eth0.mtu = 9000;
    eth0.metric = 3;
    sim::Interface& eth1 = m.net().add(sim::Legacy8311("eth1", "00:10:18:aa:bb:cc"));
    eth1.flags &= ~static_cast<unsigned>(IFF_UP);  // down, no IPv4 address
    sim::Interface& ptp = m.net().add(sim::Foreign("wan0", "00:00:00:00:00:00"));
    // The flags are replaced as a whole, so IFF_BROADCAST is not among them. The record should
    // then show the peer in ifi_dstaddr and leave ifi_brdaddr empty.
    ptp.flags = IFF_UP | IFF_POINTOPOINT | IFF_RUNNING;
    sim::Ipv4Config peer;
    peer.address = "10.0.0.1";
    peer.netmask = "255.255.255.255";
    peer.peer = "10.0.0.2";
    ptp.ipv4 = peer;
    // The route names eth0 alone, so eth0 reports this gateway while eth1 must report an empty
    // one.
    sim::Route4 route;
    route.gateway = "192.168.1.1";
    route.flags = "UG";
    route.iface = "eth0";
    m.net().add_route(route);
    m.net().publish();

    Chain head(GetIfiInfo(AF_INET, 1));
    // An ASSERT, because the Find results below are dereferenced without a null check.
    ASSERT_EQ(Names(head.get()), (std::vector<std::string>{"eth0", "eth1", "wan0"}));

    const IFI_INFO* a = Find(head.get(), "eth0");
    EXPECT_STREQ(a->ifi_ipaddr, "192.168.1.10");
    EXPECT_STREQ(a->ifi_netmask, "255.255.255.0");
    EXPECT_STREQ(a->ifi_brdaddr, "192.168.1.255");
    EXPECT_STREQ(a->ifi_dstaddr, "");
    EXPECT_STREQ(a->ifi_gateway, "192.168.1.1");
    // The hardware address field is compared over eight bytes: six of address, then two that must
    // be zero.
    const u8 mac0[8] = {0x02, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0, 0};
    EXPECT_EQ(std::memcmp(a->ifi_haddr, mac0, 8), 0);
    EXPECT_EQ(a->ifi_mtu, 9000u);
    EXPECT_EQ(a->ifi_metric, 3u);
    // Reads through the reference add() returned before eth1 and wan0 were added, so such
    // references must outlive later add() calls.
    EXPECT_EQ(a->ifi_flags, eth0.flags);
    EXPECT_EQ(a->ifi_alias, 0);

    // Down and without an IPv4 address: listed all the same.
    const IFI_INFO* b = Find(head.get(), "eth1");
    EXPECT_EQ(b->ifi_flags & IFF_UP, 0);
    EXPECT_STREQ(b->ifi_ipaddr, "0.0.0.0");
    EXPECT_STREQ(b->ifi_netmask, "0.0.0.0");  // the kernel has no netmask to give
    EXPECT_STREQ(b->ifi_gateway, "");
    EXPECT_EQ(b->ifi_mtu, 1500u);
    const u8 mac1[8] = {0x00, 0x10, 0x18, 0xaa, 0xbb, 0xcc, 0, 0};
    EXPECT_EQ(std::memcmp(b->ifi_haddr, mac1, 8), 0);

    const IFI_INFO* c = Find(head.get(), "wan0");
    EXPECT_STREQ(c->ifi_ipaddr, "10.0.0.1");
    EXPECT_STREQ(c->ifi_dstaddr, "10.0.0.2");
    EXPECT_STREQ(c->ifi_brdaddr, "");
    // Checked while the chain is still held: the records themselves must keep no descriptor open.
    EXPECT_EQ(m.open_descriptors(), 0);
}

// Each added interface fails a different condition, apart from eth0 and eth5, which stay. The
// second listing shows which of these conditions still count on an ESX host.
TEST(GetIfiInfo, LeavesOutLoopbackMastersVirtualAndNonPciInterfaces) {
    sim::Machine m;
    m.net().add(sim::Loopback());
    m.net().add(sim::Kr3("eth0", kMac0, "3.37"));
    sim::Interface& bond = m.net().add(sim::Foreign("bond0", kMac0, "bonding"));
    // The master flag drops bond0 from both listings. Its empty modalias alone would not do so on
    // ESX, where dummy0, equally empty, is listed.
    bond.flags |= IFF_MASTER;
    bond.modalias = "";
    sim::Interface& usb = m.net().add(sim::Foreign("usb0", "02:00:00:00:00:01", "r8152"));
    usb.modalias = "usb:v0BDAp8153d3000dc00dsc00dp00icFFiscFFip00in00";
    usb.ethtool.bus_info = "usb-0000:00:14.0-2";
    sim::Interface& dummy = m.net().add(sim::Foreign("dummy0", "02:00:00:00:00:02", "dummy"));
    dummy.modalias = "";
    // The VLAN appears only in the ESX listing, as eth0.100; the alias eth0:1 appears in neither.
    m.net().add_vlan("eth0", 100);
    m.net().add_alias("eth0:1", V4("10.1.1.1", "255.0.0.0", "10.255.255.255"));
    m.net().add(sim::Foreign("eth5", "00:1b:21:00:00:05"));
    m.net().publish();

    Chain head(GetIfiInfo(AF_INET, 1));
    EXPECT_EQ(Names(head.get()), (std::vector<std::string>{"eth0", "eth5"}));

    // On a VMware ESX host every interface that is not loopback or a master counts as physical.
    m.write_file("/etc/vmware-release", "VMware ESX 4.1.0 build-260247\n");
    // Same machine and same process, with only the release file added in between. The different
    // result requires the host check to be made anew on a call, not remembered from the first.
    Chain esx(GetIfiInfo(AF_INET, 1));
    EXPECT_EQ(Names(esx.get()),
              (std::vector<std::string>{"eth0", "usb0", "dummy0", "eth0.100", "eth5"}));
    EXPECT_EQ(m.open_descriptors(), 0);
}

// Plants a file under the former name and checks from three sides that it plays no part: the names
// listed, its content afterwards, and the traced calls.
TEST(GetIfiInfo, ReadsItsListingFromAPipe) {
    sim::Machine m;
    m.net().add(sim::Kr3("eth0", kMac0, "3.37"));
    m.net().add(sim::Kr3("eth1", "02:1a:2b:3c:4d:5f", "3.37"));
    m.net().publish();
    // What lies where a listing was once kept is no listing.
    m.write_file("/work/tmp_GetIfiInfo_1.txt", "  bogus0: 1 2 3\n");

    Chain head(GetIfiInfo(AF_INET, 1));
    EXPECT_EQ(Names(head.get()), (std::vector<std::string>{"eth0", "eth1"}));
    // One command yields the listing, then one netstat call per listed interface looks up its
    // gateway. Grepping for the colon drops the two heading lines of /proc/net/dev, which have
    // none.
    EXPECT_EQ(m.commands(), (std::vector<std::string>{"grep : /proc/net/dev", "netstat -nr | grep eth0",
                                                      "netstat -nr | grep eth1"}));
    EXPECT_EQ(m.read_file("/work/tmp_GetIfiInfo_1.txt"), "  bogus0: 1 2 3\n");
    for (const auto& e : m.trace()) EXPECT_NE(e.detail, "tmp_GetIfiInfo_1.txt") << e.kind;
    EXPECT_EQ(m.open_descriptors(), 0);
}

TEST(GetIfiInfo, NamesComeFromTheFirstWordOfEachLineUpToItsColon) {
    sim::Machine m;
    m.net().add(sim::Kr3("eth0", kMac0, "3.37")).stats.rx_bytes = 123456789;
    // Counters so large that the line is longer than one read: the rest is no interface.
    sim::Interface& eth1 = m.net().add(sim::Kr3("eth1", "02:1a:2b:3c:4d:5f", "3.37"));
    // Sixteen counters at the 64-bit maximum, 20 digits each, make 320 digits before any spacing,
    // which is more than the 255 characters checked below.
    for (std::uint64_t* c : {&eth1.stats.rx_bytes, &eth1.stats.rx_packets, &eth1.stats.rx_errs,
                             &eth1.stats.rx_drop, &eth1.stats.rx_fifo, &eth1.stats.rx_frame,
                             &eth1.stats.rx_compressed, &eth1.stats.rx_multicast,
                             &eth1.stats.tx_bytes, &eth1.stats.tx_packets, &eth1.stats.tx_errs,
                             &eth1.stats.tx_drop, &eth1.stats.tx_fifo, &eth1.stats.tx_colls,
                             &eth1.stats.tx_carrier, &eth1.stats.tx_compressed}) {
        *c = 18446744073709551615ull;
    }
    m.net().add(sim::Kr3("eth2", "02:1a:2b:3c:4d:60", "3.37"));
    // The older kernels' format: a large receive count follows the colon without a blank.
    m.net().set_proc_net_dev_format(sim::ProcNetDevFormat::Old);
    // This and the next assertion test the setup, not the code: without a digit right after the
    // colon and an overlong eth1 line, the test would pass while proving nothing.
    ASSERT_NE(m.read_file("/proc/net/dev").find("eth0:123456789"), std::string::npos);
    ASSERT_GT(m.read_file("/proc/net/dev").find("\n", m.read_file("/proc/net/dev").find("eth1:")) -
                  m.read_file("/proc/net/dev").find("eth1:"),
              255u);
    LogCapture log;
    Chain head(GetIfiInfo(AF_INET, 1));
    EXPECT_EQ(Names(head.get()), (std::vector<std::string>{"eth0", "eth1", "eth2"}));
    EXPECT_FALSE(log.has("GetIfiInfo: ioctl()"));  // no request went out for a nameless piece
    // One flags request per real name. A leftover piece of the eth1 line taken for a name would
    // make a fourth.
    EXPECT_EQ(CountRequests(m, "SIOCGIFFLAGS"), 3u);
}

// The name field holds 16 bytes including the terminating NUL, so 15 characters is the longest
// name that fits.
TEST(GetIfiInfo, ANameLongerThanTheNameFieldIsNoInterface) {
    sim::Machine m;
    m.net().add(sim::Kr3("enp129s0f1abcde", kMac0, "3.37"));  // 15 characters
    m.net().publish();
    // Cut to the field, the longer name would stand for the interface listed before it.
    m.write_file("/proc/net/dev", "  enp129s0f1abcde: 1 2\n  enp129s0f1abcdef: 1 2\n");
    // Aliases are asked for, so a 16-character name cut to 15 would show up as a repeated record,
    // not be dropped unnoticed.
    Chain head(GetIfiInfo(AF_INET, 1));
    EXPECT_EQ(Names(head.get()), (std::vector<std::string>{"enp129s0f1abcde"}));
    EXPECT_EQ(CountRequests(m, "SIOCGIFFLAGS"), 1u);
}

// A name counts as an alias only when it repeats the line directly before it. Of the four lines,
// the second is an alias, while the last eth0 follows eth1 and counts as a fresh record.
TEST(GetIfiInfo, ARepeatedNameIsAnAliasKeptOnlyWhenAsked) {
    sim::Machine m;
    sim::Interface& eth0 = m.net().add(sim::Kr3("eth0", kMac0, "3.37"));
    eth0.ipv4 = V4("192.168.1.10", "255.255.255.0", "192.168.1.255");
    m.net().add(sim::Kr3("eth1", "02:1a:2b:3c:4d:5f", "3.37"));
    m.net().publish();
    // Written after publish(), so that this listing replaces the published one.
    m.write_file("/proc/net/dev", "  eth0: 1 2\n  eth0: 1 2\n  eth1: 1 2\n  eth0: 1 2\n");

    Chain with(GetIfiInfo(AF_INET, 1));
    ASSERT_EQ(Names(with.get()), (std::vector<std::string>{"eth0", "eth0", "eth1", "eth0"}));
    std::vector<int> alias;
    for (const IFI_INFO* i = with.get(); i != nullptr; i = i->ifi_next) alias.push_back(i->ifi_alias);
    EXPECT_EQ(alias, (std::vector<int>{0, 1, 0, 0}));
    // The repeated record carries the same data as the first.
    EXPECT_STREQ(with->ifi_next->ifi_ipaddr, "192.168.1.10");
    EXPECT_STREQ(with->ifi_next->ifi_netmask, "255.255.255.0");

    // Without aliases only the second record goes; the last eth0 stays, since its alias number is
    // 0.
    Chain without(GetIfiInfo(AF_INET, 0));
    EXPECT_EQ(Names(without.get()), (std::vector<std::string>{"eth0", "eth1", "eth0"}));
}

// The failures are injected in the order GetIfiInfo reaches its steps: socket, configuration list,
// pipe. An injected error is used up by one call, which is why the next attempt gets past the
// earlier step.
TEST(GetIfiInfo, FailuresEndWithWhatWasBuiltAndCloseEverything) {
    sim::Machine m;
    m.net().add(sim::Kr3("eth0", kMac0, "3.37"));
    m.net().publish();
    LogCapture log;

    m.inject("socket", EMFILE);
    EXPECT_EQ(GetIfiInfo(AF_INET, 1), nullptr);
    EXPECT_TRUE(log.has("GetIfiInfo: socket() failed - sockfd=-1\n"));

    m.inject("ioctl", EINVAL);  // the configuration list request
    EXPECT_EQ(GetIfiInfo(AF_INET, 1), nullptr);
    EXPECT_TRUE(log.has("GetIfiInfo: GetIfConf() returned NULL\n"));

    m.inject("popen", EAGAIN);
    EXPECT_EQ(GetIfiInfo(AF_INET, 1), nullptr);
    EXPECT_TRUE(log.has("GetIfiInfo: popen() failed.\n"));

    // Only IPv4 is listed.
    EXPECT_EQ(GetIfiInfo(AF_INET6, 1), nullptr);
    // One count at the end covers all the calls above: a descriptor leaked on any of these paths
    // would still be open here.
    EXPECT_EQ(m.open_descriptors(), 0);
}

// The requests share one entry whose address part is overwritten by each reply, so a refused
// request could leave an earlier answer behind. The two interfaces pin down what is shown then:
// zero for the netmask, the leftover for the broadcast address.
TEST(InitIfiInfo, RefusedMaskReadsZeroAndHardwareAddressStaysEmptyOtherFieldsShowTheEntry) {
    sim::Machine m;
    sim::Interface& eth0 = m.net().add(sim::Kr3("eth0", kMac0, "3.37"));
    eth0.ipv4 = V4("192.168.1.10", "255.255.255.0", "192.168.1.255");
    // Refusals are set per interface and per request, so the other requests for eth0 still
    // succeed.
    eth0.fail["SIOCGIFNETMASK"] = EIO;
    eth0.fail["SIOCGIFHWADDR"] = EIO;
    sim::Interface& eth1 = m.net().add(sim::Kr3("eth1", "02:1a:2b:3c:4d:5f", "3.37"));
    eth1.ipv4 = V4("10.0.0.5", "255.0.0.0", "10.255.255.255");
    eth1.fail["SIOCGIFBRDADDR"] = EIO;
    m.net().publish();
    LogCapture log;

    Chain head(GetIfiInfo(AF_INET, 1));
    const IFI_INFO* a = Find(head.get(), "eth0");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->ifi_ipaddr, "192.168.1.10");
    EXPECT_STREQ(a->ifi_netmask, "0.0.0.0");
    EXPECT_STREQ(a->ifi_brdaddr, "192.168.1.255");
    const u8 zero[8] = {};
    EXPECT_EQ(std::memcmp(a->ifi_haddr, zero, 8), 0);
    // The MTU is still filled in: a refused request does not end the work on the record.
    EXPECT_EQ(a->ifi_mtu, 1500u);
    char expected[64];
    std::snprintf(expected, sizeof expected, "InitIfiInfo: ioctl() %d failed: Input/output error",
                  static_cast<int>(SIOCGIFNETMASK));
    EXPECT_TRUE(log.has(expected));

    // A refused broadcast request leaves what the entry held: the netmask just read.
    const IFI_INFO* b = Find(head.get(), "eth1");
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b->ifi_netmask, "255.0.0.0");
    EXPECT_STREQ(b->ifi_brdaddr, "255.0.0.0");
}

TEST(InitIfiInfo, AnEntryWithoutTheIpv4FamilyKeepsOnlyNameFlagsAndAlias) {
    sim::Machine m;
    struct ifreq entry {};
    // Copies exactly the 16 bytes of the field, none of them NUL. InitIfiInfo must cut the name to
    // 15 characters and terminate it itself.
    std::memcpy(entry.ifr_name, "eth0xxxxxxxxxxxxx", sizeof entry.ifr_name);  // no NUL of its own
    entry.ifr_addr.sa_family = AF_INET6;
    UniqueFd sock = OpenRequestSocket();
    // Flags and alias number come from the caller and are stored as given.
    IFI_INFO* ifi = InitIfiInfo(sock.get(), &entry, 0x1043, 1);
    ASSERT_NE(ifi, nullptr);
    EXPECT_STREQ(ifi->ifi_name, "eth0xxxxxxxxxxx");
    EXPECT_EQ(ifi->ifi_flags, 0x1043);
    EXPECT_EQ(ifi->ifi_alias, 1);
    EXPECT_STREQ(ifi->ifi_ipaddr, "");
    EXPECT_EQ(ifi->ifi_mtu, 0u);
    // For another address family no request is sent at all, hence the empty address and the zero
    // MTU above.
    EXPECT_TRUE(m.trace_of("ioctl").empty());
    FreeIfiInfo(ifi);
    EXPECT_EQ(InitIfiInfo(sock.get(), nullptr, 0, 0), nullptr);
}

// Six machines of up to 25 interfaces: the slowest test of the suites, for the files each
// added interface publishes.
TEST(GetIfConf, GrowsUntilTheWholeListFits) {
    struct Case {
        int interfaces;  // with an IPv4 address each
        // The number of SIOCGIFCONF requests expected before the list is known to be whole.
        size_t rounds;
    };
    // Ten entries fill the first 400 bytes exactly: the list may have been cut, so ask again.
    const Case cases[] = {{1, 1}, {9, 1}, {10, 2}, {13, 2}, {20, 3}, {25, 3}};
    for (const Case& c : cases) {
        // A new machine per case, so that interfaces and request counts start from nothing.
        sim::Machine m;
        std::vector<std::string> expected;
        for (int i = 0; i < c.interfaces; ++i) {
            std::string name = "eth" + std::to_string(i);
            sim::Interface& e = m.net().add(sim::Foreign(name, kMac0));
            std::string addr = "10.0.0." + std::to_string(i + 1);
            e.ipv4 = V4(addr.c_str(), "255.255.255.0", "10.0.0.255");
            expected.push_back(name);
        }
        m.net().publish();
        UniqueFd sock = OpenRequestSocket();
        struct ifconf* conf = GetIfConf(sock.get());
        ASSERT_NE(conf, nullptr);
        std::vector<std::string> names;
        // The kernel reports the used length in bytes, and on Linux the entries have a fixed size,
        // so a division gives their number.
        const size_t n = static_cast<size_t>(conf->ifc_len) / sizeof(struct ifreq);
        for (size_t i = 0; i < n; ++i) names.push_back(conf->ifc_req[i].ifr_name);
        EXPECT_EQ(names, expected) << c.interfaces;
        EXPECT_EQ(CountRequests(m, "SIOCGIFCONF"), c.rounds) << c.interfaces;
        // The caller owns the returned list and gives it back through FreeIfConf.
        FreeIfConf(conf);
    }
}

TEST(GetIfConf, AFailedRequestAnswersNothing) {
    sim::Machine m;
    LogCapture log;
    UniqueFd sock = OpenRequestSocket();
    m.inject("ioctl", EFAULT);
    EXPECT_EQ(GetIfConf(sock.get()), nullptr);
    char expected[64];
    // The log gives the request number in decimal, followed by the system's text for the error,
    // here EFAULT.
    std::snprintf(expected, sizeof expected, "GetIfConf: ioctl() %d failed: Bad address",
                  static_cast<int>(SIOCGIFCONF));
    EXPECT_TRUE(log.has(expected));
}

// The return value is 0 in each case here, so it says nothing about the interface; the answer lies
// in the output argument alone. Unknown, refused, empty and null names all read as not up.
TEST(GetIfconfigInfo, TellsWhetherTheInterfaceIsUp) {
    sim::Machine m;
    sim::Interface& up = m.net().add(sim::Kr3("eth0", kMac0, "3.37"));
    up.ipv4 = V4("192.168.1.10", "255.255.255.0", "192.168.1.255");
    m.net().add(sim::Kr3("eth1", "02:1a:2b:3c:4d:5f", "3.37"));  // up, no IPv4 address
    sim::Interface& down = m.net().add(sim::Kr3("eth2", "02:1a:2b:3c:4d:60", "3.37"));
    down.flags &= ~static_cast<unsigned>(IFF_UP);
    sim::Interface& refused = m.net().add(sim::Kr3("eth3", "02:1a:2b:3c:4d:61", "3.37"));
    refused.fail["SIOCGIFFLAGS"] = EIO;
    m.net().add(sim::Kr3("enp129s0f1abcde", "02:1a:2b:3c:4d:62", "3.37"));  // 15 characters, up
    m.net().publish();
    struct Case {
        const char* name;
        u32 up;
    };
    const Case cases[] = {{"eth0", 1}, {"eth1", 1}, {"eth2", 0}, {"eth3", 0}, {"eth9", 0},
                          {"", 0},     {"enp129s0f1abcde", 1},
                          {"enp129s0f1abcdef", 0}};  // no interface, though its first 15 are one
    for (const Case& c : cases) {
        // Starts at 7, neither of the two answers, so a call that left the variable untouched
        // would be noticed.
        u32 value = 7;
        EXPECT_EQ(GetIfconfigInfo(c.name, &value), 0) << c.name;
        EXPECT_EQ(value, c.up) << c.name;
    }
    u32 value = 7;
    EXPECT_EQ(GetIfconfigInfo(nullptr, &value), 0);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(GetIfconfigInfo("eth0", nullptr), 0);
    m.inject("socket", EMFILE);
    // Set back to 7, since the 0 left by the null-name call would hide a missing write after the
    // socket failure.
    value = 7;
    EXPECT_EQ(GetIfconfigInfo("eth0", &value), 0);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(m.open_descriptors(), 0);
    // The state is read by request alone, without running a command.
    EXPECT_TRUE(m.commands().empty());
}

// Two answers are kept apart: the return value tells whether the interface could be examined, the
// output whether it is a PCI device. So usb0 and dummy0 give 1 with 0, while eth9 gives 0 with 0.
TEST(CheckPhyNetDevice, APciDeviceEntryMakesTheInterfacePhysical) {
    sim::Machine m;
    m.net().add(sim::Kr3("eth0", kMac0, "3.37"));
    sim::Interface& usb = m.net().add(sim::Foreign("usb0", "02:00:00:00:00:01", "r8152"));
    usb.modalias = "usb:v0BDAp8153d3000dc00dsc00dp00icFFiscFFip00in00";
    sim::Interface& dummy = m.net().add(sim::Foreign("dummy0", "02:00:00:00:00:02", "dummy"));
    dummy.modalias = "";
    m.net().publish();
    struct Case {
        const char* name;
        int answer;
        u32 physical;
    };
    // The last name would lead out of the directory of interfaces if joined to its path; it is
    // answered like an unknown one.
    const Case cases[] = {{"eth0", 1, 1}, {"usb0", 1, 0}, {"dummy0", 1, 0}, {"eth9", 0, 0},
                          {"", 0, 0},     {"../eth0", 0, 0}};
    for (const Case& c : cases) {
        u32 physical = 7;
        EXPECT_EQ(CheckPhyNetDevice(c.name, &physical), c.answer) << c.name;
        EXPECT_EQ(physical, c.physical) << c.name;
    }
    EXPECT_EQ(CheckPhyNetDevice("eth0", nullptr), 0);

    // Drops what the cases above recorded, so the scandir check sees only the single call that
    // follows.
    m.clear_trace();
    u32 physical = 0;
    ASSERT_EQ(CheckPhyNetDevice("eth0", &physical), 1);
    EXPECT_EQ(m.trace_of("scandir"), (std::vector<std::string>{"/sys/class/net/eth0"}));
    std::vector<std::string> opened = m.trace_of("fopen");
    // Only the last file opened is fixed; others may be opened before it.
    EXPECT_EQ(opened.back(), "/sys/class/net/eth0/device/modalias");
    EXPECT_EQ(m.open_descriptors(), 0);
}

TEST(CheckPhyNetDevice, AnUnlistableDirectoryAnswersZero) {
    sim::Machine m;
    m.net().add(sim::Kr3("eth0", kMac0, "3.37"));
    m.net().publish();
    LogCapture log;
    // The path in the key limits the failure to this one directory.
    m.inject("scandir:/sys/class/net/eth0", EACCES);
    u32 physical = 7;
    EXPECT_EQ(CheckPhyNetDevice("eth0", &physical), 0);
    EXPECT_EQ(physical, 0u);
    // 13 is EACCES on Linux, the error injected above.
    EXPECT_TRUE(log.has("GetIfiInfo: scandir() failed, /sys/class/net/eth0, errno = 13\n"));
}

// The match is case-sensitive, may fall on any line, and also takes ESXi, because the looked-for
// text is the start of that name. A missing file and an empty one both answer 0.
TEST(IsVMwareESX, NeedsALineNamingVMwareESX) {
    struct Case {
        const char* content;  // nullptr: no file
        int answer;
    };
    const Case cases[] = {{nullptr, 0},
                          {"VMware ESX 4.1.0 build-260247\n", 1},
                          {"release\nVMware ESXi 5.0\n", 1},
                          {"vmware esx 4.1\n", 0},
                          {"VMware Workstation\n", 0},
                          {"", 0}};
    for (const Case& c : cases) {
        sim::Machine m;
        if (c.content != nullptr) m.write_file("/etc/vmware-release", c.content);
        // Streaming a null character pointer is undefined, so the case without a file prints a
        // substitute.
        EXPECT_EQ(IsVMwareESX(), c.answer) << (c.content ? c.content : "(none)");
        EXPECT_EQ(m.open_descriptors(), 0);
    }
}

// The caller owns the returned chain, as with GetIfiInfo. The enter line shows what is passed on:
// family 2, which is AF_INET, with aliases included.
TEST(GetAllNetInfo, LogsEveryRecord) {
    sim::Machine m;
    sim::Interface& eth0 = m.net().add(sim::Kr3("eth0", kMac0, "3.37"));
    eth0.ipv4 = V4("192.168.1.10", "255.255.255.0", "192.168.1.255");
    sim::Route4 route;
    route.gateway = "192.168.1.1";
    route.flags = "UG";
    route.iface = "eth0";
    m.net().add_route(route);
    m.net().publish();
    LogCapture log;
    Chain head(GetAllNetInfo());
    EXPECT_EQ(Names(head.get()), (std::vector<std::string>{"eth0"}));
    EXPECT_TRUE(log.has("eth0: 192.168.1.10 255.255.255.0 192.168.1.1\n"));
    EXPECT_TRUE(log.has("GetIfiInfo: enter, family = 0x2, doaliases = 0x1\n"));
    // Called directly because Chain does not run its deleter on null, so this is what shows that a
    // null list is accepted.
    FreeIfiInfo(nullptr);
}
