// Switching an adapter's interface: the flag path, ifdown/ifup, NetworkManager in both command
// syntaxes, the boot-device guards and the call frame.
#include "inventory/ifcontrol.h"

#include <net/if.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "frame/hostcmd.h"
#include "support/registry.h"
#include "inventory/ibft.h"
#include "support/log_capture.h"
#include "tarvi.h"

namespace {

using Commands = std::vector<std::string>;

// The simulated NetworkManager is given this UUID for the connection under test, so the same text
// has to turn up in nm_con_uuid after a bring-down and in the "nmcli con up uuid" command of the
// bring-up.
constexpr const char* kUuid = "5fb06bd0-0bb0-7ffb-45f1-d6edd65f3e03";
// Looks for the nmcli program. Its answer is not kept: a bring-down and the bring-up after it each
// run it again, so a restart through ifdown/ifup shows it twice.
constexpr const char* kDirNmcli = "dir /usr/bin | grep nmcli";
// Tells the two nmcli syntaxes apart. Its answer is kept, so it is expected in the first
// NetworkManager bring-down of a child process and is missing from the later calls in that child.
constexpr const char* kProbe = "nmcli 2>&1 | grep g.eneral\\]";

// The fixture registers eth0 as the adapter with handle 1. The interface starts up, with an IPv4
// address but no gateway route, so by default a switch only touches the interface flags. Tests
// that want ifdown/ifup or NetworkManager call AddGatewayRoute first and then choose the way with
// set_nmcli or InChild.
class EnableDevice : public RegistryTest {
protected:
    void SetUp() override {
        RegistryTest::SetUp();
        sim::Interface eth0 = sim::Kr3("eth0", "02:1a:2b:3c:4d:5e");
        eth0.ipv4 = sim::Ipv4Config{"192.168.10.20", "255.255.255.0", "192.168.10.255", ""};
        machine.net().add(eth0);
        record = MakeAdapter({"eth0", 1});
        // The boot-device messages quote this title, and BootDevicesAndChildrenAreRefused compares
        // them in full.
        std::snprintf(record->adapter.title, sizeof record->adapter.title, "Fluxline eth0");
        AppendAdapterList(record, &tarvi.phy_list.head, &tarvi.phy_list.tail);
    }

    // "UG" marks the route as up and going through a gateway. checkGatewayRoute wants both bits,
    // and finding such a route is what moves TarviEnableDevice from plain flag changes to
    // ifdown/ifup or NetworkManager.
    void AddGatewayRoute(const std::string& iface = "eth0") {
        sim::Route4 r;
        r.gateway = "192.168.10.1";
        r.flags = "UG";
        r.iface = iface;
        machine.net().add_route(r);
    }

    // Reads the simulated interface directly and so adds no ioctl to the trace. The name must be
    // one added to the machine, as the result of find is dereferenced unchecked.
    unsigned Flags(const std::string& name = "eth0") { return machine.net().find(name)->flags; }

    // nmcliVersion keeps its answer for the life of the process, so a test of one syntax runs in
    // a child process that starts with none kept. Failures in the child fail the test.
    template <class Body>
    void InChild(sim::Nmcli syntax, Body body) {
        // Output still buffered at the fork would be copied into the child and written twice, once
        // by each process.
        std::fflush(nullptr);
        // The child works on its own copy of the machine and the adapter record, so what it
        // changes there is gone when it ends. Files written by the machine are shared between the
        // processes, which is why several bodies begin with publish.
        pid_t pid = ::fork();
        if (pid == 0) {
            // A probe that cannot run answers 0 and keeps nothing; a kept answer shows here.
            machine.inject("popen", EACCES);
            // 77 lies apart from the 0 and 1 that report the body's result, so the parent can tell
            // a kept answer, which skips, from a failed check.
            if (nmcliVersion() != 0) ::_exit(77);
            // Drops the failed probe from the trace, so that the command lists expected by the
            // body start with the body's own first command.
            machine.clear_trace();
            machine.set_nmcli(syntax);
            // A failed ASSERT in the body returns from the body alone, so control still reaches
            // the exit below and the failure is reported through the exit status.
            body();
            // _exit does not flush stdio, so failure messages still in the buffer would be lost.
            // It is used all the same because the child must not go on to run the fixture's
            // teardown or the remaining tests.
            std::fflush(nullptr);
            ::_exit(::testing::Test::HasFailure() ? 1 : 0);
        }
        int status = 0;
        // This ASSERT and the skip below leave InChild only. A test that loops over cases goes on
        // with its next case.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A child killed by a signal has no exit status to read, so a crash in the body fails the
        // test here.
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "an earlier test in this process probed nmcli";
        EXPECT_EQ(WEXITSTATUS(status), 0) << "see the failures of the child above";
    }

    // The next host command cannot be run (its pipe cannot be opened).
    void FailNextCommand() { machine.inject("popen", EACCES); }
    // The line prints the answer, and the command after it cannot be run.
    void FailCommandAfter(const std::string& line, std::string answer) {
        // The failure is armed from inside the handler, when this command's pipe is already open,
        // so it hits the following command and not this one. The answer is captured by value
        // because the handler runs long after this function has returned.
        machine.on_command(line, [this, answer](sim::Machine&, std::string& out) {
            out = answer;
            FailNextCommand();
            return 0;
        });
    }

