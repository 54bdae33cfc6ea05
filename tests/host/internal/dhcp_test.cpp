// The DHCP lease probe against the real programs: dnsmasq serving in one private network
// namespace, ISC dhclient in another joined to it by a veth, and the probe and the TCP/IP
// refresh reading what the client wrote. The client's lease directory is a private tmpfs, so
// the machine's own leases are neither read nor touched. Skipped where either program is
// missing or namespaces are not allowed.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "frame/adapter.h"
#include "inventory/dhcp.h"
#include "inventory/ipconfig.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kLeaseDir = "/var/lib/dhcp";

bool Installed(const std::string& program) {
    const std::string probe = "command -v " + program + " >/dev/null 2>&1 || test -x /usr/sbin/" +
                              program;
    return std::system(probe.c_str()) == 0;
}

std::string Text(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The address the server handed out: the third word of its lease line.
std::string ServerLease(const fs::path& leases) {
    std::istringstream in(Text(leases));
    std::string expiry, mac, ip;
    in >> expiry >> mac >> ip;
    return ip;
}

// Takes the leased address on and off the interface, and does nothing else (no resolver, no
// routes, no hooks).
constexpr const char* kClientScript =
    "#!/bin/sh\n"
    "case \"$reason\" in\n"
    "BOUND|RENEW|REBIND|REBOOT)\n"
    "    ip addr replace \"$new_ip_address/$new_subnet_mask\" dev \"$interface\" ;;\n"
    "RELEASE|EXPIRE|STOP)\n"
    "    [ -z \"$old_ip_address\" ] ||\n"
    "        ip addr del \"$old_ip_address/$old_subnet_mask\" dev \"$interface\" ;;\n"
    "esac\n"
    "exit 0\n";

// The server's side: a network namespace of its own, told on `go` that its end of the veth is
// there, then dnsmasq in the foreground. Answers the process id.
pid_t StartServer(const fs::path& dir, int ready, int go) {
    const std::string leases = "--dhcp-leasefile=" + (dir / "dnsmasq.leases").string();
    const std::string pid_file = "--pid-file=" + (dir / "dnsmasq.pid").string();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    char mark = unshare(CLONE_NEWNET) == 0 ? 'r' : 'n';
    (void)!write(ready, &mark, 1);
    if (mark != 'r' || read(go, &mark, 1) != 1) _exit(1);
    if (!Run("ip link set lo up && ip addr add 10.77.0.1/24 dev s0 && ip link set s0 up")) _exit(2);
    execlp("dnsmasq", "dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--port=0",
           "--interface=s0", "--bind-interfaces",
           "--dhcp-range=10.77.0.50,10.77.0.60,255.255.255.0,120s", leases.c_str(),
           pid_file.c_str(), "--log-facility=/dev/null", static_cast<char*>(nullptr));
    _exit(127);
}

// Everything the client side does, inside its own network and mount namespaces.
void ClientSide(const fs::path& dir, const std::string& lease_file) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // the client's daemon stays our child
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t server = StartServer(dir, ready[1], go[0]);
    ASSERT_GT(server, 0);
    char mark = 0;
    ASSERT_EQ(read(ready[0], &mark, 1), 1);
    ASSERT_EQ(mark, 'r') << "the server's namespace";
    EXPECT_TRUE(Run("ip link set lo up && ip link add dc0 type veth peer name s0 netns " +
                    std::to_string(server) + " && ip link set dc0 up"));
    ASSERT_EQ(write(go[1], "g", 1), 1);

    std::ofstream(dir / "dhclient.conf") << "timeout 30;\n";
    std::ofstream(dir / "script") << kClientScript;
    fs::permissions(dir / "script", fs::perms::owner_all);
    const std::string client = "dhclient -cf " + (dir / "dhclient.conf").string() + " -sf " +
                               (dir / "script").string() + " -lf " + lease_file + " -pf " +
                               (dir / "dhclient.pid").string();

    ADAPTER a{};
    std::snprintf(a.service_name, sizeof a.service_name, "%s", "dc0");
    std::string leased;
    if (Run(client + " -1 dc0")) {
        leased = ServerLease(dir / "dnsmasq.leases");
        EXPECT_FALSE(leased.empty()) << Text(dir / "dnsmasq.leases");
        EXPECT_NE(Text(lease_file).find("fixed-address " + leased + ";"), std::string::npos);

        // The refresh reads the address; the next one finds its lease from it.
        (void)ReadTcpipInfoNET(&a);
        EXPECT_EQ(std::string(a.adapter.ip_address), leased);
        EXPECT_EQ(a.adapter.dhcp_enabled, 0u) << "no address was known before this refresh";
        (void)ReadTcpipInfoNET(&a);
        EXPECT_EQ(a.adapter.dhcp_enabled, 1u);
        EXPECT_EQ(IsUsingDHCP("dc0", leased.c_str()), 1);
        EXPECT_EQ(IsUsingDHCP("dc", leased.c_str()), 0);
        EXPECT_EQ(IsUsingDHCP("dc0", "10.77.0.1"), 0);

        const pid_t daemon = std::atoi(Text(dir / "dhclient.pid").c_str());
        EXPECT_TRUE(Run(client + " -r dc0"));
        EXPECT_EQ(IsUsingDHCP("dc0", leased.c_str()), 0) << Text(lease_file);
        (void)ReadTcpipInfoNET(&a);
        EXPECT_EQ(a.adapter.dhcp_enabled, 0u);
        EXPECT_STREQ(a.adapter.ip_address, "0.0.0.0");

        // The release stops the client's daemon; it must not outlive the test either way.
        for (int i = 0; i < 50 && daemon > 0 && waitpid(daemon, nullptr, WNOHANG) == 0; ++i) {
            usleep(100000);
        }
        if (daemon > 0 && kill(daemon, 0) == 0) {
            ADD_FAILURE() << "dhclient " << daemon << " still runs after its release";
            kill(daemon, SIGTERM);
        }
    } else {
        ADD_FAILURE() << "dhclient got no lease from dnsmasq";
    }
    kill(server, SIGTERM);
    EXPECT_EQ(waitpid(server, nullptr, 0), server);
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// Runs the client side in a child process with private network and mount namespaces; false
// when this machine does not allow them.
bool InClientNamespaces(const std::string& lease_file) {
    int pipefd[2];
    EXPECT_EQ(pipe(pipefd), 0);
    const pid_t pid = fork();
    EXPECT_GE(pid, 0);
    if (pid == 0) {
        close(pipefd[0]);
        // A private copy of the mounts, with a tmpfs over the lease directory.
        if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", kLeaseDir, "tmpfs", 0, "mode=0755") != 0) {
            (void)!write(pipefd[1], "S", 1);
            _exit(0);
        }
        char dir[] = "/tmp/tarvi-dhcp-XXXXXX";
        if (mkdtemp(dir) == nullptr || chdir(dir) != 0) _exit(3);
        ClientSide(dir, lease_file);
        (void)!chdir("/");
        fs::remove_all(dir);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    close(pipefd[1]);
    char mark = 0;
    const bool skipped = read(pipefd[0], &mark, 1) == 1 && mark == 'S';
    close(pipefd[0]);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    if (skipped) return false;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << lease_file;
    return true;
}

}  // namespace

TEST(HostDhcp, TheLiveLeaseAndItsReleaseAsTheRealClientWritesThem) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
    for (const char* program : {"dnsmasq", "dhclient"}) {
        if (!Installed(program)) GTEST_SKIP() << program << " is not installed";
    }
    if (!fs::is_directory(kLeaseDir)) GTEST_SKIP() << "dhclient's lease directory is missing";
    // The client's own default file on Debian, and the one Debian's interface scripts name.
    for (const char* lease_file :
         {"/var/lib/dhcp/dhclient.leases", "/var/lib/dhcp/dhclient.dc0.leases"}) {
        if (!InClientNamespaces(lease_file)) {
            GTEST_SKIP() << "private network and mount namespaces are not allowed here";
        }
    }
}
