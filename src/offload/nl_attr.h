// Reading DCB netlink replies: the check of a received datagram before anything else looks at
// it, and one bounded reader of attributes for every read of a reply, top level or nested.
#pragma once

#include <linux/netlink.h>

#include <cstddef>
#include <cstring>

#include "frame/bytes.h"
#include "frame/types.h"

// The bytes of one attribute: its type (the nest and byte-order flags masked off) and payload.
struct NlAttr {
    u16 type = 0;
    ByteReader payload;
};

// The attributes laid out in bytes, in order. Each needs a length of at least 4 that lies inside
// what is left of the bytes; the walk ends at the first that does not.
class NlAttrWalk {
public:
    explicit NlAttrWalk(ByteReader bytes) : bytes_(bytes) {}
    [[nodiscard]] bool Next(NlAttr* attr);

private:
    ByteReader bytes_;
    std::size_t at_ = 0;
};

// The first attribute of the type among bytes; false when there is none.
[[nodiscard]] bool FindNlAttr(ByteReader bytes, u16 type, NlAttr* attr);

// The attributes of a nest by type, 1 to max (at most NlNest::kMaxType), the last of each type
// kept; types 0 and above max are passed over.
class NlNest {
public:
    static constexpr int kMaxType = 20;
    NlNest(ByteReader bytes, int max);
    const NlAttr* get(int type) const {
        return type > 0 && type <= kMaxType && present_[type] ? &attrs_[type] : nullptr;
    }

private:
    NlAttr attrs_[kMaxType + 1];
    bool present_[kMaxType + 1] = {};
};

// Payloads in host byte order. A payload shorter than what is read counts as absent (false).
[[nodiscard]] inline bool NlU8(const NlAttr* attr, u8* value) {
    return attr != nullptr && attr->payload.U8(0, value);
}
[[nodiscard]] inline bool NlU16(const NlAttr* attr, u16* value) {
    if (attr == nullptr || !attr->payload.Fits(0, sizeof *value)) return false;
    std::memcpy(value, attr->payload.data(), sizeof *value);
    return true;
}

// Whether a received datagram may be read as a DCB reply: sent from port 0 (the kernel), and its
// first message lies inside the bytes received, NLMSG_HDRLEN <= nlmsg_len <= received, with room
// for the 4-byte DCB family header or the error number that follows the header.
[[nodiscard]] bool DcbReplyFits(const unsigned char* datagram, int received,
                                const sockaddr_nl& from);

// Of a reply that DcbReplyFits: its message header fields, and the attributes after its DCB
// family header (up to nlmsg_len).
u16 DcbReplyType(const unsigned char* reply);
u8 DcbReplyCommand(const unsigned char* reply);
int DcbReplyError(const unsigned char* reply);  // the error number of an NLMSG_ERROR message
ByteReader DcbReplyAttrs(const unsigned char* reply);
