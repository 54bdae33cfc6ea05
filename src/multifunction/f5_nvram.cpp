// Family 5 NVRAM: reads, verified writes, the image lookup and the region checks.
#include "multifunction/f5_nvram.h"

#include <cstring>
#include <memory>
#include <new>
#include <span>

#include "frame/bytes.h"
#include "multifunction/f5_identity.h"
#include "nvram/eeprom.h"
#include "nvram/geometry.h"

namespace {

// Carries bytes between memory and the NVRAM through the driver's EEPROM calls, and answers where
// an image lies and whether the checksums hold. The lookup and the full test share one check of
// the bootstrap and main directory, and use what the header lists after that check has passed. A
// write goes out with its words reversed and is read back for comparison. Nothing is kept between
// calls: a lookup reads the header afresh, so its answer is the listing of that moment.
std::unique_ptr<u8[]> Buffer(u32 length) {
    // A length of 0 still allocates one byte, so a null result means out of memory and nothing
    // else. The bytes are not initialised.
    return std::unique_ptr<u8[]>(new (std::nothrow) u8[length == 0 ? 1 : length]);
}

// The checks of the bootstrap and the main directory, in their order, with the caller's texts.
u32 CheckHeader(const u8* header, const char* fn) {
    // The magic comes first so that an NVRAM with foreign content is logged as such and not as a
    // failed checksum.
    if (LoadBe32(header) != F5_NVRAM_MAGIC) {
        LogMsg(TARVI_LOG_DEBUG, "%s() invalid EEPROM magic value\r\n", fn);
        return TARVI_EEPROM_CORRUPTED;
    }
    if (!F5RegionValid(header, F5_BOOTSTRAP_CRC, header + F5_BOOTSTRAP_CRC)) {
        LogMsg(TARVI_LOG_DEBUG, "%s() Bootstrap checksum failed\r\n", fn);
        return TARVI_EEPROM_CORRUPTED;
    }
    // Covers bytes 20-251, which is 232 bytes with the checksum at 252. The 16 entries end at byte
    // 211, so the 40 bytes after them are covered too and a change there also needs a new
    // checksum.
    if (!F5RegionValid(header + F5_DIR_AT, F5_DIR_CRC - F5_DIR_AT, header + F5_DIR_CRC)) {
        LogMsg(TARVI_LOG_DEBUG, "%s() directory checksum failed\r\n", fn);
        return TARVI_EEPROM_CORRUPTED;
    }
    return TARVI_OK;
}

// The first entry of a table in use with the type.
bool FindInTable(const u8* table, u32 count, u32 type, F5DirEntry& found) {
    for (u32 i = 0; i < count; ++i) {
        const F5DirEntry e = F5DirEntryAt(table, i);
        // A length of 0 marks an unused entry, whatever its type bits say. When a type is listed
        // twice, the lower index wins.
        if (e.length() != 0 && e.type() == type) {
            found = e;
            return true;
        }
    }
    return false;
}

// Sets the length to 0 but leaves the caller's offset as it was, so the offset means nothing after
// this code.
u32 NotFound(u32 type, u32* length) {
    LogMsg(TARVI_LOG_DEBUG, "Get83620CfgOffsetLen() can not find 0x%08lX.\r\n", Ul(type));
    *length = 0;
    return TARVI_IMAGE_NOT_FOUND;
}

}  // namespace

// Reads three big-endian words: load address, code and offset. A code of 0xE0000310, for instance,
// splits into type 0xE0000000 and length 0x310.
F5DirEntry F5DirEntryAt(const u8* table, u32 i) {
    const u8* e = table + F5_DIR_ENTRY_SIZE * i;
    return {LoadBe32(e), LoadBe32(e + 4), LoadBe32(e + 8)};
}

u32 F5ExtDirCount(const u8* ext_dir) {
    const u32 count = LoadBe32(ext_dir);
    // The count comes from the NVRAM and may be anything. With the cap of 64 the last entry ends
    // at 8 + 64 * 12 = 776, the size that is read, so loops over the entries stay inside the
    // buffer.
    return count < F5_EXT_DIR_MAX_ENTRIES ? count : F5_EXT_DIR_MAX_ENTRIES;
}

bool F5RegionValid(const u8* region, u32 length, const u8* crc) {
    // Must stay the same calculation as in F5StoreRegionCrc, or regions written here would fail
    // their own check. The checksum word is loaded little-endian, unlike the other fields.
    return ~K3ComputeCrc32(region, length, 0xFFFFFFFF) == LoadLe32(crc);
}

