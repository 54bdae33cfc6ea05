// The discovery code linked with the Linux seam, on the real kernel, in a private network
// namespace with veth and tap interfaces: none of them is PCI-backed, so the registry finds no
// adapter, and the IP probes answer from the real commands and procfs files.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "frame/adapter.h"
#include "frame/registry.h"
#include "inventory/ifi.h"
#include "inventory/ipconfig.h"
#include "offload/sriov.h"

namespace {

namespace fs = std::filesystem;

// The transmit and receive bytes and packets of an interface in /proc/net/dev.
bool ProcCounters(const char* name, u64 (&tx)[2], u64 (&rx)[2]) {
    FILE* f = std::fopen("/proc/net/dev", "r");
    if (f == nullptr) return false;
    char line[512];
    bool found = false;
    // The colon ends the name, so "v0" does not match a line that starts with "v01:".
    const std::string key = std::string(name) + ":";
    while (!found && std::fgets(line, sizeof line, f) != nullptr) {
        const char* p = line;
        while (*p == ' ') ++p;
        if (std::strncmp(p, key.c_str(), key.size()) != 0) continue;
        unsigned long long v[10] = {};
        // Eight receive columns come before the transmit ones, so v[0] and v[1] are received bytes
        // and packets, and v[8] and v[9] are the sent ones. A line with fewer than ten numbers
        // does not count as found.
        found = std::sscanf(p + key.size(), "%llu %llu %llu %llu %llu %llu %llu %llu %llu %llu",
                            &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8],
                            &v[9]) == 10;
        rx[0] = v[0];
        rx[1] = v[1];
        tx[0] = v[8];
        tx[1] = v[9];
    }
    std::fclose(f);
    return found;
}

