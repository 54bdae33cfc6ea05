// The libnl 1 stand-in: handles, messages and attributes as libnl 1 keeps them, over the
// transport of the build.
#include "sim/libnl1.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

// Answers the libnl 1 C interface from memory, passing only connect, send, receive and close on to
// a Transport. A caller allocates a handle, connects it, builds a message in a fixed page and
// sends it, then reads replies or waits for the acknowledgement. Each exported function first goes
// through Failing, which counts the call and can make it fail on demand; calls these functions
// make to one another count as well. Counters, armed failures and the last error text sit in one
// State shared by all threads under a mutex. The functions have C linkage and default visibility,
// and Symbols lists them by name.
#define STANDIN_API extern "C" __attribute__((visibility("default")))

// transport is null until nl_connect succeeds and again after nl_close; the functions that need a
// connection test it. seq_next starts at 1 because a sequence number of 0 in a message means "not
// set yet".
struct nl_handle {
    std::unique_ptr<sim::libnl::Transport> transport;
    sockaddr_nl local{};
    sockaddr_nl peer{};
    std::uint32_t seq_next = 1;
};

// The header's nlmsg_len doubles as the fill mark: everything appended goes at its aligned end.
// The page does not move or grow, so attribute pointers into it stay valid until the message is
// freed. bytes must stay the first member, since the header cast relies on its alignment.
struct nl_msg {
    static constexpr std::size_t kSize = 4096;  // libnl 1's default: one page
    std::uint8_t bytes[kSize] = {};
    sockaddr_nl dst{};
    bool has_dst = false;
    nlmsghdr* header() { return reinterpret_cast<nlmsghdr*>(bytes); }
};

namespace sim::libnl {
namespace {

// The mutex guards every other member. It is not recursive, so a helper that locks it must not be
// called while it is held.
struct State {
    std::mutex mutex;
    std::map<std::string, std::uint64_t> calls;
    std::map<std::string, std::pair<std::uint64_t, int>> failures;  // at call number, value
    long handles = 0;
    long messages = 0;
    std::string error = "Success";
};

State& S() {
    static State* state = new State;  // lives as long as the process
    return *state;
}

// Counts the call; true (and the value to answer) when it is the one armed to fail.
bool Failing(const char* name, int* value = nullptr) {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Numbers start at 1, and the armed entry is erased once it fires, so one fail_call gives one
    // failure. Callers that discard the result, such as nl_close, use up an armed failure and
    // carry on as usual.
    const std::uint64_t n = ++s.calls[name];
    auto it = s.failures.find(name);
    if (it == s.failures.end() || it->second.first != n) return false;
    if (value != nullptr) *value = it->second.second;
    s.failures.erase(it);
    s.error = std::string(name) + " failed";
    return true;
}

// Takes a positive errno value and returns it negated, so a caller can store the text and leave in
// one statement: EBADF comes back as -EBADF.
int SetError(int err, const char* text) {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().error = text;
    return -err;
}

void Count(long State::*counter, long delta) {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().*counter += delta;
}

// The mask works only when to is a power of two: Align(5, 4) is 8. Zero means no rounding.
std::size_t Align(std::size_t n, std::size_t to) { return to == 0 ? n : (n + to - 1) & ~(to - 1); }

// len bytes at the message's end, zeroed, or null when the page is full.
std::uint8_t* Reserve(nl_msg* msg, std::size_t len, std::size_t pad) {
    // With nlmsg_len 21, a length of 5 and pad 4, the new space starts at 24, takes 8 bytes and
    // leaves nlmsg_len at 32. The length is raised only after the space check, so a refused append
    // leaves the message as it was.
    nlmsghdr* h = msg->header();
    const std::size_t at = NLMSG_ALIGN(h->nlmsg_len);
    const std::size_t total = Align(len, pad);
    // The first test makes sure that the subtraction in the second cannot wrap.
    if (at > nl_msg::kSize || total > nl_msg::kSize - at) return nullptr;
    std::uint8_t* p = msg->bytes + at;
    std::memset(p, 0, total);
    h->nlmsg_len = static_cast<std::uint32_t>(at + total);
    return p;
}

}  // namespace

// Free all handles and messages first: one destroyed after Reset takes its live count to -1. The
// last error text is kept.
void Reset() {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.calls.clear();
    s.failures.clear();
    s.handles = 0;
    s.messages = 0;
}

std::uint64_t calls(const std::string& name) {
    std::lock_guard<std::mutex> lock(S().mutex);
    auto it = S().calls.find(name);
    return it == S().calls.end() ? 0 : it->second;
}

// n counts from now. After two nla_put calls, n = 1 arms the third, while n = 0 names a call
// already made and does not fire. A name holds one armed failure, so a second fail_call replaces
// the first. Functions returning int answer value as given; those returning pointers answer null.
void fail_call(const std::string& name, std::uint64_t n, int value) {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().failures[name] = {S().calls[name] + n, value};
}

long live_handles() {
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().handles;
}

long live_messages() {
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().messages;
}

}  // namespace sim::libnl

