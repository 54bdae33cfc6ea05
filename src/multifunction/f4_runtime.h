// The run-time fields of a family 4 adapter record: PCIe link, capability bits and the PCI bus,
// from the chip's registers, its shared memory and the configuration-space copy.
#pragma once

#include "frame/adapter.h"
#include "tarvi.h"

constexpr u32 F4_REG_CHIP_ID = 0x808;
constexpr u32 F4_REG_FLASH_CONFIG = 0x6414;
constexpr u32 F4_REG_CAPABILITY = 0x40C;
constexpr u32 F4_REG_SHMEM_SIGNATURE = 0x160000;
constexpr u32 F4_REG_SHMEM_BASES = 0x160004;  // one word per port
constexpr u32 F4_SHMEM_DEFAULT = 0x167C00;
constexpr u32 F4_SHMEM_PORT_CAPS = 0x1C8;
constexpr u32 F4_CLASS_8396 = 0x8396;
constexpr u32 F4_CLASS_8329 = 0x8329;

// The port's shared-memory base into *base. 0 or 98.
[[nodiscard]] u32 Get8364ShareMemBaseAddr(ADAPTER* adapter, u32* base);
// The bus type, clock code and bus width of the record from the configuration-space copy
// (when there is one of 256 bytes; else nothing is written). Always 0.
[[nodiscard]] u32 Get8364PciBusInfo(const ADAPTER* adapter, TV_VTRL_NIC_INFO_EX* info);
