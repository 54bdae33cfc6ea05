// The DCB netlink client over libnl 1.
#include "offload/dcb_netlink.h"

#include <linux/rtnetlink.h>

#include <cerrno>
#include <cstring>

#include "offload/dcbx_record.h"

namespace {

// Reads and changes an interface's DCB settings by exchanging rtnetlink messages with the kernel
// through a table of libnl functions. An operation builds a request with vdcb_start_request, adds
// its attributes, sends it, and receives one reply that must match in type and command before its
// attribute is read; the ACK is collected last. Settings with several values are gathered in a
// separate container message and attached as one nested attribute. The caller opens the socket
// with vdcb_init_nl_socket, passes it to each operation and closes it with
// vdcb_terminate_nl_socket. Zero means success, while failures may be negative or positive, so
// results have to be compared with zero.
constexpr int kEopnotsupp = -95;  // the state steps' answer for a driver without DCB netlink

// Turns a null text into an empty one, because the result goes straight to a %s.
const char* ErrorText(const NL_API* api) {
    const char* text = api->nl_geterror();
    return text != nullptr ? text : "";
}

// A request or container message, freed with nlmsg_free when it goes.
class NlMessage {
public:
    explicit NlMessage(const NL_API* api) : api_(api) {}
    ~NlMessage() {
        if (message_ != nullptr) api_->nlmsg_free(message_);
    }
    // Copies are forbidden because two holders of one message would both free it.
    NlMessage(const NlMessage&) = delete;
    NlMessage& operator=(const NlMessage&) = delete;
    nl_msg* get() const { return message_; }
    // Lets an allocating call store its message in the holder. Whatever was held before is not
    // freed, so this is for an empty holder, or for giving the message away as vdcb_start_request
    // does.
    nl_msg** out() { return &message_; }

private:
    const NL_API* api_;
    nl_msg* message_ = nullptr;
};

// How a receive treats an error reply: a state step passes EOPNOTSUPP on.
enum class Step { Other, State };

// The kernel's error message in place of a reply, logged.
int ErrorReply(const DcbReply& reply, const char* ifname, const char* fn, Step step) {
    const int error = DcbReplyError(reply.get());
    LogMsg(TARVI_LOG_DEBUG, "%s: %s: dcbnl request failed with error %d\r\n", ifname, fn, error);
    // With an error of -EOPNOTSUPP a state step answers -95, which lets its caller tell a driver
    // without DCB netlink from other failures; Step::Other turns the same error into -5.
    return step == Step::State && error == -EOPNOTSUPP ? kEopnotsupp : -5;
}

// One datagram: its result, or 0 and the reply when it may be read as a DCB reply. The texts
// name the receiving routine.
int ReceiveOne(nl_handle* handle, const char* ifname, const char* fn, DcbReply* reply,
               int* received, const NL_API* api) {
    sockaddr_nl peer{};
    peer.nl_family = AF_NETLINK;
    unsigned char* buffer = nullptr;
    *received = api->nl_recv(handle, &peer, &buffer, nullptr);
    if (*received <= 0) return *received;  // nothing was handed over
    // The buffer gets its owner before the check, so the refusal below needs no cleanup of its
    // own.
    DcbReply got(buffer);
    // Checks the length and the sender before any header field is read, since the callers go on to
    // read type, command and attributes straight from the buffer.
    if (!DcbReplyFits(buffer, *received, peer)) {
        LogMsg(TARVI_LOG_DEBUG, "%s: %s: reply of %d bytes from port %u refused\r\n", ifname, fn,
               *received, static_cast<unsigned>(peer.nl_pid));
        // Here *received is positive although the result is an error, which is why callers test
        // *received first and this result second.
        return -5;
    }
    *reply = std::move(got);
    return 0;
}

// Accepts a reply only if it has the type RTM_GETDCB and carries the command that was asked for.
// Failures come back as -5, or as -95 when a state step meets an unsupported driver. *reply is
// filled at the very end, so after a failure it is as the caller passed it.
int RecvGet(nl_handle* handle, const char* ifname, u8 cmd, int wait_for_ack, DcbReply* reply,
            Step step, const NL_API* api) {
    const char* fn = "vdcb_recv_get";
    DcbReply got;
    int received = 0;
    const int rc = ReceiveOne(handle, ifname, fn, &got, &received, api);
    if (received <= 0) {
        LogMsg(TARVI_LOG_DEBUG, "%s: %s: nl_recv() returned %d\r\n", ifname, fn, received);
        return -5;
    }
    if (rc != 0) return rc;
    const u16 type = DcbReplyType(got.get());
    // Has to precede the command check: an error message carries an error code after its header,
    // not a DCB header, so there is no command to read.
    if (type == NLMSG_ERROR) return ErrorReply(got, ifname, fn, step);
    if (type != RTM_GETDCB) {
        LogMsg(TARVI_LOG_DEBUG, "%s: %s: unknown nlmsg_type\r\n", ifname, fn);
        return -5;
    }
    const u8 got_cmd = DcbReplyCommand(got.get());
    if (got_cmd != cmd) {
        LogMsg(TARVI_LOG_DEBUG, "%s: %s: Hmm, %d is not the expected command code\r\n", ifname, fn,
               static_cast<int>(got_cmd));
        return -5;
    }
    if (wait_for_ack != 0) {
        // nl_send_auto_complete asks the kernel for an ACK, which arrives behind the reply. Left
        // in the socket it would be received as the answer to the next request.
        const int ack = api->nl_wait_for_ack(handle);
        if (ack != 0) {
            LogMsg(TARVI_LOG_DEBUG, "%s: %s: Failed to wait for genric ACK, error: %d\r\n", ifname,
                   fn, ack);
            return -5;
        }
    }
    *reply = std::move(got);
    return 0;
}

// Answers 0 only when the driver reported 0 and the ACK arrived. Failures are mixed: negative
// codes, the positive byte count of a reply that does not fit the request, or the driver's own
// nonzero result. Callers must therefore test for nonzero, not for negative.
int RecvSet(nl_handle* handle, const char* ifname, u8 cmd, int attr_type, Step step,
            const NL_API* api) {
    const char* fn = "vdcb_recv_set";
    DcbReply got;
    int received = 0;
    const int rc = ReceiveOne(handle, ifname, fn, &got, &received, api);
    if (received <= 0) {
        LogMsg(TARVI_LOG_DEBUG, "nl_recv %s: %s: returned %d\r\n", ifname, fn, received);
        // No message is no confirmation: never a success.
        return received == 0 ? -5 : received;
    }
    if (rc != 0) return rc;
    const u16 type = DcbReplyType(got.get());
    if (type == NLMSG_ERROR) return ErrorReply(got, ifname, fn, step);
    if (type != RTM_SETDCB) {
        LogMsg(TARVI_LOG_DEBUG, "%s: %s: unknown nlmsg_type: %d\r\n", ifname, fn,
               static_cast<int>(type));
        return -5;
    }
    const u8 got_cmd = DcbReplyCommand(got.get());
    if (got_cmd != cmd) {
        LogMsg(TARVI_LOG_DEBUG, "%s: %s: %d is not the expected command code\r\n", ifname, fn,
               static_cast<int>(got_cmd));
        // The byte count is positive here, so it reads as a failure, just as it does for a missing
        // attribute below.
        return received;
    }
    NlAttr attr;
    u8 result = 0;
    // The kernel answers a change with a single byte in the attribute that was set; without it the
    // outcome is unknown and cannot pass as success.
    if (!vdcb_nlmsg_find_attr(got, attr_type, &attr) || !NlU8(&attr, &result)) {
        LogMsg(TARVI_LOG_DEBUG, "%s: %s: Failed to locate attribute:%d in the reply\r\n", ifname,
               fn, attr_type);
        return received;
    }
    const int ack = api->nl_wait_for_ack(handle);
    if (ack != 0) {
        LogMsg(TARVI_LOG_DEBUG, "%s: %s: Failed to wait for genric ACK\r\n", ifname, fn);
        return ack;
    }
    LogMsg(TARVI_LOG_INFO, "%s: RTM_SETDCB rc: %d\r\n", ifname, static_cast<int>(result));
    // The driver's verdict, 0 to 255, is handed on unchanged, so a change that was delivered
    // properly but rejected still ends nonzero.
    return result;
}

// For reads that need no attribute beyond the interface name. The request is freed by its holder
// on each way out, and step decides how an unsupported driver is reported.
int SimpleGet(nl_handle* handle, const char* ifname, u8 cmd, DcbReply* reply, Step step,
              const NL_API* api) {
    const char* fn = "vdcb_simple_get";
    NlMessage request(api);
    int rc = vdcb_start_request(handle, ifname, 1, cmd, request.out(), api);
    if (rc != 0) {
        LogMsg(TARVI_LOG_DEBUG, "%s: vdcb_start_request() failed with error: %d\r\n", fn, rc);
        return rc;
    }
    rc = vdcb_send_request(handle, ifname, request.get(), api);
    if (rc != 0) {
        LogMsg(TARVI_LOG_DEBUG, "%s: vdcb_send_request() failed with error: %d\r\n", fn, rc);
        return rc;
    }
    // The 1 makes RecvGet collect the ACK, so the socket is ready for the next request after a
    // success.
    rc = RecvGet(handle, ifname, cmd, 1, reply, step, api);
    if (rc != 0) LogMsg(TARVI_LOG_DEBUG, "%s:vdcb_recv_get() failed with error: %d\r\n", fn, rc);
    return rc;
}

// A change request of cmd, started into *request; the failure logged with the operation's name.
int StartChange(const char* fn, nl_handle* handle, const char* ifname, u8 cmd, NlMessage* request,
                const NL_API* api) {
    // The 0 selects a change, so the message gets the type RTM_SETDCB that RecvSet later expects
    // back.
    const int rc = vdcb_start_request(handle, ifname, 0, cmd, request->out(), api);
    if (rc != 0) LogMsg(TARVI_LOG_DEBUG, "%s: vdcb_start_request() failed with error: %d\r\n", fn, rc);
    return rc;
}

// The container of a nested attribute: a message without a family header.
int NewContainer(const char* fn, NlMessage* container, const NL_API* api) {
    *container->out() = api->nlmsg_alloc_simple(RTM_SETDCB, NLM_F_REQUEST);
    if (container->get() != nullptr) return 0;
    LogMsg(TARVI_LOG_DEBUG, "%s: nlmsg_alloc_simple() failed with error: %s\r\n", fn, ErrorText(api));
    // Same answer as vdcb_start_request gives when it cannot allocate a message.
    return -12;
}

int Put(const char* fn, nl_msg* message, int type, int length, const void* data,
        const NL_API* api) {
    // nla_put copies the data into the message, so callers may pass the address of a local
    // variable.
    const int rc = api->nla_put(message, type, length, data);
    if (rc != 0) LogMsg(TARVI_LOG_DEBUG, "%s: nla_put() failed, %s\r\n", fn, ErrorText(api));
    return rc;
}

int PutU8(const char* fn, nl_msg* message, int type, u8 value, const NL_API* api) {
    return Put(fn, message, type, 1, &value, api);
}

// Sends the request and receives the driver's result in attr_type.
int SendAndReceive(const char* fn, nl_handle* handle, const char* ifname, u8 cmd, int attr_type,
                   nl_msg* request, Step step, const NL_API* api) {
    int rc = vdcb_send_request(handle, ifname, request, api);
    if (rc != 0) {
        LogMsg(TARVI_LOG_DEBUG, "%s: vdcb_send_request() failed with error: %d\r\n", fn, rc);
        return rc;
    }
    // attr_type must be the outer attribute the request carried, because the driver's result comes
    // back in an attribute of that type.
    rc = RecvSet(handle, ifname, cmd, attr_type, step, api);
    if (rc != 0) LogMsg(TARVI_LOG_DEBUG, "%s:vdcb_recv_set() failed with error: %d\r\n", fn, rc);
    return rc;
}

// Attaches the container as the nested attribute nest_type, sends, and receives the result in
// the same attribute.
int FinishNested(const char* fn, nl_handle* handle, const char* ifname, u8 cmd, int nest_type,
                 nl_msg* request, nl_msg* container, const NL_API* api) {
    // Copies the container's attributes into the request; the container still belongs to the
    // caller, whose holder frees it.
    const int rc = api->nla_put_nested(request, nest_type, container);
    if (rc != 0) {
        LogMsg(TARVI_LOG_DEBUG, "%s: nla_put() failed, %s\r\n", fn, ErrorText(api));
        return rc;
    }
    return SendAndReceive(fn, handle, ifname, cmd, nest_type, request, Step::Other, api);
}

// A change with one u8 attribute after the name (state, DCBX flags, set-all).
int SetOneByte(const char* fn, nl_handle* handle, const char* ifname, u8 cmd, int type, u8 value,
               Step step, const NL_API* api) {
    NlMessage request(api);
    if (int rc = StartChange(fn, handle, ifname, cmd, &request, api); rc != 0) return rc;
    const int rc = api->nla_put(request.get(), type, 1, &value);
    if (rc != 0) {
        // The state and set-all steps log the value, the DCBX flags step libnl's text.
        if (cmd == DCB_CMD_SDCBX) {
            LogMsg(TARVI_LOG_DEBUG, "%s: nla_put() failed, %s\r\n", fn, ErrorText(api));
        } else {
            LogMsg(TARVI_LOG_DEBUG, "%s: nla_put() failed with error %d\r\n", fn, rc);
        }
        return rc;
    }
    // The same type serves twice, as the attribute sent and as the one in which RecvSet looks for
    // the result.
    return SendAndReceive(fn, handle, ifname, cmd, type, request.get(), step, api);
}

// A read of cmd whose one attribute after the name is a nest holding the "all" attribute; the
// reply's nest of the same type into *nest.
int GetNested(const char* fn, nl_handle* handle, const char* ifname, u8 cmd, int nest_type,
              int all_type, DcbReply* reply, NlAttr* nest, const NL_API* api) {
    NlMessage request(api);
    int rc = vdcb_start_request(handle, ifname, 1, cmd, request.out(), api);
    if (rc != 0) {
        LogMsg(TARVI_LOG_DEBUG, "%s: vdcb_start_request() failed with error: %d\r\n", fn, rc);
        return rc;
    }
    // Attributes put after this call land inside the nest until nla_nest_end writes its final
    // length. The message must therefore be finished before it is sent.
    nlattr* start = api->nla_nest_start(request.get(), nest_type);
    if (start == nullptr) return -12;
    // The "all" attribute is a flag: it has no payload, and its presence alone asks for each value
    // of the group.
    if (rc = Put(fn, request.get(), all_type, 0, nullptr, api); rc != 0) return rc;
    (void)api->nla_nest_end(request.get(), start);
    rc = vdcb_send_request(handle, ifname, request.get(), api);
    if (rc != 0) {
        LogMsg(TARVI_LOG_DEBUG, "%s: vdcb_send_request() failed with error: %d\r\n", fn, rc);
        return rc;
    }
    rc = RecvGet(handle, ifname, cmd, 1, reply, Step::Other, api);
    if (rc != 0) {
        LogMsg(TARVI_LOG_DEBUG, "%s:vdcb_recv_get() failed with error: %d\r\n", fn, rc);
        return rc;
    }
    // The 1 stands apart from the 5 of a failed send and the -5 of a failed receive, so callers
    // can log the missing nest in their own words and turn it into -5.
    return vdcb_nlmsg_find_attr(*reply, nest_type, nest) ? 0 : 1;  // 1: no such nest
}

}  // namespace

