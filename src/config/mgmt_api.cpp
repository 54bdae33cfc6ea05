// The exported management functions: which management processors an adapter has, the per-port
// enable state, events and key words of the management processor, its shared memory, and the
// management configuration, data and web data images.
#include <cstring>
#include <memory>
#include <new>

#include "access/chip.h"
#include "access/interface.h"
#include "access/regs.h"
#include "config/ape.h"
#include "config/mgmt_state.h"
#include "frame/bytes.h"
#include "frame/frames.h"
#include "nvram/bootcode.h"
#include "nvram/directory.h"
#include "nvram/dirwrite.h"
#include "nvram/eeprom.h"
#include "tarvi.h"

namespace {

// Each management function works on its own copy of the adapter, obtained in one of two ways.
// TarviGetMgmtProcessors and TarviGetMgmtOTPKeys copy it under the API lock through
// LookupPhysical; the others use a FrameA, which also holds the session for NVRAM or shared memory
// work. The data and web data functions share GetImage, SetImage, DataLength and CreateImage, told
// apart by a flag, a record or a directory type. Images are located anew on every call, so no
// position is kept between calls. The order of the checks decides which code a caller gets when
// several would fail.
bool Family2(const ADAPTER& a) { return a.adapter.nic_type == NIC_TYPE_8311; }
bool AsfOrApe(const ADAPTER& a) { return IsASFPossible(&a) != 0 || HasAPE(&a) != 0; }

u32 NotSupported(const char* fn) {
    LogMsg(TARVI_LOG_DEBUG, "%s() not supported NIC card\r\n", fn);
    return TARVI_NOT_SUPPORTED_NIC;
}

u32 Invalid(const char* fn, const char* what) {
    LogMsg(TARVI_LOG_DEBUG, "%s() %s\r\n", fn, what);
    return TARVI_INVALID_PARAMETER;
}

// The frame A steps around an operation: the lookup, the up test and the session.
u32 Lookup(FrameA& frame, u32 handle, const char* fn, const char* failed_text) {
    const u32 status = frame.Lookup(handle);
    if (status != TARVI_OK) LogMsg(TARVI_LOG_DEBUG, "%s()%s%u\r\n", fn, failed_text, status);
    return status;
}
// Lookup puts these between the "()" and the number with no blanks of its own, so the spaces at
// both ends belong to the text. With status 36 the second one logs as "TarviGetMgmtEnableState()
// return 36".
constexpr const char* kCanDoDiagFailed = " CanDoDiag() failed, return ";
constexpr const char* kReturnFailed = " return ";

u32 DeviceUp(const ADAPTER& copy, const char* fn) {
    // Starts at 0 because the query's result is ignored: if it fails without setting up, the
    // device counts as down.
    u32 up = 0;
    (void)GetIfconfigInfo(copy.service_name, &up);
    if (up != 0) return TARVI_OK;
    LogMsg(TARVI_LOG_DEBUG,
           "%s: The device is not up and running, can't access NVRAM through Ethtool.\r\n", fn);
    return TARVI_DEVICE_NOT_UP;
}

u32 Session(FrameA& frame, const char* fn) {
    const u32 status = frame.OpenSession();
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "%s() TarviInitDiag() failed (%lu)\r\n", fn, Ul(status));
    }
    return status;
}

// Which adapters a function admits, all of them of family 2.
enum class Gate { AsfOrApe, Vigilo, Ape };

bool Admits(const ADAPTER& copy, Gate gate) {
    // The family is tested first, so the processor tests below are asked only about family 2
    // adapters.
    if (!Family2(copy)) return false;
    switch (gate) {
        case Gate::AsfOrApe: return AsfOrApe(copy);
        case Gate::Vigilo: return IsVigilo(&copy) != 0;
        case Gate::Ape: return HasAPE(&copy) != 0;
    }
    // Reached only with a value that is no enumerator. The switch has no default, which lets a
    // compiler warn when a new Gate is left out.
    return false;
}

// The frame A steps of the functions whose checks are one pointer and the gate: the lookup, the
// pointer, the gate, the up test where asked, the session.
u32 Enter(FrameA& frame, ADAPTER* copy, u32 handle, const char* fn, const void* pointer,
          const char* null_text, Gate gate, bool up) {
    // copy must be the ADAPTER that frame was built on: the lookup fills it through the frame, and
    // the checks below read it through this pointer.
    u32 status = Lookup(frame, handle, fn, kCanDoDiagFailed);
    if (status != TARVI_OK) return status;
    // Tested after the lookup, so a bad handle together with a null pointer is reported as the
    // lookup's failure.
    if (pointer == nullptr) return Invalid(fn, null_text);
    if (!Admits(*copy, gate)) return NotSupported(fn);
    // The assignment happens only when up is true; otherwise status keeps the TARVI_OK of the
    // lookup.
    if (up && (status = DeviceUp(*copy, fn)) != TARVI_OK) return status;
    // The session comes last, so a refusal by any check above has no session to give back.
    return Session(frame, fn);
}

