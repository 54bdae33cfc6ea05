// Host commands with their output read from a pipe, the platform test and the probes built on
// them.
#include "frame/hostcmd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/machine.h"
#include "tarvi.h"
#include "support/log_capture.h"

namespace {

// The tests compare commands by their exact text, so this must match the library's line to the
// character. After C++ escaping grep sees g.eneral\], where the dot stands for any one character,
// so g[eneral] matches.
constexpr const char* kNmcliProbe = "nmcli 2>&1 | grep g.eneral\\]";

// The file-related calls and commands of the trace, as "kind detail".
std::vector<std::string> FileAndCommandTrace(const sim::Machine& m) {
    // Keeps the order of the trace and drops all other kinds of event, so a test can state the
    // full list and thereby show that no file was opened or removed.
    std::vector<std::string> out;
    for (const auto& e : m.trace()) {
        if (e.kind == "open" || e.kind == "fopen" || e.kind == "unlink" || e.kind == "cmd") {
            out.push_back(e.kind + " " + e.detail);
        }
    }
    return out;
}

// The names in the work directory, the current directory of the library.
std::vector<std::string> WorkDirEntries(const sim::Machine& m) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(m.host_path(sim::Machine::kWorkDir))) {
        names.push_back(e.path().filename().string());
    }
    // Directory iteration has no fixed order, so the names are sorted before tests compare them
    // with a list.
    std::sort(names.begin(), names.end());
    return names;
}

// The handler runs later, when the command is started, so it holds its own copies of text and
// status. Calling this again for the same line changes the answer from then on, which the tests of
// uname -r use. The status is the command's exit code.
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
    // A dash is accepted inside or at the end of a name but not in front, where a command would
    // read the name as an option. In the last case of its row the escape \xa9 ends before the t,
    // because t is no hexadecimal digit, so the name begins with two bytes outside ASCII.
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
    // Neither length nor grouping is checked: sixteen digits without a dash are accepted. The id
    // ending in g differs only in its last character, so the check has to reach the end of the
    // string.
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
    // Nothing exists at the path yet, which is the ordinary case of another platform.
    EXPECT_EQ(isVireon(), 0);
    m.write_file("/proc/device-tree/fsps", "");  // a file of that name is not the platform
    EXPECT_EQ(isVireon(), 0);
    // The file has to go first, as a directory of the same name cannot be made beside it.
    m.remove("/proc/device-tree/fsps");
    m.make_dir("/proc/device-tree/fsps");
    EXPECT_EQ(isVireon(), 1);
}

TEST(ExecCmdStr, ReadsAtMostSizeBytesFromAPipeAndMakesNoFile) {
    sim::Machine m;
    std::string hundred;
    // Repeating digits make the cut visible: the first ten characters are 0 to 9, and one byte too
    // many would show as another 0.
    for (int i = 0; i < 100; ++i) hundred += static_cast<char>('0' + i % 10);
    PrintCommand(m, "print-hundred", hundred);

    // Two bytes more than the size passed below, both zero, so that a write past the limit would
    // be seen.
    char out[12] = {};
    ASSERT_EQ(ExecCmdStr("print-hundred", out, 10), 0);
    EXPECT_EQ(std::string(out, 10), "0123456789");
    EXPECT_EQ(out[10], '\0');  // nothing beyond size is written
    EXPECT_EQ(out[11], '\0');

    // The single entry shows that the output did not go through a file.
    EXPECT_EQ(FileAndCommandTrace(m), std::vector<std::string>{"cmd print-hundred"});
    EXPECT_TRUE(WorkDirEntries(m).empty());
    EXPECT_EQ(m.open_descriptors(), 0);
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
        // A negative status marks a command that is left unregistered, so the machine answers as a
        // shell does for an unknown program.
        if (c.status >= 0) PrintCommand(m, c.command, c.printed, c.status);
        // One zero byte more than the size. In the case named exact all eight bytes are filled,
        // and the text would otherwise have no end.
        std::vector<char> out(c.size + 1, '\0');
        // The result tells whether the command could be started, not how it ended: exit codes 1, 2
        // and 127 all give 0 here.
        EXPECT_EQ(ExecCmdStr(c.command, out.data(), c.size), 0) << c.command;
        EXPECT_EQ(std::string(out.data()), c.expected) << c.command;
        EXPECT_EQ(m.commands(), std::vector<std::string>{c.command});
        EXPECT_TRUE(WorkDirEntries(m).empty()) << c.command;
        EXPECT_EQ(m.open_descriptors(), 0) << c.command;
    }
}

