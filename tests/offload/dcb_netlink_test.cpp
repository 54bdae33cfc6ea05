// The libnl loader and the DCB netlink client: what loads, the requests as the kernel decodes
// them, and every receive's answer to a reply that goes wrong.
#include "offload/dcb_netlink.h"

#include <linux/rtnetlink.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "dcb_bench.h"
#include "offload/libnl.h"
#include "support/log_capture.h"

namespace {

// The socket of one test, over the bench's libnl.
class Client : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared: the bench installs libnl in the
    // simulated machine, then NlLibrary loads it, then api and handle are taken from it. Moving b
    // below nl would make the load run before there is a machine to load from.
    Client() : nl(std::in_place), api(nl->api()), handle(vdcb_init_nl_socket(api)) {
        EXPECT_NE(handle, nullptr);
    }
    // The handle is closed through function pointers of the loaded library, so it must go before
    // the reset that unloads it. The count of what is left comes last, because an open library or
    // socket would fail it.
    ~Client() override {
        vdcb_terminate_nl_socket(handle, api);
        nl.reset();
        b.ExpectNothingLeft();
    }
    DcbBench b;
    // Optional, so that the destructor body can unload the library itself. A plain member would
    // still be loaded while ExpectNothingLeft runs, since members are destroyed only after the
    // body.
    std::optional<NlLibrary> nl;
    const NL_API* api;
    nl_handle* handle;
};

// Only for use once a request has reached the simulated kernel: back() has no answer for an empty
// list. That is why the callers first assert the result of the operation that sends it.
const sim::DcbRequest& Last(sim::Machine& m) { return m.dcbnl().requests().back(); }

// Searches the top level only; nested attributes are reached through the result. An absent type
// records a test failure and answers an empty attribute, static because a reference is returned,
// so the caller's next size assertion stops the test instead of a null pointer.
const sim::DcbAttr& Top(const sim::DcbRequest& r, std::uint16_t type) {
    for (const sim::DcbAttr& a : r.attrs) {
        if (a.type == type) return a;
    }
    ADD_FAILURE() << "no attribute " << type << " in " << r.text;
    static const sim::DcbAttr none;
    return none;
}

}  // namespace

TEST(NlLoader, LoadsFromTheFirstPathThatHasItAndClosesWhatItOpened) {
    struct Case {
        const char* name;
        std::vector<const char*> installed;
        std::set<std::string> missing;
        bool loaded;
        bool bound;
        // One log line is expected for each path that cannot be opened: 2 when neither has the
        // library, 1 when the second path has it, 0 when the first does.
        size_t dlopen_failures;
        // Binding stops at the first name that is not found, so the count is that name's place in
        // the table: 1 for nl_close, 25 for nla_type, and 26 when every name resolves.
        size_t lookups;
    };
    const Case cases[] = {
        {"neither path", {}, {}, false, false, 2, 0},
        {"only the second", {LIBNL_PATHS[1]}, {}, true, true, 1, 26},
        {"without nla_type", {LIBNL_PATHS[0]}, {"nla_type"}, true, false, 0, 25},
        {"without the first name", {LIBNL_PATHS[0]}, {"nl_close"}, true, false, 0, 1},
        {"complete", {LIBNL_PATHS[0], LIBNL_PATHS[1]}, {}, true, true, 0, 26},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Machine m;
        for (const char* path : c.installed) m.loader().install_libnl(path, c.missing);
        LogCapture log;
        {
            // The inner scope ends the library's life before the opens and closes are compared
            // below; the log and the machine outlive it.
            NlLibrary nl;
            EXPECT_EQ(nl.loaded(), c.loaded);
            EXPECT_EQ(nl.bound(), c.bound);
            // A library that opened but lacks a name gives no table at all, so callers can test
            // api() alone and never meet a half-filled one.
            EXPECT_EQ(nl.api() != nullptr, c.bound);
        }
        const std::string text = log.text();
        size_t failures = 0;
        // Each search restarts one character after the last hit, which counts every occurrence of
        // the message.
        for (size_t at = text.find("LoadLibrary: dlopen failed error: "); at != std::string::npos;
             at = text.find("LoadLibrary: dlopen failed error: ", at + 1)) {
            ++failures;
        }
        EXPECT_EQ(failures, c.dlopen_failures);
        if (c.dlopen_failures > 0) {
            EXPECT_TRUE(log.has("LoadLibrary: dlopen failed error: /lib64/libnl.so.1: cannot open "
                                "shared object file: No such file or directory\n"));
        }
        const std::vector<std::string> lookups = m.trace_of("dlsym");
        EXPECT_EQ(lookups.size(), c.lookups);
        if (c.loaded && !c.bound) {
            const std::string missing = *c.missing.begin();
            EXPECT_EQ(lookups.back(), missing) << "no look-up after the missing name";
            EXPECT_TRUE(log.has("LoadNLFunctions: Unable to get the address of " + missing + "()\n"));
            // The first and the last occurrence coincide, so the message stands there exactly
            // once; the check before has already shown that it is present.
            EXPECT_EQ(text.find("Unable to get the address of"),
                      text.rfind("Unable to get the address of"))
                << "one line";
        }
        EXPECT_EQ(m.loader().closes(), m.loader().opens()) << "a close after every open";
        EXPECT_EQ(m.loader().open_handles(), 0);
        EXPECT_TRUE(m.dcbnl().requests().empty());
    }
}

