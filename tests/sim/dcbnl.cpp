// The kernel's DCB netlink interface on the simulated machine, and the stand-in's transport to it.
#include "sim/dcbnl.h"

#include <linux/rtnetlink.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>

#include "sim/chip.h"
#include "sim/libnl1.h"
#include "sim/machine.h"
#include "sim/net.h"

namespace sim {

namespace {

// Answers DCB netlink requests from per-interface DcbDevice state, in the form the kernel would
// use. A request enters through SimTransport, DcbNetlink::send parses it, answer checks it and
// applies it to the device, and queue_reply puts the reply and any acknowledgement on the queue of
// the sender's port. receive then hands out one datagram per call. A port has to be bound first,
// or send and receive return -EBADF. Injected faults act in queue_reply, after answer has run, so
// they spoil the reply but not the change to the device.
constexpr std::uint32_t kOtherSender = 4242;

const char* CommandName(std::uint8_t cmd) {
    // Indexed by command number, so the order has to match the DCB_CMD_ values of linux/dcbnl.h; a
    // number past the end gives "?".
    static constexpr const char* kNames[] = {
        "UNDEFINED", "GSTATE",    "SSTATE",   "PGTX_GCFG",    "PGTX_SCFG",  "PGRX_GCFG",
        "PGRX_SCFG", "PFC_GCFG",  "PFC_SCFG", "SET_ALL",      "GPERM_HWADDR", "GCAP",
        "GNUMTCS",   "SNUMTCS",   "PFC_GSTATE", "PFC_SSTATE", "BCN_GCFG",   "BCN_SCFG",
        "GAPP",      "SAPP",      "IEEE_SET", "IEEE_GET",     "GDCBX",      "SDCBX",
        "GFEATCFG",  "SFEATCFG",  "CEE_GET",  "IEEE_DEL"};
    return cmd < sizeof kNames / sizeof kNames[0] ? kNames[cmd] : "?";
}

// The kernel's reply type of each command it handles; 0 for one it has no handler for.
std::uint16_t ReplyType(std::uint8_t cmd) {
    // answer also relies on this table: 0 becomes EOPNOTSUPP, and RTM_SETDCB marks a command that
    // needs privileges. A new command needs an entry here and in AnswerAttr, and a case in answer.
    switch (cmd) {
        case DCB_CMD_GSTATE:
        case DCB_CMD_GCAP:
        case DCB_CMD_GNUMTCS:
        case DCB_CMD_GDCBX:
        case DCB_CMD_CEE_GET: return RTM_GETDCB;
        case DCB_CMD_SSTATE:
        case DCB_CMD_PFC_SCFG:
        case DCB_CMD_PGTX_SCFG:
        case DCB_CMD_SET_ALL:
        case DCB_CMD_SAPP:
        case DCB_CMD_SDCBX:
        case DCB_CMD_SFEATCFG: return RTM_SETDCB;
        default: return 0;
    }
}

// The attribute that holds a command's answer.
std::uint16_t AnswerAttr(std::uint8_t cmd) {
    // Used by queue_reply to find the attribute that the NoAttribute and ShortAttribute faults
    // remove or empty.
    switch (cmd) {
        case DCB_CMD_GSTATE:
        case DCB_CMD_SSTATE: return DCB_ATTR_STATE;
        case DCB_CMD_PFC_SCFG: return DCB_ATTR_PFC_CFG;
        case DCB_CMD_PGTX_SCFG: return DCB_ATTR_PG_CFG;
        case DCB_CMD_SET_ALL: return DCB_ATTR_SET_ALL;
        case DCB_CMD_GCAP: return DCB_ATTR_CAP;
        case DCB_CMD_GNUMTCS: return DCB_ATTR_NUMTCS;
        case DCB_CMD_SAPP: return DCB_ATTR_APP;
        case DCB_CMD_GDCBX:
        case DCB_CMD_SDCBX: return DCB_ATTR_DCBX;
        case DCB_CMD_SFEATCFG: return DCB_ATTR_FEATCFG;
        case DCB_CMD_CEE_GET: return DCB_ATTR_CEE;
        default: return 0;
    }
}

// Request attributes whose payload is a list of attributes and is decoded once more by send. The
// others, such as DCB_ATTR_STATE, stay raw bytes.
bool NestedTop(std::uint16_t type) {
    return type == DCB_ATTR_PFC_CFG || type == DCB_ATTR_PG_CFG || type == DCB_ATTR_CAP ||
           type == DCB_ATTR_NUMTCS || type == DCB_ATTR_APP || type == DCB_ATTR_FEATCFG;
}

// The responder's own reader: attributes of at least 4 bytes inside what is left; false at the
// first one that is not (the kernel's parse refuses the message then).
bool ReadAttrs(const std::uint8_t* data, std::size_t size, std::vector<DcbAttr>& out) {
    std::size_t at = 0;
    // The subtraction is unsigned, so at must never exceed size; the break below guarantees that.
    // One to three left-over bytes are ignored and do not count as an error.
    while (size - at >= NLA_HDRLEN) {
        nlattr a;
        // Copied out because the buffer need not be aligned for an nlattr.
        std::memcpy(&a, data + at, sizeof a);
        if (a.nla_len < NLA_HDRLEN || a.nla_len > size - at) return false;
        DcbAttr attr;
        // The mask removes the nested and byte-order flag bits, so types compare equal whether or
        // not the sender set them.
        attr.type = static_cast<std::uint16_t>(a.nla_type & NLA_TYPE_MASK);
        attr.payload.assign(data + at + NLA_HDRLEN, data + at + a.nla_len);
        out.push_back(std::move(attr));
        at += NLA_ALIGN(a.nla_len);
        // The last attribute may lack its padding: length 5 in 5 remaining bytes moves at to 8,
        // past the end, and the parse still succeeds.
        if (at > size) break;
    }
    return true;
}

// Keeps the payload and appends the parsed children to nested, so it should run once per
// attribute.
bool DecodeNest(DcbAttr& attr) {
    return ReadAttrs(attr.payload.data(), attr.payload.size(), attr.nested);
}

// A missing or empty attribute reads as 0, and a longer one by its first byte. Callers that must
// tell absent from 0 test the pointer first.
std::uint8_t U8(const DcbAttr* a) { return a != nullptr && !a->payload.empty() ? a->payload[0] : 0; }

std::string Hex2(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02x", v & 0xFF);
    return b;
}

void CeeReply(const DcbDevice& d, const std::string& ifname, NlWriter& w) {
    // The length includes the terminating zero, as the kernel sends strings.
    w.put(DCB_ATTR_IFNAME, ifname.c_str(), ifname.size() + 1);
    const std::size_t cee = w.begin(DCB_ATTR_CEE);
    // The device holds transmit settings only, so both directions report the same values.
    for (std::uint16_t dir : {DCB_ATTR_CEE_TX_PG, DCB_ATTR_CEE_RX_PG}) {
        const std::size_t pg = w.begin(dir);
        for (int c = 0; c < 8; ++c) {
            const std::size_t tc = w.begin(static_cast<std::uint16_t>(DCB_PG_ATTR_TC_0 + c));
            w.u8(DCB_TC_ATTR_PARAM_PGID, d.tx_pgid[c]);
            w.u8(DCB_TC_ATTR_PARAM_UP_MAPPING, 0);
            w.u8(DCB_TC_ATTR_PARAM_STRICT_PRIO, 0);
            w.u8(DCB_TC_ATTR_PARAM_BW_PCT, 0);
            w.end(tc);
        }
        // The eight bandwidths are siblings of the eight class nests, inside the same direction
        // nest.
        for (int g = 0; g < 8; ++g) w.u8(static_cast<std::uint16_t>(DCB_PG_ATTR_BW_ID_0 + g), d.tx_bw[g]);
        w.end(pg);
    }
    const std::size_t pfc = w.begin(DCB_ATTR_CEE_PFC);
    for (int p = 0; p < 8; ++p) w.u8(static_cast<std::uint16_t>(DCB_PFC_UP_ATTR_0 + p), d.pfc[p]);
    w.end(pfc);
    const std::size_t apps = w.begin(DCB_ATTR_CEE_APP_TABLE);
    for (const dcb_app& a : d.apps) {
        const std::size_t app = w.begin(DCB_ATTR_APP);
        w.u8(DCB_APP_ATTR_IDTYPE, a.selector);
        w.u16(DCB_APP_ATTR_ID, a.protocol);
        w.u8(DCB_APP_ATTR_PRIORITY, a.priority);
        w.end(app);
    }
    w.end(apps);
    const std::size_t feat = w.begin(DCB_ATTR_CEE_FEAT);
    w.u8(DCB_FEATCFG_ATTR_PG, d.feat_pg);
    w.u8(DCB_FEATCFG_ATTR_PFC, d.feat_pfc);
    w.u8(DCB_FEATCFG_ATTR_APP, d.feat_app);
    w.end(feat);
    // An empty optional leaves the attribute out altogether, so a reader sees "no peer data" and
    // not zeros.
    if (d.peer_pg) w.put(DCB_ATTR_CEE_PEER_PG, &*d.peer_pg, sizeof(cee_pg));
    if (d.peer_pfc) w.put(DCB_ATTR_CEE_PEER_PFC, &*d.peer_pfc, sizeof(cee_pfc));
    // The peer's application entries are sent only together with the info record; without it,
    // peer_apps has no effect.
    if (d.peer_app_info) {
        const std::size_t table = w.begin(DCB_ATTR_CEE_PEER_APP_TABLE);
        w.put(DCB_ATTR_CEE_PEER_APP_INFO, &*d.peer_app_info, sizeof(dcb_peer_app_info));
        for (const dcb_app& a : d.peer_apps) w.put(DCB_ATTR_CEE_PEER_APP, &a, sizeof a);
        w.end(table);
    }
    w.end(cee);
    // Written after the CEE nest is closed, so the mode is a top-level attribute beside it.
    w.u8(DCB_ATTR_DCBX, d.dcbx);
}

// The stand-in's socket on the machine.
// Each call holds the machine's lock, as the seam's calls do.
class SimTransport : public libnl::Transport {
public:
    int connect(int protocol, std::uint32_t& port) override {
        Machine& m = Machine::current();
        const std::lock_guard<std::recursive_mutex> held(m.hold());
        // Tested before take_fault, so a wrong protocol does not use up an injected fault.
        if (protocol != NETLINK_ROUTE) return -EPROTONOSUPPORT;
        // The fault is a positive errno, and the transport's calls report errors as negative
        // values.
        if (int err = m.take_fault("netlink"); err != 0) {
            m.record("fault", "netlink");
            return -err;
        }
        // bind may choose another port than the one asked for, so the result goes back through the
        // reference.
        port_ = m.dcbnl().bind(port);
        port = port_;
        bound_ = true;
        return 0;
    }
    int send(const sockaddr_nl& to, const std::uint8_t* data, std::size_t size) override {
        const std::lock_guard<std::recursive_mutex> held(Machine::current().hold());
        return Machine::current().dcbnl().send(port_, to, data, size);
    }
    int receive(std::vector<std::uint8_t>& datagram, sockaddr_nl& from) override {
        const std::lock_guard<std::recursive_mutex> held(Machine::current().hold());
        return Machine::current().dcbnl().receive(port_, datagram, from);
    }
    void close() override {
        // Makes a second close harmless, which matters because the destructor closes again. A
        // transport that never connected does not touch the machine.
        if (!bound_) return;
        const std::lock_guard<std::recursive_mutex> held(Machine::current().hold());
        Machine::current().dcbnl().unbind(port_);
        bound_ = false;
    }
    ~SimTransport() override { close(); }

private:
    std::uint32_t port_ = 0;
    bool bound_ = false;
};

}  // namespace

void NlWriter::put(std::uint16_t type, const void* data, std::size_t len) {
    nlattr a{};
    // The length covers header and value but not the padding: a one-byte value has length 5 and
    // takes 8 bytes.
    a.nla_len = static_cast<std::uint16_t>(NLA_HDRLEN + len);
    a.nla_type = type;
    const auto* p = reinterpret_cast<const std::uint8_t*>(&a);
    bytes.insert(bytes.end(), p, p + sizeof a);
    const auto* d = static_cast<const std::uint8_t*>(data);
    // data may be null when len is 0, as in begin.
    if (len != 0) bytes.insert(bytes.end(), d, d + len);
    // Padding to 4 bytes keeps the next attribute aligned relative to the start of bytes.
    bytes.resize(NLA_ALIGN(bytes.size()), 0);
}

// Returns an offset and not a pointer, because later puts can move the buffer. Pass it to end once
// the last child is written.
std::size_t NlWriter::begin(std::uint16_t type) {
    const std::size_t at = bytes.size();
    put(type, nullptr, 0);
    return at;
}

// Overwrites the length that begin set to 4; nla_len is the first field, so it lies exactly at the
// offset. Without this call the children would read as siblings of the nest.
void NlWriter::end(std::size_t at) {
    const auto len = static_cast<std::uint16_t>(bytes.size() - at);
    std::memcpy(bytes.data() + at, &len, sizeof len);
}

std::vector<std::uint8_t> NlWriter::message(std::uint16_t type, std::uint8_t cmd) const {
    // 16 bytes of netlink header and 4 of dcbmsg, so the attributes start at 20.
    const std::size_t head = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(dcbmsg));
    std::vector<std::uint8_t> out(head + bytes.size());
    nlmsghdr h{};
    h.nlmsg_len = static_cast<std::uint32_t>(out.size());
    h.nlmsg_type = type;
    std::memcpy(out.data(), &h, sizeof h);
    // cmd is the second byte of dcbmsg. The family before it stays 0, which is AF_UNSPEC; flags,
    // sequence number and port are left 0 too.
    out[NLMSG_HDRLEN + 1] = cmd;
    if (!bytes.empty()) std::memcpy(out.data() + head, bytes.data(), bytes.size());
    return out;
}

