// The family 4 firmware report: the version text of each image the directory lists, the
// boot-agent option-ROM texts, the NVRAM configuration block and the backup MAC address.
#pragma once

#include "frame/adapter.h"
#include "tarvi.h"

// The type the boot code's text is made with.
constexpr u32 F4_TYPE_BOOT_CODE = 0xF0000000;

// The NVRAM offset of a flash address: as given on 8396-class chips and on flash without
// 264-byte pages, else the page and the byte in it. All ones when a register cannot be read.
u32 xlate_flash_virt_addr(ADAPTER* adapter, u32 address);

// The version text of the image of type at NVRAM offset (length bytes listed) into text, and
// the record fields the boot-agent and iSCSI boot images fill. A failed read, or one that would
// leave the NVRAM, ends the text (and the ROM walk) with what was built.
void fw_ver_string(ADAPTER* adapter, u32 offset, u32 type, char (&text)[16],
                   TV_8364_FW_INFO* info, u32 length);

// The report into the record of the caller's version. 0, 54, 58 or a read code; fields filled
// before a failure stay filled.
[[nodiscard]] u32 Get8364FwInfo(ADAPTER* adapter, TV_8364_FW_INFO* info);
