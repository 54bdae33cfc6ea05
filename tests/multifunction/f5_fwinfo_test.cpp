// The family 5 firmware report: the fields of each record version, the precedence of MFW2,
// the header checks and failures, and the exported frame.
#include "multifunction/f5_fwinfo.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "f5_bench.h"
#include "support/log_capture.h"
#include "support/registry.h"

namespace {

using sim::F5Words;

// The least size of a record of each version.
size_t LeastSize(u32 version) {
    // Indexed by version, so version must be 0 to 9; entry 0 is a filler. Versions 7 and 8 share
    // 784 bytes because the version 7 word at 780 lies behind the fields that version 8 adds at
    // 696 to 779. A version 7 report therefore has a gap there that must keep the caller's bytes.
    static const size_t sizes[] = {0, 148, 516, 584, 696, 696, 696, 784, 784, 792};
    return sizes[version];
}

// A record of exactly its version's least size, filled with a sentinel, in memory of its own
// so that a write past it is caught.
struct Record {
    // A size of 0 means the version's least size. A version outside LeastSize's table needs an
    // explicit size, and then the table is not consulted. The version goes into the first four
    // bytes, where the routine under test looks for it.
    explicit Record(u32 version, size_t size = 0)
        : bytes(static_cast<u8*>(std::malloc(size != 0 ? size : LeastSize(version)))),
          size(size != 0 ? size : LeastSize(version)) {
        // Inside the constructor plain size is the parameter, which is 0 by default; this->size is
        // the resolved length.
        std::memset(bytes.get(), 0xA5, this->size);
        std::memcpy(bytes.get(), &version, 4);
    }
    // The struct may be longer than the allocation, so fields beyond the version's least size must
    // not be read through this pointer.
    TV_83620_FW_INFO* get() { return reinterpret_cast<TV_83620_FW_INFO*>(bytes.get()); }
    std::vector<u8> all() const { return {bytes.get(), bytes.get() + size}; }
    // The record's bytes by offset: its fields lie past the end of a smaller version's record.
    std::string text(size_t at) const {
        // Stops at 16 bytes, since a field still holding the sentinel has no terminator. A longer
        // field, such as the 32 bytes at 584, is cut to its first 16 characters.
        const char* p = reinterpret_cast<const char*>(bytes.get()) + at;
        return std::string(p, strnlen(p, 16));
    }
    u8 byte(size_t at) const { return bytes.get()[at]; }
    // Copied out bytewise, so the offset needs no alignment.
    u32 word(size_t at) const {
        u32 v;
        std::memcpy(&v, bytes.get() + at, 4);
        return v;
    }
    // The bytes come from malloc, so they must go back through free and not through delete.
    struct Free {
        void operator()(u8* p) const { std::free(p); }
    };
    // Declared before size and therefore initialised first, which is why its initialiser works
    // from the constructor's parameters and not from the member.
    std::unique_ptr<u8, Free> bytes;
    size_t size;
};

// Every field of the record: offset, size, the version it comes with, and what the image below
// gives it (nullptr: the image has nothing for it, so it keeps the caller's bytes).
struct FieldCase {
    size_t offset, size;
    u32 from;
    const char* text;
};
const FieldCase kFields[] = {
    {4, 16, 1, "BC1 7.10.4"},        {20, 16, 1, "BC2 v7.8.9"},       {36, 16, 1, "v1.2.52"},
    {52, 16, 1, "Rev 7"},            {68, 16, 1, "IPMI 2.1"},         {84, 16, 1, "iSCSI boot 7.14"},
    {100, 16, 1, "iSCSI prog 1.0"},  {116, 16, 1, "v1.2"},            {132, 16, 1, "v2.3"},
    {148, 16, 2, "NCSI ELIB 9"},     {164, 16, 2, "L2T 3.4.256"},     {180, 16, 2, "L2C 1.0.2"},
    {196, 16, 2, "L2X 7.2.51 opt"},  {212, 16, 2, "L2U 9.0.1"},       {484, 16, 2, "2.10.4"},
    {500, 16, 2, "NCSI CMN 1.2.3."}, {516, 16, 3, "FCoE boot 3.1"},   {532, 16, 3, "FCoE prog 3.2"},
    {548, 16, 3, "v3.1"},            {564, 16, 3, "v3.2"},            {584, 32, 4, "legacy XBL v1.2.52"},
    {616, 16, 4, nullptr},           {632, 16, 4, nullptr},           {648, 16, 4, nullptr},
    {664, 16, 4, nullptr},           {680, 16, 4, "v2.1.5"},          {700, 16, 8, "v4.1"},
    {716, 16, 8, "v4.2"},            {732, 16, 8, "v5.1"},            {748, 16, 8, "v5.2"},
    {764, 16, 8, "v6.5.4"},
};
// Eight bytes as reported at offset 784: two zero bytes followed by the six of the address.
const u8 kBackupMac[8] = {0x00, 0x00, 0x00, 0x10, 0x18, 0xBA, 0xCC, 0x01};

sim::F5Image ReportImage() {
    sim::F5Image i(true, kNvramSize);
    i.add_image(0, sim::kF5TypeBC2, 0x4000, sim::F5RawTextImage("BC2 v7.8.9"));
    i.add_image(1, sim::kF5TypeIpmi, 0x4040, sim::F5RawTextImage("IPMI 2.1"));
    // A chain of two images. Revision 0x1234 reads as v1.2.52: one hex digit, one hex digit, then
    // the low byte 0x34 in decimal. In the same way 0x2105 gives the v2.1.5 expected at 680. The
    // 0xBEEF passed here is the word expected at 696.
    i.add_image(2, sim::kF5TypeXBL, 0x5000,
                sim::F5BootAgentChain({{.code_type = 0, .revision = 0x1234},
                                       {.code_type = 3, .machine = 0x8664, .revision = 0x2105,
                                        .last = true}},
                                      0x62, 0xBEEF));
    i.add_image(3, sim::kF5TypeModulesPn, 0x4080, F5Words({7}));
    i.add_image(4, sim::kF5TypeIBCprg, 0x40C0, sim::F5EmbeddedTextImage("iSCSI prog 1.0"));
    // The top byte is the major and the next the minor number: 0x02030000 becomes v2.3 at offset
    // 132, and 0x01020000 in the next line becomes v1.2 at 116.
    i.add_image(5, sim::kF5TypeIBCfg2, 0x4140, F5Words({0x02030000}));
    i.add_image(6, sim::kF5TypeIBCfg, 0x4180, F5Words({0x01020000}));
    // Longer than its field on purpose: the report keeps "iSCSI boot 7.14", which is 15 characters
    // and a terminator.
    i.add_image(7, sim::kF5TypeIscsiB, 0x4200,
                sim::F5EmbeddedTextImage("iSCSI boot 7.14.5 build 1234", 0x20, 0x86DD));
    // Byte 3 is the major, byte 2 the minor, and bytes 0 and 1 form the last number with byte 0
    // high: 01 00 04 03 gives 3.4.256.
    i.add_image(8, sim::kF5TypeL2T, 0x4280, {0x01, 0x00, 0x04, 0x03, 0, 0, 0, 0});
    i.add_image(9, sim::kF5TypeL2C, 0x42C0, {0x00, 0x02, 0x00, 0x01, 0, 0, 0, 0});
    // Gives 7.2.51, as 0x33 is 51. The 1 in the last byte goes with the " opt" suffix; the
    // neighbouring entries have 0 there and no suffix.
    i.add_image(10, sim::kF5TypeL2X, 0x4300, {0x00, 0x33, 0x02, 0x07, 0, 0, 0, 1});
    i.add_image(11, sim::kF5TypeL2U, 0x4340, {0x00, 0x01, 0x00, 0x09, 0, 0, 0, 0});
    i.add_image(12, sim::kF5TypeNcsiCmn, 0x4380, sim::F5RawTextImage("NCSI CMN 1.2.3.4"));
    i.add_image(13, sim::kF5TypeNcsiElib, 0x43C0, sim::F5RawTextImage("NCSI ELIB 9"));
    i.add_extended_directory(0x1000);
    i.add_ext_image(0, sim::kF5TypeFcoeB, 0x4400, sim::F5EmbeddedTextImage("FCoE boot 3.1"));
    i.add_ext_image(1, sim::kF5TypeFebCprg, 0x4480, sim::F5EmbeddedTextImage("FCoE prog 3.2"));
    i.add_ext_image(2, sim::kF5TypeFebCfg, 0x4500, F5Words({0x03010000}));
    i.add_ext_image(3, sim::kF5TypeFebCfg2, 0x4540, F5Words({0x03020000}));
    i.add_ext_image(4, sim::kF5TypeVpd, 0x4580, F5Words({5}));
    i.add_ext_image(5, sim::kF5TypeIBCfg3, 0x45C0, F5Words({0x04010000}));
    i.add_ext_image(6, sim::kF5TypeIBCfg4, 0x4600, F5Words({0x04020000}));
    i.add_ext_image(7, sim::kF5TypeFebCfg3, 0x4640, F5Words({0x05010000}));
    i.add_ext_image(8, sim::kF5TypeFebCfg4, 0x4680, F5Words({0x05020000}));
    // The version is read from the end backwards: bytes 19, 18 and 17 hold 6, 5 and 4, which gives
    // v6.5.4 at offset 764.
    std::vector<u8> t908(20, 0);
    t908[17] = 4;
    t908[18] = 5;
    t908[19] = 6;
    i.add_ext_image(9, sim::kF5Type90800003, 0x46C0, t908);
    // The first boot code has no directory entry here; it is found through the address and length
    // set in the next line.
    i.set_bytes(0x4700, sim::F5RawTextImage("BC1 7.10.4"));
    i.set_boot_code(0x4700, 8);
    // Marks the first and the last of the 64 configuration words: 1344 + 63 * 4 = 1596. A copy
    // that is short or shifted by a word would miss one of them.
    i.set_word(1344, 0x12345678);
    i.set_word(1596, 0xCAFEF00D);
    i.set_backup_mac({kBackupMac[0], kBackupMac[1], kBackupMac[2], kBackupMac[3], kBackupMac[4],
                      kBackupMac[5], kBackupMac[6], kBackupMac[7]});
    return i;
}

// What a version's report holds: the fields of that version and below as the image gives
// them, everything else as the caller left it.
std::vector<u8> Expected(u32 version) {
    // Starts from the same sentinel as Record, so bytes that no rule below writes are expected to
    // be untouched.
    std::vector<u8> r(LeastSize(version), 0xA5);
    std::memcpy(r.data(), &version, 4);
    // Copies a value only when it fits whole in the version's record.
    auto put = [&](size_t at, const void* p, size_t n) {
        if (at + n <= r.size()) std::memcpy(r.data() + at, p, n);
    };
    for (const FieldCase& f : kFields) {
        if (f.from > version || f.text == nullptr) continue;
        // The rest of a text field is expected to be zero, not sentinel, so the padding is checked
        // as well.
        std::vector<char> text(f.size, 0);
        std::memcpy(text.data(), f.text, std::strlen(f.text));
        put(f.offset, text.data(), f.size);
    }
    if (version >= 4) {
        for (u32 i = 0; i < 64; ++i) {
            // The block of 64 words occupies 228 to 483; the words between the two marked ones are
            // zero in the image.
            const u32 w = i == 0 ? 0x12345678u : i == 63 ? 0xCAFEF00Du : 0u;
            put(228 + 4 * i, &w, 4);
        }
    }
    const u32 one = 1, rom_word = 0xBEEF, ip_mode = 2;
    // Each word has its own first version. For version 7 the word at 780 is filled, while 696 to
    // 779 stay 0xA5, because the fields there begin with version 8.
    if (version >= 3) put(580, &one, 4);
    if (version >= 8) put(696, &rom_word, 4);
    if (version >= 7) put(780, &ip_mode, 4);
    if (version >= 9) put(784, kBackupMac, 8);
    return r;
}

}  // namespace

