// NIC partitioning of family 5 adapters: the partition block of the NVRAM image 0x50000001
// (eight function records and the port words), its defaults, and the family routines behind
// TarviGetNicPartCfg and TarviSetNicPartCfg.
#pragma once

#include "frame/adapter.h"
#include "tarvi.h"

constexpr u32 NIC_PART_BLOCK_SIZE = 508;  // followed by its checksum; the image is 512 bytes

// The defaults into a zeroed block: function MACs from the base address in steps of 2, every
// function enabled with a limit of 100 (but those a four-port chip leaves out), 16 VFs each,
// the port words' flow control from the port feature words. 0 or an NVRAM read's code.
[[nodiscard]] u32 InitializeNicPartCfg(ADAPTER* adapter, u8* block);
// A block as read from NVRAM, replaced by the defaults when no function has an L2 address, and
// given the default VF allocation when no function has one. 0 or InitializeNicPartCfg's code.
[[nodiscard]] u32 InitializeNicPartBlock(ADAPTER* adapter, u8* block);

// The family routines on the caller's copy of the record.
[[nodiscard]] u32 Get83620NicPartCfg(ADAPTER* adapter, TV_NIC_PART_CFG* cfg);
// 201 when a stored setting changed, 0 when none did, 5 for a rule broken (nothing written).
[[nodiscard]] u32 Set83620NicPartCfg(ADAPTER* adapter, TV_NIC_PART_CFG* cfg);