// The directory iterator's own descriptor is counted too. It is open in every reading, so two
// counts still compare equal when nothing leaked.
int OpenDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Answers an empty string when the command cannot be started. The exit status is dropped, so a
// failing command simply yields whatever it printed to standard output.
std::string CommandOutput(const char* cmd) {
    std::string out;
    FILE* p = ::popen(cmd, "r");
    if (p == nullptr) return out;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

// Runs the body in a child process inside a new network namespace and a scratch directory;
// skips when this machine does not allow that (not root, no namespaces).
template <class Body>
void InNamespace(Body body) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    // The pipe tells a skip apart from a result: the child writes 'S' when the setup is refused,
    // and otherwise lets the pipe close without a byte.
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(pipefd[0]);
        if (unshare(CLONE_NEWNET) != 0) {
            (void)!write(pipefd[1], "S", 1);
            _exit(0);
        }
        // The scratch directory starts empty and becomes the working directory, which lets a body
        // check that the code under test wrote no file there.
        char dir[] = "/tmp/tarvi-netns-XXXXXX";
        if (mkdtemp(dir) == nullptr || chdir(dir) != 0) _exit(3);
        int rc = std::system(
            "ip link set lo up && ip link add v0 type veth peer name v1 && ip link set v0 up && "
            "ip addr add 10.9.8.7/24 dev v0 && ip route add default via 10.9.8.1 dev v0 && "
            "ip tuntap add dev tap0 mode tap");
        if (rc != 0) {
            (void)!write(pipefd[1], "S", 1);
            _exit(0);
        }
        body();
        fs::remove_all(dir);
        // Failures are recorded only in the child's memory, so the exit status carries them to the
        // parent. _exit also keeps the child from going on with the remaining tests or running
        // exit handlers inherited from the parent.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    // The parent must drop its own write end first; otherwise the read below would never see end
    // of file when the child writes nothing.
    close(pipefd[1]);
    char mark = 0;
    bool skipped = read(pipefd[0], &mark, 1) == 1 && mark == 'S';
    close(pipefd[0]);
    int status = 0;
    // The child is reaped before the skip is reported, so a skipped test leaves no zombie.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (skipped) GTEST_SKIP() << "network namespaces or ip(8) not available";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

TEST(HostNamespace, TheUpTestFollowsTheRealFlags) {
    InNamespace([] {
        // Starts at a value that is neither answer, so the first check proves that the call wrote
        // it.
        u32 up = 7;
        EXPECT_EQ(GetIfconfigInfo("v0", &up), 0);
        EXPECT_EQ(up, 1u);
        // The setup raises only v0; its peer v1 and tap0 stay down.
        EXPECT_EQ(GetIfconfigInfo("v1", &up), 0);
        EXPECT_EQ(up, 0u);
        EXPECT_EQ(GetIfconfigInfo("tap0", &up), 0);
        EXPECT_EQ(up, 0u);
        // A missing interface also returns 0 with the flag cleared, so the return value does not
        // tell absent from down.
        EXPECT_EQ(GetIfconfigInfo("nosuch0", &up), 0);
        EXPECT_EQ(up, 0u);
    });
}

TEST(HostNamespace, NoInterfaceOfTheNamespaceIsAPhysicalAdapter) {
    InNamespace([] {
        int before = OpenDescriptors();
        IFI_INFO* list = GetAllNetInfo();
        EXPECT_EQ(list, nullptr) << "veth, tap and loopback are not PCI-backed";
        FreeIfiInfo(list);
        ASSERT_EQ(TarviInitialize(), TARVI_OK);
        // Preset to a nonzero value, so the zero below must come from the call.
        uint32_t count = 9;
        EXPECT_EQ(TarviGetNumPhyNicEx(&count), TARVI_OK);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(TarviUninitialize(), TARVI_OK);
        // Compared only after TarviUninitialize, so descriptors held between the two calls would
        // not count as leaks.
        EXPECT_EQ(OpenDescriptors(), before);
        EXPECT_TRUE(fs::is_empty(fs::current_path())) << "no output passes through a file";
    });
}

TEST(HostNamespace, IpProbesAnswerFromTheRealCommands) {
    InNamespace([] {
        char gateway[20] = {};
        // The setup's default route goes through v0, and its next hop is the expected answer.
        EXPECT_EQ(GetGatewayAddr("v0", gateway), 0);
        EXPECT_STREQ(gateway, "10.9.8.1");

        char ip[256] = {}, mask[256] = {};
        EXPECT_EQ(GetIpMask("v0", ip, mask), 0);
        // Only the older ifconfig output carries "addr:" and "Mask:"; the newer one leaves both.
        if (CommandOutput("ifconfig v0").find("addr:") != std::string::npos) {
            EXPECT_STREQ(ip, "10.9.8.7");
            // The dotted form of the /24 prefix given in the setup.
            EXPECT_STREQ(mask, "255.255.255.0");
        } else {
            EXPECT_STREQ(ip, "");
            EXPECT_STREQ(mask, "");
        }
        EXPECT_TRUE(fs::is_empty(fs::current_path())) << "no output passes through a file";

        char none[20] = {};
        // No route leaves through v1, so there is no gateway to report.
        EXPECT_EQ(GetGatewayAddr("v1", none), -1);
        EXPECT_EQ(GetGatewayAddr("v0;true", none), -1) << "a name that is no identifier runs nothing";
    });
}

TEST(HostNamespace, VfCountersComeFromTheRealIp) {
    InNamespace([] {
        // A veth end has no carrier until its peer is up, so without this v0 would not transmit
        // the frames.
        ASSERT_EQ(std::system("ip link set v1 up"), 0);
        const int s = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(s, 0);
        const int on = 1;
        // Linux refuses to send to a broadcast address unless the socket has this option.
        // Broadcast also needs no ARP answer, which nothing on v1 would give.
        ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on), 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(9);
        to.sin_addr.s_addr = htonl(0x0A0908FF);  // 10.9.8.255
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(sendto(s, "frame", 5, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 5);
        }
        close(s);
        u64 tx_before[2], rx_before[2], tx_after[2], rx_after[2];
        // Index 0 holds bytes and index 1 packets, in both the tx and rx arrays.
        ASSERT_TRUE(ProcCounters("v0", tx_before, rx_before));
        u64 sent_bytes = 0, sent_pkts = 0, recv_bytes = 0, recv_pkts = 0;
        ASSERT_EQ(ReadVfStats("v0", &sent_bytes, &sent_pkts, &recv_bytes, &recv_pkts), 0u);
        ASSERT_TRUE(ProcCounters("v0", tx_after, rx_after));
        // Without traffic, the range checks below would also pass on all-zero counters.
        EXPECT_GT(tx_before[1], 0u) << "the frames the test sent";
        // The kernel may send a frame of its own meanwhile: the values lie between the readings.
        EXPECT_GE(sent_pkts, tx_before[1]);
        EXPECT_LE(sent_pkts, tx_after[1]);
        EXPECT_GE(sent_bytes, tx_before[0]);
        EXPECT_LE(sent_bytes, tx_after[0]);
        EXPECT_GE(recv_pkts, rx_before[1]);
        EXPECT_LE(recv_pkts, rx_after[1]);
        EXPECT_GE(recv_bytes, rx_before[0]);
        EXPECT_LE(recv_bytes, rx_after[0]);
        // Unlike the up test, this read reports a missing interface through its return value.
        EXPECT_NE(ReadVfStats("nosuch0", &sent_bytes, &sent_pkts, &recv_bytes, &recv_pkts), 0u);
    });
}
