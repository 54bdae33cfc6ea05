// Encoding and decoding of the boot-agent settings in the feature words of family 2 NVRAM.
#include "config/xbl_fields.h"

#include <cstdio>

#include "frame/bytes.h"

namespace {

// Each setting is a bit field inside one 32-bit feature word: decoding shifts it out into the
// record, and encoding clears the field and ORs the new value in, so bits outside the fields
// survive. The legacy update takes the word in big-endian order, while the other routines take
// host order. In both layouts a fibre adapter can store just one media code. The parity routines
// work on the eight-word image instead, and HW_SB_SetParity has to run after the last change to
// those words.
constexpr u32 Bit(u32 word, u32 mask) { return (word & mask) != 0 ? 1 : 0; }
// Any nonzero value sets the bit, so a record word of 2 reads back as 1.
constexpr u32 Put(u32 word, u32 mask, u32 on) { return on != 0 ? word | mask : word & ~mask; }

// Legacy feature word.
constexpr u32 kLegacyProtMask = 0x08300000;
constexpr u32 kLegacyMediaMask = 0x3C;

// Self-boot feature word.
constexpr u32 kSbProtMask = 0x00180000;
constexpr u32 kSbMediaMask = 0x78000000;
constexpr u32 kSbMediaShift = 27;

}  // namespace

void DecodeLegacyXbl(u32 f, u16 value, TV_XBL_PARAMS* p) {
    p->word1 = Bit(f, 0x2);
    p->word8 = Bit(f, 0x1);
    switch (f & kLegacyProtMask) {
        case 0x00000000: p->boot_prot = 1; break;
        case 0x00100000: p->boot_prot = 2; break;
        case 0x00200000: p->boot_prot = 3; break;
        case 0x00300000: p->boot_prot = 4; break;
        case 0x08300000: p->boot_prot = 0; break;
        default: break;  // a pattern no protocol has: the caller's value stays
    }
    p->word3 = (f >> 14) & 3;
    p->word4 = Bit(f, 0x1000);
    p->word5 = (f >> 16) & 0xF;
    p->word6 = Bit(f, 0x2000);
    const u32 media = (f >> 2) & 0xF;
    // Codes 1 to 6 pass; a stored 7 to 15 is reported as 0, the same as no code.
    p->word7 = media >= 1 && media <= 6 ? media : 0;
    p->word9 = Bit(f, 0x20000000);
    p->word10 = value;
    p->word11 = 0;
}

void UpdatePortFeatInXblCfg(const ADAPTER* a, u32* feature_word_in_nvram_order,
                            const TV_XBL_PARAMS* p) {
    u8 stored[4];
    std::memcpy(stored, feature_word_in_nvram_order, 4);
    u32 f = LoadBe32(stored);
    f = Put(f, 0x2, p->word1);
    f = Put(f, 0x1, p->word8);
    // With the field cleared first, a protocol above 4 ends up as the pattern of protocol 1.
    f &= ~kLegacyProtMask;
    std::printf("%s: boot_prot = 0x%x\n", "UpdatePortFeatInXblCfg", p->boot_prot);
    switch (p->boot_prot) {
        case 0: f |= 0x08300000; break;
        case 2: f |= 0x00100000; break;
        case 3: f |= 0x00200000; break;
        case 4: f |= 0x00300000; break;
        default: break;  // 1 is the pattern of no bits
    }
    f &= ~0xC000u;
    // The field is already 0 here, so a word 3 above 3 is stored as 0, whereas EncodeSelfbootXbl
    // keeps the old bits.
    if (p->word3 >= 1 && p->word3 <= 3) f |= p->word3 << 14;
    f = Put(f, 0x1000, p->word4);
    f = (f & ~0xF0000u) | (p->word5 & 0xF) << 16;
    f = Put(f, 0x2000, p->word6);
    f &= ~kLegacyMediaMask;
    if (a->media_type == MEDIA_TYPE_FIBRE) {
        // 0x18 is 6 shifted left by 2, so the decoder gives back 6; on fibre any other code leaves
        // the field 0.
        if (p->word7 == 6) f |= 0x18;
    } else if (p->word7 >= 1 && p->word7 <= 6) {
        f |= p->word7 << 2;
    }
    f = Put(f, 0x20000000, p->word9);
    StoreBe32(stored, f);
    std::memcpy(feature_word_in_nvram_order, stored, 4);
}

