// The family 5 per-port settings: boot agent, function-level reset, DCB, storage personality
// and the boot configuration images.
#include "multifunction/f5_settings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "f5_bench.h"
#include "frame/bytes.h"
#include "support/log_capture.h"

namespace {

// Each mask holds just the bits of its word that the boot agent owns: bits 24 and 25 here, bits 0
// to 5, 10, 11 and 20 to 29 of the word at +8, and the low 17 bits of the word at +16. The
// round-trip test uses the complements to prove that neighbouring bits survive a write.
constexpr u32 kP0Mask = 0x03000000;
constexpr u32 kP8Mask = 0x3FF00C3F;
constexpr u32 kP16Mask = 0x0001FFFF;

u32 Be32(const std::vector<u8>& b, size_t at) { return LoadBe32(b.data() + at); }

// The two 116-byte blocks of a path lie between its shared feature word and its region checksum.
// For path 0 the word is at 1104, the blocks at 1108 and 1224, and the checksum at 1108 + 2 * 116
// = 1340. Path 1 has the same layout 1768 bytes further on, so its slot 1 is at 2992.
size_t BlockAt(unsigned path, unsigned slot) { return 1108 + 1768 * path + 116 * slot; }

// A chip whose port at the given path and slot is an SFP port without a second PHY (or not),
// with the words of its port block and the shared feature words set.
struct SettingsBench {
    // The default port words are mixed bit patterns rather than 0, so a setter that clears or sets
    // a bit outside its own fields changes something the tests can see.
    SettingsBench(unsigned path, unsigned slot, bool sfp = true, u32 rev = kRevM2,
                  u32 shared = 0x8100, u32 p0 = 0xA5A5A5A5, u32 p8 = 0x5A5A5A5A,
                  u32 p16 = 0xC3C3C3C3)
        : b(rev, Image(path, slot, shared, p0, p8, p16, rev)) {
        // The function number takes the path from its low bit and the slot from the next one, so
        // path 1, slot 1 is function 3 with identity 0x10001.
        a = b.Port(static_cast<u8>(2 * slot + path), "eth0", slot | (path << 16));
        b.chip().set_port_config(slot, 0, sfp ? 0x0901 : 0x0201, 0);
    }
    // Static because it runs in the constructor's initializer list, before b exists.
    static sim::F5Image Image(unsigned path, unsigned slot, u32 shared, u32 p0, u32 p8, u32 p16,
                              u32 rev) {
        sim::F5Image image(rev != kRevM1 && rev != kRevM1_5);
        // Both paths get the same shared word, so a test that needs the paths to differ has to
        // load its own image.
        for (unsigned p = 0; p < 2; ++p) image.set_shared_feature(p, shared);
        image.set_port_feature(path, slot, 0, p0);
        image.set_port_feature(path, slot, 8, p8);
        image.set_port_feature(path, slot, 16, p16);
        return image;
    }
    // Reaches exactly to the end of the path-1 checksum, which takes bytes 3108 to 3111, so one
    // snapshot covers both feature regions.
    std::vector<u8> Nvram() { return b.Nvram(0, 3112); }
    F5Bench b;
    ADAPTER* a = nullptr;
};

}  // namespace

