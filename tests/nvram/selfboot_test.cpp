// Self-boot NVRAM formats: which format an NVRAM holds, the loaders and writers of the software
// image and its in-memory form, its checksums and size walk, and hostile images.
#include "nvram/selfboot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "access/request_fixture.h"
#include "sim/nvram_image.h"
#include "sim/selfboot_image.h"
#include "support/log_capture.h"

namespace {

constexpr u32 k8347 = 0x0000B000;     // software self-boot part
constexpr u32 kHwChip = 0x0000C000;   // hardware self-boot chip
constexpr u32 kZorvan = 0x08336000;   // self-boot capable, not served by the loader
constexpr u32 kOrvikA = 0x08359000;   // stepping A (an Is8347 part too)
// Differs from stepping A in bit 8 alone. The checksum tests rely on the pair, since stepping A
// leaves header word 4 out of the sum and stepping B includes it.
constexpr u32 kOrvikB = 0x08359100;   // stepping B
constexpr u32 kDuMor = 0x83686000;
constexpr u32 kTelvo = 0x83697000;
constexpr u32 kTelvoC0 = 0x83664000;

// One kr3 port on a chip of the given revision whose NVRAM holds image (erased behind it). The
// tables below build one per case, which makes them among the slower tests (a machine costs
// some milliseconds, most of it the files it publishes and removes).
struct SbBench {
    // The image is loaded before the port is created, so the adapter sees the finished contents
    // from the start. A size smaller than the default lets a test place the end of the NVRAM
    // inside an image.
    explicit SbBench(u32 rev, const std::vector<u8>& image, u32 size = 0x20000)
        : nv(b.AddNvram(sim::NvramKind::Flash, std::nullopt, size)) {
        nv.load(0, image);
        a = b.Port(Path::Kr3, 0, "eth0", rev);
    }
    // Must be declared before nv, which is a reference obtained from it in the initialiser list.
    // The pointer a also ends with the bench, so neither may be used after the SbBench is gone.
    Bench b;
    sim::Nvram& nv;
    ADAPTER* a = nullptr;
};

// Takes a byte position, as the SB_IMAGE_..._AT constants are, and turns it into an index into the
// word array. The result is in host order.
u32 Word(const SelfbootImage& img, u32 byte) { return img.word[byte / 4]; }

// ---- Recognition ------------------------------------------------------------------------------

TEST(SelfbootRecognition, EachFormatIsKnownOnlyOnItsOwnParts) {
    const std::vector<u8> sw = sim::SwSelfbootImage({});
    const std::vector<u8> hw = sim::HwSelfbootImage(1, 2, {1, 2, 3, 4, 5, 6});
    // With AB CD at the front, word 0 comes in as 0xABCD0000. The hardware recogniser must answer
    // 0 for it: the two bytes count by their place, not by merely being present.
    const std::vector<u8> abcd_first = {0xAB, 0xCD, 0x00, 0x00, 0, 0, 0, 0};
    const std::vector<u8> legacy = sim::LegacyNvramHeader();
    struct Case {
        const char* name;
        u32 rev;
        const std::vector<u8>* image;
        int sw, hw;
    } cases[] = {
        {"sw image on 8347", k8347, &sw, 1, 0},
        {"sw image on Orvik", kOrvikA, &sw, 1, 0},
        {"sw image on Zorvan (loader refuses)", kZorvan, &sw, 0, 0},
        {"sw image on hw chip", kHwChip, &sw, 0, 0},
        {"hw image on hw chip", kHwChip, &hw, 0, 1},
        {"hw image on 8347", k8347, &hw, 0, 0},
        {"AB CD in bytes 0-1", kHwChip, &abcd_first, 0, 0},
        {"legacy on 8347", k8347, &legacy, 0, 0},
        {"legacy on hw chip", kHwChip, &legacy, 0, 0},
    };
    // Both recognisers run on each row, so a row also proves that the other one stays at 0. A yes
    // needs the right contents and the right chip class together; a good image on the wrong part
    // is a no.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SbBench s(c.rev, *c.image);
        EXPECT_EQ(SB_NvramIsSelfboot(s.a), c.sw);
        EXPECT_EQ(HW_SB_NvramIsSelfboot(s.a), c.hw);
    }
}

TEST(SelfbootRecognition, CapableParts) {
    struct Case {
        u32 rev;
        bool capable;
    } cases[] = {{k8347, true},        {kTelvo, true},      {kTelvoC0, true},
                 {0x08371000, true},   {0x08365000, true},  {0x08305000, true},
                 {kZorvan, true},      {kHwChip, false},    {kDuMor, true /* Is8347 */},
                 {0x00007000, false}};
    // Capability depends on the chip revision alone; the NVRAM gets a single zero byte. It is
    // wider than what the loader serves: 0x08336000 is capable here, yet SB_NvramIsSelfboot()
    // answers 0 on it even with a good image.
    for (const Case& c : cases) {
        SbBench s(c.rev, {0});
        EXPECT_EQ(SB_IsSelfbootCapable(s.a), c.capable) << std::hex << c.rev;
    }
}

