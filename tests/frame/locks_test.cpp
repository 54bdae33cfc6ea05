// MD5 and the session key fold, the three-semaphore sets and the one-semaphore lock.
#include <sys/ipc.h>
#include <sys/sem.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "frame/locks.h"
#include "frame/locks_helpers.h"
#include "frame/md5.h"
#include "sim/machine.h"

namespace {

std::string Hex(const u8 d[16]) {
    char s[33];
    for (int i = 0; i < 16; ++i) std::snprintf(s + 2 * i, 3, "%02x", d[i]);
    return s;
}

std::string Md5Hex(const std::string& in) {
    u8 d[16];
    Md5Digest(reinterpret_cast<const u8*>(in.data()), in.size(), d);
    return Hex(d);
}

struct DigestCase {
    std::string input;
    const char* digest;
};

// The test suite of RFC 1321 (appendix A.5), then inputs on both sides of the padding limits,
// digests from `head -c N /dev/zero | tr '\0' a | md5sum`.
const DigestCase kDigests[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
    {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
    {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
    {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
    {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
    {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
};

TEST(Md5, MatchesPublishedDigests) {
    for (const auto& c : kDigests) {
        EXPECT_EQ(Md5Hex(c.input), c.digest) << "input of " << c.input.size() << " bytes";
    }
}

TEST(Md5, FoldXorsTheFirstThreeLittleEndianWords) {
    // "abc" digests to 90015098 3cd24fb0 d6963f7d 28e17f72 (RFC 1321); read little-endian the
    // first three words are 0x98500190, 0xb04fd23c, 0x7d3f96d6.
    EXPECT_EQ(md_32(reinterpret_cast<const u8*>("abc"), 3),
              0x98500190u ^ 0xb04fd23cu ^ 0x7d3f96d6u);
    // A whole 20-byte MAC field, the text and its eight zero bytes:
    // printf '001122334455\0\0\0\0\0\0\0\0' | md5sum = 2065bc3af76bf02df84d11229abf3306.
    const char field[20] = "001122334455";
    EXPECT_EQ(md_32(reinterpret_cast<const u8*>(field), 20),
              0x3abc6520u ^ 0x2df06bf7u ^ 0x22114df8u);
}

// One machine per test; semaphore values are read from the kernel directly.
class SemTest : public ::testing::Test {
protected:
    // A key's set as the kernel knows it; -1 when there is none.
    int KernelSet(key_t key, int nsems = 3) const { return ::semget(m.kernel_key(key), nsems, 0); }

    sim::Machine m;
    LogCapture log;
    static constexpr key_t kKey = 0x5E551000;
};

TEST_F(SemTest, CreateLaysOutTheSetAndCountsEveryProcessAttached) {
    int id = SemCreate(kKey, 1);
    ASSERT_NE(id, -1);
    EXPECT_EQ(m.trace_of("semget"), std::vector<std::string>{"key=0x5e551000 nsems=3 flags=01600"});
    EXPECT_EQ(SemValue(id, 0), 1);
    EXPECT_EQ(SemValue(id, 1), 31999);
    EXPECT_EQ(SemValue(id, 2), 0);

    // Attaching again finds the set set up: the resource keeps its value.
    ASSERT_EQ(SemCreate(kKey, 7), id);
    EXPECT_EQ(SemValue(id, 0), 1);
    EXPECT_EQ(SemValue(id, 1), 31998);

    EXPECT_EQ(SemClose(id), 1);
    EXPECT_EQ(SemValue(id, 1), 31999);
    EXPECT_EQ(SemValue(id, 2), 0);
    EXPECT_EQ(SemClose(id), 1);  // the last one out removes the set
    EXPECT_EQ(KernelSet(kKey), -1);
}

TEST_F(SemTest, EveryChangeOfASemaphoreCarriesUndo) {
    int id = SemCreate(kKey, 1);
    ASSERT_NE(id, -1);
    EXPECT_EQ(SemWait(id, IPC_NOWAIT), 1);
    EXPECT_EQ(SemSignal(id), 1);
    EXPECT_EQ(SemClose(id), 1);
    int lock = LockCreate(IPC_PRIVATE, IPC_EXCL);
    ASSERT_NE(lock, -1);
    EXPECT_EQ(LockEnter(lock), 1);
    EXPECT_EQ(LockLeave(lock), 1);
    EXPECT_EQ(LockRemove(lock), 1);

    int changes = 0;
    for (const std::string& call : m.trace_of("semop")) {
        // "<id> [<num> <op> <flags>] ..."
        for (size_t at = call.find('['); at != std::string::npos; at = call.find('[', at + 1)) {
            int num, op;
            unsigned flags;
            ASSERT_EQ(std::sscanf(call.c_str() + at, "[%d %d %x]", &num, &op, &flags), 3) << call;
            if (op == 0) continue;
            ++changes;
            EXPECT_NE(flags & SEM_UNDO, 0u) << call;
        }
    }
    // create: lock 1, attach 2; wait 1; signal 1; close: lock and detach 2 (the last one out
    // removes the set instead of unlocking it); lock enter 1, leave 1.
    EXPECT_EQ(changes, 1 + 2 + 1 + 1 + 2 + 1 + 1);
}

// Attaching is one step on the counter alone: it neither creates a set nor waits for the
// creation lock.
TEST_F(SemTest, OpenAttachesToAnExistingSetAndCountsTheProcess) {
    EXPECT_EQ(SemOpen(kKey), -1);
    EXPECT_EQ(KernelSet(kKey), -1) << "no set is made";
    EXPECT_TRUE(log.has("SemOpen() semget() failed! ")) << log.text();

    const int id = SemCreate(kKey, 1);
    ASSERT_NE(id, -1);
    m.clear_trace();
    EXPECT_EQ(SemOpen(kKey), id);
    EXPECT_EQ(m.trace_of("semget"), std::vector<std::string>{"key=0x5e551000 nsems=3 flags=00"});
    EXPECT_EQ(m.trace_of("semop"), std::vector<std::string>{std::to_string(id) + " [1 -1 0x00001000]"});
    EXPECT_EQ(SemValue(id, 0), 1);
    EXPECT_EQ(SemValue(id, 1), 31998);
    EXPECT_EQ(SemValue(id, 2), 0);
    EXPECT_EQ(SemClose(id), 1);
    EXPECT_EQ(SemClose(id), 1);
    EXPECT_EQ(KernelSet(kKey), -1);
}

TEST_F(SemTest, CreateRefusesKeysZeroAndMinusOne) {
    for (key_t key : {key_t{0}, key_t{-1}}) {
        EXPECT_EQ(SemCreate(key, 1), -1) << key;
    }
    EXPECT_TRUE(m.trace_of("semget").empty());
}

TEST_F(SemTest, CreateStartsAgainWhenTheSetWasRemovedBeforeItsLock) {
    m.inject("semop", EINVAL);
    int id = SemCreate(kKey, 1);
    ASSERT_NE(id, -1);
    EXPECT_EQ(m.trace_of("semget").size(), 2u);
    EXPECT_EQ(SemValue(id, 1), 31999);
    EXPECT_FALSE(log.has("lock failed"));
}

TEST_F(SemTest, CreateGivesUpOnOtherLockFailures) {
    m.inject("semop", ENOMEM);
    EXPECT_EQ(SemCreate(kKey, 1), -1);
    EXPECT_EQ(m.trace_of("semget").size(), 1u);
    EXPECT_NE(log.line("SemCreate() semop() lock failed! 12").find("DEBUG"), std::string::npos)
        << log.text();
}

TEST_F(SemTest, CreateStartsAgainWhenTheSetIsRemovedWhileWaitingForItsLock) {
    int old_id = SemCreate(kKey, 1);
    ASSERT_NE(old_id, -1);
    struct sembuf hold = {2, 1, 0};  // another process in the middle of creating or closing
    ASSERT_EQ(::semop(old_id, &hold, 1), 0);

    Child child(
        [](const Child::Channel& c) { c.put(static_cast<std::uint64_t>(SemCreate(kKey, 1))); });
    for (int i = 0; i < 5000 && ::semctl(old_id, 2, GETZCNT) != 1; ++i) ::usleep(1000);
    ASSERT_EQ(::semctl(old_id, 2, GETZCNT), 1) << "the child does not wait for the creation lock";
    ASSERT_EQ(::semctl(old_id, 0, IPC_RMID), 0);

    int new_id = static_cast<int>(child.get());
    EXPECT_EQ(child.wait(), 0);
    ASSERT_NE(new_id, -1);
    m.note_semaphore_set(new_id);
    EXPECT_NE(new_id, old_id);
    EXPECT_EQ(KernelSet(kKey), new_id);
    EXPECT_EQ(SemValue(new_id, 0), 1);
    EXPECT_EQ(SemValue(new_id, 1), 32000);  // the child left; the kernel undid its attachment
}

TEST_F(SemTest, CreateFailureAfterTheLockLeavesTheLockFree) {
    m.inject("semctl", EIO);  // reading the process counter
    EXPECT_EQ(SemCreate(kKey, 1), -1);
    EXPECT_TRUE(log.has("SemCreate() semctl() GETVAL failed! Input/output error")) << log.text();
    int id = KernelSet(kKey);
    ASSERT_NE(id, -1);
    ASSERT_EQ(SemValue(id, 2), 0);
    EXPECT_EQ(SemCreate(kKey, 1), id);
    EXPECT_EQ(SemValue(id, 1), 31999);
}

TEST_F(SemTest, CloseRefusesACounterAboveItsStart) {
    int id = SemCreate(kKey, 1);
    ASSERT_NE(id, -1);
    ASSERT_EQ(::semctl(id, 1, SETVAL, 32000), 0);  // nobody attached, yet someone closes
    EXPECT_EQ(SemClose(id), 0);
    EXPECT_TRUE(log.has("SemClose() sem[1] > 32000")) << log.text();
    EXPECT_EQ(SemValue(id, 2), 0);
    EXPECT_EQ(KernelSet(kKey), id);
}

TEST_F(SemTest, OperationRefusesZeroAndReportsAFailedTry) {
    int id = SemCreate(kKey, 1);
    ASSERT_NE(id, -1);
    m.clear_trace();
    EXPECT_EQ(SemOperation(id, 0, 0), 0);
    EXPECT_TRUE(m.trace_of("semop").empty());
    EXPECT_TRUE(log.has("SemOperation() can't have value == 0"));

    EXPECT_EQ(SemWait(id, IPC_NOWAIT), 1);
    EXPECT_EQ(SemWait(id, IPC_NOWAIT), 0);  // taken: the try does not block
    EXPECT_TRUE(log.has("SemOperation() sem_op() failed! Resource temporarily unavailable"));
    EXPECT_EQ(SemValue(id, 0), 0);
    EXPECT_EQ(SemSignal(id), 1);
    EXPECT_EQ(SemValue(id, 0), 1);
    EXPECT_EQ(SemClose(id), 1);
}

TEST_F(SemTest, LockIsOneSemaphoreTakenAndGivenBack) {
    int lock = LockCreate(IPC_PRIVATE, IPC_EXCL);
    ASSERT_NE(lock, -1);
    EXPECT_EQ(m.trace_of("semget"), std::vector<std::string>{"key=0x00000000 nsems=1 flags=03600"});
    EXPECT_EQ(SemValue(lock, 0), 1);
    EXPECT_EQ(LockEnter(lock), 1);
    EXPECT_EQ(SemValue(lock, 0), 0);
    EXPECT_EQ(LockLeave(lock), 1);
    EXPECT_EQ(SemValue(lock, 0), 1);
    EXPECT_EQ(LockClose(lock), 1);
    EXPECT_EQ(SemValue(lock, 0), -1);

    // A lock that is gone: the operations fail, say so, and the caller goes on.
    EXPECT_EQ(LockEnter(lock), 0);
    EXPECT_TRUE(log.has("SemOperation() sem_op() failed! Invalid argument"));
    EXPECT_EQ(LockRemove(lock), 0);
    EXPECT_TRUE(log.has("LockRemove() semctl() IPC_RMID failed! Invalid argument"));
    EXPECT_EQ(LockClose(lock), 0);
    EXPECT_TRUE(log.has("LockClose() SemWait() failed!"));
}

TEST_F(SemTest, LockCreateThatCannotSetTheLockFreeRemovesOnlyASetItMade) {
    m.inject("semctl", EIO);
    EXPECT_EQ(LockCreate(IPC_PRIVATE, IPC_EXCL), -1);
    EXPECT_TRUE(log.has("LockCreate() semctl() SETVAL failed! Input/output error")) << log.text();
    const std::vector<std::string> ctl = m.trace_of("semctl");
    ASSERT_EQ(ctl.size(), 2u);
    const int id = std::stoi(ctl[0]);
    EXPECT_EQ(ctl[1], std::to_string(id) + " 0 " + std::to_string(IPC_RMID) + " 0");
    EXPECT_EQ(SemValue(id, 0), -1) << "a private set left behind outlives the process";

    // A keyed set without IPC_EXCL may be another process's lock: it stays.
    m.clear_trace();
    m.inject("semctl", EIO);
    EXPECT_EQ(LockCreate(kKey, 0), -1);
    EXPECT_EQ(m.trace_of("semctl").size(), 1u);
    EXPECT_NE(KernelSet(kKey, 1), -1);
}

TEST_F(SemTest, LockCreateWithExclusiveFlagRefusesAnExistingKey) {
    int lock = LockCreate(kKey, 0);
    ASSERT_NE(lock, -1);
    EXPECT_EQ(LockCreate(kKey, IPC_EXCL), -1);
    EXPECT_TRUE(log.has("LockCreate() semget() failed! File exists"));
    EXPECT_EQ(LockRemove(lock), 1);
}

}  // namespace
