// The simulated network stack where its behaviour is not obvious: the kernel's rules for the
// interface list, the "p" name of some drivers, RUNNING, and the formats of the files and tools.
#include "sim/net.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/machine.h"

namespace {

// Drives the simulated machine the way a program would, with ioctl requests through the platform
// layer and with commands and file reads on m, and compares the answers with exact expected bytes.
// A test first adds interfaces to m.net(), then sends requests through the helpers, which build a
// zeroed ifreq, pass it to Request() and hand back an errno or a value. The socket is opened
// before each test body and closed after it, and m is new for each test, so interfaces, routes and
// the ioctl trace do not carry over.
struct NetFixture : ::testing::Test {
    sim::Machine m;
    int fd = -1;

    void SetUp() override { fd = plat::socket(AF_INET, SOCK_DGRAM, 0); }
    void TearDown() override { plat::close(fd); }

    // The braces zero the whole request, so a test can compare unused bytes. snprintf cuts a name
    // at 15 characters and still ends it with a null byte.
    static ifreq Named(const char* name) {
        ifreq r{};
        std::snprintf(r.ifr_name, sizeof r.ifr_name, "%s", name);
        return r;
    }
    // The request's result and errno (0 on success).
    int Request(unsigned long request, void* arg) {
        // Clears what an earlier call left, so a value returned after a failure belongs to this
        // request.
        errno = 0;
        return plat::ioctl(fd, request, arg) == 0 ? 0 : errno;
    }
    int Flags(const char* name) {
        ifreq r = Named(name);
        EXPECT_EQ(Request(SIOCGIFFLAGS, &r), 0);
        // ifr_flags is a signed short. Going through unsigned short keeps bit 15 from spreading
        // into the upper half of the int: 0x8000 comes back as 32768, not -32768.
        return static_cast<unsigned short>(r.ifr_flags);
    }
    int SetFlags(const char* name, int flags) {
        ifreq r = Named(name);
        r.ifr_flags = static_cast<short>(flags);
        return Request(SIOCSIFFLAGS, &r);
    }
    int Ethtool(const char* name, void* block) {
        ifreq r = Named(name);
        // The block's first word selects the ethtool command, and the answer is written into the
        // caller's own block. ifr_data shares its storage with the flags and addresses, hence a
        // fresh ifreq for each call.
        r.ifr_data = static_cast<char*>(block);
        return Request(SIOCETHTOOL, &r);
    }
    static sim::Interface WithAddress(sim::Interface i, const char* address) {
        i.ipv4 = sim::Ipv4Config{address, "255.255.255.0", "", ""};
        return i;
    }
};

TEST_F(NetFixture, InterfaceListFollowsTheKernelsLengthRule) {
    // Twelve interfaces with an IPv4 address, one alias after its device, one without address.
    for (int k = 0; k < 12; ++k) {
        std::string name = "eth" + std::to_string(k);
        std::string ip = "10.0." + std::to_string(k) + ".1";
        // The remainder keeps the last octet at two digits, so eth10 and eth11 repeat the hardware
        // addresses of eth0 and eth1. This does no harm here, as the test tells entries apart by
        // name.
        m.net().add(WithAddress(sim::Foreign(name, "02:00:00:00:00:0" + std::to_string(k % 10)),
                                ip.c_str()));
        if (k == 0) m.net().add_alias("eth0:1", {"10.9.0.1", "255.255.0.0", "", ""});
    }
    m.net().add(sim::Foreign("eth12", "02:00:00:00:01:00"));
    const int entry = static_cast<int>(sizeof(ifreq));
    // Sixteen bytes of name and a 24-byte union on a 64-bit platform. The literal sizes below
    // depend on it: 400 bytes are ten entries and 800 are twenty, so the test stops here if the
    // size differs.
    ASSERT_EQ(entry, 40);

    ifconf probe{};  // no buffer: the kernel answers the length it needs
    ASSERT_EQ(Request(SIOCGIFCONF, &probe), 0);
    // Twelve devices and one alias make 13 entries, or 520 bytes; eth12 has no IPv4 address and is
    // not counted.
    EXPECT_EQ(probe.ifc_len, 13 * entry);

    // Twenty entries are 800 bytes, the largest length offered below, so no answer can run past
    // the buffer.
    std::vector<ifreq> buf(20);
    auto list = [&](int offered) {
        ifconf c{};
        c.ifc_len = offered;
        c.ifc_buf = reinterpret_cast<char*>(buf.data());
        EXPECT_EQ(Request(SIOCGIFCONF, &c), 0);
        return c.ifc_len;
    };
    // A buffer that cannot hold all entries comes back full of whole entries, so a caller that
    // sees its own size again grows the buffer; a larger one comes back with the exact length.
    EXPECT_EQ(list(400), 400);
    // Ten whole entries fit into 410 bytes. The remaining 10 bytes stay unused and are not counted
    // in the returned length.
    EXPECT_EQ(list(410), 400);
    EXPECT_EQ(list(800), 13 * entry);
    std::vector<std::string> names;
    // The last call had room for the full list, so the buffer now holds all 13 entries. The alias
    // is expected directly behind its device, and eth10 after eth9, which is the order of adding
    // and not that of the alphabet.
    for (int k = 0; k < 13; ++k) names.push_back(buf[k].ifr_name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"eth0", "eth0:1", "eth1", "eth2", "eth3", "eth4", "eth5",
                                        "eth6", "eth7", "eth8", "eth9", "eth10", "eth11"}));
    const auto* sin = reinterpret_cast<const sockaddr_in*>(&buf[1].ifr_addr);
    EXPECT_EQ(sin->sin_family, AF_INET);
    EXPECT_EQ(ntohl(sin->sin_addr.s_addr), 0x0A090001u);
    // The trace keeps the length the caller offered, not the one returned: the second sized call
    // appears as 410 although it answered 400.
    EXPECT_EQ(m.trace_of("ioctl"),
              (std::vector<std::string>{"SIOCGIFCONF null", "SIOCGIFCONF 400", "SIOCGIFCONF 410",
                                        "SIOCGIFCONF 800"}));
}

