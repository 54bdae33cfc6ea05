// Diagnostic sessions: their key, the exported open and close, competing processes and the
// sessions of a multi-function port.
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "frame/locks.h"
#include "frame/locks_helpers.h"
#include "support/registry.h"
#include "sim/adapter.h"
#include "sim/net.h"
#include "tarvi.h"

namespace {

// Session keys of two MAC fields (text and eight zero bytes), folded from
// printf '001122334455\0\0\0\0\0\0\0\0' | md5sum = 2065bc3a f76bf02d f84d1122 9abf3306 and
// printf '001122334456\0\0\0\0\0\0\0\0' | md5sum = 59797cb4 561bbc58 aa6b7202 aa06deb4:
// the first three words read little-endian and xored.
constexpr key_t kKey455 = static_cast<key_t>(0x3abc6520u ^ 0x2df06bf7u ^ 0x22114df8u);
// The digest word 59797cb4 is read as 0xb47c7959; the three words xor to 0xeeb209a5, which is
// negative as a signed key_t. The fourth word plays no part.
constexpr key_t kKey456 = static_cast<key_t>(0xb47c7959u ^ 0x58bc1b56u ^ 0x02726baau);

// Tests fill this by position, so the order of the fields matters: 3, 0, 2, 0, 1 after the address
// is bus 3, device 0, function 2, port 0 in multi-function mode.
struct Port {
    const char* name;
    u32 handle;
    const char* mac;
    u32 bus = 1, device = 0, function = 0, port = 0, mf_mode = 0;
    const char* driver = "kr3";
    u32 major = 3, minor = 37;
};

class SessionTest : public RegistryTest {
protected:
    void SetUp() override {
        RegistryTest::SetUp();
        // Drops what creating the library lock left in the trace, because several tests assert
        // that no semget happened at all.
        machine.clear_trace();
    }

    // The registry owns the record and frees it in TearDown; the returned pointer lets a test
    // watch or alter the live record between calls.
    ADAPTER* Add(const Port& p) {
        ADAPTER* a = MakeAdapter({p.name, p.handle, p.driver, p.major, p.minor});
        std::snprintf(a->adapter.permanent_mac_addr, sizeof a->adapter.permanent_mac_addr, "%s",
                      p.mac);
        std::snprintf(a->adapter.title, sizeof a->adapter.title, "Fluxline (%s)", p.name);
        a->pci_bus = p.bus;
        a->pci_device = p.device;
        a->pci_function = p.function;
        a->port_num = p.port;
        a->mf_mode = p.mf_mode;
        EXPECT_EQ(AppendAdapterList(a, &tarvi.phy_list.head, &tarvi.phy_list.tail), 1);
        return a;
    }

    // The session set of a library key as the kernel has it; -1 when there is none.
    int KernelSet(key_t key) const { return ::semget(machine.kernel_key(key), 3, 0); }

    // Semaphore operations on anything but the library lock.
    std::vector<std::string> SessionSemops() const {
        std::vector<std::string> out;
        // The trailing space ends the id, so that a lock with id 12 does not also hide the
        // operations on set 123.
        const std::string lock = std::to_string(tarvi.api_lock) + " ";
        for (const auto& op : machine.trace_of("semop")) {
            if (op.rfind(lock, 0) != 0) out.push_back(op);
        }
        return out;
    }

