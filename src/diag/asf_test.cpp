// The self-test of the SMBus/ASF block: a reset that clears it, every ASF event raised through
// the control register and seen in its CPU event register, and the five timers running.
#include "access/chip.h"
#include "access/regs.h"
#include "diag/engine.h"
#include "diag/registers.h"
#include "platform/platform.h"

namespace {

// K3DiagTestASF runs the steps in a fixed order, and the first failure ends the test with its own
// code. The helpers share the chip's control register as their state: each write replaces all of
// it, so a step must repeat the bits it still needs. PollCtrl keeps a failed register read apart
// from a bit that never came, and its callers decide what the latter means. The events are raised
// only after the reset and both event checks, because AsfTestLoc needs each bit clear beforehand.
// With 1 ms between reads, this limit makes one poll last at least 3 seconds.
constexpr u32 kPolls = 3000;
// Each attempt is a full PollCtrl run of 3000 reads, so 200 attempts that see nothing take at
// least ten minutes.
constexpr u32 kTimerAttempts = 200;
// Written between attempts to clear the poll-ASF time-out. It carries SMBUS_CTRL_TSC_EN as well,
// because the write replaces the whole register and would otherwise drop the enable RunTimers set.
constexpr u32 kClearTimeout = SMBUS_CTRL_PA_TO | SMBUS_CTRL_TSC_EN;

// A register with complete log lines for its failures. RunTimers reuses the type for its writes:
// there not_zero holds the write-failure text and read_failed is null.
struct BlockRegister {
    u32 offset;
    const char* not_zero;
    const char* read_failed;
};

// What must read 0 after the block's reset, in the order checked; the first register that is not 0
// or cannot be read decides the log line.
constexpr BlockRegister kBlock[] = {
    {SMBUS_CTRL_REG, "K3DiagTestASF() SMBUS_CTRL_REG is not 0",
     "K3DiagTestASF() read SMBUS_CTRL_REG failed"},
    {SMBUS_IN_REG, "K3DiagTestASF() SMBUS_IN_REG is not 0",
     "K3DiagTestASF() read SMBUS_IN_REG failed"},
    {SMBUS_OUT_REG, "K3DiagTestASF() SMBUS_OUT_REG is not 0",
     "K3DiagTestASF() read SMBUS_OUT_REG failed"},
    {SMBUS_WATCHDOG_TIMER_REG, "K3DiagTestASF() SMBUS_WATCHDOG_TIMER_REG is not 0",
     "K3DiagTestASF() read SMBUS_WATCHDOG_TIMER_REG failed"},
    {SMBUS_POLL_HEARTBEAT_TIMER_REG, "K3DiagTestASF() SMBUS_POLL_HEARTBEAT_TIMER_REG is not 0",
     "K3DiagTestASF() read SMBUS_POLL_HEARTBEAT_TIMER_REG failed"},
    {SMBUS_POLL_ASF_TIMER_REG, "K3DiagTestASF() SMBUS_POLL_ASF_TIMER_REG is not 0",
     "K3DiagTestASF() read SMBUS_POLL_ASF_TIMER_REG failed"},
    {SMBUS_POLL_LEGACY_TIMER_REG, "K3DiagTestASF() SMBUS_POLL_LEGACY_TIMER_REG is not 0",
     "K3DiagTestASF() read SMBUS_POLL_LEGACY_TIMER_REG failed"},
    {SMBUS_RETRANSMISSION_TIMER_REG, "K3DiagTestASF() SMBUS_RETRANSMISSION_TIMER_REG is not 0",
     "K3DiagTestASF() read SMBUS_RETRANSMISSION_TIMER_REG failed"},
    {SMBUS_TIMESTAMP_COUNTER_REG, "K3DiagTestASF() SMBUS_TIMESTAMP_COUNTER_REG is not 0",
     "K3DiagTestASF() read SMBUS_TIMESTAMP_COUNTER_REG failed"},
};

// Reads the control register into *value; 98 (logged) when it fails.
u32 ReadCtrl(ADAPTER* adapter, u32* value) {
    // The register routines return nonzero for success, the reverse of the status codes, where
    // success is 0.
    if (K3RegRd(adapter, SMBUS_CTRL_REG, value)) return TARVI_OK;
    LogMsg(TARVI_LOG_DIAG, "K3DiagTestASF() read SMBUS_CTRL_REG failed");
    return TARVI_REG_READ_FAILED;
}

u32 WriteReg(ADAPTER* adapter, u32 offset, u32 value, const char* failed) {
    if (K3RegWr(adapter, offset, value)) return TARVI_OK;
    // The text goes through "%s" so that it is never taken as a format string.
    LogMsg(TARVI_LOG_DIAG, "%s", failed);
    return TARVI_REG_WRITE_FAILED;
}

// Polls the control register until bits are set (set) or clear (!set), 1 ms apart: 0 and
// *seen, or 98.
u32 PollCtrl(ADAPTER* adapter, u32 bits, bool set, bool* seen) {
    *seen = false;
    for (u32 i = 0; i < kPolls; ++i) {
        u32 value = 0;
        if (const u32 status = ReadCtrl(adapter, &value); status != TARVI_OK) return status;
        // With several bits, waiting for set is met by any one of them, while waiting for clear
        // needs all of them to be 0.
        if (((value & bits) != 0) == set) {
            *seen = true;
            return TARVI_OK;
        }
        (void)plat::usleep(1000);
    }
    // Running out of polls still answers 0, with *seen false. The reset and the first time-out
    // turn that into an error, while RunTimers tries again.
    return TARVI_OK;
}

// The event registers must have none of their ASF bits set; with clear, they are written 0
// first.
u32 CheckEventsClear(ADAPTER* adapter, bool class8327, bool clear) {
    // The first call clears, to give the event tests a known start; the second only looks, so a
    // bit raised by the time-out in between is still there to be found.
    if (clear) {
        if (const u32 status = WriteReg(adapter, GRC_RXCPU_EVENT_REG, 0,
                                        "K3DiagTestASF() write GRC_RXCPU_EVENT_REG failed");
            status != TARVI_OK) {
            return status;
        }
    }
    u32 value = 0;
    if (!K3RegRd(adapter, GRC_RXCPU_EVENT_REG, &value)) {
        LogMsg(TARVI_LOG_DIAG, "K3DiagTestASF() read GRC_RXCPU_EVENT_REG failed");
        return TARVI_REG_READ_FAILED;
    }
    // This class is judged by the RX register alone. That matches the event loop, which starts at
    // 8 for it and so never uses the TX register.
    if (class8327) {
        if ((value & V8327_ASF_EVENT_BITS) != 0) {
            LogMsg(TARVI_LOG_DIAG, "K3DiagTestASF() V8327_ASF_EVENT_BITS are not cleared");
            return TARVI_ASF_RX_EVENT_NOT_CLEARED;
        }
        return TARVI_OK;
    }
    if ((value & RX_EVENT_BITS) != 0) {
        LogMsg(TARVI_LOG_DIAG, "K3DiagTestASF() RX_EVENT_BITS are not cleared");
        return TARVI_ASF_RX_EVENT_NOT_CLEARED;
    }
    // The TX register is written only after the RX check has passed, so a failure there leaves it
    // as it was.
    if (clear) {
        if (const u32 status = WriteReg(adapter, GRC_TXCPU_EVENT_REG, 0,
                                        "K3DiagTestASF() write GRC_TXCPU_EVENT_REG failed");
            status != TARVI_OK) {
            return status;
        }
    }
    if (!K3RegRd(adapter, GRC_TXCPU_EVENT_REG, &value)) {
        LogMsg(TARVI_LOG_DIAG, "K3DiagTestASF() read GRC_TXCPU_EVENT_REG failed");
        return TARVI_REG_READ_FAILED;
    }
    if ((value & TX_EVENT_BITS) != 0) {
        LogMsg(TARVI_LOG_DIAG, "K3DiagTestASF() TX_EVENT_BITS are not cleared");
        return TARVI_ASF_TX_EVENT_NOT_CLEARED;
    }
    return TARVI_OK;
}

// Starts every timer and waits for the poll-ASF time-out, restarting that timer while it does
// not come; running out of attempts leaves the decision to the timer check.
u32 RunTimers(ADAPTER* adapter) {
    // The enable is written before any timer is loaded, and it also clears the event number the
    // last AsfTestLoc left in the register.
    if (const u32 status = WriteReg(adapter, SMBUS_CTRL_REG, SMBUS_CTRL_TSC_EN,
                                    "K3DiagTestASF() write SMBUS_CTRL_REG with SMBUS_CTRL_TSC_EN "
                                    "failed");
        status != TARVI_OK) {
        return status;
    }
    // The poll-ASF timer comes last because it is the one the loop below waits for, so the others
    // are already started by then.
    const BlockRegister timers[] = {
        {SMBUS_WATCHDOG_TIMER_REG, "K3DiagTestASF() write SMBUS_WATCHDOG_TIMER_REG with 1 failed",
         nullptr},
        {SMBUS_POLL_HEARTBEAT_TIMER_REG,
         "K3DiagTestASF() write SMBUS_POLL_HEARTBEAT_TIMER_REG with 1 failed", nullptr},
        {SMBUS_RETRANSMISSION_TIMER_REG,
         "K3DiagTestASF() write SMBUS_RETRANSMISSION_TIMER_REG with 1 failed", nullptr},
        {SMBUS_POLL_LEGACY_TIMER_REG,
         "K3DiagTestASF() write SMBUS_POLL_LEGACY_TIMER_REG with 1 failed", nullptr},
        {SMBUS_POLL_ASF_TIMER_REG, "K3DiagTestASF() write SMBUS_POLL_ASF_TIMER_REG with 1 failed",
         nullptr},
    };
    for (const BlockRegister& t : timers) {
        if (const u32 status = WriteReg(adapter, t.offset, 1, t.not_zero); status != TARVI_OK) {
            return status;
        }
    }
    for (u32 attempt = 0; attempt < kTimerAttempts; ++attempt) {
        bool seen = false;
        if (const u32 status = PollCtrl(adapter, SMBUS_CTRL_PA_TO, true, &seen);
            status != TARVI_OK) {
            return status;
        }
        if (seen) break;
        LogMsg(TARVI_LOG_DIAG, "K3DiagTestASF() wait for SMBUS_CTRL_PA_TO failed");
        // The old time-out is cleared before the timer is loaded again, so that the next poll sees
        // a new one.
        if (const u32 status =
                WriteReg(adapter, SMBUS_CTRL_REG, kClearTimeout,
                         "K3DiagTestASF() write SMBUS_CTRL_REG clear timeout bit failed");
            status != TARVI_OK) {
            return status;
        }
        if (const u32 status = WriteReg(adapter, SMBUS_POLL_ASF_TIMER_REG, 1,
                                        "K3DiagTestASF() write SMBUS_POLL_ASF_TIMER_REG failed");
            status != TARVI_OK) {
            return status;
        }
    }
    return TARVI_OK;
}

}  // namespace

