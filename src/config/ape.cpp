// The management processor: word access through the second memory window, its state, the
// hardware mutexes, events, and halt, start, reset and shutdown.
#include "config/ape.h"

#include <cstring>
#include <memory>
#include <new>

#include "access/chip.h"
#include "access/regs.h"
#include "platform/platform.h"
#include "tarvi.h"

namespace {

// Counts all the reads, not just the extra ones. A register that really holds 0 costs ten window
// reads and still answers TARVI_OK with 0.
constexpr u32 kRegisterTries = 10;
constexpr u32 kMutexCount = 8;
// The same bit asks for a mutex in the request register, shows ownership in the grant register,
// and gives the mutex back when written to the grant register.
constexpr u32 kMutexBit = 0x2000;
constexpr u32 kReleaseAllValue = 0xFFFF;
constexpr u32 kMutexPolls = 1000;
constexpr u32 kReleaseTries = 1000;
constexpr useconds_t kMutexPollUs = 1000;
// With 250 ms before each attempt but the first, the pauses add up to 2.25 s at most. The mutex
// wait inside each attempt comes on top of that.
constexpr u32 kEventAttempts = 10;
constexpr useconds_t kEventPauseUs = 250000;
constexpr u32 kEventLowByte = 0x12;
constexpr u32 kRunPolls = 150;
constexpr useconds_t kRunPollUs = 200000;
constexpr useconds_t kDisabledPauseUs = 300000;
constexpr unsigned kOptionUnreadablePauseS = 3;
constexpr u32 kHaltPolls = 150;
constexpr useconds_t kHaltPollUs = 20000;
// Keeps bits 28-31 and bit 8. Ready means bit 8 set and the top four bits clear.
constexpr u32 kFwReadyMask = 0xF0000100;
constexpr u32 kFwReady = 0x00000100;
// IsAPEHalted compares with >=, so a status with any of bits 28-31 set counts as halted.
constexpr u32 kFwHalted = 0x10000000;
constexpr u64 kWindowEnd = 0x8000;  // the message area must end inside the window's first 32 KB

// The mutex tables: the 8395 part has its own, every other part with a processor the other.
constexpr u32 kMutexRequest[kMutexCount] = {0x2C, 0x30, 0x34, 0x38, 0x3C, 0x40, 0x44, 0x48};
// Request and grant tables are indexed by the same mutex number. Mutex 4 uses 0x3C and 0x5C here,
// 0x8410 and 0x8430 in the other pair.
constexpr u32 kMutexGrant[kMutexCount] = {0x4C, 0x50, 0x54, 0x58, 0x5C, 0x60, 0x64, 0x68};
constexpr u32 kMutexRequest8334[kMutexCount] = {0x8400, 0x8404, 0x8408, 0x840C,
                                                0x8410, 0x8414, 0x8418, 0x841C};
constexpr u32 kMutexGrant8334[kMutexCount] = {0x8420, 0x8424, 0x8428, 0x842C,
                                              0x8430, 0x8434, 0x8438, 0x843C};

// The parts whose processor runs without reporting through the firmware area.
bool OlderApePart(const ADAPTER* adapter) {
    // The answer steers two places: IsAPERunning stops at the control word, and HaltAPE clears the
    // grant registers instead of setting the second halt bit.
    return IsYdral(adapter) || IsUlmara(adapter) || IsWessik(adapter);
}

// The control word, a failed read logged with the reader's name.
u32 ReadControl(ADAPTER* adapter, const char* fn, u32* value) {
    const u32 status = ReadAPE(adapter, APE_CTRL_REG, value);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "%s() ReadAPE() failed %ld\r\n", fn, static_cast<long>(status));
    }
    return status;
}

// One window read, no retry on zero: what a poll of a grant register makes.
bool ReadOnce(ADAPTER* adapter, u32 offset, u32* value) {
    // A mutex that is not yet granted reads 0. Through ReadAPE each poll of a grant register below
    // 0x4000 would turn into ten reads with a log line for each zero.
    return ReadVtcBAR1(adapter, offset, value, sizeof *value) != 0;
}