TEST(ExecCmdStr, WhatLiesInTheWorkDirectoryChangesNothing) {
    // Entries at the names where command output was once kept: a link to a file that must stay
    // as it is, stale output, and a directory.
    sim::Machine m;
    m.write_file("/etc/precious", "keep me\n");
    // The link needs the real path as its target, because the host's file system resolves it.
    // Writing through the link would change /etc/precious.
    m.make_symlink(m.host_path("/etc/precious"), "/work/tmp_ExecCmdStr_1.txt");
    m.write_file("/work/tmp_GetKernelVersion_1.txt", "9.9.9\n");
    m.make_dir("/work/tmp_GetIpMask_1.txt");
    PrintCommand(m, "hello", "new output\n");

    char out[64] = {};
    // The size leaves out the last byte of the zeroed buffer, so the text stays terminated however
    // much is printed.
    ASSERT_EQ(ExecCmdStr("hello", out, sizeof out - 1), 0);
    EXPECT_STREQ(out, "new output\n");
    m.set_kernel_release("5.14.0");
    // The stale file says 9.9.9, which would not give 64000, so the release came from the command.
    EXPECT_EQ(GetKernelVersion(), 64000);
    EXPECT_EQ(m.read_file("/etc/precious"), "keep me\n");
    EXPECT_EQ(m.read_file("/work/tmp_GetKernelVersion_1.txt"), "9.9.9\n");
    EXPECT_EQ(WorkDirEntries(m),
              (std::vector<std::string>{"tmp_ExecCmdStr_1.txt", "tmp_GetIpMask_1.txt",
                                        "tmp_GetKernelVersion_1.txt"}));
    EXPECT_EQ(FileAndCommandTrace(m), (std::vector<std::string>{"cmd hello", "cmd uname -r"}));
}

TEST(ExecCmdStr, ACommandThatCannotStartAnswersMinusOne) {
    sim::Machine m;
    LogCapture log;
    PrintCommand(m, "hello", "hi\n");
    char out[16] = {};
    m.inject("popen", EMFILE);
    EXPECT_EQ(ExecCmdStr("hello", out, 15), -1);
    // The failure comes before the command is run, and the caller's buffer stays as it was.
    EXPECT_TRUE(m.commands().empty());
    EXPECT_STREQ(out, "");
    EXPECT_NE(log.text().find("ExecCmdString: popen() pipe_fp1 failed.\n"), std::string::npos);
    EXPECT_EQ(m.open_descriptors(), 0);
}

TEST(ExecCmdStr, LogsTheRunAsTheSystemDoes) {
    sim::Machine m;
    LogCapture log;
    PrintCommand(m, "say hi", "hi\n");
    char out[65] = {};
    ASSERT_EQ(ExecCmdStr("say hi", out, 64), 0);

    const std::string text = log.text();
    // The pieces are searched for in this order, with other text allowed between them. The pipe's
    // address differs from run to run, so that piece stops after 0x. The size 64 is logged as
    // 0x40, and the count of 3 includes the newline of hi.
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
        // The next search starts behind this match, so one piece of log text cannot satisfy two
        // expectations.
        at = found + std::strlen(e);
    }
}

