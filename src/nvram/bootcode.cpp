// Boot-code header checks of a family 2 adapter's NVRAM: legacy format, intact bootstrap and
// manufacturing blocks, boot code new enough for ASF, and the ASF images.
#include "nvram/bootcode.h"

#include <cstring>

#include "access/chip.h"
#include "frame/bytes.h"
#include "nvram/directory.h"
#include "nvram/eeprom.h"
#include "nvram/geometry.h"
#include "tarvi.h"

namespace {

// Judges the boot code by the header at NVRAM offset 0: a magic word, then checksums over the
// bootstrap and manufacturing blocks, then a version. GetNvramAsfReady stops at that verdict,
// while GetAsfInfo goes on through the directory in the same header to fetch the ASF configuration
// and the firmware's version string. The image helpers test an offset and length against the NVRAM
// size before data is read. DirValidBootCode judges the boot code from its first instructions or
// its version, and IsBootcodeSupportSDID builds on that answer.
constexpr u32 kBootstrapMagic = 0x669955AA;
constexpr u32 kBootstrapSize = 20;
// Serves as both the place of the checksum and the number of bytes it covers; with the 4-byte
// checksum this makes the 20 bytes of kBootstrapSize.
constexpr u32 kBootstrapChecksumAt = 0x10;
constexpr u32 kBootStartAt = 0x0C;
constexpr u32 kDirectoryAt = 0x14;
// As used here, an entry holds a load address at 0, a word with the length at 4 and the NVRAM
// offset of the image at 8, all big-endian.
constexpr u32 kDirEntrySize = 12;
constexpr u32 kManufacturingAt = 0x74;
// 0x74 + 140 = 0x100, so the block ends right behind its checksum word at 0xFC.
constexpr u32 kManufacturingSize = 140;
// Counted from the start of the NVRAM, as is kBootcodeVersionAt, and not from the start of the
// block.
constexpr u32 kManufacturingChecksumAt = 0xFC;
constexpr u32 kBootcodeVersionAt = 0x96;  // major, then minor
constexpr u32 kSdidBootStart = 0x200;
// The low 22 bits give the length in 32-bit words; the bits above them are not part of it.
constexpr u32 kDirLengthMask = 0x3FFFFF;

// A region is intact when the complement of its CRC equals the little-endian word after it.
bool ChecksumGood(const u8* region, u32 length) {
    // Reads 4 bytes beyond length, so the buffer must hold length + 4 bytes.
    return ~K3ComputeCrc32(region, length, 0xFFFFFFFFu) == LoadLe32(region + length);
}

// 2.6 and 3.0 pass, 2.5 and 1.9 do not: the minor number matters only when the major is 2.
bool VersionAtLeast26(u8 major, u8 minor) { return major > 2 || (major == 2 && minor >= 6); }

// Which of the three header tests failed first, if any.
enum class HeaderFault { None, Magic, Bootstrap, Manufacturing };

// The buffer must hold the 20 bootstrap bytes, or 0x100 bytes when full is set. Without full, the
// manufacturing block is left unchecked.
HeaderFault CheckHeader(const u8* buffer, bool full) {
    if (LoadBe32(buffer) != kBootstrapMagic) return HeaderFault::Magic;
    if (!ChecksumGood(buffer, kBootstrapChecksumAt)) return HeaderFault::Bootstrap;
    // 0xFC - 0x74 = 0x88, so the checksum covers 136 bytes.
    const u32 manufacturing = kManufacturingChecksumAt - kManufacturingAt;
    if (full && !ChecksumGood(buffer + kManufacturingAt, manufacturing))
        return HeaderFault::Manufacturing;
    return HeaderFault::None;
}

const char* FaultText(HeaderFault fault, const char* magic, const char* bootstrap,
                      const char* manufacturing) {
    // HeaderFault::None would fall through to the manufacturing text, so callers ask for a text
    // only after a fault.
    if (fault == HeaderFault::Magic) return magic;
    return fault == HeaderFault::Bootstrap ? bootstrap : manufacturing;
}

}  // namespace

