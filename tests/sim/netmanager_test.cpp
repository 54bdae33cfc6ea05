// NetworkManager, nmcli and ifup/ifdown of the simulated machine.
#include "sim/netmanager.h"

#include <net/if.h>

#include <gtest/gtest.h>

#include <string>

#include "sim/machine.h"

namespace {

// Runs command lines on a simulated machine and compares their text and exit status with the state
// the machine's network manager reports. The fixture leaves eth0 managed with an active profile
// and eth1 unmanaged, so a test has both kinds of device at hand. The tests share no state, since
// gtest builds a new fixture, and with it a new machine, for each one.
constexpr const char* kUuid = "5fb06bd0-0bb0-7ffb-45f1-d6edd65f3e03";

// Returns the command's output; the exit status goes to the pointer when the caller passes one, so
// checks on text alone stay one line.
std::string Sh(sim::Machine& m, const std::string& line, int* status = nullptr) {
    std::string out;
    int s = m.run_command(line, out);
    if (status != nullptr) *status = s;
    return out;
}

class NetManagerSim : public ::testing::Test {
protected:
    void SetUp() override {
        m.net().add(sim::Kr3("eth0", "02:1a:2b:3c:4d:5e"));
        m.net().add(sim::Kr3("eth1", "02:1a:2b:3c:4d:5f"));
        m.netmanager().set_running(true);
        m.netmanager().manage({kUuid, "System eth0", "eth0"});
    }
    sim::Machine m;
};

TEST_F(NetManagerSim, NewerSyntaxShowsDevicesAndConnections) {
    EXPECT_EQ(Sh(m, "nmcli -t -f running general status 2>/dev/null"), "running\n");
    EXPECT_EQ(Sh(m, "nmcli dev status"),
              "DEVICE  TYPE      STATE      CONNECTION   \n"
              "eth0    ethernet  connected  System eth0  \n"
              "eth1    ethernet  unmanaged  --           \n");
    // The field names are given in mixed case on purpose. The header line holds no "eth0", so grep
    // drops it and one row remains.
    EXPECT_EQ(Sh(m, "nmcli -f uuid,NAME con show | grep eth0"),
              std::string(kUuid) + "  System eth0  \n");
    EXPECT_EQ(Sh(m, "nmcli device disconnect eth0 2>&1"),
              "Device 'eth0' successfully disconnected.\n");
    EXPECT_EQ(m.netmanager().device_state("eth0"), "disconnected");  // no autoconnect now
    int status = 0;
    EXPECT_EQ(Sh(m, "nmcli device disconnect eth1 2>&1", &status),
              "Error: Device 'eth1' (/org/freedesktop/NetworkManager/Devices/2) disconnecting "
              "failed: This device is not active\n");
    EXPECT_EQ(status, 6);
    const std::string up = Sh(m, std::string("nmcli con up uuid ") + kUuid, &status);
    EXPECT_EQ(status, 0);
    // rfind with position 0 matches at the start alone, which makes this a prefix test; the path
    // that follows is left open.
    EXPECT_EQ(up.rfind("Connection successfully activated (D-Bus active path: ", 0), 0u) << up;
    EXPECT_EQ(m.netmanager().active_uuid("eth0"), kUuid);
}

TEST_F(NetManagerSim, OlderSyntaxAndAStoppedDaemon) {
    m.set_nmcli(sim::Nmcli::Old);
    EXPECT_EQ(Sh(m, "nmcli -t -f running nm status 2>/dev/null"), "running\n");
    EXPECT_EQ(Sh(m, "nmcli -t -f running general status 2>/dev/null"), "");
    // The value is padded to the width of the heading DEVICES plus two spaces: 4 letters and 5
    // blanks.
    EXPECT_EQ(Sh(m, "nmcli -f uuid,devices con status | grep eth0"),
              std::string(kUuid) + "  eth0     \n");
    EXPECT_EQ(Sh(m, "nmcli dev disconnect iface eth0"), "Device state: 30 (disconnected)\n");
    // The older "con status" lists active connections, so the disconnect above removes the row.
    EXPECT_EQ(Sh(m, "nmcli -f uuid,devices con status | grep eth0"), "");

    m.netmanager().set_running(false);
    int status = 0;
    EXPECT_EQ(Sh(m, "nmcli -t -f running nm status 2>/dev/null"), "not running\n");
    EXPECT_EQ(Sh(m, "nmcli dev status 2>&1", &status), "Error: NetworkManager is not running.\n");
    EXPECT_EQ(status, 8);
    m.set_nmcli(sim::Nmcli::Missing);
    EXPECT_EQ(Sh(m, "dir /usr/bin | grep nmcli", &status), "");
    // A pipe ends with the status of its last command, and grep gives 1 when no line matches; 127
    // below is the shell's status for an unknown command.
    EXPECT_EQ(status, 1);
    EXPECT_EQ(Sh(m, "nmcli dev status", &status), "");
    EXPECT_EQ(status, 127);
}

TEST_F(NetManagerSim, CarrierDecidesAvailabilityAndAutoconnect) {
    m.net().find("eth0")->ethtool.link_up = false;
    // The changed link state is published before the manager is asked again.
    m.net().publish();
    EXPECT_EQ(m.netmanager().device_state("eth0"), "unavailable");
    EXPECT_EQ(m.netmanager().active_uuid("eth0"), "");
    m.net().find("eth0")->ethtool.link_up = true;
    m.net().publish();
    EXPECT_EQ(m.netmanager().device_state("eth0"), "connected");  // autoconnect
}

TEST_F(NetManagerSim, IfupAndIfdownKnowTheDistributionsInterfaces) {
    int status = 0;
    Sh(m, "ifdown eth1", &status);
    EXPECT_EQ(status, 1);
    // A refused ifdown must leave the interface up; the ifcfg file written next is what makes the
    // same command succeed.
    EXPECT_NE(m.net().find("eth1")->flags & IFF_UP, 0u);
    m.write_file("/etc/sysconfig/network-scripts/ifcfg-eth1", "BOOTPROTO=dhcp\n");
    Sh(m, "ifdown eth1", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(m.net().find("eth1")->flags & IFF_UP, 0u);
    Sh(m, "ifup eth1", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(m.net().find("eth1")->flags & IFF_UP, 0u);
}

}  // namespace