// Writes value to a grant register, up to 1000 times while the write fails; shown names the
// register in the log line of the last failure.
void WriteGrant(ADAPTER* adapter, u32 offset, u32 value, u32 shown) {
    // Only a failed window write is repeated, without a pause. A write that succeeds is not read
    // back.
    for (u32 i = 0; i < kReleaseTries; ++i) {
        if (WriteAPE(adapter, offset, value) == TARVI_OK) return;
    }
    // RELEASE_APE_MUTEX passes the mutex number here, RELEASE_ALL_APE_MUTEX_8334 the register
    // offset.
    LogMsg(TARVI_LOG_DIAG, "Unable to release mutex on %u\r\n", shown);
}

// Posted leaves the mutex with the caller. After Failed it is not held and another attempt may
// help. TooLong ends the attempts, since waiting would not shorten the message.
enum class Attempt { Posted, Failed, TooLong };

// The message area, when the firmware offers one that holds length bytes inside the window.
enum class Area { Fits, TooShort, Unusable };

// The firmware gives the area's start relative to APE_SHARED_MEM. *offset is set only with
// Area::Fits.
Area MessageArea(ADAPTER* adapter, u32 length, u32* offset) {
    u32 area_offset = 0;
    u32 area_length = 0;
    if (ReadAPE(adapter, APE_MSG_OFFSET_REG, &area_offset) != TARVI_OK ||
        ReadAPE(adapter, APE_MSG_LEN_REG, &area_length) != TARVI_OK) {
        return Area::Unusable;
    }
    if (length > area_length) return Area::TooShort;
    // The sum is made in 64 bits so that a huge area offset cannot wrap around to a small one. An
    // area offset of 0x3F00 with 0x100 bytes ends exactly at 0x8000 and is accepted; one byte more
    // is refused. This also keeps a message below the mutex registers at 0x8400.
    if (u64{APE_SHARED_MEM} + area_offset + length > kWindowEnd) return Area::Unusable;
    *offset = APE_SHARED_MEM + area_offset;
    return Area::Fits;
}

// The message into the area as whole words in host order; a length that is not a multiple of 4
// cannot be written.
bool WriteMessage(ADAPTER* adapter, u32 at, const u8* message, u32 length) {
    // Rounded up so that the copy below stays inside the buffer: 5 bytes take 2 words, and the
    // unused bytes stay zero.
    const u32 words = (length + 3) / 4;
    // Without nothrow a failed allocation would leave through an exception, past the caller's code
    // that restores the event and releases the mutex.
    std::unique_ptr<u32[]> buffer(new (std::nothrow) u32[words == 0 ? 1 : words]());
    if (buffer == nullptr) return false;
    std::memcpy(buffer.get(), message, length);
    // The data goes first: when it fails, the length register keeps its old value.
    if (WriteVtcBAR1(adapter, at, buffer.get(), length) == 0) return false;
    return WriteAPE(adapter, APE_EVENT_MSG_LEN_REG, length) == TARVI_OK;
}

// One attempt; a posted event leaves mutex 4 held for the caller to release.
Attempt PostOnce(ADAPTER* adapter, u32 event, const u8* message, u32 length) {
    if (!IsAPERunning(adapter)) {
        LogMsg(TARVI_LOG_INFO, "SendApeEvent() mgmt FW not running\r\n");
        return Attempt::Failed;
    }
    // From here on each failing path releases the mutex before it returns. Only Posted returns
    // with it held.
    if (!OBTAIN_APE_MUTEX(adapter, APE_MUTEX_EVENT)) {
        LogMsg(TARVI_LOG_INFO, "SendApeEvent() unable to obtain mutex\r\n");
        return Attempt::Failed;
    }
    u32 previous = 0;
    if (ReadAPE(adapter, APE_EVENT_STATUS_REG, &previous) != TARVI_OK) {
        RELEASE_APE_MUTEX(adapter, APE_MUTEX_EVENT);
        LogMsg(TARVI_LOG_INFO, "ReadAPE() failure\r\n");
        return Attempt::Failed;
    }
    // Overwriting a pending event would lose it. The test also means that previous has the pending
    // bit clear, so writing it back later really withdraws the new event.
    if ((previous & APE_EVENT_PENDING) != 0) {
        RELEASE_APE_MUTEX(adapter, APE_MUTEX_EVENT);
        LogMsg(TARVI_LOG_INFO, "SendApeEvent() other event already pending\r\n");
        return Attempt::Failed;
    }
    if (WriteAPE(adapter, APE_EVENT_STATUS_REG, event) != TARVI_OK) {
        RELEASE_APE_MUTEX(adapter, APE_MUTEX_EVENT);
        LogMsg(TARVI_LOG_INFO, "WriteAPE() failure\r\n");
        return Attempt::Failed;
    }
    // Reset and shutdown events carry no message and end here.
    if (length == 0) return Attempt::Posted;

    u32 at = 0;
    const Area area = MessageArea(adapter, length, &at);
    // The order of the two tests matters, because at holds a usable offset only after Area::Fits.
    if (area == Area::Fits && WriteMessage(adapter, at, message, length)) return Attempt::Posted;
    // The event goes back to what it was: nothing stays posted without its message.
    (void)WriteAPE(adapter, APE_EVENT_STATUS_REG, previous);
    // Released only after the old status is back, so the next holder of the mutex does not find
    // the withdrawn event.
    RELEASE_APE_MUTEX(adapter, APE_MUTEX_EVENT);
    return area == Area::TooShort ? Attempt::TooLong : Attempt::Failed;
}

}  // namespace

