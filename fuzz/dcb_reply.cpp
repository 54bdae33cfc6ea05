// A DCB netlink reply as nl_recv would hand it over: the checks that decide whether it may be
// read at all, then the readers of every reply the DCB client takes apart, the CEE translation
// into records of the smallest and the largest version, each in a buffer of just its size.
#include <linux/dcbnl.h>
#include <linux/netlink.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "offload/dcbx_netlink.h"
#include "offload/nl_attr.h"

namespace {

void Translate(const unsigned char* reply, std::uint32_t version, std::size_t bytes) {
    auto* record = static_cast<std::uint32_t*>(std::malloc(bytes));
    if (record == nullptr) return;
    std::memset(record, 0xA5, bytes);
    record[0] = version;
    (void)translate_cee_cfg_info(reply, reinterpret_cast<TV_DCBX_PARAMS*>(record));
    std::free(record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 65536) return 0;
    // Exactly the bytes received, so that a read past them is seen.
    auto* reply = static_cast<unsigned char*>(std::malloc(size));
    if (reply == nullptr) return 0;
    std::memcpy(reply, data, size);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (DcbReplyFits(reply, static_cast<int>(size), kernel)) {
        (void)DcbReplyType(reply);
        (void)DcbReplyCommand(reply);
        (void)DcbReplyError(reply);
        const ByteReader attrs = DcbReplyAttrs(reply);
        NlAttr nest;
        u8 value = 0;
        for (u16 type : {DCB_ATTR_STATE, DCB_ATTR_DCBX, DCB_ATTR_NUMTCS, DCB_ATTR_CAP}) {
            if (!FindNlAttr(attrs, type, &nest)) continue;
            (void)NlU8(&nest, &value);
            const NlNest inner(nest.payload, NlNest::kMaxType);
            for (int t = 1; t <= NlNest::kMaxType; ++t) (void)NlU8(inner.get(t), &value);
        }
        Translate(reply, 1, 2256);
        Translate(reply, 4, 2288);
    }
    std::free(reply);
    return 0;
}
