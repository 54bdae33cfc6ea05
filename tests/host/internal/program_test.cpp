// Commands and programs through the Linux seam, their output read from pipes, and the ids-file
// lookup on the real grep: an argument that holds shell syntax or looks like an option reaches
// the program unchanged, and no command inherits a descriptor of the library.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "frame/hostcmd.h"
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
        // mkdtemp fills in the X's in place, so the template must be a writable array. If it
        // fails, dir_ stays empty and the current directory is left alone; the tests check path()
        // for that before they go on.
        dir_ = ::mkdtemp(tmpl) != nullptr ? tmpl : "";
        old_ = fs::current_path();
        if (!dir_.empty()) fs::current_path(dir_);
    }
    ~ScratchDir() {
        // The error_code overloads keep the destructor from throwing. The old directory is
        // restored before the scratch one is removed, so the process is never left in a deleted
        // directory.
        std::error_code ec;
        fs::current_path(old_, ec);
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    const std::string& path() const { return dir_; }

private:
    std::string dir_;
    fs::path old_;
};

std::string ReadAll(FILE* f) {
    std::string text;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    return text;
}

bool HaveGrep() { return std::system("grep --version >/dev/null 2>&1") == 0; }

}  // namespace

TEST(HostPrograms, RunsWithoutAShellWithItsOutputOnAPipe) {
    ScratchDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    // A shell would run the touch and end the command at the semicolon. The -n stands after other
    // operands, so echo prints it as text too, and the expected line is the three arguments joined
    // by single spaces.
    const char* const echo[] = {"echo", "$(touch pwned)", ";", "-n", nullptr};
    FILE* f = plat::popen_program(echo);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ReadAll(f), "$(touch pwned) ; -n\n");
    int status = plat::pclose(f);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists("pwned"));

    const char* const missing[] = {"tarvi-no-such-program", nullptr};
    // A program that cannot be started is reported at once by a null stream, not later as an exit
    // status from pclose.
    EXPECT_EQ(plat::popen_program(missing), nullptr);
    const char* const fails[] = {"/bin/sh", "-c", "exit 3", nullptr};
    f = plat::popen_program(fails);
    ASSERT_NE(f, nullptr);
    // pclose gives a wait status, not the exit code itself: exit 3 must be taken out with
    // WEXITSTATUS after WIFEXITED has confirmed a normal end.
    status = plat::pclose(f);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_TRUE(fs::is_empty(scratch.path())) << "no output passes through a file";
}

TEST(HostPrograms, CommandsInheritNoDescriptorOfTheLibrary) {
    ScratchDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    const char* const list[] = {"ls", "/proc/self/fd", nullptr};
    // The list includes the standard streams and the descriptor ls itself opens on the directory,
    // so no fixed text is expected. The test compares a listing made before the library opens
    // anything with one made after.
    auto descriptors_seen = [&] {
        FILE* f = plat::popen_program(list);
        EXPECT_NE(f, nullptr);
        const std::string text = f != nullptr ? ReadAll(f) : "";
        if (f != nullptr) (void)plat::pclose(f);
        return text;
    };
    auto through_shell = [] {
        char out[512] = {};
        EXPECT_EQ(ExecCmdStr("ls /proc/self/fd", out, sizeof out - 1), 0);
        return std::string(out);
    };
    const std::string before = descriptors_seen();
    const std::string before_shell = through_shell();

    // One of each kind the library opens, all open while the commands run.
    const int file = plat::open("f.txt", O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(file, 0);
    FILE* stream = plat::fopen("f.txt", "r");
    ASSERT_NE(stream, nullptr);
    const int sock = plat::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sock, 0);
    FILE* running = plat::popen("sleep 0", "r");  // its pipe stays open until pclose
    ASSERT_NE(running, nullptr);
    for (int fd : {file, fileno(stream), sock, fileno(running)}) {
        EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << fd;
    }
    // An inherited descriptor would add its number to the list. Both ways of running a command are
    // compared, each with its own earlier listing, since a shell may hold descriptors differently.
    EXPECT_EQ(descriptors_seen(), before);
    EXPECT_EQ(through_shell(), before_shell);
    (void)plat::pclose(running);
    (void)plat::close(sock);
    (void)plat::fclose(stream);
    (void)plat::close(file);
}

