// Host commands with captured output, the platform test and the probes built on them.
#include "frame/hostcmd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/machine.h"
#include "tarvi.h"
#include "support/log_capture.h"

namespace {

constexpr const char* kExecFile = "tmp_ExecCmdStr_1.txt";
constexpr const char* kExecPath = "/work/tmp_ExecCmdStr_1.txt";
constexpr const char* kKernelFile = "tmp_GetKernelVersion_1.txt";
constexpr const char* kKernelPath = "/work/tmp_GetKernelVersion_1.txt";
constexpr const char* kNmcliProbe = "nmcli 2>&1 | grep g.eneral\\]";

// The file-related calls and commands of the trace, as "kind detail".
std::vector<std::string> FileAndCommandTrace(const sim::Machine& m) {
    std::vector<std::string> out;
    for (const auto& e : m.trace()) {
        if (e.kind == "open" || e.kind == "fopen" || e.kind == "unlink" || e.kind == "cmd") {
            out.push_back(e.kind + " " + e.detail);
        }
    }
    return out;
}

mode_t HostMode(const sim::Machine& m, const char* path) {
    struct stat st {};
    if (::lstat(m.host_path(path).c_str(), &st) != 0) return 0;
    return st.st_mode;
}

void PrintCommand(sim::Machine& m, const std::string& line, std::string text, int status = 0) {
    m.on_command(line, [text, status](sim::Machine&, std::string& out) {
        out = text;
        return status;
    });
}

}  // namespace

TEST(IsSafeCommandName, AcceptsOnlyInterfaceNameCharacters) {
    struct Case {
        const char* name;
        bool safe;
    };
    const Case cases[] = {
        {"eth0", true},        {"enp3s0f1", true},   {"bond0.100", true}, {"veth-a_1", true},
        {"A.b-C_9", true},     {"", false},          {nullptr, false},    {"eth0;reboot", false},
        {"eth0 x", false},     {"eth$(id)", false},  {"a/b", false},      {"eth0:1", false},
        {"eth0\n", false},     {"`x`", false},       {"e|x", false},      {"\xc3\xa9th", false},
        {"-a", false},         {"--help", false},    {"-", false},        {"eth-", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsSafeCommandName(c.name), c.safe) << (c.name ? c.name : "(none)");
    }
}

TEST(IsSafeConnectionId, AcceptsOnlyHexadecimalDigitsAndInnerDashes) {
    struct Case {
        const char* id;
        bool safe;
    };
    const Case cases[] = {
        {"5fb06bd0-0bb0-7ffb-45f1-d6edd65f3e03", true},
        {"5FB06BD0-0BB0-7FFB-45F1-D6EDD65F3E03", true},
        {"0123456789abcdef", true},
        {"-", false},
        {"-5fb06bd0", false},
        {"", false},
        {nullptr, false},
        {"5fb06bd0-0bb0-7ffb-45f1-d6edd65f3e0g", false},
        {"5fb06bd0 0bb0", false},
        {"abc;reboot", false},
        {"abc$(id)", false},
        {"abc\n", false},
        {"System eth0", false},
        {"abc_def", false},
        {"abc.def", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsSafeConnectionId(c.id), c.safe) << (c.id ? c.id : "(none)");
    }
}

TEST(IsVireon, NeedsTheDeviceTreeDirectory) {
    sim::Machine m;
    EXPECT_EQ(isVireon(), 0);
    m.write_file("/proc/device-tree/fsps", "");  // a file of that name is not the platform
    EXPECT_EQ(isVireon(), 0);
    m.remove("/proc/device-tree/fsps");
    m.make_dir("/proc/device-tree/fsps");
    EXPECT_EQ(isVireon(), 1);
}

TEST(ExecCmdStr, CapturesAtMostSizeBytesThroughAPrivateFileItRemoves) {
    sim::Machine m;
    std::string hundred;
    for (int i = 0; i < 100; ++i) hundred += static_cast<char>('0' + i % 10);
    mode_t mode_seen = 0;
    m.on_command("print-hundred", [&](sim::Machine& mm, std::string& out) {
        mode_seen = HostMode(mm, kExecPath);  // the capture file as the command sees it
        out = hundred;
        return 0;
    });
    const int before = m.open_descriptors();

    char out[12] = {};
    ASSERT_EQ(ExecCmdStr("print-hundred", out, 10), 0);
    EXPECT_EQ(std::string(out, 10), "0123456789");
    EXPECT_EQ(out[10], '\0');  // nothing beyond size is written
    EXPECT_EQ(out[11], '\0');

    EXPECT_EQ(m.commands(), std::vector<std::string>{"print-hundred"});  // no redirection
    EXPECT_TRUE(S_ISREG(mode_seen));
    EXPECT_EQ(mode_seen & 07777, 0600u);
    EXPECT_EQ(FileAndCommandTrace(m),
              (std::vector<std::string>{"unlink tmp_ExecCmdStr_1.txt", "open tmp_ExecCmdStr_1.txt",
                                        "cmd print-hundred", "fopen tmp_ExecCmdStr_1.txt",
                                        "unlink tmp_ExecCmdStr_1.txt"}));
    EXPECT_FALSE(m.exists(kExecPath));
    EXPECT_EQ(m.open_descriptors(), before);
}

