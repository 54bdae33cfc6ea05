// The family 5 chip shared by the functions of one bus and device, the vfx2x driver's write
// rule, the fault that lets a chosen register read fail, and the image builders; the family 4
// chip and its driver's writes; the verifier of a family 5 NVRAM.
#include <linux/ethtool.h>
#include <net/if.h>
#include <linux/sockios.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "access/device_ids.h"
#include "platform/platform.h"
#include "sim/adapter.h"
#include "sim/family5_image.h"
#include "sim/nvram_image.h"

namespace {

// A device ID in the upper half of a chip_rev_id, the lower half left zero. The ID is widened
// before the shift, so that one with bit 15 set does not run into the sign bit of an int.
constexpr std::uint32_t kM2 = std::uint32_t{DEVICE_IDS_M2[0]} << 16;
constexpr std::uint32_t kM1 = std::uint32_t{DEVICE_IDS_M1[0]} << 16;

// Goes through the machine's address space at the function's own BAR 0, not to the chip model, so
// a check also proves that this function's window reaches the chip.
std::uint32_t Bar0Read(sim::Machine& m, sim::Port& p, std::uint32_t offset) {
    return m.hardware().read(p.function().bar(0).address + offset, 4);
}

}  // namespace

TEST(Family5Chip, TheFunctionsOfABusAndDeviceShareOneChipButNotTheirIdentity) {
    sim::Machine m;
    // Functions 0, 1 and 6 of bus 4 are to land on one chip, for which only eth0 names a revision.
    // eth9 on bus 5 gets a chip of its own.
    sim::Port& f0 = m.add(sim::Vfx2xAdapter{.name = "eth0", .at = {0, 4, 0, 0},
                                            .chip = {.chip_rev_id = kM2}});
    sim::Port& f1 = m.add(sim::Vfx2xAdapter{.name = "eth1", .at = {0, 4, 0, 1}});
    sim::Port& f6 = m.add(sim::Vfx2xAdapter{.name = "eth6", .at = {0, 4, 0, 6},
                                            .chip = {.identity = 0x10005}});
    sim::Port& other = m.add(sim::Vfx2xAdapter{.name = "eth9", .at = {0, 5, 0, 0},
                                               .chip = {.chip_rev_id = kM1}});
    EXPECT_EQ(f0.function().bar(0).size, 0x800000u);
    // One function's register change shows through every function's window of the chip.
    f1.chip().set_reg(0xA720, 0x3);
    EXPECT_EQ(Bar0Read(m, f0, 0xA720), 0x3u);
    EXPECT_EQ(Bar0Read(m, f6, 0xA408), 0x16A1u);
    // The chip on the other bus must not see the 0x3 written through eth1.
    EXPECT_EQ(Bar0Read(m, other, 0xA720), 0u);
    // Each its own identity: pf_id from the function, the path its low bit; M1 bit 0 only.
    EXPECT_EQ(Bar0Read(m, f0, 0x450000), 0x0u);
    EXPECT_EQ(Bar0Read(m, f1, 0x450000), 0x10001u);
    // The identity given in the setup is read back as it stands; it ends in 5 although the
    // function is number 6.
    EXPECT_EQ(Bar0Read(m, f6, 0x450000), 0x10005u);
    EXPECT_EQ(Bar0Read(m, other, 0x450000), 0x0u);
    // The shared memory is where 0xA2B4 points, the multi-function area at the generation's
    // offset until it is placed elsewhere.
    auto& f5 = f6.model<sim::Family5Chip>();
    EXPECT_EQ(Bar0Read(m, f0, 0xA2B4), f5.shmem());
    f5.set_link_status(1, 0x15);
    EXPECT_EQ(Bar0Read(m, f1, f5.shmem() + 1652), 0x15u);
    // The distance depends on the chip generation: 1712 + 132 = 1844 bytes past the shared memory
    // here, 1712 + 44 = 1756 on the kM1 chip.
    EXPECT_EQ(f5.mf_cfg(), f5.shmem() + 1712 + 132);
    EXPECT_EQ(other.model<sim::Family5Chip>().mf_cfg(),
              other.model<sim::Family5Chip>().shmem() + 1712 + 44);
    f5.place_mf_cfg(0x200000);
    f0.model<sim::Family5Chip>().set_func_mf_config(2, {1, 2, 3, 4, 5, 6});
    // The area moved through eth6's model is filled through eth0's and read through eth1's window.
    // Past the first 36 bytes each function has six words, 24 bytes: function 2 starts at 36 + 2 *
    // 24 = 84, and its sixth word, 6, lies 20 bytes further on.
    EXPECT_EQ(Bar0Read(m, f1, 0x200000 + 36 + 48 + 20), 6u);
    f5.set_shmem2(1, sim::Family5Chip::Shmem2Words(120, 0x200000));
    // Index 1 is published at 0xA464, while 0xA460, the word before it, stays 0 because nothing
    // was set for index 0.
    const std::uint32_t shmem2 = Bar0Read(m, f1, 0xA464);
    EXPECT_NE(shmem2, 0u);
    EXPECT_EQ(Bar0Read(m, f1, shmem2), 120u);
    EXPECT_EQ(Bar0Read(m, f1, shmem2 + 16), 0x200000u);
    EXPECT_EQ(Bar0Read(m, f1, 0xA460), 0u);
}

