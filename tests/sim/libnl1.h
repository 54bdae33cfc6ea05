// A stand-in for libnl version 1: the 26 functions of its interface that the library binds by
// name, with libnl 1's prototypes and documented behaviour. Messages are held as the rtnetlink
// bytes they are: nlmsg_alloc_simple makes a header of 16 bytes in a buffer of one page (4096
// bytes, so that attribute pointers stay put), nla_put and friends append 4-byte aligned
// attributes, nl_send_auto_complete completes the length, port and sequence and asks for an
// acknowledgement (NLM_F_REQUEST | NLM_F_ACK) before it sends. nl_recv hands out one datagram in
// a malloc'd buffer of exactly its size, with the sender's address (the caller frees it); when it
// answers 0 or less nothing is handed out. nl_wait_for_ack reads datagrams until an
// acknowledgement (0) or an error message (its negative error) arrives, and answers a failed
// receive as it stands.
//
// Where the datagrams go is chosen at link time, as the seam is: in the test binaries the
// simulated kernel's DCB responder (sim/dcbnl.h), in the test-only shared object a real
// NETLINK_ROUTE socket. Either defines MakeTransport.
//
//   sim::libnl::fail_call("nl_recv", 2, 0);   // the second nl_recv from now answers 0
//   sim::libnl::calls("nla_put");             // how often it was called
//   sim::libnl::live_messages();              // messages allocated and not yet freed
#pragma once

#include <linux/netlink.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct nl_handle;
struct nl_msg;
struct nla_policy;
struct ucred;

namespace sim::libnl {

// A handle's socket.
class Transport {
public:
    virtual ~Transport() = default;
    // Opens and binds the socket with the local port asked for (0: the kernel chooses): 0 and
    // the port bound, or a negative errno.
    virtual int connect(int protocol, std::uint32_t& port) = 0;
    // One datagram: the bytes sent, or a negative errno.
    virtual int send(const sockaddr_nl& to, const std::uint8_t* data, std::size_t size) = 0;
    // The next datagram and its sender: its size, or a negative errno.
    virtual int receive(std::vector<std::uint8_t>& datagram, sockaddr_nl& from) = 0;
    virtual void close() = 0;
};
std::unique_ptr<Transport> MakeTransport();

// Forgets counts and armed failures (a new machine does).
void Reset();
// Calls of a function by name since the last Reset.
std::uint64_t calls(const std::string& name);
// The n-th call of the function from now (1: the next) fails: a pointer result is null, an int
// result is value (nl_recv with 0 or -1 then hands out nothing).
void fail_call(const std::string& name, std::uint64_t n, int value = -1);
// Handles and messages allocated and not yet destroyed or freed.
long live_handles();
long live_messages();

// The functions by name, as the shared object exports them (its dynamic symbol table).
const std::vector<std::pair<std::string, void*>>& Symbols();

}  // namespace sim::libnl