int IsLegacyBootCode(ADAPTER* adapter) {
    u8 word[4] = {};
    const u32 status = K3ReadEeprom(adapter, 0, word, sizeof word);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "IsLegacyBootCode() K3ReadEeprom() failed %lu\r\n", Ul(status));
        // A failed read gives the same answer as a different format; only the log tells them
        // apart.
        return 0;
    }
    return LoadBe32(word) == kBootstrapMagic ? 1 : 0;
}

// Leaves the header in buffer for the caller, which must provide ASF_READY_FULL_SIZE or
// ASF_READY_SHORT_SIZE bytes according to full.
u32 GetNvramAsfReady(ADAPTER* adapter, u8* buffer, u32 full) {
    const u32 length = full != 0 ? ASF_READY_FULL_SIZE : ASF_READY_SHORT_SIZE;
    const u32 status = K3ReadEeprom(adapter, 0, buffer, length);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "GetNvramAsfReady() K3ReadEeprom() failed %lu\r\n", Ul(status));
        return status;
    }
    const HeaderFault fault = CheckHeader(buffer, full != 0);
    if (fault != HeaderFault::None) {
        LogMsg(TARVI_LOG_DEBUG, "%s",
               FaultText(fault, "GetNvramAsfReady() bad bootstrap magic value.\r\n",
                         "GetNvramAsfReady() bad bootstrap checksum.\r\n",
                         "GetNvramAsfReady() bad manufact checksum.\r\n"));
        LogMsg(TARVI_LOG_DEBUG, "GetNvramAsfReady() return TARVI_EEPROM_CORRUPTED\r\n");
        return TARVI_EEPROM_CORRUPTED;
    }
    // The version bytes lie in the manufacturing block, which only the full check has verified.
    // The 8327 is exempt from the minimum version.
    if (full != 0 && !Is8327(adapter)) {
        const u8 major = buffer[kBootcodeVersionAt];
        const u8 minor = buffer[kBootcodeVersionAt + 1];
        if (!VersionAtLeast26(major, minor)) {
            LogMsg(TARVI_LOG_DEBUG, "GetNvramAsfReady() unsupported firmware version %u.%u\r\n",
                   unsigned{major}, unsigned{minor});
            LogMsg(TARVI_LOG_DEBUG, "GetNvramAsfReady() return TARVI_ASF_NOT_CONFIGURED\r\n");
            return TARVI_ASF_NOT_CONFIGURED;
        }
    }
    return TARVI_OK;
}

