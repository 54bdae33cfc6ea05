// LLDP and DCBX parameters: the work behind the exported functions.
#include "offload/dcbx.h"

#include <net/if.h>

#include <cerrno>
#include <cstring>

#include "frame/ioctl.h"
#include "offload/dcbx_netlink.h"
#include "offload/dcbx_record.h"
#include "offload/libnl.h"
#include "runtime/settings_files.h"

namespace {

// A driver request on the call's own socket, named after the adapter's interface. A name that
// does not fit the request is refused without a request (never cut to another interface's).
int DriverRequest(const ADAPTER* adapter, int fd, unsigned long request, u32* buffer) {
    struct ifreq ifr {};
    // The same buffer carries the request out and the answer back, so a caller sets word 0
    // beforehand and reads the other words only after a result that is not negative.
    ifr.ifr_data = reinterpret_cast<char*>(buffer);
    return IoctlNamed(fd, request, &ifr, adapter->service_name);
}

// Driver buffer word of record word, for the words the driver answers; 0 for the others.
struct WordRange {
    size_t record;
    size_t driver;
    size_t count;
};
// LOCAL_TCS_PG, for one, takes driver words 86 to 125 into record words 118 to 157. The
// application entries that begin at driver words 49, 127 and 210 are left out, because CopyEntries
// moves them with the record's own stride.
constexpr WordRange kDriverWords[] = {
    {1, 1, 48},                                  // administrative keys 1-48
    {dcbx::ADMIN_DEFAULT_PRIORITY, 65, 1},       // key 65
    {dcbx::LOCAL_TCS_PG, 86, 40},                // 118-157: traffic classes, peer ETS state
    {dcbx::PEER_PFC_BITMAP, 126, 1},             // 158
    {dcbx::LOCAL_ETS_ENABLED, 191, 19},          // 351-369
    {dcbx::PFC_ERROR, 274, 2},                   // 562-563
    {dcbx::DRIVER_COUNTERS, 276, 2},             // 564-565, from version 2
    {dcbx::OPER_STATE, 85, 1},                   // 570, from version 2
};

// Entries lie four words apart in the driver's buffer but APP_STRIDE apart in the record. With
// driver_first 127, word 1 of entry 2 is read from 127 + 8 + 1 = 136 and stored at record_first +
// 2 * APP_STRIDE + 1.
void CopyEntries(const u32* buffer, size_t driver_first, size_t record_first, size_t entries,
                 DcbxWords& words) {
    for (size_t e = 0; e < entries; ++e) {
        for (size_t k = 0; k < 4; ++k) {
            words.set(record_first + dcbx::APP_STRIDE * e + k, buffer[driver_first + 4 * e + k]);
        }
    }
}

// Closes the library first, then logs, as the read and the commit do when it is incomplete.
void RefuseIncomplete(NlLibrary& nl, const char* fn) {
    nl.close();
    LogMsg(TARVI_LOG_DEBUG, "%s:LoadNLFunctions(): Failed to lolad NetLink Api's\r\n", fn);
}

}  // namespace

// The highest word read is 281, the last of DCBX_BUFFER_WORDS, so a shorter buffer would be read
// past its end. The record's version must be set before the call, since every store goes through
// DcbxWords.
void CopyDriverDcbx(const u32* buffer, TV_DCBX_PARAMS* params) {
    DcbxWords words(params);
    for (const WordRange& r : kDriverWords) {
        for (size_t i = 0; i < r.count; ++i) words.set(r.record + i, buffer[r.driver + i]);
    }
    CopyEntries(buffer, 49, dcbx::ADMIN_APP, dcbx::ADMIN_APP_COUNT, words);
    CopyEntries(buffer, 127, dcbx::PEER_APP, dcbx::APP_ENTRIES, words);
    CopyEntries(buffer, 210, dcbx::LOCAL_APP, dcbx::APP_ENTRIES, words);
    // Two 64-bit counters in host order, each from a high and a low driver word.
    for (size_t c = 0; c < 2; ++c) {
        // The cast comes before the shift because a 32-bit value cannot be shifted by 32. High
        // word 1 and low word 2 give 0x100000002. Counter 0 uses driver words 278 and 279, counter
        // 1 uses 280 and 281.
        const u64 value = static_cast<u64>(buffer[278 + 2 * c]) << 32 | buffer[279 + 2 * c];
        u32 halves[2];
        // Copying the bytes keeps the machine's own order: on a little-endian host the low half
        // lands in halves[0] and so in record word 566 or 568.
        std::memcpy(halves, &value, sizeof value);
        words.set(566 + 2 * c, halves[0]);
        words.set(567 + 2 * c, halves[1]);
    }
}

