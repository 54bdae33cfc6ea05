// Frame A of the exported family 5 NVRAM functions: the lookup into a copy, the interface-up test
// where the NVRAM is reached through the driver, a session opened unless the caller holds one,
// the family, then the routine on the copy. The session opened here is closed when the frame
// ends.
#pragma once

#include "access/interface.h"
#include "frame/frames.h"

// `routine_name` names the routine in the failure line; without it the line gives the code
// alone.
template <class Routine>
u32 RunF5FrameA(const char* fn, const char* routine_name, u32 handle, bool needs_up,
                Routine routine) {
    ADAPTER copy;
    FrameA frame(&copy);
    if (const u32 status = frame.Lookup(handle); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "%s() CanDoDiag() failed, return %lu\r\n", fn, Ul(status));
        return status;
    }
    if (needs_up) {
        u32 up = 0;
        (void)GetIfconfigInfo(copy.service_name, &up);
        if (up == 0) {
            LogMsg(TARVI_LOG_DEBUG,
                   "%s: The device is not up and running, can't access NVRAM through "
                   "Ethtool.\r\n",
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
    } else if (routine_name != nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "%s() %s() failed (%lu)\r\n", fn, routine_name, Ul(status));
    } else {
        LogMsg(TARVI_LOG_DEBUG, "%s() return %lu\r\n", fn, Ul(status));
    }
    return status;
}
