// The DCB netlink client: rtnetlink DCB requests (linux/dcbnl.h) built, sent and answered
// through the libnl 1 table of the call, and one routine per DCB operation. Every routine
// answers a signed result, 0 for success; handle is a connected socket of vdcb_init_nl_socket,
// ifname the interface name every request carries.
#pragma once

#include <linux/dcbnl.h>
#include <linux/netlink.h>

#include <cstdlib>

#include "frame/types.h"
#include "offload/libnl.h"
#include "offload/nl_attr.h"
#include "tarvi.h"

// A reply as nl_recv handed it over, released with free(). A receive hands one out only after
// DcbReplyFits held for it, so its first message lies inside the bytes received.
class DcbReply {
public:
    DcbReply() = default;
    explicit DcbReply(unsigned char* buffer) : buffer_(buffer) {}
    ~DcbReply() { std::free(buffer_); }
    DcbReply(DcbReply&& other) noexcept : buffer_(other.buffer_) { other.buffer_ = nullptr; }
    DcbReply& operator=(DcbReply&& other) noexcept {
        if (this != &other) {
            std::free(buffer_);
            buffer_ = other.buffer_;
            other.buffer_ = nullptr;
        }
        return *this;
    }
    DcbReply(const DcbReply&) = delete;
    DcbReply& operator=(const DcbReply&) = delete;
    const unsigned char* get() const { return buffer_; }

private:
    unsigned char* buffer_ = nullptr;
};

// Transport.
// A connected NETLINK_ROUTE handle, or nullptr (logged).
nl_handle* vdcb_init_nl_socket(const NL_API* api);
// Closes and destroys a handle that is not null.
void vdcb_terminate_nl_socket(nl_handle* handle, const NL_API* api);
// A request (RTM_GETDCB when is_read, else RTM_SETDCB) to the kernel with the DCB family header
// of cmd and the interface name: 0 and *message (the caller frees it), -12 when no message can be
// had, or libnl's failure value.
[[nodiscard]] int vdcb_start_request(nl_handle* handle, const char* ifname, int is_read, u8 cmd,
                                     nl_msg** message, const NL_API* api);
// 0, or 5 when the send fails.
[[nodiscard]] int vdcb_send_request(nl_handle* handle, const char* ifname, nl_msg* message,
                                    const NL_API* api);
// The reply of the kernel to a read of cmd (and its acknowledgement when wait_for_ack): 0 and
// *reply, or -5.
[[nodiscard]] int vdcb_recv_get(nl_handle* handle, const char* ifname, u8 cmd, int wait_for_ack,
                                DcbReply* reply, const NL_API* api);
// A read of cmd carrying only the interface name, sent and answered.
[[nodiscard]] int vdcb_simple_get(nl_handle* handle, const char* ifname, u8 cmd, DcbReply* reply,
                                  const NL_API* api);
// The first top-level attribute of the type in the reply; false when none.
[[nodiscard]] bool vdcb_nlmsg_find_attr(const DcbReply& reply, int type, NlAttr* attr);
// The driver's u8 result of a change of cmd, from the attribute of attr_type in the kernel's
// reply (0 success); -5 or another failure value (non-zero in every case) else.
[[nodiscard]] int vdcb_recv_set(nl_handle* handle, const char* ifname, u8 cmd, int attr_type,
                                const NL_API* api);
// Receives one CEE_GET reply without waiting for an acknowledgement and drops it.
[[nodiscard]] int vdcb_wait_cee(nl_handle* handle, const char* ifname, const NL_API* api);
// Logs a message header (a debugging aid).
void dump_nlmsghdr(const nlmsghdr* header);

// Operations. The two state steps (GetDcbState, SetDcbState) answer -95 for a kernel that says
// EOPNOTSUPP, so that a driver without DCB netlink can be told from a failing one.
[[nodiscard]] int GetDcbState(nl_handle* handle, const char* ifname, u8* state, const NL_API* api);
[[nodiscard]] int SetDcbState(nl_handle* handle, const char* ifname, u8 state, const NL_API* api);
[[nodiscard]] int GetNumTCS(nl_handle* handle, const char* ifname, u8* count, const NL_API* api);
// caps: PG, PFC, UP2TC, PG_TCS, PFC_TCS, GSP, BCN, DCBX; a slot whose attribute is absent keeps
// its value.
[[nodiscard]] int GetDcbxCapabilites(nl_handle* handle, const char* ifname, u8 caps[8],
                                     const NL_API* api);
[[nodiscard]] int GetDCBXCapabilitiesFlags(nl_handle* handle, const char* ifname, u8* flags,
                                           const NL_API* api);
[[nodiscard]] int SetDCBXCapabilitiesFlags(nl_handle* handle, const char* ifname, u8 flags,
                                           const NL_API* api);
// From the record's administrative words.
[[nodiscard]] int SetFeatureFlags(nl_handle* handle, const char* ifname, TV_DCBX_PARAMS* record,
                                  const NL_API* api);
[[nodiscard]] int SetAPPPriority(nl_handle* handle, const char* ifname, TV_DCBX_PARAMS* record,
                                 const NL_API* api);
[[nodiscard]] int SetPFCConfiguration(nl_handle* handle, const char* ifname,
                                      TV_DCBX_PARAMS* record, const NL_API* api);
[[nodiscard]] int SetBandwidthAndPriorityGroup(nl_handle* handle, const char* ifname,
                                               TV_DCBX_PARAMS* record, const NL_API* api);
[[nodiscard]] int SetDcbAll(nl_handle* handle, const char* ifname, const NL_API* api);

// Bit priority set, for priorities 0 to 31; 0 above.
constexpr u32 ConvertPriorityToBitmap(u32 priority) { return priority < 32 ? 1u << priority : 0; }