u32 Done(const char* fn) {
    LogMsg(TARVI_LOG_INFO, "%s() return TARVI_OK\r\n", fn);
    return TARVI_OK;
}

// The frame C lookup of a physical adapter under the lock, with the function's own texts. The
// copy carries no descriptor of the listed record, whose session another thread may close
// meanwhile: a socket its requests open is the copy's, closed when the copy ends.
u32 LookupPhysical(u32 handle, CallCopy& copy, const char* fn, const char* invalid_text) {
    // The lock covers both the initialised test and the search, so the list cannot be torn down
    // between them by a thread that honours the lock. It is released before logging, and the
    // caller then works on the copy without it.
    ApiLock lock;
    if (TarviIsInitialized() != TARVI_OK) {
        lock.release();
        LogMsg(TARVI_LOG_INFO, "%s() return TARVI_TARVI_NOT_INITIALIZED\r\n", fn);
        return TARVI_TARVI_NOT_INITIALIZED;
    }
    // The result is kept in a local so that the lock can go before the failure is logged. LIST_PHY
    // limits the search to physical adapters.
    const bool found = copy.Find(handle, LIST_PHY);
    lock.release();
    if (!found) {
        LogMsg(TARVI_LOG_DEBUG, "%s() %s\r\n", fn, invalid_text);
        return TARVI_INVALID_HANDLE;
    }
    return TARVI_OK;
}

// ---- Images ----------------------------------------------------------------------------------

struct ImageAccess {
    // The exported function's name, used in the log lines of the shared helpers.
    const char* fn;
    // True selects the web data image through GetMgmtWebDataLen, false the data image through
    // GetMgmtDataLen.
    bool web;
    const char* moving;  // the log line before the bytes move
};

u32 ImageLength(ADAPTER* copy, const ImageAccess& a, u32* length, u8* header, i32* index) {
    // Besides the length, both routines hand back the header copy and the directory index, which
    // LocateInImage needs to find the image's offset.
    const u32 status = a.web ? GetMgmtWebDataLen(copy, length, header, index)
                             : GetMgmtDataLen(copy, length, header, index);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "%s() %s() failed %lu\r\n", a.fn,
               a.web ? "GetMgmtWebDataLen" : "GetMgmtDataLen", Ul(status));
    }
    return status;
}

// Where length bytes at offset of the image lie in NVRAM: 0, or the code of the failed check
// (absent, beyond the image, past the NVRAM). *absent tells a missing image apart.
u32 LocateInImage(ADAPTER* copy, const ImageAccess& a, u32 offset, u32 length, bool write,
                  u32* nvram_at, bool* absent) {
    // Filled by ImageLength and read again by MgmtImageAt, so the two calls must share this buffer
    // and index and stay in this order.
    u8 header[ASF_READY_SHORT_SIZE] = {};
    u32 image_length = 0;
    i32 index = DIR_INDEX_NONE;
    u32 status = ImageLength(copy, a, &image_length, header, &index);
    if (status != TARVI_OK) return status;
    u32 image_offset = 0;
    // The zero test comes first, so MgmtImageAt is asked only about an image that was reported
    // with a length.
    if (image_length == 0 || !MgmtImageAt(header, index, &image_offset, &image_length)) {
        LogMsg(TARVI_LOG_DEBUG, "%s() uLen %lu\r\n", a.fn, Ul(image_length));
        *absent = true;
        // A missing image is an error for a write but not for a read. The read gets TARVI_OK and
        // must look at *absent, because *nvram_at has not been set.
        return write ? TARVI_IMAGE_NOT_FOUND : TARVI_OK;
    }
    // offset counts from the start of the image, not of the NVRAM. In an image of 4096 bytes,
    // offset 4000 with length 200 would end at 4200 and is refused.
    if (!RangeInside(image_length, offset, length)) {
        // The sum is widened to 64 bits before it is printed, so a large offset and length do not
        // wrap in the log.
        LogMsg(TARVI_LOG_DEBUG, "%s() uBufLen %lu, last offset 0x%08lX\r\n", a.fn, Ul(length),
               static_cast<unsigned long>(u64{offset} + length));
        // The same failure has two codes: TARVI_BUFSHORT for a write, TARVI_LENGTH_EXCEEDED for a
        // read.
        return write ? TARVI_BUFSHORT : TARVI_LENGTH_EXCEEDED;
    }
    // The whole image is tested, not just the requested part, so even a small access is refused
    // when the image's entry runs past the NVRAM.
    status = CheckImageInsideNvram(copy, image_offset, image_length);
    if (status != TARVI_OK) return status;
    *nvram_at = image_offset + offset;
    return TARVI_OK;
}

