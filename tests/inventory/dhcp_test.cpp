// DHCP lease probes: dhclient and dhcpcd lease files, and the distribution's ifcfg files.
#include "inventory/dhcp.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/machine.h"
#include "tarvi.h"
#include "support/log_capture.h"

namespace {

// The places the probe searches, in its order: kShared, kDhcpDir, kDhclientDir, kDhcpcd, kDebian.
// The tests compare the recorded glob calls with this order. The shared file can hold blocks of
// several interfaces, so there the interface line inside a block has to tell them apart.
constexpr const char* kShared = "/var/lib/dhcp/dhclient.leases";
constexpr const char* kDhcpDir = "/var/lib/dhcp/dhclient-eth0.leases";
constexpr const char* kDhclientDir = "/var/lib/dhclient/dhclient-eth0.leases";
constexpr const char* kDhcpcd = "/var/lib/dhcpcd/dhcpcd-eth0.info";
constexpr const char* kDebian = "/var/lib/dhcp/dhclient.eth0.leases";
constexpr const char* kIp = "192.168.10.20";

// Asserts that the texts occur in the log in this order.
void ExpectInOrder(const std::string& log, const std::vector<std::string>& texts) {
    // The search goes on behind the previous match, so a text listed twice, such as the "DEBUG"
    // prefix in the IsDHCP test, must really occur twice. A failed ASSERT leaves only this helper;
    // the calling test goes on.
    size_t at = 0;
    for (const std::string& t : texts) {
        size_t found = log.find(t, at);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << t << "\nlog:\n" << log;
        at = found + t.size();
    }
}

// The simulated clock in whole seconds, the unit in which the lease files give their times.
std::int64_t Now(const sim::Machine& m) { return static_cast<std::int64_t>(m.now_us() / 1000000); }

// The time at which every new machine's clock starts.
std::int64_t StartTime() {
    // A throwaway machine, so that a table of cases can be filled with dates before the loop makes
    // the machine for each case. This works only as long as every new machine starts at the same
    // time.
    sim::Machine m;
    return Now(m);
}

// A date as dhclient writes it in its lease file: weekday and UTC date and time.
std::string DhclientDate(std::int64_t t) {
    time_t tt = static_cast<time_t>(t);
    struct tm tm {};
    // Lease dates are in UTC; local time here would shift each end by the host's zone offset.
    gmtime_r(&tt, &tm);
    char text[64];
    // %w gives the weekday as one digit with Sunday as 0, so 1369053296 becomes "1 2013/05/20
    // 12:34:56", a Monday.
    std::strftime(text, sizeof text, "%w %Y/%m/%d %H:%M:%S", &tm);
    return text;
}

// One lease as dhclient writes it.
std::string DhclientLease(const std::string& iface, const std::string& ip, const std::string& expire) {
    // The expire text goes in as given, with a semicolon after it, so that cases can pass "never",
    // an epoch form or a malformed value. The renew and rebind dates stay fixed whatever the
    // expire line says.
    return "lease {\n"
           "  interface \"" + iface + "\";\n"
           "  fixed-address " + ip + ";\n"
           "  option subnet-mask 255.255.255.0;\n"
           "  option routers 192.168.10.1;\n"
           "  option dhcp-lease-time 7200;\n"
           "  option dhcp-message-type 5;\n"
           "  option domain-name-servers 192.168.10.1;\n"
           "  option dhcp-server-identifier 192.168.10.1;\n"
           "  option domain-name \"example.net\";\n"
           "  renew 4 2025/12/31 23:00:00;\n"
           "  rebind 4 2025/12/31 23:30:00;\n"
           "  expire " + expire + ";\n"
           "}\n";
}

// Takes the end in epoch seconds, for tests that need only a valid date at some distance from the
// clock.
std::string DhclientLeaseEnding(const std::string& iface, const std::string& ip, std::int64_t end) {
    return DhclientLease(iface, ip, DhclientDate(end));
}

// An information file as dhcpcd writes it; the lease runs from leased_from for lease_time.
std::string DhcpcdInfo(const std::string& iface, const std::string& ip, const std::string& leased_from,
                       const std::string& lease_time) {
    // This format has no end date: the end is LEASEDFROM plus LEASETIME. Both are passed as text,
    // so that cases can give a value with trailing characters or one that overflows.
    return "IPADDR='" + ip + "'\n"
           "NETMASK='255.255.255.0'\n"
           "NETWORK='192.168.10.0'\n"
           "BROADCAST='192.168.10.255'\n"
           "ROUTES=''\n"
           "GATEWAYS='192.168.10.1'\n"
           "DNSSERVERS='192.168.10.1'\n"
           "DHCPSID='192.168.10.1'\n"
           "LEASEDFROM='" + leased_from + "'\n"
           "LEASETIME='" + lease_time + "'\n"
           "RENEWALTIME='3600'\n"
           "REBINDTIME='6300'\n"
           "INTERFACE='" + iface + "'\n"
           "CLASSID='dhcpcd 3.2.3'\n"
           "DHCPCHADDR='02:00:00:aa:bb:01'\n";
}

}  // namespace

