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
#include "netns.h"

namespace {

namespace fs = std::filesystem;
using netns::InNamespace;
using netns::kVethAndTap;
using netns::OpenDescriptors;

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

}  // namespace

TEST(HostNamespace, TheUpTestFollowsTheRealFlags) {
    InNamespace(kVethAndTap, [] {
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
    InNamespace(kVethAndTap, [] {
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
    InNamespace(kVethAndTap, [] {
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
