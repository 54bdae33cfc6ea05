// The family 4 and family 5 routines that the inventory, NVRAM and configuration code hand
// those families to: port identity, driver data and permanent addresses, the boot-agent, iSCSI
// boot and extended VPD settings of their NVRAM layouts, and the family 5 external PHY firmware
// download. The one header through which those lower floors reach this subsystem.
#pragma once

#include "frame/adapter.h"
#include "tarvi.h"

// Family 5: fills the port identity of the record (pf_id, path_id, uMaxPhyPorts, port_num,
// port_cfg_word, ext_phy_config, ext_phy2_config, bit 0x1000 of supported_flag). 0, or 98 when
// a register cannot be read.
[[nodiscard]] u32 Identify83620Port(ADAPTER* adapter);

// Family 4: refreshes pcie_speed, pcie_width, the port number and supported_flag of the live
// record. 0 (also without the shared-memory base), or 98 when a register read fails.
[[nodiscard]] u32 Read8364QmdDrvInfo(ADAPTER* adapter);

// Family 5: refreshes pcie_speed, pcie_width, the port identity and supported_flag of the live
// record. info (which it does not write; may be nullptr) and reserved are not used. 0, 98, or
// the port identification's status.
[[nodiscard]] u32 ReadW62QmdDrvInfo(TV_VTRL_NIC_INFO_EX* info, ADAPTER* adapter, u32 reserved);

// Family 4: updates bit 0x2000 of supported_flag, identifies the port and, but on 8396-class
// parts, writes the bus mode, clock and width words of info. reserved is not used. 0, 98, or
// the port identification's status.
[[nodiscard]] u32 W50GetVTRLNicInfo(TV_VTRL_NIC_INFO_EX* info, ADAPTER* adapter, u32 reserved);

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

// Family 5: downloads the firmware image (its 20-byte header and data, as the host passed them)
// into the port's external PHY of the image's kind, on a socket of its own and the copy's
// identity. 0, 106 (no socket), Identify83620Port's code, 36 (no PHY of the kind), 228, 229
// (an image the loader cannot take) or 230.
[[nodiscard]] u32 Write83620PhyFirmware(ADAPTER* adapter, const u8* image, u32 length);

// Family 4 boot-agent settings (TV_XBL_PARAMS versions 1 to 3, words 1 to 11) and the port's
// iSCSI boot configuration image (passed through in NVRAM order; a null buffer asks for the
// length, a short one answers 3 with the length kept, a failed lookup answers its code with the
// length 0; the setter wants the image's length exactly, else 5). 0, 54, 58, 235, or the code
// of a read or a verified write.
[[nodiscard]] u32 Get8364XblCfg(ADAPTER* adapter, TV_XBL_PARAMS* params);
[[nodiscard]] u32 Set8364XblCfg(ADAPTER* adapter, const TV_XBL_PARAMS* params);
[[nodiscard]] u32 Get8364IscsiCfg(ADAPTER* adapter, u8* buffer, u32* length);
[[nodiscard]] u32 Set8364IscsiCfg(ADAPTER* adapter, const u8* buffer, u32 length);

// Family 5 extended VPD image (type 0xA0000001), with the length rules of the iSCSI boot image
// on reading. The setter needs an image of that type already listed (its lookup's code
// otherwise, nothing written) and programs the caller's bytes as the new one into the extended
// directory: 0, or the programming's code, among them 238 when the main directory lists the
// type (a copy in the extended directory would never be read back), 239 and 241.
[[nodiscard]] u32 Get83620ExtVpd(ADAPTER* adapter, u8* buffer, u32* length);
[[nodiscard]] u32 Set83620ExtVpd(ADAPTER* adapter, const u8* buffer, u32 length);