    // The adapter with handle 1. Its nm_state notes how the interface was taken down: 0 for no
    // note, 1 for ifdown, 2 for NetworkManager. With 2, nm_con_uuid holds the connection to
    // activate again.
    ADAPTER* record = nullptr;
};

// Covers the modes 0 (down), 1 (up) and 2 (restart) where no command may run. The exact ioctl
// order is part of what is checked.
TEST_F(EnableDevice, WithoutGatewayRouteOnlyTheFlagsChange) {
    LogCapture log;
    ASSERT_EQ(TarviEnableDevice(1, 0), TARVI_OK);
    EXPECT_EQ(Flags() & (IFF_UP | IFF_RUNNING), 0u);
    // The first SIOCGIFFLAGS is the check made on entry. The other two requests are one change:
    // read the flags, then write them back with the bits altered.
    EXPECT_EQ(machine.trace_of("ioctl"),
              (Commands{"SIOCGIFFLAGS eth0", "SIOCGIFFLAGS eth0", "SIOCSIFFLAGS eth0"}));
    machine.clear_trace();

    ASSERT_EQ(TarviEnableDevice(1, 1), TARVI_OK);
    EXPECT_EQ(Flags() & (IFF_UP | IFF_RUNNING), static_cast<unsigned>(IFF_UP | IFF_RUNNING));
    ASSERT_EQ(TarviEnableDevice(1, 2), TARVI_OK);
    // Three requests for the bring-up, then five for the restart: one entry check followed by a
    // read and write to clear the flags and a read and write to set them.
    EXPECT_EQ(machine.trace_of("ioctl"),
              (Commands{"SIOCGIFFLAGS eth0", "SIOCGIFFLAGS eth0", "SIOCSIFFLAGS eth0",
                        "SIOCGIFFLAGS eth0", "SIOCGIFFLAGS eth0", "SIOCSIFFLAGS eth0",
                        "SIOCGIFFLAGS eth0", "SIOCSIFFLAGS eth0"}));
    EXPECT_EQ(Flags() & IFF_UP, static_cast<unsigned>(IFF_UP));
    EXPECT_TRUE(machine.commands().empty());
    EXPECT_EQ(record->nm_state, 0u);
    EXPECT_TRUE(log.has("Enter TarviEnableDevice()"));
    EXPECT_TRUE(log.has("checkGatewayRoute: exit, gateway_route = 0x0\n"));
    EXPECT_TRUE(log.has("TarviEnableDevice() return TARVI_OK"));
    // Sockets and pipes opened by the calls must be closed again on each path, so the tests repeat
    // this check after successes and failures.
    EXPECT_EQ(machine.open_descriptors(), 0);
}

TEST_F(EnableDevice, GatewayRouteWithoutNmcliGoesThroughIfdownAndIfup) {
    machine.set_nmcli(sim::Nmcli::Missing);
    // The simulated ifdown and ifup act on interfaces named in this file. Without the entry ifdown
    // would leave eth0 up and the call would answer TARVI_REBOOT_REQUIRED, as the next test shows.
    machine.write_file("/etc/network/interfaces", "auto eth0\niface eth0 inet dhcp\n");
    AddGatewayRoute();
    LogCapture log;

    ASSERT_EQ(TarviEnableDevice(1, 0), TARVI_OK);
    // With no nmcli found, neither the syntax probe nor the daemon's status is asked for, and
    // ifdown follows at once.
    EXPECT_EQ(machine.commands(), (Commands{kDirNmcli, "ifdown eth0"}));
    EXPECT_EQ(Flags() & IFF_UP, 0u);
    EXPECT_EQ(record->nm_state, 1u);
    EXPECT_TRUE(log.has("Iface = eth0 is used as a GATEWAY route\n"));
    EXPECT_TRUE(log.has("BringDownConnection: NetworkManager is not available/running\n"));
    EXPECT_TRUE(log.has("Gateway route: use ifdown/ifup for interface eth0"));
    // 0x1002 is IFF_MULTICAST (0x1000) plus IFF_BROADCAST (0x2). IFF_UP (0x1) is gone, which is
    // what the code looks for after ifdown.
    EXPECT_TRUE(log.has("TarviEnableDevice(): GetIfFlags() iRet = 0x0, ifFlags = 0x1002"));

    machine.clear_trace();
    const auto slept = machine.slept_us();
    ASSERT_EQ(TarviEnableDevice(1, 1), TARVI_OK);
    EXPECT_EQ(machine.commands(), (Commands{kDirNmcli, "ifup eth0"}));
    EXPECT_EQ(Flags() & IFF_UP, static_cast<unsigned>(IFF_UP));
    // One try of ifup costs one second of sleep, and the first try succeeds here.
    EXPECT_EQ(machine.slept_us() - slept, 1000000u);
    EXPECT_EQ(record->nm_state, 0u);
    // The routes came back with the interface.
    EXPECT_NE(machine.read_file("/proc/net/route").find("eth0\t00000000\t010AA8C0\t0003"),
              std::string::npos);

    // A restart takes the same way down and back up, and forgets it.
    machine.clear_trace();
    ASSERT_EQ(TarviEnableDevice(1, 2), TARVI_OK);
    EXPECT_EQ(machine.commands(), (Commands{kDirNmcli, "ifdown eth0", kDirNmcli, "ifup eth0"}));
    EXPECT_EQ(record->nm_state, 0u);
    EXPECT_EQ(machine.open_descriptors(), 0);
}

// The flags read after the command decide about success, not the fact that the command ran.
TEST_F(EnableDevice, IfdownThatLeavesTheInterfaceUpIsReportedAndIfupIsTriedFiveTimes) {
    machine.set_nmcli(sim::Nmcli::Missing);  // and no distribution file for eth0
    AddGatewayRoute();
    LogCapture log;
    EXPECT_EQ(TarviEnableDevice(1, 0), TARVI_REBOOT_REQUIRED);
    EXPECT_TRUE(log.has(
        "TarviEnableDevice(): GetIfFlags() failed or IFF_UP is set, Interface is NOT down"));
    EXPECT_EQ(record->nm_state, 1u);  // nothing is rolled back

    // Takes the interface down by hand. If it were still up, the first ifup would look successful
    // and the repeated tries could not be seen.
    machine.net().find("eth0")->flags &= ~static_cast<unsigned>(IFF_UP);
    // A change made directly to an interface's fields reaches the simulated system files only
    // through publish.
    machine.net().publish();
    machine.clear_trace();
    const auto slept = machine.slept_us();
    EXPECT_EQ(TarviEnableDevice(1, 1), TARVI_REBOOT_REQUIRED);
    // nmcli is looked for once, before the loop, and only ifup is repeated. Five tries at one
    // second each give the 5000000 microseconds below.
    EXPECT_EQ(machine.commands(), (Commands{kDirNmcli, "ifup eth0", "ifup eth0", "ifup eth0",
                                            "ifup eth0", "ifup eth0"}));
    EXPECT_EQ(machine.slept_us() - slept, 5000000u);
    EXPECT_TRUE(log.has("BringUpConnection(): ifup failed after 5 tries"));
    EXPECT_TRUE(log.has("TarviEnableDevice(): BringUpConnection() failed"));
    EXPECT_EQ(record->nm_state, 0u);
    EXPECT_EQ(machine.open_descriptors(), 0);
}

// Runs the whole round trip, down, up and restart, once per syntax. Each syntax needs a child of
// its own because the version answer is kept for the life of a process.
TEST_F(EnableDevice, NetworkManagerDisconnectsAndActivatesTheConnectionInBothSyntaxes) {
    struct Case {
        sim::Nmcli syntax;
        const char* running;
        const char* uuid;
        const char* disconnect;
    };
    const Case cases[] = {
        {sim::Nmcli::New, "nmcli -t -f running general status 2>/dev/null",
         "nmcli -f uuid,DEVICE con show | grep eth0", "nmcli device disconnect eth0 2>&1"},
        {sim::Nmcli::Old, "nmcli -t -f running nm status 2>/dev/null",
         "nmcli -f uuid,devices con status | grep eth0", "nmcli dev disconnect iface eth0"},
    };
    AddGatewayRoute();
    machine.netmanager().set_running(true);
    machine.netmanager().manage({kUuid, "System eth0", "eth0"});
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.syntax));
        InChild(c.syntax, [&] {
            LogCapture log;
            ASSERT_EQ(TarviEnableDevice(1, 0), TARVI_OK);
            // The order matters to the fault tests further down: find the program, probe the
            // syntax, ask whether the daemon runs, ask whether it controls eth0, look up the
            // connection, disconnect. Each step runs only if the one before gave the answer it
            // needs.
            EXPECT_EQ(machine.commands(), (Commands{kDirNmcli, kProbe, c.running,
                                                    "nmcli dev status | grep eth0", c.uuid,
                                                    c.disconnect}));
            EXPECT_EQ(record->nm_state, 2u);
            // The UUID has to be noted before the disconnect, because the lookup finds nothing
            // once the connection is no longer active on the device. The "connection down" case of
            // the next test shows that.
            EXPECT_STREQ(record->nm_con_uuid, kUuid);
            EXPECT_EQ(Flags() & IFF_UP, 0u);
            EXPECT_EQ(machine.netmanager().device_state("eth0"), "unavailable");
            EXPECT_TRUE(log.has("Gateway route: use NetworkManager for interface eth0"));

            machine.clear_trace();
            const auto slept = machine.slept_us();
            ASSERT_EQ(TarviEnableDevice(1, 1), TARVI_OK);
            // The bring-up first asks whether NetworkManager has the device available, and so runs
            // the device status before the program listing. The status comes again when control is
            // checked. The syntax probe is missing because its answer is kept.
            EXPECT_EQ(machine.commands(),
                      (Commands{"nmcli dev status | grep eth0", kDirNmcli, c.running,
                                "nmcli dev status | grep eth0",
                                std::string("nmcli con up uuid ") + kUuid}));
            // With the device available and its carrier present, neither waiting loop sleeps.
            EXPECT_EQ(machine.slept_us(), slept);
            EXPECT_EQ(machine.netmanager().active_uuid("eth0"), kUuid);
            EXPECT_EQ(machine.netmanager().device_state("eth0"), "connected");
            EXPECT_EQ(record->nm_state, 0u);

            // A restart goes down and comes back the same way within one call.
            machine.clear_trace();
            ASSERT_EQ(TarviEnableDevice(1, 2), TARVI_OK);
            EXPECT_EQ(machine.commands().back(), std::string("nmcli con up uuid ") + kUuid);
            // Five commands down and five up. The first bring-down had six, but its syntax probe
            // is not repeated.
            EXPECT_EQ(machine.commands().size(), 10u);
            EXPECT_EQ(machine.netmanager().device_state("eth0"), "connected");
            EXPECT_EQ(record->nm_state, 0u);
            EXPECT_EQ(machine.open_descriptors(), 0);
        });
    }
}

