// Version texts of the programs of a family 2 NVRAM.
#include "nvram/fwversion.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>

#include "access/chip.h"
#include "frame/bytes.h"
#include "frame/text.h"
#include "nvram/directory.h"
#include "nvram/eeprom.h"
#include "nvram/geometry.h"
#include "nvram/selfboot.h"

namespace {

// One past the highest 32-bit NVRAM address. It is held in 64 bits so that the sum made in
// ReadAt() can be compared with it before being narrowed.
constexpr u64 kOffsetSpace = u64{1} << 32;
constexpr u32 kRomUnit = 512;
constexpr u32 kAgentBlockSize = 32;  // information word ... build, minor, major at 28-30

// Writes a formatted text into a field, NUL-padded; a longer text is cut to the field less one.
template <size_t N>
__attribute__((format(printf, 2, 3))) void Text(char (&field)[N], const char* format, ...) {
    // Scratch space ahead of the field: vsnprintf stops at 63 characters and a NUL, and CopyText()
    // then fits the result to the field, so neither step depends on how long the formatted text
    // would have been.
    char text[64];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    CopyText(std::span<char>(field, N), text);
}

// All n bytes into a field of n, without a terminator when they hold no NUL.
template <size_t N>
void Raw(char (&field)[N], const u8 (&bytes)[N]) {
    // Both parameters share N, so a source whose size differs from the field's does not compile.
    // The readers of such a field must bound their scan by its size, as FirmwareKind() does
    // through FieldText().
    std::memcpy(field, bytes, N);
}

// NVRAM bytes at base + add; a place past 4 GiB is a damaged image (58). With log, a failure
// is logged as the directory walk logs its reads.
u32 ReadAt(ADAPTER* adapter, u64 base, u64 add, u8* into, u32 length, bool log) {
    // The sum is formed in 64 bits: base 0xFFFFFFF0 plus add 0x20 gives 0x100000010, which the
    // range check refuses, where a 32-bit sum would wrap to 0x10 and read the wrong place.
    const u64 at = base + add;
    // Preset so that a refused range returns the damaged-image status without touching the device.
    u32 status = TARVI_EEPROM_CORRUPTED;
    if (RangeInside(kOffsetSpace, at, length)) {
        status = K3ReadEeprom(adapter, static_cast<u32>(at), into, length);
    }
    if (status != TARVI_OK && log) {
        // The message names GetPXEVerDesc(), so kReadFailed belongs to reads made on its behalf;
        // GetFWVerDesc() reads its boot code with kQuiet.
        LogMsg(TARVI_LOG_DEBUG, "GetPXEVerDesc() K3ReadEeprom() failed %lu\r\n", Ul(status));
    }
    return status;
}

constexpr bool kReadFailed = true;  // reads whose failure is logged
constexpr bool kQuiet = false;

// The boot code's NVRAM start and load address from the record's copy of the bootstrap header.
u32 BootStart(ADAPTER* adapter, const TV_FW_INFO* r) {
    // The header stores the start as the flash addresses it. With buffered flash of 264-byte pages
    // it has to become a linear offset before anything is added to it: 0x400 is page 2, offset 0,
    // and so 528.
    u32 start = LoadBe32(r->nvram + 0x0C);
    if (Nvram_AT_BufferedFlash(adapter) == 1) start = NvramPhysToLinear(adapter, start);
    return start;
}
u32 BootLoadAddress(const TV_FW_INFO* r) { return LoadBe32(r->nvram + 0x04); }

// The first 12 bytes of a program: the head of boot code or management firmware.
struct Head {
    u32 w0, w1, w2;
};
u32 ReadHead(ADAPTER* adapter, u64 at, Head* head, bool log) {
    u8 b[12] = {};
    const u32 status = ReadAt(adapter, at, 0, b, sizeof b, log);
    // The words are stored big-endian. *head is assigned after a good read, so a failed one leaves
    // the caller's value as it was.
    if (status == TARVI_OK) *head = {LoadBe32(b), LoadBe32(b + 4), LoadBe32(b + 8)};
    return status;
}
// The jump pattern: the first instruction's top six bits 000011, the second word zero.
bool Jumps(const Head& h) { return (h.w0 >> 26) == 3 && h.w1 == 0; }

// Decodes entry i from the record's copy of the directory, without a device read. There is no
// bound check, so i must stay below NVM_DIR_ENTRIES, as both loops of GetPXEVerDesc() ensure.
dir_entry PrimaryEntry(const TV_FW_INFO* r, u32 i) {
    const u8* p = r->nvram + NVM_DIR_OFFSET + DIR_ENTRY_SIZE * i;
    return {LoadBe32(p), LoadBe32(p + 4), LoadBe32(p + 8)};
}

// These two bytes serve twice: as the version text when the boot code holds no string, and in
// GetPXEVerDesc() to choose between the two directory layouts.
u8 BootcodeMajor(const TV_FW_INFO* r) { return r->nvram[0x96]; }
u8 BootcodeMinor(const TV_FW_INFO* r) { return r->nvram[0x97]; }

// Loads the image in two steps, because the first word has to be known before the header's length
// is, and then prints the packed version word that lies right behind the header.
u32 SelfbootText(ADAPTER* adapter, TV_FW_INFO* r) {
    // Room for the longest header (76 bytes) and the two words behind it.
    u32 w[SB_IMAGE_EXT_AT / 4 + 2] = {};
    u32 status = SB_LoadNvram(adapter, w, 6);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "GetFWVerDesc() SB_LoadNvram() failed %lu\r\n", Ul(status));
        return status;
    }
    const u32 format = SbFormat(w[0]);
    u32 version = 0;
    const u32 header = SB_HeaderLength(SbRevision(w[0]));
    if (format != 0 && header != 0) {
        // Loads again from the start, now up to two words past the header, so that w[header / 4]
        // is filled. A 76-byte header needs 21 words, with the version in w[19].
        status = SB_LoadNvram(adapter, w, header / 4 + 2);
        if (status != TARVI_OK) return status;
        version = SB_GetFwVersion(w[0], w[header / 4]);
    }
    // An unknown format or header length, or an image that reports version 0, falls back to the
    // chip's revision: a low byte of 2 gives 3 << 16, printed as "sb 3.00".
    if (version == 0) version = ((adapter->chip_rev_id & 0xFF) + 1) << 16;
    // The version packs the major number in the upper 16 bits, the minor in bits 8-15 and a letter
    // in the low byte: 0x00010203 prints as "sb 1.02c".
    const unsigned major = version >> 16;
    const unsigned minor = (version >> 8) & 0xFF;
    const unsigned letter = version & 0xFF;
    if (letter != 0) {
        // Letters 1 to 26 give 'a' to 'z', and 27 to 52 give 'A' to 'Z'. Zero means no letter and
        // is handled by the other branch.
        const char c = static_cast<char>(letter <= 26 ? 'a' + letter - 1 : 'A' + letter - 27);
        Text(r->bootcode_version, "sb %01d.%02d%c", static_cast<int>(major),
             static_cast<int>(minor), c);
    } else {
        Text(r->bootcode_version, "sb %01d.%02d", static_cast<int>(major), static_cast<int>(minor));
    }
    // Set at the end, so a failed load leaves the record's format alone. It is stored even when it
    // is 0, that is, when the version came from the chip revision.
    r->selfboot_format = format;
    return TARVI_OK;
}

}  // namespace

