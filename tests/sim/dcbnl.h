// The kernel's DCB netlink interface (linux/dcbnl.h) on the simulated machine: the sockets that
// the libnl stand-in opens (sim/libnl1.h) reach it, and it answers each RTM_GETDCB or
// RTM_SETDCB request as the kernel's dcbnl code does, from the DCB state that the driver of each
// interface keeps. It decodes every request with a reader of its own and records it, in order,
// in requests() and in the machine's trace (kind "dcbnl", e.g. "SSTATE eth0 1", "PFC_SCFG eth0
// 1,0,0,1,0,1,0,0", "SAPP eth0 idtype=1 priority=3 id=3260").
//
// As the kernel does: the reply has the command's reply type (RTM_GETDCB for the reads,
// RTM_SETDCB for the changes), comes from port 0 with the request's sequence number and the
// DCB family header of the command, and is followed by an acknowledgement when the request asked
// for one. A failure is one error message instead: -EPERM for a change without privileges,
// -EINVAL for a request without DCB_ATTR_IFNAME (or a change without its attribute), -ENODEV
// for an unknown or empty name, -EOPNOTSUPP for an interface whose driver has no DCB operations
// (any interface that device() was not asked for) and for a command the kernel does not know.
// Changes update what later reads see: SSTATE the state, SDCBX the mode, PFC_SCFG, PGTX_SCFG
// and SFEATCFG the local configuration, SAPP the local application table (an entry of the same
// selector and protocol is replaced; priority 0 removes it).
//
// A receive on a socket with nothing queued would block for ever in a real process: the test
// binary stops at once with a message instead.
//
//   sim::DcbDevice& d = m.dcbnl().device("eth0");  // eth0's driver speaks DCB netlink
//   d.feat_pfc = DCB_FEATCFG_ENABLE;
//   d.peer_apps.push_back({1, 3, 3260});
//   m.dcbnl().fault(DCB_CMD_GNUMTCS, sim::DcbFault::NoAttribute);
//   ... m.dcbnl().commands() == {"GSTATE", "CEE_GET", "GNUMTCS"}
#pragma once

#include <linux/dcbnl.h>
#include <linux/netlink.h>

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class Machine;

// The DCB state that one interface's driver keeps and its DCB operations answer.
struct DcbDevice {
    std::uint8_t state = 1;
    std::uint8_t dcbx = DCB_CAP_DCBX_LLD_MANAGED | DCB_CAP_DCBX_VER_CEE;
    std::uint8_t setdcbx_result = 0;  // what setdcbx answers (non-zero: refused)
    std::uint8_t setall_result = 0;
    std::optional<std::uint8_t> numtcs_pg = 8;  // unset: the driver cannot say
    std::optional<std::uint8_t> numtcs_pfc = 8;
    // GCAP: PG, PFC, UP2TC, PG_TCS, PFC_TCS, GSP, BCN, DCBX.
    std::array<std::uint8_t, 8> caps{1, 1, 1, 0x80, 0x80, 1, 0, 0x0E};
    // Local CEE configuration: transmit groups by class and bandwidths by group, PFC by
    // priority, feature flags.
    std::array<std::uint8_t, 8> tx_pgid{};
    std::array<std::uint8_t, 8> tx_bw{};
    std::array<std::uint8_t, 8> pfc{};
    std::uint8_t feat_pg = DCB_FEATCFG_ADVERTISE;
    std::uint8_t feat_pfc = DCB_FEATCFG_ADVERTISE;
    std::uint8_t feat_app = DCB_FEATCFG_ADVERTISE;
    std::vector<dcb_app> apps;  // the local application table
    // What the peer told (absent: the driver has nothing).
    std::optional<cee_pg> peer_pg;
    std::optional<cee_pfc> peer_pfc;
    std::optional<dcb_peer_app_info> peer_app_info;
    std::vector<dcb_app> peer_apps;
    unsigned set_all_count = 0;
};

