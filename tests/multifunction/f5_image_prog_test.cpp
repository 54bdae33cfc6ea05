// Programming images into a family 5 NVRAM: the extended directory made and kept, the copies of
// the FCoE boot configuration, the bootstrap of the management firmware, the unpacking of
// multi-section images, the boot-agent check, the extended VPD, the refusals that come before
// any write, and what a faulty write leaves behind.
#include "multifunction/f5_image_prog.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "f5_prog_bench.h"
#include "multifunction/family_routines.h"
#include "support/log_capture.h"

namespace {

// A directory takes 780 bytes from here: a head of 8, 64 entries of 12 (776 in all) and a checksum
// of 4. It therefore ends at 0x630C, clear of the test images placed at 0x7000 and above.
constexpr u32 kExtDir = 0x6000;
// The four types differ in the top four bits only. The low bit is part of the type as well:
// 0x10000000 is the boot agent, 0x10000001 the first of these.
constexpr u32 kFebCfg = 0x10000001, kFebCfg2 = 0x30000001, kFebCfg3 = 0x60000001,
              kFebCfg4 = 0x70000001;

u32 Program(ProgBench& p, const std::vector<u8>& image, u32 type) {
    return common_nvm_prog_image_in_extended_dir(p.adapter, image.data(),
                                                 static_cast<u32>(image.size()), type);
}

// The three big-endian words of one entry. The code word packs the type (mask 0xF0800003), the
// processor class (mask 0x0F000000) and the size in bytes, whose two lowest bits are free for the
// type because sizes are rounded up to whole words.
struct ExtEntry {
    u32 load, code, offset;
};
// Entries start behind the count and the total, so entry 1 of a directory at 0x6000 is read from
// 0x6014. The index is not held against the count: an unused slot is read as it stands.
ExtEntry ExtEntryAt(const std::vector<u8>& nvram, u32 dir, u32 j) {
    const u32 e = dir + 8 + 12 * j;
    return {Be32(nvram, e), Be32(nvram, e + 4), Be32(nvram, e + 8)};
}

// The port hardware configuration of port 0 names the device and vendor the boot agent is for.
void PortIds(sim::F5Image& image, u16 device, u16 vendor) {
    // Both identifiers go in low byte first, unlike the big-endian directory words: 0x16A1 and
    // 0x1D5B become A1 16 5B 1D.
    image.set_bytes(300, {static_cast<u8>(device), static_cast<u8>(device >> 8),
                          static_cast<u8>(vendor), static_cast<u8>(vendor >> 8)});
}

}  // namespace

// With no extended directory present, one call has to claim main entry 15, lay down an empty
// directory, store the image and then list it. The expected writes pin both the offsets and the
// order.
TEST(Family5Programming, TheFirstImageMakesTheExtendedDirectoryFirst) {
    sim::F5Image image;
    // The filler is neither zero nor image data, so a write that runs past the last image byte
    // shows up in the check at 3993 (3892 + 101).
    image.set_bytes(kAreaM2, std::vector<u8>(2000, 0xEE));
    ProgBench p(image);
    const std::vector<u8> l2x = Image(101, 0x30);  // not a whole number of words
    LogCapture log;
    // The offsets follow from one another: the directory at 3112 is 776 bytes, its checksum sits
    // at 3888, and the image starts at 3892, which is 3112 + 780.
    ASSERT_EQ(Program(p, l2x, kTypeL2X), TARVI_OK);
    // The directory at the first place of 780 bytes, listed in entry 15; the image behind it;
    // then the directory with its checksum and the main directory again.
    EXPECT_EQ(Show(p.Writes()),
              Show({{3112, 776}, {3888, 4}, {20, 236}, {3892, 101}, {3112, 776}, {3888, 4},
                    {20, 236}}));
    const std::vector<u8> nv = p.Nvram();
    // Main entries are 12 bytes from offset 20, so entry 15 is at 20 + 12 * 15 = 200. The size
    // bits of its code word, 0x30C, are the 780 bytes of directory and checksum together.
    EXPECT_EQ(Be32(nv, 200), 0u);
    EXPECT_EQ(Be32(nv, 204), 0xE100030Cu);
    EXPECT_EQ(Be32(nv, 208), 3112u);
    EXPECT_EQ(Be32(nv, 3112), 1u);    // count
    EXPECT_EQ(Be32(nv, 3116), 104u);  // total: the rounded size
    const ExtEntry e = ExtEntryAt(nv, 3112, 0);
    EXPECT_EQ(e.load, 0x2C0000u);
    EXPECT_EQ(e.code, 0x95000068u);  // L2X, processor class 5, 104 bytes
    EXPECT_EQ(e.offset, 3892u);
    // Written exactly: the bytes after it are as they were.
    EXPECT_EQ(p.bench.Nvram(3993, 3), std::vector<u8>(3, 0xEE));
    const sim::F5Verdict v = p.Verify({{kTypeL2X, l2x}});
    EXPECT_TRUE(v.ok()) << v.text();
    // The log gives the size the caller passed, 0x65 = 101, while the directory entry carries the
    // rounded 0x68 = 104.
    EXPECT_TRUE(log.has("Programming image with type 0x90000000, size 0x00000065\r\n"));
    EXPECT_TRUE(log.has("common_nvm_prog_image_in_extended_dir() Upgrading L2X image: first time "
                        "image, ver is L2X 4.3.258\r\n"));
}

