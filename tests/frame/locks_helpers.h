// Helpers of the semaphore and session tests: the log as text, a semaphore's value as the
// kernel has it, and a second process that a test drives step by step through two pipes.
#pragma once

#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "frame/adapter.h"
#include "support/log_capture.h"
#include "tarvi.h"


// The kernel's value of semaphore num of set id; -1 when the set is gone.
inline int SemValue(int id, int num) { return ::semctl(id, num, GETVAL); }

// A forked process running body(channel). The child never returns into the test framework: it
// leaves with _exit when body is done. Both sides exchange 64-bit words; get() answers false
// when the other side has gone.
class Child {
public:
    struct Channel {
        int in;
        int out;
        void put(std::uint64_t v) const { (void)!::write(out, &v, sizeof v); }
        bool get(std::uint64_t& v) const { return ::read(in, &v, sizeof v) == sizeof v; }
        std::uint64_t get() const {
            std::uint64_t v = ~0ull;
            (void)get(v);
            return v;
        }
    };

    template <typename Body>
    explicit Child(Body body) {
        int down[2], up[2];
        if (::pipe(down) != 0 || ::pipe(up) != 0) ADD_FAILURE() << "pipe";
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(down[1]);
            ::close(up[0]);
            body(Channel{down[0], up[1]});
            ::_exit(0);
        }
        ::close(down[0]);
        ::close(up[1]);
        parent_ = Channel{up[0], down[1]};
    }
    ~Child() { wait(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    const Channel& channel() const { return parent_; }
    void put(std::uint64_t v) const { parent_.put(v); }
    std::uint64_t get() const { return parent_.get(); }

    // Lets the child finish and answers its exit status (0 when it ran to its end).
    int wait() {
        if (pid_ <= 0) return -1;
        ::close(parent_.out);
        int status = 0;
        (void)::waitpid(pid_, &status, 0);
        ::close(parent_.in);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }

private:
    pid_t pid_ = -1;
    Channel parent_{-1, -1};
};
