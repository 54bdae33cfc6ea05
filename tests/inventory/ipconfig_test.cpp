// Host IP configuration probes: ifconfig and netstat output, the kernel's IPv6 address and route
// tables, DHCPv6 leases, the TCP/IP refresh of adapter records and the exported query.
#include "inventory/ipconfig.h"

#include <arpa/inet.h>
#include <sys/sem.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/registry.h"
#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/net.h"
#include "tarvi.h"
#include "support/log_capture.h"

namespace {

// The name has a dot after client6, so it falls under the pattern client6[._]leases* that the
// lease search passes to glob. A lease written here is therefore found by the probe; a path
// outside that pattern would be ignored.
constexpr const char* kLeases6 = "/var/lib/dhcpv6/client6.leases";
// Written in the shortened form that inet_ntop produces, so it can be compared directly with text
// taken from a probe as well as parsed by In6.
constexpr const char* kLink = "fe80::21a:2bff:fe3c:4d5e";

sim::Ipv4Config V4(const char* address, const char* netmask, const char* broadcast) {
    return sim::Ipv4Config{address, netmask, broadcast, ""};
}

// An interface of the maker's driver with exactly the addresses named.
sim::Interface Nic(const std::string& name, const std::string& mac,
                   std::optional<sim::Ipv4Config> v4, std::vector<sim::Ipv6Address> v6 = {}) {
    // The preset supplies flags and driver details, and both address members are then overwritten,
    // so nothing of the preset's own addresses can leak into a test. Passing std::nullopt gives an
    // interface without IPv4, and leaving out the last argument gives one without IPv6.
    sim::Interface i = sim::Kr3(name, mac);
    i.ipv4 = std::move(v4);
    i.ipv6 = std::move(v6);
    return i;
}

// Scope 0x00 marks a global address. The default flags 0x80 are those of a permanent address,
// which the address probe reports as dad_state 4; tests about that state pass their own flags.
sim::Ipv6Address Global(const char* text, u8 prefix = 64, u8 flags = 0x80) {
    return sim::Ipv6Address{text, prefix, 0x00, flags};
}
// Scope 0x20 is the link scope and the prefix length is fixed at 64. The scope is set here by hand
// and not derived from the text, so an address outside fe80::/10 would still be listed as link
// scope.
sim::Ipv6Address LinkScope(const char* text, u8 flags = 0x80) {
    return sim::Ipv6Address{text, 64, 0x20, flags};
}

// The check is an EXPECT because an ASSERT cannot be used in a function that returns a value. A
// text that does not parse therefore marks the test as failed but lets it run on with the returned
// bytes.
in6_addr In6(const std::string& text) {
    in6_addr a{};
    EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &a), 1) << text;
    return a;
}

// Turns the bytes into one canonical spelling. Comparisons pass the expected text through In6 and
// this function too, so 2001:0db8:0001:0000:0000:0000:0000:0010 and 2001:db8:1::10 count as the
// same address.
std::string Text6(const in6_addr& a) {
    char t[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &a, t, sizeof t);
    return t;
}

// The address as /proc/net/if_inet6 and /proc/net/ipv6_route write it: 32 hexadecimal digits.
std::string Hex6(const std::string& text) {
    in6_addr a = In6(text);
    std::string out;
    // Two digits and the terminating zero. The format pads with a zero, which keeps each byte two
    // characters wide: ::1 becomes 31 zeros followed by a 1, and a shorter form would never be
    // found in the kernel's tables.
    char b[3];
    for (u8 byte : a.s6_addr) {
        std::snprintf(b, sizeof b, "%02x", byte);
        out += b;
    }
    return out;
}

// Of two addresses, the one that the kernel's address table lists first.
std::string ListedFirst(const sim::Machine& m, const std::string& a, const std::string& b) {
    // The order is read from the simulated table itself, so the tests do not depend on addresses
    // being listed in the order they were added. Both texts must be present; a missing one is
    // reported through the npos checks. The result is the caller's own spelling of a or b, which
    // lets the caller compare it with either as a plain string.
    const std::string table = m.read_file("/proc/net/if_inet6");
    size_t pa = table.find(Hex6(a)), pb = table.find(Hex6(b));
    EXPECT_NE(pa, std::string::npos);
    EXPECT_NE(pb, std::string::npos);
    return pa < pb ? a : b;
}

// Replaces the simulated output of one exact command line. The text is captured by value because
// the handler runs later, when the probe starts the command, and the parameter is gone by then.
// The line must match what the probe builds character for character.
void PrintCommand(sim::Machine& m, const std::string& line, std::string text) {
    m.on_command(line, [text](sim::Machine&, std::string& out) {
        out = text;
        return text.empty() ? 1 : 0;  // grep: 1 when nothing matched
    });
}

