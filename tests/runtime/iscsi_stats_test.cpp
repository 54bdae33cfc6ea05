// iSCSI session counters through iscsiadm: the request flags, versions, the commands run and
// what a failure leaves; and the two entry points that are not supported.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/stats_api.h"
#include "sim/iscsi.h"
#include "sim/machine.h"
#include "support/registry.h"

namespace {

using Strings = std::vector<std::string>;
// What the preset writes into the counters and what valid holds afterwards. It is also the largest
// 64-bit count, so a counter with this value proves a preset only where no session supplied it.
constexpr std::uint64_t kAllOnes = ~0ull;
// Eight bytes of the 0x5E filler that Session() writes, so a counter equal to this has not been
// touched by the call.
constexpr std::uint64_t kSentinel = 0x5E5E5E5E5E5E5E5Eull;

TV_ISCSI_SESSION_STATS Session(std::uint64_t sid, u32 flags = 0, u32 version = 1) {
    TV_ISCSI_SESSION_STATS r;
    // The whole record is filled first and the inputs are set after it. Status and valid therefore
    // start as rubbish, and a 0 or all ones in them must come from the call.
    std::memset(&r, 0x5E, sizeof r);
    r.version = version;
    r.flags = flags;
    r.session_id = sid;
    r.buffer = nullptr;
    r.buffer_length = 0;
    return r;
}

class IscsiSessions : public RegistryTest {
protected:
    // Session 1 has all six counters with different values, so a mix-up shows. Session 2 names
    // only one, and the others read as 0.
    IscsiSessions() {
        machine.iscsi().add_session(1, {{"txdata_octets", 4096}, {"rxdata_octets", 8192},
                                        {"scsicmd_pdus", 12}, {"scsirsp_pdus", 11},
                                        {"digest_err", 2}, {"timeout_err", 3}});
        machine.iscsi().add_session(2, {{"txdata_octets", 18446744073709551615ull}});
    }
    static Strings Commands(std::uint64_t sid) {
        Strings out;
        // This is the order the commands must run in. The redirection at the end belongs to grep,
        // so what iscsiadm prints on its standard error does not reach the output that is parsed.
        for (const char* c : {"txdata_octets", "rxdata_octets", "scsicmd_pdus", "scsirsp_pdus",
                              "digest_err", "timeout_err"}) {
            out.push_back("iscsiadm -m session -r " + std::to_string(sid) + " -s | grep -i " + c +
                          " 2>&1");
        }
        return out;
    }
};

TEST_F(IscsiSessions, EachRecordGetsItsSixCountersInOrder) {
    TV_ISCSI_SESSION_STATS one = Session(1);
    TV_ISCSI_SESSION_STATS two = Session(2);
    TV_ISCSI_SESSION_STATS* records[] = {&one, &two};
    ASSERT_EQ(TarviGetISCSISessionStatistics(records, 2), TARVI_OK);
    // All six commands for the first record come before the first one for the second, twelve in
    // total.
    Strings expected = Commands(1);
    const Strings second = Commands(2);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(machine.commands(), expected);
    EXPECT_EQ(one.txdata_octets, 4096u);
    EXPECT_EQ(one.rxdata_octets, 8192u);
    EXPECT_EQ(one.scsicmd_pdus, 12u);
    EXPECT_EQ(one.scsirsp_pdus, 11u);
    EXPECT_EQ(one.digest_err, 2u);
    EXPECT_EQ(one.timeout_err, 3u);
    EXPECT_EQ(one.valid, kAllOnes);
    EXPECT_EQ(one.status, 0u);
    // The largest count is accepted as a value. No preset flag was given here, so it can only have
    // come from the session.
    EXPECT_EQ(two.txdata_octets, kAllOnes);
    EXPECT_EQ(two.rxdata_octets, 0u);
}

TEST_F(IscsiSessions, FlagsClearTheCallersBufferWithinItsLengthAndPresetTheCounters) {
    unsigned char buffer[32];
    std::memset(buffer, 0xCC, sizeof buffer);
    TV_ISCSI_SESSION_STATS r = Session(9, 0x2 | 0x4 | 0x8);  // an unknown session
    // Only 16 of the 32 bytes are offered, and the rest must keep 0xCC. The clearing has to use
    // this length before the field itself is overwritten with 0xFFFFFFFF.
    r.buffer = buffer;
    r.buffer_length = 16;
    TV_ISCSI_SESSION_STATS* records[] = {&r};
    // The flags are carried out before any session is read, so their effects remain although the
    // call fails.
    EXPECT_EQ(TarviGetISCSISessionStatistics(records, 1), TARVI_INVALID_PARAMETER);
    for (size_t i = 0; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], i < 16 ? 0 : 0xCC) << i;
    EXPECT_EQ(r.buffer_length, 0xFFFFFFFFu);
    EXPECT_EQ(r.txdata_octets, kAllOnes) << "preset, and the session gave nothing";
    EXPECT_EQ(r.timeout_err, kAllOnes);
    EXPECT_EQ(r.valid, kAllOnes);
    EXPECT_EQ(r.status, 0u);