u32 ReadImage(ADAPTER* copy, const ImageAccess& a, u32 offset, u8* buffer, u32 length) {
    u32 at = 0;
    bool absent = false;
    u32 status = LocateInImage(copy, a, offset, length, false, &at, &absent);
    // The absent test is needed beside the status: a missing image comes back as TARVI_OK with at
    // still 0, and going on would read from the start of the NVRAM. The caller's buffer stays as
    // it was.
    if (status != TARVI_OK || absent) return status;
    LogMsg(TARVI_LOG_INFO, "%s() %s\r\n", a.fn, a.moving);
    status = K3ReadEeprom(copy, at, buffer, length);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "%s() K3ReadEeprom() failed to read APE data%lu\r\n", a.fn,
               Ul(status));
    }
    return status;
}

u32 WriteImage(ADAPTER* copy, const ImageAccess& a, u32 offset, const u8* data, u32 length) {
    u32 at = 0;
    bool absent = false;
    u32 status = LocateInImage(copy, a, offset, length, true, &at, &absent);
    // No absent test is needed here, since LocateInImage answers a write to a missing image with
    // an error.
    if (status != TARVI_OK) return status;
    LogMsg(TARVI_LOG_INFO, "%s() %s\r\n", a.fn, a.moving);
    // Only bytes inside the existing image are replaced; its length and directory entry do not
    // change. A larger image has to be created first through CreateImage.
    status = WriteEepromVerified(copy, at, data, length);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "%s() K3WriteEeprom() failed to write APE data%lu\r\n", a.fn,
               Ul(status));
    }
    return status;
}

// The checks of the image functions before the session: buffer, alignment, gates, up test.
u32 ImageChecks(const ADAPTER& copy, const char* fn, const void* buffer, u32 offset, bool up) {
    if (buffer == nullptr) return Invalid(fn, "pBuf == NULL");
    // An offset of 6 leaves 2 and is refused, 8 passes.
    if (offset % 4 != 0) {
        LogMsg(TARVI_LOG_DEBUG, "%s() offset %lu is not aligned\r\n", fn, Ul(offset));
        return TARVI_INVALID_PARAMETER;
    }
    // Argument errors are reported before this, so a null buffer on an unsupported adapter gives
    // TARVI_INVALID_PARAMETER.
    if (!Admits(copy, Gate::Vigilo)) return NotSupported(fn);
    return up ? DeviceUp(copy, fn) : TARVI_OK;
}

u32 GetImage(u32 handle, const ImageAccess& a, bool up, u32 offset, void* buffer, u32 length) {
    ADAPTER copy;
    FrameA frame(&copy);
    u32 status = Lookup(frame, handle, a.fn, kCanDoDiagFailed);
    // From here each step runs only while status is still TARVI_OK, so the first failure falls
    // through to the return with its own code. The session is opened only after the checks have
    // passed.
    if (status == TARVI_OK) status = ImageChecks(copy, a.fn, buffer, offset, up);
    if (status == TARVI_OK) status = Session(frame, a.fn);
    if (status == TARVI_OK) status = ReadImage(&copy, a, offset, static_cast<u8*>(buffer), length);
    // Success includes the case of no image, where nothing was copied. A caller can tell by asking
    // for the length first.
    return status == TARVI_OK ? Done(a.fn) : status;
}

u32 SetImage(u32 handle, const ImageAccess& a, bool up, u32 offset, const void* data,
             u32 length) {
    ADAPTER copy;
    FrameA frame(&copy);
    u32 status = Lookup(frame, handle, a.fn, kCanDoDiagFailed);
    if (status == TARVI_OK) status = ImageChecks(copy, a.fn, data, offset, up);
    if (status == TARVI_OK) status = Session(frame, a.fn);
    if (status == TARVI_OK) {
        // Runs inside the session opened just above, which the frame holds until this function
        // returns.
        status = WriteImage(&copy, a, offset, static_cast<const u8*>(data), length);
    }
    return status == TARVI_OK ? Done(a.fn) : status;
}

