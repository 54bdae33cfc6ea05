// The host's iSCSI environment as this machine's release files give it, read through the
// header, and the iface entry points when the machine is neither Red Hat nor SuSE.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "tarvi.h"

namespace {

namespace fs = std::filesystem;

bool Exists(const char* path) { return ::access(path, F_OK) == 0; }

// PATH set to a scratch directory whose only program is an iscsiadm that leaves a mark, for
// as long as this lives.
class MarkingIscsiadm {
public:
    MarkingIscsiadm() {
        char tmpl[] = "/tmp/tarvi-iscsiadm-XXXXXX";
        dir_ = ::mkdtemp(tmpl) != nullptr ? tmpl : "";
        mark_ = dir_ + "/ran";
        const std::string program = dir_ + "/iscsiadm";
        std::ofstream(program) << "#!/bin/sh\n: > '" << mark_ << "'\n";
        ::chmod(program.c_str(), 0700);
        const char* old = std::getenv("PATH");
        had_path_ = old != nullptr;
        if (had_path_) old_path_ = old;
        ::setenv("PATH", dir_.c_str(), 1);
    }
    ~MarkingIscsiadm() {
        if (had_path_) {
            ::setenv("PATH", old_path_.c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    bool ran() const { return Exists(mark_.c_str()); }

private:
    std::string dir_;
    std::string mark_;
    std::string old_path_;
    bool had_path_ = false;
};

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
        const MarkingIscsiadm iscsiadm;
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
        EXPECT_FALSE(iscsiadm.ran());
    }
    EXPECT_EQ(TarviUninitialize(), TARVI_OK);
}
