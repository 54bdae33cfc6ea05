// The exported diagnostics of family 2 adapters. Each function needs the caller's diagnostic
// session (frame B) and chooses its path by the adapter's driver: the ethtool drivers run the
// test themselves, the legacy driver on a Korrin3 chip through the library's engine.
#include <cstring>

#include "access/chip.h"
#include "config/ape.h"
#include "diag/driver_cycle.h"
#include "diag/engine.h"
#include "frame/driver.h"
#include "frame/frames.h"
#include "tarvi.h"

namespace {

constexpr u32 kLoopbackMac = 0;
constexpr u32 kLoopbackPhy = 1;
constexpr u32 kLoopbackExternal = 3;

void Enter(const char* fn) { LogMsg(TARVI_LOG_INFO, "Enter %s()", fn); }

u32 Finish(const char* fn, u32 status) {
    if (status == TARVI_OK) {
        LogMsg(TARVI_LOG_INFO, "%s() return TARVI_OK", fn);
    } else {
        LogMsg(TARVI_LOG_DEBUG, "%s() return %lu", fn, Ul(status));
    }
    return status;
}

// An engine routine's result, logged when it failed.
u32 Engine(const char* routine, u32 status) {
    if (status != TARVI_OK) LogMsg(TARVI_LOG_DIAG, "%s() return %lu", routine, Ul(status));
    return status;
}

// A test kind of the ethtool path: 0 when it ran and passed, else the function's failure code
// (a request that failed and a test that failed look alike).
u32 ByDriver(ADAPTER* adapter, u32 kind, u32 argument, u32 failure) {
    u64 result = 1;
    return PerformEthtoolTest(adapter, kind, argument, &result) && result == 0 ? TARVI_OK
                                                                               : failure;
}

// The ethtool path of a test the driver runs without an argument.
auto Driver(u32 kind, u32 failure) {
    return [kind, failure](ADAPTER* a) { return ByDriver(a, kind, 0, failure); };
}

// The ethtool path of a test the driver cannot run.
u32 Refused(ADAPTER*) { return TARVI_NOT_SUPPORTED_NIC; }

// The legacy path of a routine that takes only the adapter, its failure logged by its name.
auto Legacy(const char* routine, u32 (*run)(ADAPTER*)) {
    return [routine, run](ADAPTER* a) { return Engine(routine, run(a)); };
}

// What every function does around its test: the entry line, frame B into a private copy, the
// path by the adapter's driver (legacy only where legacy_ok takes the chip) and the result line.
template <class Ethtool, class LegacyPath>
u32 ByPath(const char* fn, u32 handle, Ethtool ethtool, LegacyPath legacy,
           int (*legacy_ok)(const ADAPTER*) = IsKorrin3) {
    Enter(fn);
    ADAPTER copy;
    u32 status = ValidateDiag(handle, &copy);
    if (status == TARVI_OK) {
        if (CanDoEthtool(&copy)) {
            status = ethtool(&copy);
        } else if (legacy_ok(&copy)) {
            status = legacy(&copy);
        } else {
            status = TARVI_NOT_SUPPORTED_NIC;
        }
    }
    return Finish(fn, status);
}

}  // namespace

extern "C" TARVI_API uint32_t TarviSuspendDriverEx(uint32_t handle) {
    const ExportedCall call;
    return ByPath(
        "TarviSuspendDriverEx", handle,
        [](ADAPTER* a) -> u32 {
            // The ethtool drivers stay up; only the management processor stops.
            if (IsKorrin3(a) && HasAPE(a) && ShutdownAPE(a) != TARVI_OK) {
                LogMsg(TARVI_LOG_DEBUG, "TarviSuspendDriverEx(): Unable to stop APE.");
                return TARVI_UNABLE_TO_SUSPEND;
            }
            return TARVI_OK;
        },
        Legacy("TarviSuspendDriverEx", K3diagSuspendDrv));
}

extern "C" TARVI_API uint32_t TarviResumeDriverEx(uint32_t handle) {
    const ExportedCall call;
    return ByPath(
        "TarviResumeDriverEx", handle,
        [](ADAPTER* a) -> u32 {
            // One failed restart of the management processor is tried again.
            if (IsKorrin3(a) && HasAPE(a) && ResetAPE(a) != TARVI_OK && ResetAPE(a) != TARVI_OK) {
                LogMsg(TARVI_LOG_DEBUG, "TarviResumeDriverEx: Unable to start APE.\n");
                return TARVI_FW_NOT_LOADED;
            }
            return TARVI_OK;
        },
        Legacy("TarviResumeDriverEx", K3diagResumeDriver));
}

