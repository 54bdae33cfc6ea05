// The version texts of family 5 images, each from the place and in the form of its type.
#include "multifunction/fw_version.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "frame/bytes.h"
#include "frame/text.h"
#include "multifunction/f5_nvram.h"
#include "multifunction/image_types.h"

namespace {

// Three more than kEmbeddedTextMax: a text may start up to three bytes into its first word and
// still have 49 characters in the block.
constexpr u32 kEmbeddedTextRead = 52;
constexpr u32 kEmbeddedTextMax = 49;
// Bounds the walk through a chain in which no image is marked as the last.
constexpr u32 kMaxRomImages = 8;

// Where an image's bytes come from: NVRAM at base, or an image in memory.
struct Source {
    ADAPTER* adapter;
    // When not null, all reads come from this memory, and adapter and base play no part.
    const u8* image;
    u32 image_length;
    // Added to offsets only for NVRAM; an image in memory counts from its own first byte.
    u32 base;

    // Whether a read of length bytes at offset stays inside what the image (or the NVRAM as
    // far as the driver reported its size) holds.
    bool Inside(u64 offset, u64 length) const {
        // Rounded down to whole words exactly as common_nvm_read_NVM_or_image does, so the check
        // and the later read judge the same bytes.
        if (image != nullptr) return RangeInside(image_length, offset / 4 * 4, length / 4 * 4);
        const u64 size = adapter->eedump_len;
        // A size of 0 means that the size is not known; the range then passes, and the read itself
        // has to report a failure.
        return size == 0 || RangeInside(size, base + offset, length);
    }
    u32 Read(u64 offset, u8* into, u32 length) const {
        // Offsets are 64 bits wide because a ROM chain adds up lengths; without this test the cast
        // below would wrap a large one to a wrong place.
        if (offset > 0xFFFFFFFFu) return TARVI_INVALID_PARAMETER;
        return common_nvm_read_NVM_or_image(adapter, image, image_length, base,
                                            static_cast<u32>(offset), into, length);
    }
    u32 Word(u64 offset, u32* value) const {
        u8 b[4] = {};
        const u32 status = Read(offset, b, sizeof b);
        // The first byte is the highest, and *value changes only on success.
        if (status == TARVI_OK) *value = LoadBe32(b);
        return status;
    }
};

// Hands the status back unchanged, so a caller can log and return in one statement.
u32 ReadFailed(u32 status) {
    LogMsg(TARVI_LOG_DEBUG, "common_nvm_fw_ver_string() common_nvm_read_NVM_or_image() return %lu\r\n",
           Ul(status));
    return status;
}

// Each four-byte group of a stored boot-agent or text block back in the order it was written.
void ReverseGroups(u8* bytes, u32 length) {
    // Loading high byte first and storing low byte first turns "DCBA" into "ABCD". A rest shorter
    // than four bytes stays as it is.
    for (u32 i = 0; i + 4 <= length; i += 4) StoreLe32(bytes + i, LoadBe32(bytes + i));
}

// A revision as "v<major>.<minor>.<build>" after the prefix; the rest of out is cleared.
void Format3(std::span<char> out, const char* prefix, u32 revision) {
    std::memset(out.data(), 0, out.size());
    // Only the low 16 bits count: 0x7A0C gives 7, 10 and 12, so "v7.10.12".
    std::snprintf(out.data(), out.size(), "%sv%d.%d.%d", prefix,
                  static_cast<int>((revision >> 12) & 0xF), static_cast<int>((revision >> 8) & 0xF),
                  static_cast<int>(revision & 0xFF));
}

// Bytes of the image as they are, as a text ended after them.
u32 RawText(const Source& src, u32 from, u32 count, std::span<char> text) {
    // count must not exceed these 16 bytes, and should be a multiple of four because reads from
    // memory drop the rest.
    u8 bytes[16] = {};
    if (const u32 status = src.Read(from, bytes, count); status != TARVI_OK) return ReadFailed(status);
    // The stored text may fill all count bytes without a terminator, so its length is bounded
    // here.
    CopyText(text, std::string_view(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), count)));
    return TARVI_OK;
}