// The record read back isn't always the record given. A value too wide for its field is cut, as
// 0x12345 to 0x2345 and 0xF to 7, but the 5 in the fourth word of the third case is stored as 0,
// not as its low two bits. An unknown boot_prot of 9 shares field value 0 with boot_prot 1 and so
// reads back as 1.
TEST(Family5BootAgent, RoundTripsOnBothPathsAndSlots) {
    struct Case {
        const char* name;
        bool sfp;
        TV_XBL_PARAMS in;
        u32 p0, p8, p16;  // the fields as stored
        TV_XBL_PARAMS out;
    };
    // The speed field starts at bit 26: speed 6 is stored as 5 << 26 = 0x14000000 and speed 8 as 7
    // << 26 = 0x1C000000. The second case expects the latter to read back as 0, while a field of 0
    // reads as 8 on an SFP port and as 0 elsewhere.
    const Case cases[] = {
        {"boot_prot 0 as 7, speed 6 on SFP", true,
         {3, 1, 0, 2, 1, 0xF, 0, 6, 0, 1, 0x1234, 5, 0, 0},
         0x02000000, 0x07 | (5u << 3) | (1u << 10) | (0xFu << 20) | (2u << 24) | 0x14000000,
         0x00011234, {3, 1, 0, 2, 1, 0xF, 0, 6, 0, 1, 0x1234, 5, 1, 1}},
        {"boot_prot 1 as 0, speed 8 stored as 0x1C000000", true,
         {3, 0, 1, 3, 0, 1, 1, 8, 1, 0, 0x12345, 0xF, 0, 0},
         0x01000000, 0x00 | (7u << 3) | (1u << 11) | (1u << 20) | (3u << 24) | 0x1C000000,
         0x00002345, {3, 0, 1, 3, 0, 1, 1, 0, 1, 0, 0x2345, 7, 1, 1}},
        {"boot_prot 5 as 4, a field 0 reads 8 on SFP", true,
         {3, 0, 5, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         0, 0x04, 0, {3, 0, 5, 0, 0, 0, 0, 8, 0, 0, 0, 0, 1, 1}},
        {"boot_prot 3 as 2, no speed off an SFP port", false,
         {3, 0, 3, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0},
         0, 0x02, 0, {3, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}},
        {"an unknown boot_prot is field 0", false,
         {3, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         0, 0x00, 0, {3, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}},
    };
    for (unsigned path = 0; path < 2; ++path) {
        for (unsigned slot = 0; slot < 2; ++slot) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.name) + " path " + std::to_string(path) + " slot " +
                             std::to_string(slot));
                // The storage restrictions are set: words 12 and 13 read them, never write.
                SettingsBench s(path, slot, c.sfp, kRevM2, 0x8100 | 0x5000);
                // Taken after the bench is built and before the setter runs, so a difference found
                // later comes from the setter alone.
                const std::vector<u8> before = s.Nvram();
                const size_t at = BlockAt(path, slot);
                ASSERT_EQ(Set83620XblCfg(s.a, &c.in), TARVI_OK);
                const std::vector<u8> after = s.Nvram();
                EXPECT_EQ(Be32(after, at) & kP0Mask, c.p0);
                EXPECT_EQ(Be32(after, at + 8) & kP8Mask, c.p8);
                EXPECT_EQ(Be32(after, at + 16) & kP16Mask, c.p16);
                // Other bits of the words, and every other byte but the region's checksum,
                // stay as they were.
                EXPECT_EQ(Be32(after, at) & ~kP0Mask, 0xA5A5A5A5 & ~kP0Mask);
                EXPECT_EQ(Be32(after, at + 8) & ~kP8Mask, 0x5A5A5A5A & ~kP8Mask);
                EXPECT_EQ(Be32(after, at + 16) & ~kP16Mask, 0xC3C3C3C3 & ~kP16Mask);
                const size_t crc = 1340 + 1768 * path;
                for (size_t i = 0; i < after.size(); ++i) {
                    const bool block = i == at || i == at + 8 || i == at + 16 || i == crc;
                    if (!block && (i < at || i >= at + 20) && (i < crc || i >= crc + 4)) {
                        // ASSERT ends the test at the first changed byte; with EXPECT a misplaced
                        // write could report thousands of them.
                        ASSERT_EQ(after[i], before[i]) << "byte " << i;
                    }
                }
                // The setter has to recompute the checksum of its own path's region. A stale one
                // would make later reads of that region fail as corrupted.
                EXPECT_TRUE(sim::F5RegionSealed(after, path == 0 ? sim::F5Region::Feature0
                                                                 : sim::F5Region::Feature1));
                // The expected record holds 1 in words 12 and 13 although 0 was given, because the
                // getter takes them from bits 12 and 14 of the shared word (0x5000).
                TV_XBL_PARAMS got{};
                got.version = 3;
                ASSERT_EQ(Get83620XblCfg(s.a, &got), TARVI_OK);
                EXPECT_EQ(std::memcmp(&got, &c.out, sizeof got), 0);
            }
        }
    }
}

