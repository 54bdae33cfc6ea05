// Version texts of the images in a family 5 NVRAM, read from the NVRAM or from an image in
// memory, and the address translation that the image programming uses.
#pragma once

#include <span>

#include "frame/adapter.h"
#include "tarvi.h"

// Room for the longest version text and its zero.
constexpr u32 FW_VER_TEXT_SIZE = 68;

// The flash address of an NVRAM offset: the same on family 5. ALL_ONES would mean failure.
u32 common_nvm_xlate_flash_phy_addr(ADAPTER* adapter, u32 offset);

// With an image (image_length bytes): copies the whole words offset/4 to offset/4 + length/4
// of it into destination (5 when they do not all lie inside; base is not used). Without:
// reads length bytes of NVRAM at base + offset. 0 or the read's code.
[[nodiscard]] u32 common_nvm_read_NVM_or_image(ADAPTER* adapter, const u8* image,
                                               u32 image_length, u32 base, u32 offset,
                                               u8* destination, u32 length);

// The version text of the image of type at NVRAM offset base (or of the image in memory) into
// text (at least 64 bytes). With a record, an ISCSI_B image also sets iscsi_boot_ip_mode
// (version 7 on) and a boot-agent image xbl_rom_word (version 8 on) and the ROM fields
// (version 4 on). A pointer of the image's that leads outside it (or outside the NVRAM) ends
// that text or walk with what was built. 0 or the code of a failed read.
[[nodiscard]] u32 common_nvm_fw_ver_string(ADAPTER* adapter, u32 base, u32 type,
                                           std::span<char> text, TV_83620_FW_INFO* record,
                                           const u8* image, u32 image_length);
