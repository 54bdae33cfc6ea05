// The directory of a legacy family 2 NVRAM (first word 0x669955AA): the bootstrap header that
// locates the boot code, the primary directory of eight entries at 0x14, the optional extended
// directory of sixteen more, lookup of an image by type, and the upkeep of the directory,
// manufacturing-block and extended-directory checksums.
//
// Index convention: a primary entry is 0-7, extended entry j is 0x80 | j, the boot code is -1;
// a lookup answers -1 when the type is absent. The lookups do not test the NVRAM format.
#pragma once

#include <span>

#include "frame/adapter.h"

// Layout of the legacy header area (byte offsets in NVRAM).
constexpr u32 NVM_BOOTSTRAP_MAGIC = 0x669955AA;
constexpr u32 NVM_BOOTSTRAP_SIZE = 20;        // nvm_bootstrap, its checksum at 0x10
constexpr u32 NVM_DIR_OFFSET = 0x14;          // primary directory
constexpr u32 NVM_DIR_ENTRIES = 8;
constexpr u32 NVM_DIR_SIZE = 96;
constexpr u32 NVM_MANUF_OFFSET = 0x74;        // manufacturing block
constexpr u32 NVM_MANUF_SIZE = 140;           // its checksum in the last four bytes
constexpr u32 NVM_DIR_CHECKSUM_OFFSET = 0x75;  // inside the manufacturing block
constexpr u32 NVM_IMAGE_AREA = 0x200;
constexpr u32 NVM_IMAGE_AREA_MANUF_II = 0x28C;  // after manufacturing block B

// dir_entry: three big-endian words in NVRAM.
constexpr u32 DIR_ENTRY_SIZE = 12;
constexpr u32 DIR_TYPE_SHIFT = 24;
constexpr u32 DIR_FLAG_23 = 0x800000;  // written as 0 by this engine
constexpr u32 DIR_FLAG_22 = 0x400000;
constexpr u32 DIR_LENGTH_MASK = 0x3FFFFF;  // length in 32-bit words

struct dir_entry {
    u32 load_address;  // in the chip's internal memory; 0 for data images
    u32 code;          // type, flags, length in words
    u32 nvram_offset;  // byte offset of the image
};

constexpr u8 DirEntryType(const dir_entry& e) { return static_cast<u8>(e.code >> DIR_TYPE_SHIFT); }
constexpr u32 DirEntryWords(const dir_entry& e) { return e.code & DIR_LENGTH_MASK; }
// In use when its length bits are non-zero; an erased entry has a zero code word.
constexpr bool DirEntryInUse(const dir_entry& e) { return DirEntryWords(e) != 0; }

// Directory types: 0x00-0x7F in the primary directory, 0x81-0xFF in the extended one.
constexpr u8 DIR_TYPE_BOOT_AGENT = 0;  // option ROM area
constexpr u8 DIR_TYPE_MGMT_CODE = 1;
constexpr u8 DIR_TYPE_ASFCPUA = 2;
constexpr u8 DIR_TYPE_ASFCFG = 4;
constexpr u8 DIR_TYPE_ISCSI_CFG_P0 = 5;
constexpr u8 DIR_TYPE_VERSIONED = 6;
constexpr u8 DIR_TYPE_END_MARKER = 8;  // its NVRAM offset ends the image area
constexpr u8 DIR_TYPE_VERSIONED_IPMODE = 9;
constexpr u8 DIR_TYPE_ISCSI_CFG_P1 = 11;
constexpr u8 DIR_TYPE_APECFG = 12;
constexpr u8 DIR_TYPE_APE_CODE = 13;
constexpr u8 DIR_TYPE_EXTENDED_DIR = 16;
constexpr u8 DIR_TYPE_APEDATA = 17;
constexpr u8 DIR_TYPE_APEWEBDATA = 18;
constexpr u8 DIR_TYPE_EXTENDED_VPD = 20;
constexpr u8 DIR_TYPE_APE_CODE_2 = 24;
constexpr u8 DIR_TYPE_EXTENDED = 0x80;  // set in every extended type; 0x80 itself is none
constexpr u8 DIR_TYPE_ISCSI_CFG_P2 = 130;
constexpr u8 DIR_TYPE_ISCSI_CFG_P3 = 131;
constexpr u8 DIR_TYPE_EXT_VERSIONED = 136;

constexpr u32 APE_CODE_SIGNATURE = 0x1A435456;

// Extended directory image: 16 entries, then the checksum of those 192 bytes (little-endian).
constexpr u32 EXT_DIR_ENTRIES = 16;
constexpr u32 EXT_DIR_TABLE_SIZE = 192;
constexpr u32 EXT_DIR_IMAGE_SIZE = 196;
constexpr u32 EXT_DIR_CODE = 0x10000031;  // its primary entry: type 16, 49 words

constexpr int DIR_INDEX_NONE = -1;
constexpr int DIR_INDEX_BOOTCODE = -1;
constexpr int DIR_INDEX_EXTENDED = 0x80;  // | j

// Entry index of the 12 bytes at entry * 12 of a directory table; false when they do not lie
// inside the table.
[[nodiscard]] bool DirEntryAt(std::span<const u8> table, u32 index, dir_entry* entry);

// The first in-use entry of the type: primary types in the 96 directory bytes given, extended
// types in the extended directory read from NVRAM. -1 when absent or unreadable, and for a
// table shorter than 96 bytes.
int DirFind(ADAPTER* adapter, u8 type, std::span<const u8> directory);
// The table of the extended directory whose primary entry is ext: (its length in words - 1) x 4
// bytes, at most 192, into table, which is zeroed first. 0 or the read's status.
[[nodiscard]] u32 DirReadExtendedTable(ADAPTER* adapter, const dir_entry& ext,
                                       std::span<u8, EXT_DIR_TABLE_SIZE> table);
// DirFind on the directory inside a copy of NVRAM from offset 0 (at least 0x74 bytes).
int FindFirmDirIndex(ADAPTER* adapter, u8 type, std::span<const u8> nvram);
// Extended entry index & 0x7F, as stored, into entry (zeroed first; left zero when the copy
// has no extended directory). An index outside 0x80-0x8F is refused with 5 before any read,
// and an extended directory placed where the entry would lie past the 32-bit offset space with
// 58.
[[nodiscard]] u32 Find8311EntryInfoInExtendDir(ADAPTER* adapter, std::span<const u8> nvram,
                                               int index, std::span<u8, DIR_ENTRY_SIZE> entry);

// NVRAM byte offset and length of the boot code, grown by a second bootstrap header that may
// follow it (second then 1). A bootstrap header whose extent does not fit the 32-bit offset
// space is refused with 58. Outputs are written only on success.
[[nodiscard]] u32 DirNVRAMGetBootStartandLen(ADAPTER* adapter, u32* start, u32* length,
                                             u32* second);

// Rewrites the directory checksum byte at 0x75 and the manufacturing-block checksum.
[[nodiscard]] u32 DirUpdateChecksum(ADAPTER* adapter);
// Rewrites the extended directory's checksum when it is wrong; nothing without one.
[[nodiscard]] u32 DirExtUpdateChecksum(ADAPTER* adapter);

// The 8-bit sum of count bytes, negated when negate is set.
u8 util_2s_complement(const u8* bytes, u32 count, int negate);

// Parts with a second manufacturing block at 0x200, whose image area starts at 0x28C.
bool IsDeviceSupportManufactureIIRegion(const ADAPTER* adapter);
// 0x28C on those parts, else 0x200.
u32 DirImageAreaBase(const ADAPTER* adapter);