    LogCapture log;
};

TEST_F(SessionTest, OpensOnTheKeyOfThePermanentMacAndClosesCompletely) {
    ADAPTER* a = Add({"eth0", 1, "001122334455"});
    ASSERT_EQ(TarviInitDiag(1), TARVI_OK);
    EXPECT_EQ(machine.library_sem_keys(), std::vector<int>{kKey455});
    ASSERT_NE(a->hMutex, -1);
    EXPECT_EQ(SemValue(a->hMutex, 0), 0);  // claimed
    // The second semaphore starts at 32000 and each attached process takes one, so 31999 means
    // exactly one.
    EXPECT_EQ(SemValue(a->hMutex, 1), 31999);
    EXPECT_TRUE(machine.is_socket(a->sock_fd));
    EXPECT_EQ(machine.trace_of("socket"),
              std::vector<std::string>{std::to_string(AF_INET) + " " + std::to_string(SOCK_DGRAM) +
                                       " 0"});
    char mutex_line[96];
    std::snprintf(mutex_line, sizeof mutex_line,
                  "InitDiag: GetDrvInfoFromFile = 0x0, mutex = 0x%x\n",
                  static_cast<unsigned>(a->hMutex));
    EXPECT_TRUE(log.has(mutex_line)) << log.text();
    EXPECT_TRUE(log.has("InitDiag() return TARVI_OK (Fluxline (eth0))\r\n"));
    EXPECT_TRUE(log.has("TarviInitDiag() return TARVI_OK\n"));

    // Saved first, because the close sets hMutex back to -1 and the set could no longer be asked
    // for.
    int id = a->hMutex;
    EXPECT_EQ(TarviUnInitDiag(1), TARVI_OK);
    EXPECT_EQ(a->hMutex, -1);
    EXPECT_EQ(a->sock_fd, -1);
    EXPECT_EQ(SemValue(id, 0), -1);  // the only process attached: the set is gone
    EXPECT_EQ(machine.open_descriptors(), 0);
    EXPECT_TRUE(log.has("UnInitDiag() return TARVI_OK (Fluxline (eth0))\r\n"));
    EXPECT_TRUE(log.has("TarviUnInitDiag() return TARVI_OK\n"));

    // Another permanent address, another key.
    std::snprintf(a->adapter.permanent_mac_addr, sizeof a->adapter.permanent_mac_addr,
                  "001122334456");
    // The key is worked out at each open from the field as it is then. The list of keys also keeps
    // the first one, whose set is already gone.
    ASSERT_EQ(TarviInitDiag(1), TARVI_OK);
    EXPECT_EQ(machine.library_sem_keys(), (std::vector<int>{kKey455, kKey456}));
    EXPECT_EQ(TarviUnInitDiag(1), TARVI_OK);
}

// The vtc8311 driver has its key made by ftok from its information file, not from the address, and
// the state suspended still allows a session.
TEST_F(SessionTest, LegacyDriverKeysOnItsInformationFile) {
    ADAPTER* a = Add({"eth0", 1, "001122334455", 1, 0, 0, 0, 0, "vtc8311", 1, 2});
    machine.net().add(sim::Legacy8311("eth0", "00:11:22:33:44:55"));
    machine.write_file("/proc/net/nicinfo/eth0.info", "Description\tFluxline\nState\tsuspended\n");
    ASSERT_EQ(TarviInitDiag(1), TARVI_OK);
    // 48 is the character code of '0', the fourth character of eth0, passed to ftok as the project
    // id.
    EXPECT_EQ(machine.trace_of("ftok"), std::vector<std::string>{"/proc/net/nicinfo/eth0.info 48"});
    // ftok of the file itself with the fourth character of the name, '0'.
    key_t expected = ::ftok(machine.host_path("/proc/net/nicinfo/eth0.info").c_str(), '0');
    ASSERT_NE(expected, -1);
    EXPECT_EQ(machine.library_sem_keys(), std::vector<int>{expected});
    EXPECT_TRUE(log.has("InitDiag: GetDrvInfoFromFile = 0x1, mutex = 0x")) << log.text();
    EXPECT_NE(a->hMutex, -1);
    EXPECT_EQ(TarviUnInitDiag(1), TARVI_OK);
}

// Either the file's state or the missing interface is enough to refuse the session, and everything
// taken by then must be returned.
TEST_F(SessionTest, LegacyDriverThatCannotBeAskedGetsNoSession) {
    struct Case {
        const char* what;
        const char* info;
        bool interface;
    } cases[] = {
        {"driver down", "Description\tFluxline\nState\tdown\n", true},
        {"no driver answer", "State\tup\n", false},
    };
    ADAPTER* a = Add({"eth0", 1, "001122334455", 1, 0, 0, 0, 0, "vtc8311", 1, 2});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the interface left by the previous row; the second row needs it absent so that no
        // driver answers.
        machine.net().remove("eth0");
        if (c.interface) machine.net().add(sim::Legacy8311("eth0", "00:11:22:33:44:55"));
        machine.write_file("/proc/net/nicinfo/eth0.info", c.info);
        // Computed after the write, since ftok needs an existing file and derives the key from its
        // inode and device.
        key_t key = ::ftok(machine.host_path("/proc/net/nicinfo/eth0.info").c_str(), '0');
        machine.clear_trace();
        EXPECT_EQ(TarviInitDiag(1), TARVI_DRIVER_IO_FAILED);
        EXPECT_NE(log.line("InitDiag() GetDrvInfo() failed").find("DIAG_ERROR"), std::string::npos)
            << log.text();
        EXPECT_TRUE(log.has("TarviInitDiag() InitDiag() return 28\r\n"));
        EXPECT_EQ(a->hMutex, -1);
        EXPECT_EQ(a->sock_fd, -1);
        EXPECT_EQ(machine.trace_of("close-socket").size(), machine.trace_of("socket").size());
        EXPECT_EQ(machine.open_descriptors(), 0);
        EXPECT_EQ(KernelSet(key), -1);  // claim given back, set gone
    }
}