// Used in two ways: to show that a probe cleared a record that had been filled with 0xAB, and to
// show that a buffer filled with a marker byte was left alone. A length of 0 counts as a match.
bool AllBytes(const void* p, size_t n, u8 value) {
    const auto* b = static_cast<const u8*>(p);
    for (size_t i = 0; i < n; ++i) {
        if (b[i] != value) return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// IPv4 texts from ifconfig and netstat.

TEST(GetIpMask, TakesTheWordsAfterAddrAndMask) {
    // Checks that the probe takes the word following "addr:" and the one following "Mask:" from
    // the old ifconfig layout. The new layout has neither label, so both texts stay empty although
    // the interface has an address. The return value is 0 in each case, so a caller has to look at
    // the texts to learn whether anything was found.
    struct Case {
        const char* what;
        sim::IfconfigStyle style;
        bool present;
        std::optional<sim::Ipv4Config> v4;
        std::vector<sim::Ipv6Address> v6;
        const char* ip;
        const char* mask;
    };
    const Case cases[] = {
        {"old style", sim::IfconfigStyle::Old, true, V4("10.1.2.3", "255.255.255.0", "10.1.2.255"),
         {LinkScope(kLink)}, "10.1.2.3", "255.255.255.0"},
        {"new style", sim::IfconfigStyle::New, true, V4("10.1.2.3", "255.255.255.0", "10.1.2.255"),
         {LinkScope(kLink)}, "", ""},
        // The first "addr:" is then the IPv6 line's.
        {"old style, IPv6 only", sim::IfconfigStyle::Old, true, std::nullopt, {LinkScope(kLink)},
         "fe80::21a:2bff:fe3c:4d5e/64", ""},
        {"no such interface", sim::IfconfigStyle::Old, false, std::nullopt, {}, "", ""},
    };
    for (const Case& c : cases) {
        sim::Machine m;
        m.net().set_ifconfig_style(c.style);
        // In the last case the interface is never added, so ifconfig has nothing to print for it.
        // The probe still runs the command and still returns 0.
        if (c.present) m.net().add(Nic("eth0", "02:1a:2b:3c:4d:5e", c.v4, c.v6));
        // Zero-filled buffers make an empty expected text mean that nothing was written to them.
        char ip[256] = {}, mask[256] = {};
        EXPECT_EQ(GetIpMask("eth0", ip, mask), 0) << c.what;
        EXPECT_STREQ(ip, c.ip) << c.what;
        EXPECT_STREQ(mask, c.mask) << c.what;
        // One run of ifconfig serves both texts. The comparison is with the whole list of
        // commands, so a second run for the mask would fail here.
        EXPECT_EQ(m.commands(), std::vector<std::string>{"ifconfig eth0"}) << c.what;
        EXPECT_TRUE(m.trace_of("open").empty()) << "the output is read from a pipe";
        EXPECT_EQ(m.open_descriptors(), 0) << c.what;
    }
}

// A successful call comes first to show that this setup does yield both texts. When popen then
// fails, the return value is the same 0, and only the unchanged buffers and the log line tell the
// two outcomes apart.
TEST(GetIpMask, ACommandThatCannotStartLeavesTheTexts) {
    sim::Machine m;
    LogCapture log;
    m.net().set_ifconfig_style(sim::IfconfigStyle::Old);
    m.net().add(Nic("eth0", "02:1a:2b:3c:4d:5e", V4("10.1.2.3", "255.255.0.0", "10.1.255.255")));
    char ip[256] = {}, mask[256] = {};
    EXPECT_EQ(GetIpMask("eth0", ip, mask), 0);
    EXPECT_STREQ(ip, "10.1.2.3");
    EXPECT_STREQ(mask, "255.255.0.0");
    EXPECT_NE(log.text().find("the_ip 10.1.2.3 the_mask 255.255.0.0\n"), std::string::npos);

    m.inject("popen", EMFILE);
    // The buffers still hold the results of the first call, so they are refilled; otherwise stale
    // but correct texts could hide a write or a missing one.
    std::strcpy(ip, "keep ip");
    std::strcpy(mask, "keep mask");
    EXPECT_EQ(GetIpMask("eth0", ip, mask), 0);
    EXPECT_STREQ(ip, "keep ip");
    EXPECT_STREQ(mask, "keep mask");
    EXPECT_NE(log.text().find("GetIpMask: popen() failed.\n"), std::string::npos);
    EXPECT_EQ(m.open_descriptors(), 0);
}

// The name becomes part of a shell command line, so both probes must refuse a name with shell
// characters, a space, a slash or a leading dash, and also an empty or null one. Refusal looks
// like a command that could not start: GetIpMask returns 0, GetGatewayAddr returns -1, and the
// buffers keep their content. The empty command list shows that the check comes before popen.
TEST(IpCommands, NamesThatCouldChangeTheCommandRunNothing) {
    const char* names[] = {"eth0;reboot", "eth0 x", "$(id)", "`id`", "eth0|cat", "a/b",
                           "-a", "", nullptr};
    for (const char* name : names) {
        sim::Machine m;
        m.net().add(Nic("eth0", "02:1a:2b:3c:4d:5e", V4("10.1.2.3", "255.255.0.0", "10.1.255.255")));
        char ip[256] = "keep", mask[256] = "keep", gw[20] = "keep";
        EXPECT_EQ(GetIpMask(name, ip, mask), 0);
        EXPECT_EQ(GetGatewayAddr(name, gw), -1);
        EXPECT_STREQ(ip, "keep");
        EXPECT_STREQ(mask, "keep");
        EXPECT_STREQ(gw, "keep");
        EXPECT_TRUE(m.commands().empty()) << (name ? name : "(none)");
    }
}

// Feeds fixed netstat listings to the parser. A line counts when its last column is the interface
// asked for and its flags are those of a gateway route; the first such line ends the search with
// 0. The output text is also written for lines that do not win, so after -1 it may hold the
// gateway column of the last line looked at instead of its old content.
TEST(GetGatewayAddr, TheFirstListedGatewayRouteWins) {
    struct Case {
        const char* what;
        const char* name;
        std::string listing;  // what "netstat -nr | grep <name>" prints
        int expected;
        const char* gateway;
    };
    const Case cases[] = {
        {"first of two gateway routes", "eth0",
         "10.8.0.0        10.1.2.253      255.255.0.0     UG        0 0          0 eth0\n"
         "0.0.0.0         10.1.2.254      0.0.0.0         UG        0 0          0 eth0\n"
         "10.1.2.0        0.0.0.0         255.255.255.0   U         0 0          0 eth0\n",
         0, "10.1.2.253"},
        // grep selects by the name anywhere in the line; only the interface column counts.
        {"eth1 passes over the lines of eth10", "eth1",
         "0.0.0.0         10.10.0.1       0.0.0.0         UG        0 0          0 eth10\n"
         "10.1.0.0        0.0.0.0         255.255.0.0     U         0 0          0 eth1\n"
         "0.0.0.0         10.1.0.1        0.0.0.0         UG        0 0          0 eth1\n",
         0, "10.1.0.1"},
        {"only the lines of another interface", "eth1",
         "0.0.0.0         10.10.0.1       0.0.0.0         UG        0 0          0 eth10\n"
         "0.0.0.0         10.11.0.1       0.0.0.0         UG        0 0          0 veth1\n",
         -1, "keep"},
        // A line of fewer than four words is passed over; one of two or three words still
        // leaves its second word as the gateway text.
        {"short lines do not end the search", "eth0",
         "eth0\n"
         "10.1.2.0        10.1.2.7        eth0\n"
         "10.8.0.0        10.1.2.253      255.255.0.0     UG        0 0          0 eth0\n",
         0, "10.1.2.253"},
        {"a short last line", "eth0",
         "10.1.2.0        0.0.0.0         255.255.255.0   U         0 0          0 eth0\n"
         "10.1.3.0        10.1.2.9        eth0\n",
         -1, "10.1.2.9"},
        {"routes without a gateway", "eth0",
         "10.1.2.0        0.0.0.0         255.255.255.0   U         0 0          0 eth0\n"
         "169.254.0.0     0.0.0.0         255.255.0.0     U      1002 0          0 eth0\n",
         -1, "0.0.0.0"},
        {"nothing listed", "eth0", "", -1, "keep"},
    };
    for (const Case& c : cases) {
        sim::Machine m;
        // The probe puts the name straight after "grep ", and the handler is registered under that
        // exact text. If the probe changed its command line, the canned listing would not be used
        // and the cases would fail.
        const std::string command = std::string("netstat -nr | grep ") + c.name;
        PrintCommand(m, command, c.listing);
        // The word "keep" separates lines that were read without touching the output from lines
        // that wrote to it. For eth1, the eth10 and veth1 lines leave it standing, while a plain
        // connected route replaces it with 0.0.0.0.
        char gw[20] = "keep";
        EXPECT_EQ(GetGatewayAddr(c.name, gw), c.expected) << c.what;
        EXPECT_STREQ(gw, c.gateway) << c.what;
        EXPECT_EQ(m.commands(), std::vector<std::string>{command});
        EXPECT_EQ(m.open_descriptors(), 0);
    }
}

// The command's output comes through a pipe; a command that cannot start leaves the text.
TEST(GetGatewayAddr, ReadsThePipeAndACommandThatCannotStartLeavesTheText) {
    sim::Machine m;
    PrintCommand(m, "netstat -nr | grep eth0",
                 "10.1.2.0        0.0.0.0         255.255.255.0   U         0 0          0 eth0\n"
                 "0.0.0.0         10.1.2.254      0.0.0.0         UG        0 0          0 eth0\n");
    char gw[20] = {};
    EXPECT_EQ(GetGatewayAddr("eth0", gw), 0);
    EXPECT_STREQ(gw, "10.1.2.254");
    EXPECT_EQ(m.commands(), std::vector<std::string>{"netstat -nr | grep eth0"});
    EXPECT_TRUE(m.trace_of("open").empty()) << "the output is read from a pipe";
    EXPECT_EQ(m.open_descriptors(), 0);

    LogCapture log;
    m.inject("popen", EMFILE);
    std::strcpy(gw, "keep");
    EXPECT_EQ(GetGatewayAddr("eth0", gw), -1);
    EXPECT_STREQ(gw, "keep");
    EXPECT_TRUE(log.has("GetGatewayAddr: popen() failed.\n")) << log.text();
    EXPECT_EQ(m.open_descriptors(), 0);
}

// grep selects by the name anywhere in the line, so eth1 also gets the routes of eth10, which
// the search passes over: the simulated netstat lists the eth10 route first.
TEST(GetGatewayAddr, ANameDoesNotTakeTheRoutesOfLongerNames) {
    sim::Machine m;
    m.net().add(Nic("eth1", "02:1a:2b:3c:4d:51", V4("10.1.0.3", "255.255.0.0", "10.1.255.255")));
    m.net().add(Nic("eth10", "02:1a:2b:3c:4d:5a", V4("10.10.0.3", "255.255.0.0", "10.10.255.255")));
    m.net().add_route(sim::Route4{"0.0.0.0", "10.10.0.1", "0.0.0.0", "UG", "eth10", 10});
    m.net().add_route(sim::Route4{"0.0.0.0", "10.1.0.1", "0.0.0.0", "UG", "eth1", 20});
    char gw[20] = {};
    EXPECT_EQ(GetGatewayAddr("eth1", gw), 0);
    EXPECT_STREQ(gw, "10.1.0.1");
    EXPECT_EQ(m.commands(), std::vector<std::string>{"netstat -nr | grep eth1"});
}

TEST(GetGatewayAddr, AnswersFromTheRoutingTable) {
    sim::Machine m;
    m.net().add(Nic("eth0", "02:1a:2b:3c:4d:5e", V4("10.1.2.3", "255.255.255.0", "10.1.2.255")));
    m.net().add(Nic("eth1", "02:1a:2b:3c:4d:5f", V4("10.7.0.3", "255.255.0.0", "10.7.255.255")));
    char gw[20] = {};
    EXPECT_EQ(GetGatewayAddr("eth0", gw), -1);
    EXPECT_STREQ(gw, "0.0.0.0");  // the connected route's gateway column

    m.net().add_route(sim::Route4{"0.0.0.0", "10.7.0.1", "0.0.0.0", "UG", "eth1"});
    EXPECT_EQ(GetGatewayAddr("eth0", gw), -1);
    m.net().add_route(sim::Route4{"0.0.0.0", "10.1.2.254", "0.0.0.0", "UG", "eth0"});
    EXPECT_EQ(GetGatewayAddr("eth0", gw), 0);
    EXPECT_STREQ(gw, "10.1.2.254");
    // Three calls give three runs of the command, so the probe keeps no result between calls and
    // sees a route as soon as it is added.
    EXPECT_EQ(m.commands(), std::vector<std::string>(3, "netstat -nr | grep eth0"));
    EXPECT_EQ(m.open_descriptors(), 0);
}

// ---------------------------------------------------------------------------------------------
// IPv6 address and gateway.

TEST(MaskIPv6Prefix, KeepsOnlyThePrefixBits) {
    // Whole bytes inside the prefix are copied, the byte where the prefix ends keeps its high
    // bits, and the rest become zero. A prefix of 52 is 6 bytes and 4 bits: the seventh byte 0x12
    // turns into 0x10, so the fourth group 1234 becomes 1000. A prefix of 125 leaves 5 bits of the
    // last byte, 0x34 & 0xf8 = 0x30. Lengths above 128, such as 200, keep the full address.
    struct Case {
        const char* address;
        u32 prefix;
        const char* expected;
    };
    const Case cases[] = {
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 0, "::"},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 1, "8000::"},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 7, "fe00::"},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 8, "ff00::"},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 9, "ff80::"},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 64, "ffff:ffff:ffff:ffff::"},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 127, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe"},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 128, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 200, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
        {"2001:db8:85a3:1234:5678:9abc:def0:1234", 48, "2001:db8:85a3::"},
        {"2001:db8:85a3:1234:5678:9abc:def0:1234", 52, "2001:db8:85a3:1000::"},
        {"2001:db8:85a3:1234:5678:9abc:def0:1234", 125, "2001:db8:85a3:1234:5678:9abc:def0:1230"},
    };
    for (const Case& c : cases) {
        const in6_addr in = In6(c.address);
        in6_addr out{};
        MaskIPv6Prefix(in.s6_addr, c.prefix, out.s6_addr);
        EXPECT_EQ(Text6(out), Text6(In6(c.expected))) << c.address << "/" << c.prefix;
    }
}

