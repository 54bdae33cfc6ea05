// The exported partitioning and virtualisation functions: frame A on a copy of the listed record,
// a diagnostic session opened for the call when the caller holds none, then the family 5 routine.
#include <cstdint>

#include "access/interface.h"
#include "frame/frames.h"
#include "multifunction/f5_frame.h"
#include "offload/nic_part.h"
#include "offload/niv.h"

namespace {

// Logs which argument was null and returns the status for the caller to pass on. It is used before
// the frame starts, so a null record is refused without a lookup or a session.
u32 NullRecord(const char* fn, const char* what) {
    LogMsg(TARVI_LOG_DEBUG, "%s() %s=NULL\r\n", fn, what);
    return TARVI_INVALID_PARAMETER;
}

}  // namespace

extern "C" TARVI_API uint32_t TarviGetNicPartCfg(uint32_t handle, TV_NIC_PART_CFG* cfg) {
    // As the first local of the function, this object is destroyed last, after the frame has
    // returned and its status is settled.
    const ExportedCall call;
    constexpr const char* fn = "TarviGetNicPartCfg";
    LogMsg(TARVI_LOG_INFO, "Enter %s()\r\n", fn);
    if (cfg == nullptr) return NullRecord(fn, "pNicPart");
    // The lambda holds cfg by reference, which is sound because the frame finishes before this
    // function returns. The fourth argument is true for the two partitioning functions and false
    // for the three NIV ones.
    return RunF5FrameA(fn, nullptr, handle, true,
                       [&](ADAPTER* a) { return Get83620NicPartCfg(a, cfg); });
}

extern "C" TARVI_API uint32_t TarviSetNicPartCfg(uint32_t handle, TV_NIC_PART_CFG* cfg) {
    const ExportedCall call;
    constexpr const char* fn = "TarviSetNicPartCfg";
    LogMsg(TARVI_LOG_INFO, "Enter %s()\r\n", fn);
    if (cfg == nullptr) return NullRecord(fn, "pNicPart");
    // The caller's own record goes to the routine through a non-const pointer, with no copy taken
    // and no field checked here.
    return RunF5FrameA(fn, nullptr, handle, true,
                       [&](ADAPTER* a) { return Set83620NicPartCfg(a, cfg); });
}

extern "C" TARVI_API uint32_t TarviGetNivCfg(uint32_t handle, TV_NIV_CFG* cfg) {
    const ExportedCall call;
    constexpr const char* fn = "TarviGetNivCfg";
    LogMsg(TARVI_LOG_INFO, "Enter %s()\r\n", fn);
    if (cfg == nullptr) return NullRecord(fn, "pNicPart");
    // The frame's status is returned unchanged, so a caller sees frame failures and routine
    // failures through the same value.
    return RunF5FrameA(fn, nullptr, handle, false,
                       [&](ADAPTER* a) { return Get83620NivCfg(a, cfg); });
}

extern "C" TARVI_API uint32_t TarviSetNivCfg(uint32_t handle, TV_NIV_CFG* cfg) {
    const ExportedCall call;
    constexpr const char* fn = "TarviSetNivCfg";
    LogMsg(TARVI_LOG_INFO, "Enter %s()\r\n", fn);
    if (cfg == nullptr) return NullRecord(fn, "pNicPart");
    // As with the partitioning setter, the contents of cfg are left to the routine; only the
    // pointer has been checked.
    return RunF5FrameA(fn, nullptr, handle, false,
                       [&](ADAPTER* a) { return Set83620NivCfg(a, cfg); });
}

extern "C" TARVI_API uint32_t TarviGetNivPortProfile(uint32_t handle,
                                                     TV_NIV_PORT_PROFILE* profile) {
    const ExportedCall call;
    constexpr const char* fn = "TarviGetNivPortProfile";
    LogMsg(TARVI_LOG_INFO, "Enter %s()\r\n", fn);
    if (profile == nullptr) return NullRecord(fn, "pNivProfile");
    // This has the same shape as the configuration calls, but there is no matching setter for the
    // port profile among these functions.
    return RunF5FrameA(fn, nullptr, handle, false,
                     [&](ADAPTER* a) { return GetNivPortProfile(a, profile); });
}
