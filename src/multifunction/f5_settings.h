// The per-port settings that a family 5 NVRAM keeps: the iSCSI and FCoE boot configuration
// images, the boot agent, DCB, function-level reset and the storage personality.
#pragma once

#include "frame/adapter.h"
#include "tarvi.h"

// The port's iSCSI or FCoE boot configuration image, passed through in NVRAM order. The
// getters with a null buffer report only the length; a length below the image's answers 3
// (length kept); a failed lookup answers its code with the length 0. The setters want the
// image's length exactly (5 otherwise, nothing written) and leave the buffer as given.
[[nodiscard]] u32 Get83620IscsiCfg(ADAPTER* adapter, u8* buffer, u32* length);
[[nodiscard]] u32 Set83620IscsiCfg(ADAPTER* adapter, const u8* buffer, u32 length);
[[nodiscard]] u32 Get83620FcoeCfg(ADAPTER* adapter, u8* buffer, u32* length);
[[nodiscard]] u32 Set83620FcoeCfg(ADAPTER* adapter, const u8* buffer, u32 length);

// The boot-agent settings of the port, words 1 to 11 (and 12, 13 from versions 2 and 3 on
// reading). 0, 54, or the NVRAM check's or the write's code.
[[nodiscard]] u32 Get83620XblCfg(ADAPTER* adapter, TV_XBL_PARAMS* params);
[[nodiscard]] u32 Set83620XblCfg(ADAPTER* adapter, const TV_XBL_PARAMS* params);

// Writes the adapter's port feature block from the buffers V83620RdTestNVRAM filled, then the
// region's checksum. 0 or the write's code.
[[nodiscard]] u32 UpdatePortFeatCfg(ADAPTER* adapter, u8* buffer0, u8* buffer1);

// DCB in NVRAM (M2 on): 0, or 201 from the setter whenever it wrote.
[[nodiscard]] u32 GetDcbNvramCfg(ADAPTER* adapter, TV_DCB_NVRAM_CFG* config);
[[nodiscard]] u32 SetDcbNvramCfg(ADAPTER* adapter, const TV_DCB_NVRAM_CFG* config);
// Function-level reset (M2 on), read from path 0 and written to both paths: 0 unchanged,
// 201 written.
[[nodiscard]] u32 Get83620FLRCfg(ADAPTER* adapter, u32* enabled);
[[nodiscard]] u32 Set83620FLRCfg(ADAPTER* adapter, u32 enable);
// The storage personality and restrictions (version 3 records; other versions answer 0 with
// nothing filled). The setter reduces the caller's personality modulo 4: 0 unchanged, 201
// written, 5 when a restriction forbids it.
[[nodiscard]] u32 Get83620ResCfg(ADAPTER* adapter, TV_RESOURCE_CONFIG* config);
[[nodiscard]] u32 Set83620ResCfg(ADAPTER* adapter, TV_RESOURCE_CONFIG* config);