TEST(GetKernelVersion, CombinesTheFirstThreeNumbersOfTheRelease) {
    struct Case {
        const char* release;
        int expected;
    };
    // The value is major * 10000 + minor * 1000 + patch: 2.6.32 gives 20000 + 6000 + 32 = 26032. A
    // minor number of ten or more carries into the next digit, so 3.10.0 gives 30000 + 10000 =
    // 40000. What follows the third number is ignored, and a release with fewer than three
    // numbers, such as 4.19, gives -1.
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

TEST(GetKernelVersion, ReadsFromAPipeAndLogsAFailedRunOrClose) {
    sim::Machine m;
    LogCapture log;
    m.set_kernel_release("4.14.98-fsps");
    // 40000 + 14000 + 98 = 54098.
    EXPECT_EQ(GetKernelVersion(), 54098);
    EXPECT_EQ(FileAndCommandTrace(m), std::vector<std::string>{"cmd uname -r"});
    EXPECT_TRUE(WorkDirEntries(m).empty());

    // A status of 256 (exit 1) is an accepted close; any other non-zero one is logged.
    PrintCommand(m, "uname -r", "5.14.0\n", 1);
    EXPECT_EQ(GetKernelVersion(), 64000);
    EXPECT_EQ(log.text().find("GetKernelVersion: pclose() failed.\n"), std::string::npos);
    PrintCommand(m, "uname -r", "5.14.0\n", 2);
    // Exit code 2 reaches pclose() as 512 and is logged, yet the version that was read is still
    // answered.
    EXPECT_EQ(GetKernelVersion(), 64000);
    EXPECT_NE(log.text().find("GetKernelVersion: pclose() failed.\n"), std::string::npos);

    PrintCommand(m, "uname -r", "", 127);  // uname missing
    // There is no output to read numbers from, so the answer is -1 although the command itself
    // could be started.
    EXPECT_EQ(GetKernelVersion(), -1);
    m.inject("popen", EMFILE);
    EXPECT_EQ(GetKernelVersion(), -1);
    EXPECT_NE(log.text().find("GetKernelVersion: popen() failed.\n"), std::string::npos);
    EXPECT_EQ(m.open_descriptors(), 0);
}

// The NetworkManager probe keeps its answer for the life of the process, so each test runs it
// in a child process, which first makes sure it starts with nothing kept.
class NmcliProbe : public ::testing::Test {
protected:
    // This exit code and the 78 below must differ from every code a test body returns, as the
    // parent has only the exit code to go by.
    static constexpr int kAlreadyKept = 77;

    // Runs body in a forked child and answers its exit code, or -1 if the child could not be
    // waited for or died of a signal. The kept answer and all changes to the machine stay in the
    // child, so the parent can start the next case from the same state.
    template <class Body>
    int InChild(Body body) {
        // The child gets a copy of any buffered output, which could then be written twice.
        std::fflush(nullptr);
        pid_t pid = ::fork();
        if (pid == 0) {
            // A probe that cannot run answers 0 and keeps nothing; a kept answer shows here.
            m.inject("popen", EACCES);
            // An answer other than 0 can only have been kept before the fork, since the injected
            // error stops a new probe.
            if (nmcliVersion() != 0) ::_exit(kAlreadyKept);
            // A probe whose popen() failed must not have run a command, and the body relies on an
            // empty command list.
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
    // A missing nmcli gives the same answer as the old syntax: in both cases the probe finds no
    // line of the new form.
    const Case cases[] = {{sim::Nmcli::New, 2}, {sim::Nmcli::Old, 1}, {sim::Nmcli::Missing, 1}};
    for (const Case& c : cases) {
        int code = InChild([&] {
            m.set_nmcli(c.nmcli);
            int v = nmcliVersion();
            // Codes 10 and 11 lie outside the probe's answers, so a failed check cannot pass for a
            // version.
            if (m.commands() != std::vector<std::string>{kNmcliProbe}) return 10;
            if (!WorkDirEntries(m).empty()) return 11;
            return v;
        });
        // The kept answer cannot be cleared from here, so the case is skipped instead of being
        // reported as a failure.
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

        // Empties the command list, so that a command seen afterwards can only come from the
        // second call.
        m.clear_trace();
        m.set_nmcli(sim::Nmcli::Old);
        // A new probe would now answer 1, so a 2 shows that the first answer was used.
        if (nmcliVersion() != 2) return 3;
        if (!m.commands().empty()) return 4;  // answered from what was kept
        return 0;
    });
    if (code == kAlreadyKept) GTEST_SKIP() << "an earlier test in this process probed nmcli";
    EXPECT_EQ(code, 0) << "1/2: first probe, 3/4: kept answer, 78: probe ran a command";
}
