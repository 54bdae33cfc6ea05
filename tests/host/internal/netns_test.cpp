// The discovery code linked with the Linux seam, on the real kernel, in a private network
// namespace with veth and tap interfaces: none of them is PCI-backed, so the registry finds no
// adapter, and the IP probes and the VF counters answer from the real commands and procfs files.
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "frame/adapter.h"
#include "frame/registry.h"
#include "inventory/ifi.h"
#include "inventory/ipconfig.h"
#include "offload/sriov.h"

namespace {

namespace fs = std::filesystem;

int OpenDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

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
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    close(pipefd[1]);
    char mark = 0;
    bool skipped = read(pipefd[0], &mark, 1) == 1 && mark == 'S';
    close(pipefd[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (skipped) GTEST_SKIP() << "network namespaces or ip(8) not available";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

TEST(HostNamespace, TheUpTestFollowsTheRealFlags) {
    InNamespace([] {
        u32 up = 7;
        EXPECT_EQ(GetIfconfigInfo("v0", &up), 0);
        EXPECT_EQ(up, 1u);
        EXPECT_EQ(GetIfconfigInfo("v1", &up), 0);
        EXPECT_EQ(up, 0u);
        EXPECT_EQ(GetIfconfigInfo("tap0", &up), 0);
        EXPECT_EQ(up, 0u);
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
        uint32_t count = 9;
        EXPECT_EQ(TarviGetNumPhyNicEx(&count), TARVI_OK);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(TarviUninitialize(), TARVI_OK);
        EXPECT_EQ(OpenDescriptors(), before);
        EXPECT_TRUE(fs::is_empty(fs::current_path())) << "no output passes through a file";
    });
}

TEST(HostNamespace, IpProbesAnswerFromTheRealCommands) {
    InNamespace([] {
        char gateway[20] = {};
        EXPECT_EQ(GetGatewayAddr("v0", gateway), 0);
        EXPECT_STREQ(gateway, "10.9.8.1");

        char ip[256] = {}, mask[256] = {};
        EXPECT_EQ(GetIpMask("v0", ip, mask), 0);
        // Only the older ifconfig output carries "addr:" and "Mask:"; the newer one leaves both.
        if (CommandOutput("ifconfig v0").find("addr:") != std::string::npos) {
            EXPECT_STREQ(ip, "10.9.8.7");
            EXPECT_STREQ(mask, "255.255.255.0");
        } else {
            EXPECT_STREQ(ip, "");
            EXPECT_STREQ(mask, "");
        }
        EXPECT_TRUE(fs::is_empty(fs::current_path())) << "no output passes through a file";

        char none[20] = {};
        EXPECT_EQ(GetGatewayAddr("v1", none), -1);
        EXPECT_EQ(GetGatewayAddr("v0;true", none), -1) << "a name that is no identifier runs nothing";
    });
}

namespace {

// The sent and received bytes and packets of an interface in /proc/net/dev; false without it.
bool ProcNetDev(const std::string& name, u64 (&v)[4]) {
    std::ifstream in("/proc/net/dev");
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string ifname = line.substr(0, colon);
        ifname.erase(0, ifname.find_first_not_of(' '));
        if (ifname != name) continue;
        std::istringstream fields(line.substr(colon + 1));
        u64 f[16] = {};
        for (u64& x : f) fields >> x;
        v[0] = f[8];  // sent bytes
        v[1] = f[9];  // sent packets
        v[2] = f[0];  // received bytes
        v[3] = f[1];  // received packets
        return true;
    }
    return false;
}

}  // namespace

TEST(HostNamespace, VfCountersThroughTheRealIpAgreeWithProcNetDev) {
    InNamespace([] {
        ASSERT_EQ(std::system("ip link set v1 up"), 0);
        // A veth sends nothing until its carrier is up.
        for (int i = 0; i < 200; ++i) {
            if (CommandOutput("ip -o link show v0").find("LOWER_UP") != std::string::npos) break;
            ::usleep(10000);
        }
        // Frames of our own on v0, so that its counters are not those of a quiet link.
        const int s = ::socket(AF_PACKET, SOCK_RAW, 0);
        ASSERT_GE(s, 0);
        sockaddr_ll to{};
        to.sll_family = AF_PACKET;
        to.sll_ifindex = static_cast<int>(if_nametoindex("v0"));
        to.sll_halen = 6;
        std::memset(to.sll_addr, 0xFF, 6);
        unsigned char frame[60] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 0, 1, 0x88, 0xB5};
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(::sendto(s, frame, sizeof frame, 0, reinterpret_cast<sockaddr*>(&to),
                               sizeof to),
                      static_cast<ssize_t>(sizeof frame));
        }
        ::close(s);
        // The kernel may send frames of its own meanwhile: compare when /proc/net/dev holds
        // still around the read.
        bool compared = false;
        for (int attempt = 0; attempt < 20 && !compared; ++attempt) {
            u64 before[4] = {}, after[4] = {}, got[4] = {};
            ASSERT_TRUE(ProcNetDev("v0", before));
            ASSERT_EQ(ReadVfStats("v0", &got[0], &got[1], &got[2], &got[3]), 0u);
            ASSERT_TRUE(ProcNetDev("v0", after));
            if (std::memcmp(before, after, sizeof before) != 0) continue;
            compared = true;
            for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], before[i]) << "counter " << i;
            EXPECT_GE(got[1], 5u);
        }
        EXPECT_TRUE(compared) << "the counters never held still";
        u64 none[4] = {};
        EXPECT_EQ(ReadVfStats("nosuch0", &none[0], &none[1], &none[2], &none[3]), 8u);
    });
}