void F5StoreRegionCrc(const u8* region, u32 length, u8* crc) {
    StoreLe32(crc, ~K3ComputeCrc32(region, length, 0xFFFFFFFF));
}

u32 V83620ReadEeprom(ADAPTER* adapter, u32 offset, u8* buffer, u32 length) {
    return EthtoolGetEeprom(adapter, offset, buffer, length);
}

u32 V83620WriteEeprom(ADAPTER* adapter, u32 offset, const u8* buffer, u32 length) {
    // Both buffers are obtained before the driver is called, so running out of memory leaves the
    // NVRAM unchanged.
    auto sent = Buffer(length);
    auto back = Buffer(length);
    if (sent == nullptr || back == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "V83620WriteEeprom() out of memory\r\n");
        return TARVI_MEMALLOC;
    }
    // The full copy supplies the tail that the word loop leaves alone. With length 10, bytes 0-7
    // are reversed as two words (11 22 33 44 goes out as 44 33 22 11) and bytes 8 and 9 go as
    // copied.
    if (length != 0) std::memcpy(sent.get(), buffer, length);
    // Whole words only; the bytes of a last partial word go as they are.
    for (u32 i = 0; i + 4 <= length; i += 4) StoreLe32(sent.get() + i, LoadBe32(buffer + i));
    u32 status = EthtoolSetEeprom(adapter, offset, sent.get(), length, F5_NVRAM_MAGIC);
    if (status != TARVI_OK) return status;
    status = EthtoolGetEeprom(adapter, offset, back.get(), length);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "V83620WriteEeprom() read back at offset 0x%08lX return %lu\r\n",
               Ul(offset), Ul(status));
        return status;
    }
    // Compared with the caller's bytes and not with the reversed copy, because a read returns
    // NVRAM order.
    if (length != 0 && std::memcmp(back.get(), buffer, length) != 0) {
        LogMsg(TARVI_LOG_DEBUG,
               "V83620WriteEeprom() NVRAM at offset 0x%08lX does not hold the %lu bytes "
               "written\r\n",
               Ul(offset), Ul(length));
        return TARVI_DRIVER_IO_FAILED;
    }
    return TARVI_OK;
}

u32 F5Read(const char* fn, ADAPTER* adapter, u32 offset, u8* buffer, u32 length) {
    const u32 status = V83620ReadEeprom(adapter, offset, buffer, length);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "%s() V83620ReadEeprom() return %lu, offset 0x%08lX\r\n", fn,
               Ul(status), Ul(offset));
    }
    return status;
}

u32 F5Write(const char* fn, ADAPTER* adapter, u32 offset, const u8* buffer, u32 length) {
    const u32 status = V83620WriteEeprom(adapter, offset, buffer, length);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "%s() V83620WriteEeprom() return %lu, offset 0x%08lX\r\n", fn,
               Ul(status), Ul(offset));
    }
    return status;
}

u32 F5ReadExtDir(const char* fn, ADAPTER* adapter, u32 offset, u8 (&dir)[F5_EXT_DIR_SIZE]) {
    if (const u32 status = F5Read(fn, adapter, offset, dir, sizeof dir); status != TARVI_OK) {
        return status;
    }
    // The checksum covers all 776 bytes, unused entries included. On a mismatch the buffer already
    // holds the bytes read, so the caller has to go by the status.
    if (!F5RegionValid(dir, F5_EXT_DIR_READ, dir + F5_EXT_DIR_READ)) {
        LogMsg(TARVI_LOG_DEBUG, "%s() extended dir checksum failed\r\n", fn);
        return TARVI_EEPROM_CORRUPTED;
    }
    return TARVI_OK;
}

