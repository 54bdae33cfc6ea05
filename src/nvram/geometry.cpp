// NVRAM geometry from the chip's strap bits, cached per adapter, and the shared CRC-32 and byte
// swaps.
#include "nvram/geometry.h"

#include <array>
#include <cstddef>
#include <initializer_list>

#include "access/chip.h"
#include "access/regs.h"
#include "frame/bytes.h"
#include "tarvi.h"

namespace {

// A set of strap codes (0-63) as a bit mask; each pair is an inclusive range.
struct CodeRange {
    // Both ends must be at most 63. A larger code would shift a 64-bit value too far, which the
    // compiler rejects because every set here is a constexpr constant.
    u32 first;
    u32 last;
};

constexpr u64 Codes(std::initializer_list<CodeRange> ranges) {
    // Bit c stands for code c: the ranges {4, 5} and {8, 8} give 0x130.
    u64 mask = 0;
    for (const CodeRange& r : ranges)
        for (u32 c = r.first; c <= r.last; ++c) mask |= u64{1} << c;
    return mask;
}

// The test against 64 comes first because a shift by 64 or more is undefined.
constexpr bool HasCode(u64 set, u32 code) { return code < 64 && ((set >> code) & 1u) != 0; }

// Strap codes of one chip class: which mean flash, which EEPROM, and the chip's name in the
// invalid-mode log line (nullptr: an unknown code is not logged).
struct FlashStraps {
    // A code found in neither set leaves the memory type undecided. IsFlashNVRM() looks in the
    // flash set first.
    u64 flash;
    u64 eeprom;
    const char* word;
};

constexpr FlashStraps kZorvanBx{Codes({{0, 1}, {4, 5}, {8, 8}, {12, 12}, {32, 43}, {45, 45}, {52, 62}}),
                                Codes({{13, 13}, {15, 15}}), "Zorvan Bx"};
constexpr FlashStraps kZorvanAx{Codes({{4, 5}, {8, 9}, {12, 13}, {32, 38}, {40, 43}, {52, 62}}),
                                Codes({{6, 7}}), "Zorvan Ax"};
constexpr FlashStraps kYdral{Codes({{2, 3}, {6, 9}, {20, 30}}), Codes({{10, 11}}), "Ydral"};
constexpr FlashStraps kUlmara{Codes({{2, 3}, {6, 9}, {20, 30}}), Codes({{10, 11}}), "Ulmara"};
constexpr FlashStraps kWessik{Codes({{4, 15}, {36, 38}, {40, 43}, {52, 62}}), Codes({{2, 3}}), nullptr};
constexpr FlashStraps kTelvo{Codes({{16, 18}, {24, 26}, {28, 30}}), Codes({{8, 8}, {12, 13}}), "Telvo"};
constexpr FlashStraps k8367{Codes({{2, 3}, {6, 6}, {10, 11}, {14, 14}, {16, 18}, {20, 22}, {24, 26}}),
                            Codes({{0, 0}, {8, 8}}), "Fennic"};
constexpr FlashStraps k8313{Codes({{3, 3}, {6, 6}, {11, 11}, {14, 14}, {16, 18}, {24, 26}, {28, 30}}),
                            Codes({{8, 8}, {12, 12}, {61, 61}, {63, 63}}), "GARLOCH"};
constexpr FlashStraps k8347{Codes({{2, 3}, {6, 6}, {11, 11}, {14, 14}, {16, 18}, {24, 26}, {28, 30}}),
                            Codes({{8, 8}, {12, 13}, {15, 15}}), "MIRA"};

// The first class the adapter belongs to, in the order of the decision; nullptr for none
// (including Zorvan steppings other than A and B).
const FlashStraps* FlashStrapsOf(ADAPTER* adapter) {
    // The pointers refer to constants with static lifetime, so the caller may keep them and has
    // nothing to free.
    if (IsZorvan(adapter) && IsBx(adapter)) return &kZorvanBx;
    if (IsZorvan(adapter) && IsAx(adapter)) return &kZorvanAx;
    if (IsYdral(adapter)) return &kYdral;
    if (IsUlmara(adapter)) return &kUlmara;
    if (IsWessik(adapter)) return &kWessik;
    if (IsTelvo(adapter) || IsTelvoC0(adapter)) return &kTelvo;
    if (Is8367(adapter)) return &k8367;
    if (Is8313(adapter)) return &k8313;
    if (Is8347(adapter)) return &k8347;
    return nullptr;
}

// The buffered sets are separate from the flash sets above and are chosen by their own order of
// classes; one Zorvan set serves every stepping.
constexpr u64 kZorvanBuffered = Codes({{4, 5}, {36, 38}, {52, 55}, {60, 60}});
constexpr u64 kWessikBuffered = Codes({{4, 7}, {36, 38}, {52, 55}, {60, 60}});
constexpr u64 kUlmaraBuffered = Codes({{6, 7}, {20, 23}, {28, 28}});
constexpr u64 kYdralBuffered = Codes({{6, 7}, {20, 23}, {28, 28}});
constexpr u64 kQuarinBuffered = Codes({{4, 4}, {16, 17}, {36, 36}});
constexpr u64 k8313Buffered = Codes({{3, 3}, {11, 11}, {28, 30}});
constexpr u64 kTelvoBuffered = Codes({{16, 18}, {28, 30}});
constexpr u64 k8347DuMorBuffered = Codes({{3, 3}, {11, 11}, {16, 18}, {28, 30}});
constexpr u64 k8347Buffered = Codes({{3, 3}, {11, 11}, {28, 30}});

// Buffered strap codes of the first class the adapter belongs to; false for none.
bool BufferedStrapsOf(ADAPTER* adapter, u64* codes) {
    // *codes is written only when a class matches. DuMor must be tested ahead of the plain 8347,
    // because its set adds codes 16-18 and the general test would otherwise hide it.
    if (IsZorvan(adapter)) *codes = kZorvanBuffered;
    else if (IsWessik(adapter)) *codes = kWessikBuffered;
    else if (IsUlmara(adapter)) *codes = kUlmaraBuffered;
    else if (IsYdral(adapter)) *codes = kYdralBuffered;
    else if (IsQuarin(adapter)) *codes = kQuarinBuffered;
    else if (Is8313(adapter)) *codes = k8313Buffered;
    else if (IsTelvo(adapter) || IsTelvoC0(adapter)) *codes = kTelvoBuffered;
    else if (Is8347(adapter) && IsDuMor(adapter)) *codes = k8347DuMorBuffered;
    else if (Is8347(adapter)) *codes = k8347Buffered;
    else return false;
    return true;
}

// The bit is added to those already set, so the flash-or-EEPROM answer and the buffered answer
// share eeprom_type without erasing each other. Callers return through it only when the answer is
// settled; failures bypass it and are tried again.
int CacheAnswer(ADAPTER* adapter, u32 bit, int answer) {
    adapter->eeprom_type |= bit;
    return answer;
}

constexpr u64 kStFlashCodes = Codes({{16, 18}, {24, 26}, {28, 30}});

// CRC-32 tables for eight bytes at a time: table 0 is the CRC of one byte; table k that of a byte
// followed by k zero bytes.
using CrcTables = std::array<std::array<u32, 256>, 8>;
constexpr CrcTables MakeCrcTables() {
    CrcTables t{};
    for (u32 b = 0; b < 256; ++b) {
        u32 crc = b;
        // Runs one byte through the reflected CRC-32 polynomial, lowest bit first. Byte 128 needs
        // seven plain shifts to reach 1, and the eighth step then gives 0xEDB88320.
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        t[0][b] = crc;
    }
    // Each table feeds one more zero byte through the one before it, so table k - 1 must be
    // complete before table k is built.
    for (size_t k = 1; k < t.size(); ++k)
        for (u32 b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
    return t;
}
// Built during compilation and constant, so it needs no initialisation at run time.
constexpr CrcTables kCrcTables = MakeCrcTables();

}  // namespace

// Neither the start value nor the result is inverted here. A caller that wants the usual CRC-32
// passes 0xFFFFFFFF and inverts the result. Feeding one call's result to the next as start
// continues the same CRC, so a buffer may be processed in pieces; a length of 0 returns start.
u32 K3ComputeCrc32(const u8* data, u32 length, u32 start) {
    u32 crc = start;
    u32 i = 0;
    // Eight bytes a step through the eight tables; the rest one byte at a time.
    for (; length - i >= 8; i += 8) {
        // The running CRC is mixed into the first four bytes. Byte 0 has seven bytes after it in
        // the step and so uses table 7, and byte 7 uses table 0. Both loads must be little-endian
        // for that pairing to hold.
        const u32 low = crc ^ LoadLe32(data + i);
        const u32 high = LoadLe32(data + i + 4);
        crc = kCrcTables[7][low & 0xFF] ^ kCrcTables[6][(low >> 8) & 0xFF] ^
              kCrcTables[5][(low >> 16) & 0xFF] ^ kCrcTables[4][low >> 24] ^
              kCrcTables[3][high & 0xFF] ^ kCrcTables[2][(high >> 8) & 0xFF] ^
              kCrcTables[1][(high >> 16) & 0xFF] ^ kCrcTables[0][high >> 24];
    }
    // At most seven bytes are left: 21 bytes take two steps of eight and then five single ones.
    for (; i < length; ++i) crc = (crc >> 8) ^ kCrcTables[0][(crc ^ data[i]) & 0xFF];
    return crc;
}

u32 SwapByteU32(u32 value) { return ByteSwap32(value); }

// Swaps in place; count is in 32-bit words, not bytes. A second call restores the original.
void Swap_Buffer(u32* words, u32 count) {
    for (u32 i = 0; i < count; ++i) words[i] = SwapByteU32(words[i]);
}

// Gathers the scattered strap bits into a code of 0-63, adding register bits 22 and 23 as bits 4
// and 5. The value 0x01800002 gives 5 from the lower four bits and 32 from bit 23, so 37.
u32 NvramCfgTableEnc(u32 value) {
    return NvramCfgTableEnc4(value) | ((value >> 22) & 1u) << 4 | ((value >> 23) & 1u) << 5;
}

// Register bits 1 and 0 change places as code bits 0 and 1, while 24 and 25 keep their order as
// bits 2 and 3. The strap sets are written for exactly this arrangement.
u32 NvramCfgTableEnc4(u32 value) {
    return ((value >> 1) & 1u) | (value & 1u) << 1 | ((value >> 24) & 1u) << 2 | ((value >> 25) & 1u) << 3;
}

// Answers from the cache when it can, then by chip, then from the straps. A return of 0 means
// EEPROM but also a failed register read or an unknown strap code; in those two cases eeprom_type
// stays undecided.
int IsFlashNVRM(ADAPTER* adapter) {
    if (adapter->eeprom_type & EEPROM_TYPE_FLASH) return 1;
    if (adapter->eeprom_type & EEPROM_TYPE_EEPROM) return 0;
    // The oldest parts carry EEPROM only, and the self-boot chip boots from EEPROM.
    const u32 rev = AsicRev(adapter->chip_rev_id);
    if (rev == 7 || rev == 0) return CacheAnswer(adapter, EEPROM_TYPE_EEPROM, 0);
    if (IsHwSelfbootChip(adapter)) return CacheAnswer(adapter, EEPROM_TYPE_EEPROM, 0);
    if (IsQuarin(adapter) || Is8349(adapter)) return CacheAnswer(adapter, EEPROM_TYPE_FLASH, 1);

    u32 value = 0;
    if (!K3RegRd(adapter, NVRAM_CONFIG1_REG, &value)) {
        LogMsg(TARVI_LOG_DEBUG, "IsFlashNVRM() K3RegRd() failed\r\n");
        // Not cached, so a passing register failure does not fix the answer for the adapter's
        // lifetime.
        return 0;
    }
    if (const FlashStraps* straps = FlashStrapsOf(adapter)) {
        const u32 code = NvramCfgTableEnc(value);
        if (HasCode(straps->flash, code)) return CacheAnswer(adapter, EEPROM_TYPE_FLASH, 1);
        if (HasCode(straps->eeprom, code)) return CacheAnswer(adapter, EEPROM_TYPE_EEPROM, 0);
        // Left undecided so that the next call reads the straps again.
        if (straps->word != nullptr)
            LogMsg(TARVI_LOG_DEBUG, "IsFlashNVRM() Invalid %s nvram mode (0x7014=%x, Table Enc=%x)\n",
                   straps->word, value, code);
        return 0;
    }
    // Chips without a strap table are decided by bit 0 of the register alone.
    if (value & 1u) return CacheAnswer(adapter, EEPROM_TYPE_FLASH, 1);
    return CacheAnswer(adapter, EEPROM_TYPE_EEPROM, 0);
}

int Nvram_AT_BufferedFlash(ADAPTER* adapter) {
    // A cached EEPROM answer from IsFlashNVRM() settles this question too, without reading the
    // register.
    if (adapter->eeprom_type & (EEPROM_TYPE_EEPROM | EEPROM_TYPE_NOT_BUFFERED)) return 0;
    if (adapter->eeprom_type & EEPROM_TYPE_BUFFERED) return 1;
    const u32 rev = AsicRev(adapter->chip_rev_id);
    if (rev == 7 || rev == 0) return CacheAnswer(adapter, EEPROM_TYPE_NOT_BUFFERED, 0);

    u32 value = 0;
    if (!K3RegRd(adapter, NVRAM_CONFIG1_REG, &value)) {
        LogMsg(TARVI_LOG_DIAG, "Nvram_AT_BufferedFlash() read NVRAM_CONFIG1_REG failed\r\n");
        return 0;
    }
    u64 buffered = 0;
    if (BufferedStrapsOf(adapter, &buffered)) {
        // Here a code outside the set is a settled "not buffered" and is cached, unlike an unknown
        // code in IsFlashNVRM().
        if (HasCode(buffered, NvramCfgTableEnc(value))) return CacheAnswer(adapter, EEPROM_TYPE_BUFFERED, 1);
        return CacheAnswer(adapter, EEPROM_TYPE_NOT_BUFFERED, 0);
    }
    if (IsHwSelfbootChip(adapter)) return CacheAnswer(adapter, EEPROM_TYPE_NOT_BUFFERED, 0);
    if (Is8349(adapter)) {
        // This chip uses the four-bit code. The value 11 needs register bits 0, 1 and 25 set and
        // 24 clear, as in 0x02000003; bits 22 and 23 do not matter.
        if (NvramCfgTableEnc4(value) == 11) return CacheAnswer(adapter, EEPROM_TYPE_BUFFERED, 1);
        return CacheAnswer(adapter, EEPROM_TYPE_NOT_BUFFERED, 0);
    }
    if (value & 0x80000000u) adapter->eeprom_type |= EEPROM_TYPE_NOT_BUFFERED;
    return 0;
}

// The result is not cached: on the parts that strap their size, each call reads the register, and
// a failed read gives 264.
u32 nvram_BufferedFlashPageSize(ADAPTER* adapter) {
    // Only the newer parts strap their page size; the others use 264-byte pages.
    if (!(IsOV_C2_76(adapter) || IsQuarin(adapter) || IsYdral(adapter) || IsUlmara(adapter) ||
          IsTelvo(adapter) || IsTelvoC0(adapter) || IsWessik(adapter) || IsZorvan(adapter)))
        return BUFFERED_FLASH_PAGE_SIZE;
    u32 value = 0;
    if (!K3RegRd(adapter, NVRAM_CONFIG1_REG, &value)) {
        LogMsg(TARVI_LOG_DEBUG, "nvram_BufferedFlashPageSize() K3RegRd() failed\r\n");
        return BUFFERED_FLASH_PAGE_SIZE;
    }
    const u32 field = (value >> 28) & 7u;
    // Field values 0 to 4 give 256, 512, 1024, 2048 and 4096 bytes; 5 to 7 give 264.
    return field <= 4 ? 256u << field : BUFFERED_FLASH_PAGE_SIZE;
}

// Whether the flash is buffered is not checked here. Chips without a strapped size count as
// 264-byte parts, so a caller must ask Nvram_AT_BufferedFlash() first or a plain address would be
// changed. Address 0x405 is page 2, offset 5, and becomes 533.
u32 NvramPhysToLinear(ADAPTER* adapter, u32 address) {
    // 264-byte pages are addressed as page << 9 | offset in page. The product cannot wrap:
    // (2^23 - 1) * 264 + 511 stays below 2^32.
    if (nvram_BufferedFlashPageSize(adapter) != BUFFERED_FLASH_PAGE_SIZE) return address;
    return (address >> 9) * BUFFERED_FLASH_PAGE_SIZE + (address & 0x1FFu);
}

// The reverse of NvramPhysToLinear(): 533 is page 2, offset 5, which gives 0x405. Other page sizes
// are linear already and pass through unchanged.
u32 NvramLinearToPhys(ADAPTER* adapter, u32 offset) {
    if (nvram_BufferedFlashPageSize(adapter) != BUFFERED_FLASH_PAGE_SIZE) return offset;
    return (offset / BUFFERED_FLASH_PAGE_SIZE) << 9 | offset % BUFFERED_FLASH_PAGE_SIZE;
}

// Returns 0 in a single case, a DuMor chip whose strap code is 0. Other chips, a failed register
// read and the remaining codes all give 1, including the one logged as no NVRAM detected.
int NicUseNVRAM(ADAPTER* adapter) {
    if (!IsDuMor(adapter)) return 1;
    u32 value = 0;
    if (!K3RegRd(adapter, NVRAM_CONFIG1_REG, &value)) {
        LogMsg(TARVI_LOG_WARN, "failed to get value in Reg. 0x7014\n");
        return 1;
    }
    LogMsg(TARVI_LOG_WARN, "value in Reg. 0x7014 = 0x%x\n", value);
    const u32 code = NvramCfgTableEnc(value);
    LogMsg(TARVI_LOG_WARN, "uType = 0x%x\n", code);
    if (code == 0) {
        LogMsg(TARVI_LOG_WARN, "OTP configuration\n");
        return 0;
    }
    // From here on the code selects log messages and no longer affects the result.
    if (code == 8) {
        LogMsg(TARVI_LOG_WARN, "Microchip EEPROM - small\n");
    } else if (code == 11) {
        LogMsg(TARVI_LOG_WARN, "ATmel AT45DB011B legach strap\n");
    } else if (code == 13) {
        LogMsg(TARVI_LOG_WARN, "EEPROM - large\n");
    } else if (HasCode(kStFlashCodes, code)) {
        LogMsg(TARVI_LOG_WARN, "ST or ATMEL Flash chip\n");
        u32 populated = 0;
        // The populated bit is reported but not acted on; a clear bit or a failed read still ends
        // in 1.
        if (K3RegRd(adapter, NVRAM_POPULATED_REG, &populated)) {
            LogMsg(TARVI_LOG_INFO, "value in Reg. 0x7038 = 0x%x\n", populated);
            if (populated & NVRAM_POPULATED_BIT)
                LogMsg(TARVI_LOG_WARN, "bit5 of 0x7038 is set, NVRAM is populated\n");
            else
                LogMsg(TARVI_LOG_WARN, "bit5 of 0x7038 is not set, check if NVRAM is populated\n");
        } else {
            LogMsg(TARVI_LOG_WARN, "K3RegRd() failed in reading 0x7038\r\n");
        }
    } else {
        LogMsg(TARVI_LOG_WARN, "No NVRAM detected\n");
    }
    return 1;
}