u32 ReadAPE(ADAPTER* adapter, u32 offset, u32* value) {
    // The control register at 0x0000 gets ten tries, the firmware status at 0x400C one: in shared
    // memory 0 is an ordinary value.
    const u32 tries = offset < APE_SHARED_MEM ? kRegisterTries : 1;
    for (u32 i = 0; i < tries; ++i) {
        u32 word = 0;
        // A failed read ends the call at once; the retries are for zeros only. If the first read
        // fails, *value is left as the caller had it.
        if (!ReadOnce(adapter, offset, &word)) {
            LogMsg(TARVI_LOG_DEBUG, "ReadAPE() ReadVtcRegBAR1() failed\r\n");
            return TARVI_QUERY_FAILED;
        }
        *value = word;
        if (word != 0 || tries == 1) break;
        LogMsg(TARVI_LOG_DEBUG, "ReadAPE() read 0x%08lX getting 0, retry\r\n", Ul(offset));
    }
    return TARVI_OK;
}

u32 WriteAPE(ADAPTER* adapter, u32 offset, u32 value) {
    if (WriteVtcBAR1(adapter, offset, &value, sizeof value) == 0) {
        LogMsg(TARVI_LOG_DEBUG, "WriteAPE() WriteVtcRegBAR1() failed\r\n");
        return TARVI_QUERY_FAILED;
    }
    return TARVI_OK;
}

// Works from the control word to the signature to the status and stops at the first one that says
// no. The status word is only consulted under a valid signature.
bool IsAPERunning(ADAPTER* adapter) {
    u32 value = 0;
    if (ReadControl(adapter, "IsAPERunning", &value) != TARVI_OK) return false;
    if ((value & APE_CTRL_HALT) != 0) {
        LogMsg(TARVI_LOG_DEBUG, "IsAPERunning() APE halted (0x%08lX)\r\n", Ul(value));
        return false;
    }
    if (OlderApePart(adapter)) {
        LogMsg(TARVI_LOG_DEBUG, "IsAPERunning() 8371 APE running\r\n");
        return true;
    }
    if (ReadAPE(adapter, APE_FW_SIG_REG, &value) != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "IsAPERunning() ReadAPE() failed\r\n");
        return false;
    }
    if (value != APE_SIGNATURE) {
        LogMsg(TARVI_LOG_DEBUG, "IsAPERunning() no APE signature\r\n");
        return false;
    }
    if (ReadAPE(adapter, APE_FW_STATUS_REG, &value) != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "IsAPERunning() ReadAPE() failed\r\n");
        return false;
    }
    // 0x00000100 is ready. 0x10000100 is not, as bit 28 is set, and 0 is not, as bit 8 is missing.
    if ((value & kFwReadyMask) == kFwReady) return true;
    LogMsg(TARVI_LOG_DEBUG, "IsAPERunning() APE FW status 0x%08lX\r\n", Ul(value));
    return false;
}

// Not the opposite of IsAPERunning: after a failed read, or with a firmware status of 0, both
// answer false. A caller that waits for a halt must poll this one.
bool IsAPEHalted(ADAPTER* adapter) {
    u32 value = 0;
    if (ReadControl(adapter, "IsAPEHalted", &value) != TARVI_OK) return false;
    if ((value & APE_CTRL_HALT) != 0) {
        LogMsg(TARVI_LOG_DEBUG, "IsAPEHalted() APE halted (0x%08lX)\r\n", Ul(value));
        return true;
    }
    if (ReadAPE(adapter, APE_FW_STATUS_REG, &value) != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "IsAPEHalted() ReadAPE() failed\r\n");
        return false;
    }
    if (value >= kFwHalted) {
        LogMsg(TARVI_LOG_DEBUG, "IsAPEHalted() APE FW status 0x%08lX\r\n", Ul(value));
        return true;
    }
    return false;
}