// One interface is asked under two names. Driver information comes from peth0 alone, while the
// flags come from eth0 alone, so code that uses both kinds of request must keep the two names
// apart.
TEST_F(NetFixture, DriverOnThePNameAnswersThereAndRefusesThePlainName) {
    sim::Interface i = sim::Kr3("eth0", "02:1a:2b:3c:4d:5e");
    i.answers_on_p_name = true;
    i.ethtool.bus_info = "0000:05:00.1";
    m.net().add(i);

    ethtool_drvinfo info{};
    info.cmd = ETHTOOL_GDRVINFO;
    EXPECT_EQ(Ethtool("eth0", &info), EOPNOTSUPP);
    EXPECT_STREQ(info.driver, "");  // nothing written on failure
    // The same block is used again; its command word is still in place because the refused request
    // changed nothing.
    EXPECT_EQ(Ethtool("peth0", &info), 0);
    EXPECT_STREQ(info.driver, "kr3");
    EXPECT_STREQ(info.version, "3.137.0");
    EXPECT_STREQ(info.bus_info, "0000:05:00.1");
    EXPECT_EQ(info.eedump_len, 0x80000u);

    // Interface requests belong to the plain name; there is no device named peth0.
    EXPECT_NE(Flags("eth0") & IFF_UP, 0);
    // Flags() expects success, so the refused name needs a request of its own.
    ifreq r = Named("peth0");
    EXPECT_EQ(Request(SIOCGIFFLAGS, &r), ENODEV);
    // Refused requests are traced too, and ethtool requests appear under their command's name
    // instead of SIOCETHTOOL.
    EXPECT_EQ(m.trace_of("ioctl"),
              (std::vector<std::string>{"ETHTOOL_GDRVINFO eth0", "ETHTOOL_GDRVINFO peth0",
                                        "SIOCGIFFLAGS eth0", "SIOCGIFFLAGS peth0"}));
}

