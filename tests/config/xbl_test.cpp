// Boot-agent settings of family 2: the field tables of the legacy and self-boot layouts, the
// hardware image's parity against values worked out by hand, and the exported functions on
// each NVRAM kind, with their gates, dispatch and lost writes.
#include <gtest/gtest.h>

#include <net/if.h>

#include <cstring>
#include <string>
#include <vector>

#include "access/request_fixture.h"
#include "config/xbl.h"
#include "config/xbl_fields.h"
#include "frame/bytes.h"
#include "sim/nvram_image.h"
#include "sim/selfboot_image.h"
#include "support/log_capture.h"
#include "tarvi.h"

namespace {

constexpr u32 kHandle = 1;
constexpr u32 kUlmara = 0x08365000;  // four ports, block B
// Fills the words of a record before a call, so that a word the code under test leaves alone can
// be told from one it sets to zero.
constexpr u32 kUnset = 0xEEEEEEEE;

// Treats the record as fourteen consecutive words starting at version: all are set to kUnset, then
// the given values are laid over them from word 0. The list must not hold more than fourteen
// values. Params({1, 0, 2}) gives version 1, word 1 zero, boot_prot 2 and eleven unset words.
TV_XBL_PARAMS Params(std::initializer_list<u32> words) {
    TV_XBL_PARAMS p;
    u32* w = &p.version;
    for (int i = 0; i < 14; ++i) w[i] = kUnset;
    int i = 0;
    for (u32 v : words) w[i++] = v;
    return p;
}
// Copies the same fourteen words out, so that one comparison covers the whole record, including
// the words that must stay unset.
std::vector<u32> Words(const TV_XBL_PARAMS& p) {
    const u32* w = &p.version;
    return std::vector<u32>(w, w + 14);
}

// Everything but media_type is zero. The tests below pass 1 for copper and 4 for fibre, because
// the encoders accept different media values on each.
ADAPTER Record(i32 media = 1) {
    ADAPTER a{};
    a.media_type = media;
    return a;
}

// ---- Field tables ---------------------------------------------------------------------------

TEST(XblFields, LegacyDecodeByTheTable) {
    struct Row {
        u32 feature;
        u16 value;
        std::vector<u32> words;  // 0 to 13 as the decode leaves a record of 1, kUnset...
    };
    // The third row shows the fields one by one: 0x00100000 is protocol 2, 0xC000 gives word 3 =
    // 3, 0x1000 word 4, 0x50000 word 5 = 5, 0x2000 word 6, 0x18 >> 2 gives word 7 = 6, and
    // 0x20000000 word 9. Bit 7 (0x80) shows up in no word. The separate 16-bit value becomes word
    // 10.
    const Row rows[] = {
        {0x00000000, 0x0000, {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {0x08300003, 0x1234, {1, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0x1234, 0}},
        {0x00100000 | 0xC000 | 0x1000 | 0x50000 | 0x2000 | 0x18 | 0x20000000 | 0x80, 0xBEEF,
         {1, 0, 2, 3, 1, 5, 1, 6, 0, 1, 0xBEEF, 0}},
        {0x00200000 | 0x4000 | 0x1C, 0, {1, 0, 3, 1, 0, 0, 0, 7 & 0, 0, 0, 0, 0}},  // media 7 reads 0
        {0x00300000 | 0x0C, 0, {1, 0, 4, 0, 0, 0, 0, 3, 0, 0, 0, 0}},
        {0x08000000, 0, {1, 0, kUnset, 0, 0, 0, 0, 0, 0, 0, 0, 0}},  // no protocol: caller's word
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.feature);
        TV_XBL_PARAMS p = Params({1});
        DecodeLegacyXbl(r.feature, r.value, &p);
        std::vector<u32> want = r.words;
        // The rows list twelve words, so this padding also demands that the decode leaves words 12
        // and 13 alone.
        want.resize(14, kUnset);
        EXPECT_EQ(Words(p), want);
    }
}

TEST(XblFields, LegacyEncodeByTheTable) {
    struct Row {
        i32 media;
        std::vector<u32> words;  // 0 to 9
        // The feature word before and after the call. The encode edits it in place, so both are
        // needed to see which bits it clears, sets or keeps.
        u32 before, after;
    };
    // In the third row every bit is set beforehand, which shows the clearing. Protocol 1 is stored
    // as no bits, and word 5 = 0x1F is cut to its four bits, 0xF0000, without spilling into bit
    // 20, which belongs to the protocol.
    const Row rows[] = {
        // Protocol 0 is the pattern 0x08300000; bit 7 and the bits no word names stay.
        {1, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x80 | 0x40000000, 0x08300080 | 0x40000000},
        {1, {1, 1, 2, 3, 1, 0xA, 1, 6, 1, 1}, 0, 0x00100000 | 0xC000 | 0x1000 | 0xA0000 | 0x2000 | 0x18 | 0x20000000 | 0x3},
        {1, {1, 0, 1, 5, 0, 0x1F, 0, 7, 0, 0}, 0xFFFFFFFF,  // word 3 = 5 and media 7 store 0
         0xFFFFFFFF & ~0x08300000u & ~0xC000u & ~0x1000u & ~0x2000u & ~0x3Cu & ~0x20000000u & ~0x3u},
        {4, {1, 0, 4, 0, 0, 0, 0, 3, 0, 0}, 0x3C, 0x00300000},  // fibre: 3 stores nothing
        {4, {1, 0, 3, 0, 0, 0, 0, 6, 0, 0}, 0, 0x00200000 | 0x18},
        {1, {1, 0, 9, 0, 0, 0, 0, 0, 0, 0}, 0x08300000, 0},  // an unknown protocol: no bits
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.words));
        TV_XBL_PARAMS p = Params({});
        u32* w = &p.version;
        for (size_t i = 0; i < r.words.size(); ++i) w[i] = r.words[i];
        const ADAPTER a = Record(r.media);
        // The encode takes a u32 pointer but works on the word in NVRAM byte order, hence an
        // aligned byte buffer that is filled and read back as big-endian.
        alignas(4) u8 word[4];
        StoreBe32(word, r.before);
        ::testing::internal::CaptureStdout();
        UpdatePortFeatInXblCfg(&a, reinterpret_cast<u32*>(word), &p);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(LoadBe32(word), r.after);
        char line[64];
        // The function prints the protocol as the caller gave it, even one it has no bits for: the
        // last row prints 0x9.
        std::snprintf(line, sizeof line, "UpdatePortFeatInXblCfg: boot_prot = 0x%x\n", r.words[2]);
        EXPECT_EQ(out, line);
    }
}

