// The loopback test: the driver's loopback modes or its own loopback test, and the test frame
// sent and caught on packet sockets.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "diag/engine.h"
#include "diag_bench.h"
#include "support/log_capture.h"

namespace {

using Lines = std::vector<std::string>;

// The loopback commands of the driver's trace.
Lines LoopbackCommands(const DiagBench& b) {
    // The match is on the bare word, so it keeps the mode switches such as MAC_LOOPBACK_ON as well
    // as LOOPBACK_TEST. Order is kept, and a failed command stays in with its error name at the
    // end.
    Lines out;
    for (const std::string& c : b.Commands()) {
        if (c.find("LOOPBACK") != std::string::npos) out.push_back(c);
    }
    return out;
}

// The source address in TestFrame() and the address handed to LoopbackTest(). SetPermanent() must
// hold the same six bytes, or the frame the engine sends would not equal TestFrame().
const u8 kPermanent[6] = {0x00, 0x10, 0x18, 0x99, 0x88, 0x77};

// Gives the driver the address and publishes it, so that K3diagTestLoopBack(), which is not passed
// an address, can find it for itself.
void SetPermanent(DiagBench& b) {
    b.driver().permanent_mac = std::array<u8, 6>{0x00, 0x10, 0x18, 0x99, 0x88, 0x77};
    b.m.net().publish();
}

// The frame is 19 bytes: broadcast destination at 0, source at 6, the type 0x6B33 at 12 and five
// letters from 14 to 18. The tests below change or cut single bytes by these positions.
std::vector<u8> TestFrame() {
    // One list: GCC 12 at -O3 misreads a range insert at the end of a short vector.
    return {0xFF,          0xFF,          0xFF,          0xFF,          0xFF, 0xFF,
            kPermanent[0], kPermanent[1], kPermanent[2], kPermanent[3], kPermanent[4],
            kPermanent[5], 0x6B,          0x33,          'p',           'r', 'a', 'v', 'o'};
}

}  // namespace

