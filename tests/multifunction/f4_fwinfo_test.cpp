// The family 4 firmware report, its exported frame, and the run-time fields of the record.
#include "multifunction/f4_fwinfo.h"

#include <net/if.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "f4_bench.h"
#include "multifunction/f4_runtime.h"
#include "multifunction/family_routines.h"
#include "support/log_capture.h"

namespace {

// The fill byte for everything a routine must leave alone. A byte that still holds 0xA5 afterwards
// was not written, which a zero fill could not tell from a field the routine cleared.
constexpr u8 kSentinel = 0xA5;

// The memset covers padding as well as fields, so a whole record can be compared byte by byte. The
// version goes in last because the fill would overwrite it.
TV_8364_FW_INFO Sentinel(u32 version) {
    TV_8364_FW_INFO r;
    std::memset(&r, kSentinel, sizeof r);
    r.version = version;
    return r;
}

// Overload resolution prefers this to the template for a 16-byte field; the template takes the
// other sizes. Both stop at the field's end, so a field with no terminator, such as one still full
// of the fill byte, is not read past.
std::string Text(const char (&field)[16]) { return std::string(field, strnlen(field, 16)); }
template <size_t N>
std::string Text(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// One image of each type the report reads, at 0x400 on, and the boot code at 0x3800.
struct Listed {
    u32 type;
    std::vector<u8> image;
};
// Each payload is chosen so that its report text can be told from the others. 0x47 is expected as
// "7", the word 0x01020000 as "v1.2", and the fifth word 0x00030201 as "v1.2.3", lowest byte
// first. The 17 characters of "boot program text" are expected as the first 12 only, "boot
// program".
std::vector<Listed> EveryType() {
    return {
        {0x00000000, sim::F5RawTextImage("type 0 text")},
        {0x10000000, sim::F5BootAgentChain({{.revision = 0x1203, .last = true}}, 0x40, 0x1234)},
        {0x20000000, sim::F5RawTextImage("type 2 text")},
        {0x30000000, sim::F5RawTextImage("type 3 text")},
        {0x70000000, {0x47, 0, 0, 0}},
        {0x80000000, sim::F5RawTextImage("type 8 text")},
        {0x90000000, sim::F5RawTextImage("type 9 text")},
        {0xD0000000, sim::F5EmbeddedTextImage("iSCSI boot", 0x20, 0xC0B0)},
        {0xB0000000, sim::F5EmbeddedTextImage("boot program text", 0x21)},
        {0x40000000, sim::F5RawTextImage("type 4 text")},
        {0x50000000, sim::F5RawTextImage("type 5 text")},
        {0xC0000000, sim::F5Words({0x01020000})},
        {0xE0000000, sim::F5Words({0x03040000})},
        {0x40000001, sim::F5Words({0, 0, 0, 0, 0x00030201})},
    };
}

// Builds the NVRAM a report is read from. The position in the list is also the directory slot, so
// the order of the list is the order of the entries. The images must end below 0x3800, where the
// boot code lies.
sim::F4Image ReportImage(const std::vector<Listed>& listed = EveryType()) {
    sim::F4Image image;
    image.set_bytes(0x3800, sim::F5RawTextImage("boot code text"));
    image.set_boot_code(0x3800);
    u32 at = 0x400;
    for (size_t i = 0; i < listed.size(); ++i) {
        image.add_image(i, listed[i].type, at, listed[i].image);
        // Rounds each size up to a multiple of 256, so that images start on round addresses: 4
        // bytes advance by 0x100 and 0x101 bytes by 0x200. An empty image advances by 0, and the
        // next one takes the same address.
        at += static_cast<u32>((listed[i].image.size() + 0xFF) & ~size_t{0xFF});
    }
    std::vector<u8> block(256);
    // Gives 12 34 56 78 and so on, wrapping at 8 bits: byte 7 is 0x12 + 0xEE = 0x100, stored as 0.
    // Neighbouring bytes differ, so a wrong byte order or a shifted read shows.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<u8>(0x12 + 0x22 * i);
    image.set_bytes(768, block);
    image.set_bytes(356, {1, 2, 3, 4, 5, 6, 7, 8});
    return image;
}

}  // namespace

// The expected record starts as fill bytes and gains what each version adds, so one comparison
// proves both that the due fields are filled and that the later ones are untouched. Version 6 adds
// nothing to version 5 here.
TEST(Family4FwInfo, EachVersionFillsItsFieldsAndNoOthers) {
    struct Field {
        size_t offset;
        const char* text;  // nullptr: a word
        u32 from_version;
    };
    // Offsets count from the start of the record and are written as numbers, so a change of the
    // record's layout fails here. A field is due from its version onward: version 3 expects the
    // fields of 1 and 2 too.
    const Field fields[] = {
        {4, "boot code text", 1},     {20, "type 0 text", 1},     {36, "1.2.3", 1},
        {52, "type 2 text", 1},       {68, "type 3 text", 2},     {84, "7", 2},
        {100, "type 8 text", 2},      {116, "type 9 text", 2},    {132, "iSCSI boot", 2},
        {148, "boot program", 2},     {164, "type 4 text", 3},    {180, "type 5 text", 3},
        {452, "v1.2", 4},             {468, "v3.4", 4},           {608, "v1.2.3", 8},
    };
    for (u32 version = 1; version <= 9; ++version) {
        SCOPED_TRACE(version);
        F4Bench b(ReportImage());
        TV_8364_FW_INFO r = Sentinel(version);
        ASSERT_EQ(Get8364FwInfo(b.a, &r), TARVI_OK);
        std::vector<u8> expected(sizeof r, kSentinel);
        std::memcpy(expected.data(), &version, 4);
        for (const Field& f : fields) {
            if (version < f.from_version) continue;
            // All 16 bytes are expected to be cleared before the text goes in. Fill bytes left
            // behind the terminator would fail the comparison.
            std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(f.offset), 16, 0);
            std::memcpy(expected.data() + f.offset, f.text, std::strlen(f.text));
        }
        // The 64 words take bytes 196 to 451, right up to the text at 452. The u8 casts repeat the
        // wrap of the pattern in the image.
        if (version >= 4) {
            for (size_t i = 0; i < 64; ++i) {
                // Each four NVRAM bytes as one host word, the first the most significant.
                const u32 w = u32{static_cast<u8>(0x12 + 0x22 * 4 * i)} << 24 |
                              u32{static_cast<u8>(0x12 + 0x22 * (4 * i + 1))} << 16 |
                              u32{static_cast<u8>(0x12 + 0x22 * (4 * i + 2))} << 8 |
                              static_cast<u8>(0x12 + 0x22 * (4 * i + 3));
                std::memcpy(expected.data() + 196 + 4 * i, &w, 4);
            }
        }
        const u32 zero = 0, flags = 3, rom_word = 0x1234;
        if (version >= 5) std::memcpy(expected.data() + 484, &zero, 4);
        if (version >= 7) std::memcpy(expected.data() + 604, &flags, 4);  // 0xC0B0
        // The description field is 32 bytes wide and its text 17 characters long. The chain holds
        // just one legacy image, so the five 16-byte fields from 520 to 599 must keep the fill
        // byte even at this version.
        if (version >= 8) {
            std::memcpy(expected.data() + 600, &rom_word, 4);
            std::fill_n(expected.begin() + 488, 32, 0);
            std::memcpy(expected.data() + 488, "legacy XBL v1.2.3", 17);
        }
        if (version >= 9) {
            const u8 mac[8] = {1, 2, 3, 4, 5, 6, 7, 8};
            std::memcpy(expected.data() + 624, mac, 8);
        }
        std::vector<u8> got(sizeof r);
        std::memcpy(got.data(), &r, sizeof r);
        // Comparing one byte at a time makes a failure name the offset, which leads straight to
        // the field in the table above.
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i], expected[i]) << "byte " << i;
        }
    }
    // The first NVRAM bytes 12 34 56 78 read back as the host word 0x12345678.
    F4Bench b(ReportImage());
    TV_8364_FW_INFO r = Sentinel(4);
    ASSERT_EQ(Get8364FwInfo(b.a, &r), TARVI_OK);
    EXPECT_EQ(r.nvram_cfg[0], 0x12345678u);
}