// A type already listed is replaced in place: the slot index and the count stay, and only the
// size, the offset and the total may change. No directory has to be made, so the first write is
// the image itself.
TEST(Family5Programming, ReplacingAListedTypeKeepsItsSlotAndTheCount) {
    sim::F5Image image;
    image.add_extended_directory(kExtDir);
    // The two images lie back to back: IPMI fills 3112 to 3311 and L2X starts at 3312. The only
    // room below the old L2X copy is taken, which is why the new copy is expected at 3312 again.
    image.add_ext_image(0, kTypeIpmi, 3112, Pattern(200, 1));
    image.add_ext_image(1, kTypeL2X, 3312, Pattern(300, 2));
    ProgBench p(image);
    const std::vector<u8> l2x = Image(150, 0x40);
    LogCapture log;
    ASSERT_EQ(Program(p, l2x, kTypeL2X), TARVI_OK);
    // The old copy's room is free: the new one goes over it.
    EXPECT_EQ(Show(p.Writes()),
              Show({{3312, 150}, {kExtDir, 776}, {kExtDir + 776, 4}, {20, 236}}));
    const std::vector<u8> nv = p.Nvram();
    EXPECT_EQ(Be32(nv, kExtDir), 2u);
    // The total is the sum of the rounded sizes, with the old 300 bytes taken out: 150 rounds up
    // to 152 (0x98, as in the code word below), giving 352.
    EXPECT_EQ(Be32(nv, kExtDir + 4), 200u + 152u);
    EXPECT_EQ(ExtEntryAt(nv, kExtDir, 1).code, 0x95000098u);
    EXPECT_EQ(ExtEntryAt(nv, kExtDir, 1).offset, 3312u);
    // The IPMI image is checked too, since a replacement must leave its neighbour's bytes and
    // entry intact.
    const sim::F5Verdict v = p.Verify({{kTypeL2X, l2x}, {kTypeIpmi, Pattern(200, 1)}});
    EXPECT_TRUE(v.ok()) << v.text();
    EXPECT_TRUE(log.has("common_nvm_prog_image_in_extended_dir() Programming L2X image: ver is "
                        "L2X 4.3.258\r\n"));
}

// The first 20 bytes of the NVRAM hold the bootstrap. Programming the management firmware must
// point it at the new image, while another type, here the VPD, must leave those bytes exactly as
// they were.
TEST(Family5Programming, OnlyTheManagementFirmwareRepointsTheBootstrap) {
    for (const u32 type : {kTypeMfw1, kTypeVpd}) {
        SCOPED_TRACE(type);
        sim::F5Image image;
        image.add_extended_directory(kExtDir);
        ProgBench p(image);
        // Taken before programming, so that the VPD pass can compare the whole bootstrap and not
        // just the three words read in the other pass.
        const std::vector<u8> before = p.bench.Nvram(0, 20);
        const std::vector<u8> bytes = Image(202, 0x50);
        LogCapture log;
        ASSERT_EQ(Program(p, bytes, type), TARVI_OK);
        const std::vector<u8> nv = p.Nvram();
        if (type != kTypeMfw1) {
            EXPECT_EQ(p.bench.Nvram(0, 20), before);
            continue;
        }
        // The bootstrap words at 4, 8 and 12 are the load address, the length in words and the
        // NVRAM offset. The length counts whole words, so of 202 bytes it covers 200, the figure
        // the log shows as well.
        EXPECT_EQ(Be32(nv, 4), 0x08000010u);  // the entry's load address
        EXPECT_EQ(Be32(nv, 8), 50u);          // 202 / 4, rounded down
        EXPECT_EQ(Be32(nv, 12), 3112u);
        // The same bytes are expected under two types, because the extended directory lists the
        // image and the bootstrap now leads to it too.
        const sim::F5Verdict v = p.Verify({{kTypeMfw1, bytes}, {sim::kF5TypeBC1, bytes}});
        EXPECT_TRUE(v.ok()) << v.text();
        // 0x00000C28 is 3112. The expected text stops before the digits of the CRC, so this line
        // pins the start and the byte count but not the CRC value.
        EXPECT_TRUE(log.has("common_nvm_prog_image_in_extended_dir() update bootstrap: "
                            "start=0x00000C28; byte_cnt=200; crc=0x"));
        // The writes: image, bootstrap, directory, checksum, main directory.
        EXPECT_EQ(Show(p.Writes()), Show({{3112, 202}, {0, 20}, {kExtDir, 776},
                                          {kExtDir + 776, 4}, {20, 236}}));
    }
}

