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

// The tests that take nothing but the adapter: the kind of the ethtool path, its failure code,
// and the engine's routine.
enum class EngineTest { Registers, Mii, InternalMemory, Interrupt, Nvram };
struct AdapterTestInfo {
    const char* fn;
    EngineTest test;
    const char* routine;
    u32 kind;
    u32 failure;
};
constexpr AdapterTestInfo kRegisterTest = {"TarviTestControlRegistersEx", EngineTest::Registers,
                                           "K3diagTestRegisters", ETHTOOL_TEST_REGISTERS,
                                           TARVI_REGISTER_TEST_FAILED};
constexpr AdapterTestInfo kMiiTest = {"TarviTestMIIRegistersEx", EngineTest::Mii, "K3diagTestMii",
                                      ETHTOOL_TEST_MII, TARVI_MII_TEST_FAILED};
constexpr AdapterTestInfo kInternalMemoryTest = {
    "TarviTestInternalMemoryEx", EngineTest::InternalMemory, "K3diagTestIntMemory",
    ETHTOOL_TEST_MEMORY, TARVI_MEMORY_TEST_FAILED};
constexpr AdapterTestInfo kInterruptTest = {"TarviTestInterruptEx", EngineTest::Interrupt,
                                            "K3diagTestInterrupt", ETHTOOL_TEST_INTERRUPT,
                                            TARVI_INTERRUPT_TEST_FAILED};
constexpr AdapterTestInfo kNvramTest = {"TarviTestEEPROMEx", EngineTest::Nvram, "K3diagTestEEPROM",
                                        ETHTOOL_TEST_NVRAM, TARVI_EEPROM_TEST_FAILED};

u32 RunEngine(EngineTest test, ADAPTER* adapter) {
    switch (test) {
        case EngineTest::Registers: return K3diagTestRegisters(adapter);
        case EngineTest::Mii: return K3diagTestMii(adapter);
        case EngineTest::InternalMemory: return K3diagTestIntMemory(adapter);
        case EngineTest::Interrupt: return K3diagTestInterrupt(adapter);
        case EngineTest::Nvram: break;
    }
    return K3diagTestEEPROM(adapter);
}

u32 AdapterTest(const AdapterTestInfo& t, u32 handle) {
    Enter(t.fn);
    ADAPTER copy;
    u32 status = ValidateDiag(handle, &copy);
    if (status != TARVI_OK) return Finish(t.fn, status);
    if (CanDoEthtool(&copy)) {
        status = ByDriver(&copy, t.kind, 0, t.failure);
    } else if (IsKorrin3(&copy)) {
        status = Engine(t.routine, RunEngine(t.test, &copy));
    } else {
        status = TARVI_NOT_SUPPORTED_NIC;
    }
    return Finish(t.fn, status);
}

}  // namespace

extern "C" TARVI_API uint32_t TarviSuspendDriverEx(uint32_t handle) {
    const ExportedCall call;
    const char* const fn = "TarviSuspendDriverEx";
    Enter(fn);
    ADAPTER copy;
    u32 status = ValidateDiag(handle, &copy);
    if (status != TARVI_OK) return Finish(fn, status);
    if (CanDoEthtool(&copy)) {
        // The ethtool drivers stay up; only the management processor stops.
        if (IsKorrin3(&copy) && HasAPE(&copy) && ShutdownAPE(&copy) != TARVI_OK) {
            LogMsg(TARVI_LOG_DEBUG, "TarviSuspendDriverEx(): Unable to stop APE.");
            status = TARVI_UNABLE_TO_SUSPEND;
        }
    } else if (IsKorrin3(&copy)) {
        status = Engine(fn, K3diagSuspendDrv(&copy));
    } else {
        status = TARVI_NOT_SUPPORTED_NIC;
    }
    return Finish(fn, status);
}