TEST_F(NetFixture, RunningFollowsUpAndTheLink) {
    m.net().add(sim::Kr3("eth0", "02:1a:2b:3c:4d:5e"));
    const int kUpRunning = IFF_UP | IFF_RUNNING;
    EXPECT_EQ(Flags("eth0") & kUpRunning, kUpRunning);

    // Down: RUNNING goes with UP; the kind of link cannot be changed by the caller.
    ASSERT_EQ(SetFlags("eth0", IFF_BROADCAST | IFF_MULTICAST | IFF_RUNNING | IFF_LOOPBACK), 0);
    // The caller passed RUNNING and LOOPBACK as well, but neither is stored: the first is derived
    // from the state, the second describes the device.
    EXPECT_EQ(Flags("eth0"), IFF_BROADCAST | IFF_MULTICAST);
    EXPECT_EQ(m.read_file("/sys/class/net/eth0/operstate"), "down\n");
    // The 7 is a marker. Reading 0 afterwards proves that the request wrote the field.
    ethtool_value link{ETHTOOL_GLINK, 7};
    ASSERT_EQ(Ethtool("eth0", &link), 0);
    EXPECT_EQ(link.data, 0u);

    ASSERT_EQ(SetFlags("eth0", IFF_UP | IFF_BROADCAST | IFF_MULTICAST), 0);
    // RUNNING was not requested this time; it returns by itself because the link is still up.
    EXPECT_EQ(Flags("eth0"), IFF_UP | IFF_BROADCAST | IFF_MULTICAST | IFF_RUNNING);
    // UP 0x1, BROADCAST 0x2 and MULTICAST 0x1000 add up to 0x1003. With RUNNING, 0x40, the file
    // would read 0x1043, so it differs here from the ioctl's answer.
    EXPECT_EQ(m.read_file("/sys/class/net/eth0/flags"),
              "0x1003\n");  // the kernel keeps RUNNING out

    // Up without a link: no RUNNING, and the speed is unknown.
    m.net().find("eth0")->ethtool.link_up = false;
    EXPECT_EQ(Flags("eth0") & kUpRunning, IFF_UP);
    ethtool_cmd cmd{};
    cmd.cmd = ETHTOOL_GSET;
    ASSERT_EQ(Ethtool("eth0", &cmd), 0);
    // The helper joins the two 16-bit halves of the speed into an unsigned value. SPEED_UNKNOWN is
    // -1, so the cast makes both sides 0xFFFFFFFF.
    EXPECT_EQ(ethtool_cmd_speed(&cmd), static_cast<std::uint32_t>(SPEED_UNKNOWN));
    EXPECT_EQ(cmd.duplex, DUPLEX_UNKNOWN);
    EXPECT_EQ(cmd.phy_address, 1);
}

TEST_F(NetFixture, FailedRequestsLeaveTheBlockAndAnswerTheKernelsErrors) {
    m.net().add(sim::Loopback());
    sim::Interface noaddr = sim::Kr3("eth0", "02:1a:2b:3c:4d:5e");
    // Forces an error for one request by its name, while the other requests to eth0 keep their
    // normal answers.
    noaddr.fail["SIOCGIFMTU"] = EIO;
    m.net().add(noaddr);
    struct Case {
        const char* name;
        unsigned long request;
        int err;
    };
    // The rows separate similar failures: a device without an address or a missing alias gives
    // EADDRNOTAVAIL, a missing device ENODEV, a forced error its own code, and a request that is
    // not supported ENOTTY.
    const Case cases[] = {
        {"eth0", SIOCGIFADDR, EADDRNOTAVAIL},
        {"eth0", SIOCGIFDSTADDR, EADDRNOTAVAIL},
        {"eth0:3", SIOCGIFADDR, EADDRNOTAVAIL},
        {"eth7", SIOCGIFFLAGS, ENODEV},
        {"eth0", SIOCGIFMTU, EIO},
        {"eth0", 0x5401, ENOTTY},
    };
    for (const auto& c : cases) {
        ifreq r = Named(c.name);
        // With this pattern in the address, even an answer of zeros would show in the comparison
        // below, which covers the whole request, name included.
        std::memset(&r.ifr_addr, 0xA5, sizeof r.ifr_addr);
        const ifreq before = r;
        EXPECT_EQ(Request(c.request, &r), c.err) << c.name << " " << std::hex << c.request;
        EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0) << c.name;
    }
    ethtool_drvinfo info{};
    info.cmd = ETHTOOL_GDRVINFO;
    EXPECT_EQ(Ethtool("lo", &info), EOPNOTSUPP);  // no driver behind the loopback device
    // The loopback's own requests answer as the kernel's do.
    ifreq r = Named("lo");
    ASSERT_EQ(Request(SIOCGIFHWADDR, &r), 0);
    EXPECT_EQ(r.ifr_hwaddr.sa_family, ARPHRD_LOOPBACK);
    // The request can be reused because the hardware address went into the union and left the name
    // alone.
    ASSERT_EQ(Request(SIOCGIFDSTADDR, &r), 0);  // the local address on a link without a peer
    EXPECT_EQ(ntohl(reinterpret_cast<sockaddr_in*>(&r.ifr_dstaddr)->sin_addr.s_addr), 0x7F000001u);
}

