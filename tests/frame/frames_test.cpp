// The call frames as reusable pieces: their lookups, answers and the session of frame A.
#include <linux/ethtool.h>
#include <linux/sockios.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "access/request.h"
#include "frame/frames.h"
#include "sim/net.h"
#include "support/registry.h"
#include "tarvi.h"

namespace {

// Writes into the live record, cut to the field's size and terminated. The address is twelve
// hexadecimal digits without colons.
void GiveMac(ADAPTER* a, const char* mac) {
    std::snprintf(a->adapter.permanent_mac_addr, sizeof a->adapter.permanent_mac_addr, "%s", mac);
}

}  // namespace

// Handles 1 to 3 are physical adapters and handle 4 is an iSCSI child, so a test picks its list by
// the handle alone. The head of phy_list is handle 1 and its next is handle 2; several tests reach
// the records that way.
class Frames : public RegistryTest {
protected:
    void SetUp() override {
        RegistryTest::SetUp();
        AddTo(tarvi.phy_list, {{"eth0", 1}, {"eth1", 2, "vfx2x"}, {"eth2", 3, "kr3", 3, 36}});
        AddTo(tarvi.iscsi_list, {{"iscsi_eth0", 4, "vfx2i"}});
        GiveMac(tarvi.phy_list.head, "001B21AABB01");
    }
};

// Handle 4 exists only in the iSCSI list, so the same handle is invalid under LIST_PHY and found
// under LIST_ALL.
TEST_F(Frames, FrameCSearchesTheNamedListsInOrder) {
    ADAPTER copy{};
    ADAPTER* live = nullptr;
    EXPECT_EQ(FrameCLookup("TarviX", 4, LIST_PHY, &copy, &live), TARVI_INVALID_HANDLE);
    EXPECT_EQ(FrameCLookup("TarviX", 4, LIST_ALL, &copy, &live), TARVI_OK);
    // The caller gets both a copy of the record and a pointer to the live one.
    EXPECT_EQ(live, tarvi.iscsi_list.head);
    EXPECT_STREQ(copy.service_name, "iscsi_eth0");
    EXPECT_EQ(FrameCLookup("TarviX", 0, LIST_ALL, &copy, &live), TARVI_INVALID_HANDLE);
    {
        const support::NotInitialised not_yet;
        // Handle 1 would be found, so this status shows that the initialisation check comes before
        // the answer of the search.
        EXPECT_EQ(FrameCLookup("TarviX", 1, LIST_ALL, &copy, &live), TARVI_TARVI_NOT_INITIALIZED);
    }
}

TEST_F(Frames, TheLibraryLockIsFreeAfterEveryLookup) {
    ADAPTER copy{};
    u32 in_session = 9;
    (void)FrameCLookup("TarviX", 99, LIST_ALL, &copy, nullptr);
    (void)CanDoDiag(99, &in_session, &copy);
    {
        const support::NotInitialised not_yet;
        (void)CanDoDiag(1, &in_session, &copy);
    }
    // A value of 1 means free. A lookup that returned without giving the lock back would leave 0,
    // and one that gave it back twice would leave 2.
    EXPECT_EQ(plat::semctl(tarvi.api_lock, 0, GETVAL), 1);
}

// Each step removes the cause of the previous answer, so the next check becomes visible: handle,
// session, vendor, then driver.
TEST_F(Frames, FrameBAnswersInOrderOfItsChecks) {
    ADAPTER copy{};
    // Found only among the physical adapters: a child's handle is invalid here.
    EXPECT_EQ(ValidateDiag(4, &copy), TARVI_INVALID_HANDLE);
    EXPECT_EQ(ValidateDiag(1, &copy), TARVI_NO_DIAG_SESSION);
    tarvi.phy_list.head->hMutex = 5;  // a session as the record shows it
    tarvi.phy_list.head->vendor_id = 0x8086;
    EXPECT_EQ(ValidateDiag(1, &copy), TARVI_NOT_SUPPORTED_NIC);
    tarvi.phy_list.head->vendor_id = TARVI_VENDOR_ID;
    EXPECT_EQ(ValidateDiag(1, &copy), TARVI_OK);
    EXPECT_EQ(copy.hMutex, 5);
    // Handle 2 now has a session but runs vfx2x, so only the driver check is left to refuse it.
    tarvi.phy_list.head->next->hMutex = 6;
    EXPECT_EQ(ValidateDiag(2, &copy), TARVI_NOT_SUPPORTED_DRV);
    // The values 5 and 6 were never opened, so the records go back to -1, which means no session.
    // It also makes the last step telling: without the initialisation check first, the answer
    // would be TARVI_NO_DIAG_SESSION.
    tarvi.phy_list.head->hMutex = -1;
    tarvi.phy_list.head->next->hMutex = -1;
    {
        const support::NotInitialised not_yet;
        EXPECT_EQ(ValidateDiag(1, &copy), TARVI_TARVI_NOT_INITIALIZED);
    }
}

