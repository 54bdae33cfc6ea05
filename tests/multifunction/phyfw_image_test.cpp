// The PHY firmware image: its header and the data each kind needs, checked before anything
// reaches the driver or a PHY, and the match of the image's kind with the port's PHYs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "phyfw_fixture.h"
#include "tarvi.h"

namespace {

// Checks what is decided about an image before a loader runs: the header, the data its kind needs,
// and whether the port has such a PHY. The tag in the header yields a type code, the data check
// applies that kind's size rule, and the match looks for the code in the port's two configuration
// words. The header tests call the check directly on words put together by Verify; the refusal and
// match tests work in the fixture's context and read its traces to prove that nothing was sent.
u32 Le32(const std::vector<u8>& b, size_t at) {
    return u32{b[at]} | u32{b[at + 1]} << 8 | u32{b[at + 2]} << 16 | u32{b[at + 3]} << 24;
}

// The header words as the download reads them from the image's first 20 bytes.
u32 Verify(const std::vector<u8>& image, u32* type) {
    u32 header[5];
    // The image must hold at least 20 bytes, since the last word takes bytes 16 to 19. Words are
    // little-endian, so the tag "9372", bytes 39 33 37 32, becomes 0x32373339, as the log prints
    // it.
    for (int i = 0; i < 5; ++i) header[i] = Le32(image, 4 * static_cast<size_t>(i));
    return phyfw_verify_image_header(header, type);
}

TEST(PhyImageHeader, EachTagGivesItsTypeCode) {
    sim::Machine m;
    const struct {
        const char* tag;
        u32 type;
    } cases[] = {{"9372", 0x300}, {"9354", 0x600}, {"9341", 0x700}, {"sfph", 0x800},
                 {"9365", 0x900}, {"9326", 0xB00}, {"9337", 0xD00}, {"9348", 0x1100}};
    for (const auto& c : cases) {
        // Starts at a value that is no type code, so a check that never wrote its result would
        // show.
        u32 type = 0xDEADBEEF;
        EXPECT_EQ(Verify(sim::PhyImage({.tag = c.tag}, {}), &type), TARVI_OK) << c.tag;
        EXPECT_EQ(type, c.type) << c.tag;
    }
}

// Each row changes one thing in an otherwise good header, so the refusal has one cause. 0xAA559966
// is the right magic with its four bytes reversed: an image in the other byte order is refused,
// not converted. A bad magic or version answers 229, an unknown tag 36.
TEST(PhyImageHeader, AWrongHeaderOrTagIsRefusedWithTheTypeCleared) {
    sim::Machine m;
    const struct {
        sim::PhyImageSetup setup;
        u32 status;
        const char* line;
    } cases[] = {
        {{.magic = 0xAA559966}, 229,
         "Invalid image header: Magic = 0xaa559966, version = 0x2, phy_type = 0x32373339\r\n"},
        {{.version = 1}, 229, "Invalid image header: Magic = 0x669955aa, version = 0x1"},
        {{.version = 3}, 229, "version = 0x3"},
        // The tag compares as its characters stand: reversed, it is unknown.
        {{.tag = "2739"}, 36, "Invalid phy type 0x39333732 for header verification\r\n"},
        {{.tag = "SFPH"}, 36, "Invalid phy type 0x48504653"},
        {{.tag = "9366"}, 36, "Invalid phy type 0x36363339"},
    };
    for (const auto& c : cases) {
        // A new capture for each row, so that a line from an earlier row cannot satisfy this one.
        LogCapture log;
        u32 type = 0xDEADBEEF;
        EXPECT_EQ(Verify(sim::PhyImage(c.setup, {}), &type), c.status) << c.line;
        EXPECT_EQ(type, 0u) << c.line;
        EXPECT_TRUE(log.has(c.line)) << c.line << "\n" << log.text();
        // The header is logged for refused images too.
        EXPECT_TRUE(log.has("Image Header: type = 0x"));
    }
}

// Everything the download refuses for the image itself: 229, the one line, and neither a
// request nor a signal.
class PhyImageRefusal : public PhyFwTest {};

// The PHYs on the bus fit the rows' port words, for example 0x0704 for the 9341 at address 4. A
// refusal therefore comes from the image and not from a missing PHY.
TEST_F(PhyImageRefusal, ShortHeadersBadHeadersAndShortDataAreInvalidFiles) {
    bus.add<sim::Spi8051Phy>(0x01);
    bus.add<sim::WindowPhy>(0x02, sim::WindowPhy::Kind::Phy93xx7);
    bus.add<sim::Sfx7101Phy>(0x03);
    bus.add<sim::WindowPhy>(0x04, sim::WindowPhy::Kind::Phy9341);
    auto image = [](const char* tag, size_t n) {
        return sim::PhyImage({.tag = tag}, sim::PhyData(n));
    };
    // Good in full, so the rows that pass 19 or 20 as its length fail for the length alone.
    std::vector<u8> full = image("9372", 16384);
    const struct {
        const char* what;
        std::vector<u8> bytes;
        // 0 stands for the full size of bytes.
        u32 length;  // of the bytes, the length passed
        u32 first, second;
    } cases[] = {
        {"null image", {}, 0, 0x0301, 0},
        {"header cut at 19", full, 19, 0x0301, 0},
        {"header alone, SPI-ROM kind", full, 20, 0x0301, 0},
        {"wrong magic", sim::PhyImage({.magic = 0x669955AB}, sim::PhyData(16384)), 0, 0x0301, 0},
        {"wrong version", sim::PhyImage({.version = 3}, sim::PhyData(16384)), 0, 0x0301, 0},
        // An unknown tag: 36 from the header check, 229 from the download.
        {"unknown tag", sim::PhyImage({.tag = "9399"}, sim::PhyData(16384)), 0, 0x0301, 0},
        {"SPI-ROM data one byte short", image("9372", 16383), 0, 0x0301, 0},
        {"9354 data short", image("9354", 100), 0, 0x0601, 0},
        {"9365 data short", image("9365", 16380), 0, 0x0901, 0},
        {"SFX7101 without its version bytes", image("sfph", 337), 0, 0x0803, 0},
        {"9341 data not whole words", image("9341", 4097), 0, 0x0704, 0},
        {"93xx7 data not whole words", image("9337", 6), 0, 0x0D02, 0},
        {"93xx7 without data", image("9326", 0), 0, 0x0B02, 0},
        {"9348 data of 3 bytes", image("9348", 3), 0, 0x1102, 0},
    };
    for (const auto& c : cases) {
        Configure(c.first, c.second);
        log.clear();
        m.clear_trace();
        const u32 length = c.length != 0 ? c.length : static_cast<u32>(c.bytes.size());
        // An empty vector's data() need not be null, so the null image is passed explicitly.
        const u8* bytes = c.bytes.empty() ? nullptr : c.bytes.data();
        EXPECT_EQ(WithContext([&] { return phyfw_flash_download(a, bytes, length); }),
                  TARVI_PHY_IMAGE_INVALID)
            << c.what;
        // One line for all causes: even an unknown tag, 36 from the header check, ends as
        // TARVI_PHY_IMAGE_INVALID here.
        EXPECT_TRUE(log.has("Invalid PHY firmware file\n")) << c.what;
        EXPECT_EQ(m.trace_of("mdio"), std::vector<std::string>{}) << c.what;
        EXPECT_EQ(Commands(), std::vector<std::string>{}) << c.what;
    }
}

TEST_F(PhyImageRefusal, DataThatHoldsWhatTheLoaderReadsPassesTheCheck) {
    // The other side of the limits above: 16384 passes where 16383 failed, and 338 where 337
    // failed. 20000 bytes for a 9365 show that its size is a minimum, not an exact length.
    const struct {
        const char* tag;
        size_t size;
        u32 type;
    } cases[] = {{"9372", 16384, 0x300}, {"9365", 20000, 0x900}, {"sfph", 338, 0x800},
                 {"9341", 4, 0x700},     {"9348", 8, 0x1100}};
    for (const auto& c : cases) {
        const std::vector<u8> image = sim::PhyImage({.tag = c.tag}, sim::PhyData(c.size));
        u32 type = 0;
        EXPECT_EQ(phyfw_check_image(image.data(), static_cast<u32>(image.size()), &type), TARVI_OK)
            << c.tag;
        EXPECT_EQ(type, c.type) << c.tag;
    }
}

// ---- PHY match -------------------------------------------------------------------------------

class PhyMatch : public PhyFwTest {};

TEST_F(PhyMatch, NoPhyOfTheKindAnswers36WithNothingSent) {
    bus.add<sim::Spi8051Phy>(0x01);
    Configure(0x0301, 0x0601);  // 9372 and 9354; the image is for a 9365
    // The image itself is complete, so the download gets past the image check and ends at the
    // match.
    EXPECT_EQ(Download(sim::PhyImage({.tag = "9365"}, sim::PhyData(16384))),
              TARVI_NOT_SUPPORTED_NIC);
    EXPECT_TRUE(log.has("phyfw_get_phy_addr() no matching PHY 0x00000900\r\n"));
    EXPECT_TRUE(log.has("phyfw_flash_download() no matching PHY 0x00000900\r\n"));
    EXPECT_EQ(m.trace_of("mdio"), std::vector<std::string>{});
    EXPECT_EQ(Commands(), std::vector<std::string>{});
}

TEST_F(PhyMatch, TheFirstWordWinsAndTheAlternative9365ConfigurationMatches) {
    // The type is compared as a whole and not bit by bit: 0xFF00 contains the bits of 0xB00 and
    // still does not match. The low bits give the PHY address, so 0x0811 yields 0x11. Without a
    // match, type and address stay as they were.
    const struct {
        u32 first, second, wanted;
        int matches;
        u32 word;
        u16 prtad;
    } cases[] = {
        {0x0905, 0x0906, 0x900, 1, 0x0905, 5},  // both of the kind: the first
        {0x0301, 0x0A07, 0x900, 1, 0x0A07, 7},  // 0xA00 counts as 0x900
        {0x0A02, 0x0000, 0x900, 1, 0x0A02, 2},
        {0x0000, 0x0811, 0x800, 1, 0x0811, 0x11},
        {0x0A02, 0x0000, 0xA00, 0, 0xA00, 0},  // but 0xA00 itself is no tag's code
        {0xFF00, 0xFF00, 0xB00, 0, 0xB00, 0},
    };
    for (const auto& c : cases) {
        Configure(c.first, c.second);
        // Goes in as the wanted code and comes back as the matching word: 0x900 with the words
        // 0x0301 and 0x0A07 becomes 0x0A07.
        u32 type = c.wanted;
        u16 prtad = 0;
        int matched = 0;
        (void)WithContext([&] {
            matched = phyfw_get_phy_addr(a, &type);
            // Read inside the lambda because the context is a local of WithContext and is gone
            // once that returns.
            prtad = static_cast<PHYFW_MDIO_CTX*>(a->phyfw_mdio_ctx)->prtad;
            return 0u;
        });
        EXPECT_EQ(matched, c.matches) << std::hex << c.first << " " << c.second;
        EXPECT_EQ(type, c.word) << std::hex << c.first << " " << c.second;
        EXPECT_EQ(prtad, c.prtad) << std::hex << c.first << " " << c.second;
    }
}

}  // namespace