TEST(Family5Chip, TheFamily5DriverStoresWholeWordsReversedAndWantsItsMagic) {
    sim::Machine m;
    m.add(sim::Vfx2xAdapter{.name = "eth0", .image = {0}});
    const int fd = plat::socket(AF_INET, SOCK_DGRAM, 0);
    // The 16-byte request header, then the data.
    std::uint8_t block[16 + 8] = {};
    std::uint8_t* data = block + 16;
    // Returns 0 or the errno of the ioctl. The four words follow the order of ethtool_eeprom
    // (command, magic, offset, length), and only these 16 bytes are rewritten, so the caller's
    // data behind them goes out as it was placed.
    auto send = [&](std::uint32_t cmd, std::uint32_t offset, std::uint32_t len,
                    std::uint32_t magic) {
        const std::uint32_t head[4] = {cmd, magic, offset, len};
        std::memcpy(block, head, sizeof head);
        ifreq r{};
        std::snprintf(r.ifr_name, sizeof r.ifr_name, "eth0");
        r.ifr_data = reinterpret_cast<char*>(block);
        return plat::ioctl(fd, SIOCETHTOOL, &r) == 0 ? 0 : errno;
    };
    const std::uint8_t sent[6] = {1, 2, 3, 4, 5, 6};
    std::memcpy(data, sent, sizeof sent);
    EXPECT_EQ(send(ETHTOOL_SEEPROM, 0x10, 6, 0x12345678), EINVAL);
    // The data is put in place again, so that the accepted write does not depend on what the
    // refused call left in the buffer.
    std::memcpy(data, sent, sizeof sent);
    EXPECT_EQ(send(ETHTOOL_SEEPROM, 0x10, 6, 0x669955AA), 0);
    // Only the whole word is turned round: 1 2 3 4 is stored as 4 3 2 1, while the two bytes left
    // over keep their order.
    EXPECT_EQ(m.drivers().nvram_of("eth0")->read(0x10, 6),
              (std::vector<std::uint8_t>{4, 3, 2, 1, 5, 6}));
    // Reads give the NVRAM in order.
    EXPECT_EQ(send(ETHTOOL_GEEPROM, 0x10, 6, 0), 0);
    EXPECT_EQ(std::vector<std::uint8_t>(data, data + 6),
              (std::vector<std::uint8_t>{4, 3, 2, 1, 5, 6}));
    plat::close(fd);
}

TEST(Family5Chip, AFaultAfterSomeCallsLetsThoseSucceed) {
    sim::Machine m;
    // The last two arguments are how often the fault fires and how many calls pass first: two
    // calls get 0, the third EIO, and then the fault is used up.
    m.inject("mmap:/dev/mem", EIO, 1, 2);
    EXPECT_EQ(m.take_fault("mmap:/dev/mem"), 0);
    EXPECT_EQ(m.take_fault("mmap:/dev/mem"), 0);
    EXPECT_EQ(m.take_fault("mmap:/dev/mem"), EIO);
    EXPECT_EQ(m.take_fault("mmap:/dev/mem"), 0);
}