void DcbCeeReply(const DcbDevice& device, const std::string& ifname, NlWriter& w) {
    CeeReply(device, ifname, w);
}

// Returns the first child of that type, or null. The pointer is good only while nested is
// unchanged.
const DcbAttr* DcbAttr::find(std::uint16_t t) const {
    for (const DcbAttr& a : nested) {
        if (a.type == t) return &a;
    }
    return nullptr;
}

// Creates the device on first use. An interface that was never asked for here has no DCB support,
// and answer returns EOPNOTSUPP for it.
DcbDevice& DcbNetlink::device(const std::string& interface) { return devices_[interface]; }

// One fault per command; a second call replaces the first. times is the number of requests it
// hits, and value matters only for DcbFault::Error.
void DcbNetlink::fault(std::uint8_t cmd, DcbFault kind, int value, int times) {
    faults_[cmd] = {kind, value, times};
}

// In order of arrival, and including requests that were refused with an error message.
std::vector<std::string> DcbNetlink::commands() const {
    std::vector<std::string> out;
    for (const DcbRequest& r : requests_) out.push_back(r.command);
    return out;
}

std::uint32_t DcbNetlink::bind(std::uint32_t asked) {
    std::uint32_t port = asked;
    // 0 means any port. A port already in use is not an error; the caller gets another one and has
    // to use the returned number.
    if (port == 0 || queues_.count(port) != 0) port = next_port_++;
    // The lookup creates the empty queue, and the presence of a queue is what marks a port as
    // bound.
    queues_[port];
    return port;
}