// The same text lies at 528 in each case and only the stored address differs. On the paged part
// 0x0400 has to become 528: the page number sits above bit 8, 0x0400 >> 9 = 2, and 2 pages of 264
// bytes make 528.
TEST(Family4FwInfo, TheBootCodeAddressFollowsTheFlash) {
    struct Case {
        const char* name;
        u32 rev;
        bool buffered;
        u32 stored;
    };
    const Case cases[] = {
        {"an 8396-class chip takes it as stored", kRev8396, true, 528},
        {"buffered flash: page 2, byte 0", kRevOther, true, 0x0400},
        {"flash without pages", kRevOther, false, 528},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::F4Image image;
        image.set_bytes(528, sim::F5RawTextImage("boot code 5.1"));
        image.set_boot_code(c.stored);
        F4Bench b(image, {.chip = {.chip_rev_id = c.rev, .buffered_flash = c.buffered}});
        TV_8364_FW_INFO r = Sentinel(1);
        ASSERT_EQ(Get8364FwInfo(b.a, &r), TARVI_OK);
        EXPECT_EQ(Text(r.bc_ver), "boot code 5.1");
        // Calls the translation directly, with 0x0400 whatever the case stored. It changes the
        // address only where the flash is buffered and the chip is not of the 8396 class;
        // otherwise 0x400 comes back.
        EXPECT_EQ(xlate_flash_virt_addr(b.a, 0x0400), c.buffered && c.rev != kRev8396 ? 528u : 0x400u);
    }
    // Without boot code the field keeps what the caller put there; a register that cannot be
    // read leaves it too.
    for (const bool fail : {false, true}) {
        sim::F4Image image;
        // The pass with 0 is the one without boot code. The other pass marks it present, so that
        // the failed register read is the only reason left for an untouched field.
        image.set_boot_code(528, fail ? 1 : 0);
        F4Bench b(image);
        if (fail) b.chip().fail_register_read(0);
        TV_8364_FW_INFO r = Sentinel(1);
        ASSERT_EQ(Get8364FwInfo(b.a, &r), TARVI_OK);
        // The fill byte is cast to char because char may be signed: 0xA5 then reads as -91 and
        // would not equal the unsigned 165.
        EXPECT_EQ(r.bc_ver[0], static_cast<char>(kSentinel));
    }
}

