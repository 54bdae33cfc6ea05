// The loopback test: MAC, PHY or external loopback switched on by the legacy driver (or the whole
// test run by a driver that can), and a raw test frame sent and caught on the interface.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>

#include "access/chip.h"
#include "access/regs.h"
#include "access/request.h"
#include "diag/engine.h"
#include "frame/drvinfo.h"
#include "frame/ioctl.h"
#include "frame/owners.h"
#include "inventory/adapter_info.h"
#include "platform/platform.h"

namespace {

// Proves that a frame sent on the interface comes back while the adapter is looped.
// K3diagTestLoopBack picks the path: a driver that can run the whole test gets one request per
// test or speed, while for others the loopback is switched on, LoopbackTest sends and catches a
// raw frame, and the loopback is switched off again. MAC and PHY tests repeat that whole cycle up
// to five times; the external test switches once per speed, waits for the link and repeats only
// the frame.
constexpr u32 kTypeMac = 0;
constexpr u32 kTypePhy = 1;
constexpr u32 kTypeExternal = 3;
constexpr u32 kAttempts = 5;
constexpr u32 kLinkPolls = 20;
constexpr u32 kFibre = 4;
constexpr u32 kPhyReset = 0x8000;

// The driver's loopback test: kind and speed code.
constexpr u32 kDriverMac = 1;
// The driver's numbers differ from the caller's types: PHY is type 1 but kind 2, external is type
// 3 but kind 4, so the two sets must not be mixed.
constexpr u32 kDriverPhy = 2;
constexpr u32 kDriverExternal = 4;

// The test frame: broadcast, from the permanent address, protocol 0x6B33 and "pravo".
constexpr u16 kTestProtocol = 0x6B33;
// Two addresses of 6 bytes, 2 bytes of protocol and 5 of text: 6 + 6 + 2 + 5 = 19.
constexpr size_t kFrameBytes = 19;
constexpr size_t kFrameBuffer = 128;
constexpr size_t kReceiveBuffer = 260;
constexpr size_t kMatchFrom = 12;  // bytes 12-18 tell the test frame
constexpr time_t kReceiveSeconds = 5;
constexpr time_t kExchangeSeconds = 5;

// Fills exactly kFrameBytes bytes, so the buffer must hold at least 19. The protocol goes in high
// byte first, 0x6B at 12 and 0x33 at 13, as Ethernet carries it.
void BuildFrame(u8* frame, const u8 mac[6]) {
    std::memset(frame, 0xFF, 6);
    std::memcpy(frame + 6, mac, 6);
    frame[12] = kTestProtocol >> 8;
    frame[13] = kTestProtocol & 0xFF;
    std::memcpy(frame + 14, "pravo", 5);
}

// Gives whole seconds only; on failure the output is left as it was.
bool Now(time_t* seconds) {
    struct timeval tv {};
    if (plat::gettimeofday(&tv) != 0) {
        LogMsg(TARVI_LOG_DEBUG, "LoopbackTest() time() failed");
        return false;
    }
    *seconds = tv.tv_sec;
    return true;
}

// Reads 32 bytes whatever the length of the frame, so the caller must pass a buffer at least that
// long; the tail of a shorter frame shows as the zeros the buffer was cleared to.
void LogBytes(const u8* b) {
    for (int line = 0; line < 2; ++line) {
        const u8* p = b + 16 * line;
        LogMsg(TARVI_LOG_DEBUG,
               line == 0 ? "0x00 %02X %02X %02X %02X %02X %02X %02X %02X-%02X %02X %02X %02X "
                           "%02X %02X %02X %02X\n"
                         : "0x10 %02X %02X %02X %02X %02X %02X %02X %02X-%02X %02X %02X %02X "
                           "%02X %02X %02X %02X\n",
               p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11], p[12],
               p[13], p[14], p[15]);
    }
}

