// The family 4 firmware report and its exported frame.
#include "multifunction/f4_fwinfo.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "access/interface.h"
#include "access/regs.h"
#include "frame/bytes.h"
#include "frame/frames.h"
#include "multifunction/f4_nvram.h"
#include "multifunction/f4_runtime.h"
#include "nvram/eeprom.h"

namespace {

// Builds the firmware version report from an adapter's NVRAM. The exported call checks the handle,
// NIC type, record pointer and interface state, opens a session and passes its adapter copy to
// Get8364FwInfo, which validates the header and then fills the record by version. For each image
// type, Walk searches the directory and fw_ver_string decodes the image through an F4Image.
// Decoding also writes some record fields directly, so those fields must be cleared before the
// walks begin. Text that cannot be read is left empty and does not fail the report.
constexpr u32 kMaxRomImages = 8;
constexpr u32 kRomTextMax = 12;

// An image at an NVRAM offset, read in its two views: W(k), the big-endian word at image offset
// k, and the option-ROM view, in which ROM byte k lies at image offset (k & ~3) + 3 - (k & 3)
// (little-endian ROM data stored as big-endian words). Reads that would leave the NVRAM are not
// made; they fail like a refused read.
class F4Image {
public:
    F4Image(ADAPTER* adapter, u32 offset) : adapter_(adapter), offset_(offset) {}