// Checks the conversion of a UTC calendar date to epoch seconds, first against fixed numbers and
// then against the C library.
TEST(DhclientExpireTime, WorkedExamplesAndTheCalendar) {
    struct Case {
        u32 year, month, day, hour, minute, second;
        u32 expected;
    };
    // The rows sit on the edges. The two dates in 2000 are one day apart, 951868800 - 951782400 =
    // 86400, so 29 February is followed directly by 1 March. The 2012 row is the last second of a
    // leap day. The 2099 row, 4102444799, is above 2147483647 and would not fit a signed 32-bit
    // result.
    const Case cases[] = {
        {2013, 5, 20, 12, 34, 56, 1369053296u}, {2012, 2, 29, 23, 59, 59, 1330559999u},
        {1970, 1, 1, 0, 0, 0, 0u},              {2000, 2, 29, 0, 0, 0, 951782400u},
        {2000, 3, 1, 0, 0, 0, 951868800u},      {2026, 1, 1, 0, 0, 0, 1767225600u},
        {2099, 12, 31, 23, 59, 59, 4102444799u},
    };
    for (const Case& c : cases) {
        u32 end = 0;
        // Success has to come from the return value, since 0 is a valid end: it is the result for
        // 1970-01-01 00:00:00.
        ASSERT_TRUE(DhclientExpireTime(c.year, c.month, c.day, c.hour, c.minute, c.second, &end));
        EXPECT_EQ(end, c.expected) << c.year << "-" << c.month << "-" << c.day;
    }
    // Every first and last day of every month of the years the rule covers, against timegm.
    static constexpr u32 kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Between 1970 and 2099 a year is a leap year exactly when 4 divides it: 2000 is one because
    // 400 divides it, and the first exception, 2100, lies just outside the range.
    for (u32 year = 1970; year <= 2099; ++year) {
        for (u32 month = 1; month <= 12; ++month) {
            u32 last = kMonthDays[month - 1] + ((month == 2 && year % 4 == 0) ? 1 : 0);
            for (u32 day : {1u, last}) {
                struct tm tm {};
                // struct tm counts years from 1900 and months from 0, so January 2026 is 126 and
                // 0. timegm reads the fields as UTC, so the host's time zone does not affect the
                // comparison.
                tm.tm_year = static_cast<int>(year) - 1900;
                tm.tm_mon = static_cast<int>(month) - 1;
                tm.tm_mday = static_cast<int>(day);
                tm.tm_hour = 13;
                tm.tm_min = 5;
                tm.tm_sec = 7;
                u32 end = 0;
                ASSERT_TRUE(DhclientExpireTime(year, month, day, 13, 5, 7, &end));
                ASSERT_EQ(end, static_cast<u32>(timegm(&tm))) << year << "-" << month << "-" << day;
            }
        }
    }
    // The 77 is a marker: a refused month, 0 or 13, must return false and leave the caller's value
    // as it was.
    u32 end = 77;
    EXPECT_FALSE(DhclientExpireTime(2026, 0, 1, 0, 0, 0, &end));
    EXPECT_FALSE(DhclientExpireTime(2026, 13, 1, 0, 0, 0, &end));
    EXPECT_EQ(end, 77u);
}

