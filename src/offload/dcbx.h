// LLDP and DCBX parameters of family 5 adapters: the driver's LLDP and DCBX requests, the DCBX
// state over DCB netlink when libnl 1 is at hand, the configuration kept in "dcbxParam", and its
// commit. Each work function answers a status code.
#pragma once

#include "frame/adapter.h"
#include "frame/types.h"
#include "tarvi.h"

// The family 5 driver's private requests (SIOCDEVPRIVATE + 1, + 2) and their buffers.
constexpr unsigned long GIOLLDPPARAM = 0x89F1;
constexpr unsigned long GIODCBXPARAM = 0x89F2;
constexpr u32 LLDP_BUFFER_WORDS = 40;   // 160 bytes, word 0 = 2
constexpr u32 DCBX_BUFFER_WORDS = 282;  // 1128 bytes, word 0 = 3

[[nodiscard]] u32 GetLldpParams(const ADAPTER* adapter, TV_LLDP_PARAMS* params);
[[nodiscard]] u32 GetDcbxParams(const ADAPTER* adapter, TV_DCBX_PARAMS* params);
[[nodiscard]] u32 GetDcbxCfgParams(const ADAPTER* adapter, TV_DCBX_PARAMS* params);
[[nodiscard]] u32 SetDcbxCfgParams(const ADAPTER* adapter, TV_DCBX_PARAMS* params);
[[nodiscard]] u32 CommitDcbxCfgParams(const ADAPTER* adapter, TV_DCBX_PARAMS* params);

// The words of the driver's DCBX buffer (DCBX_BUFFER_WORDS) into the record, as far as its
// version goes.
void CopyDriverDcbx(const u32* buffer, TV_DCBX_PARAMS* params);