// Answers a connected handle that the caller must pass to vdcb_terminate_nl_socket, or nullptr
// with nothing left to release.
nl_handle* vdcb_init_nl_socket(const NL_API* api) {
    const char* fn = "vdcb_init_nl_socket";
    nl_handle* handle = api->nl_handle_alloc();
    if (handle == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "%s: nl_handle_alloc failed, %s\r\n", fn, ErrorText(api));
        return nullptr;
    }
    // Port 0 lets libnl choose the local port number, so several sockets of one process do not
    // collide. It must be set before nl_connect binds the socket.
    api->nl_socket_set_local_port(handle, 0);
    if (api->nl_connect(handle, NETLINK_ROUTE) < 0) {
        // The handle was allocated but not connected, so it is destroyed without nl_close.
        api->nl_handle_destroy(handle);
        LogMsg(TARVI_LOG_DEBUG, "%s: nl_connect failed, %s\r\n", fn, ErrorText(api));
        return nullptr;
    }
    return handle;
}

void vdcb_terminate_nl_socket(nl_handle* handle, const NL_API* api) {
    if (handle == nullptr) return;
    // Closing comes first because nl_handle_destroy frees the handle. A null handle is accepted,
    // so the result of a failed vdcb_init_nl_socket can be passed here.
    api->nl_close(handle);
    api->nl_handle_destroy(handle);
}

