// Self-boot NVRAM formats of family 2 parts: the software self-boot image (first byte 0xA5), the
// hardware self-boot image (NVRAM bytes 2-3 AB CD) and the self-boot II marker in OTP; the tests
// that recognise them, the loaders that bring their big-endian words into host order, the
// checksum and size walk of the software image and its in-memory form.
//
// Every length taken from NVRAM is bounded by its field width (a block length byte, a 13-bit
// patch length), so no sum of them can wrap, and an image whose walk passes 8192 bytes counts as
// size 0; the in-memory form has a fixed place for every part, so nothing from NVRAM picks where
// a word lands.
#pragma once

#include "frame/adapter.h"

constexpr u32 SB_MAGIC = 0xA5;          // bits 31-24 of word 0
constexpr u32 HW_SB_MAGIC = 0xABCD;     // bits 15-0 of word 0
constexpr u32 SB_MAX_IMAGE_SIZE = 8192;  // larger walks count as size 0

// Fields of word 0 of a software image.
constexpr u32 SbFormat(u32 word0) { return (word0 >> 21) & 7; }
constexpr u32 SbRevision(u32 word0) { return (word0 >> 16) & 0x1F; }

// Bits of the extension word.
constexpr u32 SB_EXT_BLOCK4 = 1u << 16;
constexpr u32 SB_EXT_BLOCK16 = 1u << 17;
constexpr u32 SB_EXT_BLOCK52 = 1u << 18;
constexpr u32 SB_EXT_BLOCK76 = 1u << 19;
constexpr u32 SB_EXT_PATCH_A = 1u << 20;
constexpr u32 SB_EXT_PATCH_B = 1u << 21;
constexpr u32 SB_EXT_LENGTH_BLOCK = 1u << 23;

// The in-memory form of a software self-boot image: host-order words laid out as if the header
// had revision 6, so that every part has a fixed place whatever the revision.
constexpr u32 SB_IMAGE_BYTES = 8676;
constexpr u32 SB_IMAGE_HEADER_AT = 0;        // up to 76 bytes, the rest zero
constexpr u32 SB_IMAGE_EXT_AT = 76;          // word 19, 0 when none was loaded
constexpr u32 SB_IMAGE_BLOCK4_AT = 80;
constexpr u32 SB_IMAGE_BLOCK16_AT = 84;
constexpr u32 SB_IMAGE_BLOCK52_AT = 100;
constexpr u32 SB_IMAGE_BLOCK76_AT = 152;
constexpr u32 SB_IMAGE_LENGTH_BLOCK_AT = 228;  // word 57: the length word, then its data
constexpr u32 SB_IMAGE_REST_AT = 484;          // patches and whatever follows, to the image size
struct SelfbootImage {
    u32 word[SB_IMAGE_BYTES / 4];
};
static_assert(SB_IMAGE_REST_AT + SB_MAX_IMAGE_SIZE == SB_IMAGE_BYTES);

// Modes of SB_LoadImage.
constexpr u32 SB_LOAD_HEADER = 1;   // header only
constexpr u32 SB_LOAD_BLOCKS = 2;   // header, extension word and blocks
constexpr u32 SB_LOAD_ALL = 3;      // and the rest of the image

// Header length in bytes of a revision: 0 for revision 1 and revisions above 7, which no part
// uses.
u32 SB_HeaderLength(u32 revision);

// Is8347, IsTelvo, IsTelvoC0, IsYdral, IsUlmara, IsWessik or IsZorvan.
bool SB_IsSelfbootCapable(const ADAPTER* adapter);
// 1 when NVRAM holds a software self-boot image; every failure answers 0. Only Is8347 parts,
// which the loader serves, can answer 1.
int SB_NvramIsSelfboot(ADAPTER* adapter);
// The first count NVRAM words in host order; 36 unless Is8347.
[[nodiscard]] u32 SB_LoadNvram(ADAPTER* adapter, u32* words, u32 count);
// count words from *offset in host order; *offset advances by 4 × count on success.
[[nodiscard]] u32 SB_Load(ADAPTER* adapter, u32* offset, u32* words, u32 count);
// Writes count host-order words at *offset in NVRAM order and, on success, advances *offset and
// leaves the words in host order. On failure the words stay in NVRAM order.
[[nodiscard]] u32 SB_Save(ADAPTER* adapter, u32* offset, u32* words, u32 count);
bool SB_IsSelfbootMagic(const u32* word0);
// Major in bits 23-16, minor in 15-8, build letter index in 7-0; 0 for format 0.
u32 SB_GetFwVersion(u32 word0, u32 ext);
// The quick check of the image in NVRAM: the 8-bit sum of its checksum domain (the header of
// its revision, 16 bytes outside revisions 2 to 7, and the extension word behind it; word 4 left
// out on stepping A of the Orvik parts at revision 2) must be 0. 0 good or nothing to check
// (format 0, after reading word 0 only), 58 bad sum, or the status of a failed read.
[[nodiscard]] u32 SelfbootChecksum(ADAPTER* adapter);
u8 SB_ByteSum(const u8* bytes, u32 count);
// The 8-bit sum over the header and the extension word of the buffer; 0 for a good image.
u8 SB_Chksum_All_Rev(ADAPTER* adapter, const SelfbootImage* image);
// Writes the extension word with a checksum byte that makes the sum zero; the buffer's own
// extension word keeps its old checksum byte.
[[nodiscard]] u32 SB_FixChkSum(ADAPTER* adapter, const SelfbootImage* image);
// NVRAM offset of the patch area of the buffer's image.
u32 SB_PatchOffset(const SelfbootImage* image);
// The image size in bytes, 0 on failure and when over 8192.
[[nodiscard]] u32 SB_Nvram_Data_Size(ADAPTER* adapter, u32* size);
// Fills the buffer (cleared first) as far as mode asks: SB_LOAD_HEADER, SB_LOAD_BLOCKS or
// SB_LOAD_ALL.
[[nodiscard]] u32 SB_LoadImage(ADAPTER* adapter, SelfbootImage* image, u32 mode);

// 1 when NVRAM holds a hardware self-boot image (IsHwSelfbootChip parts only); failures answer 0.
int HW_SB_NvramIsSelfboot(ADAPTER* adapter);
// The first count NVRAM words in host order; 36 unless IsHwSelfbootChip.
[[nodiscard]] u32 HW_SB_LoadNvram(ADAPTER* adapter, u32* words, u32 count);
// low16: the low 16 bits of word 0 in host order.
bool HW_SB_IsMagic(const u16* low16);

// 1 when the OTP holds a self-boot II image (IsDuMor: word at 20; IsTelvo, IsTelvoC0: word at
// 32); other parts and failed reads answer 0.
int SB2_OTPIsSelfbootII(ADAPTER* adapter);
// 4 bytes at *offset, stored as read (a little-endian word on this host), *offset advanced by 4.
[[nodiscard]] u32 SB_OTP_Load32(ADAPTER* adapter, u32* offset, u32* word);
bool SB_OTP_IsSelfbootIIImage(const u32* word);
bool Tel_OTP_IsSelfbootIIImage(const u32* word);
