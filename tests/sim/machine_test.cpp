// The simulated machine's own behaviour where it is not obvious.
#include "sim/machine.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/chip.h"
#include "sim/net.h"

// Tests a simulated machine from both sides: the plat:: calls act as a program would, and the
// machine's own methods then show what came of it. The plat:: calls are not told which machine to
// use, so each test constructs its sim::Machine before it makes them. Nothing carries over between
// tests, since every one starts with a new machine. Several tests end by checking that
// open_descriptors() is back at 0, which catches a stream, pipe or socket that was left open or
// miscounted.
TEST(Machine, MapsAbsolutePathsUnderItsRootAndWorksInItsWorkDirectory) {
    sim::Machine m;
    m.write_file("/etc/example.conf", "a=b\n");
    FILE* f = plat::fopen("/etc/example.conf", "r");
    ASSERT_NE(f, nullptr);
    char line[16] = {};
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "a=b\n");
    EXPECT_EQ(m.open_descriptors(), 1);
    plat::fclose(f);
    EXPECT_EQ(m.open_descriptors(), 0);

    // O_EXCL makes the call fail if the file is there already, so success means that this call
    // created it.
    int fd = plat::open("relative.txt", O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    plat::close(fd);
    EXPECT_TRUE(m.exists("/work/relative.txt"));
    EXPECT_EQ(std::string(plat::getenv("PWD")), "/work");
}

TEST(Machine, AnswersKnownCommandsAndTreatsOthersAsMissingPrograms) {
    sim::Machine m;
    m.set_kernel_release("5.14.0");
    char buf[64] = {};
    FILE* f = plat::popen("uname -r", "re");
    ASSERT_NE(f, nullptr);
    // Six characters of the release and the newline make 7. The second command reads into buf + 7,
    // so stray output from it would show up in the string comparison below.
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 7u);
    EXPECT_EQ(plat::pclose(f), 0);
    f = plat::popen("frobnicate --all", "re");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fread(buf + 7, 1, sizeof buf - 7, f), 0u);
    // pclose gives a wait status, with the exit code in bits 8-15. A shell's code for a command it
    // cannot find is 127, so popen itself still succeeds.
    EXPECT_EQ(plat::pclose(f), 127 << 8);
    EXPECT_STREQ(buf, "5.14.0\n");
    EXPECT_EQ(m.open_descriptors(), 0);
    EXPECT_EQ(m.commands(), (std::vector<std::string>{"uname -r", "frobnicate --all"}));
}

TEST(Machine, NmcliProbeFollowsTheInstalledSyntax) {
    struct Case {
        sim::Nmcli nmcli;
        int status;
        std::string out;
    };
    // A pipeline's status is that of its last command, and grep gives 1 when no line matches. Old
    // syntax and a missing program therefore look the same to the caller.
    const Case cases[] = {
        {sim::Nmcli::New, 0, "  g[eneral]       NetworkManager's general status and operations\n"},
        {sim::Nmcli::Old, 1, ""},
        {sim::Nmcli::Missing, 1, ""},
    };
    for (const auto& c : cases) {
        sim::Machine m;
        m.set_nmcli(c.nmcli);
        std::string out;
        // The dot of the pattern matches the opening bracket of "g[eneral]". In the command itself
        // the closing bracket has a single backslash, the other one being C++ escaping.
        EXPECT_EQ(m.run_command("nmcli 2>&1 | grep g.eneral\\]", out), c.status);
        EXPECT_EQ(out, c.out);
    }
}

TEST(Machine, ProgramsAreAnsweredByTheModelsThatAddedThem) {
    sim::Machine m;
    std::vector<std::string> asked;
    auto responder = [&asked](std::string name, std::string knows) {
        // The lambda outlives the call that makes it, so it copies name and knows; asked is shared
        // by reference to record the order across both models. Returning false passes the line on
        // to the next model.
        return [&asked, name, knows](const std::string& line, std::string& out, int& status) {
            asked.push_back(name);
            if (line != knows) return false;
            out = name + "\n";
            status = 4;
            return true;
        };
    };
    m.add_program("tool", responder("first", "tool a"));
    m.add_program("tool", responder("second", "tool b"));
    std::string out;
    // The first model declines and the second answers. The status is the plain 4 here, not shifted
    // as pclose would give it.
    EXPECT_EQ(m.run_command("tool b", out), 4);
    EXPECT_EQ(out, "second\n");
    EXPECT_EQ(asked, (std::vector<std::string>{"first", "second"}));
    // A line of the program that no model knows is a missing program; another program is not
    // asked about.
    asked.clear();
    EXPECT_EQ(m.run_command("tool c", out), 127);
    // out still held "second\n" from the call before, so a line that nobody answers must also
    // clear it.
    EXPECT_EQ(out, "");
    // "toolbox" merely begins with "tool". The list below still holds just the two entries from
    // "tool c", which shows that names are compared whole.
    EXPECT_EQ(m.run_command("toolbox a", out), 127);
    EXPECT_EQ(asked, (std::vector<std::string>{"first", "second"}));
    // The test's own answer for a line comes first.
    m.on_command("tool a", [](sim::Machine&, std::string& o) {
        o = "test\n";
        return 0;
    });
    asked.clear();
    // The first model knows this very line and would have answered 4, so status 0 and an empty
    // list show that it was passed over.
    EXPECT_EQ(m.run_command("tool a", out), 0);
    EXPECT_EQ(out, "test\n");
    EXPECT_TRUE(asked.empty());
}