TEST(Family5Image, EveryRegionIsSealedAndADamagerBreaksOnlyItsOwn) {
    using R = sim::F5Region;
    sim::F5Image image;
    image.add_extended_directory(0x1000);
    // Entry 2 is filled while 0 and 1 stay empty, which is why the count below is 3 and not 1.
    image.add_ext_image(2, sim::kF5TypeMfw2, 0x2000, sim::F5RawTextImage("mfw"));
    EXPECT_EQ(image.word(0), 0x669955AAu);
    // Main entry 15 starts at 20 + 180 = 200 and its code word is 4 bytes in. The length within
    // the code is 0x30C, the 780 bytes of the extended directory.
    EXPECT_EQ(image.word(20 + 12 * 15 + 4), 0xE100030Cu);
    EXPECT_EQ(image.word(0x1000), 3u);  // the count covers the entry
    // The entries start 8 bytes into the directory, behind the count and the total length, so
    // entry 2 is at 8 + 2 * 12. The 32 is the default size of F5RawTextImage.
    EXPECT_EQ(image.word(0x1000 + 8 + 24 + 4), 0x30000003u | 32u);
    const R all[] = {R::Bootstrap, R::Directory, R::Manuf0, R::Feature0,
                     R::Manuf1,    R::Feature1,  R::ExtendedDirectory};
    for (R damaged : all) {
        // A fresh copy for each region keeps one damage from adding to the next.
        sim::F5Image copy = image;
        copy.damage(damaged);
        for (R r : all) {
            // The directory's offset has to be passed, since the image bytes alone go in and the
            // parameter defaults to 0. Exactly the damaged region may fail.
            EXPECT_EQ(sim::F5RegionSealed(copy.bytes(), r, 0x1000), r != damaged)
                << static_cast<int>(damaged) << " " << static_cast<int>(r);
        }
    }
    // The checksum is the standard CRC-32 of the region's bytes, least significant byte first:
    // the bootstrap of magic and zeros.
    const std::uint8_t bootstrap[16] = {0x66, 0x99, 0x55, 0xAA};
    // Holds only while no boot code is set, as the load address, length and start words are then
    // zero like the rest of the array.
    EXPECT_EQ(sim::StoredChecksum(image.bytes(), 16), sim::Crc32(bootstrap, 16));
}

TEST(Family5Image, TheBootAgentChainIsStandardRomImagesWithEachGroupReversed) {
    std::vector<std::uint8_t> chain = sim::F5BootAgentChain(
        {{.code_type = 0, .revision = 0x1234, .blocks = 2},
         {.code_type = 3, .machine = 0x8664, .revision = 0x2105, .structure = 3, .clp = 0x40,
          .last = true}},
        0x60, 0xBEEF);
    // Two blocks for the first image and the default single block for the second.
    ASSERT_EQ(chain.size(), 3u * 512);
    // Reversing each group a second time restores the plain ROM order, so the offsets below are
    // those of a standard ROM image. The size checked above is a multiple of four, so no group
    // runs past the end.
    for (std::size_t i = 0; i < chain.size(); i += 4) std::reverse(chain.begin() + i, chain.begin() + i + 4);
    EXPECT_EQ(chain[0], 0x55);
    EXPECT_EQ(chain[1], 0xAA);
    EXPECT_EQ(chain[0x18], 0x1C);
    EXPECT_EQ(std::string(chain.begin() + 0x1C, chain.begin() + 0x20), "PCIR");
    EXPECT_EQ(chain[0x1C + 0x10], 2);     // two blocks
    EXPECT_EQ(chain[0x1C + 0x12], 0x34);  // the revision, little-endian
    EXPECT_EQ(chain[8], 0x60);            // where the ROM word is
    // The low byte of 0xBEEF comes first.
    EXPECT_EQ(chain[0x60], 0xEF);
    const std::size_t second = 1024;
    EXPECT_EQ(chain[second + 0x0A], 0x64);  // EFI machine type 0x8664
    EXPECT_EQ(chain[second + 0x0B], 0x86);
    EXPECT_EQ(chain[second + 0x1C + 0x0C], 3);     // PCI 3.0
    EXPECT_EQ(chain[second + 0x1C + 0x15], 0x80);  // last
    EXPECT_EQ(chain[second + 0x1C + 0x1A], 0x40);  // CLP entry
}