TEST(NlLoader, BindsTheNamesInTheTablesOrder) {
    sim::Machine m;
    m.loader().install_libnl(LIBNL_PATHS[0]);
    NlLibrary nl;
    // The look-up counts of the test above rest on this order: moving a name in the table changes
    // how many look-ups precede its failure.
    const std::vector<std::string> expected = {
        "nl_close",     "nl_handle_destroy", "nl_handle_alloc",   "nl_socket_set_local_port",
        "nl_socket_add_membership", "nlmsg_set_dst", "nlmsg_alloc_simple", "nlmsg_append",
        "nlmsg_free",   "nlmsg_data",        "nlmsg_find_attr",   "nl_connect",
        "nl_send_auto_complete", "nl_recv",  "nl_wait_for_ack",   "nla_put",
        "nla_put_nested", "nla_data",        "nla_nest_start",    "nla_nest_end",
        "nla_next",     "nla_ok",            "nla_len",           "nla_parse_nested",
        "nla_type",     "nl_geterror"};
    EXPECT_EQ(m.trace_of("dlsym"), expected);
}

TEST_F(Client, ARequestNamesTheInterfaceRightAfterTheFamilyHeader) {
    // Starts at a value the device does not report, so the 1 below must have been written by the
    // call.
    u8 state = 7;
    ASSERT_EQ(GetDcbState(handle, "eth0", &state, api), 0);
    EXPECT_EQ(state, 1);
    const sim::DcbRequest& r = Last(b.m);
    EXPECT_EQ(r.type, RTM_GETDCB);
    EXPECT_EQ(r.flags, NLM_F_REQUEST | NLM_F_ACK);
    EXPECT_EQ(r.cmd, DCB_CMD_GSTATE);
    // 16 bytes of netlink header and 4 of the DCB family header come before the first attribute.
    EXPECT_EQ(r.first_attr_at, 20u);
    ASSERT_EQ(r.attrs.size(), 1u);
    EXPECT_EQ(r.attrs[0].type, DCB_ATTR_IFNAME);
    // The terminating zero is part of the payload: five bytes for a name of four characters.
    EXPECT_EQ(r.attrs[0].payload, (std::vector<std::uint8_t>{'e', 't', 'h', '0', 0}));
}

TEST_F(Client, PfcConfigurationSendsOneByteAPriority) {
    Dcbx rec;
    // 0x29 is binary 101001, so bits 0, 3 and 5 are set and priorities 0, 3 and 5 get a 1 in the
    // expected bytes.
    rec[dcbx::PFC_BITMAP] = 0x29;
    ASSERT_EQ(SetPFCConfiguration(handle, "eth0", &rec.record, api), 0);
    const sim::DcbAttr& pfc = Top(Last(b.m), DCB_ATTR_PFC_CFG);
    ASSERT_EQ(pfc.nested.size(), 8u);
    const u8 expected[8] = {1, 0, 0, 1, 0, 1, 0, 0};
    for (int p = 0; p < 8; ++p) {
        EXPECT_EQ(pfc.nested[p].type, DCB_PFC_UP_ATTR_0 + p);
        EXPECT_EQ(pfc.nested[p].payload, std::vector<std::uint8_t>{expected[p]}) << p;
    }
    EXPECT_EQ(b.dev().pfc, (std::array<std::uint8_t, 8>{1, 0, 0, 1, 0, 1, 0, 0}));
}