// Tries three sources in turn: a hardware self-boot image, a software self-boot image, then
// ordinary boot code. The self-boot tests must come first, since the last path relies on the
// bootstrap header in the record's NVRAM copy.
u32 GetFWVerDesc(ADAPTER* adapter, TV_FW_INFO* r) {
    if (HW_SB_NvramIsSelfboot(adapter)) {
        u32 w[8] = {};
        const u32 status = HW_SB_LoadNvram(adapter, w, 8);
        if (status != TARVI_OK) {
            LogMsg(TARVI_LOG_DEBUG, "GetFWVerDesc() HW_SB_LoadNvram() failed %lu\r\n", Ul(status));
            return status;
        }
        // Word 1 holds the major number in bits 27-31 and the minor in bits 22-26: 0x10C00000
        // gives 2 and 3. The major is padded with a space to two places, so the text has two
        // spaces after "hwsb".
        Text(r->bootcode_version, "hwsb %2d.%02d", static_cast<int>(w[1] >> 27),
             static_cast<int>((w[1] >> 22) & 0x1F));
        return TARVI_OK;
    }
    if (SB_NvramIsSelfboot(adapter)) return SelfbootText(adapter, r);

    const u32 start = BootStart(adapter, r);
    Head head{};
    u32 status = ReadHead(adapter, start, &head, kQuiet);
    if (status != TARVI_OK) return status;
    if (Jumps(head)) {
        // Word 2 is the string's address in the chip's memory, where the code is loaded.
        u8 text[16] = {};
        // Subtracting the load address turns the memory address into an offset within the image:
        // 0x08003120 with load address 0x08003000 reads at start + 0x120. The subtraction is
        // unsigned, so a string address below the load address becomes a very large offset, not a
        // negative one.
        status = ReadAt(adapter, start, u32{head.w2 - BootLoadAddress(r)}, text, sizeof text,
                        kQuiet);
        if (status != TARVI_OK) return status;
        Raw(r->bootcode_version, text);
    } else {
        // Without a string the numbers come from the manufacturing block in the record: bytes 3
        // and 12 give "v3.12".
        Text(r->bootcode_version, "v%u.%u", BootcodeMajor(r), BootcodeMinor(r));
    }
    return TARVI_OK;
}