TEST_F(NetFixture, ProcNetDevHasTheKernelsLayout) {
    sim::Interface i = sim::Kr3("eth0", "02:1a:2b:3c:4d:5e");
    // The nonzero counters all differ, so a swapped or shifted column changes the expected line.
    i.stats.rx_bytes = 1234567;
    i.stats.rx_packets = 8901;
    i.stats.rx_errs = 2;
    i.stats.rx_drop = 3;
    i.stats.rx_frame = 1;
    i.stats.rx_multicast = 45;
    i.stats.tx_bytes = 7654321;
    i.stats.tx_packets = 5432;
    m.net().add(i);
    const std::string header =
        "Inter-|   Receive                                                |  Transmit\n"
        " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
        "drop fifo colls carrier compressed\n";
    // Everything after the first counter is the same in both formats, so the two checks share it.
    const std::string rest =
        "    8901    2    3    0     1          0        45  7654321    5432    0    0    0     0  "
        "     0          0\n";
    EXPECT_EQ(m.read_file("/proc/net/dev"), header + "  eth0: 1234567" + rest);

    // Older kernels put the first counter right after the colon.
    m.net().find("eth0")->stats.rx_bytes = 12345678;
    m.net().set_proc_net_dev_format(sim::ProcNetDevFormat::Old);
    std::string out;
    // Neither header line contains a colon, so grep leaves just the interface line.
    EXPECT_EQ(m.run_command("grep : /proc/net/dev", out), 0);
    EXPECT_EQ(out, "  eth0:12345678" + rest);
}

// The text eth1 also occurs in eth10 and eth11, so a caller must compare the last column itself.
// Nothing of eth11 is expected, because the interface is down.
TEST_F(NetFixture, NetstatLinesAreSelectedByTheNameAnywhereInTheLine) {
    m.net().add(WithAddress(sim::Foreign("eth1", "02:00:00:00:00:01"), "192.168.1.10"));
    sim::Interface ten = sim::Foreign("eth10", "02:00:00:00:00:10");
    ten.ipv4 = sim::Ipv4Config{"10.0.0.5", "255.0.0.0", "10.255.255.255", ""};
    m.net().add(ten);
    sim::Interface down = WithAddress(sim::Foreign("eth11", "02:00:00:00:00:11"), "172.17.0.2");
    down.flags &= ~IFF_UP;
    m.net().add(down);
    m.net().add_route({"0.0.0.0", "192.168.1.1", "0.0.0.0", "UG", "eth1", 100});
    m.net().add_route({"172.16.0.0", "10.0.0.1", "255.255.0.0", "UG", "eth10", 0});
    // This route belongs to the interface that is down, and the output below must not contain it.
    m.net().add_route({"0.0.0.0", "172.17.0.1", "0.0.0.0", "UG", "eth11", 0});

    std::string out;
    EXPECT_EQ(m.run_command("netstat -nr | grep eth1", out), 0);
    EXPECT_EQ(out,
              "0.0.0.0         192.168.1.1     0.0.0.0         UG        0 0          0 eth1\n"
              "10.0.0.0        0.0.0.0         255.0.0.0       U         0 0          0 eth10\n"
              "172.16.0.0      10.0.0.1        255.255.0.0     UG        0 0          0 eth10\n"
              "192.168.1.0     0.0.0.0         255.255.255.0   U         0 0          0 eth1\n");
    EXPECT_EQ(m.run_command("netstat -nr | grep eth2", out), 1);
    // out still held the earlier rows, so this also checks that a grep without a match empties it.
    EXPECT_EQ(out, "");
    // /proc/net/route, which netstat reads: hexadecimal words in the host's byte order.
    EXPECT_NE(m.read_file("/proc/net/route")
                  .find("eth1\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0 "),
              std::string::npos);
}

