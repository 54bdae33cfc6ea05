// Every exported function with null pointers, zero lengths and unknown handles, before and after
// initialisation, each call in a process of its own: it answers its status and never crashes.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "sim/adapter.h"
#include "sim/machine.h"
#include "support/exported_calls.h"
#include "tarvi.h"

namespace {

struct Outcome {
    bool exited = false;  // the child ran to its end; it did not die of a signal or a sanitizer
    u32 status = 0;
    std::string how;
};

Outcome InChild(const support::BadCall& row) {
    int fds[2];
    if (::pipe(fds) != 0) return {false, 0, "no pipe"};
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const u32 status = row.call();
        const bool sent = ::write(fds[1], &status, sizeof status) == sizeof status;
        ::_exit(sent ? 0 : 3);
    }
    ::close(fds[1]);
    Outcome o;
    const bool got = ::read(fds[0], &o.status, sizeof o.status) == sizeof o.status;
    ::close(fds[0]);
    int wait_status = 0;
    (void)::waitpid(pid, &wait_status, 0);
    o.exited = got && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
    o.how = WIFSIGNALED(wait_status) ? "signal " + std::to_string(WTERMSIG(wait_status))
                                     : "exit " + std::to_string(WEXITSTATUS(wait_status));
    return o;
}

void RunTable(bool initialised) {
    for (const support::BadCall& row : support::BadCalls()) {
        const Outcome o = InChild(row);
        EXPECT_TRUE(o.exited) << row.what << ": " << o.how;
        EXPECT_EQ(o.status, initialised ? row.after : row.before) << row.what;
    }
}

}  // namespace

class BadInput : public ::testing::Test {
protected:
    void SetUp() override {
        m.add(sim::Kr3Adapter{.name = "eth0", .mac = "00:10:18:4a:2c:10"});
        m.net().publish();
    }
    sim::Machine m;
};

TEST_F(BadInput, BeforeInitialisationEveryCallAnswersAStatus) { RunTable(false); }

TEST_F(BadInput, AfterInitialisationEveryCallAnswersAStatus) {
    ASSERT_EQ(TarviInitialize(), TARVI_OK);
    uint32_t handle = 0;
    ASSERT_EQ(TarviGetHandleByServiceName("eth0", &handle), TARVI_OK);
    ASSERT_EQ(handle, support::kKnown);
    RunTable(true);
    EXPECT_EQ(TarviUninitialize(), TARVI_OK);
}
