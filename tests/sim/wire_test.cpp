// Packet sockets on the simulated links, where their behaviour is not obvious: which sockets a
// frame reaches, waits on the virtual clock, and the kernel's refusals.
#include "sim/wire.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "platform/platform.h"
#include "sim/adapter.h"
#include "sim/machine.h"

namespace {

// Each test gets a machine of its own with one legacy port, eth0, whose link is told to loop
// whatever the driver's state says.
struct WireTest : ::testing::Test {
    WireTest() {
        m.add(sim::LegacyAdapter{.name = "eth0", .mac = "00:10:18:0a:0b:0c"});
        m.wire().link("eth0").loops = true;
    }
    // A packet socket of the protocol bound to eth0 (or to every interface).
    int Bound(std::uint16_t protocol, bool any = false) {
        // With `any` the bind uses index 0: the socket then sees frames of every interface but
        // could not send.
        const int fd = plat::socket(AF_PACKET, SOCK_RAW, htons(protocol));
        sockaddr_ll ll{};
        ll.sll_family = AF_PACKET;
        ll.sll_protocol = htons(protocol);
        ll.sll_ifindex = any ? 0 : m.net().find("eth0")->ifindex;
        EXPECT_EQ(plat::bind(fd, reinterpret_cast<const sockaddr*>(&ll), sizeof ll), 0);
        return fd;
    }
    void Timeout(int fd, int seconds) {
        timeval tv{seconds, 0};
        EXPECT_EQ(plat::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv), 0);
    }
    static std::vector<std::uint8_t> Frame(std::uint16_t protocol, std::uint8_t tag,
                                           size_t n = 20) {
        // The protocol is written at offsets 12 and 13 without a check, so n must be at least 14;
        // the other bytes carry the tag.
        std::vector<std::uint8_t> f(n, tag);
        f[12] = static_cast<std::uint8_t>(protocol >> 8);
        f[13] = static_cast<std::uint8_t>(protocol & 0xFF);
        return f;
    }
    ssize_t Receive(int fd, std::uint8_t* tag) {
        // Zeroed, so that the tag reads 0 after a failed receive or a frame shorter than 16 bytes.
        std::uint8_t buf[64] = {};
        const ssize_t n = plat::recvfrom(fd, buf, sizeof buf, 0, nullptr, nullptr);
        *tag = buf[15];
        return n;
    }
    sim::Machine m;
};

}  // namespace

TEST_F(WireTest, FramesReachTheSocketsOfTheirProtocolInTheOrderTheyArrive) {
    const int ours = Bound(0x6B33);
    const int other = Bound(0x0800);
    const int all = Bound(ETH_P_ALL, true);
    for (int fd : {ours, other, all}) Timeout(fd, 1);
    // Listed out of order on purpose of the check: the delays put tag 2 at 1000 us, tag 1 at 2000
    // us and the echo, tag 4, at 3000 us.
    m.wire().link("eth0").before = {{Frame(0x6B33, 1), 2000}, {Frame(0x6B33, 2), 1000},
                                    {std::vector<std::uint8_t>(10, 3), 0}};  // a runt
    m.wire().link("eth0").delay_us = 3000;
    const std::vector<std::uint8_t> sent = Frame(0x6B33, 4);
    ASSERT_EQ(plat::send(ours, sent.data(), sent.size(), 0), 20);
    std::uint8_t tag = 0;
    const std::uint64_t start = m.now_us();
    for (std::uint8_t want : {2, 1, 4}) {
        EXPECT_EQ(Receive(ours, &tag), 20);
        EXPECT_EQ(tag, want);
    }
    EXPECT_EQ(m.now_us() - start, 3000u);  // each receive waited for its frame
    // This socket has four frames queued; the runt was due at once and so comes first.
    EXPECT_EQ(Receive(all, &tag), 10);     // the runt reaches only the socket of every protocol
    // Nothing was queued for 0x0800, so this receive uses up its timeout of 1 s.
    EXPECT_EQ(Receive(other, &tag), -1);
    EXPECT_EQ(errno, EAGAIN);
    for (int fd : {ours, other, all}) plat::close(fd);
    EXPECT_EQ(m.wire().open_sockets(), 0);
}

