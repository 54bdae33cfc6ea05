// The DCBX state over DCB netlink: the CEE translation as a table of hand-made replies, the read
// of the whole state, and the commit with its read-back.
#include "offload/dcbx_netlink.h"

#include <linux/rtnetlink.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dcb_bench.h"
#include "support/log_capture.h"

namespace {

// The marker for a word nobody wrote. changed() tells a write only by a difference from this
// value, so a word that was written as 0 still counts as changed.
constexpr u32 kUntouched = 0xC0DEC0DEu;

// A CEE_GET reply: the name, a CEE nest that the case fills, the DCBX mode.
struct CeeReply {
    // Build() appends to this writer, so a reply is meant to be built once; Translated takes its
    // own copy and does just that.
    sim::NlWriter w;
    // The default writes nothing, which leaves a CEE nest that is present but empty. Such a reply
    // still translates with 0, so a test fills in just the part it is about.
    std::function<void(sim::NlWriter&)> cee = [](sim::NlWriter&) {};
    bool name = true;
    bool cee_nest = true;
    // The two flags make 0x06, the mode for which word 2 becomes 2. An empty optional leaves the
    // attribute out altogether.
    std::optional<u8> mode = DCB_CAP_DCBX_LLD_MANAGED | DCB_CAP_DCBX_VER_CEE;

    // The reply as nl_recv hands it over: a malloc'd buffer of exactly its size.
    unsigned char* Build() {
        // The length 5 counts the terminating NUL of "eth0".
        if (name) w.put(DCB_ATTR_IFNAME, "eth0", 5);
        if (cee_nest) {
            // The value from begin() marks where the nest starts and must go to the matching
            // end(); whatever the case writes in between becomes the nest's content.
            const size_t at = w.begin(DCB_ATTR_CEE);
            cee(w);
            w.end(at);
        }
        if (mode) w.u8(DCB_ATTR_DCBX, *mode);
        const std::vector<std::uint8_t> bytes = w.message(RTM_GETDCB, DCB_CMD_CEE_GET);
        // The allocation has no slack behind the message, so a parser that reads beyond the last
        // attribute leaves the block, where a memory checker can catch it. The caller owns the
        // buffer and releases it with std::free.
        auto* buffer = static_cast<unsigned char*>(std::malloc(bytes.size()));
        std::memcpy(buffer, bytes.data(), bytes.size());
        return buffer;
    }
};

// Translates the reply into a record of the version whose every word holds kUntouched.
struct Translated {
    Translated(CeeReply reply, u32 version = 4) : rec(version) {
        // The fill starts at 1, so word 0 stays as the constructor set it for the version;
        // changed() skips it for the same reason.
        for (size_t i = 1; i < 572; ++i) rec[i] = kUntouched;
        unsigned char* buffer = reply.Build();
        rc = translate_cee_cfg_info(buffer, &rec.record);
        // The reply is gone before any test looks at the record, so the checks see only what was
        // copied into its words.
        std::free(buffer);
    }
    // The words that changed.
    std::map<size_t, u32> changed() {
        // Tests compare this whole map with an expected one. That way a stray write fails a test
        // just as a missing one does, and the map's keys name the words concerned.
        std::map<size_t, u32> out;
        for (size_t i = 1; i < 572; ++i) {
            if (rec[i] != kUntouched) out[i] = rec[i];
        }
        return out;
    }
    Dcbx rec;
    int rc;
};

// One local application entry: a nest of three attributes, where the protocol id takes 16 bits and
// the other two take 8. Peer entries have another form, a raw dcb_app struct.
void App(sim::NlWriter& w, u8 selector, u8 priority, u16 protocol) {
    const size_t at = w.begin(DCB_ATTR_APP);
    w.u8(DCB_APP_ATTR_IDTYPE, selector);
    w.u16(DCB_APP_ATTR_ID, protocol);
    w.u8(DCB_APP_ATTR_PRIORITY, priority);
    w.end(at);
}

// The nest is written even when all three flags are empty. Its presence alone makes the
// translation write words 351, 352, 562 and 563, as zeros; without the nest they stay untouched.
void Features(sim::NlWriter& w, std::optional<u8> pg, std::optional<u8> pfc, std::optional<u8> app) {
    const size_t at = w.begin(DCB_ATTR_CEE_FEAT);
    if (pg) w.u8(DCB_FEATCFG_ATTR_PG, *pg);
    if (pfc) w.u8(DCB_FEATCFG_ATTR_PFC, *pfc);
    if (app) w.u8(DCB_FEATCFG_ATTR_APP, *app);
    w.end(at);
}

// The words every successful translation writes: 2, 123, 142-157 and (version 2 on) 564-569.
std::map<size_t, u32> Always(u32 mode_word = 2, bool counters = true) {
    // The baseline that tests extend with the words of their own case. Word 2 follows the DCBX
    // mode and the others are fixed. Version 1 records pass counters as false, since their words
    // from 564 on are not written.
    std::map<size_t, u32> out{{2, mode_word}, {123, 0}};
    for (size_t w = 142; w <= 157; ++w) out[w] = 0;
    if (counters) {
        for (size_t w = 564; w <= 569; ++w) out[w] = 0xFFFFFFFFu;
    }
    return out;
}

// The log's clock is the machine's.
class CeeTranslation : public ::testing::Test {
protected:
    sim::Machine m;
};

}  // namespace

