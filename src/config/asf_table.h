// The ASF configuration table of a family 2 adapter: the ASFCFG image of its NVRAM in table
// version 4, 5 or 6, and the caller record TV_ASF_TABLE of record versions 4 to 8, converted
// into each other byte for byte.
//
// The conversions work on buffers only, so that they can be checked over any image bytes: the
// image as read (at most ASF_IMAGE_BUFFER bytes, the rest of the buffer zero) and a record of
// ASF_RECORD_BUFFER bytes.
#pragma once

#include <string_view>

#include "frame/types.h"

constexpr u32 ASF_IMAGE_BUFFER = 1064;   // the most of an ASFCFG image the library holds
constexpr u32 ASF_RECORD_BUFFER = 1604;  // the largest record, version 8
constexpr u32 ASF_TEXT_SIZE = 16;
constexpr u32 ASF_COMMUNITY_MAX = 6;
constexpr std::string_view ASF_COMMUNITY_DEFAULT = "tundra";

// The record's size for its version, with the table version a version 4 record follows; 0 for
// a record version outside 4-8.
u32 AsfRecordSize(u8 record_version, u8 table_version);

// TV_ASF_FLAG_FW_ABOVE_5 and TV_ASF_FLAG_ASFIPMI from the firmware's 16-byte version text;
// dotted is set when the text holds a '.', and then major and minor are its version.
u32 AsfTextFlags(const u8* text, bool* dotted, int* major, int* minor);

// Whether the image is the "YCFG" configuration of the other management firmware (any case).
bool IsYcfgImage(const u8* image, u32 image_length);

// What the getter takes from NVRAM besides the table.
struct AsfPortState {
    const u8* text = nullptr;  // the firmware's version text, ASF_TEXT_SIZE bytes
    u32 enabled = 0;           // the port's management enable bit
    u32 port = 0;
    u8 ipmi_port0 = 0;  // the manufacturing block's IPMI bytes
    u8 ipmi_other = 0;
};

// The record of the version in record[0] from the image (image_length bytes of a buffer of
// ASF_IMAGE_BUFFER, the rest zero), into record (ASF_RECORD_BUFFER bytes; on a version 8 "YCFG"
// image the bytes of the table area keep what they held). 0, 54 for a record version outside
// 4-8, 96 for a table version other than 4-6, 60 for a checksum that does not match or a table
// whose length does not fit the image. table_version receives the image's byte 0.
[[nodiscard]] u32 AsfTableToRecord(const u8* image, u32 image_length, const AsfPortState& port,
                                   u8* record, u8* table_version);

// The new table from record (ASF_RECORD_BUFFER bytes, version in record[0]) over the image as
// read (a buffer of ASF_IMAGE_BUFFER), with its checksum; written receives the bytes to store.
// community is the text a version 4 record brings into a version 5 table. 0, 54, 96 (table
// version, or a version 8 record on a "YCFG" image), 60 (a table length that does not fit), or
// 5 for a community text over ASF_COMMUNITY_MAX characters.
[[nodiscard]] u32 AsfRecordToTable(const u8* record, u8* image, u32 image_length,
                                   std::string_view community, u32* written);
