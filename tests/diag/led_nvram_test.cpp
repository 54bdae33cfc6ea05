// The LED blink test and the NVRAM test.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "diag/engine.h"
#include "diag_bench.h"
#include "sim/nvram_image.h"
#include "sim/selfboot_image.h"
#include "support/log_capture.h"

namespace {

// Checks the LED blink test and the NVRAM test by what the simulated chip and PHY see and by the
// status and log text that come back. LedWrites serves the blink tests: from the commands on
// register 0x40C it drops the reads and returns the value after the last space of each write, in
// order, so a completed run ends with the value that was put back. The NVRAM tests build an image,
// damage one part of it and expect the matching failure.
std::vector<std::string> LedWrites(const DiagBench& b) {
    std::vector<std::string> out;
    for (const std::string& c : b.RegisterCommands(0x40C)) {
        if (c.rfind("REG_WR", 0) == 0) out.push_back(c.substr(c.rfind(' ') + 1));
    }
    return out;
}

}  // namespace

// The 500 seconds asked for are cut to 120. At two steps a second that makes 240 writes, 0x800 and
// 0x7f in turn, and one more that restores the saved 0x1234.
TEST(LedTest, BlinksHalfSecondStepsAndRestores) {
    DiagBench b({.chip_rev_id = kChip8311});
    b.Suspend();
    b.chip().set_reg(0x40C, 0x00001234);
    b.phy().regs[0x10] = 0x0100;
    LogCapture log;
    const u64 before = b.m.now_us();
    EXPECT_EQ(K3diagTestLEDs(b.a, 500), TARVI_OK);
    EXPECT_TRUE(log.has("Begin led test"));
    EXPECT_EQ(b.m.now_us() - before, 120u * 1000000u);  // at most 120 seconds
    const std::vector<std::string> writes = LedWrites(b);
    ASSERT_EQ(writes.size(), 241u);
    for (size_t i = 0; i < 240; ++i) {
        ASSERT_EQ(writes[i], i % 2 == 0 ? "0x00000800" : "0x0000007f") << i;
    }
    EXPECT_EQ(writes.back(), "0x00001234");
    EXPECT_EQ(b.chip().reg(0x40C), 0x1234u);
    // The copper 8311 drives its LEDs from the PHY too.
    int phy_on = 0, phy_off = 0;
    // Both PHY values keep the saved 0x0100: 0x0008 is added for one half of the blink and 0x0010
    // for the other, 120 times each.
    for (const std::string& l : b.phy().log) {
        phy_on += l == "wr 0x01 0x10 0x0108";
        phy_off += l == "wr 0x01 0x10 0x0110";
    }
    EXPECT_EQ(phy_on, 120);
    EXPECT_EQ(phy_off, 120);
    EXPECT_EQ(b.phy().log.back(), "wr 0x01 0x10 0x0100");
}

TEST(LedTest, OtherChipsAndFibreLeaveThePhyAlone) {
    for (DiagPort p : {DiagPort{.chip_rev_id = kChip8367}, DiagPort{.fibre = true}}) {
        DiagBench b(p);
        b.Suspend();
        EXPECT_EQ(K3diagTestLEDs(b.a, 2), TARVI_OK);
        // Two seconds make four steps, and the restore is the fifth write.
        EXPECT_EQ(LedWrites(b).size(), 5u);
        EXPECT_TRUE(b.phy().log.empty());
    }
}

TEST(LedTest, ZeroSecondsAnswerAtOnce) {
    DiagBench b;  // not even in diag mode
    EXPECT_EQ(K3diagTestLEDs(b.a, 0), TARVI_OK);
    // Looked at before the one-second call, so that the empty traces speak for the zero-second
    // one, which returns ahead of the check for diag mode.
    EXPECT_TRUE(b.m.trace_of("fopen").empty());
    EXPECT_TRUE(b.Commands().empty());
    EXPECT_EQ(K3diagTestLEDs(b.a, 1), TARVI_NOT_IN_DIAG_MODE);
}