// Each case lists all commands in order, so it also shows where the bring-down stopped and whether
// ifdown took over. A stopped daemon or an unmanaged device falls back to ifdown, while an
// unavailable device or a missing connection ends the call with TARVI_REBOOT_REQUIRED.
TEST_F(EnableDevice, NetworkManagerStatesThatStopTheBringDown) {
    struct Case {
        const char* what;
        bool running;
        bool managed;
        const char* connection_name;
        bool link;
        u32 status;
        Commands commands;
        const char* log;
        bool active = true;  // the connection is up on the device
    };
    // These three run in every case, because the program is present and each child starts without
    // a kept version answer.
    const Commands probes{kDirNmcli, kProbe, "nmcli -t -f running general status 2>/dev/null"};
    auto with = [&](Commands more) {
        Commands all = probes;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const Case cases[] = {
        {"daemon stopped", false, true, "System eth0", true, TARVI_OK, with({"ifdown eth0"}),
         "BringDownConnection: NetworkManager is not available/running\n"},
        {"unmanaged", true, false, "System eth0", true, TARVI_OK,
         with({"nmcli dev status | grep eth0", "ifdown eth0"}),
         "Gateway route: use ifdown/ifup for interface eth0"},
        {"unavailable", true, true, "System eth0", false, TARVI_REBOOT_REQUIRED,
         with({"nmcli dev status | grep eth0"}), "TarviEnableDevice(): BringDownConnection() failed"},
        // The connection is found by its device, whatever its name.
        {"connection not named after the interface", true, true, "Wired connection 1", true,
         TARVI_OK,
         with({"nmcli dev status | grep eth0", "nmcli -f uuid,DEVICE con show | grep eth0",
               "nmcli device disconnect eth0 2>&1"}),
         "Gateway route: use NetworkManager for interface eth0"},
        {"connection down", true, true, "System eth0", true, TARVI_REBOOT_REQUIRED,
         with({"nmcli dev status | grep eth0", "nmcli -f uuid,DEVICE con show | grep eth0"}),
         "BringDownConnection(): GetConUuidFromNetworkManager() failed", false},
    };
    // Lets the simulated ifdown really take eth0 down, which the two cases that fall back to it
    // need for TARVI_OK.
    machine.write_file("/etc/network/interfaces", "iface eth0 inet dhcp\n");
    AddGatewayRoute();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InChild(sim::Nmcli::New, [&] {
            // Without a link the simulated NetworkManager shows the device as unavailable. That
            // counts as a failure and not as "not controlled", so ifdown is not tried.
            machine.net().find("eth0")->ethtool.link_up = c.link;
            machine.net().publish();
            machine.netmanager().set_running(c.running);
            if (c.managed) {
                machine.netmanager().manage({kUuid, c.connection_name, "eth0"}, c.active);
            }
            LogCapture log;
            EXPECT_EQ(TarviEnableDevice(1, 0), c.status);
            EXPECT_EQ(machine.commands(), c.commands);
            EXPECT_TRUE(log.has(c.log)) << c.log;
            EXPECT_EQ(machine.open_descriptors(), 0);
        });
    }
}

