// The firmware information of the exported interface: what each record version gets from a full
// legacy NVRAM, the refused versions and damaged headers, self-boot and OTP parts, the sessions
// the calls open, and the write of the manufacturing block.
#include <gtest/gtest.h>

#include <net/if.h>

#include <cerrno>
#include <tuple>
#include <string>
#include <vector>

#include "nvram/firmware_fixture.h"
#include "sim/selfboot_image.h"
#include "support/log_capture.h"
#include "tarvi.h"

namespace {

// The one handle the registry lists here, so kHandle + 1 serves as a handle no port answers to.
constexpr u32 kHandle = 1;

// A kr3 port listed in the registry with the handle, its NVRAM holding image.
struct InfoBench {
    // Opens the port for one chip and one NVRAM kind, then loads the image. The handle passed to
    // b.Port is what lets the exported calls, which take only a handle, find this port.
    InfoBench(u32 chip, const std::vector<u8>& image, sim::NvramKind kind)
        : nv(b.AddNvram(kind, chip)), a(b.Port(Path::Kr3, 0, "eth0", chip, kHandle)) {
        Load(image);
    }
    InfoBench(u32 chip, const std::vector<u8>& image) : InfoBench(chip, image, KindFor(chip)) {}
    // Takes its own copy because it pads the image with 0xFF up to the size of the part. Clearing
    // the trace afterwards means that whatever Chunks() reports later comes from the calls under
    // test; the checks for an empty trace rely on this.
    void Load(std::vector<u8> image) {
        image.resize(nv.size(), 0xFF);
        nv.load(0, image);
        b.m.clear_trace();
    }
    // Keeps the traced requests that begin with SEEPROM, the NVRAM writes, in the order they were
    // made. Tests that tolerate reads but no writes check this and not Chunks().
    std::vector<std::string> Writes() const {
        std::vector<std::string> out;
        for (const std::string& c : b.Chunks())
            if (c.rfind("SEEPROM", 0) == 0) out.push_back(c);
        return out;
    }
    // Must stay declared before nv and a: members are initialised in declaration order, and both
    // of them are obtained from the bench.
    Bench b;
    sim::Nvram& nv;
    ADAPTER* a;  // the listed record
    LogCapture log;
};

// What TarviGetFirmwareInfo leaves in a pattern-filled record of the version, from the full
// image, built field by field from the images' own contents.
TV_FW_INFO Expected(u32 v, const FullFirmware& f) {
    // Starting from the pattern makes each field a version does not reach part of the expectation.
    // If a version 3 call filled a version 4 field, the byte compare would show it.
    TV_FW_INFO r = PatternRecord(v);
    std::memcpy(r.nvram, f.image.data(), sizeof r.nvram);
    // Ten characters and six written NULs make exactly the 16 bytes copied.
    std::memcpy(r.bootcode_version, "5719-v1.42\0\0\0\0\0\0", 16);
    auto text = [](char (&field)[16], const char* t) { std::memcpy(field, Padded(t).data(), 16); };
    // The text comes from the ROM and not from the agent's own 17.4.2. The high digits of 0x2185
    // give 2 and 1; as the agent's major is above 15, bit 7 of the low byte adds 16 to the major
    // and the other seven bits are the build: 18, 1, 5.
    if (v >= 2) text(r.bootagent_version, "v18.1.5");  // the legacy ROM's revision 0x2185
    if (v >= 3) r.sw_selfboot = 0;
    if (v >= 4) {
        text(r.type9_version, "PXE 2.1");
        text(r.type6_version, "UNDI 3.4");
    }
    if (v >= 5) r.hw_selfboot = 0;
    if (v >= 6) {
        text(r.mgmt_fw_version, "APE 1.2.3.4");  // slot 4 comes after slot 1's "ASF 6.02"
        // Bits are OR-ed into what the caller passed, so the pattern survives and the result is
        // 0x5C5C5C5F. "ASF 6.02" brings 1 and 2, slot 4's kind 6 brings 16. Slot 6 has kind 2 but
        // adds no 32, since type 24 only supplies ape_name.
        r.fw_kind = 0x5C5C5C5C | 1 | 2 | 16;
    }
    if (v >= 7) r.selfboot2 = 1;
    // Zero because the full image has no extended VPD entry in its directory.
    if (v >= 8) r.ext_vpd = 0;
    // A plain 3, not the pattern with bits added: unlike fw_kind, this field is cleared before the
    // directory walk ORs into it.
    if (v >= 10) r.ip_mode = 3;
    // The image has no iSCSI configuration for port 1 and no EFI image for the other machine
    // types, so iscsi_version[1] and those EFI texts are left out here and must keep the pattern.
    if (v >= 11) {
        text(r.efi_x64_version, "v3.2.4");
        r.bootagent_info = 0x5A01;
        text(r.iscsi_version[0], "v2.05");
        text(r.iscsi_version[2], "v3.01");
        text(r.iscsi_version[3], "v3.02");
        // A 32-byte field, which the text helper cannot take because its parameter is a reference
        // to exactly 16 chars. PCI data revision 3 gives "PCI30", the CLP entry "_CLP", then
        // follow the product and the agent text.
        std::memcpy(r.bootagent_kind, Padded("PCI30_CLP iPXE v18.1.5", 32).data(), 32);
        text(r.optionrom1_version, "v1.1.3");
        text(r.type136_version, "v7.8.9");
        text(r.ape_name, "NCSI 9.8");
    }
    return r;
}

TEST(FirmwareInfo, EachVersionGetsItsFieldsFromAFullLegacyImage) {
    const FullFirmware f = FullFirmwareNvram();
    InfoBench s(kDuMor, f.image);
    for (u32 v = 1; v <= 11; ++v) {
        SCOPED_TRACE(v);
        TV_FW_INFO r = PatternRecord(v);
        ASSERT_EQ(TarviGetFirmwareInfo(kHandle, &r), TARVI_OK) << s.log.text();
        const TV_FW_INFO want = Expected(v, f);
        // Field by field first, for a readable failure, then every byte.
        EXPECT_EQ(Field(r.bootagent_version), Field(want.bootagent_version));
        EXPECT_EQ(Field(r.mgmt_fw_version), Field(want.mgmt_fw_version));
        EXPECT_EQ(Field(r.bootagent_kind), Field(want.bootagent_kind));
        EXPECT_EQ(r.fw_kind, want.fw_kind);
        EXPECT_EQ(r.ip_mode, want.ip_mode);
        EXPECT_EQ(std::memcmp(&r, &want, sizeof r), 0);
    }
    EXPECT_TRUE(s.log.has("Enter TarviGetFirmwareInfo()"));
    EXPECT_TRUE(s.log.has("TarviGetFirmwareInfo() return() TARVI_OK"));
}

TEST(FirmwareInfo, RefusedVersionsAndDamagedHeaders) {
    const FullFirmware f = FullFirmwareNvram();
    InfoBench s(kDuMor, f.image);
    // The value just below the accepted range of 1 to 11, the one just above it, and the largest a
    // u32 can hold.
    for (u32 v : {0u, 12u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(v);
        TV_FW_INFO r = PatternRecord(v);
        EXPECT_EQ(TarviGetFirmwareInfo(kHandle, &r), TARVI_UNSUPPORTED_VERSION);
        TV_FW_INFO want = PatternRecord(v);
        // Even a refused version has its NVRAM copy and boot code text cleared: 512 + 16 bytes,
        // starting after the 4-byte version. The rest of the record keeps the pattern.
        std::memset(want.nvram, 0, 528);  // bytes 4-531
        EXPECT_EQ(std::memcmp(&r, &want, sizeof r), 0);
    }
    EXPECT_TRUE(s.log.has("TarviGetFirmwareInfo() return TARVI_UNSUPPORTED_VERSION"));
    // The version is refused before any NVRAM request; the trace was last cleared when the bench
    // loaded its image.
    EXPECT_TRUE(s.b.Chunks().empty());

    struct Case {
        sim::HeaderField field;
        const char* line;
    };
    // Each checksum is broken from both sides, once in the bytes it covers and once in the stored
    // value. Either way the two disagree, so the same line is expected.
    const Case cases[] = {
        {sim::HeaderField::Magic, "TarviGetFirmwareInfo() bad bootstrap magic value."},
        {sim::HeaderField::BootstrapBody, "TarviGetFirmwareInfo() bad bootstrap checksum."},
        {sim::HeaderField::BootstrapChecksum, "TarviGetFirmwareInfo() bad bootstrap checksum."},
        {sim::HeaderField::ManufacturingBody, "TarviGetFirmwareInfo() bad manufact checksum."},
        {sim::HeaderField::ManufacturingChecksum, "TarviGetFirmwareInfo() bad manufact checksum."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<u8> img = f.image;
        sim::DamageField(img, c.field);
        s.Load(img);
        // Neighbouring cases expect the same line, so without this a case could pass on the line
        // its predecessor logged.
        s.log.clear();
        TV_FW_INFO r = PatternRecord(11);
        EXPECT_EQ(TarviGetFirmwareInfo(kHandle, &r), TARVI_EEPROM_CORRUPTED);
        EXPECT_TRUE(s.log.has(c.line)) << s.log.text();
        EXPECT_TRUE(s.log.has("TarviGetFirmwareInfo(): return 58"));
        // The NVRAM copy is kept; no text was made.
        EXPECT_EQ(std::vector<u8>(r.nvram, r.nvram + 512), std::vector<u8>(img.begin(), img.begin() + 512));
        // NULs, not the pattern: this text was cleared together with the NVRAM copy before the
        // header was checked. The fields after it were not reached.
        EXPECT_EQ(Field(r.bootcode_version), std::string(16, '\0'));
        EXPECT_EQ(Field(r.bootagent_version), Patterned());
        EXPECT_EQ(r.sw_selfboot, 0x5C5C5C5Cu);
    }
}

TEST(FirmwareInfo, SelfbootImagesGiveTheirFlagsAndText) {
    sim::SwSelfbootSetup setup;
    setup.major = 2;
    setup.minor = 4;
    setup.letter = 1;
    struct Case {
        const char* name;
        u32 chip;
        std::vector<u8> image;
        u32 sw, hw;
        std::string text;
        u32 format;
    };
    // Minors print as two digits and letter 1 as "a", so 2, 4, 1 reads "sb 2.04a"; the hardware
    // text has two spaces after its prefix. Only the software image sets the format, hence the
    // pattern in the hardware row.
    const Case cases[] = {
        {"software", sim::chips::k8347, sim::SwSelfbootImage(setup), 1, 0, "sb 2.04a", 1},
        {"hardware", sim::chips::kHwSelfboot, sim::HwSelfbootImage(3, 7, {}), 0, 1, "hwsb  3.07",
         0x5C5C5C5C},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InfoBench s(c.chip, c.image);
        TV_FW_INFO r = PatternRecord(11);
        ASSERT_EQ(TarviGetFirmwareInfo(kHandle, &r), TARVI_OK) << s.log.text();
        TV_FW_INFO want = PatternRecord(11);
        // The copy stays zero on success too: for a self-boot image it is cleared but never
        // filled, unlike for a legacy one.
        std::memset(want.nvram, 0, 528);
        std::memcpy(want.bootcode_version, Padded(c.text).data(), 16);
        want.sw_selfboot = c.sw;
        want.hw_selfboot = c.hw;
        want.ext_vpd = 0;
        want.ip_mode = 0;
        want.selfboot_format = c.format;
        // 532, 612 and the other texts stay as passed.
        EXPECT_EQ(Field(r.bootcode_version), Field(want.bootcode_version));
        EXPECT_EQ(std::memcmp(&r, &want, sizeof r), 0);
        EXPECT_TRUE(s.log.has("TarviGetFirmwareInfo() return() TARVI_OK\r\n"));
        // Only word 0 and the self-boot words were read, never the 512 bytes.
        for (const std::string& chunk : s.b.Chunks()) EXPECT_EQ(chunk.find("0x200"), std::string::npos);
    }
}

TEST(FirmwareInfo, OtpAndOtherFamiliesAreRefusedBeforeTheRecordIsTouched) {
    {
        // Same chip and image as the legacy tests, with only the NVRAM kind changed, so the
        // refusal can come from nothing else.
        InfoBench s(kDuMor, FullFirmwareNvram().image, sim::NvramKind::Otp);
        TV_FW_INFO r = PatternRecord(11);
        EXPECT_EQ(TarviGetFirmwareInfo(kHandle, &r), TARVI_NVRAM_IS_OTP);
        EXPECT_TRUE(s.log.has("NIC is using OTP, firmware information can't be accessed\n"));
        EXPECT_EQ(Field(r.bootcode_version), Patterned());
        EXPECT_TRUE(s.b.Chunks().empty());
    }
    {
        InfoBench s(kDuMor, FullFirmwareNvram().image);
        s.a->adapter.nic_type = NIC_TYPE_8364;
        TV_FW_INFO r = PatternRecord(11);
        EXPECT_EQ(TarviGetFirmwareInfo(kHandle, &r), TARVI_NOT_SUPPORTED_NIC);
        EXPECT_TRUE(s.log.has("TarviGetFirmwareInfo() return TARVI_NOT_SUPPORTED_NIC"));
        // The family is still the refused one here, yet the null record and the unknown handle get
        // their own codes. Both checks therefore come before the family check.
        EXPECT_EQ(TarviGetFirmwareInfo(kHandle, nullptr), TARVI_INVALID_PARAMETER);
        EXPECT_EQ(TarviGetFirmwareInfo(kHandle + 1, &r), TARVI_INVALID_HANDLE);
        EXPECT_TRUE(s.log.has("TarviGetFirmwareInfo() return 4"));
        EXPECT_EQ(Field(r.bootcode_version), Patterned());
    }
}

TEST(FirmwareInfo, ASessionItOpensIsClosedOnEveryPathAndTheCallersIsKept) {
    const FullFirmware f = FullFirmwareNvram();
    std::vector<u8> damaged = f.image;
    sim::DamageField(damaged, sim::HeaderField::Magic);
    struct Case {
        const char* name;
        const std::vector<u8>* image;
        u32 version;
        int fail_at;  // a read fault at this NVRAM offset; -1 none
        u32 status;
    };
    // Each fault offset falls inside one particular read: 0x100 in the 512-byte header, 0x2000 at
    // the start of slot 1's image, and 0x290 in the 12-byte boot code head at 0x28C to 0x297.
    const Case cases[] = {
        {"success", &f.image, 11, -1, TARVI_OK},
        {"damaged", &damaged, 11, -1, TARVI_EEPROM_CORRUPTED},
        {"header read fails", &f.image, 11, 0x100, TARVI_DRIVER_IO_FAILED},
        {"version texts fail", &f.image, 11, 0x2000, TARVI_DRIVER_IO_FAILED},
        {"boot code fails", &f.image, 1, 0x290, TARVI_DRIVER_IO_FAILED},
    };
    InfoBench s(kDuMor, f.image);
    for (bool held : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (held ? ", caller's session" : ""));
            s.Load(*c.image);
            if (held) {
                ASSERT_EQ(TarviInitDiag(kHandle), TARVI_OK);
            }
            // Counted after the caller's session is opened, so its descriptors belong to the
            // baseline and only what the call itself leaves open would show.
            const int before = s.b.m.open_descriptors();
            // The 512 bytes go in one request, the 12-byte boot code head in another.
            if (c.fail_at >= 0) s.nv.fail_at(static_cast<u32>(c.fail_at), EIO, 1, sim::Access::Read);
            TV_FW_INFO r = PatternRecord(c.version);
            EXPECT_EQ(TarviGetFirmwareInfo(kHandle, &r), c.status);
            // -1 means no session. A session the call opened must be gone again, and one the
            // caller holds must still be there, whatever status came back.
            EXPECT_EQ(s.a->hMutex != -1, held);
            EXPECT_EQ(s.b.m.open_descriptors(), before);
            if (held) {
                // Ends the caller's session so that the next case starts without one.
                ASSERT_EQ(TarviUnInitDiag(kHandle), TARVI_OK);
            }
        }
    }
}

// ---- Writing the manufacturing block ---------------------------------------------------------

TEST(FirmwareInfoWrite, WritesTheBlockWithTheStandardChecksum) {
    const FullFirmware f = FullFirmwareNvram();
    InfoBench s(kDuMor, f.image);
    TV_FW_INFO r = PatternRecord(3);
    std::memcpy(r.nvram, f.image.data(), 512);
    // The cast keeps the low byte, so 0x80 * 3 = 0x180 is stored as 0x80. The record still holds
    // the old checksum at this point, which no longer fits the block.
    for (u32 i = 0x80; i < 0xF0; ++i) r.nvram[i] = static_cast<u8>(i * 3);  // new block data
    r.nvram[0x75] = 0x42;  // the directory byte goes as the caller supplies it
    ASSERT_EQ(TarviWriteFirmwareInfo(kHandle, &r, 1), TARVI_OK) << s.log.text();
    // The caller's record carries the CRC-32 of record bytes 120-255 at byte 256.
    const u32 crc = sim::Crc32(reinterpret_cast<const u8*>(&r) + 120, 136);
    // Record byte 256 is NVRAM offset 0xFC, because the copy starts after the 4-byte version. By
    // the same shift, record bytes 120-255 are NVRAM 0x74-0xFB.
    EXPECT_EQ(sim::StoredChecksum(std::vector<u8>(r.nvram, r.nvram + 512), 0xFC), crc);
    // One request covers the block and its checksum: 136 + 4 = 140 = 0x8C bytes, ending at 0xFF.
    // The reads below check that the bytes on both sides are unchanged.
    EXPECT_EQ(s.Writes(), std::vector<std::string>{"SEEPROM eth0 0x74 0x8c"});
    EXPECT_EQ(s.nv.read(0x74, 140), std::vector<u8>(r.nvram + 0x74, r.nvram + 0x100));
    EXPECT_EQ(s.nv.read(0, 0x74), std::vector<u8>(f.image.begin(), f.image.begin() + 0x74));
    EXPECT_EQ(s.nv.read(0x100, 0x100), std::vector<u8>(f.image.begin() + 0x100, f.image.begin() + 0x200));
    EXPECT_TRUE(s.log.has("Enter TarviWriteFirmwareInfo()\r\n"));
    EXPECT_TRUE(s.log.has("TarviWriteFirmwareInfo() return() TARVI_OK\r\n"));
    EXPECT_EQ(s.a->hMutex, -1);
}

TEST(FirmwareInfoWrite, RefusalsInTheirOrder) {
    const FullFirmware f = FullFirmwareNvram();
    InfoBench s(kDuMor, f.image);
    TV_FW_INFO r = PatternRecord(3);
    std::memcpy(r.nvram, f.image.data(), 512);
    // Options 0: 5 before the up check, the session and any write (word 0 is read by the
    // self-boot tests before it).
    s.a->adapter.driver_loaded = 0;
    s.b.m.net().find("eth0")->flags &= ~static_cast<unsigned>(IFF_UP);
    // The port is already down here, so getting the parameter error and not the device one shows
    // that the option is checked first.
    EXPECT_EQ(TarviWriteFirmwareInfo(kHandle, &r, 0), TARVI_INVALID_PARAMETER);
    EXPECT_TRUE(s.log.has("TarviWriteFirmwareInfo() unsupported option\r\n"));
    EXPECT_TRUE(s.Writes().empty());
    EXPECT_TRUE(s.b.m.library_sem_keys().empty());  // no session was opened
    EXPECT_EQ(TarviWriteFirmwareInfo(kHandle, &r, 2), TARVI_INVALID_PARAMETER);
    // Down: 255.
    EXPECT_EQ(TarviWriteFirmwareInfo(kHandle, &r, 1), TARVI_DEVICE_NOT_UP);
    EXPECT_TRUE(s.log.has("TarviWriteFirmwareInfo: The device is not up and running, can't access "
                          "NVRAM through Ethtool.\r\n"));
    EXPECT_TRUE(s.Writes().empty());
    s.b.m.net().find("eth0")->flags |= IFF_UP;
    // Versions and families.
    r.version = 12;
    EXPECT_EQ(TarviWriteFirmwareInfo(kHandle, &r, 1), TARVI_UNSUPPORTED_VERSION);
    // Back to an accepted version, so that the null record and the family are refused on their own
    // account.
    r.version = 3;
    EXPECT_EQ(TarviWriteFirmwareInfo(kHandle, nullptr, 1), TARVI_INVALID_PARAMETER);
    s.a->adapter.nic_type = NIC_TYPE_83620;
    EXPECT_EQ(TarviWriteFirmwareInfo(kHandle, &r, 1), TARVI_NOT_SUPPORTED_NIC);
    EXPECT_TRUE(s.Writes().empty());
    // A supported family again; otherwise the last call would be refused before it reached the
    // write.
    s.a->adapter.nic_type = NIC_TYPE_8311;
    // A write the driver drops is a failure (of bytes that differ from what NVRAM holds).
    r.nvram[0x90] ^= 0xFF;
    s.nv.lose_write_request(1);
    EXPECT_EQ(TarviWriteFirmwareInfo(kHandle, &r, 1), TARVI_DRIVER_IO_FAILED);
    EXPECT_TRUE(s.log.has("TarviWriteFirmwareInfo() K3WriteEeprom() failed 28\r\n"));
}

TEST(FirmwareInfoWrite, SelfbootNvramIsNotWritten) {
    // Both tuples must deduce to one type for the braced list to work. They do although the two
    // lines differ in length, because a string literal becomes a const char* when the tuple type
    // is deduced.
    for (const auto& [chip, image, line] :
         {std::tuple{sim::chips::k8347, sim::SwSelfbootImage({}),
                     "TarviWriteFirmwareInfo() does not support selfboot\r\n"},
          std::tuple{sim::chips::kHwSelfboot, sim::HwSelfbootImage(1, 1, {}),
                     "TarviWriteFirmwareInfo() does not support HW selfboot\r\n"}}) {
        SCOPED_TRACE(line);
        InfoBench s(chip, image);
        TV_FW_INFO r = PatternRecord(3);
        EXPECT_EQ(TarviWriteFirmwareInfo(kHandle, &r, 1), TARVI_NOT_SUPPORTED_NIC);
        // The status is the one an unsupported family gets, so the logged line is what tells the
        // two self-boot refusals apart.
        EXPECT_TRUE(s.log.has(line)) << s.log.text();
        EXPECT_TRUE(s.Writes().empty());
    }
}

}  // namespace
