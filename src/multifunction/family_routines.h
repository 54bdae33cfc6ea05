// The family 4 and family 5 routines that the inventory, NVRAM and configuration code hand
// those families to: port identity, driver data and permanent addresses, and the boot-agent and
// iSCSI boot settings of their NVRAM layouts.
#pragma once

#include "frame/adapter.h"
#include "tarvi.h"

struct TV_VTRL_NIC_INFO_EX;

// Family 5 port identity: pf_id, path_id, uMaxPhyPorts, port_num, the port and PHY
// configuration words and supported_flag bit 0x1000. 0 or 98.
[[nodiscard]] u32 Identify83620Port(ADAPTER* adapter);
// Family 5 PCIe link, port identity and capability bits; info and reserved are not used.
// 0, 98 or Identify83620Port's code.
[[nodiscard]] u32 ReadW62QmdDrvInfo(TV_VTRL_NIC_INFO_EX* info, ADAPTER* adapter, u32 reserved);
// Permanent and offload addresses: family 5 (also link speed and multi-function mode) and
// family 4 (also driver_loaded). 36 for another family.
[[nodiscard]] u32 Get83620PermMacAddr(ADAPTER* adapter);
[[nodiscard]] u32 GetVfx2PermMacAddr(ADAPTER* adapter);

// Family 5 boot-agent settings (TV_XBL_PARAMS versions 1 to 3) and the port's iSCSI boot
// configuration image (passed through in NVRAM order; a null buffer asks for the length).
[[nodiscard]] u32 Get83620XblCfg(ADAPTER* adapter, TV_XBL_PARAMS* params);
[[nodiscard]] u32 Set83620XblCfg(ADAPTER* adapter, const TV_XBL_PARAMS* params);
[[nodiscard]] u32 Get83620IscsiCfg(ADAPTER* adapter, u8* buffer, u32* length);
[[nodiscard]] u32 Set83620IscsiCfg(ADAPTER* adapter, const u8* buffer, u32 length);