TEST(ExecCmdStr, AnswersWhateverTheCommandPrintedWhateverItsStatus) {
    struct Case {
        const char* command;
        std::string printed;
        int status;
        u32 size;
        std::string expected;
    };
    const Case cases[] = {
        {"short", "eth0 up\n", 0, 64, "eth0 up\n"},
        {"exact", "12345678", 0, 8, "12345678"},
        {"failing", "partial\n", 2, 64, "partial\n"},
        {"silent", "", 1, 64, ""},
        {"no-such-program --x", "", -1, 64, ""},  // not registered: the machine answers 127
    };
    for (const Case& c : cases) {
        sim::Machine m;
        if (c.status >= 0) PrintCommand(m, c.command, c.printed, c.status);
        std::vector<char> out(c.size + 1, '\0');
        EXPECT_EQ(ExecCmdStr(c.command, out.data(), c.size), 0) << c.command;
        EXPECT_EQ(std::string(out.data()), c.expected) << c.command;
        EXPECT_EQ(m.commands(), std::vector<std::string>{c.command});
        EXPECT_FALSE(m.exists(kExecPath)) << c.command;
        EXPECT_EQ(m.open_descriptors(), 0) << c.command;
    }
}

TEST(ExecCmdStr, RefusesCommandsLongerThan1000Characters) {
    sim::Machine m;
    char out[8] = {};
    const std::string too_long(1001, 'x');
    EXPECT_EQ(ExecCmdStr(too_long.c_str(), out, 4), -1);
    EXPECT_TRUE(m.commands().empty());
    EXPECT_FALSE(m.exists(kExecPath));

    const std::string longest(1000, 'y');
    EXPECT_EQ(ExecCmdStr(longest.c_str(), out, 4), 0);
    EXPECT_EQ(m.commands(), std::vector<std::string>{longest});
}

TEST(ExecCmdStr, ReplacesAStaleEntryWithoutFollowingIt) {
    sim::Machine m;
    m.write_file("/etc/precious", "keep me\n");
    m.make_symlink(m.host_path("/etc/precious"), kExecPath);
    PrintCommand(m, "hello", "new output\n");

    char out[64] = {};
    ASSERT_EQ(ExecCmdStr("hello", out, sizeof out - 1), 0);
    EXPECT_STREQ(out, "new output\n");
    EXPECT_EQ(m.read_file("/etc/precious"), "keep me\n");
    EXPECT_FALSE(m.exists(kExecPath));

    m.write_file(kExecPath, "stale output from an earlier run that was much longer\n");
    std::memset(out, 0, sizeof out);
    ASSERT_EQ(ExecCmdStr("hello", out, sizeof out - 1), 0);
    EXPECT_STREQ(out, "new output\n");
}

TEST(ExecCmdStr, CaptureFileFailuresAnswerMinusOne) {
    sim::Machine m;
    LogCapture log;
    PrintCommand(m, "hello", "hi\n");
    char out[16] = {};

    m.inject(std::string("open:") + kExecFile, EACCES);
    EXPECT_EQ(ExecCmdStr("hello", out, 15), -1);
    EXPECT_TRUE(m.commands().empty());  // nothing runs without a place for its output
    EXPECT_NE(log.text().find("ExecCmdString: fopen() pipe_fp1 failed.\n"), std::string::npos);

    m.inject(std::string("unlink:") + kExecFile, EPERM);  // a stale entry that cannot go
    EXPECT_EQ(ExecCmdStr("hello", out, 15), -1);
    EXPECT_TRUE(m.commands().empty());

    m.inject(std::string("fopen:") + kExecFile, EACCES);
    EXPECT_EQ(ExecCmdStr("hello", out, 15), -1);
    EXPECT_EQ(m.commands(), std::vector<std::string>{"hello"});
    EXPECT_STREQ(out, "");
    EXPECT_EQ(m.open_descriptors(), 0);
}

