// Diag mode and the two internal CPUs: halting them before the tests touch registers or memory,
// and the reset the CPU test needs on the 8327 chip.
#include "access/chip.h"
#include "access/regs.h"
#include "diag/engine.h"
#include "diag/registers.h"
#include "frame/drvinfo.h"
#include "platform/platform.h"

namespace {

// Bounds the tries of both Halt and ResetCPURx. Halt sleeps 1 ms after each failed try, so it
// gives up after roughly 100 ms plus the register accesses; ResetCPURx makes its tries back to
// back.
constexpr u32 kHaltTries = 100;
constexpr u32 kAutonegPolls = 30;
constexpr u32 kAutonegRunning = 0x80000000u;
constexpr u32 kFibre = 4;

// The registers of one CPU and the words of its halt.
struct CpuRegs {
    u32 mode;
    u32 state;
    u32 clock_disabled;  // bit of K3_PCI_CLKCTRL
    // Halt serves both CPUs, so each log text is held here in full and names the public function
    // that was called.
    const char* halting;
    const char* clock_text;
    const char* state_clear_failed;
    const char* mode_failed;
    const char* state_failed;
    const char* cannot_halt;
    // Returned only when all tries are used up. A failed register access gives
    // TARVI_DRIVER_IO_FAILED for either CPU, so callers can tell the two cases apart.
    u32 halt_failed;
};

constexpr CpuRegs kRx = {K3_RX_CPU_MODE,
                         K3_RX_CPU_STATE,
                         K3_PCI_CLKCTRL_RXCPU_CLK_DISABLE,
                         "HaltCPURx() halting RX-CPU/CPUA\r\n",
                         "HaltCPURx() K3_PCI_CLKCTRL_RXCPU_CLK_DISABLE",
                         "HaltCPURx() K3RegWr() K3_RX_CPU_STATE failed",
                         "HaltCPURx() K3RegWr() K3_RX_CPU_MODE failed",
                         "HaltCPURx() K3_RX_CPU_STATE failed",
                         "HaltCPURx() Cannot halt RX CPU",
                         TARVI_RX_CPU_HALT_FAILED};

constexpr CpuRegs kTx = {K3_TX_CPU_MODE,
                         K3_TX_CPU_STATE,
                         K3_PCI_CLKCTRL_TXCPU_CLK_DISABLE,
                         "HaltCPUTx() halting TX-CPU/CPUB\r\n",
                         "HaltCPUTx() K3_PCI_CLKCTRL_TXCPU_CLK_DISABLE",
                         "HaltCPUTx() K3RegWr() K3_TX_CPU_STATE failed",
                         "HaltCPUTx() K3RegWr() K3_TX_CPU_MODE failed",
                         "HaltCPUTx() K3_TX_CPU_STATE failed",
                         "HaltCPUTx() Cannot halt TX CPU",
                         TARVI_TX_CPU_HALT_FAILED};

// Repeats clear, halt request and check until the halted bit shows. Any failed write, or a failed
// read of the state, ends it at once instead of using up a try.
u32 Halt(ADAPTER* adapter, const CpuRegs& cpu, bool fast_boot_pc) {
    LogMsg(TARVI_LOG_DIAG, "%s", cpu.halting);
    u32 clock = 0;
    // A CPU whose clock is off cannot run, so it counts as halted. A failed read of the clock
    // register is not an error here: the halt is then simply attempted.
    if (K3RegRd(adapter, K3_PCI_CLKCTRL, &clock) && (clock & cpu.clock_disabled) != 0) {
        LogMsg(TARVI_LOG_DIAG, "%s", cpu.clock_text);
        return TARVI_OK;
    }
    // The text can name HaltCPURx outright because HaltCPUTx passes false and never gets here.
    if (fast_boot_pc && !K3RegWr(adapter, GRC_MISC_FASTBOOTPC, 0)) {
        LogMsg(TARVI_LOG_DIAG, "HaltCPURx() K3RegWr() GRC_MISC_FASTBOOTPC failed");
        return TARVI_DRIVER_IO_FAILED;
    }
    for (u32 i = 0; i < kHaltTries; ++i) {
        // The state is cleared on each try, before the halt request, so that a halted bit seen
        // below belongs to this request and not to an earlier one.
        if (!K3RegWr(adapter, cpu.state, 0xFFFFFFFFu)) {
            LogMsg(TARVI_LOG_DIAG, "%s", cpu.state_clear_failed);
            return TARVI_DRIVER_IO_FAILED;
        }
        if (!K3RegWr(adapter, cpu.mode, K3_CPU_MODE_HALT)) {
            LogMsg(TARVI_LOG_DIAG, "%s", cpu.mode_failed);
            return TARVI_DRIVER_IO_FAILED;
        }
        u32 state = 0;
        if (!K3RegRd(adapter, cpu.state, &state)) {
            LogMsg(TARVI_LOG_DIAG, "%s", cpu.state_failed);
            return TARVI_DRIVER_IO_FAILED;
        }
        if ((state & K3_CPU_STATE_HALTED) != 0) return TARVI_OK;
        (void)plat::usleep(1000);
    }
    LogMsg(TARVI_LOG_DIAG, "%s", cpu.cannot_halt);
    return cpu.halt_failed;
}

// The chips whose receive CPU starts from the fast-boot program counter.
bool HasFastBootPc(const ADAPTER* adapter) {
    return Is8367(adapter) || Is8313(adapter) || Is8347(adapter);
}

}  // namespace