extern "C" TARVI_API uint32_t TarviResumeDriverEx(uint32_t handle) {
    const ExportedCall call;
    const char* const fn = "TarviResumeDriverEx";
    Enter(fn);
    ADAPTER copy;
    u32 status = ValidateDiag(handle, &copy);
    if (status != TARVI_OK) return Finish(fn, status);
    if (CanDoEthtool(&copy)) {
        if (IsKorrin3(&copy) && HasAPE(&copy) && ResetAPE(&copy) != TARVI_OK &&
            ResetAPE(&copy) != TARVI_OK) {
            LogMsg(TARVI_LOG_DEBUG, "TarviResumeDriverEx: Unable to start APE.\n");
            status = TARVI_FW_NOT_LOADED;
        }
    } else if (IsKorrin3(&copy)) {
        status = Engine(fn, K3diagResumeDriver(&copy));
    } else {
        status = TARVI_NOT_SUPPORTED_NIC;
    }
    return Finish(fn, status);
}

extern "C" TARVI_API uint32_t TarviTestControlRegistersEx(uint32_t handle) {
    const ExportedCall call;
    return AdapterTest(kRegisterTest, handle);
}

extern "C" TARVI_API uint32_t TarviTestMIIRegistersEx(uint32_t handle) {
    const ExportedCall call;
    return AdapterTest(kMiiTest, handle);
}

extern "C" TARVI_API uint32_t TarviTestInternalMemoryEx(uint32_t handle) {
    const ExportedCall call;
    return AdapterTest(kInternalMemoryTest, handle);
}

extern "C" TARVI_API uint32_t TarviTestExternalMemoryEx(uint32_t handle, uint32_t size) {
    const ExportedCall call;
    const char* const fn = "TarviTestExternalMemoryEx";
    Enter(fn);
    ADAPTER copy;
    u32 status = ValidateDiag(handle, &copy);
    if (status != TARVI_OK) return Finish(fn, status);
    if (CanDoEthtool(&copy)) {
        status = TARVI_NOT_SUPPORTED_NIC;
    } else if (IsKorrin3(&copy)) {
        status = Engine("K3diagTestExtMemory", K3diagTestExtMemory(&copy, size));
    } else {
        status = TARVI_NOT_SUPPORTED_NIC;
    }
    return Finish(fn, status);
}

extern "C" TARVI_API uint32_t TarviTestInterruptEx(uint32_t handle) {
    const ExportedCall call;
    return AdapterTest(kInterruptTest, handle);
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
    const char* const fn = "TarviTestCPUEx";
    Enter(fn);
    ADAPTER copy;
    u32 status = ValidateDiag(handle, &copy);
    if (status != TARVI_OK) return Finish(fn, status);
    if (CanDoEthtool(&copy)) {
        status = TARVI_NOT_SUPPORTED_NIC;
    } else if (IsKorrin3(&copy)) {
        status = Engine("K3diagTestCPU", K3diagTestCPU(&copy));
    } else {
        status = TARVI_NOT_SUPPORTED_NIC;
    }
    return Finish(fn, status);
}

extern "C" TARVI_API uint32_t TarviTestLEDsEx(uint32_t handle, uint32_t seconds) {
    const ExportedCall call;
    const char* const fn = "TarviTestLEDsEx";
    Enter(fn);
    ADAPTER copy;
    u32 status = ValidateDiag(handle, &copy);
    if (status != TARVI_OK) return Finish(fn, status);
    if (CanDoEthtool(&copy)) {
        status = ByDriver(&copy, ETHTOOL_TEST_LEDS, seconds, TARVI_LED_TEST_FAILED);
    } else if (IsKorrin3(&copy)) {
        status = K3diagTestLEDs(&copy, seconds);  // the user watches; nothing more is logged
    } else {
        status = TARVI_NOT_SUPPORTED_NIC;
    }
    return Finish(fn, status);
}

extern "C" TARVI_API uint32_t TarviTestEEPROMEx(uint32_t handle) {
    const ExportedCall call;
    return AdapterTest(kNvramTest, handle);
}

extern "C" TARVI_API uint32_t TarviTestASF(uint32_t handle) {
    const ExportedCall call;
    const char* const fn = "TarviTestASF";
    Enter(fn);
    ADAPTER copy;
    u32 status = ValidateDiag(handle, &copy);
    if (status != TARVI_OK) return Finish(fn, status);
    if (CanDoEthtool(&copy)) {
        status = TARVI_NOT_SUPPORTED_NIC;
    } else if (IsASFPossible(&copy)) {
        status = Engine("K3DiagTestASF", K3DiagTestASF(&copy));
    } else {
        status = TARVI_NOT_SUPPORTED_NIC;
    }
    return Finish(fn, status);
}