TEST(Family5Programming, TheLoadAddressFollowsTheProcessorClassAndTheType) {
    // The first section's address is the base that the last case expects as load address.
    // Unpacked, the image would span 0x123420 - 0x123400 + 8 = 40 bytes.
    const std::vector<u8> sectioned = sim::F5MultiSectionImage(
        {{.load = 0x123400, .bytes = Pattern(24, 1)}, {.load = 0x123420, .bytes = Pattern(8, 2)}});
    // The class is given in its place within the code word, bits 24 to 27, so that it can be
    // compared after masking without a shift.
    struct Case {
        u32 type;
        std::vector<u8> image;
        u32 load;
        u32 processor_class;
    };
    const Case cases[] = {
        {0x70000000, Image(64, 1), 0x1C0000, 0x03000000},  // L2T
        {0x80000000, Image(64, 1), 0x240000, 0x04000000},  // L2C
        {kTypeL2X, Image(64, 1), 0x2C0000, 0x05000000},
        {0xA0000000, Image(64, 1), 0x340000, 0x06000000},  // L2U
        {kTypeVpd, Image(64, 1), 0x08000010, 0x01000000},
        {kTypeIpmi, Image(64, 1), 0x08000010, 0x02000000},
        {0x30000000, Image(64, 1), 0, 0x01000000},  // MODULES_PN
        {0xB0000001, Image(64, 1), 0, 0x07000000},  // M3_QX
        {0xC0000001, Image(64, 1), 0, 0x08000000},  // M3_PCIE
        {kTypeVpd, sectioned, 0x123400, 0x01000000},  // multi-section: its base
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // A fresh NVRAM for each case means the directory is always made at 3112 and the image
        // always lands in entry 0, which is where the checks look.
        ProgBench p{sim::F5Image()};
        ASSERT_EQ(Program(p, c.image, c.type), TARVI_OK);
        const ExtEntry e = ExtEntryAt(p.Nvram(), 3112, 0);
        EXPECT_EQ(e.load, c.load);
        EXPECT_EQ(e.code & 0x0F000000, c.processor_class);
        // The mask takes out the class and the size and leaves the type. A 64-byte image of type
        // 0xA0000001 with class 1 has the code word 0xA1000041, and the mask gives back
        // 0xA0000001.
        EXPECT_EQ(e.code & 0xF0800003, c.type);
    }
}

// A multi-section image is laid out by the load addresses of its sections, relative to the first
// one, with zeros in the gaps. The test looks at the unpacked buffer first and then at what
// programming the same packed image stores.
TEST(Family5Programming, MultiSectionImagesAreStoredUnpacked) {
    // Base 0x1000. Section 1 lies below the base and section 2 has source 0: both stay zero.
    // The sixth section counts for the size (0x1100 - 0x1000 + 0x10) whatever its flag says,
    // and is copied only when the flag is set.
    const std::vector<sim::ImageSection> sections = {
        {.load = 0x1000, .bytes = std::vector<u8>(16, 0xA1)},
        {.load = 0x0800, .bytes = std::vector<u8>(8, 0xB2)},
        {.load = 0x1020, .bytes = std::vector<u8>(8, 0xC3), .source_zero = true},
        {.load = 0x1040, .bytes = std::vector<u8>(4, 0xD4)},
        {},
        {.load = 0x1100, .bytes = std::vector<u8>(16, 0xE5)},
    };
    // The flag is tried both ways against an unchanged section list: the size must be 0x110 in
    // both runs, and only the last 16 bytes may differ.
    for (const bool sixth : {false, true}) {
        SCOPED_TRACE(sixth);
        // 0x110 is 0x1100 - 0x1000 + 0x10. Starting from zeros covers the gaps and the two skipped
        // sections; the fills below add the sections that are copied, at their address less the
        // base, such as 0x1040 - 0x1000 = 0x40.
        std::vector<u8> expected(0x110, 0);
        std::fill_n(expected.begin(), 16, 0xA1);
        std::fill_n(expected.begin() + 0x40, 4, 0xD4);
        if (sixth) std::fill_n(expected.begin() + 0x100, 16, 0xE5);
        const std::vector<u8> image = sim::F5MultiSectionImage(sections, sixth);
        ProgBench p{sim::F5Image()};
        std::unique_ptr<u8[]> unpacked;
        u32 load = 0;
        // The size is passed in as the packed length and comes back as the unpacked one, so it has
        // to be set before each call.
        u32 size = static_cast<u32>(image.size());
        ASSERT_EQ(common_nvm_perform_image_manipulation(p.adapter, image.data(), &unpacked,
                                                        kTypeVpd, 0x01000000, &load, &size),
                  TARVI_OK);
        EXPECT_EQ(load, 0x1000u);
        // This has to stop the test on a mismatch, because the next line reads as many bytes from
        // the unpacked buffer as the returned size says.
        ASSERT_EQ(size, 0x110u);
        EXPECT_EQ(std::vector<u8>(unpacked.get(), unpacked.get() + size), expected);
        // Programmed, the NVRAM holds the unpacked form.
        ASSERT_EQ(Program(p, image, kTypeVpd), TARVI_OK);
        const sim::F5Verdict v = p.Verify({{kTypeVpd, expected}});
        EXPECT_TRUE(v.ok()) << v.text();
    }
    // The size comes from the first section with the highest address.
    const std::vector<u8> tie = sim::F5MultiSectionImage(
        {{.load = 0x1000, .bytes = Pattern(4, 1)}, {.load = 0x1100, .bytes = Pattern(32, 2)},
         {.load = 0x1100, .bytes = Pattern(8, 3)}});
    ProgBench p{sim::F5Image()};
    std::unique_ptr<u8[]> unpacked;
    u32 load = 0;
    u32 size = static_cast<u32>(tie.size());
    ASSERT_EQ(common_nvm_perform_image_manipulation(p.adapter, tie.data(), &unpacked, kTypeVpd,
                                                    0x01000000, &load, &size),
              TARVI_OK);
    // Two sections share the highest address, 0x1100. The first is 32 bytes long, so the size is
    // 0x100 + 0x20 = 0x120; taking the later one, of 8 bytes, would give 0x108.
    EXPECT_EQ(size, 0x120u);
}