TEST(Family5FwInfo, EachVersionFillsItsFieldsAndLeavesTheRest) {
    for (u32 version = 1; version <= 9; ++version) {
        SCOPED_TRACE(version);
        F5Bench b(kRevM2, ReportImage());
        ADAPTER* a = b.Port(0, "eth0");
        Record r(version);
        ASSERT_EQ(Get83620FwInfo(a, r.get()), TARVI_OK);
        const std::vector<u8> got = r.all();
        const std::vector<u8> want = Expected(version);
        for (size_t i = 0; i < got.size(); ++i) {
            // Stops at the first wrong byte, whose index can be looked up in kFields.
            ASSERT_EQ(got[i], want[i]) << "byte " << i;
        }
        EXPECT_EQ(F5FwInfoSize(version), LeastSize(version));
    }
}

TEST(Family5FwInfo, VersionsOutsideOneToNineAnswer54AfterTheHeaderChecks) {
    for (u32 version : {0u, 10u}) {
        F5Bench b(kRevM2, ReportImage());
        ADAPTER* a = b.Port(0, "eth0");
        // Version 10 has no entry in LeastSize, so the record is made with version 0 and the
        // largest size, and the version word is then overwritten.
        Record r(0, 792);
        std::memcpy(r.bytes.get(), &version, 4);
        const std::vector<u8> before = r.all();
        LogCapture log;
        EXPECT_EQ(Get83620FwInfo(a, r.get()), TARVI_UNSUPPORTED_VERSION);
        EXPECT_TRUE(log.has("Get83620FwInfo() return TARVI_UNSUPPORTED_VERSION\r\n"));
        EXPECT_EQ(r.all(), before);
    }
    // With a damaged directory, version 0 answers corrupted rather than unsupported: the header
    // checks come before the version check.
    sim::F5Image bad = ReportImage();
    bad.damage(sim::F5Region::Directory);
    F5Bench b(kRevM2, bad);
    ADAPTER* a = b.Port(0, "eth0");
    Record r(0, 792);
    EXPECT_EQ(Get83620FwInfo(a, r.get()), TARVI_EEPROM_CORRUPTED);
}