// The text that W(4) of the image points to, stored with each four-byte group reversed.
u32 EmbeddedText(const Source& src, std::span<char> text) {
    u32 pointer = 0;
    if (const u32 status = src.Word(4, &pointer); status != TARVI_OK) return ReadFailed(status);
    // Only the low 16 bits of the pointer are used, rounded down to a word: 0x1236 reads from
    // 0x1234 and skips two bytes afterwards.
    const u32 start = pointer & 0xFFFC;
    // A pointer out of range is not an error; the text stays empty, as common_nvm_fw_ver_string
    // set it.
    if (!src.Inside(start, kEmbeddedTextRead)) return TARVI_OK;
    u8 block[kEmbeddedTextRead] = {};
    if (const u32 status = src.Read(start, block, sizeof block); status != TARVI_OK) {
        return ReadFailed(status);
    }
    // Must come before the skip below, because the low two pointer bits count bytes in the written
    // order.
    ReverseGroups(block, sizeof block);
    const char* s = reinterpret_cast<const char*>(block) + (pointer & 3);
    CopyText(text, std::string_view(s, strnlen(s, kEmbeddedTextMax)));
    return TARVI_OK;
}

// The values of one PCI expansion-ROM image of a boot-agent chain at o.
struct RomImage {
    // Matters only for code type 3, where it tells the EFI variants apart.
    u32 machine = 0;
    u32 code_type = 0;
    bool last = false;
    u32 revision = 0;
    // In bytes; the distance to the next image of the chain.
    u32 length = 0;
    u32 structure = 0;
    // Read only for structure 3, otherwise 0.
    u32 clp = 0;
};

// false in *inside when a word of the image lies outside what the source holds.
u32 ReadRomImage(const Source& src, u64 o, RomImage& rom, bool& inside) {
    // A chain that leaves the source is reported through inside with TARVI_OK, so callers can tell
    // it from a failed read.
    inside = src.Inside(o + 24, 4) && src.Inside(o + 8, 4);
    if (!inside) return TARVI_OK;
    u32 w = 0;
    if (const u32 status = src.Word(o + 24, &w); status != TARVI_OK) return status;
    // The low byte at offset 24 gives the distance from the image to its data structure, so c lies
    // at most 255 bytes after o.
    const u64 c = o + (w & 0xFF);
    // Covers the words at 12, 16, 20 and 24 in one test, although the last is read only for
    // structure 3.
    inside = src.Inside(c + 12, 16);
    if (!inside) return TARVI_OK;
    if (const u32 status = src.Word(o + 8, &w); status != TARVI_OK) return status;
    rom.machine = w >> 16;
    if (const u32 status = src.Word(c + 20, &w); status != TARVI_OK) return status;
    rom.code_type = w & 0xFF;
    rom.last = (w & 0x8000) != 0;
    if (const u32 status = src.Word(c + 16, &w); status != TARVI_OK) return status;
    rom.revision = w >> 16;
    // Stored in units of 512 bytes: 0x80 becomes 65536.
    rom.length = (w & 0xFFFF) * 512;
    if (const u32 status = src.Word(c + 12, &w); status != TARVI_OK) return status;
    rom.structure = w & 0xFF;
    rom.clp = 0;
    if (rom.structure == 3) {
        if (const u32 status = src.Word(c + 24, &w); status != TARVI_OK) return status;
        rom.clp = w >> 16;
    }
    return TARVI_OK;
}

void RecordRomImage(const RomImage& rom, TV_83620_FW_INFO* record) {
    // Each kind has its own field in the record, so a later image of the same kind replaces the
    // text of an earlier one; an unknown code type writes nothing.
    switch (rom.code_type) {
        case 0:
            if (rom.structure != 0 && rom.structure != 3) {
                LogMsg(TARVI_LOG_DEBUG, "common_nvm_fw_ver_string() invalid XBL type 0x%08lX\r\n",
                       Ul(rom.structure));
                return;
            }
            Format3(record->xbl_ver, "", rom.revision);
            // Structure 3 with a non-zero clp and revision 0x7A0C gives "PCI30_CLP XBL v7.10.12".
            Format3(record->xbl_rom_desc,
                    rom.structure == 0 ? "legacy XBL "
                    : rom.clp != 0     ? "PCI30_CLP XBL "
                                       : "PCI30 XBL ",
                    rom.revision);
            return;
        case 1: Format3(record->rom_code1_ver, "", rom.revision); return;
        case 3:
            switch (rom.machine) {
                case 0x14C: Format3(record->efi_ia32_ver, "", rom.revision); return;
                case 0x200: Format3(record->efi_ia64_ver, "", rom.revision); return;
                case 0xEBC: Format3(record->efi_ebc_ver, "", rom.revision); return;
                case 0x8664: Format3(record->efi_x64_ver, "", rom.revision); return;
                default:
                    LogMsg(TARVI_LOG_DEBUG,
                           "common_nvm_fw_ver_string() invalid EFI type 0x%08lX\r\n",
                           Ul(rom.machine));
                    return;
            }
        default: return;
    }
}

