// The SFX7101 loader: soft reset, the DSP's download state, the flash driven through the PHY's
// SPI registers, and the checks after the upgrade-completed signal.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "phyfw_fixture.h"
#include "tarvi.h"

namespace {

// Loads images into a simulated SFX7101 and checks its flash, its SPI transfers, the time slept
// and the signals. The constructor sets port word 0x0803, so an "sfph" image matches the PHY at
// address 3. Load first tells the PHY which image to accept and then downloads; FlashHolds
// compares the result. A fault in the reset or in the DSP state ends the load before the erase,
// while later ones show up after it, in the signal or in the final checks.
class Sfx7101 : public PhyFwTest {
public:
    Sfx7101() { Configure(0x0803); }

    // The PHY is told to expect at most the first 163598 bytes, because the loader writes no more
    // of a longer file; with the whole file declared, flash and expectation would differ.
    u32 Load(const std::vector<u8>& data, bool declare_good = true) {
        if (declare_good) {
            phy.expect_image({data.begin(), data.begin() + static_cast<long>(std::min<size_t>(
                                                               data.size(), 163598))});
        }
        return Download(sim::PhyImage({.tag = "sfph"}, data));
    }
    // The data must sit at the start of the flash and everything behind it must still be 0xFF, the
    // erased state, so a write past the end of the data is noticed as well. The data must not be
    // longer than the flash.
    bool FlashHolds(const std::vector<u8>& data) const {
        return std::equal(data.begin(), data.end(), phy.flash().begin()) &&
               std::all_of(phy.flash().begin() + static_cast<long>(data.size()),
                           phy.flash().end(), [](u8 b) { return b == 0xFF; });
    }

