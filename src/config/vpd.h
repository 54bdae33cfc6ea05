// PCI VPD in the resource format (0x82 identifier string, 0x90 read-only keywords ending in RV,
// 0x91 read-write keywords ending in RW), from two sources: the 256-byte VPD at NVRAM 0x100,
// parsed into a record of known keywords with defaults for what is missing or damaged, and an
// extended VPD image, parsed into a table of up to 32 keywords. Every read stays inside the
// bytes given.
#pragma once

#include <span>

#include "frame/adapter.h"

// The NVRAM VPD as the legacy parse knows it. Text fields, NUL-terminated.
struct vpd_info {
    char identifier[49];
    char pn[17];
    char ec[11];
    char sn[17];
    char mn[5];
    char ya[17];
    char v0[17];
    char v1[17];
    char yb[129];
};
static_assert(sizeof(vpd_info) == 279);

// Default-mask bits of the fields.
constexpr u32 VPD_DEF_IDENTIFIER = 0x01;
constexpr u32 VPD_DEF_PN = 0x02;
constexpr u32 VPD_DEF_EC = 0x04;
constexpr u32 VPD_DEF_SN = 0x08;
constexpr u32 VPD_DEF_MN = 0x10;
constexpr u32 VPD_DEF_YA = 0x20;
constexpr u32 VPD_DEF_V0 = 0x40;
constexpr u32 VPD_DEF_V1 = 0x80;

// The NVRAM VPD area: NVRAM 0x100, 256 bytes. The parse is given the bytes from there to the
// end of what was read (the read-write walk may read a field up to 385 bytes in).
constexpr u32 LEGACY_VPD_OFFSET = 0x100;
constexpr u32 LEGACY_VPD_READ_WORDS = 163;  // NVRAM 0-651
constexpr u32 LEGACY_VPD_READ_BYTES = LEGACY_VPD_READ_WORDS * 4;

constexpr u32 VPD_ENTRIES = 32;
constexpr u32 VPD_DATA_SIZE = 128;
constexpr u32 VPD_DATA_KEPT = VPD_DATA_SIZE - 1;  // every value ends in a NUL inside its area

struct vpd_entry {
    char tag[2];
    u8 length;
    u8 vpd_data[VPD_DATA_SIZE];
    u8 flags;
};
struct vpd_entries {
    vpd_entry entry[VPD_ENTRIES];
};

// Entry flags.
constexpr u8 VPD_FLAG_PRESENT = 0x01;
constexpr u8 VPD_FLAG_RW = 0x02;
constexpr u8 VPD_FLAG_NOT_YB = 0x04;
constexpr u8 VPD_FLAG_IDENTIFIER = 0x08;

// 1 when p[0] is the tag and the little-endian length behind it is at most max (p holds at
// least 3 bytes), else 0.
int vpdCheckRegion(u8 tag, std::span<const u8> p, u16 max);
// 0 when the field at *cursor of vpd has the keyword: at most max bytes of its data copied as a
// string into dest (max + 1 bytes, zeroed), the cursor past the field. 1 with nothing changed
// otherwise, also when the field's header does not lie in vpd.
int vpdCheckField(std::span<const u8> vpd, u32* cursor, const char* keyword, u8 max, char* dest);
// Writes the defaults of the mask's fields. 0.
u32 tarvi_vpd_set_defaults(vpd_info* info, u32 mask);
// Parses the NVRAM VPD (vpd from NVRAM 0x100 on). Always 0.
u32 tarvi_get_vpd_info(vpd_info* info, std::span<const u8> vpd);
// The value of a keyword of the NVRAM VPD (any letter case): 0, 5 (not a keyword it has) or
// 234 (*len then the size needed).
[[nodiscard]] u32 get_vpd_value_from_tag(const vpd_info* info, const char* tag, u8* out, u32* len);

// The split of an extended image of total bytes into its read-only part (identifier resource
// and the resource after it) and read-write part. 5 when the image is not VPD or its first
// resources run past it.
[[nodiscard]] u32 tarvi_extvpd_vpd_rw_region_max_length(const u8* block, u32 total, u32* ro_len,
                                                        u32* rw_len);
// The keyword table of an extended image of ro_len + rw_len bytes. 5 when it is not VPD.
[[nodiscard]] u32 tarvi_convert_ext_vpd_block_to_vpddb(const u8* block, vpd_entries* table,
                                                       u32 ro_len, u32 rw_len);
// The value of a keyword of the table (exact comparison): 0 (also, with out untouched, for a
// keyword the table lacks) or 234 (*len then the size needed).
[[nodiscard]] u32 get_extended_vpd_value_from_tag(const vpd_entries* table, const char* tag,
                                                  u8* out, u32* len);
