// The exported partitioning and virtualisation functions on records the tests list: their gates
// in order, and the family routines reached with a session the caller holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/locks.h"
#include "multifunction/f5_bench.h"
#include "sim/net.h"
#include "support/log_capture.h"
#include "support/registry.h"
#include "tarvi.h"

namespace {

// The tests call five exported functions through one table and check the gates in front of the
// family routines. A call passes the null test, the initialisation test, the handle lookup, for
// some functions a link test, then the opening of a session and the family test. The bench lists a
// family 5 port, whose session is refused here, and an admitted port of another family, so that
// each of the last two gates can be reached. The last test opens the session itself and so gets
// through to the family routines. The records are shared globals, and table order matters to it.
constexpr u32 kFamily5 = 1;
constexpr u32 kAdmitted = 2;  // a family 2 port on a driver this build admits

// The blocks must not overlap: the 1124 bytes from 0x4400 end at 0x4864, below 0x5000. The first
// two are sealed over zeros, so they read as valid but empty and the routines supply defaults.
sim::F5Image VirtImage() {
    sim::F5Image image;
    image.add_image(1, sim::kF5TypeNicPart, 0x4000, sim::F5Sealed(std::vector<u8>(508, 0)));
    image.add_image(2, sim::kF5TypeNiv, 0x4400, sim::F5Sealed(std::vector<u8>(1124, 0)));
    image.add_image(3, sim::kF5TypeNivProfiles, 0x5000, std::vector<u8>(10244, 0));
    return image;
}

// The trace is cleared at the end of the set-up, so later checks see just what the calls under
// test did.
struct ApiBench {
    ApiBench() : b(kRevM2, VirtImage()) {
        family5 = b.Port(0, "eth0", 0u, kFamily5);
        b.m.net().add(sim::Kr3("eth7", "00:10:18:00:00:07"));
        AddTo(tarvi.phy_list, {{"eth7", kAdmitted}});
        b.m.clear_trace();
    }
    // Each listed record must have given back its mutex and socket, marked by -1, and no
    // descriptor or mapping may remain open. Call it after a caller's own session is closed.
    void ExpectNothingLeft() {
        for (ADAPTER* a = tarvi.phy_list.head; a != nullptr; a = a->next) {
            EXPECT_EQ(a->hMutex, -1) << a->service_name;
            EXPECT_EQ(a->sock_fd, -1) << a->service_name;
        }
        EXPECT_EQ(b.m.open_descriptors(), 0);
        EXPECT_EQ(b.m.open_mappings(), 0);
    }
    void Down(const char* name) {
        // Changing the flag is not enough by itself; publish follows to pass the new state on.
        b.m.net().find(name)->flags &= ~IFF_UP;
        b.m.net().publish();
    }
    F5Bench b;
    ADAPTER* family5;
};

// One exported function with the records it is called with.
struct Entry {
    const char* name;
    const char* null_text;
    // True for the functions that refuse an interface that is down before they open a session.
    bool up_check;
    u32 (*call)(u32 handle, bool null);
};

// Globals, because a lambda that captures nothing, as a plain function pointer requires, can still
// reach them. Their contents carry over from one call to the next.
TV_NIC_PART_CFG part{};
TV_NIV_CFG niv{};
TV_NIV_PORT_PROFILE profile{};

// The getters set the version and the setters send the record as it stands, so each setter relies
// on the getter before it. The last test picks entries by index, so a new row belongs at the end.
const Entry kEntries[] = {
    {"TarviGetNicPartCfg", "pNicPart", true,
     [](u32 h, bool null) { part.version = 5; return TarviGetNicPartCfg(h, null ? nullptr : &part); }},
    {"TarviSetNicPartCfg", "pNicPart", true,
     [](u32 h, bool null) { return TarviSetNicPartCfg(h, null ? nullptr : &part); }},
    {"TarviGetNivCfg", "pNicPart", false,
     [](u32 h, bool null) { niv.version = 3; return TarviGetNivCfg(h, null ? nullptr : &niv); }},
    {"TarviSetNivCfg", "pNicPart", false,
     [](u32 h, bool null) { return TarviSetNivCfg(h, null ? nullptr : &niv); }},
    {"TarviGetNivPortProfile", "pNivProfile", false,
     [](u32 h, bool null) {
         profile.version = 1;
         return TarviGetNivPortProfile(h, null ? nullptr : &profile);
     }},
};

}  // namespace