// A revision word holds the major number in its top four bits, the minor in the next four and the
// last part in the low byte: 0x2104 is 2.1.4 and 0x3107 is 3.1.7. The code type and, for type 3,
// the machine value pick the field.
TEST(Family4FwInfo, TheBootAgentsRomTexts) {
    using sim::RomImageLayout;
    struct Case {
        const char* name;
        std::vector<RomImageLayout> chain;
        size_t field;
        const char* text;
    };
    // In the rows with two images the first is a plain legacy one at 0x1000, and the text under
    // test comes from the second. This needs the reader to go on along the chain until the image
    // marked last.
    const Case cases[] = {
        {"legacy", {{.revision = 0x2104, .last = true}}, 488, "legacy XBL v2.1.4"},
        {"PCI 3.0 with CLP", {{.revision = 0x2104, .structure = 3, .clp = 0x40, .last = true}},
         488, "PCI30_CLP XBL v2.1.4"},
        {"PCI 3.0", {{.revision = 0x2104, .structure = 3, .last = true}}, 488,
         "PCI30 XBL v2.1.4"},
        {"code type 1", {{.revision = 0x1000}, {.code_type = 1, .revision = 0x3107, .last = true}},
         520, "v3.1.7"},
        {"EFI for IA-32",
         {{.revision = 0x1000}, {.code_type = 3, .machine = 0x014C, .revision = 0x4002, .last = true}},
         536, "v4.0.2"},
        {"EFI for Itanium",
         {{.revision = 0x1000}, {.code_type = 3, .machine = 0x0200, .revision = 0x4003, .last = true}},
         552, "v4.0.3"},
        {"EFI byte code",
         {{.revision = 0x1000}, {.code_type = 3, .machine = 0x0EBC, .revision = 0x4004, .last = true}},
         568, "v4.0.4"},
        {"EFI for x64 after a legacy image",
         {{.revision = 0x1000}, {.code_type = 3, .machine = 0x8664, .revision = 0x2005, .last = true}},
         584, "v2.0.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        F4Bench b(ReportImage({{0x10000000, sim::F5BootAgentChain(c.chain, 0x40, 0xBEEF)}}));
        TV_8364_FW_INFO r = Sentinel(8);
        ASSERT_EQ(Get8364FwInfo(b.a, &r), TARVI_OK);
        const char* field = reinterpret_cast<const char*>(&r) + c.field;
        // Only the description at 488 is 32 bytes wide; the other ROM fields have 16. The wrong
        // bound would cut the text or run into the next field.
        EXPECT_EQ(std::string(field, strnlen(field, c.field == 488 ? 32 : 16)), c.text);
        EXPECT_EQ(r.xbl_rom_word, 0xBEEFu);
        // This version follows the first image of the chain whatever comes after it, hence "1.0.0"
        // for the rows that start with 0x1000 even though their second image has another revision.
        EXPECT_EQ(Text(r.xbl_ver), c.chain[0].revision == 0x1000 ? "1.0.0" : "2.1.4");
    }
    // Before version 8 no ROM field is touched.
    F4Bench b(ReportImage({{0x10000000, sim::F5BootAgentChain({{.revision = 0x2104, .last = true}})}}));
    // Version 7 is the last one without the ROM fields. The plain version text is there from
    // version 1, so it must still be filled.
    TV_8364_FW_INFO r = Sentinel(7);
    ASSERT_EQ(Get8364FwInfo(b.a, &r), TARVI_OK);
    EXPECT_EQ(static_cast<u8>(r.xbl_rom_desc[0]), kSentinel);
    EXPECT_EQ(Text(r.xbl_ver), "2.1.4");
}

TEST(Family4FwInfo, TheLastEntryWinsAndAFailedReadEndsOnlyItsText) {
    {
        // The second entry of the type replaces the text of the first, and the third, with no
        // bytes, must not clear it again.
        F4Bench b(ReportImage({{0x20000000, sim::F5RawTextImage("first")},
                               {0x20000000, sim::F5RawTextImage("second")},
                               {0x20000000, {}}}));  // length 0: passed over
        TV_8364_FW_INFO r = Sentinel(1);
        ASSERT_EQ(Get8364FwInfo(b.a, &r), TARVI_OK);
        EXPECT_EQ(Text(r.type_20000000_ver), "second");
    }
    {
        F4Bench b(ReportImage({{0x20000000, sim::F5RawTextImage("failing")},
                               {0x00000000, sim::F5RawTextImage("type 0")}}));
        // The image starts at 0x400, so this fails one read inside it, at 1040, the offset the log
        // line gives. The report still succeeds: the text comes out empty and not as fill bytes,
        // and the next entry is read as usual.
        b.nvram().fail_at(0x410, EIO, 1, sim::Access::Read);
        LogCapture log;
        TV_8364_FW_INFO r = Sentinel(1);
        ASSERT_EQ(Get8364FwInfo(b.a, &r), TARVI_OK);
        EXPECT_EQ(Text(r.type_20000000_ver), "");
        EXPECT_EQ(Text(r.type_00000000_ver), "type 0");
        EXPECT_TRUE(log.has("fw_ver_string() V8364ReadEeprom() return 28, offset 1040\r\n"));
    }
    {
        // An image listed past the NVRAM's end is not read.
        sim::F4Image image = ReportImage({});
        // The entry is put in by hand because no image could be placed there: only 8 bytes remain
        // from 0x3FF8 to the end of the NVRAM.
        image.put_entry(0, 0, 0x20000000 | 0x40, kF4NvramSize - 8);
        F4Bench b(image);
        TV_8364_FW_INFO r = Sentinel(1);
        ASSERT_EQ(Get8364FwInfo(b.a, &r), TARVI_OK);
        EXPECT_EQ(Text(r.type_20000000_ver), "");
        // An EINVAL in the trace would mean that the read was tried and refused. Its absence shows
        // that the range is checked before the driver is asked.
        for (const std::string& d : b.m.trace_of("nvram")) EXPECT_EQ(d.find("EINVAL"), std::string::npos);
    }
}

// Rows with two things wrong settle the order. A bad magic value with version 10 and a bad
// bootstrap with version 0 both report corruption, so the version is looked at after them.
TEST(Family4FwInfo, TheHeaderIsCheckedBeforeTheVersion) {
    struct Case {
        const char* name;
        std::function<void(sim::F4Image&)> damage;
        u32 version;
        u32 status;
        const char* text;
    };
    const Case cases[] = {
        {"magic", [](sim::F4Image& i) { i.set_word(0, 0); }, 10, TARVI_EEPROM_CORRUPTED,
         "Get8364FwInfo() invalid EEPROM magic value\r\n"},
        {"bootstrap", [](sim::F4Image& i) { i.damage(sim::F4Region::Bootstrap); }, 0,
         TARVI_EEPROM_CORRUPTED, "Get8364FwInfo() Bootstrap checksum failed\r\n"},
        {"directory", [](sim::F4Image& i) { i.damage(sim::F4Region::Directory); }, 1,
         TARVI_EEPROM_CORRUPTED, "Get8364FwInfo() directory checksum failed\r\n"},
        {"version 0", [](sim::F4Image&) {}, 0, TARVI_UNSUPPORTED_VERSION,
         "Get8364FwInfo() return TARVI_UNSUPPORTED_VERSION\r\n"},
        {"version 10", [](sim::F4Image&) {}, 10, TARVI_UNSUPPORTED_VERSION, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::F4Image image = ReportImage();
        c.damage(image);
        F4Bench b(image);
        LogCapture log;
        TV_8364_FW_INFO r = Sentinel(c.version);
        EXPECT_EQ(Get8364FwInfo(b.a, &r), c.status);
        if (c.text != nullptr) {
            EXPECT_TRUE(log.has(c.text)) << log.text();
        }
        // A refused call must leave the caller's record as it was, whatever the reason.
        EXPECT_EQ(static_cast<u8>(r.bc_ver[0]), kSentinel);
    }
    F4Bench b(ReportImage());
    // The very first read fails here. That is reported as an I/O failure and not as a corrupted
    // NVRAM.
    b.nvram().fail_at(0, EIO, 1, sim::Access::Read);
    TV_8364_FW_INFO r = Sentinel(9);
    EXPECT_EQ(Get8364FwInfo(b.a, &r), TARVI_DRIVER_IO_FAILED);
}

// The low four bits of the link word give the speed and the bits from 4 up the number of lanes.
// 0x0082 is speed code 2 and 8 lanes, reported as 50 and 6. The 8329 class reports 25 and 5 for
// the same word, so its result does not come from the link.
TEST(Family4RunTime, TheLinkTheCapabilityBitsAndTheBus) {
    struct Case {
        const char* name;
        u32 rev;
        bool capable;
        std::optional<u32> shmem;
        u16 link;  // configuration word 0xBE
        u32 speed, width;
        u32 flag;  // supported_flag afterwards, from 0x0000FE3F
    };
    // The port's capability word 0xA000: bits 13-15 are 5, into bits 6-8.
    const Case cases[] = {
        {"8396 at 2.5 GT/s by four", kRev8396, true, std::nullopt, 0x0041, 25, 5, 0xFE3F | 0x2000 | 0x140},
        {"8396 at 5 GT/s by eight", kRev8396, true, 0x168000, 0x0082, 50, 6, 0xFE3F | 0x2000 | 0x140},
        {"8396 by sixteen", kRev8396, false, std::nullopt, 0x0101, 25, 8, (0xFE3F & ~0x2000u) | 0x140},
        {"8396 by three lanes", kRev8396, true, std::nullopt, 0x0033, 0, 0, 0xFE3F | 0x2000 | 0x140},
        {"8329 class", kRev8329, true, std::nullopt, 0x0082, 25, 5, 0xFE3F | 0x2000 | 0x140},
        {"another part", kRevOther, true, std::nullopt, 0x0082, 0, 0, 0xFE3F | 0x2000 | 0x140},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        F4Bench b(sim::F4Image(), {.function = 1,
                                   .chip = {.chip_rev_id = c.rev, .link_capable = c.capable,
                                            .shmem_base = c.shmem}});
        b.chip().set_port_caps(0xA000);
        b.chip().set_pcie_link(c.link);
        // Must follow the setting of the link word, because it takes copies of the configuration
        // space as it is at that moment.
        b.ReadPciDevices();
        b.a->supported_flag = 0xFE3F;
        ASSERT_EQ(Read8364QmdDrvInfo(b.a), TARVI_OK);
        EXPECT_EQ(b.a->pcie_speed, c.speed);
        EXPECT_EQ(b.a->pcie_width, c.width);
        // The bench stores 0x77 as the port number, so a 1 here was worked out by the routine from
        // the adapter itself.
        EXPECT_EQ(b.a->port_num, 1u);
        EXPECT_EQ(b.a->supported_flag, c.flag);
    }
}

// Each row lets a number of register reads succeed and fails the next one. Without a shared-memory
// base the routine logs the failure, still returns success and skips the capability bits; the
// first and the last read are the ones that end it with an error.
TEST(Family4RunTime, AFailedRegisterReadAndAMissingSharedMemoryBase) {
    struct Case {
        const char* name;
        int after;  // register reads that succeed first: 0x40C, 0x160000, 0x160004 + 4p, caps
        u32 status;
        bool caps_changed;
    };
    const Case cases[] = {
        {"the capability register", 0, TARVI_REG_READ_FAILED, false},
        {"the shared-memory signature", 1, TARVI_OK, false},
        {"the port's base", 2, TARVI_OK, false},
        {"the port's capability word", 3, TARVI_REG_READ_FAILED, false},
        {"none", 99, TARVI_OK, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        F4Bench b(sim::F4Image(), {.chip = {.chip_rev_id = kRevOther, .shmem_base = 0x168000}});
        b.chip().set_port_caps(0xE000);
        b.a->supported_flag = 0;
        b.chip().fail_register_read(c.after);
        LogCapture log;
        EXPECT_EQ(Read8364QmdDrvInfo(b.a), c.status);
        EXPECT_EQ(b.a->supported_flag & 0x1C0, c.caps_changed ? 0x1C0u : 0u);
        if (c.after == 1 || c.after == 2) {
            EXPECT_TRUE(log.has("Read8364QmdDrvInfo() Get8364ShareMemBaseAddr() failed(98)\r\n"));
        }
    }
}

TEST(Family4RunTime, TheBusOfTheNicInformationRecord) {
    struct Case {
        const char* name;
        u32 rev;
        u32 misc, clock;
        u32 mode, clk, width;
    };
    // In the status value 0x8 selects PCI-X, 0x4 the 66 MHz clock of plain PCI and 0x2 the 32-bit
    // width, so 0xA is 32-bit PCI-X. Of the clock value only the low digit counts: 0xF4 is taken
    // as code 4.
    const Case cases[] = {
        {"PCI-X at code 7", kRevOther, 0x8, 0x7, 2, 3, 2},
        {"PCI-X at code 2", kRevOther, 0xA, 0x2, 2, 5, 1},
        {"PCI-X at code 4", kRevOther, 0x8, 0xF4, 2, 2, 2},
        {"PCI-X at code 6", kRevOther, 0x8, 0x6, 2, 4, 2},
        {"PCI-X at another code", kRevOther, 0x8, 0x9, 2, 1, 2},
        {"PCI at 66 MHz, 32 bits", kRevOther, 0x6, 0, 1, 2, 1},
        {"PCI at 33 MHz", kRevOther, 0x0, 0, 1, 1, 2},
        {"an 8396-class part reports none", kRev8396, 0x8, 0x7, 0xEE, 0xEE, 0xEE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        F4Bench b(sim::F4Image(), {.chip = {.chip_rev_id = c.rev, .link_capable = false}});
        b.chip().set_misc_status(c.misc);
        b.chip().set_clock_control(c.clock);
        b.ReadPciDevices();
        b.a->supported_flag = 0x2000;
        TV_VTRL_NIC_INFO_EX info;
        std::memset(&info, 0xEE, sizeof info);
        ASSERT_EQ(W50GetVTRLNicInfo(&info, b.a, 0), TARVI_OK);
        // The mask lets one table column serve both outcomes: a small code where the field was
        // written, and 0xEE where the fill was left.
        EXPECT_EQ(info.bus_mode & 0xFF, c.mode);
        EXPECT_EQ(info.bus_clock & 0xFF, c.clk);
        EXPECT_EQ(info.bus_width & 0xFF, c.width);
        EXPECT_EQ(info.pci_bus, 0xEEEEEEEEu);
        EXPECT_EQ(b.a->supported_flag, 0u);  // bit 30 of 0x40C is set
    }
    F4Bench b;
    b.chip().fail_register_read(0);
    TV_VTRL_NIC_INFO_EX info{};
    EXPECT_EQ(W50GetVTRLNicInfo(&info, b.a, 0), TARVI_REG_READ_FAILED);
}

TEST(Family4FwInfo, TheExportedFrameChecksInItsOrder) {
    {
        // Only a machine exists in this block. Without the bench the library does not count as
        // initialised, and that is reported before the handle is looked up.
        sim::Machine m;
        TV_8364_FW_INFO r = Sentinel(1);
        EXPECT_EQ(TarviGet8364FwInfo(1, &r), TARVI_TARVI_NOT_INITIALIZED);
    }
    F4Bench b(ReportImage(), {.handle = 1});
    AddTo(tarvi.phy_list, {{"eth7", 2}});  // an admitted family 2 driver
    TV_8364_FW_INFO r = Sentinel(9);
    EXPECT_EQ(TarviGet8364FwInfo(9, &r), TARVI_INVALID_HANDLE);
    // Each call carries a later error as well, to fix the order. The null record loses to the
    // unsupported adapter here, and below it wins over the interface that is down.
    EXPECT_EQ(TarviGet8364FwInfo(2, nullptr), TARVI_NOT_SUPPORTED_NIC);
    b.port().interface().flags &= ~IFF_UP;
    b.m.net().publish();
    EXPECT_EQ(TarviGet8364FwInfo(1, nullptr), TARVI_INVALID_PARAMETER);
    LogCapture log;
    EXPECT_EQ(TarviGet8364FwInfo(1, &r), TARVI_DEVICE_NOT_UP);
    EXPECT_TRUE(log.has("TarviGet8364FwInfo() The device is not up and running, can't access "
                        "NVRAM through Ethtool.\r\n"));
    b.port().interface().flags |= IFF_UP;
    b.m.net().publish();
    // With the interface up the call gets as far as opening the session, which refuses the bench's
    // own driver, vfx2 1.4.2.
    EXPECT_EQ(TarviGet8364FwInfo(1, &r), TARVI_NOT_SUPPORTED_DRV);
    EXPECT_TRUE(log.has("TarviGet8364FwInfo() TarviInitDiag() failed (131)\r\n"));
    EXPECT_TRUE(log.has("Enter TarviGet8364FwInfo()\r\n"));
    EXPECT_EQ(static_cast<u8>(r.bc_ver[0]), kSentinel);
    // A session that failed to open must leave nothing behind: no mutex, socket, descriptor or
    // mapping, and no access to the NVRAM.
    EXPECT_EQ(tarvi.phy_list.head->hMutex, -1);
    EXPECT_EQ(tarvi.phy_list.head->sock_fd, -1);
    EXPECT_EQ(b.m.open_descriptors(), 0);
    EXPECT_EQ(b.m.open_mappings(), 0);
    EXPECT_TRUE(b.m.trace_of("nvram").empty());
}