void DecodeSelfbootXbl(u32 f, TV_XBL_PARAMS* p) {
    switch (f & kSbProtMask) {
        case 0x00000000: p->boot_prot = 1; break;
        case 0x00080000: p->boot_prot = 2; break;
        case 0x00100000: p->boot_prot = 3; break;
        default: p->boot_prot = 4; break;  // 0x00180000
    }
    p->word3 = (f >> 25) & 3;
    p->word4 = Bit(f, 0x20000);
    p->word5 = (f >> 21) & 0xF;
    p->word6 = Bit(f, 0x40000);
    // 6 is what a fibre adapter's set stores; it reads back as itself.
    const u32 media = (f >> kSbMediaShift) & 0xF;
    p->word7 = (media >= 1 && media <= 4) || media == 6 ? media : 0;
    p->word9 = Bit(f, 0x10000);
    p->word10 = f & 0xFFFF;
    p->word11 = 0;
}

u32 EncodeSelfbootXbl(const ADAPTER* a, const TV_XBL_PARAMS* p, u32* feature, bool strict) {
    // The new value is built in a local copy, so the strict refusal can return before *feature is
    // touched.
    u32 f = *feature & ~kSbProtMask;
    switch (p->boot_prot) {
        case 1: break;
        case 2: f |= 0x00080000; break;
        case 3: f |= 0x00100000; break;
        case 4: f |= 0x00180000; break;
        default:
            if (strict) return TARVI_INVALID_PARAMETER;
            break;
    }
    // A value of 2 becomes 0x04000000; one above 3 would spill into the media field, so the stored
    // bits stay instead.
    if (p->word3 <= 3) f = (f & ~0x06000000u) | p->word3 << 25;
    f = Put(f, 0x20000, p->word4);
    f = (f & ~0x01E00000u) | (p->word5 & 0xF) << 21;
    f = Put(f, 0x40000, p->word6);
    f &= ~kSbMediaMask;
    if (a->media_type == MEDIA_TYPE_FIBRE) {
        if (p->word7 == 6) f |= 0x30000000;
    } else if (p->word7 >= 1 && p->word7 <= 4) {
        f |= p->word7 << kSbMediaShift;
    }
    f = Put(f, 0x10000, p->word9);
    f = (f & ~0xFFFFu) | (p->word10 & 0xFFFF);
    *feature = f;
    return TARVI_OK;
}

u16 parity(u32 value, int nbytes) {
    u16 result = 0;
    for (int i = 0; i < nbytes && i < 4; ++i) {
        const u32 byte = (value >> (8 * i)) & 0xFF;
        // The bit makes the ones of the byte and its parity bit together odd: parity(0x0103, 2)
        // gives 1, because 0x03 has two ones and 0x01 has one.
        if (__builtin_popcount(byte) % 2 == 0) result = static_cast<u16>(result | 1u << i);
    }
    return result;
}

u16 HW_SB_Parity(int kind, const u32 words[8]) {
    switch (kind) {
        case 0:
            return static_cast<u16>(parity(words[1], 4) | parity(words[0] & 0xFFFF, 2) << 4 |
                                    parity((words[0] >> 16) & 0xFF, 1) << 6);
        case 1:
            return static_cast<u16>(parity(words[3], 4) | parity(words[2] & 0xFFFFFF, 3) << 4);
        case 2:
            return static_cast<u16>(parity(words[7], 4) | parity(words[6], 4) << 4 |
                                    parity(words[5], 4) << 8 | parity(words[4] & 0xFFFF, 2) << 12);
        default:
            return 0;
    }
}

void HW_SB_SetParity(u32 words[8]) {
    // No parity field lies in the bytes that any of the three kinds covers, so parity stored
    // earlier does not affect the result.
    words[0] = (words[0] & ~0xFE000000u) | u32{HW_SB_Parity(0, words)} << 25;
    words[2] = (words[2] & ~0xFE000000u) | u32{HW_SB_Parity(1, words)} << 25;
    words[4] = (words[4] & ~0x3FFF0000u) | u32{HW_SB_Parity(2, words)} << 16;
}