using sim::libnl::Failing;

STANDIN_API nl_handle* nl_handle_alloc(void) {
    if (Failing("nl_handle_alloc")) return nullptr;
    auto* h = new nl_handle;
    h->local.nl_family = AF_NETLINK;
    h->local.nl_pid = static_cast<std::uint32_t>(::getpid());  // libnl 1's first local port
    h->peer.nl_family = AF_NETLINK;
    sim::libnl::Count(&sim::libnl::State::handles, 1);
    return h;
}

// Closes the transport itself instead of calling nl_close, so the nl_close count shows only the
// caller's own calls.
STANDIN_API void nl_handle_destroy(nl_handle* handle) {
    (void)Failing("nl_handle_destroy");
    if (handle == nullptr) return;
    if (handle->transport) handle->transport->close();
    delete handle;
    sim::libnl::Count(&sim::libnl::State::handles, -1);
}

// Call this before nl_connect, which is where the port is handed to the transport.
STANDIN_API void nl_socket_set_local_port(nl_handle* handle, std::uint32_t port) {
    (void)Failing("nl_socket_set_local_port");
    handle->local.nl_pid = port;
}

// Needs a connected handle. The group is not passed to the transport, so any number is accepted.
STANDIN_API int nl_socket_add_membership(nl_handle* handle, int group) {
    int value = 0;
    if (Failing("nl_socket_add_membership", &value)) return value;
    if (!handle->transport) return sim::libnl::SetError(EBADF, "Bad file descriptor");
    (void)group;
    return 0;
}

// The handle takes over the transport only after it has connected, so a failed attempt leaves the
// handle's port and any earlier connection unchanged.
STANDIN_API int nl_connect(nl_handle* handle, int protocol) {
    int value = 0;
    if (Failing("nl_connect", &value)) return value;
    auto transport = sim::libnl::MakeTransport();
    std::uint32_t port = handle->local.nl_pid;
    const int rc = transport->connect(protocol, port);
    if (rc < 0) return sim::libnl::SetError(-rc, "socket(AF_NETLINK, ...) failed");
    // Stored back because nl_send_auto_complete stamps this port on messages that carry none.
    handle->local.nl_pid = port;
    handle->transport = std::move(transport);
    return 0;
}

// The handle itself survives and can be connected again; its sequence numbers continue.
STANDIN_API void nl_close(nl_handle* handle) {
    (void)Failing("nl_close");
    if (handle == nullptr || !handle->transport) return;
    handle->transport->close();
    handle->transport.reset();
}

// The message starts as a bare header. The zeroed page leaves port and sequence number at 0, which
// nl_send_auto_complete reads as "fill in".
STANDIN_API nl_msg* nlmsg_alloc_simple(int type, int flags) {
    if (Failing("nlmsg_alloc_simple")) return nullptr;
    auto* msg = new nl_msg;
    nlmsghdr* h = msg->header();
    h->nlmsg_len = NLMSG_HDRLEN;
    h->nlmsg_type = static_cast<std::uint16_t>(type);
    h->nlmsg_flags = static_cast<std::uint16_t>(flags);
    sim::libnl::Count(&sim::libnl::State::messages, 1);
    return msg;
}

STANDIN_API void nlmsg_free(nl_msg* msg) {
    (void)Failing("nlmsg_free");
    if (msg == nullptr) return;
    delete msg;
    sim::libnl::Count(&sim::libnl::State::messages, -1);
}

// The address is copied, so the caller's addr need not outlive the call.
STANDIN_API void nlmsg_set_dst(nl_msg* msg, sockaddr_nl* addr) {
    (void)Failing("nlmsg_set_dst");
    std::memcpy(&msg->dst, addr, sizeof msg->dst);
    msg->has_dst = true;
}