int vdcb_start_request(nl_handle* /*handle*/, const char* ifname, int is_read, u8 cmd,
                       nl_msg** message, const NL_API* api) {
    const char* fn = "vdcb_start_request";
    // Holds the message while it is being built, so each error return frees it. *message is
    // written on success alone; from then on the caller owns the message.
    NlMessage request(api);
    *request.out() = api->nlmsg_alloc_simple(is_read != 0 ? RTM_GETDCB : RTM_SETDCB, NLM_F_REQUEST);
    if (request.get() == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "%s: nlmsg_alloc_simple failed, %s\r\n", fn, ErrorText(api));
        return -12;
    }
    // The zeroed port and group address the message to the kernel itself and not to another
    // netlink socket.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    api->nlmsg_set_dst(request.get(), &kernel);
    dcbmsg header{};
    header.dcb_family = AF_UNSPEC;
    header.cmd = cmd;
    // The DCB header must directly follow the netlink header, ahead of the first attribute, since
    // the kernel reads it at that fixed place. NLMSG_ALIGNTO pads it so that the attributes start
    // aligned.
    int rc = api->nlmsg_append(request.get(), &header, sizeof header, NLMSG_ALIGNTO);
    if (rc < 0) {
        LogMsg(TARVI_LOG_DEBUG, "%s: nlmsg_append failed, %s\r\n", fn, ErrorText(api));
        return rc;
    }
    // The length includes the terminator: "eth0" is sent as 5 bytes. ifname must not be null.
    rc = api->nla_put(request.get(), DCB_ATTR_IFNAME, static_cast<int>(std::strlen(ifname) + 1),
                      ifname);
    if (rc < 0) {
        LogMsg(TARVI_LOG_DEBUG, "%s: nla_put() failed, %s\r\n", fn, ErrorText(api));
        return rc;
    }
    *message = request.get();
    *request.out() = nullptr;  // handed to the caller
    return 0;
}