TEST_F(CeeTranslation, TheDcbxModeGivesWord2) {
    // The host bit 0x01 decides first and gives 0, then the static bit 0x10 gives 1, and anything
    // else gives 2. Mode 0x11 has both bits and pins that order: it must give 0, not 1.
    const std::pair<u8, u32> cases[] = {{0x06, 2}, {0x11, 0}, {0x10, 1}, {0x01, 0}, {0x00, 2}};
    for (const auto& [mode, word] : cases) {
        CeeReply reply;
        reply.mode = mode;
        Translated t(std::move(reply));
        EXPECT_EQ(t.rc, 0);
        EXPECT_EQ(t.changed(), Always(word)) << "mode " << int(mode);
    }
}

TEST_F(CeeTranslation, FeatureFlags) {
    struct Case {
        const char* name;
        std::optional<u8> pg, pfc, app;
        bool short_flags;
        std::map<size_t, u32> words;  // 351, 352, 562, 563, 570
    };
    // Words 351 and 352 keep the enable bit, value 2, of PG and PFC; 562 and 563 are the error
    // bits of PFC and APP. Word 570 starts at 1, gains 6 when PG and PFC are both enabled without
    // error, and 8 for APP. In the first case APP 0x03 is enabled but in error, so the sum is 1 +
    // 6 = 7; in the second it is 1 + 6 + 8 = 15.
    const Case cases[] = {
        {"PG 0x0A, PFC 0x02, APP 0x03", 0x0A, 0x02, 0x03, false,
         {{351, 2}, {352, 2}, {562, 0}, {563, 1}, {570, 7}}},
        {"all enabled without error", 0x02, 0x06, 0x0A, false,
         {{351, 2}, {352, 2}, {562, 0}, {563, 0}, {570, 15}}},
        {"PFC in error", 0x00, 0x03, 0x00, false, {{351, 0}, {352, 2}, {562, 1}, {563, 0}, {570, 1}}},
        {"absent flags count 0", {}, {}, {}, false, {{351, 0}, {352, 0}, {562, 0}, {563, 0}, {570, 1}}},
        {"short flags count 0", 0x02, 0x02, 0x02, true,
         {{351, 0}, {352, 0}, {562, 0}, {563, 0}, {570, 1}}},
    };
    for (const Case& c : cases) {
        CeeReply reply;
        // The lambda holds c by reference. That works because it runs inside the Translated
        // constructor, within the same turn of the loop.
        reply.cee = [&](sim::NlWriter& w) {
            if (!c.short_flags) {
                Features(w, c.pg, c.pfc, c.app);
                return;
            }
            const size_t at = w.begin(DCB_ATTR_CEE_FEAT);
            // Here the three attributes exist but carry no payload, so the length has to be
            // checked before the flag byte is read. The result equals that of absent flags.
            for (u16 type : {DCB_FEATCFG_ATTR_PG, DCB_FEATCFG_ATTR_PFC, DCB_FEATCFG_ATTR_APP}) {
                w.put(type, nullptr, 0);
            }
            w.end(at);
        };
        Translated t(std::move(reply));
        EXPECT_EQ(t.rc, 0) << c.name;
        std::map<size_t, u32> expected = Always();
        // insert() keeps a key that is already there, so the words of a case must not overlap
        // those of Always().
        expected.insert(c.words.begin(), c.words.end());
        EXPECT_EQ(t.changed(), expected) << c.name;
    }
}