// pad is the alignment of the length: 5 bytes with pad 4 take up 8, the last 3 of them zero, while
// pad 0 adds exactly len bytes.
STANDIN_API int nlmsg_append(nl_msg* msg, void* data, std::size_t len, int pad) {
    int value = 0;
    if (Failing("nlmsg_append", &value)) return value;
    std::uint8_t* p = sim::libnl::Reserve(msg, len, static_cast<std::size_t>(pad));
    if (p == nullptr) return sim::libnl::SetError(ENOMEM, "Out of memory");
    if (len != 0) std::memcpy(p, data, len);
    return 0;
}

STANDIN_API void* nlmsg_data(const nlmsghdr* header) {
    (void)Failing("nlmsg_data");
    return const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(header) + NLMSG_HDRLEN);
}

// Declared ahead because nlmsg_find_attr walks attributes with them before their definitions.
STANDIN_API int nla_ok(const nlattr* nla, int remaining);
STANDIN_API nlattr* nla_next(const nlattr* nla, int* remaining);
STANDIN_API int nla_type(const nlattr* nla);

STANDIN_API nlattr* nlmsg_find_attr(nlmsghdr* header, int hdrlen, int attrtype) {
    if (Failing("nlmsg_find_attr")) return nullptr;
    // hdrlen is the size of the protocol header between the netlink header and the attributes. For
    // a 16-byte one the attributes start at 32. A message shorter than that gives a negative
    // remaining, which nla_ok refuses before reading anything.
    const int start = static_cast<int>(NLMSG_HDRLEN + NLMSG_ALIGN(hdrlen));
    int remaining = static_cast<int>(header->nlmsg_len) - start;
    auto* nla = reinterpret_cast<nlattr*>(reinterpret_cast<std::uint8_t*>(header) + start);
    for (; nla_ok(nla, remaining); nla = nla_next(nla, &remaining)) {
        if (nla_type(nla) == attrtype) return nla;
    }
    return nullptr;
}

STANDIN_API int nl_send_auto_complete(nl_handle* handle, nl_msg* msg) {
    int value = 0;
    if (Failing("nl_send_auto_complete", &value)) return value;
    if (!handle->transport) return sim::libnl::SetError(EBADF, "sendmsg() failed");
    nlmsghdr* h = msg->header();
    // A port or sequence number that is already set is kept, so sending the same message twice
    // repeats its sequence number.
    if (h->nlmsg_pid == 0) h->nlmsg_pid = handle->local.nl_pid;
    if (h->nlmsg_seq == 0) h->nlmsg_seq = handle->seq_next++;
    // NLM_F_ACK asks for the reply that nl_wait_for_ack looks for.
    h->nlmsg_flags |= NLM_F_REQUEST | NLM_F_ACK;
    const sockaddr_nl& to = msg->has_dst ? msg->dst : handle->peer;
    const int rc = handle->transport->send(to, msg->bytes, h->nlmsg_len);
    if (rc < 0) return sim::libnl::SetError(-rc, "sendmsg() failed");
    return rc;
}

// Returns the datagram's size, with *buf set to a block the caller must release with free. On a 0
// or negative result *buf is not written.
STANDIN_API int nl_recv(nl_handle* handle, sockaddr_nl* nla, unsigned char** buf, ucred** creds) {
    int value = 0;
    if (Failing("nl_recv", &value)) return value;
    if (creds != nullptr) *creds = nullptr;
    std::memset(nla, 0, sizeof *nla);
    if (!handle->transport) return sim::libnl::SetError(EBADF, "recvmsg failed");
    std::vector<std::uint8_t> datagram;
    sockaddr_nl from{};
    const int n = handle->transport->receive(datagram, from);
    if (n < 0) return sim::libnl::SetError(-n, "recvmsg failed");
    if (n == 0) return 0;
    // Allocated with malloc, not new, because C callers release it with free.
    auto* out = static_cast<unsigned char*>(std::malloc(datagram.size()));
    if (out == nullptr) return sim::libnl::SetError(ENOMEM, "Out of memory");
    std::memcpy(out, datagram.data(), datagram.size());
    *buf = out;
    *nla = from;
    return static_cast<int>(datagram.size());
}

