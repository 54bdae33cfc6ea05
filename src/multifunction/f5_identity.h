// Family 5 chips: their generations, the PCI function's place on the chip (function, path,
// port, external PHYs) and the chip registers that tell it.
#pragma once

#include "frame/adapter.h"

struct TV_VTRL_NIC_INFO_EX;

// Chip registers of the first memory window.
constexpr u32 F5_REG_FUNCTION_IDENTITY = 0x450000;
constexpr u32 MISC_REGISTERS_SHARED_MEM_ADDR = 0xA2B4;
constexpr u32 MISC_REG_GENERIC_CR_0 = 0xA460;  // shmem2 of path 0
constexpr u32 MISC_REG_GENERIC_CR_1 = 0xA464;  // shmem2 of path 1
constexpr u32 MISC_REGISTERS_SPIO = 0xA4FC;
constexpr u32 MISC_REG_PORT4MODE_EN_OVWR = 0xA720;
constexpr u32 MISC_REG_PORT4MODE_EN = 0xA750;
constexpr u32 F5_REG_PCIE_LINK_STATUS = 0x20BC;

// Shared-memory words of a port slot s (pf_id & 1).
constexpr u32 F5_SHMEM_PORT_CFG = 400;
constexpr u32 F5_SHMEM_EXT_PHY2_CFG = 412;
constexpr u32 F5_SHMEM_EXT_PHY_CFG = 436;
constexpr u32 F5_SHMEM_SLOT_STRIDE = 400;

// supported_flag bits kept here.
constexpr u32 F5_SUPPORTED_EXT_PHY = 0x1000;
constexpr u32 F5_SUPPORTED_PORT_CAPS = 0x1C0;

// 1 when the record is family 5 and its device id (chip_rev_id bits 31-16) is in the
// generation's table; M1x is M1 or M1_5.
int IsM1(const ADAPTER* adapter);
int IsM1_5(const ADAPTER* adapter);
int IsM1x(const ADAPTER* adapter);
int IsM2(const ADAPTER* adapter);
int IsM3(const ADAPTER* adapter);
// An SFP interface by the port configuration (M3) or the external PHY type.
int IsSFPInterface(const ADAPTER* adapter);
// A second external PHY behind the port.
int IsMultiPhy(const ADAPTER* adapter);

// One 32-bit word of the first memory window at base + offset; false when the read fails or
// the sum leaves the 32-bit offsets.
[[nodiscard]] bool ReadChipWord(ADAPTER* adapter, u32 base, u32 offset, u32* value);

// Fills pf_id, path_id, uMaxPhyPorts, port_num, port_cfg_word, ext_phy_config, ext_phy2_config
// and supported_flag bit 0x1000. 0, or 98 when a read fails; what was written before stays.
[[nodiscard]] u32 Identify83620Port(ADAPTER* adapter);

// The base of the path's shmem2 region into *base (0 first). 0, 36 before M2, 98.
[[nodiscard]] u32 GetShmemBase2(ADAPTER* adapter, u32* base);

u32 DEV83620_FUNC_NUM(const ADAPTER* adapter);
u32 DEV83620_PATH_NUM(const ADAPTER* adapter);
// 0 and the four-port flag; all ones when a register read fails.
[[nodiscard]] u32 DEV83620_is_4port(ADAPTER* adapter, u32* four_port);
// 0 and the port within the path (0 or 1; 0 first); the error of DEV83620_is_4port.
[[nodiscard]] u32 DEV83620_get_port_num(ADAPTER* adapter, u32* port);

// The PCIe link, the port identity and the port's capability bits into the record. The
// information record and the flag word are not used. 0, 98, or Identify83620Port's code.
[[nodiscard]] u32 ReadW62QmdDrvInfo(TV_VTRL_NIC_INFO_EX* info, ADAPTER* adapter, u32 reserved);