// Runs each of the five places through a live, an expired and a missing lease, and checks the
// calls the probe makes as well as its answer.
TEST(IsUsingDHCP, LeaseStatesInEveryLeaseFileKind) {
    enum State { Live, Expired, Missing };
    const char* paths[] = {kShared, kDhcpDir, kDhclientDir, kDhcpcd, kDebian};
    for (const char* path : paths) {
        for (State state : {Live, Expired, Missing}) {
            // A fresh machine for each combination, so that no file is left over and the traces
            // hold the calls of one probe only.
            sim::Machine m;
            const std::int64_t now = Now(m);
            // Compares pointers, not text. That works because the array is filled from these same
            // constants.
            const bool dhcpcd = path == kDhcpcd;
            if (state != Missing) {
                // Both formats get the same end: the dhcpcd file starts at end - 7200 and runs for
                // 7200 seconds, while the dhclient file names the end directly.
                const std::int64_t end = state == Live ? now + 3600 : now - 60;
                m.write_file(path, dhcpcd ? DhcpcdInfo("eth0", kIp, std::to_string(end - 7200), "7200")
                                          : DhclientLeaseEnding("eth0", kIp, end));
            }
            EXPECT_EQ(IsUsingDHCP("eth0", kIp), state == Live ? 1 : 0) << path << " " << state;
            // All five patterns are expanded even when an early file already holds a live lease,
            // because the latest end over all files decides the answer.
            EXPECT_EQ(m.trace_of("glob"),
                      (std::vector<std::string>{kShared, kDhcpDir, kDhclientDir, kDhcpcd, kDebian}));
            // Only a path that the expansion returned is opened, so a missing file causes no open
            // at all.
            EXPECT_EQ(m.trace_of("fopen"),
                      state == Missing ? std::vector<std::string>{} : std::vector<std::string>{path});
            // The probe reads the files itself and starts no program.
            EXPECT_TRUE(m.commands().empty());
            EXPECT_EQ(m.open_descriptors(), 0);
        }
    }
}

