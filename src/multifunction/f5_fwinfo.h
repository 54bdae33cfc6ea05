// The family 5 firmware report: one version text per image kind, the boot-agent ROM details,
// the configuration block and the backup MAC address, into the caller's versioned record.
#pragma once

#include "frame/adapter.h"
#include "tarvi.h"

// The least size of a record of each version (1 to 9); 0 for any other.
u32 F5FwInfoSize(u32 version);

// Fills the fields of the record's version and every lower one; the others keep what the
// caller put there. 0, 54, 58 or a read code; fields filled before a failure stay filled.
[[nodiscard]] u32 Get83620FwInfo(ADAPTER* adapter, TV_83620_FW_INFO* record);