// Returns true with the mutex held, and the caller then owes a RELEASE_APE_MUTEX. On false nothing
// is held.
bool OBTAIN_APE_MUTEX(ADAPTER* adapter, u32 mutex) {
    if (mutex >= kMutexCount) return false;
    const bool quarin = IsQuarin(adapter) != 0;
    const u32 request = quarin ? kMutexRequest[mutex] : kMutexRequest8334[mutex];
    const u32 grant = quarin ? kMutexGrant[mutex] : kMutexGrant8334[mutex];
    if (WriteAPE(adapter, request, kMutexBit) != TARVI_OK) return false;
    for (u32 i = 0; i < kMutexPolls; ++i) {
        u32 value = 0;
        // A failed read just uses up one poll, the same as a mutex that is still taken.
        if (ReadOnce(adapter, grant, &value) && (value & kMutexBit) != 0) return true;
        (void)plat::usleep(kMutexPollUs);
    }
    // A request left standing would be granted later to nobody.
    RELEASE_APE_MUTEX(adapter, mutex);
    return false;
}

// Serves both to give back a granted mutex and to withdraw a request. It reports no failure to the
// caller, only to the log.
void RELEASE_APE_MUTEX(ADAPTER* adapter, u32 mutex) {
    if (mutex >= kMutexCount) return;
    const u32 grant = IsQuarin(adapter) != 0 ? kMutexGrant[mutex] : kMutexGrant8334[mutex];
    WriteGrant(adapter, grant, kMutexBit, mutex);
}

void RELEASE_ALL_APE_MUTEX_8334(ADAPTER* adapter) {
    for (u32 grant : kMutexGrant8334) WriteGrant(adapter, grant, kReleaseAllValue, grant);
}

u32 SendApeEvent(ADAPTER* adapter, u8 code, u8 p1, u8 p2, const u8* message, u32 length) {
    // A reset event with both parameters 0 becomes 0x12 | 0x200 | 0x80000000 = 0x80000212. The top
    // bit of p2 falls on the pending bit, so only its low seven bits carry information.
    const u32 event = (kEventLowByte | u32{code} << 8 | u32{p1} << 16 | u32{p2} << 24) |
                      APE_EVENT_PENDING;
    for (u32 attempt = 0; attempt < kEventAttempts; ++attempt) {
        if (attempt > 0) (void)plat::usleep(kEventPauseUs);
        const Attempt result = PostOnce(adapter, event, message, length);
        if (result == Attempt::TooLong) return TARVI_APE_MSG_TOO_LONG;
        if (result == Attempt::Failed) continue;
        // The mutex can go before the doorbell is rung: the pending bit in the status word already
        // turns other posters away.
        RELEASE_APE_MUTEX(adapter, APE_MUTEX_EVENT);
        u32 doorbell = 0;
        // Read first so that the doorbell register's other bits are kept when bit 0 is set.
        if (ReadAPE(adapter, APE_EVENT_REG, &doorbell) == TARVI_OK) {
            (void)WriteAPE(adapter, APE_EVENT_REG, doorbell | 1);
        }
        return TARVI_OK;
    }
    return TARVI_APE_TIMEOUT;
}

u32 HaltAPE(ADAPTER* adapter) {
    u32 value = 0;
    u32 status = ReadControl(adapter, "HaltAPE", &value);
    if (status != TARVI_OK) return status;
    status = WriteAPE(adapter, APE_CTRL_REG, value | APE_CTRL_HALT);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "HaltAPE() WriteAPE() failed %ld\r\n", static_cast<long>(status));
        return status;
    }
    if (OlderApePart(adapter)) {
        // A halted processor can no longer give back a mutex it holds, so the grant registers are
        // cleared for it.
        RELEASE_ALL_APE_MUTEX_8334(adapter);
        return TARVI_OK;
    }
    status = WriteAPE(adapter, APE_CTRL_REG, value | APE_CTRL_HALT | APE_CTRL_HALT_NEWER);
    if (status != TARVI_OK) {
        // The halt bit is already in place; the second bit is only the newer parts' companion.
        LogMsg(TARVI_LOG_DEBUG, "HaltAPE() WriteAPE() failed %ld\r\n", static_cast<long>(status));
    }
    return TARVI_OK;
}