extern "C" TARVI_API uint32_t TarviTestControlRegistersEx(uint32_t handle) {
    const ExportedCall call;
    return ByPath("TarviTestControlRegistersEx", handle,
                  Driver(ETHTOOL_TEST_REGISTERS, TARVI_REGISTER_TEST_FAILED),
                  Legacy("K3diagTestRegisters", K3diagTestRegisters));
}

extern "C" TARVI_API uint32_t TarviTestMIIRegistersEx(uint32_t handle) {
    const ExportedCall call;
    return ByPath("TarviTestMIIRegistersEx", handle,
                  Driver(ETHTOOL_TEST_MII, TARVI_MII_TEST_FAILED),
                  Legacy("K3diagTestMii", K3diagTestMii));
}

extern "C" TARVI_API uint32_t TarviTestInternalMemoryEx(uint32_t handle) {
    const ExportedCall call;
    return ByPath("TarviTestInternalMemoryEx", handle,
                  Driver(ETHTOOL_TEST_MEMORY, TARVI_MEMORY_TEST_FAILED),
                  Legacy("K3diagTestIntMemory", K3diagTestIntMemory));
}

extern "C" TARVI_API uint32_t TarviTestExternalMemoryEx(uint32_t handle, uint32_t size) {
    const ExportedCall call;
    return ByPath("TarviTestExternalMemoryEx", handle, Refused, [size](ADAPTER* a) {
        return Engine("K3diagTestExtMemory", K3diagTestExtMemory(a, size));
    });
}

extern "C" TARVI_API uint32_t TarviTestInterruptEx(uint32_t handle) {
    const ExportedCall call;
    return ByPath("TarviTestInterruptEx", handle,
                  Driver(ETHTOOL_TEST_INTERRUPT, TARVI_INTERRUPT_TEST_FAILED),
                  Legacy("K3diagTestInterrupt", K3diagTestInterrupt));
}

extern "C" TARVI_API uint32_t TarviTestLoopBackEx(uint32_t handle, uint32_t type) {
    const ExportedCall call;
    const char* const fn = "TarviTestLoopBackEx";
    Enter(fn);
    ADAPTER copy;
    u32 status = ValidateDiag(handle, &copy);
    if (status != TARVI_OK) return Finish(fn, status);
    if (IsQRNE(&copy) && type == kLoopbackMac) {
        LogMsg(TARVI_LOG_DIAG, "TarviTestLoopBackEx() QRNE does not support MAC loopback");
        return TARVI_NOT_SUPPORTED_NIC;
    }
    if (type != kLoopbackMac && type != kLoopbackPhy && type != kLoopbackExternal) {
        return Finish(fn, TARVI_INVALID_PARAMETER);
    }
    if (CanDoEthtool(&copy)) {
        if (type == kLoopbackExternal) {
            status = TARVI_NOT_SUPPORTED_NIC;
        } else {
            status = ByDriver(&copy,
                              type == kLoopbackMac ? ETHTOOL_TEST_MAC_LOOPBACK
                                                   : ETHTOOL_TEST_PHY_LOOPBACK,
                              0, TARVI_LOOPBACK_TEST_FAILED);
        }
    } else if (IsKorrin3(&copy)) {
        status = Engine("K3diagTestLoopBack", K3diagTestLoopBack(&copy, type));
    } else {
        status = TARVI_NOT_SUPPORTED_NIC;
    }
    return Finish(fn, status);
}

extern "C" TARVI_API uint32_t TarviTestCPUEx(uint32_t handle) {
    const ExportedCall call;
    return ByPath("TarviTestCPUEx", handle, Refused, Legacy("K3diagTestCPU", K3diagTestCPU));
}

extern "C" TARVI_API uint32_t TarviTestLEDsEx(uint32_t handle, uint32_t seconds) {
    const ExportedCall call;
    return ByPath(
        "TarviTestLEDsEx", handle,
        [seconds](ADAPTER* a) {
            return ByDriver(a, ETHTOOL_TEST_LEDS, seconds, TARVI_LED_TEST_FAILED);
        },
        // The user watches the LEDs; nothing more is logged.
        [seconds](ADAPTER* a) { return K3diagTestLEDs(a, seconds); });
}

extern "C" TARVI_API uint32_t TarviTestEEPROMEx(uint32_t handle) {
    const ExportedCall call;
    return ByPath("TarviTestEEPROMEx", handle, Driver(ETHTOOL_TEST_NVRAM, TARVI_EEPROM_TEST_FAILED),
                  Legacy("K3diagTestEEPROM", K3diagTestEEPROM));
}

extern "C" TARVI_API uint32_t TarviTestASF(uint32_t handle) {
    const ExportedCall call;
    return ByPath("TarviTestASF", handle, Refused, Legacy("K3DiagTestASF", K3DiagTestASF),
                  IsASFPossible);
}