    sim::Sfx7101Phy& phy = bus.add<sim::Sfx7101Phy>(0x03);
};

TEST_F(Sfx7101, TheFlashHoldsTheDataAndTheWaitsAreTheLoadersOwn) {
    // 4099 bytes are 1024 chunks of four and a last one of three, 1025 in all; the counts below
    // rest on this.
    const std::vector<u8> data = sim::Sfx7101Data(4096 + 3, "2.10");
    phy.reset_polls = 2;
    // The machine adds up sleep over its whole life, so only the difference belongs to this load.
    const u64 before = m.slept_us();
    ASSERT_EQ(Load(data), TARVI_OK) << log.text();
    EXPECT_TRUE(FlashHolds(data));
    EXPECT_EQ(phy.erases(), 1u);
    // Three 50 ms reset steps, 0.5 s, the 10 s erase, 5 ms after each of 1025 chunks.
    EXPECT_EQ(m.slept_us() - before, 3u * 50000u + 500000u + 10000000u + 1025u * 5000u);
    // This loader sends a completed signal of its own, between the prepare and restore that
    // surround the loader.
    EXPECT_EQ(Commands(), (std::vector<std::string>{SignalLine("eth0", sim::kSignalPrepare),
                                                    SignalLine("eth0", sim::kSignalCompleted),
                                                    SignalLine("eth0", sim::kSignalRestore)}));
    // Write enable and erase, then write enable and an 8-byte page program per chunk.
    const std::vector<u16>& t = phy.transfer_sizes();
    // Two transfers for write enable and erase, then two for each of the 1025 chunks: 2052.
    ASSERT_EQ(t.size(), 2u + 2u * 1025u);
    EXPECT_EQ(std::vector<u16>(t.begin(), t.begin() + 4), (std::vector<u16>{1, 1, 1, 8}));
    // A page program has four bytes ahead of its data, so a full chunk makes 8 and the last one,
    // with three data bytes, 7.
    EXPECT_EQ(t.back(), 4 + 3);
    EXPECT_EQ(phy.reg(3, 0xD008), 1);
    EXPECT_TRUE(log.has("phyfw_sfx7101_flash_download: file_size=0x1003\n"));
    // The version's two halves are two log lines.
    EXPECT_TRUE(log.has("File version is 2."));
    EXPECT_TRUE(log.has(" 10\n"));
    EXPECT_TRUE(log.has("phyfw_sfx7101_flash_download() downloaded 4096 out of 4099\r\n"));
    EXPECT_TRUE(log.has("phyfw_sfx7101_flash_download() downloaded done (4099 out of 4099)\r\n"));
    EXPECT_TRUE(log.has("phyfw_sfx7101_flash_download() downloadok\r\n"));
    EXPECT_EQ(m.open_descriptors(), 0);
}

TEST_F(Sfx7101, OneToThreeTrailingBytesGoInOneTransfer) {
    // All three loads go to the same PHY, so each must erase what the one before left: the flash
    // behind the data is checked for 0xFF again.
    for (size_t extra : {1u, 2u, 3u}) {
        const std::vector<u8> data = sim::Sfx7101Data(400 + extra);
        ASSERT_EQ(Load(data), TARVI_OK) << extra;
        EXPECT_TRUE(FlashHolds(data)) << extra;
        EXPECT_EQ(phy.transfer_sizes().back(), 4 + extra);
        // The last three transfers are the final full chunk, a write enable and the short chunk,
        // so the third from the end must be 8 bytes.
        EXPECT_EQ(phy.transfer_sizes()[phy.transfer_sizes().size() - 3], 8);
    }
}

TEST_F(Sfx7101, LongerDataIsCutTo163598BytesWithTheWarningNaming163584) {
    // About 40900 chunks go through the PHY's registers here; muting these traces keeps their
    // lines out of the test.
    m.mute("mdio");
    m.mute("ioctl");
    m.mute("sleep");
    const std::vector<u8> data = sim::Sfx7101Data(170000);
    const std::vector<u8> cut(data.begin(), data.begin() + 163598);
    ASSERT_EQ(Load(data), TARVI_OK);
    EXPECT_TRUE(log.has("Warning, file size was 170000 bytes truncated to 163584 bytes\n"));
    EXPECT_TRUE(FlashHolds(cut));
    // 163598 bytes are 40899 chunks of four, which make 163596, and one of two bytes. That last
    // chunk is the 4 + 2 transfer below.
    EXPECT_EQ(phy.programs(), 40900u);
    EXPECT_EQ(phy.transfer_sizes().back(), 4 + 2);
    EXPECT_TRUE(
        log.has("phyfw_sfx7101_flash_download() downloaded done (163598 out of 163598)\r\n"));
}

TEST_F(Sfx7101, EachCheckThatFailsAnswers228) {
    using Arrange = std::function<void(PhyFwTest&, sim::Sfx7101Phy&)>;
    const struct {
        const char* what;
        Arrange arrange;
        // Not the same in each row. An unreadable DSP register expects TARVI_PHY_DOWNLOAD_FAILED,
        // and a failed write that the flash does not depend on is logged but ends in TARVI_OK,
        // because the checks at the end decide.
        u32 status;
        const char* line;
        // Tells whether the old flash contents were already gone when the fault struck: the reset
        // and DSP rows must stop before the erase.
        bool erased;
    } cases[] = {
        {"reset never clears", [](PhyFwTest&, sim::Sfx7101Phy& p) { p.reset_never = true; },
         TARVI_PHY_ACCESS_FAILED, "phyfw_sfx7101_sp_sw_reset() reset failed\r\n", false},
        {"DSP not waiting", [](PhyFwTest&, sim::Sfx7101Phy& p) { p.dsp_after_reset = 0x0002; },
         TARVI_PHY_ACCESS_FAILED,
         "DSP is not in waiting on download mode. Expected 0x000A, read 0x0002\n", false},
        {"DSP unreadable",
         [](PhyFwTest&, sim::Sfx7101Phy& p) { p.fail(3, 0xD000, EIO, sim::Access::Read); },
         TARVI_PHY_DOWNLOAD_FAILED,
         "phyfw_sfx7101_flash_download() phyfw_cl45_read() MDIO_PCS_REG_7101_DSP_ACCESS failed "
         "230\r\n",
         false},
        {"completed signal refused",
         [](PhyFwTest& t, sim::Sfx7101Phy&) { t.bus.refuse[sim::kSignalCompleted] = 1; },
         TARVI_PHY_ACCESS_FAILED, "Failed completing upgrade process\n", true},
        {"image not accepted", [](PhyFwTest&, sim::Sfx7101Phy& p) { p.accept = false; },
         TARVI_PHY_ACCESS_FAILED,
         "phyfw_sfx7101_flash_download() download failed. Please check file.\r\n", true},
        // "2.10" is VER2 0x2E32 and VER1 0x3031; here VER1's bytes come the other way round.
        {"versions differ",
         [](PhyFwTest&, sim::Sfx7101Phy& p) { p.versions = {{0x3130, 0x2E32}}; },
         TARVI_PHY_ACCESS_FAILED, "phyfw_sfx7101_flash_download() download failed.\r\n", true},
        {"versions as the image has them",
         [](PhyFwTest&, sim::Sfx7101Phy& p) { p.versions = {{0x3031, 0x2E32}}; },
         TARVI_OK, "phyfw_sfx7101_flash_download() downloadok\r\n", true},
        {"version unreadable",
         [](PhyFwTest&, sim::Sfx7101Phy& p) { p.fail(1, 0xC026, EIO, sim::Access::Read); },
         TARVI_PHY_ACCESS_FAILED, "phyfw_sfx7101_flash_download() download failed.\r\n", true},
        // A lost FIFO byte leaves the flash short of the image: the PHY's check refuses it.
        {"a FIFO write fails",
         [](PhyFwTest&, sim::Sfx7101Phy& p) { p.fail(3, 0xE02A, EIO, sim::Access::Write, 1, 100); },
         TARVI_PHY_ACCESS_FAILED,
         "phyfw_sfx7101_flash_download() phyfw_cl45_write() MDIO_PCS_REG_7101_SPI_FIFO_ADDR "
         "failed 230\r\n",
         true},
        // A failed write the flash does not depend on: the final checks pass.
        {"controller reset write fails",
         [](PhyFwTest&, sim::Sfx7101Phy& p) { p.fail(3, 0xE12A, EIO, sim::Access::Write, 2); },
         TARVI_OK,
         "phyfw_sfx7101_flash_download() phyfw_cl45_write() MDIO_PCS_REG_7101_SPI_CTRL_ADDR "
         "failed 230\r\n",
         true},
    };
    const std::vector<u8> data = sim::Sfx7101Data(1000, "2.10");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // From the first row on, this PHY and not the fixture's phy member answers at address 3,
        // and it carries none of the earlier rows' faults. Load would declare the image to the old
        // one, so the loop calls expect_image and Download itself.
        sim::Sfx7101Phy& p = bus.add<sim::Sfx7101Phy>(0x03);
        bus.refuse.clear();
        log.clear();
        m.clear_trace();
        p.expect_image(data);
        c.arrange(*this, p);
        EXPECT_EQ(Download(sim::PhyImage({.tag = "sfph"}, data)), c.status);
        EXPECT_TRUE(log.has(c.line)) << log.text();
        EXPECT_EQ(p.erases(), c.erased ? 1u : 0u);
        // Restore must be the last command in every row, even when the reset fails before anything
        // is written; otherwise the driver would be left as prepare put it.
        EXPECT_EQ(Commands().back(), SignalLine("eth0", sim::kSignalRestore));
    }
}

}  // namespace
