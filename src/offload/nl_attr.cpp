// The bounded reader of netlink attributes and the check of a received DCB reply.
#include "offload/nl_attr.h"

namespace {

constexpr std::size_t kAttrHeader = NLA_HDRLEN;
constexpr std::size_t kDcbHeader = 4;  // struct dcbmsg

std::size_t Align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// Copied out instead of cast, since a byte buffer promises no alignment for nlmsghdr. It reads
// sizeof h bytes unconditionally, so DcbReplyFits has to accept the datagram first.
nlmsghdr Header(const unsigned char* reply) {
    nlmsghdr h;
    std::memcpy(&h, reply, sizeof h);
    return h;
}

}  // namespace

bool NlAttrWalk::Next(NlAttr* attr) {
    if (!bytes_.Fits(at_, kAttrHeader)) return false;
    nlattr header;
    std::memcpy(&header, bytes_.data() + at_, sizeof header);
    const std::size_t length = header.nla_len;
    const u16 type = header.nla_type;
    // A length below 4 would make the payload length below wrap. Moving at_ to the end makes later
    // calls return false as well.
    if (length < kAttrHeader || !bytes_.Fits(at_, length)) {
        at_ = bytes_.size();
        return false;
    }
    attr->type = static_cast<u16>(type & NLA_TYPE_MASK);
    attr->payload = bytes_.Sub(at_ + kAttrHeader, length - kAttrHeader);
    // nla_len leaves out the padding: an attribute of 5 bytes takes up 8. The last one may come
    // without its padding, and then the walk goes straight to the end.
    const std::size_t next = Align4(length);
    at_ = bytes_.Fits(at_, next) ? at_ + next : bytes_.size();
    return true;
}

bool FindNlAttr(ByteReader bytes, u16 type, NlAttr* attr) {
    NlAttrWalk walk(bytes);
    NlAttr a;
    while (walk.Next(&a)) {
        if (a.type == type) {
            *attr = a;
            return true;
        }
    }
    return false;
}

NlNest::NlNest(ByteReader bytes, int max) {
    if (max > kMaxType) max = kMaxType;
    NlAttrWalk walk(bytes);
    NlAttr a;
    while (walk.Next(&a)) {
        // The type indexes attrs_ and present_, so this test also keeps the writes inside the
        // arrays.
        if (a.type == 0 || a.type > max) continue;
        attrs_[a.type] = a;
        present_[a.type] = true;
    }
}

bool DcbReplyFits(const unsigned char* datagram, int received, const sockaddr_nl& from) {
    if (datagram == nullptr || received <= 0 || from.nl_pid != 0) return false;
    const auto size = static_cast<std::size_t>(received);
    // Must come before Header, which reads a whole nlmsghdr.
    if (size < NLMSG_HDRLEN) return false;
    const nlmsghdr h = Header(datagram);
    return h.nlmsg_len >= NLMSG_HDRLEN + kDcbHeader && h.nlmsg_len <= size;
}

u16 DcbReplyType(const unsigned char* reply) { return Header(reply).nlmsg_type; }

u8 DcbReplyCommand(const unsigned char* reply) { return reply[NLMSG_HDRLEN + 1]; }

int DcbReplyError(const unsigned char* reply) {
    int error;
    std::memcpy(&error, reply + NLMSG_HDRLEN, sizeof error);
    return error;
}

ByteReader DcbReplyAttrs(const unsigned char* reply) {
    const ByteReader message(reply, Header(reply).nlmsg_len);
    const std::size_t first = NLMSG_HDRLEN + NLMSG_ALIGN(kDcbHeader);
    // Tested before the subtraction, which would wrap for a message shorter than the two headers
    // (16 + 4 = 20 bytes).
    if (!message.Fits(first, 0)) return ByteReader();
    return message.Sub(first, message.size() - first);
}