    // The sum is made in 64 bits so that an offset past 4 GiB is refused instead of wrapping to a
    // low address in the cast below. That test is needed on its own because F4InsideNvram accepts
    // any range when the adapter's NVRAM length is 0.
    bool Read(u64 at, u8* into, u32 length) const {
        const u64 where = u64{offset_} + at;
        if (where > 0xFFFFFFFFu || !F4InsideNvram(adapter_, where, length)) return false;
        const u32 status = V8364ReadEeprom(adapter_, static_cast<u32>(where), into, length);
        if (status != TARVI_OK) {
            LogMsg(TARVI_LOG_DEBUG, "fw_ver_string() V8364ReadEeprom() return %lu, offset %lu\r\n",
                   Ul(status), static_cast<unsigned long>(where));
            return false;
        }
        return true;
    }
    bool Word(u64 at, u32* w) const {
        u8 b[4];
        if (!Read(at, b, sizeof b)) return false;
        *w = LoadBe32(b);
        return true;
    }
    // ROM bytes k to k + n - 1 (n at most 16) in ROM order.
    bool Rom(u64 k, u8* out, u32 n) const {
        // The read is widened to whole words because the bytes of a word are stored reversed. For
        // k = 5 and n = 2, first is 4 and end is 8; ROM byte 5 then comes from words[2] and byte 6
        // from words[1].
        const u64 first = k & ~u64{3};
        const u64 end = (k + n + 3) & ~u64{3};
        // The worst case is 16 bytes starting at the last byte of a word: 3 + 16 rounds up to 20
        // bytes, which fits. A larger n needs a larger array here.
        u8 words[24];
        if (!Read(first, words, static_cast<u32>(end - first))) return false;
        for (u32 i = 0; i < n; ++i) {
            const u64 r = k + i;
            out[i] = words[(r & ~u64{3}) + 3 - (r & 3) - first];
        }
        return true;
    }
    bool RomByte(u64 k, u32* v) const {
        u8 b;
        if (!Rom(k, &b, 1)) return false;
        *v = b;
        return true;
    }
    // Rom has already put the bytes in ROM order, so the value is assembled little-endian, unlike
    // Word, which loads the stored bytes big-endian.
    bool R16(u64 k, u32* v) const {
        u8 b[2];
        if (!Rom(k, b, 2)) return false;
        *v = LoadLe16(b);
        return true;
    }
    bool R32(u64 k, u32* v) const {
        u8 b[4];
        if (!Rom(k, b, 4)) return false;
        *v = LoadLe32(b);
        return true;
    }

private:
    ADAPTER* adapter_;
    u32 offset_;
};

template <size_t N>
void Revision(char (&out)[N], const char* prefix, u32 rev) {
    std::memset(out, 0, N);
    // The revision packs major, minor and build into 4, 4 and 8 bits of a 16-bit value: 0x7A12
    // with an empty prefix gives "v7.10.18". The field is zeroed first, so no older text remains
    // after the terminator.
    std::snprintf(out, N, "%sv%d.%d.%d", prefix, static_cast<int>((rev >> 12) & 0xFF),
                  static_cast<int>((rev >> 8) & 0xF), static_cast<int>(rev & 0xFF));
}

// The images of the boot agent's option-ROM chain, while the walk stays inside the listed
// length: each one's kind and version into its field of the record.
void RomChain(const F4Image& img, u32 length, TV_8364_FW_INFO* info) {
    u64 a = 0;
    // The image count bounds the walk as well as the length does: an image that gives its size as
    // 0 blocks leaves a unchanged, and only the count then ends the loop.
    for (u32 n = 0; n < kMaxRomImages && a + 4 < length; ++n) {
        u32 pcir = 0, machine = 0, code = 0, indicator = 0, rev = 0, blocks = 0, structure = 0;
        // pcir is read first because the later offsets are relative to it. The machine type is
        // fetched for each image but used only for EFI images (code 3). A failed read stops the
        // walk and keeps the fields filled from earlier images.
        if (!img.RomByte(a + 0x18, &pcir) || !img.R16(a + 0x0A, &machine) ||
            !img.RomByte(a + pcir + 0x14, &code) || !img.RomByte(a + pcir + 0x15, &indicator) ||
            !img.R16(a + pcir + 0x12, &rev) || !img.R16(a + pcir + 0x10, &blocks) ||
            !img.RomByte(a + pcir + 0x0C, &structure)) {
            return;
        }
        u32 clp = 0;
        // The word at 0x1A is read only for structure revision 3; a nonzero value selects the
        // "PCI30_CLP" prefix.
        if (structure == 3 && !img.R16(a + pcir + 0x1A, &clp)) return;
        switch (code) {
            case 0:
                if (structure == 0) {
                    Revision(info->xbl_rom_desc, "legacy XBL ", rev);
                } else if (structure == 3) {
                    Revision(info->xbl_rom_desc, clp != 0 ? "PCI30_CLP XBL " : "PCI30 XBL ", rev);
                } else {
                    LogMsg(TARVI_LOG_DEBUG, "fw_ver_string() invalid XBL type 0x%08lX\r\n",
                           Ul(structure));
                }
                break;
            case 1: Revision(info->rom_code1_ver, "", rev); break;
            case 3:
                switch (machine) {
                    case 0x014C: Revision(info->efi_ia32_ver, "", rev); break;
                    case 0x0200: Revision(info->efi_ia64_ver, "", rev); break;
                    case 0x0EBC: Revision(info->efi_ebc_ver, "", rev); break;
                    case 0x8664: Revision(info->efi_x64_ver, "", rev); break;
                    default:
                        LogMsg(TARVI_LOG_DEBUG, "fw_ver_string() invalid EFI type 0x%08lX\r\n",
                               Ul(machine));
                        break;
                }
                break;
            default: break;
        }
        // Bit 7 of the indicator marks the last image of the chain. Otherwise the next image
        // starts after this one's length in 512-byte blocks: 0x80 blocks move a on by 65536.
        if ((indicator & 0x80) != 0) return;
        a += u64{blocks} * 512;
    }
}

void BootAgent(const F4Image& img, char (&text)[16], TV_8364_FW_INFO* info, u32 length) {
    // The word is reached through a pointer: the 16-bit value at ROM offset 8 is the ROM offset of
    // the word itself. If either read fails, the function returns before any version text is made.
    if (info != nullptr && info->version >= 8) {
        u32 q = 0, word = 0;
        if (!img.R16(8, &q) || !img.R16(q, &word)) return;
        info->xbl_rom_word = word;
    }
    u32 pcir = 0, rev = 0;
    if (!img.RomByte(0x18, &pcir) || !img.R16(pcir + 0x12, &rev)) return;
    // Same packing as in Revision but without the "v": 0x7A12 gives "7.10.18".
    std::snprintf(text, sizeof text, "%d.%d.%d", static_cast<int>((rev >> 12) & 0xFF),
                  static_cast<int>((rev >> 8) & 0xF), static_cast<int>(rev & 0xFF));
    if (info != nullptr && info->version >= 8) RomChain(img, length, info);
}

using TextField = char (TV_8364_FW_INFO::*)[16];

// Every entry of the type in use: its text into the field, the last entry winning.
void Walk(ADAPTER* adapter, const u8* header, u32 type, TV_8364_FW_INFO* info, TextField field) {
    // A type with no entry leaves its field as the caller passed it, while an entry whose image
    // cannot be read stores an empty text. The directory offset is used as it stands, without
    // xlate_flash_virt_addr.
    for (u32 i = 0; i < F4_DIR_ENTRIES; ++i) {
        const F4DirEntry e = F4DirEntryAt(header, i);
        if (e.length() == 0 || e.type() != type) continue;
        char text[16];
        fw_ver_string(adapter, e.offset, type, text, info, e.length());
        // All 16 bytes are copied because raw version text may fill the array with no terminator;
        // the last byte is then forced to NUL.
        std::memcpy(info->*field, text, sizeof text);
        (info->*field)[15] = '\0';
    }
}

u32 ReadFailed(u32 status, u32 offset) {
    LogMsg(TARVI_LOG_DEBUG, "Get8364FwInfo() EthtoolGetEeprom() return %lu, offset %lu\r\n",
           Ul(status), Ul(offset));
    return status;
}

}  // namespace

