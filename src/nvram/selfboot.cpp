// Self-boot NVRAM formats: recognition, loaders, checksum, size walk and the in-memory image.
#include "nvram/selfboot.h"

#include <algorithm>
#include <cstring>

#include "access/chip.h"
#include "frame/bytes.h"
#include "nvram/eeprom.h"
#include "nvram/geometry.h"
#include "tarvi.h"

namespace {

// Word counts whose byte length fits a u32; larger counts are refused before any read.
constexpr u32 kMaxWords = 0xFFFFFFFFu / 4;

// Header length for the checksum and patch offset, which take 16 for any revision outside 2-7.
u32 SumHeaderLength(u32 word0) {
    // Revision 1 and those from 8 up get 16 here, where SB_HeaderLength answers 0. The result is a
    // multiple of 4 and never above 76, which the fixed buffers of the checksum routines rely on.
    const u32 rev = SbRevision(word0);
    return rev >= 2 && rev <= 7 ? SB_HeaderLength(rev) : 16;
}

// Patch area offset from word 0, the extension word and the length word of the bit-23 block.
// Every term is bounded (header 76, blocks 148, length block 256), so the sum cannot wrap.
u32 PatchOffset(u32 word0, u32 ext, u32 length_word) {
    // The 4 is the extension word behind the header. Revision 2 with the 16-byte block and a
    // length block whose length word ends in 0x10 gives 20 + 4 + 16 + (16 + 4) = 60.
    u32 at = SumHeaderLength(word0) + 4;
    if (ext & SB_EXT_BLOCK4) at += 4;
    if (ext & SB_EXT_BLOCK16) at += 16;
    if (ext & SB_EXT_BLOCK52) at += 52;
    if (ext & SB_EXT_BLOCK76) at += 76;
    if (ext & SB_EXT_LENGTH_BLOCK) at += (length_word & 0xFC) + 4;
    return at;
}

// Bytes of a patch from its header word; at most 4 + 0x1FFC + 64.
u32 PatchSpan(u32 p) { return 4 + (p & 0x1FFC) + 2 * ((((p >> 13) & 0x1F) + 1) & 0x1E); }

u32 LoadFirstWords(ADAPTER* adapter, u32* words, u32 count, const char* fn) {
    // Without this test 4 * count could wrap: 0x40000001 words would read just 4 bytes, and
    // Swap_Buffer would then run over the full count.
    if (count > kMaxWords) return TARVI_INVALID_PARAMETER;
    const u32 status = K3ReadEeprom(adapter, 0, reinterpret_cast<u8*>(words), 4 * count);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "%s() K3ReadEeprom() failed %lu\r\n", fn, Ul(status));
        return status;
    }
    Swap_Buffer(words, count);
    return TARVI_OK;
}

// The 4 x count bytes of an NVRAM range of count words, which must not wrap the 32-bit offset.
constexpr u64 WordBytes(u32 count) { return u64{count} * 4; }

// NVRAM packs the blocks that are present back to back in this order, so the rows must stay in it:
// both the size walk and the image loader step through the table while their offset advances.
constexpr u32 kBlocks[4][3] = {
    // extension bit, bytes, buffer byte
    {SB_EXT_BLOCK4, 4, SB_IMAGE_BLOCK4_AT},
    {SB_EXT_BLOCK16, 16, SB_IMAGE_BLOCK16_AT},
    {SB_EXT_BLOCK52, 52, SB_IMAGE_BLOCK52_AT},
    {SB_EXT_BLOCK76, 76, SB_IMAGE_BLOCK76_AT},
};

}  // namespace

// Callers divide the result by 4 to get words, so each length must stay a multiple of 4. None may
// exceed 76, because the extension word sits at byte 76 of the image buffer. The loader and the
// size walk refuse a revision that answers 0.
u32 SB_HeaderLength(u32 revision) {
    switch (revision) {
        case 0: return 16;
        case 2: return 20;
        case 3: return 24;
        case 4: return 28;
        case 5: return 32;
        case 6: return 76;
        case 7: return 40;
        default: return 0;
    }
}

bool SB_IsSelfbootCapable(const ADAPTER* adapter) {
    return Is8347(adapter) || IsTelvo(adapter) || IsTelvoC0(adapter) || IsYdral(adapter) ||
           IsUlmara(adapter) || IsWessik(adapter) || IsZorvan(adapter);
}