// The commands filter with grep, and "grep eth1" lets the lines of eth10 through as well. The
// functions must therefore compare the whole device name in each line they get.
TEST_F(EnableDevice, NetworkManagerLinesOfAnotherDeviceAreNeverTaken) {
    // eth10 comes first in every listing, and its lines hold "eth1" too.
    const char* const kOtherUuid = "0a0b0c0d-1111-2222-3333-444455556666";
    machine.net().add(sim::Kr3("eth10", "02:1a:2b:3c:4d:60"));
    machine.net().add(sim::Kr3("eth1", "02:1a:2b:3c:4d:5f"));
    ADAPTER* eth1 = MakeAdapter({"eth1", 2});
    AppendAdapterList(eth1, &tarvi.phy_list.head, &tarvi.phy_list.tail);
    machine.netmanager().set_running(true);
    machine.netmanager().manage({kOtherUuid, "System eth10", "eth10"});
    for (sim::Nmcli syntax : {sim::Nmcli::New, sim::Nmcli::Old}) {
        SCOPED_TRACE(static_cast<int>(syntax));
        InChild(syntax, [&] {
            // Not managed: the connected eth10 says nothing about eth1.
            u8 controlled = 9;
            EXPECT_EQ(IfaceControlledByNM(eth1, &controlled), TARVI_OK);
            // The 9 set beforehand shows that 0 was really written and not just left in place.
            EXPECT_EQ(controlled, 0u);
            // Managed, with a connection of its own: eth1's and never eth10's is chosen.
            machine.netmanager().manage({kUuid, "System eth1", "eth1"});
            EXPECT_EQ(IfaceControlledByNM(eth1, &controlled), TARVI_OK);
            EXPECT_EQ(controlled, 1u);
            ASSERT_EQ(GetConUuidFromNetworkManager(eth1), TARVI_OK);
            EXPECT_STREQ(eth1->nm_con_uuid, kUuid);
            // An unavailable eth10 does not hold eth1 back.
            machine.net().find("eth10")->ethtool.link_up = false;
            machine.net().publish();
            machine.clear_trace();
            EXPECT_EQ(DevIsAvailForNetworkManager(eth1), TARVI_OK);
            // One status command means the device was accepted on the first look. Had the
            // unavailable eth10 line been taken, the call would have gone on polling.
            EXPECT_EQ(machine.commands(), Commands{"nmcli dev status | grep eth1"});
        });
    }
}

