// Driver suspend and resume for the diagnostics and the management-firmware commit.
#include "diag/driver_cycle.h"

#include "access/regs.h"
#include "access/request.h"
#include "config/ape.h"
#include "frame/driver.h"
#include "platform/platform.h"
#include "tarvi.h"

namespace {

constexpr u32 kFwMailbox = 0xC00;  // non-zero once the ASF firmware runs
// With the 1 ms sleep after each silent poll, the wait lasts about 1.5 s plus the time of the
// reads.
constexpr u32 kMailboxPolls = 1500;
constexpr useconds_t kMailboxPollUs = 1000;
constexpr useconds_t kDisabledPauseUs = 500000;
constexpr unsigned kUnreadablePauseS = 3;

// An ethtool driver: the interface down (mode 0) or up (1) through the inventory API.
u32 SwitchInterface(ADAPTER* adapter, u32 mode, const char* fn) {
    uint32_t handle = 0;
    u32 status = TarviGetHandleByServiceName(adapter->service_name, &handle);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "%s: TarviGetHandleByServiceName() failed! %u\n", fn, status);
        return status;
    }
    status = TarviEnableDevice(handle, mode);
    LogMsg(TARVI_LOG_DEBUG, "%s: TarviEnableDevice() returned %u\n", fn, status);
    return status;
}

// The legacy driver's answer to its request, then the wait for the ASF firmware it restarts.
u32 LegacyCycle(ADAPTER* adapter, bool done, const char* done_text, const char* refused_text,
                u32 refused) {
    if (!done) {
        LogMsg(TARVI_LOG_DEBUG, "%s", refused_text);
        return refused;
    }
    LogMsg(TARVI_LOG_INFO, "%s", done_text);
    if (WaitFirmwareLoaded(adapter) != 0) return TARVI_OK;
    LogMsg(TARVI_LOG_DEBUG, "Firmware is not loaded.");
    return TARVI_FW_NOT_LOADED;
}

}  // namespace

// Only a timeout answers 0. A result of 1 means the caller may go on, not that the firmware is
// known to run, since unreadable words and disabled firmware give it too.
int WaitFirmwareLoaded(ADAPTER* adapter) {
    u32 option = 0;
    if (K3MemRd(adapter, FW_OPTION_WORD, &option) == 0) {
        LogMsg(TARVI_LOG_DEBUG, "WaitFirmwareLoaded() K3MemRd() failed");
        (void)plat::sleep(kUnreadablePauseS);
        return 1;
    }
    // With the firmware disabled there is nothing to poll for, so a fixed half-second pause
    // replaces the wait.
    if ((option & FW_OPTION_ENABLED) == 0) {
        (void)plat::usleep(kDisabledPauseUs);
        LogMsg(TARVI_LOG_DEBUG, "WaitFirmwareLoaded() ASF disabled");
        return 1;
    }
    LogMsg(TARVI_LOG_DEBUG, "WaitFirmwareLoaded() ASF enabled");
    for (u32 i = 0; i < kMailboxPolls; ++i) {
        u32 mailbox = 0;
        if (K3MemRd(adapter, kFwMailbox, &mailbox) == 0) {
            LogMsg(TARVI_LOG_DEBUG, "WaitFirmwareLoaded() K3MemRd() failed");
            (void)plat::sleep(kUnreadablePauseS);
            return 1;
        }
        // The mailbox is read before each sleep, so firmware that is already up is noticed without
        // delay; one found at the fifth poll has cost four sleeps, about 4 ms.
        if (mailbox != 0) {
            LogMsg(TARVI_LOG_DEBUG, "WaitFirmwareLoaded() ASF FW is up now!");
            return 1;
        }
        (void)plat::usleep(kMailboxPollUs);
    }
    LogMsg(TARVI_LOG_DEBUG, "WaitFirmwareLoaded() wait ASF FW timeout");
    return 0;
}

u32 K3diagSuspendDrv(ADAPTER* adapter) {
    // The ethtool path returns the interface switch's code directly and makes no firmware wait.
    if (CanDoEthtool(adapter)) return SwitchInterface(adapter, 0, "K3diagSuspendDrv");
    return LegacyCycle(adapter, SuspendDrv(adapter) != 0, "Driver suspended.",
                       "Unable to stop the driver.", TARVI_UNABLE_TO_SUSPEND);
}

u32 K3diagResumeDriver(ADAPTER* adapter) {
    // Same split as in K3diagSuspendDrv, with mode 1 to bring the interface up.
    if (CanDoEthtool(adapter)) return SwitchInterface(adapter, 1, "K3diagResumeDriver");
    return LegacyCycle(adapter, ResumeDrv(adapter) != 0, "Driver resumed.",
                       "Unable to start the driver.", TARVI_UNABLE_TO_RESUME);
}