// ftok fails before any semaphore set or socket exists, so there is nothing to undo.
TEST_F(SessionTest, LegacyDriverWithoutItsInformationFileGetsNoSession) {
    ADAPTER* a = Add({"eth0", 1, "001122334455", 1, 0, 0, 0, 0, "vtc8311", 1, 2});
    EXPECT_EQ(TarviInitDiag(1), TARVI_LOCK_NIC_FAILED);
    EXPECT_TRUE(machine.trace_of("semget").empty());
    EXPECT_TRUE(log.has("InitDiag() ftok() failed(No such file or directory)")) << log.text();
    EXPECT_TRUE(log.has("TarviInitDiag() InitDiag() return 63\r\n"));
    EXPECT_EQ(a->hMutex, -1);
    EXPECT_EQ(a->sock_fd, -1);
}

// Calls InitDiag directly, since the exported call would turn away some of these drivers by its
// own checks first. In each row the refusal comes before a set is made.
TEST_F(SessionTest, KeyChoiceRefusesWhatNoPathServes) {
    struct Case {
        const char* driver;
        u32 major, minor, nic_type;
        u32 status;
        const char* text;
    } cases[] = {
        {"kr3", 3, 36, NIC_TYPE_8311, TARVI_NOT_SUPPORTED_DRV,
         "InitDiag() return TARVI_NOT_SUPPORTED_DRV"},
        {"vtc8311", 1, 2, NIC_TYPE_INITIAL, TARVI_NOT_SUPPORTED_NIC,
         "InitDiag() return TARVI_NOT_SUPPORTED_NIC"},
        {"e1000", 7, 0, NIC_TYPE_UNSUPPORTED, TARVI_NOT_SUPPORTED_NIC,
         "InitDiag() return TARVI_NOT_SUPPORTED_NIC"},
        // The legacy driver's name is compared without regard to case: it gets as far as ftok.
        {"VTC8311", 1, 2, NIC_TYPE_8311, TARVI_LOCK_NIC_FAILED, "InitDiag() ftok() failed"},
    };
    ADAPTER* a = Add({"eth0", 1, "001122334455"});
    for (const auto& c : cases) {
        std::snprintf(a->driver_name, sizeof a->driver_name, "%s", c.driver);
        a->driver_major = c.major;
        a->driver_minor = c.minor;
        a->adapter.nic_type = c.nic_type;
        machine.clear_trace();
        EXPECT_EQ(InitDiag(a), c.status) << c.driver;
        EXPECT_TRUE(log.has(c.text)) << c.driver;
        EXPECT_TRUE(machine.trace_of("semget").empty()) << c.driver;
        EXPECT_EQ(a->hMutex, -1);
    }
    // The trace is cleared at the start of every row, so this counts only the last one, where the
    // upper-case name gets as far as ftok.
    EXPECT_EQ(machine.trace_of("ftok").size(), 1u);
}

