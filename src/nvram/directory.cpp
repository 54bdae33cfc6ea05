// Lookup in the primary and extended NVRAM directories, the boot-code extent and the upkeep of
// the directory checksums.
#include "nvram/directory.h"

#include <cstring>

#include "access/chip.h"
#include "frame/bytes.h"
#include "nvram/eeprom.h"
#include "nvram/geometry.h"
#include "tarvi.h"

namespace {

constexpr u64 kOffsetSpace = u64{1} << 32;  // NVRAM offsets are 32-bit
constexpr u32 kSecondHeaderSize = 8;
constexpr u32 kManufChecksumAt = NVM_MANUF_SIZE - 4;  // in the block

// The stored form of a checksum of the region (complement of the running CRC).
u32 RegionChecksum(const u8* region, u32 length) {
    return ~K3ComputeCrc32(region, length, 0xFFFFFFFF);
}

// Index of the first in-use entry of the type among count entries of table; -1 when none.
int FirstOfType(std::span<const u8> table, u32 count, u8 type) {
    for (u32 i = 0; i < count; ++i) {
        dir_entry e{};
        if (!DirEntryAt(table, i, &e)) return DIR_INDEX_NONE;
        if (DirEntryInUse(e) && DirEntryType(e) == type) return static_cast<int>(i);
    }
    return DIR_INDEX_NONE;
}

// The first in-use extended-directory entry of the primary directory.
bool ExtendedDirEntry(std::span<const u8> directory, dir_entry* entry) {
    const int i = FirstOfType(directory, NVM_DIR_ENTRIES, DIR_TYPE_EXTENDED_DIR);
    return i >= 0 && DirEntryAt(directory, static_cast<u32>(i), entry);
}

}  // namespace

bool DirEntryAt(std::span<const u8> table, u32 index, dir_entry* entry) {
    const ByteReader bytes = ByteReader(table).Sub(size_t{index} * DIR_ENTRY_SIZE, DIR_ENTRY_SIZE);
    dir_entry e{};
    if (!bytes.Be32(0, &e.load_address) || !bytes.Be32(4, &e.code) ||
        !bytes.Be32(8, &e.nvram_offset)) {
        return false;
    }
    *entry = e;
    return true;
}

int DirFind(ADAPTER* adapter, u8 type, std::span<const u8> directory) {
    if (directory.size() < NVM_DIR_SIZE) return DIR_INDEX_NONE;
    directory = directory.first(NVM_DIR_SIZE);
    if ((type & DIR_TYPE_EXTENDED) == 0) return FirstOfType(directory, NVM_DIR_ENTRIES, type);
    if (type == DIR_TYPE_EXTENDED) return DIR_INDEX_NONE;  // not a directory type

    dir_entry ext{};
    if (!ExtendedDirEntry(directory, &ext)) return DIR_INDEX_NONE;
    u8 table[EXT_DIR_TABLE_SIZE];
    if (DirReadExtendedTable(adapter, ext, table) != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG,
               "DirFind() K3ReadEeprom() failed reading extended directory 0x%08lX\r\n",
               Ul(ext.nvram_offset));
        return DIR_INDEX_NONE;
    }
    const int j = FirstOfType(table, EXT_DIR_ENTRIES, type);
    return j < 0 ? DIR_INDEX_NONE : (DIR_INDEX_EXTENDED | j);
}

u32 DirReadExtendedTable(ADAPTER* adapter, const dir_entry& ext,
                         std::span<u8, EXT_DIR_TABLE_SIZE> table) {
    std::memset(table.data(), 0, table.size());
    // The image's last word is its checksum; the table is never read past 16 entries, whatever
    // length the entry claims.
    u32 length = (DirEntryWords(ext) - 1) * 4;  // at most 0x3FFFFE * 4: no wrap
    if (length > EXT_DIR_TABLE_SIZE) length = EXT_DIR_TABLE_SIZE;
    if (length == 0) return TARVI_OK;
    return K3ReadEeprom(adapter, ext.nvram_offset, table.data(), length);
}

int FindFirmDirIndex(ADAPTER* adapter, u8 type, std::span<const u8> nvram) {
    if (nvram.size() < NVM_DIR_OFFSET + NVM_DIR_SIZE) return DIR_INDEX_NONE;
    return DirFind(adapter, type, nvram.subspan(NVM_DIR_OFFSET, NVM_DIR_SIZE));
}