namespace {

// What a management firmware text says of its kind: RLX, IPMI, or ASF (of major 6 or later when
// the one character before its dot is a digit above 5).
u32 FirmwareKind(const char (&field)[16]) {
    // The result is a set of flag bits that ManagementFirmware() merges into fw_kind: 8, 4, or 1
    // with 2 added for a later major. FieldText() is used because the field may have no
    // terminator.
    const std::string_view text = FieldText(field);
    if (text.size() >= 3 && (text[0] | 0x20) == 'r' && (text[1] | 0x20) == 'l' &&
        (text[2] | 0x20) == 'x') {
        return 8;
    }
    // These prefixes must match in exact case, unlike the RLX test above, where OR with 0x20 folds
    // letters to lower case.
    if (text.starts_with("ASFIPMI") || text.starts_with("IPMILITE")) return 4;
    u32 kind = 1;
    const size_t dot = text.find('.');
    // Only the character right before the first dot counts: "v6.12" gives 3, "v5.08" gives 1, and
    // "v10.2" also gives 1 because that character is '0'. The dot > 0 test keeps the index from
    // wrapping when the text begins with a dot.
    if (dot != std::string_view::npos && dot > 0 && IsDigit(text[dot - 1]) && text[dot - 1] > '5') {
        kind |= 2;
    }
    return kind;
}

// One image of the boot agent's option ROM chain, from its ROM header and PCI data structure.
u32 OptionRomImage(ADAPTER* adapter, TV_FW_INFO* r, u64 at, u32 agent_major, u32* length,
                   bool* last) {
    u8 rom[32] = {};
    u32 status = ReadAt(adapter, at, 0, rom, sizeof rom, kReadFailed);
    if (status != TARVI_OK) return status;
    // As in a standard PCI option ROM, the little-endian word at 0x18 gives the PCI data
    // structure's place relative to the start of this image.
    const u32 pcir_at = LoadLe16(rom + 0x18);
    u8 pcir[28] = {};
    // Reads the 24 bytes that every later step needs; the four extra bytes of the buffer are
    // filled further down for structure revision 3.
    status = ReadAt(adapter, at, pcir_at, pcir, 24, kReadFailed);
    if (status != TARVI_OK) return status;
    *length = LoadLe16(pcir + 0x10) * kRomUnit;
    *last = (pcir[0x15] & 0x80) != 0;
    // A zero length cannot advance the walk. It is returned as success with no text written, and
    // BootAgent() ends its loop on it.
    if (*length == 0) return TARVI_OK;
    const u32 rev = LoadLe16(pcir + 0x12);
    char text[16];
    // Four bits hold a major of at most 15. From agent major 16 on, bit 7 adds 16 and the last
    // number keeps seven bits: 0x0482 gives "v16.4.2". For older agents the low byte is whole:
    // 0xF482 gives "v15.4.130". The choice rests on the agent's information block, not on this
    // image.
    if (agent_major > 15) {
        std::snprintf(text, sizeof text, "v%d.%d.%d",
                      static_cast<int>((rev >> 12) + ((rev & 0x80) ? 16 : 0)),
                      static_cast<int>((rev >> 8) & 0xF), static_cast<int>(rev & 0x7F));
    } else {
        std::snprintf(text, sizeof text, "v%d.%d.%d", static_cast<int>(rev >> 12),
                      static_cast<int>((rev >> 8) & 0xF), static_cast<int>(rev & 0xFF));
    }
    // Records up to version 10 take nothing but bootagent_version from the chain; the other texts
    // need a newer record.
    const bool full = r->version > 10;
    switch (pcir[0x14]) {
        case 0: {
            // Replaces the text BootAgent() made from the information block. With several images
            // of this code type, the last one read stays.
            Text(r->bootagent_version, "%s", text);
            u8 pnp[32] = {};
            // Two pointers are followed, both relative to the image start: the ROM header's word
            // at 0x1A leads to the PnP header, whose word at 0x10 leads to the product name. Four
            // bytes of it are enough for the comparison below.
            status = ReadAt(adapter, at, LoadLe16(rom + 0x1A), pnp, sizeof pnp, kReadFailed);
            if (status != TARVI_OK) return status;
            u8 name[4] = {};
            status = ReadAt(adapter, at, LoadLe16(pnp + 0x10), name, sizeof name, kReadFailed);
            if (status != TARVI_OK) return status;
            const u8 revision = pcir[0x0C];
            // Revision 3 has a longer structure. The word at 0x1A lies past the 24 bytes read
            // before, so all 28 are read before it is tested.
            if (revision == 3) {
                status = ReadAt(adapter, at, pcir_at, pcir, sizeof pcir, kReadFailed);
                if (status != TARVI_OK) return status;
            }
            if (!full) break;
            if (revision == 3) {
                const bool ipxe = std::memcmp(name, "iPXE", 4) == 0;
                Text(r->bootagent_kind, "%s %s %s", LoadLe16(pcir + 0x1A) != 0 ? "PCI30_CLP" : "PCI30",
                     ipxe ? "iPXE" : "XBL", text);
            } else if (revision == 0) {
                Text(r->bootagent_kind, "legacy XBL %s", text);
            } else {
                Text(r->bootagent_kind, "Invalid XBL type %s", text);
            }
            break;
        }
        case 1:
            if (full) Text(r->optionrom1_version, "%s", text);
            break;
        case 3: {
            if (!full) break;
            // An EFI image names its processor type at 0x0A of the ROM header, and each type has
            // its own field in the record. An unknown type is logged and the walk goes on.
            const u32 machine = LoadLe16(rom + 0x0A);
            switch (machine) {
                case 0x14C: Text(r->efi_ia32_version, "%s", text); break;
                case 0x200: Text(r->efi_ia64_version, "%s", text); break;
                case 0xEBC: Text(r->efi_ebc_version, "%s", text); break;
                case 0x8664: Text(r->efi_x64_version, "%s", text); break;
                default:
                    LogMsg(TARVI_LOG_DEBUG, "GetPXEVerDesc() invalid EFI type 0x%04X\r\n", machine);
            }
            break;
        }
        default: break;
    }
    return TARVI_OK;
}

// Takes the version from the agent's information block first, then walks the option ROM images
// that start at the same place, which may replace that text with a more specific one.
u32 BootAgent(ADAPTER* adapter, TV_FW_INFO* r, const dir_entry& e) {
    u8 pointer[2] = {};
    // The word at offset 8 is the place of the information block, counted from the start of the
    // entry's image.
    u32 status = ReadAt(adapter, e.nvram_offset, 8, pointer, sizeof pointer, kReadFailed);
    if (status != TARVI_OK) return status;
    u8 block[kAgentBlockSize] = {};
    status = ReadAt(adapter, e.nvram_offset, LoadLe16(pointer), block, sizeof block, kReadFailed);
    if (status != TARVI_OK) return status;
    if (r->version > 10) r->bootagent_info = LoadLe16(block);
    const u32 major = block[30];
    // A provisional text, which stays when the chain has no image of code type 0. Bytes 16, 4 and
    // 2 at 30, 29 and 28 give "v16.4.2".
    Text(r->bootagent_version, "v%u.%u.%u", major, static_cast<unsigned>(block[29]),
         static_cast<unsigned>(block[28]));
    u32 size = 0;
    // The size bounds the walk, so it must be known before the first image is read; the
    // provisional text remains if this fails.
    status = GetNvramSize(adapter, &size);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "GetPXEVerDesc() GetNvramSize() failed %lu\r\n", Ul(status));
        return status;
    }
    // Each image takes at least 512 bytes, and the walk ends at the NVRAM's size.
    bool last = false;
    // The position is 64-bit, so adding an image length cannot wrap it back below the size.
    for (u64 at = e.nvram_offset; !last && at < size;) {
        u32 length = 0;
        status = OptionRomImage(adapter, r, at, major, &length, &last);
        if (status != TARVI_OK) return status;
        if (length == 0) break;
        at += length;
    }
    return TARVI_OK;
}