// Reads until the first NLMSG_ERROR message, which settles the result. Other messages met on the
// way are dropped, so replies the caller wants must be fetched with nl_recv beforehand.
STANDIN_API int nl_wait_for_ack(nl_handle* handle) {
    int value = 0;
    if (Failing("nl_wait_for_ack", &value)) return value;
    if (!handle->transport) return sim::libnl::SetError(EBADF, "recvmsg failed");
    for (;;) {
        std::vector<std::uint8_t> datagram;
        sockaddr_nl from{};
        const int n = handle->transport->receive(datagram, from);
        if (n < 0) return sim::libnl::SetError(-n, "recvmsg failed");
        if (n == 0) return 0;
        int left = n;
        auto* h = reinterpret_cast<nlmsghdr*>(datagram.data());
        for (; NLMSG_OK(h, static_cast<unsigned>(left)); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type != NLMSG_ERROR) continue;
            // Checked before the error field is read, so a cut-off message is reported instead of
            // being read past its end.
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) {
                return sim::libnl::SetError(EINVAL, "Truncated error message");
            }
            const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
            // The kernel convention is a negative errno here, with 0 as the acknowledgement;
            // negating it gives SetError its positive value.
            if (e->error != 0) return sim::libnl::SetError(-e->error, "Netlink Error");
            return 0;
        }
    }
}

STANDIN_API int nla_put(nl_msg* msg, int attrtype, int attrlen, const void* data) {
    int value = 0;
    if (Failing("nla_put", &value)) return value;
    // Must come before the cast, which would turn a negative length into a huge one.
    if (attrlen < 0) return sim::libnl::SetError(EINVAL, "Invalid argument");
    const auto len = static_cast<std::size_t>(attrlen);
    std::uint8_t* p = sim::libnl::Reserve(msg, NLA_HDRLEN + len, NLA_ALIGNTO);
    if (p == nullptr) return sim::libnl::SetError(ENOMEM, "Out of memory");
    nlattr a{};
    // The stored length leaves out the padding: a 5-byte payload gives nla_len 9, though 12 bytes
    // are reserved.
    a.nla_len = static_cast<std::uint16_t>(NLA_HDRLEN + len);
    a.nla_type = static_cast<std::uint16_t>(attrtype);
    std::memcpy(p, &a, sizeof a);
    if (len != 0) std::memcpy(p + NLA_HDRLEN, data, len);
    return 0;
}

// Copies what follows the nested message's netlink header into one attribute, so the nested
// message can be freed afterwards. A failure armed for nla_put also reaches this call.
STANDIN_API int nla_put_nested(nl_msg* msg, int attrtype, nl_msg* nested) {
    int value = 0;
    if (Failing("nla_put_nested", &value)) return value;
    const nlmsghdr* h = nested->header();
    return nla_put(msg, attrtype, static_cast<int>(h->nlmsg_len - NLMSG_HDRLEN),
                   nested->bytes + NLMSG_HDRLEN);
}

STANDIN_API void* nla_data(const nlattr* nla) {
    (void)Failing("nla_data");
    return const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(nla) + NLA_HDRLEN);
}

STANDIN_API nlattr* nla_nest_start(nl_msg* msg, int attrtype) {
    if (Failing("nla_nest_start")) return nullptr;
    nlmsghdr* h = msg->header();
    // Worked out before nla_put moves nlmsg_len; it is the same aligned position that Reserve will
    // use.
    auto* start = reinterpret_cast<nlattr*>(msg->bytes + NLMSG_ALIGN(h->nlmsg_len));
    if (nla_put(msg, attrtype, 0, nullptr) < 0) return nullptr;
    return start;
}

// Sets the nest's length from its start to the message's current end: one 4-byte attribute inside
// gives 4 + 8 = 12. Call it after the last inner attribute and before appending anything that
// belongs outside.
STANDIN_API int nla_nest_end(nl_msg* msg, nlattr* start) {
    int value = 0;
    if (Failing("nla_nest_end", &value)) return value;
    const std::uint8_t* tail = msg->bytes + msg->header()->nlmsg_len;
    start->nla_len = static_cast<std::uint16_t>(tail - reinterpret_cast<std::uint8_t*>(start));
    return 0;
}

STANDIN_API nlattr* nla_next(const nlattr* nla, int* remaining) {
    (void)Failing("nla_next");
    // Steps over the padding too: nla_len 9 advances by 12. If the last attribute has no padding
    // behind it, remaining falls to -3, and nla_ok ends the walk.
    const int total = static_cast<int>(NLA_ALIGN(nla->nla_len));
    *remaining -= total;
    return reinterpret_cast<nlattr*>(
        const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(nla) + total));
}

STANDIN_API int nla_ok(const nlattr* nla, int remaining) {
    (void)Failing("nla_ok");
    // The space left is tested first so that the header is not read past the end. An nla_len below
    // the header size is refused because a length of 0 would keep nla_next on the same attribute
    // forever.
    return remaining >= static_cast<int>(sizeof *nla) && nla->nla_len >= sizeof *nla &&
           nla->nla_len <= remaining;
}