u32 Find8311EntryInfoInExtendDir(ADAPTER* adapter, std::span<const u8> nvram, int index,
                                 std::span<u8, DIR_ENTRY_SIZE> entry) {
    std::memset(entry.data(), 0, entry.size());
    if (index < DIR_INDEX_EXTENDED || index >= DIR_INDEX_EXTENDED + int{EXT_DIR_ENTRIES}) {
        LogMsg(TARVI_LOG_DEBUG, "Find8311EntryInfoInExtendDir() invalid index %d\r\n", index);
        return TARVI_INVALID_PARAMETER;
    }
    if (nvram.size() < NVM_DIR_OFFSET + NVM_DIR_SIZE) return TARVI_INVALID_PARAMETER;
    dir_entry ext{};
    if (!ExtendedDirEntry(nvram.subspan(NVM_DIR_OFFSET, NVM_DIR_SIZE), &ext)) return TARVI_OK;

    const u32 at = static_cast<u32>(index - DIR_INDEX_EXTENDED) * DIR_ENTRY_SIZE;
    // An entry may end at 4 GiB but not past it; no read is tried for one that would.
    if (!RangeInside(kOffsetSpace, ext.nvram_offset, u64{at} + DIR_ENTRY_SIZE)) {
        LogMsg(TARVI_LOG_DEBUG,
               "Find8311EntryInfoInExtendDir() extended entry %d of the directory at 0x%08lX "
               "out of range\r\n",
               index, Ul(ext.nvram_offset));
        return TARVI_EEPROM_CORRUPTED;
    }
    u8 bytes[DIR_ENTRY_SIZE] = {};
    const u32 status = K3ReadEeprom(adapter, ext.nvram_offset + at, bytes, DIR_ENTRY_SIZE);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "Find8311EntryInfoInExtendDir() K3ReadEeprom() failed %lu\r\n",
               Ul(status));
        return status;
    }
    std::memcpy(entry.data(), bytes, DIR_ENTRY_SIZE);
    return TARVI_OK;
}

u32 DirNVRAMGetBootStartandLen(ADAPTER* adapter, u32* start, u32* length, u32* second) {
    u8 header[NVM_BOOTSTRAP_SIZE] = {};
    u32 status = K3ReadEeprom(adapter, 0, header, sizeof header);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG,
               "DirNVRAMGetBootStartandLen() K3ReadEeprom() failed reading bootstrap header "
               "%lu\r\n",
               Ul(status));
        return status;
    }
    u32 boot_start = 0;
    u32 words = 0;
    const ByteReader bootstrap(header, sizeof header);
    if (!bootstrap.Be32(0x0C, &boot_start) || !bootstrap.Be32(0x08, &words)) {
        return TARVI_EEPROM_CORRUPTED;
    }
    if (Nvram_AT_BufferedFlash(adapter) == 1) boot_start = NvramPhysToLinear(adapter, boot_start);

    // Start and length come from NVRAM: the boot code, and any second header with what it
    // covers, must end inside the 32-bit offset space. Sums are taken in 64 bits.
    const u64 code_end = u64{boot_start} + u64{words} * 4;
    if (!RangeInside(kOffsetSpace, code_end, kSecondHeaderSize)) {
        LogMsg(TARVI_LOG_DEBUG,
               "DirNVRAMGetBootStartandLen() boot code at 0x%08lX of %lu words out of range\r\n",
               Ul(boot_start), Ul(words));
        return TARVI_EEPROM_CORRUPTED;
    }
    u32 boot_length = words * 4;
    u8 tail[kSecondHeaderSize] = {};
    status = K3ReadEeprom(adapter, static_cast<u32>(code_end), tail, sizeof tail);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG,
               "DirNVRAMGetBootStartandLen() K3ReadEeprom() failed reading second bootstrap "
               "header %lu\r\n",
               Ul(status));
        return status;
    }
    u32 magic = 0;
    u32 extra = 0;
    u32 has_second = 0;
    const ByteReader second_header(tail, sizeof tail);
    if (second_header.Be32(0, &magic) && magic == NVM_BOOTSTRAP_MAGIC &&
        second_header.Be32(4, &extra)) {
        // What the second header covers may end at 4 GiB but not past it, and the grown
        // length must fit its 32 bits (it would not only for a boot code at offset 0).
        if (!RangeInside(kOffsetSpace, code_end + kSecondHeaderSize, extra) ||
            code_end + kSecondHeaderSize + extra - boot_start > 0xFFFFFFFFu) {
            LogMsg(TARVI_LOG_DEBUG,
                   "DirNVRAMGetBootStartandLen() second bootstrap header length 0x%08lX out of "
                   "range\r\n",
                   Ul(extra));
            return TARVI_EEPROM_CORRUPTED;
        }
        boot_length += kSecondHeaderSize + extra;
        has_second = 1;
    }
    *start = boot_start;
    *length = boot_length;
    *second = has_second;
    return TARVI_OK;
}

