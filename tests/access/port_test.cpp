// The boot-code header checks, port identity, NVRAM write protection and permanent address of
// family 2 adapters, against simulated chips, drivers and NVRAM images.
#include "access/port.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "access/request.h"
#include "nvram/bootcode.h"
#include "nvram/eeprom.h"
#include "nvram/port_identity.h"
#include "request_fixture.h"
#include "sim/nvram_image.h"
#include "support/log_capture.h"

namespace {

constexpr u32 kAsic2 = 0x00002000;    // an older two-port part (dual-MAC register)
constexpr u32 kAsic0xB = 0x0000B000;  // a software self-boot part
constexpr u32 kAsic0xC = 0x0000C000;  // the hardware self-boot chip
constexpr u32 kUlmara = 0x08365000;   // four ports
constexpr u32 kWessik = 0x08305000;

// The header words are big-endian, so the top byte goes first: 0x12345678 is stored as 12 34 56
// 78. It overwrites four bytes in place and does not grow the vector, so at + 3 must lie inside
// the image.
void PutBe32(std::vector<u8>& b, size_t at, u32 v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<u8>(v >> (24 - 8 * i));
}

// A legacy image of size bytes: the builder's header, then erased bytes.
std::vector<u8> Legacy(const sim::LegacyHeaderSetup& setup = {}, size_t size = 0x1000) {
    std::vector<u8> image = sim::LegacyNvramHeader(setup);
    image.resize(size, 0xFF);
    return image;
}

// Writes one 12-byte directory entry: load address, type and length, offset in the NVRAM. The
// second word holds the type in its top byte and the length in 32-bit words below it, so type 4
// with 8 words is 0x04000008, or 32 bytes. The length must stay under 1 << 24 or it would run into
// the type. The test images are sealed again after this call.
void PutDirEntry(std::vector<u8>& image, int index, u32 load, u32 type, u32 words, u32 offset) {
    const size_t at = sim::kDirectoryAt + 12 * static_cast<size_t>(index);
    PutBe32(image, at, load);
    PutBe32(image, at + 4, type << 24 | words);
    PutBe32(image, at + 8, offset);
}

// ---- Header checks ----------------------------------------------------------------------------

// Makes the last NVRAM chunk that a call reads fail: a first run counts the chunks, and every
// chunk is followed by a pause of 1 ms, so the fault is armed once the call has slept for all
// the chunks before the last. The call then runs again.
template <typename Call>
void FailTheLastRead(sim::Machine& m, sim::Nvram& nv, Call call) {
    m.clear_trace();
    (void)call();
    const auto chunks = m.trace_of("nvram").size();
    // Without a chunk there is no last one, and chunks - 1 would wrap round. The assertion ends
    // this helper, which is possible because it returns void.
    ASSERT_GT(chunks, 0u);
    m.clear_trace();
    // With three chunks the fault is armed when 2000 us more have been slept, that is after the
    // pause of the second chunk, and so hits the third. This holds as long as the second run makes
    // the same reads as the first; the caller makes that second run.
    m.when_slept(m.slept_us() + 1000 * (chunks - 1), [&nv] { nv.fail_next(EIO); });
}

TEST(HeaderChecks, TheBuilderChecksumsAgreeWithAnIndependentCrc) {
    // python3: zlib.crc32(struct.pack('>IIII', 0x669955AA, 0x08003800, 0, 0x200)) = 0x3F01AC29;
    // the default manufacturing block (MACs 00:10:18:00:00:01/02 at 0x7E/0xCE, version 3.38 at
    // 0x96, size word 128 at 0xF2, the rest zero) over 0x74-0xFB gives 0x1557065E.
    const std::vector<u8> image = sim::LegacyNvramHeader();
    // The expected sums were worked out outside the image builder. The other tests rely on the
    // builder for intact headers, so an error shared by builder and library would otherwise go
    // unseen.
    EXPECT_EQ(sim::StoredChecksum(image, sim::kBootstrapChecksumAt), 0x3F01AC29u);
    EXPECT_EQ(sim::StoredChecksum(image, sim::kManufacturingChecksumAt), 0x1557065Eu);

    Bench b;
    b.AddNvram(sim::NvramKind::Flash, kYdral).load(0, image);
    ADAPTER* a = b.Port(Path::Kr3, 0, "eth0");
    u8 buffer[ASF_READY_FULL_SIZE] = {};
    // With a last argument of 1 the whole header is read and tested, and the buffer then holds the
    // first bytes of the image unchanged.
    EXPECT_EQ(GetNvramAsfReady(a, buffer, 1), TARVI_OK);
    EXPECT_EQ(std::memcmp(buffer, image.data(), sizeof buffer), 0);
    EXPECT_EQ(IsLegacyBootCode(a), 1);
}

// The tests run in the order magic, bootstrap checksum, manufacturing checksum, and the first that
// fails ends the check. Damage in the body and damage in the stored sum give the same message,
// since all that can be seen is that they disagree.
TEST(HeaderChecks, DamageIsReportedByTheFirstFailingTest) {
    using F = sim::HeaderField;
    struct Case {
        F field;
        u32 full;
        u32 status;
        const char* asf_ready_line;  // nullptr: passes
        const char* asf_info_line;
    };
    const Case cases[] = {
        {F::Magic, 1, 58, "GetNvramAsfReady() bad bootstrap magic value.\r\n",
         "GetAsfInfo(): bad bootstrap magic value."},
        {F::BootstrapBody, 1, 58, "GetNvramAsfReady() bad bootstrap checksum.\r\n",
         "GetAsfInfo(): bad bootstrap checksum."},
        {F::BootstrapChecksum, 1, 58, "GetNvramAsfReady() bad bootstrap checksum.\r\n",
         "GetAsfInfo(): bad bootstrap checksum."},
        {F::ManufacturingBody, 1, 58, "GetNvramAsfReady() bad manufact checksum.\r\n",
         "GetAsfInfo(): bad manufact checksum."},
        {F::ManufacturingChecksum, 1, 58, "GetNvramAsfReady() bad manufact checksum.\r\n",
         "GetAsfInfo(): bad manufact checksum."},
        // Without full the manufacturing block is neither read nor tested.
        {F::ManufacturingBody, 0, 0, nullptr, nullptr},
        {F::Magic, 0, 58, "GetNvramAsfReady() bad bootstrap magic value.\r\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.field) * 10 + static_cast<int>(c.full));
        Bench b;
        std::vector<u8> image = Legacy();
        // The image is not sealed after the damage; sealing would make the checksum fit the
        // damaged bytes again.
        sim::DamageField(image, c.field);
        b.AddNvram(sim::NvramKind::Flash, kYdral).load(0, image);
        ADAPTER* a = b.Port(Path::Kr3, 0, "eth0");
        LogCapture log;
        u8 buffer[ASF_READY_FULL_SIZE] = {};
        EXPECT_EQ(GetNvramAsfReady(a, buffer, c.full), c.status);
        // The full check reads 0x100 bytes. The short one stops at 0x74, where the manufacturing
        // block begins, so damage in that block cannot be noticed.
        EXPECT_EQ(b.Chunks(), (std::vector<std::string>{c.full ? "GEEPROM eth0 0x0 0x100"
                                                               : "GEEPROM eth0 0x0 0x74"}));
        if (c.asf_ready_line != nullptr) {
            EXPECT_TRUE(log.has(c.asf_ready_line));
            EXPECT_TRUE(log.has("GetNvramAsfReady() return TARVI_EEPROM_CORRUPTED\r\n"));
            // Only the first failing test speaks.
            EXPECT_EQ(log.text().find("bad", log.text().find("bad") + 1), std::string::npos);
        }
        // GetAsfInfo makes the same tests with messages of its own. off starts at 7 and must still
        // be 7, because a header that is refused leaves that output alone.
        if (c.full != 0 && c.asf_info_line != nullptr) {
            u8 header[256], cfg[64], version[16];
            u32 off = 7, len = 7;
            EXPECT_EQ(GetAsfInfo(a, header, cfg, sizeof cfg, version, &off, &len), 58u);
            EXPECT_TRUE(log.has(c.asf_info_line));
            EXPECT_TRUE(log.has("GetAsfInfo(): return TARVI_EEPROM_CORRUPTED"));
            EXPECT_EQ(off, 7u);
        }
    }
}

TEST(HeaderChecks, BootCodeOlderThan26IsRefusedOnlyOutsideThe8327Parts) {
    struct Case {
        u32 chip;
        u8 major, minor;
        u32 full;
        u32 status;
    };
    // Major and minor are compared as a pair: 1.9 is refused although 9 is more than 6, 2.5 is
    // just below the limit and 2.6 meets it. The last two rows drop one condition each, the full
    // check and the kind of chip, and 2.5 then passes.
    const Case cases[] = {
        {kAsic7, 2, 5, 1, 57}, {kAsic7, 1, 9, 1, 57}, {kAsic7, 2, 6, 1, 0},
        {kAsic7, 2, 5, 0, 0},  // short check: no version test
        {kYdral, 2, 5, 1, 0},  // an Is8327 part
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip + c.minor + 100 * c.full);
        Bench b;
        sim::LegacyHeaderSetup setup;
        setup.bootcode_major = c.major;
        setup.bootcode_minor = c.minor;
        b.AddNvram(sim::NvramKind::Eeprom, std::nullopt).load(0, Legacy(setup));
        ADAPTER* a = b.Port(Path::Kr3, 0, "eth0", c.chip);
        LogCapture log;
        u8 buffer[ASF_READY_FULL_SIZE] = {};
        EXPECT_EQ(GetNvramAsfReady(a, buffer, c.full), c.status);
        // 57 is the status that the log names TARVI_ASF_NOT_CONFIGURED, which differs from the 58
        // for a damaged header: the image is intact but too old.
        if (c.status == 57) {
            char line[80];
            std::snprintf(line, sizeof line,
                          "GetNvramAsfReady() unsupported firmware version %u.%u\r\n", c.major,
                          c.minor);
            EXPECT_TRUE(log.has(line));
            EXPECT_TRUE(log.has("GetNvramAsfReady() return TARVI_ASF_NOT_CONFIGURED\r\n"));
        }
    }
}

TEST(HeaderChecks, UnreadableNvramAnswersTheReadStatus) {
    Bench b;
    b.AddNvram(sim::NvramKind::Flash, kYdral).load(0, Legacy());
    ADAPTER* a = b.Port(Path::Kr3, 0, "eth0");
    sim::Nvram& nv = *b.m.drivers().nvram_of("eth0");
    LogCapture log;
    nv.fail_next(EIO);
    // This function answers yes or no, so a failed read becomes 0, the same as for an image that
    // is not legacy. The two functions below pass the read status up instead.
    EXPECT_EQ(IsLegacyBootCode(a), 0);
    EXPECT_TRUE(log.has("IsLegacyBootCode() K3ReadEeprom() failed 28\r\n"));
    nv.fail_next(EIO);
    u8 buffer[ASF_READY_FULL_SIZE];
    EXPECT_EQ(GetNvramAsfReady(a, buffer, 1), TARVI_DRIVER_IO_FAILED);
    EXPECT_TRUE(log.has("GetNvramAsfReady() K3ReadEeprom() failed 28\r\n"));
    nv.fail_next(EIO);
    // The 9 shows that the output is written even when the call fails: it must come back as 0, so
    // that a caller who looks at the flag alone does not take the boot code for valid.
    u32 valid = 9;
    EXPECT_EQ(DirValidBootCode(a, &valid), TARVI_DRIVER_IO_FAILED);
    EXPECT_EQ(valid, 0u);
    EXPECT_TRUE(log.has("DirValidBootCode() K3ReadEeprom() failed 28\r\n"));
}

TEST(HeaderChecks, ASelfBootImageIsNotLegacy) {
    Bench b;
    // A legacy image begins with the word 0x669955AA. This one begins with A5, so DirValidBootCode
    // succeeds and reports not valid: the image is of another kind, which is not an error.
    b.AddNvram(sim::NvramKind::Flash, kYdral).load(0, {0xA5, 0x00, 0x00, 0x10});
    ADAPTER* a = b.Port(Path::Kr3, 0, "eth0");
    LogCapture log;
    EXPECT_EQ(IsLegacyBootCode(a), 0);
    u32 valid = 9;
    EXPECT_EQ(DirValidBootCode(a, &valid), TARVI_OK);
    EXPECT_EQ(valid, 0u);
    EXPECT_TRUE(log.has("DirValidBootCode() not legacy bootcode \r\n"));
    EXPECT_EQ(IsBootcodeSupportSDID(a), 0u);
}

// ---- Boot code validity -----------------------------------------------------------------------

TEST(BootCode, ADirectoryStyleImageOrVersion26IsValid) {
    struct Case {
        const char* name;
        std::vector<u8> code;  // first bytes of the boot code
        u8 minor;              // boot-code version 2.minor
        u32 start;
        u32 valid;
        bool reads_manufacturing;
        u32 sdid;
    };
    // The first byte 0x0C or 0x0F with bytes 4 to 7 zero makes the boot code valid by itself,
    // whatever its version. Otherwise the version decides, and 2.5 fails where 2.6 passes. The
    // last row separates the two questions: boot code that starts at 0x200 is valid and still does
    // not support the subsystem ID.
    const Case cases[] = {
        {"directory image", {0x0C, 0, 0, 1, 0, 0, 0, 0}, 0, 0x400, 1, false, 1},
        {"0x0F form", {0x0F, 0, 0, 1, 0, 0, 0, 0}, 0, 0x400, 1, false, 1},
        {"0x10 is not", {0x10, 0, 0, 1, 0, 0, 0, 0}, 5, 0x400, 0, true, 0},
        {"bytes 4-7 set", {0x0C, 0, 0, 1, 0, 0, 0, 1}, 5, 0x400, 0, true, 0},
        {"version 2.6", {0x10, 0, 0, 1, 0, 0, 0, 0}, 6, 0x400, 1, true, 1},
        {"starts at 0x200", {0x0C, 0, 0, 1, 0, 0, 0, 0}, 0, 0x200, 1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        sim::LegacyHeaderSetup setup;
        setup.bootcode_major = 2;
        setup.bootcode_minor = c.minor;
        setup.boot_start = c.start;
        std::vector<u8> image = Legacy(setup);
        std::copy(c.code.begin(), c.code.end(), image.begin() + c.start);
        b.AddNvram(sim::NvramKind::Flash, kYdral).load(0, image);
        ADAPTER* a = b.Port(Path::Kr3, 0, "eth0");
        u32 valid = 9;
        EXPECT_EQ(DirValidBootCode(a, &valid), TARVI_OK);
        EXPECT_EQ(valid, c.valid);
        // Copied before IsBootcodeSupportSDID is called below, whose own reads would otherwise be
        // counted too.
        const std::vector<std::string> chunks = b.Chunks();
        // The manufacturing block from 0x74 to the end of the header, 0x74 + 0x8C = 0x100, in one
        // flash chunk. It holds the version, so this read should appear just in the rows where the
        // first bytes of the boot code did not settle the matter.
        const bool read_block =
            std::find(chunks.begin(), chunks.end(), "GEEPROM eth0 0x74 0x8c") != chunks.end();
        EXPECT_EQ(read_block, c.reads_manufacturing);
        EXPECT_EQ(IsBootcodeSupportSDID(a), c.sdid);
    }
}

// A failed DirValidBootCode answers its status, which a caller takes for "supports"; the other
// reads make the answer "no".
TEST(BootCode, SupportOfTheSubsystemIdAfterAFailedRead) {
    Bench b;
    sim::LegacyHeaderSetup setup;
    setup.boot_start = 0x400;
    std::vector<u8> image = Legacy(setup);
    const std::vector<u8> code = {0x0C, 0, 0, 1, 0, 0, 0, 0};
    std::copy(code.begin(), code.end(), image.begin() + 0x400);
    sim::Nvram& nv = b.AddNvram(sim::NvramKind::Flash, kYdral);
    nv.load(0, image);
    ADAPTER* a = b.Port(Path::Kr3, 0, "eth0");
    // Confirms that the intact image gives 1, so the answers of 0 below come from the failed
    // reads.
    ASSERT_EQ(IsBootcodeSupportSDID(a), 1u);
    {
        LogCapture log;
        nv.fail_at(0x400, EIO);  // the boot code's first bytes, read by DirValidBootCode
        EXPECT_EQ(IsBootcodeSupportSDID(a), TARVI_DRIVER_IO_FAILED);
        EXPECT_TRUE(log.has("IsBootcodeSupportSDID() DirValidBootCode() failed 28\r\n"))
            << log.text();
    }
    {
        LogCapture log;
        nv.fail_at(0, EIO);  // the first word: not known as legacy boot code
        EXPECT_EQ(IsBootcodeSupportSDID(a), 0u);
        EXPECT_TRUE(log.has("IsLegacyBootCode() K3ReadEeprom() failed 28\r\n"));
    }
    {
        LogCapture log;
        // The bootstrap is read more than once in this call. A fault tied to offset 0 would hit
        // the first read, as in the block above, so the fault is armed by time instead.
        FailTheLastRead(b.m, nv, [&] { return IsBootcodeSupportSDID(a); });  // the bootstrap again
        EXPECT_EQ(IsBootcodeSupportSDID(a), 0u);
        EXPECT_TRUE(log.has("IsBootcodeSupportSDID() K3ReadEeprom() failed 28\r\n"))
            << log.text();
    }
}

// ---- ASF images -------------------------------------------------------------------------------

class AsfInfo : public ::testing::Test {
protected:
    static constexpr u32 kCfgAt = 0x400;
    static constexpr u32 kCpuAt = 0x800;
    static constexpr u32 kCpuLoad = 0x08000000;

    // ASFCFG (8 words) at index 1, ASFCPUA at index 3 with the given first 12 bytes, and the
    // version text "ASF 2.1.5 build" at d into the code image.
    std::vector<u8> Image(const std::vector<u8>& cpu_head, u32 d, u8 minor = 38) {
        sim::LegacyHeaderSetup setup;
        setup.bootcode_minor = minor;
        // The default minor 38 stands for version 3.38, and another minor gives version 2.minor,
        // so passing 5 makes 2.5, which is under the 2.6 limit.
        setup.bootcode_major = minor == 38 ? 3 : 2;
        std::vector<u8> image = Legacy(setup);
        // Type 4 with 8 words is the configuration, 32 bytes at 0x400, filled below with 0x40 to
        // 0x5F so that a wrong offset shows. Type 2 is the code image at 0x800.
        PutDirEntry(image, 1, 0, 4, 8, kCfgAt);
        PutDirEntry(image, 3, kCpuLoad, 2, 0x100, kCpuAt);
        for (u32 i = 0; i < 32; ++i) image[kCfgAt + i] = static_cast<u8>(0x40 + i);
        std::copy(cpu_head.begin(), cpu_head.end(), image.begin() + kCpuAt);
        const char text[] = "ASF 2.1.5 build!";
        // Exactly 16 characters are copied, without the terminating zero, the size of the version
        // output. A test must therefore give the length when it makes a string of it.
        std::memcpy(image.data() + kCpuAt + d, text, 16);
        // Comes after the changes to the header, so that its checksums fit and GetAsfInfo gets as
        // far as the directory.
        sim::SealLegacyHeader(image);
        return image;
    }
    // The NVRAM is an EEPROM, so reads go in chunks of 16 bytes; the tests that count chunks or
    // place a fault inside the configuration depend on this.
    ADAPTER* Make(u32 chip, const std::vector<u8>& image) {
        b.AddNvram(sim::NvramKind::Eeprom, std::nullopt).load(0, image);
        return b.Port(Path::Kr3, 0, "eth0", chip);
    }
    u32 Run(ADAPTER* a) {
        // Filled before the call, so a test can tell by the 'v' that the text was not written. off
        // and len are not reset here; a test that needs them clean does it itself.
        std::memset(version, 'v', sizeof version);
        return GetAsfInfo(a, header, cfg, sizeof cfg, version, &off, &len);
    }
    Bench b;
    LogCapture log;
    u8 header[256] = {}, cfg[64] = {}, version[16] = {};
    u32 off = 0, len = 0;
};

TEST_F(AsfInfo, TheVersionOffsetFollowsTheChip) {
    // Not Is8327: a code image that starts 0E 00 00 03 00 00 00 00 keeps the offset in the low
    // half of its third word (00 12 01 40 -> 0x140).
    ADAPTER* a = Make(kAsic7, Image({0x0E, 0, 0, 3, 0, 0, 0, 0, 0x00, 0x12, 0x01, 0x40}, 0x140));
    ASSERT_EQ(Run(a), TARVI_OK);
    // The text is found at 0x800 + 0x140 = 0x940: the start of the code image plus the low half of
    // 00 12 01 40. The upper half, 0x0012, must not enter the sum.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(version), 16), "ASF 2.1.5 build!");
    EXPECT_EQ(off, kCfgAt);
    EXPECT_EQ(len, 32u);
    for (u32 i = 0; i < 32; ++i) EXPECT_EQ(cfg[i], 0x40 + i);
    EXPECT_TRUE(log.has("GetAsfInfo() ASFCFG dir index 1\r\n"));
    EXPECT_TRUE(log.has("GetAsfInfo() ASFCFG code_start_addr 0x00000400\r\n"));
    EXPECT_TRUE(log.has("GetAsfInfo() ASFCFG code_len 0x04000008\r\n"));
    // The length word 0x04000008 without its type byte is 8 words, times 4 is 0x20 bytes.
    EXPECT_TRUE(log.has("GetAsfInfo() ASFCFG code_len (bytes)0x00000020\r\n"));
    EXPECT_TRUE(log.has("GetAsfInfo() ASFCPUA dir index 3\r\n"));
    EXPECT_TRUE(log.has("GetAsfInfo() ASFCPUA code_start_addr 0x00000800\r\n"));
    // The words as read on this little-endian host, then the big-endian third word.
    EXPECT_TRUE(log.has("GetAsfInfo() 0x0300000E 0x00000000 0x40011200\r\n"));
    EXPECT_TRUE(log.has("GetAsfInfo() uVal3 0x00120140\r\n"));
    EXPECT_TRUE(log.has("GetAsfInfo() reading ASFCPUA version string at 0x00000940\r\n"));
    EXPECT_TRUE(log.has("GetAsfInfo() ASF firmware ASF 2.1.5 build!\r\n"));
    EXPECT_EQ(b.Chunks().back(), "GEEPROM eth0 0x940 0x10");
}

TEST_F(AsfInfo, An8327PartTakesTheOffsetFromTheLoadAddress) {
    // Third word 0x08000180 less the load address 0x08000000.
    ADAPTER* a = Make(kYdral, Image({1, 2, 3, 4, 5, 6, 7, 8, 0x08, 0x00, 0x01, 0x80}, 0x180, 5));
    ASSERT_EQ(Run(a), TARVI_OK);  // version 2.5 is fine on an Is8327 part
    EXPECT_EQ(std::string(reinterpret_cast<char*>(version), 16), "ASF 2.1.5 build!");
    EXPECT_TRUE(log.has("GetAsfInfo() sram_start_addr 0x08000000\r\n"));
    EXPECT_TRUE(log.has("GetAsfInfo() reading ASFCPUA version string at 0x00000980\r\n"));
}

TEST_F(AsfInfo, WithoutAVersionPlaceTheTextIsLeftAlone) {
    // Byte 7 is 1 instead of 0, so the start of the code no longer has the form that vouches for
    // the third word, although that word still holds a usable offset. The call succeeds with the
    // configuration and without the text.
    ADAPTER* a = Make(kAsic7, Image({0x0E, 0, 0, 3, 0, 0, 0, 1, 0x00, 0x12, 0x01, 0x40}, 0x140));
    ASSERT_EQ(Run(a), TARVI_OK);
    EXPECT_EQ(version[0], 'v');
    EXPECT_EQ(len, 32u);
    EXPECT_FALSE(log.has("reading ASFCPUA version string"));
}

TEST_F(AsfInfo, MissingImagesOrOldBootCodeAreNotConfigured) {
    {
        ADAPTER* a = Make(kAsic7, Image({}, 0x140, 5));
        EXPECT_EQ(Run(a), TARVI_ASF_NOT_CONFIGURED);
        EXPECT_TRUE(log.has("GetAsfInfo() unsupported firmware version 2.5"));
        EXPECT_TRUE(log.has("GetAsfInfo() return TARVI_ASF_NOT_CONFIGURED"));
    }
    // The lambda is called on the spot and builds the replacement image. The NVRAM is loaded
    // through eth0 and read through eth1 below, as both functions use the same one.
    b.m.drivers().nvram_of("eth0")->load(0, [&] {
        std::vector<u8> image = Image({}, 0x140);
        // The type is kept and the length is 0. Such an entry counts as absent, so the search
        // finds no configuration and logs index -1.
        PutDirEntry(image, 1, 0, 4, 0, kCfgAt);  // erased: length 0
        sim::SealLegacyHeader(image);
        return image;
    }());
    ADAPTER* a = b.Port(Path::Kr3, 1, "eth1", kAsic7);
    EXPECT_EQ(Run(a), TARVI_ASF_NOT_CONFIGURED);
    EXPECT_TRUE(log.has("GetAsfInfo() ASFCFG dir index -1\r\n"));
    EXPECT_TRUE(log.has("GetAsfInfo() can not find ASFCFG."));

    b.m.drivers().nvram_of("eth0")->load(0, [&] {
        std::vector<u8> image = Image({}, 0x140);
        // The configuration entry is intact again and the code entry is empty. The configuration
        // is handled first, so it has already been delivered when the call ends with not
        // configured.
        PutDirEntry(image, 3, 0, 0, 0, 0);
        sim::SealLegacyHeader(image);
        return image;
    }());
    EXPECT_EQ(Run(a), TARVI_ASF_NOT_CONFIGURED);
    EXPECT_TRUE(log.has("GetAsfInfo() can not find ASFCPUA."));
    EXPECT_TRUE(log.has("GetAsfInfo() can not find ASF CPUA code image"));
    EXPECT_EQ(len, 32u);  // the configuration image was read
}

// Each read after the header passes its status up with its own line; what was read before
// stays in the outputs.
TEST_F(AsfInfo, EachReadFailureIsPassedUp) {
    ADAPTER* a = Make(kAsic7, Image({0x0E, 0, 0, 3, 0, 0, 0, 0, 0x00, 0x12, 0x01, 0x40}, 0x140));
    struct Case {
        u32 at;
        const char* line;
        u32 length;  // reported afterwards
    };
    // The configuration takes two chunks, at 0x400 and 0x410. The fault on the second leaves the
    // read incomplete and the length is not reported. The other two faults come after it, at the
    // head of the code image and at the version text at 0x940, so the length is 32 although the
    // call fails.
    const Case cases[] = {
        {kCfgAt + 0x10, "GetAsfInfo() K3ReadEeprom() failed reading ASF tables 28", 0},
        {kCpuAt, "GetAsfInfo() can not read ASFCPUA.", 32},
        {kCpuAt + 0x140, "GetAsfInfo() can not read ASFCPUA version string.\r\n", 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The previous round leaves 32 here, which would hide a length that is wrongly reported in
        // this one.
        len = 0;
        log.clear();
        b.m.drivers().nvram_of("eth0")->fail_at(c.at, EIO);
        EXPECT_EQ(Run(a), TARVI_DRIVER_IO_FAILED);
        EXPECT_TRUE(log.has(c.line)) << log.text();
        EXPECT_EQ(len, c.length);
        EXPECT_EQ(version[0], 'v');
    }
}

TEST_F(AsfInfo, AConfigurationImageLargerThanTheBufferIsRefused) {
    std::vector<u8> image = Image({}, 0x140);
    // 0x3FFFFF words are 0xFFFFFC bytes, close to 16 MiB, against a buffer of 64. The size has to
    // be tested before the read, since it comes from the NVRAM and would otherwise run over the
    // buffer.
    PutDirEntry(image, 1, 0, 4, 0x3FFFFF, kCfgAt);
    sim::SealLegacyHeader(image);
    ADAPTER* a = Make(kAsic7, image);
    EXPECT_EQ(Run(a), TARVI_BUFSHORT);
    // 0x100 bytes of header in steps of 16 make 16 chunks; one more would mean that the
    // configuration was being read.
    EXPECT_EQ(b.Chunks().size(), 16u);  // the header only, in 16-byte EEPROM chunks
    EXPECT_EQ(len, 0u);
}

// ---- Port identity ----------------------------------------------------------------------------

TEST(PortIdentity, OnePartAndTheOlderTwoPortParts) {
    Bench b;
    ADAPTER* single = b.Port(Path::Kr3, 0, "eth0", kAsic7);
    // Values that the function must replace: on a one-port part both fields are set to 0 and not
    // just left as they were.
    single->port_num = 5;
    single->dual_mac_ctrl = 5;
    LogCapture log;
    EXPECT_EQ(Identify8311Port(single), TARVI_OK);
    EXPECT_EQ(single->port_num, 0u);
    EXPECT_EQ(single->dual_mac_ctrl, 0u);
    EXPECT_TRUE(log.has("Identify8311Port(): enter\r\n"));
    EXPECT_TRUE(log.has("Identify8311Port(): exit\r\n"));

    // Functions 0 and 1 of one package tell their port in bit 2 of the dual-MAC register.
    b.fn[0]->set_config32(K3_DUAL_MAC_REG, 0x0);
    b.fn[1]->set_config32(K3_DUAL_MAC_REG, 0x4);
    // The two ports take different ways to the same register, so both ways have to give the same
    // meaning to bit 2: 0x0 is port 0 and 0x4 is port 1.
    ADAPTER* p0 = b.Port(Path::Kr3, 0, "eth1", kAsic2);
    ADAPTER* p1 = b.Port(Path::Legacy, 1, "eth2", kAsic2);  // through the driver's register read
    ASSERT_EQ(Identify8311Port(p0), TARVI_OK);
    ASSERT_EQ(Identify8311Port(p1), TARVI_OK);
    EXPECT_EQ(p0->port_num, 0u);
    EXPECT_EQ(p1->port_num, 1u);
    EXPECT_EQ(p1->dual_mac_ctrl, 4u);

    // Both low bits: a teamed set-up the library refuses, port number unchanged.
    b.fn[1]->set_config32(K3_DUAL_MAC_REG, 0x3);
    EXPECT_EQ(Identify8311Port(p1), TARVI_NOT_SUPPORTED_NIC);
    EXPECT_EQ(p1->port_num, 1u);
    // The register value is stored before it is judged, so the record shows 3 after the refusal
    // while port_num keeps its earlier 1.
    EXPECT_EQ(p1->dual_mac_ctrl, 3u);
    EXPECT_TRUE(log.has("Identify8311Port() Vortex Teaming not supported\r\n"));
}

TEST(PortIdentity, TheNewerPartsReadTheFunctionRegister) {
    struct Case {
        u32 chip;
        u32 reg;
        u32 port;
    };
    // Most rows come in pairs, the deciding bit alone and then the remaining bits without it, so
    // that neighbouring bits are shown to be ignored. Ydral uses bit 29 and Wessik bit 30. Ulmara
    // takes bits 31 and 30 as one number: 0xC0000000 >> 30 = 3.
    const Case cases[] = {
        {kYdral, 1u << 29, 1}, {kYdral, 0xDFFFFFFF, 0},  // bit 29 only
        {kWessik, 1u << 30, 1}, {kWessik, 0xBFFFFFFF, 0}, {kWessik, 1u << 31, 0},
        {kUlmara, 0xC0000000, 3}, {kUlmara, 0x3FFFFFFF, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip ^ c.reg);
        Bench b;
        b.chip[0]->set_reg(K3_FUNCTION_ID_REG, c.reg);
        ADAPTER* a = b.Port(Path::Legacy, 0, "eth0", c.chip);  // the window on either path
        LogCapture log;
        ASSERT_EQ(Identify8311Port(a), TARVI_OK);
        EXPECT_EQ(a->port_num, c.port);
        char line[64];
        std::snprintf(line, sizeof line, "Identify8311Port: function_id = 0x%x\n", c.port);
        EXPECT_TRUE(log.has(line));
        // The port is on the private path, yet no driver request may appear: on these parts the
        // register is read through the memory window.
        EXPECT_EQ(b.m.trace_of("driver"), std::vector<std::string>{});
    }
}

TEST(PortIdentity, AFourPortPartNumbersItsFunctions) {
    Bench b;  // functions 0 and 1 at 0000:03:00; functions 2 and 3 are added here
    std::vector<ADAPTER*> ports;
    std::vector<ADAPTER*> extra;
    // The bench makes ports for functions 0 and 1. For 2 and 3 an interface is added to the
    // machine and the record is filled in by hand, with the address of the memory window taken
    // from the simulated function.
    for (int f = 0; f < 4; ++f) {
        const std::string name = "eth" + std::to_string(f);
        sim::Chip* chip = nullptr;
        ADAPTER* a = nullptr;
        if (f < 2) {
            chip = b.chip[f];
            a = b.Port(Path::Kr3, f, name.c_str(), kUlmara);
        } else {
            sim::Port& port = b.m.add(sim::Kr3Adapter{.name = name,
                                                      .mac = "00:10:18:0a:0b:2" + std::to_string(f),
                                                      .at = {0, 3, 0, static_cast<u8>(f)}});
            const sim::PciFunction& fn = port.function();
            chip = &port.chip();
            a = AllocateAdapter();
            std::snprintf(a->service_name, sizeof a->service_name, "%s", name.c_str());
            std::snprintf(a->driver_name, sizeof a->driver_name, "kr3");
            a->driver_major = 3;
            a->driver_minor = 37;
            a->adapter.nic_type = NIC_TYPE_8311;
            a->vendor_id = TARVI_VENDOR_ID;
            a->device_id = 0x1681;
            a->chip_rev_id = kUlmara;
            a->pci_bus = 3;
            a->pci_function = static_cast<u32>(f);
            a->pci_base_addr = fn.bar(0).address;
            a->mem_base_low = static_cast<u32>(fn.bar(0).address);
            a->bar_size = 6;  // 2 MiB
            // These records were allocated here and not by the bench, so they are kept aside and
            // freed at the end of the test.
            extra.push_back(a);
        }
        // The low bits are noise that must not change the result. The cast to unsigned comes
        // before the shift, since 3 << 30 does not fit a signed int: for function 3 the register
        // is 0xC0001234.
        chip->set_reg(K3_FUNCTION_ID_REG, static_cast<u32>(f) << 30 | 0x1234);
        ports.push_back(a);
    }
    for (u32 f = 0; f < 4; ++f) {
        SCOPED_TRACE(f);
        // 9 is not a port number a two-bit field can give, so the value checked below must have
        // been written by the call.
        ports[f]->port_num = 9;
        ASSERT_EQ(Identify8311Port(ports[f]), TARVI_OK);
        EXPECT_EQ(ports[f]->port_num, f);
        EXPECT_EQ(ports[f]->dual_mac_ctrl, 0u);
    }
    for (ADAPTER* a : extra) FreeAdapter(a);
}

TEST(PortIdentity, Failures) {
    Bench b;
    ADAPTER* fam4 = b.Port(Path::Family4, 0, "eth0");
    LogCapture log;
    // An unsupported family is refused with the record left as it is, so the 2 must survive.
    fam4->port_num = 2;
    EXPECT_EQ(Identify8311Port(fam4), TARVI_NOT_SUPPORTED_NIC);
    EXPECT_EQ(fam4->port_num, 2u);
    EXPECT_TRUE(log.has("Identify8311Port() Invalid NIC type.\r\n"));

    ADAPTER* ydral = b.Port(Path::Kr3, 1, "eth1", kYdral);
    ADAPTER* older = b.Port(Path::Legacy, 0, "eth2", kAsic2);
    // Ydral reads its register through the window, so taking the privilege away is enough to make
    // it fail. It is given back before the next case, whose failure is to come from the driver's
    // register read alone.
    b.m.hardware().set_privileged(false);  // no register window
    EXPECT_EQ(Identify8311Port(ydral), TARVI_REG_READ_FAILED);
    EXPECT_TRUE(log.has("Identify8311Port: failed to read register\r\n"));
    b.m.hardware().set_privileged(true);
    b.m.drivers().port("eth2").fail_command(8, EIO);  // the driver's register read
    EXPECT_EQ(Identify8311Port(older), TARVI_REG_READ_FAILED);
    EXPECT_TRUE(log.has("Identify8311Port() read K3_DUAL_MAC_REG failed\r\n"));
}

// ---- Peer port and write protection -----------------------------------------------------------

TEST(PeerPort, OnlyTheSameDomainBusAndDeviceMatch) {
    struct Rec {
        u32 domain, bus, device, function;
    };
    // The adapter is 0001:03:00.0; the list holds decoys before the real peer.
    const Rec list[] = {
        {0, 3, 0, 1},  // same bus and device, another domain
        {1, 4, 0, 1},  // another bus
        {1, 3, 1, 1},  // another device
        {1, 3, 0, 0},  // the same function
        {1, 3, 0, 1},  // the peer
        {1, 3, 0, 2},
    };
    std::vector<ADAPTER*> recs;
    ADAPTER* head = nullptr;
    ADAPTER* tail = nullptr;
    for (const Rec& r : list) {
        ADAPTER* a = AllocateAdapter();
        a->adapter.nic_type = NIC_TYPE_8311;
        a->vendor_id = TARVI_VENDOR_ID;
        a->chip_rev_id = kYdral;
        a->pci_domain = r.domain;
        a->pci_bus = r.bus;
        a->pci_device = r.device;
        a->pci_function = r.function;
        AppendAdapterList(a, &head, &tail);
        recs.push_back(a);
    }
    // The record of 0001:03:00.0 itself. It is in the list as well, so the search has to pass over
    // the adapter's own function.
    ADAPTER* self = recs[3];
    EXPECT_EQ(FindPeerPortAdapter(self, head), recs[4]);
    // The link is made in both directions by the one call, so the peer does not have to search
    // again.
    EXPECT_EQ(self->peer_port, recs[4]);
    EXPECT_EQ(recs[4]->peer_port, self);
    EXPECT_EQ(recs[0]->peer_port, nullptr);

    // From a record past the peer, nothing is found and nothing linked.
    ADAPTER* lone = recs[0];
    // The search covers the list from the record it is given. recs[0] is the one record in domain
    // 0, so nothing from recs[1] on can match it, and its link stays empty.
    EXPECT_EQ(FindPeerPortAdapter(lone, recs[1]), nullptr);
    EXPECT_EQ(lone->peer_port, nullptr);

    // A part that is not two-port has no peer.
    self->peer_port = nullptr;
    self->chip_rev_id = kAsic7;
    EXPECT_EQ(FindPeerPortAdapter(self, head), nullptr);
    EXPECT_EQ(self->peer_port, nullptr);
    FreeAdapterList(head);
}

// A two-port package for ChkWriteProtect, which looks at a port at most once and keeps the outcome
// in write_protect: 0 is not examined, WRITE_PROTECT_CHECKED is examined without finding
// protection, WRITE_PROTECT_ON is protected. Protection is found if the NVRAM is an EEPROM and the
// port's feature word marks it as LOM; the peer is then linked and marked as well.
class WriteProtect : public ::testing::Test {
protected:
    // A two-port Ydral package with both records in the registry; port 1 answers 1 in bit 29.
    void Build(sim::NvramKind kind, bool lom0, bool lom1) {
        std::vector<u8> image = Legacy();
        if (lom0) image[0xC5] |= 0x40;  // bit 22 of the big-endian word at 0xC4
        // The same bit in the feature word of port 1 at 0xD4. The two words are set apart, so a
        // test can tell which of them was read.
        if (lom1) image[0xD5] |= 0x40;
        // Both feature words lie within the manufacturing block, so its checksum has to be made
        // again after the change.
        sim::SealLegacyHeader(image);
        b.AddNvram(kind, kYdral).load(0, image);
        // Bit 29 makes function 1 port 1. Without it both ports would take themselves for port 0
        // and read the word at 0xC4.
        b.chip[1]->set_reg(K3_FUNCTION_ID_REG, 1u << 29);
        p0 = b.Port(Path::Kr3, 0, "eth0", kYdral, 1);
        p1 = b.Port(Path::Kr3, 1, "eth1", kYdral, 2);
    }
    Bench b;
    LogCapture log;
    ADAPTER* p0 = nullptr;
    ADAPTER* p1 = nullptr;
};

TEST_F(WriteProtect, AnEepromLomPartProtectsBothPorts) {
    // Port 0 is not marked as LOM here and ends up protected nevertheless, because the finding of
    // port 1 is applied to both ports of the package.
    Build(sim::NvramKind::Eeprom, false, true);
    ChkWriteProtect(p1);  // port 1 reads its own feature word at 0xD4
    EXPECT_EQ(p1->write_protect, WRITE_PROTECT_ON);
    EXPECT_EQ(p0->write_protect, WRITE_PROTECT_ON);
    EXPECT_EQ(p1->peer_port, p0);
    EXPECT_EQ(p0->peer_port, p1);
    EXPECT_EQ(b.Chunks(), (std::vector<std::string>{"GEEPROM eth1 0xd4 0x4"}));
    EXPECT_TRUE(log.has("GetEepromMaxAccessSize: bFlashDetected = 0x0, eeprom_type = 0x"));

    // Examined once: the peer does not look again.
    b.m.clear_trace();
    // p0 was not passed to the first call, but the mark it received through its peer counts as
    // examined, so neither call sends a request.
    ChkWriteProtect(p0);
    ChkWriteProtect(p1);
    EXPECT_EQ(b.Chunks(), std::vector<std::string>{});
    EXPECT_EQ(b.m.trace_of("ioctl"), std::vector<std::string>{});
}

TEST_F(WriteProtect, FlashAndNonLomPartsAreOnlyMarkedExamined) {
    // Both ports carry the LOM bit, so flash is the one reason for the result. Without protection
    // the peer is neither searched for nor marked, and p1 stays at 0.
    Build(sim::NvramKind::Flash, true, true);
    ChkWriteProtect(p0);
    EXPECT_EQ(p0->write_protect, WRITE_PROTECT_CHECKED);
    EXPECT_EQ(p0->peer_port, nullptr);
    EXPECT_EQ(p1->write_protect, 0u);
    EXPECT_EQ(b.Chunks(), std::vector<std::string>{});  // flash: the feature word is not read
    ChkWriteProtect(p0);
    EXPECT_EQ(p0->write_protect, WRITE_PROTECT_CHECKED);
}

TEST_F(WriteProtect, ANonLomOrUnreadableEepromStaysUnprotected) {
    Build(sim::NvramKind::Eeprom, false, true);  // port 0 is not LOM
    ChkWriteProtect(p0);
    EXPECT_EQ(p0->write_protect, WRITE_PROTECT_CHECKED);
    EXPECT_EQ(p1->write_protect, 0u);

    // The feature word of port 1 does say LOM, but its read fails. The port is then marked as
    // examined and unprotected, and the log line is the trace of the error.
    b.m.drivers().nvram_of("eth1")->fail_next(EIO);
    ChkWriteProtect(p1);
    EXPECT_EQ(p1->write_protect, WRITE_PROTECT_CHECKED);
    EXPECT_TRUE(log.has("IsLOMDevice() K3ReadEeprom() failed 28"));

    ADAPTER* fam4 = b.Port(Path::Family4, 0, "eth9");
    ChkWriteProtect(fam4);
    EXPECT_EQ(fam4->write_protect, WRITE_PROTECT_CHECKED);
    // The 7 must survive both refusals below, as the output is written just for a part that can be
    // asked.
    u32 lom = 7;
    EXPECT_EQ(IsLOMDevice(fam4, &lom), TARVI_NOT_SUPPORTED_NIC);
    EXPECT_TRUE(log.has("IsLOMDevice() return TARVI_NOT_SUPPORTED_NIC"));
    ADAPTER* ulmara = b.Port(Path::Kr3, 0, "eth8", kUlmara);  // multi-port, not two-port
    EXPECT_EQ(IsLOMDevice(ulmara, &lom), TARVI_NOT_SUPPORTED_NIC);
    EXPECT_EQ(lom, 7u);
}

// ---- Permanent address ------------------------------------------------------------------------

class PermMac : public ::testing::Test {
protected:
    // Up to this release the driver is not asked for the address, so a test that sets nothing else
    // exercises the NVRAM.
    PermMac() { b.m.set_kernel_release("2.6.13"); }  // the NVRAM, unless a test says otherwise
    // A legacy image with distinct MACs in both fields and the given port swap.
    void LoadLegacy(u32 swap) {
        sim::LegacyHeaderSetup setup;
        setup.mac0 = {0x00, 0x10, 0x18, 0x11, 0x11, 0x11};
        setup.mac1 = {0x00, 0x10, 0x18, 0x22, 0x22, 0x22};
        std::vector<u8> image = Legacy(setup);
        // The port swap word lies in the manufacturing block, which is why the image is sealed
        // after it is written.
        PutBe32(image, 0xDC, swap);
        sim::SealLegacyHeader(image);
        nv().load(0, image);
    }
    sim::Nvram& nv() {
        // The NVRAM belongs to function 0 of the device and is added at the first use; later calls
        // find the same one, so a test can load a new image or arm a fault at any time.
        sim::Nvram* n = b.m.drivers().nvram_at({0, 3, 0, 0});
        return n != nullptr ? *n : b.AddNvram(sim::NvramKind::Eeprom, std::nullopt);
    }
    Bench b;
    LogCapture log;
};

TEST_F(PermMac, TheMacFieldFollowsFunctionAndPortSwap) {
    struct Case {
        u32 chip;
        int function;
        u32 swap;
        const char* mac;
    };
    // On a two-port part the field is the function number with bit 0 of the swap word applied as
    // an exclusive or: function 1 with swap 1 gives 0, the first field. 0xFFFFFFFE has bit 0 clear
    // and so means no swap. A one-port part takes the first field whatever its function and swap
    // word say.
    const Case cases[] = {
        {kYdral, 0, 0, "001018111111"}, {kYdral, 1, 0, "001018222222"},
        {kYdral, 0, 1, "001018222222"}, {kYdral, 1, 1, "001018111111"},
        {kYdral, 1, 0xFFFFFFFE, "001018222222"},  // only bit 0 is the swap
        {kAsic7, 1, 0, "001018111111"},           // a one-port part: always the first field
        {kAsic7, 0, 1, "001018111111"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        LoadLegacy(c.swap);
        const std::string name = "eth" + std::to_string(n++);
        ADAPTER* a = b.Port(Path::Kr3, c.function, name.c_str(), c.chip);
        // The driver gets an address that is in neither NVRAM field, so an answer from the wrong
        // source would be seen in the comparison.
        b.m.drivers().port(a->service_name).permanent_mac = sim::ParseMac("00:10:18:ab:cd:ef");
        LogCapture fresh;
        b.m.clear_trace();
        ASSERT_EQ(GetKr3PermMacAddr(a), TARVI_OK);
        EXPECT_STREQ(a->adapter.permanent_mac_addr, c.mac);
        EXPECT_TRUE(fresh.has("GetKr3PermMacAddr(): Will get MAC address from NVRAM"));
        EXPECT_TRUE(fresh.has("GetK3PermMacAddr: portSwap for " + name + " is " +
                              std::to_string(c.swap & 1) + ":"));
        EXPECT_TRUE(fresh.has("GetKr3PermMacAddr() return() TARVI_OK"));
        const std::vector<std::string> ioctls = b.m.trace_of("ioctl");  // none asks the driver
        EXPECT_EQ(std::count(ioctls.begin(), ioctls.end(), "ETHTOOL_GPERMADDR " + name), 0);
    }
}

TEST_F(PermMac, TheDriverIsAskedAfter2613OnTheEthtoolPath) {
    LoadLegacy(0);
    struct Case {
        const char* release;  // "" : uname answers nothing
        Path path;
        bool driver_fails;
        const char* mac;
    };
    // The limit is exclusive: 2.6.14 asks the driver and 2.6.13 does not. A suffix such as
    // -18-amd64 does not disturb the comparison. A driver that fails, the private path and an
    // unknown release all lead to the NVRAM and still end in TARVI_OK.
    const Case cases[] = {
        {"2.6.14", Path::Kr3, false, "001018ABCDEF"},
        {"6.1.0-18-amd64", Path::Kr3, false, "001018ABCDEF"},
        {"2.6.13", Path::Kr3, false, "001018111111"},
        {"6.1.0", Path::Kr3, true, "001018111111"},  // a failing driver is not an error
        {"6.1.0", Path::Legacy, false, "001018111111"},
        {"", Path::Kr3, false, "001018111111"},  // last: uname stays missing
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        const std::string name = "eth" + std::to_string(n++);
        b.m.set_kernel_release(c.release);
        if (c.release[0] == '\0') {
            // 127 is the shell's status for a command that was not found. The handler stays in
            // force for the rest of the test, so this row has to remain the last.
            b.m.on_command("uname -r", [](sim::Machine&, std::string&) { return 127; });
        }
        ADAPTER* a = b.Port(c.path, 0, name.c_str(), kYdral);
        b.m.drivers().port(name).permanent_mac = sim::ParseMac("00:10:18:ab:cd:ef");
        if (c.driver_fails) b.m.net().find(name)->fail = {{"ETHTOOL_GPERMADDR", EIO}};
        LogCapture fresh;
        b.m.clear_trace();
        ASSERT_EQ(GetKr3PermMacAddr(a), TARVI_OK);
        EXPECT_STREQ(a->adapter.permanent_mac_addr, c.mac);
        const bool from_driver = std::string(c.mac) == "001018ABCDEF";
        EXPECT_EQ(fresh.has("GetKr3PermMacAddr(): exit after EthtoolGetPermAddr()"), from_driver);
        // The sources exclude each other: if the driver answers, the NVRAM is not read at all.
        EXPECT_EQ(b.Chunks().empty(), from_driver);
    }
}

TEST_F(PermMac, SelfBootImagesKeepTheMacInTheirHeader) {
    {
        // Hardware self-boot: AB CD in bytes 2-3, the MAC in bytes 18-23.
        std::vector<u8> image(64, 0);
        image[2] = 0xAB;
        image[3] = 0xCD;
        const u8 mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
        std::memcpy(image.data() + 18, mac, 6);
        // On this chip the image is recognised by bytes 2 and 3; there is no legacy magic and no
        // legacy checksum in it.
        nv().load(0, image);
        ADAPTER* a = b.Port(Path::Kr3, 0, "eth0", kAsic0xC);
        ASSERT_EQ(GetKr3PermMacAddr(a), TARVI_OK);
        EXPECT_STREQ(a->adapter.permanent_mac_addr, "021122334455");
    }
    {
        // Software self-boot: first byte A5, the MAC in bytes 2-7.
        nv().load(0, {0xA5, 0x00, 0x00, 0x10, 0x18, 0xFE, 0xDC, 0xBA});
        ADAPTER* a = b.Port(Path::Kr3, 1, "eth1", kAsic0xB);
        ASSERT_EQ(GetKr3PermMacAddr(a), TARVI_OK);
        EXPECT_STREQ(a->adapter.permanent_mac_addr, "001018FEDCBA");
        EXPECT_TRUE(log.has("GetKr3PermMacAddr() return() TARVI_OK\r\n"));
    }
}

TEST_F(PermMac, FailuresLeaveTheAddressAlone) {
    ADAPTER* a = b.Port(Path::Kr3, 0, "eth0", kYdral);
    std::vector<u8> image = Legacy();
    sim::DamageField(image, sim::HeaderField::Magic);
    nv().load(0, image);
    EXPECT_EQ(GetKr3PermMacAddr(a), TARVI_EEPROM_CORRUPTED);
    EXPECT_TRUE(log.has("GetKr3PermMacAddr() bad bootstrap magic value."));
    // The address that the record had before the call. A failed call must leave it, so that a
    // caller does not see an empty or half-written one.
    EXPECT_STREQ(a->adapter.permanent_mac_addr, "0010180A0B0C");

    LoadLegacy(0);
    // The address fields of the legacy image lie below 0x100, at 0x7E and 0xCE, yet a failure at
    // 0x100 still fails the call: it reads further than the fields themselves.
    nv().fail_at(0x100, EIO);
    EXPECT_EQ(GetKr3PermMacAddr(a), TARVI_DRIVER_IO_FAILED);
    EXPECT_TRUE(log.has("GetKr3PermMacAddr() K3ReadEeprom() failed 28"));
    EXPECT_STREQ(a->adapter.permanent_mac_addr, "0010180A0B0C");

    // The hardware self-boot words that hold the MAC cannot be read.
    std::vector<u8> hw(64, 0);
    hw[2] = 0xAB;
    hw[3] = 0xCD;
    nv().load(0, hw);
    ADAPTER* c = b.Port(Path::Kr3, 1, "eth1", kAsic0xC);
    nv().fail_at(0x20, EIO);
    EXPECT_EQ(GetKr3PermMacAddr(c), TARVI_DRIVER_IO_FAILED);
    EXPECT_TRUE(log.has("GetKr3PermMacAddr() HW_SB_LoadNvram() failed 28\r\n"));
    EXPECT_STREQ(c->adapter.permanent_mac_addr, "0010180A0B0D");

    // The software self-boot image's MAC cannot be read.
    nv().load(0, {0xA5, 0x00, 0x00, 0x10, 0x18, 0xFE, 0xDC, 0xBA});
    ADAPTER* sw = b.Port(Path::Kr3, 0, "eth3", kAsic0xB);
    FailTheLastRead(b.m, nv(), [&] { return GetKr3PermMacAddr(sw); });
    // The helper's first run succeeds and stores the address from the image, 001018FEDCBA. The
    // record is set back to a different one here, so the comparison after the failing run can tell
    // whether it was touched.
    std::snprintf(sw->adapter.permanent_mac_addr, sizeof sw->adapter.permanent_mac_addr, "%s",
                  "0010180A0B0C");
    // The first run has also logged its TARVI_OK line, which the check below requires to be
    // absent.
    log.clear();
    EXPECT_EQ(GetKr3PermMacAddr(sw), TARVI_DRIVER_IO_FAILED);
    EXPECT_STREQ(sw->adapter.permanent_mac_addr, "0010180A0B0C");
    EXPECT_FALSE(log.has("GetKr3PermMacAddr() return() TARVI_OK\r\n"));

    ADAPTER* fam4 = b.Port(Path::Family4, 0, "eth2");
    EXPECT_EQ(GetKr3PermMacAddr(fam4), TARVI_NOT_SUPPORTED_NIC);
    EXPECT_TRUE(log.has("GetKr3PermMacAddr() return TARVI_NOT_SUPPORTED_NIC"));
}

}  // namespace
