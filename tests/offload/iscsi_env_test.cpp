// The probe of the host's iSCSI environment on Red Hat, SuSE and other distributions.
#include <gtest/gtest.h>

#include <string>

#include "offload/iscsi_env.h"
#include "sim/machine.h"

namespace {

// The probe writes its findings to the global s_PlatformInfo, and a probe that recognises nothing
// keeps most of what was there. The record is therefore zeroed before and after each test, so that
// no test reads another's findings. The simulated machine supplies the files under /etc that the
// probe reads.
class IscsiEnvTest : public ::testing::Test {
protected:
    void SetUp() override { s_PlatformInfo = {}; }
    void TearDown() override { s_PlatformInfo = {}; }
    sim::Machine machine;
};

// The two key columns do not simply grow with the version. In these rows the prefix form starts at
// 5.7 and 6.2 and the extended keys at 5.9 and 6.3, yet 7.4 has the prefix form without the
// extended keys.
TEST_F(IscsiEnvTest, RedHatReleasesAndTheirIfaceKeys) {
    struct Case {
        const char* release;
        u32 major, minor, ext_keys, with_prefix;
    } cases[] = {
        {"Red Hat Enterprise Linux Server release 5.6 (Tikanga)\n", 5, 6, 0, 0},
        {"Red Hat Enterprise Linux Server release 5.7 (Tikanga)\n", 5, 7, 0, 1},
        {"Red Hat Enterprise Linux Server release 5.9 (Tikanga)\n", 5, 9, 1, 1},
        {"Red Hat Enterprise Linux Server release 6.0 (Santiago)\n", 6, 0, 0, 0},
        {"Red Hat Enterprise Linux Server release 6.2 (Santiago)\n", 6, 2, 0, 1},
        {"Red Hat Enterprise Linux Server release 6.3 (Santiago)\n", 6, 3, 1, 1},
        {"Red Hat Enterprise Linux Server release 7.4 (Maipo)\n", 7, 4, 0, 1},
        {"Red Hat Enterprise Linux Server release 4.8 (Nahant Update 8)\n", 4, 8, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.release);
        // The file is replaced and probed again without zeroing s_PlatformInfo, so a successful
        // probe must also clear flags. Row 6.0 expects 0 and 0 right after 5.9 left 1 and 1.
        machine.write_file("/etc/redhat-release", c.release);
        EXPECT_EQ(InitISCSIEnv(), 1);
        EXPECT_EQ(s_PlatformInfo.distro, 1u);
        EXPECT_EQ(s_PlatformInfo.os_major, c.major);
        EXPECT_EQ(s_PlatformInfo.os_minor, c.minor);
        EXPECT_EQ(s_PlatformInfo.iface_ext_keys, c.ext_keys);
        EXPECT_EQ(s_PlatformInfo.ipaddr_with_prefix, c.with_prefix);
        EXPECT_EQ(s_PlatformInfo.reserved, 0u);
        ASSERT_NE(s_PlatformInfo.iface_dir, nullptr);
        EXPECT_STREQ(s_PlatformInfo.iface_dir, "/var/lib/iscsi/ifaces");
    }
}

// The minor number comes from the PATCHLEVEL line. Version 11 gains the prefix form at patch level
// 2 and the extended keys at 3, while 12 and 15 expect the prefix form alone.
TEST_F(IscsiEnvTest, SuseVersionsAndPatchLevels) {
    struct Case {
        u32 version, patchlevel, ext_keys, with_prefix;
    } cases[] = {
        {11, 1, 0, 0}, {11, 2, 0, 1}, {11, 3, 1, 1}, {11, 4, 1, 1},
        {12, 0, 0, 1}, {10, 4, 0, 0}, {15, 3, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + " SP" + std::to_string(c.patchlevel));
        machine.write_file("/etc/SuSE-release",
                           "SUSE Linux Enterprise Server " + std::to_string(c.version) +
                               " (x86_64)\nVERSION = " + std::to_string(c.version) +
                               "\nPATCHLEVEL = " + std::to_string(c.patchlevel) + "\n");
        EXPECT_EQ(InitISCSIEnv(), 1);
        EXPECT_EQ(s_PlatformInfo.distro, 2u);
        EXPECT_EQ(s_PlatformInfo.os_major, c.version);
        EXPECT_EQ(s_PlatformInfo.os_minor, c.patchlevel);
        EXPECT_EQ(s_PlatformInfo.iface_ext_keys, c.ext_keys);
        EXPECT_EQ(s_PlatformInfo.ipaddr_with_prefix, c.with_prefix);
        ASSERT_NE(s_PlatformInfo.iface_dir, nullptr);
        EXPECT_STREQ(s_PlatformInfo.iface_dir, "/etc/iscsi/ifaces");
    }
}

TEST_F(IscsiEnvTest, UnknownDistributionDropsOnlyTheDirectory) {
    // No release file has been written yet, so distro is still the 0 that SetUp left.
    EXPECT_EQ(InitISCSIEnv(), 0);
    EXPECT_EQ(s_PlatformInfo.iface_dir, nullptr);
    EXPECT_EQ(s_PlatformInfo.distro, 0u);

    // What an earlier probe found stays, except the directory.
    machine.write_file("/etc/redhat-release", "Red Hat Enterprise Linux Server release 6.3\n");
    ASSERT_EQ(InitISCSIEnv(), 1);
    // The Red Hat file has to go first, or the second probe would find it again and succeed.
    machine.remove("/etc/redhat-release");
    machine.write_file("/etc/debian_version", "12.4\n");
    EXPECT_EQ(InitISCSIEnv(), 0);
    EXPECT_EQ(s_PlatformInfo.iface_dir, nullptr);
    EXPECT_EQ(s_PlatformInfo.distro, 1u);
    EXPECT_EQ(s_PlatformInfo.os_major, 6u);
    EXPECT_EQ(s_PlatformInfo.os_minor, 3u);
    EXPECT_EQ(s_PlatformInfo.iface_ext_keys, 1u);
    EXPECT_EQ(s_PlatformInfo.ipaddr_with_prefix, 1u);
}

}  // namespace