u32 DataLength(u32 handle, bool web, u32* length) {
    const char* fn = web ? "TarviGetMgmtWebDataLength" : "TarviGetMgmtDataLength";
    ADAPTER copy;
    FrameA frame(&copy);
    // web also serves as the up argument: the web data length needs an interface that is up, the
    // data length does not. The image functions follow the same split.
    u32 status = Enter(frame, &copy, handle, fn, length, "pLength == NULL", Gate::Vigilo, web);
    if (status != TARVI_OK) return status;
    // The length routines want a place for the header and the index; only the length is used here.
    u8 header[ASF_READY_SHORT_SIZE] = {};
    // The length goes into a local first, so *length is left alone when the lookup in the NVRAM
    // fails.
    u32 value = 0;
    i32 index = DIR_INDEX_NONE;
    status = web ? GetMgmtWebDataLen(&copy, &value, header, &index)
                 : GetMgmtDataLen(&copy, &value, header, &index);
    if (status != TARVI_OK) {
        if (web) LogMsg(TARVI_LOG_DEBUG, "%s() GetMgmtDataLen() failed %lu\r\n", fn, Ul(status));
        return status;
    }
    *length = value;
    return Done(fn);
}

// The full header copy that the enable-state functions work on.
u32 ReadFullHeader(ADAPTER* copy, const char* fn, u8* header) {
    // The buffer must have ASF_READY_FULL_SIZE bytes, as both callers declare it, not the shorter
    // size that the image functions use.
    const u32 status = GetNvramAsfReady(copy, header, 1);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "%s() GetNvramAsfReady() failed %lu\r\n", fn, Ul(status));
    }
    return status;
}

}  // namespace

// ---- Processors and keys (frame C) -----------------------------------------------------------

extern "C" TARVI_API uint32_t TarviGetMgmtProcessors(uint32_t handle, uint32_t* mask) {
    const ExportedCall call;
    constexpr const char* fn = "TarviGetMgmtProcessors";
    LogMsg(TARVI_LOG_INFO, "Enter TarviGetMgmtProcessors()\r\n");
    if (mask == nullptr) return Invalid(fn, "pProc=NULL");
    CallCopy call_copy;
    const u32 status = LookupPhysical(handle, call_copy, fn, "invalid adapter handle");
    if (status != TARVI_OK) return status;
    // The reference points into call_copy, which therefore has to live until the function returns.
    ADAPTER& copy = *call_copy.get();
    *mask = 0;
    // *mask is already 0 here, so an adapter of another family gets an empty mask along with the
    // error, while a failed lookup leaves *mask untouched.
    if (!Family2(copy)) return NotSupported(fn);
    // The format test reads the first NVRAM word, once.
    int legacy = -1;
    // legacy is -1 until the first question and then keeps the answer for the second. An adapter
    // with neither ASF nor APE never causes the read.
    auto is_legacy = [&] {
        if (legacy < 0) legacy = IsLegacyBootCode(&copy);
        return legacy != 0;
    };
    u32 bits = 0;
    if (IsASFPossible(&copy)) {
        if (!is_legacy()) {
            LogMsg(TARVI_LOG_DEBUG, "TarviGetMgmtProcessors() non legacy NVRAM\r\n");
            // Ends the whole call with success and the mask still 0, so neither the early ASIC bit
            // nor the APE bit is reported for such an adapter.
            return TARVI_OK;
        }
        bits |= TV_MGMT_PROC_ASF;
    }
    const u32 asic = AsicRev(copy.chip_rev_id);
    // This bit depends on the chip revision alone, not on a processor being found.
    if (asic == 1 || asic == 2) bits |= TV_MGMT_PROC_EARLY_ASIC;
    if (HasAPE(&copy)) {
        if (is_legacy()) {
            bits |= TV_MGMT_PROC_APE;
        } else {
            // Unlike the ASF case, only the APE bit is dropped. An adapter without ASF, with ASIC
            // revision 1, an APE and a non legacy NVRAM, still reports TV_MGMT_PROC_EARLY_ASIC.
            LogMsg(TARVI_LOG_DEBUG, "TarviGetMgmtProcessors() non legacy NVRAM\r\n");
        }
    }
    *mask = bits;
    return Done(fn);
}