// The function decides whether a newly read address replaces the best one so far, so a 1 on equal
// scopes means that the later address wins and a 0 that the earlier one stays.
TEST(IsBetterIPv6Scope, FollowsThePreferenceTable) {
    // Rows: the best scope so far; columns: the candidate's scope 0x00, 0x10, 0x20, 0x40, 0x80.
    struct Row {
        u32 best;
        int wins[5];
    };
    const u32 scopes[5] = {0x00, 0x10, 0x20, 0x40, 0x80};
    // A global address (0x00) is never replaced, not even by another global one. Host scope (0x10)
    // gives way to any candidate in the table. Link scope (0x20) gives way to all but host scope,
    // and also to a second link address. Site scope (0x40) gives way only to global, and
    // compatibility scope (0x80) to global, site and another of its kind. The last two rows are
    // values outside the list, which yield to global and site.
    const Row rows[] = {
        {0x00, {0, 0, 0, 0, 0}}, {0x10, {1, 1, 1, 1, 1}}, {0x20, {1, 0, 1, 1, 1}},
        {0x40, {1, 0, 0, 0, 0}}, {0x80, {1, 0, 0, 1, 1}}, {0x05, {1, 0, 0, 1, 0}},
        {0xE0, {1, 0, 0, 1, 0}},
    };
    for (const Row& r : rows) {
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(IsBetterIPv6Scope(r.best, scopes[i]), r.wins[i])
                << "best 0x" << std::hex << r.best << " candidate 0x" << scopes[i];
        }
    }
    // A scope outside the list does not yield to link or compatibility scope, yet it yields to an
    // equal value, so of two such addresses the later one is kept.
    EXPECT_EQ(IsBetterIPv6Scope(0x05, 0x05), 1);
}

// Applies the scope preferences through the whole table read. Where two addresses of equal scope
// compete, the outcome depends on their order in the table: the first of two global addresses
// stays, but the last of two link or compatibility addresses wins. The expected value of those
// cases is therefore worked out at run time.
TEST(GetBestIPv6Addr, PrefersGlobalThenSiteThenCompatibilityThenLinkScope) {
    struct Case {
        const char* what;
        std::vector<sim::Ipv6Address> addresses;
        // The expected address; "first:a|b" and "last:a|b": whichever of the two the table
        // lists first or last.
        std::string expected;
        u8 prefix;
    };
    const sim::Ipv6Address site{"fec0::5", 64, 0x40, 0x80};
    const sim::Ipv6Address compat{"::10.1.2.3", 96, 0x80, 0x80};
    const sim::Ipv6Address compat2{"::10.1.2.4", 96, 0x80, 0x80};
    const Case cases[] = {
        {"link, then global", {LinkScope(kLink), Global("2001:db8:1::10")}, "2001:db8:1::10", 64},
        {"global, then link", {Global("2001:db8:1::10"), LinkScope(kLink)}, "2001:db8:1::10", 64},
        {"two globals", {Global("2001:db8:1::10"), Global("2001:db8:2::20", 56)},
         "first:2001:db8:1::10|2001:db8:2::20", 0},
        {"two link-locals", {LinkScope("fe80::1"), LinkScope("fe80::2")}, "last:fe80::1|fe80::2", 64},
        {"site and link", {LinkScope(kLink), site}, "fec0::5", 64},
        {"site, then global", {site, Global("2001:db8:1::10")}, "2001:db8:1::10", 64},
        {"compatibility and link", {LinkScope(kLink), compat}, "::10.1.2.3", 96},
        {"compatibility and site", {compat, site}, "fec0::5", 64},
        {"two compatibility addresses", {compat, compat2}, "last:::10.1.2.3|::10.1.2.4", 96},
    };
    for (const Case& c : cases) {
        sim::Machine m;
        m.net().add(Nic("eth0", "02:1a:2b:3c:4d:5e", std::nullopt, c.addresses));
        // A global address on another interface, with a prefix length of 48 that no case expects.
        // If the probe ignored the interface name, this address could win in the cases where eth0
        // has no global one.
        m.net().add(Nic("eth1", "02:1a:2b:3c:4d:5f", std::nullopt, {Global("2001:db8:9::1", 48)}));
        std::string expected = c.expected;
        // The full markers are tested before looking at the first letter, because a plain address
        // such as fec0::5 also starts with an f.
        if (expected.rfind("first:", 0) == 0 || expected.rfind("last:", 0) == 0) {
            const bool first = expected[0] == 'f';
            std::string pair = expected.substr(expected.find(':') + 1);
            std::string a = pair.substr(0, pair.find('|')), b = pair.substr(pair.find('|') + 1);
            std::string earlier = ListedFirst(m, a, b);
            expected = first ? earlier : (earlier == a ? b : a);
        }
        // The case's own value is only a fallback. Of the two global addresses one has prefix 64
        // and the other 56, so the length must come from whichever address turned out to be
        // expected; the spellings are normalised before they are compared.
        u8 prefix = c.prefix;
        for (const auto& a : c.addresses) {
            if (Text6(In6(a.address)) == Text6(In6(expected))) prefix = a.prefix;
        }

        IPV6_ADDR_INFO info;
        // The non-zero fill shows that the probe sets the whole record itself. With a cleared
        // record, the checks on port, flow information, scope id and reserved bytes would pass
        // even if the probe never wrote them.
        std::memset(&info, 0xAB, sizeof info);
        EXPECT_EQ(GetBestIPv6Addr("eth0", &info), 0) << c.what;
        EXPECT_EQ(info.valid, 1u) << c.what;
        EXPECT_EQ(Text6(info.address.sin6_addr), Text6(In6(expected))) << c.what;
        EXPECT_EQ(info.prefix_length, prefix) << c.what;
        EXPECT_EQ(info.address.sin6_family, AF_INET6);
        EXPECT_EQ(info.address.sin6_port, 0);
        EXPECT_EQ(info.address.sin6_flowinfo, 0u);
        EXPECT_EQ(info.address.sin6_scope_id, 0u);
        EXPECT_TRUE(AllBytes(info.reserved0, sizeof info.reserved0, 0));
        EXPECT_TRUE(AllBytes(info.reserved1, sizeof info.reserved1, 0));
        EXPECT_TRUE(AllBytes(info.reserved2, sizeof info.reserved2, 0));
        EXPECT_EQ(info.prefix_origin, 0u);  // no DHCPv6 lease files on this machine
        EXPECT_EQ(m.open_descriptors(), 0);
    }
}

