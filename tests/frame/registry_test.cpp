// The registry: list operations, handles kept across a refresh, and the lifecycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "frame/config.h"
#include "frame/locks.h"
#include "frame/registry_build.h"
#include "support/log_capture.h"
#include "support/registry.h"

namespace {

// Returns the handles in list order and checks on the way that both copies of each record's handle
// agree.
std::vector<u32> Handles(const ADAPTER_LIST& l) {
    std::vector<u32> out;
    for (const ADAPTER* a = l.head; a != nullptr; a = a->next) {
        EXPECT_EQ(a->handle, a->adapter.handle);
        out.push_back(a->handle);
    }
    return out;
}

std::vector<std::string> Names(const ADAPTER_LIST& l) {
    std::vector<std::string> out;
    for (const ADAPTER* a = l.head; a != nullptr; a = a->next) out.push_back(a->service_name);
    return out;
}

}  // namespace

using ListOps = RegistryTest;

// Takes records from the middle, the tail and the head in turn, because each position repairs
// different links. Removal hands the record back to the caller, which is why each one is freed
// here.
TEST_F(ListOps, AppendRemoveAndPopKeepBothDirectionsLinked) {
    AddTo(tarvi.phy_list, {{"eth0", 1}, {"eth1", 2}, {"eth2", 3}});
    ASSERT_EQ(Handles(tarvi.phy_list), (std::vector<u32>{1, 2, 3}));
    // Two steps back from the third record must reach the first, which covers the prev links that
    // the forward walk in Handles does not see.
    EXPECT_EQ(tarvi.phy_list.tail->prev->prev, tarvi.phy_list.head);

    ADAPTER* mid = RemoveAdapterFromList(2, &tarvi.phy_list.head, &tarvi.phy_list.tail);
    ASSERT_NE(mid, nullptr);
    FreeAdapter(mid);
    EXPECT_EQ(Names(tarvi.phy_list), (std::vector<std::string>{"eth0", "eth2"}));
    EXPECT_EQ(tarvi.phy_list.tail->prev, tarvi.phy_list.head);
    EXPECT_EQ(RemoveAdapterFromList(7, &tarvi.phy_list.head, &tarvi.phy_list.tail), nullptr);

    ADAPTER* last = RemoveAdapterFromList(3, &tarvi.phy_list.head, &tarvi.phy_list.tail);
    // With one record left, head and tail must both point at it, or the next append would link to
    // a freed record.
    EXPECT_EQ(tarvi.phy_list.tail, tarvi.phy_list.head);
    EXPECT_EQ(tarvi.phy_list.head->next, nullptr);
    FreeAdapter(last);

    ADAPTER* first = PopAdapterList(&tarvi.phy_list.head, &tarvi.phy_list.tail);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->handle, 1u);
    EXPECT_EQ(tarvi.phy_list.head, nullptr);
    EXPECT_EQ(tarvi.phy_list.tail, nullptr);
    FreeAdapter(first);
    // Popping an empty list gives null, and appending null answers 0 where a real append answers
    // 1.
    EXPECT_EQ(PopAdapterList(&tarvi.phy_list.head, &tarvi.phy_list.tail), nullptr);
    EXPECT_EQ(AppendAdapterList(nullptr, &tarvi.phy_list.head, &tarvi.phy_list.tail), 0);
}

// Both lookups return the live record in the list, not the copy, and they need the caller's
// buffer: with a null buffer even a handle that exists is answered with null.
TEST_F(ListOps, LookupsCopyTheRecordOnlyWhenThereIsRoom) {
    AddTo(tarvi.phy_list, {{"eth0", 1}, {"Eth1", 2}});
    ADAPTER room{};
    ADAPTER* live = FindAdapter(2, tarvi.phy_list.head, &room);
    ASSERT_EQ(live, tarvi.phy_list.tail);
    EXPECT_STREQ(room.service_name, "Eth1");
    EXPECT_EQ(FindAdapter(2, tarvi.phy_list.head, nullptr), nullptr);
    EXPECT_EQ(FindAdapter(9, tarvi.phy_list.head, &room), nullptr);

    ADAPTER other{};
    EXPECT_EQ(FindAdapterByService("ETH1", tarvi.phy_list.head, &other), live);
    EXPECT_EQ(other.handle, 2u);
    EXPECT_EQ(FindAdapterByService("eth1", tarvi.phy_list.head, nullptr), nullptr);
    // Case is ignored but the whole name must match, so the prefix eth finds neither eth0 nor
    // Eth1.
    EXPECT_EQ(FindAdapterByService("eth", tarvi.phy_list.head, &other), nullptr);
}

