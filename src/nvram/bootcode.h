// What a family 2 adapter's NVRAM header says before anything relies on it: legacy format,
// intact bootstrap and manufacturing blocks, boot code new enough for ASF, and the ASF images.
#pragma once

#include "frame/adapter.h"

constexpr u32 ASF_READY_FULL_SIZE = 256;   // GetNvramAsfReady's buffer when full is not 0
constexpr u32 ASF_READY_SHORT_SIZE = 116;  // ... and when it is 0
constexpr u32 ASF_VERSION_SIZE = 16;       // the ASF firmware version text, not terminated

// 1 when NVRAM starts with the legacy bootstrap magic; 0 when not or unreadable.
int IsLegacyBootCode(ADAPTER* adapter);

// Reads NVRAM 0-255 (full not 0) or 0-115 (full 0) into buffer, which holds at least
// ASF_READY_FULL_SIZE or ASF_READY_SHORT_SIZE bytes, and checks the magic and the bootstrap
// checksum, and when full the manufacturing checksum and the boot-code version (2.6 or later
// unless the part is Is8327). 0, 57, 58 or a read status.
[[nodiscard]] u32 GetNvramAsfReady(ADAPTER* adapter, u8* buffer, u32 full);

// The checks of GetNvramAsfReady (full), then the ASF configuration image into cfg (cfg_size
// bytes; an image that does not fit is refused with TARVI_BUFSHORT, one that the directory
// places past the NVRAM's size with TARVI_EEPROM_CORRUPTED) with its NVRAM offset and length,
// and the ASF firmware's 16-byte version text into version when the code image names one
// (version is left alone otherwise). header receives NVRAM 0-255. 0, 3, 57, 58 or a read status.
[[nodiscard]] u32 GetAsfInfo(ADAPTER* adapter, u8* header, u8* cfg, u32 cfg_size, u8* version,
                             u32* cfg_offset, u32* cfg_length);

// Whether an image of length bytes at offset lies inside an NVRAM of nvram_size bytes; a size of
// 0 (the size word gives none) admits every image.
bool ImageInsideNvram(u32 nvram_size, u32 offset, u32 length);
// The NVRAM size that the size word of a full header copy (NVRAM 0-255) gives, 0 for none.
u32 HeaderNvramSize(const u8* header);
// 0 when the image lies inside the NVRAM by its size word, 58 when the directory places it past
// the end, or the status of the size read.
[[nodiscard]] u32 CheckImageInsideNvram(ADAPTER* adapter, u32 offset, u32 length);

// valid = 1 when the legacy boot code is a directory-style image or its version is 2.6 or later.
// 0 or a read status.
[[nodiscard]] u32 DirValidBootCode(ADAPTER* adapter, u32* valid);

// 1 when the boot code is valid and does not start at 0x200; 0 otherwise, or the status of a
// failed DirValidBootCode.
u32 IsBootcodeSupportSDID(ADAPTER* adapter);
