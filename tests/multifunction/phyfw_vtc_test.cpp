// The SPI-ROM loader of the 9372, 9354 and 9365 kinds, through the 8051's messages, against a
// PHY whose ROM and SPI controller are modelled.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "phyfw_fixture.h"
#include "tarvi.h"

namespace {

class SpiRom : public PhyFwTest {
protected:
    SpiRom() : data(sim::PhyData(16384 + 100)) {}

    sim::Spi8051Phy& Phy(u8 prtad) { return bus.add<sim::Spi8051Phy>(prtad); }
    std::vector<u8> Image(const char* tag) const { return sim::PhyImage({.tag = tag}, data); }
    std::vector<u8> First16k() const { return {data.begin(), data.begin() + 16384}; }

    // The messages written to the 8051, in order.
    std::vector<u16> Messages() const {
        std::vector<u16> out;
        for (const std::string& l : Mdio(" wr 1.0xca12 ")) {
            out.push_back(static_cast<u16>(std::strtoul(l.substr(l.rfind(' ') + 1).c_str(),
                                                        nullptr, 16)));
        }
        return out;
    }

    std::vector<u8> data;
};

TEST_F(SpiRom, TheRomHoldsTheFirst16KiBAndEndsProtected) {
    sim::Spi8051Phy& phy = Phy(0x01);
    phy.set_reg(1, 0xCA85, 0x0100);
    Configure(0x0301);
    ASSERT_EQ(Download(Image("9372")), TARVI_OK) << log.text();
    EXPECT_EQ(phy.rom(), First16k());
    EXPECT_EQ(phy.pages_programmed(), 256u);
    // Unprotected for the pages, all blocks protected again afterwards, write enable off.
    EXPECT_EQ(phy.status_writes(), (std::vector<u8>{0x02, 0x0C}));
    EXPECT_EQ(phy.rom_status(), 0x0C);
    EXPECT_EQ(phy.reg(1, 0xCA85), 0x0100);  // bit 0 set for the download, cleared after it
    EXPECT_EQ(Mdio("wr 1.0xca85"), (std::vector<std::string>{"eth0 0x01 wr 1.0xca85 0x0101",
                                                             "eth0 0x01 wr 1.0xca85 0x0100"}));
    EXPECT_EQ(phy.reg(7, 0x0000), 0);  // autonegotiation off
    EXPECT_EQ(Commands(), (std::vector<std::string>{SignalLine("eth0", sim::kSignalPrepare),
                                                    SignalLine("eth0", sim::kSignalRestore)}));
    EXPECT_TRUE(log.has("phyfw_vtc_flash_download: size=0x4064\n"));
    EXPECT_TRUE(log.has("phyfw_vtc_flash_download() downloaded 15360 out of 16384\r\n"));
    EXPECT_NE(log.line("phyfw_vtc_flash_download() downloadok\r").find("INFO"), std::string::npos);
    EXPECT_TRUE(log.has("phyfw_flash_download: return uRet = 0x0\n"));
    EXPECT_EQ(m.open_descriptors(), 0);
}

TEST_F(SpiRom, EachPageGoesToTheFifoWithItsOffsetBytesSwapped) {
    Phy(0x01);
    Configure(0x0301);
    ASSERT_EQ(Download(Image("9372")), TARVI_OK);
    const std::vector<u16> sent = Messages();
    // Page 5 at ROM offset 0x0140: write enable, a 67-byte page program, the offset high byte
    // first, then the data two bytes a word, low byte first.
    std::vector<u16> page5 = {0x6624, 0xD000, 0x0140, 0x4006, 0x0243, 0x4001};
    for (int i = 0; i < 32; ++i) {
        page5.push_back(static_cast<u16>(data[320 + 2 * i] | data[321 + 2 * i] << 8));
    }
    page5.insert(page5.end(), {0x6602, 0xC000, 0x0501, 0x0003});
    EXPECT_NE(std::search(sent.begin(), sent.end(), page5.begin(), page5.end()), sent.end());
    // 256 pages of 46 messages, each message one reply.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 0x6624), 256);
}

TEST_F(SpiRom, TheAlarmEnableFollowsTheMatchedKind) {
    const struct {
        const char* tag;
        u32 config;
        const char* alarm;
    } cases[] = {
        {"9365", 0x0A01, "eth0 0x01 wr 1.0x9000 0x0004"},  // 0xA00 is programmed as a 9365
        {"9365", 0x0901, "eth0 0x01 wr 1.0x9000 0x0004"},
        {"9372", 0x0301, "eth0 0x01 wr 1.0x9000 0x0004"},
        {"9354", 0x0601, "eth0 0x01 wr 1.0x9000 0x0400"},
    };
    for (const auto& c : cases) {
        sim::Spi8051Phy& phy = Phy(0x01);
        Configure(c.config);
        m.clear_trace();
        EXPECT_EQ(Download(Image(c.tag)), TARVI_OK) << c.tag;
        EXPECT_EQ(Mdio("wr 1.0x9000"), std::vector<std::string>{c.alarm}) << c.tag;
        EXPECT_EQ(Mdio("wr 1.0x9002"), std::vector<std::string>{"eth0 0x01 wr 1.0x9002 0x0004"});
        EXPECT_EQ(phy.rom(), First16k()) << c.tag;
    }
}

TEST_F(SpiRom, OfTwoPhysOfTheKindTheFirstIsProgrammed) {
    sim::Spi8051Phy& first = Phy(0x03);
    sim::Spi8051Phy& second = Phy(0x04);
    Configure(0x0903, 0x0A04);
    ASSERT_EQ(Download(Image("9365")), TARVI_OK);
    EXPECT_EQ(first.rom(), First16k());
    EXPECT_EQ(second.rom(), std::vector<u8>(16384, 0xFF));
    EXPECT_EQ(second.accesses(), 0u);
    const std::vector<std::string> all = Mdio();
    EXPECT_TRUE(std::all_of(all.begin(), all.end(), [](const std::string& l) {
        return l.rfind("eth0 0x03 ", 0) == 0;
    }));
}

// Which way the ROM's status byte comes back: through the message channel (the reply-ready
// indication polled) for the 9365 and 9372 kinds, straight from the reply register otherwise,
// by the type of the port's first PHY whichever is programmed.
TEST_F(SpiRom, TheRomStatusPathFollowsTheFirstPhysType) {
    const struct {
        const char* tag;
        u32 first, second;
        u8 programmed;
        bool direct;
    } cases[] = {
        {"9354", 0x0601, 0, 0x01, true},
        {"9372", 0x0301, 0, 0x01, false},
        {"9372", 0x0601, 0x0302, 0x02, true},
        {"9354", 0x0301, 0x0602, 0x02, false},
    };
    for (const auto& c : cases) {
        sim::Spi8051Phy& phy = Phy(c.programmed);
        phy.lasi_delay = 2;
        Configure(c.first, c.second);
        m.clear_trace();
        ASSERT_EQ(Download(Image(c.tag)), TARVI_OK) << c.tag << " " << c.direct;
        EXPECT_EQ(phy.rom(), First16k());
        const std::vector<std::string> all = Mdio();
        size_t reads = 0;
        for (size_t i = 0; i + 1 < all.size(); ++i) {
            if (all[i].find("wr 1.0xca12 0xd400") == std::string::npos) continue;
            ++reads;
            EXPECT_NE(all[i + 1].find(c.direct ? "rd 1.0xca13" : "rd 1.0x9005"), std::string::npos)
                << c.tag << ": " << all[i + 1];
        }
        // Two status polls for the write-status and each page (the ROM is busy for two).
        EXPECT_EQ(reads, (256u + 2u) * 3u) << c.tag;
    }
}

TEST_F(SpiRom, AFailingSetUpWriteStopsNoPageAndAnswers230) {
    sim::Spi8051Phy& phy = Phy(0x01);
    phy.fail(7, 0x0000, EIO, sim::Access::Write);
    Configure(0x0301);
    EXPECT_EQ(Download(Image("9372")), TARVI_PHY_DOWNLOAD_FAILED);
    EXPECT_EQ(phy.pages_programmed(), 256u);
    EXPECT_EQ(phy.rom(), First16k());
    EXPECT_EQ(phy.rom_status(), 0x0C);
    EXPECT_TRUE(log.has(
        "phyfw_vtc_flash_download() phyfw_cl45_write() MDIO_AN_REG_CTRL failed 230\r\n"));
    EXPECT_NE(log.line("phyfw_vtc_flash_download() failed 230\r").find("INFO"), std::string::npos);
    EXPECT_TRUE(log.has("phyfw_flash_download() phyfw_vtc_flash_download() failed 230\r\n"));
    EXPECT_EQ(Commands().back(), SignalLine("eth0", sim::kSignalRestore));
}

TEST_F(SpiRom, AFailingMessageAccessIsRememberedByTheExchange) {
    sim::Spi8051Phy& phy = Phy(0x01);
    Configure(0x0301);
    // The stale-reply read of one message fails: the message still goes and its reply comes.
    phy.fail(1, 0xCA13, EIO, sim::Access::Read);
    u16 reply = 0xAAAA;
    EXPECT_EQ(WithContext([&] { return write_message_vtc(a, 0xEE01, &reply); }, 0x01),
              TARVI_PHY_DOWNLOAD_FAILED);
    EXPECT_EQ(reply, 0);
    EXPECT_TRUE(log.has(
        "write_message_vtc() phyfw_cl45_read() MDIO_PMA_REG_M8051_MSGOUT_REG failed 230\r\n"));
    EXPECT_NE(log.line("write_message_vtc() failed 230\r").find("INFO"), std::string::npos);
    // The reply to the address word is the SPI controller's status, idle.
    EXPECT_EQ(WithContext([&] { return write_message_vtc(a, 0xC000, &reply); }, 0x01),
              TARVI_OK);
    EXPECT_EQ(reply, 0x0100);
}

TEST_F(SpiRom, NoReplyIndicationGives228After1000PollsSixMillisecondsApart) {
    sim::Spi8051Phy& phy = Phy(0x01);
    phy.lasi_never = true;
    Configure(0x0301);
    const u64 before = m.slept_us();
    EXPECT_EQ(Download(Image("9372")), TARVI_PHY_ACCESS_FAILED);
    EXPECT_EQ(Mdio("rd 1.0x9005").size(), 1000u + 1u);  // one read by the loader's set-up
    EXPECT_EQ(m.slept_us() - before, 1000u * 6000u);
    EXPECT_TRUE(log.has("write_message_vtc() failed to get LASI indication. Aborting\r\n"));
    EXPECT_TRUE(log.has(
        "phyfw_phy_vtc_rom_write_enable write_message_vtc() data 0x6602 failed 228\r\n"));
    EXPECT_TRUE(log.has(
        "phyfw_vtc_flash_download() phyfw_phy_vtc_rom_write_enable() failed 228\r\n"));
    EXPECT_EQ(phy.pages_programmed(), 0u);
    // The restore signal still goes; the ROM keeps its protection and MISC_CTRL1 its bit.
    EXPECT_EQ(Commands().back(), SignalLine("eth0", sim::kSignalRestore));
    EXPECT_EQ(phy.reg(1, 0xCA85) & 1, 1);
}

TEST_F(SpiRom, ARomOrControllerThatStaysBusyGives228) {
    const struct {
        const char* what;
        bool rom_forever, controller_never;
        const char* line;
        u64 pages;
    } cases[] = {
        {"ROM busy", true, false, "phyfw_phy_vtc_rom_wait() failed\r\n", 0},
        {"controller never done", false, true, "Failed writing SPI Write SPI Control Register\n",
         0},
    };
    for (const auto& c : cases) {
        sim::Spi8051Phy& phy = Phy(0x01);
        phy.rom_busy_forever = c.rom_forever;
        phy.controller_never_done = c.controller_never;
        Configure(0x0301);
        log.clear();
        EXPECT_EQ(Download(Image("9372")), TARVI_PHY_ACCESS_FAILED) << c.what;
        EXPECT_TRUE(log.has(c.line)) << c.what;
        EXPECT_TRUE(log.has(
            "phyfw_phy_vtc_rom_write_enable() phyfw_phy_vtc_rom_wait() failed 228\r\n"))
            << c.what;
        EXPECT_EQ(phy.pages_programmed(), c.pages) << c.what;
    }
}

TEST_F(SpiRom, AMessageThatFailsDuringThePagesEndsTheLoader) {
    sim::Spi8051Phy& phy = Phy(0x01);
    Configure(0x0301);
    // Every access from some way into the pages fails.
    phy.fail_from_access(20000);
    EXPECT_EQ(Download(Image("9372")), TARVI_PHY_ACCESS_FAILED);
    EXPECT_GT(phy.pages_programmed(), 0u);
    EXPECT_LT(phy.pages_programmed(), 256u);
    EXPECT_EQ(phy.rom_status() & 0x0C, 0);  // left as it was: unprotected
    EXPECT_TRUE(log.has("phyfw_flash_download() phyfw_vtc_flash_download() failed 228\r\n"));
}

}  // namespace
