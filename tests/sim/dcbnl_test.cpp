// The loader table, the libnl stand-in and the kernel's DCB netlink answers, tried through the
// stand-in's own functions as a program linked against libnl 1 would call them.
#include "sim/dcbnl.h"

#include <dlfcn.h>
#include <linux/rtnetlink.h>
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/adapter.h"
#include "sim/chip.h"
#include "sim/driver.h"
#include "sim/libnl1.h"
#include "sim/loader.h"
#include "sim/machine.h"
#include "sim/net.h"

namespace {

// A stand-in function by its name, with libnl 1's prototype.
template <class F>
F Fn(const char* name) {
    for (const auto& [symbol, address] : sim::libnl::Symbols()) {
        if (symbol == name) return reinterpret_cast<F>(address);
    }
    // A function that returns a value cannot use the ASSERT macros, so a missing name is recorded
    // without stopping and the caller gets a null pointer that it must not call.
    ADD_FAILURE() << name;
    return nullptr;
}

struct Libnl {
    nl_handle* (*handle_alloc)() = Fn<nl_handle* (*)()>("nl_handle_alloc");
    void (*set_port)(nl_handle*, std::uint32_t) = Fn<void (*)(nl_handle*, std::uint32_t)>("nl_socket_set_local_port");
    int (*connect)(nl_handle*, int) = Fn<int (*)(nl_handle*, int)>("nl_connect");
    void (*close)(nl_handle*) = Fn<void (*)(nl_handle*)>("nl_close");
    void (*destroy)(nl_handle*) = Fn<void (*)(nl_handle*)>("nl_handle_destroy");
    nl_msg* (*alloc)(int, int) = Fn<nl_msg* (*)(int, int)>("nlmsg_alloc_simple");
    void (*free_msg)(nl_msg*) = Fn<void (*)(nl_msg*)>("nlmsg_free");
    int (*append)(nl_msg*, void*, size_t, int) = Fn<int (*)(nl_msg*, void*, size_t, int)>("nlmsg_append");
    int (*put)(nl_msg*, int, int, const void*) = Fn<int (*)(nl_msg*, int, int, const void*)>("nla_put");
    nlattr* (*nest_start)(nl_msg*, int) = Fn<nlattr* (*)(nl_msg*, int)>("nla_nest_start");
    int (*nest_end)(nl_msg*, nlattr*) = Fn<int (*)(nl_msg*, nlattr*)>("nla_nest_end");
    void (*set_dst)(nl_msg*, sockaddr_nl*) = Fn<void (*)(nl_msg*, sockaddr_nl*)>("nlmsg_set_dst");
    int (*send)(nl_handle*, nl_msg*) = Fn<int (*)(nl_handle*, nl_msg*)>("nl_send_auto_complete");
    int (*recv)(nl_handle*, sockaddr_nl*, unsigned char**, ucred**) =
        Fn<int (*)(nl_handle*, sockaddr_nl*, unsigned char**, ucred**)>("nl_recv");
    int (*wait_ack)(nl_handle*) = Fn<int (*)(nl_handle*)>("nl_wait_for_ack");