extern "C" TARVI_API uint32_t TarviGetMgmtOTPKeys(uint32_t handle, uint32_t* key0,
                                                  uint32_t* key1) {
    const ExportedCall call;
    constexpr const char* fn = "TarviGetMgmtOTPKeys";
    LogMsg(TARVI_LOG_INFO, "Enter TarviGetMgmtOTPKeys()\r\n");
    CallCopy call_copy;
    u32 status = LookupPhysical(handle, call_copy, fn, "invald adapter handle");
    if (status != TARVI_OK) return status;
    ADAPTER& copy = *call_copy.get();
    // Checked after the lookup here, whereas TarviGetMgmtProcessors checks its pointer first, so a
    // bad handle takes precedence over a null pointer.
    if (key0 == nullptr || key1 == nullptr) return Invalid(fn, "pointer is NULL");
    if (!Admits(copy, Gate::Vigilo)) return NotSupported(fn);
    // The keys are read straight into the caller's variables. When the second read fails the first
    // may already be stored, so both count only if the call returns TARVI_OK.
    status = ReadAPE(&copy, APE_OTP_KEY0_REG, key0);
    if (status == TARVI_OK) status = ReadAPE(&copy, APE_OTP_KEY1_REG, key1);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGetMgmtOTPKeys() ReadAPE() failed %ld\r\n",
               static_cast<long>(status));
        return status;
    }
    return Done(fn);
}

// ---- Enable state ----------------------------------------------------------------------------

extern "C" TARVI_API uint32_t TarviGetMgmtEnableState(uint32_t handle, uint32_t* enabled) {
    const ExportedCall call;
    constexpr const char* fn = "TarviGetMgmtEnableState";
    LogMsg(TARVI_LOG_INFO, "Enter TarviGetMgmtEnableState()\r\n");
    if (enabled == nullptr) return Invalid(fn, "pEnable=NULL");
    ADAPTER copy;
    FrameA frame(&copy);
    u32 status = Lookup(frame, handle, fn, kReturnFailed);
    if (status != TARVI_OK) return status;
    // The format question is asked only of an adapter that the gate admits, and both refusals give
    // the same code and log line.
    if (!Admits(copy, Gate::AsfOrApe) || !IsLegacyBootCode(&copy)) return NotSupported(fn);
    if ((status = DeviceUp(copy, fn)) != TARVI_OK) return status;
    if ((status = Session(frame, fn)) != TARVI_OK) return status;
    // Read while the session is open and kept in this frame, so it can still be used after
    // EndSession.
    u8 header[ASF_READY_FULL_SIZE] = {};
    if ((status = ReadFullHeader(&copy, fn, header)) != TARVI_OK) return status;
    // The bit of ports 2 and 3 is read from block B after the session is given back.
    frame.EndSession();
    // A local takes the result, so *enabled changes only on success.
    u32 value = 0;
    status = GetMgmtEnableState(&copy, header, &value);
    if (status != TARVI_OK) return status;
    *enabled = value;
    return Done(fn);
}

extern "C" TARVI_API uint32_t TarviSetMgmtEnableState(uint32_t handle, uint32_t state) {
    const ExportedCall call;
    constexpr const char* fn = "TarviSetMgmtEnableState";
    LogMsg(TARVI_LOG_INFO, "Enter TarviSetMgmtEnableState()\r\n");
    ADAPTER copy;
    FrameA frame(&copy);
    u32 status = Lookup(frame, handle, fn, kReturnFailed);
    if (status != TARVI_OK) return status;
    if (!Admits(copy, Gate::AsfOrApe)) return NotSupported(fn);
    // Tested before the session, so an NVRAM in another format is refused before the full header
    // is read or anything is written.
    if (!IsLegacyBootCode(&copy)) {
        LogMsg(TARVI_LOG_DEBUG, "TarviSetMgmtEnableState() non legacy NVRAM\r\n");
        return TARVI_NOT_SUPPORTED_NIC;
    }
    if ((status = DeviceUp(copy, fn)) != TARVI_OK) return status;
    if ((status = Session(frame, fn)) != TARVI_OK) return status;
    u8 header[ASF_READY_FULL_SIZE] = {};
    if ((status = ReadFullHeader(&copy, fn, header)) != TARVI_OK) return status;
    // state is handed on as the caller gave it, with no range test here. The session stays open
    // for this call, unlike in TarviGetMgmtEnableState, because it has NVRAM work to do.
    status = CommitMgmtEnableState(&copy, state, header);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_INFO, "TarviSetMgmtEnableState() CommitMgmtEnableState() failed %lu\r\n",
               Ul(status));
        return status;
    }
    return Done(fn);
}

// ---- Events and shared memory ----------------------------------------------------------------