    TV_ISCSI_SESSION_STATS plain = Session(1, 0x4);
    plain.buffer = buffer;
    plain.buffer_length = 0;
    // The first call cleared this byte, so it is set again to make an unwanted clear visible.
    buffer[0] = 0xCC;
    TV_ISCSI_SESSION_STATS* one[] = {&plain};
    ASSERT_EQ(TarviGetISCSISessionStatistics(one, 1), TARVI_OK);
    EXPECT_EQ(buffer[0], 0xCC) << "a length of 0 clears nothing";
    EXPECT_EQ(plain.buffer_length, 0u);
}

TEST_F(IscsiSessions, AnOtherVersionIsMarkedAndStillRead) {
    TV_ISCSI_SESSION_STATS r = Session(1, 0x8, 2);
    TV_ISCSI_SESSION_STATS* records[] = {&r};
    ASSERT_EQ(TarviGetISCSISessionStatistics(records, 1), TARVI_OK);
    // The version mark stays in the record's own status. The call still returns TARVI_OK and fills
    // the counters.
    EXPECT_EQ(r.status, TARVI_UNSUPPORTED_VERSION);
    EXPECT_EQ(r.txdata_octets, 4096u);
    EXPECT_EQ(r.valid, kAllOnes);
}

TEST_F(IscsiSessions, TheFirstCounterThatCannotBeReadEndsTheCall) {
    machine.iscsi().add_session(3, {});
    TV_ISCSI_SESSION_STATS bad = Session(7);  // iscsiadm complains on its standard error
    TV_ISCSI_SESSION_STATS later = Session(1);
    TV_ISCSI_SESSION_STATS* records[] = {&bad, &later};
    EXPECT_EQ(TarviGetISCSISessionStatistics(records, 2), TARVI_INVALID_PARAMETER);
    // One command and no more: the remaining five counters and the next record are not tried.
    EXPECT_EQ(machine.commands(), Strings{Commands(7)[0]});
    EXPECT_EQ(bad.txdata_octets, kSentinel);
    EXPECT_EQ(bad.valid, kSentinel);
    EXPECT_EQ(later.txdata_octets, kSentinel) << "later records untouched";
    // Records are handled in two passes, first preparing all of them and then reading counters.
    // That is why a record after the failing one has its status cleared but no counts.
    EXPECT_EQ(later.status, 0u) << "but prepared";

    // Output that names no value, or an error, also stops the call.
    const std::string cmd = Commands(3)[0];
    // The four outputs are a colon without digits, digits without a colon, an error message and
    // unrelated text.
    for (const char* output : {"\ttxdata_octets: \n", "\ttxdata_octets 12\n",
                               "iscsiadm: No session found.\n", "something else\n"}) {
        SCOPED_TRACE(output);
        machine.on_command(cmd, [output](sim::Machine&, std::string& out) {
            out = output;
            // The command itself reports success, so the refusal must come from reading its text.
            return 0;
        });
        TV_ISCSI_SESSION_STATS r = Session(3);
        TV_ISCSI_SESSION_STATS* one[] = {&r};
        EXPECT_EQ(TarviGetISCSISessionStatistics(one, 1), TARVI_INVALID_PARAMETER);
        EXPECT_EQ(r.txdata_octets, kSentinel);
    }
}

