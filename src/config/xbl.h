// The boot-agent settings of family 2 adapters in the three NVRAM kinds (hardware self-boot
// image, legacy boot code with its manufacturing blocks, software self-boot image), behind
// TarviGetXBLParams and TarviSetXBLParams. Every routine works on the frame's copy of the
// record; a failure before the write leaves the NVRAM as it was.
#pragma once

#include "frame/adapter.h"
#include "tarvi.h"

// By kind, in the order hardware self-boot, legacy, software self-boot; 36 for an OTP part.
[[nodiscard]] u32 Get8311XblCfg(ADAPTER* a, TV_XBL_PARAMS* p);
[[nodiscard]] u32 Set8311XblCfg(ADAPTER* a, TV_XBL_PARAMS* p);

[[nodiscard]] u32 Get8311HwSbXblCfg(ADAPTER* a, TV_XBL_PARAMS* p);
[[nodiscard]] u32 Set8311HwSbXblCfg(ADAPTER* a, TV_XBL_PARAMS* p);
[[nodiscard]] u32 Get8311LegacyXblCfg(ADAPTER* a, TV_XBL_PARAMS* p);
[[nodiscard]] u32 Set8311LegacyXblCfg(ADAPTER* a, TV_XBL_PARAMS* p);
[[nodiscard]] u32 CommitXblCfgChangeForPort2and3(ADAPTER* a, TV_XBL_PARAMS* p);
[[nodiscard]] u32 Get8311SwSbXblCfg(ADAPTER* a, TV_XBL_PARAMS* p);
[[nodiscard]] u32 Set8311SwSbXblCfg(ADAPTER* a, TV_XBL_PARAMS* p);

// Writes n host-order words at *offset in NVRAM order (verified); *offset then moves past them.
// The words are in host order again on success.
[[nodiscard]] u32 HW_SB_Save(ADAPTER* a, u32* offset, u32* words, u32 n);