// Datagrams still waiting on the port are dropped with the queue.
void DcbNetlink::unbind(std::uint32_t port) { queues_.erase(port); }

int DcbNetlink::receive(std::uint32_t port, std::vector<std::uint8_t>& datagram,
                        sockaddr_nl& from) {
    auto it = queues_.find(port);
    if (it == queues_.end()) return -EBADF;
    // The simulation runs no sender in the background, so waiting could not end. Aborting with a
    // message shows the caller's mistake at once.
    if (it->second.empty()) {
        std::cerr << "sim: a netlink receive with nothing queued would block for ever\n";
        std::abort();
    }
    Datagram d = std::move(it->second.front());
    it->second.pop_front();
    // An error entry is used up like a datagram but leaves the output arguments untouched. LostAck
    // arrives this way, as -ENOBUFS.
    if (d.error != 0) return -d.error;
    datagram = std::move(d.bytes);
    from = {};
    from.nl_family = AF_NETLINK;
    // 0 is the kernel; the OtherSender fault puts kOtherSender here.
    from.nl_pid = d.from;
    return static_cast<int>(datagram.size());
}

// Returns size even for a request that is refused, because the refusal comes later as an
// NLMSG_ERROR datagram. A negative result means that nothing was queued.
int DcbNetlink::send(std::uint32_t port, const sockaddr_nl& to, const std::uint8_t* data,
                     std::size_t size) {
    if (queues_.count(port) == 0) return -EBADF;
    if (to.nl_family != AF_NETLINK || to.nl_pid != 0) return -ECONNREFUSED;  // only the kernel
    DcbRequest r;
    nlmsghdr h{};
    // A message shorter than a header leaves h zeroed and is refused with EINVAL below.
    if (size >= sizeof h) std::memcpy(&h, data, sizeof h);
    r.type = h.nlmsg_type;
    r.flags = h.nlmsg_flags;
    r.seq = h.nlmsg_seq;
    r.port = h.nlmsg_pid;
    int err = 0;
    // Both the bytes received and the length the header claims must cover the 20 bytes of the two
    // headers. A claim below size is accepted, and the bytes after it are not parsed.
    if (size < NLMSG_HDRLEN + sizeof(dcbmsg) || h.nlmsg_len > size ||
        h.nlmsg_len < NLMSG_HDRLEN + sizeof(dcbmsg) ||
        (h.nlmsg_type != RTM_GETDCB && h.nlmsg_type != RTM_SETDCB)) {
        err = EINVAL;
    } else {
        r.cmd = data[NLMSG_HDRLEN + 1];
        r.first_attr_at = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(dcbmsg));
        // A parse error does not stop the loop below, so attributes read before the bad one still
        // give the interface name for the record.
        if (!ReadAttrs(data + r.first_attr_at, h.nlmsg_len - r.first_attr_at, r.attrs)) err = EINVAL;
        for (DcbAttr& a : r.attrs) {
            if (!NestedTop(a.type)) continue;
            if (!DecodeNest(a)) err = EINVAL;
            // This attribute nests twice: the class entries hold attributes of their own, while
            // the bandwidth entries beside them are single bytes.
            if (a.type == DCB_ATTR_PG_CFG) {
                for (DcbAttr& tc : a.nested) {
                    if (tc.type >= DCB_PG_ATTR_TC_0 && tc.type <= DCB_PG_ATTR_TC_7 && !DecodeNest(tc)) {
                        err = EINVAL;
                    }
                }
            }
        }
    }
    r.command = CommandName(r.cmd);
    for (const DcbAttr& a : r.attrs) {
        if (a.type != DCB_ATTR_IFNAME) continue;
        // strnlen stops at the end of the payload when the name has no terminating zero.
        r.ifname.assign(reinterpret_cast<const char*>(a.payload.data()),
                        strnlen(reinterpret_cast<const char*>(a.payload.data()), a.payload.size()));
        break;
    }
    std::vector<std::uint8_t> reply;
    // Has to run before the trace line is written, because answer fills r.text with the values it
    // applied.
    if (err == 0) err = answer(r, reply);
    // A request refused before its text was built is traced by command and interface alone.
    machine_.record("dcbnl", r.text.empty() ? r.command + " " + r.ifname : r.text);
    requests_.push_back(r);
    queue_reply(port, r, std::move(reply), err);
    return static_cast<int>(size);
}