TEST_F(Frames, FrameAOpensAndClosesASessionOnlyWhenTheCallerHoldsNone) {
    ADAPTER* live = tarvi.phy_list.head;
    {
        // The copy is declared before the frame, so the frame is destroyed first and its
        // destructor still finds the copy alive. Keep this order in every use of FrameA.
        ADAPTER copy{};
        FrameA frame(&copy);
        ASSERT_EQ(frame.Lookup(1), TARVI_OK);
        ASSERT_EQ(frame.OpenSession(), TARVI_OK);
        EXPECT_TRUE(frame.opened_session());
        EXPECT_NE(live->hMutex, -1);
        // The copy shares the session's hMutex but not its socket; otherwise the frame and the
        // session would both close one descriptor.
        EXPECT_EQ(copy.hMutex, live->hMutex);
        EXPECT_EQ(copy.sock_fd, -1) << "the session's socket stays the session's";
    }
    EXPECT_EQ(live->hMutex, -1);
    EXPECT_EQ(live->sock_fd, -1);
    EXPECT_EQ(machine.open_descriptors(), 0);

    ASSERT_EQ(TarviInitDiag(1), TARVI_OK);
    // Remembered so that the checks below can tell the caller's session from one that was closed
    // and opened again.
    int held = live->hMutex;
    {
        ADAPTER copy{};
        FrameA frame(&copy);
        ASSERT_EQ(frame.Lookup(1), TARVI_OK);
        ASSERT_EQ(frame.OpenSession(), TARVI_OK);
        EXPECT_FALSE(frame.opened_session());
        EXPECT_EQ(copy.hMutex, held);
    }
    EXPECT_EQ(live->hMutex, held) << "the caller's session stays open";
    EXPECT_EQ(TarviUnInitDiag(1), TARVI_OK);
    EXPECT_EQ(machine.open_descriptors(), 0);
}

TEST_F(Frames, FrameAClosesASocketThatOnlyItsCopyOpened) {
    ADAPTER copy{};
    {
        FrameA frame(&copy);
        ASSERT_EQ(frame.Lookup(1), TARVI_OK);
        // The live record knows nothing of this socket, so only the end of the frame can close it.
        copy.sock_fd = plat::socket(AF_INET, SOCK_DGRAM, 0);
    }
    EXPECT_EQ(machine.open_descriptors(), 0);
}

TEST_F(Frames, ASessionClosedEarlyLeavesTheFrameNoDeadDescriptor) {
    // The simulated interface has the name and the MAC address of handle 1, so the driver request
    // below has something to answer it.
    machine.net().add(sim::Kr3("eth0", "00:1b:21:aa:bb:01"));
    ADAPTER copy{};
    {
        FrameA frame(&copy);
        ASSERT_EQ(frame.Lookup(1), TARVI_OK);
        ASSERT_EQ(frame.OpenSession(), TARVI_OK);
        // The operation (or another thread of the host) ends the session before the frame ends.
        ASSERT_EQ(TarviUnInitDiag(1), TARVI_OK);
        ethtool_drvinfo info{};
        info.cmd = ETHTOOL_GDRVINFO;
        struct ifreq ifr = AdapterRequest(&copy);
        ifr.ifr_data = reinterpret_cast<char*>(&info);
        u32 error = 0;
        // The session's socket is already closed here. The request succeeds only because the copy
        // never took over that descriptor, and the check after the block shows that nothing stays
        // open from it.
        EXPECT_EQ(DoNicIOCTL(&copy, SIOCETHTOOL, &ifr, &error), TARVI_OK)
            << "the request went to the session's closed socket";
    }
    EXPECT_EQ(machine.open_descriptors(), 0);
}

