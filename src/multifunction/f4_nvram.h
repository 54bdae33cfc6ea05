// The NVRAM of a family 4 adapter: its fixed layout, the reads and the verified writes through
// the driver's EEPROM requests (the driver stores a request's bytes in the order given), the
// region check, the port's iSCSI boot configuration image and its boot-agent settings.
//
// Multi-byte fields are big-endian; a region's checksum word holds the standard CRC-32 of the
// region least significant byte first. Buffers keep NVRAM order.
#pragma once

#include "frame/adapter.h"
#include "tarvi.h"

constexpr u32 F4_NVRAM_MAGIC = 0x669955AA;
constexpr u32 F4_BOOTSTRAP_BOOT_PRESENT = 8;
constexpr u32 F4_BOOTSTRAP_BOOT_START = 12;
constexpr u32 F4_BOOTSTRAP_CRC = 16;
constexpr u32 F4_DIR_AT = 20;
constexpr u32 F4_DIR_ENTRIES = 16;
constexpr u32 F4_DIR_ENTRY_SIZE = 12;
constexpr u32 F4_DIR_CRC = 252;
constexpr u32 F4_HEADER_SIZE = 256;
constexpr u32 F4_MANUF_AT = 256;
constexpr u32 F4_MANUF_CRC = 508;
constexpr u32 F4_BACKUP_MAC = 356;
constexpr u32 F4_FEATURE_AT = 512;
constexpr u32 F4_FEATURE_CRC = 764;
constexpr u32 F4_XBL_BLOCK_PORT0 = 532;
constexpr u32 F4_XBL_BLOCK_OTHER = 648;
constexpr u32 F4_XBL_BLOCK_SIZE = 116;
constexpr u32 F4_CFG_BLOCK_AT = 768;
constexpr u32 F4_CFG_BLOCK_SIZE = 256;
constexpr u32 F4_TEST_READ = 768;     // bytes 0-767
constexpr u32 F4_TEST_BUFFER = 1536;  // what the callers of the test give it

// Directory entries: the type and the length in bytes under these masks; length 0 is free.
constexpr u32 F4_DIR_TYPE_MASK = 0xF0000001;
constexpr u32 F4_DIR_LENGTH_MASK = 0x00FFFFFC;
constexpr u32 F4_TYPE_ISCSI_CFG_PORT0 = 0xC0000000;
constexpr u32 F4_TYPE_ISCSI_CFG_OTHER = 0xE0000000;

struct F4DirEntry {
    u32 load_address;
    u32 code;
    u32 offset;
    u32 type() const { return code & F4_DIR_TYPE_MASK; }
    u32 length() const { return code & F4_DIR_LENGTH_MASK; }
};
// Entry i of the directory in the header bytes (NVRAM order).
F4DirEntry F4DirEntryAt(const u8* header, u32 i);

// The magic value, the bootstrap checksum and the directory checksum of the first 256 bytes,
// in that order, each failure logged with fn's name. 0 or 58.
[[nodiscard]] u32 F4CheckHeader(const u8* header, const char* fn);
// Whether length bytes at offset lie inside the NVRAM as the driver reports its size.
bool F4InsideNvram(const ADAPTER* adapter, u64 offset, u64 length);

// port_num from the PCI function (one function per port); always 0.
[[nodiscard]] u32 Identify8364Port(ADAPTER* adapter);
// length bytes at offset in NVRAM order. 0 or the transport's code.
[[nodiscard]] u32 V8364ReadEeprom(ADAPTER* adapter, u32 offset, u8* buffer, u32 length);
// Writes the bytes as given and reads them back; the buffer is not changed. 0, the transport's
// code, the read-back's code, or 28 when the NVRAM does not hold them afterwards.
[[nodiscard]] u32 V8364WriteEeprom(ADAPTER* adapter, u32 offset, const u8* buffer, u32 length);
// Identifies the port, reads bytes 0-767 into buffer (F4_TEST_BUFFER bytes) and checks the
// magic value and the four region checksums. 0, 58, or a read code.
[[nodiscard]] u32 V8364RdTestNVRAM(ADAPTER* adapter, u8* buffer);
// The port's iSCSI boot configuration image (type 0xC0000000 on port 0, 0xE0000000 on the
// other): 0 with its offset and length, 58 (also for an image that leaves the NVRAM), 235
// (outs untouched) or a read code.
[[nodiscard]] u32 Get8364IscsiCfgOffsetLen(ADAPTER* adapter, u32* offset, u32* length);