// Finds the version string through the image's first three words, copies it to the record and
// derives the kind flags from it.
u32 ManagementFirmware(ADAPTER* adapter, TV_FW_INFO* r, const dir_entry& e) {
    Head head{};
    u32 status = ReadHead(adapter, e.nvram_offset, &head, kReadFailed);
    if (status != TARVI_OK) return status;
    bool has_text = true;
    u32 text_at = 0;
    // This chip needs no jump pattern, and word 2 is an address relative to the entry's load
    // address. On the others the pattern is required and the low 16 bits of word 2 are the offset
    // itself: 0x00014C30 reads at 0x4C30.
    if (Is8327(adapter)) {
        text_at = head.w2 - e.load_address;
    } else if (Jumps(head)) {
        text_at = head.w2 & 0xFFFF;
    } else {
        has_text = false;
    }
    if (has_text) {
        u8 text[16] = {};
        status = ReadAt(adapter, e.nvram_offset, text_at, text, sizeof text, kReadFailed);
        if (status != TARVI_OK) return status;
        Raw(r->mgmt_fw_version, text);
    }
    // Flags are merged, since more than one directory entry can contribute. With no string found,
    // the field keeps its earlier content and is judged by that; an empty field gives 1.
    r->fw_kind |= FirmwareKind(r->mgmt_fw_version);
    return TARVI_OK;
}

