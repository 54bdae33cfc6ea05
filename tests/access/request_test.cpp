// Driver requests other than the NVRAM transport, against the simulated drivers: the permanent
// address, the legacy driver's private commands (suspend, resume, loopback, interrupt test,
// and the register, memory and PHY access built on them), and the interface flags.
#include "access/request.h"

#include <linux/mii.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "access/chip.h"
#include "access/regs.h"
#include "frame/locks_helpers.h"
#include "platform/platform.h"
#include "request_fixture.h"

namespace {

// ---- Permanent address ------------------------------------------------------------------------

class PermAddr : public ::testing::Test {
protected:
    // The record's text field is filled with x and no terminating zero. A later string comparison
    // therefore succeeds only if the function wrote both the digits and its own terminator, and an
    // x still in the first byte shows that a failed call wrote nothing there.
    PermAddr() : a(b.Port(Path::Kr3, 0, "eth0")) {
        b.m.drivers().port("eth0").permanent_mac = sim::ParseMac("00:10:18:ab:cd:0e");
        std::memset(a->adapter.permanent_mac_addr, 'x', sizeof a->adapter.permanent_mac_addr);
        b.m.clear_trace();
    }
    // Declared before a, because members are built in declaration order and the initializer of a
    // calls b.Port. The record that a points to comes from this bench, so it must not be used once
    // the bench is gone.
    Bench b;
    LogCapture log;
    ADAPTER* a;
};

// Lower-case hex digits are raised and the colons dropped for the record: 00:10:18:ab:cd:0e
// becomes 001018ABCD0E, twelve characters and a terminator. The log line keeps the colons. The
// descriptor count of zero at the end shows that the socket used for the request was closed again.
TEST_F(PermAddr, TheAddressBecomesTwelveUpperCaseDigits) {
    ASSERT_EQ(EthtoolGetPermAddr(a), TARVI_OK);
    // The permanent address, not the current one (00:10:18:0a:0b:0c).
    EXPECT_STREQ(a->adapter.permanent_mac_addr, "001018ABCD0E");
    EXPECT_TRUE(log.has("EthtoolGetPermAddr(): permanent_mac_addr = 00:10:18:AB:CD:0E\n"));
    EXPECT_NE(log.line("permanent_mac_addr = ").find("WARNING"), std::string::npos);
    EXPECT_EQ(b.m.trace_of("ioctl"), (std::vector<std::string>{"ETHTOOL_GPERMADDR eth0"}));
    EXPECT_EQ(b.m.open_descriptors(), 0);
}

// The simulated interface refuses its plain name with errno 95 (operation not supported) and
// answers as peth0. The trace pins the order: the plain name goes first, and the second request is
// sent only after the refusal.
TEST_F(PermAddr, ThePNameIsTriedAfterARefusal) {
    b.m.net().find("eth0")->answers_on_p_name = true;
    ASSERT_EQ(EthtoolGetPermAddr(a), TARVI_OK);
    EXPECT_STREQ(a->adapter.permanent_mac_addr, "001018ABCD0E");
    EXPECT_TRUE(log.has("EthtoolGetPermAddr: errno = 95\n"));
    EXPECT_EQ(b.m.trace_of("ioctl"),
              (std::vector<std::string>{"ETHTOOL_GPERMADDR eth0", "ETHTOOL_GPERMADDR peth0"}));
}

TEST_F(PermAddr, AFailureLeavesTheRecordAlone) {
    struct Case {
        bool p_name;
        const char* text;
        // The error of the first attempt. In the second case it is 95 for eth0, while the failure
        // text carries the 5 that peth0 then returned; in the first case both show the same 5.
        const char* errno_line;
    };
    const Case cases[] = {
        {false, "EthtoolGetPermAddr() ioctl() eth0 ETHTOOL_GPERMADDR failed! 5 ",
         "EthtoolGetPermAddr: errno = 5\n"},
        // The "p" name reaches the driver, which fails the request there too.
        {true, "EthtoolGetPermAddr() ioctl() peth0 ETHTOOL_GPERMADDR failed! 5 ",
         "EthtoolGetPermAddr: errno = 95\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.p_name);
        // A capture for this round alone, so that a message logged in the first case cannot
        // satisfy the check of the second.
        LogCapture fresh;
        sim::Interface* i = b.m.net().find("eth0");
        i->answers_on_p_name = c.p_name;
        i->fail = {{"ETHTOOL_GPERMADDR", EIO}};
        EXPECT_EQ(EthtoolGetPermAddr(a), TARVI_DRIVER_IO_FAILED);
        EXPECT_TRUE(fresh.has(c.text));
        EXPECT_TRUE(fresh.has(c.errno_line));
        EXPECT_EQ(a->adapter.permanent_mac_addr[0], 'x');
    }
    b.m.inject("socket", EMFILE);
    EXPECT_EQ(EthtoolGetPermAddr(a), TARVI_DRIVER_IO_FAILED);
    // The count also covers the two ioctl failures in the loop: a socket left open by either of
    // them would still be counted here.
    EXPECT_EQ(b.m.open_descriptors(), 0);
}

// ---- Legacy driver commands -------------------------------------------------------------------

// eth0 on the legacy driver, eth1 on kr3.
class Legacy : public ::testing::Test {
protected:
    // The second port uses another driver and serves as the contrast: the same calls on it show
    // which requests belong to the legacy driver alone. The trace is cleared last, so that it
    // holds just what the test itself causes.
    Legacy() : a(b.Port(Path::Legacy, 0, "eth0")), kr3(b.Port(Path::Kr3, 1, "eth1")) {
        b.m.clear_trace();
    }
    // The driver trace names the command that the driver received, while the ioctl trace shows
    // just the request number and interface. Tests that tell commands apart need this one.
    std::vector<std::string> Commands() const { return b.m.trace_of("driver"); }
    sim::DriverPort& Port() { return b.m.drivers().port("eth0"); }

    Bench b;
    LogCapture log;
    ADAPTER* a;
    ADAPTER* kr3;
};

// Both functions return 1 for success and 0 for failure, not a status code. SUSPEND and RESUME
// travel under the same request number, SIOCDEVPRIVATE+7, so the ioctl trace shows two equal
// entries and the driver trace is what tells them apart.
TEST_F(Legacy, SuspendAndResumeChangeTheDriverStateOnThePrivatePathOnly) {
    EXPECT_EQ(SuspendDrv(a), 1);
    EXPECT_TRUE(Port().suspended);
    EXPECT_EQ(ResumeDrv(a), 1);
    EXPECT_FALSE(Port().suspended);
    EXPECT_EQ(Commands(), (std::vector<std::string>{"SUSPEND eth0", "RESUME eth0"}));
    EXPECT_EQ(b.m.trace_of("ioctl"),
              (std::vector<std::string>{"SIOCDEVPRIVATE+7 eth0", "SIOCDEVPRIVATE+7 eth0"}));

    Port().fail_command(DRV_CMD_SUSPEND, EBUSY);
    EXPECT_EQ(SuspendDrv(a), 0);
    EXPECT_FALSE(Port().suspended);

    // The ethtool drivers have nothing to suspend: no request at all.
    b.m.clear_trace();
    EXPECT_EQ(SuspendDrv(kr3), 1);
    EXPECT_EQ(ResumeDrv(kr3), 1);
    EXPECT_TRUE(b.m.trace_of("ioctl").empty());
}

// The unused arguments are mostly nonzero (77, 1000, 5), so one that leaked into the driver's
// request would appear in the trace. The table switches the three modes on before it switches them
// off, which lets the checks after the loop find all three cleared.
TEST_F(Legacy, LoopbackCommandsCarryTheSpeedOnlyForExternalLoopback) {
    struct Case {
        u32 command;
        u32 argument;
        const char* seen;
    };
    const Case cases[] = {
        {DRV_CMD_MAC_LOOPBACK_ON, 77, "MAC_LOOPBACK_ON eth0"},
        {DRV_CMD_PHY_LOOPBACK_ON, 1000, "PHY_LOOPBACK_ON eth0"},
        {DRV_CMD_EXT_LOOPBACK_ON, 100, "EXT_LOOPBACK_ON eth0 100"},
        {DRV_CMD_MAC_LOOPBACK_OFF, 5, "MAC_LOOPBACK_OFF eth0"},
        {DRV_CMD_PHY_LOOPBACK_OFF, 0, "PHY_LOOPBACK_OFF eth0"},
        {DRV_CMD_EXT_LOOPBACK_OFF, 100, "EXT_LOOPBACK_OFF eth0"},
    };
    for (const Case& c : cases) {
        b.m.clear_trace();
        EXPECT_EQ(SetLoopback(a, c.command, c.argument), TARVI_OK);
        EXPECT_EQ(Commands(), (std::vector<std::string>{c.seen}));
        // Checked inside the loop because the last case switches external loopback off and sets
        // the speed back to 0.
        if (c.command == DRV_CMD_EXT_LOOPBACK_ON) {
            EXPECT_EQ(Port().external_loopback_speed, 100u);
        }
        if (c.command == DRV_CMD_MAC_LOOPBACK_ON) {
            EXPECT_TRUE(Port().mac_loopback);
        }
    }
    EXPECT_FALSE(Port().mac_loopback);
    EXPECT_FALSE(Port().phy_loopback);
    EXPECT_EQ(Port().external_loopback_speed, 0u);

    // The driver rejects a speed of 55 with EINVAL. The request number in the log, 0x89F7, is
    // SIOCDEVPRIVATE (0x89F0) plus 7.
    EXPECT_EQ(SetLoopback(a, DRV_CMD_EXT_LOOPBACK_ON, 55), TARVI_DRIVER_IO_FAILED);
    EXPECT_TRUE(log.has("SetLoopback() cmd 20 failed 28"));
    EXPECT_TRUE(log.has("DoNicIOCTL() eth0 ioctl() 0x000089F7 failed! Invalid argument"));
}

TEST_F(Legacy, TheInterruptTestPassesOnlyWhenTheDriverReportsOne) {
    struct Case {
        u32 reported;
        u32 status;
        const char* text;
    };
    // The value 2 is there to show that the result is compared with exactly 1; a test for nonzero
    // would let it pass.
    const Case cases[] = {{1, TARVI_OK, "TestDrvInt() test passed"},
                          {0, TARVI_INTERRUPT_TEST_FAILED, "TestDrvInt() test failed"},
                          {2, TARVI_INTERRUPT_TEST_FAILED, "TestDrvInt() test failed"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reported);
        LogCapture fresh;
        Port().interrupt_test_result = c.reported;
        EXPECT_EQ(TestDrvInt(a), c.status);
        EXPECT_TRUE(fresh.has(c.text));
    }
    LogCapture fresh;
    // A command that cannot be delivered has a status of its own, so a caller can tell an
    // interrupt that did not arrive from a test that never ran.
    Port().fail_command(DRV_CMD_INTERRUPT_TEST, EIO);
    EXPECT_EQ(TestDrvInt(a), TARVI_DRIVER_IO_FAILED);
    EXPECT_TRUE(fresh.has("TestDrvInt() failed 28"));
}

TEST_F(Legacy, TheLoopbackTestSendsTypeAndSpeedCodeAsBytes) {
    EXPECT_EQ(DoNicLpbkTest(a, 4, 3), TARVI_OK);
    EXPECT_EQ(DoNicLpbkTest(a, 1, 0), TARVI_OK);
    EXPECT_EQ(Commands(),
              (std::vector<std::string>{"LOOPBACK_TEST eth0 4 3", "LOOPBACK_TEST eth0 1 0"}));
    EXPECT_NE(log.line("Sending DoNicLpbkTest").find("INFORMATION"), std::string::npos);

    Port().loopback_test_error = EIO;
    EXPECT_EQ(DoNicLpbkTest(a, 2, 0), TARVI_DRIVER_IO_FAILED);
    EXPECT_TRUE(log.has("DoNicLpbkTest(2) failed! uRet=28 err=5"));
}

// The first name is refused, the retry with peth1 is refused too, and the log reports the name and
// error of the last attempt. The err=19 of the loopback test is the same error, ENODEV, as a
// number.
TEST_F(Legacy, PrivateCommandsOnAnotherDriverFailAfterThePNameRetry) {
    EXPECT_EQ(SetLoopback(kr3, DRV_CMD_MAC_LOOPBACK_ON, 0), TARVI_DRIVER_IO_FAILED);
    EXPECT_EQ(b.m.trace_of("ioctl"),
              (std::vector<std::string>{"SIOCDEVPRIVATE+7 eth1", "SIOCDEVPRIVATE+7 peth1"}));
    EXPECT_TRUE(log.has("DoNicIOCTL() peth1 ioctl() 0x000089F7 failed! No such device"));
    EXPECT_EQ(DoNicLpbkTest(kr3, 1, 0), TARVI_DRIVER_IO_FAILED);
    EXPECT_TRUE(log.has("DoNicLpbkTest(1) failed! uRet=28 err=19"));
}

// The register, memory and PHY operations of the private path, on the legacy driver's chip.
TEST_F(Legacy, RegistersAndMemoryAreReachedThroughTheDriversCommands) {
    sim::Chip& chip = *b.chip[0];
    chip.set_reg(0x6808, 0x00A0C8);
    u32 v = 0;
    ASSERT_EQ(K3RegRd(a, 0x6808, &v), 1);
    EXPECT_EQ(v, 0x00A0C8u);
    ASSERT_EQ(K3RegWr(a, 0x6800, 0x12345678), 1);
    EXPECT_EQ(chip.reg(0x6800), 0x12345678u);
    // Internal memory is a space of its own beside the registers; its commands are counted.
    ASSERT_EQ(K3MemWr(a, 0x1C0004, 0xCAFEF00D), 1);
    EXPECT_EQ(chip.memory().get(0x1C0004), 0xCAFEF00Du);
    // The same offset in the register space still reads 0, which proves that the memory write did
    // not land in a register.
    EXPECT_EQ(chip.reg(0x1C0004), 0u);
    ASSERT_EQ(K3MemRd(a, 0x1C0004, &v), 1);
    EXPECT_EQ(v, 0xCAFEF00Du);
    EXPECT_EQ(b.m.drivers().port("eth0").memory_writes, 1u);
    EXPECT_EQ(b.m.drivers().port("eth0").memory_reads, 1u);
    // A configuration read has no command of its own on this path: in the trace below it appears
    // as a register read at offset 0x0.
    ASSERT_EQ(K3PciCfgRd(a, 0x00, &v), 1);
    EXPECT_EQ(v, 0x16811D5Bu);  // the configuration space mirrored at the registers' start
    EXPECT_EQ(util_write_LocalCtrl(a, 0x30C8), TARVI_OK);
    EXPECT_EQ(chip.reg(0x6808), 0x30C8u);
    EXPECT_EQ(UnlockFlash(a, 0x1), 1);  // the chip (Ydral) needs it
    EXPECT_EQ(Commands(), (std::vector<std::string>{
                              "REG_RD eth0 0x6808 = 0x0000a0c8", "REG_WR eth0 0x6800 0x12345678",
                              "REG_RD eth0 0x0 = 0x16811d5b",
                              "REG_WR eth0 0x6808 0x000030c8", "REG_WR eth0 0x7020 0x00000001"}));
    // All the calls above together pause exactly once, so a pause added or lost in any of them
    // shows here.
    EXPECT_EQ(b.m.trace_of("sleep"), (std::vector<std::string>{"50"}));
    EXPECT_TRUE(b.m.trace_of("phys").empty());  // no window of /dev/mem on this path

    // A failed request leaves the output alone.
    chip.regs().inject_fault(0x6808, EIO, 2);
    v = 0x5EED;
    EXPECT_EQ(K3RegRd(a, 0x6808, &v), 0);
    EXPECT_EQ(v, 0x5EEDu);
    EXPECT_EQ(util_write_LocalCtrl(a, 1), TARVI_REG_WRITE_FAILED);
    EXPECT_TRUE(log.has("util_write_LocalCtrl() write GRC_MISC_LOCAL_CTRL failed"));

    // All on the record's one socket, kept until the record is freed.
    EXPECT_EQ(b.m.trace_of("socket").size(), 1u);
    EXPECT_EQ(b.m.open_descriptors(), 1);
    // Freeing the record is what closes its socket, so a must not be used after this line.
    b.Free(a);
    EXPECT_EQ(b.m.open_descriptors(), 0);
}

TEST_F(Legacy, ThePhyIsReachedThroughMiiRequestsOnTheRecordsSocket) {
    sim::Phy& phy = b.chip[0]->phy();
    phy.address = 3;
    phy.regs[MII_PHYSID1] = 0x0362;
    // A wrong address on purpose. The accesses below go to address 3, so the address comes from
    // the driver's answer to SIOCGMIIPHY and not from this field, which is neither used nor
    // corrected.
    a->phy_addr = 0x77;
    u32 v = 0;
    ASSERT_EQ(K3PhyRd(a, MII_PHYSID1, &v), 1);
    EXPECT_EQ(v, 0x0362u);
    // The value is wider than a PHY register. Its low 16 bits are what arrives: 0x10DE1 is stored
    // as 0x0DE1.
    ASSERT_EQ(TarviPhyWr(a, MII_ADVERTISE, 0x10DE1), 1u);
    EXPECT_EQ(phy.regs[MII_ADVERTISE], 0x0DE1);
    EXPECT_EQ(a->phy_addr, 0x77u);  // left alone
    EXPECT_EQ(b.m.trace_of("ioctl"),
              (std::vector<std::string>{"SIOCGMIIPHY eth0", "SIOCGMIIREG eth0", "SIOCGMIIPHY eth0",
                                        "SIOCSMIIREG eth0"}));
    // Four requests give four PHY accesses. The address request makes the driver read register 0
    // as well, hence the rd 0x00 entry before the read and before the write.
    EXPECT_EQ(phy.log, (std::vector<std::string>{"rd 0x03 0x00 = 0x1140", "rd 0x03 0x02 = 0x0362",
                                                 "rd 0x03 0x00 = 0x1140", "wr 0x03 0x04 0x0de1"}));
    // A driver that wants the "p" name: the register request goes on the block the address
    // request left, under the name that was answered.
    b.m.net().find("eth0")->answers_on_p_name = true;
    b.m.clear_trace();
    ASSERT_EQ(TarviPhyRd(a, MII_BMSR, &v), 1u);
    EXPECT_EQ(v, 0x796Du);
    EXPECT_EQ(
        b.m.trace_of("ioctl"),
        (std::vector<std::string>{"SIOCGMIIPHY eth0", "SIOCGMIIPHY peth0", "SIOCGMIIREG peth0"}));
    phy.inject_fault(MII_BMSR, EIO);
    EXPECT_EQ(K3PhyRd(a, MII_BMSR, &v), 0);
    EXPECT_EQ(b.m.trace_of("socket").size(), 0u);  // the record's socket was opened before
}

// ---- Interface flags --------------------------------------------------------------------------

class Flags : public ::testing::Test {
protected:
    Flags() {
        b.m.net().add(sim::Foreign("eth0", "02:1a:2b:3c:4d:5e"));
        // The socket is opened before the trace is cleared, so that the traces in these tests hold
        // flag requests alone.
        fd = plat::socket(AF_INET, SOCK_DGRAM, 0);
        b.m.clear_trace();
    }
    // The destructor's body runs before the members are destroyed, so the bench still exists while
    // the descriptor is closed.
    ~Flags() override { plat::close(fd); }
    Bench b;
    LogCapture log;
    int fd = -1;
};

TEST_F(Flags, SetAndClearChangeOnlyTheNamedBits) {
    u16 flags = 0;
    ASSERT_EQ(GetIfFlags(fd, "eth0", &flags), 0);
    EXPECT_EQ(flags, IFF_UP | IFF_BROADCAST | IFF_RUNNING | IFF_MULTICAST);
    // Setting and clearing are both a read of the current flags followed by a write of the changed
    // word. That gives the pairs of SIOCGIFFLAGS and SIOCSIFFLAGS in the trace and keeps the other
    // bits.
    ASSERT_EQ(SetIfFlags(fd, "eth0", IFF_PROMISC), 0);
    ASSERT_EQ(ClrIfFlags(fd, "eth0", IFF_UP), 0);
    ASSERT_EQ(GetIfFlags(fd, "eth0", &flags), 0);
    EXPECT_EQ(flags, IFF_BROADCAST | IFF_MULTICAST | IFF_PROMISC);  // RUNNING goes with UP
    EXPECT_EQ(
        b.m.trace_of("ioctl"),
        (std::vector<std::string>{"SIOCGIFFLAGS eth0", "SIOCGIFFLAGS eth0", "SIOCSIFFLAGS eth0",
                                  "SIOCGIFFLAGS eth0", "SIOCSIFFLAGS eth0", "SIOCGIFFLAGS eth0"}));

    // A name that fills all 16 bytes is cut to the field with its terminating zero.
    const char full[IFNAMSIZ] = {'e', 't', 'h', '0', 'x', 'x', 'x', 'x',
                                 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    // The array has no terminating zero, so reading it as a C string would run past its end. The
    // request carries 15 characters, eth0 and eleven x, and fails because no interface has that
    // name.
    EXPECT_EQ(GetIfFlags(fd, full, &flags), -1);
    EXPECT_EQ(b.m.trace_of("ioctl").back(), "SIOCGIFFLAGS eth0xxxxxxxxxxx");
}

TEST_F(Flags, AFailedRequestAnswersMinusOneWithItsTag) {
    // Preset to all ones to show that a failed read sets the output to 0. This differs from
    // K3RegRd, which leaves its output alone on failure.
    u16 flags = 0xFFFF;
    EXPECT_EQ(GetIfFlags(fd, "eth9", &flags), -1);
    EXPECT_EQ(flags, 0);
    EXPECT_TRUE(log.has("GetIfFlags: ioctl() 35091 failed: No such device"));
    // The setter already fails in its first step, the read, so its message carries 35091 (0x8913,
    // SIOCGIFFLAGS). Below, the read succeeds and the write is refused, so the number is 35092
    // (0x8914, SIOCSIFFLAGS).
    EXPECT_EQ(SetIfFlags(fd, "eth9", IFF_UP), -1);
    EXPECT_TRUE(log.has("SetIfFlags: ioctl() 35091 failed: No such device"));

    b.m.net().find("eth0")->fail = {{"SIOCSIFFLAGS", EPERM}};
    EXPECT_EQ(ClrIfFlags(fd, "eth0", IFF_UP), -1);
    EXPECT_TRUE(log.has("ClrIfFlags: ioctl() 35092 failed: Operation not permitted"));
    ASSERT_EQ(GetIfFlags(fd, "eth0", &flags), 0);
    EXPECT_NE(flags & IFF_UP, 0);
}

}  // namespace
