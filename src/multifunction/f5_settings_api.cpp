// The exported functions of the family 5 per-port settings: FCoE boot image and function-level
// reset in frame A, storage personality and DCB in frame C.
#include <cstdint>

#include "access/interface.h"
#include "frame/frames.h"
#include "frame/registry.h"
#include "multifunction/f5_frame.h"
#include "multifunction/f5_settings.h"

namespace {

// The lookup of the frame C functions in the physical list, into a copy: the routines change
// identity fields of the record they are given, and the listed one is shared with other calls.
u32 LookupCopy(const char* fn, const char* not_found, u32 handle, ADAPTER* copy) {
    // The lock covers the frame check and the copying of the list entry. The routine that follows
    // works on the copy without it.
    ApiLock lock;
    if (const u32 status = FrameLCheck(lock, fn); status != TARVI_OK) return status;
    ADAPTER* live = FindAdapter(handle, tarvi.phy_list.head, copy);
    // Released before the NVRAM work starts. From here on live serves only as a found-or-not
    // answer and is not dereferenced, since the list may change once the lock is gone.
    lock.release();
    if (live == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "%s() %s\r\n", fn, not_found);
        return TARVI_INVALID_HANDLE;
    }
    return TARVI_OK;
}

// Common body of the two resource exports: lookup, argument checks, chip checks, then the routine
// on a private copy of the adapter. The handle is judged before config, so an invalid handle
// together with a null config answers TARVI_INVALID_HANDLE; DcbNvramCfg does it the other way
// round.
template <class Routine>
u32 ResourceConfig(const char* fn, const char* routine_name, u32 handle,
                   TV_RESOURCE_CONFIG* config, Routine routine) {
    LogMsg(TARVI_LOG_INFO, "Enter %s()\r\n", fn);
    ADAPTER copy;
    if (const u32 status = LookupCopy(fn, "invalid adapter handle", handle, &copy);
        status != TARVI_OK) {
        return status;
    }
    if (config == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "%s() pResCfg == NULL, return TARVI_INVALID_PARAMETER\r\n", fn);
        return TARVI_INVALID_PARAMETER;
    }
    // Stricter than the routines, which answer 0 for other versions without filling anything. A
    // caller of the exports gets an explicit error instead of a record that only looks filled.
    if (config->version != 3) {
        LogMsg(TARVI_LOG_DEBUG,
               "%s() invalid version of pResCfg %u, return TARVI_UNSUPPORTED_VERSION\r\n", fn,
               config->version);
        return TARVI_UNSUPPORTED_VERSION;
    }
    // This chip type has an answer of its own and must be tested before the general check below,
    // which would report it as TARVI_NOT_SUPPORTED_NIC.
    if (copy.adapter.nic_type == NIC_TYPE_8364) {
        LogMsg(TARVI_LOG_DEBUG, "%s() return TARVI_NOT_SUPPORTED\r\n", fn);
        return TARVI_NOT_SUPPORTED;
    }
    if (copy.adapter.nic_type != NIC_TYPE_83620) {
        LogMsg(TARVI_LOG_DEBUG, "%s() not supported NIC card\r\n", fn);
        return TARVI_NOT_SUPPORTED_NIC;
    }
    // Identity fields changed by the routine end with the copy; nothing is carried back to the
    // listed adapter.
    const u32 status = routine(&copy, config);
    if (status == TARVI_OK) {
        LogMsg(TARVI_LOG_INFO, "%s() return TARVI_OK\r\n", fn);
    } else {
        LogMsg(TARVI_LOG_DEBUG, "%s() %s() failed %lu\r\n", fn, routine_name, Ul(status));
    }
    return status;
}

}  // namespace

extern "C" TARVI_API uint32_t TarviGetFcoeCfg(uint32_t handle, uint8_t* buffer, uint32_t* length) {
    // Has to be a named object: an unnamed temporary would be destroyed at the end of this
    // statement instead of when the function returns.
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviGetFcoeCfg()\r\n");
    // Only length is mandatory. A null buffer goes through to Get83620FcoeCfg, which then reports
    // just the image's length, so callers can ask for the size first and fetch the image with a
    // second call.
    if (length == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGetFcoeCfg() pLen == NULL\r\n");
        return TARVI_INVALID_PARAMETER;
    }
    return RunF5FrameA("TarviGetFcoeCfg", "Get83620FcoeCfg", handle, true,
                     [&](ADAPTER* a) { return Get83620FcoeCfg(a, buffer, length); });
}

extern "C" TARVI_API uint32_t TarviSetFcoeCfg(uint32_t handle, const uint8_t* buffer,
                                              uint32_t length) {
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviSetFcoeCfg()\r\n");
    // length is not checked here, because the size it must match is known only after the image has
    // been looked up in NVRAM.
    if (buffer == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "TarviSetFcoeCfg() pBuf == NULL\r\n");
        return TARVI_INVALID_PARAMETER;
    }
    return RunF5FrameA("TarviSetFcoeCfg", "Set83620FcoeCfg", handle, true,
                     [&](ADAPTER* a) { return Set83620FcoeCfg(a, buffer, length); });
}