void DcbNetlink::queue_reply(std::uint32_t port, const DcbRequest& request,
                             std::vector<std::uint8_t> reply, int error) {
    std::deque<Datagram>& queue = queues_[port];
    nlmsghdr request_header{};
    request_header.nlmsg_len = NLMSG_HDRLEN + sizeof(dcbmsg);
    request_header.nlmsg_type = request.type;
    request_header.nlmsg_flags = request.flags;
    request_header.nlmsg_seq = request.seq;
    request_header.nlmsg_pid = request.port;
    // Builds an NLMSG_ERROR message that repeats the request's header. The error field is a
    // negative errno, and 0 makes it a plain acknowledgement.
    auto ack = [&](int err) {
        nlmsghdr h{};
        h.nlmsg_len = NLMSG_LENGTH(sizeof(nlmsgerr));
        h.nlmsg_type = NLMSG_ERROR;
        h.nlmsg_seq = request.seq;
        h.nlmsg_pid = request.port;
        nlmsgerr e{};
        e.error = -err;
        e.msg = request_header;
        std::vector<std::uint8_t> bytes(h.nlmsg_len);
        std::memcpy(bytes.data(), &h, sizeof h);
        std::memcpy(bytes.data() + NLMSG_HDRLEN, &e, sizeof e);
        return bytes;
    };
    Fault* fault = nullptr;
    // The count goes down even when the request has already failed, although a fault other than
    // Error then changes nothing.
    if (auto it = faults_.find(request.cmd); it != faults_.end() && it->second.times > 0) {
        fault = &it->second;
        --fault->times;
    }
    // answer has already run, so the client sees a failure while the device may hold the new
    // value.
    if (fault != nullptr && fault->kind == DcbFault::Error) error = fault->value;
    // A failed request gets the error message alone, with no data and regardless of NLM_F_ACK.
    if (error != 0) {
        queue.push_back({ack(error), 0, 0});
        return;
    }
    nlmsghdr h{};
    h.nlmsg_type = ReplyType(request.cmd);
    // Sequence number and port are copied from the request so that the client can match the reply
    // to it.
    h.nlmsg_seq = request.seq;
    h.nlmsg_pid = request.port;
    dcbmsg family{};
    family.dcb_family = AF_UNSPEC;
    family.cmd = request.cmd;
    std::uint32_t from = 0;
    const std::uint16_t answer_type = AnswerAttr(request.cmd);
    if (fault != nullptr) {
        switch (fault->kind) {
            case DcbFault::WrongCommand: family.cmd = static_cast<std::uint8_t>(request.cmd + 1); break;
            case DcbFault::WrongType:
                h.nlmsg_type = h.nlmsg_type == RTM_GETDCB ? RTM_SETDCB : RTM_GETDCB;
                break;
            case DcbFault::OtherSender: from = kOtherSender; break;
            case DcbFault::NoAttribute:
            case DcbFault::ShortAttribute: {
                std::vector<DcbAttr> attrs;
                (void)ReadAttrs(reply.data(), reply.size(), attrs);
                // The reply is built again attribute by attribute. NoAttribute leaves the answer
                // out; ShortAttribute keeps its header with an empty value, length 4.
                NlWriter w;
                for (const DcbAttr& a : attrs) {
                    if (a.type != answer_type) {
                        w.put(a.type, a.payload.data(), a.payload.size());
                    } else if (fault->kind == DcbFault::ShortAttribute) {
                        w.put(a.type, nullptr, 0);
                    }
                }
                reply = std::move(w.bytes);
                break;
            }
            default: break;
        }
    }
    std::vector<std::uint8_t> bytes(NLMSG_HDRLEN + NLMSG_ALIGN(sizeof family));
    // Set before the ShortReply cut, so a shortened datagram still claims its full length.
    h.nlmsg_len = static_cast<std::uint32_t>(bytes.size() + reply.size());
    std::memcpy(bytes.data(), &h, sizeof h);
    std::memcpy(bytes.data() + NLMSG_HDRLEN, &family, sizeof family);
    bytes.insert(bytes.end(), reply.begin(), reply.end());
    // 20 bytes keep the two headers and drop the attributes.
    if (fault != nullptr && fault->kind == DcbFault::ShortReply) bytes.resize(20);
    queue.push_back({std::move(bytes), from, 0});
    // Queued whether or not an acknowledgement was requested: the next receive returns -ENOBUFS in
    // its place.
    if (fault != nullptr && fault->kind == DcbFault::LostAck) {
        queue.push_back({{}, 0, ENOBUFS});
    } else if (request.flags & NLM_F_ACK) {
        queue.push_back({ack(0), 0, 0});
    }
}