TEST(Family5FwInfo, Mfw2TakesTheNcsiFieldAndBc2ComesLast) {
    struct Case {
        bool bc2;
        const char* bc2_text;
    };
    for (const Case& c : {Case{true, "BC2 v7.8.9"}, Case{false, "MFW2 1.1.1"}}) {
        sim::F5Image image = ReportImage();
        image.add_ext_image(10, sim::kF5TypeMfw2, 0x4800, sim::F5RawTextImage("MFW2 1.1.1"));
        // Blanks directory slot 0, where ReportImage puts BC2. Without BC2 the MFW2 text takes the
        // field at 20 as well as the one at 148.
        if (!c.bc2) image.put_entry(0, 0, 0, 0);
        F5Bench b(kRevM2, image);
        ADAPTER* a = b.Port(0, "eth0");
        Record r(3);
        ASSERT_EQ(Get83620FwInfo(a, r.get()), TARVI_OK);
        EXPECT_EQ(r.text(20), c.bc2_text);
        // The image also has an NCSI ELIB text for this field, and MFW2 wins over it. The NCSI CMN
        // field at 500 is then not written at all, though its image is present.
        EXPECT_EQ(r.text(148), "MFW2 1.1.1");
        EXPECT_EQ(r.byte(500), 0xA5);  // not touched
    }
}

