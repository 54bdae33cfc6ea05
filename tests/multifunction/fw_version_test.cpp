// The version texts of family 5 images, from images in memory: each type's rule, the embedded
// texts, the boot-agent ROM chain and the words it fills in a firmware record.
#include "multifunction/fw_version.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "multifunction/image_types.h"
#include "sim/family5_image.h"
#include "sim/machine.h"
#include "support/log_capture.h"

namespace {

// Builds small images in memory, has their version texts worked out and compares status, text and
// record fields with expected ones. VersionOf makes the call for the tests that want a text and
// returns status and text as a pair. Where the record matters, the test starts from Sentinel,
// whose fill bytes show afterwards which fields the call wrote, and whose version decides which
// fields it may write. One test goes below that level and checks how an image in memory is read.
struct Text {
    u32 status;
    std::string text;
};

// The buffer starts full of 'x', so a call that wrote nothing would show as a row of x's and not
// pass for an empty text; strnlen keeps the copy inside the buffer if no terminator was written.
// The adapter is zero but for its nic_type. 0x1234 lies beyond the small images used here and
// their texts are still found, so it is no offset into the image.
Text VersionOf(u32 type, const std::vector<u8>& image, TV_83620_FW_INFO* record = nullptr) {
    ADAPTER a{};
    a.adapter.nic_type = NIC_TYPE_83620;
    char text[FW_VER_TEXT_SIZE];
    std::memset(text, 'x', sizeof text);
    const u32 status = common_nvm_fw_ver_string(&a, 0x1234, type, text, record, image.data(),
                                                static_cast<u32>(image.size()));
    return {status, std::string(text, strnlen(text, sizeof text))};
}

std::vector<u8> Raw(std::vector<u8> bytes, size_t size) {
    bytes.resize(size, 0);
    return bytes;
}

// The version is set after the fill, which would otherwise overwrite it. It decides what the call
// may touch: with 3 nothing changes, 4 admits the ROM texts, 7 iscsi_boot_ip_mode and 8
// xbl_rom_word. A u32 that was left alone reads 0xA5A5A5A5.
TV_83620_FW_INFO Sentinel(u32 version) {
    TV_83620_FW_INFO r;
    std::memset(&r, 0xA5, sizeof r);
    r.version = version;
    return r;
}

// Taking the array by reference lets only 16-byte fields compile. An untouched field is all 0xA5
// with no terminator, so strnlen has to stop at the field's end.
std::string Field(const char (&f)[16]) { return std::string(f, strnlen(f, sizeof f)); }

}  // namespace

class VersionText : public ::testing::Test {
protected:
    sim::Machine machine;
};