// Runs each loopback type against the driver version, the media and the chip. With 7.4.11 the
// engine switches the mode on, sends its own frame and switches off; with 7.4.12 it hands the work
// to the driver's LOOPBACK_TEST. A refused case must leave no loopback command at all.
TEST(LoopbackTest, TypeDriverMediaAndChip) {
    struct Case {
        const char* what;
        u32 type;
        std::string version;
        bool fibre;
        u16 device_id;
        u32 status;
        Lines commands;
    };
    // Neighbouring versions on either side of the change: 7.4.11 still gets the mode switches,
    // 7.4.12 the driver's own test.
    const std::string older = "7.4.11", capable = "7.4.12";
    const Case cases[] = {
        {"MAC", 0, older, false, 0x1659, TARVI_OK,
         {"MAC_LOOPBACK_ON eth0", "MAC_LOOPBACK_OFF eth0"}},
        {"PHY", 1, older, false, 0x1659, TARVI_OK,
         {"PHY_LOOPBACK_ON eth0", "PHY_LOOPBACK_OFF eth0"}},
        {"PHY on fibre", 1, older, true, 0x1659, TARVI_NOT_SUPPORTED_NIC, {}},
        {"external", 3, older, false, 0x1659, TARVI_OK,
         {"EXT_LOOPBACK_ON eth0 10", "EXT_LOOPBACK_OFF eth0", "EXT_LOOPBACK_ON eth0 100",
          "EXT_LOOPBACK_OFF eth0", "EXT_LOOPBACK_ON eth0 1000", "EXT_LOOPBACK_OFF eth0"}},
        {"external on fibre", 3, older, true, 0x1659, TARVI_OK,
         {"EXT_LOOPBACK_ON eth0 1000", "EXT_LOOPBACK_OFF eth0"}},
        {"external on a fast-Ethernet chip", 3, older, false, 0x1340, TARVI_OK,
         {"EXT_LOOPBACK_ON eth0 10", "EXT_LOOPBACK_OFF eth0", "EXT_LOOPBACK_ON eth0 100",
          "EXT_LOOPBACK_OFF eth0"}},
        {"MAC by the driver", 0, capable, false, 0x1659, TARVI_OK, {"LOOPBACK_TEST eth0 1 0"}},
        {"PHY by the driver", 1, capable, false, 0x1659, TARVI_OK, {"LOOPBACK_TEST eth0 2 0"}},
        {"PHY by the driver on fibre", 1, capable, true, 0x1659, TARVI_NOT_SUPPORTED_NIC, {}},
        {"external by the driver, whatever the media", 3, capable, true, 0x1340, TARVI_OK,
         {"LOOPBACK_TEST eth0 4 1", "LOOPBACK_TEST eth0 4 2", "LOOPBACK_TEST eth0 4 3"}},
        {"type 2", 2, older, false, 0x1659, TARVI_INVALID_PARAMETER, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DiagBench b({.version = c.version, .device_id = c.device_id, .fibre = c.fibre});
        EXPECT_EQ(K3diagTestLoopBack(b.a, c.type), c.status);
        EXPECT_EQ(LoopbackCommands(b), c.commands);
        EXPECT_EQ(b.wire().open_sockets(), 0);
        EXPECT_EQ(b.m.open_descriptors(), c.commands.empty() ? 0 : 1);  // the record's socket
        // A frame goes out for each ON and OFF pair, and only when the engine does the test
        // itself. External on copper has six commands, so three frames; the fast-Ethernet chip has
        // four, so two. The driver's own test and the refused cases put nothing on the wire.
        const bool engine = c.version == older && c.status == TARVI_OK;
        EXPECT_EQ(b.wire().sent("eth0").size(), engine ? c.commands.size() / 2 : 0u);
    }
}

TEST(LoopbackTest, TheDriversOwnTestFailing) {
    {
        DiagBench b({.version = "7.4.12"});
        // The key is the pair of numbers that ends the LOOPBACK_TEST command: type 0 is sent as "1
        // 0", and the external test at its second speed as "4 2".
        b.driver().loopback_test_errors[{1, 0}] = EIO;
        LogCapture log;
        EXPECT_EQ(K3diagTestLoopBack(b.a, 0), TARVI_DRIVER_IO_FAILED);
        EXPECT_TRUE(log.has("K3diagTestLoopBack() DoNicLpbkTest() failed 28"));
    }
    {
        DiagBench b({.version = "7.4.12"});
        b.driver().loopback_test_errors[{4, 2}] = EIO;
        LogCapture log;
        EXPECT_EQ(K3diagTestLoopBack(b.a, 3), TARVI_DRIVER_IO_FAILED);
        EXPECT_TRUE(log.has("K3diagTestLoopBack() DoNicLpbkTest() for 100MBPS failed 28"));
        // The failing command is still traced, with its error, and the third speed is not asked
        // for.
        EXPECT_EQ(LoopbackCommands(b),
                  (Lines{"LOOPBACK_TEST eth0 4 1", "LOOPBACK_TEST eth0 4 2 EIO"}));
    }
}

// Two lost frames must not fail the MAC or the PHY test. Each try switches loopback on and off
// again, so three tries make six commands and three frames.
TEST(LoopbackTest, AFrameBackOnTheThirdTryPasses) {
    for (u32 type : {0u, 1u}) {
        DiagBench b;
        b.wire().link("eth0").drop = 2;
        LogCapture log;
        EXPECT_EQ(K3diagTestLoopBack(b.a, type), TARVI_OK);
        EXPECT_EQ(LoopbackCommands(b).size(), 6u);
        EXPECT_EQ(b.wire().sent("eth0").size(), 3u);
        // Tries are numbered from 1 and only a miss is logged: with two frames dropped, the text
        // for 2 must be there and the text for 3 must not.
        const char* retry = type == 0 ? "K3diagTestLoopBack() Mac Retry %d failed"
                                      : "K3diagTestLoopBack() Phy Retry %d failed";
        char text[64];
        std::snprintf(text, sizeof text, retry, 2);
        EXPECT_TRUE(log.has(text)) << log.text();
        std::snprintf(text, sizeof text, retry, 3);
        EXPECT_FALSE(log.has(text));
    }
}

// Five tries are the limit: with five frames dropped there are five ON and OFF pairs, ten
// commands, and then the test fails.
TEST(LoopbackTest, FiveMissesFail) {
    DiagBench b;
    b.wire().link("eth0").drop = 5;
    // Time is read from the bench's machine, the same clock the waits move on, so the 35 seconds
    // can be compared exactly.
    const u64 before = b.m.now_us();
    EXPECT_EQ(K3diagTestLoopBack(b.a, 0), TARVI_LOOPBACK_TEST_FAILED);
    EXPECT_EQ(LoopbackCommands(b).size(), 10u);
    // Each try: 2 s for the MAC loopback to settle and 5 s waiting for the frame.
    EXPECT_EQ(b.m.now_us() - before, 5u * 7000000u);
    EXPECT_EQ(b.wire().open_sockets(), 0);
}

TEST(LoopbackTest, SwitchingOffFails) {
    {
        // After a returned frame the test has passed.
        DiagBench b;
        b.driver().fail_command(15, EIO);
        EXPECT_EQ(K3diagTestLoopBack(b.a, 1), TARVI_OK);
        EXPECT_EQ(b.phy().log.back(), "wr 0x01 0x00 0x8000");  // the PHY reset after a PHY off
    }
    {
        DiagBench b;
        // The one dropped frame makes the switch-off follow a miss. There its failure counts: the
        // result is 28 and no second try is made, unlike the PHY case above, where the frame had
        // come back.
        b.wire().link("eth0").drop = 1;
        b.driver().fail_command(13, EIO);
        LogCapture log;
        EXPECT_EQ(K3diagTestLoopBack(b.a, 0), TARVI_DRIVER_IO_FAILED);
        EXPECT_TRUE(log.has("K3diagTestLoopBack() SetLoopback() failed 28"));
        EXPECT_EQ(LoopbackCommands(b),
                  (Lines{"MAC_LOOPBACK_ON eth0", "MAC_LOOPBACK_OFF eth0 EIO"}));
    }
    {
        // External: the pass ends the test before the next speed.
        DiagBench b;
        // The frame at 10 Mb/s came back, so the failed switch-off still gives a pass, and the
        // commands for 100 and 1000 are not sent.
        b.driver().fail_command(21, EIO);
        EXPECT_EQ(K3diagTestLoopBack(b.a, 3), TARVI_OK);
        EXPECT_EQ(LoopbackCommands(b),
                  (Lines{"EXT_LOOPBACK_ON eth0 10", "EXT_LOOPBACK_OFF eth0 EIO"}));
    }
    {
        // Here switching on fails, so the test must stop before it sends a frame that could not
        // come back.
        DiagBench b;
        b.driver().fail_command(12, EIO);
        EXPECT_EQ(K3diagTestLoopBack(b.a, 0), TARVI_DRIVER_IO_FAILED);
        EXPECT_TRUE(b.wire().sent("eth0").empty());
    }
}

TEST(LoopbackTest, ExternalLoopbackWaitsForTheLink) {
    {
        DiagBench b;
        b.driver().external_link_after_us.reset();  // the plug brings no link
        LogCapture log;
        const u64 before = b.m.now_us();
        EXPECT_EQ(K3diagTestLoopBack(b.a, 3), TARVI_LINK_UP_TIMEOUT);
        EXPECT_TRUE(log.has("K3diagTestLoopBack() Ext timeout waiting for link up"));
        EXPECT_TRUE(log.has("K3diagTestLoopBack() stop Ext loopback"));
        EXPECT_EQ(LoopbackCommands(b), (Lines{"EXT_LOOPBACK_ON eth0 10", "EXT_LOOPBACK_OFF eth0"}));
        // The wait for the link is bounded: 20 polls of half a second, 10 s in all. Loopback is
        // switched off afterwards, and no frame is sent without a link.
        EXPECT_EQ(b.m.now_us() - before, 20u * 500000u);
        EXPECT_TRUE(b.iface().ethtool.link_up);  // back as it was
        EXPECT_TRUE(b.wire().sent("eth0").empty());
    }
    {
        // A link after 1.2 s: three polls wait, then half a second more before the frame.
        DiagBench b({.fibre = true});
        // The link comes at 1.2 s but is noticed at 1.5 s, on the half-second step; the extra half
        // second makes 2.0 s. Fibre is tested at 1000 alone, so one wait is all that is measured.
        b.driver().external_link_after_us = 1200000;
        const u64 before = b.m.now_us();
        EXPECT_EQ(K3diagTestLoopBack(b.a, 3), TARVI_OK);
        EXPECT_EQ(b.m.now_us() - before, 3u * 500000u + 500000u);
    }
    {
        DiagBench b;
        // Both misses fall on the first speed and are retried there; the two later speeds pass at
        // once.
        b.wire().link("eth0").drop = 2;
        LogCapture log;
        EXPECT_EQ(K3diagTestLoopBack(b.a, 3), TARVI_OK);
        EXPECT_TRUE(log.has("K3diagTestLoopBack() Ext Retry 2 failed"));
        EXPECT_EQ(b.wire().sent("eth0").size(), 5u);  // 3 at 10 Mb/s, 1 each at 100 and 1000
    }
    {
        DiagBench b;
        // The five tries share one ON and OFF pair, whereas the MAC and PHY tests switch for each
        // try. A speed that fails also ends the test, so 100 and 1000 do not appear.
        b.wire().link("eth0").drop = 5;
        EXPECT_EQ(K3diagTestLoopBack(b.a, 3), TARVI_LOOPBACK_TEST_FAILED);
        EXPECT_EQ(LoopbackCommands(b), (Lines{"EXT_LOOPBACK_ON eth0 10", "EXT_LOOPBACK_OFF eth0"}));
    }
    {
        // The information file unreadable while waiting: 28, loopback off.
        DiagBench b;
        // The last two arguments let one open pass and fail the next one. The read at the start
        // therefore succeeds, and the fault hits the first read made while waiting for the link.
        b.m.inject("fopen:/proc/net/nicinfo/eth0.info", ENOENT, 1, 1);
        LogCapture log;
        EXPECT_EQ(K3diagTestLoopBack(b.a, 3), TARVI_DRIVER_IO_FAILED);
        EXPECT_TRUE(log.has("K3diagTestLoopBack() Ext GetDrvInfo() failed"));
        EXPECT_EQ(LoopbackCommands(b), (Lines{"EXT_LOOPBACK_ON eth0 10", "EXT_LOOPBACK_OFF eth0"}));
    }
    {
        DiagBench b;
        // Without those arguments the very first read fails. The result is then the loopback
        // failure and not 28, and the driver has received no command yet.
        b.m.inject("fopen:/proc/net/nicinfo/eth0.info", ENOENT);
        LogCapture log;
        EXPECT_EQ(K3diagTestLoopBack(b.a, 0), TARVI_LOOPBACK_TEST_FAILED);
        EXPECT_TRUE(log.has("K3diagTestLoopBack() GetDrvInfo() failed"));
        EXPECT_TRUE(b.Commands().empty());
    }
}

TEST(LoopbackFrame, SentFromThePermanentAddressAndCaught) {
    DiagBench b;
    SetPermanent(b);
    // LoopbackTest() switches no loopback mode itself, so the wire is told to return frames.
    b.wire().link("eth0").loops = true;
    LogCapture log;
    EXPECT_EQ(LoopbackTest(b.a, kPermanent), 1);
    ASSERT_EQ(b.wire().sent("eth0").size(), 1u);
    EXPECT_EQ(b.wire().sent("eth0")[0], TestFrame());
    EXPECT_TRUE(log.has("LoopbackTest() got the loopback packet!"));
    EXPECT_TRUE(log.has("Rcv sock "));
    EXPECT_TRUE(log.has("Send sock "));
    EXPECT_EQ(b.wire().open_sockets(), 0);
    // Called directly, LoopbackTest() leaves nothing open; the one descriptor that remains after
    // K3diagTestLoopBack() belongs to the record.
    EXPECT_EQ(b.m.open_descriptors(), 0);
    // The engine takes the address from the driver's information file.
    b.driver().mac_loopback = true;
    b.wire().link("eth0").loops.reset();
    EXPECT_EQ(K3diagTestLoopBack(b.a, 0), TARVI_OK);
    // The list still holds the frame of the direct call, so the engine's frame is the last one.
    EXPECT_EQ(b.wire().sent("eth0").back(), TestFrame());
}

TEST(LoopbackFrame, OtherFramesAreShownAndSkipped) {
    DiagBench b;
    b.wire().link("eth0").loops = true;
    b.wire().link("eth0").delay_us = 3000;
    std::vector<u8> stranger = TestFrame();
    // Only the last byte differs, 'x' for 'o', so a comparison that stopped one byte early would
    // take this frame for the test's own.
    stranger[18] = 'x';
    std::vector<u8> short_one = TestFrame();
    short_one.resize(16);
    std::vector<u8> almost = TestFrame();
    almost.pop_back();  // 18 bytes never match
    // The three arrive at 0, 1 and 2 ms, ahead of the real frame at 3 ms. The full-length stranger
    // comes first on purpose of the dump checks: its bytes 61 76 78 would show up again in the
    // dumps of the shorter frames if the block were not cleared between receives.
    b.wire().link("eth0").before = {{stranger, 0}, {short_one, 1000}, {almost, 2000}};
    LogCapture log;
    EXPECT_EQ(LoopbackTest(b.a, kPermanent), 1);
    EXPECT_TRUE(log.has("LoopbackTest() receive 16 bytes"));
    EXPECT_TRUE(log.has("LoopbackTest() receive 18 bytes"));
    // Only what arrived is shown; the rest of the block is zero.
    EXPECT_TRUE(log.has("0x10 61 76 78 00 00 00 00 00-00 00 00 00 00 00 00 00\n")) << log.text();
    // The first 16 bytes are the same in all three frames; the row at 0x10 is what tells them
    // apart. It is all zero for the 16-byte frame and 61 76 for the 18-byte one.
    EXPECT_TRUE(log.has("0x00 FF FF FF FF FF FF 00 10-18 99 88 77 6B 33 70 72\n"));
    EXPECT_TRUE(log.has("0x10 00 00 00 00 00 00 00 00-00 00 00 00 00 00 00 00\n"));
    EXPECT_TRUE(log.has("0x10 61 76 00 00 00 00 00 00-00 00 00 00 00 00 00 00\n"));
    // The exchange ends on the full 19-byte frame, after the others were passed over.
    EXPECT_EQ(b.m.trace_of("wire").back(), "recv eth0 19");
}

TEST(LoopbackFrame, TimeOuts) {
    {
        // The frame comes too late: the receive gives up after 5 s.
        DiagBench b;
        b.wire().link("eth0").loops = true;
        b.wire().link("eth0").delay_us = 6000000;
        LogCapture log;
        const u64 before = b.m.now_us();
        EXPECT_EQ(LoopbackTest(b.a, kPermanent), 0);
        EXPECT_EQ(b.m.now_us() - before, 5000000u);
        // 11 is EAGAIN, which a receive on Linux returns when its time-out runs out.
        EXPECT_TRUE(log.has("LoopbackTest() recvfrom() failed: 11 "));
        EXPECT_EQ(b.wire().open_sockets(), 0);
    }
    {
        // A stranger arriving more than 5 s after the start ends the exchange.
        DiagBench b;
        b.wire().link("eth0").loops = true;
        b.wire().link("eth0").delay_us = 9000000;
        std::vector<u8> stranger = TestFrame();
        stranger[14] = 'b';
        // The strangers come at 3 s and 7 s, so no single receive waits 5 s and the socket's own
        // time-out does not fire. The exchange ends because 7 s is past the limit counted from the
        // start; the real frame at 9 s is not waited for.
        b.wire().link("eth0").before = {{stranger, 3000000}, {stranger, 7000000}};
        LogCapture log;
        EXPECT_EQ(LoopbackTest(b.a, kPermanent), 0);
        EXPECT_TRUE(log.has("LoopbackTest() time out"));
        EXPECT_EQ(b.wire().open_sockets(), 0);
    }
    {
        DiagBench b;
        b.wire().link("eth0").loops = true;
        // Without a clock the limit cannot be kept, so LoopbackTest() must give up before it
        // sends.
        b.m.set_clock_broken(true);  // the log lines go with it
        EXPECT_EQ(LoopbackTest(b.a, kPermanent), 0);
        EXPECT_TRUE(b.wire().sent("eth0").empty());
        EXPECT_EQ(b.wire().open_sockets(), 0);
    }
}

// Makes each socket call fail in turn. The exchange must log the call with its error number,
// return 0 and close whatever was open by then. The send time-out is the exception: its failure is
// logged and the frame still comes back.
TEST(LoopbackFrame, SocketFailuresEndTheExchange) {
    struct Case {
        const char* what;
        std::string fault;
        // How many calls succeed before the fault. The receive socket is opened and bound before
        // the send socket, so 0 hits the receiver and 1 the sender.
        int after;
        const char* text;
        int result;
    };
    const Case cases[] = {
        {"receive socket", "socket", 0, "LoopbackTest() socket() failed: 24 ", 0},
        {"send socket", "socket", 1, "LoopbackTest() socket() failed: 24 ", 0},
        {"receive bind", "bind", 0, "LoopbackTest() bind() failed: 24 ", 0},
        {"send bind", "bind", 1, "LoopbackTest() bind() failed: 24 ", 0},
        {"receive time-out", "setsockopt:SO_RCVTIMEO", 0, "LoopbackTest() setsockopt() failed: 24 ",
         0},
        {"send time-out, only logged", "setsockopt:SO_SNDTIMEO", 0,
         "LoopbackTest() setsockopt() failed: 24 ", 1},
        {"send", "send", 0, "LoopbackTest() send() failed: 24 ", 0},
        {"receive", "recvfrom", 0, "LoopbackTest() recvfrom() failed: 24 ", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DiagBench b;
        b.wire().link("eth0").loops = true;
        b.m.inject(c.fault, EMFILE, 1, c.after);
        LogCapture log;
        EXPECT_EQ(LoopbackTest(b.a, kPermanent), c.result);
        EXPECT_TRUE(log.has(c.text)) << log.text();
        EXPECT_EQ(b.wire().open_sockets(), 0);
        EXPECT_EQ(b.m.open_descriptors(), 0);
    }
    for (int which : {0, 1}) {
        SCOPED_TRACE(which);
        DiagBench b;
        b.wire().link("eth0").loops = true;
        // As set here the request fails for the first socket already. The second round removes
        // this and lets one ioctl pass instead, so the first socket is complete when the second
        // one fails.
        b.iface().fail["SIOCGIFINDEX"] = ENODEV;
        if (which == 1) {
            // Only the second socket's request fails.
            b.m.net().find("eth0")->fail.erase("SIOCGIFINDEX");
            b.m.inject("ioctl", ENODEV, 1, 1);
        }
        LogCapture log;
        EXPECT_EQ(LoopbackTest(b.a, kPermanent), 0);
        EXPECT_TRUE(log.has("LoopbackTest() ioctl() SIOCGIFINDEX failed: 19 "));
        EXPECT_EQ(b.wire().open_sockets(), 0);
    }
    DiagBench b;
    b.wire().link("eth0").loops = true;
    // Packet sockets need privilege on Linux, so the first socket() is refused with EPERM, error
    // 1.
    b.m.hardware().set_privileged(false);
    LogCapture log;
    EXPECT_EQ(LoopbackTest(b.a, kPermanent), 0);
    EXPECT_TRUE(log.has("LoopbackTest() socket() failed: 1 Operation not permitted"));
}