int InDiagMode(ADAPTER* adapter) {
    DRV_INFO info{};
    // An unreadable information file counts as not suspended, so a test that asks for diag mode
    // refuses to run.
    if (!GetDrvInfo(adapter, &info, sizeof info)) return 0;
    return info.state == DRV_STATE_SUSPENDED ? 1 : 0;
}

u32 HaltCPURx(ADAPTER* adapter) { return Halt(adapter, kRx, HasFastBootPc(adapter)); }

u32 HaltCPUTx(ADAPTER* adapter) { return Halt(adapter, kTx, false); }

u32 ResetCPURx(ADAPTER* adapter) {
    LogMsg(TARVI_LOG_DIAG, "ResetCPURx() Resetting RX-CPU/CPUA\r\n");
    // Stays 0 if the read fails, so the reset goes ahead. With the clock off the function returns
    // before the reset and also before UnlockFlash.
    u32 clock = 0;
    (void)K3RegRd(adapter, K3_PCI_CLKCTRL, &clock);
    if ((clock & K3_PCI_CLKCTRL_RXCPU_CLK_DISABLE) != 0) {
        LogMsg(TARVI_LOG_DIAG, "ResetCPURx() K3_PCI_CLKCTRL_RXCPU_CLK_DISABLE\r\n");
        return TARVI_OK;
    }
    if (HasFastBootPc(adapter)) (void)K3RegWr(adapter, GRC_MISC_FASTBOOTPC, 0);
    (void)K3RegWr(adapter, K3_RX_CPU_MODE, K3_CPU_MODE_RESET);
    // The reset is written once, ahead of this loop; the tries only repeat clear, halt and check.
    // An unreadable state just costs one try.
    for (u32 i = 0; i < kHaltTries; ++i) {
        (void)K3RegWr(adapter, K3_RX_CPU_STATE, 0xFFFFFFFFu);
        (void)K3RegWr(adapter, K3_RX_CPU_MODE, K3_CPU_MODE_HALT);
        u32 state = 0;
        if (K3RegRd(adapter, K3_RX_CPU_STATE, &state) && (state & K3_CPU_STATE_HALTED) != 0) {
            (void)UnlockFlash(adapter, FLASH_UNLOCK_VALUE);
            return TARVI_OK;
        }
    }
    return TARVI_RX_CPU_HALT_FAILED;
}

u32 StopCPU(ADAPTER* adapter) {
    if (Is8362(adapter)) {
        DRV_INFO info{};
        if (GetDrvInfo(adapter, &info, sizeof info) && info.media_type == kFibre) {
            // Declared outside the loop so that its final value tells the two exits apart: below
            // kAutonegPolls the wait ended by itself, equal to it the time ran out. A failed
            // memory read counts as still running.
            u32 i = 0;
            for (; i < kAutonegPolls; ++i) {
                u32 word = 0;
                if (K3MemRd(adapter, NIC_MEM_AUTONEG, &word) && (word & kAutonegRunning) == 0) {
                    break;
                }
                (void)plat::usleep(1000);
            }
            // Running out of time only logs a warning; the CPUs are halted all the same.
            if (i == kAutonegPolls) {
                LogMsg(TARVI_LOG_DIAG,
                       "Warning: Autoneg process is still going on before halting CPU\r\n");
            }
        }
    }
    LogMsg(TARVI_LOG_DIAG, "StopCPU() stopping CPU\r\n");
    if (!Is8327(adapter)) {
        // The transmit CPU goes first. If it does not halt, the receive CPU is left as it was and
        // the flash is not unlocked.
        if (const u32 status = HaltCPUTx(adapter); status != TARVI_OK) return status;
    }
    if (const u32 status = HaltCPURx(adapter); status != TARVI_OK) return status;
    (void)UnlockFlash(adapter, FLASH_UNLOCK_VALUE);
    return TARVI_OK;
}
