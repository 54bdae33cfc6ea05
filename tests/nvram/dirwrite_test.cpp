// Writing images into the legacy NVRAM directory: slot choice, the extended directory, first-fit
// placement, compaction with its owners and checksums, erasing, and writes interrupted at each
// of their requests. Every result is passed through the simulator's checker of legacy NVRAM.
#include "nvram/dirwrite.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "access/request_fixture.h"
#include "sim/firmware_image.h"
#include "sim/nvram_image.h"
#include "support/log_capture.h"

namespace {

constexpr u32 kBase = 0x28C;  // image area of the Ydral part of the bench

// A kr3 port of a Ydral chip whose NVRAM the cases reload.
class DirWriteTest : public ::testing::Test {
protected:
    explicit DirWriteTest(sim::NvramKind kind = sim::NvramKind::Flash, u32 size = 0x20000)
        : nv(&b.AddNvram(kind, kYdral, size)), a(b.Port(Path::Kr3, 0, "eth0")) {}

    // The whole NVRAM: the image, erased behind it.
    void Load(std::vector<u8> image) {
        image.resize(nv->size(), 0xFF);
        nv->load(0, image);
        b.m.clear_trace();
    }
    std::vector<std::string> Problems(const sim::NvramExpect& expect) const {
        return sim::CheckLegacyNvram(nv->bytes(), expect);
    }
    std::vector<std::string> Writes() const {
        std::vector<std::string> out;
        for (const std::string& c : b.Chunks())
            if (c.rfind("SEEPROM", 0) == 0) out.push_back(c);
        return out;
    }
    u32 Be(u32 at) const {
        const std::vector<u8> w = nv->read(at, 4);
        return u32{w[0]} << 24 | u32{w[1]} << 16 | u32{w[2]} << 8 | w[3];
    }