// Bit 3 of the event number chooses the register: 8 to 15 belong to the RX CPU, lower numbers to
// the TX CPU. Event 9, for example, is written as 0x900 and looked for in GRC_RXCPU_EVENT_REG.
u32 AsfTestLoc(ADAPTER* adapter, u32 event, u32 bit) {
    const u32 reg = (event & 0x8) != 0 ? GRC_RXCPU_EVENT_REG : GRC_TXCPU_EVENT_REG;
    u32 value = 0;
    if (!K3RegRd(adapter, reg, &value)) {
        LogMsg(TARVI_LOG_DIAG, "K3DiagTestASF() read %u failed", reg);
        return TARVI_REG_READ_FAILED;
    }
    // A bit that is already set would make the check after the write pass without the event having
    // been raised.
    if ((value & (1u << bit)) != 0) {
        LogMsg(TARVI_LOG_DIAG, "K3DiagTestASF() event %u bit %u is not cleared", event, bit);
        return TARVI_ASF_EVENT_BIT_FAILED;
    }
    if (!K3RegWr(adapter, SMBUS_CTRL_REG, event << 8)) {
        LogMsg(TARVI_LOG_DIAG, "K3DiagTestASF() write SMBUS_CTRL_REG failed");
        return TARVI_REG_WRITE_FAILED;
    }
    // The register is read once with no wait, so the bit has to be visible as soon as the write is
    // done.
    if (!K3RegRd(adapter, reg, &value)) {
        LogMsg(TARVI_LOG_DIAG, "K3DiagTestASF() read %u failed", reg);
        return TARVI_REG_READ_FAILED;
    }
    if ((value & (1u << bit)) == 0) {
        LogMsg(TARVI_LOG_DIAG, "K3DiagTestASF() event %u bit %u is not set", event, bit);
        return TARVI_ASF_EVENT_BIT_FAILED;
    }
    return TARVI_OK;
}

