// The two VPD sources behind TarviReadVPDVal.
#pragma once

#include "frame/adapter.h"

// The adapter's extended VPD image by family (buf NULL: its length into *len). 0, 5, 36, or the
// family routine's code (235 when there is none).
[[nodiscard]] u32 tarvi_get_extended_vpd(ADAPTER* a, u8* buf, u32* len);
// NVRAM bytes 0-651 (LEGACY_VPD_READ_BYTES) through the raw read, which wants the diagnostic
// session the caller holds. 0, or 257 whatever the cause.
[[nodiscard]] u32 tarvi_eecfg_read(u32 handle, u8* buf);