u32 VersionedImage(ADAPTER* adapter, TV_FW_INFO* r, const dir_entry& e, u8 type) {
    u8 head[16] = {};
    u32 status = ReadAt(adapter, e.nvram_offset, 0, head, sizeof head, kQuiet);
    if (status != TARVI_OK) return status;
    if (type == DIR_TYPE_VERSIONED_IPMODE && r->version > 9) {
        const u32 mode = LoadLe16(head + 12);
        // Modes are OR-ed over the entries: one image giving 1 and another giving 2 leave 3, the
        // same value as a single image with mode 0xC0B0.
        r->ip_mode |= mode == 0x86DD ? 2 : mode == 0xC0B0 ? 3 : 1;
    }
    const u32 pointer = LoadLe16(head + 4);
    u8 text[16] = {};
    // The string may start at any byte, but the read begins at a multiple of four within the image
    // and the low two bits are skipped afterwards. Pointer 0x0126 reads from 0x0124 and skips 2,
    // which leaves at most 14 characters.
    status = ReadAt(adapter, e.nvram_offset, pointer & 0xFFFC, text, sizeof text, kQuiet);
    if (status != TARVI_OK) return status;
    const u32 skip = pointer & 3;
    const char* from = reinterpret_cast<const char*>(text) + skip;
    // The scan stops at the buffer's end when no NUL is found, so the skip has to be taken off the
    // length as well.
    const std::string_view value(from, strnlen(from, sizeof text - skip));
    char(&field)[16] = type == DIR_TYPE_VERSIONED_IPMODE ? r->type9_version : r->type6_version;
    CopyText(std::span<char>(field), value);
    return TARVI_OK;
}

