// Log lines: when they are written, their labels and their exact form.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "frame/adapter.h"
#include "sim/machine.h"

namespace {

class Logging : public ::testing::Test {
protected:
    void SetUp() override {
        log_ = std::tmpfile();
        pLogFile = log_;
        enable_debug = 0;
        tarvi.debug_level = 0;
    }
    void TearDown() override {
        pLogFile = nullptr;
        enable_debug = 0;
        tarvi.debug_level = 0;
        std::fclose(log_);
    }
    void Enable(const char* level) {
        machine.set_env("DEBUG_LEVEL", level);
        InitializeLogFile();
    }
    std::string Text() {
        std::fflush(log_);
        std::rewind(log_);
        std::string s;
        char buf[16384];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, log_)) > 0) s.append(buf, n);
        return s;
    }
    // The line the library writes at the machine's current time.
    std::string Line(const char* label, const std::string& text) {
        char head[96];
        std::snprintf(head, sizeof head, "TARVI[%d]: %s %08lX:%08lX ", static_cast<int>(getpid()), label,
                      static_cast<unsigned long>(machine.now_us() / 1000000),
                      static_cast<unsigned long>(machine.now_us() % 1000000));
        return head + text + "\n";
    }
    sim::Machine machine;
    FILE* log_ = nullptr;
};

}  // namespace

TEST_F(Logging, LabelsFollowTheLowestLevelBit) {
    Enable("0xFF");
    machine.advance_us(0x1234);
    const std::pair<u32, const char*> cases[] = {
        {1, "INFORMATION"}, {3, "INFORMATION"}, {2, "WARNING    "}, {6, "WARNING    "},
        {4, "DEBUG      "}, {16, "DIAG_ERROR "}, {20, "DEBUG      "}, {32, ""},
    };
    std::string want;
    for (const auto& [level, label] : cases) {
        LogMsg(level, "level %lu", static_cast<unsigned long>(level));
        want += Line(label, "level " + std::to_string(level));
    }
    EXPECT_EQ(Text(), want);
}

TEST_F(Logging, TheMaskSelectsLevelsAndLevelOneEnablesNothing) {
    Enable("1");
    EXPECT_EQ(enable_debug, 0);
    EXPECT_EQ(tarvi.debug_level, 1u);
    LogMsg(1, "hidden");
    EXPECT_EQ(Text(), "");

    Enable("0x10");
    LogMsg(1, "information");
    LogMsg(16, "diagnostic");
    EXPECT_EQ(Text(), Line("DIAG_ERROR ", "diagnostic"));
}

TEST_F(Logging, BasesOfTheLevelAndTheSystemLog) {
    const std::pair<const char*, u32> cases[] = {{"7", 7}, {"0x24", 0x24}, {"010", 8}, {"junk", 0}};
    for (const auto& [text, mask] : cases) {
        Enable(text);
        EXPECT_EQ(tarvi.debug_level, mask) << text;
    }
    // Masks 8 and 0x20 open the system log (LOG_PID | LOG_CONS, LOG_USER) and closing the log
    // file closes it; nothing is ever written there.
    EXPECT_EQ(machine.trace_of("openlog"), (std::vector<std::string>{"TARVI 3 8", "TARVI 3 8"}));
    Enable("0x20");
    UnInitializeLogFile();
    EXPECT_EQ(tarvi.debug_level, 0u);
    EXPECT_EQ(machine.trace_of("closelog").size(), 1u);
    machine.unset_env("DEBUG_LEVEL");
    tarvi.debug_level = 5;
    InitializeLogFile();
    EXPECT_EQ(tarvi.debug_level, 5u) << "an unset DEBUG_LEVEL changes nothing";
}

TEST_F(Logging, NothingIsWrittenWithoutAStreamAFormatOrAClock) {
    Enable("7");
    pLogFile = nullptr;
    LogMsg(1, "no stream");
    pLogFile = log_;
    LogMsg(1, nullptr);
    LogMsg(1, "%s", "");  // an empty message is still a line
    // An empty format, as a host that builds its formats at run time may pass one (through a
    // pointer, which carries no format check).
    void (*log_msg)(uint32_t, const char*, ...) = LogMsg;
    log_msg(1, "");
    machine.set_clock_broken(true);
    LogMsg(1, "no clock");
    machine.set_clock_broken(false);
    EXPECT_EQ(Text(), Line("INFORMATION", ""));
}

TEST_F(Logging, LongMessagesAreCutTo8191Characters) {
    Enable("1");
    Enable("3");
    std::string big(9000, 'x');
    LogMsg(1, "%s", big.c_str());
    EXPECT_EQ(Text(), Line("INFORMATION", std::string(8191, 'x')));
}