TEST(HostPrograms, ACommandRunsToItsEndWhateverIsRead) {
    ScratchDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    // Far more than a pipe holds, and a step after it that runs only when all was written.
    char out[17] = {};
    // Only 16 bytes are kept, but all 1000000 must be drained. If the reader closed the pipe
    // early, tr would fail on its write and the && would skip the touch.
    EXPECT_EQ(ExecCmdStr("head -c 1000000 /dev/zero | tr '\\0' x && touch done", out, 16), 0);
    EXPECT_STREQ(out, "xxxxxxxxxxxxxxxx");
    EXPECT_TRUE(fs::exists("done"));
}

TEST(HostPrograms, TheIdsLookupHandsAHostilePathToGrepAsOneFile) {
    if (!HaveGrep()) GTEST_SKIP() << "no grep on this machine";
    ScratchDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    // Relative, so that it begins with '-'.
    const std::string dir = "-r $(touch pwned);x";
    // Split or expanded by a shell, this name would become the option -r, a touch command and a
    // second command x. The name holds no slash, so it is a single directory.
    fs::create_directories(dir);
    std::ofstream(dir + "/vtrl_pci.ids") << "1d5b  Vantrel Corporation\n"
                                            "\t1681  Fluxline KR3 Gigabit Ethernet\n"
                                            "\t\t1d5b 0001  Fluxline KR3 Dual Port Server Adapter\n";
    PCI_DEV_INFO dev{};
    dev.vendor_id = 0x1D5B;
    dev.device_id = 0x1681;
    // PCI configuration space is little-endian: 0x5B then 0x1D at 0x2C give subsystem vendor 1d5b,
    // and 0x01 at 0x2E with the zeroed byte at 0x2F gives subsystem 0001. That selects the doubly
    // indented line, whose name is expected instead of the device's own.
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
    EXPECT_FALSE(fs::exists("tmp_GetProdInfo_1.txt"));
}

TEST(HostPrograms, StandardErrorJoinsTheOutputOnlyWhenAsked) {
    ScratchDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    const char* const both[] = {"/bin/sh", "-c", "echo out; echo err >&2", nullptr};
    char out[64] = {};
    // Both streams share one pipe here, so the lines arrive in the order the shell wrote them.
    EXPECT_EQ(ExecProgramStr(both, "both", out, sizeof out - 1, true), 0);
    EXPECT_STREQ(out, "out\nerr\n");
    char alone[64] = {};
    EXPECT_EQ(ExecProgramStr(both, "both", alone, sizeof alone - 1, false), 0);
    EXPECT_STREQ(alone, "out\n");
    const char* const missing[] = {"tarvi-no-such-program", nullptr};
    EXPECT_EQ(ExecProgramStr(missing, "missing", alone, sizeof alone - 1, true), -1);
    EXPECT_TRUE(fs::is_empty(scratch.path())) << "no output passes through a file";
}

TEST(HostPrograms, ALinkTargetIsReadAsItWasMade) {
    ScratchDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    fs::create_symlink("../0000:1a:10.1", "virtfn3");
    char target[64];
    // The link points at nothing, which readlink does not mind. It returns the length, 3 for "../"
    // plus 12 for the address, and adds no terminating zero, so the string below is built from n.
    const ssize_t n = plat::readlink("virtfn3", target, sizeof target);
    ASSERT_EQ(n, 15);
    EXPECT_EQ(std::string(target, static_cast<size_t>(n)), "../0000:1a:10.1");
    EXPECT_EQ(plat::readlink("missing", target, sizeof target), -1);
    EXPECT_EQ(errno, ENOENT);
}