// A packet socket of the test protocol bound to the adapter's interface; not valid (logged)
// when a step fails. role names it in the log ("Rcv", "Send").
UniqueFd BoundSocket(ADAPTER* adapter, const char* role) {
    // The protocol must be in network byte order here and in the address below, or the socket
    // would listen for another frame type.
    UniqueFd fd(plat::socket(AF_PACKET, SOCK_RAW, htons(kTestProtocol)));
    if (!fd.valid()) {
        LogMsg(TARVI_LOG_DEBUG, "LoopbackTest() socket() failed: %d %s", errno,
               std::strerror(errno));
        return fd;
    }
    struct ifreq ifr {};
    if (IoctlNamed(fd.get(), SIOCGIFINDEX, &ifr, adapter->service_name) < 0) {
        LogMsg(TARVI_LOG_DEBUG, "LoopbackTest() ioctl() SIOCGIFINDEX failed: %d %s", errno,
               std::strerror(errno));
        return UniqueFd();
    }
    LogMsg(TARVI_LOG_DEBUG, "%s sock %d, %s ifindex %d", role, fd.get(), adapter->service_name,
           ifr.ifr_ifindex);
    // The bind ties the socket to this one interface. LoopbackTest calls send() without an
    // address, so the bound index is also what tells the kernel where the frame goes out.
    struct sockaddr_ll ll {};
    ll.sll_family = AF_PACKET;
    ll.sll_protocol = htons(kTestProtocol);
    ll.sll_ifindex = ifr.ifr_ifindex;
    if (plat::bind(fd.get(), reinterpret_cast<const struct sockaddr*>(&ll), sizeof ll) != 0) {
        LogMsg(TARVI_LOG_DEBUG, "LoopbackTest() bind() failed: %d %s", errno,
               std::strerror(errno));
        return UniqueFd();
    }
    return fd;
}

// Serves both directions through option. LoopbackTest gives up when the receive time-out cannot be
// set, but goes on without the send one.
bool SetTimeout(int fd, int option, time_t seconds) {
    struct timeval tv {};
    tv.tv_sec = seconds;
    if (plat::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0) return true;
    LogMsg(TARVI_LOG_DEBUG, "LoopbackTest() setsockopt() failed: %d %s", errno,
           std::strerror(errno));
    return false;
}

// Switches the loopback off after an attempt; a refusal ends the test, passed when the frame
// came back.
bool SwitchOff(ADAPTER* adapter, u32 command, bool back, u32* status) {
    const u32 rc = SetLoopback(adapter, command, 0);
    if (rc == TARVI_OK) return true;
    LogMsg(TARVI_LOG_DIAG, "K3diagTestLoopBack() SetLoopback() failed %u", rc);
    // When the driver refuses to end the PHY loopback, the reset bit is written to PHY register 0
    // as a fallback; its result does not change the answer.
    if (command == DRV_CMD_PHY_LOOPBACK_OFF) (void)K3PhyWr(adapter, 0, kPhyReset);
    *status = back ? TARVI_OK : rc;
    // False tells InternalLoopback to stop and return *status: with the frame back that is a pass,
    // without it the driver's code.
    return false;
}

// failed_text is used as a format and must take exactly one %u, the returned code.
u32 DriverTest(ADAPTER* adapter, u32 kind, u32 speed, const char* failed_text) {
    const u32 rc = DoNicLpbkTest(adapter, kind, speed);
    if (rc != TARVI_OK) LogMsg(TARVI_LOG_DIAG, failed_text, rc);
    return rc;
}

// MAC or PHY loopback switched on by the driver, up to five frames.
u32 InternalLoopback(ADAPTER* adapter, const u8 mac[6], u32 on, u32 off, unsigned settle,
                     const char* retry_text) {
    // Every attempt is a full cycle of on, settle, frame and off, so a retry starts from a
    // loopback freshly switched on. A refusal to switch on ends the test at once, without a retry.
    for (u32 i = 1; i <= kAttempts; ++i) {
        const u32 rc = SetLoopback(adapter, on, 0);
        if (rc != TARVI_OK) {
            LogMsg(TARVI_LOG_DIAG, "K3diagTestLoopBack() SetLoopback() failed %u", rc);
            return rc;
        }
        (void)plat::sleep(settle);
        const bool back = LoopbackTest(adapter, mac) != 0;
        u32 status = TARVI_OK;
        // The switch-off comes before the result is looked at, so that a pass does not leave the
        // loopback on.
        if (!SwitchOff(adapter, off, back, &status)) return status;
        if (back) return TARVI_OK;
        LogMsg(TARVI_LOG_DIAG, retry_text, static_cast<int>(i));
    }
    return TARVI_LOOPBACK_TEST_FAILED;
}

// External loopback off after a failure of the speed's set-up; answers code.
u32 StopExternal(ADAPTER* adapter, u32 code) {
    // The outcome of the switch-off is only logged; the caller's code, which names the first
    // failure, is what gets returned.
    const u32 rc = SetLoopback(adapter, DRV_CMD_EXT_LOOPBACK_OFF, 0);
    if (rc != TARVI_OK) {
        LogMsg(TARVI_LOG_DIAG, "K3diagTestLoopBack() SetLoopback() failed %u", rc);
    } else {
        LogMsg(TARVI_LOG_DIAG, "K3diagTestLoopBack() stop Ext loopback");
    }
    return code;
}