// The 16-bit value that the boot-agent image's word at 8 points to.
u32 XblRomWord(const Source& src, TV_83620_FW_INFO* record) {
    u32 w = 0;
    if (const u32 status = src.Word(8, &w); status != TARVI_OK) return ReadFailed(status);
    const u32 p = w & 0xFFFF;
    // Eight bytes are needed because the value may cross a word: with p & 3 equal to 3 it takes
    // bytes 3 and 4. Out of range, the field keeps its value and the status is still TARVI_OK.
    if (!src.Inside(p & ~3u, 8)) return TARVI_OK;
    u8 bytes[8] = {};
    if (const u32 status = src.Read(p & ~3u, bytes, sizeof bytes); status != TARVI_OK) {
        return ReadFailed(status);
    }
    ReverseGroups(bytes, sizeof bytes);
    record->xbl_rom_word = LoadLe16(bytes + (p & 3));
    return TARVI_OK;
}

u32 BootAgentText(const Source& src, std::span<char> text, TV_83620_FW_INFO* record) {
    // The version of the record decides which fields may be written: xbl_rom_word from 8 on, the
    // texts of the single images from 4 on.
    if (record != nullptr && record->version >= 8) {
        if (const u32 status = XblRomWord(src, record); status != TARVI_OK) return status;
    }
    RomImage rom;
    bool inside = false;
    if (const u32 status = ReadRomImage(src, 0, rom, inside); status != TARVI_OK) {
        return ReadFailed(status);
    }
    if (!inside) return TARVI_OK;
    // The text for the whole boot agent is the revision of the first image alone.
    Format3(text, "", rom.revision);
    if (record == nullptr || record->version < 4) return TARVI_OK;
    u64 o = 0;
    for (u32 n = 0; n < kMaxRomImages; ++n) {
        // The first image was read above for the text and is used again, so reading starts with
        // the second.
        if (n > 0) {
            if (const u32 status = ReadRomImage(src, o, rom, inside); status != TARVI_OK) {
                return ReadFailed(status);
            }
            // Running out of the source ends the walk without an error, and what has been recorded
            // stays.
            if (!inside) break;
        }
        RecordRomImage(rom, record);
        if (rom.last) break;
        // An image of length 0 would leave o where it is; the limit on n ends the loop in that
        // case too.
        o += rom.length;
    }
    return TARVI_OK;
}

u32 IscsiBootIpMode(const Source& src, TV_83620_FW_INFO* record) {
    record->iscsi_boot_ip_mode = 0;
    u32 w = 0;
    if (const u32 status = src.Word(12, &w); status != TARVI_OK) return ReadFailed(status);
    // Only the low half is compared. 0x86DD is the EtherType of IPv6; any value not listed, 0
    // included, gives mode 1.
    switch (w & 0xFFFF) {
        case 0x86DD: record->iscsi_boot_ip_mode = 2; break;
        case 0xC0B0: record->iscsi_boot_ip_mode = 3; break;
        default: record->iscsi_boot_ip_mode = 1; break;
    }
    return TARVI_OK;
}

const char* L2Name(u32 type) {
    switch (type) {
        case IMAGE_TYPE_L2T: return "L2T";
        case IMAGE_TYPE_L2C: return "L2C";
        case IMAGE_TYPE_L2X: return "L2X";
        // The one caller passes only the four L2 types, so what remains here is L2U.
        default: return "L2U";
    }
}

}  // namespace

u32 common_nvm_xlate_flash_phy_addr(ADAPTER* /*adapter*/, u32 offset) { return offset; }

u32 common_nvm_read_NVM_or_image(ADAPTER* adapter, const u8* image, u32 image_length, u32 base,
                                 u32 offset, u8* destination, u32 length) {
    if (image != nullptr) {
        // Offset and length are both rounded down to whole words: offset 6 with length 7 copies
        // four bytes from offset 4. Callers should ask for multiples of four, as those here do.
        const u64 first = u64{offset} / 4 * 4;
        const u64 bytes = u64{length} / 4 * 4;
        if (!RangeInside(image_length, first, bytes)) return TARVI_INVALID_PARAMETER;
        if (bytes != 0) std::memcpy(destination, image + first, bytes);
        return TARVI_OK;
    }
    // Added in 64 bits so that a sum beyond 32 bits is refused instead of wrapping to a low
    // address.
    const u64 at = u64{base} + offset;
    if (at > 0xFFFFFFFFu) return TARVI_INVALID_PARAMETER;
    return V83620ReadEeprom(adapter, static_cast<u32>(at), destination, length);
}