TEST(ExecCmdStr, LogsTheRunAsTheSystemDoes) {
    sim::Machine m;
    LogCapture log;
    PrintCommand(m, "say hi", "hi\n");
    char out[65] = {};
    ASSERT_EQ(ExecCmdStr("say hi", out, 64), 0);

    const std::string text = log.text();
    const char* expected[] = {
        "WARNING     ", "ExecCmdStr: cmdStr = say hi, bufSize = 0x40\n",
        "ExecCmdString: pipe_fp1 = 0x",
        "INFORMATION ", "ExecCmdString: cnt = 3 from fread(), resultBuf = hi\n.\n",
        "ExecCmdString: total_cnt = 3 from fread(), bufSize = 0x40.\n",
        "ExecCmdString: pclose(), ret = 0\n",
    };
    size_t at = 0;
    for (const char* e : expected) {
        size_t found = text.find(e, at);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << e << "\nlog:\n" << text;
        at = found + std::strlen(e);
    }
}

TEST(ExecCmdStr, ReadsThroughAPipeOnTheVireonPlatform) {
    sim::Machine m;
    m.make_dir("/proc/device-tree/fsps");
    PrintCommand(m, "ifconfig eth0 | grep inet", "inet 10.0.0.2\n", 1);
    char out[64] = {};
    ASSERT_EQ(ExecCmdStr("ifconfig eth0 | grep inet", out, 63), 0);
    EXPECT_STREQ(out, "inet 10.0.0.2\n");
    EXPECT_EQ(FileAndCommandTrace(m), std::vector<std::string>{"cmd ifconfig eth0 | grep inet"});
    EXPECT_EQ(m.open_descriptors(), 0);

    LogCapture log;
    m.inject("popen", EMFILE);
    EXPECT_EQ(ExecCmdStr("ifconfig eth0 | grep inet", out, 63), -1);
    EXPECT_NE(log.text().find("ExecCmdString: popen() pipe_fp1 failed.\n"), std::string::npos);
    EXPECT_EQ(m.open_descriptors(), 0);
}

TEST(GetKernelVersion, CombinesTheFirstThreeNumbersOfTheRelease) {
    struct Case {
        const char* release;
        int expected;
    };
    const Case cases[] = {
        {"2.6.32-754.el6.x86_64", 26032}, {"3.10.0-1160.el7.x86_64", 40000},
        {"5.14.0", 64000},               {"6.1.0-18-amd64", 61000},
        {"4.19", -1},                     {"", -1},
        {"linux", -1},
    };
    for (const Case& c : cases) {
        sim::Machine m;
        m.set_kernel_release(c.release);
        EXPECT_EQ(GetKernelVersion(), c.expected) << c.release;
        EXPECT_EQ(m.commands(), std::vector<std::string>{"uname -r"});
        EXPECT_EQ(m.open_descriptors(), 0);
    }
}

TEST(GetKernelVersion, LeavesItsPrivateCaptureFileInPlace) {
    sim::Machine m;
    m.write_file("/etc/precious", "keep me\n");
    m.make_symlink(m.host_path("/etc/precious"), kKernelPath);
    m.set_kernel_release("5.14.0");

    EXPECT_EQ(GetKernelVersion(), 64000);
    EXPECT_EQ(m.read_file("/etc/precious"), "keep me\n");
    EXPECT_EQ(m.read_file(kKernelPath), "5.14.0\n");
    const mode_t mode = HostMode(m, kKernelPath);
    EXPECT_TRUE(S_ISREG(mode));
    EXPECT_EQ(mode & 07777, 0600u);
    EXPECT_EQ(FileAndCommandTrace(m),
              (std::vector<std::string>{"unlink tmp_GetKernelVersion_1.txt",
                                        "open tmp_GetKernelVersion_1.txt", "cmd uname -r",
                                        "fopen tmp_GetKernelVersion_1.txt"}));

    m.set_kernel_release("3.10.0-1160.el7.x86_64");  // the next call replaces the old file
    EXPECT_EQ(GetKernelVersion(), 40000);
    EXPECT_EQ(m.read_file(kKernelPath), "3.10.0-1160.el7.x86_64\n");
}

TEST(GetKernelVersion, FailuresAnswerMinusOne) {
    sim::Machine m;
    LogCapture log;
    m.inject(std::string("open:") + kKernelFile, EACCES);
    EXPECT_EQ(GetKernelVersion(), -1);
    EXPECT_TRUE(m.commands().empty());
    EXPECT_NE(log.text().find("GetKernelVersion: fopen() failed.\n"), std::string::npos);

    m.inject(std::string("fopen:") + kKernelFile, EACCES);
    EXPECT_EQ(GetKernelVersion(), -1);

    PrintCommand(m, "uname -r", "", 127);  // uname missing
    EXPECT_EQ(GetKernelVersion(), -1);
    EXPECT_EQ(m.open_descriptors(), 0);
}