TEST(Family4Chip, RegistersSharedMemoryAndConfigurationWordsAsTheSetupNamesThem) {
    sim::Machine m;
    sim::Port& plain = m.add(sim::Vfx2Adapter{.name = "eth0", .at = {0, 5, 0, 0}});
    sim::Port& p = m.add(sim::Vfx2Adapter{
        .name = "eth1",
        .at = {0, 5, 0, 1},
        .chip = {.chip_rev_id = 0x83960000, .buffered_flash = true, .link_capable = false,
                 .shmem_base = 0x168000}});
    // Both functions sit on bus 5, device 0, yet read different values here (1 against 2 in bits
    // 25-24): family 4 functions do not share their registers as those of family 5 do.
    EXPECT_EQ(Bar0Read(m, plain, 0x6414) & 0x03000003, 0x01000003u);
    EXPECT_EQ(Bar0Read(m, plain, 0x40C) & (1u << 30), 0u);
    EXPECT_EQ(Bar0Read(m, plain, 0x160000) >> 16, 0u);
    // Without a shmem_base the model falls back to this address and the upper half at 0x160000
    // stays zero; with one, that half reads 0x5353 and a word per function from 0x160004 holds the
    // base.
    EXPECT_EQ(plain.model<sim::Family4Chip>().shmem(), 0x167C00u);
    EXPECT_EQ(Bar0Read(m, p, 0x808), 0x83960000u);
    EXPECT_EQ(Bar0Read(m, p, 0x6414) & 0x03000003, 0x02000003u);
    EXPECT_NE(Bar0Read(m, p, 0x40C) & (1u << 30), 0u);
    EXPECT_EQ(Bar0Read(m, p, 0x160000) >> 16, 0x5353u);
    EXPECT_EQ(Bar0Read(m, p, 0x160004 + 4), 0x168000u);  // function 1's word
    auto& f4 = p.model<sim::Family4Chip>();
    f4.set_port_caps(0xE000);
    EXPECT_EQ(Bar0Read(m, p, 0x168000 + 0x1C8), 0xE000u);
    f4.set_misc_status(0x0000000A);
    f4.set_clock_control(0x7);
    f4.set_pcie_link(0x0042);
    // These three setters show in PCI configuration space, not in the BAR 0 window.
    EXPECT_EQ(p.function().config32(0x6C), 0xAu);
    EXPECT_EQ(p.function().config32(0x70), 0x7u);
    EXPECT_EQ(p.function().config16(0xBE), 0x42u);
}

