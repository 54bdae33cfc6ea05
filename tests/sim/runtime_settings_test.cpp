// The simulated drivers' run-time settings and statistics, the settings-file faults, and the
// host commands that read packet counts and iSCSI sessions.
#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/chip.h"
#include "sim/machine.h"
#include "sim/net.h"

namespace {

// Fixture of one simulated machine with a single port and an open control socket. The member order
// matters: m is built before eth0, which refers into it, and the destructor body closes fd while
// the machine still exists.
struct Stack {
    Stack() : eth0(m.net().add(sim::Kr3("eth0", "00:10:18:aa:bb:cc"))) {
        fd = plat::socket(AF_INET, SOCK_DGRAM, 0);
    }
    ~Stack() { plat::close(fd); }
    // Sends any ethtool block through the platform seam and turns the result into 0 or the errno
    // value, so a test can compare directly with EPERM or EINVAL. The block's first field must
    // already hold the command, and replies are written back into the block.
    int Ethtool(void* block) {
        ifreq r{};
        std::snprintf(r.ifr_name, sizeof r.ifr_name, "eth0");
        r.ifr_data = static_cast<char*>(block);
        return plat::ioctl(fd, SIOCETHTOOL, &r) == 0 ? 0 : errno;
    }
    int Value(std::uint32_t cmd, std::uint32_t data = 0) {
        ethtool_value v{cmd, data};
        return Ethtool(&v);
    }
    // Reads a flag with a get command. A failed call is reported as a test failure and, as data
    // starts at 0, reads as off.
    bool On(std::uint32_t cmd) {
        ethtool_value v{cmd, 0};
        EXPECT_EQ(Ethtool(&v), 0);
        return v.data != 0;
    }
    sim::Machine m;
    sim::Interface& eth0;
    int fd = -1;
};

TEST(SimSettings, OffloadsFollowTheKernelsDependencies) {
    Stack s;
    EXPECT_TRUE(s.On(ETHTOOL_GTSO));
    // Only checksumming is switched off here; scatter-gather and segmentation offload drop as a
    // consequence, while receive checksumming stays on.
    ASSERT_EQ(s.Value(ETHTOOL_STXCSUM, 0), 0);
    EXPECT_FALSE(s.On(ETHTOOL_GSG)) << "scatter-gather needs transmit checksumming";
    EXPECT_FALSE(s.On(ETHTOOL_GTSO));
    EXPECT_TRUE(s.On(ETHTOOL_GRXCSUM));
    // The request succeeds although the flag stays off: the wish is remembered, and it takes
    // effect once checksumming is back.
    ASSERT_EQ(s.Value(ETHTOOL_STSO, 1), 0);
    EXPECT_FALSE(s.On(ETHTOOL_GTSO)) << "asked for without its needs it stays off";
    ASSERT_EQ(s.Value(ETHTOOL_STXCSUM, 1), 0);
    EXPECT_TRUE(s.On(ETHTOOL_GSG));
    EXPECT_TRUE(s.On(ETHTOOL_GTSO)) << "what was asked for returns with its needs";
    // Without privilege a set fails with EPERM and changes nothing, but reads still work.
    s.m.hardware().set_privileged(false);
    EXPECT_EQ(s.Value(ETHTOOL_SSG, 0), EPERM);
    EXPECT_TRUE(s.On(ETHTOOL_GSG));
}

TEST(SimSettings, LinkSettingsAreCheckedAndTheLinkShowsThem) {
    Stack s;
    ethtool_cmd c{};
    c.cmd = ETHTOOL_SSET;
    c.autoneg = AUTONEG_DISABLE;
    ethtool_cmd_speed_set(&c, 100);
    c.duplex = DUPLEX_HALF;
    ASSERT_EQ(s.Ethtool(&c), 0);
    // Clearing the block makes sure that the values checked below come from the driver and not
    // from the request.
    c = {};
    c.cmd = ETHTOOL_GSET;
    ASSERT_EQ(s.Ethtool(&c), 0);
    EXPECT_EQ(ethtool_cmd_speed(&c), 100u);
    EXPECT_EQ(c.duplex, DUPLEX_HALF);
    EXPECT_EQ(c.autoneg, AUTONEG_DISABLE);

    // The block still holds AUTONEG_DISABLE from the read, so the speed is a forced one and 10000
    // is refused.
    c.cmd = ETHTOOL_SSET;
    ethtool_cmd_speed_set(&c, 10000);  // not a mode of this port
    c.duplex = DUPLEX_FULL;
    EXPECT_EQ(s.Ethtool(&c), EINVAL);
    // With autonegotiation on, the stale speed of 10000 in the block is ignored; the link comes up
    // at the best advertised mode, 100 full.
    c.autoneg = AUTONEG_ENABLE;
    c.advertising = ADVERTISED_100baseT_Full | ADVERTISED_10baseT_Full;
    ASSERT_EQ(s.Ethtool(&c), 0);
    EXPECT_EQ(s.eth0.ethtool.speed, 100u);
    EXPECT_EQ(s.eth0.ethtool.duplex, DUPLEX_FULL);
    c.advertising = ADVERTISED_10000baseT_Full;
    EXPECT_EQ(s.Ethtool(&c), EINVAL) << "a mode the port does not support";
    // A refused request is traced too, with the fields as the caller sent them: 0x1000 is the
    // 10000baseT_Full bit.
    EXPECT_EQ(s.m.trace_of("ethtool").back(),
              "SSET eth0 autoneg 1 speed 10000 duplex 1 advertising 0x1000");
}

TEST(SimSettings, RingsWakeAndCoalescingKeepWhatTheKernelAllows) {
    Stack s;
    ethtool_ringparam r{};
    r.cmd = ETHTOOL_GRINGPARAM;
    ASSERT_EQ(s.Ethtool(&r), 0);
    r.cmd = ETHTOOL_SRINGPARAM;
    // One above the maximum is refused and the maximum itself accepted, which pins the limit as
    // inclusive. The other ring sizes are sent back as they were read.
    r.rx_pending = r.rx_max_pending + 1;
    EXPECT_EQ(s.Ethtool(&r), EINVAL);
    r.rx_pending = r.rx_max_pending;
    EXPECT_EQ(s.Ethtool(&r), 0);
    EXPECT_EQ(s.eth0.ethtool.rx_pending, r.rx_max_pending);

    ethtool_wolinfo w{};
    w.cmd = ETHTOOL_SWOL;
    w.wolopts = 0x2;  // unicast wake: not offered
    EXPECT_EQ(s.Ethtool(&w), EINVAL);
    w.wolopts = 0x20;
    // The password field is exactly six bytes, so it is copied and compared without a terminator.
    std::memcpy(w.sopass, "secret", 6);
    EXPECT_EQ(s.Ethtool(&w), 0);
    w = {};
    w.cmd = ETHTOOL_GWOL;
    ASSERT_EQ(s.Ethtool(&w), 0);
    EXPECT_EQ(std::memcmp(w.sopass, "secret", 6), 0);

    ethtool_coalesce c{};
    c.cmd = ETHTOOL_SCOALESCE;
    c.rx_coalesce_usecs_high = 77;
    ASSERT_EQ(s.Ethtool(&c), 0);
    c = {};
    c.cmd = ETHTOOL_GCOALESCE;
    ASSERT_EQ(s.Ethtool(&c), 0);
    EXPECT_EQ(c.rx_coalesce_usecs_high, 77u) << "the whole block is kept";
    // The stored block came in with the set command, but the reply must carry the command of the
    // read.
    EXPECT_EQ(c.cmd, static_cast<std::uint32_t>(ETHTOOL_GCOALESCE));
}

TEST(SimSettings, StatisticsRepliesCarryTheKernelsCount) {
    Stack s;
    // The third name is longer than a 32-byte string field. The shrink entry cuts the list to two
    // counters after the driver information has announced three, as when a counter vanishes
    // between the two calls.
    s.eth0.ethtool.counters = {{"a", 1}, {"b", 2}, {std::string(40, 'n'), 3}};
    s.eth0.ethtool.counters_shrink = {2};
    ethtool_drvinfo d{};
    d.cmd = ETHTOOL_GDRVINFO;
    ASSERT_EQ(s.Ethtool(&d), 0);
    EXPECT_EQ(d.n_stats, 3u);
    // The header's two 32-bit fields fill one 64-bit word, so counter i lies at stats[1 + i]: "b"
    // is stats[2], and stats[3] must keep its zero.
    std::vector<std::uint64_t> stats(1 + 3, 0);
    ethtool_stats head{};
    head.cmd = ETHTOOL_GSTATS;
    head.n_stats = 3;
    std::memcpy(stats.data(), &head, sizeof head);
    ASSERT_EQ(s.Ethtool(stats.data()), 0);
    std::memcpy(&head, stats.data(), sizeof head);
    EXPECT_EQ(head.n_stats, 2u) << "a counter went away";
    EXPECT_EQ(stats[2], 2u);
    EXPECT_EQ(stats[3], 0u) << "nothing past the kernel's count";

    // The shrink removed the long name from the list, so it is put back to have three strings
    // again.
    s.eth0.ethtool.counters.push_back({std::string(40, 'n'), 3});
    // The 0xEE fill shows which bytes the reply wrote: the zero after "a" can't be left over from
    // the buffer.
    std::vector<std::uint8_t> strings(sizeof(ethtool_gstrings) + 3 * ETH_GSTRING_LEN, 0xEE);
    ethtool_gstrings g{};
    g.cmd = ETHTOOL_GSTRINGS;
    g.string_set = ETH_SS_TEST;
    std::memcpy(strings.data(), &g, sizeof g);
    EXPECT_EQ(s.Ethtool(strings.data()), EOPNOTSUPP);
    g.string_set = ETH_SS_STATS;
    std::memcpy(strings.data(), &g, sizeof g);
    ASSERT_EQ(s.Ethtool(strings.data()), 0);
    std::memcpy(&g, strings.data(), sizeof g);
    EXPECT_EQ(g.len, 3u);
    const auto* names = reinterpret_cast<const char*>(strings.data() + sizeof g);
    EXPECT_EQ(std::string(names, 2), std::string("a\0", 2));
    EXPECT_EQ(std::string(names + 64, 32), std::string(32, 'n')) << "cut to the field, unended";
}

TEST(SimSettings, FilesFailByPathAndTheDiskFillsPartWay) {
    sim::Machine m;
    m.make_dir("/var");
    // Room for four bytes: the first write is cut short to 4 of 6, and only the next one fails
    // with ENOSPC.
    m.fill_disk("/var/f", 4);
    int fd = plat::open("/var/f", O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(plat::write(fd, "abcdef", 6), 4);
    EXPECT_EQ(plat::write(fd, "ef", 2), -1);
    EXPECT_EQ(errno, ENOSPC);
    // An injected fault is used up by one call, so the same call made again succeeds. The rename
    // and mkdir faults below behave alike, and a failed rename leaves the source in place.
    m.inject("fsync:/var/f", EIO);
    EXPECT_EQ(plat::fsync(fd), -1);
    EXPECT_EQ(plat::fsync(fd), 0);
    plat::close(fd);
    EXPECT_EQ(m.read_file("/var/f"), "abcd");
    m.inject("rename:/var/g", EXDEV);
    EXPECT_EQ(plat::rename("/var/f", "/var/g"), -1);
    EXPECT_EQ(plat::rename("/var/f", "/var/g"), 0);
    EXPECT_EQ(m.read_file("/var/g"), "abcd");
    m.inject("mkdir:/var/d", EACCES);
    EXPECT_EQ(plat::mkdir("/var/d", 0700), -1);
    EXPECT_EQ(plat::mkdir("/var/d", 0700), 0);
    plat::write_stderr("Writing error");
    EXPECT_EQ(m.trace_of("stderr"), std::vector<std::string>{"Writing error"});
    // Both attempts are traced, the failed one included.
    EXPECT_EQ(m.trace_of("mkdir"), (std::vector<std::string>{"/var/d 0700", "/var/d 0700"}));
}

TEST(SimSettings, PacketCountsAndSessionCountersThroughTheirPipes) {
    sim::Machine m;
    sim::Interface& eth0 = m.net().add(sim::Kr3("eth0", "00:10:18:aa:bb:cc"));
    eth0.stats.rx_packets = 321;
    m.net().set_ifconfig_style(sim::IfconfigStyle::Old);
    std::string out;
    EXPECT_EQ(m.run_command("ifconfig eth0 | grep \"RX packets:\"", out), 0);
    EXPECT_EQ(out, "          RX packets:321 errors:0 dropped:0 overruns:0 frame:0\n");
    // The status is that of grep, the last command of the pipe: 1 when no line matches, whatever
    // the first command answered.
    EXPECT_EQ(m.run_command("ifconfig eth9 | grep \"RX packets:\"", out), 1);
    EXPECT_EQ(out, "");
    m.net().set_ifconfig_style(sim::IfconfigStyle::New);
    // The new style prints no "RX packets:" with a colon, so the same filter finds nothing.
    EXPECT_EQ(m.run_command("ifconfig eth0 | grep \"RX packets:\"", out), 1);

    m.iscsi().add_session(4, {{"digest_err", 7}});
    EXPECT_EQ(m.run_command("iscsiadm -m session -r 4 -s | grep -i DIGEST_ERR 2>&1", out), 0);
    EXPECT_EQ(out, "\tdigest_err: 7\n");
    // A counter that the session was not given is still listed, with 0.
    EXPECT_EQ(m.run_command("iscsiadm -m session -r 4 -s | grep -i scsicmd_pdus 2>&1", out), 0);
    EXPECT_EQ(out, "\tscsicmd_pdus: 0\n");
    // The redirection belongs to grep alone, so it does not bring iscsiadm's complaint into the
    // output.
    EXPECT_EQ(m.run_command("iscsiadm -m session -r 5 -s | grep -i digest_err 2>&1", out), 1);
    EXPECT_EQ(out, "") << "the complaint is on iscsiadm's standard error";
}

}  // namespace
