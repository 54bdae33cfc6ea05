// The memory-window loaders: the 9341, which remembers a failure and goes on, and the 93xx7
// kinds, which stop at the first and check the PHY's programming result, start and CRC.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "phyfw_fixture.h"
#include "tarvi.h"

namespace {

using Word = std::pair<std::uint32_t, std::uint32_t>;  // address, word

// Downloads whole images through the register window of a simulated PHY and compares the resulting
// memory, the exact register writes, the time slept and the log. A test adds a PHY, arranges its
// faults, configures the port and then calls Download with an image built from the shared data.
// The low byte given to Configure is the port address and must match the PHY's, 0x02 by default.
// Loops add a PHY anew for each case and repeat its settings, while the log and trace run on
// unless cleared.
class Window : public PhyFwTest {
public:
    sim::WindowPhy& Phy(sim::WindowPhy::Kind kind, u8 prtad = 0x02) {
        return bus.add<sim::WindowPhy>(prtad, kind);
    }
    std::vector<u8> data = sim::PhyData(4096 + 8);
};

TEST_F(Window, The9341MemoryHoldsTheWordsInOrder) {
    sim::WindowPhy& phy = Phy(sim::WindowPhy::Kind::Phy9341);
    // Makes the window miss its first poll, so each data word costs one wait; the sleep total
    // below depends on this.
    phy.ready_delay = 1;
    Configure(0x0702);
    const u64 before = m.slept_us();
    ASSERT_EQ(Download(sim::PhyImage({.tag = "9341"}, data)), TARVI_OK) << log.text();
    EXPECT_EQ(phy.memory_bytes(data.size()), data);
    // Bytes go into a word lowest first: data[0] is bits 0 to 7 and data[3] bits 24 to 31.
    EXPECT_EQ(phy.word(0), u32{data[0]} | u32{data[1]} << 8 | u32{data[2]} << 16 |
                               u32{data[3]} << 24);
    // The first two are written before the image and the last after it; the comparison fixes
    // values and order.
    EXPECT_EQ(phy.window_writes(), (std::vector<Word>{{0xC3000000, 0x0000001E},
                                                      {0xFFFF0000, 0xEAFFFFFE},
                                                      {0xC3000000, 0x0000000C}}));
    EXPECT_EQ(phy.sequence_writes(),
              (std::vector<u16>{0x017C, 0x0040, 0x0000, 0x0040, 0x0000, 0x017C, 0x0040, 0x0000}));
    EXPECT_TRUE(phy.programmed());
    // One 50 µs wait per word for the window, then the fixed 5 s.
    EXPECT_EQ(m.slept_us() - before, (4104u / 4u) * 50u + 5000000u);
    // The sequential load from address 0, then each word's high half before its low half.
    const std::vector<std::string> all = Mdio("wr 1.0xa81");
    const auto load = std::find(all.begin(), all.end(), "eth0 0x02 wr 1.0xa817 0x0039");
    // The slice below ends at load + 5, so load + 4 has to be an element. It also stops the test
    // when the load command was not found.
    ASSERT_LT(load + 4, all.end());
    char hi[64], lo[64];
    // The high half carries bytes 3 and 2 of the word, the low half bytes 1 and 0.
    std::snprintf(hi, sizeof hi, "eth0 0x02 wr 1.0xa81c 0x%04x", data[3] << 8 | data[2]);
    std::snprintf(lo, sizeof lo, "eth0 0x02 wr 1.0xa81b 0x%04x", data[1] << 8 | data[0]);
    EXPECT_EQ(std::vector<std::string>(load + 1, load + 5),
              (std::vector<std::string>{"eth0 0x02 wr 1.0xa81a 0x0000",
                                        "eth0 0x02 wr 1.0xa819 0x0000", hi, lo}));
    // The image is 8 bytes longer than 4096, so this progress line comes before the end and two
    // more words follow it.
    EXPECT_TRUE(log.has("phyfw_9341_flash_download() downloaded 4096 out of 4104\r\n"));
    EXPECT_TRUE(log.has("phyfw_9341_flash_download() downloadok\r\n"));
}

TEST_F(Window, A9341RegisterFailureStopsNeitherTheLoadNorTheWait) {
    sim::WindowPhy& phy = Phy(sim::WindowPhy::Kind::Phy9341);
    // The eleventh high half written: W1's, W2's, then words 0 to 7; word 8's fails.
    phy.fail(1, 0xA81C, EIO, sim::Access::Write, 1, 10);
    phy.fail(30, 0x4186, EIO, sim::Access::Write);        // the halt
    Configure(0x0702);
    const u64 before = m.slept_us();
    EXPECT_EQ(Download(sim::PhyImage({.tag = "9341"}, data)), TARVI_PHY_DOWNLOAD_FAILED);
    std::vector<u8> expected = data;
    // Word 8 covers bytes 32 to 35. Its low half, bytes 32 and 33, still arrives, but the register
    // for the high half holds word 7's bytes 30 and 31, and these are stored instead.
    expected[34] = data[30];  // the high half kept from the word before
    expected[35] = data[31];
    EXPECT_EQ(phy.memory_bytes(data.size()), expected);
    // The same count as in a good download: the failed halt does not cut the sequence short.
    EXPECT_EQ(phy.sequence_writes().size(), 8u);
    EXPECT_GE(m.slept_us() - before, 5000000u);
    EXPECT_TRUE(log.has("phyfw_9341_flash_download() phyfw_cl45_write() 0xA81C failed 230\r\n"));
    EXPECT_TRUE(log.has("phyfw_9341_flash_download() phyfw_cl45_write() 0x4186 failed 230\r\n"));
    EXPECT_NE(log.line("phyfw_9341_flash_download() failed 230\r").find("INFO"),
              std::string::npos);
    EXPECT_EQ(Commands().back(), SignalLine("eth0", sim::kSignalRestore));
}

// A window that stays busy ends both loaders, even the 9341's, which carries on after a failed
// register access. The code differs too: TARVI_PHY_ACCESS_FAILED here, TARVI_PHY_DOWNLOAD_FAILED
// for a failed access.
TEST_F(Window, AWindowNeverReadyEndsTheLoadAt228) {
    for (auto [kind, tag, config] : {std::tuple{sim::WindowPhy::Kind::Phy9341, "9341", 0x0702u},
                                     std::tuple{sim::WindowPhy::Kind::Phy93xx7, "9337", 0x0D02u}}) {
        sim::WindowPhy& phy = Phy(kind);
        phy.never_ready = true;
        Configure(config);
        log.clear();
        const u64 before = m.slept_us();
        EXPECT_EQ(Download(sim::PhyImage({.tag = tag}, data)), TARVI_PHY_ACCESS_FAILED) << tag;
        // 1000 polls of 50 µs make 50,000 µs, all spent on the first word; the 9341's fixed 5 s
        // would show at once in this exact total.
        EXPECT_EQ(m.slept_us() - before, 1000u * 50u) << tag;  // no programming wait
        EXPECT_EQ(phy.word(4), 0u) << tag;                      // no second word
        EXPECT_FALSE(phy.programmed()) << tag;
        EXPECT_TRUE(log.has("failed to download image\r\n")) << tag;
    }
}

TEST_F(Window, The93xx7ConfigurationStartUpWordsAndLoadAreExact) {
    for (auto [tag, type] : {std::pair{"9326", 0x0B00u}, std::pair{"9337", 0x0D00u},
                             std::pair{"9348", 0x1100u}}) {
        sim::WindowPhy& phy = Phy(sim::WindowPhy::Kind::Phy93xx7);
        // The model compares its memory with this image to form its result; a mismatch is reported
        // as a bad image.
        phy.expect_image(data);
        Configure(type | 0x02);
        // The slice below takes the first writes in the trace, which would otherwise be those of
        // the kind before.
        m.clear_trace();
        ASSERT_EQ(Download(sim::PhyImage({.tag = tag}, data)), TARVI_OK) << tag << log.text();
        std::vector<std::string> config = Mdio(" wr 1.0xa8");
        // 0xA82C to 0xA83D are 18 registers. Later writes to the window registers match the filter
        // as well and are cut off; if there were too few, the empty strings added here would fail
        // the comparison.
        config.resize(18);
        std::vector<std::string> expected;
        for (u16 r = 0xA82C; r <= 0xA83D; ++r) {
            // Three registers get a value of their own and the rest zero: 0xA830, for example,
            // gives "eth0 0x02 wr 1.0xa830 0x0000".
            const u16 v = r == 0xA82C || r == 0xA83C ? 0xFFFF : r == 0xA83B ? 0xB6DB : 0x0000;
            char b[64];
            std::snprintf(b, sizeof b, "eth0 0x02 wr 1.0x%04x 0x%04x", r, v);
            expected.push_back(b);
        }
        EXPECT_EQ(config, expected) << tag;
        EXPECT_EQ(phy.window_writes(), (std::vector<Word>{{0xC3000000, 0x0000001E},
                                                          {0xFFFF0000, 0xE59F1004},
                                                          {0xFFFF0004, 0xEE091F11},
                                                          {0xFFFF0008, 0xEAFFFFFE},
                                                          {0xFFFF000C, 0x00020021},
                                                          {0xC3000000, 0x0000000C}}))
            << tag;
        EXPECT_EQ(phy.memory_bytes(data.size()), data) << tag;
        // The register keeps the last value written, so this shows the end state and the trace
        // below the order.
        EXPECT_EQ(phy.reg(30, 0x4186), 0x0004) << tag;  // halted with 0x8000, restarted
        EXPECT_EQ(Mdio("wr 30.0x4186"),
                  (std::vector<std::string>{"eth0 0x02 wr 30.0x4186 0x8000",
                                            "eth0 0x02 wr 30.0x4186 0x0004"}));
        EXPECT_TRUE(log.has("phyfw_93xx7_flash_download() downloadok\r\n")) << tag;
    }
}

// 0x600D in either half of the result is success, even with 0xDEAD in the other; 0xDEAD without it
// is a bad image. Of the CRC status only the top two bits count and must be 01: 0x7ABC begins with
// 01 and passes, 0x8000 begins with 10 and fails.
TEST_F(Window, The93xx7ResultStartAndCrcDecide) {
    using Arrange = std::function<void(sim::WindowPhy&)>;
    const struct {
        const char* what;
        Arrange arrange;
        u32 status;
        const char* line;
    } cases[] = {
        {"good result in the low half", [](sim::WindowPhy& p) { p.result = {{0x600D, 0xDEAD}}; },
         TARVI_OK, "downloadok"},
        {"good result in the high half", [](sim::WindowPhy& p) { p.result = {{0xDEAD, 0x600D}}; },
         TARVI_OK, "downloadok"},
        {"bad image", [](sim::WindowPhy& p) { p.result = {{0xDEAD, 0x0000}}; },
         TARVI_PHY_DOWNLOAD_FAILED, "Failed to download image: bad image?\n"},
        {"bad image in the high half", [](sim::WindowPhy& p) { p.result = {{0x1234, 0xDEAD}}; },
         TARVI_PHY_DOWNLOAD_FAILED, "Failed to download image: bad image?\n"},
        {"memory not the image", [](sim::WindowPhy& p) { p.expect_image(sim::PhyData(16, 9)); },
         TARVI_PHY_DOWNLOAD_FAILED, "Failed to download image: bad image?\n"},
        {"no result", [](sim::WindowPhy& p) { p.result_never = true; },
         TARVI_PHY_DOWNLOAD_FAILED, "Failed to download image: Programming timeout.\n"},
        {"firmware never runs", [](sim::WindowPhy& p) { p.never_runs = true; },
         TARVI_PHY_DOWNLOAD_FAILED, "Failed to download image: FW not running.\n"},
        {"CRC 00", [](sim::WindowPhy& p) { p.crc_status = 0x0000; }, TARVI_PHY_DOWNLOAD_FAILED,
         "Failed to download image: bad CRC\n"},
        {"CRC 10", [](sim::WindowPhy& p) { p.crc_status = 0x8000; }, TARVI_PHY_DOWNLOAD_FAILED,
         "Failed to download image: bad CRC\n"},
        {"CRC 11", [](sim::WindowPhy& p) { p.crc_status = 0xC000; }, TARVI_PHY_DOWNLOAD_FAILED,
         "Failed to download image: bad CRC\n"},
        {"CRC 01 with other bits", [](sim::WindowPhy& p) { p.crc_status = 0x7ABC; }, TARVI_OK,
         "downloadok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim::WindowPhy& phy = Phy(sim::WindowPhy::Kind::Phy93xx7);
        phy.expect_image(data);
        // Runs after expect_image so that a case can replace the image, as "memory not the image"
        // does with 16 other bytes.
        c.arrange(phy);
        Configure(0x0D02);
        // Without this, the "downloadok" of an earlier case would satisfy a later one.
        log.clear();
        EXPECT_EQ(Download(sim::PhyImage({.tag = "9337"}, data)), c.status);
        EXPECT_TRUE(log.has(c.line)) << log.text();
        EXPECT_EQ(Commands().back(), SignalLine("eth0", sim::kSignalRestore));
    }
}

TEST_F(Window, The93xx7WaitsAreBounded) {
    sim::WindowPhy& phy = Phy(sim::WindowPhy::Kind::Phy93xx7);
    phy.expect_image(data);
    phy.result_never = true;
    Configure(0x0D02);
    // The register trace is not compared in this test, and the two runs poll thousands of times.
    m.mute("mdio");
    m.mute("ioctl");
    const u64 before = m.slept_us();
    EXPECT_EQ(Download(sim::PhyImage({.tag = "9337"}, data)), TARVI_PHY_DOWNLOAD_FAILED);
    // The exact total also shows that a missing result ends the loader: no wait for the firmware's
    // start is added.
    EXPECT_EQ(m.slept_us() - before, 1000u * 10000u);  // 1000 rounds of 10 ms
    // The same PHY serves the second run, which has to get its result before it can reach the wait
    // for the start.
    phy.result_never = false;
    phy.never_runs = true;
    const u64 second = m.slept_us();
    EXPECT_EQ(Download(sim::PhyImage({.tag = "9337"}, data)), TARVI_PHY_DOWNLOAD_FAILED);
    // 20,000 µs for the result and 5,000,000 µs for the start, 5,020,000 µs in all.
    EXPECT_EQ(m.slept_us() - second, 2u * 10000u + 1000u * 5000u);  // two rounds, 1000 × 5 ms
}

TEST_F(Window, Any93xx7AccessThatFailsEndsTheLoaderAtOnce) {
    const struct {
        u8 devad;
        u16 reg;
        sim::Access which;
        // How many matching accesses succeed first: with 3, the fourth write to 0xA819 is the one
        // that fails. This moves the fault past the earlier uses of a register.
        int after;
        const char* line;
    } cases[] = {
        {1, 0xA82C, sim::Access::Write, 0, "phyfw_cl45_write() 0xA82C failed 230\r\n"},
        {1, 0xA835, sim::Access::Write, 0, "phyfw_cl45_write() 0xA835 failed 230\r\n"},
        {30, 0x4186, sim::Access::Write, 0, "phyfw_cl45_write() 0x4186 failed 230\r\n"},
        {1, 0xA819, sim::Access::Write, 3, "phyfw_cl45_write() 0xA819 failed 230\r\n"},
        {1, 0xA81B, sim::Access::Write, 100, "phyfw_cl45_write() 0xA81B failed 230\r\n"},
        {1, 0xA818, sim::Access::Read, 5, "phyfw_cl45_read() 0xA818 failed 230\r\n"},
        {1, 0xA817, sim::Access::Write, 6, "phyfw_cl45_write() 0xA817 failed 230\r\n"},
        {1, 0xA81C, sim::Access::Read, 0, "phyfw_cl45_read() 0xA81C failed 230\r\n"},
        {30, 0x4181, sim::Access::Write, 3, "phyfw_cl45_write() 0x4181 failed 230\r\n"},
        {1, 0x0000, sim::Access::Read, 0, "phyfw_cl45_read() 0x0000 failed 230\r\n"},
        {30, 0x400D, sim::Access::Read, 0, "phyfw_cl45_read() 0x400D failed 230\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        sim::WindowPhy& phy = Phy(sim::WindowPhy::Kind::Phy93xx7);
        phy.expect_image(data);
        // Just one access fails and those after it would succeed, so a loader that went on would
        // leave a last trace line without EIO.
        phy.fail(c.devad, c.reg, EIO, c.which, 1, c.after);
        Configure(0x0D02);
        log.clear();
        m.clear_trace();
        EXPECT_EQ(Download(sim::PhyImage({.tag = "9337"}, data)), TARVI_PHY_DOWNLOAD_FAILED);
        EXPECT_TRUE(log.has(std::string("phyfw_93xx7_flash_download() ") + c.line)) << log.text();
        // The failed access is the loader's last.
        const std::vector<std::string> all = Mdio();
        // back() needs an element, hence the assertion before it.
        ASSERT_FALSE(all.empty());
        EXPECT_NE(all.back().find(" EIO"), std::string::npos) << all.back();
        // Only the loader stops; its caller still sends the restore signal.
        EXPECT_EQ(Commands().back(), SignalLine("eth0", sim::kSignalRestore));
    }
}

}  // namespace