TEST_F(ListOps, FreeingARecordClosesItsSocketButNotItsSession) {
    ADAPTER* a = MakeAdapter({"eth0", 1});
    a->sock_fd = plat::socket(AF_INET, SOCK_DGRAM, 0);
    // A made-up session id: if FreeAdapter tried to release it, the semop trace below would show
    // the attempt.
    a->hMutex = 77;
    ASSERT_EQ(machine.open_descriptors(), 1);
    EXPECT_EQ(FreeAdapter(a), 1);
    EXPECT_EQ(machine.open_descriptors(), 0);
    EXPECT_TRUE(machine.trace_of("semop").empty());
    EXPECT_EQ(FreeAdapter(nullptr), 1);
}

// The counterpart of FreeAdapter: FreeRegistryList also gives back the claim and leaves the
// semaphore set, so records with open sessions must go through it.
TEST_F(ListOps, TheRegistryFreesARecordWithItsSession) {
    ADAPTER* a = MakeAdapter({"eth0", 1});
    a->sock_fd = plat::socket(AF_INET, SOCK_DGRAM, 0);
    // A session as InitDiag leaves it: the set attached and its claim taken.
    a->hMutex = SemCreate(0x5e55, 1);
    ASSERT_NE(a->hMutex, -1);
    ASSERT_EQ(SemWait(a->hMutex, IPC_NOWAIT), 1);
    const int set = a->hMutex;
    FreeRegistryList(a);
    EXPECT_EQ(machine.open_descriptors(), 0);
    errno = 0;
    EXPECT_EQ(::semctl(set, 0, GETVAL), -1) << "the last process attached removes the set";
    FreeRegistryList(nullptr);
}

TEST(TakePhysicalHandle, NeverIssuesZero) {
    // handle_count holds the next handle to issue. Starting at 0xFFFFFFFF the calls give
    // 0xFFFFFFFF and then 1, and leave 2, so the wrap skips 0.
    tarvi.handle_count = 0xFFFFFFFFu;
    EXPECT_EQ(TakePhysicalHandle(), 0xFFFFFFFFu);
    EXPECT_EQ(TakePhysicalHandle(), 1u);
    EXPECT_EQ(tarvi.handle_count, 2u);
    // This test has no fixture to reset the global counter for those that follow.
    tarvi.handle_count = 0;
}

// One refresh: the old records with their handles, the names the new registry holds, and the
// handles those must end up with, in list order.
struct RefreshCase {
    const char* what;
    std::vector<std::pair<std::string, u32>> old_phy;
    std::vector<std::string> new_phy;
    std::vector<std::string> new_iscsi;
    std::vector<u32> want_phy;
    std::vector<u32> want_iscsi;
    // The counter afterwards, one above the highest handle given out, or 0 when no adapter was
    // found.
    u32 want_count;
    // Children of the old registry: each kind keeps its handles from the old list of its kind.
    std::vector<std::pair<std::string, u32>> old_iscsi{};
    std::vector<std::pair<std::string, u32>> old_fcoe{};
    std::vector<std::string> new_fcoe{};
    std::vector<u32> want_fcoe{};
};

void PrintTo(const RefreshCase& c, std::ostream* os) { *os << c.what; }

class ReAssign : public RegistryTest, public ::testing::WithParamInterface<RefreshCase> {};