TEST(Machine, PublishedFilesAreWrittenAgainAfterAnyoneElseChangedThem) {
    sim::Machine m;
    sim::PciFunction& fn = m.hardware().add_function({0, 3, 0, 0});
    m.net().add(sim::Kr3("eth0", "00:10:18:00:00:01"));
    const std::string mtu = "/sys/class/net/eth0/mtu";
    ASSERT_EQ(m.read_file(mtu), "1500\n");

    // What a test writes lasts until the next change; what it removes comes back then.
    m.write_file(mtu, "9000\n");
    m.remove("/proc/net/dev");
    EXPECT_EQ(m.read_file(mtu), "9000\n");
    // The device's mtu never changed in the model, yet the file has to be written again because
    // its contents did.
    m.net().publish();
    EXPECT_EQ(m.read_file(mtu), "1500\n");
    EXPECT_TRUE(m.exists("/proc/net/dev"));
    // Also when it wrote through a link.
    m.write_file(fn.sysfs_dir() + "/irq", "99\n");
    fn.set_irq(16);  // the interrupt it had
    // Read by the device's own directory rather than the path written above, so it is the file
    // behind the link that must be right.
    EXPECT_EQ(m.read_file(fn.device_dir() + "/irq"), "16\n");

    // A forked child shares the files: its changes do not hide the parent's next state.
    std::fflush(nullptr);
    // The child gets its own copy of the device model but the same files on disk. It leaves with
    // _exit, so no destructor runs there and the machine is not torn down under the parent.
    const pid_t child = ::fork();
    if (child == 0) {
        m.net().find("eth0")->mtu = 1400;
        m.net().publish();
        ::_exit(m.read_file(mtu) == "1400\n" ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(m.read_file(mtu), "1400\n");
    // The parent's model says 1500, as it did at its last publish. Comparing with its own last
    // value would find nothing to do and leave the child's 1400 in place.
    m.net().publish();
    EXPECT_EQ(m.read_file(mtu), "1500\n");
}

TEST(Machine, PopenDeliversTheOutputAndPcloseTheStatus) {
    sim::Machine m;
    m.on_command("echo hi", [](sim::Machine&, std::string& out) {
        out = "hi\n";
        return 3;
    });
    FILE* p = plat::popen("echo hi", "r");
    ASSERT_NE(p, nullptr);
    char buf[8] = {};
    ASSERT_NE(std::fgets(buf, sizeof buf, p), nullptr);
    EXPECT_STREQ(buf, "hi\n");
    EXPECT_EQ(plat::pclose(p), 3 << 8);
    EXPECT_EQ(m.open_descriptors(), 0);
}

TEST(Machine, SleepsAdvanceTheVirtualClock) {
    sim::Machine m;
    struct timeval before {}, after {};
    ASSERT_EQ(plat::gettimeofday(&before), 0);
    plat::sleep(10);
    plat::usleep(1500);
    ASSERT_EQ(plat::gettimeofday(&after), 0);
    EXPECT_EQ(m.slept_us(), 10001500u);
    // Seconds are scaled before the microseconds are added, so a carry between the two fields
    // cancels out. The exact match also requires that real time does not leak into the clock.
    EXPECT_EQ((after.tv_sec - before.tv_sec) * 1000000 + (after.tv_usec - before.tv_usec), 10001500);
}

TEST(Machine, DirectoriesListInTheOrderTheMachineSets) {
    sim::Machine m;
    for (const char* n : {"a", "b", "c"}) m.write_file(std::string("/d/") + n, "");
    // "b" is left out on purpose: entries that are not named follow the named ones, and the two
    // dot entries stay in front.
    m.set_dir_order("/d", {"c", "a"});
    DIR* d = plat::opendir("/d");
    ASSERT_NE(d, nullptr);
    std::vector<std::string> names;
    while (struct dirent* e = plat::readdir(d)) names.push_back(e->d_name);
    plat::closedir(d);
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "c", "a", "b"}));
}

TEST(Machine, InjectedFaultsFailTheNamedCallsOnly) {
    sim::Machine m;
    m.write_file("/etc/x", "");
    // Without a count the fault is used up by one call, so the second fopen succeeds.
    m.inject("fopen:/etc/x", EACCES);
    EXPECT_EQ(plat::fopen("/etc/x", "r"), nullptr);
    EXPECT_EQ(errno, EACCES);
    FILE* f = plat::fopen("/etc/x", "r");
    ASSERT_NE(f, nullptr);
    plat::fclose(f);
    m.inject("socket", EMFILE, 2);
    EXPECT_EQ(plat::socket(AF_INET, SOCK_DGRAM, 0), -1);
    EXPECT_EQ(plat::socket(AF_INET, SOCK_DGRAM, 0), -1);
    int s = plat::socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_GE(s, 0);
    // The two failed calls must not count as open descriptors.
    EXPECT_EQ(m.open_descriptors(), 1);
    plat::close(s);
    EXPECT_EQ(m.open_descriptors(), 0);
}

TEST(Machine, SemaphoreKeysAreOffsetPerMachineAndSetsRemovedAtItsEnd) {
    // Declared outside the block so that the set can be looked up after its machine is gone.
    int id = -1;
    {
        sim::Machine m;
        id = plat::semget(0x1234, 3, IPC_CREAT | 0666);
        ASSERT_GE(id, 0);
        EXPECT_EQ(m.library_sem_keys(), (std::vector<int>{0x1234}));
        EXPECT_NE(m.kernel_key(0x1234), 0x1234);
        EXPECT_EQ(::semget(0x1234, 0, 0), -1);  // the kernel never saw the library's own key
    }
    // A destroyed machine must leave no set behind, as System V semaphores outlive the process
    // that made them. EINVAL is the answer for an id without a set.
    EXPECT_EQ(::semctl(id, 0, GETVAL), -1);
    EXPECT_EQ(errno, EINVAL);
}