u32 ProcessorCode(ADAPTER* adapter, TV_FW_INFO* r, const dir_entry& e, u8 type) {
    u8 word[4] = {};
    u32 status = ReadAt(adapter, e.nvram_offset, 0, word, sizeof word, kReadFailed);
    if (status != TARVI_OK) return status;
    // A wrong signature is logged but returned as success, so that one bad image does not end the
    // walk over the remaining entries.
    if (LoadBe32(word) != APE_CODE_SIGNATURE) {
        LogMsg(TARVI_LOG_DEBUG, "GetPXEVerDesc() invalid APE_CODE\r\n");
        return TARVI_OK;
    }
    u8 stored[16] = {};
    status = ReadAt(adapter, e.nvram_offset, 8, stored, sizeof stored, kReadFailed);
    if (status != TARVI_OK) return status;
    u8 name[16];
    // The name is stored with the bytes of each 32-bit word reversed: stored "DCBA" becomes
    // "ABCD". All 16 bytes are rearranged, with no stop at a NUL.
    for (u32 g = 0; g < 16; g += 4) {
        for (u32 k = 0; k < 4; ++k) name[g + k] = stored[g + 3 - k];
    }
    if (type == DIR_TYPE_APE_CODE) {
        Raw(r->mgmt_fw_version, name);
        // The word buffer is used again for image bytes 4-7, now that the signature has been
        // checked.
        status = ReadAt(adapter, e.nvram_offset, 4, word, sizeof word, kReadFailed);
        if (status != TARVI_OK) return status;
        const u8 kind = word[2];  // image byte 6
        // Other kinds leave fw_kind unchanged. These bits lie above those of FirmwareKind(), so
        // the two sources do not collide.
        if (kind == 6) r->fw_kind |= 16;
        if (kind == 2 || kind == 7) r->fw_kind |= 32;
        if (kind == 13) r->fw_kind |= 64;
    } else if (r->version > 10) {
        Raw(r->ape_name, name);
    }
    return TARVI_OK;
}

u32 ExtendedImages(ADAPTER* adapter, TV_FW_INFO* r) {
    const std::span<const u8> directory(r->nvram + NVM_DIR_OFFSET, NVM_DIR_SIZE);
    dir_entry ext{};
    bool found = false;
    // Stops at the first entry in use of the extended type, with ext still holding it. Having none
    // is normal and ends in success with nothing filled.
    for (u32 i = 0; i < NVM_DIR_ENTRIES && !found; ++i) {
        found = DirEntryAt(directory, i, &ext) && DirEntryInUse(ext) &&
                DirEntryType(ext) == DIR_TYPE_EXTENDED_DIR;
    }
    if (!found) return TARVI_OK;
    // Left uninitialised because it is read only after DirReadExtendedTable() has reported
    // success.
    u8 table[EXT_DIR_TABLE_SIZE];
    const u32 status = DirReadExtendedTable(adapter, ext, table);
    if (status != TARVI_OK) return status;
    for (u32 j = 0; j < EXT_DIR_ENTRIES; ++j) {
        dir_entry e{};
        if (!DirEntryAt(table, j, &e) || !DirEntryInUse(e)) continue;
        const u8 type = DirEntryType(e);
        if (type == DIR_TYPE_ISCSI_CFG_P2 || type == DIR_TYPE_ISCSI_CFG_P3) {
            u8 b[16] = {};
            const u32 status = ReadAt(adapter, e.nvram_offset, 0, b, sizeof b, kQuiet);
            if (status != TARVI_OK) return status;
            // Slots 2 and 3 are filled here, 0 and 1 by the primary directory's walk. Byte 3 is
            // the major and byte 2 the minor: 1 and 5 give "v1.05".
            Text(r->iscsi_version[type == DIR_TYPE_ISCSI_CFG_P2 ? 2 : 3], "v%d.%02d", b[3], b[2]);
        } else if (type == DIR_TYPE_EXT_VERSIONED) {
            u8 b[64] = {};
            const u32 status = ReadAt(adapter, e.nvram_offset, 0, b, sizeof b, kQuiet);
            if (status != TARVI_OK) return status;
            Text(r->type136_version, "v%d.%d.%d", b[16], b[17], b[18]);
        }
    }
    return TARVI_OK;
}

}  // namespace