// One speed of the external loopback: 0 passed, or the code that ends the test. done is set
// when the test ends here with a pass that skips the remaining speeds.
u32 ExternalSpeed(ADAPTER* adapter, const u8 mac[6], u32 speed, const char* text, bool* done) {
    LogMsg(TARVI_LOG_DIAG, "%s", text);
    // The speed is given in Mbps here (10, 100, 1000), unlike the codes 1 to 3 of the driver-run
    // test.
    u32 rc = SetLoopback(adapter, DRV_CMD_EXT_LOOPBACK_ON, speed);
    if (rc != TARVI_OK) {
        LogMsg(TARVI_LOG_DIAG, "K3diagTestLoopBack() SetLoopback() failed %u", rc);
        return rc;
    }
    bool link = false;
    // Up to 20 polls with half a second after each miss give the link about 10 seconds to come up.
    // The driver is asked anew each time, and a failed query ends the speed instead of counting as
    // a miss.
    for (u32 i = 0; i < kLinkPolls && !link; ++i) {
        DRV_INFO info{};
        if (!GetDrvInfo(adapter, &info, sizeof info)) {
            LogMsg(TARVI_LOG_DIAG, "K3diagTestLoopBack() Ext GetDrvInfo() failed");
            return StopExternal(adapter, TARVI_DRIVER_IO_FAILED);
        }
        link = info.link_status == DRV_LINK_UP;
        if (!link) (void)plat::usleep(500000);
    }
    if (!link) {
        LogMsg(TARVI_LOG_DIAG, "K3diagTestLoopBack() Ext timeout waiting for link up");
        return StopExternal(adapter, TARVI_LINK_UP_TIMEOUT);
    }
    (void)plat::usleep(500000);
    bool back = false;
    // The loopback stays on between these tries, so a lost frame does not cost another wait for
    // the link.
    for (u32 i = 1; i <= kAttempts && !back; ++i) {
        back = LoopbackTest(adapter, mac) != 0;
        if (!back) LogMsg(TARVI_LOG_DIAG, "K3diagTestLoopBack() Ext Retry %d failed", int(i));
    }
    // Reached whether or not a frame came back, so the loopback is switched off in both cases.
    rc = SetLoopback(adapter, DRV_CMD_EXT_LOOPBACK_OFF, 0);
    if (rc != TARVI_OK) {
        LogMsg(TARVI_LOG_DIAG, "K3diagTestLoopBack() SetLoopback() failed %u", rc);
        *done = true;
        // With the frame back, a refused switch-off still counts as a pass, but done keeps
        // ExternalLoopback from starting another speed.
        return back ? TARVI_OK : rc;
    }
    return back ? TARVI_OK : TARVI_LOOPBACK_TEST_FAILED;
}

// Runs the speeds from slowest to fastest and stops at the first failure. With driver_runs set,
// the driver is asked for each speed in turn and no frame is sent from here.
u32 ExternalLoopback(ADAPTER* adapter, const u8 mac[6], bool fibre, bool driver_runs) {
    if (driver_runs) {
        static const char* const kFailed[] = {
            "K3diagTestLoopBack() DoNicLpbkTest() for 10MBPS failed %u",
            "K3diagTestLoopBack() DoNicLpbkTest() for 100MBPS failed %u",
            "K3diagTestLoopBack() DoNicLpbkTest() for 1000MBPS failed %u",
        };
        // The codes start at 1 and the texts at 0, so code 2 reports with kFailed[1], the 100MBPS
        // text.
        for (u32 s = 1; s <= 3; ++s) {
            if (const u32 rc = DriverTest(adapter, kDriverExternal, s, kFailed[s - 1]); rc != 0) {
                return rc;
            }
        }
        return TARVI_OK;
    }
    struct Speed {
        u32 mbps;
        const char* text;
        bool run;
    };
    // Fibre skips 10 and 100, and chips for which IsNICfe holds skip 1000: a copper port on
    // another chip runs all three, a fibre one only 1000.
    const Speed speeds[] = {
        {10, "K3diagTestLoopBack() Ext 10 MBps", !fibre},
        {100, "K3diagTestLoopBack() Ext 100 MBps", !fibre},
        {1000, "K3diagTestLoopBack() Ext 1000 MBps", !IsNICfe(adapter)},
    };
    for (const Speed& s : speeds) {
        if (!s.run) continue;
        bool done = false;
        const u32 status = ExternalSpeed(adapter, mac, s.mbps, s.text, &done);
        // done has to be tested as well, because it can come with TARVI_OK, which alone would let
        // the loop go on.
        if (status != TARVI_OK || done) return status;
    }
    return TARVI_OK;
}

}  // namespace