// header must hold ASF_READY_FULL_SIZE bytes and version ASF_VERSION_SIZE. The configuration
// outputs are set as soon as that image is read, so they can be filled although a later step
// fails. TARVI_OK with version untouched means that the image carries no version string.
u32 GetAsfInfo(ADAPTER* adapter, u8* header, u8* cfg, u32 cfg_size, u8* version, u32* cfg_offset,
               u32* cfg_length) {
    u32 status = K3ReadEeprom(adapter, 0, header, ASF_READY_FULL_SIZE);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "GetAsfInfo() K3ReadEeprom() failed %lu", Ul(status));
        return status;
    }
    const HeaderFault fault = CheckHeader(header, true);
    if (fault != HeaderFault::None) {
        LogMsg(TARVI_LOG_DEBUG, "%s",
               FaultText(fault, "GetAsfInfo(): bad bootstrap magic value.",
                         "GetAsfInfo(): bad bootstrap checksum.",
                         "GetAsfInfo(): bad manufact checksum."));
        LogMsg(TARVI_LOG_DEBUG, "GetAsfInfo(): return TARVI_EEPROM_CORRUPTED");
        return TARVI_EEPROM_CORRUPTED;
    }
    const u8 major = header[kBootcodeVersionAt];
    const u8 minor = header[kBootcodeVersionAt + 1];
    if (!Is8327(adapter) && !VersionAtLeast26(major, minor)) {
        LogMsg(TARVI_LOG_DEBUG, "GetAsfInfo() unsupported firmware version %u.%u", unsigned{major},
               unsigned{minor});
        LogMsg(TARVI_LOG_DEBUG, "GetAsfInfo() return TARVI_ASF_NOT_CONFIGURED");
        return TARVI_ASF_NOT_CONFIGURED;
    }

    const int cfg_index = FindFirmDirIndex(adapter, DIR_TYPE_ASFCFG, std::span<const u8>(header, ASF_READY_FULL_SIZE));
    LogMsg(TARVI_LOG_DEBUG, "GetAsfInfo() ASFCFG dir index %d\r\n", cfg_index);
    // Must be checked before the index is turned into a pointer, as a negative one means there is
    // no such entry.
    if (cfg_index < 0) {
        LogMsg(TARVI_LOG_DEBUG, "GetAsfInfo() can not find ASFCFG.");
        LogMsg(TARVI_LOG_DEBUG, "GetAsfInfo() return TARVI_ASF_NOT_CONFIGURED");
        return TARVI_ASF_NOT_CONFIGURED;
    }
    // Entry 2, for example, starts at 0x14 + 2 * 12 = 0x2C in the header.
    const u8* cfg_entry = header + kDirectoryAt + kDirEntrySize * static_cast<u32>(cfg_index);
    const u32 offset = LoadBe32(cfg_entry + 8);
    const u32 code = LoadBe32(cfg_entry + 4);
    // The field counts words: a masked value of 0x100 stands for 0x400 bytes.
    const u32 length = (code & kDirLengthMask) * 4;
    LogMsg(TARVI_LOG_DEBUG, "GetAsfInfo() ASFCFG code_start_addr 0x%08lX\r\n", Ul(offset));
    LogMsg(TARVI_LOG_DEBUG, "GetAsfInfo() ASFCFG code_len 0x%08lX\r\n", Ul(code));
    LogMsg(TARVI_LOG_DEBUG, "GetAsfInfo() ASFCFG code_len (bytes)0x%08lX\r\n", Ul(length));
    if (length > cfg_size) {
        // The directory entry may claim up to 16 MiB; the caller's buffer is what it is.
        LogMsg(TARVI_LOG_DEBUG,
               "GetAsfInfo() ASFCFG image of %lu bytes exceeds buffer of %lu\r\n", Ul(length),
               Ul(cfg_size));
        return TARVI_BUFSHORT;
    }
    // The size comes from the header already in memory, so this test needs no further NVRAM read.
    if (!ImageInsideNvram(HeaderNvramSize(header), offset, length)) {
        LogMsg(TARVI_LOG_DEBUG, "GetAsfInfo() ASFCFG lies past the end of the NVRAM\r\n");
        return TARVI_EEPROM_CORRUPTED;
    }
    LogMsg(TARVI_LOG_INFO, "GetAsfInfo() reading ASFCFG ...");
    status = K3ReadEeprom(adapter, offset, cfg, length);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "GetAsfInfo() K3ReadEeprom() failed reading ASF tables %lu",
               Ul(status));
        return status;
    }
    *cfg_offset = offset;
    *cfg_length = length;

    // The configuration alone is not enough: without the CPU image, ASF counts as not configured.
    const int cpu_index = FindFirmDirIndex(adapter, DIR_TYPE_ASFCPUA, std::span<const u8>(header, ASF_READY_FULL_SIZE));
    LogMsg(TARVI_LOG_DEBUG, "GetAsfInfo() ASFCPUA dir index %d\r\n", cpu_index);
    if (cpu_index < 0) {
        LogMsg(TARVI_LOG_DEBUG, "GetAsfInfo() can not find ASFCPUA.");
        LogMsg(TARVI_LOG_DEBUG, "GetAsfInfo() can not find ASF CPUA code image");
        return TARVI_ASF_NOT_CONFIGURED;
    }
    const u8* cpu_entry = header + kDirectoryAt + kDirEntrySize * static_cast<u32>(cpu_index);
    LogMsg(TARVI_LOG_INFO, "GetAsfInfo() reading ASFCPUA ...");
    const u32 base = LoadBe32(cpu_entry + 8);
    LogMsg(TARVI_LOG_DEBUG, "GetAsfInfo() ASFCPUA code_start_addr 0x%08lX\r\n", Ul(base));
    u8 head[12] = {};
    // The first three words are enough to locate the version string; the rest of the image is not
    // read.
    status = K3ReadEeprom(adapter, base, head, sizeof head);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "GetAsfInfo() can not read ASFCPUA.");
        LogMsg(TARVI_LOG_DEBUG, "GetAsfInfo() K3ReadEeprom() failed %lu", Ul(status));
        return status;
    }
    u32 words[3];
    // These copies stay in the host's byte order and serve only the log; the calculation uses
    // third, which is decoded as big-endian.
    std::memcpy(words, head, sizeof words);
    const u32 third = LoadBe32(head + 8);
    LogMsg(TARVI_LOG_DEBUG, "GetAsfInfo() 0x%08lX 0x%08lX 0x%08lX\r\n", Ul(words[0]),
           Ul(words[1]), Ul(words[2]));
    LogMsg(TARVI_LOG_DEBUG, "GetAsfInfo() uVal3 0x%08lX\r\n", Ul(third));

    // Distance of the version string from the start of the image; 0 means there is none.
    u32 d = 0;
    static constexpr u8 kVersionedHead[8] = {0x0E, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00};
    if (Is8327(adapter)) {
        const u32 load = LoadBe32(cpu_entry);
        // On the 8327 the third word is an address in the loaded image, so the load address is
        // taken off: 0x10040 with a load address of 0x10000 gives 0x40.
        d = third - load;
        LogMsg(TARVI_LOG_DEBUG, "GetAsfInfo() sram_start_addr 0x%08lX\r\n", Ul(load));
    } else if (std::memcmp(head, kVersionedHead, sizeof kVersionedHead) == 0) {
        // Only an image with the expected first 8 bytes has a usable third word; of that the low
        // 16 bits are the distance.
        d = third & 0xFFFF;
    }
    if (d == 0) return TARVI_OK;

    LogMsg(TARVI_LOG_INFO, "GetAsfInfo() reading ASFCPUA version string at 0x%08lX\r\n",
           Ul(base + d));
    status = K3ReadEeprom(adapter, base + d, version, ASF_VERSION_SIZE);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "GetAsfInfo() can not read ASFCPUA version string.\r\n");
        LogMsg(TARVI_LOG_DEBUG, "GetAsfInfo() K3ReadEeprom() failed %lu\r\n", Ul(status));
        return status;
    }
    // The precision limits the output to 16 characters, so the string needs no terminating zero
    // within them.
    LogMsg(TARVI_LOG_INFO, "GetAsfInfo() ASF firmware %.16s\r\n",
           reinterpret_cast<const char*>(version));
    return TARVI_OK;
}