// The close is less strict than the open: a driver that is too old or foreign is refused on open
// but gets TARVI_OK on close.
TEST_F(SessionTest, GatesOfTheExportedCallsTouchNoSession) {
    struct Case {
        const char* what;
        u32 handle;
        const char* driver;
        u32 minor, flags, refcnt;
        u32 init_status, uninit_status;
        const char* init_text;
    } cases[] = {
        {"old kr3", 1, "kr3", 36, 0, 1, TARVI_NOT_SUPPORTED_DRV, TARVI_OK,
         "TarviInitDiag() return TARVI_NOT_SUPPORTED_DRV"},
        {"foreign driver", 1, "e1000", 0, 0, 1, TARVI_NOT_SUPPORTED_DRV, TARVI_OK,
         "TarviInitDiag() return TARVI_NOT_SUPPORTED_DRV"},
        {"driver not installed", 1, "kr3", 37, NIC_FLAG_DRIVER_NOT_INSTALLED, 1,
         TARVI_DRIVER_NOT_INSTALLED, TARVI_DRIVER_NOT_INSTALLED,
         "TarviInitDiag(): miniport driver is not installed\r\n"},
        {"unknown handle", 2, "kr3", 37, 0, 1, TARVI_INVALID_HANDLE, TARVI_INVALID_HANDLE,
         "TarviInitDiag(): invalid adapter handle"},
        {"not initialised", 1, "kr3", 37, 0, 0, TARVI_TARVI_NOT_INITIALIZED,
         TARVI_TARVI_NOT_INITIALIZED, "TarviInitDiag() return TARVI_TARVI_NOT_INITIALIZED"},
    };
    ADAPTER* a = Add({"eth0", 1, "001122334455"});
    for (const auto& c : cases) {
        std::snprintf(a->driver_name, sizeof a->driver_name, "%s", c.driver);
        a->driver_minor = c.minor;
        a->nic_flags = c.flags;
        // A count of 0 is all it takes for the calls to treat the library as uninitialised; lock
        // and lists stay in place for the fixture to free.
        tarvi.refcnt = c.refcnt;
        machine.clear_trace();
        EXPECT_EQ(TarviInitDiag(c.handle), c.init_status) << c.what;
        EXPECT_EQ(TarviUnInitDiag(c.handle), c.uninit_status) << c.what;
        EXPECT_TRUE(log.has(c.init_text)) << c.what;
        EXPECT_TRUE(machine.trace_of("semget").empty()) << c.what;
        // Operations on the library lock are left out, as the exported calls may take it even when
        // they refuse.
        EXPECT_TRUE(SessionSemops().empty()) << c.what;
        EXPECT_TRUE(machine.trace_of("socket").empty()) << c.what;
        EXPECT_EQ(a->hMutex, -1) << c.what;
    }
    tarvi.refcnt = 1;
}

TEST_F(SessionTest, ClosingWithoutASessionChangesNothing) {
    ADAPTER* a = Add({"eth0", 1, "001122334455"});
    // hMutex is -1 here, and the close answers TARVI_OK without touching a session semaphore or a
    // socket.
    EXPECT_EQ(TarviUnInitDiag(1), TARVI_OK);
    EXPECT_TRUE(SessionSemops().empty());
    EXPECT_TRUE(machine.trace_of("close-socket").empty());
    EXPECT_EQ(a->hMutex, -1);
    EXPECT_FALSE(log.has("call SemClose()"));
}

TEST_F(SessionTest, SocketFailureGivesTheClaimBack) {
    ADAPTER* a = Add({"eth0", 1, "001122334455"});
    // The socket is opened after the claim is taken, so this failure has to undo the claim.
    machine.inject("socket", EMFILE);
    EXPECT_EQ(TarviInitDiag(1), TARVI_DRIVER_IO_FAILED);
    EXPECT_EQ(a->hMutex, -1);
    EXPECT_EQ(a->sock_fd, -1);
    EXPECT_EQ(KernelSet(kKey455), -1);  // released and left: nobody is attached any more
    EXPECT_EQ(TarviInitDiag(1), TARVI_OK);
    // No sleep means the first try got the claim, which a leftover claim from the failed open
    // would have prevented.
    EXPECT_EQ(machine.slept_us(), 0u);
    EXPECT_EQ(TarviUnInitDiag(1), TARVI_OK);
}

TEST_F(SessionTest, SessionTakesOverASocketOpenedBeforeIt) {
    ADAPTER* a = Add({"eth0", 1, "001122334455"});
    a->sock_fd = plat::socket(AF_INET, SOCK_DGRAM, 0);  // opened on demand by a driver request
    ASSERT_NE(a->sock_fd, -1);
    ASSERT_EQ(TarviInitDiag(1), TARVI_OK);
    EXPECT_EQ(TarviUnInitDiag(1), TARVI_OK);
    // If the open had replaced sock_fd with a new socket, the earlier descriptor would be lost and
    // the count here would be 1.
    EXPECT_EQ(machine.open_descriptors(), 0);
}

