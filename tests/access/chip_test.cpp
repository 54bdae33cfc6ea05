// Chip identification: the chip predicates over ASIC revisions and device identifiers, bond
// masks, revision fix-ups, internal memory sizes, the ASF test and the PCI Express test.
#include "access/chip.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "access/device_ids.h"
#include "frame/list.h"
#include "inventory/pci.h"
#include "sim/adapter.h"
#include "sim/chip.h"
#include "sim/machine.h"
#include "support/log_capture.h"
#include "support/registry.h"

namespace {

// Checks chip identification against hand-built adapter records, a PCI device list and the
// registers of a simulated chip. Record() gives a baseline adapter, and the tests change a few of
// its fields and compare answers, stored fields and log text. ChipTest supplies the machine and
// log capture, PcieTest adds a device list hung into the global tarvi, and ChipRegisterTest adds a
// simulated adapter whose registers can be set and whose reads are counted. In the family 2 tables
// chip_rev_id holds the ASIC revision from bit 12 up, the stepping in bits 8 to 11 and the metal
// below, so many rows give just the revision and shift it.
constexpr u32 kPlainId = 0x1600;  // a maker's identifier on no list

using support::AdapterPtr;

// A family 2 record of the maker on a supported driver, as the PCI completion leaves it.
AdapterPtr Record(u32 chip_rev_id, u32 device_id = kPlainId, u32 nic_type = NIC_TYPE_8311) {
    // bond_id is not set here. The bond tests expect ALL_ONES in a record whose bond was not read,
    // so they rely on the allocation leaving that value.
    AdapterPtr a(AllocateAdapter());
    std::snprintf(a->service_name, sizeof a->service_name, "eth0");
    std::snprintf(a->driver_name, sizeof a->driver_name, "kr3");
    // The version matters: with 3.36 of the same driver the ASF test and the bond step refuse the
    // adapter, so a lower number here would turn many answers to 0.
    a->driver_major = 3;
    a->driver_minor = 37;
    a->adapter.nic_type = nic_type;
    a->vendor_id = TARVI_VENDOR_ID;
    a->device_id = device_id;
    a->chip_rev_id = chip_rev_id;
    return a;
}

// Captures the library's log at every level.
class ChipTest : public ::testing::Test {
protected:
    // Returns all text since the last ClearLog(). Tests that compare it whole must clear it
    // between cases.
    std::string Log() const { return log_.text(); }
    void ClearLog() { log_.clear(); }
    // The line the library writes for a message at the machine's current time.
    std::string Line(const char* label, const std::string& message) {
        char head[96];
        // The time is printed as seconds and remaining microseconds, eight hexadecimal digits
        // each: 1,000,066 microseconds give 00000001:00000042. The clock must not advance between
        // the logged call and this one, or the stamps differ.
        std::snprintf(head, sizeof head, "TARVI[%d]: %s %08lX:%08lX ", static_cast<int>(getpid()),
                      label, static_cast<unsigned long>(machine.now_us() / 1000000),
                      static_cast<unsigned long>(machine.now_us() % 1000000));
        // The line feed is added to whatever the message already ends with, so a message ending in
        // one is followed by an empty line.
        return head + message + "\n";
    }
    // Declared before log_, so it is destroyed after it and outlives the capture.
    sim::Machine machine;
    LogCapture log_;
};

// The predicates that answer from the ASIC revision alone.
struct Predicate {
    // Doubles as the key looked up in RevisionCase::yes, so the spelling must agree in both
    // tables.
    const char* name;
    int (*fn)(const ADAPTER*);
};
// A new row here also needs its name in the sets of kRevisionCases where it holds. A name found
// only in those sets is not noticed, because the tests walk this table.
const Predicate kRevisionPredicates[] = {
    {"IsKorrin3", IsKorrin3},
    {"Is8356", Is8356},
    {"Is8362", Is8362},
    {"Is8327Only", Is8327Only},
    {"Is8327", Is8327},
    {"Is8362OrLater", Is8362OrLater},
    {"Is8349", Is8349},
    {"IsQRNE", IsQRNE},
    {"Is8367", Is8367},
    {"Is8311", Is8311},
    {"Is8313", Is8313},
    {"Is8347", Is8347},
    {"IsHwSelfbootChip", IsHwSelfbootChip},
    {"IsYdral", IsYdral},
    {"IsUlmara", IsUlmara},
    {"IsWessik", IsWessik},
    {"IsQuarin", IsQuarin},
    {"IsZorvan", IsZorvan},
    {"IsOrvik", IsOrvik},
    {"IsPelund", IsPelund},
    {"IsTelvoC0", IsTelvoC0},
    {"IsDuMor", IsDuMor},
    {"IsTelvo", IsTelvo},
    {"IsVigilo", IsVigilo},
    {"IsK3DualPort", IsK3DualPort},
    {"IsK3MultiPort", IsK3MultiPort},
    {"NeedsFlashUnlock", NeedsFlashUnlock},
    {"HasAPE", HasAPE},
    {"IsYdralOrLater", IsYdralOrLater},
};

// Which predicates hold for a family 2 chip of each ASIC revision (plain identifier, no bond).
struct RevisionCase {
    // The value of chip_rev_id shifted right by 12.
    u32 asic;
    std::set<std::string> yes;
};
// The sets are exact: a predicate that is not named must answer 0. The groups do not nest, so a
// row cannot be derived from its neighbours. Revision 0x8395 has HasAPE without IsYdralOrLater,
// 0x83608 has Is8327 without IsKorrin3, and the values 0xD and 0x12345 have IsYdralOrLater alone.
const RevisionCase kRevisionCases[] = {
    {0, {"IsKorrin3", "Is8356"}},
    {1, {"IsKorrin3", "NeedsFlashUnlock"}},
    {2, {"IsKorrin3", "Is8362", "Is8362OrLater", "IsK3DualPort", "IsK3MultiPort", "NeedsFlashUnlock"}},
    {3, {"IsKorrin3", "Is8327Only", "Is8327", "Is8362OrLater", "NeedsFlashUnlock"}},
    {4, {"IsKorrin3", "Is8327", "Is8362OrLater", "NeedsFlashUnlock"}},
    {5, {"IsKorrin3", "Is8327", "Is8362OrLater", "Is8349", "IsK3DualPort", "IsK3MultiPort",
         "NeedsFlashUnlock"}},
    {6, {"IsKorrin3", "Is8327", "Is8362OrLater", "Is8367", "NeedsFlashUnlock"}},
    {7, {"IsKorrin3", "Is8311"}},
    {8, {"IsKorrin3", "Is8327", "Is8362OrLater", "Is8349", "IsQRNE", "IsK3DualPort",
         "IsK3MultiPort", "NeedsFlashUnlock"}},
    {9, {"IsKorrin3", "Is8327", "Is8362OrLater", "Is8349", "IsK3DualPort", "IsK3MultiPort",
         "NeedsFlashUnlock"}},
    {0xA, {"IsKorrin3", "Is8327", "Is8362OrLater", "Is8313", "NeedsFlashUnlock"}},
    {0xB, {"IsKorrin3", "Is8327", "Is8362OrLater", "Is8347", "NeedsFlashUnlock"}},
    {0xC, {"IsKorrin3", "Is8327", "Is8362OrLater", "IsHwSelfbootChip", "NeedsFlashUnlock"}},
    {0xD, {"IsYdralOrLater"}},
    {0x8371, {"IsKorrin3", "Is8327", "Is8362OrLater", "IsYdral", "IsK3DualPort", "IsK3MultiPort",
              "NeedsFlashUnlock", "HasAPE", "IsYdralOrLater"}},
    {0x8365, {"IsKorrin3", "Is8327", "Is8362OrLater", "IsUlmara", "IsK3MultiPort",
              "NeedsFlashUnlock", "HasAPE", "IsYdralOrLater"}},
    {0x8305, {"IsKorrin3", "Is8327", "Is8362OrLater", "IsWessik", "IsK3DualPort", "IsK3MultiPort",
              "NeedsFlashUnlock", "HasAPE", "IsYdralOrLater"}},
    {0x8395, {"IsKorrin3", "Is8327", "Is8362OrLater", "IsQuarin", "IsVigilo", "NeedsFlashUnlock",
              "HasAPE"}},
    {0x8336, {"IsKorrin3", "Is8327", "Is8362OrLater", "IsZorvan", "NeedsFlashUnlock", "HasAPE",
              "IsYdralOrLater"}},
    {0x8359, {"IsKorrin3", "Is8327", "Is8362OrLater", "Is8347", "IsOrvik", "NeedsFlashUnlock"}},
    {0x8381, {"IsKorrin3", "Is8327", "Is8362OrLater", "Is8347", "IsOrvik", "NeedsFlashUnlock"}},
    {0x8302, {"IsKorrin3", "Is8327", "Is8362OrLater", "Is8347", "IsPelund", "NeedsFlashUnlock"}},
    {0x83664, {"IsKorrin3", "Is8327", "Is8362OrLater", "IsTelvoC0", "NeedsFlashUnlock"}},
    {0x83686, {"IsKorrin3", "Is8327", "Is8362OrLater", "Is8347", "IsDuMor", "NeedsFlashUnlock"}},
    {0x83697, {"IsKorrin3", "Is8327", "Is8362OrLater", "IsTelvo", "NeedsFlashUnlock"}},
    {0x83608, {"Is8327", "Is8362OrLater", "IsYdralOrLater"}},
    {0x12345, {"IsYdralOrLater"}},
};

// A stepping and metal that no revision test may look at.
constexpr u32 kStepMetal = 0x2A5;

}  // namespace