// Version 1 gets neither word 12 nor word 13, version 2 gets word 12 only, and version 3 gets
// both. The 0xEE filling tells a word that was left alone from one that was set to 0.
TEST(Family5BootAgent, TheVersionDecidesWords12And13AndAnOtherVersionWritesNothing) {
    SettingsBench s(0, 1, true, kRevM2, 0x8100 | 0x1000);  // bit 12 only
    TV_XBL_PARAMS p{};
    std::memset(&p, 0xEE, sizeof p);
    p.version = 1;
    ASSERT_EQ(Get83620XblCfg(s.a, &p), TARVI_OK);
    EXPECT_EQ(p.word12, 0xEEEEEEEEu);
    p.version = 2;
    ASSERT_EQ(Get83620XblCfg(s.a, &p), TARVI_OK);
    EXPECT_EQ(p.word12, 1u);
    EXPECT_EQ(p.word13, 0xEEEEEEEEu);
    // From here on the trace covers only the calls with a refused version, so an empty write list
    // speaks for the setter.
    s.b.m.clear_trace();
    // The nearest values on either side of the accepted versions 1 to 3.
    for (u32 version : {0u, 4u}) {
        p.version = version;
        LogCapture log;
        EXPECT_EQ(Get83620XblCfg(s.a, &p), TARVI_UNSUPPORTED_VERSION);
        EXPECT_EQ(Set83620XblCfg(s.a, &p), TARVI_UNSUPPORTED_VERSION);
        EXPECT_TRUE(log.has("Set83620XblCfg() unsupported version\r\n"));
    }
    EXPECT_TRUE(s.b.Writes().empty());
    // A bad region is found before the version is looked at.
    s.b.nvram().load(1200, {0xFF});
    EXPECT_EQ(Get83620XblCfg(s.a, &p), TARVI_EEPROM_CORRUPTED);
}

TEST(Family5Flr, UnchangedWritesNothingAndAChangeWritesBothPathsInOrder) {
    SettingsBench s(1, 0);  // a path-1 adapter: FLR is read from path 0 anyway
    // Starts at 9, which is neither answer, so the 0 below must have been written by the getter.
    u32 enabled = 9;
    ASSERT_EQ(Get83620FLRCfg(s.a, &enabled), TARVI_OK);
    EXPECT_EQ(enabled, 0u);
    s.b.m.clear_trace();
    LogCapture log;
    EXPECT_EQ(Set83620FLRCfg(s.a, 0), TARVI_OK);
    EXPECT_TRUE(log.has("Set83620FLRCfg() no change in configuraiton\r\n"));
    EXPECT_TRUE(s.b.Writes().empty());

    // A non-zero argument counts as on: 7 sets bit 13 alone, turning 0x8100 into 0xA100, and reads
    // back as 1.
    EXPECT_EQ(Set83620FLRCfg(s.a, 7), TARVI_REBOOT_REQUIRED);
    // Each word is followed by its region's checksum, path 1 first: 0xb38 is 2872, 0xc24 is 3108,
    // 0x450 is 1104 and 0x53c is 1340. As the getter looks at path 0, it goes on giving the old
    // answer until the third write.
    EXPECT_EQ(s.b.Writes(),
              (std::vector<std::string>{"SEEPROM eth0 0xb38 0x4", "SEEPROM eth0 0xc24 0x4",
                                        "SEEPROM eth0 0x450 0x4", "SEEPROM eth0 0x53c 0x4"}));
    const std::vector<u8> after = s.Nvram();
    EXPECT_EQ(Be32(after, 1104), 0x8100u | 0x2000u);
    EXPECT_EQ(Be32(after, 2872), 0x8100u | 0x2000u);
    EXPECT_TRUE(sim::F5RegionSealed(after, sim::F5Region::Feature0));
    EXPECT_TRUE(sim::F5RegionSealed(after, sim::F5Region::Feature1));
    ASSERT_EQ(Get83620FLRCfg(s.a, &enabled), TARVI_OK);
    EXPECT_EQ(enabled, 1u);

    // The path-0 word alone decides, whatever the adapter's path.
    sim::F5Image mixed;
    mixed.set_shared_feature(0, 0x2000);
    s.b.nvram().load(0, mixed.bytes());
    ASSERT_EQ(Get83620FLRCfg(s.a, &enabled), TARVI_OK);
    EXPECT_EQ(enabled, 1u);
}