TEST_F(SessionTest, SecondProcessWaitsTenSecondsThenSucceedsOnceTheFirstCloses) {
    ADAPTER* a = Add({"eth0", 1, "001122334455"});
    // The child is a fork with its own copy of the registry: its session shows in the kernel's
    // semaphores but not in this process's record. Each get on the channel holds it at a known
    // point until the parent writes.
    Child first([](const Child::Channel& c) {
        c.put(TarviInitDiag(1));
        std::uint64_t go;
        if (!c.get(go)) return;
        c.put(TarviUnInitDiag(1));
        (void)c.get(go);
    });
    ASSERT_EQ(first.get(), TARVI_OK);
    int id = KernelSet(kKey455);
    ASSERT_NE(id, -1);
    machine.note_semaphore_set(id);

    machine.clear_trace();
    EXPECT_EQ(TarviInitDiag(1), TARVI_LOCK_NIC_FAILED);
    EXPECT_EQ(machine.slept_us(), 10'000'000u);
    // One try and one sleep of 1000000 us, ten times over: 10 x 1 s = 10 s on the machine's clock.
    EXPECT_EQ(machine.trace_of("sleep"), std::vector<std::string>(10, "1000000"));
    EXPECT_TRUE(log.has("InitDiag() SemWait() failed"));
    EXPECT_TRUE(log.has("TarviInitDiag() InitDiag() return 63\r\n"));
    EXPECT_EQ(a->hMutex, -1);
    EXPECT_EQ(SemValue(id, 0), 0);      // still the first one's
    EXPECT_EQ(SemValue(id, 1), 31999);  // and we left the set again

    // The library lock was held from before the first try until after the last one.
    const auto& trace = machine.trace();
    // A trace entry starts with the set id, then the semaphore number and the change: -1 on
    // semaphore 0 enters the lock, 1 leaves it.
    const std::string lock = std::to_string(tarvi.api_lock) + " [0 ";
    std::vector<size_t> enters, leaves, sleeps;
    for (size_t i = 0; i < trace.size(); ++i) {
        if (trace[i].kind == "sleep") sleeps.push_back(i);
        if (trace[i].kind != "semop") continue;
        if (trace[i].detail.rfind(lock + "-1 ", 0) == 0) enters.push_back(i);
        if (trace[i].detail.rfind(lock + "1 ", 0) == 0) leaves.push_back(i);
    }
    // One enter and one leave, around all the sleeps: the lock is not let go between tries, so
    // other calls that need it wait the full ten seconds too.
    ASSERT_EQ(enters.size(), 1u);
    ASSERT_EQ(leaves.size(), 1u);
    ASSERT_FALSE(sleeps.empty());
    EXPECT_LT(enters[0], sleeps.front());
    EXPECT_GT(leaves[0], sleeps.back());

    first.put(1);
    EXPECT_EQ(first.get(), TARVI_OK);
    EXPECT_EQ(TarviInitDiag(1), TARVI_OK);
    EXPECT_EQ(machine.slept_us(), 10'000'000u);  // at once
    EXPECT_NE(a->hMutex, -1);
    EXPECT_EQ(TarviUnInitDiag(1), TARVI_OK);
    // The child stays alive up to this second message, which shows that its close, not its exit,
    // freed the session.
    first.put(1);
    EXPECT_EQ(first.wait(), 0);
}

// The first process closes after the second's third failed try: the fourth try succeeds. (The
// second holds its library lock while it tries, which a forked first shares: the first closes
// its session on the record, below the exported call.)
TEST_F(SessionTest, SecondProcessGetsTheSessionAtTheTryAfterTheFirstCloses) {
    ADAPTER* a = Add({"eth0", 1, "001122334455"});
    Child first([a](const Child::Channel& c) {
        c.put(TarviInitDiag(1));
        std::uint64_t go;
        if (!c.get(go)) return;
        c.put(UnInitDiag(a));
        (void)c.get(go);
    });
    ASSERT_EQ(first.get(), TARVI_OK);
    int id = KernelSet(kKey455);
    ASSERT_NE(id, -1);
    machine.note_semaphore_set(id);
    // Runs inside the wait, once three seconds have passed. Waiting for the child's answer makes
    // sure that the close is finished before the fourth try starts.
    machine.when_slept(3'000'000, [&first] {
        first.put(1);
        EXPECT_EQ(first.get(), TARVI_OK);
    });
    EXPECT_EQ(TarviInitDiag(1), TARVI_OK);
    EXPECT_EQ(machine.trace_of("sleep"), std::vector<std::string>(3, "1000000"));
    // The same set as the child's: this process was already attached while it tried, so the child
    // was not the last to leave and the set stayed.
    EXPECT_EQ(a->hMutex, id);
    EXPECT_EQ(SemValue(id, 0), 0);  // ours now
    EXPECT_FALSE(log.has("InitDiag() SemWait() failed"));
    EXPECT_EQ(TarviUnInitDiag(1), TARVI_OK);
    first.put(1);
    EXPECT_EQ(first.wait(), 0);
}