// Runs every predicate of the table on every revision, so a wrong yes is caught as well as a wrong
// no.
TEST_F(ChipTest, PredicatesAnswerByAsicRevision) {
    for (const RevisionCase& c : kRevisionCases) {
        // The shift binds tighter than the OR: revision 0x8336 becomes 0x83362A5. A predicate that
        // compared the whole word, or the low twelve bits, would fail.
        AdapterPtr a = Record(c.asic << 12 | kStepMetal);
        for (const Predicate& p : kRevisionPredicates) {
            // count() is 0 or 1 for a set, and the predicate must return exactly 1, not just
            // something nonzero.
            EXPECT_EQ(p.fn(a.get()), c.yes.count(p.name) ? 1 : 0)
                << p.name << " on ASIC revision 0x" << std::hex << c.asic;
        }
    }
}

// Repeats the revision table with other values of nic_type. Revisions that give yes in family 2
// must give no here, apart from the two predicates that disregard the family.
TEST_F(ChipTest, OtherFamiliesAnswerOnlyTheAnyFamilyPredicatesAndLogNothing) {
    const std::set<std::string> any_family = {"HasAPE", "IsYdralOrLater"};
    for (u32 family : {NIC_TYPE_8364, NIC_TYPE_83620, NIC_TYPE_INITIAL, NIC_TYPE_ISCSI}) {
        for (const RevisionCase& c : kRevisionCases) {
            AdapterPtr a = Record(c.asic << 12 | kStepMetal, kPlainId, family);
            for (const Predicate& p : kRevisionPredicates) {
                // Both conditions are needed: the predicate disregards the family and holds for
                // this revision.
                const bool want = any_family.count(p.name) && c.yes.count(p.name);
                EXPECT_EQ(p.fn(a.get()), want ? 1 : 0)
                    << p.name << " on family " << family << " revision 0x" << std::hex << c.asic;
            }
            EXPECT_EQ(Is8316(a.get()), 0);
            EXPECT_EQ(IsNICfe(a.get()), 0);
            EXPECT_EQ(Is8322(a.get()), 0);
            EXPECT_EQ(Is8336(a.get()), 0);
            EXPECT_EQ(Is8381M(a.get()), 0);
            EXPECT_EQ(Is8359M(a.get()), 0);
            EXPECT_EQ(Is8376(a.get()), 0);  // no register is read for another family
            EXPECT_EQ(IsOV_C2_76(a.get()), 0);
            EXPECT_EQ(IsASFPossible(a.get()), 0);
        }
    }
    // Some predicates log their answer on family 2, as NamedChipsLogTheirAnswer shows. For another
    // family they must return before they log.
    EXPECT_EQ(Log(), "");
}

TEST_F(ChipTest, TheAnyFamilyFieldPredicatesReadMediaAndStepping) {
    for (u32 family : {NIC_TYPE_8311, NIC_TYPE_8364, NIC_TYPE_ISCSI}) {
        // The stepping is the third digit from the right: 0 in 0x8371003 is an A step, 1 in
        // 0x8371103 a B step, and 2 in 0x8371203 is neither.
        AdapterPtr a = Record(0x8371003, kPlainId, family);  // stepping 0
        EXPECT_EQ(IsAx(a.get()), 1);
        EXPECT_EQ(IsBx(a.get()), 0);
        a->chip_rev_id = 0x8371103;
        EXPECT_EQ(IsAx(a.get()), 0);
        EXPECT_EQ(IsBx(a.get()), 1);
        a->chip_rev_id = 0x8371203;
        EXPECT_EQ(IsAx(a.get()), 0);
        EXPECT_EQ(IsBx(a.get()), 0);
        a->media_type = 1;
        EXPECT_EQ(IsUTP(a.get()), 1);
        // Media type 1 alone counts as UTP; the negative value makes sure that the test is not a
        // mere "at most 1".
        for (i32 media : {-1, 2, 3, 4}) {
            a->media_type = media;
            EXPECT_EQ(IsUTP(a.get()), 0) << media;
        }
    }
}

TEST_F(ChipTest, Is8356CoversTheWholeOfRevisionZero) {
    // 0x0FFF is the highest word whose revision is still 0, since 0x0FFF >> 12 is 0, and 0x1000 is
    // the first word of revision 1. Together they pin the boundary.
    AdapterPtr a = Record(0x0FFF);
    EXPECT_EQ(Is8356(a.get()), 1);
    a->chip_rev_id = 0x1000;
    EXPECT_EQ(Is8356(a.get()), 0);
}

TEST_F(ChipTest, TheTenHundredChipIsSetApartByItsIdentifiers) {
    for (u16 id : DEVICE_IDS_10_100) {
        // With a plain identifier, revision 2 answers yes to IsKorrin3, NeedsFlashUnlock and
        // IsASFPossible. The identifier alone turns these answers to 0.
        AdapterPtr a = Record(2 << 12, id);
        EXPECT_EQ(Is8316(a.get()), 1) << id;
        EXPECT_EQ(IsNICfe(a.get()), 1) << id;
        EXPECT_EQ(IsKorrin3(a.get()), 0) << id;
        EXPECT_EQ(NeedsFlashUnlock(a.get()), 0) << id;
        EXPECT_EQ(IsASFPossible(a.get()), 0) << id;
        // The return value is 1 even where no size is known; the stored 0 is what tells.
        EXPECT_EQ(GetInternalMemSize(a.get()), 1);
        EXPECT_EQ(a->internal_mem_size, 0u) << id;
        // The same record is reused, so the vendor is the one thing that changes between the two
        // answers of Is8316.
        a->vendor_id = 0x8086;  // another vendor's part with the same number
        EXPECT_EQ(Is8316(a.get()), 0) << id;
    }
    // Is8362 leaves out only the 8316 chip's own identifier.
    EXPECT_EQ(Is8362(Record(2 << 12, DEVICE_ID_8316).get()), 0);
    EXPECT_EQ(Is8362(Record(2 << 12, DEVICE_ID_8316_2).get()), 1);
    // Revision 2 is dual-port in the revision table, and the 8316's own identifier takes that away
    // together with Is8362.
    EXPECT_EQ(IsK3DualPort(Record(2 << 12, DEVICE_ID_8316).get()), 0);
}

