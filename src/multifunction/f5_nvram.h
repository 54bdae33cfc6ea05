// The NVRAM of a family 5 adapter: its layout, the reads and the verified writes through the
// driver's EEPROM requests, the image lookup in both directories and the check of every region.
//
// Multi-byte fields are big-endian; a region's checksum word holds the standard CRC-32 of the
// region least significant byte first. Buffers keep NVRAM order.
#pragma once

#include "frame/adapter.h"

constexpr u32 F5_NVRAM_MAGIC = 0x669955AA;
constexpr u32 F5_BOOTSTRAP_BOOT_LENGTH = 8;
constexpr u32 F5_BOOTSTRAP_BOOT_START = 12;
constexpr u32 F5_BOOTSTRAP_CRC = 16;
constexpr u32 F5_DIR_AT = 20;
constexpr u32 F5_DIR_ENTRIES = 16;
constexpr u32 F5_DIR_ENTRY_SIZE = 12;
constexpr u32 F5_DIR_CRC = 252;
constexpr u32 F5_HEADER_SIZE = 256;
constexpr u32 F5_MANUF0_AT = 256;
constexpr u32 F5_MANUF_SIZE = 844;
constexpr u32 F5_MANUF_MAC_UPPER = 316;  // of port 0; 400 bytes per port
constexpr u32 F5_BACKUP_MAC = 692;
constexpr u32 F5_FEATURE0_AT = 1104;
constexpr u32 F5_FEATURE_SIZE = 236;
constexpr u32 F5_PORT_FEATURE0_AT = 1108;  // slot 0; slot 1 follows
constexpr u32 F5_PORT_FEATURE_SIZE = 116;
constexpr u32 F5_CFG_BLOCK_AT = 1344;
constexpr u32 F5_CFG_BLOCK_SIZE = 256;
constexpr u32 F5_PATH0_READ = 1344;  // bytes 0-1343
constexpr u32 F5_PATH1_AT = 2024;
constexpr u32 F5_PATH1_READ = 1088;  // bytes 2024-3111
constexpr u32 F5_PATH_DELTA = 1768;
constexpr u32 F5_IMAGE_AREA_M2 = 3112;
// Sizes of the buffers V83620RdTestNVRAM fills.
constexpr u32 F5_REGION_BUFFER0 = 2024;
constexpr u32 F5_REGION_BUFFER1 = F5_PATH1_READ;

// Directory entries: type, processor class and length in the code word.
constexpr u32 F5_DIR_TYPE_MASK = 0xF0800003;
constexpr u32 F5_DIR_LENGTH_MASK = 0x007FFFFC;
constexpr u32 F5_TYPE_EXTENDED_DIR = 0xE0000000;
constexpr u32 F5_EXT_DIR_READ = 776;  // count, total length and 64 entries
constexpr u32 F5_EXT_DIR_MAX_ENTRIES = 64;
constexpr u32 F5_EXT_DIR_ENTRIES_AT = 8;

// One directory entry as the NVRAM holds it.
struct F5DirEntry {
    u32 load_address;
    u32 code;
    u32 offset;
    u32 type() const { return code & F5_DIR_TYPE_MASK; }
    u32 length() const { return code & F5_DIR_LENGTH_MASK; }
};
// Entry i of a directory table that starts at table (NVRAM order; the caller has the bytes).
F5DirEntry F5DirEntryAt(const u8* table, u32 i);
// The number of entries of an extended directory in use, at most 64.
u32 F5ExtDirCount(const u8* ext_dir);

// Whether the CRC-32 of length bytes equals the checksum word at crc (least significant byte
// first), and the store of that checksum.
bool F5RegionValid(const u8* region, u32 length, const u8* crc);
void F5StoreRegionCrc(const u8* region, u32 length, u8* crc);

// length bytes at offset in NVRAM order. 0 or the transport's code.
[[nodiscard]] u32 V83620ReadEeprom(ADAPTER* adapter, u32 offset, u8* buffer, u32 length);
// Writes length bytes given in NVRAM order to offset and reads them back. The driver stores
// each whole word of a request with its bytes reversed, so a reversed copy is sent; the
// caller's buffer is left as given. 0, the transport's code, the read-back's code, or 28 when
// the NVRAM does not hold the bytes afterwards.
[[nodiscard]] u32 V83620WriteEeprom(ADAPTER* adapter, u32 offset, const u8* buffer, u32 length);
// The NVRAM offset and length of the first image of type in the main, then the extended
// directory. 0, 58, 235 (length 0) or a read code.
[[nodiscard]] u32 Get83620CfgOffsetLen(ADAPTER* adapter, u32 type, u32* offset, u32* length);
// The read and the verified write for callers that log a failure as "<fn>() V83620ReadEeprom()
// return <code>, offset 0x<offset>" (or V83620WriteEeprom) and answer its code.
[[nodiscard]] u32 F5Read(const char* fn, ADAPTER* adapter, u32 offset, u8* buffer, u32 length);
[[nodiscard]] u32 F5Write(const char* fn, ADAPTER* adapter, u32 offset, const u8* buffer,
                          u32 length);
// The extended directory and its checksum at offset, read with F5Read; 58 when the checksum
// fails ("<fn>() extended dir checksum failed").
constexpr u32 F5_EXT_DIR_SIZE = 780;
[[nodiscard]] u32 F5ReadExtDir(const char* fn, ADAPTER* adapter, u32 offset,
                               u8 (&dir)[F5_EXT_DIR_SIZE]);
// Identifies the port, reads bytes 0-1343 into buffer0 (F5_REGION_BUFFER0 bytes) and, from
// M2 on, bytes 2024-3111 into buffer1 (F5_REGION_BUFFER1 bytes), and checks the magic value
// and every region. 0, 58, the identification's or a read's code.
[[nodiscard]] u32 V83620RdTestNVRAM(ADAPTER* adapter, u8* buffer0, u8* buffer1);