    // A request of the type and command naming the interface (name nullptr: none).
    nl_msg* Request(std::uint16_t type, std::uint8_t cmd, const char* name) {
        // Only NLM_F_REQUEST is set here; the acknowledgement flag is added by the send.
        nl_msg* m = alloc(type, NLM_F_REQUEST);
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        set_dst(m, &kernel);
        dcbmsg h{};
        h.cmd = cmd;
        // The family header is 4 bytes, so with the 16-byte netlink header the first attribute
        // starts at offset 20. It has to go in before any attribute.
        EXPECT_EQ(append(m, &h, sizeof h, 4), 0);
        if (name != nullptr) {
            // The length counts the terminating NUL: "eth0" gives 5 payload bytes, an attribute
            // length of 9 and 12 bytes in the message once padded.
            EXPECT_EQ(put(m, DCB_ATTR_IFNAME, static_cast<int>(std::strlen(name) + 1), name), 0);
        }
        return m;
    }
    // Sends it and receives one datagram: its type, with the error number of an error message.
    std::uint16_t Ask(nl_handle* h, nl_msg* m, int* error = nullptr, sockaddr_nl* from = nullptr) {
        // Takes over the message: it is freed right after the send, so the caller must not use m
        // again.
        EXPECT_GT(send(h, m), 0);
        free_msg(m);
        sockaddr_nl peer{};
        unsigned char* buf = nullptr;
        const int n = recv(h, &peer, &buf, nullptr);
        EXPECT_GT(n, 0);
        nlmsghdr hdr;
        std::memcpy(&hdr, buf, sizeof hdr);
        EXPECT_EQ(hdr.nlmsg_len, static_cast<std::uint32_t>(n)) << "one message, a buffer of its size";
        // The error number is the first field after the 16-byte header and is a negative errno.
        // For other message types *error stays as it was, so callers set it to 0 first.
        if (error != nullptr && hdr.nlmsg_type == NLMSG_ERROR) std::memcpy(error, buf + NLMSG_HDRLEN, 4);
        if (from != nullptr) *from = peer;
        // The receive hands over a buffer from malloc that the caller owns, hence free and not
        // delete.
        std::free(buf);
        return hdr.nlmsg_type;
    }
};

}  // namespace

TEST(SimLoader, AnswersByPathAndCountsWhatItDid) {
    sim::Machine m;
    m.loader().install_libnl("/lib64/libnl.so.1", {"nla_type"});
    EXPECT_EQ(plat::dlopen("/usr/lib64/libnl.so.1", RTLD_NOW), nullptr);
    EXPECT_STREQ(plat::dlerror(),
                 "/usr/lib64/libnl.so.1: cannot open shared object file: No such file or directory");
    EXPECT_EQ(plat::dlerror(), nullptr) << "the text is given once";
    void* h = plat::dlopen("/lib64/libnl.so.1", RTLD_NOW);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(plat::dlsym(h, "nl_recv"), nullptr);
    EXPECT_EQ(plat::dlsym(h, "nla_type"), nullptr);
    EXPECT_STREQ(plat::dlerror(), "/lib64/libnl.so.1: undefined symbol: nla_type");
    EXPECT_EQ(plat::dlclose(h), 0);
    // Successful and failed opens are counted apart, while lookups counts both the symbol found
    // and the one left out. The trace lists the failed path too.
    EXPECT_EQ(m.loader().opens(), 1u);
    EXPECT_EQ(m.loader().failed_opens(), 1u);
    EXPECT_EQ(m.loader().lookups(), 2u);
    EXPECT_EQ(m.loader().closes(), 1u);
    EXPECT_EQ(m.trace_of("dlopen"), (std::vector<std::string>{"/usr/lib64/libnl.so.1", "/lib64/libnl.so.1"}));
}

TEST(SimLibnl, MessagesAreTheirRtnetlinkBytes) {
    sim::Machine m;
    Libnl nl;
    nl_msg* msg = nl.alloc(RTM_SETDCB, NLM_F_REQUEST);
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(sim::libnl::live_messages(), 1);
    // Taken before the attributes are added and read afterwards, so this relies on the message
    // staying at the same address while it grows.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(msg);  // the header comes first
    nlattr* nest = nl.nest_start(msg, DCB_ATTR_PFC_CFG);
    const std::uint8_t one = 1;
    ASSERT_EQ(nl.put(msg, DCB_PFC_UP_ATTR_0, 1, &one), 0);
    ASSERT_EQ(nl.nest_end(msg, nest), 0);
    nlmsghdr h;
    std::memcpy(&h, bytes, sizeof h);
    // 16 for the netlink header, 4 for the nest's own header and 8 for the inner attribute: 4 of
    // header, 1 of payload, 3 of padding.
    EXPECT_EQ(h.nlmsg_len, 16u + 4 + 8);
    // The nest's length, 12, covers its header and the padded inner attribute, while the inner
    // length, 5, leaves its padding out. Lengths and types are written low byte first, as on a
    // little-endian host.
    const std::uint8_t expected[] = {12, 0, DCB_ATTR_PFC_CFG, 0, 5, 0, DCB_PFC_UP_ATTR_0, 0, 1, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes + 16, expected, sizeof expected), 0);
    nl.free_msg(msg);
    EXPECT_EQ(sim::libnl::live_messages(), 0);
    // The count starts at this call, so the put made earlier does not use it up: the next one
    // succeeds and the one after it fails.
    sim::libnl::fail_call("nla_put", 2);
    msg = nl.alloc(RTM_SETDCB, 0);
    EXPECT_EQ(nl.put(msg, 1, 1, &one), 0);
    EXPECT_EQ(nl.put(msg, 1, 1, &one), -1) << "the second call from then";
    // One from nla_nest_start, one inside the nest and the two just made; the failed call counts
    // as well.
    EXPECT_EQ(sim::libnl::calls("nla_put"), 4u) << "nla_nest_start puts its header too";
    nl.free_msg(msg);
}