TEST_F(IscsiSessions, ArgumentsAndInitialisation) {
    EXPECT_EQ(TarviGetISCSISessionStatistics(nullptr, 1), TARVI_INVALID_PARAMETER);
    // The null array is refused before the count is looked at, whereas a count of 0 with a real
    // array is fine.
    EXPECT_EQ(TarviGetISCSISessionStatistics(nullptr, 0), TARVI_INVALID_PARAMETER);
    TV_ISCSI_SESSION_STATS r = Session(1, 0x8);
    TV_ISCSI_SESSION_STATS* records[] = {&r, nullptr};
    EXPECT_EQ(TarviGetISCSISessionStatistics(records, 0), TARVI_OK);
    EXPECT_EQ(r.txdata_octets, kSentinel) << "count 0 touches nothing";
    // The hole is found during preparation, so no command has run, although the record in front of
    // it already has its preset counters.
    EXPECT_EQ(TarviGetISCSISessionStatistics(records, 2), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(r.txdata_octets, kAllOnes) << "the record before the hole was prepared";
    EXPECT_EQ(machine.commands(), Strings{});
    tarvi.refcnt = 0;
    EXPECT_EQ(TarviGetISCSISessionStatistics(records, 1), TARVI_TARVI_NOT_INITIALIZED);
    // Puts the count back to initialised for whatever the fixture does afterwards.
    tarvi.refcnt = 1;
}

TEST(SessionCounterText, TheValueIsTheDigitsAfterTheNameAndItsColon) {
    // The name matches in either case and must be followed directly by the colon, so
    // txdata_octets_extra is passed over and the next line gives 6. 18446744073709551616 is 2^64,
    // one more than fits, and is refused instead of wrapping to 0.
    const struct {
        const char* output;
        bool found;
        std::uint64_t value;
    } cases[] = {
        {"\ttxdata_octets: 4096\n", true, 4096},
        {"\tTXDATA_OCTETS:\t77\n", true, 77},
        {"\ttxdata_octets_extra: 5\n\ttxdata_octets: 6\n", true, 6},
        {"\ttxdata_octets: 18446744073709551615\n", true, 18446744073709551615ull},
        {"\ttxdata_octets: 18446744073709551616\n", false, 0},
        {"\ttxdata_octets: -5\n", false, 0},
        {"\ttxdata_octets:\n", false, 0},
        {"txdata_octets", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        // Starts at 99, which no row yields, to show that a failed parse leaves the caller's
        // variable alone.
        std::uint64_t v = 99;
        EXPECT_EQ(ParseSessionCounter(c.output, "txdata_octets", v), c.found) << c.output;
        EXPECT_EQ(v, c.found ? c.value : 99u) << c.output;
    }
}

TEST(Stubs, AnswerNotSupportedBeforeInitialisationToo) {
    // A bare machine without the registry fixture, so nothing has been initialised. It is here to
    // show that neither entry point touches the system.
    sim::Machine machine;
    char room[8];
    EXPECT_EQ(TarviGetISCSIRuntimeStatistics(room, sizeof room), TARVI_NOT_SUPPORTED);
    EXPECT_EQ(TarviGetISCSIRuntimeStatistics(nullptr, 0), TARVI_NOT_SUPPORTED);
    EXPECT_EQ(TarviGetOffloadStackInfo(1, 2, room), TARVI_NOT_SUPPORTED);
    EXPECT_EQ(machine.trace().size(), 0u) << "nothing is asked";
}

}  // namespace