TEST(XblFields, SelfbootDecodeAndEncodeByTheTable) {
    struct Row {
        i32 media;
        u32 feature;
        std::vector<u32> words;  // 2 to 11 decoded
    };
    // The protocol field, bits 19-20, holds the protocol less one, so 0x00080000 reads as 2 and
    // 0x00180000 as 4. In the second row 0x01E00000 >> 21 gives word 5 = 15, 0x20000000 >> 27
    // gives word 7 = 4, and the low half is word 10.
    const Row rows[] = {
        {1, 0x00000000, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {1, 0x00080000 | 0x06000000 | 0x20000 | 0x01E00000 | 0x40000 | 0x20000000 | 0x10000 | 0xABCD,
         {2, 3, 1, 15, 1, 4, 0, 1, 0xABCD, 0}},
        {1, 0x00100000 | 0x02000000 | 0x08000000, {3, 1, 0, 0, 0, 1, 0, 0, 0, 0}},
        {4, 0x00180000 | 0x30000000, {4, 0, 0, 0, 0, 6, 0, 0, 0, 0}},  // fibre's 6 reads 6
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.feature);
        TV_XBL_PARAMS p = Params({1, 7});
        DecodeSelfbootXbl(r.feature, &p);
        std::vector<u32> want = {1, 7};  // word 1 is never written by the decode
        want.insert(want.end(), r.words.begin(), r.words.end());
        want.resize(14, kUnset);
        want[8] = kUnset;  // word 8 is the enable word's, which the caller reads
        EXPECT_EQ(Words(p), want);
        // And back: the decoded words give the feature word again.
        const ADAPTER a = Record(r.media);
        // Starting from zero, equality shows that every bit came from the record, and that word 1
        // (7) and word 8 (kUnset) add nothing to the feature word.
        u32 f = 0;
        ASSERT_EQ(EncodeSelfbootXbl(&a, &p, &f, true), TARVI_OK);
        EXPECT_EQ(f, r.feature);
    }
}