TEST_P(ReAssign, KeepsHandlesByNameAndNumbersNewcomersAboveThem) {
    const RefreshCase& c = GetParam();
    ADAPTER_LIST old{}, old_iscsi{}, old_fcoe{};
    auto fill = [](ADAPTER_LIST& list, const std::vector<std::pair<std::string, u32>>& records) {
        for (const auto& [name, h] : records)
            AppendAdapterList(MakeAdapter({name.c_str(), h}), &list.head, &list.tail);
    };
    fill(old, c.old_phy);
    fill(old_iscsi, c.old_iscsi);
    fill(old_fcoe, c.old_fcoe);
    // New records start with handle 0, so what the lists show afterwards was set by
    // ReAssignHandle. For old eth0=1, eth1=2 and new eth1, eth9, eth1 keeps 2 and eth9 gets 3.
    for (const auto& n : c.new_phy) AddTo(tarvi.phy_list, {{n.c_str(), 0}});
    for (const auto& n : c.new_iscsi) AddTo(tarvi.iscsi_list, {{n.c_str(), 0}});
    for (const auto& n : c.new_fcoe) AddTo(tarvi.fcoe_list, {{n.c_str(), 0}});
    ReAssignHandle(old.head, nullptr, old_iscsi.head, old_fcoe.head);
    EXPECT_EQ(Handles(tarvi.phy_list), c.want_phy) << c.what;
    EXPECT_EQ(Handles(tarvi.iscsi_list), c.want_iscsi) << c.what;
    EXPECT_EQ(Handles(tarvi.fcoe_list), c.want_fcoe) << c.what;
    EXPECT_EQ(tarvi.handle_count, c.want_count) << c.what;
    // The old lists still belong to the caller after the call; the new ones are freed by TearDown.
    for (const ADAPTER_LIST* l : {&old, &old_iscsi, &old_fcoe}) FreeAdapterList(l->head);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReAssign,
    ::testing::Values(
        RefreshCase{"same interfaces", {{"eth0", 1}, {"eth1", 2}}, {"eth0", "eth1"}, {}, {1, 2}, {}, 3},
        RefreshCase{"eth2 vanished, eth3 came", {{"eth0", 1}, {"eth1", 2}, {"eth2", 3}},
                    {"eth0", "eth1", "eth3"}, {}, {1, 2, 3}, {}, 4},
        RefreshCase{"names match without regard to case", {{"eth0", 5}}, {"ETH0"}, {}, {5}, {}, 6},
        RefreshCase{"a vanished low handle is not reused", {{"eth0", 1}, {"eth1", 2}}, {"eth1", "eth9"},
                    {}, {2, 3}, {}, 4},
        RefreshCase{"children follow the physical adapters", {{"eth0", 1}}, {"eth0", "eth1"},
                    {"iscsi_eth0"}, {1, 2}, {3}, 4},
        RefreshCase{"nothing found", {{"eth0", 1}}, {}, {}, {}, {}, 0},
        // The old FCoE list also holds the iSCSI child's name, under another handle: only the
        // old list of the child's own kind counts.
        RefreshCase{"children keep their handles from the old list of their kind",
                    {{"eth0", 1}, {"eth1", 2}}, {"eth0", "eth1"}, {"iscsi_eth0"}, {1, 2}, {7}, 9,
                    {{"iscsi_eth0", 7}}, {{"iscsi_eth0", 4}, {"fcoe_eth1", 8}}, {"fcoe_eth1"},
                    {8}}));

// Starts from an uninitialised library, unlike RegistryTest, so each test drives the reference
// count itself through the exported calls.
class Lifecycle : public ::testing::Test {
protected:
    sim::Machine machine;
};

// Two initialisations need two uninitialisations: the first only lowers the count, and the lock
// and the parameter table go with the second.
TEST_F(Lifecycle, CountsInitialisationsAndFreesAtTheLast) {
    machine.make_dir("/home/user");
    machine.set_env("HOME", "/home/user");
    machine.write_file("/home/user/.tarvi.conf", "color=blue\n");
    ASSERT_EQ(TarviIsInitialized(), TARVI_TARVI_NOT_INITIALIZED);
    ASSERT_EQ(TarviInitialize(), TARVI_OK);
    ASSERT_EQ(TarviInitializeEx(0xDEAD), TARVI_OK);
    EXPECT_EQ(tarvi.refcnt, 2u);
    EXPECT_STREQ(GetTarviParameter("color"), "blue");
    const auto opens = machine.trace_of("fopen");
    EXPECT_EQ(std::count(opens.begin(), opens.end(), "/home/user/.tarvi.conf"), 1) << "the table is loaded once";
    int lock = tarvi.api_lock;
    EXPECT_NE(lock, -1);

    EXPECT_EQ(TarviUninitialize(), TARVI_OK);
    EXPECT_EQ(tarvi.api_lock, lock);
    EXPECT_STREQ(GetTarviParameter("color"), "blue");
    EXPECT_EQ(TarviUninitialize(), TARVI_OK);
    EXPECT_EQ(tarvi.api_lock, -1);
    EXPECT_EQ(GetTarviParameter("color"), nullptr);
    EXPECT_EQ(TarviIsInitialized(), TARVI_TARVI_NOT_INITIALIZED);
    EXPECT_EQ(TarviUninitialize(), TARVI_OK);
    EXPECT_EQ(tarvi.api_lock, -1);
}

