// The exported diagnostics: frame B, the choice of path by driver and chip, and what each
// function answers on each path.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "diag_bench.h"
#include "sim/nvram_image.h"
#include "support/log_capture.h"

namespace {

// A name for messages and lookup, with the call reduced to its handle so that one loop can drive
// functions with different parameters.
struct Function {
    const char* name;
    std::function<uint32_t(uint32_t)> call;
};

// Built once and shared, so references handed out by Named stay valid. The lambdas fix the
// remaining arguments: 4096 for the external memory test, 1 for the LEDs. The loopback function
// appears once for each type it accepts, 0, 1 and 3, under names that tell them apart.
const std::vector<Function>& Functions() {
    static const std::vector<Function> all = {
        {"TarviSuspendDriverEx", [](uint32_t h) { return TarviSuspendDriverEx(h); }},
        {"TarviResumeDriverEx", [](uint32_t h) { return TarviResumeDriverEx(h); }},
        {"TarviTestControlRegistersEx", [](uint32_t h) { return TarviTestControlRegistersEx(h); }},
        {"TarviTestMIIRegistersEx", [](uint32_t h) { return TarviTestMIIRegistersEx(h); }},
        {"TarviTestInternalMemoryEx", [](uint32_t h) { return TarviTestInternalMemoryEx(h); }},
        {"TarviTestExternalMemoryEx",
         [](uint32_t h) { return TarviTestExternalMemoryEx(h, 4096); }},
        {"TarviTestInterruptEx", [](uint32_t h) { return TarviTestInterruptEx(h); }},
        {"TarviTestLoopBackEx MAC", [](uint32_t h) { return TarviTestLoopBackEx(h, 0); }},
        {"TarviTestLoopBackEx PHY", [](uint32_t h) { return TarviTestLoopBackEx(h, 1); }},
        {"TarviTestLoopBackEx external", [](uint32_t h) { return TarviTestLoopBackEx(h, 3); }},
        {"TarviTestCPUEx", [](uint32_t h) { return TarviTestCPUEx(h); }},
        {"TarviTestLEDsEx", [](uint32_t h) { return TarviTestLEDsEx(h, 1); }},
        {"TarviTestEEPROMEx", [](uint32_t h) { return TarviTestEEPROMEx(h); }},
        {"TarviTestASF", [](uint32_t h) { return TarviTestASF(h); }},
    };
    return all;
}

// Looks for an exact name. An unknown one is recorded as a failure, and the first entry is
// returned so that the caller still has something valid to call; the test goes on but cannot pass.
const Function& Named(const std::string& name) {
    for (const Function& f : Functions()) {
        if (name == f.name) return f;
    }
    ADD_FAILURE() << "no function " << name;
    return Functions().front();
}

}  // namespace

TEST(DiagApi, FrameBComesFirst) {
    {
        // Kept in its own scope so that this machine is gone before DiagBench brings up its own.
        sim::Machine m;  // not initialised
        for (const Function& f : Functions()) {
            EXPECT_EQ(f.call(1), TARVI_TARVI_NOT_INITIALIZED) << f.name;
        }
    }
    DiagBench b;
    for (const Function& f : Functions()) {
        SCOPED_TRACE(f.name);
        // The library is now initialised but no session is open: an unknown handle is told apart
        // from a known one that lacks a session.
        EXPECT_EQ(f.call(7), TARVI_INVALID_HANDLE);
        EXPECT_EQ(f.call(1), TARVI_NO_DIAG_SESSION);
    }
    ASSERT_EQ(TarviInitDiag(1), TARVI_OK);
    ADAPTER* a = b.a;
    // Any vendor other than TARVI_VENDOR_ID is refused, even with a session open.
    a->vendor_id = 0x8086;
    for (const Function& f : Functions()) EXPECT_EQ(f.call(1), TARVI_NOT_SUPPORTED_NIC) << f.name;
    // The vendor is put back so that the driver name is the only thing wrong in the next round.
    a->vendor_id = TARVI_VENDOR_ID;
    std::snprintf(a->driver_name, sizeof a->driver_name, "vfx2x");
    for (const Function& f : Functions()) EXPECT_EQ(f.call(1), TARVI_NOT_SUPPORTED_DRV) << f.name;
    // Restored before the session is closed. The check that follows covers all the rounds above:
    // no refusal may have sent a request to the driver.
    std::snprintf(a->driver_name, sizeof a->driver_name, "vtc8311");
    EXPECT_TRUE(b.Commands().empty());
    EXPECT_EQ(TarviUnInitDiag(1), TARVI_OK);
}

