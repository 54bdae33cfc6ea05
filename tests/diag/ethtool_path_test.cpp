// The ethtool path: the driver's self-test by test kind, the PHY's reset bit and the identify
// request, on records the tests build (family 5 among them, which this build does not admit).
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "diag/engine.h"
#include "diag_bench.h"
#include "frame/ioctl.h"
#include "multifunction/f5_bench.h"
#include "support/log_capture.h"

namespace {

// A record's own request socket, as a session gives it.
void GiveSocket(ADAPTER* a) { a->sock_fd = OpenRequestSocket().release(); }

// Results 0x10 + i at every index i, so that the value read tells the index.
std::vector<u64> Marked(u32 count) {
    std::vector<u64> v;
    for (u32 i = 0; i < count; ++i) v.push_back(0x10 + i);
    return v;
}

// A family 5 port in single-function or multi-function mode.
struct F5Port {
    // The port is made first and its mode is set up on the chip afterwards, so the record's mode
    // has to come from the call under test. The values written here lead to mf_mode 2 in
    // multi-function mode and 0 otherwise.
    explicit F5Port(bool multifunction) {
        a = b.Port(0, "eth0");
        b.UnreadableKernel();
        if (multifunction) {
            b.chip().set_shared_feature(0x300);
            b.chip().set_func_mf_config(0, {0, 0x0210, 0x18C0FFEE, 0, 0, 0});
        } else {
            b.chip().set_shared_feature(0x100);
        }
        GiveSocket(a);
    }
    sim::EthtoolState& ethtool() { return b.m.net().find("eth0")->ethtool; }
    F5Bench b;
    ADAPTER* a = nullptr;
};

}  // namespace