TEST_F(WireTest, AReceiveWaitsItsTimeOutOrForTheFrame) {
    const int fd = Bound(0x6B33);
    Timeout(fd, 5);
    // The echo takes longer than the 5 s timeout, so the first receive fails with the frame still
    // queued and the second finds it.
    m.wire().link("eth0").delay_us = 7000000;
    const std::vector<std::uint8_t> f = Frame(0x6B33, 9);
    ASSERT_EQ(plat::send(fd, f.data(), f.size(), 0), 20);
    std::uint8_t tag = 0;
    const std::uint64_t start = m.now_us();
    EXPECT_EQ(Receive(fd, &tag), -1);
    EXPECT_EQ(m.now_us() - start, 5000000u);
    EXPECT_EQ(Receive(fd, &tag), 20);  // 2 s more
    EXPECT_EQ(m.now_us() - start, 7000000u);
    // A link that loops nothing: the frame leaves on the cable.
    m.wire().link("eth0").loops = false;
    ASSERT_EQ(plat::send(fd, f.data(), f.size(), 0), 20);
    EXPECT_EQ(Receive(fd, &tag), -1);
    // Both sends count, the looped one and the one that left on the cable.
    EXPECT_EQ(m.wire().sent("eth0").size(), 2u);
    plat::close(fd);
}

TEST_F(WireTest, WhatTheKernelRefuses) {
    const int fd = plat::socket(AF_PACKET, SOCK_RAW, htons(0x6B33));
    const std::vector<std::uint8_t> f = Frame(0x6B33, 1);
    EXPECT_EQ(plat::send(fd, f.data(), f.size(), 0), -1);
    EXPECT_EQ(errno, ENXIO);  // not bound
    sockaddr_ll ll{};
    ll.sll_family = AF_PACKET;
    // An index that no interface of the machine has.
    ll.sll_ifindex = 99;
    EXPECT_EQ(plat::bind(fd, reinterpret_cast<const sockaddr*>(&ll), sizeof ll), -1);
    EXPECT_EQ(errno, ENODEV);
    ll.sll_ifindex = m.net().find("eth0")->ifindex;
    // The refused bind did no harm to the socket. sll_protocol is still 0 here, so the protocol
    // from plat::socket stays.
    ASSERT_EQ(plat::bind(fd, reinterpret_cast<const sockaddr*>(&ll), sizeof ll), 0);
    EXPECT_EQ(plat::send(fd, f.data(), 10, 0), -1);
    EXPECT_EQ(errno, EINVAL);  // shorter than an Ethernet header
    plat::close(fd);
    // Taken away only now, because the sockets above could not have been opened without
    // privileges.
    m.hardware().set_privileged(false);
    EXPECT_EQ(plat::socket(AF_PACKET, SOCK_RAW, htons(0x6B33)), -1);
    EXPECT_EQ(errno, EPERM);
}

TEST_F(WireTest, TheLegacyDriversLoopbackModesBringFramesBack) {
    // Undoes the fixture's setting, so that Wire::loops decides by the driver's state again.
    m.wire().link("eth0").loops.reset();
    const int fd = Bound(0x6B33);
    Timeout(fd, 1);
    const std::vector<std::uint8_t> f = Frame(0x6B33, 5);
    sim::DriverPort& port = m.drivers().port("eth0");
    std::uint8_t tag = 0;
    // Sends and receives once. When nothing loops, the receive waits out its second and leaves no
    // frame behind, so one call does not disturb the next.
    auto back = [&] {
        EXPECT_EQ(plat::send(fd, f.data(), f.size(), 0), 20);
        return Receive(fd, &tag) == 20;
    };
    EXPECT_FALSE(back());
    port.mac_loopback = true;
    EXPECT_TRUE(back());
    port.mac_loopback = false;
    // External loopback: the link goes down and comes up again after a while.
    port.external_loopback_speed = 1000;
    // The speed alone is not enough for external loopback: with the link down no frame returns,
    // and with the same speed and the link up it does.
    m.net().find("eth0")->ethtool.link_up = false;
    EXPECT_FALSE(back());
    m.net().find("eth0")->ethtool.link_up = true;
    EXPECT_TRUE(back());
    plat::close(fd);
}