extern "C" TARVI_API uint32_t TarviGetFLRCfg(uint32_t handle, uint32_t* enabled) {
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviGetFLRCfg()\r\n");
    // Get83620FLRCfg stores through this pointer without a test of its own, so null has to be
    // stopped here.
    if (enabled == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGetFLRCfg() pFLRCfg=NULL\r\n");
        return TARVI_INVALID_PARAMETER;
    }
    return RunF5FrameA("TarviGetFLRCfg", "Get83620FLRCfg", handle, false,
                     [&](ADAPTER* a) { return Get83620FLRCfg(a, enabled); });
}

// enable is a plain value, so there is no argument to refuse; any nonzero value switches the reset
// on. TARVI_REBOOT_REQUIRED is what the routine answers after a write, 0 when the setting already
// matched.
extern "C" TARVI_API uint32_t TarviSetFLRCfg(uint32_t handle, uint32_t enable) {
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviSetFLRCfg()\r\n");
    return RunF5FrameA("TarviSetFLRCfg", "Set83620FLRCfg", handle, false,
                     [&](ADAPTER* a) { return Set83620FLRCfg(a, enable); });
}

// The lambda gives the routine a type the template can deduce and keeps the [[nodiscard]] result
// by returning it.
extern "C" TARVI_API uint32_t TarviGetResourceConfig(uint32_t handle, TV_RESOURCE_CONFIG* config) {
    const ExportedCall call;
    return ResourceConfig("TarviGetResourceConfig", "Get83620ResCfg", handle, config,
                          [](ADAPTER* a, TV_RESOURCE_CONFIG* c) { return Get83620ResCfg(a, c); });
}

// config is not const because Set83620ResCfg reduces the personality in the caller's record modulo
// 4.
extern "C" TARVI_API uint32_t TarviSetResourceConfig(uint32_t handle, TV_RESOURCE_CONFIG* config) {
    const ExportedCall call;
    return ResourceConfig("TarviSetResourceConfig", "Set83620ResCfg", handle, config,
                          [](ADAPTER* a, TV_RESOURCE_CONFIG* c) { return Set83620ResCfg(a, c); });
}

namespace {

// Config is deduced as const for the setter and non-const for the getter, which lets one body
// serve both. The version is left to the routine, so a wrong one is reported only after the chip
// check and the NVRAM read.
template <class Config, class Routine>
u32 DcbNvramCfg(const char* fn, u32 handle, Config* config, Routine routine, ADAPTER* copy) {
    LogMsg(TARVI_LOG_INFO, "Enter %s()\r\n", fn);
    // Tested before the lookup, so a null config answers TARVI_INVALID_PARAMETER even with a bad
    // handle.
    if (config == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "%s() pDcbNvramCfg=NULL\r\n", fn);
        return TARVI_INVALID_PARAMETER;
    }
    if (const u32 status = LookupCopy(fn, "invald adapter handle", handle, copy);
        status != TARVI_OK) {
        return status;
    }
    if (copy->adapter.nic_type != NIC_TYPE_83620) {
        LogMsg(TARVI_LOG_DEBUG, "%s() not supported NIC card\r\n", fn);
        return TARVI_NOT_SUPPORTED_NIC;
    }
    return routine(copy, config);
}

}  // namespace

extern "C" TARVI_API uint32_t TarviGetDcbNvramCfg(uint32_t handle, TV_DCB_NVRAM_CFG* config) {
    const ExportedCall call;
    // Owned here and filled by DcbNvramCfg. It must outlive that call, because the routine works
    // on it directly.
    ADAPTER copy;
    const u32 status = DcbNvramCfg("TarviGetDcbNvramCfg", handle, config, GetDcbNvramCfg, &copy);
    if (status == TARVI_OK) {
        LogMsg(TARVI_LOG_INFO, "TarviGetDcbNvramCfg() return TARVI_OK\r\n");
    } else {
        LogMsg(TARVI_LOG_DEBUG, "TarviGetDcbNvramCfg() return %lu\r\n", Ul(status));
    }
    return status;
}

extern "C" TARVI_API uint32_t TarviSetDcbNvramCfg(uint32_t handle, const TV_DCB_NVRAM_CFG* config) {
    const ExportedCall call;
    ADAPTER copy;
    const u32 status = DcbNvramCfg("TarviSetDcbNvramCfg", handle, config, SetDcbNvramCfg, &copy);
    // SetDcbNvramCfg answers TARVI_REBOOT_REQUIRED once it has written, so that code is logged as
    // a success and returned unchanged; callers must not treat every nonzero value as a failure.
    if (status == TARVI_OK || status == TARVI_REBOOT_REQUIRED) {
        LogMsg(TARVI_LOG_INFO, "TarviSetDcbNvramCfg() return %lu\r\n", Ul(status));
    } else {
        LogMsg(TARVI_LOG_DEBUG, "TarviSetDcbNvramCfg() SetDcbNvramCfg() failed %lu\r\n",
               Ul(status));
    }
    return status;
}