TEST_F(Client, FeatureFlagsFollowTheEnableAndWillingWords) {
    struct Case {
        u32 words;
        const char* expected;
    };
    // In linux/dcbnl.h 0x02 is enable, 0x04 willing and 0x08 advertise. Advertise is set in both
    // rows. The application feature has a willing word but no enable word here, so its enable bit
    // is also set in both: 0x0a becomes 0x0e, where the other two go from 0x08 to 0x0e.
    for (const Case& c : {Case{0, "pg=0x08 pfc=0x08 app=0x0a"}, Case{1, "pg=0x0e pfc=0x0e app=0x0e"}}) {
        Dcbx rec;
        for (size_t w : {dcbx::ETS_ENABLE, dcbx::ETS_WILLING, dcbx::PFC_ENABLE, dcbx::PFC_WILLING,
                         dcbx::APP_WILLING}) {
            // The words become 0 or 5, not 0 or 1, which shows that any nonzero word sets its flag
            // and that the value is not copied into the bits.
            rec[w] = c.words * 5;
        }
        ASSERT_EQ(SetFeatureFlags(handle, "eth0", &rec.record, api), 0);
        EXPECT_EQ(Last(b.m).text, std::string("SFEATCFG eth0 ") + c.expected);
        const sim::DcbAttr& feat = Top(Last(b.m), DCB_ATTR_FEATCFG);
        ASSERT_EQ(feat.nested.size(), 3u);
        EXPECT_EQ(feat.nested[0].type, DCB_FEATCFG_ATTR_PG);
        EXPECT_EQ(feat.nested[1].type, DCB_FEATCFG_ATTR_PFC);
        EXPECT_EQ(feat.nested[2].type, DCB_FEATCFG_ATTR_APP);
    }
}