// The write made to fail is the path-1 checksum at 3108, the second of the four. Path 1 is left
// with the new word under its old checksum, while path 0 keeps both its old word and a matching
// checksum.
TEST(Family5Flr, AFailedWriteStopsTheSequenceAndKeepsWhatWasWritten) {
    SettingsBench s(0, 0);
    s.b.nvram().fail_at(3108, EIO, 1, sim::Access::Write);
    LogCapture log;
    EXPECT_EQ(Set83620FLRCfg(s.a, 1), TARVI_DRIVER_IO_FAILED);
    EXPECT_TRUE(log.has("Set83620FLRCfg() V83620WriteEeprom() return 28, offset 0x00000C24\r\n"));
    const std::vector<u8> after = s.Nvram();
    EXPECT_EQ(Be32(after, 2872), 0xA100u);  // the first write stayed
    EXPECT_FALSE(sim::F5RegionSealed(after, sim::F5Region::Feature1));
    EXPECT_EQ(Be32(after, 1104), 0x8100u);  // nothing after the failure
    // The trace counts the failed attempt as well: the word at 2872 and the checksum at 3108.
    EXPECT_EQ(s.b.Writes().size(), 2u);
}

// The chip generation is checked before NVRAM is touched, as the empty nvram trace shows. The DCB
// record carries the accepted version 1, so the refusal can't come from its version.
TEST(Family5Settings, TheFirstGenerationsHaveNoFlrOrDcbInNvram) {
    for (u32 rev : {kRevM1, kRevM1_5}) {
        SettingsBench s(0, 0, false, rev);
        LogCapture log;
        u32 enabled = 0;
        TV_DCB_NVRAM_CFG dcb{1, 1};
        EXPECT_EQ(Get83620FLRCfg(s.a, &enabled), TARVI_NOT_SUPPORTED_NIC);
        EXPECT_EQ(Set83620FLRCfg(s.a, 1), TARVI_NOT_SUPPORTED_NIC);
        EXPECT_EQ(GetDcbNvramCfg(s.a, &dcb), TARVI_NOT_SUPPORTED_NIC);
        EXPECT_EQ(SetDcbNvramCfg(s.a, &dcb), TARVI_NOT_SUPPORTED_NIC);
        EXPECT_TRUE(log.has("SetDcbNvramCfg() only M2 and later chips are supported\r\n"));
        EXPECT_TRUE(log.has("Get83620FLRCfg() only M2 and later chips are supported\r\n"));
        EXPECT_TRUE(s.b.m.trace_of("nvram").empty());
    }
}

TEST(Family5Dcb, TheSetterWritesAndAnswers201Always) {
    // The DCB switch is bit 8 of the port block's first word. It is the only bit set here, so
    // switching DCB off must leave the whole word 0.
    SettingsBench s(1, 1, false, kRevM2, 0x8100, 0x00000100);  // DCB on already
    TV_DCB_NVRAM_CFG cfg{1, 0};
    ASSERT_EQ(GetDcbNvramCfg(s.a, &cfg), TARVI_OK);
    EXPECT_EQ(cfg.dcb_enabled, 1u);
    s.b.m.clear_trace();
    // Unlike the FLR and personality setters, this one doesn't compare with the stored value
    // first, so a caller can't tell from the answer whether anything changed.
    EXPECT_EQ(SetDcbNvramCfg(s.a, &cfg), TARVI_REBOOT_REQUIRED);  // no change, still written
    EXPECT_EQ(s.b.Writes().size(), 2u);                          // the block, then its checksum
    cfg.dcb_enabled = 0;
    EXPECT_EQ(SetDcbNvramCfg(s.a, &cfg), TARVI_REBOOT_REQUIRED);
    EXPECT_EQ(Be32(s.Nvram(), BlockAt(1, 1)), 0u);
    cfg.version = 2;
    EXPECT_EQ(GetDcbNvramCfg(s.a, &cfg), TARVI_UNSUPPORTED_VERSION);
    EXPECT_EQ(SetDcbNvramCfg(s.a, &cfg), TARVI_UNSUPPORTED_VERSION);
}

