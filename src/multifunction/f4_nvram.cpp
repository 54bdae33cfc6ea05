// Family 4 NVRAM: reads, verified writes, the region check, the iSCSI boot configuration image
// and the boot-agent settings. Images are exchanged whole and never logged: they can carry boot
// secrets.
#include "multifunction/f4_nvram.h"

#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "frame/bytes.h"
#include "multifunction/f5_nvram.h"
#include "multifunction/family_routines.h"
#include "nvram/eeprom.h"

namespace {

// Reads and writes family 4 NVRAM and edits two kinds of boot settings in it. Whole iSCSI images
// are located through the directory and copied in or out, while the boot-agent settings are bit
// fields unpacked from, and merged back into, three words of a per-port block. Both paths first
// call Identify8364Port, because port_num selects the directory type or the block. Checks come
// before changes: the header or all regions are validated, and writes go through V8364WriteEeprom,
// which reads the data back.
std::unique_ptr<u8[]> Buffer(u32 length) {
    return std::unique_ptr<u8[]>(new (std::nothrow) u8[length == 0 ? 1 : length]);
}

// A region runs from at up to its stored checksum at crc, so crc also marks where the covered
// bytes end and must lie above at.
struct RegionCheck {
    u32 at;
    u32 crc;
    const char* what;
};
// The order matters: F4CheckHeader checks just the first two entries, as its callers read only the
// header. V8364RdTestNVRAM checks the whole table.
constexpr RegionCheck kRegions[] = {
    {0, F4_BOOTSTRAP_CRC, "Bootstrap"},
    {F4_DIR_AT, F4_DIR_CRC, "directory"},
    {F4_MANUF_AT, F4_MANUF_CRC, "manuf"},
    {F4_FEATURE_AT, F4_FEATURE_CRC, "feature"},
};

bool RegionValid(const u8* bytes, const RegionCheck& r) {
    return F5RegionValid(bytes + r.at, r.crc - r.at, bytes + r.crc);
}

u32 Bit(u32 word, u32 bit) { return (word >> bit) & 1; }
// Any nonzero on sets the bit, so callers may pass a setting that is not strictly 0 or 1.
u32 WithBit(u32 word, u32 bit, u32 on) { return on != 0 ? word | (1u << bit) : word & ~(1u << bit); }

u32 TestFailed(const char* fn, u32 status) {
    LogMsg(TARVI_LOG_DEBUG, "%s() V8364RdTestNVRAM() failed(%lu)\r\n", fn, Ul(status));
    return status;
}

// Needs port_num to be current; V8364RdTestNVRAM sets it, so it has to run first. Every port other
// than 0 uses the same block.
u32 XblBlock(const ADAPTER* adapter) {
    return adapter->port_num == 0 ? F4_XBL_BLOCK_PORT0 : F4_XBL_BLOCK_OTHER;
}

// The boot protocol: the field of bits 0-1 with bit 22 as the "none" mark.
constexpr u32 kBootProtMask = 0x400003;
// Equal to the mask, so "none" sets the two low bits as well as bit 22. Readers must therefore
// test bit 22 before looking at the low bits.
constexpr u32 kBootProtNone = 0x400003;
constexpr u32 kWord3Mask = 0x300000;
constexpr u32 kWord7Mask = 0x3C;
constexpr u32 kWord11Mask = 0x3800000;
// On this media type Set8364XblCfg accepts only the value 6 for word7.
constexpr i32 kMediaFibre = 4;

}  // namespace

// The index is not checked: i must be below F4_DIR_ENTRIES, and header must hold the full
// directory. An entry is three big-endian words.
F4DirEntry F4DirEntryAt(const u8* header, u32 i) {
    const u8* e = header + F4_DIR_AT + F4_DIR_ENTRY_SIZE * i;
    return {LoadBe32(e), LoadBe32(e + 4), LoadBe32(e + 8)};
}

// The fn argument is the caller's name, used only in the log. The magic is tested first, so a
// wrong magic is logged as such and not as a checksum failure.
u32 F4CheckHeader(const u8* header, const char* fn) {
    if (LoadBe32(header) != F4_NVRAM_MAGIC) {
        LogMsg(TARVI_LOG_DEBUG, "%s() invalid EEPROM magic value\r\n", fn);
        return TARVI_EEPROM_CORRUPTED;
    }
    for (u32 i = 0; i < 2; ++i) {
        if (!RegionValid(header, kRegions[i])) {
            LogMsg(TARVI_LOG_DEBUG, "%s() %s checksum failed\r\n", fn, kRegions[i].what);
            return TARVI_EEPROM_CORRUPTED;
        }
    }
    return TARVI_OK;
}