TEST(XblFields, SelfbootEncodeEdges) {
    const ADAPTER copper = Record(1);
    const ADAPTER fibre = Record(4);
    // The word 3, protocol and media fields all start full, so a field that is cleared and one
    // that is kept look different afterwards.
    u32 f = 0x06000000 | 0x00180000 | 0x78000000 | 0x1234;
    // Word 3 above 3 leaves bits 25-26; copper's 6 and fibre's 3 store no media; protocol 1
    // clears the protocol bits.
    TV_XBL_PARAMS p = Params({1, 0, 1, 7, 0, 0, 0, 6, 0, 0, 0x1234});
    ASSERT_EQ(EncodeSelfbootXbl(&copper, &p, &f, true), TARVI_OK);
    EXPECT_EQ(f, 0x06000000u | 0x1234);
    p.word7 = 3;
    ASSERT_EQ(EncodeSelfbootXbl(&fibre, &p, &f, true), TARVI_OK);
    EXPECT_EQ(f & 0x78000000, 0u);
    // The same 6 that copper did not store is stored for fibre: 6 << 27 is 0x30000000.
    p.word7 = 6;
    ASSERT_EQ(EncodeSelfbootXbl(&fibre, &p, &f, true), TARVI_OK);
    EXPECT_EQ(f & 0x78000000, 0x30000000u);
    // The last argument decides what happens to a protocol outside 1 to 4: with true the call is
    // refused and the word stays as it was, with false it succeeds and the protocol bits are
    // cleared. The word is set up afresh for each value because the second call changes it.
    for (u32 prot : {0u, 5u, 6u}) {
        p.boot_prot = prot;
        u32 g = 0x00080000;
        EXPECT_EQ(EncodeSelfbootXbl(&copper, &p, &g, true), TARVI_INVALID_PARAMETER);
        EXPECT_EQ(g, 0x00080000u);
        ASSERT_EQ(EncodeSelfbootXbl(&copper, &p, &g, false), TARVI_OK);
        EXPECT_EQ(g & 0x00180000, 0u);  // written as protocol 1
    }
}

// An image whose parity fields were worked out by hand, byte by byte (a byte with an even
// number of ones gives a parity bit of 1):
//   word 1 0x00000000: four even bytes, 0xF; word 0's 0xABCD: 0xCD and 0xAB odd, 00; its byte 2
//   0x01 odd, 0: field 0 = 0x0F, word 0 = 0x1E01ABCD.
//   word 3 0x01010101: all odd, 0; word 2's 0x000003: 0x03, 0x00, 0x00 even, 111: field 1 =
//   0x70, word 2 = 0xE0000003.
//   word 7 0x00000007: 0xE; word 6 0xFFFFFFFF: 0xF; word 5 0x80000000: 0x7; word 4's 0xFF00:
//   11: field 2 = 0x37FE, word 4 = 0x37FEFF00.
constexpr u32 kHandWorked[8] = {0x1E01ABCD, 0x00000000, 0xE0000003, 0x01010101,
                                0x37FEFF00, 0x80000000, 0xFFFFFFFF, 0x00000007};

TEST(XblFields, HardwareParityAgainstHandWorkedValues) {
    // Word 0 starts with all its parity bits set and words 2 and 4 with none, so the fields must
    // be replaced, not merged with what was there.
    u32 w[8] = {0xFE01ABCD, 0, 0x00000003, 0x01010101, 0x0000FF00, 0x80000000, 0xFFFFFFFF, 7};
    HW_SB_SetParity(w);
    EXPECT_EQ(std::vector<u32>(w, w + 8), std::vector<u32>(kHandWorked, kHandWorked + 8));
    EXPECT_EQ(parity(0x000000FF, 1), 1);
    EXPECT_EQ(parity(0x00000001, 1), 0);
    // The second argument is the number of bytes, and the highest byte gives the highest bit: 0x01
    // is odd and gives 0, the three zero bytes give 111.
    EXPECT_EQ(parity(0x01000000, 4), 0x7);
}

// ---- Exported functions --------------------------------------------------------------------