TEST(Family4Chip, TheFamily4DriverStoresBytesInOrderAndWantsItsMagic) {
    sim::Machine m;
    sim::Port& p = m.add(sim::Vfx2Adapter{.name = "eth0", .image = {0}, .at = {0, 5, 0, 0}});
    const int fd = plat::socket(AF_INET, SOCK_DGRAM, 0);
    std::uint8_t block[16 + 6] = {};
    // Fills header and data anew on each call, so the refused and the accepted write differ in the
    // magic alone.
    auto write = [&](std::uint32_t magic) {
        const std::uint32_t head[4] = {ETHTOOL_SEEPROM, magic, 0x100, 6};
        std::memcpy(block, head, sizeof head);
        const std::uint8_t sent[6] = {1, 2, 3, 4, 5, 6};
        std::memcpy(block + 16, sent, sizeof sent);
        ifreq r{};
        std::snprintf(r.ifr_name, sizeof r.ifr_name, "eth0");
        r.ifr_data = reinterpret_cast<char*>(block);
        return plat::ioctl(fd, SIOCETHTOOL, &r) == 0 ? 0 : errno;
    };
    EXPECT_EQ(write(0x12345678), EINVAL);
    // The refused write left the flash untouched: past the one-byte image it still reads as
    // erased, 0xFF.
    EXPECT_EQ(p.nvram()->read(0x100, 1)[0], 0xFF);
    EXPECT_EQ(write(0x669955AA), 0);
    EXPECT_EQ(p.nvram()->read(0x100, 6), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
    plat::close(fd);
}

TEST(Family5Verifier, ASoundNvramPassesAndEachFaultIsNamed) {
    // Lengths of 202 and 101 are deliberately not whole words, so the listed lengths must round up
    // to 204 and 104.
    const std::vector<std::uint8_t> mfw(202, 0x3C), vpd(101, 0x5A), l2x(64, 0x11);
    sim::F5Image good;
    good.add_image(0, sim::kF5TypeL2X, 3112, l2x);
    good.add_extended_directory(0x2000);
    good.add_ext_image(0, 0x20000003, 3200, mfw);
    // 50 words are 200 bytes, the 202 rounded down. The start equals that of extended entry 0, so
    // the verifier takes the two as one block and reports no overlap.
    good.set_boot_code(3200, 50);  // the management firmware is the boot code
    good.add_ext_image(1, sim::kF5TypeVpd, 3500, vpd);
    const std::map<std::uint32_t, std::vector<std::uint8_t>> expected = {
        {sim::kF5TypeL2X, l2x}, {0x20000003, mfw}, {sim::kF5TypeBC1, mfw}, {sim::kF5TypeVpd, vpd}};
    const sim::F5Verdict ok = sim::F5Verify(good.bytes(), expected);
    EXPECT_TRUE(ok.ok()) << ok.text();
    EXPECT_EQ(ok.find(sim::kF5TypeVpd)->length, 104u);

    struct Case {
        const char* name;
        std::function<void(sim::F5Image&)> damage;
        const char* problem;
    };
    // The setters reseal the image, so the later cases fail for their own reason and not for a
    // checksum. 65 exceeds the limit of 64; a total of 9 is not 204 + 104 = 308; 3300 lies inside
    // the firmware at 3200 to 3403; 0xFFFC is past the 0x8000 bytes; 3550 falls within the VPD
    // bytes from 3500; and 108 is not the expected 104.
    const Case cases[] = {
        {"bootstrap", [](sim::F5Image& i) { i.damage(sim::F5Region::Bootstrap); },
         "checksum: bootstrap"},
        {"directory", [](sim::F5Image& i) { i.damage(sim::F5Region::Directory); },
         "checksum: directory"},
        {"extended directory", [](sim::F5Image& i) { i.damage(sim::F5Region::ExtendedDirectory); },
         "checksum: extended directory"},
        {"count", [](sim::F5Image& i) { i.set_ext_count(65); }, "count"},
        {"total", [](sim::F5Image& i) { i.set_word(0x2004, 9); }, "total"},
        {"overlap", [](sim::F5Image& i) { i.put_entry(1, 0, sim::kF5TypeIpmi | 8, 3300); },
         "overlap: main entry 1 and extended entry 0"},
        {"outside", [](sim::F5Image& i) { i.put_entry(1, 0, sim::kF5TypeIpmi | 8, 0xFFFC); },
         "outside"},
        {"bytes", [](sim::F5Image& i) { i.set_bytes(3550, {0}); }, "bytes: extended entry 1"},
        {"length", [](sim::F5Image& i) { i.put_ext_entry(1, 0, sim::kF5TypeVpd | 108, 3500); },
         "length: extended entry 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::F5Image image = good;
        c.damage(image);
        const sim::F5Verdict v = sim::F5Verify(image.bytes(), expected);
        // Looks for a problem starting with this text, so further problems caused by the same
        // damage do not fail the case.
        EXPECT_TRUE(v.has(c.problem)) << v.text();
    }
}

TEST(Family5Image, MultiSectionImagesCarryTheirDescriptors) {
    const std::vector<std::uint8_t> b = sim::F5MultiSectionImage(
        {{.load = 0x1000, .bytes = {1, 2, 3, 4}},
         {.load = 0x2000, .bytes = {5, 6}, .source_zero = true}},
        false);
    auto le = [&](std::size_t at) {
        return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
               std::uint32_t{b[at + 3]} << 24;
    };
    // The header is 16 bytes and six descriptors of 12, thus 88, whatever the number of sections
    // given. An assertion, since the reads below index into the bytes.
    ASSERT_EQ(b.size(), 88u + 6);
    EXPECT_EQ(le(0), 0x45901011u);
    EXPECT_EQ(le(4), 0u);
    EXPECT_EQ(le(16), 88u);
    EXPECT_EQ(le(20), 0x1000u);
    EXPECT_EQ(le(24), 4u);
    EXPECT_EQ(le(28), 0u);  // source given as 0
    EXPECT_EQ(le(32), 0x2000u);
    EXPECT_EQ(b[88], 1);
    // The second section's bytes still follow the first's, at 88 + 4, although its descriptor
    // gives source 0.
    EXPECT_EQ(b[92], 5);
}
