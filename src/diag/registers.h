// Chip registers and internal-memory words of family 2 chips that the diagnostics use.
#pragma once

#include "frame/types.h"

// PCI clock control (in the configuration-space mirror): the CPUs' clock-disable bits.
inline constexpr u32 K3_PCI_CLKCTRL = 0x74;
inline constexpr u32 K3_PCI_CLKCTRL_RXCPU_CLK_DISABLE = 0x400;
inline constexpr u32 K3_PCI_CLKCTRL_TXCPU_CLK_DISABLE = 0x800;

inline constexpr u32 MAC_CTRL_REG_MODE = 0x400;
inline constexpr u32 K3_LED_CTRL = 0x40C;
inline constexpr u32 MEMARBITER_MODE = 0x4000;

// The two CPUs: mode, state, program counter and hardware breakpoint.
inline constexpr u32 K3_RX_CPU_MODE = 0x5000;
inline constexpr u32 K3_RX_CPU_STATE = 0x5004;
inline constexpr u32 K3_RX_CPU_PC = 0x501C;
inline constexpr u32 K3_RX_CPU_HARDWARE_BP = 0x5034;
inline constexpr u32 K3_TX_CPU_MODE = 0x5400;
inline constexpr u32 K3_TX_CPU_STATE = 0x5404;
inline constexpr u32 K3_TX_CPU_PC = 0x541C;
inline constexpr u32 K3_TX_CPU_HARDWARE_BP = 0x5434;
inline constexpr u32 K3_CPU_MODE_RESET = 0x1;
inline constexpr u32 K3_CPU_MODE_HALT = 0x400;
inline constexpr u32 K3_CPU_STATE_HALTED = 0x400;
// Scratch memory of the CPUs in register space, and the 8327-class CPU memory in NIC memory.
inline constexpr u32 K3_RX_CPU_SCRATCH = 0x30000;
inline constexpr u32 K3_TX_CPU_SCRATCH = 0x34000;
inline constexpr u32 K3_8327_CPU_MEMORY = 0x10000;

inline constexpr u32 GRC_MISC_FASTBOOTPC = 0x6894;
inline constexpr u32 GRC_RXCPU_EVENT_REG = 0x6810;
inline constexpr u32 GRC_TXCPU_EVENT_REG = 0x6820;
inline constexpr u32 FLASH_UNLOCK_VALUE = 0xF0;

// NIC memory words of the firmware.
inline constexpr u32 NIC_MEM_AUTONEG = 0x5B0;     // 8362 fibre: bit 31 while autonegotiation runs
inline constexpr u32 NIC_MEM_FW_OPTIONS = 0xB58;  // bit 0x80: ASF firmware enabled
inline constexpr u32 NIC_MEM_FW_MAILBOX = 0xC00;  // non-zero once the firmware runs

// The SMBus/ASF block.
inline constexpr u32 SMBUS_CTRL_REG = 0x6C00;
inline constexpr u32 SMBUS_IN_REG = 0x6C04;
inline constexpr u32 SMBUS_OUT_REG = 0x6C08;
inline constexpr u32 SMBUS_WATCHDOG_TIMER_REG = 0x6C0C;
inline constexpr u32 SMBUS_POLL_HEARTBEAT_TIMER_REG = 0x6C10;
inline constexpr u32 SMBUS_POLL_ASF_TIMER_REG = 0x6C14;
inline constexpr u32 SMBUS_POLL_LEGACY_TIMER_REG = 0x6C18;
inline constexpr u32 SMBUS_RETRANSMISSION_TIMER_REG = 0x6C1C;
inline constexpr u32 SMBUS_TIMESTAMP_COUNTER_REG = 0x6C20;
inline constexpr u32 SMBUS_CTRL_ASF_RST = 0x01;
inline constexpr u32 SMBUS_CTRL_TSC_EN = 0x02;
inline constexpr u32 SMBUS_CTRL_WATCHDOG = 0x04;
inline constexpr u32 SMBUS_CTRL_HEARTBEAT = 0x08;
inline constexpr u32 SMBUS_CTRL_PA_TO = 0x10;
inline constexpr u32 SMBUS_CTRL_POLL_LEGACY = 0x20;
inline constexpr u32 SMBUS_CTRL_RETRANSMISSION = 0x40;
inline constexpr u32 RX_EVENT_BITS = 0x150AB;
inline constexpr u32 V8327_ASF_EVENT_BITS = 0x15AB;
inline constexpr u32 TX_EVENT_BITS = 0x50AE;
// The event-register bit that each ASF event number sets.
inline constexpr u32 ASF_EVENT_BIT[16] = {0, 1, 2, 3, 5, 7, 12, 14, 0, 1, 3, 5, 7, 12, 14, 16};
