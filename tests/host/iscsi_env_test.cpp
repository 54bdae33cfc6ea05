// The host's iSCSI environment as this machine's release files give it, read through the
// header, and the iface entry points when the machine is neither Red Hat nor SuSE.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "scoped_path.h"
#include "tarvi.h"

namespace {

bool Exists(const char* path) { return ::access(path, F_OK) == 0; }

}  // namespace

TEST(HostIscsi, TheEnvironmentIsWhatTheReleaseFilesSay) {
    ASSERT_EQ(TarviInitialize(), TARVI_OK);
    if (Exists("/etc/redhat-release")) {
        EXPECT_EQ(s_initISISCEvn, 1u);
        EXPECT_EQ(s_PlatformInfo.distro, 1u);
        ASSERT_NE(s_PlatformInfo.iface_dir, nullptr);
        EXPECT_STREQ(s_PlatformInfo.iface_dir, "/var/lib/iscsi/ifaces");
    } else if (Exists("/etc/SuSE-release")) {
        EXPECT_EQ(s_initISISCEvn, 1u);
        EXPECT_EQ(s_PlatformInfo.distro, 2u);
        ASSERT_NE(s_PlatformInfo.iface_dir, nullptr);
        EXPECT_STREQ(s_PlatformInfo.iface_dir, "/etc/iscsi/ifaces");
    } else {
        EXPECT_EQ(s_initISISCEvn, 0u);
        EXPECT_EQ(s_PlatformInfo.iface_dir, nullptr);
    }
    EXPECT_EQ(s_PlatformInfo.reserved, 0u);
    EXPECT_EQ(sizeof s_PlatformInfo, 32u);
    EXPECT_EQ(TarviUninitialize(), TARVI_OK);
}

TEST(HostIscsi, WithoutRedHatOrSuseBothEntryPointsAnswerNotReadyAndRunNothing) {
    if (Exists("/etc/redhat-release") || Exists("/etc/SuSE-release")) {
        GTEST_SKIP() << "this machine has an iSCSI environment";
    }
    ASSERT_EQ(TarviInitialize(), TARVI_OK);
    {
        // The only iscsiadm to be found leaves a mark.
        const ScopedPath path;
        ASSERT_TRUE(path.ready());
        const std::string mark = path.dir() + "/ran";
        path.add_script("iscsiadm", ": > '" + mark + "'\n");
        // The record's layout is private; with no environment the call reads nothing of it.
        alignas(16) static unsigned char record[1 << 16];
        ADAPTER* adapter = reinterpret_cast<ADAPTER*>(record);
        TV_ISCSI_CONFIG2 r[1];
        std::memset(r, 0, sizeof r);
        std::strcpy(r[0].iface_name, "if0");
        r[0].operation = 3;
        r[0].ip_mode = 1;
        r[0].done = 7;
        uint32_t count = 1;
        EXPECT_EQ(GetISCSIConfig2(adapter, r, &count), TARVI_ISCSI_ENV_NOT_READY);
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(SetISCSIConfig2(adapter, r, 1), TARVI_ISCSI_ENV_NOT_READY);
        EXPECT_EQ(r[0].done, 7u);
        EXPECT_FALSE(Exists(mark.c_str()));
    }
    EXPECT_EQ(TarviUninitialize(), TARVI_OK);
}