// All ones is the failure value, so callers must test for it before using the result as an offset.
u32 xlate_flash_virt_addr(ADAPTER* adapter, u32 address) {
    u32 v = 0;
    if (ReadVtcReg(adapter, F4_REG_CHIP_ID, &v) == 0) {
        LogMsg(TARVI_LOG_DEBUG, "xlate_flash_virt_addr() ReadVtcReg() failed.\r\n");
        return 0xFFFFFFFF;
    }
    // The upper half of the chip ID register holds the class. This class returns before the flash
    // configuration is read, so a failure of that register cannot affect it.
    if ((v >> 16) == F4_CLASS_8396) return address;
    if (EthtoolRegRd(adapter, F4_REG_FLASH_CONFIG, &v) == 0) {
        LogMsg(TARVI_LOG_DEBUG, "xlate_flash_virt_addr() EthtoolRegRd() failed.\r\n");
        return 0xFFFFFFFF;
    }
    // Buffered flash with pages of 264 bytes, addressed by page and byte.
    if ((v & 0x03000003) == 0x02000003) return (address >> 9) * 264 + (address & 0x1FF);
    return address;
}

// The text starts as all zeros and is written only after a successful read, so a failure leaves it
// empty. In the default case all 16 bytes can be filled, so the caller must set the terminator.
// The length matters only to type 0x10000000, where it bounds the ROM walk.
void fw_ver_string(ADAPTER* adapter, u32 offset, u32 type, char (&text)[16],
                   TV_8364_FW_INFO* info, u32 length) {
    std::memset(text, 0, sizeof text);
    const F4Image img(adapter, offset);
    u32 w = 0;
    switch (type) {
        case 0xC0000000:
        case 0xE0000000:
            if (img.Word(0, &w)) {
                // Major and minor are the two top bytes: 0x01020000 gives "v1.2".
                std::snprintf(text, sizeof text, "v%d.%d", static_cast<int>(w >> 24),
                              static_cast<int>((w >> 16) & 0xFF));
            }
            return;
        case 0x40000001:
            if (img.Word(16, &w)) {
                // Here the lowest byte comes first: 0x00030201 gives "v1.2.3".
                std::snprintf(text, sizeof text, "v%d.%d.%d", static_cast<int>(w & 0xFF),
                              static_cast<int>((w >> 8) & 0xFF), static_cast<int>((w >> 16) & 0xFF));
            }
            return;
        case 0x70000000: {
            u8 b = 0;
            if (img.Read(0, &b, 1)) std::snprintf(text, sizeof text, "%d", b & 0xF);
            return;
        }
        case 0xD0000000:
            if (info != nullptr && info->version >= 7) {
                if (!img.Word(12, &w)) return;
                const u32 v = w & 0xFFFF;
                // The flag is ORed in, so several images of this type add up in one field;
                // Get8364FwInfo zeroes it before the walks for that reason. A failed read returns
                // before the text shared with the next case is made.
                info->iscsi_boot_flags |= v == 0x86DD ? 2 : v == 0xC0B0 ? 3 : 1;
            }
            [[fallthrough]];
        case 0xB0000000: {
            u32 p = 0;
            u8 rom[kRomTextMax] = {};
            // The low 16 bits of the value at ROM offset 4 are the ROM offset of the text. At most
            // 12 bytes are taken, ending at a NUL if one comes earlier, so the zeroed 16-byte text
            // stays terminated.
            if (!img.R32(4, &p) || !img.Rom(p & 0xFFFF, rom, sizeof rom)) return;
            std::memcpy(text, rom, strnlen(reinterpret_cast<const char*>(rom), sizeof rom));
            return;
        }
        case 0x10000000: BootAgent(img, text, info, length); return;
        default: {
            u8 raw[16];
            // This text is stored in plain byte order, so it goes through Read and not the
            // byte-reversing Rom view. Boot code (F4_TYPE_BOOT_CODE) also ends up here.
            if (img.Read(16, raw, sizeof raw)) std::memcpy(text, raw, sizeof raw);
            return;
        }
    }
}