TEST(VirtApi, BeforeInitialisationTheNullRecordComesFirst) {
    sim::Machine m;
    for (const Entry& e : kEntries) {
        SCOPED_TRACE(e.name);
        // The null record is refused even though nothing is initialised, so that test comes first.
        EXPECT_EQ(e.call(1, true), TARVI_INVALID_PARAMETER);
        EXPECT_EQ(e.call(1, false), TARVI_TARVI_NOT_INITIALIZED);
    }
}

TEST(VirtApi, TheGatesInTheirOrder) {
    ApiBench a;
    for (const Entry& e : kEntries) {
        SCOPED_TRACE(e.name);
        const std::string fn = e.name;
        {
            LogCapture log;
            EXPECT_EQ(e.call(kFamily5, true), TARVI_INVALID_PARAMETER);
            EXPECT_TRUE(log.has(fn + "() " + e.null_text + "=NULL\r\n")) << log.text();
        }
        EXPECT_EQ(e.call(9, false), TARVI_INVALID_HANDLE);
        {
            // This build admits no family 5 driver: the session is refused.
            LogCapture log;
            EXPECT_EQ(e.call(kFamily5, false), TARVI_NOT_SUPPORTED_DRV);
            EXPECT_TRUE(log.has(fn + "() TarviInitDiag() failed (131)\r\n")) << log.text();
        }
        {
            LogCapture log;
            // The session opens for this port, so the refusal comes from the family test behind
            // it.
            EXPECT_EQ(e.call(kAdmitted, false), TARVI_NOT_SUPPORTED_NIC);
            EXPECT_TRUE(log.has(fn + "() not supported NIC card\r\n"));
        }
    }
    EXPECT_TRUE(a.b.Writes().empty());
    a.ExpectNothingLeft();

    a.Down("eth0");
    for (const Entry& e : kEntries) {
        SCOPED_TRACE(e.name);
        a.b.m.clear_trace();
        const u32 status = e.call(kFamily5, false);
        if (e.up_check) {
            EXPECT_EQ(status, TARVI_DEVICE_NOT_UP);
            // No semaphore was asked for, so the link test comes before the session's lock is
            // taken.
            EXPECT_TRUE(a.b.m.trace_of("semget").empty());
        } else {
            EXPECT_EQ(status, TARVI_NOT_SUPPORTED_DRV);
        }
    }
    a.ExpectNothingLeft();
}

TEST(VirtApi, WithTheCallersSessionTheFamilyRoutinesRun) {
    ApiBench a;
    ASSERT_EQ(InitDiag(a.family5), TARVI_OK);
    // The records still hold what earlier tests left; clearing them makes the values below come
    // from the calls.
    part = {};
    niv = {};
    LogCapture log;
    EXPECT_EQ(kEntries[0].call(kFamily5, false), TARVI_OK);
    EXPECT_TRUE(log.has("TarviGetNicPartCfg() return TARVI_OK\r\n"));
    EXPECT_EQ(part.func[1].max_bw, 100) << "the defaults of an empty block";
    EXPECT_EQ(kEntries[2].call(kFamily5, false), TARVI_OK);
    EXPECT_EQ(niv.func[1].bw_max, 25u);
    EXPECT_EQ(kEntries[4].call(kFamily5, false), TARVI_OK);
    // Defaults carry the iSCSI flag on every partition: the rules refuse them as they are.
    EXPECT_EQ(kEntries[1].call(kFamily5, false), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(kEntries[3].call(kFamily5, false), TARVI_OK) << "the defaults stored as read";
    EXPECT_TRUE(log.has("TarviSetNivCfg() return TARVI_OK\r\n"));
    EXPECT_FALSE(a.b.Writes().empty());
    // A function that finds a session open must leave it open; the caller closes it.
    EXPECT_NE(a.family5->hMutex, -1) << "the caller's session stays open";
    (void)UnInitDiag(a.family5);
    a.ExpectNothingLeft();
}