TEST_F(CeeTranslation, ApplicationTables) {
    // Two local entries: words 370-373 and 382-385, the other entries untouched.
    {
        CeeReply reply;
        reply.cee = [](sim::NlWriter& w) {
            const size_t at = w.begin(DCB_ATTR_CEE_APP_TABLE);
            App(w, 0, 3, 0x8906);
            App(w, 1, 4, 3260);
            w.end(at);
        };
        Translated t(std::move(reply));
        ASSERT_EQ(t.rc, 0);
        std::map<size_t, u32> expected = Always();
        // Each local entry takes 12 words from 370 on, of which four are written: valid, priority
        // bitmap, selector and protocol. Priority 3 becomes 1 << 3 = 0x08. The second entry starts
        // at 370 + 12 = 382, and its priority 4 becomes 0x10.
        expected.insert({{370, 1}, {371, 0x08}, {372, 0}, {373, 0x8906},
                         {382, 1}, {383, 0x10}, {384, 1}, {385, 3260}});
        EXPECT_EQ(t.changed(), expected);
    }
    // A peer entry of priority 3; the peer's information alone, willing.
    {
        CeeReply reply;
        reply.cee = [](sim::NlWriter& w) {
            const size_t at = w.begin(DCB_ATTR_CEE_PEER_APP_TABLE);
            const dcb_app app{1, 3, 3260};
            w.put(DCB_ATTR_CEE_PEER_APP, &app, sizeof app);
            w.end(at);
        };
        Translated t(std::move(reply));
        std::map<size_t, u32> expected = Always();
        // The peer entry lands in 159-162 in the same order of fields as a local one. Word 125 is
        // 0 because the table came without an information attribute.
        expected.insert({{125, 0}, {159, 1}, {160, 0x08}, {161, 1}, {162, 3260}});
        EXPECT_EQ(t.changed(), expected);
    }
    {
        CeeReply reply;
        reply.cee = [](sim::NlWriter& w) {
            const size_t at = w.begin(DCB_ATTR_CEE_PEER_APP_TABLE);
            // The fields are willing and error, so this peer is willing and has no error; word 125
            // then becomes 4.
            const dcb_peer_app_info info{1, 0};
            w.put(DCB_ATTR_CEE_PEER_APP_INFO, &info, sizeof info);
            w.end(at);
        };
        Translated t(std::move(reply));
        std::map<size_t, u32> expected = Always();
        expected[125] = 4;
        EXPECT_EQ(t.changed(), expected) << "no peer entry written";
    }
    // Seventeen local entries keep sixteen, with a line for the rest.
    {
        CeeReply reply;
        reply.cee = [](sim::NlWriter& w) {
            const size_t at = w.begin(DCB_ATTR_CEE_APP_TABLE);
            // The ids run from 1000 to 1016, so each stored protocol tells which entry it came
            // from.
            for (u16 i = 0; i < 17; ++i) App(w, 1, 1, static_cast<u16>(1000 + i));
            w.end(at);
        };
        LogCapture log;
        Translated t(std::move(reply));
        ASSERT_EQ(t.rc, 0);
        // Entry 15, the sixteenth and last, has its protocol in word 370 + 180 + 3 = 553, with id
        // 1000 + 15. A further entry would begin at 370 + 12 * 16 = 562, which is the PFC error
        // word. This reply has no feature nest, so nothing else writes that word.
        EXPECT_EQ(t.rec[370 + 12 * 15 + 3], 1015u);
        EXPECT_EQ(t.rec[562], kUntouched) << "the seventeenth is not written past the table";
        EXPECT_TRUE(log.has("application entries, the rest ignored"));
    }
    // An entry short of a field, and a short peer entry, are not taken.
    {
        CeeReply reply;
        reply.cee = [](sim::NlWriter& w) {
            size_t at = w.begin(DCB_ATTR_CEE_APP_TABLE);
            const size_t app = w.begin(DCB_ATTR_APP);
            w.u8(DCB_APP_ATTR_IDTYPE, 1);
            // The other two attributes are complete, but one short field drops the whole entry; it
            // is not stored with a 0 in place of the id.
            w.u8(DCB_APP_ATTR_ID, 1);  // one byte of a 16-bit id
            w.u8(DCB_APP_ATTR_PRIORITY, 1);
            w.end(app);
            w.end(at);
            at = w.begin(DCB_ATTR_CEE_PEER_APP_TABLE);
            // Three bytes of the four that a dcb_app takes.
            w.put(DCB_ATTR_CEE_PEER_APP, "\x01\x03\x00", 3);
            w.end(at);
        };
        Translated t(std::move(reply));
        std::map<size_t, u32> expected = Always();
        // The peer table is present, so word 125 is written even though its one entry was dropped.
        expected[125] = 0;
        EXPECT_EQ(t.changed(), expected);
    }
}