int SB_NvramIsSelfboot(ADAPTER* adapter) {
    if (!SB_IsSelfbootCapable(adapter)) return 0;
    u32 word0 = 0;
    if (SB_LoadNvram(adapter, &word0, 1) != TARVI_OK) return 0;
    return SB_IsSelfbootMagic(&word0) ? 1 : 0;
}

u32 SB_LoadNvram(ADAPTER* adapter, u32* words, u32 count) {
    if (!Is8347(adapter)) return TARVI_NOT_SUPPORTED_NIC;
    return LoadFirstWords(adapter, words, count, "SB_LoadNvram");
}

u32 SB_Load(ADAPTER* adapter, u32* offset, u32* words, u32 count) {
    // The byte count is formed in 64 bits, so a count of 0x40000000 reaches the check as 4 GiB
    // instead of wrapping to 0. A failure leaves *offset where it was; success moves it on, which
    // lets callers chain loads through a packed image.
    if (!RangeInside(0xFFFFFFFFu, *offset, WordBytes(count))) return TARVI_INVALID_PARAMETER;
    const u32 status = K3ReadEeprom(adapter, *offset, reinterpret_cast<u8*>(words), 4 * count);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "SB_Load() K3ReadEeprom() failed %lu\r\n", Ul(status));
        return status;
    }
    Swap_Buffer(words, count);
    *offset += 4 * count;
    return TARVI_OK;
}

u32 SB_Save(ADAPTER* adapter, u32* offset, u32* words, u32 count) {
    if (!RangeInside(0xFFFFFFFFu, *offset, WordBytes(count))) return TARVI_INVALID_PARAMETER;
    // The swap happens in the caller's own array, which serves as the write buffer; the second
    // swap after the write restores it.
    Swap_Buffer(words, count);
    const u32 status =
        WriteEepromVerified(adapter, *offset, reinterpret_cast<const u8*>(words), 4 * count);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "SB_Save() K3WriteEeprom() failed %lu\r\n", Ul(status));
        return status;
    }
    *offset += 4 * count;
    Swap_Buffer(words, count);
    return TARVI_OK;
}

bool SB_IsSelfbootMagic(const u32* word0) { return (*word0 >> 24) == SB_MAGIC; }

u32 SB_GetFwVersion(u32 word0, u32 ext) {
    if (SbFormat(word0) == 0) return 0;
    // Bits 10-8 are the major number, 7-0 the minor and 15-11 the build. An extension word ending
    // in 0x1205 gives major 2, minor 5 and build 2, so 0x020502.
    return ((ext >> 8) & 7) << 16 | (ext & 0xFF) << 8 | ((ext >> 11) & 0x1F);
}

u32 SelfbootChecksum(ADAPTER* adapter) {
    // The checksum domain of the image's revision: the header (16 bytes outside revisions 2 to
    // 7) and the extension word behind it, as the full checksum sums it.
    u32 words[SB_IMAGE_EXT_AT / 4 + 1] = {};
    u32 status = SB_LoadNvram(adapter, words, 1);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "SelfbootChecksum() SB_LoadNvram() failed %lu\r\n", Ul(status));
        return status;
    }
    if (SbFormat(words[0]) == 0) {
        LogMsg(TARVI_LOG_DEBUG, "SelfbootChecksum() No checksum for Selfboot format0\r\n");
        return TARVI_OK;
    }
    const u32 header = SumHeaderLength(words[0]);
    u32 offset = 4;
    // Starting at byte 4, header / 4 words cover the rest of the header plus the extension word.
    // For revision 2 that is five words, bytes 4 to 23, and the sum below runs over 24 bytes. The
    // longest header, 76 bytes, just fills the array.
    status = SB_Load(adapter, &offset, words + 1, header / 4);
    if (status != TARVI_OK) return status;
    // Stepping A of these parts leaves header word 4 out of the sum.
    if (SbRevision(words[0]) == 2 && IsOrvik(adapter) && ChipStepping(adapter->chip_rev_id) == 0) {
        words[4] = 0;
    }
    const u8 sum = SB_ByteSum(reinterpret_cast<const u8*>(words), header + 4);
    if (sum != 0) {
        LogMsg(TARVI_LOG_DEBUG, "SelfbootChecksum() calculate checksum %lu\r\n", Ul(sum));
        return TARVI_EEPROM_CORRUPTED;
    }
    return TARVI_OK;
}

// Addition ignores byte order within a word, so host-order words give the same sum as the NVRAM
// bytes. Only the low 8 bits are kept, so a wrap of the 32-bit sum would not change the answer.
u8 SB_ByteSum(const u8* bytes, u32 count) {
    u32 sum = 0;
    for (u32 i = 0; i < count; ++i) sum += bytes[i];
    return static_cast<u8>(sum);
}