// Marked results make the returned value name its index: kind 3 gives 0x10 on kr3, 0x14 on a
// single-function family 5 port and 0x10 again in multi-function mode. The offline kinds, 1 and 4,
// are refused in multi-function mode with no self-test sent. The return value tells whether there
// is an outcome, and result carries it.
TEST(EthtoolSelfTest, EachKindItsFlagAndIndex) {
    struct Case {
        u32 kind;
        bool offline;
        u32 index_kr3;
        u32 index_other;
        int index_multifunction;  // -1: refused in multi-function mode
    };
    const Case cases[] = {
        {1, true, 2, 0, -1}, {3, false, 0, 4, 0}, {4, true, 3, 1, -1}, {5, false, 5, 5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        {
            DiagBench b({.kr3 = true});
            GiveSocket(b.a);
            b.iface().ethtool.test_results = Marked(6);
            u64 result = 0;
            EXPECT_EQ(PerformEthtoolTest(b.a, c.kind, 0, &result), 1);
            EXPECT_EQ(result, 0x10u + c.index_kr3);
            EXPECT_EQ(b.iface().ethtool.test_flags,
                      std::vector<u32>{c.offline ? u32{ETH_TEST_FL_OFFLINE} : 0u});
        }
        for (bool multifunction : {false, true}) {
            SCOPED_TRACE(multifunction ? "multi-function" : "single function");
            F5Port p(multifunction);
            p.ethtool().test_results = Marked(6);
            u64 result = 0;
            LogCapture log;
            const int index = multifunction ? c.index_multifunction : int(c.index_other);
            // A refusal returns 0 and sets result to 1; it starts at 0 here so that the change can
            // be seen.
            EXPECT_EQ(PerformEthtoolTest(p.a, c.kind, 0, &result), index >= 0 ? 1 : 0);
            // The call fills in the record's mode even when it then refuses the test.
            EXPECT_EQ(p.a->mf_mode, multifunction ? 2u : 0u);
            if (index >= 0) {
                EXPECT_EQ(result, 0x10u + static_cast<u32>(index));
                EXPECT_EQ(p.ethtool().test_flags.size(), 1u);
            } else {
                EXPECT_EQ(result, 1u);
                EXPECT_TRUE(p.ethtool().test_flags.empty());  // no self-test sent
                EXPECT_TRUE(log.has("PerformEthtoolTest: Offline diagnostic test is not supported "
                                    "for FL2 10G NIC in MF mode\n"));
            }
        }
    }
}

// On kr3 both loopback kinds read the value at index 4: 1 gives a result of 1 for the MAC
// loopback, 2 for the PHY loopback and 3 for both. The value 7 gives 0 for both, so whole values
// are matched and not single bits.
TEST(EthtoolSelfTest, LoopbackValues) {
    struct Case {
        u64 value;
        u64 mac;
        u64 phy;
    };
    const Case cases[] = {{0, 0, 0}, {1, 1, 0}, {2, 0, 1}, {3, 1, 1}, {7, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        DiagBench b({.kr3 = true});
        GiveSocket(b.a);
        b.iface().ethtool.test_results = {0, 0, 0, 0, c.value, 0};
        // Neither 0 nor 1, so an untouched result cannot pass for an outcome.
        u64 result = 9;
        EXPECT_EQ(PerformEthtoolTest(b.a, ETHTOOL_TEST_MAC_LOOPBACK, 0, &result), 1);
        EXPECT_EQ(result, c.mac);
        EXPECT_EQ(PerformEthtoolTest(b.a, ETHTOOL_TEST_PHY_LOOPBACK, 0, &result), 1);
        EXPECT_EQ(result, c.phy);
        // Each call sends a self-test of its own; the second does not reuse the results of the
        // first.
        EXPECT_EQ(b.iface().ethtool.test_flags,
                  (std::vector<u32>{ETH_TEST_FL_OFFLINE, ETH_TEST_FL_OFFLINE}));
    }
}

// In each case the call returns 0 and result goes from 0 to 1. What differs is how far it gets:
// kinds without a self-test, a count of 1025 and missing driver information stop it before the
// self-test, while a missing index is noticed after the driver has run it. Kind 5 reads index 5 on
// kr3, so five results, 0 to 4, are one too few.
TEST(EthtoolSelfTest, NoOutcome) {
    struct Case {
        const char* what;
        u32 kind;
        u32 testinfo_len;
        std::optional<u32> reply_len;
        const char* fail;
        bool sent;
    };
    const Case cases[] = {
        {"kind 0", 0, 6, std::nullopt, nullptr, false},
        {"kind 8", 8, 6, std::nullopt, nullptr, false},
        {"kind 9", 9, 6, std::nullopt, nullptr, false},
        {"kind 11", 11, 6, std::nullopt, nullptr, false},
        {"fewer results than the index", 5, 5, std::nullopt, nullptr, true},
        {"a reply shorter than the index", 5, 6, 5, nullptr, true},
        {"more results than a block may hold", 3, 1025, std::nullopt, nullptr, false},
        {"no driver information", 3, 6, std::nullopt, "ETHTOOL_GDRVINFO", false},
        {"the self-test refused", 3, 6, std::nullopt, "ETHTOOL_TEST", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DiagBench b({.kr3 = true});
        GiveSocket(b.a);
        sim::EthtoolState& e = b.iface().ethtool;
        e.testinfo_len = c.testinfo_len;
        e.test_reply_len = c.reply_len;
        if (c.fail != nullptr) b.iface().fail[c.fail] = EIO;
        u64 result = 0;
        LogCapture log;
        EXPECT_EQ(PerformEthtoolTest(b.a, c.kind, 0, &result), 0);
        EXPECT_EQ(result, 1u);
        EXPECT_EQ(e.test_flags.size(), c.sent ? 1u : 0u);
    }
    // The driver's information and the self-test follow the "p" name where the driver wants it.
    DiagBench b({.kr3 = true});
    GiveSocket(b.a);
    b.iface().answers_on_p_name = true;
    u64 result = 1;
    EXPECT_EQ(PerformEthtoolTest(b.a, ETHTOOL_TEST_NVRAM, 0, &result), 1);
    EXPECT_EQ(result, 0u);
}

// The result index depends on the mode, so without it the call gives up before a self-test is
// sent.
TEST(EthtoolSelfTest, AFamily5PortWhoseModeCannotBeHad) {
    F5Port p(false);
    p.b.FailRead(0);  // the port's place, before its mode
    u64 result = 0;
    LogCapture log;
    EXPECT_EQ(PerformEthtoolTest(p.a, ETHTOOL_TEST_NVRAM, 0, &result), 0);
    EXPECT_EQ(result, 1u);
    EXPECT_TRUE(log.has("PerformEthtoolTest: Failed to get mf_mode\n"));
    EXPECT_TRUE(p.ethtool().test_flags.empty());
}

// A reset bit that stays set, 0x8000 in PHY register 0, counts as an outcome: the call returns 1
// with a result of 1. A failed request, in contrast, makes EthtoolTestThinMIIReg return 0.
TEST(EthtoolMii, TheResetBitOfTheControlRegister) {
    DiagBench b({.kr3 = true});
    GiveSocket(b.a);
    u64 result = 1;
    EXPECT_EQ(PerformEthtoolTest(b.a, ETHTOOL_TEST_MII, 0, &result), 1);
    EXPECT_EQ(result, 0u);
    b.phy().regs[0] |= 0x8000;  // a reset that does not end
    LogCapture log;
    EXPECT_EQ(PerformEthtoolTest(b.a, ETHTOOL_TEST_MII, 0, &result), 1);
    EXPECT_EQ(result, 1u);
    EXPECT_TRUE(log.has("EthtoolTestThinMIIReg() eth0 invalid reset bit."));
    b.phy().regs[0] &= 0x7FFF;
    b.iface().fail["SIOCGMIIPHY"] = EIO;
    EXPECT_EQ(EthtoolTestThinMIIReg(b.a), 0);
    // The first failure is lifted so that the call gets as far as the register read.
    b.iface().fail.erase("SIOCGMIIPHY");
    b.iface().fail["SIOCGMIIREG"] = EIO;
    EXPECT_EQ(EthtoolTestThinMIIReg(b.a), 0);
    EXPECT_TRUE(log.has("EthtoolTestThinMIIReg() ioctl() eth0 SIOCGMIIREGfailed! "));
}

TEST(EthtoolLeds, TheIdentifyRequestBlinksForItsSeconds) {
    DiagBench b({.kr3 = true});
    GiveSocket(b.a);
    u64 result = 1;
    const u64 before = b.m.now_us();
    EXPECT_EQ(PerformEthtoolTest(b.a, ETHTOOL_TEST_LEDS, 0, &result), 1);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(PerformEthtoolTest(b.a, ETHTOOL_TEST_LEDS, 7, &result), 1);
    EXPECT_EQ(b.iface().ethtool.blinks, (std::vector<u32>{2, 7}));  // 0 asks for 2 seconds
    // The request lasts as long as the blinking, so 2 and 7 seconds move the virtual clock by 9 in
    // total.
    EXPECT_EQ(b.m.now_us() - before, 9u * 1000000u);
    b.iface().fail["ETHTOOL_PHYS_ID"] = EIO;
    LogCapture log;
    // Unlike a refused self-test, a refused identify request returns 1, with the failure in
    // result.
    EXPECT_EQ(PerformEthtoolTest(b.a, ETHTOOL_TEST_LEDS, 1, &result), 1);
    EXPECT_EQ(result, 1u);
    EXPECT_TRUE(log.has("PerformEthLEDTest() ioctl() eth0 ETHTOOL_PHYS_IDfailed! "));
}

TEST(EthtoolLeds, InMultiFunctionModeTheFirstSiblingOfThePortThatAccepts) {
    F5Bench b(kRevM2);
    ADAPTER* caller = b.Port(0, "eth0", std::nullopt, 1);
    (void)b.Port(1, "eth1", std::nullopt, 2);  // the other port
    (void)b.Port(2, "eth2", std::nullopt, 3);  // another function of port 0
    (void)b.Port(4, "eth4", std::nullopt, 4);  // and one more
    b.UnreadableKernel();
    b.chip().set_shared_feature(0x300);
    b.chip().set_func_mf_config(0, {0, 0x0210, 0x18C0FFEE, 0, 0, 0});
    // The walk runs over the listed records; the caller is one of them.
    ADAPTER copy = *caller;
    // The copy gets a socket of its own, which the test closes by hand before giving it a new one.
    GiveSocket(&copy);
    // The caller's own interface refuses, which sends the walk on to the siblings: eth1 is passed
    // over as the other port, eth2 accepts and eth4 is not reached.
    b.m.net().find("eth0")->fail["ETHTOOL_PHYS_ID"] = EIO;
    u64 result = 1;
    EXPECT_EQ(PerformEthtoolTest(&copy, ETHTOOL_TEST_LEDS, 3, &result), 1);
    EXPECT_EQ(copy.mf_mode, 2u);
    EXPECT_EQ(result, 0u);
    std::vector<std::string> asked;
    for (const std::string& d : b.m.trace_of("ioctl")) {
        if (d.rfind("ETHTOOL_PHYS_ID", 0) == 0) asked.push_back(d);
    }
    EXPECT_EQ(asked, (std::vector<std::string>{"ETHTOOL_PHYS_ID eth0", "ETHTOOL_PHYS_ID eth2"}));
    EXPECT_EQ(b.m.net().find("eth2")->ethtool.blinks, std::vector<u32>{3});
    (void)plat::close(copy.sock_fd);
    // No sibling accepts: no outcome to pass.
    for (const char* name : {"eth2", "eth4"}) b.m.net().find(name)->fail["ETHTOOL_PHYS_ID"] = EIO;
    GiveSocket(&copy);
    // eth1 would still accept, so a result of 1 also shows that the walk does not fall back on the
    // other port.
    EXPECT_EQ(PerformEthtoolTest(&copy, ETHTOOL_TEST_LEDS, 3, &result), 1);
    EXPECT_EQ(result, 1u);
    (void)plat::close(copy.sock_fd);
}