// With 2 seconds the PHY gets four blink writes and a restore, so skipping 3 fails the last blink
// and skipping 4 fails the restore. A failed restore fails the whole test, even though the
// blinking is done.
TEST(LedTest, AFailedAccessGives28) {
    struct Case {
        bool phy;
        sim::Access access;
        int skip;  // accesses of the kind that succeed first
        const char* text;
    };
    const Case cases[] = {
        {false, sim::Access::Read, 0, "K3diagTestLEDs() K3_LED_CTRL failed"},
        {true, sim::Access::Read, 0, "K3diagTestLEDs() K3PhyRd() failed"},
        {false, sim::Access::Write, 0, "K3diagTestLEDs() K3RegWr() K3_LED_CTRL failed"},
        {true, sim::Access::Write, 3, "K3diagTestLEDs() K3PhyWr() failed"},
        {true, sim::Access::Write, 4, "K3diagTestLEDs() K3PhyWr() failed"},  // the restore
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        DiagBench b;
        b.Suspend();
        if (c.phy) {
            b.phy().inject_fault(0x10, EIO, 1, c.access, c.skip);
        } else {
            b.chip().regs().inject_fault(0x40C, EIO, 1, c.access);
        }
        LogCapture log;
        EXPECT_EQ(K3diagTestLEDs(b.a, 2), TARVI_DRIVER_IO_FAILED);
        EXPECT_TRUE(log.has(c.text)) << log.text();
    }
    DiagBench b;
    b.Suspend();
    // The failed open is reported as an I/O failure and not as a missing diag mode.
    b.m.inject("fopen:/proc/net/nicinfo/eth0.info", ENOENT, 1, 1);
    LogCapture log;
    EXPECT_EQ(K3diagTestLEDs(b.a, 2), TARVI_DRIVER_IO_FAILED);
    EXPECT_TRUE(log.has("K3diagTestLEDs() GetDrvInfo() failed"));
}

// Damage to a block and damage to its stored checksum give the same message, as either makes the
// two disagree.
TEST(NvramTest, TheLegacyHeader) {
    struct Case {
        const char* what;
        std::optional<sim::HeaderField> damage;
        u32 status;
        const char* text;
    };
    const Case cases[] = {
        {"good", std::nullopt, TARVI_OK, nullptr},
        {"magic", sim::HeaderField::Magic, TARVI_EEPROM_CORRUPTED, "Invalid EEPROM magic value"},
        {"bootstrap", sim::HeaderField::BootstrapBody, TARVI_EEPROM_CORRUPTED,
         "Bootstrap checksum failed"},
        {"bootstrap checksum", sim::HeaderField::BootstrapChecksum, TARVI_EEPROM_CORRUPTED,
         "Bootstrap checksum failed"},
        {"manufacturing block", sim::HeaderField::ManufacturingBody, TARVI_EEPROM_CORRUPTED,
         "manufacturer data checksum failed"},
        {"manufacturing checksum", sim::HeaderField::ManufacturingChecksum,
         TARVI_EEPROM_CORRUPTED, "manufacturer data checksum failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u8> image = sim::LegacyNvramHeader();
        if (c.damage) sim::DamageField(image, *c.damage);
        DiagBench b({.image = image});
        LogCapture log;
        EXPECT_EQ(K3diagTestEEPROM(b.a), c.status);
        if (c.text != nullptr) {
            EXPECT_TRUE(log.has(c.text)) << log.text();
        }
    }
    DiagBench b({.image = sim::LegacyNvramHeader()});
    // A read that fails has a status of its own, so it is not taken for a corrupted image.
    b.port->nvram()->fail_next(EIO, 5);
    LogCapture log;
    EXPECT_EQ(K3diagTestEEPROM(b.a), TARVI_DRIVER_IO_FAILED);
    EXPECT_TRUE(log.has("K3diagTestEEPROM() K3ReadEeprom() failed 28"));
}

TEST(NvramTest, ASelfBootImageIsJudgedByItsChecksum) {
    for (u32 rev : {0u, 2u, 3u, 4u, 5u, 6u, 7u}) {
        SCOPED_TRACE(rev);
        sim::SwSelfbootSetup setup;
        setup.revision = rev;
        setup.ext_flags = sim::kSbBlock4;
        const std::vector<u8> good = sim::SwSelfbootImage(setup);
        // The header's length depends on the revision, so the offsets to damage are worked out
        // from it.
        const u32 header = sim::SbHeaderBytes(rev);
        {
            DiagBench b({.chip_rev_id = kChip8347, .image = good});
            EXPECT_EQ(K3diagTestEEPROM(b.a), TARVI_OK);
        }
        // The second offset lies past the header and shows that the checksum covers the extension
        // as well.
        for (u32 at : {header - 1, header + 2}) {  // the last header byte, an extension byte
            // A fresh copy for each offset, so that one flipped bit is tested at a time.
            std::vector<u8> damaged = good;
            damaged[at] ^= 0x01;
            DiagBench b({.chip_rev_id = kChip8347, .image = damaged});
            EXPECT_EQ(K3diagTestEEPROM(b.a), TARVI_EEPROM_CORRUPTED) << at;
        }
    }
}