// A length of 0 in the adapter means no limit is applied, and every range is accepted.
bool F4InsideNvram(const ADAPTER* adapter, u64 offset, u64 length) {
    return adapter->eedump_len == 0 || RangeInside(adapter->eedump_len, offset, length);
}

// The port number is simply the PCI function, so function 1 becomes port 1.
u32 Identify8364Port(ADAPTER* adapter) {
    adapter->port_num = adapter->pci_function;
    return TARVI_OK;
}

u32 V8364ReadEeprom(ADAPTER* adapter, u32 offset, u8* buffer, u32 length) {
    return EthtoolGetEeprom(adapter, offset, buffer, length);
}

// Success means the bytes were written, read back and found equal. An error after the set call
// does not mean that the NVRAM is unchanged, since the write has already been made by then.
u32 V8364WriteEeprom(ADAPTER* adapter, u32 offset, const u8* buffer, u32 length) {
    u32 status = EthtoolSetEeprom(adapter, offset, buffer, length, F4_NVRAM_MAGIC);
    if (status != TARVI_OK) return status;
    // Buffer allocates at least one byte, even for length 0, and returns null instead of throwing,
    // so null here means that memory ran out.
    auto back = Buffer(length);
    if (back == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "V8364WriteEeprom() out of memory\r\n");
        return TARVI_MEMALLOC;
    }
    status = EthtoolGetEeprom(adapter, offset, back.get(), length);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "V8364WriteEeprom() read back at offset 0x%08lX return %lu\r\n",
               Ul(offset), Ul(status));
        return status;
    }
    if (length != 0 && std::memcmp(back.get(), buffer, length) != 0) {
        LogMsg(TARVI_LOG_DEBUG,
               "V8364WriteEeprom() NVRAM at offset 0x%08lX does not hold the %lu bytes written\r\n",
               Ul(offset), Ul(length));
        return TARVI_DRIVER_IO_FAILED;
    }
    return TARVI_OK;
}

// The buffer must hold at least F4_TEST_READ bytes. Besides reading, this sets port_num, and on a
// checksum failure the buffer already holds the data read.
u32 V8364RdTestNVRAM(ADAPTER* adapter, u8* buffer) {
    if (const u32 status = Identify8364Port(adapter); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "V8364RdTestNVRAM() Identify8364Port() failed(%lu)\r\n",
               Ul(status));
        return status;
    }
    if (const u32 status = V8364ReadEeprom(adapter, 0, buffer, F4_TEST_READ); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "V8364RdTestNVRAM() V8364ReadEeprom() return %lu, offset %lu\r\n",
               Ul(status), 0ul);
        return status;
    }
    if (LoadBe32(buffer) != F4_NVRAM_MAGIC) {
        LogMsg(TARVI_LOG_DEBUG, "V8364RdTestNVRAM() invalid EEPROM magic value\r\n");
        return TARVI_EEPROM_CORRUPTED;
    }
    for (const RegionCheck& r : kRegions) {
        if (!RegionValid(buffer, r)) {
            LogMsg(TARVI_LOG_DEBUG, "V8364RdTestNVRAM() %s checksum failed\r\n", r.what);
            return TARVI_EEPROM_CORRUPTED;
        }
    }
    return TARVI_OK;
}

u32 Get8364IscsiCfgOffsetLen(ADAPTER* adapter, u32* offset, u32* length) {
    constexpr const char* fn = "Get8364IscsiCfgOffsetLen";
    if (const u32 status = Identify8364Port(adapter); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "%s() Identify8364Port() failed(%lu)\r\n", fn, Ul(status));
        return status;
    }
    const u32 type = adapter->port_num == 0 ? F4_TYPE_ISCSI_CFG_PORT0 : F4_TYPE_ISCSI_CFG_OTHER;
    u8 header[F4_HEADER_SIZE];
    if (const u32 status = V8364ReadEeprom(adapter, 0, header, sizeof header); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "%s() V8364ReadEeprom() return %lu, offset %lu\r\n", fn,
               Ul(status), 0ul);
        return status;
    }
    if (const u32 status = F4CheckHeader(header, fn); status != TARVI_OK) return status;
    for (u32 i = 0; i < F4_DIR_ENTRIES; ++i) {
        const F4DirEntry e = F4DirEntryAt(header, i);
        // The first matching entry is used, unlike the version report, where the last one wins.
        // Entries of length 0 are skipped as empty.
        if (e.length() == 0 || e.type() != type) continue;
        // An entry that leaves the NVRAM ends the search with an error, so callers can use the
        // returned offset and length without checking the range again. The outputs are set only on
        // success.
        if (!F4InsideNvram(adapter, e.offset, e.length())) {
            LogMsg(TARVI_LOG_DEBUG, "%s() iSCSI CFG at 0x%08lX, length %lu leaves the NVRAM\r\n",
                   fn, Ul(e.offset), Ul(e.length()));
            return TARVI_EEPROM_CORRUPTED;
        }
        LogMsg(TARVI_LOG_DEBUG, "%s() iSCSI CFG offset 0x%08lX, length %lu\r\n", fn, Ul(e.offset),
               Ul(e.length()));
        *offset = e.offset;
        *length = e.length();
        return TARVI_OK;
    }
    LogMsg(TARVI_LOG_DEBUG, "%s() can not find iSCSI CFG.\r\n", fn);
    return TARVI_IMAGE_NOT_FOUND;
}

