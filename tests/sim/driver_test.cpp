// The simulated drivers where their behaviour is not obvious: the ethtool core's checks on EEPROM
// requests, one NVRAM shared by the ports of a chip, the fault wrapper, the strap register that
// names the NVRAM kind, the permanent address and the legacy driver's private request.
#include "sim/driver.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/net.h"

namespace {

// Word 1 of a write block must hold this value for the kr3 interfaces (eth0, eth5); reads in these
// tests pass 0 there.
constexpr std::uint32_t kMagic = 0x669955AA;

// A two-port chip at 0000:03:00 behind eth0 (function 0) and eth1 (function 1).
struct DriverFixture : ::testing::Test {
    sim::Machine m;
    int fd = -1;
    // Both pointers refer to chips held by the machine's hardware, so the fixture never frees
    // them.
    sim::Chip* chip0 = nullptr;
    sim::Chip* chip1 = nullptr;

    void SetUp() override {
        chip0 = &m.hardware().add_chip(m.hardware().add_function({0, 3, 0, 0}));
        chip1 = &m.hardware().add_chip(m.hardware().add_function({0, 3, 0, 1}));
        sim::Interface e0 = sim::Kr3("eth0", "00:10:18:0a:0b:0c");
        e0.ethtool.bus_info = "0000:03:00.0";
        // Far below the default NVRAM size of 0x20000, so the reported length is the tighter bound
        // on a request through either port.
        e0.ethtool.eedump_len = 0x400;
        sim::Interface e1 = sim::Legacy8311("eth1", "00:10:18:0a:0b:0d");
        e1.ethtool.bus_info = "0000:03:00.1";
        e1.ethtool.eedump_len = 0x400;
        m.net().add(e0);
        m.net().add(e1);
        fd = plat::socket(AF_INET, SOCK_DGRAM, 0);
    }
    void TearDown() override { plat::close(fd); }