TEST(SimDcbnl, AnswersAsTheKernelDoes) {
    sim::Machine m;
    m.net().add(sim::Vfx2x("eth0", "00:10:18:5a:00:00"));
    m.net().add(sim::Foreign("eth1", "00:1b:21:00:00:01"));
    // Called for its effect: it gives eth0 DCB operations, while eth1 exists on the machine
    // without any.
    m.dcbnl().device("eth0");
    Libnl nl;
    nl_handle* h = nl.handle_alloc();
    // Port 0 leaves the choice to the kernel, which is why the recorded port is checked to be
    // non-zero below.
    nl.set_port(h, 0);
    ASSERT_EQ(nl.connect(h, NETLINK_ROUTE), 0);
    EXPECT_EQ(m.dcbnl().open_sockets(), 1);

    sockaddr_nl from{};
    EXPECT_EQ(nl.Ask(h, nl.Request(RTM_GETDCB, DCB_CMD_GSTATE, "eth0"), nullptr, &from), RTM_GETDCB);
    EXPECT_EQ(from.nl_pid, 0u) << "from the kernel";
    // A reference into a vector that grows with each request, so it is only good until the next
    // send.
    const sim::DcbRequest& r = m.dcbnl().requests().back();
    EXPECT_EQ(r.flags, NLM_F_REQUEST | NLM_F_ACK) << "the send asks for an acknowledgement";
    EXPECT_NE(r.port, 0u) << "the port the kernel bound";
    // Ask read the reply only, and the acknowledgement is still queued. Left there, it would be
    // taken for the answer to the next request, as it is an NLMSG_ERROR message too, with error 0.
    EXPECT_EQ(nl.wait_ack(h), 0);

    struct Case {
        std::uint16_t type;
        std::uint8_t cmd;
        const char* name;
        int error;
    };
    const Case cases[] = {
        {RTM_GETDCB, DCB_CMD_GSTATE, nullptr, -EINVAL},  {RTM_GETDCB, DCB_CMD_GSTATE, "", -ENODEV},
        {RTM_GETDCB, DCB_CMD_GSTATE, "eth9", -ENODEV},   {RTM_GETDCB, DCB_CMD_GSTATE, "eth1", -EOPNOTSUPP},
        {RTM_SETDCB, DCB_CMD_SSTATE, "eth0", -EINVAL},   {RTM_GETDCB, DCB_CMD_IEEE_GET, "eth0", -EOPNOTSUPP},
    };
    // No wait for an acknowledgement here: a refused request gets its error message as the only
    // datagram, so the queue is empty again after each row.
    for (const Case& c : cases) {
        // Reset for each row, so that a value left by the previous one cannot pass for this
        // answer.
        int error = 0;
        EXPECT_EQ(nl.Ask(h, nl.Request(c.type, c.cmd, c.name), &error), NLMSG_ERROR);
        EXPECT_EQ(error, c.error) << (c.name ? c.name : "no name") << " " << int(c.cmd);
    }
    // A change needs privileges.
    m.hardware().set_privileged(false);
    // Done after the table, whose SSTATE row has to fail for its missing attribute. This request
    // carries the attribute, which leaves the privileges as the only reason to refuse it.
    nl_msg* set = nl.Request(RTM_SETDCB, DCB_CMD_SSTATE, "eth0");
    const std::uint8_t off = 0;
    ASSERT_EQ(nl.put(set, DCB_ATTR_STATE, 1, &off), 0);
    int error = 0;
    EXPECT_EQ(nl.Ask(h, set, &error), NLMSG_ERROR);
    EXPECT_EQ(error, -EPERM);
    // Still the default 1, not the 0 that was sent: the refusal came before any change.
    EXPECT_EQ(m.dcbnl().device("eth0").state, 1);
    nl.close(h);
    nl.destroy(h);
    // The two counts watch different things: ports that still have a queue, and handles not yet
    // destroyed.
    EXPECT_EQ(m.dcbnl().open_sockets(), 0);
    EXPECT_EQ(sim::libnl::live_handles(), 0);
}