TEST(SelfbootRecognition, ReadFailuresReadAsNo) {
    {
        // Valid image on its own part, so only the failing reads can turn the answer into 0.
        // Callers cannot tell "no self-boot image" from "could not read". The inner block ends
        // this machine before the next one is built.
        SbBench sw(k8347, sim::SwSelfbootImage({}));
        sw.nv.fail_next(EIO, 5);
        EXPECT_EQ(SB_NvramIsSelfboot(sw.a), 0);
    }
    SbBench hw(kHwChip, sim::HwSelfbootImage(1, 2, {}));
    hw.nv.fail_next(EIO, 5);
    EXPECT_EQ(HW_SB_NvramIsSelfboot(hw.a), 0);
}

// The marker is the nibble 0xA at the top of a little-endian word, at byte 20 on DuMor and byte 32
// on Telvo. The bytes 00 00 00 A0 read as 0xA0000000 and match on both. The bytes 00 00 00 0A read
// as 0x0A000000, with the nibble in bits 27-24, and match on Telvo parts only.
TEST(SelfbootRecognition, SelfbootIIMarkerInOtp) {
    struct Case {
        u32 rev;
        u32 at;
        std::vector<u8> bytes;
        int answer;
    } cases[] = {
        {kDuMor, 20, {0x00, 0x00, 0x00, 0xA0}, 1},  // little-endian 0xA0000000
        {kDuMor, 20, {0xA0, 0x00, 0x00, 0x00}, 0},
        {kDuMor, 20, {0x00, 0x00, 0x00, 0x0A}, 0},  // bits 27-24 count only on Telvo parts
        {kDuMor, 32, {0x00, 0x00, 0x00, 0xA0}, 0},  // wrong place
        {kTelvo, 32, {0x00, 0x00, 0x00, 0x0A}, 1},
        {kTelvo, 32, {0x00, 0x00, 0x00, 0xA0}, 1},
        {kTelvo, 32, {0x0A, 0x00, 0x00, 0x00}, 0},
        {kTelvo, 20, {0x00, 0x00, 0x00, 0xA0}, 0},
        {kTelvoC0, 32, {0x00, 0x00, 0x00, 0xAF}, 1},
        {k8347, 20, {0x00, 0x00, 0x00, 0xA0}, 0},   // no OTP marker on other parts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.rev << " @" << std::dec << c.at);
        // 64 bytes cover both marker places, 20-23 and 32-35, and the zeros around the four test
        // bytes cannot match by themselves. The bench puts them at the start of its NVRAM, which
        // is where the function under test reads.
        std::vector<u8> otp(64, 0);
        std::memcpy(otp.data() + c.at, c.bytes.data(), 4);
        SbBench s(c.rev, otp);
        EXPECT_EQ(SB2_OTPIsSelfbootII(s.a), c.answer);
    }
}