// The rules for blocks: a block counts only once its closing line is read, and it needs its own
// interface line. A later complete block of the same interface replaces the earlier one, even when
// its address differs and the match is lost. A block of another interface changes nothing.
TEST(IsUsingDHCP, DhclientLeasesCountForTheirInterfaceAndAddressOnly) {
    struct Case {
        const char* what;
        std::string file;  // contents of the shared lease file, for eth1 with 10.0.0.5
        int expected;
    };
    // Taken before the loop because the table below needs dates; each machine in the loop starts
    // at this same time.
    const std::int64_t now = StartTime();
    const std::string live = DhclientDate(now + 600);
    const std::string gone = DhclientDate(now - 600);
    // The lease helper adds a semicolon, so the epoch rows read "expire epoch N; # some date;" and
    // the number ends at the first semicolon. With an x between number and semicolon the value is
    // not a number, and the block gives no live lease.
    const Case cases[] = {
        {"matching live lease", DhclientLease("eth1", "10.0.0.5", live), 1},
        {"another interface", DhclientLease("eth2", "10.0.0.5", live), 0},
        {"another address", DhclientLease("eth1", "10.0.0.6", live), 0},
        {"address that only begins alike", DhclientLease("eth1", "10.0.0.50", live), 0},
        {"interface name that begins with eth1", DhclientLease("eth10", "10.0.0.5", live), 0},
        {"interface name that eth1 begins with", DhclientLease("eth", "10.0.0.5", live), 0},
        {"expire never", DhclientLease("eth1", "10.0.0.5", "never"), 0},
        {"expire in epoch form",
         DhclientLease("eth1", "10.0.0.5", "epoch " + std::to_string(now + 600) + "; # some date"), 1},
        {"expire in epoch form, over",
         DhclientLease("eth1", "10.0.0.5", "epoch " + std::to_string(now - 1) + "; # some date"), 0},
        {"expire in epoch form with trailing characters",
         DhclientLease("eth1", "10.0.0.5", "epoch " + std::to_string(now + 600) + "x"), 0},
        {"expired lease", DhclientLease("eth1", "10.0.0.5", gone), 0},
        // The interface's last block is its lease.
        {"live lease, then an expired one", DhclientLease("eth1", "10.0.0.5", live) +
                                                DhclientLease("eth1", "10.0.0.5", gone), 0},
        {"expired lease, then a live one", DhclientLease("eth1", "10.0.0.5", gone) +
                                               DhclientLease("eth1", "10.0.0.5", live), 1},
        {"lease without its closing line",
         "lease {\n  interface \"eth1\";\n  fixed-address 10.0.0.5;\n  expire " + live + ";\n", 0},
        {"lease without an interface line",
         "lease {\n  fixed-address 10.0.0.5;\n  expire " + live + ";\n}\n", 0},
        {"lines outside a lease block",
         "  interface \"eth1\";\n  fixed-address 10.0.0.5;\n  expire " + live + ";\n", 0},
        {"a later lease of another interface does not clear the match",
         DhclientLease("eth1", "10.0.0.5", live) + DhclientLease("eth2", "10.0.0.9", gone), 1},
        {"a later lease of another address replaces it",
         DhclientLease("eth1", "10.0.0.5", live) + DhclientLease("eth1", "10.0.0.9", live), 0},
        {"an unclosed last block does not replace it",
         DhclientLease("eth1", "10.0.0.5", live) + "lease {\n  interface \"eth1\";\n"
                                                    "  fixed-address 10.0.0.9;\n", 1},
    };
    for (const Case& c : cases) {
        sim::Machine m;
        m.write_file(kShared, c.file);
        EXPECT_EQ(IsUsingDHCP("eth1", "10.0.0.5"), c.expected) << c.what;
        EXPECT_EQ(m.open_descriptors(), 0);
    }
}