TEST(GetKernelVersion, ReadsThroughAPipeOnTheVireonPlatform) {
    sim::Machine m;
    m.make_dir("/proc/device-tree/fsps");
    LogCapture log;
    m.set_kernel_release("4.14.98-fsps");
    EXPECT_EQ(GetKernelVersion(), 54098);
    EXPECT_FALSE(m.exists(kKernelPath));
    EXPECT_EQ(FileAndCommandTrace(m), std::vector<std::string>{"cmd uname -r"});

    // A status of 256 (exit 1) is an accepted close; any other non-zero one is logged.
    PrintCommand(m, "uname -r", "5.14.0\n", 1);
    EXPECT_EQ(GetKernelVersion(), 64000);
    EXPECT_EQ(log.text().find("GetKernelVersion: pclose() failed.\n"), std::string::npos);
    PrintCommand(m, "uname -r", "5.14.0\n", 2);
    EXPECT_EQ(GetKernelVersion(), 64000);
    EXPECT_NE(log.text().find("GetKernelVersion: pclose() failed.\n"), std::string::npos);

    m.inject("popen", EMFILE);
    EXPECT_EQ(GetKernelVersion(), -1);
    EXPECT_NE(log.text().find("GetKernelVersion: popen() failed.\n"), std::string::npos);
    EXPECT_EQ(m.open_descriptors(), 0);
}

// The NetworkManager probe keeps its answer for the life of the process, so each test runs it
// in a child process, which first makes sure it starts with nothing kept.
class NmcliProbe : public ::testing::Test {
protected:
    static constexpr int kAlreadyKept = 77;

    template <class Body>
    int InChild(Body body) {
        std::fflush(nullptr);
        pid_t pid = ::fork();
        if (pid == 0) {
            // A probe that cannot run answers 0 and keeps nothing; a kept answer shows here.
            m.inject(std::string("open:") + kExecFile, EACCES);
            if (nmcliVersion() != 0) ::_exit(kAlreadyKept);
            if (!m.commands().empty()) ::_exit(78);
            ::_exit(body());
        }
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    sim::Machine m;
};

TEST_F(NmcliProbe, AnswerFollowsTheInstalledSyntax) {
    struct Case {
        sim::Nmcli nmcli;
        int expected;
    };
    const Case cases[] = {{sim::Nmcli::New, 2}, {sim::Nmcli::Old, 1}, {sim::Nmcli::Missing, 1}};
    for (const Case& c : cases) {
        int code = InChild([&] {
            m.set_nmcli(c.nmcli);
            int v = nmcliVersion();
            if (m.commands() != std::vector<std::string>{kNmcliProbe}) return 10;
            if (m.exists(kExecPath)) return 11;
            return v;
        });
        if (code == kAlreadyKept) GTEST_SKIP() << "an earlier test in this process probed nmcli";
        EXPECT_EQ(code, c.expected) << static_cast<int>(c.nmcli);
    }
}

TEST_F(NmcliProbe, KeepsTheFirstAnswerOtherThanZero) {
    int code = InChild([&] {
        // The failed probe kept nothing: this call probes again.
        m.set_nmcli(sim::Nmcli::New);
        if (nmcliVersion() != 2) return 1;
        if (m.commands() != std::vector<std::string>{kNmcliProbe}) return 2;

        m.clear_trace();
        m.set_nmcli(sim::Nmcli::Old);
        if (nmcliVersion() != 2) return 3;
        if (!m.commands().empty()) return 4;  // answered from what was kept
        return 0;
    });
    if (code == kAlreadyKept) GTEST_SKIP() << "an earlier test in this process probed nmcli";
    EXPECT_EQ(code, 0) << "1/2: first probe, 3/4: kept answer, 78: probe ran a command";
}

TEST(CreateCaptureFile, RefusesWhatItCannotCreateSafely) {
    sim::Machine m;
    EXPECT_EQ(CreateCaptureFile(nullptr), -1);
    EXPECT_EQ(CreateCaptureFile(""), -1);
    m.make_dir("/work/tmp_dir_in_the_way");  // an entry that unlink cannot remove
    EXPECT_EQ(CreateCaptureFile("tmp_dir_in_the_way"), -1);
    EXPECT_EQ(m.open_descriptors(), 0);

    const int fd = CreateCaptureFile("tmp_fresh.txt");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(HostMode(m, "/work/tmp_fresh.txt") & 07777, 0600u);
    EXPECT_EQ(::write(fd, "x", 1), 1);
    EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    (void)plat::close(fd);
    EXPECT_EQ(m.read_file("/work/tmp_fresh.txt"), "x");
}