// The main directory is searched first, so a type listed in both resolves to its main entry.
// Offset and length are both set on success; a failed read or header check leaves both untouched.
u32 Get83620CfgOffsetLen(ADAPTER* adapter, u32 type, u32* offset, u32* length) {
    constexpr const char* fn = "Get83620CfgOffsetLen";
    u8 header[F5_HEADER_SIZE];
    if (const u32 status = V83620ReadEeprom(adapter, 0, header, sizeof header);
        status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "Get83620CfgOffsetLen() V83620ReadEeprom() return %lu, offset %lu\r\n",
               Ul(status), 0ul);
        return status;
    }
    if (const u32 status = CheckHeader(header, fn); status != TARVI_OK) return status;

    const u8* main_dir = header + F5_DIR_AT;
    F5DirEntry found{};
    if (!FindInTable(main_dir, F5_DIR_ENTRIES, type, found)) {
        const F5DirEntry ext = F5DirEntryAt(main_dir, F5_DIR_ENTRIES - 1);
        // Only the last main entry, number 15, can lead to the extended directory, and it must be
        // in use.
        if (ext.length() == 0 || ext.type() != F5_TYPE_EXTENDED_DIR) return NotFound(type, length);
        u8 ext_dir[F5_EXT_DIR_READ];
        if (const u32 status = V83620ReadEeprom(adapter, ext.offset, ext_dir, sizeof ext_dir);
            status != TARVI_OK) {
            LogMsg(TARVI_LOG_DEBUG,
                   "Get83620CfgOffsetLen() V83620ReadEeprom() return %lu, offset %lu\r\n",
                   Ul(status), Ul(ext.offset));
            return status;
        }
        if (!FindInTable(ext_dir + F5_EXT_DIR_ENTRIES_AT, F5ExtDirCount(ext_dir), type, found)) {
            return NotFound(type, length);
        }
    }
    *offset = found.offset;
    *length = found.length();
    LogMsg(TARVI_LOG_DEBUG, "Get83620CfgOffsetLen() type 0x%08lX, offset 0x%08lX, length %lu\r\n",
           Ul(type), Ul(*offset), Ul(*length));
    return TARVI_OK;
}

namespace {

struct RegionCheck {
    u32 at;  // NVRAM offset of the region; its checksum follows it
    u32 size;
    const char* text;
};

// The regions lie back to back: 256 + 844 puts the first checksum at 1100, the next region starts
// at 1104, and its checksum at 1340 ends the read of 1344 bytes exactly.
constexpr RegionCheck kPath0Regions[] = {
    {F5_MANUF0_AT, F5_MANUF_SIZE, "V83620RdTestNVRAM() manuf checksum failed\r\n"},
    {F5_FEATURE0_AT, F5_FEATURE_SIZE, "V83620RdTestNVRAM() feature checksum failed\r\n"},
};
// The same layout 1768 bytes higher: the regions start at 2024 and 2872, and the last checksum
// ends at 3111, the last byte of the second read.
constexpr RegionCheck kPath1Regions[] = {
    {F5_MANUF0_AT + F5_PATH_DELTA, F5_MANUF_SIZE, "V83620RdTestNVRAM() manuf1 checksum failed\r\n"},
    {F5_FEATURE0_AT + F5_PATH_DELTA, F5_FEATURE_SIZE,
     "V83620RdTestNVRAM() feature1 checksum failed\r\n"},
};

// The regions of one read, whose buffer starts at NVRAM offset start.
u32 CheckRegions(const u8* buffer, u32 start, std::span<const RegionCheck> regions) {
    for (const RegionCheck& r : regions) {
        // Turns an NVRAM offset into a buffer position: the region at 2872 lies at 848 in a buffer
        // that starts at 2024. The buffer must also hold the four checksum bytes after each
        // region.
        const u8* region = buffer + (r.at - start);
        if (!F5RegionValid(region, r.size, region + r.size)) {
            LogMsg(TARVI_LOG_DEBUG, "%s", r.text);
            return TARVI_EEPROM_CORRUPTED;
        }
    }
    return TARVI_OK;
}

u32 ReadRegions(ADAPTER* adapter, u32 offset, u8* buffer, u32 length) {
    const u32 status = V83620ReadEeprom(adapter, offset, buffer, length);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "V83620RdTestNVRAM() V83620ReadEeprom() return %lu, offset %lu\r\n",
               Ul(status), Ul(offset));
    }
    return status;
}

}  // namespace

// Stops at the first failure, so one log line names the first bad region and later ones go
// unchecked. The buffers keep what was read even when a checksum fails.
u32 V83620RdTestNVRAM(ADAPTER* adapter, u8* buffer0, u8* buffer1) {
    if (const u32 status = Identify83620Port(adapter); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "V83620RdTestNVRAM() Identify83620Port() failed(%lu)\r\n",
               Ul(status));
        return status;
    }
    if (const u32 status = ReadRegions(adapter, 0, buffer0, F5_PATH0_READ); status != TARVI_OK) {
        return status;
    }
    if (const u32 status = CheckHeader(buffer0, "V83620RdTestNVRAM"); status != TARVI_OK) {
        return status;
    }
    if (const u32 status = CheckRegions(buffer0, 0, kPath0Regions); status != TARVI_OK) {
        return status;
    }
    // These chips are done after the first read, and buffer1 is left as the caller passed it.
    if (IsM1x(adapter)) return TARVI_OK;
    if (const u32 status = ReadRegions(adapter, F5_PATH1_AT, buffer1, F5_PATH1_READ);
        status != TARVI_OK) {
        return status;
    }
    return CheckRegions(buffer1, F5_PATH1_AT, kPath1Regions);
}