STANDIN_API int nla_len(const nlattr* nla) {
    (void)Failing("nla_len");
    return static_cast<int>(nla->nla_len) - NLA_HDRLEN;
}

// The mask strips the nested and byte-order flag bits, leaving the number callers compare.
STANDIN_API int nla_type(const nlattr* nla) {
    (void)Failing("nla_type");
    return nla->nla_type & NLA_TYPE_MASK;
}

// tb needs maxtype + 1 slots. Types not found stay null, slot 0 stays null, larger types are
// skipped and a repeated type keeps its last occurrence. The entries point into the attribute's
// own buffer and are valid only as long as it is; the policy is not applied.
STANDIN_API int nla_parse_nested(nlattr** tb, int maxtype, nlattr* nla, nla_policy* policy) {
    int value = 0;
    if (Failing("nla_parse_nested", &value)) return value;
    (void)policy;
    std::memset(tb, 0, sizeof(nlattr*) * static_cast<std::size_t>(maxtype + 1));
    int remaining = nla_len(nla);
    auto* a = static_cast<nlattr*>(nla_data(nla));
    for (; nla_ok(a, remaining); a = nla_next(a, &remaining)) {
        const int type = nla_type(a);
        if (type > 0 && type <= maxtype) tb[type] = a;
    }
    return 0;
}

STANDIN_API char* nl_geterror(void) {
    (void)Failing("nl_geterror");
    // One buffer per thread: the text is copied under the lock and stays readable until the same
    // thread calls again. Callers must not free it.
    static thread_local char text[128];
    std::lock_guard<std::mutex> lock(sim::libnl::S().mutex);
    std::snprintf(text, sizeof text, "%s", sim::libnl::S().error.c_str());
    return text;
}

namespace sim::libnl {

// Pairs each exported name with its address, built once on first use. A new entry point needs a
// row here to be found by name.
const std::vector<std::pair<std::string, void*>>& Symbols() {
    static const std::vector<std::pair<std::string, void*>> symbols = {
        {"nl_close", reinterpret_cast<void*>(&nl_close)},
        {"nl_handle_destroy", reinterpret_cast<void*>(&nl_handle_destroy)},
        {"nl_handle_alloc", reinterpret_cast<void*>(&nl_handle_alloc)},
        {"nl_socket_set_local_port", reinterpret_cast<void*>(&nl_socket_set_local_port)},
        {"nl_socket_add_membership", reinterpret_cast<void*>(&nl_socket_add_membership)},
        {"nlmsg_set_dst", reinterpret_cast<void*>(&nlmsg_set_dst)},
        {"nlmsg_alloc_simple", reinterpret_cast<void*>(&nlmsg_alloc_simple)},
        {"nlmsg_append", reinterpret_cast<void*>(&nlmsg_append)},
        {"nlmsg_free", reinterpret_cast<void*>(&nlmsg_free)},
        {"nlmsg_data", reinterpret_cast<void*>(&nlmsg_data)},
        {"nlmsg_find_attr", reinterpret_cast<void*>(&nlmsg_find_attr)},
        {"nl_connect", reinterpret_cast<void*>(&nl_connect)},
        {"nl_send_auto_complete", reinterpret_cast<void*>(&nl_send_auto_complete)},
        {"nl_recv", reinterpret_cast<void*>(&nl_recv)},
        {"nl_wait_for_ack", reinterpret_cast<void*>(&nl_wait_for_ack)},
        {"nla_put", reinterpret_cast<void*>(&nla_put)},
        {"nla_put_nested", reinterpret_cast<void*>(&nla_put_nested)},
        {"nla_data", reinterpret_cast<void*>(&nla_data)},
        {"nla_nest_start", reinterpret_cast<void*>(&nla_nest_start)},
        {"nla_nest_end", reinterpret_cast<void*>(&nla_nest_end)},
        {"nla_next", reinterpret_cast<void*>(&nla_next)},
        {"nla_ok", reinterpret_cast<void*>(&nla_ok)},
        {"nla_len", reinterpret_cast<void*>(&nla_len)},
        {"nla_parse_nested", reinterpret_cast<void*>(&nla_parse_nested)},
        {"nla_type", reinterpret_cast<void*>(&nla_type)},
        {"nl_geterror", reinterpret_cast<void*>(&nl_geterror)},
    };
    return symbols;
}

}  // namespace sim::libnl