    // An EEPROM request block: the 16-byte header and room for the data.
    struct Block {
        // The header words go out in the order cmd, magic, offset, length, which differs from the
        // order of the parameters. The 0xEE fill is neither erased flash (0xFF) nor a value the
        // tests store, so a data byte that still reads 0xEE was not written by the request.
        Block(std::uint32_t cmd, std::uint32_t offset, std::uint32_t len, std::uint32_t magic) {
            const std::uint32_t head[4] = {cmd, magic, offset, len};
            std::memcpy(bytes, head, sizeof head);
            std::memset(data, 0xEE, sizeof data);
        }
        void set_magic(std::uint32_t magic) { std::memcpy(bytes + 4, &magic, 4); }
        std::uint8_t bytes[16];
        std::uint8_t data[64];  // follows the header directly
    };
    // The request gets one pointer to the whole block, so the data must start right at byte 16: 16
    // + 64 = 80 leaves no room for padding.
    static_assert(sizeof(Block) == 80);
    // Returns 0 or the errno of the failure. errno is cleared first so that a value left by an
    // earlier call is not taken for this one's.
    int Request(const char* name, unsigned long request, void* data) {
        ifreq r{};
        std::snprintf(r.ifr_name, sizeof r.ifr_name, "%s", name);
        r.ifr_data = static_cast<char*>(data);
        errno = 0;
        return plat::ioctl(fd, request, &r) == 0 ? 0 : errno;
    }
    int Ethtool(const char* name, void* block) { return Request(name, SIOCETHTOOL, block); }
};

TEST_F(DriverFixture, TheEthtoolCoreChecksTheRangeAndPrivilegeBeforeTheDriver) {
    sim::Nvram& nv =
        m.drivers().add_nvram({0, 3, 0, 0}, {sim::NvramKind::Eeprom, std::nullopt, 0x800});
    nv.load(0x3F0, std::vector<std::uint8_t>(16, 0x5A));
    // The first range ends exactly at 0x3F0 + 0x10 = 0x400 and passes; one byte more ends at 0x401
    // and fails. In the last case the 32-bit sum 0xFFFFFFF8 + 0x10 wraps to 8, which would look in
    // range to a check of the end alone.
    struct Case {
        std::uint32_t offset, len;
        int err;
    };
    // eedump_len is 0x400: that, not the NVRAM's 0x800 bytes, bounds a request.
    const Case cases[] = {{0x3F0, 0x10, 0},
                          {0x3F0, 0x11, EINVAL},
                          {0x400, 0x1, EINVAL},
                          {0, 0, EINVAL},
                          {0xFFFFFFF8, 0x10, EINVAL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        Block b(ETHTOOL_GEEPROM, c.offset, c.len, 0);
        EXPECT_EQ(Ethtool("eth0", &b), c.err);
        // A success brings the loaded 0x5A; after a refusal the fill must still be there, which
        // shows that the block was left alone.
        EXPECT_EQ(b.data[0], c.err == 0 ? 0x5A : 0xEE);
    }
    // Ranges that the core refuses are traced too, so the first entry belongs to the first case
    // and the last one to the wrapped range.
    EXPECT_EQ(m.trace_of("nvram").front(), "GEEPROM eth0 0x3f0 0x10");
    EXPECT_EQ(m.trace_of("nvram").back(), "GEEPROM eth0 0xfffffff8 0x10 EINVAL");

    m.hardware().set_privileged(false);
    Block b(ETHTOOL_GEEPROM, 0, 16, 0);
    EXPECT_EQ(Ethtool("eth0", &b), EPERM);
    // Privileges must come back before the next checks, or they would report EPERM instead of the
    // missing EEPROM support.
    m.hardware().set_privileged(true);

    // No EEPROM reported, or no NVRAM on the chip: the driver has no EEPROM operation.
    m.net().find("eth0")->ethtool.eedump_len = 0;
    EXPECT_EQ(Ethtool("eth0", &b), EOPNOTSUPP);
    sim::Interface other = sim::Kr3("eth2", "00:10:18:0a:0b:0e");
    other.ethtool.bus_info = "0000:04:00.0";
    m.net().add(other);
    EXPECT_EQ(Ethtool("eth2", &b), EOPNOTSUPP);
}

TEST_F(DriverFixture, ThePortsOfAChipShareItsNvramAndEachDriverChecksItsOwnMagic) {
    // Added through function 1 but looked up through eth0 on function 0: the key is domain, bus
    // and device, so both arrive at the same object.
    sim::Nvram& nv = m.drivers().add_nvram({0, 3, 0, 1});
    EXPECT_EQ(m.drivers().nvram_of("eth0"), &nv);
    Block w(ETHTOOL_SEEPROM, 0x20, 4, 0);
    std::memcpy(w.data, "\x01\x02\x03\x04", 4);
    EXPECT_EQ(Ethtool("eth0", &w), EINVAL);  // kr3 wants its magic
    // Still the erased value, so the refused write stored nothing. The same block is then sent
    // again with only its magic changed.
    EXPECT_EQ(nv.read(0x20, 1)[0], 0xFF);
    w.set_magic(kMagic);
    EXPECT_EQ(Ethtool("eth0", &w), 0);
    Block r(ETHTOOL_GEEPROM, 0x20, 4, 0);
    // Reads through the other port and the other driver what eth0 has just written.
    EXPECT_EQ(Ethtool("eth1", &r), 0);
    EXPECT_EQ(std::vector<std::uint8_t>(r.data, r.data + 4),
              (std::vector<std::uint8_t>{1, 2, 3, 4}));
    // The legacy driver takes its writes without a magic.
    Block w1(ETHTOOL_SEEPROM, 0x24, 1, 0);
    w1.data[0] = 9;
    EXPECT_EQ(Ethtool("eth1", &w1), 0);
    EXPECT_EQ(nv.read(0x24, 1)[0], 9);

    // An attached interface reaches the chip it was given.
    sim::Interface v = sim::Kr3("eth5", "00:10:18:0a:0b:0f");
    // With no bus address to go by, the attach() below is the only way from this interface to the
    // chip.
    v.ethtool.bus_info = "";
    v.ethtool.eedump_len = 0x400;
    m.net().add(v);
    m.drivers().attach("eth5", {0, 3, 0, 0});
    EXPECT_EQ(Ethtool("eth5", &r), 0);
    // A function that is not in D0 keeps its NVRAM to itself.
    m.hardware().find_function({0, 3, 0, 0})->set_power_state(sim::PowerState::D3hot);
    EXPECT_EQ(Ethtool("eth0", &r), EAGAIN);
}

TEST_F(DriverFixture, TheFaultWrapperFailsLosesOrShortensChosenChunks) {
    sim::Nvram& nv = m.drivers().add_nvram({0, 3, 0, 0});
    // Only a read whose range holds 0x24 uses up one of the two failures. The read of 0x10-0x1f
    // leaves both; the two reads of 0x20-0x2f take them, and the third succeeds.
    nv.fail_at(0x24, EFAULT, 2, sim::Access::Read);
    Block r(ETHTOOL_GEEPROM, 0x10, 0x10, 0);
    EXPECT_EQ(Ethtool("eth0", &r), 0);  // 0x10-0x1f does not hold 0x24
    // Building a new block also restores the 0xEE fill that the successful read has overwritten,
    // which the check after the failure relies on.
    r = Block(ETHTOOL_GEEPROM, 0x20, 0x10, 0);
    EXPECT_EQ(Ethtool("eth0", &r), EFAULT);
    EXPECT_EQ(r.data[0], 0xEE);
    EXPECT_EQ(Ethtool("eth0", &r), EFAULT);
    EXPECT_EQ(Ethtool("eth0", &r), 0);

    std::uint8_t ones[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    nv.lose_write_at(0x40);
    nv.short_write_at(0x50, 3);
    // All three writes report success, the lost and the shortened one included, so only the
    // NVRAM's bytes and the trace can tell them apart.
    for (std::uint32_t off : {0x40u, 0x50u, 0x60u}) {
        Block w(ETHTOOL_SEEPROM, off, 8, kMagic);
        std::memcpy(w.data, ones, 8);
        EXPECT_EQ(Ethtool("eth0", &w), 0);
    }
    EXPECT_EQ(nv.read(0x40, 8), std::vector<std::uint8_t>(8, 0xFF));
    EXPECT_EQ(nv.read(0x50, 8), (std::vector<std::uint8_t>{1, 1, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(nv.read(0x60, 8), std::vector<std::uint8_t>(8, 1));
    // No offset is given, so the next write fails wherever it goes; limiting it to writes keeps a
    // read from using it up.
    nv.fail_next(EIO, 1, sim::Access::Write);
    Block w(ETHTOOL_SEEPROM, 0x70, 8, kMagic);
    EXPECT_EQ(Ethtool("eth0", &w), EIO);
    EXPECT_EQ(
        m.trace_of("nvram"),
        (std::vector<std::string>{"GEEPROM eth0 0x10 0x10", "GEEPROM eth0 0x20 0x10 EFAULT",
                                  "GEEPROM eth0 0x20 0x10 EFAULT", "GEEPROM eth0 0x20 0x10",
                                  "SEEPROM eth0 0x40 0x8 lost", "SEEPROM eth0 0x50 0x8 kept 0x3",
                                  "SEEPROM eth0 0x60 0x8", "SEEPROM eth0 0x70 0x8 EIO"}));
}

TEST_F(DriverFixture, CountedWriteFaultsHitTheNthWriteFromNowOnly) {
    sim::Nvram& nv = m.drivers().add_nvram({0, 3, 0, 0});
    std::uint8_t ones[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    auto write = [&](std::uint32_t off) {
        Block w(ETHTOOL_SEEPROM, off, 8, kMagic);
        std::memcpy(w.data, ones, 8);
        return Ethtool("eth0", &w);
    };
    EXPECT_EQ(write(0x00), 0);  // counted before the faults: not the first from now
    // All four faults are set before another write is made, so their numbers count from the same
    // point: 0x10 is write 1, 0x20 fails as 2, 0x30 is lost as 3, 0x40 passes as 4, 0x50 keeps two
    // bytes as 5 and 0x60 loses its last byte as 6. A write that fails is counted as well, or 0x30
    // would not be number 3.
    nv.fail_write_request(2, EIO);
    nv.lose_write_request(3);
    nv.short_write_request(5, 2);
    nv.clip_write_request(6);
    Block r(ETHTOOL_GEEPROM, 0x10, 0x10, 0);
    EXPECT_EQ(Ethtool("eth0", &r), 0);  // reads are not counted
    // The results are dropped because the write at 0x20 is meant to fail; the bytes and the trace
    // below check each outcome.
    for (std::uint32_t off : {0x10u, 0x20u, 0x30u, 0x40u, 0x50u, 0x60u}) write(off);
    EXPECT_EQ(nv.read(0x20, 8), std::vector<std::uint8_t>(8, 0xFF));
    EXPECT_EQ(nv.read(0x30, 8), std::vector<std::uint8_t>(8, 0xFF));
    EXPECT_EQ(nv.read(0x50, 8), (std::vector<std::uint8_t>{1, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(nv.read(0x60, 8), (std::vector<std::uint8_t>{1, 1, 1, 1, 1, 1, 1, 0xFF}));
    EXPECT_EQ(m.trace_of("nvram"),
              (std::vector<std::string>{"SEEPROM eth0 0x0 0x8", "GEEPROM eth0 0x10 0x10",
                                        "SEEPROM eth0 0x10 0x8", "SEEPROM eth0 0x20 0x8 EIO",
                                        "SEEPROM eth0 0x30 0x8 lost", "SEEPROM eth0 0x40 0x8",
                                        "SEEPROM eth0 0x50 0x8 kept 0x2",
                                        "SEEPROM eth0 0x60 0x8 kept 0x7"}));
}

// The 6-bit strap code of a register value, as the chips define it.
unsigned StrapCode(std::uint32_t reg) {
    // The inverse of sim::StrapBits, with the two lowest bits swapped. Code 10 (binary 1010) has
    // bits 1 and 3 set, which are register bits 0 and 25, so 0x02000001 decodes to 10.
    return ((reg >> 1) & 1) | ((reg & 1) << 1) | (((reg >> 24) & 1) << 2) |
           (((reg >> 25) & 1) << 3) | (((reg >> 22) & 1) << 4) | (((reg >> 23) & 1) << 5);
}

TEST(NvramStrap, TheStrapNamesTheKindInTheCodesOfTheChipClass) {
    struct Case {
        std::uint32_t chip_rev_id;
        sim::NvramKind kind;
        // One code can mean different kinds on different chips: 6 and 7 are buffered flash for
        // 0x08371000 but EEPROM for 0x08336000. That is why the revision goes into each lookup.
        std::initializer_list<unsigned> allowed;  // the class's codes for the kind
    };
    using K = sim::NvramKind;
    const Case cases[] = {
        {0x08371000, K::Eeprom, {10, 11}},
        {0x08371000, K::Flash, {2, 3, 8, 9, 24, 25, 26, 27, 29, 30}},  // flash, not buffered
        {0x08371000, K::BufferedFlash, {6, 7, 20, 21, 22, 23, 28}},
        {0x08336100, K::Eeprom, {13, 15}},  // Zorvan B step
        {0x08336000, K::Eeprom, {6, 7}},    // Zorvan A step
        {0x83697000, K::BufferedFlash, {16, 17, 18, 28, 29, 30}},
        {sim::chips::kDuMor, K::Otp, {0}},  // the OTP configuration of IsDuMor parts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip_rev_id);
        const std::uint32_t reg = sim::NvramStrap(c.chip_rev_id, c.kind);
        // Any code of the class will do, so NvramStrap may change which one it picks without
        // breaking this test.
        EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), StrapCode(reg)), c.allowed.end())
            << StrapCode(reg);
        // Buffered flash has 264-byte pages: page-size field 5 in bits 30-28.
        EXPECT_EQ((reg >> 28) & 7, c.kind == K::BufferedFlash ? 5u : 0u);
    }
    // Older chips: register bit 0 tells flash from EEPROM.
    EXPECT_EQ(sim::NvramStrap(0x3000, K::Flash) & 1, 1u);
    EXPECT_EQ(sim::NvramStrap(0x3000, K::Eeprom) & 1, 0u);
    // All six code bits set give register bits 0, 1 and 22 to 25: 0x3 + 0x03C00000.
    EXPECT_EQ(sim::StrapBits(0x3F), 0x03C00003u);
}

TEST_F(DriverFixture, AnNvramOfAKnownChipSetsTheStrapOfEveryPort) {
    m.drivers().add_nvram({0, 3, 0, 0}, {sim::NvramKind::Flash, 0x08371000});
    EXPECT_EQ(chip0->reg(sim::kNvramStrapRegister),
              sim::NvramStrap(0x08371000, sim::NvramKind::Flash));
    // The NVRAM was added at function 0 only, yet the chip of function 1 must show the same strap.
    EXPECT_EQ(chip1->reg(sim::kNvramStrapRegister), chip0->reg(sim::kNvramStrapRegister));
    EXPECT_EQ(m.drivers().nvram_at({0, 3, 0, 1})->kind(), sim::NvramKind::Flash);
}

TEST_F(DriverFixture, ThePermanentAddressIsKeptApartFromTheCurrentOne) {
    // Header words cmd and size, then the address.
    std::uint32_t b[2 + 7] = {ETHTOOL_GPERMADDR, 28};
    // The address starts after the two header words, at byte 8; the remaining seven words are the
    // 28 bytes offered in the size field.
    const auto* data = reinterpret_cast<const std::uint8_t*>(b + 2);
    ASSERT_EQ(Ethtool("eth0", &b), 0);
    EXPECT_EQ(b[1], 6u);
    EXPECT_EQ(data[5], 0x0C);  // the current address until one is set
    m.drivers().port("eth0").permanent_mac = sim::ParseMac("02:00:00:00:00:99");
    // The size word now holds the 6 from the previous answer, which is just enough, so the block
    // can be sent again as it is.
    ASSERT_EQ(Ethtool("eth0", &b), 0);
    EXPECT_EQ(data[0], 0x02);
    EXPECT_EQ(data[5], 0x99);
    b[1] = 5;
    // Given as a number because the C library's errno.h has no name for this kernel error.
    EXPECT_EQ(Ethtool("eth0", &b), 525);  // ETOOSMALL
    m.hardware().set_privileged(false);
    b[1] = 28;
    EXPECT_EQ(Ethtool("eth0", &b), 0);
}

TEST_F(DriverFixture, OnlyTheLegacyDriverAnswersThePrivateRequest) {
    // Fills the request by byte offset: command at 16, right after the interface name, argument at
    // 24 and value at 28. The word at 28 is copied to out even when the request fails, so v means
    // something only after a 0.
    auto Private = [&](const char* name, std::uint32_t cmd, std::uint32_t arg, std::uint32_t value,
                       std::uint32_t* out = nullptr) {
        ifreq r{};
        std::snprintf(r.ifr_name, sizeof r.ifr_name, "%s", name);
        std::memcpy(reinterpret_cast<char*>(&r) + 16, &cmd, 4);
        std::memcpy(reinterpret_cast<char*>(&r) + 24, &arg, 4);
        std::memcpy(reinterpret_cast<char*>(&r) + 28, &value, 4);
        errno = 0;
        int err = plat::ioctl(fd, 0x89F7, &r) == 0 ? 0 : errno;
        if (out != nullptr) std::memcpy(out, reinterpret_cast<char*>(&r) + 28, 4);
        return err;
    };
    chip1->set_reg(0x6808, 0x1234);
    std::uint32_t v = 0;
    EXPECT_EQ(Private("eth1", 8, 0x6808, 0, &v), 0);
    EXPECT_EQ(v, 0x1234u);
    EXPECT_EQ(Private("eth1", 9, 0x6808, 0xABCD), 0);
    EXPECT_EQ(chip1->reg(0x6808), 0xABCDu);
    EXPECT_EQ(chip0->reg(0x6808), 0u);  // each function has its own registers
    chip1->regs().inject_fault(0x6808, EBUSY);
    EXPECT_EQ(Private("eth1", 8, 0x6808, 0, &v), EBUSY);
    EXPECT_EQ(Private("eth1", 8, 0x40000000, 0, &v), EINVAL);  // outside BAR 0
    EXPECT_EQ(Private("eth1", 99, 0, 0), EINVAL);
    EXPECT_EQ(Private("eth0", 8, 0x6808, 0), EOPNOTSUPP);  // kr3 has no private request
    m.hardware().set_privileged(false);
    EXPECT_EQ(Private("eth1", 6, 0, 0), EPERM);
    // Seven requests were made but five are listed: the one on eth0 and the unprivileged one are
    // turned away before anything is traced.
    EXPECT_EQ(m.trace_of("driver"),
              (std::vector<std::string>{"REG_RD eth1 0x6808 = 0x00001234",
                                        "REG_WR eth1 0x6808 0x0000abcd", "REG_RD eth1 0x6808 EBUSY",
                                        "REG_RD eth1 0x40000000 EINVAL", "CMD_99 eth1 EINVAL"}));
}

}  // namespace