TEST_F(CeeTranslation, GroupsPfcAndThePeer) {
    CeeReply reply;
    reply.cee = [](sim::NlWriter& w) {
        size_t at = w.begin(DCB_ATTR_CEE_TX_PG);
        for (u16 c = 0; c < 8; ++c) {
            const size_t tc = w.begin(static_cast<u16>(DCB_PG_ATTR_TC_0 + c));
            w.u8(DCB_TC_ATTR_PARAM_UP_MAPPING, 0xFF);
            // Group ids fall from 7 to 0 while the class number rises, so words 361-368 come out
            // right only if the class is the index and the id is the value. The mapping 0xFF above
            // shows up in no expected word.
            w.u8(DCB_TC_ATTR_PARAM_PGID, static_cast<u8>(7 - c));
            w.end(tc);
        }
        for (u16 g = 0; g < 8; ++g) w.u8(static_cast<u16>(DCB_PG_ATTR_BW_ID_0 + g), static_cast<u8>(10 + g));
        w.end(at);
        at = w.begin(DCB_ATTR_CEE_RX_PG);  // not used
        // 99 differs from the 10 that the transmit side gives for group 0, so word 353 would show
        // it if the receive groups were taken.
        w.u8(DCB_PG_ATTR_BW_ID_0, 99);
        w.end(at);
        at = w.begin(DCB_ATTR_CEE_PFC);
        for (u16 p = 0; p < 8; ++p) w.u8(static_cast<u16>(DCB_PFC_UP_ATTR_0 + p), p == 3 || p == 6);
        w.end(at);
        // The fields are willing, error, enabled groups and number of traffic classes, then
        // bandwidth per group and group per priority. The bandwidths add up to 100 and all differ,
        // so a shifted copy would be seen.
        const cee_pg pg{1, 0, 0xFF, 8, {1, 2, 3, 4, 5, 6, 7, 72}, {0, 0, 1, 1, 2, 2, 3, 3}};
        w.put(DCB_ATTR_CEE_PEER_PG, &pg, sizeof pg);
        // The class count is 4 here and 8 in the groups above, which keeps words 121 and 120
        // apart.
        const cee_pfc pfc{1, 0, 0x48, 4};
        w.put(DCB_ATTR_CEE_PEER_PFC, &pfc, sizeof pfc);
    };
    Translated t(std::move(reply));
    ASSERT_EQ(t.rc, 0);
    std::map<size_t, u32> expected = Always();
    for (size_t i = 0; i < 8; ++i) {
        expected[353 + i] = 10 + static_cast<u32>(i);
        expected[361 + i] = 7 - static_cast<u32>(i);
    }
    // One attribute per priority is folded into one bitmap: priorities 3 and 6 give 0x08 | 0x40 =
    // 0x48.
    expected[369] = 0x48;
    expected.insert({{120, 8}, {122, 1}, {121, 4}, {124, 1}, {158, 0x48}});
    const u32 bw[8] = {1, 2, 3, 4, 5, 6, 7, 72};
    const u32 prio[8] = {0, 0, 1, 1, 2, 2, 3, 3};
    for (size_t i = 0; i < 8; ++i) {
        expected[126 + i] = bw[i];
        expected[134 + i] = prio[i];
    }
    EXPECT_EQ(t.changed(), expected);
}