u32 K3DiagTestASF(ADAPTER* adapter) {
    // Checked before any register access, since the test resets the block and overwrites the event
    // registers.
    if (!InDiagMode(adapter)) return TARVI_NOT_IN_DIAG_MODE;
    const bool class8327 = Is8327(adapter) != 0;

    u32 ctrl = 0;
    // The reset bit is added to the value just read, so the other control bits are written back
    // unchanged.
    if (const u32 status = ReadCtrl(adapter, &ctrl); status != TARVI_OK) return status;
    if (const u32 status = WriteReg(adapter, SMBUS_CTRL_REG, ctrl | SMBUS_CTRL_ASF_RST,
                                    "K3DiagTestASF() write SMBUS_CTRL_REG failed");
        status != TARVI_OK) {
        return status;
    }
    bool reset_done = false;
    // The chip drops the reset bit itself when it has finished; the registers below are read only
    // after that.
    if (const u32 status = PollCtrl(adapter, SMBUS_CTRL_ASF_RST, false, &reset_done);
        status != TARVI_OK) {
        return status;
    }
    if (!reset_done) {
        LogMsg(TARVI_LOG_DIAG, "K3DiagTestASF() SMBUS_CTRL_ASF_RST is not cleared");
        return TARVI_ASF_SMBUS_NOT_RESET;
    }
    for (const BlockRegister& r : kBlock) {
        u32 value = 0;
        if (!K3RegRd(adapter, r.offset, &value)) {
            LogMsg(TARVI_LOG_DIAG, "%s", r.read_failed);
            return TARVI_REG_READ_FAILED;
        }
        if (value != 0) {
            LogMsg(TARVI_LOG_DIAG, "%s", r.not_zero);
            return TARVI_ASF_SMBUS_NOT_RESET;
        }
    }
    if (const u32 status = CheckEventsClear(adapter, class8327, true); status != TARVI_OK) {
        return status;
    }

    if (const u32 status = WriteReg(adapter, SMBUS_POLL_ASF_TIMER_REG, 1,
                                    "K3DiagTestASF() write SMBUS_POLL_ASF_TIMER_REG failed");
        status != TARVI_OK) {
        return status;
    }
    bool timed_out = false;
    if (const u32 status = PollCtrl(adapter, SMBUS_CTRL_PA_TO, true, &timed_out);
        status != TARVI_OK) {
        return status;
    }
    // One poll is all this time-out gets, unlike the repeated attempts in RunTimers.
    if (!timed_out) {
        LogMsg(TARVI_LOG_DIAG, "K3DiagTestASF() wait for SMBUS_CTRL_PA_TO failed");
        return TARVI_ASF_POLL_TIMEOUT;
    }

    if (const u32 status = CheckEventsClear(adapter, class8327, false); status != TARVI_OK) {
        return status;
    }
    // Event 0 is never raised. The range gives 15 events, or the 8 RX events on an 8327-class
    // chip, and ASF_EVENT_BIT is indexed by the event number itself.
    for (u32 event = class8327 ? 8 : 1; event < 16; ++event) {
        if (const u32 status = AsfTestLoc(adapter, event, ASF_EVENT_BIT[event]);
            status != TARVI_OK) {
            return status;
        }
    }

    if (const u32 status = RunTimers(adapter); status != TARVI_OK) return status;
    (void)plat::sleep(1);
    // This snapshot, taken a second after RunTimers returns, is what the timer table is checked
    // against. It has to come before the write of 0 below, which replaces the register's contents.
    if (const u32 status = ReadCtrl(adapter, &ctrl); status != TARVI_OK) return status;
    if (const u32 status = WriteReg(adapter, SMBUS_CTRL_REG, 0,
                                    "K3DiagTestASF() write SMBUS_CTRL_REG with 0 failed");
        status != TARVI_OK) {
        return status;
    }
    struct TimerBit {
        u32 bit;
        const char* missing;
        u32 code;
    };
    // The order matters when several timers are missing: the first one found gives the result, so
    // a missing heartbeat hides a missing watchdog.
    constexpr TimerBit kTimerBits[] = {
        {SMBUS_CTRL_HEARTBEAT, "K3DiagTestASF() no HeartBeat timer", TARVI_ASF_NO_HEARTBEAT_TIMER},
        {SMBUS_CTRL_POLL_LEGACY, "K3DiagTestASF() no poll legacy timer",
         TARVI_ASF_NO_POLL_LEGACY_TIMER},
        {SMBUS_CTRL_RETRANSMISSION, "K3DiagTestASF() no retransmission timer",
         TARVI_ASF_NO_RETRANSMISSION_TIMER},
        {SMBUS_CTRL_WATCHDOG, "K3DiagTestASF() no watchdog timer", TARVI_ASF_NO_WATCHDOG_TIMER},
    };
    for (const TimerBit& t : kTimerBits) {
        if ((ctrl & t.bit) == 0) {
            LogMsg(TARVI_LOG_DIAG, "%s", t.missing);
            return t.code;
        }
    }
    if (const u32 status = ReadCtrl(adapter, &ctrl); status != TARVI_OK) return status;
    if (ctrl == 0) {
        LogMsg(TARVI_LOG_DIAG, "K3DiagTestASF() no timestamp");
        return TARVI_ASF_NO_TIMESTAMP;
    }
    return TARVI_OK;
}
