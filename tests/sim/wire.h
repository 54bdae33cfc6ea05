// The links of the machine's interfaces as packet sockets (AF_PACKET) see them: a socket is bound
// to an interface and a protocol, a frame sent on it goes out on that interface, and a frame
// that comes back in is queued for every packet socket bound to the interface and the frame's
// protocol (or to ETH_P_ALL).
//
//   sim::Wire& w = m.wire();
//   w.link("eth0").drop = 2;                          // the next two echoes are lost
//   w.link("eth0").before.push_back({junk, 0});       // a frame that arrives first
//   w.link("eth0").delay_us = 6'000'000;              // the echo arrives 6 s after the send
//
// Which frames come back: on the loopback interface every frame; on a port of the legacy driver
// the frames sent while its MAC or PHY loopback is on, or its external loopback with the link up
// (sim/driver.h); elsewhere none (the frame leaves on a cable nobody answers). A test may say
// otherwise for a link (`loops`).
//
// What the kernel does, modelled here: socket(AF_PACKET) wants CAP_NET_RAW (EPERM without
// privileges, Hardware::set_privileged); bind takes a sockaddr_ll of family AF_PACKET and an
// interface index that exists (ENODEV otherwise); send on an unbound socket answers ENXIO, a
// frame shorter than an Ethernet header EINVAL; a receive copies at most the caller's length and
// answers the bytes copied. A receive with nothing queued waits on the virtual clock: until the
// next frame arrives, or for its SO_RCVTIMEO (EAGAIN after it); a receive that would wait for
// ever ends the test binary. Each send is in the trace as kind "wire": "send eth0 19" (interface,
// bytes), each receive as "recv eth0 19" or "recv eth0 EAGAIN". Faults: Machine::inject with
// "bind", "setsockopt:SO_RCVTIMEO", "setsockopt:SO_SNDTIMEO", "send" and "recvfrom".
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class Machine;

class Wire {
public:
    explicit Wire(Machine& machine) : machine_(machine) {}
    Wire(const Wire&) = delete;
    Wire& operator=(const Wire&) = delete;

    // What a link does to the frames that come back on it.
    struct Arrival {
        std::vector<std::uint8_t> bytes;
        std::uint64_t delay_us = 0;  // after the send that brought it
    };
    struct Link {
        std::optional<bool> loops{};      // unset: as the driver's loopback state says
        int drop = 0;                     // the next echoes lost
        int corrupt = 0;                  // the next echoes with bytes 12-18 changed
        std::vector<Arrival> before{};    // frames that arrive ahead of the next echo, once
        std::uint64_t delay_us = 0;       // how long an echo takes
    };
    Link& link(const std::string& interface) { return links_[interface]; }

    // The frames sent on an interface, in order.
    const std::vector<std::vector<std::uint8_t>>& sent(const std::string& interface) {
        return sent_[interface];
    }
    // Packet sockets open now.
    int open_sockets() const { return static_cast<int>(sockets_.size()); }

    // The seam's calls on a packet socket (fd opened by plat::socket): as the kernel answers,
    // 0 or a count, or -1 with errno.
    int opened(int fd, int type, int protocol);
    bool is_packet(int fd) const { return sockets_.count(fd) != 0; }
    void closed(int fd) { sockets_.erase(fd); }
    int bind(int fd, const struct sockaddr* address, socklen_t length);
    int setsockopt(int fd, int level, int name, const void* value, socklen_t length);
    ssize_t send(int fd, const void* buf, std::size_t length);
    ssize_t recvfrom(int fd, void* buf, std::size_t length);

private:
    struct Queued {
        std::vector<std::uint8_t> bytes;
        std::uint64_t at_us;
    };
    struct Socket {
        std::uint16_t protocol = 0;  // network order, as given
        int ifindex = 0;             // 0 until bound
        std::uint64_t rcvtimeo_us = 0;  // 0: none
        std::deque<Queued> queue;
    };
    bool loops(const std::string& interface) const;
    void deliver(int ifindex, const std::vector<std::uint8_t>& frame, std::uint64_t at_us);
    std::string interface_name(int ifindex) const;

    Machine& machine_;
    std::map<int, Socket> sockets_;
    std::map<std::string, Link> links_;
    std::map<std::string, std::vector<std::vector<std::uint8_t>>> sent_;
};

}  // namespace sim