// With a null buffer this only reports the image length, so a caller can ask for the size,
// allocate, and call again. On input length is the buffer's capacity, on success the image length.
// A failed lookup sets it to 0, but a short buffer leaves it as passed.
u32 Get8364IscsiCfg(ADAPTER* adapter, u8* buffer, u32* length) {
    constexpr const char* fn = "Get8364IscsiCfg";
    if (length == nullptr) return TARVI_INVALID_PARAMETER;
    u32 offset = 0, image_length = 0;
    if (const u32 status = Get8364IscsiCfgOffsetLen(adapter, &offset, &image_length);
        status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "%s() Get8364IscsiCfgOffsetLen() failed %lu\r\n", fn, Ul(status));
        *length = 0;
        return status;
    }
    if (buffer != nullptr) {
        if (*length < image_length) {
            LogMsg(TARVI_LOG_DEBUG, "%s() buffer length %lu, iSCSI CFG length %lu\r\n", fn,
                   Ul(*length), Ul(image_length));
            return TARVI_BUFSHORT;
        }
        // Read aside: the caller's buffer changes only on success.
        auto read = Buffer(image_length);
        if (read == nullptr) return TARVI_MEMALLOC;
        if (const u32 status = V8364ReadEeprom(adapter, offset, read.get(), image_length);
            status != TARVI_OK) {
            LogMsg(TARVI_LOG_DEBUG, "%s() V8364ReadEeprom() return %lu, offset 0x%08lX\r\n", fn,
                   Ul(status), Ul(offset));
            return status;
        }
        std::memcpy(buffer, read.get(), image_length);
    }
    *length = image_length;
    return TARVI_OK;
}

u32 Set8364IscsiCfg(ADAPTER* adapter, const u8* buffer, u32 length) {
    constexpr const char* fn = "Set8364IscsiCfg";
    if (buffer == nullptr) return TARVI_INVALID_PARAMETER;
    u32 offset = 0, image_length = 0;
    if (const u32 status = Get8364IscsiCfgOffsetLen(adapter, &offset, &image_length);
        status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "%s() Get8364IscsiCfgOffsetLen() failed %lu\r\n", fn, Ul(status));
        return status;
    }
    // The length must match exactly: a shorter image would leave the tail of the old one in place,
    // and a longer one would run past the directory entry.
    if (length != image_length) {
        LogMsg(TARVI_LOG_DEBUG, "%s() buffer length %lu, iSCSI CFG length %lu\r\n", fn,
               Ul(length), Ul(image_length));
        return TARVI_INVALID_PARAMETER;
    }
    if (const u32 status = V8364WriteEeprom(adapter, offset, buffer, length); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "%s() V8364WriteEeprom() return %lu, offset 0x%08lX\r\n", fn,
               Ul(status), Ul(offset));
        return status;
    }
    return TARVI_OK;
}

u32 Get8364XblCfg(ADAPTER* adapter, TV_XBL_PARAMS* params) {
    if (params == nullptr) return TARVI_INVALID_PARAMETER;
    u8 nvram[F4_TEST_BUFFER] = {};
    if (const u32 status = V8364RdTestNVRAM(adapter, nvram); status != TARVI_OK) {
        return TestFailed("Get8364XblCfg", status);
    }
    const u8* block = nvram + XblBlock(adapter);
    // The version is tested after the NVRAM has been read, so an NVRAM error takes precedence over
    // an unsupported version.
    if (params->version < 1 || params->version > 3) {
        LogMsg(TARVI_LOG_DEBUG, "Get8364XblCfg() unsupported version\r\n");
        return TARVI_UNSUPPORTED_VERSION;
    }
    const u32 b0 = LoadBe32(block);
    const u32 b8 = LoadBe32(block + 8);
    const u32 b16 = LoadBe32(block + 16);
    params->word1 = Bit(b0, 25);
    // Bit 22 means no boot protocol and is reported as 0. Otherwise the stored 0 to 3 become 1 to
    // 4, which keeps a stored 0 distinct from "none".
    if ((b8 & 0x400000) != 0) {
        params->boot_prot = 0;
    } else {
        params->boot_prot = (b8 & 3) + 1;
    }
    params->word3 = (b8 & kWord3Mask) >> 20;
    params->word4 = Bit(b8, 6);
    params->word5 = (b8 >> 16) & 0xF;
    params->word6 = Bit(b8, 7);
    const u32 w7 = b8 & kWord7Mask;
    // The field holds the value in steps of 4 because it starts at bit 2: a masked 8 gives 2 and
    // 24 gives 6. A masked 28 or more is out of range and reads as 0.
    params->word7 = w7 >= 4 && w7 <= 24 ? w7 / 4 : 0;
    params->word8 = Bit(b0, 24);
    params->word9 = Bit(b16, 16);
    params->word10 = b16 & 0xFFFF;
    params->word11 = (b8 & kWord11Mask) >> 23;
    return TARVI_OK;
}

