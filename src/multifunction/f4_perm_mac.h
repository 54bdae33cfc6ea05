// The addresses of a family 4 port that its NVRAM and its driver give.
#pragma once

#include "frame/adapter.h"

// Family 4 NVRAM offsets: the MAC and iSCSI MAC fields of PCI functions 0 and 1, each two
// words with the address in the last six bytes.
constexpr u32 F4_MAC_FUNCTION0 = 308;
constexpr u32 F4_ISCSI_MAC_FUNCTION0 = 348;
constexpr u32 F4_MAC_FUNCTION1 = 392;
constexpr u32 F4_ISCSI_MAC_FUNCTION1 = 432;
constexpr u32 F4_HEADER_READ = 512;

// driver_loaded from the interface's up flag and, when it is up, iscsi_mac_addr and
// permanent_mac_addr. 0 (also with the interface down, nothing else changed), 1, 36, 58 or the
// code of the NVRAM read.
[[nodiscard]] u32 GetVfx2PermMacAddr(ADAPTER* adapter);