TEST(Family5FwInfo, ABootCodeOfLengthZeroLeavesItsField) {
    sim::F5Image image = ReportImage();
    // The address stays and just the length becomes zero. The field at 4 keeps the sentinel, and
    // the report still goes on to BC2.
    image.set_boot_code(0x4700, 0);
    F5Bench b(kRevM2, image);
    ADAPTER* a = b.Port(0, "eth0");
    Record r(1);
    ASSERT_EQ(Get83620FwInfo(a, r.get()), TARVI_OK);
    EXPECT_EQ(r.byte(4), 0xA5);
    EXPECT_EQ(r.text(20), "BC2 v7.8.9");
}

TEST(Family5FwInfo, ARomChainLeavingTheNvramEndsItsWalk) {
    sim::F5Image image = ReportImage();
    // The chain starts at 0xFE00 and its one image is not marked as the last, so following it
    // further would lead out of the 0x10000 bytes of NVRAM.
    const u32 at = kNvramSize - 512;
    image.add_image(2, sim::kF5TypeXBL, at, sim::F5BootAgentChain({{.revision = 0x0203}}));
    F5Bench b(kRevM2, image);
    ADAPTER* a = b.Port(0, "eth0");
    Record r(4);
    ASSERT_EQ(Get83620FwInfo(a, r.get()), TARVI_OK);
    EXPECT_EQ(r.text(36), "v0.2.3");
    // The field holds the whole text, but text() returns 16 characters, which cuts the final 3 of
    // v0.2.3.
    EXPECT_EQ(r.text(584), "legacy XBL v0.2.");
    // No request went past the NVRAM's end.
    for (const std::string& chunk : b.m.trace_of("nvram")) {
        EXPECT_EQ(chunk.find("EINVAL"), std::string::npos) << chunk;
    }
}

