// The exported partitioning and virtualisation functions: frame A on a copy of the listed record,
// a diagnostic session opened for the call when the caller holds none, then the family 5 routine.
#include <cstdint>

#include "access/interface.h"
#include "frame/frames.h"
#include "offload/nic_part.h"
#include "offload/niv.h"

namespace {

enum class UpCheck : bool { No = false, Yes = true };

template <class Routine>
u32 VirtFrame(const char* fn, u32 handle, UpCheck up_check, Routine routine) {
    ADAPTER copy;
    FrameA frame(&copy);
    if (const u32 status = frame.Lookup(handle); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "%s() CanDoDiag() failed, return %lu\r\n", fn, Ul(status));
        return status;
    }
    if (up_check == UpCheck::Yes) {
        u32 up = 0;
        (void)GetIfconfigInfo(copy.service_name, &up);
        if (up == 0) {
            LogMsg(TARVI_LOG_DEBUG,
                   "%s() The device is not up and running, can't access NVRAM through Ethtool.\r\n",
                   fn);
            return TARVI_DEVICE_NOT_UP;
        }
    }
    if (const u32 status = frame.OpenSession(); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "%s() TarviInitDiag() failed (%lu)\r\n", fn, Ul(status));
        return status;
    }
    if (copy.adapter.nic_type != NIC_TYPE_83620) {
        LogMsg(TARVI_LOG_DEBUG, "%s() not supported NIC card\r\n", fn);
        return TARVI_NOT_SUPPORTED_NIC;
    }
    const u32 status = routine(&copy);
    if (status == TARVI_OK) {
        LogMsg(TARVI_LOG_INFO, "%s() return TARVI_OK\r\n", fn);
    } else {
        LogMsg(TARVI_LOG_DEBUG, "%s() return %lu\r\n", fn, Ul(status));
    }
    return status;
}

u32 NullRecord(const char* fn, const char* what) {
    LogMsg(TARVI_LOG_DEBUG, "%s() %s=NULL\r\n", fn, what);
    return TARVI_INVALID_PARAMETER;
}

}  // namespace

extern "C" TARVI_API uint32_t TarviGetNicPartCfg(uint32_t handle, TV_NIC_PART_CFG* cfg) {
    const ExportedCall call;
    constexpr const char* fn = "TarviGetNicPartCfg";
    LogMsg(TARVI_LOG_INFO, "Enter %s()\r\n", fn);
    if (cfg == nullptr) return NullRecord(fn, "pNicPart");
    return VirtFrame(fn, handle, UpCheck::Yes, [&](ADAPTER* a) { return Get83620NicPartCfg(a, cfg); });
}

extern "C" TARVI_API uint32_t TarviSetNicPartCfg(uint32_t handle, TV_NIC_PART_CFG* cfg) {
    const ExportedCall call;
    constexpr const char* fn = "TarviSetNicPartCfg";
    LogMsg(TARVI_LOG_INFO, "Enter %s()\r\n", fn);
    if (cfg == nullptr) return NullRecord(fn, "pNicPart");
    return VirtFrame(fn, handle, UpCheck::Yes, [&](ADAPTER* a) { return Set83620NicPartCfg(a, cfg); });
}

extern "C" TARVI_API uint32_t TarviGetNivCfg(uint32_t handle, TV_NIV_CFG* cfg) {
    const ExportedCall call;
    constexpr const char* fn = "TarviGetNivCfg";
    LogMsg(TARVI_LOG_INFO, "Enter %s()\r\n", fn);
    if (cfg == nullptr) return NullRecord(fn, "pNicPart");
    return VirtFrame(fn, handle, UpCheck::No, [&](ADAPTER* a) { return Get83620NivCfg(a, cfg); });
}

extern "C" TARVI_API uint32_t TarviSetNivCfg(uint32_t handle, TV_NIV_CFG* cfg) {
    const ExportedCall call;
    constexpr const char* fn = "TarviSetNivCfg";
    LogMsg(TARVI_LOG_INFO, "Enter %s()\r\n", fn);
    if (cfg == nullptr) return NullRecord(fn, "pNicPart");
    return VirtFrame(fn, handle, UpCheck::No, [&](ADAPTER* a) { return Set83620NivCfg(a, cfg); });
}

extern "C" TARVI_API uint32_t TarviGetNivPortProfile(uint32_t handle,
                                                     TV_NIV_PORT_PROFILE* profile) {
    const ExportedCall call;
    constexpr const char* fn = "TarviGetNivPortProfile";
    LogMsg(TARVI_LOG_INFO, "Enter %s()\r\n", fn);
    if (profile == nullptr) return NullRecord(fn, "pNivProfile");
    return VirtFrame(fn, handle, UpCheck::No,
                     [&](ADAPTER* a) { return GetNivPortProfile(a, profile); });
}