TEST(DiagApi, EachFunctionOnEachPath) {
    struct Case {
        const char* function;
        u32 kr3;       // on kr3: the driver's own tests
        u32 legacy;    // on the legacy driver, not suspended: the engine
        u32 neither;   // on the legacy driver on a chip that is not a Korrin3 chip
    };
    // Four rows are refused on kr3: external memory, external loopback, CPU and ASF. On the legacy
    // driver TARVI_NOT_IN_DIAG_MODE marks the tests that need the driver suspended first; the rows
    // with TARVI_OK run without that.
    const Case cases[] = {
        {"TarviSuspendDriverEx", TARVI_OK, TARVI_OK, TARVI_NOT_SUPPORTED_NIC},
        {"TarviResumeDriverEx", TARVI_OK, TARVI_OK, TARVI_NOT_SUPPORTED_NIC},
        {"TarviTestControlRegistersEx", TARVI_OK, TARVI_NOT_IN_DIAG_MODE, TARVI_NOT_SUPPORTED_NIC},
        {"TarviTestMIIRegistersEx", TARVI_OK, TARVI_NOT_IN_DIAG_MODE, TARVI_NOT_SUPPORTED_NIC},
        {"TarviTestInternalMemoryEx", TARVI_OK, TARVI_NOT_IN_DIAG_MODE, TARVI_NOT_SUPPORTED_NIC},
        {"TarviTestExternalMemoryEx", TARVI_NOT_SUPPORTED_NIC, TARVI_OK, TARVI_NOT_SUPPORTED_NIC},
        {"TarviTestInterruptEx", TARVI_OK, TARVI_OK, TARVI_NOT_SUPPORTED_NIC},
        {"TarviTestLoopBackEx MAC", TARVI_OK, TARVI_OK, TARVI_NOT_SUPPORTED_NIC},
        {"TarviTestLoopBackEx PHY", TARVI_OK, TARVI_OK, TARVI_NOT_SUPPORTED_NIC},
        {"TarviTestLoopBackEx external", TARVI_NOT_SUPPORTED_NIC, TARVI_OK,
         TARVI_NOT_SUPPORTED_NIC},
        {"TarviTestCPUEx", TARVI_NOT_SUPPORTED_NIC, TARVI_NOT_IN_DIAG_MODE,
         TARVI_NOT_SUPPORTED_NIC},
        {"TarviTestLEDsEx", TARVI_OK, TARVI_NOT_IN_DIAG_MODE, TARVI_NOT_SUPPORTED_NIC},
        {"TarviTestEEPROMEx", TARVI_OK, TARVI_OK, TARVI_NOT_SUPPORTED_NIC},
        {"TarviTestASF", TARVI_NOT_SUPPORTED_NIC, TARVI_NOT_IN_DIAG_MODE,
         TARVI_NOT_SUPPORTED_NIC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        const Function& f = Named(c.function);
        {
            // Each function gets a new bench on each path, so no suspended driver, open session or
            // earlier result carries over to the next one.
            DiagBench b({.chip_rev_id = kChip8362, .kr3 = true});
            ASSERT_EQ(TarviInitDiag(1), TARVI_OK);
            EXPECT_EQ(f.call(1), c.kr3);
            EXPECT_TRUE(b.Commands().empty());  // no private request on this path
            EXPECT_EQ(TarviUnInitDiag(1), TARVI_OK);
        }
        {
            // The image is there for the NVRAM test, which is expected to pass on this path.
            DiagBench b({.chip_rev_id = kChip8362, .image = sim::LegacyNvramHeader()});
            ASSERT_EQ(TarviInitDiag(1), TARVI_OK);
            EXPECT_EQ(f.call(1), c.legacy);
            // The counterpart of the kr3 check: on the legacy path the driver's ethtool self-test
            // must not be asked for.
            EXPECT_TRUE(b.iface().ethtool.test_flags.empty());
            EXPECT_EQ(TarviUnInitDiag(1), TARVI_OK);
        }
        {
            // The chip revision is the same as above and only the device id differs, so it is the
            // device id that makes every function answer TARVI_NOT_SUPPORTED_NIC here.
            DiagBench b({.chip_rev_id = kChip8362, .device_id = 0x1316});
            ASSERT_EQ(TarviInitDiag(1), TARVI_OK);
            EXPECT_EQ(f.call(1), c.neither);
            EXPECT_TRUE(b.Commands().empty());
            EXPECT_EQ(TarviUnInitDiag(1), TARVI_OK);
        }
    }
}

TEST(DiagApi, ResultLines) {
    DiagBench b;
    ASSERT_EQ(TarviInitDiag(1), TARVI_OK);
    LogCapture log;
    EXPECT_EQ(TarviTestControlRegistersEx(1), TARVI_NOT_IN_DIAG_MODE);
    EXPECT_TRUE(log.has("Enter TarviTestControlRegistersEx()"));
    // A failure is logged twice, at different levels: the engine's result at DIAG and the exported
    // function's at DEBUG. Both print the status as a number, 64 being TARVI_NOT_IN_DIAG_MODE.
    EXPECT_NE(log.line("K3diagTestRegisters() return 64").find("DIAG"), std::string::npos)
        << log.text();
    EXPECT_NE(log.line("TarviTestControlRegistersEx() return 64").find("DEBUG"),
              std::string::npos);
    log.clear();
    EXPECT_EQ(TarviTestInterruptEx(1), TARVI_OK);
    // Success is logged by its name and at INFO, unlike the numbered failure above.
    EXPECT_NE(log.line("TarviTestInterruptEx() return TARVI_OK").find("INFO"), std::string::npos);
    // The LED test's own result is not logged by the routine's name.
    log.clear();
    EXPECT_EQ(TarviTestLEDsEx(1, 1), TARVI_NOT_IN_DIAG_MODE);
    EXPECT_FALSE(log.has("K3diagTestLEDs() return"));
    EXPECT_TRUE(log.has("TarviTestLEDsEx() return 64"));
    EXPECT_EQ(TarviUnInitDiag(1), TARVI_OK);
}

TEST(DiagApi, LoopbackTypes) {
    for (bool kr3 : {true, false}) {
        SCOPED_TRACE(kr3 ? "kr3" : "legacy");
        {
            DiagBench b({.kr3 = kr3});
            ASSERT_EQ(TarviInitDiag(1), TARVI_OK);
            // Types 0, 1 and 3 exist; the gap at 2 and the first value past the end are refused
            // the same way on both paths, before either kind of driver request is made.
            EXPECT_EQ(TarviTestLoopBackEx(1, 2), TARVI_INVALID_PARAMETER);
            EXPECT_EQ(TarviTestLoopBackEx(1, 4), TARVI_INVALID_PARAMETER);
            EXPECT_TRUE(b.Commands().empty());
            EXPECT_TRUE(b.iface().ethtool.test_flags.empty());
            EXPECT_EQ(TarviUnInitDiag(1), TARVI_OK);
        }
        {
            // QRNE chips have no MAC loopback.
            DiagBench b({.chip_rev_id = kChipQRNE, .kr3 = kr3});
            ASSERT_EQ(TarviInitDiag(1), TARVI_OK);
            LogCapture log;
            EXPECT_EQ(TarviTestLoopBackEx(1, 0), TARVI_NOT_SUPPORTED_NIC);
            EXPECT_TRUE(log.has("TarviTestLoopBackEx() QRNE does not support MAC loopback"));
            EXPECT_TRUE(b.Commands().empty());
            EXPECT_TRUE(b.iface().ethtool.test_flags.empty());
            // The refusal concerns the MAC type alone: the PHY loopback passes on the same chip in
            // the same session.
            EXPECT_EQ(TarviTestLoopBackEx(1, 1), TARVI_OK);
            EXPECT_EQ(TarviUnInitDiag(1), TARVI_OK);
        }
    }
}

TEST(DiagApi, TheDriversSelfTestGivesEachFunctionsFailureCode) {
    struct Case {
        const char* function;
        u32 index;  // of kr3's results
        u64 value;
        u32 status;
    };
    // Any set result fails its test, except that result 4 serves both loopbacks as bits: 1 is the
    // MAC failure and 2 the PHY failure. Each function must look at its own bit and pass when only
    // the other is set, which the four loopback rows check both ways.
    const Case cases[] = {
        {"TarviTestControlRegistersEx", 2, 1, TARVI_REGISTER_TEST_FAILED},
        {"TarviTestInternalMemoryEx", 3, 1, TARVI_MEMORY_TEST_FAILED},
        {"TarviTestInterruptEx", 5, 1, TARVI_INTERRUPT_TEST_FAILED},
        {"TarviTestEEPROMEx", 0, 1, TARVI_EEPROM_TEST_FAILED},
        {"TarviTestLoopBackEx MAC", 4, 1, TARVI_LOOPBACK_TEST_FAILED},
        {"TarviTestLoopBackEx MAC", 4, 2, TARVI_OK},
        {"TarviTestLoopBackEx PHY", 4, 2, TARVI_LOOPBACK_TEST_FAILED},
        {"TarviTestLoopBackEx PHY", 4, 1, TARVI_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.function << " " << c.value);
        DiagBench b({.kr3 = true});
        ASSERT_EQ(TarviInitDiag(1), TARVI_OK);
        // All six results are cleared first, so that the one set next is the only possible cause
        // of a failure.
        b.iface().ethtool.test_results.assign(6, 0);
        b.iface().ethtool.test_results[c.index] = c.value;
        EXPECT_EQ(Named(c.function).call(1), c.status);
        EXPECT_EQ(TarviUnInitDiag(1), TARVI_OK);
    }
    // A refused request gives the same codes.
    DiagBench b({.kr3 = true});
    ASSERT_EQ(TarviInitDiag(1), TARVI_OK);
    // The three functions below depend on three different requests, so each one is made to fail.
    // The caller gets the failure code of the test, not a separate status for a request the driver
    // does not support.
    b.iface().fail["ETHTOOL_TEST"] = EOPNOTSUPP;
    b.iface().fail["ETHTOOL_PHYS_ID"] = EIO;
    b.iface().fail["SIOCGMIIPHY"] = EIO;
    EXPECT_EQ(TarviTestEEPROMEx(1), TARVI_EEPROM_TEST_FAILED);
    EXPECT_EQ(TarviTestLEDsEx(1, 3), TARVI_LED_TEST_FAILED);
    EXPECT_EQ(TarviTestMIIRegistersEx(1), TARVI_MII_TEST_FAILED);
    EXPECT_EQ(TarviUnInitDiag(1), TARVI_OK);
}

TEST(DiagApi, LedsOnTheEthtoolPath) {
    DiagBench b({.kr3 = true});
    ASSERT_EQ(TarviInitDiag(1), TARVI_OK);
    EXPECT_EQ(TarviTestLEDsEx(1, 0), TARVI_OK);
    EXPECT_EQ(TarviTestLEDsEx(1, 500), TARVI_OK);  // the driver's own limit, if any
    // A count of 0 reaches the driver as 2, while 500 is passed on unchanged.
    EXPECT_EQ(b.iface().ethtool.blinks, (std::vector<u32>{2, 500}));
    EXPECT_EQ(TarviUnInitDiag(1), TARVI_OK);
}

TEST(DiagApi, SuspendAndResumeOnTheLegacyDriver) {
    {
        DiagBench b;
        ASSERT_EQ(TarviInitDiag(1), TARVI_OK);
        EXPECT_EQ(TarviSuspendDriverEx(1), TARVI_OK);
        EXPECT_TRUE(b.driver().suspended);
        // This test answers TARVI_NOT_IN_DIAG_MODE on a running driver, so its success shows that
        // the suspend took effect for the engine as well.
        EXPECT_EQ(TarviTestControlRegistersEx(1), TARVI_OK);
        EXPECT_EQ(TarviResumeDriverEx(1), TARVI_OK);
        EXPECT_FALSE(b.driver().suspended);
        EXPECT_EQ(TarviUnInitDiag(1), TARVI_OK);
    }
    struct Case {
        const char* what;
        // The number of the driver command to refuse: 6 is the suspend, 7 the resume, and 0
        // refuses nothing.
        int fail_command;
        // Delay in microseconds until the firmware is up again; without a value it never comes up.
        std::optional<u64> firmware_up;
        u32 suspend;
        u32 resume;
    };
    // A resume after a refused suspend still succeeds. When the firmware stays away, both calls
    // fail with TARVI_FW_NOT_LOADED although the driver accepted the commands.
    const Case cases[] = {
        {"suspend refused", 6, 20000, TARVI_UNABLE_TO_SUSPEND, TARVI_OK},
        {"resume refused", 7, 20000, TARVI_OK, TARVI_UNABLE_TO_RESUME},
        {"the firmware never comes back", 0, std::nullopt, TARVI_FW_NOT_LOADED,
         TARVI_FW_NOT_LOADED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DiagBench b({.asf = {.up_delay_us = c.firmware_up}});
        ASSERT_EQ(TarviInitDiag(1), TARVI_OK);
        // Set after the session is opened, so that only the suspend and resume under test meet the
        // refusal.
        if (c.fail_command != 0) b.driver().fail_command(static_cast<u32>(c.fail_command), EIO);
        LogCapture log;
        EXPECT_EQ(TarviSuspendDriverEx(1), c.suspend);
        EXPECT_EQ(TarviResumeDriverEx(1), c.resume);
        if (c.suspend != TARVI_OK) {
            char text[64];
            std::snprintf(text, sizeof text, "TarviSuspendDriverEx() return %u", c.suspend);
            // The status is logged as a number here too, but at DIAG, where the register test
            // above logs its own at DEBUG.
            EXPECT_NE(log.line(text).find("DIAG"), std::string::npos) << log.text();
        }
        EXPECT_EQ(TarviUnInitDiag(1), TARVI_OK);
    }
}

TEST(DiagApi, SuspendAndResumeOnAnEthtoolDriverStopAndStartTheProcessor) {
    {
        // Without a management processor nothing is touched; the interface stays up.
        DiagBench b({.kr3 = true});
        ASSERT_EQ(TarviInitDiag(1), TARVI_OK);
        // Mappings made while the session was opened must not count against the two calls.
        b.m.clear_trace();
        EXPECT_EQ(TarviSuspendDriverEx(1), TARVI_OK);
        EXPECT_EQ(TarviResumeDriverEx(1), TARVI_OK);
        EXPECT_TRUE(b.m.trace_of("map").empty());
        // No request to change the interface flags may appear at all; looking at the flags
        // afterwards would miss an interface taken down and brought up again.
        for (const std::string& r : b.m.trace_of("ioctl")) EXPECT_NE(r, "SIOCSIFFLAGS eth0");
        EXPECT_NE(b.iface().flags & IFF_UP, 0u);
        EXPECT_EQ(TarviUnInitDiag(1), TARVI_OK);
    }
    {
        DiagBench b({.chip_rev_id = kChipQuarin, .kr3 = true});
        ASSERT_EQ(TarviInitDiag(1), TARVI_OK);
        EXPECT_EQ(TarviSuspendDriverEx(1), TARVI_OK);
        // On this chip there is a processor, so the suspend must stop its firmware and the resume
        // must bring it back, with the interface up at the end.
        EXPECT_FALSE(b.ape().firmware_up());
        EXPECT_EQ(TarviResumeDriverEx(1), TARVI_OK);
        EXPECT_TRUE(b.ape().firmware_up());
        EXPECT_NE(b.iface().flags & IFF_UP, 0u);
        // A processor that cannot be reached cannot be stopped.
        b.m.inject("mmap:/dev/mem", ENOMEM, 1000);
        LogCapture log;
        EXPECT_EQ(TarviSuspendDriverEx(1), TARVI_UNABLE_TO_SUSPEND);
        EXPECT_TRUE(log.has("TarviSuspendDriverEx(): Unable to stop APE."));
        EXPECT_EQ(TarviUnInitDiag(1), TARVI_OK);
    }
    {
        // Firmware that never runs: both resets fail.
        DiagBench b({.chip_rev_id = kChipQuarin,
                     .kr3 = true,
                     .ape = {.state = sim::MgmtProcessorSetup::State::Silent,
                             .start_delay_us = std::nullopt}});
        ASSERT_EQ(TarviInitDiag(1), TARVI_OK);
        LogCapture log;
        // The resume is called without a suspend before it, since starting the processor is the
        // part under test.
        EXPECT_EQ(TarviResumeDriverEx(1), TARVI_FW_NOT_LOADED);
        EXPECT_TRUE(log.has("TarviResumeDriverEx: Unable to start APE.\n"));
        EXPECT_EQ(TarviUnInitDiag(1), TARVI_OK);
    }
    {
        // Firmware that starts for the second reset only, which then passes.
        DiagBench b({.chip_rev_id = kChipQuarin,
                     .kr3 = true,
                     .ape = {.state = sim::MgmtProcessorSetup::State::Silent,
                             .start_delay_us = std::nullopt}});
        ASSERT_EQ(TarviInitDiag(1), TARVI_OK);
        const u64 give_up = b.m.now_us() + 29u * 1000000u;  // before the first reset gives up
        sim::MgmtProcessor& ape = b.ape();
        // Runs as the simulated clock advances. Until give_up the firmware has no start delay and
        // never starts; from then on it starts 1000 microseconds after a reset. The first reset
        // has already happened by that time, so only the second one can succeed. The processor is
        // captured by reference and belongs to the bench, which lives to the end of this block.
        b.m.on_clock([&ape, give_up](u64 now) {
            if (now >= give_up) ape.set_start_delay(1000);
        });
        EXPECT_EQ(TarviResumeDriverEx(1), TARVI_OK);
        EXPECT_TRUE(b.ape().firmware_up());
        EXPECT_EQ(TarviUnInitDiag(1), TARVI_OK);
    }
}

TEST(DiagApi, TheNvramTestOfThe8327ClassRestartsTheDriverFirst) {
    for (bool suspended : {false, true}) {
        SCOPED_TRACE(suspended);
        DiagBench b({.chip_rev_id = kChip8327, .image = sim::LegacyNvramHeader()});
        ASSERT_EQ(TarviInitDiag(1), TARVI_OK);
        if (suspended) b.Suspend();
        // Removes the suspend made by the bench itself, leaving only the cycle that the NVRAM test
        // runs.
        b.m.clear_trace();
        EXPECT_EQ(TarviTestEEPROMEx(1), TARVI_OK);
        // The cycle begins with the opposite of the current state and ends where it started: a
        // running driver is suspended and resumed, a suspended one resumed and suspended again.
        const std::vector<std::string> want =
            suspended ? std::vector<std::string>{"RESUME eth0", "SUSPEND eth0"}
                      : std::vector<std::string>{"SUSPEND eth0", "RESUME eth0"};
        std::vector<std::string> cycle;
        for (const std::string& c : b.Commands()) {
            // Register accesses are left out, because their number and place are not what is being
            // checked.
            if (c.rfind("REG_", 0) != 0) cycle.push_back(c);
        }
        EXPECT_EQ(cycle, want);
        EXPECT_EQ(b.driver().suspended, suspended);
        EXPECT_EQ(TarviUnInitDiag(1), TARVI_OK);
    }
    // Other chips read their NVRAM as it is.
    DiagBench b({.chip_rev_id = kChip8311, .image = sim::LegacyNvramHeader()});
    ASSERT_EQ(TarviInitDiag(1), TARVI_OK);
    EXPECT_EQ(TarviTestEEPROMEx(1), TARVI_OK);
    // With nothing but register accesses in the list, there was neither a suspend nor a resume.
    for (const std::string& c : b.Commands()) EXPECT_EQ(c.rfind("REG_", 0), 0u) << c;
    EXPECT_EQ(TarviUnInitDiag(1), TARVI_OK);
}

TEST(DiagApi, AsfOnlyOnChipsThatCanRunIt) {
    {
        DiagBench b({.chip_rev_id = kChip8311});  // no ASF on the 8311
        ASSERT_EQ(TarviInitDiag(1), TARVI_OK);
        // Suspending first rules out TARVI_NOT_IN_DIAG_MODE as an answer, so the refusal can only
        // come from the chip.
        b.Suspend();
        EXPECT_EQ(TarviTestASF(1), TARVI_NOT_SUPPORTED_NIC);
        EXPECT_TRUE(b.Commands().empty());
        EXPECT_EQ(TarviUnInitDiag(1), TARVI_OK);
    }
    DiagBench b({.chip_rev_id = kChip8362});
    ASSERT_EQ(TarviInitDiag(1), TARVI_OK);
    // Needed for the pass: on the same chip with the driver running, the ASF test answers
    // TARVI_NOT_IN_DIAG_MODE.
    b.Suspend();
    EXPECT_EQ(TarviTestASF(1), TARVI_OK);
    EXPECT_EQ(TarviUnInitDiag(1), TARVI_OK);
}