// The flags are tested in a fixed order of precedence, which the combined values show. 0x08 gives
// 2 even next to 0x40 or 0x80, and 0x02 gives 0 even next to 0x80. 0x40 gives 1 and 0x20 gives 3
// although 0x80 is set as well. 0x80 decides for 4 only when none of these is present.
TEST(GetBestIPv6Addr, DadStateFollowsTheAddressFlags) {
    struct Case {
        u8 flags;
        u32 dad_state;
    };
    const Case cases[] = {
        {0x80, 4}, {0x10, 4}, {0xA0, 3}, {0x20, 3}, {0x40, 1}, {0x01, 1}, {0xC0, 1},
        {0x08, 2}, {0x48, 2}, {0x88, 2}, {0x02, 0}, {0x82, 0}, {0x00, 0}, {0x04, 0},
    };
    for (const Case& c : cases) {
        sim::Machine m;
        m.net().add(Nic("eth0", "02:1a:2b:3c:4d:5e", std::nullopt, {Global("2001:db8:1::10", 64, c.flags)}));
        IPV6_ADDR_INFO info{};
        EXPECT_EQ(GetBestIPv6Addr("eth0", &info), 0);
        EXPECT_EQ(info.dad_state, c.dad_state) << "flags 0x" << std::hex << int(c.flags);
    }
    // Each address takes the state of its own line, whichever line the table lists first: a
    // permanent link-local address leaves nothing to a DHCPv6 address without flags.
    const sim::Ipv6Address link = LinkScope(kLink, 0x80);
    const sim::Ipv6Address leased = Global("2001:db8:1::10", 128, 0x00);
    // If the state were kept from one table line to the next, the link-local line would leave a 4
    // behind for the leased address whenever it is read first. Both orders are tried so that the
    // check does not depend on how the table is sorted.
    for (const auto& order : {std::vector<sim::Ipv6Address>{link, leased},
                              std::vector<sim::Ipv6Address>{leased, link}}) {
        sim::Machine m;
        m.net().add(Nic("eth0", "02:1a:2b:3c:4d:5e", std::nullopt, order));
        IPV6_ADDR_INFO info{};
        EXPECT_EQ(GetBestIPv6Addr("eth0", &info), 0);
        EXPECT_EQ(Text6(info.address.sin6_addr), "2001:db8:1::10");
        EXPECT_EQ(info.dad_state, 0u) << "listed first: " << ListedFirst(m, kLink, "2001:db8:1::10");
    }
}

// An index field read at a fixed width of two digits would take 12 from "12c" and treat the c as
// the start of the prefix length, which would shift the fields after it. The checks on address and
// prefix length would then fail.
TEST(GetBestIPv6Addr, ReadsInterfaceIndexesPastTwoDigits) {
    sim::Machine m;
    sim::Interface i = Nic("veth7", "02:1a:2b:3c:4d:5e", std::nullopt, {Global("2001:db8:1::10")});
    i.ifindex = 300;  // the kernel writes it as "12c"
    m.net().add(i);
    IPV6_ADDR_INFO info{};
    EXPECT_EQ(GetBestIPv6Addr("veth7", &info), 0);
    EXPECT_EQ(Text6(info.address.sin6_addr), "2001:db8:1::10");
    EXPECT_EQ(info.prefix_length, 64);
}

TEST(GetBestIPv6Addr, NoAddressOfTheInterfaceIsNotFound) {
    sim::Machine m;
    m.net().add(sim::Loopback());
    m.net().add(Nic("eth0", "02:1a:2b:3c:4d:5e", V4("10.1.2.3", "255.255.255.0", "10.1.2.255")));
    m.net().add(Nic("eth1", "02:1a:2b:3c:4d:5f", std::nullopt, {Global("2001:db8:9::1")}));
    IPV6_ADDR_INFO info;

    // A host-scope address never makes the record valid.
    EXPECT_EQ(GetBestIPv6Addr("lo", &info), -1);
    // The record was not initialised before the call, so this zero was written by the probe
    // although it returned -1.
    EXPECT_EQ(info.valid, 0u);

    std::memset(&info, 0xAB, sizeof info);
    EXPECT_EQ(GetBestIPv6Addr("eth0", &info), -1);
    EXPECT_TRUE(AllBytes(&info, sizeof info, 0));
    // eth1 has a global address, so a comparison of only the first letters would find it and
    // return 0.
    EXPECT_EQ(GetBestIPv6Addr("eth", &info), -1);  // names compare whole

    // A missing address table is handled like a table without a matching line: -1 and a cleared
    // record. eth1 is used because it would have an address if the table could still be read.
    m.remove("/proc/net/if_inet6");
    std::memset(&info, 0xAB, sizeof info);
    EXPECT_EQ(GetBestIPv6Addr("eth1", &info), -1);
    EXPECT_TRUE(AllBytes(&info, sizeof info, 0));
    EXPECT_TRUE(m.trace_of("glob").empty());  // no address, no lease search
    EXPECT_EQ(m.open_descriptors(), 0);
}

namespace {

// A lease block as the DHCPv6 client writes it; an empty start leaves out its "start date".
std::string Lease6(const std::string& address, unsigned prefix, const std::string& start,
                   const std::string& valid, const std::string& preferred,
                   const std::string& rebind) {
    // Start and lifetimes are passed as text so that a test can write values that do not fit in 32
    // bits. The argument order is valid, preferred, rebind, while the block lists the preferred
    // lifetime first; swapping two arguments would compile and only show up as wrong lifetimes.
    std::string s = "lease " + address + "/" + std::to_string(prefix) + " { \n"
                    "\t DUID: 00:01:00:01:2b:3c:4d:5e:02:1a:2b:3c:4d:5e;\n"
                    "\t SLA_ID: 0;\n"
                    "\t iaid: 1;\n"
                    "\t type: 0;\n"
                    "\t hostaddr: " + address + ";\n"
                    "\t linklocal: fe80::21a:2bff:fe3c:4d5e;\n"
                    "\t state: 4;\n";
    if (!start.empty()) s += "\t start date: " + start + ";\n";
    s += "\t PreferredLifeTime: " + preferred + ";\n"
         "\t ValidLifeTime: " + valid + ";\n"
         "\t RenewTime: 1800;\n"
         "\t RebindTime: " + rebind + ";\n"
         "}\n";
    return s;
}

}  // namespace

