// The iSCSI boot firmware table: the library's copy of it and the boot bits it gives an
// adapter.
#pragma once

#include "frame/adapter.h"
#include "frame/types.h"

// supported_flag bits set from the table.
constexpr u32 BOOT_FLAG_BOOTED = 0x8;    // the firmware booted through this adapter
constexpr u32 BOOT_FLAG_BIFT = 0x400;    // ... by a table signed "BIFT"
constexpr u32 BOOT_FLAG_IBFT = 0x800;    // "iBFT"
constexpr u32 BOOT_FLAG_FBFT = 0x4000;   // "fBFT"

constexpr u32 IBFT_HEADER_SIZE = 48;

// Scans a memory image of the system firmware for a valid table and keeps a copy of it in
// tarvi.ibft_loc (none when there is no valid table). 0, or 1 when the copy cannot be
// allocated. This platform's registry build does not call it.
[[nodiscard]] int search_ibft(const u8* image, u32 length);

// The first stage of the registry build: notes the boot firmware table in tarvi.ibft_loc. On
// this platform there is none to scan; answers 0.
[[nodiscard]] u32 CheckIscsiBoot();

// Sets the four boot bits of supported_flag from tarvi.ibft_loc and the adapter's iSCSI MAC.
void SetIscsiBootFlagsForDevice(ADAPTER* adapter);