TEST_F(CeeTranslation, ShortPayloadsLeaveTheirWords) {
    CeeReply reply;
    reply.cee = [](sim::NlWriter& w) {
        const cee_pg pg{};
        // One byte less than the struct is enough to have the whole attribute passed over; its
        // complete fields are not used either.
        w.put(DCB_ATTR_CEE_PEER_PG, &pg, sizeof pg - 1);
        const cee_pfc pfc{};
        w.put(DCB_ATTR_CEE_PEER_PFC, &pfc, sizeof pfc - 1);
        const size_t at = w.begin(DCB_ATTR_CEE_TX_PG);
        // An empty bandwidth or group id leaves its word alone, unlike an empty feature flag,
        // which counts as 0. Neither makes the translation fail.
        w.put(DCB_PG_ATTR_BW_ID_0, nullptr, 0);
        const size_t tc = w.begin(DCB_PG_ATTR_TC_0);
        w.put(DCB_TC_ATTR_PARAM_PGID, nullptr, 0);
        w.end(tc);
        w.end(at);
    };
    Translated t(std::move(reply));
    EXPECT_EQ(t.rc, 0);
    EXPECT_EQ(t.changed(), Always());
}

TEST_F(CeeTranslation, VersionsAndMissingParts) {
    {
        Translated t(CeeReply{}, 1);
        EXPECT_EQ(t.rc, 0);
        EXPECT_EQ(t.changed(), Always(2, false)) << "version 1: 564-571 untouched";
    }
    {
        CeeReply reply;
        reply.cee = [](sim::NlWriter& w) { Features(w, 2, 2, 2); };
        // Version 1 holds back only the words from 564 on. The feature flags still reach 351,
        // while 570, which the same nest fills for version 4, stays untouched.
        Translated t(std::move(reply), 1);
        EXPECT_EQ(t.rec[570], kUntouched);
        EXPECT_EQ(t.rec[351], 2u);
    }
    {
        Translated t(CeeReply{}, 2);
        // Version 2 already gets 564-569. Word 571 is not in the expected map, so it must not be
        // written here.
        EXPECT_EQ(t.changed(), Always());
        EXPECT_EQ(t.rec[571], kUntouched);
    }
    struct Case {
        const char* name;
        std::function<void(CeeReply&)> change;
        const char* log;
    };
    // Each case spoils one thing in a reply that would otherwise translate, and each must give -5.
    // The log texts include their line endings, and the one for the DCBX mode ends in \n without
    // \r. An empty text means that no log line is looked for.
    const Case cases[] = {
        {"no name", [](CeeReply& r) { r.name = false; },
         "translate_cee_cfg_info: vdcb_nlmsg_find_attr, DCB_ATTR_IFNAME attribute not found.\r\n"},
        {"no CEE nest", [](CeeReply& r) { r.cee_nest = false; },
         "translate_cee_cfg_info: DCB_ATTR_CEE attribute not found.\r\n"},
        {"no DCBX mode", [](CeeReply& r) { r.mode.reset(); },
         "translate_cee_cfg_info: vdcb_nlmsg_find_attr, DCB_ATTR_DCBX attribute not found.\n"},
        {"unknown CEE attribute", [](CeeReply& r) { r.cee = [](sim::NlWriter& w) { w.u8(9, 1); }; }, ""},
        {"CEE attribute 0", [](CeeReply& r) { r.cee = [](sim::NlWriter& w) { w.u8(0, 1); }; }, ""},
        {"a peer table of another kind", [](CeeReply& r) {
             r.cee = [](sim::NlWriter& w) {
                 const size_t at = w.begin(DCB_ATTR_CEE_PEER_APP_TABLE);
                 // Type 3 is one past the highest kind defined for a peer table; an unknown kind
                 // fails the translation where a short entry is merely dropped.
                 w.u8(3, 1);
                 w.end(at);
             };
         }, ""},
        {"a local table of another kind", [](CeeReply& r) {
             r.cee = [](sim::NlWriter& w) {
                 const size_t at = w.begin(DCB_ATTR_CEE_APP_TABLE);
                 // The local table takes DCB_ATTR_APP nests, so an attribute valid elsewhere in
                 // the message is refused here.
                 w.u8(DCB_ATTR_IFNAME, 1);
                 w.end(at);
             };
         }, ""},
    };
    for (const Case& c : cases) {
        CeeReply reply;
        c.change(reply);
        LogCapture log;
        Translated t(std::move(reply));
        EXPECT_EQ(t.rc, -5) << c.name;
        if (*c.log != '\0') {
            EXPECT_TRUE(log.has(c.log)) << c.name;
        }
    }
}