// Where the codes of two paths are the same, the log line is the only sign of which one ran.
TEST_F(Lifecycle, EachCountingPathLogsItsOwnLine) {
    LogCapture log;
    std::vector<std::string> seen;
    // Looks for the line anywhere in the log so far, so it cannot tell whether this step wrote it.
    // The negative checks between steps and the ordered search at the end settle that.
    auto step = [&](uint32_t status, uint32_t want, const char* line) {
        EXPECT_EQ(status, want) << line;
        EXPECT_TRUE(log.has(line)) << line << "\n" << log.text();
        seen.push_back(line);
    };
    step(TarviRefreshData(), TARVI_TARVI_NOT_INITIALIZED,
         "TarviRefreshData() return TARVI_TARVI_NOT_INITIALIZED");
    step(TarviUninitialize(), TARVI_OK, "TarviUninitialize(): TARVI had already uninitialized");
    step(TarviInitialize(), TARVI_OK, "TarviInitializeEx() return TARVI_OK");
    EXPECT_FALSE(log.has("TARVI had initialized already"));
    step(TarviInitialize(), TARVI_OK, "TarviInitializeEx(): TARVI had initialized already");
    step(TarviRefreshData(), TARVI_OK, "TarviRefreshData() return TARVI_OK");
    EXPECT_FALSE(log.has("reference count is not 0"));
    step(TarviUninitialize(), TARVI_OK, "TarviUninitialize(): reference count is not 0");
    EXPECT_FALSE(log.has("TarviUninitialize() return TARVI_OK"));
    step(TarviUninitialize(), TARVI_OK, "TarviUninitialize() return TARVI_OK");
    // In this order, each once.
    const std::string all = log.text();
    // Each search starts at the line found before it, so a line written too early is not found,
    // and the second search from found + 1 catches a repeat further on.
    size_t at = 0;
    for (const std::string& line : seen) {
        const size_t found = all.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " out of order";
        EXPECT_EQ(all.find(line, found + 1), std::string::npos) << line << " twice";
        at = found;
    }
}

TEST_F(Lifecycle, LockCreationFailureAnswers104AndChangesNothing) {
    // With semget failing, initialisation must leave the count at 0, so a later attempt starts
    // from an uninitialised library.
    machine.inject("semget", ENOSPC);
    EXPECT_EQ(TarviInitialize(), TARVI_LOCK_CREATE_FAILED);
    EXPECT_EQ(tarvi.api_lock, -1);
    EXPECT_EQ(tarvi.refcnt, 0u);
}

TEST_F(Lifecycle, RefreshReplacesTheRegistryAndFreesTheOldRecords) {
    ASSERT_EQ(TarviInitialize(), TARVI_OK);
    AddTo(tarvi.phy_list, {{"eth0", 1}, {"eth1", 2}});
    // An open socket on an old record shows whether the refresh really frees it: the descriptor
    // count must be back at 0.
    tarvi.phy_list.head->sock_fd = plat::socket(AF_INET, SOCK_DGRAM, 0);
    // This build's registry finds no adapter, so the refreshed registry is empty.
    EXPECT_EQ(TarviRefreshData(), TARVI_OK);
    EXPECT_EQ(tarvi.phy_list.head, nullptr);
    EXPECT_EQ(tarvi.handle_count, 0u);
    // A refresh rebuilds the lists but is no initialisation, so a single uninitialise below still
    // ends the library.
    EXPECT_EQ(tarvi.refcnt, 1u);
    EXPECT_EQ(machine.open_descriptors(), 0);
    EXPECT_EQ(TarviUninitialize(), TARVI_OK);
}