TEST_F(ChipTest, FastEthernetListHoldsTwelvePartsWithBothTenHundredOnes) {
    // Copying into a set drops duplicates, so an identifier entered twice would lower the count
    // below 12 and fail the test.
    const std::set<u16> fe(DEVICE_IDS_FAST_ETHERNET.begin(), DEVICE_IDS_FAST_ETHERNET.end());
    EXPECT_EQ(fe.size(), 12u);
    for (u16 id : DEVICE_IDS_10_100) EXPECT_EQ(fe.count(id), 1u) << id;
    // The unnamed record lives until the end of the full expression, so the raw pointer stays
    // valid for the length of the call.
    for (u16 id : fe) EXPECT_EQ(IsNICfe(Record(3 << 12, id).get()), 1) << id;
    // The values that must not match are a plain identifier, the 8322's and the 32-bit all-ones
    // value, which must not slip in through a comparison.
    for (u32 id : {kPlainId, u32{DEVICE_ID_8322}, ALL_ONES}) {
        EXPECT_EQ(IsNICfe(Record(3 << 12, id).get()), 0) << id;
    }
}

// Varies identifier and bond separately, to show that neither alone is enough for these bond-outs.
TEST_F(ChipTest, BondPredicatesNeedChipIdentifierAndBond) {
    struct Case {
        u32 asic, device_id, bond;
        int is8322, is8336, vigilo, m8381, m8359;
    };
    // On the 0x8336 chip IsVigilo needs one of two pairs: the 8322 identifier with bond
    // 0x80000000, or the 8336 identifier with bond 0. Revision 0x8395 has it without such a pair.
    // On 0x8381, bond 0x4000 gives Is8381M, 0xC000 gives Is8359M and 0x8000 neither. ALL_ONES
    // contains the bits 0xC000 as well and must still give 0, because it marks a bond that was not
    // read.
    const Case cases[] = {
        {0x8336, DEVICE_ID_8322, 0x80000000, 1, 0, 1, 0, 0},
        {0x8336, DEVICE_ID_8336, 0, 0, 1, 1, 0, 0},
        {0x8336, DEVICE_ID_8322, 0, 0, 0, 0, 0, 0},
        {0x8336, DEVICE_ID_8336, 0x80000000, 0, 0, 0, 0, 0},
        {0x8336, DEVICE_ID_8336, ALL_ONES, 0, 0, 0, 0, 0},  // bond never read
        {0x8336, kPlainId, 0, 0, 0, 0, 0, 0},
        {0x8395, DEVICE_ID_8322, 0x80000000, 0, 0, 1, 0, 0},
        {0x8371, DEVICE_ID_8336, 0, 0, 0, 0, 0, 0},
        {0x8381, kPlainId, 0x4000, 0, 0, 0, 1, 0},
        {0x8381, kPlainId, 0xC000, 0, 0, 0, 0, 1},
        {0x8381, kPlainId, 0x8000, 0, 0, 0, 0, 0},
        {0x8381, kPlainId, ALL_ONES, 0, 0, 0, 0, 0},
        {0x8359, kPlainId, 0x4000, 0, 0, 0, 0, 0},
        {0x8359, kPlainId, 0xC000, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        AdapterPtr a = Record(c.asic << 12, c.device_id);
        // Writes the bond straight into the record, in place of HandleChipBondId, so no register
        // is needed here.
        a->bond_id = c.bond;
        // to_string prints decimal, so a failing row for 0x8336 reports "asic 33590".
        const std::string what = "asic " + std::to_string(c.asic) + " id " +
                                 std::to_string(c.device_id) + " bond " + std::to_string(c.bond);
        EXPECT_EQ(Is8322(a.get()), c.is8322) << what;
        EXPECT_EQ(Is8336(a.get()), c.is8336) << what;
        EXPECT_EQ(IsVigilo(a.get()), c.vigilo) << what;
        EXPECT_EQ(Is8381M(a.get()), c.m8381) << what;
        EXPECT_EQ(Is8359M(a.get()), c.m8359) << what;
    }
}

TEST_F(ChipTest, NamedChipsLogTheirAnswer) {
    // Advances the clock before the first logged call and leaves it alone afterwards, so the
    // stamps Line() builds at the end equal those in the log.
    machine.advance_us(0x42);
    AdapterPtr ydral = Record(0x8371 << 12);
    AdapterPtr zorvan = Record(0x8336 << 12);
    AdapterPtr dumor = Record(0x83686 << 12);
    EXPECT_EQ(IsYdral(ydral.get()), 1);
    EXPECT_EQ(IsYdral(zorvan.get()), 0);
    EXPECT_EQ(IsZorvan(zorvan.get()), 1);
    EXPECT_EQ(IsZorvan(dumor.get()), 0);
    EXPECT_EQ(IsDuMor(dumor.get()), 1);
    EXPECT_EQ(IsDuMor(ydral.get()), 0);
    // Compares the whole log, so the order of the calls above counts and an extra line would fail.
    // Labels are padded to 11 characters, the length of INFORMATION, and IsDuMor logs at a
    // different level from the other two.
    EXPECT_EQ(Log(), Line("INFORMATION", "IsYdral: return TRUE\n") +
                         Line("INFORMATION", "IsYdral: return FALSE\n") +
                         Line("INFORMATION", "IsZorvan: return TRUE\n") +
                         Line("INFORMATION", "IsZorvan: return FALSE\n") +
                         Line("WARNING    ", "IsDuMor: return bRet = 1\n") +
                         Line("WARNING    ", "IsDuMor: return bRet = 0\n"));
}

TEST_F(ChipTest, BondMaskByAsicRevision) {
    // 0x0001E000 covers bits 13 to 16 and is shared by revisions as different as 0, 5 and 0x8371.
    // 0x0801E000 adds bit 27 to it. The 0x8336 row keeps all 32 bits, and the three rows with
    // 0x0000FFFF keep the low half.
    const std::pair<u32, u32> cases[] = {
        {0x8336, 0xFFFFFFFF},  {0x83664, 0x0000FFFF}, {0x83697, 0x0000FFFF},
        {0x83608, 0x0000FFFF}, {0x8381, 0x0801E000},  {0x8302, 0x0801E000},
        {0x83686, 0x0801E000}, {0xA, 0xC8018000},     {0x8395, 0xD801E000},
        {0x8359, 0x0001E000},  {0x5, 0x0001E000},     {0x8371, 0x0001E000},
        {0xB, 0x0001E000},     {0, 0x0001E000},
    };
    for (const auto& [asic, mask] : cases) {
        // The stepping and metal are mixed in so that a mask chosen from the whole word would be
        // noticed.
        EXPECT_EQ(util_get_bond_mask(Record(asic << 12 | kStepMetal).get()), mask) << std::hex << asic;
    }
}

TEST_F(ChipTest, MapChipRevAppliesTheRevisionFixUps) {
    struct Case {
        const char* what;
        u32 nic_type, vendor, device_id, revision_id, chip_rev_id;
        // The two differ in most rows that change anything, because MapChipRev returns the mapped
        // value and leaves the record alone. The rows for revision 9 at A2 are the exception:
        // there the record is rewritten as well.
        u32 answer, stored;  // the answer, and chip_rev_id afterwards
    };
    const u32 maker = TARVI_VENDOR_ID;
    // Families 4 and 5 and the two child types drop the lowest digit: 0x1230 >> 4 is 0x123. The D1
    // part loses its B stepping, so 0x4102 gives 0x4002, and metal 5 also becomes 3, so 0x4105
    // gives 0x4003. The D0 part goes from 0x4104 to 0x4103, and D2 from 0xA203 to 0xA003. Revision
    // 9 with metal 1 becomes 0x9002 when revision_id is 0xA2, whatever the vendor. The "kept" rows
    // sit one step outside these conditions.
    const Case cases[] = {
        {"family 5 shifts", NIC_TYPE_83620, maker, kPlainId, 0, 0x12340000, 0x01234000, 0x12340000},
        {"family 4 shifts", NIC_TYPE_8364, maker, kPlainId, 0, 0x16A10000, 0x016A1000, 0x16A10000},
        {"iscsi child shifts", NIC_TYPE_ISCSI, maker, kPlainId, 0, 0x1230, 0x123, 0x1230},
        {"fcoe child shifts", NIC_TYPE_FCOE, maker, kPlainId, 0, 0x1230, 0x123, 0x1230},
        {"initial family kept", NIC_TYPE_INITIAL, maker, DEVICE_ID_FIXUP_D1, 0, 0x4105, 0x4105, 0x4105},
        {"unsupported kept", NIC_TYPE_UNSUPPORTED, maker, kPlainId, 0, 0x12340000, 0x12340000,
         0x12340000},
        {"plain part kept", NIC_TYPE_8311, maker, kPlainId, 0, 0x4105, 0x4105, 0x4105},
        {"D1 B step loses stepping", NIC_TYPE_8311, maker, DEVICE_ID_FIXUP_D1, 0, 0x4102, 0x4002,
         0x4102},
        {"D1 B step metal 5", NIC_TYPE_8311, maker, DEVICE_ID_FIXUP_D1, 0, 0x4105, 0x4003, 0x4105},
        {"D1 C step kept", NIC_TYPE_8311, maker, DEVICE_ID_FIXUP_D1, 0, 0x4205, 0x4205, 0x4205},
        {"D1 of another vendor", NIC_TYPE_8311, 0x8086, DEVICE_ID_FIXUP_D1, 0, 0x4105, 0x4105,
         0x4105},
        {"D0 B step metal 4", NIC_TYPE_8311, maker, DEVICE_ID_FIXUP_D0, 0, 0x4104, 0x4103, 0x4104},
        {"D0 B step metal 5 kept", NIC_TYPE_8311, maker, DEVICE_ID_FIXUP_D0, 0, 0x4105, 0x4105,
         0x4105},
        {"D0 A step metal 4 kept", NIC_TYPE_8311, maker, DEVICE_ID_FIXUP_D0, 0, 0x4004, 0x4004,
         0x4004},
        {"revision 9 metal 1 at A2", NIC_TYPE_8311, maker, kPlainId, 0xA2, 0x9101, 0x9002, 0x9002},
        {"any vendor at A2", NIC_TYPE_8311, 0x8086, kPlainId, 0xA2, 0x9001, 0x9002, 0x9002},
        {"revision 9 metal 1 at A1", NIC_TYPE_8311, maker, kPlainId, 0xA1, 0x9101, 0x9101, 0x9101},
        {"revision 9 metal 2 at A2", NIC_TYPE_8311, maker, kPlainId, 0xA2, 0x9102, 0x9102, 0x9102},
        {"D2 revision A C step", NIC_TYPE_8311, maker, DEVICE_ID_FIXUP_D2, 0, 0xA203, 0xA003, 0xA203},
        {"D2 revision A B step kept", NIC_TYPE_8311, maker, DEVICE_ID_FIXUP_D2, 0, 0xA103, 0xA103,
         0xA103},
        {"D2 revision B kept", NIC_TYPE_8311, maker, DEVICE_ID_FIXUP_D2, 0, 0xB203, 0xB203, 0xB203},
    };
    for (const Case& c : cases) {
        AdapterPtr a = Record(c.chip_rev_id, c.device_id, c.nic_type);
        a->vendor_id = c.vendor;
        a->revision_id = c.revision_id;
        EXPECT_EQ(MapChipRev(a.get()), c.answer) << c.what;
        EXPECT_EQ(a->chip_rev_id, c.stored) << c.what;
        // The shift of the other families cannot be repeated without loss: 0x12340000 gives
        // 0x01234000, and asking again would shift that once more. Only family 2 answers are
        // expected to be stable.
        if (c.nic_type != NIC_TYPE_8311) continue;
        // The information records ask again on the revision stored by the bond step.
        a->chip_rev_id = c.answer;
        // Feeding the answer back in must change nothing. 0x4105 on the D1 part gives 0x4003,
        // whose stepping is 0, so the B step rule no longer applies.
        EXPECT_EQ(MapChipRev(a.get()), c.answer) << c.what << " asked again";
    }
}

TEST_F(ChipTest, InternalMemorySizeByAsicRevision) {
    // Several revisions share a size, such as 5, 8 and 9. The last three rows are revisions for
    // which 0 must be stored.
    const std::pair<u32, u32> cases[] = {
        {0, 0x26F50},        {1, 0x26F50},        {2, 0x26F50},       {7, 0x26F50},
        {3, 0x101A14},       {4, 0x113E00},       {5, 0x111E14},      {8, 0x111E14},
        {9, 0x111E14},       {6, 0x110E00},       {0xA, 0x10F22C},    {0x8395, 0x10F22C},
        {0xB, 0x10F220},     {0x8359, 0x10F220},  {0x8381, 0x10F220}, {0x8302, 0x10F220},
        {0xC, 0x102820},     {0x8371, 0x12E610},  {0x8365, 0x12D610}, {0x8305, 0x12D610},
        {0x8336, 0x14BF38},  {0x83664, 0x147338}, {0x83697, 0x147338}, {0x83686, 0x11F32C},
        {0x83608, 0},        {0xD, 0},            {0x12345, 0},
    };
    for (const auto& [asic, size] : cases) {
        AdapterPtr a = Record(asic << 12 | kStepMetal);
        // A marker value put in beforehand shows that the function writes the field in every case,
        // including when it writes 0.
        a->internal_mem_size = 0xDEAD;
        EXPECT_EQ(GetInternalMemSize(a.get()), 1);
        EXPECT_EQ(a->internal_mem_size, size) << std::hex << asic;
    }
    // Only the maker's family 2 parts have a size.
    AdapterPtr other_vendor = Record(0x8371 << 12);
    // Revision 0x8371 has a size of 0x12E610 in the table above, so the zeros below can come only
    // from the vendor or the family.
    other_vendor->vendor_id = 0x8086;
    AdapterPtr family4 = Record(0x8371 << 12, kPlainId, NIC_TYPE_8364);
    // The loop borrows raw pointers; the two AdapterPtr objects above still own the records.
    for (ADAPTER* a : {other_vendor.get(), family4.get()}) {
        a->internal_mem_size = 0xDEAD;
        EXPECT_EQ(GetInternalMemSize(a), 1);
        EXPECT_EQ(a->internal_mem_size, 0u);
    }
}

TEST_F(ChipTest, AsfIsPossibleByRevisionAndIdentifierGroup) {
    // Different positions are picked from the groups, and some rows name further members, so a
    // test of just the first entry of a group would fail.
    const u32 a_id = DEVICE_IDS_ASF_GROUP_A[1];
    const u32 b_id = DEVICE_IDS_ASF_GROUP_B[0];
    const u32 c_id = DEVICE_IDS_ASF_GROUP_C[0];
    const u32 d_id = DEVICE_IDS_ASF_GROUP_D[1];
    struct Case {
        u32 asic, device_id, bond;
        int answer;
    };
    // The identifier groups form a chain A, B, C, D that a revision enters at its own place and
    // follows to the end. 0x8359 and 0x8381 enter at A, 0x83686 at B, 0x83697 at C and 0x83664 at
    // D. That is why an identifier of group C gives 1 on 0x83697 but 0 on 0x83664. Bonds are
    // ALL_ONES wherever the bond must play no part.
    const Case cases[] = {
        // Revisions that answer by themselves.
        {1, kPlainId, ALL_ONES, 1}, {2, kPlainId, ALL_ONES, 1}, {3, kPlainId, ALL_ONES, 1},
        {4, kPlainId, ALL_ONES, 1}, {5, kPlainId, ALL_ONES, 1}, {6, kPlainId, ALL_ONES, 1},
        {8, kPlainId, ALL_ONES, 1}, {9, kPlainId, ALL_ONES, 1}, {0xA, kPlainId, ALL_ONES, 1},
        {0xB, kPlainId, ALL_ONES, 1}, {0x8395, kPlainId, ALL_ONES, 1},
        {0, a_id, ALL_ONES, 0}, {7, a_id, ALL_ONES, 0}, {0xC, a_id, ALL_ONES, 0},
        {0x8371, a_id, ALL_ONES, 0}, {0x8365, a_id, ALL_ONES, 0}, {0x8305, a_id, ALL_ONES, 0},
        {0x8302, a_id, ALL_ONES, 0}, {0x83608, d_id, ALL_ONES, 0}, {0xD, a_id, ALL_ONES, 0},
        // Group A entry: every group on the way accepts.
        {0x8359, DEVICE_IDS_ASF_GROUP_A[0], ALL_ONES, 1}, {0x8359, b_id, ALL_ONES, 1},
        {0x8359, c_id, ALL_ONES, 1}, {0x8359, d_id, ALL_ONES, 1}, {0x8359, kPlainId, ALL_ONES, 0},
        {0x8381, a_id, ALL_ONES, 1}, {0x8381, DEVICE_IDS_ASF_GROUP_D[0], ALL_ONES, 1},
        {0x8381, DEVICE_ID_8322, 0x80000000, 0},  // the bond step is for the 0x8336 chip only
        // Later entries do not look back.
        {0x83686, a_id, ALL_ONES, 0}, {0x83686, b_id, ALL_ONES, 1}, {0x83686, c_id, ALL_ONES, 1},
        {0x83686, d_id, ALL_ONES, 1},
        {0x83697, a_id, ALL_ONES, 0}, {0x83697, b_id, ALL_ONES, 0},
        {0x83697, DEVICE_IDS_ASF_GROUP_C[1], ALL_ONES, 1}, {0x83697, d_id, ALL_ONES, 1},
        {0x83664, a_id, ALL_ONES, 0}, {0x83664, c_id, ALL_ONES, 0}, {0x83664, d_id, ALL_ONES, 1},
        {0x83664, DEVICE_IDS_ASF_GROUP_D[0], ALL_ONES, 1},
        // The 0x8336 chip: only its two bond-outs.
        {0x8336, a_id, 0, 0}, {0x8336, d_id, 0, 0},
        {0x8336, DEVICE_ID_8322, 0x80000000, 1}, {0x8336, DEVICE_ID_8336, 0, 1},
        {0x8336, DEVICE_ID_8336, ALL_ONES, 0}, {0x8336, DEVICE_ID_8322, 0, 0},
    };
    for (const Case& c : cases) {
        AdapterPtr a = Record(c.asic << 12, c.device_id);
        a->bond_id = c.bond;
        EXPECT_EQ(IsASFPossible(a.get()), c.answer)
            << std::hex << "asic 0x" << c.asic << " id 0x" << c.device_id << " bond 0x" << c.bond;
    }
}

TEST_F(ChipTest, AsfNeedsTheMakersFamilyTwoPartOnASupportedDriver) {
    // Revision 5 with a plain identifier answers 1 in the test above, so each 0 here comes from
    // the one condition that was changed.
    AdapterPtr other_vendor = Record(5 << 12);
    other_vendor->vendor_id = 0x8086;
    EXPECT_EQ(IsASFPossible(other_vendor.get()), 0);
    // The vendor is refused silently, whereas an unsupported driver is logged, as the loop below
    // expects.
    EXPECT_EQ(Log(), "");

    struct Driver {
        const char* name;
        u32 major, minor;
    };
    // Three ways to fail: a known driver one minor version too old, a different driver with its
    // own version, and an unknown name with a version that would do for kr3.
    for (const Driver& d : {Driver{"kr3", 3, 36}, Driver{"vfx2", 7, 0}, Driver{"foreign", 3, 37}}) {
        ClearLog();
        AdapterPtr a = Record(5 << 12);
        std::snprintf(a->driver_name, sizeof a->driver_name, "%s", d.name);
        a->driver_major = d.major;
        a->driver_minor = d.minor;
        EXPECT_EQ(IsASFPossible(a.get()), 0) << d.name;
        EXPECT_EQ(Log(), Line("DEBUG      ", "IsASFPossible() return TARVI_NOT_SUPPORTED_DRV"))
            << d.name;
    }
    // This second driver name is accepted with the version that Record() sets.
    AdapterPtr legacy = Record(5 << 12);
    std::snprintf(legacy->driver_name, sizeof legacy->driver_name, "vtc8311");
    EXPECT_EQ(IsASFPossible(legacy.get()), 1);
}

namespace {

// A configuration-space copy and the PCI device list that holds it, for the PCI Express walk.
class PcieTest : public ChipTest {
protected:
    // Builds an empty list and hangs it into the library's global state, where GetPciCfgInfo
    // looks. The adapter is a family 2 part at 0000:03:00.1, the location that Device() uses too.
    void SetUp() override {
        ChipTest::SetUp();
        list_ = static_cast<LIST*>(AllocBuffer(sizeof(LIST)));
        ASSERT_NE(list_, nullptr);
        ASSERT_EQ(InitList(list_), 0);
        tarvi.pci_dev_list = list_;
        adapter_ = Record(0x8371 << 12);
        adapter_->pci_bus = 3;
        adapter_->pci_device = 0;
        adapter_->pci_function = 1;
        adapter_->pci_domain = 0;
    }
    // The global pointer is cleared before the list is freed, so the library is not left pointing
    // at freed memory.
    void TearDown() override {
        tarvi.pci_dev_list = nullptr;
        FreeList(list_);
        ChipTest::TearDown();
    }
    // A device at the adapter's location whose copy is filled by the test.
    static PCI_DEV_INFO Device(u32 config_len = 256) {
        // Value initialisation zeroes the configuration bytes and the domain, so a word that a
        // test does not set reads as 0.
        PCI_DEV_INFO d{};
        d.vendor_id = TARVI_VENDOR_ID;
        d.device_id = kPlainId;
        d.bus = 3;
        d.dev = 0;
        d.func = 1;
        d.config_len = config_len;
        return d;
    }
    // Stores the word with its lowest byte first, the byte order of PCI configuration space:
    // 0xC8035001 at 0x48 puts 01, 50, 03, C8 into bytes 0x48 to 0x4B. off + 3 must lie inside the
    // array.
    static void Put32(PCI_DEV_INFO& d, u32 off, u32 v) {
        for (int i = 0; i < 4; ++i) d.config[off + i] = static_cast<u8>(v >> (8 * i));
    }
    // Packs a capability header: the id in the lowest byte, the offset of the next capability
    // above it, and 16 further bits on top. Id 0x01, next 0x50 and rest 0xC803 make 0xC8035001.
    static void Cap(PCI_DEV_INFO& d, u32 off, u8 id, u8 next, u16 rest = 0) {
        Put32(d, off, u32{id} | u32{next} << 8 | u32{rest} << 16);
    }
    // The node holds its own copy of the record, which lets a test alter d and add it again. A
    // failed assertion here returns from this helper alone, not from the test.
    void Add(const PCI_DEV_INFO& d) { ASSERT_EQ(AddNode(list_, &d, sizeof d), 0); }
    // The log line for one word read on the way. The pointer word at 0x34 is logged in the same
    // form as the capabilities.
    std::string Walk(u32 off, u32 word) {
        char b[80];
        std::snprintf(b, sizeof b, "IsPCIE: uVal of 0x%x = 0x%x\r\n", off, word);
        return Line("INFORMATION", b);
    }
    LIST* list_ = nullptr;
    AdapterPtr adapter_;
};

}  // namespace

TEST_F(PcieTest, FindsTheExpressCapabilityDownTheChain) {
    PCI_DEV_INFO d = Device();
    // Offset 0x34 holds the pointer to the first capability. The walk goes from there to 0x48 and
    // on to 0x50, where id 0x10 ends it with 1.
    Put32(d, 0x34, 0x48);
    Cap(d, 0x48, 0x01, 0x50, 0xC803);  // power management
    Cap(d, 0x50, 0x10, 0x00, 0x0002);  // PCI Express
    Add(d);
    EXPECT_EQ(IsPCIE(adapter_.get()), 1);
    EXPECT_EQ(Log(), Walk(0x34, 0x48) + Walk(0x48, 0xC8035001) + Walk(0x50, 0x00020010));
}

TEST_F(PcieTest, ChainsThatEndWithoutAnExpressCapabilityAnswerZero) {
    struct Case {
        const char* what;
        u32 config_len;
        std::vector<std::pair<u32, u32>> words;  // offset, word
    };
    // Word 0x4801 means id 0x01 with the next capability at 0x48, so the loop rows lead back to an
    // offset already visited. In the row with upper bytes, the low byte 0x50 alone would lead to
    // an Express capability, so a 0 shows that the whole word is used as the offset. In the last
    // row, offset 0x40 equals the length 64 and therefore lies outside the copy.
    const Case cases[] = {
        {"no capabilities", 256, {}},
        {"power management and MSI only", 256, {{0x34, 0x40}, {0x40, 0x4801}, {0x48, 0x0005}}},
        {"capability loops on itself", 256, {{0x34, 0x40}, {0x40, 0x4001}}},
        {"two capabilities loop", 256, {{0x34, 0x40}, {0x40, 0x4801}, {0x48, 0x4005}}},
        {"pointer word with upper bytes", 256, {{0x34, 0x00010050}, {0x50, 0x0010}}},
        {"express capability beyond a short copy", 64, {{0x34, 0x40}, {0x40, 0x0010}}},
    };
    for (const Case& c : cases) {
        // The list is emptied and set up again for each case, so that a device of an earlier case
        // at the same location cannot be found.
        ASSERT_EQ(DeleteList(list_), 0);
        ASSERT_EQ(InitList(list_), 0);
        PCI_DEV_INFO d = Device(c.config_len);
        for (const auto& [off, word] : c.words) Put32(d, off, word);
        Add(d);
        ClearLog();
        EXPECT_EQ(IsPCIE(adapter_.get()), 0) << c.what;
        // Every walk ends after at most one pass over the copy's capabilities.
        const std::string log = Log();
        size_t lines = 0;
        for (size_t at = log.find("IsPCIE"); at != std::string::npos; at = log.find("IsPCIE", at + 1)) {
            ++lines;
        }
        // One line for the pointer word and at most 48 for capabilities: the 256 bytes less the
        // 64-byte header leave 192, which is 48 words of four bytes.
        EXPECT_LE(lines, 1u + 48u) << c.what;
    }
}

// A pointer below the copy's length is followed even when its word runs past the copy's end;
// the bytes past the end read as zero.
TEST_F(PcieTest, ACapabilityStartingInsideTheCopyIsReadToItsEnd) {
    struct Case {
        const char* what;
        u32 config_len;
        std::vector<std::pair<u32, u32>> words;  // offset, word
        std::vector<std::pair<u32, u32>> walk;   // the pointer word, then each capability read
    };
    // Putting 0x00100000 at 0xFC sets byte 0xFE to 0x10 and byte 0xFF to 0. The word read at 0xFE
    // thus has two bytes inside the copy and two past its end, and comes out as 0x10. The short
    // copy does the same at 0x3E, just below its length of 64.
    const Case cases[] = {
        {"last two bytes of a full copy", 256, {{0x34, 0xF0}, {0xF0, 0xFE01}, {0xFC, 0x00100000}},
         {{0x34, 0xF0}, {0xF0, 0xFE01}, {0xFE, 0x10}}},
        {"last two bytes of a short copy", 64, {{0x34, 0x3E}, {0x3C, 0x00100000}},
         {{0x34, 0x3E}, {0x3E, 0x10}}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(DeleteList(list_), 0);
        ASSERT_EQ(InitList(list_), 0);
        PCI_DEV_INFO d = Device(c.config_len);
        for (const auto& [off, word] : c.words) Put32(d, off, word);
        Add(d);
        ClearLog();
        EXPECT_EQ(IsPCIE(adapter_.get()), 1) << c.what;
        std::string want;
        for (const auto& [off, word] : c.walk) want += Walk(off, word);
        EXPECT_EQ(Log(), want) << c.what;
    }
}

// The three devices differ in function or domain only, and just the two others carry the Express
// capability. If the lookup left out either part, one of the expectations would fail.
TEST_F(PcieTest, TheWalkReadsTheDeviceAtTheAdaptersLocation) {
    PCI_DEV_INFO plain = Device();  // no capabilities, at 0000:03:00.1
    PCI_DEV_INFO express = Device();
    Put32(express, 0x34, 0x40);
    Cap(express, 0x40, 0x10, 0);
    // express is changed and added again; the node made before keeps its old location.
    express.func = 0;  // 0000:03:00.0
    Add(express);
    express.func = 1;
    express.domain_num = 1;  // 0001:03:00.1
    Add(express);
    Add(plain);
    EXPECT_EQ(IsPCIE(adapter_.get()), 0);
    adapter_->pci_domain = 1;
    EXPECT_EQ(IsPCIE(adapter_.get()), 1);
    adapter_->pci_domain = 0;
    adapter_->pci_function = 0;
    EXPECT_EQ(IsPCIE(adapter_.get()), 1);
    adapter_->pci_function = 2;
    EXPECT_EQ(IsPCIE(adapter_.get()), 0);  // no device there
    adapter_->pci_bus = ALL_ONES;           // the driver never gave a location
    adapter_->pci_device = ALL_ONES;
    // Function 0 exists in the list, so a missing bus and device must be enough to find nothing.
    adapter_->pci_function = 0;
    EXPECT_EQ(GetPciCfgInfo(adapter_.get()), nullptr);
    EXPECT_EQ(IsPCIE(adapter_.get()), 0);
}

TEST_F(PcieTest, GetPciCfgInfoAnswersTheFirstMatchInListOrder) {
    PCI_DEV_INFO older = Device();
    older.device_id = 0x1111;
    PCI_DEV_INFO newer = Device();
    newer.device_id = 0x2222;
    Add(older);
    Add(newer);  // added last, so first in the list
    const PCI_DEV_INFO* found = GetPciCfgInfo(adapter_.get());
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->device_id, 0x2222);
    // The pointer leads into the list itself, not to a copy, so it is valid only as long as its
    // node is, and callers must not free it.
    EXPECT_EQ(found, GetNodeData(GetNextNode(list_, nullptr)));  // the list's own record

    // Without a device list the lookup gives null, and IsPCIE must answer 0 from that.
    tarvi.pci_dev_list = nullptr;
    EXPECT_EQ(GetPciCfgInfo(adapter_.get()), nullptr);
    EXPECT_EQ(IsPCIE(adapter_.get()), 0);
    tarvi.pci_dev_list = list_;
}

TEST_F(PcieTest, FamiliesFourAndFiveAnswerWithoutTheirCopy) {
    // With no list there is no configuration copy to walk, so the answers of 1 below must come
    // from the family and identifiers alone.
    tarvi.pci_dev_list = nullptr;
    EXPECT_EQ(IsPCIE(Record(0, kPlainId, NIC_TYPE_83620).get()), 1);
    // The list of parts that are not PCI Express applies to family 4; the same identifier in
    // family 5 still gives 1.
    EXPECT_EQ(IsPCIE(Record(0, DEVICE_IDS_NON_PCIE_FAMILY4[0], NIC_TYPE_83620).get()), 1);
    EXPECT_EQ(IsPCIE(Record(0, kPlainId, NIC_TYPE_8364).get()), 1);
    for (u16 id : DEVICE_IDS_NON_PCIE_FAMILY4) {
        AdapterPtr a = Record(0, id, NIC_TYPE_8364);
        EXPECT_EQ(IsPCIE(a.get()), 0) << id;
        // The exception also needs the maker's vendor id; the same number from another vendor
        // falls back to the family's answer of 1.
        a->vendor_id = 0x8086;
        EXPECT_EQ(IsPCIE(a.get()), 1) << id;
    }
    EXPECT_EQ(Log(), "");
    tarvi.pci_dev_list = list_;
}

namespace {

// A family 2 chip on the simulated machine, reached through its register window.
class ChipRegisterTest : public ChipTest {
protected:
    void SetUp() override {
        ChipTest::SetUp();
        // The machine owns the port. fn_ and chip_ merely point into it and stay usable because
        // machine is a member of the same fixture.
        sim::Port& port = machine.add(sim::Kr3Adapter{.name = ""});
        fn_ = &port.function();
        chip_ = &port.chip();
    }
    // Returns a record that reaches the simulated function through its first base address.
    AdapterPtr OnChip(u32 chip_rev_id, u32 device_id = kPlainId) {
        AdapterPtr a = Record(chip_rev_id, device_id);
        // The simulated function is shared, so each call changes its ids for records made earlier
        // as well. The casts here and below cut to the field's width.
        fn_->set_ids(TARVI_VENDOR_ID, static_cast<u16>(device_id));
        a->pci_bus = 3;
        a->pci_device = 0;
        a->pci_function = 0;
        a->pci_domain = 0;
        a->pci_base_addr = fn_->bar(0).address;
        // The 64-bit address is split: 0x1F0000000 would give 0xF0000000 as the low half and 1 as
        // the high half.
        a->mem_base_low = static_cast<u32>(fn_->bar(0).address);
        a->mem_base_high = static_cast<u32>(fn_->bar(0).address >> 32);
        a->bar_size = 6;  // 2 MiB
        return a;
    }
    // Register reads fail: the function is powered down and its interface is not up.
    void PowerDown() { fn_->set_power_state(sim::PowerState::D3hot); }
    // The count runs on through a test, so tests that read more than once compare it with a value
    // taken beforehand.
    u64 Reads(u32 offset) { return chip_->regs().reads(offset); }
    sim::PciFunction* fn_ = nullptr;
    sim::Chip* chip_ = nullptr;
};

}  // namespace

TEST_F(ChipRegisterTest, BondIdIsReadAndMaskedPerChip) {
    struct Case {
        const char* what;
        u32 chip_rev_id, device_id;
        std::vector<std::pair<u32, u32>> regs;
        u32 bond, chip_rev_after;
    };
    const u32 all = 0xFFFFFFFF;
    // GRC_MISC_CONFIG is cut to the chip's mask: 0x12345678 & 0x1E000 is 0x4000. Revision 5 with
    // bond 0x8000 or 0 becomes 6, so 0x5101 is stored as 0x6101, while other bonds leave it. The
    // 0x8336 chip joins top bits of 0x3638 with bit 17 of 0x363C: 0xA5A5A5A5 gives 0xA0000000, and
    // the set bit adds 0x20000. Register 0x6888 counts with its low 16 bits, so 0x12345678 gives
    // 0x5678.
    const Case cases[] = {
        {"revision 5 bond 0x8000 is the 6 chip", 0x5101, kPlainId, {{GRC_MISC_CONFIG, 0x00008000}},
         0x8000, 0x6101},
        {"revision 5 bond 0 is the 6 chip", 0x5101, kPlainId, {{GRC_MISC_CONFIG, 0x12340000}}, 0,
         0x6101},
        {"revision 5 other bond keeps even a fix-up id", 0x5105, DEVICE_ID_FIXUP_D1,
         {{GRC_MISC_CONFIG, 0x00004000}}, 0x4000, 0x5105},
        {"revision 5 all bond bits", 0x5101, kPlainId, {{GRC_MISC_CONFIG, all}}, 0x1E000, 0x5101},
        {"revision 4 fix-up id", 0x4105, DEVICE_ID_FIXUP_D1, {{GRC_MISC_CONFIG, 0x12345678}},
         0x4000, 0x4003},
        {"revision 9 metal 1 at A2", 0x9101, kPlainId, {{GRC_MISC_CONFIG, 0}}, 0, 0x9002},
        {"0x8336 from two registers", 0x8336000, kPlainId,
         {{0x3638, 0xA5A5A5A5}, {0x363C, all}, {GRC_MISC_CONFIG, all}}, 0xA0020000, 0x8336000},
        {"0x8336 as the 8322 part", 0x8336000, DEVICE_ID_8322,
         {{0x3638, 0x9FFFFFFF}, {0x363C, 0xFFFDFFFF}}, 0x80000000, 0x8336000},
        {"0x83697 bond register", 0x83697000, kPlainId, {{0x6888, 0x12345678}, {GRC_MISC_CONFIG, all}},
         0x5678, 0x83697000},
        {"0x83664 bond register", 0x83664000, kPlainId, {{0x6888, 0xABCD0001}}, 0x0001, 0x83664000},
        {"0x8381 all bits", 0x8381000, kPlainId, {{GRC_MISC_CONFIG, all}}, 0x0801E000, 0x8381000},
        {"0x8381 as the 8359M", 0x8381000, kPlainId, {{GRC_MISC_CONFIG, 0x0000C000}}, 0xC000,
         0x8381000},
        {"revision A all bits", 0xA000, kPlainId, {{GRC_MISC_CONFIG, all}}, 0xC8018000, 0xA000},
        {"0x8395 all bits", 0x8395000, kPlainId, {{GRC_MISC_CONFIG, all}}, 0xD801E000, 0x8395000},
        {"0x8371 all bits", 0x8371000, kPlainId, {{GRC_MISC_CONFIG, all}}, 0x1E000, 0x8371000},
    };
    for (const Case& c : cases) {
        // The chip keeps its registers from row to row, so all four are zeroed before the row's
        // own values are set.
        for (u32 off : {GRC_MISC_CONFIG, 0x3638u, 0x363Cu, 0x6888u}) chip_->set_reg(off, 0);
        for (const auto& [off, value] : c.regs) chip_->set_reg(off, value);
        AdapterPtr a = OnChip(c.chip_rev_id, c.device_id);
        // The fix-up of revision 9 depends on this field; without it 0x9101 would stay as it is
        // instead of becoming 0x9002.
        if (c.chip_rev_id == 0x9101) a->revision_id = 0xA2;
        HandleChipBondId(a.get());
        EXPECT_EQ(a->bond_id, c.bond) << c.what;
        EXPECT_EQ(a->chip_rev_id, c.chip_rev_after) << c.what;
    }
}

TEST_F(ChipRegisterTest, TheBondStepDecidesTheLaterPredicates) {
    // Bond 0x8000 turns 0x5000 into 0x6000. The predicates and the memory size then follow the new
    // revision: 0x110E00 belongs to 6, where 5 would give 0x111E14.
    chip_->set_reg(GRC_MISC_CONFIG, 0x00008000);
    AdapterPtr a = OnChip(0x5000);
    HandleChipBondId(a.get());
    EXPECT_EQ(Is8367(a.get()), 1);
    EXPECT_EQ(Is8349(a.get()), 0);
    EXPECT_EQ(GetInternalMemSize(a.get()), 1);
    EXPECT_EQ(a->internal_mem_size, 0x110E00u);

    // Together these two registers give bond 0x80000000, which with the 8322 identifier makes the
    // 8322 bond-out.
    chip_->set_reg(0x3638, 0x80000000);
    chip_->set_reg(0x363C, 0);
    AdapterPtr b = OnChip(0x8336000, DEVICE_ID_8322);
    EXPECT_EQ(IsASFPossible(b.get()), 0);  // bond not read yet
    HandleChipBondId(b.get());
    EXPECT_EQ(Is8322(b.get()), 1);
    EXPECT_EQ(IsVigilo(b.get()), 1);
    EXPECT_EQ(IsASFPossible(b.get()), 1);
}

TEST_F(ChipRegisterTest, TheBondRegisterOfEachChipIsTheOneRead) {
    struct Case {
        u32 chip_rev_id;
        std::vector<u32> read, unread;
    };
    const Case cases[] = {
        {0x8336000, {0x3638, 0x363C}, {GRC_MISC_CONFIG, 0x6888}},
        {0x83697000, {0x6888}, {GRC_MISC_CONFIG, 0x3638}},
        {0x83664000, {0x6888}, {GRC_MISC_CONFIG, 0x3638}},
        {0x8381000, {GRC_MISC_CONFIG}, {0x6888, 0x3638}},
    };
    for (const Case& c : cases) {
        std::map<u32, u64> before;
        // Counts from earlier rows are still in the chip, so the expectations are stated as
        // differences.
        for (u32 off : {GRC_MISC_CONFIG, 0x3638u, 0x363Cu, 0x6888u}) before[off] = Reads(off);
        AdapterPtr a = OnChip(c.chip_rev_id);
        HandleChipBondId(a.get());
        // Exactly one more read is required; a register read twice would fail as well as one not
        // read.
        for (u32 off : c.read) EXPECT_EQ(Reads(off), before[off] + 1) << std::hex << c.chip_rev_id << " " << off;
        for (u32 off : c.unread) EXPECT_EQ(Reads(off), before[off]) << std::hex << c.chip_rev_id << " " << off;
    }
}

TEST_F(ChipRegisterTest, BondStepDoesNothingForUnsupportedDriversAndOtherFamilies) {
    // This value would turn 0x5000 into 0x6000 if the step ran, so an unchanged revision proves
    // that it did not.
    chip_->set_reg(GRC_MISC_CONFIG, 0x00008000);
    AdapterPtr old_kr3 = OnChip(0x9101);
    old_kr3->driver_minor = 36;
    // With 0xA2 the revision 0x9101 would be changed to 0x9002 by MapChipRev, which shows that the
    // refusal comes before the fix-ups too.
    old_kr3->revision_id = 0xA2;
    AdapterPtr vfx2 = OnChip(0x5000);
    std::snprintf(vfx2->driver_name, sizeof vfx2->driver_name, "vfx2");
    AdapterPtr family4 = OnChip(0x5000);
    family4->adapter.nic_type = NIC_TYPE_8364;
    for (ADAPTER* a : {old_kr3.get(), vfx2.get(), family4.get()}) {
        const u32 rev = a->chip_rev_id;
        HandleChipBondId(a);
        EXPECT_EQ(a->bond_id, ALL_ONES);
        EXPECT_EQ(a->chip_rev_id, rev);  // not even the revision fix-ups
    }
    // The fixture is new for each test, so the total of 0 covers all three adapters.
    EXPECT_EQ(Reads(GRC_MISC_CONFIG), 0u);
}

TEST_F(ChipRegisterTest, AFailedBondReadLeavesBondAndRevision) {
    PowerDown();
    // One row for each failure text, with two chips sharing the 0x6888 message; which text appears
    // depends on the register that the revision selects.
    const std::pair<u32, const char*> cases[] = {
        {0x8336000, "HandleChipBondId(): K3RegRd() failed\r\n"},
        {0x83697000, "HandleChipBondId(): failed to read Bond ID register\r\n"},
        {0x83664000, "HandleChipBondId(): failed to read Bond ID register\r\n"},
        {0x9101, "HandleChipBondId() GRC_MISC_CONFIG failed\r\n"},
    };
    for (const auto& [rev, text] : cases) {
        ClearLog();
        AdapterPtr a = OnChip(rev);
        a->revision_id = 0xA2;  // 0x9101 would become 0x9002 after a good read
        HandleChipBondId(a.get());
        EXPECT_EQ(a->bond_id, ALL_ONES) << std::hex << rev;
        EXPECT_EQ(a->chip_rev_id, rev) << std::hex << rev;
        // Searches for the line instead of comparing the whole log, because the failed register
        // read may log lines of its own.
        EXPECT_NE(Log().find(Line("DEBUG      ", text)), std::string::npos) << text;
    }
}

TEST_F(ChipRegisterTest, Is8376ReadsTheMiscConfigOfEveryFamilyTwoChip) {
    struct Case {
        u32 chip_rev_id, grc;
        int answer;
    };
    // The rows for 0x8381 require bit 27 set and bits 13 and 16 clear. 0x0800C000 and 0x0C000000
    // still answer 1, so bits 14, 15 and 26 do not count. Other revisions answer 0 even with bit
    // 27 set.
    const Case cases[] = {
        {0x8381000, 0x08000000, 1}, {0x8381000, 0x0800C000, 1}, {0x8381000, 0x0C000000, 1},
        {0x8381000, 0x08002000, 0}, {0x8381000, 0x08010000, 0}, {0x8381000, 0x00000000, 0},
        {0x8359000, 0x08000000, 0}, {0x8302000, 0x08000000, 0}, {0x5000, 0x08000000, 0},
    };
    for (const Case& c : cases) {
        chip_->set_reg(GRC_MISC_CONFIG, c.grc);
        AdapterPtr a = OnChip(c.chip_rev_id);
        const u64 before = Reads(GRC_MISC_CONFIG);
        EXPECT_EQ(Is8376(a.get()), c.answer) << std::hex << c.chip_rev_id << " " << c.grc;
        // One read happens also for revisions that can only answer 0, so the register is read
        // before the revision decides.
        EXPECT_EQ(Reads(GRC_MISC_CONFIG), before + 1);
    }
    PowerDown();
    // This value answers 1 when it can be read, so the 0 below has to come from the failed read.
    chip_->set_reg(GRC_MISC_CONFIG, 0x08000000);
    ClearLog();
    EXPECT_EQ(Is8376(OnChip(0x8381000).get()), 0);
    EXPECT_NE(Log().find(Line("DEBUG      ", "Is8376() K3RegRd() failed\r\n")), std::string::npos);
}

TEST_F(ChipRegisterTest, OvC276GroupsTheBondOutsAndTwoChips) {
    struct Case {
        u32 chip_rev_id, bond, grc;
        int only, any;
    };
    // The narrow predicate takes the 0x8381 chip by bond 0x4000 or 0xC000, or, with the bond not
    // read, by bit 27 of the register. The wide one adds revisions 0x8302 and 0x83686 whatever
    // their bond. The last row pair shows that neither the bond nor the register counts on other
    // revisions.
    const Case cases[] = {
        {0x8381000, 0x4000, 0, 1, 1},       {0x8381000, 0xC000, 0, 1, 1},
        {0x8381000, ALL_ONES, 0x08000000, 1, 1}, {0x8381000, ALL_ONES, 0, 0, 0},
        {0x8302000, ALL_ONES, 0, 0, 1},     {0x83686000, ALL_ONES, 0, 0, 1},
        {0x8359000, 0xC000, 0x08000000, 0, 0}, {0x8371000, ALL_ONES, 0x08000000, 0, 0},
    };
    for (const Case& c : cases) {
        // Set for each row, since the chip would otherwise keep the previous row's value.
        chip_->set_reg(GRC_MISC_CONFIG, c.grc);
        AdapterPtr a = OnChip(c.chip_rev_id);
        a->bond_id = c.bond;
        EXPECT_EQ(IsOV_C2_76_Only(a.get()), c.only) << std::hex << c.chip_rev_id << " " << c.bond;
        EXPECT_EQ(IsOV_C2_76(a.get()), c.any) << std::hex << c.chip_rev_id << " " << c.bond;
    }
}