// The caller sets params->version before the call. It is looked at only after the driver has
// answered, so an unsupported version together with a failing request reports
// TARVI_DRIVER_IO_FAILED. On every failure the record stays as it was.
u32 GetLldpParams(const ADAPTER* adapter, TV_LLDP_PARAMS* params) {
    u32 buffer[LLDP_BUFFER_WORDS] = {};
    buffer[0] = 2;
    const UniqueFd fd = OpenRequestSocket();
    if (!fd.valid()) {
        LogMsg(TARVI_LOG_DEBUG, "GetLldpParams(): failed to open socket\r\n");
        return TARVI_DRIVER_IO_FAILED;
    }
    if (DriverRequest(adapter, fd.get(), GIOLLDPPARAM, buffer) < 0) {
        LogMsg(TARVI_LOG_DEBUG, "GetLldpParams(): failed in IOCTL\r\n");
        return TARVI_DRIVER_IO_FAILED;
    }
    if (params->version != 2) {
        LogMsg(TARVI_LOG_DEBUG, "GetLldpParams() unsupported version\r\n");
        return TARVI_UNSUPPORTED_VERSION;
    }
    std::memcpy(params->words1_6, &buffer[1], sizeof params->words1_6);
    params->word27 = buffer[27];
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer);
    // Byte 112 is word 28 and byte 128 is word 32, so the two 16-byte fields fill words 28 to 35,
    // between word 27 above and word 36 below.
    std::memcpy(params->field1, bytes + 112, 16);
    std::memcpy(params->field2, bytes + 128, 16);
    std::memcpy(params->words158_161, &buffer[36], sizeof params->words158_161);
    return TARVI_OK;
}

// Tries DCB netlink first and turns to the driver's private request only when the library cannot
// be used or the netlink read answers -95. The caller must have set the record's version, as both
// paths test it.
u32 GetDcbxParams(const ADAPTER* adapter, TV_DCBX_PARAMS* params) {
    const char* fn = "GetDcbxParams";
    DcbxWords words(params);
    // Set before either path runs, so that a value left from an earlier call does not pass for the
    // source of this one. It is replaced only once a path has succeeded.
    words.set(dcbx::SOURCE, dcbx::SOURCE_NONE);
    {
        // The block ends the library object's life before the driver path begins.
        NlLibrary nl;
        if (nl.bound()) {
            LogMsg(TARVI_LOG_INFO, "Use DCBNL to retrieve information from driver\n");
            if (!DcbxVersionValid(words.version())) {
                nl.close();
                LogMsg(TARVI_LOG_DEBUG, "GetDcbxParams() unsupported version\r\n");
                return TARVI_UNSUPPORTED_VERSION;
            }
            const int rc = GetDCBXFromDCBNL(adapter, params, nl.api());
            nl.close();
            if (rc == 0) {
                words.set(dcbx::SOURCE, dcbx::SOURCE_DCBNL);
                return TARVI_OK;
            }
            // -95 (EOPNOTSUPP) means the driver has no DCB netlink, and control falls through to
            // the private request below. Any other failure, -5 for example, ends the call without
            // trying that request.
            if (rc != -95) {
                LogMsg(TARVI_LOG_DEBUG, "%s:GetDCBXFromDCBNL(): failed error: %d\r\n", fn, rc);
                return TARVI_DRIVER_IO_FAILED;
            }
        } else if (nl.loaded()) {
            // No return follows: an incomplete library also leads to the private request. A
            // library that did not load at all gets there without this log line.
            RefuseIncomplete(nl, fn);
        }
    }
    u32 buffer[DCBX_BUFFER_WORDS] = {};
    buffer[0] = 3;
    const UniqueFd fd = OpenRequestSocket();
    if (!fd.valid()) {
        LogMsg(TARVI_LOG_DEBUG, "GetDcbxParams(): failed to open socket\r\n");
        return TARVI_DRIVER_IO_FAILED;
    }
    LogMsg(TARVI_LOG_INFO, "Use IOCTL to retrieve information from driver\n");
    if (DriverRequest(adapter, fd.get(), GIODCBXPARAM, buffer) < 0) {
        // errno is saved first because the logging call may change it, and the message needs it
        // twice.
        const int err = errno;
        LogMsg(TARVI_LOG_DEBUG, "GetDcbxParams(): failed in IOCTL, errno = %d, errmsg = %s\r\n", err,
               std::strerror(err));
        return TARVI_DRIVER_IO_FAILED;
    }
    LogMsg(TARVI_LOG_INFO, "GetDcbxParams(): ioctl for GIODCBXPARAM reurnted successfully\r\n");
    if (!DcbxVersionValid(words.version())) {
        LogMsg(TARVI_LOG_DEBUG, "GetDcbxParams() unsupported version\r\n");
        return TARVI_UNSUPPORTED_VERSION;
    }
    words.set(dcbx::SOURCE, dcbx::SOURCE_DRIVER);
    CopyDriverDcbx(buffer, params);
    return TARVI_OK;
}