u32 GetPXEVerDesc(ADAPTER* adapter, TV_FW_INFO* r) {
    // Cleared before the first read, so an early failure does not leave an old agent version in
    // the record.
    std::memset(r->bootagent_version, 0, sizeof r->bootagent_version);
    Head head{};
    u32 status = ReadHead(adapter, BootStart(adapter, r), &head, kQuiet);
    if (status != TARVI_OK) return status;
    // Decides the directory layout. The masks ignore bits 8-11 in the first pattern and 8-15 in
    // the second, so 0x0E000803 and 0x0C001203 both match when word 1 is zero. Failing that, the
    // chip or the boot code version decides: 2.5 means the older layout, 2.6 and 3.0 the current
    // one.
    const bool current = ((((head.w0 & ~0xF00u) == 0x0E000003) ||
                           ((head.w0 & ~0xFF00u) == 0x0C000003)) &&
                          head.w1 == 0) ||
                         Is8327(adapter) || BootcodeMajor(r) > 2 ||
                         (BootcodeMajor(r) == 2 && BootcodeMinor(r) > 5);

    if (!current) {
        // The older layout: any image that starts as an option ROM is the boot agent.
        for (u32 i = 0; i < NVM_DIR_ENTRIES; ++i) {
            const dir_entry e = PrimaryEntry(r, i);
            if (!DirEntryInUse(e)) continue;
            u8 sig[4] = {};
            status = ReadAt(adapter, e.nvram_offset, 0, sig, sizeof sig, kQuiet);
            if (status != TARVI_OK) return status;
            // Entry types are not consulted here; the two option ROM signature bytes decide.
            // Should several images match, the last one supplies the text.
            if (sig[0] != 0x55 || sig[1] != 0xAA) continue;
            u8 pointer[2] = {};
            status = ReadAt(adapter, e.nvram_offset, 8, pointer, sizeof pointer, kQuiet);
            if (status != TARVI_OK) return status;
            u8 block[kAgentBlockSize] = {};
            status = ReadAt(adapter, e.nvram_offset, LoadLe16(pointer), block, sizeof block,
                            kQuiet);
            if (status != TARVI_OK) return status;
            // Written without the leading "v" that the current layout's text has.
            Text(r->bootagent_version, "%u.%u.%u", static_cast<unsigned>(block[30]),
                 static_cast<unsigned>(block[29]), static_cast<unsigned>(block[28]));
        }
        return TARVI_OK;
    }

    for (u32 i = 0; i < NVM_DIR_ENTRIES; ++i) {
        const dir_entry e = PrimaryEntry(r, i);
        const u8 type = DirEntryType(e);
        // Types above the last one handled in this switch are passed over before any read.
        if (!DirEntryInUse(e) || type > DIR_TYPE_APE_CODE_2) continue;
        switch (type) {
            case DIR_TYPE_BOOT_AGENT: status = BootAgent(adapter, r, e); break;
            case DIR_TYPE_MGMT_CODE:
            case DIR_TYPE_ASFCPUA:
                // The version tests keep fields and flags of newer records from being filled for
                // an older one. A skipped case leaves status at TARVI_OK from the step before, so
                // the check after the switch lets the walk continue.
                if (r->version > 5) status = ManagementFirmware(adapter, r, e);
                break;
            case DIR_TYPE_ISCSI_CFG_P0:
            case DIR_TYPE_ISCSI_CFG_P1:
                if (r->version > 10) {
                    u8 b[16] = {};
                    status = ReadAt(adapter, e.nvram_offset, 0, b, sizeof b, kReadFailed);
                    if (status == TARVI_OK) {
                        Text(r->iscsi_version[type == DIR_TYPE_ISCSI_CFG_P0 ? 0 : 1], "v%d.%02d",
                             b[3], b[2]);
                    }
                }
                break;
            case DIR_TYPE_VERSIONED:
            case DIR_TYPE_VERSIONED_IPMODE:
                if (r->version > 3) status = VersionedImage(adapter, r, e, type);
                break;
            case DIR_TYPE_APE_CODE:
            case DIR_TYPE_APE_CODE_2:
                if (r->version > 5) status = ProcessorCode(adapter, r, e, type);
                break;
            // Records the presence of the entry; its image is not read.
            case DIR_TYPE_EXTENDED_VPD: r->ext_vpd = 1; break;
            default: break;
        }
        if (status != TARVI_OK) return status;
    }
    // The extended directory comes last, so a failure there still leaves the texts of the primary
    // entries in place.
    if (r->version > 10) return ExtendedImages(adapter, r);
    return TARVI_OK;
}