u8 SB_Chksum_All_Rev(ADAPTER* adapter, const SelfbootImage* image) {
    const u32 word0 = image->word[0];
    const u32 rev = SbRevision(word0);
    const u32 length = SumHeaderLength(word0);
    // Stepping A of these parts leaves header word 4 out of the sum.
    const bool skip_word4 =
        rev == 2 && IsOrvik(adapter) && ChipStepping(adapter->chip_rev_id) == 0;
    // The header is summed from a copy because word 4 may have to be zeroed and the image is
    // const.
    u32 header[SB_IMAGE_EXT_AT / 4];
    std::memcpy(header, image->word, length);
    if (skip_word4) header[4] = 0;
    const u8 head_sum = SB_ByteSum(reinterpret_cast<const u8*>(header), length);
    // In the buffer the extension word stays at byte 76 whatever the header length, so it is
    // summed apart from the header, though in NVRAM it follows directly.
    const u8 ext_sum = SB_ByteSum(
        reinterpret_cast<const u8*>(&image->word[SB_IMAGE_EXT_AT / 4]), 4);
    const u32 sum = static_cast<u8>(head_sum + ext_sum);
    LogMsg(TARVI_LOG_DEBUG, "SB_Chksum_All_Rev() rev=%u, chksum=0x%X\r\n", rev, sum);
    return static_cast<u8>(sum);
}

u32 SB_FixChkSum(ADAPTER* adapter, const SelfbootImage* image) {
    const u8 sum = SB_Chksum_All_Rev(adapter, image);
    u32 ext = image->word[SB_IMAGE_EXT_AT / 4];
    // The old checksum byte is the top byte of the extension word and is already part of the sum,
    // so lowering it by the sum brings the total to 0 modulo 256. With byte 0x30 and sum 0x05 it
    // becomes 0x2B; with byte 0x02 the subtraction wraps and the mask leaves 0xFD.
    const u32 byte = ((ext >> 24) - sum) & 0xFF;
    ext = (ext & 0x00FFFFFF) | byte << 24;
    // This is the NVRAM place of the extension word, straight behind the real header (20 for
    // revision 2), not its buffer place at 76. SB_Save swaps the local copy, so the image is left
    // alone.
    u32 offset = SumHeaderLength(image->word[0]);
    const u32 status = SB_Save(adapter, &offset, &ext, 1);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "SB_FixChkSum() SB_Save() checksum failed %lu\r\n", Ul(status));
        return status;
    }
    return TARVI_OK;
}

// The image must have been loaded with SB_LOAD_BLOCKS or SB_LOAD_ALL. A header-only load leaves
// the extension word 0, and the answer would then count no blocks.
u32 SB_PatchOffset(const SelfbootImage* image) {
    return PatchOffset(image->word[0], image->word[SB_IMAGE_EXT_AT / 4],
                       image->word[SB_IMAGE_LENGTH_BLOCK_AT / 4]);
}