// Returns 0 or a positive errno, and fills reply only on success. Each case checks its attributes
// before it changes the device, so a request refused with EINVAL leaves no partial change.
int DcbNetlink::answer(DcbRequest& r, std::vector<std::uint8_t>& reply) {
    const bool change = ReplyType(r.cmd) == RTM_SETDCB;
    // Comes before the command checks: an unprivileged RTM_SETDCB gets EPERM even when its command
    // is unknown.
    if (r.type == RTM_SETDCB && !machine_.hardware().privileged()) return EPERM;
    if (r.cmd > DCB_CMD_MAX) return EINVAL;
    if (ReplyType(r.cmd) == 0) return EOPNOTSUPP;
    // Catches a changing command that was sent as RTM_GETDCB, which the test above lets through.
    if (change && !machine_.hardware().privileged()) return EPERM;
    const DcbAttr* name = nullptr;
    for (const DcbAttr& a : r.attrs) {
        if (a.type == DCB_ATTR_IFNAME) name = &a;
    }
    if (name == nullptr) return EINVAL;
    if (r.ifname.empty() || machine_.net().find(r.ifname) == nullptr) return ENODEV;
    // find and not device(), which would create the entry and make any interface look capable.
    auto dev = devices_.find(r.ifname);
    if (dev == devices_.end()) return EOPNOTSUPP;
    DcbDevice& d = dev->second;
    // The last attribute of a type wins, as in the kernel's parse table; DcbAttr::find takes the
    // first.
    auto top = [&](std::uint16_t type) -> const DcbAttr* {
        const DcbAttr* found = nullptr;
        for (const DcbAttr& a : r.attrs) {
            if (a.type == type) found = &a;
        }
        return found;
    };
    DcbRequest& req = r;
    req.text = r.command + " " + r.ifname;
    NlWriter w;
    switch (r.cmd) {
        case DCB_CMD_GSTATE: w.u8(DCB_ATTR_STATE, d.state); break;
        case DCB_CMD_SSTATE: {
            const DcbAttr* a = top(DCB_ATTR_STATE);
            if (a == nullptr || a->payload.empty()) return EINVAL;
            // Any nonzero byte is stored as 1, while the text shows the byte as it was sent.
            d.state = a->payload[0] != 0 ? 1 : 0;
            req.text += " " + std::to_string(a->payload[0]);
            w.u8(DCB_ATTR_STATE, 0);
            break;
        }
        case DCB_CMD_GDCBX: w.u8(DCB_ATTR_DCBX, d.dcbx); break;
        case DCB_CMD_SDCBX: {
            const DcbAttr* a = top(DCB_ATTR_DCBX);
            if (a == nullptr || a->payload.empty()) return EINVAL;
            req.text += " " + Hex2(a->payload[0]);
            // A nonzero setdcbx_result models a driver that refuses: the mode stays, and the code
            // travels in the answer attribute while the request itself succeeds.
            if (d.setdcbx_result == 0) d.dcbx = a->payload[0];
            w.u8(DCB_ATTR_DCBX, d.setdcbx_result);
            break;
        }
        case DCB_CMD_PFC_SCFG: {
            const DcbAttr* a = top(DCB_ATTR_PFC_CFG);
            if (a == nullptr) return EINVAL;
            std::string values;
            for (int p = 0; p < 8; ++p) {
                const DcbAttr* up = a->find(static_cast<std::uint16_t>(DCB_PFC_UP_ATTR_0 + p));
                // A priority missing from the request keeps its value and shows as "-". With only
                // priority 0 sent as 1, the text is "1,-,-,-,-,-,-,-".
                if (up != nullptr) d.pfc[p] = U8(up);
                values += (p != 0 ? "," : "") + (up != nullptr ? std::to_string(U8(up)) : "-");
            }
            req.text += " " + values;
            w.u8(DCB_ATTR_PFC_CFG, 0);
            break;
        }
        case DCB_CMD_PGTX_SCFG: {
            const DcbAttr* a = top(DCB_ATTR_PG_CFG);
            if (a == nullptr) return EINVAL;
            std::string pgids, bws;
            for (int c = 0; c < 8; ++c) {
                const DcbAttr* tc = a->find(static_cast<std::uint16_t>(DCB_PG_ATTR_TC_0 + c));
                // An absent class keeps its group and adds nothing to the text; a class sent
                // without a group id shows its current one.
                if (tc == nullptr) continue;
                // The kernel takes the first byte of each value as its u8.
                if (const DcbAttr* id = tc->find(DCB_TC_ATTR_PARAM_PGID)) d.tx_pgid[c] = U8(id);
                pgids += (c != 0 ? "," : "") + std::to_string(d.tx_pgid[c]);
            }
            for (int g = 0; g < 8; ++g) {
                const DcbAttr* bw = a->find(static_cast<std::uint16_t>(DCB_PG_ATTR_BW_ID_0 + g));
                if (bw != nullptr) d.tx_bw[g] = U8(bw);
                // All eight bandwidths are listed, with the current value for those that were not
                // sent.
                bws += (g != 0 ? "," : "") + std::to_string(d.tx_bw[g]);
            }
            req.text += " pgid " + pgids + " bw " + bws;
            w.u8(DCB_ATTR_PG_CFG, 0);
            break;
        }
        case DCB_CMD_SFEATCFG: {
            const DcbAttr* a = top(DCB_ATTR_FEATCFG);
            if (a == nullptr) return EINVAL;
            if (const DcbAttr* f = a->find(DCB_FEATCFG_ATTR_PG)) d.feat_pg = U8(f);
            if (const DcbAttr* f = a->find(DCB_FEATCFG_ATTR_PFC)) d.feat_pfc = U8(f);
            if (const DcbAttr* f = a->find(DCB_FEATCFG_ATTR_APP)) d.feat_app = U8(f);
            // Shows the three flags after the update, so unsent ones appear with the value they
            // already had.
            req.text += " pg=" + Hex2(d.feat_pg) + " pfc=" + Hex2(d.feat_pfc) + " app=" + Hex2(d.feat_app);
            w.u8(DCB_ATTR_FEATCFG, 0);
            break;
        }
        case DCB_CMD_SAPP: {
            const DcbAttr* a = top(DCB_ATTR_APP);
            if (a == nullptr) return EINVAL;
            const DcbAttr* idtype = a->find(DCB_APP_ATTR_IDTYPE);
            const DcbAttr* id = a->find(DCB_APP_ATTR_ID);
            const DcbAttr* priority = a->find(DCB_APP_ATTR_PRIORITY);
            // The protocol is copied as two bytes below, so a shorter id has to be refused here.
            if (idtype == nullptr || id == nullptr || priority == nullptr || id->payload.size() < 2) {
                return EINVAL;
            }
            if (U8(idtype) != DCB_APP_IDTYPE_ETHTYPE && U8(idtype) != DCB_APP_IDTYPE_PORTNUM) {
                return EINVAL;
            }
            dcb_app app{};
            app.selector = U8(idtype);
            app.priority = U8(priority);
            std::memcpy(&app.protocol, id->payload.data(), 2);
            req.text += " idtype=" + std::to_string(app.selector) + " priority=" +
                        std::to_string(app.priority) + " id=" + std::to_string(app.protocol);
            bool found = false;
            for (auto it = d.apps.begin(); it != d.apps.end(); ++it) {
                // Selector and protocol together are the key. A nonzero priority updates the entry
                // and 0 removes it.
                if (it->selector == app.selector && it->protocol == app.protocol) {
                    if (app.priority != 0) {
                        it->priority = app.priority;
                    } else {
                        // Erasing invalidates the iterator; the break below leaves the loop before
                        // it is used again.
                        d.apps.erase(it);
                    }
                    found = true;
                    break;
                }
            }
            // Removing an entry that does not exist changes nothing and still succeeds.
            if (!found && app.priority != 0) d.apps.push_back(app);
            w.u8(DCB_ATTR_APP, 0);
            break;
        }
        case DCB_CMD_SET_ALL: {
            const DcbAttr* a = top(DCB_ATTR_SET_ALL);
            if (a == nullptr) return EINVAL;
            // Counted even when setall_result reports a failure to the client.
            ++d.set_all_count;
            w.u8(DCB_ATTR_SET_ALL, d.setall_result);
            break;
        }
        case DCB_CMD_GNUMTCS: {
            // The nest has to be present, but its contents are not looked at: every count the
            // device has is returned.
            if (top(DCB_ATTR_NUMTCS) == nullptr) return EINVAL;
            const std::size_t nest = w.begin(DCB_ATTR_NUMTCS);
            if (d.numtcs_pg) w.u8(DCB_NUMTCS_ATTR_PG, *d.numtcs_pg);
            if (d.numtcs_pfc) w.u8(DCB_NUMTCS_ATTR_PFC, *d.numtcs_pfc);
            w.end(nest);
            break;
        }
        case DCB_CMD_GCAP: {
            if (top(DCB_ATTR_CAP) == nullptr) return EINVAL;
            const std::size_t nest = w.begin(DCB_ATTR_CAP);
            // The capability attributes are numbered in sequence from DCB_CAP_ATTR_PG, so caps[i]
            // answers the one i places after it.
            for (int i = 0; i < 8; ++i) w.u8(static_cast<std::uint16_t>(DCB_CAP_ATTR_PG + i), d.caps[i]);
            w.end(nest);
            break;
        }
        case DCB_CMD_CEE_GET: CeeReply(d, r.ifname, w); break;
        default: return EOPNOTSUPP;
    }
    reply = std::move(w.bytes);
    return 0;
}

namespace libnl {
// The transport starts unbound; connect gives it a port on the machine that is current at that
// time.
std::unique_ptr<Transport> MakeTransport() { return std::make_unique<SimTransport>(); }
}  // namespace libnl

}  // namespace sim