u32 common_nvm_fw_ver_string(ADAPTER* adapter, u32 base, u32 type, std::span<char> text,
                             TV_83620_FW_INFO* record, const u8* image, u32 image_length) {
    if (text.empty()) return TARVI_INVALID_PARAMETER;
    // Several paths return TARVI_OK without finding a text; the caller then gets an empty string,
    // not old contents.
    text[0] = '\0';
    const Source src{adapter, image, image_length, base};
    u32 w0 = 0;
    switch (type) {
        case IMAGE_TYPE_FEB_CFG:
        case IMAGE_TYPE_FEB_CFG2:
        case IMAGE_TYPE_FEB_CFG3:
        case IMAGE_TYPE_FEB_CFG4:
        case IMAGE_TYPE_I_B_CFG:
        case IMAGE_TYPE_I_B_CFG2:
        case IMAGE_TYPE_I_B_CFG3:
        case IMAGE_TYPE_I_B_CFG4:
            if (const u32 status = src.Word(0, &w0); status != TARVI_OK) return ReadFailed(status);
            // Major and minor are the first two bytes: 0x01020000 gives "v1.2".
            std::snprintf(text.data(), text.size(), "v%d.%d", static_cast<int>(w0 >> 24),
                          static_cast<int>((w0 >> 16) & 0xFF));
            return TARVI_OK;
        case IMAGE_TYPE_ISCSI_B:
            // Older records are left alone; the text itself does not depend on the record.
            if (record != nullptr && record->version >= 7) {
                if (const u32 status = IscsiBootIpMode(src, record); status != TARVI_OK) {
                    return status;
                }
            }
            return EmbeddedText(src, text);
        case IMAGE_TYPE_FCOE_B:
        case IMAGE_TYPE_FEB_CPRG:
        case IMAGE_TYPE_I_B_CPRG: return EmbeddedText(src, text);
        case IMAGE_TYPE_XBL: return BootAgentText(src, text, record);
        case IMAGE_TYPE_MODULES_PN:
        case IMAGE_TYPE_VPD:
            if (const u32 status = src.Word(0, &w0); status != TARVI_OK) return ReadFailed(status);
            std::snprintf(text.data(), text.size(), type == IMAGE_TYPE_VPD ? "VPD %d" : "Rev %d",
                          static_cast<int>(static_cast<i32>(w0)));
            return TARVI_OK;
        case IMAGE_TYPE_L2T:
        case IMAGE_TYPE_L2C:
        case IMAGE_TYPE_L2X:
        case IMAGE_TYPE_L2U: {
            u8 b[8] = {};
            if (const u32 status = src.Read(0, b, sizeof b); status != TARVI_OK) {
                return ReadFailed(status);
            }
            w0 = LoadBe32(b);
            // The major number is in the lowest byte here: 0x000C0A07 gives 7.10.12, and bit 0 of
            // the second word adds " opt".
            std::snprintf(text.data(), text.size(), "%s %d.%d.%d%s", L2Name(type),
                          static_cast<int>(w0 & 0xFF), static_cast<int>((w0 >> 8) & 0xFF),
                          static_cast<int>(w0 >> 16), (LoadBe32(b + 4) & 1) != 0 ? " opt" : "");
            return TARVI_OK;
        }
        case IMAGE_TYPE_PLNVM: {
            u8 b[8] = {};
            if (const u32 status = src.Read(0, b, sizeof b); status != TARVI_OK) {
                return ReadFailed(status);
            }
            // The numbers sit in the second word from its last byte backwards: bytes 4 to 7 of 05
            // 02 01 00 give "PLNVM 1.2.5".
            std::snprintf(text.data(), text.size(), "PLNVM %d.%d.%d", b[7] * 256 + b[6], b[5], b[4]);
            return TARVI_OK;
        }
        case IMAGE_TYPE_90800003: {
            u8 b[20] = {};
            if (const u32 status = src.Read(0, b, sizeof b); status != TARVI_OK) {
                return ReadFailed(status);
            }
            // Also stored backwards, at the end of the fifth word, which is why 20 bytes are read;
            // byte 16 is not used.
            std::snprintf(text.data(), text.size(), "v%d.%d.%d", b[19], b[18], b[17]);
            return TARVI_OK;
        }
        case IMAGE_TYPE_NCSI_CMN: return RawText(src, 16, 16, text);
        case IMAGE_TYPE_M3_QX:
        case IMAGE_TYPE_M3_PCIE:
        case 0x00800003:
        case 0xE0000003:
        // Answered without reading the image, so this succeeds even where a read would fail.
        case 0xF0000003: CopyText(text, "N/A"); return TARVI_OK;
        // Every type not listed above is taken to hold a plain text of at most 12 characters at
        // offset 16.
        default: return RawText(src, 16, 12, text);
    }
}