TEST(SelfbootRecognition, OtpLoadStoresBytesAsReadAndLogsFailures) {
    SbBench s(kDuMor, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
    u32 offset = 4;
    u32 word = 0;
    ASSERT_EQ(SB_OTP_Load32(s.a, &offset, &word), TARVI_OK);
    // Bytes 4 to 7 are 55 66 77 88 and arrive as 0x88776655, unswapped on a little-endian host.
    // SB_Load() would give 0x55667788 for the same bytes, so the two loaders are not
    // interchangeable.
    EXPECT_EQ(word, 0x88776655u);
    EXPECT_EQ(offset, 8u);

    LogCapture log;
    s.nv.fail_next(EIO, 5);
    offset = 20;
    EXPECT_NE(SB_OTP_Load32(s.a, &offset, &word), TARVI_OK);
    // The offset moves on success only. A caller that walks through the OTP can therefore repeat
    // the same word after a failure.
    EXPECT_EQ(offset, 20u);
    EXPECT_TRUE(log.has("SB_OTP_Load32() K3ReadEeprom() failed ")) << log.text();
    EXPECT_EQ(SB2_OTPIsSelfbootII(s.a), 0);
}

// ---- Loaders and writers ----------------------------------------------------------------------

TEST(SelfbootLoaders, WrongClassIsRefusedWithoutReading) {
    SbBench s(kZorvan, sim::SwSelfbootImage({}));
    u32 w[2] = {};
    EXPECT_EQ(SB_LoadNvram(s.a, w, 2), TARVI_NOT_SUPPORTED_NIC);
    EXPECT_EQ(HW_SB_LoadNvram(s.a, w, 2), TARVI_NOT_SUPPORTED_NIC);
    EXPECT_EQ(SelfbootChecksum(s.a), TARVI_NOT_SUPPORTED_NIC);
    SelfbootImage img;
    EXPECT_EQ(SB_LoadImage(s.a, &img, SB_LOAD_ALL), TARVI_NOT_SUPPORTED_NIC);
    // No request at all was made, so the class check stands in front of the first read in each of
    // the four functions.
    EXPECT_TRUE(s.b.Chunks().empty());
}

TEST(SelfbootLoaders, WordsComeInHostOrder) {
    // The same 16 bytes serve both chip classes. The first byte of each group of four becomes the
    // top byte of the word, so A5 20 00 10 is 0xA5200010 whatever the host's own order.
    const std::vector<u8> bytes = {0xA5, 0x20, 0x00, 0x10, 0x18, 0x0A, 0x0B, 0x0C,
                                   0x00, 0x00, 0xAB, 0xCD, 0x01, 0x02, 0x03, 0x04};
    u32 w[4] = {};
    {
        SbBench sw(k8347, bytes);
        ASSERT_EQ(SB_LoadNvram(sw.a, w, 2), TARVI_OK);
        EXPECT_EQ(w[0], 0xA5200010u);
        EXPECT_EQ(w[1], 0x180A0B0Cu);
        u32 offset = 8;
        ASSERT_EQ(SB_Load(sw.a, &offset, w, 2), TARVI_OK);
        EXPECT_EQ(w[0], 0x0000ABCDu);
        EXPECT_EQ(w[1], 0x01020304u);
        EXPECT_EQ(offset, 16u);
    }

    SbBench hw(kHwChip, bytes);
    ASSERT_EQ(HW_SB_LoadNvram(hw.a, w, 3), TARVI_OK);
    EXPECT_EQ(w[2], 0x0000ABCDu);
}

TEST(SelfbootLoaders, SaveWritesNvramOrderAndGivesTheWordsBack) {
    SbBench s(k8347, std::vector<u8>(64, 0xFF));
    // SB_Save() swaps the words inside the caller's buffer for the write and swaps them back after
    // a success. Two words from offset 8 move the offset to 16, and the buffer can be used again
    // as it was.
    u32 w[2] = {0x11223344, 0xA5B6C7D8};
    u32 offset = 8;
    ASSERT_EQ(SB_Save(s.a, &offset, w, 2), TARVI_OK);
    EXPECT_EQ(offset, 16u);
    EXPECT_EQ(w[0], 0x11223344u);
    EXPECT_EQ(w[1], 0xA5B6C7D8u);
    EXPECT_EQ(s.nv.read(8, 8), (std::vector<u8>{0x11, 0x22, 0x33, 0x44, 0xA5, 0xB6, 0xC7, 0xD8}));
}

TEST(SelfbootLoaders, FailuresLogTheirLineAndLeaveTheOffset) {
    LogCapture log;
    u32 w[2] = {0x11223344, 0x55667788};
    {
    SbBench s(k8347, sim::SwSelfbootImage({}));
    u32 offset = 8;
    // Enough failures are armed for the load, the header load and the save that follow in this
    // block; each of them must fail and log a line under its own name.
    s.nv.fail_next(EIO, 20);
    EXPECT_NE(SB_Load(s.a, &offset, w, 2), TARVI_OK);
    EXPECT_EQ(offset, 8u);
    EXPECT_TRUE(log.has("SB_Load() K3ReadEeprom() failed ")) << log.text();
    EXPECT_NE(SB_LoadNvram(s.a, w, 1), TARVI_OK);
    EXPECT_TRUE(log.has("SB_LoadNvram() K3ReadEeprom() failed ")) << log.text();

    // The failed loads may have changed the buffer, so it is filled again. The last check of this
    // block depends on the exact value: 0x11223344 has to be found swapped as 0x44332211.
    w[0] = 0x11223344;
    w[1] = 0x55667788;
    EXPECT_NE(SB_Save(s.a, &offset, w, 2), TARVI_OK);
    EXPECT_EQ(offset, 8u);
    EXPECT_TRUE(log.has("SB_Save() K3WriteEeprom() failed ")) << log.text();
    // Left in NVRAM order: the caller abandons the buffer.
    EXPECT_EQ(w[0], 0x44332211u);
    }

    SbBench hw(kHwChip, sim::HwSelfbootImage(1, 2, {}));
    hw.nv.fail_next(EIO, 20);
    EXPECT_NE(HW_SB_LoadNvram(hw.a, w, 1), TARVI_OK);
    EXPECT_TRUE(log.has("HW_SB_LoadNvram() K3ReadEeprom() failed ")) << log.text();
}

TEST(SelfbootLoaders, RangesThatWouldWrapAreRefusedBeforeAnyRequest) {
    SbBench s(k8347, sim::SwSelfbootImage({}));
    u32 w[4] = {};
    // Four words from 0xFFFFFFF8 would end at 0x100000008, which is 8 in 32 bits. Below,
    // 0x40000001 words are 0x100000004 bytes and would shrink to 4, and four bytes from 0xFFFFFFFE
    // would end at 2. Without the check, each would pass for a small valid range.
    u32 offset = 0xFFFFFFF8;
    EXPECT_EQ(SB_Load(s.a, &offset, w, 4), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(SB_Save(s.a, &offset, w, 4), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(offset, 0xFFFFFFF8u);
    offset = 0;
    EXPECT_EQ(SB_Load(s.a, &offset, w, 0x40000001), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(SB_LoadNvram(s.a, w, 0x40000001), TARVI_INVALID_PARAMETER);
    offset = 0xFFFFFFFE;
    EXPECT_EQ(SB_OTP_Load32(s.a, &offset, w), TARVI_INVALID_PARAMETER);
    EXPECT_TRUE(s.b.Chunks().empty());
}

// ---- Version ----------------------------------------------------------------------------------

TEST(SelfbootVersion, FromTheExtensionWord) {
    // Letter 3 in bits 15-11, major 1 in 10-8, minor 2 in 7-0: 0x1902.
    EXPECT_EQ(SB_GetFwVersion(0xA5200000, 0xB3001902), 0x00010203u);
    EXPECT_EQ(SB_GetFwVersion(0xA5000000, 0xB3001902), 0u);  // format 0
    // The largest value of each field: letter 31, major 7, minor 255. The shift binds tighter than
    // the OR, so the expected value is 0x0007FF1F, and no field spills into its neighbour.
    EXPECT_EQ(SB_GetFwVersion(0xA5400000, 0x0000FFFF), 0x00FF1Fu | 7u << 16);
}

// ---- Checksums --------------------------------------------------------------------------------

// Revision 0, format 1: 16 header bytes and the extension word 0x??001902.
std::vector<u8> FixedImage(u8 checksum) {
    // The checksum is byte 16, the first byte of the extension word. It is chosen so that the 20
    // bytes add up to 0 modulo 256: the others give 0x4D, and 0x4D + 0xB3 = 0x100.
    return {0xA5, 0x20, 0x00, 0x10, 0x18, 0x0A, 0x0B, 0x0C, 0x01, 0x02,
            0x03, 0x04, 0x05, 0x06, 0x07, 0x08, checksum, 0x00, 0x19, 0x02};
}

// The sum is kept modulo 256. 0 to 255 add up to 32640, or 0x7F80, of which 0x80 is left. The
// 300-byte run shows that the count may exceed 256, and a null pointer is accepted when the count
// is 0.
TEST(SelfbootChecksums, ByteSum) {
    std::vector<u8> iota(256);
    for (int i = 0; i < 256; ++i) iota[i] = static_cast<u8>(i);
    // python3: sum(range(256)) & 0xFF = 0x80; (300 * 0xFF) & 0xFF = 0xD4
    EXPECT_EQ(SB_ByteSum(iota.data(), 256), 0x80);
    std::vector<u8> ff(300, 0xFF);
    EXPECT_EQ(SB_ByteSum(ff.data(), 300), 0xD4);
    EXPECT_EQ(SB_ByteSum(nullptr, 0), 0);
}

TEST(SelfbootChecksums, QuickCheck) {
    // python3: sum of the 19 other bytes is 0x4D, so the checksum byte is 0xB3.
    {
        SbBench s(k8347, FixedImage(0xB3));
        EXPECT_EQ(SelfbootChecksum(s.a), TARVI_OK);
    }
    {
        SbBench s(k8347, FixedImage(0x00));
        LogCapture log;
        EXPECT_EQ(SelfbootChecksum(s.a), TARVI_EEPROM_CORRUPTED);
        // With a stored checksum of 0 the remaining sum is 0x4D, which the log prints in decimal
        // as 77.
        EXPECT_TRUE(log.has("SelfbootChecksum() calculate checksum 77\r\n")) << log.text();
    }
    {
        // Format 0 has no checksum: only word 0 is read.
        std::vector<u8> image = FixedImage(0x00);
        image[1] = 0x00;
        SbBench s(k8347, image);
        LogCapture log;
        EXPECT_EQ(SelfbootChecksum(s.a), TARVI_OK);
        EXPECT_TRUE(log.has("SelfbootChecksum() No checksum for Selfboot format0\r\n"));
        EXPECT_EQ(s.b.Chunks().size(), 1u);
    }
    {
        SbBench s(k8347, FixedImage(0xB3));
        s.nv.fail_next(EIO, 20);
        LogCapture log;
        EXPECT_NE(SelfbootChecksum(s.a), TARVI_OK);
        EXPECT_TRUE(log.has("SelfbootChecksum() SB_LoadNvram() failed ")) << log.text();
    }
}

TEST(SelfbootChecksums, QuickCheckSumsTheDomainOfEachRevision) {
    for (u32 rev : {0u, 2u, 3u, 4u, 5u, 6u, 7u}) {
        sim::SwSelfbootSetup setup;
        setup.revision = rev;
        // Adds a 16-byte block behind the extension word, so there is more to read than the quick
        // check should touch. The request ranges below would reveal a read into it.
        setup.ext_flags = sim::kSbBlock16;
        const std::vector<u8> good = sim::SwSelfbootImage(setup);
        std::vector<u8> damaged = good;
        // Raises the stored byte by 0x40, so a sum that was 0 becomes 0x40, the 64 of the log
        // line. The byte lies right behind the header, whose length depends on the revision.
        damaged[sim::SbHeaderBytes(rev)] += 0x40;  // the checksum byte
        const std::vector<u8>* images[] = {&good, &damaged};
        for (const std::vector<u8>* image : images) {
            SCOPED_TRACE(testing::Message() << "revision " << rev << (image == &good ? " good" : " damaged"));
            SbBench s(k8347, *image);
            LogCapture log;
            EXPECT_EQ(SelfbootChecksum(s.a), image == &good ? TARVI_OK : TARVI_EEPROM_CORRUPTED);
            // The header and the extension word, nothing behind them.
            u32 end = 0;
            for (const std::string& c : s.b.Chunks()) {
                unsigned at = 0, length = 0;
                // Takes offset and length out of each traced read to find the furthest byte
                // requested. A request of another kind would not parse and would stop the test, so
                // this also shows that the quick check does not write.
                ASSERT_EQ(std::sscanf(c.c_str(), "GEEPROM eth0 %x %x", &at, &length), 2) << c;
                end = std::max(end, at + length);
            }
            EXPECT_EQ(end, sim::SbHeaderBytes(rev) + 4);
            if (image == &damaged) {
                EXPECT_TRUE(log.has("SelfbootChecksum() calculate checksum 64\r\n")) << log.text();
            }
        }
    }
    // Revision 2 on stepping A of Orvik leaves word 4 out, as the image's own checksum does.
    sim::SwSelfbootSetup setup;
    setup.revision = 2;
    setup.sum_skips_word4 = true;
    const std::vector<u8> image = sim::SwSelfbootImage(setup);
    // The temporary bench lives until the end of the full expression, so the adapter pointer stays
    // valid during the call. Storing the pointer and using it in a later statement would leave it
    // dangling.
    EXPECT_EQ(SelfbootChecksum(SbBench(kOrvikA, image).a), TARVI_OK);
    SbBench b(kOrvikB, image);
    EXPECT_EQ(SelfbootChecksum(b.a), TARVI_EEPROM_CORRUPTED);
}

TEST(SelfbootChecksums, FullSumAndFixOverEveryRevision) {
    for (u32 rev : {0u, 2u, 3u, 4u, 5u, 6u, 7u}) {
        SCOPED_TRACE(rev);
        sim::SwSelfbootSetup setup;
        setup.revision = rev;
        setup.ext_flags = sim::kSbBlock4;
        std::vector<u8> image = sim::SwSelfbootImage(setup);
        const u32 at = sim::SbHeaderBytes(rev);
        SbBench s(k8347, image);
        SelfbootImage img;
        ASSERT_EQ(SB_LoadImage(s.a, &img, SB_LOAD_BLOCKS), TARVI_OK);
        // The return value is what remains of the byte sum: 0 means the image is intact. Anything
        // else is the amount by which the stored checksum byte is too high, modulo 256.
        EXPECT_EQ(SB_Chksum_All_Rev(s.a, &img), 0);

        // Damage the stored checksum byte, then let the library fix it.
        const u8 good = image[at];
        image[at] = static_cast<u8>(good + 0x21);
        s.nv.load(0, image);
        ASSERT_EQ(SB_LoadImage(s.a, &img, SB_LOAD_BLOCKS), TARVI_OK);
        LogCapture log;
        EXPECT_EQ(SB_Chksum_All_Rev(s.a, &img), 0x21);
        EXPECT_TRUE(log.has("SB_Chksum_All_Rev() rev=" + std::to_string(rev) + ", chksum=0x21\r\n"))
            << log.text();
        const u32 before = Word(img, SB_IMAGE_EXT_AT);
        // The new byte is the stored one less the remainder: good + 0x21 - 0x21. It is written to
        // the NVRAM while the buffer keeps the old one, so the image has to be loaded again before
        // the sum comes out as 0. The comparison of the whole image shows that no other byte was
        // changed.
        ASSERT_EQ(SB_FixChkSum(s.a, &img), TARVI_OK);
        EXPECT_EQ(Word(img, SB_IMAGE_EXT_AT), before);  // the buffer keeps its old byte
        image[at] = good;
        EXPECT_EQ(s.nv.read(0, static_cast<u32>(image.size())), image);
        ASSERT_EQ(SB_LoadImage(s.a, &img, SB_LOAD_BLOCKS), TARVI_OK);
        EXPECT_EQ(SB_Chksum_All_Rev(s.a, &img), 0);
        // Revision 0: the quick check's 20 bytes are the whole checksum domain.
        if (rev == 0) {
            EXPECT_EQ(SelfbootChecksum(s.a), TARVI_OK);
        }
    }
}

TEST(SelfbootChecksums, SteppingAOfOrvikLeavesWord4Out) {
    sim::SwSelfbootSetup setup;
    setup.revision = 2;
    setup.sum_skips_word4 = true;
    const std::vector<u8> image = sim::SwSelfbootImage(setup);
    const u8 word4_sum = static_cast<u8>(image[16] + image[17] + image[18] + image[19]);
    // Guards the test itself: if the four bytes added up to 0, steppings A and B would get the
    // same sum and the stepping B part below would prove nothing.
    ASSERT_NE(word4_sum, 0);
    {
        SbBench s(kOrvikA, image);
        SelfbootImage img;
        ASSERT_EQ(SB_LoadImage(s.a, &img, SB_LOAD_BLOCKS), TARVI_OK);
        EXPECT_EQ(SB_Chksum_All_Rev(s.a, &img), 0);
        EXPECT_EQ(Word(img, 16), sim::GetBe32(image, 16));  // word 4 kept in the buffer
    }
    {
        SbBench s(kOrvikB, image);
        SelfbootImage img;
        ASSERT_EQ(SB_LoadImage(s.a, &img, SB_LOAD_BLOCKS), TARVI_OK);
        // The builder left word 4 out of the checksum, so a part that includes it ends up with
        // exactly the sum of that word's bytes. The fix then stores a checksum that does cover
        // word 4.
        EXPECT_EQ(SB_Chksum_All_Rev(s.a, &img), word4_sum);
        ASSERT_EQ(SB_FixChkSum(s.a, &img), TARVI_OK);
        ASSERT_EQ(SB_LoadImage(s.a, &img, SB_LOAD_BLOCKS), TARVI_OK);
        EXPECT_EQ(SB_Chksum_All_Rev(s.a, &img), 0);
    }
}

TEST(SelfbootChecksums, FixFailureIsLogged) {
    SbBench s(k8347, FixedImage(0));
    SelfbootImage img;
    ASSERT_EQ(SB_LoadImage(s.a, &img, SB_LOAD_BLOCKS), TARVI_OK);
    // Fails writes only, so the functions can still read and the error must come from saving the
    // checksum. The final comparison shows that the NVRAM kept its old bytes.
    s.nv.fail_next(EIO, 20, sim::Access::Write);
    LogCapture log;
    EXPECT_NE(SB_FixChkSum(s.a, &img), TARVI_OK);
    EXPECT_TRUE(log.has("SB_FixChkSum() SB_Save() checksum failed ")) << log.text();
    EXPECT_EQ(s.nv.read(0, 20), FixedImage(0));
}

// ---- Size walk and patch offset ---------------------------------------------------------------

TEST(SelfbootSize, WalksHeaderBlocksAndPatches) {
    struct Case {
        const char* name;
        sim::SwSelfbootSetup setup;
        u32 size;          // python3 / worked by hand from the format
        u32 patch_offset;  // 0: not checked
    };
    auto setup = [](u32 format, u32 rev, u32 flags, u32 length, std::vector<u32> patches) {
        sim::SwSelfbootSetup s;
        s.format = format;
        s.revision = rev;
        s.ext_flags = flags;
        s.length_word = length;
        s.patches = std::move(patches);
        return s;
    };
    // A patch's size comes from its first word. For 0x24010 that is 4 + 0x10 + 2 × 18 = 56, and
    // for 0xB000 it is 4 + 0x1000 + 2 × 5 = 4110, rounded up to 4112. In the second row the 44
    // bytes are the extension word, blocks of 4 and 16, and a length word followed by 0x10 bytes:
    // 4 + 4 + 16 + 20.
    const Case cases[] = {
        {"rev 0, no blocks", setup(1, 0, 0, 0, {}), 20, 20},
        {"blocks 4, 16 and length 0x10", setup(1, 2, 0x830000, 0x10, {}), 20 + 44, 20 + 44},
        {"one patch of 56 bytes", setup(1, 0, sim::kSbPatchB, 0, {0x00024010}), 20 + 56, 20},
        // 76 + 4 + 4 + 16 + 52 + 76 + (4 + 0xFC) + 56 + 4112 = 4652 (python3)
        {"rev 6, everything", setup(1, 6, 0xBF0000, 0xFF, {0x00024010, 0xB000}), 4652, 484},
        {"format 0 is the header", setup(0, 5, 0, 0, {}), 32, 0},
        {"format 2 is the header", setup(2, 3, 0, 0, {}), 24, 0},
        {"rev 7", setup(1, 7, sim::kSbBlock52, 0, {}), 40 + 4 + 52, 96},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<u8> image = sim::SwSelfbootImage(c.setup);
        if (c.setup.format == 1) {
            ASSERT_EQ(image.size(), c.size);
        }
        SbBench s(k8347, image);
        // A start value that no row expects, so the check below can only pass if the function
        // stored a size.
        u32 size = 99;
        ASSERT_EQ(SB_Nvram_Data_Size(s.a, &size), TARVI_OK);
        EXPECT_EQ(size, c.size);
        if (c.patch_offset != 0) {
            // The blocks are enough here: SB_PatchOffset() works from the loaded image and takes
            // no adapter, and the place of the first patch follows from the header and the blocks
            // in front of it.
            SelfbootImage img;
            ASSERT_EQ(SB_LoadImage(s.a, &img, SB_LOAD_BLOCKS), TARVI_OK);
            EXPECT_EQ(SB_PatchOffset(&img), c.patch_offset);
        }
    }
}

TEST(SelfbootSize, RefusedImagesAndOverlongWalks) {
    LogCapture log;
    {
        SbBench s(k8347, sim::LegacyNvramHeader());
        u32 size = 99;
        EXPECT_EQ(SB_Nvram_Data_Size(s.a, &size), TARVI_NOT_SUPPORTED_NIC);
        // The size is set to 0 on a refusal too, so a caller that overlooks the status does not go
        // on with a stale value.
        EXPECT_EQ(size, 0u);
        EXPECT_TRUE(log.has("SB_Nvram_Data_Size() Invalid selfboot image in NVRAM\r\n"));
    }
    for (u32 rev : {1u, 8u, 31u}) {
        sim::SwSelfbootSetup setup;
        setup.revision = rev;
        SbBench s(k8347, sim::SwSelfbootImage(setup));
        u32 size = 99;
        EXPECT_EQ(SB_Nvram_Data_Size(s.a, &size), TARVI_NOT_SUPPORTED_NIC);
        EXPECT_EQ(size, 0u);
        SelfbootImage img;
        EXPECT_EQ(SB_LoadImage(s.a, &img, SB_LOAD_ALL), TARVI_NOT_SUPPORTED_NIC);
        EXPECT_TRUE(log.has("SB_LoadImage() Rev " + std::to_string(rev) + " not supported\r\n"));
    }
    EXPECT_TRUE(log.has("SB_Nvram_Data_Size() Invalid revision in NVRAM\r\n"));
    {
        // One patch P = 0x3DFFC: 4 + 0x1FFC + 2 × 30 = 8252 bytes, 8272 in all (0x2050).
        sim::SwSelfbootSetup setup;
        setup.ext_flags = sim::kSbPatchA;
        setup.patches = {0x3DFFC};
        SbBench s(k8347, sim::SwSelfbootImage(setup));
        u32 size = 99;
        // An image above 8192 bytes is not an error status: the call returns TARVI_OK with size 0
        // and a log line. A caller has to check the size as well as the status before it counts on
        // the patches being there.
        EXPECT_EQ(SB_Nvram_Data_Size(s.a, &size), TARVI_OK);
        EXPECT_EQ(size, 0u);
        EXPECT_TRUE(log.has("SB_Nvram_Data_Size() selfboot image over 8k (0x00002050)\r\n"))
            << log.text();
        // Nothing behind the blocks is loaded then.
        SelfbootImage img;
        ASSERT_EQ(SB_LoadImage(s.a, &img, SB_LOAD_ALL), TARVI_OK);
        EXPECT_EQ(Word(img, SB_IMAGE_REST_AT), 0u);
    }
}

TEST(SelfbootSize, ImagesReachingPastTheNvramFailWithoutOverrun) {
    LogCapture log;
    {
        // Two patches of 8192 bytes each: the second header lies past a 4 KiB NVRAM.
        sim::SwSelfbootSetup setup;
        // Each patch takes 4 + 0x1FFC = 8192 bytes. The first starts at byte 20, so the header of
        // the second would be at 8212, beyond the 4096 bytes of this NVRAM, and the walk fails
        // while reading it.
        setup.ext_flags = sim::kSbPatchA | sim::kSbPatchB;
        setup.patches = {0x1FFC, 0x1FFC};
        std::vector<u8> image = sim::SwSelfbootImage(setup);
        image.resize(0x1000);
        SbBench s(k8347, image, 0x1000);
        u32 size = 99;
        EXPECT_NE(SB_Nvram_Data_Size(s.a, &size), TARVI_OK);
        EXPECT_EQ(size, 0u);
        EXPECT_TRUE(log.has("SB_Nvram_Data_Size() SB_Load() failed ")) << log.text();
        SelfbootImage img;
        EXPECT_NE(SB_LoadImage(s.a, &img, SB_LOAD_ALL), TARVI_OK);
        EXPECT_TRUE(log.has("SB_LoadImage() SB_Nvram_Data_Size() failed ")) << log.text();
    }
    {
        // A size under 8 KiB whose patch runs past a 4 KiB NVRAM: the load of the rest fails.
        sim::SwSelfbootSetup setup;
        setup.ext_flags = sim::kSbPatchA;
        setup.patches = {0x1000};
        std::vector<u8> image = sim::SwSelfbootImage(setup);
        ASSERT_EQ(image.size(), 4120u);
        image.resize(0x1000);
        SbBench s(k8347, image, 0x1000);
        u32 size = 0;
        // The walk reads the patch's header word and not its body, so it succeeds although 20 + 4
        // + 0x1000 = 4120 bytes do not fit in 4096. The overrun is noticed when SB_LoadImage()
        // fetches the rest.
        ASSERT_EQ(SB_Nvram_Data_Size(s.a, &size), TARVI_OK);
        EXPECT_EQ(size, 4120u);
        SelfbootImage img;
        log.clear();
        EXPECT_NE(SB_LoadImage(s.a, &img, SB_LOAD_ALL), TARVI_OK);
        EXPECT_TRUE(log.has("SB_LoadImage() SB_Load() failed ")) << log.text();
    }
}

// ---- In-memory image --------------------------------------------------------------------------

// The buffer words at byte `at`, back in NVRAM byte order.
std::vector<u8> BufferBytes(const SelfbootImage& img, u32 at, u32 count) {
    std::vector<u8> out(count);
    for (u32 i = 0; i < count; ++i) {
        const u32 byte = at + i;
        // The first byte in the NVRAM is the top byte of the host word: byte 0 is shifted down by
        // 24, byte 3 by 0. This undoes the loader's swap without depending on the host's byte
        // order.
        out[i] = static_cast<u8>(img.word[byte / 4] >> (24 - 8 * (byte % 4)));
    }
    return out;
}

// Copies count bytes from at onwards. The range is not checked, so at + count must not exceed the
// size of v.
std::vector<u8> Slice(const std::vector<u8>& v, size_t at, size_t count) {
    return {v.begin() + static_cast<long>(at), v.begin() + static_cast<long>(at + count)};
}

TEST(SelfbootImageLoad, EveryPartLandsInItsFixedPlaceAndWritesBackByteForByte) {
    for (u32 rev : {0u, 2u, 6u, 7u}) {
        SCOPED_TRACE(rev);
        sim::SwSelfbootSetup setup;
        setup.revision = rev;
        setup.ext_flags = 0xBF0000;  // every block, both patches
        setup.length_word = 0xFF;    // only 0xFC bytes follow
        setup.patches = {0x00024010, 0xB000};
        const std::vector<u8> image = sim::SwSelfbootImage(setup);
        const u32 h = sim::SbHeaderBytes(rev);
        SbBench s(k8347, image);
        SelfbootImage img;
        // Fills the image with a value other than 0, so the zeros expected later in the gap behind
        // a short header and after the last patch must have been put there by the load.
        std::memset(&img, 0xEE, sizeof img);
        ASSERT_EQ(SB_LoadImage(s.a, &img, SB_LOAD_ALL), TARVI_OK);

        EXPECT_EQ(BufferBytes(img, 0, h), Slice(image, 0, h));
        if (h < 76) {
            EXPECT_EQ(BufferBytes(img, h, 76 - h), std::vector<u8>(76 - h, 0));
        }
        EXPECT_EQ(Word(img, SB_IMAGE_EXT_AT), sim::GetBe32(image, h));
        u32 at = h + 4;
        // The places in the buffer follow one another (80 + 4 = 84, 84 + 16 = 100, 100 + 52 = 152,
        // 152 + 76 = 228) and do not move with the revision. In the NVRAM the same blocks start
        // right behind the extension word at h + 4, so at is counted on separately. The last entry
        // is the length word and its 0xFC bytes.
        for (auto [place, n] : {std::pair{80u, 4u}, {84u, 16u}, {100u, 52u}, {152u, 76u},
                                {228u, 4u + 0xFCu}}) {
            EXPECT_EQ(BufferBytes(img, place, n), Slice(image, at, n)) << place;
            at += n;
        }
        EXPECT_EQ(SB_PatchOffset(&img), at);
        const u32 rest = static_cast<u32>(image.size()) - at;
        EXPECT_EQ(BufferBytes(img, SB_IMAGE_REST_AT, rest), Slice(image, at, rest));
        EXPECT_EQ(BufferBytes(img, SB_IMAGE_REST_AT + rest, 8), std::vector<u8>(8, 0));

        // Written back through the library onto an erased NVRAM, part by part.
        s.nv.load(0, std::vector<u8>(image.size(), 0xFF));
        u32 offset = 0;
        // The buffer cannot be saved in one go: with a header shorter than 76 bytes, the zero gap
        // would be written too and push the rest back. The shared offset advances by itself, so
        // the parts must be saved in NVRAM order. Word 19 is byte 76, the extension word.
        ASSERT_EQ(SB_Save(s.a, &offset, img.word, h / 4), TARVI_OK);
        ASSERT_EQ(SB_Save(s.a, &offset, img.word + 19, 1), TARVI_OK);
        for (auto [place, n] : {std::pair{80u, 4u}, {84u, 16u}, {100u, 52u}, {152u, 76u},
                                {228u, 4u + 0xFCu}}) {
            ASSERT_EQ(SB_Save(s.a, &offset, img.word + place / 4, n / 4), TARVI_OK);
        }
        ASSERT_EQ(SB_Save(s.a, &offset, img.word + SB_IMAGE_REST_AT / 4, rest / 4), TARVI_OK);
        EXPECT_EQ(offset, image.size());
        EXPECT_EQ(s.nv.read(0, static_cast<u32>(image.size())), image);
    }
}

TEST(SelfbootImageLoad, ModesStopWhereTheyShould) {
    sim::SwSelfbootSetup setup;
    setup.revision = 2;
    setup.ext_flags = sim::kSbBlock4 | sim::kSbPatchA;
    setup.patches = {0x00024010};
    const std::vector<u8> image = sim::SwSelfbootImage(setup);
    SbBench s(k8347, image);
    SelfbootImage img;

    // One image object is used for all the loads, from the smallest mode upwards. Each mode must
    // fill its own parts and leave the parts behind them at 0. With a 20-byte header the extension
    // word is at 20, the 4-byte block at 24 and the patch at 28.
    ASSERT_EQ(SB_LoadImage(s.a, &img, SB_LOAD_HEADER), TARVI_OK);
    EXPECT_EQ(BufferBytes(img, 0, 20), Slice(image, 0, 20));
    EXPECT_EQ(Word(img, SB_IMAGE_EXT_AT), 0u);
    EXPECT_EQ(Word(img, SB_IMAGE_BLOCK4_AT), 0u);

    ASSERT_EQ(SB_LoadImage(s.a, &img, SB_LOAD_BLOCKS), TARVI_OK);
    EXPECT_EQ(Word(img, SB_IMAGE_EXT_AT), sim::GetBe32(image, 20));
    EXPECT_EQ(Word(img, SB_IMAGE_BLOCK4_AT), sim::GetBe32(image, 24));
    EXPECT_EQ(Word(img, SB_IMAGE_REST_AT), 0u);

    ASSERT_EQ(SB_LoadImage(s.a, &img, SB_LOAD_ALL), TARVI_OK);
    EXPECT_EQ(BufferBytes(img, SB_IMAGE_REST_AT, 56), Slice(image, 28, 56));

    // Format 0: the header alone whatever the mode.
    setup.format = 0;
    const std::vector<u8> bare = sim::SwSelfbootImage(setup);
    s.nv.load(0, bare);
    // The object still holds the full image of the load before. Finding zeros in the extension
    // word and the block shows that the load clears old contents and does not merely skip these
    // parts.
    ASSERT_EQ(SB_LoadImage(s.a, &img, SB_LOAD_ALL), TARVI_OK);
    EXPECT_EQ(BufferBytes(img, 0, 20), Slice(bare, 0, 20));
    EXPECT_EQ(Word(img, SB_IMAGE_EXT_AT), 0u);
    EXPECT_EQ(Word(img, SB_IMAGE_BLOCK4_AT), 0u);
}

TEST(SelfbootImageLoad, FailuresLogTheirLine) {
    SbBench s(k8347, sim::SwSelfbootImage({}));
    SelfbootImage img;
    LogCapture log;
    // The failure hits the very first read, the header, so the line names SB_LoadNvram() and not
    // one of the later steps.
    s.nv.fail_next(EIO, 20);
    EXPECT_NE(SB_LoadImage(s.a, &img, SB_LOAD_ALL), TARVI_OK);
    EXPECT_TRUE(log.has("SB_LoadImage() SB_LoadNvram() failed ")) << log.text();
}

}  // namespace
