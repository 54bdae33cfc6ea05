// The verified NVRAM write: the range read back after every write, so that a write the driver
// refused, dropped or kept in part never answers 0; and the writers that go through it.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "access/request_fixture.h"
#include "nvram/directory.h"
#include "nvram/eeprom.h"
#include "nvram/selfboot.h"
#include "sim/nvram_image.h"
#include "sim/selfboot_image.h"
#include "support/log_capture.h"

namespace {

// What the simulated driver does with a write. Refused answers an error; Lost and Kept report
// success although nothing, or just a leading part, was stored, so reading back is what shows them
// up.
enum class Fault { None, Refused, Lost, Kept };

// Aims the fault at write request 1 alone, so it has to be called before the write under test.
// Kept stores the first 5 bytes, so a case needs more than 5 to see a difference.
void Arm(sim::Nvram& nv, Fault f) {
    switch (f) {
        case Fault::None: break;
        case Fault::Refused: nv.fail_write_request(1, EIO); break;
        case Fault::Lost: nv.lose_write_request(1); break;
        case Fault::Kept: nv.short_write_request(1, 5); break;
    }
}

TEST(VerifiedWrite, AnswersZeroOnlyForBytesThatAreThere) {
    struct Case {
        const char* name;
        Path path;
        Fault fault;
        u32 status;
        std::vector<std::string> chunks;
        const char* line;  // "" for none
    };
    const std::string differs =
        "WriteEepromVerified() eth0 NVRAM at 0x40 (12 bytes) reads back different\r\n";
    // A refused write ends at the SEEPROM request with no read-back. Lost and kept writes come to
    // light in the GEEPROM that follows, yet all three failures answer the same 28.
    const Case cases[] = {
        {"written", Path::Kr3, Fault::None, 0,
         {"SEEPROM eth0 0x40 0xc", "GEEPROM eth0 0x40 0xc"}, ""},
        {"refused", Path::Kr3, Fault::Refused, 28, {"SEEPROM eth0 0x40 0xc EIO"}, ""},
        {"lost", Path::Kr3, Fault::Lost, 28,
         {"SEEPROM eth0 0x40 0xc lost", "GEEPROM eth0 0x40 0xc"}, differs.c_str()},
        {"kept in part", Path::Kr3, Fault::Kept, 28,
         {"SEEPROM eth0 0x40 0xc kept 0x5", "GEEPROM eth0 0x40 0xc"}, differs.c_str()},
        // The private path chunks by 16 on EEPROM as well; the same answers.
        {"legacy lost", Path::Legacy, Fault::Lost, 28,
         {"SEEPROM eth0 0x40 0xc lost", "GEEPROM eth0 0x40 0xc"}, differs.c_str()},
        {"legacy written", Path::Legacy, Fault::None, 0,
         {"SEEPROM eth0 0x40 0xc", "GEEPROM eth0 0x40 0xc"}, ""},
    };
    const std::vector<u8> data = Pattern(12, 0x21);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new bench for each case starts the chip and the trace afresh; the chunk lists compared
        // below must not hold an earlier case's requests.
        Bench b;
        sim::Nvram& nv = b.AddNvram(sim::NvramKind::Eeprom, kYdral, 0x1000);
        ADAPTER* a = b.Port(c.path, 0, "eth0");
        Arm(nv, c.fault);
        LogCapture log;
        EXPECT_EQ(WriteEepromVerified(a, 0x40, data.data(), 12), c.status);
        EXPECT_EQ(b.Chunks(), c.chunks);
        if (*c.line != '\0') {
            EXPECT_TRUE(log.has(c.line)) << log.text();
        }
        if (c.status == 0) {
            EXPECT_EQ(nv.read(0x40, 12), data);
        }
    }
}