// NetworkManager already shows the device (disconnected) while its carrier is not back yet: the
// bring-up polls the running flag ten times, a second apart, and activates the connection only
// once the carrier is there.
TEST_F(EnableDevice, BringUpWaitsTenSecondsForTheCarrierBeforeActivating) {
    AddGatewayRoute();
    machine.netmanager().set_running(true);
    machine.netmanager().manage({kUuid, "System eth0", "eth0"});
    const std::string up = std::string("nmcli con up uuid ") + kUuid;
    struct Case {
        const char* what;
        std::uint64_t carrier_after_us;  // 0: never
        bool fail_activation;
        u32 status;
        std::uint64_t slept_us;
        bool activated;
    };
    // The sleeps come in whole seconds and stop as soon as the carrier is seen, so a carrier back
    // after 4'000'000 microseconds costs four sleeps and a missing one costs all ten.
    const Case cases[] = {
        {"no carrier", 0, false, TARVI_REBOOT_REQUIRED, 10'000'000, false},
        {"carrier after four seconds", 4'000'000, false, TARVI_OK, 4'000'000, true},
        {"activation cannot be run", 2'000'000, true, TARVI_REBOOT_REQUIRED, 2'000'000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InChild(sim::Nmcli::New, [&] {
            machine.net().publish();  // the files as this process has the machine, not the last child
            ASSERT_EQ(TarviEnableDevice(1, 0), TARVI_OK);
            sim::Interface& eth0 = *machine.net().find("eth0");
            eth0.ethtool.link_up = false;
            // With the link down the simulation would report "unavailable", and the bring-up would
            // already stop in DevIsAvailForNetworkManager. The fixed "disconnected" line gets it
            // past that step, so the sleeps counted here belong to the carrier wait alone.
            machine.on_command("nmcli dev status | grep eth0", [](sim::Machine&, std::string& out) {
                out = "eth0     ethernet  disconnected  --\n";
                return 0;
            });
            const auto slept = machine.slept_us();
            if (c.carrier_after_us != 0) {
                // The time is counted from the sleep total before the bring-up, as the machine's
                // count runs on over the whole process.
                machine.when_slept(slept + c.carrier_after_us, [&] {
                    eth0.ethtool.link_up = true;
                    machine.net().publish();
                    // Armed at the moment the carrier returns, so the next command, the
                    // activation, is the one that cannot run.
                    if (c.fail_activation) FailNextCommand();
                });
            }
            machine.clear_trace();
            LogCapture log;
            EXPECT_EQ(TarviEnableDevice(1, 1), c.status);
            EXPECT_EQ(machine.slept_us() - slept, c.slept_us);
            // One entry per sleep: 10'000'000 / 1'000'000 gives ten entries of "1000000". A single
            // long sleep with the same total would fail here.
            EXPECT_EQ(machine.trace_of("sleep"),
                      std::vector<std::string>(c.slept_us / 1'000'000, "1000000"));
            const auto& run = machine.commands();
            // A command whose pipe could not be opened is not recorded, so the third case counts 0
            // just as the first does.
            EXPECT_EQ(std::count(run.begin(), run.end(), up), c.activated ? 1 : 0);
            EXPECT_EQ(machine.netmanager().active_uuid("eth0"), c.activated ? kUuid : "");
            // The same line is logged whether the carrier stayed away or the activation could not
            // be run.
            EXPECT_EQ(log.has("BringUpConnection(): ExecCmdStr() failed"), !c.activated);
            EXPECT_EQ(record->nm_state, 0u);
            EXPECT_EQ(machine.open_descriptors(), 0);
        });
    }
}

// nmcli's disconnect answer decides: nothing or "disconnected" is done, anything else is 201
// and the interface stays as it was.
TEST_F(EnableDevice, DisconnectAnswersOtherThanDisconnectedStopTheBringDown) {
    AddGatewayRoute();
    machine.netmanager().set_running(true);
    machine.netmanager().manage({kUuid, "System eth0", "eth0"});
    struct Case {
        sim::Nmcli syntax;
        const char* command;
        const char* answer;
        u32 status;
    };
    // The word "disconnected" is enough wherever it stands, even in a line that starts with
    // "Error:", since the device is then in the wanted state. An empty answer counts as done in
    // the new syntax only. The old command has no 2>&1, so what nmcli writes to its error output
    // is not part of the answer, and an empty one gives TARVI_REBOOT_REQUIRED.
    const Case cases[] = {
        {sim::Nmcli::New, "nmcli device disconnect eth0 2>&1", "", TARVI_OK},
        {sim::Nmcli::New, "nmcli device disconnect eth0 2>&1",
         "Device 'eth0' successfully disconnected.\n", TARVI_OK},
        {sim::Nmcli::New, "nmcli device disconnect eth0 2>&1",
         "Error: Device 'eth0' is not active (disconnected).\n",
         TARVI_OK},
        {sim::Nmcli::New, "nmcli device disconnect eth0 2>&1", "Error: not authorized.\n",
         TARVI_REBOOT_REQUIRED},
        {sim::Nmcli::Old, "nmcli dev disconnect iface eth0", "", TARVI_REBOOT_REQUIRED},
        {sim::Nmcli::Old, "nmcli dev disconnect iface eth0", "Error: timed out.\n",
         TARVI_REBOOT_REQUIRED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        InChild(c.syntax, [&] {
            machine.net().publish();  // the files as this process has the machine, not the last child
            machine.on_command(c.command, [&c](sim::Machine&, std::string& out) {
                out = c.answer;
                return 0;
            });
            LogCapture log;
            EXPECT_EQ(TarviEnableDevice(1, 0), c.status);
            ASSERT_FALSE(machine.commands().empty());
            // Whatever the answer, no further command follows. A refused disconnect does not fall
            // back to ifdown.
            EXPECT_EQ(machine.commands().back(), c.command);
            if (c.status == TARVI_OK) {
                EXPECT_EQ(record->nm_state, 2u);
                // The handler does not touch the interface, so IFF_UP was cleared by the
                // bring-down itself after it had accepted the answer.
                EXPECT_EQ(Flags() & IFF_UP, 0u);
            } else {
                EXPECT_TRUE(log.has("DisconDevFromNetworkManager(): Device is not disconnected "
                                    "from NetworkManager"));
                EXPECT_EQ(record->nm_state, 0u);
                // The answer is judged before the flags are changed, which is why a refusal leaves
                // the interface up.
                EXPECT_EQ(Flags() & IFF_UP, static_cast<unsigned>(IFF_UP));
            }
        });
    }
}

// Without a gateway route a restart only switches the flags and keeps what an earlier
// bring-down through NetworkManager noted.
TEST_F(EnableDevice, RestartWithoutGatewayRouteKeepsTheNoteOfAnEarlierBringDown) {
    // Sets by hand what a bring-down through NetworkManager would have left behind, so no child
    // process or nmcli is needed.
    record->nm_state = 2;
    std::snprintf(record->nm_con_uuid, sizeof record->nm_con_uuid, "%s", kUuid);
    ASSERT_EQ(TarviEnableDevice(1, 2), TARVI_OK);
    EXPECT_TRUE(machine.commands().empty());
    EXPECT_EQ(record->nm_state, 2u);
    EXPECT_EQ(Flags() & IFF_UP, static_cast<unsigned>(IFF_UP));
    // Mode 0 clears the note even on the flag path, unlike the restart above. A stale 2 would
    // otherwise send a later bring-up to a connection that this bring-down did not disconnect.
    ASSERT_EQ(TarviEnableDevice(1, 0), TARVI_OK);
    EXPECT_EQ(record->nm_state, 0u) << "a bring-down starts afresh";
}

// Every step stops at its first failed command or flag request, with 201 and its own line.
TEST_F(EnableDevice, EachStepStopsAtAFailedCommandOrFlagRequest) {
    AddGatewayRoute();
    const std::string status_cmd = "nmcli -t -f running general status 2>/dev/null";
    const std::string dev_status = "nmcli dev status | grep eth0";
    const std::string uuid_cmd = "nmcli -f uuid,DEVICE con show | grep eth0";
    struct Case {
        const char* what;
        u32 mode;
        u32 nm_state;  // before the call
        // Run after the common setup in the child, so that the setup itself does not use up the
        // fault.
        std::function<void()> fault;
        const char* log;
        // False only where the flags fail after the disconnect: NetworkManager has then already
        // let go of the device, and the call does not connect it again.
        bool connected_after = true;  // NetworkManager still has the connection active
        // The default 0 fits the bring-up cases too, though they start with 2, because a failed
        // bring-up drops the note.
        u32 nm_state_after = 0;       // as before the call, unless named
    };
    // The failure stays set on the interface and hits each such request. With SIOCSIFFLAGS the
    // reads still work, so the check on entry passes and the first attempt to change the flags
    // fails.
    auto fail_flags = [this](const char* request) {
        return [this, request] { machine.net().find("eth0")->fail[request] = EIO; };
    };
    // The prepared answers must be ones the code accepts, or it would leave the path before the
    // broken step. "g[eneral]" matches the probe's pattern and selects the new syntax, "running"
    // passes the daemon check, "connected" marks eth0 as controlled, and the UUID line supplies
    // the connection to disconnect.
    const Case cases[] = {
        // A probe that cannot run counts as NetworkManager not running: ifdown takes over (and
        // leaves the interface up here, for want of a distribution file).
        {"program listing", 0, 0, [this] { FailNextCommand(); },
         "IsNmcliAvailable(): ExecCmdStr() failed", true, NM_STATE_IFDOWN},
        {"running state", 0, 0, [&] { FailCommandAfter(kProbe, "  g[eneral]  status\n"); },
         "IsNetworkManagerRunning(): ExecCmdStr() failed", true, NM_STATE_IFDOWN},
        {"device status", 0, 0, [&] { FailCommandAfter(status_cmd, "running\n"); },
         "IfaceControlledByNM(): ExecCmdStr() failed"},
        {"connection list", 0, 0,
         [&] { FailCommandAfter(dev_status, "eth0  ethernet  connected  System eth0\n"); },
         "GetConUuidFromNetworkManager(): ExecCmdStr() failed"},
        {"disconnect", 0, 0,
         [&] { FailCommandAfter(uuid_cmd, std::string(kUuid) + "  eth0\n"); },
         "DisconDevFromNetworkManager(): ExecCmdStr() failed"},
        {"flags after the disconnect", 0, 0, fail_flags("SIOCSIFFLAGS"),
         "BringDownConnection(): ClrIfFlags() failed", false},
        // A failed bring-up forgets how the interface went down.
        {"flags before the bring-up", 1, 2, fail_flags("SIOCSIFFLAGS"),
         "BringUpConnection() eth0: SefIfFlags() failed"},
        {"availability", 1, 2, [this] { FailNextCommand(); },
         "DevIsAvailForNetworkManager(): ExecCmdStr() failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InChild(sim::Nmcli::New, [&] {
            machine.net().publish();  // the files as this process has the machine, not the last child
            machine.netmanager().set_running(true);
            machine.netmanager().manage({kUuid, "System eth0", "eth0"});
            // The bring-up cases start with 2, as if NetworkManager had taken the interface down.
            // Together with the UUID below this sends them the NetworkManager way.
            record->nm_state = c.nm_state;
            std::snprintf(record->nm_con_uuid, sizeof record->nm_con_uuid, "%s", kUuid);
            c.fault();
            LogCapture log;
            EXPECT_EQ(TarviEnableDevice(1, c.mode), TARVI_REBOOT_REQUIRED);
            EXPECT_TRUE(log.has(c.log)) << log.text();
            EXPECT_EQ(machine.netmanager().active_uuid("eth0"), c.connected_after ? kUuid : "");
            EXPECT_EQ(record->nm_state, c.nm_state_after);
            EXPECT_EQ(machine.open_descriptors(), 0);
        });
    }
}

// The same on the ifdown/ifup way (no NetworkManager).
TEST_F(EnableDevice, IfdownAndIfupStopAtAFailedCommandOrFlagRequest) {
    machine.set_nmcli(sim::Nmcli::Missing);
    machine.write_file("/etc/network/interfaces", "auto eth0\niface eth0 inet dhcp\n");
    AddGatewayRoute();
    struct Case {
        const char* what;
        u32 mode;
        std::function<void()> fault;
        const char* log;
    };
    const Case cases[] = {
        {"ifdown", 0, [&] { FailCommandAfter(kDirNmcli, ""); },
         "BringDownConnection(): ExecCmdStr() failed"},
        {"flags after ifdown", 0,
         [&] {
             // The fault is set only while ifdown runs. Set earlier, it would already fail the
             // SIOCGIFFLAGS made on entry, and the call would never reach ifdown.
             machine.on_command("ifdown eth0", [](sim::Machine& m, std::string&) {
                 m.net().find("eth0")->fail["SIOCGIFFLAGS"] = EIO;
                 return 0;
             });
         },
         "TarviEnableDevice(): GetIfFlags() failed or IFF_UP is set, Interface is NOT down"},
        {"ifup", 1, [&] { FailCommandAfter(kDirNmcli, ""); },
         "BringUpConnection(): ExecCmdStr() failed"},
        {"flags after ifup", 1,
         [&] {
             // Set during ifup for the same reason as above. The failed read ends the bring-up
             // with its own message.
             machine.on_command("ifup eth0", [](sim::Machine& m, std::string&) {
                 m.net().find("eth0")->fail["SIOCGIFFLAGS"] = EIO;
                 return 0;
             });
         },
         "BringUpConnection(): GetIfFlags() failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // InChild sets the syntax again, so Missing has to be passed here too or nmcli would be
        // back in the child.
        InChild(sim::Nmcli::Missing, [&] {
            machine.net().publish();  // the files as this process has the machine, not the last child
            // The note 1 makes mode 1 use ifup. The interface is in fact still up, which does not
            // matter because the faults strike before its state is judged.
            record->nm_state = c.mode == 1 ? 1 : 0;  // brought down by ifdown before
            c.fault();
            LogCapture log;
            EXPECT_EQ(TarviEnableDevice(1, c.mode), TARVI_REBOOT_REQUIRED);
            EXPECT_TRUE(log.has(c.log)) << log.text();
            EXPECT_EQ(machine.open_descriptors(), 0);
        });
    }
}

// The wait for the device, as opposed to the wait for the carrier tested above: here the status
// itself stays "unavailable".
TEST_F(EnableDevice, BringUpWaitsTenSecondsForNetworkManagerToSeeTheDevice) {
    AddGatewayRoute();
    machine.netmanager().set_running(true);
    machine.netmanager().manage({kUuid, "System eth0", "eth0"});
    InChild(sim::Nmcli::New, [&] {
        ASSERT_EQ(TarviEnableDevice(1, 0), TARVI_OK);
        machine.net().find("eth0")->ethtool.link_up = false;  // the cable was pulled meanwhile
        machine.clear_trace();
        LogCapture log;
        const auto slept = machine.slept_us();
        EXPECT_EQ(TarviEnableDevice(1, 1), TARVI_REBOOT_REQUIRED);
        // Five looks at the status in ten seconds come to two seconds per look. No other command
        // follows, so the activation is not attempted.
        EXPECT_EQ(machine.commands(), Commands(5, "nmcli dev status | grep eth0"));
        EXPECT_EQ(machine.slept_us() - slept, 10000000u);
        // The bring-up sets IFF_UP before it waits for NetworkManager, and a failure does not take
        // it back.
        EXPECT_EQ(Flags() & IFF_UP, static_cast<unsigned>(IFF_UP));
        EXPECT_TRUE(log.has("DevIsAvailForNetworkManager(): NetworkManager failed to control device"));
        EXPECT_TRUE(log.has("BringUpConnection(): device is not available for NetworkManager"));
        EXPECT_EQ(record->nm_state, 0u);
        EXPECT_EQ(machine.open_descriptors(), 0);
    });
}

// The refusals depend on the adapter's type and on the pair of booted and path bits, and they must
// come before anything is touched.
TEST_F(EnableDevice, BootDevicesAndChildrenAreRefused) {
    struct Case {
        u32 nic_type;
        u32 flags;
        u32 status;
        const char* log;
    };
    // For the plain types the booted bit or the FBFT bit alone is enough. An iSCSI child is
    // refused as a boot device with booted plus BIFT, an FCoE child with FBFT. With other bits the
    // children are still refused, but as TARVI_NOT_SUPPORTED.
    const Case cases[] = {
        {NIC_TYPE_8311, BOOT_FLAG_BOOTED, TARVI_BOOT_DEVICE,
         "TarviEnableDevice() can not change status on boot devices (Fluxline eth0)\r\n"},
        {NIC_TYPE_8364, BOOT_FLAG_FBFT, TARVI_BOOT_DEVICE,
         "TarviEnableDevice() can not change status on boot devices (Fluxline eth0)\r\n"},
        {NIC_TYPE_83620, BOOT_FLAG_BOOTED | BOOT_FLAG_IBFT, TARVI_BOOT_DEVICE,
         "TarviEnableDevice() can not change status on boot devices (Fluxline eth0)\r\n"},
        {NIC_TYPE_ISCSI, BOOT_FLAG_BOOTED | BOOT_FLAG_BIFT, TARVI_OFFLOAD_BOOT_DEVICE,
         "TarviEnableDevice() can not change status on iSCSI boot HBA devices (Fluxline "
         "eth0)\r\n"},
        {NIC_TYPE_ISCSI, BOOT_FLAG_BOOTED, TARVI_NOT_SUPPORTED, "Enter TarviEnableDevice()"},
        {NIC_TYPE_FCOE, BOOT_FLAG_FBFT, TARVI_OFFLOAD_BOOT_DEVICE,
         "TarviEnableDevice() can not change status on FCoE boot HBA devices (Fluxline eth0)\r\n"},
        {NIC_TYPE_FCOE, BOOT_FLAG_BOOTED | BOOT_FLAG_BIFT, TARVI_NOT_SUPPORTED,
         "Enter TarviEnableDevice()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        // A child carries no boot bits of its own here: it answers with its parent's.
        const bool child = c.nic_type == NIC_TYPE_ISCSI || c.nic_type == NIC_TYPE_FCOE;
        // The bits go on the parent in every case. A child reaches them through pL2Adapter.
        record->supported_flag = c.flags;
        ADAPTER* target = record;
        if (child) {
            target = MakeAdapter({"eth0", 50});
            target->adapter.nic_type = c.nic_type;
            target->pL2Adapter = record;
            std::snprintf(target->adapter.title, sizeof target->adapter.title, "Fluxline eth0");
            // A child has to be in the list of its own type, from which its handle 50 is looked
            // up.
            ADAPTER_LIST& list = c.nic_type == NIC_TYPE_ISCSI ? tarvi.iscsi_list : tarvi.fcoe_list;
            AppendAdapterList(target, &list.head, &list.tail);
        } else {
            record->adapter.nic_type = c.nic_type;
        }
        machine.clear_trace();
        LogCapture log;
        EXPECT_EQ(TarviEnableDevice(target->handle, 0), c.status);
        EXPECT_TRUE(log.has(c.log));
        // No socket was opened, so the refusal came before the first flag request.
        EXPECT_TRUE(machine.trace_of("socket").empty());
        EXPECT_TRUE(machine.commands().empty());
        EXPECT_EQ(Flags() & IFF_UP, static_cast<unsigned>(IFF_UP));
        if (child) {
            // Each child uses handle 50, so one left over from an earlier case could be found in
            // place of the new one. Resetting the list also drops the pointers to the freed
            // entries.
            for (ADAPTER_LIST* l : {&tarvi.iscsi_list, &tarvi.fcoe_list}) {
                FreeAdapterList(l->head);
                *l = {};
            }
        }
    }
    // A path bit without the booted bit makes no boot device: the interface is switched.
    record->adapter.nic_type = NIC_TYPE_8311;
    // Compare the 83620 case, where the same path bit together with the booted bit is refused.
    record->supported_flag = BOOT_FLAG_IBFT;
    EXPECT_EQ(TarviEnableDevice(1, 2), TARVI_OK);
}

// Besides the status of each failure this fixes the order of the checks, since callers see only
// the first one that fails.
TEST_F(EnableDevice, FrameAndRequestFailures) {
    LogCapture log;
    EXPECT_EQ(TarviEnableDevice(99, 0), TARVI_INVALID_HANDLE);
    EXPECT_TRUE(log.has("TarviEnableDevice(): invalid adapter handle"));
    EXPECT_EQ(TarviEnableDevice(1, 3), TARVI_INVALID_PARAMETER);
    EXPECT_TRUE(log.has("TarviEnableDevice() invalid parameter"));

    machine.inject("socket", EMFILE);
    EXPECT_EQ(TarviEnableDevice(1, 0), TARVI_DRIVER_IO_FAILED);
    EXPECT_TRUE(log.has("TarviEnableDevice() socket() failed! Too many open files"));

    AppendAdapterList(MakeAdapter({"eth7", 7}), &tarvi.phy_list.head, &tarvi.phy_list.tail);
    // Both the interface and the mode are wrong here. The I/O error wins because the flags are
    // read on entry, before the mode is looked at.
    EXPECT_EQ(TarviEnableDevice(7, 3), TARVI_DRIVER_IO_FAILED);  // the check comes first
    EXPECT_TRUE(log.has("TarviEnableDevice() eth7: ioctl failed: No such device"));

    // Same interface name, but another handle and the driver name "vfx2", which is what gets it
    // refused.
    ADAPTER* old = MakeAdapter({"eth0", 8, "vfx2"});
    AppendAdapterList(old, &tarvi.phy_list.head, &tarvi.phy_list.tail);
    EXPECT_EQ(TarviEnableDevice(8, 0), TARVI_NOT_SUPPORTED_DRV);
    EXPECT_TRUE(log.has("TarviEnableDevice() return TARVI_NOT_SUPPORTED_DRV"));

    // Reads still succeed, so the entry check passes and only the change fails. The fault stays in
    // place and serves both calls below.
    machine.net().find("eth0")->fail["SIOCSIFFLAGS"] = EPERM;
    EXPECT_EQ(TarviEnableDevice(1, 1), TARVI_REBOOT_REQUIRED);
    EXPECT_TRUE(log.has("TarviEnableDevice() eth0: SefIfFlags() failed"));
    EXPECT_EQ(TarviEnableDevice(1, 0), TARVI_REBOOT_REQUIRED);
    EXPECT_TRUE(log.has("TarviEnableDevice(): ClrIfFlags() failed"));
    EXPECT_EQ(machine.open_descriptors(), 0);

    {
        // The call is made while this object exists, with a handle and mode that worked before, so
        // the missing initialisation alone explains the answer.
        const support::NotInitialised not_yet;
        EXPECT_EQ(TarviEnableDevice(1, 0), TARVI_TARVI_NOT_INITIALIZED);
        EXPECT_TRUE(log.has("TarviEnableDevice() return TARVI_TARVI_NOT_INITIALIZED"));
    }
}

// A shell would run "id" while expanding this name. The listing does not carry the name and still
// runs, while the ifdown command is refused before it starts and is reported like any command that
// cannot be run.
TEST_F(EnableDevice, AnUnsafeNameRunsNoCommandThatCarriesIt) {
    machine.set_nmcli(sim::Nmcli::Missing);
    sim::Interface odd = sim::Kr3("e$(id)", "02:1a:2b:3c:4d:5f");
    odd.ipv4 = sim::Ipv4Config{"10.1.0.2", "255.255.0.0", "", ""};
    machine.net().add(odd);
    AddGatewayRoute("e$(id)");
    AppendAdapterList(MakeAdapter({"e$(id)", 5}), &tarvi.phy_list.head, &tarvi.phy_list.tail);
    LogCapture log;
    EXPECT_EQ(TarviEnableDevice(5, 0), TARVI_REBOOT_REQUIRED);
    EXPECT_EQ(machine.commands(), Commands{kDirNmcli});
    EXPECT_TRUE(log.has("BringDownConnection(): ExecCmdStr() failed"));
    EXPECT_EQ(Flags("e$(id)") & IFF_UP, static_cast<unsigned>(IFF_UP));
}

// The route is added first, so that the command way would be taken if the file could be read.
// Without it the call falls back to the flags and still succeeds.
TEST_F(EnableDevice, RouteFileMissingCountsAsNoGatewayRoute) {
    AddGatewayRoute();
    machine.remove("/proc/net/route");
    LogCapture log;
    ASSERT_EQ(TarviEnableDevice(1, 0), TARVI_OK);
    EXPECT_TRUE(machine.commands().empty());
    EXPECT_EQ(Flags() & IFF_UP, 0u);
    EXPECT_TRUE(log.has("INET (IPv4) not configured in this system.\n"));
    EXPECT_TRUE(log.has("TarviEnableDevice(): checkGatewayRoute() failed"));
}

// The flags word needs 0x1 (up) and 0x2 (gateway) together: 0001 and 0002 do not count, 0003 does.
// The addresses are in the byte order of a little-endian host, so 0101A8C0 is 192.168.1.1.
TEST(CheckGatewayRoute, CountsOnlyUpGatewayRoutesOfTheInterface) {
    sim::Machine m;
    // The kernel's layout: a header, then destination, gateway and mask as hexadecimal words.
    m.write_file("/proc/net/route",
                 "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                 "eth0\t000AA8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
                 "eth1\t00000000\t010AA8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n"
                 "eth2\t00000000\t010AA8C0\t0003\t0\t0\t0\t00000000\n"
                 "eth3\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                 "eth30\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n");
    struct Case {
        const char* name;
        u32 gateway;
    };
    // eth1's gateway route is not up; eth2's line lacks fields.
    const Case cases[] = {{"eth0", 0}, {"eth1", 0}, {"eth2", 0}, {"eth3", 1}, {"Iface", 0}};
    // "Iface" is the first word of the header line, which must not be read as an interface.
    for (const Case& c : cases) {
        // Starts at 7 so that an answer of 0 is seen to be written by the call.
        u32 gateway = 7;
        // The return value says that the table was read, not that a route was found, so it is 1 in
        // every case here.
        EXPECT_EQ(checkGatewayRoute(c.name, &gateway), 1) << c.name;
        EXPECT_EQ(gateway, c.gateway) << c.name;
    }
    LogCapture log;
    u32 gateway = 0;
    EXPECT_EQ(checkGatewayRoute("eth3", &gateway), 1);
    EXPECT_TRUE(log.has("Iface = eth3, Dest = 00000000, Gate = 0101A8C0, Mask = 00000000, "
                        "Flags = 0x3\n"));
    EXPECT_TRUE(log.has("checkGatewayRoute: exit, gateway_route = 0x1\n"));
    EXPECT_EQ(m.open_descriptors(), 0);
}

}  // namespace