int vdcb_send_request(nl_handle* handle, const char* ifname, nl_msg* message, const NL_API* api) {
    const int rc = api->nl_send_auto_complete(handle, message);
    // nl_send_auto_complete answers the number of bytes sent, so a positive value is the success
    // case; 0 and negative values both become 5.
    if (rc > 0) return 0;
    LogMsg(TARVI_LOG_DEBUG, "%s: %s nl_send_auto_complete failed rc %d\r\n", "vdcb_send_request",
           ifname, rc);
    return 5;
}

int vdcb_recv_get(nl_handle* handle, const char* ifname, u8 cmd, int wait_for_ack,
                  DcbReply* reply, const NL_API* api) {
    // Callers of this form get -5 for an unsupported driver; the distinct -95 is kept for the
    // state steps, which call the internal routine with Step::State.
    return RecvGet(handle, ifname, cmd, wait_for_ack, reply, Step::Other, api);
}

int vdcb_simple_get(nl_handle* handle, const char* ifname, u8 cmd, DcbReply* reply,
                    const NL_API* api) {
    return SimpleGet(handle, ifname, cmd, reply, Step::Other, api);
}

bool vdcb_nlmsg_find_attr(const DcbReply& reply, int type, NlAttr* attr) {
    // A reply that was never filled, for instance after a failed receive, holds no attributes and
    // counts as not found.
    if (reply.get() == nullptr) return false;
    return FindNlAttr(DcbReplyAttrs(reply.get()), static_cast<u16>(type), attr);
}