// A second open of a session this process holds does not notice it: ten tries, 63, and the
// first session stays as it was until it is closed.
TEST_F(SessionTest, SecondOpenInTheSameProcessFailsAndLeavesTheFirstIntact) {
    ADAPTER* a = Add({"eth0", 1, "001122334455"});
    ASSERT_EQ(TarviInitDiag(1), TARVI_OK);
    const int id = a->hMutex;
    const int sock = a->sock_fd;
    ASSERT_NE(id, -1);
    EXPECT_EQ(TarviInitDiag(1), TARVI_LOCK_NIC_FAILED);
    EXPECT_EQ(machine.slept_us(), 10'000'000u);
    EXPECT_EQ(a->hMutex, id);
    EXPECT_EQ(a->sock_fd, sock);
    EXPECT_EQ(SemValue(id, 0), 0);      // still held
    // A failed try that stayed attached would show 31998 here, and the close below would then
    // leave the set behind.
    EXPECT_EQ(SemValue(id, 1), 31999);  // attached once, as before the second try
    EXPECT_EQ(TarviUnInitDiag(1), TARVI_OK);
    EXPECT_EQ(a->hMutex, -1);
    EXPECT_EQ(KernelSet(kKey455), -1) << "the last one out removed the set";
}

TEST_F(SessionTest, ASessionSetThatCannotBeMadeAnswers63) {
    ADAPTER* a = Add({"eth0", 1, "001122334455"});
    // Without a set the open fails before the claim and the socket, so the record stays as it was.
    machine.inject("semget", ENOSPC);
    EXPECT_EQ(TarviInitDiag(1), TARVI_LOCK_NIC_FAILED);
    EXPECT_TRUE(log.has("InitDiag() SemCreate() failed")) << log.text();
    EXPECT_TRUE(log.has("TarviInitDiag() InitDiag() return 63\r\n"));
    EXPECT_EQ(a->hMutex, -1);
    EXPECT_EQ(a->sock_fd, -1);
    EXPECT_EQ(machine.slept_us(), 0u) << "no tries without a set";
    EXPECT_EQ(KernelSet(kKey455), -1);
    EXPECT_EQ(machine.open_descriptors(), 0);
}

TEST_F(SessionTest, SessionOfAProcessThatExitedIsFreeAgain) {
    ADAPTER* a = Add({"eth0", 1, "001122334455"});
    {
        Child gone([](const Child::Channel& c) { c.put(TarviInitDiag(1)); });  // never closes
        ASSERT_EQ(gone.get(), TARVI_OK);
        // Only after the child has ended are its claim and attachment given back, so the values
        // are read after this wait.
        EXPECT_EQ(gone.wait(), 0);
    }
    int id = KernelSet(kKey455);
    ASSERT_NE(id, -1);
    machine.note_semaphore_set(id);
    // A free set at rest: claim 1, attach count 32000, third semaphore 0. The set itself remains,
    // because the exit restores the values but runs no removal.
    EXPECT_EQ(SemValue(id, 0), 1);
    EXPECT_EQ(SemValue(id, 1), 32000);
    EXPECT_EQ(SemValue(id, 2), 0);

    EXPECT_EQ(TarviInitDiag(1), TARVI_OK);
    EXPECT_EQ(machine.slept_us(), 0u);
    EXPECT_EQ(a->hMutex, id);
    EXPECT_EQ(TarviUnInitDiag(1), TARVI_OK);
    EXPECT_EQ(SemValue(id, 0), -1);
}