struct XblBench {
    // The NVRAM is attached to the bench before the port is made, and both initialisers use b, so
    // b must stay declared ahead of nv and a.
    XblBench(u32 chip, sim::NvramKind kind, const std::vector<u8>& image)
        : nv(b.AddNvram(kind, chip)), a(b.Port(Path::Kr3, 0, "eth0", chip, kHandle)) {
        std::vector<u8> full = image;
        // The image is brought to the size of the device, with 0xFF after its end.
        full.resize(nv.size(), 0xFF);
        nv.load(0, full);
        // Drops what the setup itself did, so that the trace checks see just the calls of the
        // test.
        b.m.clear_trace();
    }
    std::vector<std::string> Writes() const {
        std::vector<std::string> out;
        // rfind with position 0 matches only at the start of the string, which makes this a prefix
        // test.
        for (const std::string& c : b.Chunks())
            if (c.rfind("SEEPROM", 0) == 0) out.push_back(c);
        return out;
    }
    u32 Be32(u32 at) const { return sim::GetBe32(nv.bytes(), at); }
    Bench b;
    sim::Nvram& nv;
    ADAPTER* a;
    LogCapture log;
};

// Builds a legacy image with port 0's feature word at 0xC4 and its 16-bit value at 0x9C, high byte
// first.
std::vector<u8> LegacyImage(u32 feature0, u16 value0) {
    std::vector<u8> image = sim::LegacyNvramHeader();
    sim::PutBe32(image, 0xC4, feature0);
    image[0x9C] = static_cast<u8>(value0 >> 8);
    image[0x9D] = static_cast<u8>(value0);
    // Sealing comes last because both fields lie in the range the checksum covers, 0x74 up to
    // 0xFC.
    sim::SealLegacyHeader(image);
    return image;
}

TEST(XblApi, LegacyPortZeroRoundTripsWithAFreshChecksum) {
    XblBench s(kYdral, sim::NvramKind::Flash, LegacyImage(0x00200000 | 0x80, 0x0102));
    TV_XBL_PARAMS p = Params({2});
    ASSERT_EQ(TarviGetXBLParams(kHandle, &p), TARVI_OK) << s.log.text();
    EXPECT_EQ(p.boot_prot, 3u);
    EXPECT_EQ(p.word10, 0x0102u);
    // The exported function keeps the decode's rule: word 12 is not written.
    EXPECT_EQ(p.word12, kUnset);

    // Only these three words change; the others go back as the read delivered them.
    p.boot_prot = 0;
    p.word10 = 0xCAFE;
    p.word4 = 1;
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(TarviSetXBLParams(kHandle, &p), TARVI_OK) << s.log.text();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "UpdatePortFeatInXblCfg: boot_prot = 0x0\n");
    // Protocol 3's bit 0x00200000 has given way to the pattern for protocol 0, word 4 adds 0x1000,
    // and 0x80, which no word reports, survives the round trip.
    EXPECT_EQ(s.Be32(0xC4), 0x08300000u | 0x1000 | 0x80);
    EXPECT_EQ(s.Be32(0x9C) >> 16, 0xCAFEu);
    const std::vector<u8>& nv = s.nv.bytes();
    // The 0x88 bytes from 0x74 end at 0xFC, where their checksum is stored. A set that changed the
    // fields without renewing it would fail here.
    EXPECT_EQ(sim::StoredChecksum(nv, 0xFC), sim::Crc32(nv.data() + 0x74, 0x88));
    TV_XBL_PARAMS back = Params({1});
    ASSERT_EQ(TarviGetXBLParams(kHandle, &back), TARVI_OK);
    EXPECT_EQ(back.boot_prot, 0u);
    EXPECT_EQ(back.word10, 0xCAFEu);
    EXPECT_TRUE(s.log.has("TarviSetXBLParams() return TARVI_OK\r\n"));
    EXPECT_EQ(s.b.m.open_descriptors(), 0);
}

