// The boot-agent settings of family 2 as bits of a port feature word: the legacy layout (the
// manufacturing blocks' feature words) and the self-boot layout (both self-boot images), each
// decoded into and encoded from a TV_XBL_PARAMS record, and the parity of the hardware
// self-boot image.
#pragma once

#include "frame/adapter.h"
#include "tarvi.h"

// media_type of a fibre adapter: the boot agent's media code is stored differently there.
constexpr i32 MEDIA_TYPE_FIBRE = 4;

// Legacy layout: words 1 to 10 from the host-order feature word and the 16-bit value; word 11
// is 0. A boot protocol pattern the table does not know leaves word 2 as the caller passed it.
void DecodeLegacyXbl(u32 feature, u16 value, TV_XBL_PARAMS* p);
// Applies words 1 to 9 to the feature word held in NVRAM (big-endian) order in place; bits the
// table does not name keep their value. Prints the boot protocol line on standard output.
void UpdatePortFeatInXblCfg(const ADAPTER* a, u32* feature_word_in_nvram_order,
                            const TV_XBL_PARAMS* p);

// Self-boot layout: words 2 to 11 from the host-order feature word (word 1 is not written;
// word 8 comes from the enable word, which the caller reads).
void DecodeSelfbootXbl(u32 feature, TV_XBL_PARAMS* p);
// Encodes words 2 to 10 into *feature (host order). A boot protocol outside 1 to 4 answers 5
// with *feature unchanged when strict (the software image), else sets no protocol bits.
[[nodiscard]] u32 EncodeSelfbootXbl(const ADAPTER* a, const TV_XBL_PARAMS* p, u32* feature,
                                    bool strict);

// Bit i (i below n, 1 to 4) is 1 when byte i of value, least significant first, holds an even
// number of one bits.
u16 parity(u32 value, int nbytes);
// The parity field of kind 0 (7 bits, for word 0), 1 (7 bits, word 2) or 2 (14 bits, word 4)
// of the eight host-order words of a hardware self-boot image.
u16 HW_SB_Parity(int kind, const u32 words[8]);
// Puts all three parity fields of the image's words right, in the order 0, 1, 2.
void HW_SB_SetParity(u32 words[8]);