extern "C" TARVI_API uint32_t TarviAssertMgmtEvent(uint32_t handle, uint8_t code, uint8_t p1,
                                                   uint8_t p2, const void* message,
                                                   uint32_t length) {
    const ExportedCall call;
    constexpr const char* fn = "TarviAssertMgmtEvent";
    LogMsg(TARVI_LOG_INFO, "Enter TarviAssertMgmtEvent()\r\n");
    ADAPTER copy;
    FrameA frame(&copy);
    u32 status = Lookup(frame, handle, fn, kCanDoDiagFailed);
    if (status != TARVI_OK) return status;
    // A null message is accepted when length is 0, which sends an event without data.
    if (length != 0 && message == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "TarviAssertMgmtEvent() uMsgLen %lu, pMsg == NULL\r\n",
               Ul(length));
        return TARVI_INVALID_PARAMETER;
    }
    if (!Admits(copy, Gate::Vigilo)) return NotSupported(fn);
    // Asked before the interface test and the session, so stopped firmware is reported as such
    // even when the device is down as well.
    if (!IsAPERunning(&copy)) {
        LogMsg(TARVI_LOG_DEBUG, "TarviAssertMgmtEvent() mgmt FW not running\r\n");
        return TARVI_MGMT_FW_NOT_RUNNING;
    }
    if ((status = DeviceUp(copy, fn)) != TARVI_OK) return status;
    if ((status = Session(frame, fn)) != TARVI_OK) return status;
    // This test comes after the session is opened, so a length of 6 gives TARVI_NOT_DWORD_ALIGNED
    // only once the device is up and the session stands. The frame closes the session on this
    // return.
    if (length % 4 != 0) {
        LogMsg(TARVI_LOG_DEBUG, "TarviAssertMgmtEvent() uMsgLen %lu is not a multiple of 4\r\n",
               Ul(length));
        return TARVI_NOT_DWORD_ALIGNED;
    }
    status = SendApeEvent(&copy, code, p1, p2, static_cast<const u8*>(message), length);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "TarviAssertMgmtEvent() SendApeEvent() failed %lu\r\n",
               Ul(status));
        return status;
    }
    return Done(fn);
}

extern "C" TARVI_API uint32_t TarviGetMgmtSharedMem(uint32_t handle, uint32_t offset,
                                                    void* buffer, uint32_t length) {
    const ExportedCall call;
    constexpr const char* fn = "TarviGetMgmtSharedMem";
    LogMsg(TARVI_LOG_INFO, "Enter TarviGetMgmtSharedMem()\r\n");
    ADAPTER copy;
    FrameA frame(&copy);
    u32 status = Lookup(frame, handle, fn, kCanDoDiagFailed);
    if (status != TARVI_OK) return status;
    if (buffer == nullptr) return Invalid(fn, "pBuf == NULL");
    // Offset and length must both be multiples of 4, because the memory is read as whole words
    // into the array below.
    if (offset % 4 != 0) {
        LogMsg(TARVI_LOG_DEBUG, "%s() offset 0x%08lX is not aligned\r\n", fn, Ul(offset));
        return TARVI_INVALID_PARAMETER;
    }
    if (length % 4 != 0) {
        LogMsg(TARVI_LOG_DEBUG, "%s() length 0x%08lX is not aligned\r\n", fn, Ul(length));
        return TARVI_INVALID_PARAMETER;
    }
    // This also keeps length within the words array below, which has exactly this size. With the
    // 4k that the log text names, offset 4092 and length 8 would end at 4100 and are refused.
    if (!RangeInside(APE_SHARED_MEM_SIZE, offset, length)) {
        LogMsg(TARVI_LOG_DEBUG, "%s() uOffset + uBufLen is out of 4k range, 0x%08lX\r\n", fn,
               static_cast<unsigned long>(u64{offset} + length));
        return TARVI_INVALID_PARAMETER;
    }
    // The gate follows the argument checks, so a bad range is reported as such on an unsupported
    // adapter too.
    if (!Admits(copy, Gate::Ape)) return NotSupported(fn);
    if ((status = Session(frame, fn)) != TARVI_OK) return status;
    // The caller's buffer need not be aligned for words.
    u32 words[APE_SHARED_MEM_SIZE / 4] = {};
    // Here 0 means failure, the reverse of the status codes used around it.
    if (ReadVtcBAR1(&copy, APE_SHARED_MEM + offset, words, length) == 0) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGetMgmtSharedMem() ReadVtcBAR1() failed %lu\r\n",
               Ul(TARVI_SHARED_MEM_READ_FAILED));
        return TARVI_SHARED_MEM_READ_FAILED;
    }
    // The caller's buffer is written only after the whole read has succeeded. A length of 0 copies
    // nothing.
    std::memcpy(buffer, words, length);
    return Done(fn);
}

// ---- Data and web data images ----------------------------------------------------------------