namespace {

// A file that cannot be opened gives an empty string and no error, so the caller has to check the
// result before it uses it.
std::string DataFile(const std::string& name) {
    std::ifstream in(std::string(TARVI_TEST_DATA) + "/dhcp/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// Lease files as ISC dhclient 4.4 wrote them, serving dc1 (10.77.1.58) and dc10 (10.77.10.58)
// from dnsmasq with 120 s leases: bound.leases just after dc10 was bound (02:23:48, ending
// 02:25:48); renewed.leases after both were renewed (dc1 to 02:26:40, dc10 to 02:26:43);
// released.leases after "dhclient -r" at 02:24:59; epoch.leases with "db-time-format local;",
// dc1 bound until epoch 1798338422 and then released at 1798338303. The client takes the
// interface's last lease block in the file as its lease.
TEST(IsUsingDHCP, LeaseFilesAsTheClientWritesThem) {
    struct Case {
        const char* what;
        std::string file;
        std::int64_t now;
        const char* name;
        const char* ip;
        int expected;
    };
    const std::string bound = DataFile("bound.leases");
    const std::string renewed = DataFile("renewed.leases");
    const std::string released = DataFile("released.leases");
    const std::string epoch = DataFile("epoch.leases");
    // Keeps the text up to and including the first closing line; the 2 covers the brace and the
    // line feed. What remains is the bound lease that runs until 1798338422.
    const std::string epoch_bound = epoch.substr(0, epoch.find("}\n") + 2);  // before the release
    // An unread data file would make every row that expects 0 pass for no reason, so the test
    // stops here.
    ASSERT_FALSE(bound.empty() || renewed.empty() || released.empty() || epoch.empty());
    // The times lie close to the ends in the files. The first dc10 lease ends at 02:25:48, which
    // is 1798338348, so 1798338349 is one second too late. After the renewal dc1 ends at
    // 1798338400 and dc10 at 1798338403, so at 1798338401 one is over and the other still runs.
    const Case cases[] = {
        {"bound", bound, 1798338230, "dc10", "10.77.10.58", 1},
        {"another interface's lease with a longer name", bound, 1798338230, "dc1", "10.77.10.58", 0},
        {"expired", bound, 1798338349, "dc10", "10.77.10.58", 0},
        {"renewed, past the first lease's end", renewed, 1798338360, "dc1", "10.77.1.58", 1},
        {"renewed, the other interface", renewed, 1798338360, "dc10", "10.77.10.58", 1},
        {"shared prefix in one file", renewed, 1798338360, "dc1", "10.77.10.58", 0},
        {"renewal over", renewed, 1798338401, "dc1", "10.77.1.58", 0},
        {"renewal over for one interface only", renewed, 1798338401, "dc10", "10.77.10.58", 1},
        {"released", released, 1798338300, "dc1", "10.77.1.58", 0},
        {"released, the other interface", released, 1798338300, "dc10", "10.77.10.58", 0},
        {"epoch dates, bound", epoch_bound, 1798338303, "dc1", "10.77.1.58", 1},
        {"epoch dates, released", epoch, 1798338304, "dc1", "10.77.1.58", 0},
    };
    for (const Case& c : cases) {
        sim::Machine m;
        // Moves the clock from the start time to the moment of the case. The difference is cast to
        // unsigned, so a case must not lie before the start time, or it would become a huge step
        // forward.
        m.advance_us(static_cast<std::uint64_t>(c.now - Now(m)) * 1000000u);
        m.write_file(kShared, c.file);
        EXPECT_EQ(IsUsingDHCP(c.name, c.ip), c.expected) << c.what;
        // Debian's per-interface file is read too.
        m.remove(kShared);
        // The file is named after the interface that is asked about, but the interface line inside
        // still decides: dhclient.dc1.leases with only a dc10 lease in it answers 0 for dc1.
        m.write_file(std::string("/var/lib/dhcp/dhclient.") + c.name + ".leases", c.file);
        EXPECT_EQ(IsUsingDHCP(c.name, c.ip), c.expected) << c.what << ", Debian's file";
    }
}

TEST(IsUsingDHCP, TheLeaseThatEndsLastDecidesAcrossFiles) {
    sim::Machine m;
    const std::int64_t now = Now(m);
    // The three ends are now - 10, now + 2 and now - 100 + 99 = now - 1. The live lease lies in
    // the middle of the search order, so neither a rule that takes the first file nor one that
    // takes the last would answer 1.
    m.write_file(kShared, DhclientLeaseEnding("eth0", kIp, now - 10));
    m.write_file(kDhclientDir, DhclientLeaseEnding("eth0", kIp, now + 2));
    m.write_file(kDhcpcd, DhcpcdInfo("eth0", kIp, std::to_string(now - 100), "99"));
    EXPECT_EQ(IsUsingDHCP("eth0", kIp), 1);
    m.advance_us(1000000);
    EXPECT_EQ(IsUsingDHCP("eth0", kIp), 1);
    m.advance_us(1000000);  // now equals the latest end: the lease is over
    EXPECT_EQ(IsUsingDHCP("eth0", kIp), 0);
}

// A dhcpcd file counts only when address, interface, lease start and lease time can all be read
// and the first two match.
TEST(IsUsingDHCP, DhcpcdLeasesNeedAllFourValues) {
    struct Case {
        const char* what;
        std::string file;
        int expected;
    };
    const std::int64_t now = StartTime();
    const std::string from = std::to_string(now - 600);
    const std::string full = DhcpcdInfo("eth0", kIp, from, "3600");
    // The end itself is already over: now - 3600 + 3600 is now and gives 0, while now - 3599 +
    // 3600 is now + 1 and gives 1. In the row with two lease times the first one makes the end now
    // - 600 + 60, which is past; the second, 86400, would have made the lease live. Values must
    // stand in single quotes, but blanks after the closing quote do no harm.
    const Case cases[] = {
        {"complete live lease", full, 1},
        {"lease ending now", DhcpcdInfo("eth0", kIp, std::to_string(now - 3600), "3600"), 0},
        {"lease ending in a second", DhcpcdInfo("eth0", kIp, std::to_string(now - 3599), "3600"), 1},
        {"lease time with trailing characters", DhcpcdInfo("eth0", kIp, from, "3600s"), 0},
        {"lease start that overflows", DhcpcdInfo("eth0", kIp, "99999999999999999999999", "3600"), 0},
        {"another interface", DhcpcdInfo("eth1", kIp, from, "3600"), 0},
        {"another address", DhcpcdInfo("eth0", "192.168.10.21", from, "3600"), 0},
        {"no lease start", "IPADDR='" + std::string(kIp) + "'\nLEASETIME='3600'\nINTERFACE='eth0'\n", 0},
        {"only the first lease time counts",
         "LEASETIME='60'\n" + DhcpcdInfo("eth0", kIp, from, "86400"), 0},
        {"values without quotes", "IPADDR=" + std::string(kIp) + "\nLEASEDFROM=" + from +
                                      "\nLEASETIME=3600\nINTERFACE=eth0\n", 0},
        {"trailing blanks after the value", "IPADDR='" + std::string(kIp) + "'  \nLEASEDFROM='" +
                                                from + "'\t\nLEASETIME='3600' \nINTERFACE='eth0'\n", 1},
    };
    for (const Case& c : cases) {
        sim::Machine m;
        m.write_file(kDhcpcd, c.file);
        EXPECT_EQ(IsUsingDHCP("eth0", kIp), c.expected) << c.what;
    }
}

// Interface names go into glob patterns, so the probe has to escape the characters that glob
// treats specially.
TEST(IsUsingDHCP, PatternCharactersInTheNameMatchOnlyThemselves) {
    // Read as a pattern, each of these names matches eth0; in the last one the backslash would
    // simply quote the h.
    for (const char* name : {"eth*", "e?h0", "eth[0]", "et\\h0"}) {
        sim::Machine m;
        const std::int64_t now = Now(m);
        const std::string own = std::string("/var/lib/dhcp/dhclient-") + name + ".leases";
        m.write_file(own, DhclientLeaseEnding(name, kIp, now + 600));
        // A file that the name would match as a pattern holds a lease that would count too.
        m.write_file(kDhcpDir, DhclientLeaseEnding(name, kIp, now + 600));
        EXPECT_EQ(IsUsingDHCP(name, kIp), 1) << name;
        // The answer would be 1 with either file, so only the trace of opened files shows that the
        // name was taken literally.
        EXPECT_EQ(m.trace_of("fopen"), std::vector<std::string>{own}) << name;
    }
    sim::Machine m;
    (void)IsUsingDHCP("eth*", kIp);
    // Entry 1 is the second pattern in search order. The doubled backslash in the source is one
    // character, the escape before the star. The pattern is recorded although this machine has no
    // files.
    EXPECT_EQ(m.trace_of("glob")[1], "/var/lib/dhcp/dhclient-eth\\*.leases");
}

// An expansion that fails ends the whole probe with 0, while a file that cannot be opened only
// drops out of the search. Both files hold leases that run until now + 600, so each 0 below comes
// from a failure and not from an ended lease.
TEST(IsUsingDHCP, FailuresAnswerZeroAndUnreadableFilesAreSkipped) {
    sim::Machine m;
    LogCapture log;
    const std::int64_t now = Now(m);
    m.write_file(kShared, DhclientLeaseEnding("eth0", kIp, now + 600));
    m.write_file(kDhcpcd, DhcpcdInfo("eth0", kIp, std::to_string(now), "600"));

    // An expansion that fails ends the probe, whatever the other sources hold.
    m.inject(std::string("glob:") + kDhcpDir, EACCES);
    EXPECT_EQ(IsUsingDHCP("eth0", kIp), 0);
    EXPECT_NE(log.text().find("IsUsingDHCP: return 0 at location 1.\n"), std::string::npos);
    // The shared pattern and the failing one: the remaining three are not expanded, and the live
    // lease in the shared file does not rescue the answer.
    EXPECT_EQ(m.trace_of("glob").size(), 2u);

    m.inject(std::string("glob:") + kShared, ENOMEM);
    EXPECT_EQ(IsUsingDHCP("eth0", kIp), 0);

    // An injected error is used up by the call it hits, which is why the same one is set again two
    // lines further down.
    m.inject(std::string("fopen:") + kShared, EACCES);
    EXPECT_EQ(IsUsingDHCP("eth0", kIp), 1);  // the dhcpcd file still counts
    m.inject(std::string("fopen:") + kShared, EACCES);
    m.inject(std::string("fopen:") + kDhcpcd, EACCES);
    EXPECT_EQ(IsUsingDHCP("eth0", kIp), 0);

    // Without a time no lease can be judged live, so the answer is 0 although both files can be
    // read again.
    m.set_clock_broken(true);
    EXPECT_EQ(IsUsingDHCP("eth0", kIp), 0);
    m.set_clock_broken(false);
    EXPECT_EQ(IsUsingDHCP(nullptr, kIp), 0);
    EXPECT_EQ(IsUsingDHCP("eth0", nullptr), 0);
    // Covers all the probes above: none of the failure paths may leave a file open.
    EXPECT_EQ(m.open_descriptors(), 0);
}

// The lease ended five seconds ago, so the search runs through to the end and logs each step on
// the way.
TEST(IsUsingDHCP, LogsItsSearch) {
    sim::Machine m;
    LogCapture log;
    m.write_file(kDhcpDir, DhclientLeaseEnding("eth0", kIp, Now(m) - 5));
    EXPECT_EQ(IsUsingDHCP("eth0", kIp), 0);
    // Each pattern is logged, but a file_name line appears only for the one file that exists,
    // straight after its pattern. Location 2 marks a completed search without a live lease;
    // location 1 is the exit after a failed expansion.
    ExpectInOrder(log.text(), {
        "INFORMATION ", "IsUsingDHCP: ip_addr = 192.168.10.20.\n",
        "IsUsingDHCP: /var/lib/dhcp/dhclient.leases.\n",
        "IsUsingDHCP: /var/lib/dhcp/dhclient-eth0.leases.\n",
        "IsUsingDHCP: file_name = /var/lib/dhcp/dhclient-eth0.leases.\n",
        "IsUsingDHCP: /var/lib/dhclient/dhclient-eth0.leases.\n",
        "IsUsingDHCP: /var/lib/dhcpcd/dhcpcd-eth0.info.\n",
        "IsUsingDHCP: /var/lib/dhcp/dhclient.eth0.leases.\n",
        "IsUsingDHCP: return 0 at location 2.\n",
    });
}

namespace {

// The places in the order IsDHCP tries them: the second is opened only when the first cannot be.
constexpr const char* kRedHat = "/etc/sysconfig/network-scripts/ifcfg-eth0";
constexpr const char* kSuse = "/etc/sysconfig/network/ifcfg-eth0";

// All other fields stay zero, since the tests need only the service name, from which the name of
// the ifcfg file is built.
ADAPTER NamedAdapter(const char* name) {
    ADAPTER a{};
    std::snprintf(a.service_name, sizeof a.service_name, "%s", name);
    return a;
}

}  // namespace

// The first BOOTPROTO line that has a value decides, and the value must be dhcp as a whole, in
// either case and with or without quotes.
TEST(IsDHCP, ReadsTheFirstBootProtocolOfTheInterfaceFile) {
    struct Case {
        std::string file;
        int expected;
    };
    const std::string head = "TYPE=Ethernet\nNAME=eth0\nDEVICE=eth0\n";
    // The key must start its line, so a leading blank hides it. The comparison takes in the rest
    // of the line: dhcp4 fails, and so does a quoted dhcp with a remark behind it. A static line
    // followed by a dhcp line gives 0, because the search stops at the first value.
    const Case cases[] = {
        {head + "BOOTPROTO=dhcp\nONBOOT=yes\n", 1},
        {head + "BOOTPROTO=\"DHCP\"\n", 1},
        {head + "BOOTPROTO='DHCP'\n", 1},
        {"bootproto=Dhcp\n", 1},
        {"BOOTPROTO=dhcp", 1},  // no line feed at the end of the file
        {head + "BOOTPROTO=static\nIPADDR=10.1.2.3\n", 0},
        {head + "BOOTPROTO=none\n", 0},
        {head + "ONBOOT=yes\n", 0},
        {"BOOTPROTO=static\nBOOTPROTO=dhcp\n", 0},
        {"BOOTPROTO=\nBOOTPROTO=dhcp\n", 1},  // a key without a value is passed over
        {"BOOTPROTO=dhcp4\n", 0},
        {"BOOTPROTO=\"dhcp\" # from the installer\n", 0},
        {" BOOTPROTO=dhcp\n", 0},
        {"BOOTPROTO\n", 0},
    };
    for (const Case& c : cases) {
        sim::Machine m;
        m.write_file(kRedHat, c.file);
        const ADAPTER a = NamedAdapter("eth0");
        EXPECT_EQ(IsDHCP(&a), c.expected) << c.file;
        // The second place is not tried once the first file has been opened, even when that file
        // gives no protocol at all.
        EXPECT_EQ(m.trace_of("fopen"), std::vector<std::string>{kRedHat});
        EXPECT_EQ(m.open_descriptors(), 0);
    }
}

TEST(IsDHCP, FallsBackToTheSecondPlace) {
    sim::Machine m;
    LogCapture log;
    const ADAPTER a = NamedAdapter("eth0");
    m.write_file(kSuse, "BOOTPROTO='dhcp'\nSTARTMODE='auto'\n");
    EXPECT_EQ(IsDHCP(&a), 1);
    EXPECT_EQ(m.trace_of("fopen"), (std::vector<std::string>{kRedHat, kSuse}));
    // The 2 in the message is the error number ENOENT, no such file.
    ExpectInOrder(log.text(), {
        "DEBUG       ",
        "IsDHCP() fopen() /etc/sysconfig/network-scripts/ifcfg-eth0 failed! 2\n",
        "DEBUG       ", "Could be SuSe. Try again.\n",
    });

    m.write_file(kRedHat, "BOOTPROTO=static\n");  // the first place wins when it is there
    // The other file still says dhcp, so a 0 here shows that the two files are not combined.
    EXPECT_EQ(IsDHCP(&a), 0);

    m.remove(kRedHat);
    m.remove(kSuse);
    EXPECT_EQ(IsDHCP(&a), 0);
    // The log still holds the lines of the first call. The new one is the failure for the second
    // place, which was opened successfully the first time and not tried the second time.
    ExpectInOrder(log.text(), {
        "IsDHCP() fopen() /etc/sysconfig/network-scripts/ifcfg-eth0 failed! 2\n",
        "Could be SuSe. Try again.\n",
        "IsDHCP() fopen() /etc/sysconfig/network/ifcfg-eth0 failed! 2\n",
    });
    EXPECT_EQ(m.open_descriptors(), 0);
}

// The service name becomes part of a path, so a name with slashes in it must not select a file
// elsewhere.
TEST(IsDHCP, ANameThatLeavesTheDirectoryOpensNothing) {
    sim::Machine m;
    m.write_file("/etc/sysconfig/secret", "BOOTPROTO=dhcp\n");
    m.make_dir("/etc/sysconfig/network-scripts/ifcfg-x");  // a way up, were the name followed
    // Followed literally, ifcfg-x/../../secret climbs from network-scripts to /etc/sysconfig and
    // reaches the file written above, which would answer 1.
    const ADAPTER a = NamedAdapter("x/../../secret");
    EXPECT_EQ(IsDHCP(&a), 0);
    EXPECT_EQ(IsDHCP(nullptr), 0);
    // Checks that the name is refused before any open, and not merely that the answer is 0; the
    // same holds for a null adapter.
    EXPECT_TRUE(m.trace_of("fopen").empty());
}