u32 Get8364FwInfo(ADAPTER* adapter, TV_8364_FW_INFO* info) {
    u8 header[F4_HEADER_SIZE];
    if (const u32 status = EthtoolGetEeprom(adapter, 0, header, sizeof header); status != TARVI_OK) {
        return ReadFailed(status, 0);
    }
    // The header is checked before the record's version, so damaged NVRAM is reported even to a
    // caller with an unsupported version. The checksums also cover the directory that the walks
    // depend on.
    if (const u32 status = F4CheckHeader(header, "Get8364FwInfo"); status != TARVI_OK) {
        return status;
    }
    const u32 version = info->version;
    if (version < 1 || version > 9) {
        LogMsg(TARVI_LOG_DEBUG, "Get8364FwInfo() return TARVI_UNSUPPORTED_VERSION\r\n");
        return TARVI_UNSUPPORTED_VERSION;
    }
    if (version >= 9) {
        // Read into a local array first, so that a failed read leaves the caller's backup_mac
        // unchanged.
        u8 mac[sizeof info->backup_mac];
        if (const u32 status = EthtoolGetEeprom(adapter, F4_BACKUP_MAC, mac, sizeof mac);
            status != TARVI_OK) {
            return ReadFailed(status, F4_BACKUP_MAC);
        }
        std::memcpy(info->backup_mac, mac, sizeof mac);
    }
    // Both fields are cleared before the walks, since decoding may set or OR into them. Each
    // version test also keeps fields of later versions untouched in an older record.
    if (version >= 8) info->xbl_rom_word = 0;
    if (version >= 7) info->iscsi_boot_flags = 0;
    if (version >= 5) info->reserved_484 = 0;
    if (version >= 4) {
        u8 block[F4_CFG_BLOCK_SIZE];
        if (const u32 status = EthtoolGetEeprom(adapter, F4_CFG_BLOCK_AT, block, sizeof block);
            status != TARVI_OK) {
            return ReadFailed(status, F4_CFG_BLOCK_AT);
        }
        for (u32 i = 0; i < F4_CFG_BLOCK_SIZE / 4; ++i) info->nvram_cfg[i] = LoadBe32(block + 4 * i);
        Walk(adapter, header, 0xC0000000, info, &TV_8364_FW_INFO::iscsi_boot_cfg_ver);
        Walk(adapter, header, 0xE0000000, info, &TV_8364_FW_INFO::iscsi_boot_cfg2_ver);
        if (version >= 8) Walk(adapter, header, 0x40000001, info, &TV_8364_FW_INFO::kfg_ver);
    }
    if (version >= 3) {
        Walk(adapter, header, 0x40000000, info, &TV_8364_FW_INFO::type_40000000_ver);
        Walk(adapter, header, 0x50000000, info, &TV_8364_FW_INFO::type_50000000_ver);
    }
    if (version >= 2) {
        Walk(adapter, header, 0x80000000, info, &TV_8364_FW_INFO::type_80000000_ver);
        Walk(adapter, header, 0x30000000, info, &TV_8364_FW_INFO::type_30000000_ver);
        Walk(adapter, header, 0x70000000, info, &TV_8364_FW_INFO::type_70000000_ver);
        Walk(adapter, header, 0xB0000000, info, &TV_8364_FW_INFO::iscsi_boot_cprg_ver);
        Walk(adapter, header, 0xD0000000, info, &TV_8364_FW_INFO::iscsi_boot_ver);
        Walk(adapter, header, 0x90000000, info, &TV_8364_FW_INFO::type_90000000_ver);
    }
    // Boot code is located through the bootstrap words, not the directory, and its start is a
    // flash address that has to be translated. If translation fails, bc_ver keeps its earlier
    // content and the report goes on.
    if (LoadBe32(header + F4_BOOTSTRAP_BOOT_PRESENT) != 0) {
        const u32 start = xlate_flash_virt_addr(adapter, LoadBe32(header + F4_BOOTSTRAP_BOOT_START));
        if (start != 0xFFFFFFFF) {
            char text[16];
            fw_ver_string(adapter, start, F4_TYPE_BOOT_CODE, text, info,
                          LoadBe32(header + F4_BOOTSTRAP_BOOT_PRESENT));
            std::memcpy(info->bc_ver, text, sizeof text);
            info->bc_ver[15] = '\0';
        }
    }
    Walk(adapter, header, 0x10000000, info, &TV_8364_FW_INFO::xbl_ver);
    Walk(adapter, header, 0x20000000, info, &TV_8364_FW_INFO::type_20000000_ver);
    Walk(adapter, header, 0x00000000, info, &TV_8364_FW_INFO::type_00000000_ver);
    return TARVI_OK;
}

