// A session's semaphore set that another user made first, on the real kernel: its key is
// predictable, so any local user can make it; the library refuses it.
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "frame/adapter.h"
#include "frame/locks.h"
#include "tarvi.h"

namespace {

// A set made by nobody (uid 65534) under the key, open to everyone; -1 when it could not be.
int SetOfNobody(key_t key) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        int id = -1;
        if (setgid(65534) == 0 && setuid(65534) == 0) id = semget(key, 3, IPC_CREAT | 0666);
        _exit(write(fds[1], &id, sizeof id) == static_cast<ssize_t>(sizeof id) ? 0 : 1);
    }
    close(fds[1]);
    int id = -1;
    if (pid < 0 || read(fds[0], &id, sizeof id) != static_cast<ssize_t>(sizeof id)) id = -1;
    close(fds[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return id;
}

}  // namespace

TEST(HostSessions, ASetAnotherUserMadeIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to make a set as another user (nobody)";
    ADAPTER* a = AllocateAdapter();
    ASSERT_NE(a, nullptr);
    std::snprintf(a->service_name, sizeof a->service_name, "eth0");
    std::snprintf(a->driver_name, sizeof a->driver_name, "kr3");
    a->driver_major = 3;
    a->driver_minor = 37;
    a->adapter.nic_type = NIC_TYPE_8311;
    // A permanent address of this test's own, so that no adapter of the machine shares its key.
    std::snprintf(a->adapter.permanent_mac_addr, sizeof a->adapter.permanent_mac_addr,
                  "02%010X", static_cast<unsigned>(getpid()));
    const key_t key = static_cast<key_t>(
        md_32(reinterpret_cast<const u8*>(a->adapter.permanent_mac_addr),
              sizeof a->adapter.permanent_mac_addr));
    const int foreign = SetOfNobody(key);
    ASSERT_NE(foreign, -1) << "nobody could not make the set";

    char* text = nullptr;
    size_t size = 0;
    FILE* log = open_memstream(&text, &size);
    ASSERT_NE(log, nullptr);
    pLogFile = log;
    enable_debug = 1;
    tarvi.debug_level = TARVI_LOG_DEBUG;
    EXPECT_EQ(InitDiag(a), TARVI_LOCK_NIC_FAILED);
    EXPECT_EQ(a->hMutex, -1);
    EXPECT_EQ(SemCreate(key, 1), -1);
    pLogFile = nullptr;
    enable_debug = 0;
    tarvi.debug_level = 0;
    std::fclose(log);
    const std::string lines = text != nullptr ? text : "";
    std::free(text);
    EXPECT_NE(lines.find("SemCreate() the set belongs to another user"), std::string::npos)
        << lines;
    EXPECT_NE(lines.find("InitDiag() SemCreate() failed"), std::string::npos) << lines;
    EXPECT_EQ(semctl(foreign, 1, GETVAL), 0) << "the foreign set was not touched";
    semctl(foreign, 0, IPC_RMID);

    // A set of this user's own under the key is used as before.
    const int own = SemCreate(key, 1);
    EXPECT_NE(own, -1);
    if (own != -1) semctl(own, 0, IPC_RMID);
    FreeAdapter(a);
}