    Bench b;
    sim::Nvram* nv;
    ADAPTER* a;
    LogCapture log;
};

class DirWriteBufferedTest : public DirWriteTest {
protected:
    DirWriteBufferedTest() : DirWriteTest(sim::NvramKind::BufferedFlash) {}
};

class DirWrite512KTest : public DirWriteTest {
protected:
    DirWrite512KTest() : DirWriteTest(sim::NvramKind::Flash, 0x80000) {}
};

std::vector<u8> Bytes(size_t n, u8 seed) { return Pattern(n, seed); }

// ---- Placement -------------------------------------------------------------------------------

// Boot code 0x400 at the base, a gap of 0x100, five images of 0x800 (types 4, 5, 6, 9, 11 in
// slots 0-4) with 0x100 free behind each, in an NVRAM whose size word says 16 KiB.
sim::LegacyLayout Standard() {
    return sim::FragmentedNvram({.nvram_size = 0x4000});
}

TEST_F(DirWriteTest, PlacementFirstFitReplaceRoundingAndLimits) {
    struct Case {
        const char* name;
        std::vector<u8> image;
        sim::NvramExpect expect;  // before the write
        u8 type;
        u32 length;
        u32 status;
        u32 offset;  // where the new image lands (status 0)
        u32 slot;    // its entry, 0-7, or 0x80 | j
    };
    std::vector<Case> cases;
    {
        const sim::LegacyLayout l = Standard();
        cases.push_back({"the first gap that holds it", l.image, l.expect(), 1, 0x100, 0, 0x68C, 5});
        cases.push_back({"past gaps too small", l.image, l.expect(), 1, 0x104, 0, 0x338C, 5});
        // The old space of the replaced type counts as free: 0x100 + 0x800 + 0x100 from 0xF8C.
        cases.push_back({"a replace reuses its space and index", l.image, l.expect(), 5, 0xA00, 0, 0xF8C, 1});
        cases.push_back({"six bytes take two words", l.image, l.expect(), 1, 6, 0, 0x68C, 5});
    }
    {
        // Slot order is not address order: slot 1 lies in the gap the scan reached first, so
        // the scan moves past it and restarts; slot 0 then overlaps the offset it moved to.
        std::vector<u8> img = sim::LegacyNvramHeader({.nvram_size = 0x4000});
        sim::PlaceBootCode(img, kBase, Bytes(0x400, 0x10));
        sim::AddDirImage(img, 0, 4, 0x78C, Bytes(0x800, 0x20));
        sim::AddDirImage(img, 1, 5, 0x68C, Bytes(0x80, 0x30));
        sim::NvramExpect e{.image_base = kBase,
                           .images = {{4, Bytes(0x800, 0x20)}, {5, Bytes(0x80, 0x30)}}};
        cases.push_back({"restart after an overlap later in index order", img, e, 1, 0x100, 0, 0xF8C, 2});
    }
    {
        // Eight primary entries in use: no slot for a new primary type, nor for the entry of a
        // new extended directory.
        const sim::LegacyLayout l = sim::FragmentedNvram(
            {.nvram_size = 0x8000, .types = {1, 2, 4, 5, 6, 9, 11, 12}, .sizes = {0x200}, .gaps = {0x40}});
        cases.push_back({"no free primary slot", l.image, l.expect(), 13, 0x40, TARVI_NO_DIR_SPACE, 0, 0});
        cases.push_back({"no slot for the extended directory", l.image, l.expect(), 130, 0x40,
                         TARVI_NO_DIR_SPACE, 0, 0});
    }
    {
        sim::LegacyLayout l = Standard();
        l.image[0xF2] = l.image[0xF3] = 0;
        sim::SealLegacyHeader(l.image);
        cases.push_back({"size word 0", l.image, l.expect(), 1, 0x40, TARVI_INVALID_NVRAM_SIZE, 0, 0});
    }
    {
        // An end marker at 0x3500 in slot 7: of the 0xC74 free bytes behind the last image
        // 0x174 are left, 0x674 in all with the gaps, too little even after compaction.
        sim::LegacyLayout l = Standard();
        sim::PutDirEntry(l.image, 7, 0, sim::DirCode(8, 1), 0x3500);
        cases.push_back({"an end marker caps the area", l.image, l.expect(), 1, 0x800,
                         TARVI_NO_NVRAM_SPACE, 0, 0});
        // Without it the tail holds the image.
        const sim::LegacyLayout open = Standard();
        cases.push_back({"the same without the marker", open.image, open.expect(), 1, 0x800, 0,
                         0x338C, 5});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Load(c.image);
        log.clear();
        const std::vector<u8> before = nv->bytes();
        const std::vector<u8> data = Bytes(c.length, 0x77);
        ASSERT_EQ(DirWrite(a, c.type, data.data(), c.length, 0), c.status) << log.text();
        sim::NvramExpect expect = c.expect;
        if (c.status != 0) {
            EXPECT_TRUE(Writes().empty());
            EXPECT_TRUE(nv->bytes() == before);
            continue;
        }
        std::vector<u8> stored = data;
        stored.resize((c.length + 3) / 4 * 4, 0);  // zero padding
        expect.images[c.type] = stored;
        EXPECT_EQ(Problems(expect), std::vector<std::string>{});
        const u32 entry = 0x14 + 12 * c.slot;
        EXPECT_EQ(Be(entry + 4), static_cast<u32>(c.type) << 24 | static_cast<u32>(stored.size() / 4));
        EXPECT_EQ(Be(entry + 8), c.offset);
    }
}

TEST_F(DirWriteTest, NoSlotAndNoSizeAreLogged) {
    const sim::LegacyLayout l = sim::FragmentedNvram(
        {.nvram_size = 0x8000, .types = {1, 2, 4, 5, 6, 9, 11, 12}, .sizes = {0x200}, .gaps = {0x40}});
    Load(l.image);
    const u8 data[4] = {1, 2, 3, 4};
    EXPECT_EQ(DirWrite(a, 13, data, 4, 0), TARVI_NO_DIR_SPACE);
    EXPECT_TRUE(log.has("No dirtory space (Max=8)\r\n")) << log.text();
    EXPECT_TRUE(log.has("DirWrite() DirFindEntry() failed 239\r\n"));
    EXPECT_EQ(DirWrite(a, 130, data, 4, 0), TARVI_NO_DIR_SPACE);
    EXPECT_TRUE(log.has("DirCreateExtdir() No directory space (8)\r\n"));
    EXPECT_TRUE(log.has("No extended dirtory space (Max=16)\r\n"));
    // Lengths an entry cannot describe, type 0x80 and data NULL are refused before any request.
    b.m.clear_trace();
    EXPECT_EQ(DirWrite(a, 1, data, DIR_MAX_IMAGE_BYTES + 1, 0), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(DirWrite(a, 1, data, 0xFFFFFFFF, 0), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(DirWrite(a, 0x80, data, 4, 0), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(DirWrite(a, 1, nullptr, 4, 0), TARVI_INVALID_PARAMETER);
    EXPECT_TRUE(b.Chunks().empty());
}

TEST_F(DirWriteTest, TheFirstExtendedTypeCreatesTheExtendedDirectory) {
    const sim::LegacyLayout l = Standard();
    Load(l.image);
    const std::vector<u8> iscsi = sim::IscsiConfigImage(2, 5);
    ASSERT_EQ(DirWrite(a, 130, iscsi.data(), static_cast<u32>(iscsi.size()), 0), TARVI_OK)
        << log.text();
    // The directory takes 196 bytes of the first gap, slot 5, code word 0x10000031; the 60
    // bytes left behind it are too few for the image, which takes the next gap, at 0xF8C.
    EXPECT_EQ(Be(0x14 + 60 + 4), 0x10000031u);
    EXPECT_EQ(Be(0x14 + 60 + 8), 0x68Cu);
    EXPECT_TRUE(log.has("DirCreateExtdir() Create Extended directory block 196 bytes at NVRAM "
                        "offset 0x0000068C\r\n"))
        << log.text();
    EXPECT_TRUE(log.has("DirCreateExtdir() Create Extended Directory in primary block (index=5)\r\n"));
    EXPECT_TRUE(log.has("DirWrite() DirFindEntry id=0x82, entry=128\r\n"));
    // Extended entry 0 of the new directory.
    EXPECT_EQ(Be(0x68C + 4), 0x82000010u);
    EXPECT_EQ(Be(0x68C + 8), 0xF8Cu);
    sim::NvramExpect expect = l.expect();
    expect.images[130] = iscsi;
    EXPECT_EQ(Problems(expect), std::vector<std::string>{});

    // A second extended type goes into entry 1; replacing the first erases its entry before
    // anything else is written, keeps its index, and may reuse its space.
    const std::vector<u8> other = sim::IscsiConfigImage(3, 1);
    ASSERT_EQ(DirWrite(a, 131, other.data(), 64, 0), TARVI_OK);
    b.m.clear_trace();
    const std::vector<u8> again = sim::IscsiConfigImage(2, 6);
    ASSERT_EQ(DirWrite(a, 130, again.data(), 64, 0), TARVI_OK);
    EXPECT_EQ(Writes().front(), "SEEPROM eth0 0x690 0x4");  // entry 0's code word, zeroed
    EXPECT_EQ(Be(0x68C + 4), 0x82000010u);
    expect.images[130] = again;
    expect.images[131] = other;
    EXPECT_EQ(Problems(expect), std::vector<std::string>{});
}

// ---- Compaction ------------------------------------------------------------------------------

// A 4 KiB NVRAM where every image lies above a gap of 0x40:
//   0x2CC boot code 0x100, 0x40C type 4 0x100 (slot 0), 0x54C extended directory (slot 1),
//   0x650 type 130 0x80 (extended entry 0), 0x710 type 5 0x100 (slot 2); free behind: 0x7F0.
struct Compactable {
    std::vector<u8> image;
    sim::NvramExpect expect;
};
// With a shift, everything from the boot code on lies that many bytes higher (the last gap
// shrinks), so that no move keeps the low byte of an offset.
Compactable CompactableNvram(bool pages, u32 shift = 0) {
    Compactable c;
    c.image = sim::LegacyNvramHeader({.nvram_size = 0x1000});
    const std::vector<u8> boot = Bytes(0x100, 0x11);
    const u32 boot_at = 0x2CC + shift;
    const u32 stored = pages ? (boot_at / 264) << 9 | boot_at % 264 : boot_at;
    sim::PlaceBootCode(c.image, boot_at, boot, 0x08003800, stored);
    sim::AddDirImage(c.image, 0, 4, 0x40C + shift, Bytes(0x100, 0x22));
    sim::AddExtendedDirectory(c.image, 1, 0x54C + shift);
    sim::AddExtDirImage(c.image, 0x54C + shift, 0, 130, 0x650 + shift, Bytes(0x80, 0x33));
    sim::AddDirImage(c.image, 2, 5, 0x710 + shift, Bytes(0x100, 0x44));
    c.expect = {.image_base = kBase,
                .pages_264 = pages,
                .boot_code = boot,
                .images = {{4, Bytes(0x100, 0x22)}, {130, Bytes(0x80, 0x33)}, {5, Bytes(0x100, 0x44)}}};
    return c;
}

TEST_F(DirWriteTest, CompactionSlidesImagesDownWithTheirOwnersAndSealsOnce) {
    const Compactable c = CompactableNvram(false);
    Load(c.image);
    const std::vector<u8> data = Bytes(0x800, 0x55);
    ASSERT_EQ(DirWrite(a, 6, data.data(), 0x800, 0), TARVI_OK) << log.text();
    sim::NvramExpect expect = c.expect;
    expect.images[6] = data;
    EXPECT_EQ(Problems(expect), std::vector<std::string>{});
    // Each image went down by the gaps below it; its owner followed.
    EXPECT_EQ(Be(0x0C), 0x28Cu);
    EXPECT_EQ(Be(0x14 + 8), 0x38Cu);
    EXPECT_EQ(Be(0x14 + 12 + 8), 0x48Cu);
    EXPECT_EQ(Be(0x48C + 8), 0x550u);
    EXPECT_EQ(Be(0x14 + 24 + 8), 0x5D0u);
    EXPECT_EQ(Be(0x14 + 36 + 8), 0x6D0u);
    EXPECT_TRUE(log.has("Running NVRAM gap cleanning routine...\r\n"));
    EXPECT_TRUE(log.has("Moving image size 0x000000C4 from offset 0x0000054C to 0x0000048C\r\n"));
    EXPECT_TRUE(log.has("DirRemoveAllProgramGap() ext_offset=48c, entry=8, dir off=48c, "
                        "ext_firm_start=550.\r\n"))
        << log.text();

    // The requests in order: every move reads the image, writes and reads it back, then its
    // owner; the checksums once at the end; then the image and its entry.
    const std::vector<std::string> expected = {
        "GEEPROM eth0 0x14 0x60", "GEEPROM eth0 0x54c 0xc0",            // slot search
        "GEEPROM eth0 0xf0 0x4", "GEEPROM eth0 0x0 0x14", "GEEPROM eth0 0x3cc 0x8",  // space
        "GEEPROM eth0 0xf0 0x4",                                         // compaction
        "GEEPROM eth0 0x2cc 0x100", "SEEPROM eth0 0x28c 0x100", "GEEPROM eth0 0x28c 0x100",
        "GEEPROM eth0 0x0 0x14", "SEEPROM eth0 0x0 0x14", "GEEPROM eth0 0x0 0x14",
        "GEEPROM eth0 0x40c 0x100", "SEEPROM eth0 0x38c 0x100", "GEEPROM eth0 0x38c 0x100",
        "SEEPROM eth0 0x1c 0x4", "GEEPROM eth0 0x1c 0x4",
        "GEEPROM eth0 0x54c 0xc4", "SEEPROM eth0 0x48c 0xc4", "GEEPROM eth0 0x48c 0xc4",
        "SEEPROM eth0 0x28 0x4", "GEEPROM eth0 0x28 0x4",
        "GEEPROM eth0 0x650 0x80", "SEEPROM eth0 0x550 0x80", "GEEPROM eth0 0x550 0x80",
        "SEEPROM eth0 0x48c 0xc", "GEEPROM eth0 0x48c 0xc",
        "GEEPROM eth0 0x710 0x100", "SEEPROM eth0 0x5d0 0x100", "GEEPROM eth0 0x5d0 0x100",
        "SEEPROM eth0 0x34 0x4", "GEEPROM eth0 0x34 0x4",
        "GEEPROM eth0 0x14 0x60", "GEEPROM eth0 0x48c 0xc4",             // extended checksum
        "SEEPROM eth0 0x54c 0x4", "GEEPROM eth0 0x54c 0x4",
        "GEEPROM eth0 0x14 0x60", "GEEPROM eth0 0x74 0x8c",              // directory checksum
        "SEEPROM eth0 0x74 0x8c", "GEEPROM eth0 0x74 0x8c",
        "SEEPROM eth0 0x6d0 0x400", "SEEPROM eth0 0xad0 0x400",          // the image
        "GEEPROM eth0 0x6d0 0x400", "GEEPROM eth0 0xad0 0x400",
        "SEEPROM eth0 0x38 0xc", "GEEPROM eth0 0x38 0xc",                // its entry
        "GEEPROM eth0 0x14 0x60", "GEEPROM eth0 0x48c 0xc4",             // checksums again
        "GEEPROM eth0 0x14 0x60", "GEEPROM eth0 0x74 0x8c",
        "SEEPROM eth0 0x74 0x8c", "GEEPROM eth0 0x74 0x8c",
    };
    EXPECT_EQ(b.Chunks(), expected);
}

TEST_F(DirWriteBufferedTest, AMovedBootCodeGetsItsStartInPageForm) {
    const Compactable c = CompactableNvram(true);
    Load(c.image);
    const std::vector<u8> data = Bytes(0x800, 0x55);
    ASSERT_EQ(DirWrite(a, 6, data.data(), 0x800, 0), TARVI_OK) << log.text();
    // 0x28C = 652 = page 2 (528) + 124: stored as 2 << 9 | 124.
    EXPECT_EQ(Be(0x0C), 0x47Cu);
    sim::NvramExpect expect = c.expect;
    expect.images[6] = data;
    EXPECT_EQ(Problems(expect), std::vector<std::string>{});  // the header checksum included
}

TEST_F(DirWrite512KTest, AFragmentedFlashOfHalfAMegabyteIsCompactedWhole) {
    // Boot code of 16 KiB and seven images of 56 KiB, 8 KiB free above each: a 96 KiB image fits
    // only once everything has moved down.
    const sim::LegacyLayout l = sim::FragmentedNvram({.nvram_size = 0x80000,
                                                      .boot_code = 0x4000,
                                                      .first_gap = 0x2000,
                                                      .types = {1, 2, 4, 5, 6, 9, 11},
                                                      .sizes = {0xE000},
                                                      .gaps = {0x2000}});
    Load(l.image);
    const std::vector<u8> data = Bytes(0x18000, 0x5A);
    ASSERT_EQ(DirWrite(a, 3, data.data(), 0x18000, 0), TARVI_OK) << log.text();
    sim::NvramExpect expect = l.expect();
    expect.images[3] = data;
    EXPECT_EQ(Problems(expect), std::vector<std::string>{});
    // Everything lies packed from the base: the new image right behind the last one moved.
    EXPECT_EQ(Be(0x0C), kBase);
    EXPECT_EQ(Be(0x14 + 7 * 12 + 8), kBase + 0x4000 + 7 * 0xE000);
}

TEST_F(DirWriteTest, TooLittleRoomMovesNothing) {
    const Compactable c = CompactableNvram(false);
    Load(c.image);
    // Free: five gaps of 0x40 and 0x7F0 behind the last image, 0x930 in all.
    const std::vector<u8> data = Bytes(0x934, 1);
    EXPECT_EQ(DirWrite(a, 6, data.data(), 0x934, 0), TARVI_NO_NVRAM_SPACE);
    EXPECT_TRUE(Writes().empty());
    EXPECT_TRUE(log.has("DirRemoveAllProgramGap() Insufficient NVRAM space.\r\nNeeded "
                        "0x00000934 (2356) bytes, but only 0x00000930 (2352) left.\r\n"))
        << log.text();
    EXPECT_EQ(Problems(c.expect), std::vector<std::string>{});
    // Exactly the free room fits.
    const std::vector<u8> fits = Bytes(0x930, 2);
    ASSERT_EQ(DirWrite(a, 6, fits.data(), 0x930, 0), TARVI_OK);
    sim::NvramExpect expect = c.expect;
    expect.images[6] = fits;
    EXPECT_EQ(Problems(expect), std::vector<std::string>{});
}

// ---- Erase -----------------------------------------------------------------------------------

TEST_F(DirWriteTest, EraseZeroesOnlyTheCodeWord) {
    const Compactable c = CompactableNvram(false);
    Load(c.image);
    std::vector<u8> dir = nv->read(0x14, 96);
    ASSERT_EQ(DirErase(a, 4, dir), TARVI_OK);
    EXPECT_EQ(Be(0x14), 0u);        // load address kept
    EXPECT_EQ(Be(0x14 + 4), 0u);    // code word zeroed
    EXPECT_EQ(Be(0x14 + 8), 0x40Cu);  // offset kept
    EXPECT_EQ(std::vector<u8>(dir.begin() + 4, dir.begin() + 8), std::vector<u8>(4, 0));
    EXPECT_TRUE(log.has("DirErase() Directory entry 0 (4) has been erased\r\n")) << log.text();
    ASSERT_EQ(DirErase(a, 130, dir), TARVI_OK);
    EXPECT_EQ(Be(0x54C + 4), 0u);
    EXPECT_EQ(Be(0x54C + 8), 0x650u);
    EXPECT_TRUE(log.has("DirErase() Extended directory entry 80 (82) has been erased\r\n"));
    sim::NvramExpect expect = c.expect;
    expect.images.erase(4);
    expect.images.erase(130);
    expect.absent = {4, 130};
    EXPECT_EQ(Problems(expect), std::vector<std::string>{});

    b.m.clear_trace();
    log.clear();
    EXPECT_EQ(DirErase(a, 4, dir), TARVI_DIR_TYPE_NOT_FOUND);
    EXPECT_TRUE(log.has("DirErase() Can not find type 0x4\r\n"));
    EXPECT_EQ(DirErase(a, 131, dir), TARVI_DIR_TYPE_NOT_FOUND);
    EXPECT_TRUE(Writes().empty());
}

TEST_F(DirWriteTest, AChecksumFailureAfterAnExtendedEntryErasesItAgain) {
    const Compactable c = CompactableNvram(false);
    Load(c.image);
    const std::vector<u8> data = Bytes(0x40, 9);
    // Writes of the call: the image, its entry, then the extended checksum, which is lost.
    nv->lose_write_request(3);
    EXPECT_EQ(DirWrite(a, 131, data.data(), 0x40, 0), TARVI_DRIVER_IO_FAILED);
    EXPECT_TRUE(log.has("DirWrite() DirExtUpdateChecksum() failed to update ext dir checksum, "
                        "uRet = 28\r\n"))
        << log.text();
    EXPECT_TRUE(log.has("DirErase() Extended directory entry 81 (83) has been erased\r\n"));
    sim::NvramExpect expect = c.expect;
    expect.absent = {131};
    EXPECT_EQ(Problems(expect), std::vector<std::string>{});
}

// ---- Interrupted writes ----------------------------------------------------------------------

enum class Fault { Refused, Lost, Kept };
const char* Name(Fault f) {
    return f == Fault::Refused ? "refused" : f == Fault::Lost ? "lost" : "kept in part";
}
void Arm(sim::Nvram& nv, u64 n, Fault f) {
    if (f == Fault::Refused) nv.fail_write_request(n, EIO);
    if (f == Fault::Lost) nv.lose_write_request(n);
    if (f == Fault::Kept) nv.clip_write_request(n);  // all but its last byte
}

// The problems that say an image other than the one being written is not whole where its entry
// points; stale checksums are allowed after a failure, which the next write repairs.
std::vector<std::string> Broken(const std::vector<std::string>& problems, int writing = -1) {
    const std::string own = "(type " + std::to_string(writing) + ")";
    std::vector<std::string> out;
    for (const std::string& p : problems) {
        if (p.find("checksum") != std::string::npos || p.find("directory byte") != std::string::npos ||
            p.find(own) != std::string::npos) {
            continue;
        }
        out.push_back(p);
    }
    return out;
}

TEST_F(DirWriteTest, AWriteInterruptedAtAnyRequestLeavesEveryOtherImageWhole) {
    const Compactable c = CompactableNvram(false, 4);
    const std::vector<u8> data = Bytes(0x800, 0x55);
    sim::NvramExpect done = c.expect;
    done.images[6] = data;
    // A clean run counts the write requests of the compacting write.
    Load(c.image);
    ASSERT_EQ(DirWrite(a, 6, data.data(), 0x800, 0), TARVI_OK);
    const size_t requests = Writes().size();
    ASSERT_EQ(requests, 16u);
    for (u64 n = 1; n <= requests; ++n) {
        for (Fault f : {Fault::Refused, Fault::Lost, Fault::Kept}) {
            SCOPED_TRACE(testing::Message() << "write " << n << " " << Name(f));
            Load(c.image);
            Arm(*nv, n, f);
            EXPECT_NE(DirWrite(a, 6, data.data(), 0x800, 0), TARVI_OK);
            // Every image but the one being written is whole where its entry points, the
            // moves that overlapped their old place included.
            EXPECT_EQ(Broken(Problems(c.expect), 6), std::vector<std::string>{});
            ASSERT_EQ(DirWrite(a, 6, data.data(), 0x800, 0), TARVI_OK) << log.text();
            EXPECT_EQ(Problems(done), std::vector<std::string>{});
        }
    }
}

TEST_F(DirWriteTest, AnEraseInterruptedAtAnyRequestLeavesEveryOtherImageWhole) {
    const Compactable c = CompactableNvram(false);
    const std::vector<u8> small = Bytes(0x40, 0x66);
    for (u8 type : {u8{4}, u8{130}}) {
        sim::NvramExpect others = c.expect;
        others.images.erase(type);
        for (u64 n = 1; n <= 2; ++n) {
            for (Fault f : {Fault::Refused, Fault::Lost, Fault::Kept}) {
                SCOPED_TRACE(testing::Message() << "type " << int{type} << " write " << n << " "
                                                << Name(f));
                Load(c.image);
                std::vector<u8> dir = nv->read(0x14, 96);
                Arm(*nv, n, f);
                EXPECT_NE(DirErase(a, type, dir), TARVI_OK);
                EXPECT_EQ(Broken(Problems(others)), std::vector<std::string>{});
                ASSERT_EQ(DirWrite(a, 6, small.data(), 0x40, 0), TARVI_OK) << log.text();
                sim::NvramExpect after = others;
                after.images[6] = small;
                EXPECT_EQ(Problems(after), std::vector<std::string>{});
            }
        }
    }
}

}  // namespace
