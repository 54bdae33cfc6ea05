// A private network namespace for the tests of the Linux seam on the real kernel.
#pragma once

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace netns {

namespace fs = std::filesystem;

// The loopback interface up, a veth pair with v0 up and addressed and a default route through
// it, and a tap device.
inline constexpr const char* kVethAndTap =
    "ip link set lo up && ip link add v0 type veth peer name v1 && ip link set v0 up && "
    "ip addr add 10.9.8.7/24 dev v0 && ip route add default via 10.9.8.1 dev v0 && "
    "ip tuntap add dev tap0 mode tap";
// Only the loopback interface, up.
inline constexpr const char* kLoopbackOnly = "ip link set lo up";

inline int OpenDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Runs the body in a child process inside a new network namespace, set up by the shell command
// setup, and a scratch directory; skips when this machine does not allow that (not root, no
// namespaces, no ip(8)).
template <class Body>
void InNamespace(const char* setup, Body body) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(pipefd[0]);
        if (unshare(CLONE_NEWNET) != 0) {
            (void)!write(pipefd[1], "S", 1);
            _exit(0);
        }
        char dir[] = "/tmp/tarvi-netns-XXXXXX";
        if (mkdtemp(dir) == nullptr || chdir(dir) != 0) _exit(3);
        int rc = std::system(setup);
        if (rc != 0) {
            (void)!write(pipefd[1], "S", 1);
            _exit(0);
        }
        body();
        fs::remove_all(dir);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    close(pipefd[1]);
    char mark = 0;
    bool skipped = read(pipefd[0], &mark, 1) == 1 && mark == 'S';
    close(pipefd[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (skipped) GTEST_SKIP() << "network namespaces or ip(8) not available";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace netns
