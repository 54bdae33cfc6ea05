// The iface helpers on the real seam: with no iscsiadm to be found every one of them fails,
// and none runs a shell that would pass a missing program's complaint as output.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "offload/iscsi_iface.h"

namespace {

namespace fs = std::filesystem;

// PATH set to an empty scratch directory while this lives: never a real iscsiadm, whose
// "-o new" as root would make a real iface file.
class EmptyPath {
public:
    EmptyPath() {
        char tmpl[] = "/tmp/tarvi-path-XXXXXX";
        dir_ = ::mkdtemp(tmpl) != nullptr ? tmpl : "";
        const char* old = std::getenv("PATH");
        had_ = old != nullptr;
        if (had_) old_ = old;
        ::setenv("PATH", dir_.c_str(), 1);
    }
    ~EmptyPath() {
        if (had_) {
            ::setenv("PATH", old_.c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    bool ready() const { return !dir_.empty(); }

private:
    std::string dir_;
    std::string old_;
    bool had_ = false;
};

}  // namespace

TEST(HostIscsiIface, EveryHelperFailsWithoutAnIscsiadm) {
    const EmptyPath path;
    ASSERT_TRUE(path.ready());
    TV_ISCSI_CONFIG2 r{};
    std::snprintf(r.iface_name, sizeof r.iface_name, "tarvi-test0");
    r.ip_mode = 1;
    r.family = 1;
    r.operation = 3;
    EXPECT_EQ(CreateIFaceFile("tarvi-test0", &r, "00:10:18:ab:cd:ef"), 1);
    r.operation = 2;
    EXPECT_EQ(UpdateIFaceFile("tarvi-test0", &r), 1);
    EXPECT_EQ(IScsiAdmUpdateIpAddr("tarvi-test0", "10.0.0.1", 24), 1);
    EXPECT_EQ(DeleteIFaceFile("tarvi-test0"), 1);
}