// GetDHCPv6Info is tested through GetBestIPv6Addr, which looks for a lease once it has found an
// address. A lease belongs to the address if both the address and the prefix length agree, and of
// several the one with the latest start date counts. Finding no lease is not an error: the probe
// still returns 0 with a valid address, and origins and lifetimes stay 0.
TEST(GetDHCPv6Info, TheNewestLeaseOfTheAddressGivesItsLifetimes) {
    struct File {
        const char* path;
        std::string text;
    };
    struct Case {
        const char* what;
        std::vector<File> files;
        bool leased;
        u32 valid, preferred, rebind;
    };
    const char* a = "2001:db8:1::10";
    // The lifetimes differ within each case, so a value taken from the wrong lease or field shows.
    // 4294967301 is 2^32 + 5 and becomes 5, while 4294967296 becomes 0. In the last case the two
    // files with the latest start, 1767000009, do not match the pattern: one has a dash after
    // client6, the other a different beginning. The newest lease among the matching files starts
    // at 1767000002 and gives 21, 22 and 23.
    const Case cases[] = {
        {"one lease", {{kLeases6, Lease6(a, 64, "1767225000", "7200", "3600", "5400")}},
         true, 7200, 3600, 5400},
        {"the later start wins, listed second",
         {{kLeases6, Lease6(a, 64, "1767000000", "100", "50", "80") +
                         Lease6(a, 64, "1767225000", "7200", "3600", "5400")}},
         true, 7200, 3600, 5400},
        {"the later start wins, listed first",
         {{kLeases6, Lease6(a, 64, "1767225000", "7200", "3600", "5400") +
                         Lease6(a, 64, "1767000000", "100", "50", "80")}},
         true, 7200, 3600, 5400},
        {"a lease without a start date never wins",
         {{kLeases6, Lease6(a, 64, "", "7200", "3600", "5400")}}, false, 0, 0, 0},
        {"another address", {{kLeases6, Lease6("2001:db8:1::11", 64, "1767225000", "1", "2", "3")}},
         false, 0, 0, 0},
        {"another prefix length", {{kLeases6, Lease6(a, 128, "1767225000", "1", "2", "3")}},
         false, 0, 0, 0},
        {"the same address written another way",
         {{kLeases6, Lease6("2001:0db8:0001:0000:0000:0000:0000:0010", 64, "1767225000", "1", "2", "3")}},
         true, 1, 2, 3},
        {"lifetimes are cut to 32 bits",
         {{kLeases6, Lease6(a, 64, "1767225000", "4294967301", "4294967295", "4294967296")}},
         true, 5, 4294967295u, 0},
        {"every file the pattern names; the newest across files",
         {{"/var/lib/dhcpv6/client6_leases", Lease6(a, 64, "1767000001", "11", "12", "13")},
          {"/var/lib/dhcpv6/client6.leases.eth0", Lease6(a, 64, "1767000002", "21", "22", "23")},
          {"/var/lib/dhcpv6/client6-leases", Lease6(a, 64, "1767000009", "91", "92", "93")},
          {"/var/lib/dhcpv6/dhcp6c.leases", Lease6(a, 64, "1767000009", "91", "92", "93")}},
         true, 21, 22, 23},
    };
    for (const Case& c : cases) {
        sim::Machine m;
        m.net().add(Nic("eth0", "02:1a:2b:3c:4d:5e", std::nullopt, {Global(a)}));
        for (const File& f : c.files) m.write_file(f.path, f.text);
        IPV6_ADDR_INFO info{};
        EXPECT_EQ(GetBestIPv6Addr("eth0", &info), 0) << c.what;
        EXPECT_EQ(info.valid, 1u);
        // Both origins are 3 for an address that has a lease and 0 for one without, so they tell a
        // caller whether the zero lifetimes are real values or just absent.
        EXPECT_EQ(info.prefix_origin, c.leased ? 3u : 0u) << c.what;
        EXPECT_EQ(info.suffix_origin, c.leased ? 3u : 0u) << c.what;
        EXPECT_EQ(info.valid_lifetime, c.valid) << c.what;
        EXPECT_EQ(info.preferred_lifetime, c.preferred) << c.what;
        EXPECT_EQ(info.rebind_time, c.rebind) << c.what;
        // The pattern is searched once per probe, whatever the number of files or leases.
        EXPECT_EQ(m.trace_of("glob"), std::vector<std::string>{"/var/lib/dhcpv6/client6[._]leases*"});
        EXPECT_EQ(m.open_descriptors(), 0);
    }
}

// A search that fails is different from one that finds nothing. The probe returns -1, yet the
// address it found before the search stays in the record and is marked valid, so the return value
// and the valid field can disagree.
TEST(GetDHCPv6Info, ALeaseSearchThatFailsFailsTheAddressProbe) {
    sim::Machine m;
    m.net().add(Nic("eth0", "02:1a:2b:3c:4d:5e", std::nullopt, {Global("2001:db8:1::10")}));
    m.write_file(kLeases6, Lease6("2001:db8:1::10", 64, "1767225000", "7200", "3600", "5400"));
    m.inject("glob:/var/lib/dhcpv6/client6[._]leases*", EACCES);
    IPV6_ADDR_INFO info{};
    EXPECT_EQ(GetBestIPv6Addr("eth0", &info), -1);
    EXPECT_EQ(info.valid, 1u);  // the address itself was found
    EXPECT_EQ(Text6(info.address.sin6_addr), "2001:db8:1::10");
    EXPECT_EQ(info.prefix_origin, 0u);

    // The glob error applied to one call only, so this time the search succeeds and the failure
    // moves to opening the file it found. The result is then the same as for an address without a
    // lease: 0, with an origin of 0.
    m.inject("fopen:/var/lib/dhcpv6/client6.leases", EACCES);  // an unreadable file is passed over
    EXPECT_EQ(GetBestIPv6Addr("eth0", &info), 0);
    EXPECT_EQ(info.prefix_origin, 0u);
    EXPECT_EQ(m.open_descriptors(), 0);
}

// A route qualifies if it belongs to the interface, has the gateway flag and its next hop lies in
// the prefix of the interface's own address. That is why fe80::1 is refused for 2001:db8:1::10/64
// but accepted for a link-local address. Among the qualifying routes the shortest destination
// prefix wins, 0 over 48 in either order, and on a tie the later line replaces the earlier.
TEST(GetGatewayAddr6, TheShortestGatewayRouteInsideTheOwnPrefixWins) {
    struct Case {
        const char* what;
        const char* address;  // the interface's address, /64
        std::vector<sim::Route6> routes;
        const char* gateway;  // nullptr: none found
    };
    // The default flags 0x0003 mean a route that is up and goes through a gateway; 0x0001 leaves
    // out the gateway bit. The source prefix is always ::/0 here, and the metric is the same for
    // each route, so neither can decide a case.
    auto route = [](const char* dst, u8 len, const char* hop, const char* dev, u32 flags = 0x0003) {
        return sim::Route6{dst, len, "::", 0, hop, 1024, flags, dev};
    };
    const char* a = "2001:db8:1::10";
    const Case cases[] = {
        {"default route", a, {route("::", 0, "2001:db8:1::1", "eth0")}, "2001:db8:1::1"},
        {"next hop outside the own prefix", a, {route("::", 0, "fe80::1", "eth0")}, nullptr},
        {"link-local address and next hop", kLink, {route("::", 0, "fe80::1", "eth0")}, "fe80::1"},
        {"route of another interface", a, {route("::", 0, "2001:db8:1::1", "eth1")}, nullptr},
        {"route without the gateway flag", a, {route("::", 0, "2001:db8:1::1", "eth0", 0x0001)}, nullptr},
        {"shorter destination, listed second", a,
         {route("2001:db8:2::", 48, "2001:db8:1::2", "eth0"), route("::", 0, "2001:db8:1::1", "eth0")},
         "2001:db8:1::1"},
        {"shorter destination, listed first", a,
         {route("::", 0, "2001:db8:1::1", "eth0"), route("2001:db8:2::", 48, "2001:db8:1::2", "eth0")},
         "2001:db8:1::1"},
        {"equal destinations: the later", a,
         {route("::", 0, "2001:db8:1::1", "eth0"), route("::", 0, "2001:db8:1::2", "eth0")},
         "last"},
    };
    for (const Case& c : cases) {
        sim::Machine m;
        m.net().add(Nic("eth0", "02:1a:2b:3c:4d:5e", std::nullopt, {Global(c.address)}));
        // eth1 has an address in the same /64 as eth0, so the next hop of the eth1 route lies in
        // eth0's prefix too. That route can be refused only because of its interface name.
        m.net().add(Nic("eth1", "02:1a:2b:3c:4d:5f", std::nullopt, {Global("2001:db8:1::99")}));
        for (const auto& r : c.routes) m.net().add_route6(r);
        std::string expected = c.gateway != nullptr ? c.gateway : "";
        if (expected == "last") {
            // Whichever of the two the kernel's table lists later.
            const std::string table = m.read_file("/proc/net/ipv6_route");
            // The tie is settled by the position of the two next hops in the table, since the
            // later line wins and the table need not follow the order in which the routes were
            // added.
            expected = table.find(Hex6("2001:db8:1::1")) < table.find(Hex6("2001:db8:1::2"))
                           ? "2001:db8:1::2"
                           : "2001:db8:1::1";
        }
        // The address record is filled by hand, so this test does not depend on GetBestIPv6Addr.
        // The gateway probe takes the own address and prefix length from it, which means a caller
        // must have a filled address record before asking for the gateway.
        IPV6_ADDR_INFO info{};
        info.address.sin6_family = AF_INET6;
        info.address.sin6_addr = In6(c.address);
        info.prefix_length = 64;
        IPV6_GATEWAY_INFO gw;
        std::memset(&gw, 0xAB, sizeof gw);
        EXPECT_EQ(GetGatewayAddr6("eth0", &gw, &info), c.gateway ? 0 : -1) << c.what;
        if (c.gateway != nullptr) {
            EXPECT_EQ(gw.valid, 1u) << c.what;
            EXPECT_EQ(gw.address.sin6_family, AF_INET6);
            EXPECT_EQ(gw.address.sin6_port, 0);
            EXPECT_EQ(gw.address.sin6_flowinfo, 0u);
            EXPECT_EQ(gw.address.sin6_scope_id, 0u);
            EXPECT_EQ(Text6(gw.address.sin6_addr), Text6(In6(expected))) << c.what;
        } else {
            // On failure the whole record is cleared, not just its valid field, so a gateway from
            // an earlier call cannot survive in it.
            EXPECT_TRUE(AllBytes(&gw, sizeof gw, 0)) << c.what;
        }
        EXPECT_EQ(m.open_descriptors(), 0);
    }

    // Without the route table the probe fails in the same way as without a suitable route: -1 and
    // a cleared record.
    sim::Machine m;
    m.remove("/proc/net/ipv6_route");
    IPV6_ADDR_INFO info{};
    IPV6_GATEWAY_INFO gw;
    std::memset(&gw, 0xAB, sizeof gw);
    EXPECT_EQ(GetGatewayAddr6("eth0", &gw, &info), -1);
    EXPECT_TRUE(AllBytes(&gw, sizeof gw, 0));
}

