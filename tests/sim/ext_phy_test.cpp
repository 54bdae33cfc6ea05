// The external PHYs of family 5 ports: how clause-45 requests reach them, how the driver's
// signals do, what the serial ROM takes, and the image builder's bytes.
#include "sim/ext_phy.h"

#include <linux/mii.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/adapter.h"
#include "sim/machine.h"

namespace {

struct Answer {
    int rc;
    int err;
    mii_ioctl_data mii;
};

Answer Mii(const char* name, unsigned long request, u_int16_t phy_id, u_int16_t reg,
           u_int16_t value = 0) {
    int fd = plat::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq r{};
    std::strncpy(r.ifr_name, name, IFNAMSIZ - 1);
    mii_ioctl_data mii{phy_id, reg, value, 0};
    std::memcpy(&r.ifr_ifru, &mii, sizeof mii);
    errno = 0;
    Answer a{plat::ioctl(fd, request, &r), errno, {}};
    std::memcpy(&a.mii, &r.ifr_ifru, sizeof a.mii);
    plat::close(fd);
    return a;
}

TEST(ExtMdio, Clause45RequestsReachThePhyAtTheirPortAddress) {
    sim::Machine m;
    sim::Port& port = m.add(sim::Vfx2xAdapter{.name = "eth0"});
    sim::ExtPhy& phy = port.mdio().add<sim::ExtPhy>(0x05);
    phy.set_reg(3, 0xD000, 0x000A);

    Answer r = Mii("eth0", SIOCGMIIREG, 0x8000 | 0x05 << 5 | 3, 0xD000);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.mii.val_out, 0x000A);
    EXPECT_EQ(Mii("eth0", SIOCSMIIREG, 0x8000 | 0x05 << 5 | 30, 0x4186, 0x8000).rc, 0);
    EXPECT_EQ(phy.reg(30, 0x4186), 0x8000);
    // No PHY at address 6; a clause-22 id still reaches the chip's own PHY.
    r = Mii("eth0", SIOCGMIIREG, 0x8000 | 0x06 << 5 | 1, 0x0001);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.err, EIO);
    r = Mii("eth0", SIOCGMIIREG, 0x01, MII_BMSR);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.mii.val_out, 0x796D);
    EXPECT_EQ(port.mdio().requests(), 3u);
    EXPECT_EQ(m.trace_of("mdio"),
              (std::vector<std::string>{"eth0 0x05 rd 3.0xd000 = 0x000a",
                                        "eth0 0x05 wr 30.0x4186 0x8000",
                                        "eth0 0x06 rd 1.0x0001 EIO"}));
}

TEST(ExtMdio, FaultsHitTheirRegisterOrEveryAccessFromTheNth) {
    sim::Machine m;
    sim::Port& port = m.add(sim::Vfx2xAdapter{.name = "eth0"});
    sim::ExtPhy& phy = port.mdio().add<sim::ExtPhy>(0x01);
    phy.fail(1, 0x0001, EIO, sim::Access::Read, 2);
    const u_int16_t id = 0x8000 | 0x01 << 5 | 1;
    EXPECT_EQ(Mii("eth0", SIOCSMIIREG, id, 0x0001, 7).rc, 0);  // writes are not hit
    EXPECT_EQ(Mii("eth0", SIOCGMIIREG, id, 0x0001).rc, -1);
    EXPECT_EQ(Mii("eth0", SIOCGMIIREG, id, 0x0001).rc, -1);
    EXPECT_EQ(Mii("eth0", SIOCGMIIREG, id, 0x0001).mii.val_out, 7);
    phy.fail_from_access(2);
    EXPECT_EQ(Mii("eth0", SIOCGMIIREG, id, 0x0002).rc, 0);
    EXPECT_EQ(Mii("eth0", SIOCGMIIREG, id, 0x0003).rc, -1);
    EXPECT_EQ(Mii("eth0", SIOCSMIIREG, id, 0x0004, 1).rc, -1);
    // The interface must be up, as for any MII request.
    m.net().find("eth0")->flags &= ~IFF_UP;
    EXPECT_EQ(Mii("eth0", SIOCGMIIREG, id, 0x0002).err, EAGAIN);
}