// A port of three functions (eth0, eth1, eth3) with another port (eth2) on the same device, a
// second interface of eth0's function (eth5) and a port of another bus (eth4).
class MultiFunctionTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        // Arguments after the address are bus, device, function, port and multi-function mode.
        // Handles run one above the names, so eth0, eth1 and eth3 are 1, 2 and 4.
        eth0 = Add({"eth0", 1, "0010185A0001", 3, 0, 0, 0, 1});
        eth1 = Add({"eth1", 2, "0010185A0002", 3, 0, 2, 0, 1});
        eth2 = Add({"eth2", 3, "0010185A0003", 3, 0, 1, 1, 1});
        eth3 = Add({"eth3", 4, "0010185A0004", 3, 0, 4, 0, 1});
        eth4 = Add({"eth4", 5, "0010185A0005", 4, 0, 0, 0, 1});
        eth5 = Add({"eth5", 6, "0010185A0006", 3, 0, 0, 0, 1});
    }
    std::vector<int> Open() const {
        std::vector<int> open;
        for (ADAPTER* a = tarvi.phy_list.head; a != nullptr; a = a->next) {
            if (a->hMutex != -1) open.push_back(static_cast<int>(a->handle));
        }
        return open;
    }
    ADAPTER *eth0, *eth1, *eth2, *eth3, *eth4, *eth5;
};

TEST_F(MultiFunctionTest, SessionCoversTheFunctionsOfThePort) {
    ASSERT_EQ(TarviInitDiag(1), TARVI_OK);
    // eth2 is left out by its port 1, eth4 by its bus 4 and eth5 because it shares function 0 with
    // eth0 rather than being another function.
    EXPECT_EQ(Open(), (std::vector<int>{1, 2, 4}));
    EXPECT_TRUE(log.has("TarviInitDiag(): call InitDiag() to lock adapter(Fluxline (eth1))\r\n"));
    EXPECT_TRUE(log.has("TarviInitDiag(): call InitDiag() to lock adapter(Fluxline (eth3))\r\n"));
    EXPECT_EQ(TarviUnInitDiag(1), TARVI_OK);
    EXPECT_TRUE(Open().empty());
    for (int key : machine.library_sem_keys()) EXPECT_EQ(KernelSet(key), -1);
}