int vdcb_recv_set(nl_handle* handle, const char* ifname, u8 cmd, int attr_type,
                  const NL_API* api) {
    // The result has to be compared with zero: a reply that does not fit the request comes back as
    // a positive byte count.
    return RecvSet(handle, ifname, cmd, attr_type, Step::Other, api);
}

int vdcb_wait_cee(nl_handle* handle, const char* ifname, const NL_API* api) {
    DcbReply reply;
    // Sends no request of its own and so passes 0 for the ACK, which would otherwise be waited for
    // in vain. Accepts just one message, and any other type or command gives an error.
    const int rc = vdcb_recv_get(handle, ifname, DCB_CMD_CEE_GET, 0, &reply, api);
    if (rc != 0) LogMsg(TARVI_LOG_DEBUG, "%s:vdcb_recv_get() failed with error: %d\r\n", "vdcb_wait_cee", rc);
    return rc;
}

void dump_nlmsghdr(const nlmsghdr* header) {
    // The header is read without a null check, so the caller must pass a valid one.
    LogMsg(TARVI_LOG_INFO, "\nLen - %d\nType - %d\nFlags - %x\nSeq - %d\nPID - %d\r\n",
           static_cast<int>(header->nlmsg_len), static_cast<int>(header->nlmsg_type),
           static_cast<unsigned>(header->nlmsg_flags), static_cast<int>(header->nlmsg_seq),
           static_cast<int>(header->nlmsg_pid));
}

