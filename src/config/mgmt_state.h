// The management firmware's per-port enable bit in the manufacturing blocks of a legacy family 2
// NVRAM, the commit that makes the firmware take notice of a change, and the management images
// of the directory: the configuration image (APECFG on parts with a management processor, else
// ASFCFG), the data image APEDATA and the web data image APEWEBDATA.
//
// Header copies are the callers' copies of NVRAM from offset 0: ASF_READY_FULL_SIZE bytes
// (bootstrap, directory and manufacturing block) where a function changes or reads the
// manufacturing block, ASF_READY_SHORT_SIZE bytes (the directory) for the image lookups.
// Callers hold the adapter's diagnostic session.
#pragma once

#include "frame/adapter.h"

// Manufacturing block A (in the header copy) and block B, which the parts with more than two
// ports keep at 0x200: each ends with the little-endian complement of the CRC-32 of the rest.
constexpr u32 MANUF_A_OFFSET = 0x74;
constexpr u32 MANUF_BLOCK_SIZE = 140;
constexpr u32 MANUF_CHECKSUMMED = 136;
constexpr u32 MANUF_B_OFFSET = 0x200;
constexpr u32 MANUF_A_IPMI_PORT0 = 0xAB;  // in the header copy
constexpr u32 MANUF_A_IPMI_OTHER = 0xAA;
// The big-endian port feature words: ports 0 and 1 in the header copy, 2 and 3 in block B.
constexpr u32 PORT_FEATURE_A[2] = {0xC4, 0xD4};
constexpr u32 PORT_FEATURE_B[2] = {0x50, 0x60};
constexpr u32 PORT_FEATURE_MGMT_ENABLED = 0x80;

// Fills in the checksum of a manufacturing block (either one, MANUF_BLOCK_SIZE bytes).
void SealManufactBlock(u8* block);
// Manufacturing block B into buffer (MANUF_BLOCK_SIZE bytes): 0 or the read's code.
[[nodiscard]] u32 ReadManufactB(ADAPTER* adapter, u8* buffer);
// Fills in buffer's checksum and writes block B: 0 or the write's code.
[[nodiscard]] u32 WriteManufactB(ADAPTER* adapter, u8* buffer);

// The enable bit of port (0-3): ports 0 and 1 from the full header copy, 2 and 3 from block B.
// 0, 36 for another port, or the read's code.
[[nodiscard]] u32 ReadPortEnable(ADAPTER* adapter, const u8* header, u32 port, u32* enabled);
// The enable bit of the adapter's port (identified first). 0, 36 or a failing step's code.
[[nodiscard]] u32 GetMgmtEnableState(ADAPTER* adapter, const u8* header, u32* enabled);
// Stores state (0 disable, else enable) as the port's bit, then resets the management processor
// when its running state differs, or on a part without one restarts the driver (201 when that
// fails; the state is stored). For ports 0 and 1 header's manufacturing block is updated.
[[nodiscard]] u32 CommitMgmtEnableState(ADAPTER* adapter, u32 state, u8* header);

// The data (or web data) image's length in bytes (0 when absent) and directory index, with the
// short header copy in header. 0 or the header check's code.
[[nodiscard]] u32 GetMgmtDataLen(ADAPTER* adapter, u32* length, u8* header, i32* dir_index);
[[nodiscard]] u32 GetMgmtWebDataLen(ADAPTER* adapter, u32* length, u8* header, i32* dir_index);
// The configuration image's length and index, and is_ape 1 for APECFG. 0, 235 when absent, or
// the header check's code.
[[nodiscard]] u32 GetMgmtCfgLen(ADAPTER* adapter, u32* length, u8* header, i32* dir_index,
                                u32* is_ape);
// The whole configuration image into buffer: 0, 3 when it does not fit, 58 when the directory
// places it past the NVRAM, or a failing step's code.
[[nodiscard]] u32 GetMgmtCfg(ADAPTER* adapter, u8* buffer, u32 buffer_length);
// Writes data over the start of the configuration image in place (APECFG: the rest becomes
// 0xFF). 0, 3 when longer than the image, 1, 58, or a failing step's code.
[[nodiscard]] u32 SetMgmtCfg(ADAPTER* adapter, const u8* data, u32 length);

// The NVRAM offset and byte length of the primary directory entry index of a header copy.
// False for an index outside the primary directory.
bool MgmtImageAt(const u8* header, i32 index, u32* offset, u32* length);