// The full read goes into a scratch record, of which only the status and the source are used. The
// caller's record receives that source and the stored configuration, not the driver's live values.
u32 GetDcbxCfgParams(const ADAPTER* adapter, TV_DCBX_PARAMS* params) {
    DcbxWords words(params);
    TV_DCBX_PARAMS scratch{};
    // GetDcbxParams tests the version of the record it is given, so the scratch record must carry
    // the caller's.
    scratch.version = words.version();
    const u32 status = GetDcbxParams(adapter, &scratch);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "GetDcbxCfgParams(): GetDcbxParams() error: %d\r\n",
               static_cast<int>(status));
        return status;
    }
    if (!DcbxVersionValid(words.version())) {
        LogMsg(TARVI_LOG_DEBUG, "GetDcbxCfgParams() unsupported version\r\n");
        return TARVI_UNSUPPORTED_VERSION;
    }
    // Written before the file is read, so the source is already in the record when
    // TARVI_VALUE_UNAVAILABLE is answered.
    words.set(dcbx::SOURCE, scratch.source);
    if (GetDcbxCfgInfoFromPersistentFile(adapter, words.config()) != 0) {
        LogMsg(TARVI_LOG_DEBUG, "Failed to read DCBX Cfg parameters from persistent file\n");
        return TARVI_VALUE_UNAVAILABLE;
    }
    return TARVI_OK;
}

// Stores the configuration words through the persistent file routine and opens neither socket nor
// library itself; sending settings over netlink is the work of CommitDcbxCfgParams.
u32 SetDcbxCfgParams(const ADAPTER* adapter, TV_DCBX_PARAMS* params) {
    DcbxWords words(params);
    if (!DcbxVersionValid(words.version())) {
        LogMsg(TARVI_LOG_DEBUG, "SetDcbxCfgParams() unsupported version\r\n");
        return TARVI_UNSUPPORTED_VERSION;
    }
    if (SetDcbxCfgInfoToPersistentFile(adapter, words.config()) != 0) {
        LogMsg(TARVI_LOG_DEBUG, "SetDcbxCfgParams(): the DCBX settings could not be stored\r\n");
        return TARVI_VALUE_REJECTED;
    }
    return TARVI_OK;
}

// Unlike the read, the commit has no private request to fall back on: a library that is absent or
// incomplete ends it, and so does -95.
u32 CommitDcbxCfgParams(const ADAPTER* adapter, TV_DCBX_PARAMS* params) {
    const char* fn = "CommitDcbxCfgParams";
    if (!DcbxVersionValid(DcbxWords(params).version())) {
        LogMsg(TARVI_LOG_DEBUG, "CommitDcbxCfgParams() unsupported version\r\n");
        return TARVI_UNSUPPORTED_VERSION;
    }
    NlLibrary nl;
    if (!nl.loaded()) {
        LogMsg(TARVI_LOG_DEBUG, "%s: libnl could not be loaded, nothing committed\r\n", fn);
        return TARVI_DRIVER_IO_FAILED;
    }
    if (!nl.bound()) {
        RefuseIncomplete(nl, fn);
        return TARVI_DRIVER_IO_FAILED;
    }
    const int rc = SetDCBNLCfgParams(adapter, params, nl.api());
    nl.close();
    // TARVI_REBOOT_REQUIRED is an answer the caller must see, so it passes unchanged beside 0.
    // Every other value is logged and becomes TARVI_DRIVER_IO_FAILED.
    if (rc == 0 || rc == static_cast<int>(TARVI_REBOOT_REQUIRED)) return static_cast<u32>(rc);
    LogMsg(TARVI_LOG_DEBUG, "%s:SetDCBNLCfgParams(): failed error: %d\r\n", fn, rc);
    return TARVI_DRIVER_IO_FAILED;
}