u32 DirUpdateChecksum(ADAPTER* adapter) {
    u8 directory[NVM_DIR_SIZE] = {};
    u32 status = K3ReadEeprom(adapter, NVM_DIR_OFFSET, directory, sizeof directory);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG,
               "DirUpdateChecksum() K3ReadEeprom() failed reading directory %lu\r\n",
               Ul(status));
        return status;
    }
    u8 block[NVM_MANUF_SIZE] = {};
    status = K3ReadEeprom(adapter, NVM_MANUF_OFFSET, block, sizeof block);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG,
               "DirUpdateChecksum() K3ReadEeprom() failed reading manufacturing block %lu\r\n",
               Ul(status));
        return status;
    }
    block[NVM_DIR_CHECKSUM_OFFSET - NVM_MANUF_OFFSET] =
        util_2s_complement(directory, sizeof directory, 1);
    StoreLe32(block + kManufChecksumAt, RegionChecksum(block, kManufChecksumAt));
    status = WriteEepromVerified(adapter, NVM_MANUF_OFFSET, block, sizeof block);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "DirUpdateChecksum() K3WriteEeprom() failed %lu, offset %lu, len %lu\r\n",
               Ul(status), Ul(NVM_MANUF_OFFSET), Ul(NVM_MANUF_SIZE));
        return status;
    }
    return TARVI_OK;
}

u32 DirExtUpdateChecksum(ADAPTER* adapter) {
    u8 directory[NVM_DIR_SIZE] = {};
    u32 status = K3ReadEeprom(adapter, NVM_DIR_OFFSET, directory, sizeof directory);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG,
               "DirExtUpdateChecksum() K3ReadEeprom() failed reading directory %lu\r\n",
               Ul(status));
        return status;
    }
    dir_entry ext{};
    if (!ExtendedDirEntry(directory, &ext)) return TARVI_OK;  // nothing to keep up

    // The read refuses an image that would run past the 32-bit offset space, so the offset of
    // the checksum word behind the table cannot wrap once it has succeeded.
    u8 image[EXT_DIR_IMAGE_SIZE] = {};
    status = K3ReadEeprom(adapter, ext.nvram_offset, image, sizeof image);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG,
               "DirExtUpdateChecksum() K3ReadEeprom() failed reading extended directory 0x%08lX "
               "%lu\r\n",
               Ul(ext.nvram_offset), Ul(status));
        return status;
    }
    const u32 checksum = RegionChecksum(image, EXT_DIR_TABLE_SIZE);
    if (checksum == LoadLe32(image + EXT_DIR_TABLE_SIZE)) return TARVI_OK;
    u8 word[4] = {};
    StoreLe32(word, checksum);
    const u32 at = ext.nvram_offset + EXT_DIR_TABLE_SIZE;
    status = WriteEepromVerified(adapter, at, word, sizeof word);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG,
               "DirExtUpdateChecksum() K3WriteEeprom() failed %lu, offset %lu, len %lu\r\n",
               Ul(status), Ul(at), Ul(sizeof word));
        return status;
    }
    return TARVI_OK;
}

u8 util_2s_complement(const u8* bytes, u32 count, int negate) {
    u8 sum = 0;
    for (u32 i = 0; i < count; ++i) sum = static_cast<u8>(sum + bytes[i]);
    return negate ? static_cast<u8>(0x100 - sum) : sum;
}

bool IsDeviceSupportManufactureIIRegion(const ADAPTER* adapter) {
    return IsUlmara(adapter) || IsYdral(adapter) || IsWessik(adapter) || IsZorvan(adapter);
}

u32 DirImageAreaBase(const ADAPTER* adapter) {
    return IsDeviceSupportManufactureIIRegion(adapter) ? NVM_IMAGE_AREA_MANUF_II : NVM_IMAGE_AREA;
}