TEST(ExtMdio, TheDriverSignalReachesThePhysOfItsInterface) {
    sim::Machine m;
    sim::Port& port = m.add(sim::Vfx2xAdapter{.name = "eth0"});
    m.add(sim::Kr3Adapter{.name = "eth1", .at = {0, 5, 0, 0}});
    sim::Sfx7101Phy& phy = port.mdio().add<sim::Sfx7101Phy>(0x01);
    phy.accept = true;
    const char* const prepare[] = {"ethtool", "-E", "eth0", "magic", "0x50485950",
                                   "offset",  "0",  "value", "0",    nullptr};
    EXPECT_EQ(plat::pclose(plat::popen_program(prepare)), 0);
    // The shell's line reaches it as well.
    std::string out;
    EXPECT_EQ(m.run_command("ethtool -E eth0 magic 0x53985943 offset 0 value 0", out), 0);
    EXPECT_EQ(port.mdio().signals(),
              (std::vector<std::uint32_t>{sim::kSignalPrepare, sim::kSignalCompleted}));
    EXPECT_EQ(phy.reg(3, 0xD000), 0x0010);  // the completed signal: accepted
    // A driver that refuses; a port without external PHYs; another ethtool line.
    port.mdio().signal_status = 75;
    EXPECT_EQ(m.run_command("ethtool -E eth0 magic 0x50485952 offset 0 value 0", out), 75);
    EXPECT_EQ(m.run_command("ethtool -E eth1 magic 0x50485952 offset 0 value 0", out), 1);
    EXPECT_EQ(m.run_command("ethtool -E eth0 magic 0x50485952 offset 4 value 0", out), 127);
    EXPECT_EQ(port.mdio().signals().size(), 2u);
    EXPECT_EQ(m.commands().front(), "exec ethtool -E eth0 magic 0x50485950 offset 0 value 0");
}

// The ROM behind the 8051, driven by messages as a loader would send them.
class SerialRom : public ::testing::Test {
protected:
    void Send(std::initializer_list<std::uint16_t> words) {
        for (std::uint16_t w : words) {
            std::uint16_t v = w;
            ASSERT_EQ(phy.access(true, 1, 0xCA12, v), 0);
        }
    }
    std::uint16_t Read(std::uint16_t address) {
        Send({0xEE01, address});
        std::uint16_t v = 0;
        EXPECT_EQ(phy.access(false, 1, 0xCA13, v), 0);
        return v;
    }
    // Write enable and a page program of bytes 0x11 0x22 at ROM address 0x0102.
    void ProgramTwoBytes() {
        Send({0x6605, 0xD000, 0x0140, 0x4006, 0x0205, 0x0201, 0x2211});
        Send({0x6602, 0xC000, 0x0501, 0x0003});
    }
    void WriteStatus(std::uint8_t value) {
        Send({0x6604, 0xD000, 0x0140, 0x4006, 0x0102, static_cast<std::uint16_t>(value)});
        Send({0x6602, 0xC000, 0x0101, 0x0003});
    }
    // A status-register transfer; the received byte.
    std::uint16_t Status() {
        Send({0x6602, 0xD000, 0x0180, 0x0005});
        Send({0x1101, 0xC002, 0x0103});
        return Read(0xD400);
    }
    sim::Machine m;
    sim::Spi8051Phy phy{m};
};

TEST_F(SerialRom, PageProgramsNeedWriteEnableAndAnUnprotectedRom) {
    phy.rom_busy_polls = 2;
    ProgramTwoBytes();  // the ROM comes protected
    EXPECT_EQ(phy.pages_programmed(), 0u);
    EXPECT_EQ(Read(0xC000), 0x0100);  // the transfer finished
    WriteStatus(0x02);
    EXPECT_EQ(Status(), 0x03);  // busy, write enabled, unprotected
    EXPECT_EQ(Status(), 0x03);
    EXPECT_EQ(Status(), 0x00);  // done: write enable cleared
    ProgramTwoBytes();
    EXPECT_EQ(phy.rom()[0x102], 0x11);
    EXPECT_EQ(phy.rom()[0x103], 0x22);
    // Without write enable nothing is programmed.
    Status();
    Status();
    Send({0x6604, 0xD000, 0x0540, 0x0102, 0x3302, 0x0044});
    Send({0x6602, 0xC000, 0x0501, 0x0003});
    EXPECT_EQ(phy.rom()[0x102], 0x11);
    EXPECT_EQ(phy.pages_programmed(), 1u);
}

TEST(PhyImage, TheHeaderIsFiveLittleEndianWordsAndTheTagAsWritten) {
    const std::vector<std::uint8_t> image =
        sim::PhyImage({.tag = "sfph", .image_info = 0x01020304}, {0xAB, 0xCD, 0xEF});
    EXPECT_EQ(image, (std::vector<std::uint8_t>{0xAA, 0x55, 0x99, 0x66, 2,    0,    0,    0,
                                                 's',  'f',  'p',  'h',  0x04, 0x03, 0x02, 0x01,
                                                 3,    0,    0,    0,    0xAB, 0xCD, 0xEF}));
    EXPECT_EQ(sim::Sfx7101Data(400, "1.23")[334], '1');
    EXPECT_EQ(sim::Sfx7101Data(400, "1.23")[337], '3');
}

}  // namespace