namespace {
// These records are the only difference between the four image functions apart from the direction
// and the up test: the name for the log, the image and the line logged before the transfer.
constexpr ImageAccess kGetData = {"TarviGetMgmtData", false, "reading APE data ..."};
constexpr ImageAccess kSetData = {"TarviSetMgmtData", false, "writing APE data ..."};
constexpr ImageAccess kGetWebData = {"TarviGetMgmtWebData", true, "reading APE data ..."};
constexpr ImageAccess kSetWebData = {"TarviSetMgmtWebData", true, "writing APE WEB data ..."};
}  // namespace

extern "C" TARVI_API uint32_t TarviGetMgmtDataLength(uint32_t handle, uint32_t* length) {
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviGetMgmtDataLength()\r\n");
    return DataLength(handle, false, length);
}

extern "C" TARVI_API uint32_t TarviGetMgmtData(uint32_t handle, uint32_t offset, void* buffer,
                                               uint32_t length) {
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviGetMgmtData()\r\n");
    // The false leaves out the interface test; the web data functions pass true and fail with
    // TARVI_DEVICE_NOT_UP when the interface is down.
    return GetImage(handle, kGetData, false, offset, buffer, length);
}

extern "C" TARVI_API uint32_t TarviSetMgmtData(uint32_t handle, uint32_t offset,
                                               const void* data, uint32_t length) {
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviSetMgmtData()\r\n");
    return SetImage(handle, kSetData, false, offset, data, length);
}

extern "C" TARVI_API uint32_t TarviGetMgmtWebDataLength(uint32_t handle, uint32_t* length) {
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviGetMgmtWebDataLength()\r\n");
    return DataLength(handle, true, length);
}

extern "C" TARVI_API uint32_t TarviGetMgmtWebData(uint32_t handle, uint32_t offset,
                                                  void* buffer, uint32_t length) {
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviGetMgmtWebData()\r\n");
    // The flag must agree with the one DataLength derives for web data, so that the length and the
    // data can be had under the same conditions.
    return GetImage(handle, kGetWebData, true, offset, buffer, length);
}

extern "C" TARVI_API uint32_t TarviSetMgmtWebData(uint32_t handle, uint32_t offset,
                                                  const void* data, uint32_t length) {
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviSetMgmtWebData()\r\n");
    return SetImage(handle, kSetWebData, true, offset, data, length);
}

// ---- Image creation --------------------------------------------------------------------------

namespace {

// A zero-filled image of length bytes placed by the directory engine, replacing the one of the
// type that is there.
u32 CreateImage(u32 handle, const char* fn, u8 type, u32 length) {
    ADAPTER copy;
    FrameA frame(&copy);
    u32 status = Lookup(frame, handle, fn, kCanDoDiagFailed);
    if (status != TARVI_OK) return status;
    if (!Admits(copy, Gate::Vigilo)) return NotSupported(fn);
    // A length of 0 passes this test and is handled at the allocation; 10 is refused.
    if (length % 4 != 0) {
        LogMsg(TARVI_LOG_DEBUG, "%s() invalid 'uLength' %lu\r\n", fn, Ul(length));
        return TARVI_INVALID_PARAMETER;
    }
    if ((status = DeviceUp(copy, fn)) != TARVI_OK) return status;
    if ((status = Session(frame, fn)) != TARVI_OK) return status;
    // At least one byte is allocated, so DirWrite gets a real pointer even for length 0. The
    // trailing parentheses zero the array, and nothrow turns a lack of memory into a null pointer,
    // so no exception leaves through the C interface.
    std::unique_ptr<u8[]> zeros(new (std::nothrow) u8[length == 0 ? 1 : length]());
    if (zeros == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "%s() calloc() failed, len %lu\r\n", fn, Ul(length));
        return TARVI_MEMALLOC;
    }
    // The real length is passed, not the one byte minimum. The buffer is needed only during this
    // call and is freed on either return.
    status = DirWrite(&copy, type, zeros.get(), length, 0);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "%s() DirWrite() failed %lu\r\n", fn, Ul(status));
        return status;
    }
    return Done(fn);
}

}  // namespace

extern "C" TARVI_API uint32_t TarviCreateMgmtData(uint32_t handle, uint32_t length) {
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviCreateMgmtData()\r\n");
    // The directory type is all that separates the two create functions, apart from the name in
    // the log.
    return CreateImage(handle, "TarviCreateMgmtData", DIR_TYPE_APEDATA, length);
}

extern "C" TARVI_API uint32_t TarviCreateMgmtWebData(uint32_t handle, uint32_t length) {
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviCreateMgmtWebData()\r\n");
    return CreateImage(handle, "TarviCreateMgmtWebData", DIR_TYPE_APEWEBDATA, length);
}

// ---- Configuration image ---------------------------------------------------------------------

