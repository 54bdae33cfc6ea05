// The write side of the legacy NVRAM directory: the slot of an image type, the extended
// directory made when an extended type is first written, first-fit placement in the image area
// with 4-byte rounding, compaction of a fragmented image area, the image and entry writes with
// the checksums kept right, and erasing entries. Every write is verified (WriteEepromVerified).
//
// The engine keeps no state between calls. A write builds a fresh working copy of the
// directories; a failure stops where it happened, and the next successful write or erase brings
// every checksum up to date again. A compaction keeps each image it moves reachable: until the
// image's owner (the bootstrap header or its entry) points at the new place, the image and the
// owner's old bytes stay in memory, and a failed write of the move puts them back.
#pragma once

#include <span>

#include "frame/adapter.h"
#include "nvram/directory.h"

// Working entries 0-7 are the primary directory, 8 + j extended entry j (zero without an
// extended directory), all in NVRAM byte order.
constexpr u32 DIR_WORK_ENTRIES = NVM_DIR_ENTRIES + EXT_DIR_ENTRIES;
struct DirWorkingCopy {
    u8 bytes[DIR_WORK_ENTRIES * DIR_ENTRY_SIZE];
};

// The type DirGetCodeStartandLen gives the boot code, which has none.
constexpr u32 DIR_TYPE_NONE = 0x100;
// The longest image an entry can describe: 22 bits of words.
constexpr u32 DIR_MAX_IMAGE_BYTES = DIR_LENGTH_MASK * 4;

// Writes length bytes (padded with zeros to whole words) as the image of the type, in place of
// the image it has: its slot (kept when it replaces one), room first fit from the image area's
// base (compacting the area when no gap is large enough), the data, the entry, the checksums. A
// length beyond DIR_MAX_IMAGE_BYTES, data NULL with a length, or type 0x80 is refused with 5.
// 0, 5, 239, 240, 241, 247, 1, 58 or a transfer's status.
[[nodiscard]] u32 DirWrite(ADAPTER* adapter, u8 type, const u8* data, u32 length,
                           u32 load_address);
// Erases the first in-use entry of the type (its code word only): primary types in directory,
// whose first 96 bytes are the primary directory (the entry is cleared there too), extended ones
// in NVRAM. 0, 247 or a transfer's status.
[[nodiscard]] u32 DirErase(ADAPTER* adapter, u8 type, std::span<u8> directory);

// The slot for the type, the directories read into the working copy: an existing entry of the
// type (238 without replace; with replace it is cleared in the copy, and an extended one erased
// in NVRAM), else the first free one; the extended directory is created first when an extended
// type has none. index: 0-7 or 0x80 | j.
[[nodiscard]] u32 DirFindEntry(ADAPTER* adapter, DirWorkingCopy* work, u8 type, int* index,
                               int replace);
// Makes an empty extended directory in the first free primary slot and room of the image area.
[[nodiscard]] u32 DirCreateExtdir(ADAPTER* adapter, DirWorkingCopy* work, int* index);
// First fit for length bytes (rounded up to whole words) among the images of the working copy;
// compacts when nothing fits. 0 with the offset, or 1, 58, 240, 241, a transfer's status.
[[nodiscard]] u32 DirFindNvramSpace(ADAPTER* adapter, DirWorkingCopy* work, u32* offset,
                                    u32 length);
// Slides images toward the base until the gap at the cursor holds needed bytes; the owners of
// moved images follow, the checksums are brought up to date once at the end.
[[nodiscard]] u32 DirRemoveAllProgramGap(ADAPTER* adapter, DirWorkingCopy* work,
                                         u32* boot_start, u32 boot_length, u32* cursor,
                                         u32 needed, int has_extdir);
// The extent of an image: index -1 the boot code (start and length as given, type
// DIR_TYPE_NONE), else working entry index (offset, length in bytes, type).
void DirGetCodeStartandLen(int index, const DirWorkingCopy* work, u32 boot_start,
                           u32 boot_length, u32* start, u32* length, u32* type);