// The personality takes two bits from bit 10 of the block's first word, so 5 is stored as 5 % 4 =
// 1, which is 0x400.
TEST(Family5Personality, StoredModulo4AndRefusedUnderARestriction) {
    SettingsBench s(0, 1, false, kRevM2, 0x8100, 0x00000000);
    TV_RESOURCE_CONFIG cfg{};
    cfg.version = 3;
    cfg.personality = 5;
    s.b.m.clear_trace();
    LogCapture log;
    EXPECT_EQ(Set83620ResCfg(s.a, &cfg), TARVI_REBOOT_REQUIRED);
    EXPECT_TRUE(log.has("Set83620ResCfg() return TARVI_REBOOT_REQUIRED\r\n"));
    EXPECT_EQ(cfg.personality, 1u);  // the caller's record holds what was stored
    EXPECT_EQ(Be32(s.Nvram(), BlockAt(0, 1)), 1u << 10);
    TV_RESOURCE_CONFIG got{};
    got.version = 3;
    ASSERT_EQ(Get83620ResCfg(s.a, &got), TARVI_OK);
    EXPECT_EQ(got.personality, 1u);
    EXPECT_EQ(got.prevent_bit12, 0u);
    // The same personality again: nothing written.
    s.b.m.clear_trace();
    // Equal to the stored value only because the first call put the reduced 1 back into the
    // record.
    EXPECT_EQ(Set83620ResCfg(s.a, &cfg), TARVI_OK);
    EXPECT_TRUE(s.b.Writes().empty());
    // Another version is neither filled nor stored.
    TV_RESOURCE_CONFIG v2{};
    v2.version = 2;
    v2.personality = 3;
    EXPECT_EQ(Get83620ResCfg(s.a, &v2), TARVI_OK);
    EXPECT_EQ(Set83620ResCfg(s.a, &v2), TARVI_OK);
    EXPECT_EQ(v2.personality, 3u);
    EXPECT_TRUE(s.b.Writes().empty());
}

TEST(Family5Personality, EitherRestrictionForbidsAPersonalityButNotItsRemoval) {
    for (u32 bit : {0x1000u, 0x4000u}) {
        // Personality 2 is already stored, so the request for 3 is a real change and can't end
        // early as unchanged.
        SettingsBench s(1, 0, false, kRevM2, 0x8100 | bit, 2u << 10);
        TV_RESOURCE_CONFIG cfg{};
        cfg.version = 3;
        cfg.personality = 3;
        LogCapture log;
        EXPECT_EQ(Set83620ResCfg(s.a, &cfg), TARVI_INVALID_PARAMETER);
        EXPECT_TRUE(log.has("Set83620ResCfg() prevent iSCSI or FCoE is set\r\n"));
        EXPECT_TRUE(s.b.Writes().empty());
        TV_RESOURCE_CONFIG got{};
        got.version = 3;
        ASSERT_EQ(Get83620ResCfg(s.a, &got), TARVI_OK);
        EXPECT_EQ(got.prevent_bit12, bit == 0x1000 ? 1u : 0u);
        EXPECT_EQ(got.prevent_bit14, bit == 0x4000 ? 1u : 0u);
        // The value is reduced before the restrictions are looked at: 4 becomes 0, which differs
        // from the stored 2 and is written. Checking the raw 4 first would refuse the removal.
        cfg.personality = 4;  // 0: the restrictions are not consulted
        EXPECT_EQ(Set83620ResCfg(s.a, &cfg), TARVI_REBOOT_REQUIRED);
        EXPECT_EQ(Be32(s.Nvram(), BlockAt(1, 0)), 0u);
        EXPECT_EQ(Be32(s.Nvram(), 2872), 0x8100u | bit);  // never written
    }
}

namespace {

// The bytes wrap modulo 256, and since 5 is odd none repeats within 256 bytes. Seeds 1 and 0x80
// differ at every index, so a partly written image can't pass for a whole one.
std::vector<u8> Pattern(size_t n, u8 seed) {
    std::vector<u8> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<u8>(seed + 5 * i);
    return v;
}

}  // namespace