extern "C" TARVI_API uint32_t TarviGetMgmtConfigLength(uint32_t handle, uint32_t* length) {
    const ExportedCall call;
    constexpr const char* fn = "TarviGetMgmtConfigLength";
    LogMsg(TARVI_LOG_INFO, "Enter TarviGetMgmtConfigLength()\r\n");
    ADAPTER copy;
    FrameA frame(&copy);
    // false skips the interface test: reading the configuration or its length works while the
    // device is down, unlike TarviSetMgmtConfig.
    u32 status = Enter(frame, &copy, handle, fn, length, "pLength == NULL", Gate::AsfOrApe, false);
    if (status != TARVI_OK) return status;
    // GetMgmtCfgLen fills the header, the index and the APE flag as well; only the length is
    // passed on.
    u8 header[ASF_READY_SHORT_SIZE] = {};
    u32 value = 0;
    i32 index = DIR_INDEX_NONE;
    u32 is_ape = 0;
    status = GetMgmtCfgLen(&copy, &value, header, &index, &is_ape);
    if (status != TARVI_OK) return status;
    *length = value;
    return Done(fn);
}

extern "C" TARVI_API uint32_t TarviGetMgmtConfig(uint32_t handle, void* buffer, uint32_t length) {
    const ExportedCall call;
    constexpr const char* fn = "TarviGetMgmtConfig";
    LogMsg(TARVI_LOG_INFO, "Enter TarviGetMgmtConfig()\r\n");
    ADAPTER copy;
    FrameA frame(&copy);
    u32 status = Enter(frame, &copy, handle, fn, buffer, "pBuf == NULL", Gate::AsfOrApe, false);
    if (status != TARVI_OK) return status;
    // length is passed on as given; no size is compared here, and the image is located inside
    // GetMgmtCfg.
    status = GetMgmtCfg(&copy, static_cast<u8*>(buffer), length);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGetMgmtConfig() GetMgmtCfgLen() failed to read data%lu\r\n",
               Ul(status));
        return status;
    }
    return Done(fn);
}

extern "C" TARVI_API uint32_t TarviSetMgmtConfig(uint32_t handle, const void* data,
                                                 uint32_t length) {
    const ExportedCall call;
    constexpr const char* fn = "TarviSetMgmtConfig";
    LogMsg(TARVI_LOG_INFO, "Enter TarviSetMgmtConfig()\r\n");
    ADAPTER copy;
    FrameA frame(&copy);
    u32 status = Lookup(frame, handle, fn, kCanDoDiagFailed);
    if (status != TARVI_OK) return status;
    if (data == nullptr) return Invalid(fn, "pBuf == NULL");
    // An empty write succeeds before the gate, so it returns TARVI_OK even on an adapter that is
    // not supported. The handle and the pointer must still be good.
    if (length == 0) {
        LogMsg(TARVI_LOG_DEBUG, "TarviSetMgmtConfig() nothing to write, uBufLen %ld\r\n", 0L);
        return TARVI_OK;
    }
    if (!Admits(copy, Gate::AsfOrApe)) return NotSupported(fn);
    if ((status = DeviceUp(copy, fn)) != TARVI_OK) return status;
    if ((status = Session(frame, fn)) != TARVI_OK) return status;
    u8 header[ASF_READY_FULL_SIZE] = {};
    status = GetNvramAsfReady(&copy, header, 1);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "TarviSetMgmtConfig() GetNvramAsfReady() failed %lu\r\n",
               Ul(status));
        return status;
    }
    // The enable state is read before the configuration is written, so that the commit below can
    // use the same value. If it cannot be read, the call ends with the old configuration
    // untouched.
    u32 state = 0;
    status = GetMgmtEnableState(&copy, header, &state);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "TarviSetMgmtConfig() GetMgmtEnableState() failed %lu\r\n",
               Ul(status));
        return status;
    }
    status = SetMgmtCfg(&copy, static_cast<const u8*>(data), length);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "TarviSetMgmtConfig() SetMgmtCfg() failed to read data%lu\r\n",
               Ul(status));
        return status;
    }
    // Vigilo adapters are done after the write. For the others the state read above is committed
    // again with its value unchanged.
    if (!IsVigilo(&copy)) {
        // The firmware takes the new configuration when it restarts.
        status = CommitMgmtEnableState(&copy, state, header);
        // The new configuration has already been written at this point, so an error here does not
        // mean that the old one is still in place.
        if (status != TARVI_OK) {
            LogMsg(TARVI_LOG_DEBUG, "TarviSetMgmtConfig() CommitMgmtEnableState() failed%lu\r\n",
                   Ul(status));
            return status;
        }
    }
    return Done(fn);
}