TEST(XblApi, PortsTwoAndThreeLiveInBlockBWithItsChecksum) {
    for (u32 port : {2u, 3u}) {
        SCOPED_TRACE(port);
        std::vector<u8> image = sim::LegacyNvramHeader();
        // Makes room for block B: 136 bytes at 0x200 followed by a four-byte checksum, which ends
        // at 0x28C.
        image.resize(0x28C, 0);
        XblBench s(kUlmara, sim::NvramKind::Flash, image);
        // The port number goes into the top two bits of this register: port 2 gives 0x80000000,
        // port 3 gives 0xC0000000. It selects which feature word the calls use.
        s.b.chip[0]->set_reg(0x362C, port << 30);
        for (u32 value : {0x0000u, 0x8001u, 0xFFFFu}) {
            TV_XBL_PARAMS p = Params({3, 1, 2, 1, 0, 3, 0, 1, 1, 0, value});
            ::testing::internal::CaptureStdout();
            ASSERT_EQ(TarviSetXBLParams(kHandle, &p), TARVI_OK) << s.log.text();
            (void)::testing::internal::GetCapturedStdout();
            TV_XBL_PARAMS back = Params({3});
            ASSERT_EQ(TarviGetXBLParams(kHandle, &back), TARVI_OK);
            EXPECT_EQ(back.word10, value);
            EXPECT_EQ(back.boot_prot, 2u);
            EXPECT_EQ(back.word5, 3u);
            const std::vector<u8>& nv = s.nv.bytes();
            EXPECT_EQ(sim::StoredChecksum(nv, 0x200 + 136), sim::Crc32(nv.data() + 0x200, 136));
            const u32 feature_at = port == 2 ? 0x250 : 0x260;
            // Protocol 2 gives 0x00100000, word 3 = 1 gives 0x4000, word 5 = 3 gives 0x30000, word
            // 7 = 1 gives 0x4, and words 1 and 8 give the two lowest bits.
            EXPECT_EQ(s.Be32(feature_at), 0x00100000u | 0x4000 | 0x30000 | 0x4 | 0x2 | 0x1);
        }
        // Block A is not touched.
        EXPECT_EQ(s.Be32(0xC4), 0u);
    }
}

TEST(XblApi, RefusedVersionsAreAnsweredAfterTheReadWithNothingWritten) {
    XblBench s(kYdral, sim::NvramKind::Flash, LegacyImage(0, 0));
    // The neighbours of the accepted versions; 1, 2 and 3 each pass in other tests here.
    for (u32 v : {0u, 4u}) {
        TV_XBL_PARAMS p = Params({v, 1, 1});
        s.b.m.clear_trace();
        EXPECT_EQ(TarviGetXBLParams(kHandle, &p), TARVI_UNSUPPORTED_VERSION);
        EXPECT_FALSE(s.b.Chunks().empty());  // the NVRAM was read first
        EXPECT_EQ(TarviSetXBLParams(kHandle, &p), TARVI_UNSUPPORTED_VERSION);
    }
    EXPECT_TRUE(s.Writes().empty());
    EXPECT_TRUE(s.log.has("Get8311LegacyXblCfg() unsupported version\r\n"));
    EXPECT_TRUE(s.log.has("Set8311LegacyXblCfg() unsupported version\r\n"));
}

TEST(XblApi, SoftwareSelfbootKindRefusesProtocolsOutsideOneToFour) {
    sim::SwSelfbootSetup setup;
    setup.revision = 6;  // a header with every port's words
    XblBench s(sim::chips::k8347, sim::NvramKind::Eeprom, sim::SwSelfbootImage(setup));
    const std::vector<u8> before = s.nv.bytes();
    // Protocol 5 is not in this list because the exported function turns it away earlier with
    // another status, as the gate test shows.
    for (u32 prot : {0u, 6u}) {
        TV_XBL_PARAMS p = Params({1, 0, prot, 0, 0, 0, 0, 0, 1, 0, 0});
        EXPECT_EQ(TarviSetXBLParams(kHandle, &p), TARVI_INVALID_PARAMETER);
    }
    EXPECT_EQ(s.nv.bytes(), before);
    EXPECT_TRUE(s.log.has("Set8311SwSbXblCfg() invalid 'boot_prot' value(6)\r\n"));

    // Expected in the feature word at offset 16: protocol 4 as 3 << 19, word 3 as 2 << 25, word 5
    // as 9 << 21 = 0x01200000, word 7 as 2 << 27. Word 8 is kept apart, as the enable bit in the
    // word at offset 12.
    TV_XBL_PARAMS p = Params({1, 0, 4, 2, 1, 9, 0, 2, 1, 1, 0x4321});
    ASSERT_EQ(TarviSetXBLParams(kHandle, &p), TARVI_OK) << s.log.text();
    // Bit 31 is no setting's: it keeps the image's pattern.
    EXPECT_EQ(s.Be32(16) & 0x7FFFFFFF,
              0x00180000u | 0x04000000 | 0x20000 | 0x01200000 | 0x10000000 | 0x10000 | 0x4321);
    EXPECT_EQ(s.Be32(12) & 1, 1u);  // port 0's enable bit
    TV_XBL_PARAMS back = Params({1, 77});
    ASSERT_EQ(TarviGetXBLParams(kHandle, &back), TARVI_OK);
    EXPECT_EQ(back.word1, 77u);
    EXPECT_EQ(Words(back), Words(Params({1, 77, 4, 2, 1, 9, 0, 2, 1, 1, 0x4321, 0})));
}

