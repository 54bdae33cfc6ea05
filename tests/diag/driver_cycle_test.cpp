// Driver suspend and resume: the interface of an ethtool driver, the private requests of the
// legacy driver and the wait for its ASF firmware on the virtual clock.
#include <gtest/gtest.h>

#include <linux/sockios.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "config/mgmt_fixture.h"
#include "diag/driver_cycle.h"

namespace {

// Checks suspending and resuming a driver on a simulated machine by the commands it receives, the
// time slept on the virtual clock and the status returned. A test places its ports with Put, calls
// Start, then takes a copy of the registry's record with Record, which also clears the trace and
// marks the clock. Slept, Commands and MailboxReads therefore count from the latest Record, so it
// must come right before the calls being measured.
class DriverCycle : public MgmtTest {
protected:
    // The ASF part at device 3 + index as eth<index>.
    sim::Port& Put(Driver driver, sim::Family2Chip::Setup chip = {}, int index = 0) {
        return Add(sim::kAsfOnly, sim::LegacyNvramHeader(), driver,
                   "eth" + std::to_string(index), {0, static_cast<u8>(3 + index), 0, 0}, chip);
    }
    // The lookup comes first and the reset after it, so that its own requests and sleeps stay out
    // of the counts. The result is a separate object, which a test may alter without touching the
    // listed record.
    ADAPTER Record(int index) {
        uint32_t handle = 0;
        EXPECT_EQ(TarviGetHandleByServiceName(("eth" + std::to_string(index)).c_str(), &handle),
                  TARVI_OK);
        m.clear_trace();
        before_us = m.slept_us();
        return Copy(handle);
    }
    u64 Slept() const { return m.slept_us() - before_us; }
    // The driver's private commands other than memory reads, in order.
    std::vector<std::string> Commands() const {
        std::vector<std::string> out;
        for (const std::string& d : m.trace_of("driver")) {
            if (d.rfind("MEM_RD", 0) != 0) out.push_back(d);
        }
        return out;
    }
    size_t MailboxReads(const char* name) const {
        // The space after the name keeps eth1 from matching a port such as eth10.
        const std::string prefix = std::string("MEM_RD ") + name + " 0xc00";
        size_t n = 0;
        for (const std::string& d : m.trace_of("driver")) n += d.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
    u64 before_us = 0;
};

}  // namespace

TEST_F(DriverCycle, TheLegacyDriverIsSuspendedAndResumedWithTheFirmwareWait) {
    Put(Driver::Legacy, {.asf = {.up_delay_us = 20000}});
    (void)Start();
    ADAPTER a = Record(0);
    EXPECT_EQ(K3diagSuspendDrv(&a), TARVI_OK);
    EXPECT_EQ(Slept(), 20 * 1000u) << "one poll 1 ms apart until the firmware is up";
    EXPECT_TRUE(m.drivers().port("eth0").suspended);
    EXPECT_EQ(K3diagResumeDriver(&a), TARVI_OK);
    EXPECT_FALSE(m.drivers().port("eth0").suspended);
    EXPECT_EQ(Commands(), (std::vector<std::string>{"SUSPEND eth0", "RESUME eth0"}));
}

// The table gives three ends of the wait on resume. Disabled firmware costs 500 ms with no look at
// the mailbox; firmware that stays down is polled 1500 times at 1 ms, 1,500,000 us, and then
// reported; an unreadable option word costs 3 s and still returns OK.
TEST_F(DriverCycle, TheFirmwareWaitEndsByTheOptionWordOrTheMailbox) {
    struct Case {
        const char* name;
        bool enabled;
        std::optional<u64> up_delay;
        bool option_unreadable;
        u32 status;
        u64 slept;
        size_t mailbox_reads;
    } cases[] = {
        {"disabled", false, 20000, false, TARVI_OK, 500000, 0},
        {"never up", true, std::nullopt, false, TARVI_FW_NOT_LOADED, 1500 * 1000u, 1500},
        {"option word unreadable", true, std::nullopt, true, TARVI_OK, 3000000, 0},
    };
    int index = 0;
    for (const Case& c : cases) {
        Put(Driver::Legacy, {.firmware_enabled = c.enabled, .asf = {.up_delay_us = c.up_delay}},
            index++);
    }
    (void)Start();
    index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "eth" + std::to_string(index);
        sim::Port* port = m.adapters().find({0, static_cast<u8>(3 + index), 0, 0});
        ADAPTER a = Record(index++);
        // Set after Start and Record, so that neither can run into the fault before the resume
        // does.
        if (c.option_unreadable) port->chip().regs().inject_fault(0xB58, EIO, 1);
        EXPECT_EQ(K3diagResumeDriver(&a), c.status);
        EXPECT_EQ(Slept(), c.slept);
        EXPECT_EQ(MailboxReads(name.c_str()), c.mailbox_reads);
    }
}

TEST_F(DriverCycle, ARefusedRequestEndsTheCycleWithoutTheWait) {
    Put(Driver::Legacy);
    (void)Start();
    ADAPTER a = Record(0);
    m.drivers().port("eth0").fail_command(6, EIO);
    EXPECT_EQ(K3diagSuspendDrv(&a), TARVI_UNABLE_TO_SUSPEND);
    m.drivers().port("eth0").fail_command(7, EIO);
    EXPECT_EQ(K3diagResumeDriver(&a), TARVI_UNABLE_TO_RESUME);
    // One Record covers both calls, so the zeros hold for suspend and resume together.
    EXPECT_EQ(MailboxReads("eth0"), 0u);
    EXPECT_EQ(Slept(), 0u);
}

TEST_F(DriverCycle, AnEthtoolDriverOnlyHasItsInterfaceTakenDownAndUp) {
    // Firmware that stays down would make a legacy resume fail after 1.5 s, so the OK statuses
    // below show that this path does not wait for it.
    Put(Driver::Kr3, {.asf = {.up_delay_us = std::nullopt}});
    (void)Start();
    ADAPTER a = Record(0);
    EXPECT_EQ(K3diagSuspendDrv(&a), TARVI_OK);
    EXPECT_EQ(m.net().find("eth0")->flags & IFF_UP, 0u);
    EXPECT_EQ(K3diagResumeDriver(&a), TARVI_OK);
    EXPECT_NE(m.net().find("eth0")->flags & IFF_UP, 0u);
    size_t set_flags = 0;
    for (const std::string& d : m.trace_of("ioctl")) set_flags += d == "SIOCSIFFLAGS eth0";
    EXPECT_EQ(set_flags, 2u) << "down, then up";
    EXPECT_TRUE(m.trace_of("driver").empty()) << "no private request, no firmware wait";

    // A record the registry does not list by its name.
    std::snprintf(a.service_name, sizeof a.service_name, "eth9");
    // Nothing but the name has changed in the copy, so the status shows that the lookup depends on
    // the service name.
    EXPECT_EQ(K3diagSuspendDrv(&a), TARVI_NIC_NOT_FOUND);
    EXPECT_EQ(K3diagResumeDriver(&a), TARVI_NIC_NOT_FOUND);
}