TEST(SimDcbnlDeathTest, AReceiveWithNothingQueuedStopsTheTest) {
    // The statement runs in a child process that is expected to die, so machine and handle are
    // built inside it and need no cleanup. Nothing is sent before the wait, which leaves the queue
    // empty; the text is matched against the child's stderr.
    EXPECT_DEATH(
        {
            sim::Machine m;
            Libnl nl;
            nl_handle* h = nl.handle_alloc();
            (void)nl.connect(h, NETLINK_ROUTE);
            (void)nl.wait_ack(h);
        },
        "would block for ever");
}

TEST(SimVfx2x, AnswersTheLldpAndDcbxRequestsFromItsBuffers) {
    sim::Machine m;
    sim::Port& p = m.add(sim::Vfx2xAdapter{.name = "eth0", .at = {0, 4, 0, 0}});
    m.add(sim::Kr3Adapter{.name = "eth1", .at = {0, 5, 0, 0}});
    sim::DriverPort& d = m.drivers().port("eth0");
    d.lldp[1] = 0x11;
    d.lldp[39] = 0x39;
    // Word 0 is the caller's input, here 7, and the other 39 start at zero. Checking words 1 and
    // 39 afterwards covers both ends of what the driver fills in.
    std::uint32_t buffer[40] = {7};
    ifreq r{};
    std::snprintf(r.ifr_name, sizeof r.ifr_name, "eth0");
    r.ifr_data = reinterpret_cast<char*>(buffer);
    const int fd = plat::socket(AF_INET, SOCK_DGRAM, 0);
    // 0x89F1 is SIOCDEVPRIVATE + 1, as the private range starts at 0x89F0.
    ASSERT_EQ(plat::ioctl(fd, 0x89F1, &r), 0);
    EXPECT_EQ(d.lldp_word0, 7u);
    EXPECT_EQ(buffer[0], 7u) << "word 0 as it came";
    EXPECT_EQ(buffer[1], 0x11u);
    EXPECT_EQ(buffer[39], 0x39u);
    EXPECT_EQ(m.trace_of("driver").back(), "GIOLLDPPARAM eth0 version 7");
    // Keyed by the request's symbolic name, so it hits 0x89F2 below and leaves 0x89F1 alone.
    p.interface().fail["SIOCDEVPRIVATE+2"] = EIO;
    std::uint32_t dcbx[282] = {3};
    r.ifr_data = reinterpret_cast<char*>(dcbx);
    EXPECT_EQ(plat::ioctl(fd, 0x89F2, &r), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_FALSE(d.dcbx_word0.has_value()) << "failed before the driver saw it";
    // Only the name changes. The request is the one that succeeded on eth0, not the one made to
    // fail, so the refusal comes from the kind of adapter.
    std::snprintf(r.ifr_name, sizeof r.ifr_name, "eth1");
    EXPECT_EQ(plat::ioctl(fd, 0x89F1, &r), -1);
    EXPECT_EQ(errno, EOPNOTSUPP) << "only vfx2x has these requests";
    EXPECT_EQ(plat::close(fd), 0);
}
