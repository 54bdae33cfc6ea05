// The registry lock of the exported functions: shared for a call, exclusive for a rebuild.
#include <condition_variable>
#include <mutex>

#include "frame/frames.h"

namespace {

// Process-local: it orders the threads of this process only (sessions order the processes).
// A waiting rebuild keeps new calls out, so that a host whose threads call without pause still
// gets its refresh; a call nested in a running one takes no hold, so it is never kept out.
class RegistryLockState {
public:
    void lock_shared() {
        std::unique_lock<std::mutex> l(m_);
        cv_.wait(l, [this] { return !writer_ && writers_waiting_ == 0; });
        ++readers_;
    }
    void unlock_shared() {
        std::lock_guard<std::mutex> l(m_);
        if (--readers_ == 0) cv_.notify_all();
    }
    void lock() {
        std::unique_lock<std::mutex> l(m_);
        ++writers_waiting_;
        cv_.wait(l, [this] { return !writer_ && readers_ == 0; });
        --writers_waiting_;
        writer_ = true;
    }
    void unlock() {
        std::lock_guard<std::mutex> l(m_);
        writer_ = false;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int readers_ = 0;
    int writers_waiting_ = 0;
    bool writer_ = false;
};

// Never destroyed: a thread of the host may still call while the process exits.
RegistryLockState& RegistryLock() {
    static RegistryLockState* const lock = new RegistryLockState();
    return *lock;
}

thread_local int t_calls = 0;           // exported calls this thread is inside
thread_local bool t_shared = false;     // this thread holds the lock shared
thread_local bool t_exclusive = false;  // this thread holds the lock exclusively

}  // namespace

ExportedCall::ExportedCall() {
    if (t_calls++ == 0 && !t_exclusive) {
        RegistryLock().lock_shared();
        t_shared = true;
        held_ = true;
    }
}

ExportedCall::~ExportedCall() {
    --t_calls;
    // A rebuild inside this call may have given the hold back and taken it again meanwhile.
    if (held_ && t_shared) {
        RegistryLock().unlock_shared();
        t_shared = false;
    }
}

RegistryRebuild::RegistryRebuild() {
    if (t_exclusive) return;
    if (t_shared) {
        RegistryLock().unlock_shared();
        t_shared = false;
        was_shared_ = true;
    }
    RegistryLock().lock();
    t_exclusive = true;
    held_ = true;
}

RegistryRebuild::~RegistryRebuild() {
    if (!held_) return;
    t_exclusive = false;
    RegistryLock().unlock();
    if (was_shared_) {
        RegistryLock().lock_shared();
        t_shared = true;
    }
}