TEST(DcbxRead, TheStateTheCeeStateAndTheTrafficClasses) {
    DcbBench b;
    b.dev().feat_pfc = DCB_FEATCFG_ENABLE;
    b.dev().numtcs_pg = 4;
    NlLibrary nl;
    Dcbx rec;
    // Marked first, so that the values found later must have been written by the read.
    rec[118] = rec[119] = kUntouched;
    LogCapture log;
    ASSERT_EQ(GetDCBXFromDCBNL(b.adapter, &rec.record, nl.api()), 0);
    // The state is asked for first because it decides whether GNUMTCS is sent at all.
    EXPECT_EQ(b.m.dcbnl().commands(), (std::vector<std::string>{"GSTATE", "CEE_GET", "GNUMTCS"}));
    EXPECT_EQ(rec[1], 1u);
    EXPECT_EQ(rec[118], 4u);
    EXPECT_EQ(rec[119], 4u);
    EXPECT_EQ(rec[352], 2u);
    EXPECT_TRUE(log.has("GetDCBXFromDCBNL: DCB State for eth0: on\r\n"));
    EXPECT_EQ(b.m.dcbnl().open_sockets(), 0);

    // DCB off: no traffic-class request, and none counted.
    b.dev().state = 0;
    // Empties the recorded commands, so the next list holds those of the second read alone.
    b.m.dcbnl().clear();
    // The record is used again and still holds the 4s of the first read; the marker makes the
    // zeros below a proof that they were written.
    rec[118] = rec[119] = kUntouched;
    ASSERT_EQ(GetDCBXFromDCBNL(b.adapter, &rec.record, nl.api()), 0);
    // The CEE configuration is read even with DCB off.
    EXPECT_EQ(b.m.dcbnl().commands(), (std::vector<std::string>{"GSTATE", "CEE_GET"}));
    EXPECT_EQ(rec[1], 0u);
    EXPECT_EQ(rec[118], 0u);
    EXPECT_EQ(rec[119], 0u);
}

TEST(DcbxRead, FailuresOfEachStep) {
    {
        DcbBench b;
        Dcbx rec;
        LogCapture log;
        // A missing API table gives a positive 5, unlike the negative results of the netlink
        // steps; the commit answers the same.
        EXPECT_EQ(GetDCBXFromDCBNL(b.adapter, &rec.record, nullptr), 5);
        EXPECT_TRUE(log.has("GetDCBXFromDCBNL: pNLApi is NULL\r\n"));
        EXPECT_EQ(SetDCBNLCfgParams(b.adapter, &rec.record, nullptr), 5);
    }
    struct Case {
        const char* name;
        std::function<void(DcbBench&)> arrange;
        int rc;
        std::vector<std::string> commands;
    };
    // EOPNOTSUPP becomes -95 only when the state request meets it, as the sign of a system without
    // DCB netlink; from CEE_GET the same error gives -5. The last two cases fail before anything
    // is sent, hence -1 and an empty command list.
    const Case cases[] = {
        {"no DCB netlink", [](DcbBench& b) { b.m.dcbnl().fault(DCB_CMD_GSTATE, sim::DcbFault::Error, EOPNOTSUPP); },
         -95, {"GSTATE"}},
        {"state refused", [](DcbBench& b) { b.m.dcbnl().fault(DCB_CMD_GSTATE, sim::DcbFault::Error, EIO); },
         -5, {"GSTATE"}},
        {"CEE refused", [](DcbBench& b) { b.m.dcbnl().fault(DCB_CMD_CEE_GET, sim::DcbFault::Error, EOPNOTSUPP); },
         -5, {"GSTATE", "CEE_GET"}},
        {"no traffic classes", [](DcbBench& b) { b.m.dcbnl().fault(DCB_CMD_GNUMTCS, sim::DcbFault::NoAttribute); },
         -5, {"GSTATE", "CEE_GET", "GNUMTCS"}},
        {"no socket", [](DcbBench& b) { b.m.inject("netlink", EMFILE); }, -1, {}},
        {"unknown interface", [](DcbBench& b) { b.m.net().remove("eth0"); }, -1, {}},
    };
    for (const Case& c : cases) {
        // A new bench for each case, so that a fault set for one cannot reach the next.
        DcbBench fresh;
        NlLibrary lib;
        c.arrange(fresh);
        Dcbx r;
        EXPECT_EQ(GetDCBXFromDCBNL(fresh.adapter, &r.record, lib.api()), c.rc) << c.name;
        EXPECT_EQ(fresh.m.dcbnl().commands(), c.commands) << c.name;
        // Whichever step fails, the socket must be closed and the handle freed on the way out.
        EXPECT_EQ(fresh.m.dcbnl().open_sockets(), 0) << c.name;
        EXPECT_EQ(sim::libnl::live_handles(), 0) << c.name;
    }
}

