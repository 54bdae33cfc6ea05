// The transport of a PHY download: clause-45 requests on the download's socket, and the driver
// signals through ethtool without a shell.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "phyfw_fixture.h"
#include "tarvi.h"

namespace {

// Calls the download's register and signal functions directly and checks both their return codes
// and the traces they leave. Register requests go through WithContext, which takes the port
// address and supplies the context phyfw_cl45_read and phyfw_cl45_write need; the driver signals
// are called without one. Both report trouble as TARVI_PHY_DOWNLOAD_FAILED, so the log and the
// ioctl, MDIO and command traces tell the causes apart. The simulated PHY sits at 0x1C, and tests
// that expect it to answer pass that address.
class PhyTransport : public PhyFwTest {
protected:
    PhyTransport() : phy(bus.add<sim::Spi8051Phy>(0x1C)) {}
    sim::Spi8051Phy& phy;
};

TEST_F(PhyTransport, RequestsCarryTheClause45IdOfThePortAddressAndDevice) {
    phy.set_reg(7, 0x0020, 0x1234);
    u16 value = 0;
    EXPECT_EQ(WithContext([&] { return phyfw_cl45_read(a, 7, 0x0020, &value); }, 0x1C),
              TARVI_OK);
    EXPECT_EQ(value, 0x1234);
    EXPECT_EQ(WithContext([&] { return phyfw_cl45_write(a, 30, 0x4186, 0x8000); }, 0x1C),
              TARVI_OK);
    EXPECT_EQ(phy.reg(30, 0x4186), 0x8000);
    // The address in each line comes from WithContext's second argument, not from the call, which
    // names only device and register.
    EXPECT_EQ(Mdio(), (std::vector<std::string>{"eth0 0x1c rd 7.0x0020 = 0x1234",
                                                "eth0 0x1c wr 30.0x4186 0x8000"}));
    // Each on the download's own socket, closed when the context goes.
    EXPECT_EQ(m.trace_of("ioctl"),
              (std::vector<std::string>{"SIOCGMIIREG eth0", "SIOCSMIIREG eth0"}));
    EXPECT_EQ(m.open_descriptors(), 0);
}

TEST_F(PhyTransport, AFailedRequestLogsItsOwnLineOnlyAndIsNotSentAgain) {
    phy.fail(1, 0x0001, EIO, sim::Access::Read);
    phy.fail(1, 0xCA12, EIO, sim::Access::Write);
    // A value no register here holds, so finding it unchanged after the failure proves the read
    // leaves its output alone.
    u16 value = 0xAAAA;
    EXPECT_EQ(WithContext([&] { return phyfw_cl45_read(a, 1, 0x0001, &value); }, 0x1C),
              TARVI_PHY_DOWNLOAD_FAILED);
    EXPECT_EQ(value, 0xAAAA);
    EXPECT_EQ(WithContext([&] { return phyfw_cl45_write(a, 1, 0xCA12, 0x6602); }, 0x1C),
              TARVI_PHY_DOWNLOAD_FAILED);
    // 0x8000 | 0x1C << 5 | 1
    EXPECT_TRUE(log.has("SIOCGMIIREG 0x8381.0x1 failed\n"));
    EXPECT_TRUE(log.has("SIOCGMIIPHY 0x8381.0xca12 <-- 0x6602 failed\n"));
    EXPECT_FALSE(log.has("ioctl()"));
    // One ioctl for the read and one for the write; a retry of either would raise the count.
    EXPECT_EQ(m.trace_of("ioctl").size(), 2u);
}

TEST_F(PhyTransport, ADriverThatWantsThePNameGetsNoSecondRequest) {
    m.net().find("eth0")->answers_on_p_name = true;
    u16 value = 0;
    EXPECT_EQ(WithContext([&] { return phyfw_cl45_read(a, 1, 0x0001, &value); }, 0x1C),
              TARVI_PHY_DOWNLOAD_FAILED);
    // The single entry shows that the refusal ends the read: a second try with the other form of
    // the name would add an entry.
    EXPECT_EQ(m.trace_of("ioctl"), std::vector<std::string>{"SIOCGMIIREG eth0"});
}

TEST_F(PhyTransport, AnAddressWithoutAPhyAndNoContextFail) {
    u16 value = 0;
    // The request does go out here and comes back as EIO, unlike the calls without a context
    // below.
    EXPECT_EQ(WithContext([&] { return phyfw_cl45_read(a, 1, 0x0001, &value); }, 0x05),
              TARVI_PHY_DOWNLOAD_FAILED);
    EXPECT_EQ(Mdio(), std::vector<std::string>{"eth0 0x05 rd 1.0x0001 EIO"});
    // Drops the ioctl of the read above, so the empty trace expected below speaks only for the two
    // calls without a context.
    m.clear_trace();
    EXPECT_EQ(phyfw_cl45_read(a, 1, 0x0001, &value), TARVI_PHY_DOWNLOAD_FAILED);
    EXPECT_EQ(phyfw_cl45_write(a, 1, 0x0001, 0), TARVI_PHY_DOWNLOAD_FAILED);
    EXPECT_EQ(m.trace_of("ioctl"), std::vector<std::string>{});
}

// ---- Driver signals --------------------------------------------------------------------------

TEST_F(PhyTransport, EachSignalRunsEthtoolWithItsMagic) {
    EXPECT_EQ(phyfw_cb_prepare_for_upgrade(a), TARVI_OK);
    EXPECT_EQ(phyfw_cb_upgrade_completed(a), TARVI_OK);
    EXPECT_EQ(phyfw_cb_restore_link(a), TARVI_OK);
    EXPECT_EQ(Commands(), (std::vector<std::string>{
                              "exec ethtool -E eth0 magic 0x50485950 offset 0 value 0",
                              "exec ethtool -E eth0 magic 0x53985943 offset 0 value 0",
                              "exec ethtool -E eth0 magic 0x50485952 offset 0 value 0"}));
    EXPECT_EQ(bus.signals(),
              (std::vector<u32>{sim::kSignalPrepare, sim::kSignalCompleted, sim::kSignalRestore}));
    EXPECT_EQ(m.open_descriptors(), 0);
}

TEST_F(PhyTransport, ASignalThatDidNotRunOrFailedIs230) {
    const struct {
        const char* what;
        const char* name;
        int driver_status;
        bool missing;
        const char* line;  // of ours, after the failure line
        // Whether an exec appears in the trace. It does for the missing program too, since the
        // attempt is made and ends with 127.
        bool ran;
    } cases[] = {
        {"driver refuses", "eth0", 1, false, "ethtool -E eth0 magic 0x50485950 exited with 1\n",
         true},
        {"driver says 75", "eth0", 75, false, "exited with 75\n", true},
        {"no ethtool", "eth0", 0, true, "ethtool could not be started\n", true},
        {"option-like name", "-eth0", 0, false, "the interface name cannot be given", false},
        {"name with a blank", "eth0 x", 0, false, "the interface name cannot be given", false},
        {"name with a separator", "eth0;reboot", 0, false, "the interface name cannot be given",
         false},
    };
    for (const auto& c : cases) {
        log.clear();
        m.clear_trace();
        std::snprintf(a->service_name, sizeof a->service_name, "%s", c.name);
        // Set in every round, so the 75 of one case does not carry over to the next.
        bus.signal_status = c.driver_status;
        if (c.missing) {
            // Nothing in the loop takes this handler back, so later cases keep it. They are
            // refused by name before any exec; a new case that needs a working ethtool belongs
            // above this one.
            m.on_program("ethtool", [](sim::Machine&, const std::vector<std::string>&,
                                       std::string&) { return 127; });
        }
        EXPECT_EQ(phyfw_cb_prepare_for_upgrade(a), TARVI_PHY_DOWNLOAD_FAILED) << c.what;
        EXPECT_NE(log.line("phyfw_ethtool_cmd(): ExecCmdStr() failed").find("WARN"),
                  std::string::npos)
            << c.what << "\n" << log.text();
        EXPECT_TRUE(log.has(c.line)) << c.what << "\n" << log.text();
        // Zero for the refused names: the check on the name comes before a process is started.
        EXPECT_EQ(Commands().size(), c.ran ? 1u : 0u) << c.what;
        EXPECT_EQ(bus.signals(), std::vector<u32>{}) << c.what;
    }
}

}  // namespace