// ---------------------------------------------------------------------------------------------
// Adapter records: enabled test and TCP/IP refresh.

namespace {

// Adds two kinds of adapter records to the registry fixture. Records made by Add are linked into
// one of the library's lists, where functions that walk the lists can find them. Records made by
// Own are on no list, are passed to functions directly and are freed by this class; putting one on
// a list as well would leave two owners.
class IpRegistry : public RegistryTest {
protected:
    sim::Network& net() { return machine.net(); }
    ADAPTER* Add(ADAPTER_LIST& list, const char* name, u32 handle, u32 nic_type) {
        ADAPTER* a = MakeAdapter({name, handle});
        a->adapter.nic_type = nic_type;
        AppendAdapterList(a, &list.head, &list.tail);
        return a;
    }
    // A record of the test's own, freed at the end; child records are never listed here.
    ADAPTER* Own(const char* name, u32 nic_type) {
        // The handles start at 90 and rise by one with each record, which keeps them distinct from
        // one another and from the small handles that the tests give to listed records.
        ADAPTER* a = MakeAdapter({name, 90 + static_cast<u32>(own_.size())});
        a->adapter.nic_type = nic_type;
        own_.push_back(a);
        return a;
    }
    void TearDown() override {
        // The test's own records are on no list, so nothing that walks the lists would reach them.
        // They are freed before the base class takes down the rest of the registry.
        for (ADAPTER* a : own_) FreeAdapter(a);
        RegistryTest::TearDown();
    }
    std::vector<ADAPTER*> own_;
};

// The block names both the interface and the address. The DHCP check needs the address to agree
// with the one in the adapter record, which the refresh test uses by starting from a stale one.
std::string DhclientLease(const char* iface, const char* ip) {
    return std::string("lease {\n  interface \"") + iface + "\";\n  fixed-address " + ip +
           ";\n  option subnet-mask 255.255.255.0;\n  expire 5 2026/01/02 00:00:00;\n}\n";
}

}  // namespace

// For the 8311, 8364 and 83620 types the answer is the up flag of the network interface, and an
// interface that does not exist, such as eth9, counts as not enabled. For the unsupported, initial
// and child types the answer is 0 although eth0 is up. The flag is read without running a command.
TEST_F(IpRegistry, IsNICEnabledByFamily) {
    net().add(Nic("eth0", "02:1a:2b:3c:4d:50", std::nullopt));
    sim::Interface down = Nic("eth1", "02:1a:2b:3c:4d:51", std::nullopt);
    down.flags &= ~static_cast<unsigned>(IFF_UP);
    net().add(down);
    struct Case {
        const char* name;
        u32 nic_type;
        int expected;
    };
    const Case cases[] = {
        {"eth0", NIC_TYPE_8311, 1},        {"eth1", NIC_TYPE_8311, 0},
        {"eth0", NIC_TYPE_8364, 1},        {"eth1", NIC_TYPE_8364, 0},
        {"eth0", NIC_TYPE_83620, 1},       {"eth1", NIC_TYPE_83620, 0},
        {"eth9", NIC_TYPE_8311, 0},        {"eth0", NIC_TYPE_UNSUPPORTED, 0},
        {"eth0", NIC_TYPE_INITIAL, 0},     {"eth0", NIC_TYPE_CHILD, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsNICEnabled(Own(c.name, c.nic_type)), c.expected) << c.name << " " << c.nic_type;
    }
    EXPECT_TRUE(machine.commands().empty());

    // Offload children answer from their device state in sysfs.
    ADAPTER* fcoe = Own("fcoe_eth0", NIC_TYPE_FCOE);
    std::snprintf(fcoe->fcoe_host_name, sizeof fcoe->fcoe_host_name, "host7");
    machine.write_file("/sys/class/fc_host/host7/port_state", "Online\n");
    EXPECT_EQ(IsNICEnabled(fcoe), 1);
    machine.write_file("/sys/class/fc_host/host7/port_state", "Linkdown\n");
    EXPECT_EQ(IsNICEnabled(fcoe), 0);

    ADAPTER* parent = Own("eth0", NIC_TYPE_8364);
    ADAPTER* iscsi = Own("iscsi_eth0", NIC_TYPE_ISCSI);
    // The iSCSI record has no interface of its own in this machine; it is tied to eth0 through its
    // parent record. The parent alone is not enough, as the first check shows with eth0 up.
    iscsi->pL2Adapter = parent;
    EXPECT_EQ(IsNICEnabled(iscsi), 0);  // no offload device at all
    // The three entries form a chain: the uio device carries the offload name, its device
    // directory contains host3, and the iSCSI host of that number names eth0 as its network
    // device. With the chain complete the same record counts as enabled.
    machine.write_file("/sys/class/uio/uio0/name", "vfx2_vofl\n");
    machine.make_dir("/sys/class/uio/uio0/device/host3");
    machine.write_file("/sys/class/iscsi_host/host3/netdev", "eth0\n");
    EXPECT_EQ(IsNICEnabled(iscsi), 1);
    EXPECT_EQ(machine.open_descriptors(), 0);
}