TEST_F(Frames, FrameAWhoseLookupFailedClosesNothing) {
    // The caller's room holds whatever it held before (here an open descriptor of its own,
    // often 0 in a zero-filled record): a failed lookup must not close it.
    const int fd = plat::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_NE(fd, -1);
    // A lookup fails in two ways: with refcnt 1 handle 42 is unknown, with refcnt 0 the library is
    // not initialised. Neither may touch the descriptor.
    for (u32 refcnt : {1u, 0u}) {
        SCOPED_TRACE(refcnt);
        tarvi.refcnt = refcnt;
        ADAPTER copy{};
        copy.sock_fd = fd;
        {
            FrameA frame(&copy);
            EXPECT_NE(frame.Lookup(42), TARVI_OK);
        }
        EXPECT_EQ(copy.sock_fd, fd);
        EXPECT_TRUE(machine.trace_of("close-socket").empty());
        // The one open descriptor is the caller's own, so it survived the end of the frame.
        EXPECT_EQ(machine.open_descriptors(), 1);
    }
    tarvi.refcnt = 1;
    (void)plat::close(fd);
}

TEST_F(Frames, FrameAPassesTheSessionFailureUp) {
    ADAPTER copy{};
    FrameA frame(&copy);
    // The lookup has no opinion on the driver version; handle 3 is refused only when the session
    // is opened.
    ASSERT_EQ(frame.Lookup(3), TARVI_OK);
    EXPECT_EQ(frame.OpenSession(), TARVI_NOT_SUPPORTED_DRV) << "kr3 3.36 is not admitted";
    EXPECT_FALSE(frame.opened_session());
    FrameA unknown(&copy);
    EXPECT_EQ(unknown.Lookup(42), TARVI_INVALID_HANDLE);
}

TEST_F(Frames, ALockThatCouldNotBeTakenIsNeverGivenBack) {
    // A failed take lets the call go on, as a missing lock does; giving back what it never
    // took would make the lock free twice over, and mutual exclusion would be gone.
    machine.inject("semop", EINVAL);
    uint32_t count = 0;
    EXPECT_EQ(TarviGetNumPhyNic(&count), TARVI_OK);
    EXPECT_EQ(count, 3u);
    // The injected error hits the take alone, so a give would have succeeded and raised the value
    // from 1 to 2.
    EXPECT_EQ(plat::semctl(tarvi.api_lock, 0, GETVAL), 1);

    // Before the first initialisation there is no lock: nothing is taken, nothing given back.
    const int lock = tarvi.api_lock;
    tarvi.api_lock = -1;
    tarvi.refcnt = 0;
    machine.clear_trace();
    EXPECT_EQ(TarviGetNumPhyNic(&count), TARVI_TARVI_NOT_INITIALIZED);
    // The trace shows the semaphore set, then the semaphore number, the operation and the flags,
    // 0x1000 being SEM_UNDO. The take is tried on set -1 and fails, and no give with +1 follows.
    EXPECT_EQ(machine.trace_of("semop"), std::vector<std::string>{"-1 [0 -1 0x00001000]"});
    // Put back so that the fixture ends with the lock and the count it set up.
    tarvi.api_lock = lock;
    tarvi.refcnt = 1;
}

TEST_F(Frames, AWaitForTheLockThatASignalInterruptsGoesOn) {
    machine.inject("semop", EINTR);
    machine.clear_trace();
    uint32_t count = 0;
    EXPECT_EQ(TarviGetNumPhyNic(&count), TARVI_OK);
    const std::string take = std::to_string(tarvi.api_lock) + " [0 -1 0x00001000]";
    const std::string give = std::to_string(tarvi.api_lock) + " [0 1 0x00001000]";
    // The first take is interrupted, the second succeeds and one give follows. Going on after the
    // interruption without a second take would leave the call unprotected.
    EXPECT_EQ(machine.trace_of("semop"), (std::vector<std::string>{take, take, give}));
    EXPECT_EQ(plat::semctl(tarvi.api_lock, 0, GETVAL), 1);
}