namespace {

// A configuration to commit: DCB on, overwrite, PFC on priorities 0 and 3, groups, entries 0
// and 2 valid.
Dcbx Configuration() {
    Dcbx rec;
    rec[dcbx::DCB_ENABLE] = 1;
    rec[dcbx::OVERWRITE_SETTINGS] = 1;
    rec[dcbx::PFC_ENABLE] = 1;
    rec[dcbx::PFC_BITMAP] = 0x09;
    for (size_t i = 0; i < 8; ++i) {
        // Two priorities share a group: 0,0,1,1,2,2,3,3. The first four groups get 25 each, 100 in
        // total.
        rec[dcbx::CFG_PG + i] = static_cast<u32>(i / 2);
        rec[dcbx::CFG_BW + i] = i < 4 ? 25 : 0;
    }
    // Entry 1 stays invalid between two valid ones, so a commit that stopped at the first invalid
    // entry would lose entry 2.
    for (size_t t : {0u, 2u}) {
        const size_t e = dcbx::ADMIN_APP + dcbx::APP_STRIDE * t;
        rec[e] = 1;
        // Administrative entries hold the priority as a plain number, here 3 and 5, while the
        // local entries that are read back hold a bitmap.
        rec[e + 1] = 3 + static_cast<u32>(t);
        rec[e + 2] = 1;
        rec[e + 3] = 3260 + static_cast<u32>(t);
    }
    return rec;
}

}  // namespace

TEST(DcbxCommit, AFullCommitSendsEachStepThenReadsBackASecondLater) {
    DcbBench b;
    NlLibrary nl;
    Dcbx rec = Configuration();
    ASSERT_EQ(SetDCBNLCfgParams(b.adapter, &rec.record, nl.api()), 0);
    // The settings go out before SET_ALL, which has the device apply them. Feature flag 0x08 is
    // advertise alone and 0x0a adds enable, so the groups are sent but not enabled, unlike PFC and
    // APP. The read-back is a CEE_GET alone, without the GSTATE and GNUMTCS of a full read.
    EXPECT_EQ(DcbTrace(b.m),
              (std::vector<std::string>{"SSTATE eth0 1", "GDCBX eth0", "SDCBX eth0 0x06",
                                        "PFC_SCFG eth0 1,0,0,1,0,0,0,0",
                                        "PGTX_SCFG eth0 pgid 0,0,1,1,2,2,3,3 bw 25,25,25,25,0,0,0,0",
                                        "SFEATCFG eth0 pg=0x08 pfc=0x0a app=0x0a",
                                        "SAPP eth0 idtype=1 priority=3 id=3260",
                                        "SAPP eth0 idtype=1 priority=5 id=3262", "SET_ALL eth0",
                                        "CEE_GET eth0"}));
    // One virtual second between the set-all and the read-back.
    const std::vector<sim::TraceEvent>& trace = b.m.trace();
    // An event that never came leaves its index at 0. A missing sleep or CEE_GET then fails the
    // comparisons below, and the list above has already shown that SET_ALL was sent.
    size_t set_all = 0, sleep = 0, cee = 0;
    for (size_t i = 0; i < trace.size(); ++i) {
        if (trace[i].detail == "SET_ALL eth0") set_all = i;
        if (trace[i].kind == "sleep") sleep = i;
        if (trace[i].detail == "CEE_GET eth0") cee = i;
    }
    EXPECT_LT(set_all, sleep);
    EXPECT_LT(sleep, cee);
    // This is the total slept, so no other step of the commit may wait.
    EXPECT_EQ(b.m.slept_us(), 1000000u);
    // The record holds what was read back.
    EXPECT_EQ(rec[dcbx::DCBX_MODE], 2u);
    EXPECT_EQ(rec[dcbx::LOCAL_PFC_BITMAP], 0x09u);
    EXPECT_EQ(rec[dcbx::LOCAL_PFC_ENABLED], 2u);
    // Priority 7 was given group 7 / 2 = 3.
    EXPECT_EQ(rec[dcbx::LOCAL_PG + 7], 3u);
    EXPECT_EQ(rec[dcbx::LOCAL_BW], 25u);
    EXPECT_EQ(rec[dcbx::LOCAL_APP + 3], 3260u);
    // Read-back entries are packed: administrative entry 2 returns as local entry 1, 12 words
    // after the first, with its priority 5 turned into a bitmap.
    EXPECT_EQ(rec[dcbx::LOCAL_APP + 12 + 1], ConvertPriorityToBitmap(5));
    EXPECT_EQ(rec[dcbx::OVERWRITE_SETTINGS], 1u) << "administrative words as given";
    EXPECT_EQ(b.m.dcbnl().open_sockets(), 0);
    EXPECT_EQ(sim::libnl::live_messages(), 0);
}