extern "C" TARVI_API uint32_t TarviGet8364FwInfo(uint32_t handle, TV_8364_FW_INFO* info) {
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviGet8364FwInfo()\r\n");
    ADAPTER copy;
    FrameA frame(&copy);
    if (const u32 status = frame.Lookup(handle); status != TARVI_OK) {
        LogMsg(TARVI_LOG_INFO, "TarviGet8364FwInfo() return %u\r\n", status);
        return status;
    }
    if (copy.adapter.nic_type != NIC_TYPE_8364) {
        LogMsg(TARVI_LOG_INFO, "TarviGet8364FwInfo() return TARVI_NOT_SUPPORTED_NIC\r\n");
        return TARVI_NOT_SUPPORTED_NIC;
    }
    // The pointer is tested after the handle and NIC type, so with several bad arguments the
    // handle error is returned first.
    if (info == nullptr) {
        LogMsg(TARVI_LOG_INFO, "TarviGet8364FwInfo() return TARVI_INVALID_PARAMETER\r\n");
        return TARVI_INVALID_PARAMETER;
    }
    // The query's result is ignored on purpose: up starts at 0, so a query that does not set it
    // counts as the interface being down.
    u32 up = 0;
    (void)GetIfconfigInfo(copy.service_name, &up);
    if (up == 0) {
        LogMsg(TARVI_LOG_DEBUG,
               "TarviGet8364FwInfo() The device is not up and running, can't access NVRAM through "
               "Ethtool.\r\n");
        return TARVI_DEVICE_NOT_UP;
    }
    // The session is opened only after the cheaper checks pass, and the record is not written
    // before this point.
    if (const u32 status = frame.OpenSession(); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGet8364FwInfo() TarviInitDiag() failed (%lu)\r\n",
               Ul(status));
        return status;
    }
    const u32 status = Get8364FwInfo(&copy, info);
    if (status == TARVI_OK) {
        LogMsg(TARVI_LOG_INFO, "TarviGet8364FwInfo() return TARVI_OK\r\n");
    } else {
        LogMsg(TARVI_LOG_INFO, "TarviGet8364FwInfo() return %lu\r\n", Ul(status));
    }
    return status;
}
