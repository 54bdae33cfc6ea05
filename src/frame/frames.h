// The call frames of the exported functions: the library lock, the lookups of frames C, A and B,
// and the session that frame A opens only when the caller holds none.
#pragma once

#include "frame/adapter.h"
#include "frame/locks.h"

// Held by every exported function for its whole call, constructed as its first statement: a
// shared hold of the process's registry lock, so that a rebuild or release of the registry,
// which holds it exclusively (RegistryRebuild), never frees or replaces a record that a call of
// another thread is still using. Exported functions call each other: a nested call of the same
// thread takes no second hold, which could otherwise wait behind a waiting rebuild for ever.
// Inside a RegistryRebuild of its thread a call takes no hold either.
class ExportedCall {
public:
    ExportedCall();
    ~ExportedCall();
    ExportedCall(const ExportedCall&) = delete;
    ExportedCall& operator=(const ExportedCall&) = delete;

private:
    bool held_ = false;
};

// The exclusive hold of the registry lock, for the functions that build, replace or free the
// listed records (TarviInitializeEx, TarviRefreshData, TarviUninitialize, and the registry
// build itself): it waits until no exported call of another thread runs, and keeps new ones
// waiting. Those functions take it in place of an ExportedCall, before the library lock, so the
// order of the two locks is the same everywhere. A hold inside one of its own thread takes
// nothing more; taken inside an exported call of its thread, it gives that call's shared hold
// back while it holds the lock, and takes it again at its end.
class RegistryRebuild {
public:
    RegistryRebuild();
    ~RegistryRebuild();
    RegistryRebuild(const RegistryRebuild&) = delete;
    RegistryRebuild& operator=(const RegistryRebuild&) = delete;

private:
    bool held_ = false;
    bool was_shared_ = false;
};

// With the library lock held: when the library is not initialised, releases the lock,
// logs "<fn>() return TARVI_TARVI_NOT_INITIALIZED" and answers 39.
[[nodiscard]] u32 FrameLCheck(ApiLock& lock, const char* fn);

// The lists a frame C lookup searches, in this order.
enum AdapterLists : u32 {
    LIST_PHY = 0x1,
    LIST_AUX = 0x2,
    LIST_ISCSI = 0x4,
    LIST_FCOE = 0x8,
    LIST_ALL = 0xF,
};

// The lookup of a handle by an exported function: under the lock, the initialisation check (39)
// and the lookup of the handle in the named lists (4, logged as "<fn>(): invalid adapter
// handle"); the record is copied into copy, and *live, when given, points at the listed record.
[[nodiscard]] u32 FrameCLookup(const char* fn, u32 handle, u32 lists, ADAPTER* copy,
                               ADAPTER** live);

// A listed record's copy for a frame C call that works on it, made in place of the listed
// record, which other threads read meanwhile: taken by a lookup, it carries no descriptor of
// the listed record, and a socket its requests open is closed when it ends.
class CallCopy {
public:
    CallCopy() = default;
    ~CallCopy();
    CallCopy(const CallCopy&) = delete;
    CallCopy& operator=(const CallCopy&) = delete;

    // The handle looked up in the named lists, into the copy; false when it is in none.
    // With the library lock held.
    bool Find(u32 handle, u32 lists);
    ADAPTER* get() { return &copy_; }
    // What a refresh of the copy found goes into the listed record of its handle, under the
    // lock; what the listed record alone keeps (its links, its children and parent, its
    // session, how its interface went down) stays. The last refresh wins; nothing happens
    // when the record is gone.
    void WriteBack();

private:
    ADAPTER copy_{};
    u32 lists_ = 0;
    bool found_ = false;
};

// The lookups of the diagnostic functions: CanDoDiag finds the physical adapter and tells
// whether a session is open on it; ValidateDiag also asks for an open session on a supported
// adapter (79 without a session, 36 or 131 for an adapter it does not support).
[[nodiscard]] u32 CanDoDiag(u32 handle, u32* in_session, ADAPTER* copy);
[[nodiscard]] u32 ValidateDiag(u32 handle, ADAPTER* copy);

// Frame A: the private copy, and a diagnostic session that the frame opens only when the caller
// holds none and closes at its end. The copy carries no descriptor of the listed record: a
// socket its requests open is the frame's, closed at its end.
class FrameA {
public:
    explicit FrameA(ADAPTER* copy) : copy_(copy) {}
    ~FrameA();
    FrameA(const FrameA&) = delete;
    FrameA& operator=(const FrameA&) = delete;

    // CanDoDiag into the copy (39, 4).
    [[nodiscard]] u32 Lookup(u32 handle);
    // Opens a session when none is open; the copy then carries its set.
    [[nodiscard]] u32 OpenSession();
    bool opened_session() const { return opened_; }
    // Closes a session that the frame opened before the frame ends, for an operation that goes
    // on without it; the copy then holds no descriptor of the closed session.
    void EndSession();

private:
    ADAPTER* copy_;
    u32 handle_ = 0;
    u32 in_session_ = 0;
    bool found_ = false;  // the copy holds a listed record; before that it is the caller's
    bool opened_ = false;
};
