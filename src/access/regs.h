// Register, internal-memory and PHY access of a family 2 adapter. Each operation answers 1 for
// success and 0 for failure (TarviPhyRd/TarviPhyWr can also answer 36; util_write_LocalCtrl
// answers a status).
#pragma once

#include "frame/adapter.h"

// Callers reach the chip by one of two routes: where CanDoEthtool holds, the K3 register and
// memory calls go through a /dev/mem window over a BAR, otherwise through the legacy driver's
// private request. K3PhyRd and K3PhyWr send MII requests on the record's socket in both cases.
constexpr u32 GRC_MISC_LOCAL_CTRL = 0x6808;

[[nodiscard]] int K3RegRd(ADAPTER* adapter, u32 offset, u32* value);
[[nodiscard]] int K3RegWr(ADAPTER* adapter, u32 offset, u32 value);
[[nodiscard]] int K3MemRd(ADAPTER* adapter, u32 address, u32* value);
[[nodiscard]] int K3MemWr(ADAPTER* adapter, u32 address, u32 value);
[[nodiscard]] int K3PciCfgRd(ADAPTER* adapter, u32 offset, u32* value);
[[nodiscard]] int K3PhyRd(ADAPTER* adapter, u32 reg, u32* value);
[[nodiscard]] int K3PhyWr(ADAPTER* adapter, u32 reg, u32 value);
[[nodiscard]] int ReadVtcReg(ADAPTER* adapter, u32 offset, u32* value);
[[nodiscard]] int WriteVtcReg(ADAPTER* adapter, u32 offset, u32 value);
// length counts bytes and must be a multiple of 4: 8 moves two words, 6 is refused with 0.
[[nodiscard]] int ReadVtcBAR1(ADAPTER* adapter, u32 offset, u32* buffer, u32 length);
[[nodiscard]] int WriteVtcBAR1(ADAPTER* adapter, u32 offset, const u32* buffer, u32 length);
[[nodiscard]] int EthtoolRegRd(ADAPTER* adapter, u32 offset, u32* value);
[[nodiscard]] int EthtoolRegWr(ADAPTER* adapter, u32 offset, u32 value);
[[nodiscard]] int EthtoolMemRd(ADAPTER* adapter, u32 address, u32* value);
[[nodiscard]] int EthtoolMemWr(ADAPTER* adapter, u32 address, u32 value);
[[nodiscard]] int GetPhyAddr(ADAPTER* adapter);
[[nodiscard]] int EthtoolPhyRd(ADAPTER* adapter, u32 reg, u32* value);
[[nodiscard]] int EthtoolPhyWr(ADAPTER* adapter, u32 reg, u32 value);
// Test the result for 1, not for nonzero, since 36 is a failure too.
[[nodiscard]] u32 TarviPhyRd(ADAPTER* adapter, u32 reg, u32* value);
[[nodiscard]] u32 TarviPhyWr(ADAPTER* adapter, u32 reg, u32 value);
[[nodiscard]] u32 util_write_LocalCtrl(ADAPTER* adapter, u32 value);