// The refresh fills one record from several sources in a fixed order: first the DHCP lease check
// with the old address, then address and mask, then the gateways and the IPv6 data. Two calls in a
// row show the effect of that order.
TEST_F(IpRegistry, ReadTcpipInfoNETRefreshesTheRecordFromTheLiveSystem) {
    net().add(Nic("eth0", "02:1a:2b:3c:4d:5e", V4("10.1.2.3", "255.255.255.0", "10.1.2.255"),
                  {LinkScope(kLink), Global("2001:db8:1::10")}));
    net().add_route(sim::Route4{"0.0.0.0", "10.1.2.254", "0.0.0.0", "UG", "eth0"});
    net().add_route6(sim::Route6{"::", 0, "::", 0, "2001:db8:1::1", 1024, 0x0003, "eth0"});
    machine.write_file("/var/lib/dhcp/dhclient-eth0.leases", DhclientLease("eth0", "10.1.2.3"));
    machine.write_file(kLeases6, Lease6("2001:db8:1::10", 64, "1767225000", "7200", "3600", "5400"));

    ADAPTER* a = Own("eth0", NIC_TYPE_8311);
    // The DHCP probe asks about the address the record held before: here a stale one.
    std::strcpy(a->adapter.ip_address, "10.1.2.99");
    EXPECT_EQ(ReadTcpipInfoNET(a), 1);
    EXPECT_EQ(a->adapter.dhcp_enabled, 0u);
    EXPECT_STREQ(a->adapter.ip_address, "10.1.2.3");
    EXPECT_STREQ(a->adapter.subnet_mask, "255.255.255.0");
    EXPECT_STREQ(a->adapter.default_gateway, "10.1.2.254");
    EXPECT_EQ(a->ipv6_addr.valid, 1u);
    EXPECT_EQ(Text6(a->ipv6_addr.address.sin6_addr), "2001:db8:1::10");
    EXPECT_EQ(a->ipv6_addr.valid_lifetime, 7200u);
    EXPECT_EQ(a->ipv6_gateway.valid, 1u);
    EXPECT_EQ(Text6(a->ipv6_gateway.address.sin6_addr), "2001:db8:1::1");
    // Address and mask come from two ioctl requests, so ifconfig is not run and its output style
    // does not matter here. Only the IPv4 gateway needs a command.
    EXPECT_EQ(machine.commands(), std::vector<std::string>{"netstat -nr | grep eth0"});
    EXPECT_EQ(machine.trace_of("ioctl"),
              (std::vector<std::string>{"SIOCGIFADDR eth0", "SIOCGIFNETMASK eth0"}));
    EXPECT_EQ(machine.open_descriptors(), 0);

    EXPECT_EQ(ReadTcpipInfoNET(a), 1);  // now with the refreshed address
    EXPECT_EQ(a->adapter.dhcp_enabled, 1u);
}

TEST_F(IpRegistry, ReadTcpipInfoNETWritesWhatItFindsAndReportsWhatItMissed) {
    net().add(Nic("eth0", "02:1a:2b:3c:4d:5e", V4("10.1.2.3", "255.255.255.0", "10.1.2.255")));
    sim::Interface no_mask = Nic("eth1", "02:1a:2b:3c:4d:5f", V4("10.7.0.3", "255.255.0.0", "10.7.255.255"),
                                 {Global("2001:db8:7::3")});
    no_mask.fail["SIOCGIFNETMASK"] = EADDRNOTAVAIL;
    net().add(no_mask);
    net().add_route(sim::Route4{"0.0.0.0", "10.7.0.1", "0.0.0.0", "UG", "eth1"});
    net().add_route6(sim::Route6{"::", 0, "::", 0, "2001:db8:7::1", 1024, 0x0003, "eth1"});

    struct Case {
        const char* name;
        int expected;
        const char* ip;
        const char* mask;
        const char* gateway;
        u32 v6_valid;
    };
    // The result is 1 for eth1 despite its failed mask request, so a missing mask is not reported
    // through the return value. The eth0 and eth9 rows, which have no gateway route and no IPv6
    // address, return 0.
    const Case cases[] = {
        // No gateway route and no IPv6 address: the IPv4 texts are still written, and the
        // gateway is the connected route's column.
        {"eth0", 0, "10.1.2.3", "255.255.255.0", "0.0.0.0", 0},
        // A failed netmask request gives the empty address, not the interface's own.
        {"eth1", 1, "10.7.0.3", "0.0.0.0", "10.7.0.1", 1},
        // Nothing listed: a stale gateway does not survive.
        {"eth9", 0, "0.0.0.0", "0.0.0.0", "", 0},
    };
    for (const Case& c : cases) {
        ADAPTER* a = Own(c.name, NIC_TYPE_8311);
        // A gateway left over from an earlier refresh. For eth9 netstat lists nothing and the
        // gateway probe would leave its buffer alone, so the empty text expected there shows that
        // the old one does not remain.
        std::strcpy(a->adapter.default_gateway, "10.9.9.9");
        EXPECT_EQ(ReadTcpipInfoNET(a), c.expected) << c.name;
        EXPECT_STREQ(a->adapter.ip_address, c.ip) << c.name;
        EXPECT_STREQ(a->adapter.subnet_mask, c.mask) << c.name;
        EXPECT_STREQ(a->adapter.default_gateway, c.gateway) << c.name;
        EXPECT_EQ(a->ipv6_addr.valid, c.v6_valid) << c.name;
        EXPECT_EQ(a->ipv6_gateway.valid, c.v6_valid) << c.name;
    }

    ADAPTER* a = Own("eth0", NIC_TYPE_8311);
    std::strcpy(a->adapter.ip_address, "10.1.2.3");
    machine.write_file("/var/lib/dhcp/dhclient-eth0.leases", DhclientLease("eth0", "10.1.2.3"));
    // The cases above ran netstat; clearing the trace makes the check for no commands below speak
    // of the next call alone.
    machine.clear_trace();
    machine.inject("socket", EMFILE);
    // Without a socket the refresh stops with 0 right after the lease check. It does not go on to
    // the gateway, although netstat would not need that socket.
    EXPECT_EQ(ReadTcpipInfoNET(a), 0);
    EXPECT_EQ(a->adapter.dhcp_enabled, 1u);          // the lease probe ran first
    EXPECT_STREQ(a->adapter.subnet_mask, "");        // nothing else was touched
    EXPECT_TRUE(machine.commands().empty());
    EXPECT_EQ(machine.open_descriptors(), 0);
}

// The netstat command serves as the mark of a refreshed record: it names the interface and runs
// once per refresh. Unsupported and initial types are skipped, and so is the record in aux_list
// although its type is a supported one. The function returns 1 even though none of these
// interfaces has an address, so the result does not reflect the single refreshes.
TEST_F(IpRegistry, ReadTcpipInfoRefreshesFamilies245Only) {
    for (const char* n : {"eth0", "eth1", "eth2", "eth3", "eth4"}) {
        net().add(Nic(n, std::string("02:1a:2b:3c:4d:5") + n[3], std::nullopt));
    }
    Add(tarvi.phy_list, "eth0", 1, NIC_TYPE_8311);
    Add(tarvi.phy_list, "eth1", 2, NIC_TYPE_UNSUPPORTED);
    Add(tarvi.phy_list, "eth2", 3, NIC_TYPE_8364);
    Add(tarvi.phy_list, "eth3", 4, NIC_TYPE_INITIAL);
    Add(tarvi.phy_list, "eth4", 5, NIC_TYPE_83620);
    Add(tarvi.aux_list, "eth1", 6, NIC_TYPE_8311);
    EXPECT_EQ(ReadTcpipInfo(), 1);
    EXPECT_EQ(machine.commands(), (std::vector<std::string>{"netstat -nr | grep eth0",
                                                            "netstat -nr | grep eth2",
                                                            "netstat -nr | grep eth4"}));
    // The semaphore stands at 1 when it is free, so the call must have given back the lock it
    // took.
    EXPECT_EQ(plat::semctl(tarvi.api_lock, 0, GETVAL), 1);
    EXPECT_EQ(machine.open_descriptors(), 0);
}

// ---------------------------------------------------------------------------------------------
// The exported query.

class GetIpAddrInfo : public IpRegistry {
protected:
    // The base set-up runs first because the machine and the lists it prepares are then filled
    // here. The old ifconfig style is chosen because the exported query gets address and mask from
    // ifconfig, and only that style prints the labels it looks for.
    void SetUp() override {
        IpRegistry::SetUp();
        net().set_ifconfig_style(sim::IfconfigStyle::Old);
        net().add(Nic("eth0", "02:1a:2b:3c:4d:5e", V4("10.1.2.3", "255.255.255.0", "10.1.2.255")));
        net().add(Nic("eth1", "02:1a:2b:3c:4d:5f", V4("192.168.7.9", "255.255.0.0", "192.168.255.255")));
        net().add_route(sim::Route4{"0.0.0.0", "10.1.2.254", "0.0.0.0", "UG", "eth0"});
        Add(tarvi.phy_list, "eth0", 1, NIC_TYPE_8311);
        Add(tarvi.aux_list, "eth1", 2, NIC_TYPE_8311);
        Add(tarvi.iscsi_list, "eth0", 3, NIC_TYPE_ISCSI);  // a list the query does not search
        net().add(Nic("eth2", "02:1a:2b:3c:4d:60", std::nullopt));  // no "addr:", no "Mask:"
        Add(tarvi.phy_list, "eth2", 4, NIC_TYPE_8311);
    }
};