// The image is found by a type that depends on both the protocol and the port, so each case stores
// a single image and a lookup with another type would find nothing.
TEST(Family5BootImages, PassedThroughWholeByThePortsType) {
    struct Case {
        const char* name;
        bool fcoe;
        unsigned port;  // 0 or 1 by the identity
        u32 type;
    };
    const Case cases[] = {
        {"FCoE, port 0", true, 0, 0x10000001},
        {"FCoE, port 1", true, 1, 0x30000001},
        {"iSCSI, port 0", false, 0, 0xC0000000},
        {"iSCSI, port 1", false, 1, 0x50000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::F5Image image;
        image.add_extended_directory(0x1000);
        image.add_ext_image(3, c.type, 0x2000, Pattern(64, 1));
        F5Bench b(kRevM2, image);
        ADAPTER* a = b.Port(static_cast<u8>(c.port), "eth0", c.port == 0 ? 0u : 0x10001u);
        auto get = [&](u8* buf, u32* len) {
            return c.fcoe ? Get83620FcoeCfg(a, buf, len) : Get83620IscsiCfg(a, buf, len);
        };
        auto set = [&](const u8* buf, u32 len) {
            return c.fcoe ? Set83620FcoeCfg(a, buf, len) : Set83620IscsiCfg(a, buf, len);
        };
        // A null buffer asks for the length only, so the call succeeds although the given length
        // of 0 is less than 64.
        u32 len = 0;
        EXPECT_EQ(get(nullptr, &len), TARVI_OK);
        EXPECT_EQ(len, 64u);
        std::vector<u8> buf(100, 0xEE);
        // One byte too few: the length stays at 63 instead of becoming the 64 needed, so a caller
        // learns the size from a call with a null buffer.
        len = 63;
        LogCapture log;
        EXPECT_EQ(get(buf.data(), &len), TARVI_BUFSHORT);
        EXPECT_EQ(len, 63u);
        EXPECT_TRUE(log.has(c.fcoe ? "Get83620FcoeCfg() buffer length 63, FCoE CFG length 64\r\n"
                                   : "Get83620IscsiCfg() buffer length 63, iSCSI CFG length 64\r\n"));
        len = 100;
        EXPECT_EQ(get(buf.data(), &len), TARVI_OK);
        EXPECT_EQ(len, 64u);
        EXPECT_EQ(std::vector<u8>(buf.begin(), buf.begin() + 64), Pattern(64, 1));
        EXPECT_EQ(buf[64], 0xEE);

        const std::vector<u8> fresh = Pattern(64, 0x80);
        // A separate copy goes to the setter, so fresh still holds the original bytes for both
        // comparisons below.
        std::vector<u8> given = fresh;
        b.m.clear_trace();
        EXPECT_EQ(set(given.data(), 60), TARVI_INVALID_PARAMETER);
        EXPECT_TRUE(b.Writes().empty());
        EXPECT_EQ(set(given.data(), 64), TARVI_OK);
        EXPECT_EQ(b.Nvram(0x2000, 64), fresh);
        EXPECT_EQ(given, fresh);  // the caller's buffer as it was
    }
}

TEST(Family5BootImages, AnAbsentImageAnswers235WithLength0) {
    F5Bench b(kRevM2);
    ADAPTER* a = b.Port(0, "eth0");
    u32 len = 50;
    LogCapture log;
    EXPECT_EQ(Get83620FcoeCfg(a, nullptr, &len), TARVI_IMAGE_NOT_FOUND);
    EXPECT_EQ(len, 0u);
    EXPECT_TRUE(log.has("Get83620FcoeCfg() Get83620CfgOffsetLen() failed 235\r\n"));
    std::vector<u8> buf(8);
    EXPECT_EQ(Set83620IscsiCfg(a, buf.data(), 8), TARVI_IMAGE_NOT_FOUND);
    // There is no image on this bench either, so the parameter error shows that pointers are
    // checked before the image is looked up.
    EXPECT_EQ(Set83620IscsiCfg(a, nullptr, 8), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(Get83620IscsiCfg(a, buf.data(), nullptr), TARVI_INVALID_PARAMETER);
    // A port that cannot be identified answers before any NVRAM read.
    b.FailRead(0);
    // Set again so that the 0 expected below has to come from this call.
    len = 50;
    EXPECT_EQ(Get83620IscsiCfg(a, nullptr, &len), TARVI_REG_READ_FAILED);
    EXPECT_EQ(len, 0u);
}