// A read-modify-write: the current words are loaded and only the known fields replaced, so other
// bits in them, and the block's other words, keep their values. Out-of-range settings are not
// rejected but masked or stored as 0, depending on the field.
u32 Set8364XblCfg(ADAPTER* adapter, const TV_XBL_PARAMS* params) {
    constexpr const char* fn = "Set8364XblCfg";
    if (params == nullptr) return TARVI_INVALID_PARAMETER;
    u8 nvram[F4_TEST_BUFFER] = {};
    if (const u32 status = V8364RdTestNVRAM(adapter, nvram); status != TARVI_OK) {
        return TestFailed(fn, status);
    }
    if (params->version < 1 || params->version > 3) {
        LogMsg(TARVI_LOG_DEBUG, "Set8364XblCfg() unsupported version\r\n");
        return TARVI_UNSUPPORTED_VERSION;
    }
    const u32 at = XblBlock(adapter);
    u8* block = nvram + at;
    u32 b0 = LoadBe32(block);
    u32 b8 = LoadBe32(block + 8);
    u32 b16 = LoadBe32(block + 16);
    b0 = WithBit(b0, 25, params->word1);
    b0 = WithBit(b0, 24, params->word8);
    b8 &= ~kBootProtMask;
    // The reverse of the mapping in Get8364XblCfg: 4 is stored as 3. The default covers 1, whose
    // stored value is 0 and already in place after the clearing above, and also any value over 4,
    // which then reads back as 1.
    switch (params->boot_prot) {
        case 0: b8 |= kBootProtNone; break;
        case 2: b8 |= 1; break;
        case 3: b8 |= 2; break;
        case 4: b8 |= 3; break;
        default: break;
    }
    b8 &= ~kWord3Mask;
    // A value outside 1 to 3 leaves the cleared field at 0, so it cannot spill into neighbouring
    // bits.
    if (params->word3 >= 1 && params->word3 <= 3) b8 |= params->word3 << 20;
    b8 = WithBit(b8, 6, params->word4);
    // Only the low four bits are kept: 0x12 is stored as 2.
    b8 = (b8 & ~0xF0000u) | ((params->word5 & 0xF) << 16);
    b8 = WithBit(b8, 7, params->word6);
    b8 &= ~kWord7Mask;
    // Other media take 1 to 6, shifted into place by the factor 4, so 6 becomes 24. For fibre any
    // value but 6 leaves the field 0.
    if (adapter->media_type != kMediaFibre) {
        if (params->word7 >= 1 && params->word7 <= 6) b8 |= params->word7 * 4;
    } else if (params->word7 == 6) {
        b8 |= 24;
    }
    b8 = (b8 & ~kWord11Mask) | ((params->word11 & 7) << 23);
    b16 = WithBit(b16, 16, params->word9);
    b16 = (b16 & ~0xFFFFu) | (params->word10 & 0xFFFF);
    StoreBe32(block, b0);
    StoreBe32(block + 8, b8);
    StoreBe32(block + 16, b16);
    // The checksum is computed from the edited buffer, so this must come after the three stores.
    // V8364RdTestNVRAM would otherwise reject the feature region on the next call.
    F5StoreRegionCrc(nvram + F4_FEATURE_AT, F4_FEATURE_CRC - F4_FEATURE_AT, nvram + F4_FEATURE_CRC);
    // Only the port's block and the checksum are written, not the whole buffer. The block goes
    // first, and if writing it fails the function returns before the checksum is touched.
    for (const auto& [offset, length] : {std::pair<u32, u32>{at, F4_XBL_BLOCK_SIZE},
                                         std::pair<u32, u32>{F4_FEATURE_CRC, 4}}) {
        if (const u32 status = V8364WriteEeprom(adapter, offset, nvram + offset, length);
            status != TARVI_OK) {
            LogMsg(TARVI_LOG_DEBUG, "%s() V8364WriteEeprom() return %lu, offset 0x%08lX\r\n", fn,
                   Ul(status), Ul(offset));
            return status;
        }
    }
    return TARVI_OK;
}