u32 RunAPE(ADAPTER* adapter) {
    u32 value = 0;
    u32 status = ReadControl(adapter, "RunAPE", &value);
    if (status != TARVI_OK) return status;
    // Two writes follow: one with the halt bit gone, then one that adds the run bit.
    value &= ~APE_CTRL_HALT;
    status = WriteAPE(adapter, APE_CTRL_REG, value);
    if (status == TARVI_OK) status = WriteAPE(adapter, APE_CTRL_REG, value | APE_CTRL_RUN);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "RunAPE() WriteAPE() failed %ld\r\n", static_cast<long>(status));
        return status;
    }
    u32 option = 0;
    // The start has already been written at this point, so TARVI_MEMALLOC does not mean that the
    // processor is still halted.
    if (K3MemRd(adapter, FW_OPTION_WORD, &option) == 0) {
        LogMsg(TARVI_LOG_DEBUG, "RunAPE() K3MemRd() failed");
        (void)plat::sleep(kOptionUnreadablePauseS);
        return TARVI_MEMALLOC;
    }
    // Disabled firmware may never show itself as ready, and polling for it could use up the full
    // 30 s. A fixed 300 ms pause takes its place.
    if ((option & FW_OPTION_ENABLED) == 0) {
        (void)plat::usleep(kDisabledPauseUs);
        LogMsg(TARVI_LOG_DEBUG, "RunAPE() Mgmt FW disabled\r\n");
        return TARVI_OK;
    }
    for (u32 i = 0; i < kRunPolls; ++i) {
        if (IsAPERunning(adapter)) return TARVI_OK;
        (void)plat::usleep(kRunPollUs);
    }
    LogMsg(TARVI_LOG_DEBUG, "RunAPE() run APE timeout\r\n");
    return TARVI_APE_TIMEOUT;
}

u32 ResetAPE(ADAPTER* adapter) {
    // Only port 0 controls the processor.
    if (adapter->port_num != 0) return TARVI_OK;
    if (HasAPE(adapter) && IsAPERunning(adapter)) {
        // TARVI_OK here says that the event was posted, not that the reset has finished.
        if (SendApeEvent(adapter, APE_EVENT_RESET, 0, 0, nullptr, 0) == TARVI_OK) return TARVI_OK;
        LogMsg(TARVI_LOG_DEBUG, "ResetAPE() reset APE timeout\r\n");
    }
    u32 status = HaltAPE(adapter);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "ResetAPE() HaltAPE() failed\r\n");
        return status;
    }
    status = RunAPE(adapter);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "ResetAPE() RunAPE() failed\r\n");
        return status;
    }
    return TARVI_OK;
}

u32 ShutdownAPE(ADAPTER* adapter) {
    if (adapter->port_num != 0) return TARVI_OK;
    if (HasAPE(adapter) && IsAPERunning(adapter)) {
        const u32 sent = SendApeEvent(adapter, APE_EVENT_SHUTDOWN, 0, 0, nullptr, 0);
        LogMsg(TARVI_LOG_DEBUG, "ShutdownAPE: Send a SHUTDOWN event, uRet = 0x%x\r\n", sent);
        if (sent == TARVI_OK) {
            u32 negative = 0;
            bool halted = false;
            // 150 polls 20 ms apart wait about 3 s. A logged index of 150 means that no halt was
            // seen.
            for (; negative < kHaltPolls; ++negative) {
                if (IsAPEHalted(adapter)) {
                    halted = true;
                    break;
                }
                (void)plat::usleep(kHaltPollUs);
            }
            LogMsg(TARVI_LOG_DEBUG, "ShutdownAPE: uIdx = %d, bApeEvent = 0x%x\r\n",
                   static_cast<int>(negative), 1u);
            if (halted) return TARVI_OK;
        }
    }
    // The forced halt for every path above that has not seen the processor stop by itself.
    const u32 status = HaltAPE(adapter);
    LogMsg(TARVI_LOG_DEBUG, "ShutdownAPE: Call HaltAPE(), uRet = 0x%x\r\n", status);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "ShutdownAPE() HaltAPE() failed %ld\r\n", static_cast<long>(status));
        return status;
    }
    return TARVI_OK;
}