TEST(XblApi, HardwareSelfbootSetRecomputesEveryParityField) {
    std::vector<u8> image(32);
    // The image is the hand-worked one with its three parity-bearing words spoiled below. Reading
    // must still succeed, and writing the same settings back must restore all eight words.
    for (int i = 0; i < 8; ++i) sim::PutBe32(image, 4 * i, kHandWorked[i]);
    sim::PutBe32(image, 0, 0xFE01ABCD);  // wrong parity fields
    sim::PutBe32(image, 8, 0x00000003);
    sim::PutBe32(image, 16, 0x0000FF00);
    XblBench s(sim::chips::kHwSelfboot, sim::NvramKind::Eeprom, image);
    TV_XBL_PARAMS p = Params({1});
    ASSERT_EQ(TarviGetXBLParams(kHandle, &p), TARVI_OK) << s.log.text();
    ASSERT_EQ(TarviSetXBLParams(kHandle, &p), TARVI_OK) << s.log.text();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(s.Be32(4 * i), kHandWorked[i]) << "word " << i;
    EXPECT_EQ(p.word11, 0u);

    // Changing only word 3 changes word 2 in its parity bits at most.
    p.word4 = 1;
    ASSERT_EQ(TarviSetXBLParams(kHandle, &p), TARVI_OK);
    // Word 4 is bit 17 of word 3, so 0x01010101 becomes 0x01030101. Its second byte now has an
    // even number of ones, which turns field 1 from 0x70 into 0x74; that is why word 2 is compared
    // below without its top seven bits.
    EXPECT_EQ(s.Be32(12), kHandWorked[3] | 0x20000);
    EXPECT_EQ(s.Be32(8) & 0x01FFFFFF, kHandWorked[2] & 0x01FFFFFF);
    // Words 4 to 7 have a parity field of their own, which a change in word 3 does not reach.
    EXPECT_EQ(s.Be32(16), kHandWorked[4]);
}

TEST(XblApi, GatesAndTheKindsNothingServes) {
    XblBench s(kYdral, sim::NvramKind::Flash, std::vector<u8>(16, 0xFF));  // no kind: OTP
    TV_XBL_PARAMS p = Params({1, 0, 1});
    EXPECT_EQ(TarviGetXBLParams(kHandle, &p), TARVI_NOT_SUPPORTED_NIC);
    EXPECT_TRUE(s.log.has("Get8311XblCfg() OTP not supported\r\n"));
    EXPECT_EQ(TarviSetXBLParams(kHandle, &p), TARVI_NOT_SUPPORTED_NIC);
    EXPECT_TRUE(s.log.has("Set8311XblCfg() OTP not supported\r\n"));

    // Protocol 5 is refused before any session is opened.
    s.b.m.clear_trace();
    p.boot_prot = 5;
    EXPECT_EQ(TarviSetXBLParams(kHandle, &p), TARVI_NOT_SUPPORTED);
    // No semget in the trace means that the session's mutex was never asked for.
    EXPECT_TRUE(s.b.m.trace_of("semget").empty());

    EXPECT_EQ(TarviGetXBLParams(kHandle, nullptr), TARVI_INVALID_PARAMETER);
    // The record still holds protocol 5, so this answer also shows that the handle is checked
    // before the protocol.
    EXPECT_EQ(TarviSetXBLParams(99, &p), TARVI_INVALID_HANDLE);
    s.b.m.net().find("eth0")->flags &= ~static_cast<unsigned>(IFF_UP);
    s.b.m.net().publish();
    EXPECT_EQ(TarviGetXBLParams(kHandle, &p), TARVI_DEVICE_NOT_UP);
    EXPECT_TRUE(s.log.has("TarviGetXBLParams: The device is not up and running, can't access NVRAM "
                          "through Ethtool.\r\n"));
    EXPECT_EQ(s.b.m.open_descriptors(), 0);
}

