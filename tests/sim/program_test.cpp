// Programs run without a shell on the simulated machine: how grep answers over the machine's
// files (as GNU grep 3 does: numbered lines, a line end after a last line that lacks one,
// status 0, 1 or 2), what is recorded, and programs the machine does not have.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/machine.h"

namespace {

struct Outcome {
    int status;  // wait status
    std::string out;
};

// Runs the vector through the seam with its output read from the pipe; a program that could
// not be started answers status -1.
Outcome RunThroughSeam(sim::Machine& m, std::vector<const char*> argv) {
    argv.push_back(nullptr);
    FILE* f = plat::popen_program(argv.data());
    if (f == nullptr) return {-1, ""};
    Outcome r{0, ""};
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) r.out.append(buf, n);
    r.status = plat::pclose(f);
    EXPECT_EQ(m.open_descriptors(), 0);
    return r;
}

constexpr const char* kIds =
    "# ids\n"
    "1d5b  Vantrel\n"
    "\t1681  KR3\n"
    "\t\t1d5b 0001  Dual\n"
    "8086  Intel\n"
    "\t1681  other";  // no line end after the last line

}  // namespace

TEST(Programs, GrepNumbersTheLinesItSelects) {
    sim::Machine m;
    m.write_file("/usr/share/hwdata/pci.ids", kIds);
    struct Case {
        std::vector<const char*> argv;
        int exit;
        std::string out;
    };
    const Case cases[] = {
        {{"grep", "-n", "-e", "^1d5b  ", "--", "/usr/share/hwdata/pci.ids"}, 0, "2:1d5b  Vantrel\n"},
        // Unanchored: every line that holds the text; the last line gets its line end.
        {{"grep", "-n", "-e", "1681  ", "--", "/usr/share/hwdata/pci.ids"},
         0,
         "3:\t1681  KR3\n6:\t1681  other\n"},
        {{"grep", "-n", "-e", "^0e11  ", "--", "/usr/share/hwdata/pci.ids"}, 1, ""},
        {{"grep", "-e", "Intel", "/usr/share/hwdata/pci.ids"}, 0, "8086  Intel\n"},
        {{"/usr/bin/grep", "-c", "1d5b", "/usr/share/hwdata/pci.ids"}, 0, "2\n"},
        {{"grep", "-n", "-e", "x", "--", "/usr/share/missing.ids"}, 2, ""},
        // Behind "--" a name that looks like an option is a file name.
        {{"grep", "-n", "-e", "x", "--", "-v"}, 2, ""},
        {{"grep", "-n", "-e", "x", "--", "/usr/share/hwdata"}, 2, ""},  // a directory
        {{"grep", "-Z", "x", "/usr/share/hwdata/pci.ids"}, 2, ""},      // not a modelled option
    };
    for (const Case& c : cases) {
        Outcome r = RunThroughSeam(m, c.argv);
        ASSERT_TRUE(WIFEXITED(r.status)) << c.argv[3];
        EXPECT_EQ(WEXITSTATUS(r.status), c.exit) << c.argv[3];
        EXPECT_EQ(r.out, c.out) << c.argv[3];
    }
}

TEST(Programs, ARelativePathIsReadFromTheWorkDirectory) {
    sim::Machine m;
    m.write_file(std::string(sim::Machine::kWorkDir) + "/vtrl_pci.ids", kIds);
    Outcome r = RunThroughSeam(m, {"grep", "-n", "-e", "^8086  ", "--", "vtrl_pci.ids"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "5:8086  Intel\n");
}

TEST(Programs, EachRunIsRecordedAndUnknownProgramsAreMissing) {
    sim::Machine m;
    m.write_file("/usr/share/pci.ids", kIds);
    EXPECT_EQ(RunThroughSeam(m, {"grep", "-n", "-e", "^1d5b  ", "--", "/usr/share/pci.ids"}).status, 0);
    Outcome missing = RunThroughSeam(m, {"lspci", "-n"});
    EXPECT_EQ(missing.status, -1) << "a missing program never starts";
    EXPECT_EQ(missing.out, "");
    // A path names a program only where the machine keeps its programs.
    EXPECT_EQ(RunThroughSeam(m, {"/opt/bin/grep", "x", "/usr/share/pci.ids"}).status, -1);
    EXPECT_EQ(m.commands(), (std::vector<std::string>{
                                "exec grep -n -e ^1d5b   -- /usr/share/pci.ids", "exec lspci -n",
                                "exec /opt/bin/grep x /usr/share/pci.ids"}));
    EXPECT_EQ(m.trace_of("exec").front(), "grep -n -e ^1d5b   -- /usr/share/pci.ids");

    // A test can take the program away.
    m.on_program("grep", [](sim::Machine&, const std::vector<std::string>&, std::string&) { return 127; });
    EXPECT_EQ(RunThroughSeam(m, {"grep", "-n", "-e", "^1d5b  ", "--", "/usr/share/pci.ids"}).status,
              -1);
    const char* const none[] = {nullptr};
    EXPECT_EQ(plat::popen_program(none), nullptr);
}

TEST(Programs, AModelledProgramJoinsItsErrorsOnlyWhenAsked) {
    sim::Machine m;
    m.add_program_model("tool", [](sim::Machine&, const std::vector<std::string>& argv,
                                   std::string& out, std::string& err) {
        out = "out " + argv.back() + "\n";
        err = "tool: err\n";
        return 1;
    });
    const char* const argv[] = {"tool", "x", nullptr};
    for (bool join : {false, true}) {
        FILE* f = plat::popen_program(argv, join);
        ASSERT_NE(f, nullptr);
        std::string text;
        char buf[64];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        EXPECT_EQ(WEXITSTATUS(plat::pclose(f)), 1);
        EXPECT_EQ(text, join ? "out x\ntool: err\n" : "out x\n");
    }
}