bool ImageInsideNvram(u32 nvram_size, u32 offset, u32 length) {
    // A size of 0 is taken as unknown and lets the image pass; otherwise the whole range must fit.
    return nvram_size == 0 || RangeInside(nvram_size, offset, length);
}

u32 HeaderNvramSize(const u8* header) {
    // The header gives the size in KiB: 0x0200 becomes 512 * 1024 = 524288 bytes. Even the largest
    // 16-bit value stays within 32 bits.
    return u32{LoadLe16(header + NVRAM_SIZE_WORD_OFFSET)} * 1024u;
}

// For callers without a header at hand: the size is obtained through the adapter, and a failure to
// get it is returned as it is.
u32 CheckImageInsideNvram(ADAPTER* adapter, u32 offset, u32 length) {
    u32 size = 0;
    const u32 status = GetNvramSize(adapter, &size);
    if (status != TARVI_OK) return status;
    if (ImageInsideNvram(size, offset, length)) return TARVI_OK;
    LogMsg(TARVI_LOG_DEBUG,
           "CheckImageInsideNvram() image at 0x%08lX of %lu bytes lies past the NVRAM of %lu "
           "bytes\r\n",
           Ul(offset), Ul(length), Ul(size));
    return TARVI_EEPROM_CORRUPTED;
}