TEST(Family5FwInfo, FailuresAnswerTheirCodesWithWhatWasFilledBefore) {
    using R = sim::F5Region;
    const std::pair<R, const char*> headers[] = {
        {R::Bootstrap, "Get83620FwInfo() Bootstrap checksum failed\r\n"},
        {R::Directory, "Get83620FwInfo() directory checksum failed\r\n"},
    };
    for (auto [region, text] : headers) {
        sim::F5Image image = ReportImage();
        image.damage(region);
        F5Bench b(kRevM2, image);
        ADAPTER* a = b.Port(0, "eth0");
        LogCapture log;
        Record r(9);
        EXPECT_EQ(Get83620FwInfo(a, r.get()), TARVI_EEPROM_CORRUPTED);
        EXPECT_TRUE(log.has(text));
    }
    {
        F5Bench b(kRevM2, ReportImage());
        ADAPTER* a = b.Port(0, "eth0");
        // Makes the driver query itself fail, with the NVRAM intact; the answer is nevertheless
        // the corrupted code.
        b.port().interface().fail["ETHTOOL_GDRVINFO"] = EIO;
        LogCapture log;
        Record r(9);
        EXPECT_EQ(Get83620FwInfo(a, r.get()), TARVI_EEPROM_CORRUPTED);
        EXPECT_TRUE(log.has("Get83620FwInfo(): failed to get driver info\r\n"));
    }
    {
        // The configuration block fails after the backup MAC was read.
        F5Bench b(kRevM2, ReportImage());
        ADAPTER* a = b.Port(0, "eth0");
        b.nvram().fail_at(1344, EIO, 1, sim::Access::Read);
        LogCapture log;
        Record r(9);
        EXPECT_EQ(Get83620FwInfo(a, r.get()), TARVI_DRIVER_IO_FAILED);
        EXPECT_TRUE(log.has("Get83620FwInfo() V83620ReadEeprom() return 28, offset 1344\r\n"));
        // The backup MAC is already in the record while the boot code field is not, which pins the
        // order: backup MAC, configuration block, then the version texts.
        EXPECT_EQ(std::memcmp(r.bytes.get() + 784, kBackupMac, 8), 0);
        EXPECT_EQ(r.byte(4), 0xA5);
    }
    {
        // A version text that cannot be read: the extended directory's first image.
        F5Bench b(kRevM2, ReportImage());
        ADAPTER* a = b.Port(0, "eth0");
        // The FCoE boot image lies at 0x4400, so this fails a read four bytes into it.
        b.nvram().fail_at(0x4404, EIO, 1, sim::Access::Read);
        LogCapture log;
        Record r(3);
        EXPECT_EQ(Get83620FwInfo(a, r.get()), TARVI_DRIVER_IO_FAILED);
        EXPECT_TRUE(log.has("Get83620FwInfo() common_nvm_fw_ver_string() 28\r\n"));
        // The word reads 1 in a full report and would be 0xA5A5A5A5 if untouched; 0 shows that it
        // was cleared and the walk ended early.
        EXPECT_EQ(r.word(580), 0u);  // cleared before the walk
    }
}

TEST(Family5FwInfo, TheExportedFrameChecksInItsOrder) {
    // A bare machine without F5Bench, so nothing has marked the library as initialised, and that
    // answer comes first.
    sim::Machine m;
    TV_83620_FW_INFO info{};
    info.version = 1;
    EXPECT_EQ(TarviGet83620FwInfo(1, &info), TARVI_TARVI_NOT_INITIALIZED);
}

TEST(Family5FwInfo, AFamily5RecordReachesTheSessionAndIsRefusedThere) {
    F5Bench b(kRevM2, ReportImage());
    b.Port(0, "eth0", std::nullopt, 1);
    AddTo(tarvi.phy_list, {{"eth7", 2}});  // an admitted family 2 driver
    TV_83620_FW_INFO info{};
    info.version = 9;
    // Handle 9 is in neither record, handle 2 is the family 2 port, and handle 1 is the family 5
    // port, here with a null record.
    EXPECT_EQ(TarviGet83620FwInfo(9, &info), TARVI_INVALID_HANDLE);
    EXPECT_EQ(TarviGet83620FwInfo(2, &info), TARVI_NOT_SUPPORTED_NIC);
    EXPECT_EQ(TarviGet83620FwInfo(1, nullptr), TARVI_INVALID_PARAMETER);
    // No interface-up check: a family 5 port that is down reaches the session as well.
    b.port().interface().flags &= ~IFF_UP;
    b.m.net().publish();
    LogCapture log;
    EXPECT_EQ(TarviGet83620FwInfo(1, &info), TARVI_NOT_SUPPORTED_DRV);
    EXPECT_TRUE(log.has("TarviGet83620FwInfo() TarviInitDiag() failed (131)\r\n"));
    // The refused session leaves the record with no mutex or socket, and the checks below find no
    // descriptor or mapping open and no NVRAM access.
    EXPECT_EQ(tarvi.phy_list.head->hMutex, -1);
    EXPECT_EQ(tarvi.phy_list.head->sock_fd, -1);
    EXPECT_EQ(b.m.open_descriptors(), 0);
    EXPECT_EQ(b.m.open_mappings(), 0);
    EXPECT_TRUE(b.m.trace_of("nvram").empty());
}