u32 SB_Nvram_Data_Size(ADAPTER* adapter, u32* size) {
    *size = 0;
    // Two positions run through the walk: offset is where the next read happens, total is the size
    // found so far. They part at the length block, whose data is counted but not read.
    u32 offset = 0;
    u32 word0 = 0;
    auto load = [&](u32* into, u32 count) {
        const u32 status = SB_Load(adapter, &offset, into, count);
        if (status != TARVI_OK) {
            LogMsg(TARVI_LOG_DEBUG, "SB_Nvram_Data_Size() SB_Load() failed %lu\r\n", Ul(status));
        }
        return status;
    };
    u32 status = load(&word0, 1);
    if (status != TARVI_OK) return status;
    if (!SB_IsSelfbootMagic(&word0)) {
        LogMsg(TARVI_LOG_DEBUG, "SB_Nvram_Data_Size() Invalid selfboot image in NVRAM\r\n");
        return TARVI_NOT_SUPPORTED_NIC;
    }
    // An unknown revision ends the walk, since without a header length the extension word cannot
    // be found.
    const u32 header = SB_HeaderLength(SbRevision(word0));
    if (header == 0) {
        LogMsg(TARVI_LOG_DEBUG, "SB_Nvram_Data_Size() Invalid revision in NVRAM\r\n");
        return TARVI_NOT_SUPPORTED_NIC;
    }
    // Every term below is bounded by its field (at most 76 + 4 + 148 + 256 + 2 × 8256), so the
    // total stays far from wrapping; the cap decides.
    u32 total = header;
    // For any format other than 1 the image size is the header alone.
    if (SbFormat(word0) == 1) {
        offset = header;
        total = header + 4;
        u32 ext = 0;
        status = load(&ext, 1);
        if (status != TARVI_OK) return status;
        // Sized for the largest block. The contents are dropped; reading them moves offset to the
        // next block and proves that the bytes can be read.
        u32 scratch[76 / 4];
        for (const auto& block : kBlocks) {
            if (!(ext & block[0])) continue;
            status = load(scratch, block[1] / 4);
            if (status != TARVI_OK) return status;
            total += block[1];
        }
        if (ext & SB_EXT_LENGTH_BLOCK) {
            u32 length_word = 0;
            status = load(&length_word, 1);
            if (status != TARVI_OK) return status;
            // The mask drops the two lowest bits, so the data is a whole number of words; the 4 is
            // the length word itself.
            total += 4 + (length_word & 0xFC);
        }
        if (ext & (SB_EXT_PATCH_A | SB_EXT_PATCH_B)) {
            // The patch area starts where the blocks end, which is the size so far.
            offset = total;
            u32 patch = 0;
            status = load(&patch, 1);
            if (status != TARVI_OK) return status;
            // A patch header of 0x2010 spans 4 + 16 + 4 = 24 bytes: the header word, the masked
            // length, and 4 more from the field in bits 17-13, which is 1 here.
            total += PatchSpan(patch);
            // With both bits set the second patch follows straight after the first. With one bit
            // set, whichever it is, the single patch lies at the start of the area.
            if ((ext & SB_EXT_PATCH_A) && (ext & SB_EXT_PATCH_B)) {
                offset = total;
                status = load(&patch, 1);
                if (status != TARVI_OK) return status;
                total += PatchSpan(patch);
            }
        }
    }
    // An image over the cap still returns TARVI_OK, with *size left at 0, so callers have to look
    // at the size as well as the status.
    if (total > SB_MAX_IMAGE_SIZE) {
        LogMsg(TARVI_LOG_DEBUG, "SB_Nvram_Data_Size() selfboot image over 8k (0x%08lX)\r\n",
               Ul(total));
        return TARVI_OK;
    }
    *size = total;
    return TARVI_OK;
}

u32 SB_LoadImage(ADAPTER* adapter, SelfbootImage* image, u32 mode) {
    std::memset(image, 0, sizeof *image);
    // This first read supplies the revision and also limits the function to Is8347 parts, a test
    // that SB_Load does not make.
    u32 status = SB_LoadNvram(adapter, image->word, 4);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "SB_LoadImage() SB_LoadNvram() failed %lu\r\n", Ul(status));
        return status;
    }
    const u32 word0 = image->word[0];
    const u32 header = SB_HeaderLength(SbRevision(word0));
    if (header == 0) {
        LogMsg(TARVI_LOG_DEBUG, "SB_LoadImage() Rev %u not supported\r\n", SbRevision(word0));
        return TARVI_NOT_SUPPORTED_NIC;
    }
    u32 offset = 0;
    // The header is read again from byte 0 at its full length, which leaves offset at the
    // extension word for the loads that follow.
    status = SB_Load(adapter, &offset, image->word, header / 4);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "SB_LoadImage() SB_Load() failed %lu\r\n", Ul(status));
        return status;
    }
    if (SbFormat(word0) != 1 || mode == SB_LOAD_HEADER) {
        image->word[SB_IMAGE_EXT_AT / 4] = 0;
        return TARVI_OK;
    }
    // offset moves through the packed NVRAM image while at names a fixed buffer byte. In a
    // revision 2 image that has only the 52-byte block, the block is read from NVRAM byte 24 and
    // lands at buffer byte 100.
    auto load = [&](u32 at, u32 count) {
        const u32 st = SB_Load(adapter, &offset, image->word + at / 4, count);
        if (st != TARVI_OK) {
            LogMsg(TARVI_LOG_DEBUG, "SB_LoadImage() SB_Load() failed %lu\r\n", Ul(st));
        }
        return st;
    };
    status = load(SB_IMAGE_EXT_AT, 1);
    if (status != TARVI_OK) return status;
    const u32 ext = image->word[SB_IMAGE_EXT_AT / 4];
    for (const auto& block : kBlocks) {
        if (!(ext & block[0])) continue;
        status = load(block[2], block[1] / 4);
        if (status != TARVI_OK) return status;
    }
    if (ext & SB_EXT_LENGTH_BLOCK) {
        status = load(SB_IMAGE_LENGTH_BLOCK_AT, 1);
        if (status != TARVI_OK) return status;
        // Stepping back makes the next load fetch the length word again together with its data, so
        // both land from byte 228 on and offset ends exactly behind the block.
        offset -= 4;
        // At most 64 words: the length word and 252 bytes, which end at buffer byte 484.
        const u32 words = (image->word[SB_IMAGE_LENGTH_BLOCK_AT / 4] & 0xFC) / 4 + 1;
        status = load(SB_IMAGE_LENGTH_BLOCK_AT, words);
        if (status != TARVI_OK) return status;
    }
    if (mode != SB_LOAD_ALL) return TARVI_OK;
    u32 size = 0;
    status = SB_Nvram_Data_Size(adapter, &size);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "SB_LoadImage() SB_Nvram_Data_Size() failed %lu\r\n",
               Ul(status));
        return status;
    }
    // offset now stands at the start of the patch area. The test keeps the subtraction from
    // wrapping, and it also skips the rest when the size is 0 for an image over the cap; the call
    // then succeeds with header and blocks only.
    if (size > offset) {
        // size is at most 8192, the room behind byte 484.
        const u32 bytes = std::min(size - offset, SB_MAX_IMAGE_SIZE);
        // Header, blocks and patches are all multiples of 4 long, so the division loses no bytes.
        status = load(SB_IMAGE_REST_AT, bytes / 4);
        if (status != TARVI_OK) return status;
    }
    return TARVI_OK;
}