TEST_F(MultiFunctionTest, BusySiblingInAnotherProcessGivesEverythingBack) {
    Child holder([this](const Child::Channel& c) {
        // Claims eth3 alone, below the exported call, which would have covered the siblings as
        // well.
        c.put(InitDiag(eth3));
        std::uint64_t go;
        (void)c.get(go);
    });
    ASSERT_EQ(holder.get(), TARVI_OK);

    // eth0 and eth1 are claimed first; the ten seconds are spent on eth3, and its failure undoes
    // both.
    EXPECT_EQ(TarviInitDiag(1), TARVI_LOCK_NIC_FAILED);
    EXPECT_EQ(machine.slept_us(), 10'000'000u);
    EXPECT_TRUE(Open().empty());
    std::vector<int> keys = machine.library_sem_keys();  // eth0, eth1, eth3
    // Keys stand in the order in which the sets were first asked for, so index 2 is eth3's, the
    // one still in use.
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(KernelSet(keys[0]), -1);
    EXPECT_EQ(KernelSet(keys[1]), -1);
    int busy = KernelSet(keys[2]);
    ASSERT_NE(busy, -1);
    machine.note_semaphore_set(busy);
    EXPECT_EQ(SemValue(busy, 1), 31999);  // only the holder is attached
    EXPECT_TRUE(log.has("TarviInitDiag() InitDiag() failed (63)(Fluxline (eth3))\r\n"))
        << log.text();
    EXPECT_TRUE(log.has("TarviInitDiag() return TARVI_LOCK_NIC_FAILED\r\n"));

    holder.put(1);
    EXPECT_EQ(holder.wait(), 0);
    ASSERT_EQ(TarviInitDiag(1), TARVI_OK);
    EXPECT_EQ(Open(), (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(TarviUnInitDiag(1), TARVI_OK);
}

TEST_F(MultiFunctionTest, SiblingAlreadyInSessionHereFailsAtOnce) {
    ASSERT_EQ(InitDiag(eth1), TARVI_OK);
    EXPECT_EQ(TarviInitDiag(1), TARVI_LOCK_NIC_FAILED);
    // A sibling's session in this process is seen from its record, so there are no tries. Opening
    // the same handle twice, by contrast, goes through all ten.
    EXPECT_EQ(machine.slept_us(), 0u);
    EXPECT_EQ(Open(), std::vector<int>{2});  // eth1 keeps its own session
    EXPECT_TRUE(log.has(
        "TarviInitDiag() other function on the port is already in diag (Fluxline (eth1))\r\n"));
    EXPECT_EQ(UnInitDiag(eth1), TARVI_OK);
}

}  // namespace

// Sessions of the host across a refresh and an uninitialisation, on a machine with two ports.
class SessionAcrossRefresh : public ::testing::Test {
protected:
    // Uses the real initialisation, so the records come from the simulated machine: eth0 gets
    // handle 1 and eth1 handle 2.
    void SetUp() override {
        m.add(sim::Kr3Adapter{.name = "eth0", .mac = "00:10:18:4a:2c:10"});
        m.add(sim::Kr3Adapter{.name = "eth1", .mac = "00:10:18:4a:2c:11", .at = {0, 3, 0, 1}});
        m.net().publish();
        ASSERT_EQ(TarviInitialize(), TARVI_OK);
    }
    void TearDown() override { (void)TarviUninitialize(); }

    // What TarviInitDiag answers in another process, which gives its session back as it ends.
    u32 InitDiagElsewhere(u32 handle) {
        Child other([handle](const Child::Channel& c) {
            const u32 status = TarviInitDiag(handle);
            // Closes before reporting, so the parent does not go on while the child still holds
            // the session.
            if (status == TARVI_OK) (void)TarviUnInitDiag(handle);
            c.put(status);
        });
        return static_cast<u32>(other.get());
    }

    ADAPTER* Listed(u32 handle) {
        // FindAdapter gives null without a buffer, so one is passed and ignored; the pointer
        // returned is the live record.
        ADAPTER room;
        return FindAdapter(handle, tarvi.phy_list.head, &room);
    }

    sim::Machine m;
};

TEST_F(SessionAcrossRefresh, TheSessionStaysTheHostsAndClosesByItsHandle) {
    ASSERT_EQ(TarviInitDiag(1), TARVI_OK);
    // The id is kept, not the record pointer: the refresh frees the old record, so Listed is asked
    // again afterwards.
    const int set = Listed(1)->hMutex;
    ASSERT_EQ(TarviRefreshData(), TARVI_OK);
    EXPECT_EQ(Listed(1)->hMutex, set) << "the session moved to the record that kept the handle";
    EXPECT_TRUE(m.is_socket(Listed(1)->sock_fd));
    EXPECT_EQ(InitDiagElsewhere(1), TARVI_LOCK_NIC_FAILED) << "still this process's";

    ASSERT_EQ(TarviUnInitDiag(1), TARVI_OK);
    EXPECT_EQ(InitDiagElsewhere(1), TARVI_OK);
    ASSERT_EQ(TarviInitDiag(1), TARVI_OK);
    EXPECT_EQ(TarviUnInitDiag(1), TARVI_OK);
    EXPECT_EQ(m.open_descriptors(), 0);
}

TEST_F(SessionAcrossRefresh, ASessionWhoseRecordGoesIsGivenBack) {
    ASSERT_EQ(TarviInitDiag(2), TARVI_OK);
    const int set = Listed(2)->hMutex;
    m.net().remove("eth1");  // the interface is gone at the refresh
    // With the record gone the host can no longer close by handle, so the refresh itself must
    // release the session and its socket.
    ASSERT_EQ(TarviRefreshData(), TARVI_OK);
    EXPECT_EQ(Listed(2), nullptr);
    EXPECT_EQ(SemValue(set, 0), -1) << "the set of the only process attached is removed";
    EXPECT_EQ(m.open_descriptors(), 0);

    // And the last uninitialisation gives back what is still open.
    ASSERT_EQ(TarviInitDiag(1), TARVI_OK);
    const int open_set = Listed(1)->hMutex;
    ASSERT_EQ(TarviUninitialize(), TARVI_OK);
    EXPECT_EQ(SemValue(open_set, 0), -1);
    // Initialised again so that the handle can be tried from another process, and so that TearDown
    // has a count to take down.
    ASSERT_EQ(TarviInitialize(), TARVI_OK);
    EXPECT_EQ(InitDiagElsewhere(1), TARVI_OK);
    EXPECT_EQ(m.open_descriptors(), 0);
}