TEST(XblApi, ALostWriteAnswersAFailure) {
    XblBench s(kYdral, sim::NvramKind::Flash, LegacyImage(0, 0));
    // The legacy set writes from 0x74, the start of the checksummed range, so this is the offset
    // at which its write is dropped.
    s.nv.lose_write_at(0x74);
    TV_XBL_PARAMS p = Params({1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0});
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(TarviSetXBLParams(kHandle, &p), TARVI_DRIVER_IO_FAILED);
    (void)::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(s.log.has("Set8311LegacyXblCfg() K3WriteEeprom() return 28, offset 0x00000074\r\n"));
}

TEST(XblApi, ALostBlockBWriteAnswersAFailure) {
    std::vector<u8> image = sim::LegacyNvramHeader();
    image.resize(0x28C, 0);
    XblBench s(kUlmara, sim::NvramKind::Flash, image);
    // Port 2, which sends the change through block B and its own commit routine.
    s.b.chip[0]->set_reg(0x362C, 2u << 30);
    const std::vector<u8> before = s.nv.bytes();
    s.nv.lose_write_at(0x200);
    TV_XBL_PARAMS p = Params({1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0x1234});
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(TarviSetXBLParams(kHandle, &p), TARVI_DRIVER_IO_FAILED);
    (void)::testing::internal::GetCapturedStdout();
    // The whole image is compared, so neither the settings nor the checksum of block B may have
    // changed when the failure is reported.
    EXPECT_EQ(s.nv.bytes(), before);
    EXPECT_TRUE(s.log.has("CommitXblCfgChangeForPort2and3() K3WriteEeprom() return 28, offset "
                          "0x00000200\r\n"))
        << s.log.text();
}

// Records of each family on a driver this build admits, so that the dispatch is reached.
TEST(XblApi, DispatchByFamilyClosesTheSessionItOpened) {
    Bench b;
    LogCapture log;
    ADAPTER* a = b.Port(Path::Kr3, 0, "eth0", kYdral, kHandle);
    struct Case {
        u32 nic_type;
        u32 status;  // 0: whatever the family's routine answers
        const char* get_line;
    };
    for (const Case c : {Case{NIC_TYPE_8364, TARVI_NOT_SUPPORTED_NIC,
                              "TarviGetXBLParams() Get8364XblCfg() is not available in this build\r\n"},
                         Case{NIC_TYPE_83620, 0, "TarviGetXBLParams() Get83620XblCfg() failed ("},
                         Case{NIC_TYPE_UNSUPPORTED, TARVI_NOT_SUPPORTED_NIC,
                              "TarviGetXBLParams() not supported NIC card\r\n"},
                         Case{NIC_TYPE_ISCSI, TARVI_NOT_SUPPORTED_NIC,
                              "TarviGetXBLParams() not supported NIC card\r\n"}}) {
        SCOPED_TRACE(c.nic_type);
        // The port was set up as a kYdral one; overwriting the type alone steers the dispatch,
        // while the session still opens on a working device.
        a->adapter.nic_type = c.nic_type;
        // Without this, the TarviInitDiag line of an earlier case would satisfy the check below.
        log.clear();
        TV_XBL_PARAMS p = Params({1, 0, 1});
        const u32 got = TarviGetXBLParams(kHandle, &p);
        if (c.status != 0) {
            EXPECT_EQ(got, c.status);
        }
        EXPECT_TRUE(log.has(c.get_line)) << log.text();
        EXPECT_TRUE(log.has("TarviInitDiag"));  // a session was opened for the call
        (void)TarviSetXBLParams(kHandle, &p);
        // Checked after both the get and the set, so neither may leave the mutex or the socket
        // behind, whatever it answered.
        EXPECT_EQ(a->hMutex, -1);
        EXPECT_EQ(a->sock_fd, -1);
    }
    EXPECT_EQ(b.m.open_descriptors(), 0);
}

}  // namespace