int GetDcbState(nl_handle* handle, const char* ifname, u8* state, const NL_API* api) {
    DcbReply reply;
    // Goes through the internal routine and not vdcb_simple_get, because Step::State lets -95
    // through for a driver without DCB netlink.
    const int rc = SimpleGet(handle, ifname, DCB_CMD_GSTATE, &reply, Step::State, api);
    if (rc != 0) {
        LogMsg(TARVI_LOG_DEBUG, "%s: failed with error %d\r\n", "GetDcbState", rc);
        return rc;
    }
    NlAttr attr;
    // A reply that passed the type and command checks can still lack a readable state byte, and
    // that is an error, not state 0.
    if (!vdcb_nlmsg_find_attr(reply, DCB_ATTR_STATE, &attr) || !NlU8(&attr, state)) return -5;
    return 0;
}

int SetDcbState(nl_handle* handle, const char* ifname, u8 state, const NL_API* api) {
    // Uses Step::State like GetDcbState, so both state operations report an unsupported driver in
    // the same way.
    return SetOneByte("SetDcbState", handle, ifname, DCB_CMD_SSTATE, DCB_ATTR_STATE, state,
                      Step::State, api);
}

int GetNumTCS(nl_handle* handle, const char* ifname, u8* count, const NL_API* api) {
    const char* fn = "GetNumTCS";
    *count = 0;
    DcbReply reply;
    NlAttr nest;
    // The reply's nest is what matters below; the 1 for a missing nest is turned into -5 after
    // being logged under this operation's name.
    const int rc = GetNested(fn, handle, ifname, DCB_CMD_GNUMTCS, DCB_ATTR_NUMTCS,
                             DCB_NUMTCS_ATTR_ALL, &reply, &nest, api);
    if (rc == 1) {
        LogMsg(TARVI_LOG_DEBUG, "%s:vdcb_nlmsg_find_attr(), DCB_ATTR_NUMTCS attribute not found.\r\n", fn);
        return -5;
    }
    if (rc != 0) return rc;
    const NlNest numtcs(nest.payload, DCB_NUMTCS_ATTR_PFC);
    u8 value = 0;
    // Only the PG count is taken. If the nest came without it the function still succeeds, and
    // *count keeps the 0 set at the start.
    if (NlU8(numtcs.get(DCB_NUMTCS_ATTR_PG), &value)) *count = value;
    return 0;
}

int GetDcbxCapabilites(nl_handle* handle, const char* ifname, u8 caps[8], const NL_API* api) {
    const char* fn = "GetDcbxCapabilites";
    DcbReply reply;
    NlAttr nest;
    const int rc = GetNested(fn, handle, ifname, DCB_CMD_GCAP, DCB_ATTR_CAP, DCB_CAP_ATTR_ALL,
                             &reply, &nest, api);
    if (rc == 1) {
        LogMsg(TARVI_LOG_DEBUG, "%s: %s: Failed to locate DCB_ATTR_CAP in the reply\r\n", ifname, fn);
        return -5;
    }
    if (rc != 0) return rc;
    // The order must follow the kernel's DCB_CAP_ATTR_ values from PG to DCBX, since the loop uses
    // one index for the name, the attribute and the place in caps.
    static constexpr const char* kNames[8] = {"PG", "PFC", "UP2TC", "PG_TCS",
                                              "PFC_TCS", "GSP", "BCN", "DCBX"};
    const NlNest cap(nest.payload, DCB_CAP_ATTR_DCBX);
    for (int i = 0; i < 8; ++i) {
        // Index 0 is the PG capability and index 7 the DCBX one. A capability missing from the
        // reply is logged but does not fail the call, and caps is not cleared beforehand, so the
        // caller has to preset it to recognise a gap.
        if (!NlU8(cap.get(DCB_CAP_ATTR_PG + i), &caps[i])) {
            LogMsg(TARVI_LOG_DEBUG, "%s: %s: Failed to locate DCB_CAP_ATTR_%s in the reply\r\n",
                   ifname, fn, kNames[i]);
        }
    }
    return 0;
}

int GetDCBXCapabilitiesFlags(nl_handle* handle, const char* ifname, u8* flags,
                             const NL_API* api) {
    DcbReply reply;
    const int rc = SimpleGet(handle, ifname, DCB_CMD_GDCBX, &reply, Step::Other, api);
    if (rc != 0) return rc;
    NlAttr attr;
    // The flags are one byte in a plain attribute, not in a nest, so SimpleGet is enough here.
    if (!vdcb_nlmsg_find_attr(reply, DCB_ATTR_DCBX, &attr) || !NlU8(&attr, flags)) return -5;
    return 0;
}