u32 DirValidBootCode(ADAPTER* adapter, u32* valid) {
    *valid = 0;
    // Logs a failed read in one place, so the steps below only pass the status on.
    auto read = [adapter](u32 offset, u8* into, u32 length) {
        const u32 status = K3ReadEeprom(adapter, offset, into, length);
        if (status != TARVI_OK) {
            LogMsg(TARVI_LOG_DEBUG, "DirValidBootCode() K3ReadEeprom() failed %lu\r\n",
                   Ul(status));
        }
        return status;
    };
    u8 word[4] = {};
    // The return value tells whether the reads worked, valid what they showed. Boot code of
    // another format is therefore TARVI_OK with valid left at 0.
    u32 status = read(0, word, sizeof word);
    if (status != TARVI_OK) return status;
    if (LoadBe32(word) != kBootstrapMagic) {
        LogMsg(TARVI_LOG_DEBUG, "DirValidBootCode() not legacy bootcode \r\n");
        return TARVI_OK;
    }
    u8 bootstrap[kBootstrapSize] = {};
    status = read(0, bootstrap, sizeof bootstrap);
    if (status != TARVI_OK) return status;
    u32 start = LoadBe32(bootstrap + kBootStartAt);
    // In buffered flash the stored start is a physical address, while the reads take linear ones,
    // so it is converted before the code is read.
    if (Nvram_AT_BufferedFlash(adapter)) start = NvramPhysToLinear(adapter, start);
    u8 code[12] = {};
    status = read(start, code, sizeof code);
    if (status != TARVI_OK) return status;
    // The mask ignores the two lowest bits, so a first byte from 0x0C to 0x0F passes: 0x0E & 0xFC
    // is 0x0C. Together with a zero second word this settles the matter without a look at the
    // version.
    if ((code[0] & 0xFC) == 0x0C && LoadBe32(code + 4) == 0) {
        *valid = 1;
        return TARVI_OK;
    }
    u8 manufacturing[kManufacturingSize] = {};
    status = read(kManufacturingAt, manufacturing, sizeof manufacturing);
    if (status != TARVI_OK) return status;
    // 0x96 - 0x74 = 0x22, the place of the major number within the block just read.
    const u8* version = manufacturing + (kBootcodeVersionAt - kManufacturingAt);
    *valid = VersionAtLeast26(version[0], version[1]) ? 1 : 0;
    return TARVI_OK;
}

u32 IsBootcodeSupportSDID(ADAPTER* adapter) {
    if (!IsLegacyBootCode(adapter)) return 0;
    u32 valid = 0;
    const u32 status = DirValidBootCode(adapter, &valid);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "IsBootcodeSupportSDID() DirValidBootCode() failed %lu\r\n",
               Ul(status));
        return status;
    }
    if (valid == 0) return 0;
    // Read again because DirValidBootCode keeps its copy of the bootstrap to itself.
    u8 bootstrap[kBootstrapSize] = {};
    const u32 read = K3ReadEeprom(adapter, 0, bootstrap, sizeof bootstrap);
    if (read != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "IsBootcodeSupportSDID() K3ReadEeprom() failed %lu\r\n", Ul(read));
        return 0;
    }
    const u32 start = LoadBe32(bootstrap + kBootStartAt);
    // Compares the start address as stored, without the conversion for buffered flash. Boot code
    // starting at 0x200 gives 0, another start gives 1.
    if (start == kSdidBootStart) return 0;
    LogMsg(TARVI_LOG_DEBUG, "IsBootcodeSupportSDID() boot code start 0x%08lX\r\n", Ul(start));
    return 1;
}