// Accepts types 0, 1 and 3; 2 is rejected like any other value, before the driver is asked for
// anything.
u32 K3diagTestLoopBack(ADAPTER* adapter, u32 type) {
    LogMsg(TARVI_LOG_DIAG, "### K3diagTestLoopBack");
    if (type != kTypeMac && type != kTypePhy && type != kTypeExternal) {
        LogMsg(TARVI_LOG_DIAG, "Not implemented loopback type");
        return TARVI_INVALID_PARAMETER;
    }
    DRV_INFO info{};
    if (!GetDrvInfo(adapter, &info, sizeof info)) {
        LogMsg(TARVI_LOG_DIAG, "K3diagTestLoopBack() GetDrvInfo() failed");
        return TARVI_LOOPBACK_TEST_FAILED;
    }
    // Points into info, which therefore has to live until the chosen test returns.
    const u8* mac = info.permanent_mac;
    const bool fibre = info.media_type == kFibre;
    const bool driver_runs = IsDriverSupportingLpBk(adapter) != 0;
    if (type == kTypePhy) {
        if (fibre) {
            LogMsg(TARVI_LOG_DIAG, "K3diagTestLoopBack() PHY loopback is not supported for fiber");
            return TARVI_NOT_SUPPORTED_NIC;
        }
        if (driver_runs) {
            return DriverTest(adapter, kDriverPhy, 0,
                              "K3diagTestLoopBack() DoNicLpbkTest() failed %u");
        }
        return InternalLoopback(adapter, mac, DRV_CMD_PHY_LOOPBACK_ON, DRV_CMD_PHY_LOOPBACK_OFF, 1,
                                "K3diagTestLoopBack() Phy Retry %d failed");
    }
    if (type == kTypeMac) {
        if (driver_runs) {
            return DriverTest(adapter, kDriverMac, 0,
                              "K3diagTestLoopBack() DoNicLpbkTest() failed %u");
        }
        return InternalLoopback(adapter, mac, DRV_CMD_MAC_LOOPBACK_ON, DRV_CMD_MAC_LOOPBACK_OFF, 2,
                                "K3diagTestLoopBack() Mac Retry %d failed");
    }
    return ExternalLoopback(adapter, mac, fibre, driver_runs);
}

// Answers 1 when the frame came back and 0 for everything else, so callers cannot tell a socket
// error from a lost frame; the reason is only in the debug log.
int LoopbackTest(ADAPTER* adapter, const u8 mac[6]) {
    // The receiving socket is bound before the frame is sent; opened later, it could miss a frame
    // that returns at once.
    UniqueFd receive = BoundSocket(adapter, "Rcv");
    if (!receive.valid()) return 0;
    // Without its time-out the receive below could wait for ever.
    if (!SetTimeout(receive.get(), SO_RCVTIMEO, kReceiveSeconds)) return 0;
    UniqueFd sender = BoundSocket(adapter, "Send");
    if (!sender.valid()) return 0;
    (void)SetTimeout(sender.get(), SO_SNDTIMEO, 1);

    time_t start = 0;
    if (!Now(&start)) return 0;
    u8 frame[kFrameBuffer] = {};
    BuildFrame(frame, mac);
    if (plat::send(sender.get(), frame, kFrameBytes, 0) < 0) {
        LogMsg(TARVI_LOG_DEBUG, "LoopbackTest() send() failed: %d %s", errno,
               std::strerror(errno));
        return 0;
    }
    for (;;) {
        // Cleared for every frame, so that only what was received is compared and shown.
        u8 got[kReceiveBuffer] = {};
        const ssize_t n = plat::recvfrom(receive.get(), got, sizeof got, 0, nullptr, nullptr);
        // Silence ends here too: when the receive time-out runs out, recvfrom() returns -1.
        if (n < 0) {
            LogMsg(TARVI_LOG_DEBUG, "LoopbackTest() recvfrom() failed: %d %s", errno,
                   std::strerror(errno));
            return 0;
        }
        LogMsg(TARVI_LOG_DEBUG, "LoopbackTest() receive %d bytes", static_cast<int>(n));
        // Only the protocol and text are compared, not the addresses. A longer frame is accepted,
        // so one padded to 60 bytes still matches, while 18 bytes are too few.
        if (static_cast<size_t>(n) >= kFrameBytes &&
            std::memcmp(got + kMatchFrom, frame + kMatchFrom, kFrameBytes - kMatchFrom) == 0) {
            LogMsg(TARVI_LOG_DEBUG, "LoopbackTest() got the loopback packet!");
            return 1;
        }
        LogBytes(got);
        time_t now = 0;
        if (!Now(&now)) return 0;
        // This limit matters when other frames of the protocol keep arriving, since each one
        // restarts the receive time-out. Seconds are whole and the test is strict: a start at 100
        // goes on at 105 and gives up at 106.
        if (now - start > kExchangeSeconds) {
            LogMsg(TARVI_LOG_DEBUG, "LoopbackTest() time out");
            return 0;
        }
    }
}
