// The shared object on this machine's real kernel, used through its header only.
#include <sched.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tarvi.h"
#include "tarvi_version.h"

namespace {

// Private one-semaphore sets of this user in this IPC namespace, as the kernel lists them.
std::set<int> PrivateSingleSets() {
    std::set<int> ids;
    std::ifstream in("/proc/sysvipc/sem");
    std::string header;
    std::getline(in, header);
    // These are the first five columns of the kernel's table; the rest of each row is dropped by
    // getline. Key 0 is IPC_PRIVATE. The permissions are printed in octal but read as decimal
    // here, which does no harm because they are not used.
    long key, id, perms, nsems, uid;
    while (in >> key >> id >> perms >> nsems >> uid) {
        std::string rest;
        std::getline(in, rest);
        if (key == 0 && nsems == 1 && uid == static_cast<long>(getuid())) ids.insert(static_cast<int>(id));
    }
    return ids;
}

// Among them, those whose last operation was this process's: the library's lock, whatever
// other programs on the machine create meanwhile.
std::set<int> SetsOfThisProcess() {
    std::set<int> ids;
    for (int id : PrivateSingleSets()) {
        // GETPID names the process that last operated on the semaphore, so a lock is found only
        // after this process has taken or released it. Callers therefore make a locked library
        // call first. A set removed since the listing gives -1 and is left out.
        if (semctl(id, 0, GETPID) == getpid()) ids.insert(id);
    }
    return ids;
}

bool SetIsGone(int id) {
    // Only the two errors that mean a missing or removed set count. A refusal such as EACCES would
    // show that the set still exists.
    errno = 0;
    return semctl(id, 0, GETVAL) == -1 && (errno == EINVAL || errno == EIDRM);
}

// A set of the library lock's kind made and used by another process, as any program of this
// user may do while the test runs.
class ForeignSet {
public:
    ForeignSet() {
        int fds[2];
        if (pipe(fds) != 0) return;
        const pid_t pid = fork();
        if (pid == 0) {
            int id = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
            // Raising the semaphore by 1 makes it look like a free lock and records the child as
            // its last user, which is what keeps it out of SetsOfThisProcess. Without SEM_UNDO the
            // value outlives the child, as the set itself does.
            sembuf up{0, 1, 0};
            if (id != -1 && semop(id, &up, 1) != 0) id = -1;
            // The child leaves through _exit so that it does not flush stdio buffers copied from
            // the parent or run its exit handlers.
            _exit(write(fds[1], &id, sizeof id) == static_cast<ssize_t>(sizeof id) ? 0 : 1);
        }
        // The parent must drop its own write end first: otherwise, if the child died without
        // writing, the read would wait for ever instead of seeing the end of the pipe.
        close(fds[1]);
        if (pid > 0) {
            if (read(fds[0], &id_, sizeof id_) != static_cast<ssize_t>(sizeof id_)) id_ = -1;
            waitpid(pid, nullptr, 0);
        }
        close(fds[0]);
    }
    ~ForeignSet() {
        if (id_ != -1) semctl(id_, 0, IPC_RMID);
    }
    // A copy would remove the same set twice.
    ForeignSet(const ForeignSet&) = delete;
    ForeignSet& operator=(const ForeignSet&) = delete;
    int id() const { return id_; }

private:
    int id_ = -1;
};

// Reference-counted initialisation creates one lock, free between calls, and the last
// uninitialise removes it and nothing else. In a namespace of its own the test also knows every
// set there is.
void LockFollowsTheReferenceCount(bool own_namespace) {
    // The count must be 0 on entry, so each earlier test in this process has to pair its
    // initialise and uninitialise calls.
    ASSERT_EQ(TarviIsInitialized(), TARVI_TARVI_NOT_INITIALIZED);
    if (own_namespace) {
        ASSERT_EQ(PrivateSingleSets(), std::set<int>{});
    }

    ASSERT_EQ(TarviInitialize(), TARVI_OK);
    ASSERT_EQ(TarviInitializeEx(12345), TARVI_OK);
    ForeignSet other;
    ASSERT_NE(other.id(), -1);
    ASSERT_EQ(TarviRefreshData(), TARVI_OK);  // a call under the lock: its last operation is ours
    const std::set<int> mine = SetsOfThisProcess();
    // Two initialisations were made, yet one lock is expected. A second set that nobody had
    // operated on could escape this check; the exact comparison in the private namespace would
    // show it.
    ASSERT_EQ(mine.size(), 1u);
    const int lock = *mine.begin();
    if (own_namespace) {
        EXPECT_EQ(PrivateSingleSets(), (std::set<int>{lock, other.id()}));
    }
    EXPECT_EQ(semctl(lock, 0, GETVAL), 1) << "the lock is free between calls";

    // The count goes from 2 to 1 here, and to 0 with the next call, which is the one that removes
    // the lock.
    EXPECT_EQ(TarviUninitialize(), TARVI_OK);
    EXPECT_EQ(TarviIsInitialized(), TARVI_OK);
    EXPECT_EQ(semctl(lock, 0, GETVAL), 1) << "the lock stays while the count is above 0";

    EXPECT_EQ(TarviUninitialize(), TARVI_OK);
    EXPECT_EQ(TarviIsInitialized(), TARVI_TARVI_NOT_INITIALIZED);
    EXPECT_TRUE(SetIsGone(lock)) << "the last uninitialise removes the lock";
    EXPECT_FALSE(SetIsGone(other.id())) << "and only the lock";
    if (own_namespace) {
        EXPECT_EQ(PrivateSingleSets(), std::set<int>{other.id()});
    }

    // One call too many still answers OK and leaves the library uninitialised.
    EXPECT_EQ(TarviUninitialize(), TARVI_OK);
    EXPECT_EQ(TarviIsInitialized(), TARVI_TARVI_NOT_INITIALIZED);
}

std::string ReadAll(FILE* f) {
    // The stream is both written and read, and C requires a flush or a reposition between the two.
    // Reading runs to the end of the file, so later log lines are appended.
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
}

// Runs a body in a child process, so that the library's process-wide logging state starts
// fresh; the child's exit code carries the verdict.
template <class Body>
void InFreshProcess(Body body) {
    // The death test runs the body in a child whose failures the parent cannot see, so HasFailure
    // is turned into exit code 1. A failed ASSERT only returns from the body, and so reaches that
    // exit as well. The empty pattern accepts whatever is on standard error.
    EXPECT_EXIT(
        {
            body();
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace

TEST(HostLifecycle, TheLibraryLockAmongOtherProcessesSets) { LockFollowsTheReferenceCount(false); }

TEST(HostLifecycle, TheLibraryLockInAnIpcNamespaceOfItsOwn) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // unshare moves the calling process into the new namespace, so it is done in a child and the
    // other tests keep the machine's own.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        if (unshare(CLONE_NEWIPC) != 0) {
            (void)!write(fds[1], "S", 1);
            // A skip and a pass both exit with 0; the byte on the pipe tells them apart.
            _exit(0);
        }
        LockFollowsTheReferenceCount(true);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    close(fds[1]);
    char mark = 0;
    // With no mark, this read waits until the child has ended and closed its end of the pipe, then
    // returns 0.
    const bool skipped = read(fds[0], &mark, 1) == 1 && mark == 'S';
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (skipped) GTEST_SKIP() << "this host allows no IPC namespace (needs CAP_SYS_ADMIN)";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(HostLifecycle, OnlyThisUserMayTouchTheLibraryLock) {
    ASSERT_EQ(TarviInitialize(), TARVI_OK);
    ASSERT_EQ(TarviRefreshData(), TARVI_OK);  // a call under the lock: its last operation is ours
    const std::set<int> mine = SetsOfThisProcess();
    ASSERT_EQ(mine.size(), 1u);
    const int lock = *mine.begin();
    semid_ds ds{};
    ASSERT_EQ(semctl(lock, 0, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.sem_perm.mode & 0777, 0600u);
    if (geteuid() == 0) {
        // Another user cannot set the lock taken (every call would wait for ever) or free twice.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The group is changed first, because after setuid the process would no longer have
            // the right to change it. Exit 2 means that the switch failed, 1 that SETVAL was not
            // refused with EACCES, 0 that it was.
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
            _exit(semctl(lock, 0, SETVAL, 0) == -1 && errno == EACCES ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the child could not become nobody";
        EXPECT_EQ(semctl(lock, 0, GETVAL), 1);
    }
    EXPECT_EQ(TarviUninitialize(), TARVI_OK);
    // The skip comes last so that the mode check and the matching uninitialise run for every user.
    if (geteuid() != 0) GTEST_SKIP() << "another user's try needs root to drop to nobody";
}

TEST(HostLifecycle, VersionIsStoredAndNullPointersAreLeftAlone) {
    uint32_t major = 0, minor = 9, build = 0;
    TarviGetVersion(&major, &minor, &build);
    EXPECT_EQ(major, TARVI_VERSION_MAJOR);
    EXPECT_EQ(minor, TARVI_VERSION_MINOR);
    EXPECT_EQ(build, TARVI_VERSION_BUILD);
    TarviGetVersion(nullptr, nullptr, nullptr);
}

TEST(HostLifecycle, FramesAnswerNotInitialisedThenInvalidHandle) {
    uint32_t count = 99;
    uint32_t handles[1] = {0};
    EXPECT_EQ(TarviGetNumPhyNic(&count), TARVI_TARVI_NOT_INITIALIZED);
    EXPECT_EQ(count, 99u);
    EXPECT_EQ(TarviGetAllPhyNicHandles(handles, 1), TARVI_TARVI_NOT_INITIALIZED);
    EXPECT_EQ(TarviRefreshData(), TARVI_TARVI_NOT_INITIALIZED);
    // The same calls with a bad handle answer differently once the library is initialised, so the
    // initialisation check must come before the handle lookup.
    EXPECT_EQ(TarviInitDiag(1), TARVI_TARVI_NOT_INITIALIZED);
    EXPECT_EQ(TarviUnInitDiag(1), TARVI_TARVI_NOT_INITIALIZED);

    ASSERT_EQ(TarviInitialize(), TARVI_OK);
    EXPECT_EQ(TarviInitDiag(4242), TARVI_INVALID_HANDLE);
    EXPECT_EQ(TarviUnInitDiag(0), TARVI_INVALID_HANDLE);
    EXPECT_EQ(TarviRefreshData(), TARVI_OK);
    EXPECT_EQ(TarviUninitialize(), TARVI_OK);
}

TEST(HostLogging, LinesOnTheHostStreamFollowTheLineFormat) {
    InFreshProcess([] {
        setenv("DEBUG_LEVEL", "0x5", 1);
        FILE* log = tmpfile();
        pLogFile = log;
        InitializeLogFile();
        EXPECT_EQ(enable_debug, 1);
        uint32_t a, b, c;
        TarviGetVersion(&a, &b, &c);
        // The mask 0x5 holds bits 4 and 1. Level 2 shares no bit with it and is dropped; level 6
        // is 4 + 2, passes through bit 4, and is labelled WARNING.
        LogMsg(2, "a warning is not in the mask");
        LogMsg(6, "debug %d", 42);
        std::string text = ReadAll(log);
        std::regex line(
            "TARVI\\[" + std::to_string(getpid()) +
            "\\]: INFORMATION [0-9A-F]{8}:[0-9A-F]{8} TarviGetVersion\\(\\): MajorVersion\\(" +
            std::to_string(TARVI_VERSION_MAJOR) + "\\), MinorVersion\\(" +
            std::to_string(TARVI_VERSION_MINOR) + "\\), BuildVersion\\(" +
            std::to_string(TARVI_VERSION_BUILD) + "\\)\r\n\n"
            "TARVI\\[[0-9]+\\]: WARNING     [0-9A-F]{8}:[0-9A-F]{8} debug 42\n");
        // regex_match must cover the whole text, so a stray line from the level 2 call would fail
        // it. The first line ends in "\r\n\n" because the logger adds a newline to the message's
        // own ending.
        EXPECT_TRUE(std::regex_match(text, line)) << text;
    });
}

TEST(HostLogging, LevelOneWritesNothingAndTheLastUninitialiseStopsLogging) {
    InFreshProcess([] {
        setenv("DEBUG_LEVEL", "1", 1);
        FILE* log = tmpfile();
        pLogFile = log;
        InitializeLogFile();
        EXPECT_EQ(enable_debug, 0);
        LogMsg(1, "not written");
        EXPECT_EQ(ReadAll(log), "");

        setenv("DEBUG_LEVEL", "7", 1);
        InitializeLogFile();
        ASSERT_EQ(TarviInitialize(), TARVI_OK);
        ASSERT_EQ(TarviUninitialize(), TARVI_OK);
        std::string upto = ReadAll(log);
        EXPECT_NE(upto.find("TarviUninitialize() return TARVI_OK"), std::string::npos) << upto;
        std::fseek(log, 0, SEEK_END);
        LogMsg(1, "after the end");
        EXPECT_EQ(ReadAll(log), upto);
        // The environment still says 7; calling InitializeLogFile again is enough to resume
        // logging on the same stream.
        InitializeLogFile();
        LogMsg(1, "logging again");
        EXPECT_NE(ReadAll(log).find("logging again"), std::string::npos);
    });
}

TEST(HostConfiguration, TheHomeFileIsLoadedAtInitialisation) {
    InFreshProcess([] {
        namespace fs = std::filesystem;
        char tmpl[] = "/tmp/tarvi-home-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // initialisation reads it. Leading blanks are dropped and the first of two equal keys
        // wins, giving blue. Blanks around '=' are kept: "size = 10" becomes key "size " with
        // value " 10".
        std::ofstream(fs::path(tmpl) / ".tarvi.conf") << "# a comment\n  color=blue\nsize = 10\ncolor=red\n";
        setenv("HOME", tmpl, 1);
        EXPECT_EQ(GetTarviParameter("color"), nullptr);
        ASSERT_EQ(TarviInitialize(), TARVI_OK);
        ASSERT_NE(GetTarviParameter("color"), nullptr);
        EXPECT_STREQ(GetTarviParameter("color"), "blue");
        ASSERT_NE(GetTarviParameter("size "), nullptr);
        EXPECT_STREQ(GetTarviParameter("size "), " 10");
        EXPECT_EQ(GetTarviParameter("size"), nullptr);
        ASSERT_EQ(TarviUninitialize(), TARVI_OK);
        // The last uninitialise discards the loaded parameters.
        EXPECT_EQ(GetTarviParameter("color"), nullptr);
        fs::remove_all(tmpl);
    });
}