TEST(DcbxCommit, OverwriteOffAndDcbOff) {
    DcbBench b;
    NlLibrary nl;
    Dcbx rec = Configuration();
    rec[dcbx::OVERWRITE_SETTINGS] = 0;
    // With overwrite off, the commit answers 201 before it allocates a netlink handle, so nothing
    // of the configuration reaches the device.
    EXPECT_EQ(SetDCBNLCfgParams(b.adapter, &rec.record, nl.api()), 201);
    EXPECT_TRUE(b.m.dcbnl().requests().empty());
    EXPECT_EQ(sim::libnl::calls("nl_handle_alloc"), 0u) << "no socket";

    rec = Configuration();
    rec[dcbx::DCB_ENABLE] = 0;
    // The copy is compared byte for byte below, because a commit that turns DCB off reads nothing
    // back.
    const Dcbx before = rec;
    EXPECT_EQ(SetDCBNLCfgParams(b.adapter, &rec.record, nl.api()), 0);
    // Turning DCB off is one request; the rest of the configuration is not sent. The first commit
    // on this bench sent nothing, so the trace holds this request alone.
    EXPECT_EQ(DcbTrace(b.m), std::vector<std::string>{"SSTATE eth0 0"});
    EXPECT_EQ(std::memcmp(&rec.record, &before.record, sizeof rec.record), 0) << "record unchanged";
    EXPECT_EQ(b.dev().state, 0);
}

TEST(DcbxCommit, AFailingStepStopsTheRest) {
    const std::vector<std::string> order = {"SSTATE",  "GDCBX",   "SDCBX", "PFC_SCFG", "PGTX_SCFG",
                                            "SFEATCFG", "SAPP",   "SET_ALL", "CEE_GET"};
    // Runs parallel to the names in order: index i must mean the same step in both, since the
    // fault is set by number and checked by name.
    const u8 commands[] = {DCB_CMD_SSTATE,   DCB_CMD_GDCBX,    DCB_CMD_SDCBX,
                           DCB_CMD_PFC_SCFG, DCB_CMD_PGTX_SCFG, DCB_CMD_SFEATCFG,
                           DCB_CMD_SAPP,     DCB_CMD_SET_ALL,  DCB_CMD_CEE_GET};
    for (size_t i = 0; i < order.size(); ++i) {
        DcbBench b;
        NlLibrary nl;
        b.m.dcbnl().fault(commands[i], sim::DcbFault::Error, EIO);
        Dcbx rec = Configuration();
        // The read-back counts as a step too: if CEE_GET fails the commit gives -5, although
        // SET_ALL went through before it.
        EXPECT_EQ(SetDCBNLCfgParams(b.adapter, &rec.record, nl.api()), -5) << order[i];
        std::vector<std::string> sent = b.m.dcbnl().commands();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back(), order[i]) << "nothing after the failing step";
        // An early exit must release the same socket and messages as a full commit.
        EXPECT_EQ(b.m.dcbnl().open_sockets(), 0);
        EXPECT_EQ(sim::libnl::live_messages(), 0);
    }
    // A state step without DCB netlink answers -95.
    DcbBench b;
    NlLibrary nl;
    // The loop gave this same step EIO and got -5, so it is the error code that makes the
    // difference here.
    b.m.dcbnl().fault(DCB_CMD_SSTATE, sim::DcbFault::Error, EOPNOTSUPP);
    Dcbx rec = Configuration();
    EXPECT_EQ(SetDCBNLCfgParams(b.adapter, &rec.record, nl.api()), -95);
}
