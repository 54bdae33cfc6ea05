// The version texts: the boot code's or the self-boot image's, the directory layout that decides
// how the boot agent is found, the option ROM walk, the management firmware kinds and the texts
// of every other image type.
#include "nvram/fwversion.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "nvram/firmware_fixture.h"
#include "sim/selfboot_image.h"
#include "support/log_capture.h"

namespace {

// A kr3 port of the chip whose NVRAM holds image, and a record holding its first 512 bytes.
struct VersionBench {
    VersionBench(u32 chip, const std::vector<u8>& image, u32 version = 11)
        : nv(b.AddNvram(KindFor(chip), chip)), a(b.Port(Path::Kr3, 0, "eth0", chip)),
          r(PatternRecord(version)) {
        std::vector<u8> all = image;
        all.resize(nv.size(), 0xFF);
        nv.load(0, all);
        std::memcpy(r.nvram, all.data(), sizeof r.nvram);
    }
    Bench b;
    sim::Nvram& nv;
    ADAPTER* a;
    TV_FW_INFO r;
    LogCapture log;
};

// The header of a part whose boot code is as given, with the boot-code version bytes.
std::vector<u8> WithBootCode(const sim::BootCodeSetup& code, u8 major = 3, u8 minor = 38) {
    std::vector<u8> img = sim::LegacyNvramHeader({.bootcode_major = major, .bootcode_minor = minor});
    sim::PlaceBootCode(img, 0x28C, sim::BootCodeImage(code), code.load_address);
    return img;
}

// ---- Boot code and self-boot texts -----------------------------------------------------------

TEST(VersionText, BootCodeStringOrBootCodeVersionBytes) {
    {
        // The version string is copied whole, without a terminator when it fills the field.
        VersionBench v(kOlder, WithBootCode({.text_at = 0x40, .version = "5719-v1.42-abcde"}));
        ASSERT_EQ(GetFWVerDesc(v.a, &v.r), TARVI_OK);
        EXPECT_EQ(Field(v.r.bootcode_version), "5719-v1.42-abcde");
    }
    {
        // Without the jump pattern: "v" and the version bytes of the manufacturing block.
        VersionBench v(kOlder, WithBootCode({.head0 = 0x20000003}, 2, 6));
        ASSERT_EQ(GetFWVerDesc(v.a, &v.r), TARVI_OK);
        EXPECT_EQ(Field(v.r.bootcode_version), Padded("v2.6"));
    }
    {
        // A second word that is not zero is no jump either.
        VersionBench v(kOlder, WithBootCode({.head1 = 1}, 3, 12));
        ASSERT_EQ(GetFWVerDesc(v.a, &v.r), TARVI_OK);
        EXPECT_EQ(Field(v.r.bootcode_version), Padded("v3.12"));
    }
}

TEST(VersionText, SelfbootTexts) {
    struct Case {
        const char* name;
        u32 chip;
        std::vector<u8> image;
        std::string text;
        u32 format;  // written at 552 for software self-boot; else the record keeps its byte
    };
    auto sw = [](u32 format, u32 revision, u32 major, u32 minor, u32 letter) {
        sim::SwSelfbootSetup s;
        s.format = format;
        s.revision = revision;
        s.major = major;
        s.minor = minor;
        s.letter = letter;
        return sim::SwSelfbootImage(s);
    };
    const u32 pattern = 0x5C5C5C5C;
    const Case cases[] = {
        {"letter 1", sim::chips::k8347, sw(1, 0, 2, 4, 1), "sb 2.04a", 1},
        {"no letter", sim::chips::k8347, sw(1, 0, 2, 4, 0), "sb 2.04", 1},
        {"letter 27", sim::chips::k8347, sw(1, 2, 1, 10, 27), "sb 1.10A", 1},
        {"revision 6 header", sim::chips::k8347, sw(1, 6, 3, 1, 2), "sb 3.01b", 1},
        // Format 0 has no version: the chip's metal byte + 1 stands in.
        {"format 0", sim::chips::k8347 | 0x02, sw(0, 0, 5, 5, 5), "sb 3.00", 0},
        {"hardware", sim::chips::kHwSelfboot, sim::HwSelfbootImage(1, 2, {}), "hwsb  1.02", pattern},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VersionBench v(c.chip, c.image);
        ASSERT_EQ(GetFWVerDesc(v.a, &v.r), TARVI_OK);
        EXPECT_EQ(Field(v.r.bootcode_version), Padded(c.text));
        EXPECT_EQ(v.r.selfboot_format, c.format);
    }
}

// ---- Directory layout ------------------------------------------------------------------------

TEST(VersionText, TheDirectoryLayoutChoosesHowTheBootAgentIsFound) {
    struct Case {
        const char* name;
        u32 chip;
        sim::BootCodeSetup code;
        u8 major, minor;
        bool current;
    };
    const Case cases[] = {
        {"jump with bits 15-8 set", kOlder, {.head0 = 0x0C00AB03}, 2, 5, true},
        {"0x0E jump with bits 11-8 set", kOlder, {.head0 = 0x0E000503}, 2, 5, true},
        {"0x0E with bits 15-12 set", kOlder, {.head0 = 0x0E00A003}, 2, 5, false},
        {"jump with a second word", kOlder, {.head1 = 4}, 2, 5, false},
        {"an Is8327 part", kDuMor, {.head0 = 0x20000003}, 2, 5, true},
        {"boot code 2.6", kOlder, {.head0 = 0x20000003}, 2, 6, true},
        {"boot code 3.0", kOlder, {.head0 = 0x20000003}, 3, 0, true},
        {"boot code 2.5", kOlder, {.head0 = 0x20000003}, 2, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u8> img = WithBootCode(c.code, c.major, c.minor);
        // The boot agent under another type: only the older layout finds it by its signature.
        sim::AddDirImage(img, 3, DIR_TYPE_ASFCFG, 0x1000, sim::BootAgentImage({.major = 9, .minor = 8, .build = 7}));
        sim::AddDirImage(img, 4, DIR_TYPE_BOOT_AGENT, 0x1400, sim::BootAgentImage({.major = 1, .minor = 2, .build = 3}));
        VersionBench v(c.chip, img);
        ASSERT_EQ(GetPXEVerDesc(v.a, &v.r), TARVI_OK);
        // Older layout: every image starting 55 AA, the last one winning, as "%u.%u.%u".
        // Current layout: the type 0 image, as "v%u.%u.%u", then its legacy ROM's revision.
        EXPECT_EQ(Field(v.r.bootagent_version), Padded(c.current ? "v1.2.52" : "1.2.3"));
    }
}

// ---- Option ROM walk -------------------------------------------------------------------------

TEST(VersionText, TheOptionRomWalk) {
    using Roms = std::vector<sim::OptionRom>;
    struct Case {
        const char* name;
        u8 agent_major;
        Roms roms;
        std::string agent, kind, type1, ia32, ia64, ebc, x64;
        const char* log;  // "" for none
    };
    const std::string p = Patterned();
    const Case cases[] = {
        {"revision 3 with CLP and iPXE",
         4,
         {{.code_revision = 0x2105, .clp = true, .product = "iPXE", .last = true}},
         "v2.1.5", "PCI30_CLP iPXE v2.1.5", p, p, p, p, p, ""},
        {"revision 3 without CLP",
         4,
         {{.code_revision = 0x2105, .product = "XBL", .last = true}},
         "v2.1.5", "PCI30 XBL v2.1.5", p, p, p, p, p, ""},
        {"revision 0", 4, {{.pcir_revision = 0, .code_revision = 0x1002, .last = true}},
         "v1.0.2", "legacy XBL v1.0.2", p, p, p, p, p, ""},
        {"another revision", 4, {{.pcir_revision = 2, .code_revision = 0x1002, .last = true}},
         "v1.0.2", "Invalid XBL type v1.0.2", p, p, p, p, p, ""},
        // An agent of major above 15: bit 7 of the revision adds 16, the build has 7 bits.
        {"agent major above 15", 16, {{.code_revision = 0x21F5, .last = true}},
         "v18.1.117", "PCI30 XBL v18.1.117", p, p, p, p, p, ""},
        {"each EFI machine type and code type 1",
         4,
         {{.code_revision = 0x1000},
          {.code_type = 3, .code_revision = 0x3001, .efi_machine = 0x14C},
          {.code_type = 3, .code_revision = 0x3002, .length_units = 2, .efi_machine = 0x200},
          {.code_type = 3, .code_revision = 0x3003, .efi_machine = 0xEBC},
          {.code_type = 3, .code_revision = 0x3004, .efi_machine = 0x8664},
          {.code_type = 3, .code_revision = 0x3005, .efi_machine = 0x1234},
          {.code_type = 1, .code_revision = 0x4006},
          {.code_type = 7, .code_revision = 0x5007, .last = true}},
         "v1.0.0", "PCI30 XBL v1.0.0", Padded("v4.0.6"), Padded("v3.0.1"), Padded("v3.0.2"),
         Padded("v3.0.3"), Padded("v3.0.4"), "GetPXEVerDesc() invalid EFI type 0x1234\r\n"},
        // The walk stops at the last-image bit, and at an image of length 0.
        {"last-image bit on the first",
         4,
         {{.code_revision = 0x1000, .last = true}, {.code_type = 1, .code_revision = 0x4006}},
         "v1.0.0", "PCI30 XBL v1.0.0", p, p, p, p, p, ""},
        {"zero length",
         4,
         {{.code_revision = 0x1000, .length_units = 0}, {.code_type = 1, .code_revision = 0x4006}},
         "v4.5.6", p, p, p, p, p, p, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u8> img = WithBootCode({});
        sim::AddDirImage(img, 0, DIR_TYPE_BOOT_AGENT, 0x1000,
                         sim::BootAgentImage({.major = c.agent_major, .minor = 5, .build = 6,
                                              .info_word = 0x1234, .roms = c.roms}));
        VersionBench v(kOlder, img);
        ASSERT_EQ(GetPXEVerDesc(v.a, &v.r), TARVI_OK) << v.log.text();
        EXPECT_EQ(Field(v.r.bootagent_version), Padded(c.agent));
        EXPECT_EQ(Field(v.r.bootagent_kind), c.kind == p ? Patterned(32) : Padded(c.kind, 32));
        EXPECT_EQ(Field(v.r.optionrom1_version), c.type1);
        EXPECT_EQ(Field(v.r.efi_ia32_version), c.ia32);
        EXPECT_EQ(Field(v.r.efi_ia64_version), c.ia64);
        EXPECT_EQ(Field(v.r.efi_ebc_version), c.ebc);
        EXPECT_EQ(Field(v.r.efi_x64_version), c.x64);
        EXPECT_EQ(v.r.bootagent_info, 0x1234u);
        if (*c.log != '\0') {
            EXPECT_TRUE(v.log.has(c.log)) << v.log.text();
        }
    }
}

TEST(VersionText, BelowVersion11TheWalkFillsOnlyTheAgentText) {
    std::vector<u8> img = WithBootCode({});
    sim::AddDirImage(img, 0, DIR_TYPE_BOOT_AGENT, 0x1000,
                     sim::BootAgentImage({.roms = {{.code_revision = 0x2105, .clp = true},
                                                   {.code_type = 1, .code_revision = 0x4006, .last = true}}}));
    VersionBench v(kOlder, img, 10);
    ASSERT_EQ(GetPXEVerDesc(v.a, &v.r), TARVI_OK);
    EXPECT_EQ(Field(v.r.bootagent_version), Padded("v2.1.5"));
    EXPECT_EQ(Field(v.r.bootagent_kind), Patterned(32));
    EXPECT_EQ(Field(v.r.optionrom1_version), Patterned());
    EXPECT_EQ(v.r.bootagent_info, 0x5C5C5C5Cu);
}

// ---- Management firmware and processor code --------------------------------------------------

TEST(VersionText, ManagementFirmwareKinds) {
    struct Case {
        const char* name;
        u32 chip;
        std::vector<u8> image;
        u32 load_address;  // of the entry
        std::string text;
        u32 kind;  // OR-ed into the pattern's bits
    };
    const std::string p = Patterned();
    const Case cases[] = {
        {"RLX", kOlder, sim::MgmtFirmwareImage("RLX 7.01"), 0, Padded("RLX 7.01"), 8},
        {"rlx in any case", kOlder, sim::MgmtFirmwareImage("rLx 1.0"), 0, Padded("rLx 1.0"), 8},
        {"ASF 6.02", kOlder, sim::MgmtFirmwareImage("ASF 6.02"), 0, Padded("ASF 6.02"), 1 | 2},
        {"ASF 5.99", kOlder, sim::MgmtFirmwareImage("ASF 5.99"), 0, Padded("ASF 5.99"), 1},
        {"no dot", kOlder, sim::MgmtFirmwareImage("ASF 7"), 0, Padded("ASF 7"), 1},
        {"IPMI", kOlder, sim::MgmtFirmwareImage("ASFIPMI 6.1"), 0, Padded("ASFIPMI 6.1"), 4},
        {"IPMILITE", kOlder, sim::MgmtFirmwareImage("IPMILITE 2"), 0, Padded("IPMILITE 2"), 4},
        // A full field without a terminator is read within the field.
        {"16 characters", kOlder, sim::MgmtFirmwareImage("ASF 9.99 1234567"), 0, "ASF 9.99 1234567", 1 | 2},
        // Without the jump pattern an older part has no text: the caller's is classified.
        {"no jump", kOlder, sim::MgmtFirmwareImage("ASF 6.02", 0x08000000, false), 0, p, 1},
        // An Is8327 part takes the text at word 2 less the entry's load address.
        {"load address", kDuMor, sim::MgmtFirmwareImage("ASF 6.10", 0x08100000), 0x08100000,
         Padded("ASF 6.10"), 1 | 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u8> img = WithBootCode({});
        sim::AddDirImage(img, 0, DIR_TYPE_MGMT_CODE, 0x1000, c.image, c.load_address);
        VersionBench v(c.chip, img);
        v.r.fw_kind = 0x100;
        ASSERT_EQ(GetPXEVerDesc(v.a, &v.r), TARVI_OK);
        EXPECT_EQ(Field(v.r.mgmt_fw_version), c.text);
        EXPECT_EQ(v.r.fw_kind, 0x100 | c.kind);
    }
}

TEST(VersionText, ProcessorCodeKindsAndNames) {
    struct Case {
        u8 kind;
        u32 bit;
    };
    for (const Case& c : {Case{6, 16}, Case{2, 32}, Case{7, 32}, Case{13, 64}, Case{3, 0}}) {
        SCOPED_TRACE(int{c.kind});
        std::vector<u8> img = WithBootCode({});
        sim::AddDirImage(img, 0, DIR_TYPE_APE_CODE, 0x1000, sim::ApeCodeImage("APE 1.2.3", c.kind));
        sim::AddDirImage(img, 1, DIR_TYPE_APE_CODE_2, 0x1100, sim::ApeCodeImage("NCSI 4.5.6", 1));
        VersionBench v(kOlder, img);
        v.r.fw_kind = 0;
        ASSERT_EQ(GetPXEVerDesc(v.a, &v.r), TARVI_OK);
        EXPECT_EQ(v.r.fw_kind, c.bit);
        EXPECT_EQ(Field(v.r.mgmt_fw_version), Padded("APE 1.2.3"));
        EXPECT_EQ(Field(v.r.ape_name), Padded("NCSI 4.5.6"));
    }
    // A wrong signature is logged and skipped.
    std::vector<u8> img = WithBootCode({});
    sim::AddDirImage(img, 0, DIR_TYPE_APE_CODE, 0x1000, sim::ApeCodeImage("APE", 6, 0x1A435457));
    VersionBench v(kOlder, img);
    ASSERT_EQ(GetPXEVerDesc(v.a, &v.r), TARVI_OK);
    EXPECT_TRUE(v.log.has("GetPXEVerDesc() invalid APE_CODE\r\n"));
    EXPECT_EQ(Field(v.r.mgmt_fw_version), Patterned());
    EXPECT_EQ(v.r.fw_kind, 0x5C5C5C5Cu);
}

// ---- Other images ----------------------------------------------------------------------------

TEST(VersionText, VersionedImagesIscsiConfigurationsAndExtendedImages) {
    std::vector<u8> img = WithBootCode({});
    sim::AddDirImage(img, 0, DIR_TYPE_VERSIONED_IPMODE, 0x1000, sim::VersionedImage("PXE 2.1", 0x23, 0xC0B0));
    sim::AddDirImage(img, 1, DIR_TYPE_VERSIONED_IPMODE, 0x1100, sim::VersionedImage("PXE 2.2", 0x22, 0x86DD));
    // A text that runs to the end of its 16 bytes is cut there: 16 - 1 characters from 0x31.
    sim::AddDirImage(img, 2, DIR_TYPE_VERSIONED, 0x1200, sim::VersionedImage("UNDI 3.4 abcdefg", 0x31));
    sim::AddDirImage(img, 3, DIR_TYPE_ISCSI_CFG_P0, 0x1300, sim::IscsiConfigImage(2, 5));
    sim::AddDirImage(img, 4, DIR_TYPE_ISCSI_CFG_P1, 0x1340, sim::IscsiConfigImage(1, 12));
    sim::AddDirImage(img, 5, DIR_TYPE_EXTENDED_VPD, 0x1380, std::vector<u8>(32, 0x82));
    sim::AddExtendedDirectory(img, 6, 0x1400);
    sim::AddExtDirImage(img, 0x1400, 3, DIR_TYPE_ISCSI_CFG_P2, 0x1500, sim::IscsiConfigImage(3, 1));
    sim::AddExtDirImage(img, 0x1400, 9, DIR_TYPE_ISCSI_CFG_P3, 0x1540, sim::IscsiConfigImage(3, 2));
    sim::AddExtDirImage(img, 0x1400, 15, DIR_TYPE_EXT_VERSIONED, 0x1580, sim::ExtVersionedImage(7, 8, 9));
    VersionBench v(kOlder, img);
    v.r.ip_mode = 0;
    ASSERT_EQ(GetPXEVerDesc(v.a, &v.r), TARVI_OK);
    // The later type 9 image wins the text; the IP-mode bits of both add up.
    EXPECT_EQ(Field(v.r.type9_version), Padded("PXE 2.2"));
    EXPECT_EQ(v.r.ip_mode, 3u);
    EXPECT_EQ(Field(v.r.type6_version), Padded("UNDI 3.4 abcdef"));
    EXPECT_EQ(Field(v.r.iscsi_version[0]), Padded("v2.05"));
    EXPECT_EQ(Field(v.r.iscsi_version[1]), Padded("v1.12"));
    EXPECT_EQ(Field(v.r.iscsi_version[2]), Padded("v3.01"));
    EXPECT_EQ(Field(v.r.iscsi_version[3]), Padded("v3.02"));
    EXPECT_EQ(Field(v.r.type136_version), Padded("v7.8.9"));
    EXPECT_EQ(v.r.ext_vpd, 1u);

    // Below version 11 the extended directory and the iSCSI texts stay as passed; below 10 the
    // IP mode; below 4 the versioned images.
    for (u32 version : {3u, 9u, 10u}) {
        SCOPED_TRACE(version);
        v.r = PatternRecord(version);
        std::memcpy(v.r.nvram, img.data(), sizeof v.r.nvram);
        ASSERT_EQ(GetPXEVerDesc(v.a, &v.r), TARVI_OK);
        EXPECT_EQ(Field(v.r.iscsi_version[2]), Patterned());
        EXPECT_EQ(Field(v.r.iscsi_version[0]), Patterned());
        EXPECT_EQ(v.r.ip_mode, version == 10 ? 0x5C5C5C5Fu : 0x5C5C5C5Cu);
        EXPECT_EQ(Field(v.r.type9_version), version > 3 ? Padded("PXE 2.2") : Patterned());
        EXPECT_EQ(v.r.ext_vpd, 1u);
    }
}

TEST(VersionText, AFailedReadEndsTheWalkWithWhatWasFilled) {
    const FullFirmware f = FullFirmwareNvram();
    VersionBench v(kDuMor, f.image);
    // The reads of slot 0's boot agent succeed; the first read of slot 1's image fails.
    v.nv.fail_at(0x2000, EIO, 1, sim::Access::Read);
    const u32 status = GetPXEVerDesc(v.a, &v.r);
    EXPECT_NE(status, TARVI_OK);
    EXPECT_TRUE(v.log.has("GetPXEVerDesc() K3ReadEeprom() failed " + std::to_string(status) + "\r\n"))
        << v.log.text();
    EXPECT_EQ(Field(v.r.bootagent_version), Padded("v18.1.5"));
    EXPECT_EQ(Field(v.r.mgmt_fw_version), Patterned());
    EXPECT_EQ(Field(v.r.type9_version), Patterned());
}

TEST(VersionText, ImagesPlacedPastTheOffsetSpaceAreRefused) {
    std::vector<u8> img = WithBootCode({});
    sim::PutDirEntry(img, 0, 0, sim::DirCode(DIR_TYPE_ISCSI_CFG_P0, 4), 0xFFFFFFF8);
    VersionBench v(kOlder, img);
    v.b.m.clear_trace();
    EXPECT_EQ(GetPXEVerDesc(v.a, &v.r), TARVI_EEPROM_CORRUPTED);
    // Only the boot code head was read.
    EXPECT_EQ(v.b.Chunks(), std::vector<std::string>{"GEEPROM eth0 0x28c 0xc"});
}

}  // namespace
