// The port identity that a family 2 adapter's NVRAM holds: the permanent MAC address, the LOM
// flag of the port and the NVRAM write protection of two-port LOM parts.
#pragma once

#include "frame/adapter.h"

// The permanent address into adapter.permanent_mac_addr as 12 upper-case hexadecimal digits:
// from the driver on kernels after 2.6.13 with the ethtool path, else (or when the driver fails)
// from the NVRAM of whichever format it holds. 0, 36, 58 or a read status; on failure the field
// keeps what it held.
[[nodiscard]] u32 GetKr3PermMacAddr(ADAPTER* adapter);

// Decides once per record whether its NVRAM is write-protected (an EEPROM on a two-port LOM
// part) and hands the answer to its peer port in the physical list.
void ChkWriteProtect(ADAPTER* adapter);

// The LOM flag (bit 22) of the port feature word of the record's port. 0, 36 or a read status.
[[nodiscard]] u32 IsLOMDevice(ADAPTER* adapter, u32* lom);