int HW_SB_NvramIsSelfboot(ADAPTER* adapter) {
    if (!IsHwSelfbootChip(adapter)) return 0;
    u32 word0 = 0;
    if (HW_SB_LoadNvram(adapter, &word0, 1) != TARVI_OK) return 0;
    // Words are big-endian in NVRAM, so bytes 2-3 become the low half of word 0: 0x1234ABCD
    // passes.
    const u16 low = static_cast<u16>(word0 & 0xFFFF);
    return HW_SB_IsMagic(&low) ? 1 : 0;
}

u32 HW_SB_LoadNvram(ADAPTER* adapter, u32* words, u32 count) {
    if (!IsHwSelfbootChip(adapter)) return TARVI_NOT_SUPPORTED_NIC;
    return LoadFirstWords(adapter, words, count, "HW_SB_LoadNvram");
}

bool HW_SB_IsMagic(const u16* low16) { return *low16 == HW_SB_MAGIC; }

int SB2_OTPIsSelfbootII(ADAPTER* adapter) {
    const bool dumor = IsDuMor(adapter) != 0;
    if (!dumor && !IsTelvo(adapter) && !IsTelvoC0(adapter)) return 0;
    u32 offset = dumor ? 20 : 32;
    u32 word = 0;
    if (SB_OTP_Load32(adapter, &offset, &word) != TARVI_OK) return 0;
    const bool yes = dumor ? SB_OTP_IsSelfbootIIImage(&word) : Tel_OTP_IsSelfbootIIImage(&word);
    return yes ? 1 : 0;
}

u32 SB_OTP_Load32(ADAPTER* adapter, u32* offset, u32* word) {
    // The largest offset let through is 0xFFFFFFFB, so adding 4 below cannot wrap. The word is
    // then built lowest byte first, the opposite of SB_Load, which puts the byte at *offset + 3 on
    // top, where the marker tests look.
    if (*offset > 0xFFFFFFFFu - 4) return TARVI_INVALID_PARAMETER;
    u8 bytes[4] = {};
    const u32 status = K3ReadEeprom(adapter, *offset, bytes, sizeof bytes);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "SB_OTP_Load32() K3ReadEeprom() failed %lu\r\n", Ul(status));
        return status;
    }
    *word = u32{bytes[0]} | u32{bytes[1]} << 8 | u32{bytes[2]} << 16 | u32{bytes[3]} << 24;
    *offset += 4;
    return TARVI_OK;
}

bool SB_OTP_IsSelfbootIIImage(const u32* word) { return (*word >> 28) == 0xA; }

bool Tel_OTP_IsSelfbootIIImage(const u32* word) {
    // Either half of the top byte may carry the marker here: 0xA1000000 and 0x1A000000 both pass,
    // while SB_OTP_IsSelfbootIIImage accepts only the first.
    return (*word >> 28) == 0xA || ((*word >> 24) & 0xF) == 0xA;
}
