// The self-test of the SMBus/ASF block.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "diag/engine.h"
#include "diag_bench.h"
#include "support/log_capture.h"

namespace {

// rfind with start position 0 can match nowhere but at the front, so this is a starts-with test.
// The bool adds 0 or 1 to n.
int Count(const std::vector<std::string>& commands, const std::string& prefix) {
    int n = 0;
    for (const std::string& c : commands) n += c.rfind(prefix, 0) == 0;
    return n;
}

// The search resumes one character after the last hit, not after its end, so overlapping hits
// count too: "aa" is found twice in "aaa".
int Occurrences(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

}  // namespace

TEST(AsfTest, AHealthyBlockPasses) {
    struct Case {
        u32 rev;
        // Events below this number must not be raised on the chip.
        unsigned first_event;
        u32 rx_bits;  // of the raised events
        u32 tx_bits;
    };
    // 0x150AB has eight bits set, as many as the events 8 to 15 that Ydral raises. 0x50AE has
    // seven, as many as the events 1 to 7 that the 8362 raises besides.
    for (const Case& c : {Case{kChip8362, 1, 0x150AB, 0x50AE}, Case{kChipYdral, 8, 0x150AB, 0}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.rev);
        DiagBench b({.chip_rev_id = c.rev});
        // Without this the test answers TARVI_NOT_IN_DIAG_MODE and touches no register.
        b.Suspend();
        LogCapture log;
        EXPECT_EQ(K3DiagTestASF(b.a), TARVI_OK) << log.text();
        for (unsigned e = 1; e < 16; ++e) {  // event 0 is never raised
            char raise[48];
            // The event number goes in from bit 8 up, so event 5 is expected as 0x00000500.
            std::snprintf(raise, sizeof raise, "REG_WR eth0 0x6c00 0x%08x", e << 8);
            // Counting exactly one write also catches an event that is raised twice, and the zero
            // catches one that the chip's class should skip.
            EXPECT_EQ(Count(b.Commands(), raise), e >= c.first_event ? 1 : 0) << e;
        }
        EXPECT_EQ(b.chip().reg(0x6810), c.rx_bits);
        EXPECT_EQ(b.chip().reg(0x6820), c.tx_bits);
        // The 8327 class has no transmit CPU event register to touch.
        EXPECT_EQ(b.RegisterCommands(0x6820).empty(), c.rev == kChipYdral);
        // back() makes this the last traced access of the control register, so a later write to it
        // would fail the test as well as a wrong value.
        EXPECT_EQ(b.RegisterCommands(0x6c00).back(), "REG_RD eth0 0x6c00 = 0x0000007c");
        // The loop above starts at 1, so this word cannot be mistaken for a raised event: event 0
        // would be written as the same zero.
        EXPECT_EQ(Count(b.Commands(), "REG_WR eth0 0x6c00 0x00000000"), 1);  // the clear
    }
}

TEST(AsfTest, EachFaultOfTheBlockGivesItsCode) {
    struct Case {
        const char* what;
        // The lambdas in the table convert to this plain function pointer because they capture
        // nothing. A new case has to reach its fault through the Smbus argument alone.
        void (*set)(sim::DiagChip::Smbus&);
        u32 status;
        const char* text;
    };
    // Calling reset() on a time empties it, so that the reset never ends or the timer never fires.
    // Five of the cases share TARVI_ASF_SMBUS_NOT_RESET, and it is the logged text that tells
    // which check answered.
    const Case cases[] = {
        {"a reset that never ends", [](sim::DiagChip::Smbus& s) { s.reset_us.reset(); },
         TARVI_ASF_SMBUS_NOT_RESET, "K3DiagTestASF() SMBUS_CTRL_ASF_RST is not cleared"},
        {"an input register left set", [](sim::DiagChip::Smbus& s) { s.left_set = 0x6C04; },
         TARVI_ASF_SMBUS_NOT_RESET, "K3DiagTestASF() SMBUS_IN_REG is not 0"},
        {"an output register left set", [](sim::DiagChip::Smbus& s) { s.left_set = 0x6C08; },
         TARVI_ASF_SMBUS_NOT_RESET, "K3DiagTestASF() SMBUS_OUT_REG is not 0"},
        {"a timer left set", [](sim::DiagChip::Smbus& s) { s.left_set = 0x6C18; },
         TARVI_ASF_SMBUS_NOT_RESET, "K3DiagTestASF() SMBUS_POLL_LEGACY_TIMER_REG is not 0"},
        {"the timestamp left set", [](sim::DiagChip::Smbus& s) { s.left_set = 0x6C20; },
         TARVI_ASF_SMBUS_NOT_RESET, "K3DiagTestASF() SMBUS_TIMESTAMP_COUNTER_REG is not 0"},
        {"an event that sets nothing", [](sim::DiagChip::Smbus& s) { s.dead_event = 5; },
         TARVI_ASF_EVENT_BIT_FAILED, "K3DiagTestASF() event 5 bit 7 is not set"},
        {"no poll-ASF time-out", [](sim::DiagChip::Smbus& s) { s.period_us[0x6C14].reset(); },
         TARVI_ASF_POLL_TIMEOUT, "K3DiagTestASF() wait for SMBUS_CTRL_PA_TO failed"},
        {"no heartbeat", [](sim::DiagChip::Smbus& s) { s.period_us[0x6C10].reset(); },
         TARVI_ASF_NO_HEARTBEAT_TIMER, "K3DiagTestASF() no HeartBeat timer"},
        {"no poll-legacy timer", [](sim::DiagChip::Smbus& s) { s.period_us[0x6C18].reset(); },
         TARVI_ASF_NO_POLL_LEGACY_TIMER, "K3DiagTestASF() no poll legacy timer"},
        {"no retransmission timer",
         [](sim::DiagChip::Smbus& s) { s.period_us[0x6C1C].reset(); },
         TARVI_ASF_NO_RETRANSMISSION_TIMER, "K3DiagTestASF() no retransmission timer"},
        {"no watchdog", [](sim::DiagChip::Smbus& s) { s.period_us[0x6C0C].reset(); },
         TARVI_ASF_NO_WATCHDOG_TIMER, "K3DiagTestASF() no watchdog timer"},
        {"a control register cleared whole",
         [](sim::DiagChip::Smbus& s) { s.zero_clears = true; }, TARVI_ASF_NO_TIMESTAMP,
         "K3DiagTestASF() no timestamp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DiagBench b({.chip_rev_id = kChip8362});
        b.Suspend();
        // A new bench for each case keeps one fault from leaking into the next. The fault is set
        // after Suspend() and before the test starts.
        c.set(b.diag().smbus());
        LogCapture log;
        EXPECT_EQ(K3DiagTestASF(b.a), c.status);
        EXPECT_TRUE(log.has(c.text)) << log.text();
    }
}

TEST(AsfTest, TheResetAndTheFirstTimeOutWaitThreeSeconds) {
    // With true the reset itself hangs. With false the reset ends normally and the first wait for
    // the poll-ASF time-out runs dry.
    for (bool reset : {true, false}) {
        DiagBench b({.chip_rev_id = kChip8362});
        b.Suspend();
        if (reset) {
            b.diag().smbus().reset_us.reset();
        } else {
            b.diag().smbus().period_us[0x6C14].reset();
        }
        // Taken after Suspend(), so that time spent there is not counted.
        const u64 before = b.m.now_us();
        EXPECT_NE(K3DiagTestASF(b.a), TARVI_OK);
        // The read before the reset, the polls of the reset (2 ms) and the check after it.
        EXPECT_EQ(Count(b.Commands(), "REG_RD eth0 0x6c00"), reset ? 1 + 3000 : 1 + 3 + 1 + 3000);
        // A fruitless poll costs 1 ms, the last one included, so 3000 of them make 3 s. In the
        // second run the reset takes three polls with two waits between them, which adds the 2000
        // us.
        EXPECT_EQ(b.m.now_us() - before, 3000u * 1000u + (reset ? 0u : 2000u));
    }
}

TEST(AsfTest, EventBitsThatDoNotClear) {
    struct Case {
        u32 rev;
        u32 reg;
        u32 bits;
        u32 status;
        const char* text;
    };
    // The same bit 0x10000 of 0x6810 appears for both chips with different answers. The 8362
    // misses it when it checks its clearing, while on Ydral it comes to light when event 15 is
    // about to be raised.
    const Case cases[] = {
        {kChip8362, 0x6810, 0x10000, TARVI_ASF_RX_EVENT_NOT_CLEARED,
         "K3DiagTestASF() RX_EVENT_BITS are not cleared"},
        {kChip8362, 0x6820, 0x4000, TARVI_ASF_TX_EVENT_NOT_CLEARED,
         "K3DiagTestASF() TX_EVENT_BITS are not cleared"},
        {kChipYdral, 0x6810, 0x1000, TARVI_ASF_RX_EVENT_NOT_CLEARED,
         "K3DiagTestASF() V8327_ASF_EVENT_BITS are not cleared"},
        // Not a bit the 8327 class clears, but the bit of event 15, which must be clear before
        // it is raised.
        {kChipYdral, 0x6810, 0x10000, TARVI_ASF_EVENT_BIT_FAILED,
         "K3DiagTestASF() event 15 bit 16 is not cleared"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.reg << " " << c.bits);
        DiagBench b({.chip_rev_id = c.rev});
        b.Suspend();
        const u32 bits = c.bits;
        // The hook puts the bits back into whatever value is written, so no write can clear them.
        // It captures a copy of the number and does not depend on the loop's variable.
        b.chip().regs().on_write(c.reg, [bits](u32, u32 v) { return v | bits; });
        LogCapture log;
        EXPECT_EQ(K3DiagTestASF(b.a), c.status);
        if (c.text != nullptr) {
            EXPECT_TRUE(log.has(c.text)) << log.text();
        }
    }
}

TEST(AsfTest, FruitlessTimerAttemptsStillReachTheTimerCheck) {
    DiagBench b({.chip_rev_id = kChip8362});
    b.Suspend();
    b.diag().smbus().poll_asf_fires = 1;  // once for the first wait, never again
    LogCapture log;
    const u64 before = b.m.now_us();
    // The 200 attempts poll 3000 times each, and recording them would fill the trace with 600,000
    // entries. The simulated clock runs on regardless.
    b.m.set_tracing(false);  // 600,000 reads
    // An attempt that times out is logged but does not end the test. The answer comes from the
    // timer check that follows the attempts.
    EXPECT_EQ(K3DiagTestASF(b.a), TARVI_OK);
    b.m.set_tracing(true);
    // A lower bound, since the reset and the first wait add their own time. The product is
    // 600,000,000 us and fits in 32 bits.
    EXPECT_GE(b.m.now_us() - before, 200u * 3000u * 1000u);
    // The first wait saw the time-out; each of the 200 attempts did not.
    EXPECT_EQ(Occurrences(log.text(), "K3DiagTestASF() wait for SMBUS_CTRL_PA_TO failed"), 200);
}

TEST(AsfTest, AccessFailures) {
    struct Case {
        u32 reg;
        sim::Access access;
        u32 status;
        const char* text;
    };
    // The control register appears once for each direction, and the status tells a failed read
    // from a failed write. The text names the register, which the status alone does not.
    const Case cases[] = {
        {0x6C00, sim::Access::Read, TARVI_REG_READ_FAILED,
         "K3DiagTestASF() read SMBUS_CTRL_REG failed"},
        {0x6C00, sim::Access::Write, TARVI_REG_WRITE_FAILED,
         "K3DiagTestASF() write SMBUS_CTRL_REG failed"},
        {0x6C08, sim::Access::Read, TARVI_REG_READ_FAILED,
         "K3DiagTestASF() read SMBUS_OUT_REG failed"},
        {0x6810, sim::Access::Write, TARVI_REG_WRITE_FAILED,
         "K3DiagTestASF() write GRC_RXCPU_EVENT_REG failed"},
        {0x6820, sim::Access::Read, TARVI_REG_READ_FAILED,
         "K3DiagTestASF() read GRC_TXCPU_EVENT_REG failed"},
        {0x6C14, sim::Access::Write, TARVI_REG_WRITE_FAILED,
         "K3DiagTestASF() write SMBUS_POLL_ASF_TIMER_REG failed"},
        {0x6C0C, sim::Access::Write, TARVI_REG_WRITE_FAILED,
         "K3DiagTestASF() write SMBUS_WATCHDOG_TIMER_REG with 1 failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        DiagBench b({.chip_rev_id = kChip8362});
        b.Suspend();
        // The fault hits one direction of one register, so the accesses before it still succeed
        // and the test gets as far as the step in question.
        b.chip().regs().inject_fault(c.reg, EIO, 1, c.access);
        LogCapture log;
        EXPECT_EQ(K3DiagTestASF(b.a), c.status);
        EXPECT_TRUE(log.has(c.text)) << log.text();
    }
    // This bench is not suspended. The refusal has to come before the first register access, hence
    // the empty trace.
    DiagBench b({.chip_rev_id = kChip8362});
    EXPECT_EQ(K3DiagTestASF(b.a), TARVI_NOT_IN_DIAG_MODE);
    EXPECT_TRUE(b.Commands().empty());
}