int SetDCBXCapabilitiesFlags(nl_handle* handle, const char* ifname, u8 flags, const NL_API* api) {
    // The flags byte is passed on as given; whether the driver accepts it shows in the result,
    // where nonzero means refusal or failure.
    return SetOneByte("SetDCBXCapabilitiesFlags", handle, ifname, DCB_CMD_SDCBX, DCB_ATTR_DCBX,
                      flags, Step::Other, api);
}

int SetDcbAll(nl_handle* handle, const char* ifname, const NL_API* api) {
    // The set-all command asks the driver to apply the settings made before it, so it belongs
    // after the other Set operations. Its attribute carries the value 1.
    return SetOneByte("SetDcbAll", handle, ifname, DCB_CMD_SET_ALL, DCB_ATTR_SET_ALL, 1,
                      Step::Other, api);
}

int SetFeatureFlags(nl_handle* handle, const char* ifname, TV_DCBX_PARAMS* record,
                    const NL_API* api) {
    const char* fn = "SetFeatureFlags";
    const DcbxWords words(record);
    // Advertise is always set, and enable and willing follow the record's words. With ETS enabled
    // but not willing, 0x08 and 0x02 give 0x0a; with both set, 0x04 is added and the result is
    // 0x0e.
    const u8 pg = static_cast<u8>(DCB_FEATCFG_ADVERTISE |
                                  (words.get(dcbx::ETS_ENABLE) != 0 ? DCB_FEATCFG_ENABLE : 0) |
                                  (words.get(dcbx::ETS_WILLING) != 0 ? DCB_FEATCFG_WILLING : 0));
    LogMsg(TARVI_LOG_INFO, "%s: feat_attr.pg_featcfg : %x\r\n", fn, static_cast<unsigned>(pg));
    const u8 pfc = static_cast<u8>(DCB_FEATCFG_ADVERTISE |
                                   (words.get(dcbx::PFC_ENABLE) != 0 ? DCB_FEATCFG_ENABLE : 0) |
                                   (words.get(dcbx::PFC_WILLING) != 0 ? DCB_FEATCFG_WILLING : 0));
    LogMsg(TARVI_LOG_INFO, "%s: feat_attr.pfc_featcfg : %x\r\n", fn, static_cast<unsigned>(pfc));
    // The application feature is always enabled, so this byte is 0x0a or, when willing, 0x0e.
    const u8 app = static_cast<u8>(DCB_FEATCFG_ADVERTISE | DCB_FEATCFG_ENABLE |
                                   (words.get(dcbx::APP_WILLING) != 0 ? DCB_FEATCFG_WILLING : 0));
    NlMessage request(api);
    if (int rc = StartChange(fn, handle, ifname, DCB_CMD_SFEATCFG, &request, api); rc != 0) return rc;
    NlMessage container(api);
    if (int rc = NewContainer(fn, &container, api); rc != 0) return rc;
    // The three bytes go into the container and not the request, as FinishNested wraps the
    // container's content into a single DCB_ATTR_FEATCFG attribute.
    if (int rc = PutU8(fn, container.get(), DCB_FEATCFG_ATTR_PG, pg, api); rc != 0) return rc;
    if (int rc = PutU8(fn, container.get(), DCB_FEATCFG_ATTR_PFC, pfc, api); rc != 0) return rc;
    if (int rc = PutU8(fn, container.get(), DCB_FEATCFG_ATTR_APP, app, api); rc != 0) return rc;
    return FinishNested(fn, handle, ifname, DCB_CMD_SFEATCFG, DCB_ATTR_FEATCFG, request.get(),
                        container.get(), api);
}

int SetPFCConfiguration(nl_handle* handle, const char* ifname, TV_DCBX_PARAMS* record,
                        const NL_API* api) {
    const char* fn = "SetPFCConfiguration";
    const u32 bitmap = DcbxWords(record).get(dcbx::PFC_BITMAP);
    NlMessage request(api);
    if (int rc = StartChange(fn, handle, ifname, DCB_CMD_PFC_SCFG, &request, api); rc != 0) return rc;
    NlMessage container(api);
    if (int rc = NewContainer(fn, &container, api); rc != 0) return rc;
    for (int p = 0; p < 8; ++p) {
        // Bit p stands for priority p: a bitmap of 0x08 sends 1 for priority 3 and 0 for the other
        // seven. The zeros are sent too, so a priority enabled earlier is switched off.
        const u8 on = static_cast<u8>((bitmap >> p) & 1u);
        if (int rc = PutU8(fn, container.get(), DCB_PFC_UP_ATTR_0 + p, on, api); rc != 0) return rc;
    }
    return FinishNested(fn, handle, ifname, DCB_CMD_PFC_SCFG, DCB_ATTR_PFC_CFG, request.get(),
                        container.get(), api);
}