TEST_F(GetIpAddrInfo, AnswersEveryTypeWithinTheCallersRoom) {
    struct Case {
        const char* what;
        u32 handle;
        u32 type;
        u32 room;
        u32 status;
        const char* text;  // the buffer afterwards; nullptr: untouched
        u32 length;
        std::vector<std::string> commands;
    };
    const std::vector<std::string> none;
    const std::vector<std::string> ifconfig0{"ifconfig eth0"};
    // The command column shows the order of the steps. A bad handle or type is refused before any
    // command runs, but a short buffer is noticed only after the probe, since the size needed
    // depends on the text found: 13 + 1 = 14 for the mask and 10 + 1 = 11 for the gateway.
    const Case cases[] = {
        {"address", 1, 0, 256, TARVI_OK, "10.1.2.3", 8, ifconfig0},
        {"mask", 1, 1, 256, TARVI_OK, "255.255.255.0", 13, ifconfig0},
        {"gateway", 1, 2, 256, TARVI_OK, "10.1.2.254", 10, {"netstat -nr | grep eth0"}},
        {"address of an aux record", 2, 0, 256, TARVI_OK, "192.168.7.9", 11, {"ifconfig eth1"}},
        // No gateway route: the probe's failure is not reported, only the column it saw last.
        {"no gateway route", 2, 2, 256, TARVI_OK, "0.0.0.0", 7, {"netstat -nr | grep eth1"}},
        {"no address printed", 4, 0, 256, TARVI_OK, "", 0, {"ifconfig eth2"}},
        {"no mask printed", 4, 1, 256, TARVI_OK, "", 0, {"ifconfig eth2"}},
        {"exact room", 1, 0, 9, TARVI_OK, "10.1.2.3", 8, ifconfig0},
        {"room one short", 1, 0, 8, TARVI_BUFSHORT, nullptr, 9, ifconfig0},
        {"no room", 1, 1, 0, TARVI_BUFSHORT, nullptr, 14, ifconfig0},
        {"gateway, short room", 1, 2, 4, TARVI_BUFSHORT, nullptr, 11, {"netstat -nr | grep eth0"}},
        {"type 3", 1, 3, 256, TARVI_INVALID_PARAMETER, nullptr, 256, none},
        {"type all ones", 1, 0xFFFFFFFFu, 256, TARVI_INVALID_PARAMETER, nullptr, 256, none},
        {"unknown handle", 99, 0, 256, TARVI_INVALID_HANDLE, nullptr, 256, none},
        {"handle 0", 0, 0, 256, TARVI_INVALID_HANDLE, nullptr, 256, none},
        {"child handle", 3, 0, 256, TARVI_INVALID_HANDLE, nullptr, 256, none},
    };
    for (const Case& c : cases) {
        machine.clear_trace();
        // The buffer is larger than the greatest room passed in, 256, so a write past the stated
        // room would still land inside the array and be seen as a changed marker byte.
        char buffer[300];
        std::memset(buffer, '#', sizeof buffer);
        uint32_t length = c.room;
        EXPECT_EQ(TarviGetIpAddrInfo(c.handle, c.type, buffer, &length), c.status) << c.what;
        EXPECT_EQ(length, c.length) << c.what;
        if (c.text != nullptr) {
            EXPECT_STREQ(buffer, c.text) << c.what;
            // Checks the bytes after the terminating zero, so padding the rest of the caller's
            // buffer with zeros would count as an error too.
            EXPECT_TRUE(AllBytes(buffer + std::strlen(c.text) + 1,
                                 sizeof buffer - std::strlen(c.text) - 1, '#')) << c.what;
        } else {
            EXPECT_TRUE(AllBytes(buffer, sizeof buffer, '#')) << c.what;
        }
        EXPECT_EQ(machine.commands(), c.commands) << c.what;
        EXPECT_EQ(machine.open_descriptors(), 0) << c.what;
        // The lock must be free again after each outcome, the refused calls included; a return
        // that kept it would block the next call into the library.
        EXPECT_EQ(plat::semctl(tarvi.api_lock, 0, GETVAL), 1) << c.what;
    }
}

// Fixes the order of the checks: library state, then handle, then pointers, then type. A null
// buffer is a request for the size and gives 256, whatever length was passed in. A null length is
// an error, but with an unknown handle the handle error comes first.
TEST_F(GetIpAddrInfo, NullPointersAndTheLibraryState) {
    uint32_t length = 7;
    EXPECT_EQ(TarviGetIpAddrInfo(1, 0, nullptr, &length), TARVI_OK);
    EXPECT_EQ(length, 256u);
    EXPECT_EQ(TarviGetIpAddrInfo(1, 9, nullptr, &length), TARVI_OK);  // the type is not asked yet
    char buffer[32] = {};
    EXPECT_EQ(TarviGetIpAddrInfo(1, 0, buffer, nullptr), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(TarviGetIpAddrInfo(99, 0, buffer, nullptr), TARVI_INVALID_HANDLE);  // lookup first
    EXPECT_TRUE(machine.commands().empty());

    // With the new output style there is no address to report: an empty text and success.
    net().set_ifconfig_style(sim::IfconfigStyle::New);
    length = sizeof buffer;
    EXPECT_EQ(TarviGetIpAddrInfo(1, 0, buffer, &length), TARVI_OK);
    EXPECT_EQ(length, 0u);
    EXPECT_STREQ(buffer, "");

    {
        // While this object exists the library counts as not initialised, which takes precedence
        // over the null pointers in the second call. The inner block ends that state before the
        // lock is checked.
        const support::NotInitialised not_yet;
        length = sizeof buffer;
        EXPECT_EQ(TarviGetIpAddrInfo(1, 0, buffer, &length), TARVI_TARVI_NOT_INITIALIZED);
        EXPECT_EQ(TarviGetIpAddrInfo(1, 0, nullptr, nullptr), TARVI_TARVI_NOT_INITIALIZED);
    }
    EXPECT_EQ(plat::semctl(tarvi.api_lock, 0, GETVAL), 1);
}

// The return values are discarded because other tests cover them. The calls run in the order of
// the expected messages, with the capture started first so that it also receives the lines of the
// first call.
TEST_F(GetIpAddrInfo, LogsAsTheSystemDoes) {
    LogCapture log;
    char buffer[64];
    uint32_t length = sizeof buffer;
    (void)TarviGetIpAddrInfo(1, 0, buffer, &length);
    (void)TarviGetIpAddrInfo(99, 0, buffer, &length);
    (void)TarviGetIpAddrInfo(1, 0, buffer, nullptr);
    (void)TarviGetIpAddrInfo(1, 0, nullptr, &length);
    (void)TarviGetIpAddrInfo(1, 7, buffer, &length);
    {
        const support::NotInitialised not_yet;
        (void)TarviGetIpAddrInfo(1, 0, buffer, &length);
    }
    const std::string text = log.text();
    // The level labels are padded to 12 characters, and the line ends differ: some messages end in
    // \r\n, others in \n alone. Both are part of the compared text and must be kept as they are.
    const char* expected[] = {
        "INFORMATION ", "Enter TarviGetIpAddrInfo()\r\n",
        "TarviGetIpAddrInfo: IPv4 address = 10.1.2.3\n",
        "DEBUG       ", "TarviGetIpAddrInfo() invalid adapter handle\r\n",
        "TarviGetIpAddrInfo(): NULL pointer\r\n",
        "TarviGetIpAddrInfo() required 256 bytes\r\n", "TarviGetIpAddrInfo() return TARVI_OK\r\n",
        "TarviGetIpAddrInfo(): invalid type\r\n",
        "DEBUG       ", "TarviGetIpAddrInfo() return TARVI_TARVI_NOT_INITIALIZED\r\n",
    };
    size_t at = 0;
    for (const char* e : expected) {
        // Each search starts behind the previous match, so the messages must appear in this order,
        // while other log lines may stand between them. Repeated texts such as the second DEBUG
        // label need a match of their own.
        size_t found = text.find(e, at);
        // This has to stop the test at once: continuing with npos as the position would make the
        // following searches meaningless.
        ASSERT_NE(found, std::string::npos) << "missing in order: " << e << "\nlog:\n" << text;
        at = found + std::strlen(e);
    }
}