TEST_F(Client, PriorityGroupsSendWholeWords) {
    Dcbx rec;
    for (int i = 0; i < 8; ++i) {
        // The upper bytes are filled so that a value cut to one byte would show in the payload. On
        // a little-endian host the first byte is the lowest, so 0x0A0B0C03 reaches the device as
        // group 3.
        rec[dcbx::CFG_PG + i] = 0x0A0B0C00u + i;
        rec[dcbx::CFG_BW + i] = 10 + i;
    }
    ASSERT_EQ(SetBandwidthAndPriorityGroup(handle, "eth0", &rec.record, api), 0);
    const sim::DcbAttr& pg = Top(Last(b.m), DCB_ATTR_PG_CFG);
    // Eight traffic class nests come first, then eight bandwidth values, which is why the second
    // loop below starts at index 8.
    ASSERT_EQ(pg.nested.size(), 16u);
    for (int c = 0; c < 8; ++c) {
        const sim::DcbAttr& tc = pg.nested[c];
        EXPECT_EQ(tc.type, DCB_PG_ATTR_TC_0 + c);
        ASSERT_EQ(tc.nested.size(), 1u);
        EXPECT_EQ(tc.nested[0].type, DCB_TC_ATTR_PARAM_PGID);
        const std::uint32_t word = 0x0A0B0C00u + c;
        std::vector<std::uint8_t> bytes(4);
        std::memcpy(bytes.data(), &word, 4);
        EXPECT_EQ(tc.nested[0].payload, bytes);
    }
    for (int g = 0; g < 8; ++g) {
        EXPECT_EQ(pg.nested[8 + g].type, DCB_PG_ATTR_BW_ID_0 + g);
        EXPECT_EQ(pg.nested[8 + g].payload.size(), 4u);
    }
    // The kernel takes each value's first byte.
    EXPECT_EQ(b.dev().tx_pgid, (std::array<std::uint8_t, 8>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(b.dev().tx_bw, (std::array<std::uint8_t, 8>{10, 11, 12, 13, 14, 15, 16, 17}));
}

TEST_F(Client, OneApplicationRequestPerValidEntryInIdtypePriorityIdOrder) {
    Dcbx rec;
    // In a zeroed record no entry is marked valid, and having nothing to send counts as success.
    EXPECT_EQ(SetAPPPriority(handle, "eth0", &rec.record, api), 0);
    EXPECT_TRUE(b.m.dcbnl().requests().empty()) << "no valid entry: nothing sent";

    // The first word of an entry is its valid mark. Entries 0 and 1 stay at 0 and are skipped, so
    // the single SAPP below comes from entry 2.
    const size_t entry2 = dcbx::ADMIN_APP + 2 * dcbx::APP_STRIDE;
    rec[entry2] = 1;
    rec[entry2 + 1] = 0x103;     // priority: its low byte
    rec[entry2 + 2] = 0x201;     // traffic type
    rec[entry2 + 3] = 0x10CBC;   // application id: its low 16 bits
    ASSERT_EQ(SetAPPPriority(handle, "eth0", &rec.record, api), 0);
    ASSERT_EQ(b.m.dcbnl().commands(), std::vector<std::string>{"SAPP"});
    const sim::DcbAttr& app = Top(Last(b.m), DCB_ATTR_APP);
    ASSERT_EQ(app.nested.size(), 3u);
    EXPECT_EQ(app.nested[0].type, DCB_APP_ATTR_IDTYPE);
    EXPECT_EQ(app.nested[1].type, DCB_APP_ATTR_PRIORITY);
    EXPECT_EQ(app.nested[2].type, DCB_APP_ATTR_ID);
    // The words are cut to the width of their attributes: 0x201 gives idtype 1, 0x103 gives
    // priority 3, and 0x10CBC gives 0x0CBC, which is 3260.
    EXPECT_EQ(Last(b.m).text, "SAPP eth0 idtype=1 priority=3 id=3260");

    rec[dcbx::ADMIN_APP] = 1;  // entry 0 as well, with a selector the kernel refuses
    rec[dcbx::ADMIN_APP + 2] = 7;
    // Forgets the request of the first part, so the list below shows the second call alone: entry
    // 0 is refused and entry 2, still valid, is not sent after it.
    b.m.dcbnl().clear();
    EXPECT_EQ(SetAPPPriority(handle, "eth0", &rec.record, api), -5);
    EXPECT_EQ(b.m.dcbnl().commands(), std::vector<std::string>{"SAPP"}) << "the rest not sent";
}

TEST_F(Client, EachReceiveAnswersARepliesFault) {
    // Reads through GDCBX, changes through SDCBX: the reply of SDCBX is 16 + 4 + 8 bytes.
    struct Case {
        const char* name;
        std::optional<sim::DcbFault> fault;
        int value;
        std::optional<int> recv;  // what nl_recv answers instead
        int read;
        // A change can answer a positive number that is not success. When the reply has the right
        // message type but the wrong command or no whole attribute, its length comes back: 28
        // bytes complete, 24 with the attribute cut short, 20 without it. Only 0 means done.
        int change;
    };
    const Case cases[] = {
        {"error reply", sim::DcbFault::Error, EIO, {}, -5, -5},
        {"wrong command", sim::DcbFault::WrongCommand, 0, {}, -5, 28},
        {"wrong type", sim::DcbFault::WrongType, 0, {}, -5, -5},
        {"missing attribute", sim::DcbFault::NoAttribute, 0, {}, -5, 20},
        {"short attribute", sim::DcbFault::ShortAttribute, 0, {}, -5, 24},
        {"lost acknowledgement", sim::DcbFault::LostAck, 0, {}, -5, -ENOBUFS},
        {"another sender", sim::DcbFault::OtherSender, 0, {}, -5, -5},
        {"short reply", sim::DcbFault::ShortReply, 0, {}, -5, -5},
        {"nl_recv 0", {}, 0, 0, -5, -5},
        {"nl_recv -1", {}, 0, -1, -5, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool change : {false, true}) {
            const u8 cmd = change ? DCB_CMD_SDCBX : DCB_CMD_GDCBX;
            if (c.fault) b.m.dcbnl().fault(cmd, *c.fault, c.value);
            // The count starts when the failure is armed, so 1 is the next nl_recv, whatever
            // earlier cases have called. It is armed anew for the read and for the change.
            if (c.recv) sim::libnl::fail_call("nl_recv", 1, *c.recv);
            // Each case on a socket of its own: a failed receive may leave datagrams queued.
            nl_handle* h = vdcb_init_nl_socket(api);
            ASSERT_NE(h, nullptr);
            // A marker for the read: after a fault the caller's byte must be exactly as it was.
            u8 flags = 0xAA;
            const int rc = change ? SetDCBXCapabilitiesFlags(h, "eth0", 6, api)
                                  : GetDCBXCapabilitiesFlags(h, "eth0", &flags, api);
            EXPECT_EQ(rc, change ? c.change : c.read) << (change ? "change" : "read");
            if (!change) {
                EXPECT_EQ(flags, 0xAA);
            }
            vdcb_terminate_nl_socket(h, api);
            // Checked on each pass, so a reply or request that leaks is reported under the name of
            // its case and not only at the end of the test.
            EXPECT_EQ(sim::libnl::live_messages(), 0);
        }
    }
}

// The state steps hand -95, which is -EOPNOTSUPP, on to their caller, and a state read uses it to
// tell a driver without DCB netlink from a failed request. The other operations turn the same
// error into -5.
TEST_F(Client, TheStateStepsPassEopnotsuppOnAndTheOthersDoNot) {
    b.m.dcbnl().fault(DCB_CMD_GSTATE, sim::DcbFault::Error, EOPNOTSUPP);
    b.m.dcbnl().fault(DCB_CMD_SSTATE, sim::DcbFault::Error, EOPNOTSUPP);
    b.m.dcbnl().fault(DCB_CMD_GDCBX, sim::DcbFault::Error, EOPNOTSUPP);
    LogCapture log;
    u8 value = 0;
    EXPECT_EQ(GetDcbState(handle, "eth0", &value, api), -95);
    EXPECT_TRUE(log.has("eth0: vdcb_recv_get: dcbnl request failed with error -95\r\n"));
    EXPECT_EQ(SetDcbState(handle, "eth0", 1, api), -95);
    EXPECT_EQ(GetDCBXCapabilitiesFlags(handle, "eth0", &value, api), -5);
}

TEST_F(Client, AChangeTheDriverRefusesAnswersItsResult) {
    // The driver's own result travels in a well-formed reply and is returned as it is, so a
    // refusal is a positive number, unlike the negative errors of the transport.
    b.dev().setdcbx_result = 1;
    EXPECT_EQ(SetDCBXCapabilitiesFlags(handle, "eth0", 6, api), 1);
    EXPECT_EQ(b.dev().dcbx, DCB_CAP_DCBX_LLD_MANAGED | DCB_CAP_DCBX_VER_CEE);
    b.dev().setall_result = 2;
    EXPECT_EQ(SetDcbAll(handle, "eth0", api), 2);
    // The request did reach the driver once; the 2 is its answer and not a failure to send.
    EXPECT_EQ(b.dev().set_all_count, 1u);
}

TEST_F(Client, TrafficClassesAndCapabilities) {
    u8 count = 9;
    EXPECT_EQ(GetNumTCS(handle, "eth0", &count, api), 0);
    EXPECT_EQ(count, 8);
    // Without a PG count the reply still holds the NUMTCS attribute, which is success with 0
    // classes. When the whole attribute is absent, as in the fault further down, the answer is -5.
    b.dev().numtcs_pg.reset();
    EXPECT_EQ(GetNumTCS(handle, "eth0", &count, api), 0) << "no PG count: 0 classes";
    EXPECT_EQ(count, 0);
    const sim::DcbAttr& nest = Top(Last(b.m), DCB_ATTR_NUMTCS);
    ASSERT_EQ(nest.nested.size(), 1u);
    EXPECT_EQ(nest.nested[0].type, DCB_NUMTCS_ATTR_ALL);
    // The request names the wanted count by an attribute without a value.
    EXPECT_TRUE(nest.nested[0].payload.empty());
    b.m.dcbnl().fault(DCB_CMD_GNUMTCS, sim::DcbFault::NoAttribute);
    EXPECT_EQ(GetNumTCS(handle, "eth0", &count, api), -5);

    u8 caps[8] = {};
    EXPECT_EQ(GetDcbxCapabilites(handle, "eth0", caps, api), 0);
    // The array starts zeroed and its last byte ends as 0x0E, so the call writes up to index 7 and
    // callers must provide eight bytes.
    EXPECT_EQ(std::vector<u8>(caps, caps + 8), (std::vector<u8>{1, 1, 1, 0x80, 0x80, 1, 0, 0x0E}));
}

TEST_F(Client, AFailingLibnlCallFreesWhatTheOperationAllocated) {
    // Each failure point of a nested change: the request, the container, a put, the nest.
    for (const char* fn : {"nlmsg_alloc_simple", "nlmsg_append", "nla_put", "nla_put_nested",
                           "nl_send_auto_complete"}) {
        // Failing the first, second and third call in turn stops the operation at successive
        // depths, with more already allocated each time. A function called fewer than n times does
        // not fail at all.
        for (std::uint64_t n = 1; n <= 3; ++n) {
            SCOPED_TRACE(std::string(fn) + " call " + std::to_string(n));
            sim::libnl::fail_call(fn, n);
            Dcbx rec;
            const int rc = SetFeatureFlags(handle, "eth0", &rec.record, api);
            EXPECT_EQ(sim::libnl::live_messages(), 0);
            if (std::string(fn) == "nl_send_auto_complete" && n > 1) {
                EXPECT_EQ(rc, 0);  // one send only
            }
            // An armed failure that was not reached would otherwise hit a later round; this count
            // is beyond any number of calls made here.
            sim::libnl::fail_call(fn, 1000000);  // disarm
        }
    }
    // By the third nest the message already holds earlier ones, so this fails in the middle of
    // building. The answer is -12, which is -ENOMEM, and everything built so far must be freed.
    sim::libnl::fail_call("nla_nest_start", 3);
    Dcbx rec;
    LogCapture log;
    EXPECT_EQ(SetBandwidthAndPriorityGroup(handle, "eth0", &rec.record, api), -12);
    EXPECT_TRUE(log.has("SetBandwidthAndPriorityGroup: nla_start_nest() failed, nla_nest_start failed\r\n"));
    EXPECT_EQ(sim::libnl::live_messages(), 0);
}

TEST_F(Client, ASendThatFailsAnswers5) {
    // The log keeps the library's own code, -9 for EBADF, while the caller gets a plain positive
    // 5; a test for negative results would miss it.
    sim::libnl::fail_call("nl_send_auto_complete", 1, -EBADF);
    LogCapture log;
    DcbReply reply;
    EXPECT_EQ(vdcb_simple_get(handle, "eth0", DCB_CMD_GSTATE, &reply, api), 5);
    EXPECT_TRUE(log.has("vdcb_send_request: eth0 nl_send_auto_complete failed rc -9\r\n"));
    EXPECT_TRUE(b.m.dcbnl().requests().empty());
}

TEST(DcbClient, NoSocketWhenTheHandleOrTheConnectionFails) {
    DcbBench b;
    NlLibrary nl;
    for (const char* fn : {"nl_handle_alloc", "nl_connect"}) {
        sim::libnl::fail_call(fn, 1);
        LogCapture log;
        EXPECT_EQ(vdcb_init_nl_socket(nl.api()), nullptr) << fn;
        // The fourth character tells the two names apart, h or c. The match ends at the comma, so
        // the error text after it is left open.
        EXPECT_TRUE(log.has(std::string("vdcb_init_nl_socket: ") +
                            (fn[3] == 'h' ? "nl_handle_alloc" : "nl_connect") + " failed, "));
        // When the connection fails the handle has already been allocated, so the function must
        // destroy it before it answers null.
        EXPECT_EQ(sim::libnl::live_handles(), 0) << fn;
    }
}

TEST(DcbClient, PriorityBitmaps) {
    // The bit is 1 shifted by the priority: 7 gives 0x80 and 31 the top bit. From 32 on the answer
    // is 0, where a plain shift of a 32-bit value would be undefined.
    const std::pair<u32, u32> cases[] = {{0, 0x01}, {7, 0x80}, {31, 0x80000000u}, {32, 0}, {255, 0}};
    for (const auto& [priority, bitmap] : cases) EXPECT_EQ(ConvertPriorityToBitmap(priority), bitmap);
}
