// The discovery code linked with the Linux seam, on the real kernel, in a private network
// namespace with veth and tap interfaces: none of them is PCI-backed, so the registry finds no
// adapter, and the IP probes answer from the real commands and procfs files.
#include <fcntl.h>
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