// What goes wrong with the kernel's answer to a command.
enum class DcbFault {
    Error,          // an error message with -value in place of the reply
    ShortReply,     // the reply datagram cut to 20 bytes, its length field unchanged
    ShortAttribute, // the answer's attribute without payload (length 4)
    NoAttribute,    // the answer's attribute left out
    OtherSender,    // the reply comes from port 4242
    WrongCommand,   // the family header names the next command
    WrongType,      // RTM_GETDCB and RTM_SETDCB swapped
    LostAck,        // no acknowledgement: the receive waiting for it fails with ENOBUFS
};

// One attribute as the responder's reader decoded it; nested ones are decoded where the
// command's attribute is a nest.
struct DcbAttr {
    std::uint16_t type = 0;
    std::vector<std::uint8_t> payload;
    std::vector<DcbAttr> nested;
    const DcbAttr* find(std::uint16_t t) const;
};

struct DcbRequest {
    std::uint16_t type = 0;
    std::uint16_t flags = 0;
    std::uint32_t seq = 0;
    std::uint32_t port = 0;
    std::uint8_t cmd = 0;
    std::string command;  // "GSTATE", "SSTATE", ...
    std::string ifname;
    std::size_t first_attr_at = 0;  // byte offset of the first attribute in the message
    std::vector<DcbAttr> attrs;     // top level, in order
    std::string text;               // as in the trace
};

// Attributes written as the kernel writes them (4-byte aligned, nests closed with their length),
// for replies and for the tests that hand-make one.
class NlWriter {
public:
    void put(std::uint16_t type, const void* data, std::size_t len);
    void u8(std::uint16_t type, std::uint8_t v) { put(type, &v, 1); }
    void u16(std::uint16_t type, std::uint16_t v) { put(type, &v, 2); }
    std::size_t begin(std::uint16_t type);  // a nest; end() closes it
    void end(std::size_t at);
    // A whole message of the type with the DCB family header of cmd and the attributes so far.
    std::vector<std::uint8_t> message(std::uint16_t type, std::uint8_t cmd) const;
    std::vector<std::uint8_t> bytes;
};

// The attributes of the kernel's CEE_GET reply for a device.
void DcbCeeReply(const DcbDevice& device, const std::string& ifname, NlWriter& w);

class DcbNetlink {
public:
    explicit DcbNetlink(Machine& machine) : machine_(machine) {}
    DcbNetlink(const DcbNetlink&) = delete;
    DcbNetlink& operator=(const DcbNetlink&) = delete;

    // The DCB state of an interface; made (the driver then speaks DCB netlink) on first use.
    DcbDevice& device(const std::string& interface);
    bool has_device(const std::string& interface) const { return devices_.count(interface) != 0; }

    // The answers to the next `times` requests of command cmd go wrong.
    void fault(std::uint8_t cmd, DcbFault kind, int value = 0, int times = 1);

    const std::vector<DcbRequest>& requests() const { return requests_; }
    std::vector<std::string> commands() const;  // the requests' command names in order
    void clear() { requests_.clear(); }

    // Sockets of the stand-in: bound ports, what each sends and what is queued for it.
    int open_sockets() const { return static_cast<int>(queues_.size()); }
    std::uint32_t bind(std::uint32_t asked);
    void unbind(std::uint32_t port);
    int send(std::uint32_t port, const sockaddr_nl& to, const std::uint8_t* data, std::size_t size);
    int receive(std::uint32_t port, std::vector<std::uint8_t>& datagram, sockaddr_nl& from);

private:
    struct Datagram {
        std::vector<std::uint8_t> bytes;
        std::uint32_t from = 0;
        int error = 0;  // a receive that fails with this errno instead
    };
    struct Fault {
        DcbFault kind;
        int value;
        int times;
    };
    int answer(DcbRequest& request, std::vector<std::uint8_t>& reply);
    void queue_reply(std::uint32_t port, const DcbRequest& request,
                     std::vector<std::uint8_t> reply, int error);

    Machine& machine_;
    std::map<std::string, DcbDevice> devices_;
    std::map<std::uint8_t, Fault> faults_;
    std::vector<DcbRequest> requests_;
    std::map<std::uint32_t, std::deque<Datagram>> queues_;
    std::uint32_t next_port_ = 0x7000;
};

}  // namespace sim