// Here the write goes through and the read-back breaks, so the caller gets the read's own status,
// 63, and not the 28 that stands for differing bytes.
TEST(VerifiedWrite, AFailedReadBackAnswersItsOwnStatus) {
    Bench b;
    sim::Nvram& nv = b.AddNvram(sim::NvramKind::Eeprom, kYdral, 0x1000);
    ADAPTER* a = b.Port(Path::Legacy, 0, "eth0");
    // Ten EFAULT answers to one read chunk: the private path gives up with 63.
    nv.fail_at(0x40, EFAULT, 10, sim::Access::Read);
    LogCapture log;
    const std::vector<u8> data = Pattern(8, 1);
    EXPECT_EQ(WriteEepromVerified(a, 0x40, data.data(), 8), TARVI_LOCK_NIC_FAILED);
    EXPECT_TRUE(log.has("WriteEepromVerified() eth0 reading back 0x40 (8 bytes) failed 63\r\n"))
        << log.text();
    // Nothing to write sends nothing to read.
    b.m.clear_trace();
    // With length 0 the null buffer is accepted, because there are no bytes to take from it.
    EXPECT_EQ(WriteEepromVerified(a, 0x40, nullptr, 0), TARVI_OK);
    EXPECT_TRUE(b.Chunks().empty());
}

// The checksum upkeep and the self-boot save, which reported a dropped write as done.
TEST(VerifiedWrite, ChecksumUpkeepAndSelfbootSaveFailOnADroppedWrite) {
    LogCapture log;
    {
        Bench b;
        sim::Nvram& nv = b.AddNvram(sim::NvramKind::Flash, kYdral);
        std::vector<u8> img = sim::LegacyNvramHeader();
        img[0x75] ^= 0x10;  // the directory byte wrong, to be rewritten
        nv.load(0, img);
        ADAPTER* a = b.Port(Path::Kr3, 0, "eth0");
        nv.lose_write_request(1);
        EXPECT_EQ(DirUpdateChecksum(a), TARVI_DRIVER_IO_FAILED);
        EXPECT_TRUE(log.has("DirUpdateChecksum() K3WriteEeprom() failed 28, offset 116, len 140\r\n"))
            << log.text();
        // The first read ends at 0x14 + 0x60 = 0x74, where the rewritten block starts. That block
        // runs 0x8c bytes to 0x100 and is read, written and read back whole; the log gives the
        // same numbers in decimal, 116 and 140.
        EXPECT_EQ(b.Chunks(), (std::vector<std::string>{
                                  "GEEPROM eth0 0x14 0x60", "GEEPROM eth0 0x74 0x8c",
                                  "SEEPROM eth0 0x74 0x8c lost", "GEEPROM eth0 0x74 0x8c"}));
        // The lost request was number 1, so this second write is stored. It still finds the wrong
        // byte, since the first call left the chip unchanged.
        ASSERT_EQ(DirUpdateChecksum(a), TARVI_OK);
        EXPECT_EQ(nv.read(0x75, 1)[0], static_cast<u8>(img[0x75] ^ 0x10));
    }
    {
        Bench b;
        sim::Nvram& nv = b.AddNvram(sim::NvramKind::Flash, kYdral);
        std::vector<u8> img = sim::LegacyNvramHeader();
        sim::AddExtendedDirectory(img, 0, 0x800);
        // The write covers offsets 2240 to 2243, and 0x800 + 195 is 2243, its last byte. With 2
        // bytes kept, 2243 stays wrong; a fault in 2240 or 2241 would be mended by the kept part
        // and the read-back would match.
        img[0x800 + 195] ^= 1;  // behind the two bytes the write keeps
        nv.load(0, img);
        ADAPTER* a = b.Port(Path::Kr3, 0, "eth0");
        nv.short_write_request(1, 2);
        EXPECT_EQ(DirExtUpdateChecksum(a), TARVI_DRIVER_IO_FAILED);
        EXPECT_TRUE(log.has("DirExtUpdateChecksum() K3WriteEeprom() failed 28, offset 2240, len 4\r\n"))
            << log.text();
    }
    {
        Bench b;
        sim::Nvram& nv = b.AddNvram(sim::NvramKind::Flash, std::nullopt);
        nv.load(0, sim::SwSelfbootImage({}));
        ADAPTER* a = b.Port(Path::Kr3, 0, "eth0", 0x0000B000);
        u32 w[2] = {0x11223344, 0x55667788};
        u32 offset = 8;
        nv.lose_write_request(1);
        EXPECT_EQ(SB_Save(a, &offset, w, 2), TARVI_DRIVER_IO_FAILED);
        // The offset is passed by pointer and must still be 8 after a failed save, so that the
        // caller's position does not move past words that were not stored.
        EXPECT_EQ(offset, 8u);
        EXPECT_TRUE(log.has("SB_Save() K3WriteEeprom() failed 28\r\n")) << log.text();
    }
}

}  // namespace
