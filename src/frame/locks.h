// System V semaphore primitives, the library lock and the per-adapter diagnostic sessions.
#pragma once

#include <sys/types.h>

#include "frame/adapter.h"
#include "frame/types.h"

constexpr int SEM_PROCESS_COUNT = 32000;  // semaphore 1 of a set that no process is attached to

// Three-semaphore sets: 0 the resource, 1 the process counter, 2 the creation lock.
[[nodiscard]] int SemCreate(key_t key, u32 initial);
[[nodiscard]] int SemOpen(key_t key);
int SemRemove(int id);
int SemClose(int id);
int SemOperation(int id, int value, int flags);
int SemWait(int id, int flags);
int SemSignal(int id);

// One-semaphore locks.
[[nodiscard]] int LockCreate(key_t key, int flags);
int LockRemove(int id);
int LockClose(int id);
int LockEnter(int id);
int LockLeave(int id);

// The folded MD5 digest that keys a diagnostic session.
u32 md_32(const u8* data, u32 len);

// The library lock for a scope; release() gives it back early. A lock that cannot be taken
// (none exists before the first initialisation) lets the caller go on without it, and is then
// never given back: only the set that this scope took is left, and only once.
class ApiLock {
public:
    ApiLock();
    ~ApiLock() { release(); }
    ApiLock(const ApiLock&) = delete;
    ApiLock& operator=(const ApiLock&) = delete;
    void release();
    bool held() const { return held_; }

private:
    int id_;
    bool held_ = false;
};

// Opening and closing a session on a listed record.
[[nodiscard]] u32 InitDiag(ADAPTER* live);
u32 UnInitDiag(ADAPTER* live);
