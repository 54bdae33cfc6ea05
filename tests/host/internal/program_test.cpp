// Programs run without a shell through the Linux seam, and the ids-file lookup on the real grep:
// an argument that holds shell syntax or looks like an option reaches the program unchanged.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "inventory/pci.h"
#include "inventory/pci_names.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

// A scratch directory that is the current directory while it lives.
class ScratchDir {
public:
    ScratchDir() {
        char tmpl[] = "/tmp/tarvi-program-XXXXXX";
        dir_ = ::mkdtemp(tmpl) != nullptr ? tmpl : "";
        old_ = fs::current_path();
        if (!dir_.empty()) fs::current_path(dir_);
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::current_path(old_, ec);
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    const std::string& path() const { return dir_; }

private:
    std::string dir_;
    fs::path old_;
};

std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool HaveGrep() { return std::system("grep --version >/dev/null 2>&1") == 0; }

}  // namespace

TEST(HostPrograms, RunsWithoutAShellWithItsOutputOnTheDescriptor) {
    ScratchDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    int fd = ::open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const char* const echo[] = {"echo", "$(touch pwned)", ";", "-n", nullptr};
    int status = plat::run_program(echo, fd);
    ::close(fd);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Read("out.txt"), "$(touch pwned) ; -n\n");
    EXPECT_FALSE(fs::exists("pwned"));

    const char* const missing[] = {"tarvi-no-such-program", nullptr};
    status = plat::run_program(missing, -1);
    EXPECT_TRUE(status == -1 || (WIFEXITED(status) && WEXITSTATUS(status) == 127)) << status;
    const char* const fails[] = {"/bin/sh", "-c", "exit 3", nullptr};
    status = plat::run_program(fails, -1);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

TEST(HostPrograms, TheIdsLookupHandsAHostilePathToGrepAsOneFile) {
    if (!HaveGrep()) GTEST_SKIP() << "no grep on this machine";
    ScratchDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    // Relative, so that it begins with '-'.
    const std::string dir = "-r $(touch pwned);x";
    fs::create_directories(dir);
    std::ofstream(dir + "/vtrl_pci.ids") << "1d5b  Vantrel Corporation\n"
                                            "\t1681  Fluxline KR3 Gigabit Ethernet\n"
                                            "\t\t1d5b 0001  Fluxline KR3 Dual Port Server Adapter\n";
    PCI_DEV_INFO dev{};
    dev.vendor_id = 0x1D5B;
    dev.device_id = 0x1681;
    dev.config[0x2C] = 0x5B;
    dev.config[0x2D] = 0x1D;
    dev.config[0x2E] = 0x01;
    char vendor[80] = {};
    char product[PCI_PRODUCT_TEXT_SIZE] = {};
    const std::string path = dir + "/vtrl_pci.ids";
    EXPECT_EQ(GetProdInfo(&dev, "", path.c_str(), vendor, product, 0), 0);
    EXPECT_STREQ(vendor, "Vantrel Corporation");
    EXPECT_STREQ(product, "Fluxline KR3 Dual Port Server Adapter");
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(PCI_IDS_CAPTURE_FILE));
}
