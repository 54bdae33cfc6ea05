// Packet sockets and the frames that come back on the machine's links.
#include "sim/wire.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "sim/chip.h"
#include "sim/driver.h"
#include "sim/machine.h"
#include "sim/net.h"

namespace sim {

namespace {

// An Ethernet header is 6 + 6 address bytes and a 2-byte protocol field, so a frame of 14 bytes or
// more holds that field at offsets 12 and 13.
constexpr std::size_t kEthernetHeader = 14;

// The caller must have checked that the frame holds a whole header. The result is in network order
// so that it compares directly with Socket::protocol: bytes 6B 33 make 0x6B33, then htons(0x6B33).
std::uint16_t FrameProtocol(const std::vector<std::uint8_t>& frame) {
    const auto host = static_cast<std::uint16_t>(frame[12] << 8 | frame[13]);
    return static_cast<std::uint16_t>(htons(host));
}

}  // namespace

// Assignment replaces whatever an earlier socket left under a reused descriptor: the new entry
// starts unbound, with an empty queue and no timeout.
int Wire::opened(int fd, int type, int protocol) {
    Socket s;
    (void)type;
    s.protocol = static_cast<std::uint16_t>(protocol);
    sockets_[fd] = std::move(s);
    return 0;
}

// An empty name means that no interface has the index; bind relies on that as its test of
// existence.
std::string Wire::interface_name(int ifindex) const {
    for (const Interface& i : machine_.net().interfaces()) {
        if (i.ifindex == ifindex) return i.name;
    }
    return "";
}

// All checks come before the first assignment, so a refused bind leaves the socket's interface and
// protocol as they were.
int Wire::bind(int fd, const struct sockaddr* address, socklen_t length) {
    Socket& s = sockets_.at(fd);
    sockaddr_ll ll{};
    if (address == nullptr || length < sizeof ll) {
        errno = EINVAL;
        return -1;
    }
    std::memcpy(&ll, address, sizeof ll);
    if (ll.sll_family != AF_PACKET) {
        errno = EINVAL;
        return -1;
    }
    // Index 0 stands for every interface and is not looked up. Such a socket can receive from any
    // link, but send answers ENXIO for it.
    if (ll.sll_ifindex != 0 && interface_name(ll.sll_ifindex).empty()) {
        errno = ENODEV;
        return -1;
    }
    s.ifindex = ll.sll_ifindex;
    // A protocol of 0 keeps the one given when the socket was opened.
    if (ll.sll_protocol != 0) s.protocol = ll.sll_protocol;
    return 0;
}

int Wire::setsockopt(int fd, int level, int name, const void* value, socklen_t length) {
    Socket& s = sockets_.at(fd);
    if (level != SOL_SOCKET) return 0;
    // A send timeout is checked like a receive timeout but not stored, since send here takes no
    // time.
    if (name == SO_RCVTIMEO || name == SO_SNDTIMEO) {
        timeval tv{};
        if (value == nullptr || length < sizeof tv) {
            errno = EINVAL;
            return -1;
        }
        std::memcpy(&tv, value, sizeof tv);
        if (name == SO_RCVTIMEO) {
            // 1 s and 500000 us become 1500000. A zero timeval stores 0, which recvfrom takes as
            // no timeout.
            s.rcvtimeo_us = static_cast<std::uint64_t>(tv.tv_sec) * 1000000u +
                            static_cast<std::uint64_t>(tv.tv_usec);
        }
    }
    return 0;
}

// The test's own choice wins; after it come the interface's existence and IFF_UP, then the
// loopback device, and last the driver's loopback modes.
bool Wire::loops(const std::string& interface) const {
    if (auto it = links_.find(interface); it != links_.end() && it->second.loops) {
        return *it->second.loops;
    }
    const Interface* iface = machine_.net().find(interface);
    if (iface == nullptr || (iface->flags & IFF_UP) == 0) return false;
    if (iface->hw_type == ARPHRD_LOOPBACK) return true;
    if (iface->ethtool.driver != "vtc8311") return false;
    const DriverPort& p = machine_.drivers().port(interface);
    return p.mac_loopback || p.phy_loopback ||
           (p.external_loopback_speed != 0 && iface->ethtool.link_up);
}

void Wire::deliver(int ifindex, const std::vector<std::uint8_t>& frame, std::uint64_t at_us) {
    // A runt without a protocol field reaches only the sockets that take every protocol.
    const bool typed = frame.size() >= kEthernetHeader;
    const std::uint16_t protocol = typed ? FrameProtocol(frame) : 0;
    for (auto& [fd, s] : sockets_) {
        if (s.ifindex != 0 && s.ifindex != ifindex) continue;
        const bool all = s.protocol == htons(ETH_P_ALL);
        // For a runt `protocol` is just 0, so `typed` has to be tested before the comparison.
        if (!all && (!typed || s.protocol != protocol)) continue;
        // Frames wait in the order in which they arrive.
        auto at = std::upper_bound(s.queue.begin(), s.queue.end(), at_us,
                                   [](std::uint64_t t, const Queued& q) { return t < q.at_us; });
        // upper_bound finds the place behind frames of the same time, so frames due together keep
        // the order in which they were delivered.
        s.queue.insert(at, Queued{frame, at_us});
    }
}

ssize_t Wire::send(int fd, const void* buf, std::size_t length) {
    Socket& s = sockets_.at(fd);
    if (s.ifindex == 0) {
        errno = ENXIO;
        return -1;
    }
    if (buf == nullptr || length < kEthernetHeader) {
        errno = EINVAL;
        return -1;
    }
    const std::string name = interface_name(s.ifindex);
    std::vector<std::uint8_t> frame(static_cast<const std::uint8_t*>(buf),
                                    static_cast<const std::uint8_t*>(buf) + length);
    machine_.record("wire", "send " + name + " " + std::to_string(length));
    // Kept before any fault is applied and before the loop test: sent() shows frames that left on
    // the cable, were dropped or came back changed.
    sent_[name].push_back(frame);
    if (!loops(name)) return static_cast<ssize_t>(length);
    Link& l = links_[name];
    const std::uint64_t now = machine_.now_us();
    for (const Arrival& a : l.before) deliver(s.ifindex, a.bytes, now + a.delay_us);
    // Used up by the first send that loops, even when the echo itself is dropped below.
    l.before.clear();
    // A dropped echo does not use up a corruption: with drop = 1 and corrupt = 1 the first echo is
    // lost and the second is changed.
    if (l.drop > 0) {
        --l.drop;
        return static_cast<ssize_t>(length);
    }
    if (l.corrupt > 0) {
        --l.corrupt;
        // The change covers the protocol field: 6B 33 becomes 31 69, so only sockets of every
        // protocol or of 0x3169 get the frame.
        for (std::size_t i = 12; i < frame.size() && i < 19; ++i) frame[i] ^= 0x5A;
    }
    deliver(s.ifindex, frame, now + l.delay_us);
    return static_cast<ssize_t>(length);
}

ssize_t Wire::recvfrom(int fd, void* buf, std::size_t length) {
    Socket& s = sockets_.at(fd);
    const std::string name = s.ifindex != 0 ? interface_name(s.ifindex) : "any";
    const std::uint64_t now = machine_.now_us();
    if (s.queue.empty() || s.queue.front().at_us > now) {
        const bool arrives = !s.queue.empty();
        // The clock is virtual and moves only by a call, so with no timeout and no queued frame
        // there is no time to advance to.
        if (s.rcvtimeo_us == 0 && !arrives) {
            std::cerr << "sim: a receive on " << name << " would wait for ever\n";
            std::abort();
        }
        const std::uint64_t wait = arrives ? s.queue.front().at_us - now : s.rcvtimeo_us;
        // A frame due in 7 s against a timeout of 5 s: the clock moves 5 s, the answer is EAGAIN
        // and the frame stays queued, due 2 s later.
        if (s.rcvtimeo_us != 0 && wait > s.rcvtimeo_us) {
            machine_.advance_us(s.rcvtimeo_us);
            machine_.record("wire", "recv " + name + " EAGAIN");
            errno = EAGAIN;
            return -1;
        }
        if (!arrives) {
            machine_.advance_us(wait);
            machine_.record("wire", "recv " + name + " EAGAIN");
            errno = EAGAIN;
            return -1;
        }
        machine_.advance_us(wait);
    }
    Queued q = std::move(s.queue.front());
    s.queue.pop_front();
    // The frame has already left the queue, so what exceeds the caller's length is lost.
    const std::size_t n = std::min(length, q.bytes.size());
    if (n != 0) std::memcpy(buf, q.bytes.data(), n);
    machine_.record("wire", "recv " + name + " " + std::to_string(n));
    return static_cast<ssize_t>(n);
}

}  // namespace sim