// One call with the first FCoE boot type stores a copy for each port type the device has. The port
// that calls decides which of the first two copies is written first.
TEST(Family5Programming, TheFcoeBootConfigurationIsWrittenOncePerPortType) {
    // The order lists the types as their images should be written. It serves both as the expected
    // sequence and as the set of types that must end up listed.
    struct Case {
        const char* name;
        u32 rev;
        u8 function;
        bool four_ports;
        std::vector<u32> order;
    };
    // The device identifier goes in the upper 16 bits of the revision value handed to the bench.
    const u32 four_port = u32{DEVICE_ID_F5_FOUR_PORT_FCOE} << 16;
    const Case cases[] = {
        {"port 0", kRevM2, 0, false, {kFebCfg, kFebCfg2}},
        {"port 1", kRevM2, 1, false, {kFebCfg2, kFebCfg}},
        {"the four-port device with two ports", four_port, 0, false, {kFebCfg, kFebCfg2}},
        {"the four-port device", four_port, 0, true, {kFebCfg, kFebCfg2, kFebCfg3, kFebCfg4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::F5Image image;
        image.add_extended_directory(kExtDir);
        ProgBench p(image, c.rev, c.function);
        if (c.four_ports) p.bench.chip().chip().set_reg(0xA720, 3);  // four ports, by override
        const std::vector<u8> bytes = Image(64, 0x60);
        // All copies are made from one caller's buffer, so it is compared afterwards: a change
        // made for one copy would show in the next and in the caller's data.
        const std::vector<u8> given = bytes;
        ASSERT_EQ(Program(p, bytes, kFebCfg), TARVI_OK);
        EXPECT_EQ(bytes, given);
        // The copies in the order their images were written, each with the caller's bytes.
        const std::vector<u8> nv = p.Nvram();
        // A recorded write has an offset and a length but no type. The finished directory supplies
        // the type for each offset, so that the writes can be named.
        std::map<u32, u32> type_at;
        for (u32 j = 0; j < Be32(nv, kExtDir); ++j) {
            const ExtEntry e = ExtEntryAt(nv, kExtDir, j);
            type_at[e.offset] = e.code & 0xF0800003;
        }
        std::vector<u32> written;
        std::map<u32, std::vector<u8>> expected;
        for (const WriteRange& w : p.Writes()) {
            // The length tells images from directory writes, which are 776, 4 and 236 bytes long;
            // an image size equal to one of those would break this filter. An offset the directory
            // doesn't list yields type 0 and fails the comparison.
            if (w.length == 64) written.push_back(type_at[w.offset]);
        }
        for (u32 t : c.order) expected[t] = bytes;
        EXPECT_EQ(written, c.order);
        const sim::F5Verdict v = p.Verify(expected);
        EXPECT_TRUE(v.ok()) << v.text();
        // The count shows that no copy beyond the expected ones was listed: two entries on a
        // two-port device, four with four ports.
        EXPECT_EQ(Be32(nv, kExtDir), c.order.size());
    }
}

// The check walks the chain from image to image and needs every one to name the port's vendor and
// device. It is called directly for the single refusals, then once through the programming.
TEST(Family5Programming, TheBootAgentChainIsCheckedImageByImage) {
    const std::vector<u8> one = sim::PciRomChain({{.revision = 0x1203, .last = true}});
    // The second image has another code type, which in the PCI standard marks an EFI image, so the
    // chain mixes kinds while both images name the same device.
    const std::vector<u8> two =
        sim::PciRomChain({{.revision = 0x1203}, {.code_type = 3, .machine = 0x8664, .last = true}});
    // Works on copies, so the valid chain stays usable by the other cases. The patch at 0 spoils
    // the 55 AA signature. The one at 0x18 changes the little-endian pointer to the PCI data
    // structure: zeros mean there is none, and F0 01 makes it 0x1F0.
    auto with = [](std::vector<u8> b, size_t at, std::vector<u8> bytes) {
        std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        return b;
    };
    // A null text means that only the status is checked for that case.
    struct Case {
        const char* name;
        std::vector<u8> image;
        u32 status;
        const char* text;
    };
    const Case cases[] = {
        {"one image for the port", one, TARVI_OK, nullptr},
        {"a chain for the port", two, TARVI_OK, nullptr},
        {"another device of the list",
         sim::PciRomChain({{.last = true, .device = 0x16A2}}), 228,
         "common_nvm_update_xbl_hdr() Updating PCI ROM header with Vendor ID = 0x1d5b Device ID "
         "= 0x16a2\r\n"},
        {"the second image for another device",
         sim::PciRomChain({{}, {.last = true, .device = 0x16A3}}), 228, nullptr},
        {"a device of no list", sim::PciRomChain({{.last = true, .device = 0x1234}}), 228,
         "common_nvm_update_xbl_hdr() Unknown image with DID 0x1234 & VID 0x1D5B\r\n"},
        {"another vendor", sim::PciRomChain({{.last = true, .vendor = 0x8086}}), 228,
         "common_nvm_update_xbl_hdr() Unknown image with DID 0x16A1 & VID 0x8086\r\n"},
        {"no signature", with(one, 0, {0x55, 0xAB}), 228,
         "common_nvm_update_xbl_hdr() Invalid Expansion ROM (incorrect header signature)\r\n"},
        {"no data structure", with(one, 0x18, {0, 0}), 228,
         "common_nvm_update_xbl_hdr() Invalid ROM hdr exists, but no ROM image\r\n"},
        {"a data structure outside the image", with(one, 0x18, {0xF0, 0x01}), 228,
         "common_nvm_update_xbl_hdr() PCI data structure outside the image\r\n"},
        {"no last image", sim::PciRomChain({{}}), 228,
         "common_nvm_update_xbl_hdr() ROM header outside the image\r\n"},
        {"an image of length 0 before the last", sim::PciRomChain({{.blocks = 0}}), 228, nullptr},
        {"a header cut short", std::vector<u8>(one.begin(), one.begin() + 0x10), 228, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Machine m;  // the log's clock
        LogCapture log;
        // The vendor comes before the device here, the reverse of the order PortIds takes them in.
        EXPECT_EQ(common_nvm_update_xbl_hdr(c.image.data(), static_cast<u32>(c.image.size()),
                                            0x1D5B, 0x16A1),
                  c.status);
        if (c.text != nullptr) {
            EXPECT_TRUE(log.has(c.text)) << log.text();
        }
    }
    // Through the programming: the port's identifiers come from its hardware configuration,
    // and the image is stored as given, listed with load address 0.
    sim::F5Image image;
    // Must be set before the bench is built from the image. The programming takes the identifiers
    // from here, as its caller passes only the bytes and the type.
    PortIds(image, 0x16A1, 0x1D5B);
    ProgBench p(image);
    ASSERT_EQ(Program(p, two, 0x10000000), TARVI_OK);
    EXPECT_EQ(ExtEntryAt(p.Nvram(), 3112, 0).load, 0u);
    const sim::F5Verdict v = p.Verify({{0x10000000, two}});
    EXPECT_TRUE(v.ok()) << v.text();
}

TEST(Family5Programming, TheExtendedVpdRoundTrip) {
    const std::vector<u8> vpd = Image(101, 0x70);
    {
        sim::F5Image image;
        image.add_extended_directory(kExtDir);
        image.add_ext_image(0, kTypeVpd, 3112, Pattern(64, 1));
        ProgBench p(image);
        u32 length = 0;
        // A null buffer asks for the length alone; the 0 passed in is not treated as a buffer that
        // is too short.
        EXPECT_EQ(Get83620ExtVpd(p.adapter, nullptr, &length), TARVI_OK);
        EXPECT_EQ(length, 64u);
        std::vector<u8> buffer(200, 0x11);
        // One byte less than needed. The refusal leaves both the buffer and the length untouched,
        // so a caller has to ask with a null buffer to learn the size.
        length = 63;
        EXPECT_EQ(Get83620ExtVpd(p.adapter, buffer.data(), &length), TARVI_BUFSHORT);
        EXPECT_EQ(length, 63u);
        EXPECT_EQ(buffer, std::vector<u8>(200, 0x11));
        length = 200;
        EXPECT_EQ(Get83620ExtVpd(p.adapter, buffer.data(), &length), TARVI_OK);
        EXPECT_EQ(length, 64u);
        EXPECT_EQ(std::vector<u8>(buffer.begin(), buffer.begin() + 64), Pattern(64, 1));

        // Setting the VPD goes the way of any replacement, so from here the directory lists 101
        // bytes rounded up to 104, and that is the length read back.
        ASSERT_EQ(Set83620ExtVpd(p.adapter, vpd.data(), static_cast<u32>(vpd.size())), TARVI_OK);
        length = 0;
        EXPECT_EQ(Get83620ExtVpd(p.adapter, nullptr, &length), TARVI_OK);
        EXPECT_EQ(length, 104u);
        length = 200;
        EXPECT_EQ(Get83620ExtVpd(p.adapter, buffer.data(), &length), TARVI_OK);
        // Only the 101 bytes that were set are compared; the last three of the 104 lie past the
        // data and are not part of it.
        EXPECT_EQ(std::vector<u8>(buffer.begin(), buffer.begin() + 101), vpd);
    }
    // No extended VPD: the length becomes 0, and nothing is written.
    ProgBench q{sim::F5Image()};
    // A start value other than 0 makes it visible that the failed call clears the length.
    u32 length = 9;
    EXPECT_EQ(Get83620ExtVpd(q.adapter, nullptr, &length), TARVI_IMAGE_NOT_FOUND);
    EXPECT_EQ(length, 0u);
    LogCapture log;
    // Setting looks for the present VPD first and gives up when there is none: it can replace an
    // extended VPD but not create one.
    EXPECT_EQ(Set83620ExtVpd(q.adapter, vpd.data(), 101), TARVI_IMAGE_NOT_FOUND);
    EXPECT_TRUE(log.has("Set83620ExtVpd() Get83620CfgOffsetLen() failed 235\r\n"));
    EXPECT_TRUE(q.Writes().empty());
}

TEST(Family5Programming, TheExportedExtendedVpdFunctionsReachTheFamilyRoutines) {
    sim::F5Image image;
    image.add_extended_directory(kExtDir);
    image.add_ext_image(0, kTypeVpd, 3112, Pattern(64, 1));
    F5Bench b(kRevM2, image);
    ADAPTER* a = b.Port(0, "eth0", std::nullopt, 1);
    // A driver this build admits, so that the session opens and the dispatch is reached.
    std::snprintf(a->driver_name, sizeof a->driver_name, "kr3");
    a->driver_major = 3;
    a->driver_minor = 137;
    // 100 is a whole number of words, so the listed length equals the data length and a buffer of
    // exactly 100 bytes is enough to read it back.
    const std::vector<u8> vpd = Image(100, 0x33);
    ASSERT_EQ(TarviSetExtVPD(1, vpd.data(), 100), TARVI_OK);
    std::vector<u8> back(100);
    u32 length = 100;
    ASSERT_EQ(TarviGetExtVPD(1, back.data(), &length), TARVI_OK);
    EXPECT_EQ(back, vpd);
    // Both calls open a session of their own. Afterwards the lock handle is back at -1 and no
    // descriptor stays open.
    EXPECT_EQ(a->hMutex, -1);
    EXPECT_EQ(b.m.open_descriptors(), 0);
}

// Each case prepares an NVRAM or an image that has to be turned down, and checks the status, the
// log text where one is given, and that not a single write was made.
TEST(Family5Programming, RefusalsComeBeforeAnyWrite) {
    // Entries of types other than those programmed here.
    std::vector<u32> others;
    for (u32 t = 0; others.size() < 64; ++t) {
        // The low bits of t are spread over the bits that make up a type: four at 28, one at 23
        // and two at 0, so values of t below 128 give distinct types. For example, t = 33 gives
        // 0x10000001, which is kFebCfg and is left out.
        const u32 type = (t & 0xF) << 28 | (t >> 4 & 1) << 23 | (t >> 5 & 3);
        if (type != kTypeVpd && type != kFebCfg && type != kFebCfg2) others.push_back(type);
    }
    // Fills the given number of slots with 16-byte images from 0x7000 up. As the types programmed
    // later are not among them, a full directory can't be got round by replacing an entry.
    auto full = [&](sim::F5Image& i, u32 entries) {
        i.add_extended_directory(kExtDir);
        for (u32 j = 0; j < entries; ++j) {
            i.add_ext_image(j, others[j], 0x7000 + 16 * j, Pattern(16, static_cast<u8>(j)));
        }
    };
    const std::vector<u8> rom = sim::PciRomChain({{.last = true}});
    // An image whose section table is complete but lists nothing. One case below keeps just its
    // first 40 bytes, so that the table itself is cut off.
    const std::vector<u8> no_sections = sim::F5MultiSectionImage({});
    struct Case {
        const char* name;
        std::function<void(sim::F5Image&)> build;
        u32 type;
        std::vector<u8> image;
        u32 status;
        const char* text;
    };
    // Some cases rest on sums. The block at 0xF000 with 0x2000 bytes would end at 0x11000. With 63
    // slots used, the FCoE boot type needs two more, so it must be refused before its first copy
    // goes into the one that is left.
    const Case cases[] = {
        {"a type of no row", [](sim::F5Image&) {}, 0x12345678, Image(16, 1),
         TARVI_NOT_SUPPORTED_NIC,
         "common_nvm_prog_image_in_extended_dir() unsupported image type 0x12345678\r\n"},
        {"a boot agent for another device", [](sim::F5Image& i) { PortIds(i, 0x16A2, 0x1D5B); },
         0x10000000, rom, TARVI_PHY_ACCESS_FAILED,
         "common_nvm_perform_image_manipulation() Not a valid Fluxline II XBL image\r\n"},
        {"a boot agent whose second image is for another device",
         [](sim::F5Image& i) { PortIds(i, 0x16A1, 0x1D5B); }, 0x10000000,
         sim::PciRomChain({{}, {.last = true, .device = 0x16A2}}), TARVI_PHY_ACCESS_FAILED,
         nullptr},
        {"a boot agent whose next header lies outside",
         [](sim::F5Image& i) { PortIds(i, 0x16A1, 0x1D5B); }, 0x10000000, sim::PciRomChain({{}}),
         TARVI_PHY_ACCESS_FAILED, "common_nvm_update_xbl_hdr() ROM header outside the image\r\n"},
        {"a section whose source lies outside", [](sim::F5Image&) {}, kTypeVpd,
         sim::F5MultiSectionImage({{.load = 0x1000, .bytes = Pattern(8, 1), .length = 0x1000}}),
         TARVI_PHY_ACCESS_FAILED, nullptr},
        {"sections wider than the NVRAM", [](sim::F5Image&) {}, kTypeVpd,
         sim::F5MultiSectionImage(
             {{.load = 0x1000, .bytes = Pattern(8, 1)}, {.load = 0x20000, .bytes = Pattern(8, 2)}}),
         TARVI_PHY_ACCESS_FAILED, nullptr},
        {"a section table cut short", [](sim::F5Image&) {}, kTypeVpd,
         std::vector<u8>(no_sections.begin(), no_sections.begin() + 40),
         TARVI_PHY_ACCESS_FAILED, nullptr},
        {"a new type into a full directory", [&](sim::F5Image& i) { full(i, 64); }, kTypeVpd,
         Image(16, 1), TARVI_NO_DIR_SPACE,
         "common_nvm_prog_image_in_extended_dir() no free entry in extended dir\r\n"},
        {"two new copies into one free slot", [&](sim::F5Image& i) { full(i, 63); }, kFebCfg,
         Image(16, 1), TARVI_NO_DIR_SPACE, nullptr},
        {"entry 15 holding another image",
         [](sim::F5Image& i) { i.add_image(15, kTypeIpmi, 0x7000, Pattern(32, 1)); }, kTypeVpd,
         Image(16, 1), TARVI_NO_DIR_SPACE,
         "common_nvm_prog_image_in_extended_dir() main directory entry 15 holds another "
         "image\r\n"},
        {"a type the main directory lists",
         [](sim::F5Image& i) {
             // The extended directory is intact and has room. The refusal comes only from main
             // entry 4, so that a type is not listed in both directories.
             i.add_extended_directory(kExtDir);
             i.add_image(4, kTypeVpd, 0x7000, Pattern(32, 1));
         },
         kTypeVpd, Image(16, 1), TARVI_DIR_ENTRY_EXISTS,
         "common_nvm_prog_image_in_extended_dir() type 0xA0000001 is listed in the main "
         "directory\r\n"},
        {"an extended directory whose checksum fails",
         [](sim::F5Image& i) {
             // The directory has to be there before it is damaged; without one, programming would
             // make a new one and not fail.
             i.add_extended_directory(kExtDir);
             i.damage(sim::F5Region::ExtendedDirectory);
         },
         kTypeVpd, Image(16, 1), TARVI_EEPROM_CORRUPTED,
         "common_nvm_prog_image_in_extended_dir() extended dir checksum failed\r\n"},
        {"a count above 64",
         [](sim::F5Image& i) {
             i.add_extended_directory(kExtDir);
             // One more than the 64 entries that fit: 8 + 12 * 64 = 776 bytes, right up to the
             // checksum.
             i.set_ext_count(65);
         },
         kTypeVpd, Image(16, 1), TARVI_NOT_SUPPORTED_NIC,
         "common_nvm_prog_image_in_extended_dir() Number of images in extended dir is invalid 65 "
         "!!\r\n"},
        {"a block past the NVRAM size",
         [](sim::F5Image& i) { i.put_entry(0, 0, kTypeIpmi | 0x2000, 0xF000); }, kTypeVpd,
         Image(16, 1), TARVI_EEPROM_CORRUPTED, nullptr},
        {"two blocks beginning together",
         [](sim::F5Image& i) {
             // One block is listed in the main directory and the other in the extended one, so the
             // overlap shows only when the entries of both are looked at together.
             i.add_extended_directory(kExtDir);
             i.add_image(0, kTypeIpmi, 0x7000, Pattern(32, 1));
             i.add_ext_image(0, kTypeL2X, 0x7000, Pattern(64, 2));
         },
         kTypeVpd, Image(16, 1), TARVI_EEPROM_CORRUPTED, nullptr},
        {"a bad directory checksum", [](sim::F5Image& i) { i.damage(sim::F5Region::Directory); },
         kTypeVpd, Image(16, 1), TARVI_EEPROM_CORRUPTED,
         "Get83620CfgOffsetLen() directory checksum failed\r\n"},
        {"an estimate above the NVRAM size", [](sim::F5Image&) {}, kTypeVpd, Image(0xF800, 1),
         TARVI_NO_NVRAM_SPACE,
         "common_nvm_prog_image_in_extended_dir() common_nvm_find_room() failed 241\r\n"},
        {"no bytes", [](sim::F5Image&) {}, kTypeVpd, {}, TARVI_INVALID_PARAMETER, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::F5Image image;
        // The NVRAM is shaped before the bench is built from it, so the preparation does not
        // appear among the recorded writes.
        c.build(image);
        ProgBench p(image);
        LogCapture log;
        EXPECT_EQ(common_nvm_prog_image_in_extended_dir(p.adapter, c.image.data(),
                                                        static_cast<u32>(c.image.size()), c.type),
                  c.status);
        EXPECT_TRUE(p.Writes().empty()) << Show(p.Writes());
        if (c.text != nullptr) {
            EXPECT_TRUE(log.has(c.text)) << log.text();
        }
        // An unknown type is refused before the NVRAM is touched at all, reads included. The type
        // is part of the condition because a count above 64 gives the same status, but only after
        // the directory has been read.
        if (c.status == TARVI_NOT_SUPPORTED_NIC && c.type == 0x12345678) {
            EXPECT_TRUE(p.bench.m.trace_of("nvram").empty());
        }
    }
}

// Every write of one long programming run is made to fail, vanish or stop short in turn. The
// outcome must be reported, damage must stay within two known blocks or show as a checksum error,
// and a second run must either succeed or write nothing.
TEST(Family5Programming, AFaultyWriteAnywhereIsReportedAndLeavesARecoverableNvram) {
    // Three blocks in the way of a 150-byte image, each sliding down in turn: L2X (400 bytes,
    // by 60) in main entry 0, IPMI (300 bytes, by 120) in extended entry 0, and the boot code
    // (100 bytes, by 130). Then the image, the extended directory, its checksum and the main
    // directory: eleven writes.
    const std::vector<u8> a = Pattern(400, 1), b = Pattern(300, 2), c = Pattern(100, 3);
    const std::vector<u8> vpd = Image(150, 4);
    sim::F5Image image;
    // After the slides the blocks are packed without gaps from 3112: L2X to 3511, IPMI from 3512
    // to 3811, the boot code from 3812 to 3911. The new image then starts at 3912.
    image.add_image(0, kTypeL2X, 3172, a);
    image.add_extended_directory(kExtDir);
    image.add_ext_image(0, kTypeIpmi, 3632, b);
    image.set_bytes(3942, c);
    // The boot code is listed by the bootstrap and not by a directory, and its length is in words:
    // 25 words are the 100 bytes set above.
    image.set_boot_code(3942, 25);
    const std::map<u32, std::vector<u8>> expected = {
        {kTypeL2X, a}, {kTypeIpmi, b}, {sim::kF5TypeBC1, c}, {kTypeVpd, vpd}};
    {
        // A run without faults comes first, as the loops below depend on its count of eleven
        // writes. If the layout above changes, this number, the loop bound and the exception for
        // write 10 have to change with it.
        ProgBench clean(image);
        ASSERT_EQ(Program(clean, vpd, kTypeVpd), TARVI_OK);
        EXPECT_EQ(clean.Writes().size(), 11u);
        const sim::F5Verdict v = clean.Verify(expected);
        EXPECT_TRUE(v.ok()) << v.text();
        EXPECT_EQ(v.find(kTypeVpd)->start, 3912u);
    }
    // Only the two blocks that slide by less than their length can be torn by their own copy.
    auto torn_only = [](const sim::F5Verdict& v) {
        for (const std::string& problem : v.problems) {
            if (problem != "bytes: main entry 0 of type 0x90000000" &&
                problem != "bytes: extended entry 0 of type 0x40000000") {
                return false;
            }
        }
        return true;
    };
    for (int effect = 0; effect < 3; ++effect) {
        for (int n = 0; n < 11; ++n) {
            SCOPED_TRACE("effect " + std::to_string(effect) + ", write " + std::to_string(n));
            // Each pair of effect and write starts from the untouched layout, so damage doesn't
            // carry over from one pass to the next.
            ProgBench p(image);
            sim::Nvram& nv = p.bench.nvram();
            // The fault requests count writes from 1 while n counts from 0. The three effects are
            // an error returned to the caller, a write that is dropped, and a write cut short.
            if (effect == 0) nv.fail_write_request(n + 1, EIO);
            if (effect == 1) nv.lose_write_request(n + 1);
            if (effect == 2) nv.short_write_request(n + 1, 2);
            const u32 status = Program(p, vpd, kTypeVpd);
            const sim::F5Verdict after = p.Verify(expected);
            if (status == TARVI_OK) {
                // Only a write of bytes that were there already can be lost unseen: the last
                // main-directory write, which names the directory where it was.
                EXPECT_EQ(n, 10);
                // A write that returns an error must never end in success, not even when it would
                // have changed nothing.
                EXPECT_NE(effect, 0);
                EXPECT_TRUE(after.ok()) << after.text();
                continue;
            }
            // A failed checksum is set apart because it decides what the retry may do; without
            // one, the damage must be limited to the two blocks that can be torn.
            const bool checksum = after.has("checksum");
            if (!checksum) {
                EXPECT_TRUE(torn_only(after)) << after.text();
            }
            // A clean retry: refused with nothing written while a checksum fails; else it
            // succeeds, and only a block torn before stays torn.
            nv.clear_faults();
            // The trace is emptied so that the check for writes below sees only those of the
            // retry, not those of the faulty run.
            p.bench.m.clear_trace();
            const u32 retry = Program(p, vpd, kTypeVpd);
            const sim::F5Verdict end = p.Verify(expected);
            if (checksum) {
                EXPECT_EQ(retry, TARVI_EEPROM_CORRUPTED);
                // The refusal must leave the NVRAM as the fault left it: nothing is written on the
                // strength of a directory that can't be relied on.
                EXPECT_TRUE(p.Writes().empty());
                continue;
            }
            EXPECT_EQ(retry, TARVI_OK);
            // Asked separately, because torn_only looks only at reported problems and says nothing
            // about whether the new image got listed.
            ASSERT_NE(end.find(kTypeVpd), nullptr);
            EXPECT_TRUE(torn_only(end)) << end.text();
            for (const std::string& problem : end.problems) {
                // The retry moves blocks as it finds them, so it can't mend a torn one; but a
                // problem that was not there before it would be damage of its own.
                EXPECT_TRUE(after.has(problem)) << problem;
            }
        }
    }
}