TEST_F(VersionText, EachTypeByItsRule) {
    struct Case {
        const char* name;
        u32 type;
        std::vector<u8> image;
        const char* text;
    };
    const std::string long_text(60, 'T');
    // The rows show the byte order of each rule. L2X bytes 00 33 02 07 are read from the back: 7,
    // then 2, then 0x0033 = 51, and a second word of 1 adds " opt" where 2 does not. PLNVM has its
    // wide number the other way round: 01 02 is 0x0201 = 513. In a configuration word only the
    // upper half counts: 0x0A14FFFF gives 10 and 20. The "N/A" rows have empty images, so the type
    // alone gives that answer.
    const Case cases[] = {
        {"configuration", IMAGE_TYPE_I_B_CFG, sim::F5Words({0x01020000}), "v1.2"},
        {"configuration 4", IMAGE_TYPE_FEB_CFG4, sim::F5Words({0x0A14FFFF}), "v10.20"},
        {"L2X optimised", IMAGE_TYPE_L2X, {0x00, 0x33, 0x02, 0x07, 0, 0, 0, 1}, "L2X 7.2.51 opt"},
        {"L2X", IMAGE_TYPE_L2X, {0x00, 0x33, 0x02, 0x07, 0, 0, 0, 2}, "L2X 7.2.51"},
        {"L2T", IMAGE_TYPE_L2T, {0x01, 0x00, 0x04, 0x03, 0, 0, 0, 0}, "L2T 3.4.256"},
        {"L2U", IMAGE_TYPE_L2U, {0x00, 0x01, 0x00, 0x09, 0, 0, 0, 1}, "L2U 9.0.1 opt"},
        {"VPD", IMAGE_TYPE_VPD, {0x00, 0x00, 0x00, 0x05}, "VPD 5"},
        {"modules, signed", IMAGE_TYPE_MODULES_PN, {0xFF, 0xFF, 0xFF, 0xFF}, "Rev -1"},
        {"M3_QX", IMAGE_TYPE_M3_QX, {}, "N/A"},
        {"0xF0000003", 0xF0000003, {}, "N/A"},
        {"PLNVM", IMAGE_TYPE_PLNVM, {0, 0, 0, 0, 3, 2, 0x01, 0x02}, "PLNVM 513.2.3"},
        {"0x90800003", IMAGE_TYPE_90800003,
         Raw({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 5, 6}, 20), "v6.5.4"},
        {"NCSI_CMN: 16 raw bytes", IMAGE_TYPE_NCSI_CMN, sim::F5RawTextImage("NCSI 1.2.3 build77"),
         "NCSI 1.2.3 build"},
        {"IPMI: 12 raw bytes", IMAGE_TYPE_IPMI, sim::F5RawTextImage("IPMI v2.0 rel 9"),
         "IPMI v2.0 re"},
        {"BC1: 12 raw bytes", IMAGE_TYPE_BC1, sim::F5RawTextImage("BC 7.10.4"), "BC 7.10.4"},
        {"embedded", IMAGE_TYPE_ISCSI_B, sim::F5EmbeddedTextImage("iSCSI 4.4.12", 0x21),
         "iSCSI 4.4.12"},
        {"embedded, cut to 49", IMAGE_TYPE_FCOE_B, sim::F5EmbeddedTextImage(long_text, 0x23),
         "TTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTT"},
        {"embedded outside the image", IMAGE_TYPE_I_B_CPRG, sim::F5Words({0, 0x1000}), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Text t = VersionOf(c.type, c.image);
        // This holds for the row whose embedded text lies outside the image too: that gives an
        // empty text, not an error.
        EXPECT_EQ(t.status, TARVI_OK);
        EXPECT_EQ(t.text, c.text);
    }
    // An image too short for its type's fixed words is a failed read.
    EXPECT_EQ(VersionOf(IMAGE_TYPE_L2X, {0, 0, 0, 1}).status, TARVI_INVALID_PARAMETER);
    // Five words end before the 12 raw bytes that the IPMI rule copies.
    EXPECT_EQ(VersionOf(IMAGE_TYPE_IPMI, sim::F5Words({0, 0, 0, 0, 0})).status,
              TARVI_INVALID_PARAMETER);
}

TEST_F(VersionText, AnImageInMemoryIsReadInWholeWords) {
    const std::vector<u8> image = {1, 2, 3, 4, 5, 6, 7, 8};
    u8 out[8];
    std::memset(out, 0xEE, sizeof out);
    ADAPTER a{};
    // Offset and length are both rounded down to whole words: offset 6 becomes 4 and length 6
    // becomes 4. So bytes 5 to 8 arrive, and the last four bytes of out keep their 0xEE.
    EXPECT_EQ(common_nvm_read_NVM_or_image(&a, image.data(), 8, 0x999, 6, out, 6), TARVI_OK);
    EXPECT_EQ(std::vector<u8>(out, out + 8), (std::vector<u8>{5, 6, 7, 8, 0xEE, 0xEE, 0xEE, 0xEE}));
    EXPECT_EQ(common_nvm_read_NVM_or_image(&a, image.data(), 8, 0, 8, out, 4),
              TARVI_INVALID_PARAMETER);
    // 0xFFFFFFFC + 8 wraps to 4 in 32 bits, which would look like a range inside the image; the
    // read must be refused all the same.
    EXPECT_EQ(common_nvm_read_NVM_or_image(&a, image.data(), 8, 0, 0xFFFFFFFC, out, 8),
              TARVI_INVALID_PARAMETER);
    EXPECT_EQ(common_nvm_xlate_flash_phy_addr(&a, 0x12345), 0x12345u);
}

TEST_F(VersionText, TheBootAgentChainFillsItsRomFields) {
    using Layout = sim::RomImageLayout;
    // A null expectation means that the field must still hold its sentinel bytes, not that it is
    // empty.
    struct Case {
        const char* name;
        std::vector<Layout> chain;
        const char* desc;
        const char* xbl;
        const char* code1;
        const char* x64;
    };
    // Code type 0 fills the description and xbl_ver, type 1 fills rom_code1_ver, and type 3 with
    // machine 0x8664 fills efi_x64_ver. A later image of the same type overwrites an earlier one:
    // of nine type 1 images the eighth, 0x1008, leaves v1.0.8, so the walk stops after eight.
    const Case cases[] = {
        {"legacy, then EFI x64 marked last",
         {{.code_type = 0, .revision = 0x1234},
          {.code_type = 3, .machine = 0x8664, .revision = 0x2105, .last = true}},
         "legacy XBL v1.2.52", "v1.2.52", nullptr, "v2.1.5"},
        {"PCI 3.0 with a CLP entry",
         {{.code_type = 0, .revision = 0x3301, .structure = 3, .clp = 0x80, .last = true}},
         "PCI30_CLP XBL v3.3.1", "v3.3.1", nullptr, nullptr},
        {"PCI 3.0",
         {{.code_type = 0, .revision = 0x3302, .structure = 3, .last = true}}, "PCI30 XBL v3.3.2",
         "v3.3.2", nullptr, nullptr},
        {"no last flag: eight images",
         {{.code_type = 1, .revision = 0x1001}, {.code_type = 1, .revision = 0x1002},
          {.code_type = 1, .revision = 0x1003}, {.code_type = 1, .revision = 0x1004},
          {.code_type = 1, .revision = 0x1005}, {.code_type = 1, .revision = 0x1006},
          {.code_type = 1, .revision = 0x1007}, {.code_type = 1, .revision = 0x1008},
          {.code_type = 1, .revision = 0x1009}},
         nullptr, nullptr, "v1.0.8", nullptr},
        {"a chain that runs out of the image",
         {{.code_type = 0, .revision = 0x0102, .blocks = 2}}, "legacy XBL v0.1.2", "v0.1.2",
         nullptr, nullptr},
        {"a structure revision of 2 sets nothing",
         {{.code_type = 0, .revision = 0x0102, .structure = 2, .last = true}}, nullptr, nullptr,
         nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u8> image = sim::F5BootAgentChain(c.chain);
        // The entry spans two 512-byte blocks and has no last flag. Cut to one block, the image
        // ends before the next header could start; the walk must end there with TARVI_OK and keep
        // what the first entry gave.
        if (std::string(c.name).find("runs out") != std::string::npos) image.resize(512);
        TV_83620_FW_INFO r = Sentinel(4);
        const TV_83620_FW_INFO before = r;
        const Text t = VersionOf(IMAGE_TYPE_XBL, image, &r);
        EXPECT_EQ(t.status, TARVI_OK);
        char first[16];
        const u32 rev = c.chain.front().revision;
        // The text comes from the first entry, whatever follows it. Revision 0x1234 splits into a
        // nibble, a nibble and a byte: v1.2.52. In the row of nine the text is v1.0.1 while the
        // record ends at v1.0.8.
        std::snprintf(first, sizeof first, "v%u.%u.%u", rev >> 12, (rev >> 8) & 0xF, rev & 0xFF);
        EXPECT_EQ(t.text, first);
        auto expect = [](const char* want, const char* got, const char* was, size_t size) {
            if (want == nullptr) {
                EXPECT_EQ(std::memcmp(got, was, size), 0);
            } else {
                EXPECT_STREQ(got, want);
            }
        };
        expect(c.desc, r.xbl_rom_desc, before.xbl_rom_desc, sizeof r.xbl_rom_desc);
        expect(c.xbl, r.xbl_ver, before.xbl_ver, 16);
        expect(c.code1, r.rom_code1_ver, before.rom_code1_ver, 16);
        expect(c.x64, r.efi_x64_ver, before.efi_x64_ver, 16);
        EXPECT_EQ(std::memcmp(r.efi_ia32_ver, before.efi_ia32_ver, 16 * 3), 0);
        EXPECT_EQ(r.xbl_rom_word, before.xbl_rom_word);  // version 8 on
    }
}

TEST_F(VersionText, TheEfiKindsTheRomWordAndTheRecordVersions) {
    // Each entry has its own revision, so a text stored in the wrong field would show. The fourth
    // machine value belongs to no known kind: it is logged, but the call still succeeds.
    const std::vector<u8> image = sim::F5BootAgentChain(
        {{.code_type = 3, .machine = 0x14C, .revision = 0x1101},
         {.code_type = 3, .machine = 0x200, .revision = 0x1102},
         {.code_type = 3, .machine = 0xEBC, .revision = 0x1103},
         {.code_type = 3, .machine = 0x1234, .revision = 0x1104, .last = true}},
        0x62, 0xBEEF);
    LogCapture log;
    TV_83620_FW_INFO r = Sentinel(8);
    EXPECT_EQ(VersionOf(IMAGE_TYPE_XBL, image, &r).status, TARVI_OK);
    EXPECT_EQ(Field(r.efi_ia32_ver), "v1.1.1");
    EXPECT_EQ(Field(r.efi_ia64_ver), "v1.1.2");
    EXPECT_EQ(Field(r.efi_ebc_ver), "v1.1.3");
    EXPECT_TRUE(log.has("common_nvm_fw_ver_string() invalid EFI type 0x00001234\r\n"));
    EXPECT_EQ(r.xbl_rom_word, 0xBEEFu);
    // Below version 4 only the text: no field of the record changes.
    TV_83620_FW_INFO v3 = Sentinel(3);
    const TV_83620_FW_INFO before = v3;
    // The text does not depend on the record's version.
    EXPECT_EQ(VersionOf(IMAGE_TYPE_XBL, image, &v3).text, "v1.1.1");
    EXPECT_EQ(std::memcmp(&v3, &before, sizeof v3), 0);
}

// Three words in the image select the mode, and 0xA5A5A5A5 at the end shows that a version 6
// record is left alone even with the word that gave mode 2 under version 7.
TEST_F(VersionText, TheIscsiBootImageNamesItsIpModeFromVersion7) {
    const std::pair<u16, u32> cases[] = {{0x86DD, 2}, {0xC0B0, 3}, {0x0800, 1}};
    for (auto [word, mode] : cases) {
        TV_83620_FW_INFO r = Sentinel(7);
        EXPECT_EQ(VersionOf(IMAGE_TYPE_ISCSI_B, sim::F5EmbeddedTextImage("i", 0x20, word), &r).text,
                  "i");
        EXPECT_EQ(r.iscsi_boot_ip_mode, mode);
    }
    TV_83620_FW_INFO r = Sentinel(6);
    (void)VersionOf(IMAGE_TYPE_ISCSI_B, sim::F5EmbeddedTextImage("i", 0x20, 0x86DD), &r);
    EXPECT_EQ(r.iscsi_boot_ip_mode, 0xA5A5A5A5u);
}
