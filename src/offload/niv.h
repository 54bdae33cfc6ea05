// Network-interface virtualisation (NIV) of family 5 adapters: the NIV block of the NVRAM image
// 0xD0000001 (the port words and eight virtual interfaces), its defaults, the port profile
// table of the image 0xD0000003, and the family routines behind TarviGetNivCfg,
// TarviSetNivCfg and TarviGetNivPortProfile.
#pragma once

#include "frame/adapter.h"
#include "tarvi.h"

constexpr u32 NIV_BLOCK_SIZE = 1124;  // followed by its checksum; the image is 1128 bytes

// The defaults into a zeroed block: every function enabled with a limit of 25 (but those a
// four-port chip leaves out), the first functions of each port iSCSI ones, addresses from the
// base MACs in steps of 2. 0 or an NVRAM read's code.
[[nodiscard]] u32 InitVNTagDefault(ADAPTER* adapter, u8* block);
// A block as read from NVRAM, replaced by the defaults when no function has an L2 address.
[[nodiscard]] u32 InitializeVNtagBlock(ADAPTER* adapter, u8* block);

// The family routines on the caller's copy of the record.
[[nodiscard]] u32 Get83620NivCfg(ADAPTER* adapter, TV_NIV_CFG* cfg);
// 201 when a stored setting changed, 0 when none did, 5 for a rule broken (nothing written).
[[nodiscard]] u32 Set83620NivCfg(ADAPTER* adapter, TV_NIV_CFG* cfg);
[[nodiscard]] u32 GetNivPortProfile(ADAPTER* adapter, TV_NIV_PORT_PROFILE* profile);