int SetBandwidthAndPriorityGroup(nl_handle* handle, const char* ifname, TV_DCBX_PARAMS* record,
                                 const NL_API* api) {
    const char* fn = "SetBandwidthAndPriorityGroup";
    const DcbxWords words(record);
    NlMessage request(api);
    if (int rc = StartChange(fn, handle, ifname, DCB_CMD_PGTX_SCFG, &request, api); rc != 0) return rc;
    NlMessage container(api);
    if (int rc = NewContainer(fn, &container, api); rc != 0) return rc;
    // One nest for each traffic class, holding the priority group taken from the record word
    // CFG_PG + c. The attribute types are consecutive, so class 3 uses DCB_PG_ATTR_TC_0 + 3.
    for (int c = 0; c < 8; ++c) {
        // Each nest must be ended before the next one starts; otherwise the next class would be
        // written inside this one.
        nlattr* nest = api->nla_nest_start(container.get(), DCB_PG_ATTR_TC_0 + c);
        if (nest == nullptr) {
            LogMsg(TARVI_LOG_DEBUG, "%s: nla_start_nest() failed, %s\r\n", fn, ErrorText(api));
            return -12;
        }
        const u32 pgid = words.get(dcbx::CFG_PG + static_cast<size_t>(c));
        if (int rc = Put(fn, container.get(), DCB_TC_ATTR_PARAM_PGID, 4, &pgid, api); rc != 0) {
            return rc;
        }
        (void)api->nla_nest_end(container.get(), nest);
    }
    // The bandwidth shares lie beside the class nests, directly in the container, one for each of
    // the eight groups.
    for (int g = 0; g < 8; ++g) {
        const u32 bw = words.get(dcbx::CFG_BW + static_cast<size_t>(g));
        if (int rc = Put(fn, container.get(), DCB_PG_ATTR_BW_ID_0 + g, 4, &bw, api); rc != 0) {
            return rc;
        }
    }
    return FinishNested(fn, handle, ifname, DCB_CMD_PGTX_SCFG, DCB_ATTR_PG_CFG, request.get(),
                        container.get(), api);
}

int SetAPPPriority(nl_handle* handle, const char* ifname, TV_DCBX_PARAMS* record,
                   const NL_API* api) {
    const char* fn = "SetAPPPriority";
    const DcbxWords words(record);
    // Sends a request of its own for each entry in use, since one message carries one application.
    // The first failure ends the loop, and entries sent before it are not taken back. With no
    // entry in use nothing is sent, and the answer is 0.
    for (size_t t = 0; t < dcbx::ADMIN_APP_COUNT; ++t) {
        // The table is a flat run of words: entry t starts APP_STRIDE * t words after ADMIN_APP,
        // with the in-use word first, then priority, id type and id.
        const size_t entry = dcbx::ADMIN_APP + dcbx::APP_STRIDE * t;
        if (words.get(entry) == 0) continue;
        const u8 priority = static_cast<u8>(words.get(entry + 1));
        const u8 idtype = static_cast<u8>(words.get(entry + 2));
        // The casts keep the low 16 bits of the id and the low 8 bits of the priority and id type,
        // the sizes the attributes are sent with.
        const u16 id = static_cast<u16>(words.get(entry + 3));
        // Declared inside the loop so that the request and its container are freed before the next
        // entry builds its own.
        NlMessage request(api);
        if (int rc = StartChange(fn, handle, ifname, DCB_CMD_SAPP, &request, api); rc != 0) return rc;
        NlMessage container(api);
        if (int rc = NewContainer(fn, &container, api); rc != 0) return rc;
        if (int rc = PutU8(fn, container.get(), DCB_APP_ATTR_IDTYPE, idtype, api); rc != 0) return rc;
        if (int rc = PutU8(fn, container.get(), DCB_APP_ATTR_PRIORITY, priority, api); rc != 0) {
            return rc;
        }
        if (int rc = Put(fn, container.get(), DCB_APP_ATTR_ID, 2, &id, api); rc != 0) return rc;
        const int rc = FinishNested(fn, handle, ifname, DCB_CMD_SAPP, DCB_ATTR_APP, request.get(),
                                    container.get(), api);
        if (rc != 0) return rc;
    }
    return 0;
}