TEST_F(NetFixture, IfconfigPrintsBothNetToolsStyles) {
    sim::Interface i = sim::Kr3("eth0", "02:1a:2b:3c:4d:5e");
    i.ipv4 = sim::Ipv4Config{"192.168.1.10", "255.255.255.0", "192.168.1.255", ""};
    // The address is built from the MAC: the 0x02 bit of the first octet is flipped and ff:fe goes
    // into the middle, so 02:1a:2b:3c:4d:5e becomes fe80::1a:2bff:fe3c:4d5e.
    i.ipv6.push_back(sim::LinkLocal(i.mac));
    i.stats.rx_packets = 1234;
    i.stats.rx_bytes = 123456;
    i.stats.tx_packets = 567;
    i.stats.tx_bytes = 65432;
    m.net().add(i);
    std::string out;
    EXPECT_EQ(m.run_command("ifconfig eth0", out), 0);
    // 4163 is 0x1043, here with RUNNING included. Sizes are divided by 1024 and cut, not rounded:
    // 123456 bytes are 120.56 KiB and print as 120.5.
    EXPECT_EQ(out,
              "eth0: flags=4163<UP,BROADCAST,RUNNING,MULTICAST>  mtu 1500\n"
              "        inet 192.168.1.10  netmask 255.255.255.0  broadcast 192.168.1.255\n"
              "        inet6 fe80::1a:2bff:fe3c:4d5e  prefixlen 64  scopeid 0x20<link>\n"
              "        ether 02:1a:2b:3c:4d:5e  txqueuelen 1000  (Ethernet)\n"
              "        RX packets 1234  bytes 123456 (120.5 KiB)\n"
              "        RX errors 0  dropped 0  overruns 0  frame 0\n"
              "        TX packets 567  bytes 65432 (63.8 KiB)\n"
              "        TX errors 0  dropped 0 overruns 0  carrier 0  collisions 0\n"
              "\n");
    m.net().set_ifconfig_style(sim::IfconfigStyle::Old);
    EXPECT_EQ(m.run_command("ifconfig eth0", out), 0);
    // The old style divides by 1000, so the same 123456 bytes print as 123.4 KB. The blanks at
    // some line ends belong to the format and must stay.
    EXPECT_EQ(out,
              "eth0      Link encap:Ethernet  HWaddr 02:1A:2B:3C:4D:5E  \n"
              "          inet addr:192.168.1.10  Bcast:192.168.1.255  Mask:255.255.255.0\n"
              "          inet6 addr: fe80::1a:2bff:fe3c:4d5e/64 Scope:Link\n"
              "          UP BROADCAST RUNNING MULTICAST  MTU:1500  Metric:1\n"
              "          RX packets:1234 errors:0 dropped:0 overruns:0 frame:0\n"
              "          TX packets:567 errors:0 dropped:0 overruns:0 carrier:0\n"
              "          collisions:0 txqueuelen:1000 \n"
              "          RX bytes:123456 (123.4 KB)  TX bytes:65432 (65.4 KB)\n"
              "\n");
    // The complaint about an unknown interface goes to standard error.
    EXPECT_EQ(m.run_command("ifconfig eth9", out), 1);
    EXPECT_EQ(out, "");
}

TEST_F(NetFixture, SysfsShowsDeviceEntriesOnlyForRealDevices) {
    m.net().add(sim::Loopback());
    m.net().add(sim::Kr3("eth0", "02:1a:2b:3c:4d:5e"));
    m.net().add_vlan("eth0", 100);
    sim::Interface plat_dev = sim::Foreign("eth1", "02:00:00:00:00:01", "stmmac");
    // A device that is not on the PCI bus still has a device entry; its modalias just starts with
    // another bus name.
    plat_dev.modalias = "platform:stmmaceth";
    m.net().add(plat_dev);

    EXPECT_EQ(m.net().find("eth0")->ethtool.bus_info, "0000:03:00.0");
    // Reads through the platform layer, as a program would, where the other checks ask the machine
    // directly. fgets keeps the newline, so the expected text has one too.
    FILE* f = plat::fopen("/sys/class/net/eth0/device/modalias", "r");
    ASSERT_NE(f, nullptr);
    char line[128] = {};
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    plat::fclose(f);
    EXPECT_EQ(std::string(line), std::string(sim::kMakerModalias) + "\n");
    EXPECT_EQ(m.read_file("/sys/class/net/eth1/device/modalias"), "platform:stmmaceth\n");
    EXPECT_FALSE(m.exists("/sys/class/net/lo/device"));
    EXPECT_FALSE(m.exists("/sys/class/net/eth0.100/device"));
    EXPECT_EQ(m.read_file("/proc/net/vlan/config"),
              "VLAN Dev name\t | VLAN ID\n"
              "Name-Type: VLAN_NAME_TYPE_RAW_PLUS_VID_NO_PAD\n"
              "eth0.100       | 100  | eth0\n");

    // Removing the parent takes its VLAN device with it, and the VLAN module's file goes.
    m.net().remove("eth0");
    EXPECT_FALSE(m.exists("/sys/class/net/eth0"));
    EXPECT_FALSE(m.exists("/sys/class/net/eth0.100"));
    EXPECT_FALSE(m.exists("/proc/net/vlan/config"));
    // Four interfaces existed, counting eth0.100; the loopback device and eth1 remain.
    EXPECT_EQ(m.net().interfaces().size(), 2u);
}

}  // namespace
