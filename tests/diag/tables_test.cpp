// The register test tables, the CPU test images and the message texts against what the chips
// and hosts expect of them.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "diag/cpu_images.h"
#include "diag/reg_tables.h"
#include "tarvi.h"

namespace {

using Blocks = std::map<u32, int>;

// The block of a row is its offset with the low eight bits cleared, so 0x4808 counts under 0x4800
// and 0x5A04 would count under 0x5A00. A block without rows has no entry at all, so comparing two
// maps also catches a block that should not be there.
Blocks BlocksOf(std::span<const RegTestRow> rows) {
    Blocks b;
    for (const RegTestRow& r : rows) ++b[r.offset & ~0xFFu];
    return b;
}

// Answers the first row with this offset as a pointer into the table itself, or null when there is
// none. Callers assert the pointer before they read through it.
const RegTestRow* Row(std::span<const RegTestRow> rows, u32 offset) {
    for (const RegTestRow& r : rows) {
        if (r.offset == offset) return &r;
    }
    return nullptr;
}

// Collects the offsets in table order, so the expected lists must name them in that order too,
// 0x6A0 before 0x4808.
std::vector<u32> BothMasks(std::span<const RegTestRow> rows) {
    std::vector<u32> out;
    for (const RegTestRow& r : rows) {
        if (r.read_only != 0 && r.read_write != 0) out.push_back(r.offset);
    }
    return out;
}

// Rows per 256-byte block, 164 in total. The 8313 and 8347 expectations are derived from this map,
// so a change here moves them as well.
const Blocks k8367 = {{0x400, 44}, {0x500, 1},  {0x800, 28},  {0xC00, 11},  {0x1000, 2},
                      {0x1400, 4}, {0x1800, 3}, {0x1C00, 1},  {0x2000, 6},  {0x2200, 4},
                      {0x2400, 8}, {0x2800, 1}, {0x2C00, 4},  {0x3000, 3},  {0x3C00, 15},
                      {0x4000, 4}, {0x4400, 13}, {0x4800, 2}, {0x4C00, 2},  {0x5800, 3},
                      {0x5900, 2}, {0x5A00, 2}, {0x5C00, 1}};

// Takes the map by value and leaves k8367 as it was. An entry in changes replaces the count or
// adds the block; for the 8313 the total becomes 164 + 1 + 5 + 27 = 197. A count of 0 would not
// remove a block, as the entry would stay and compare unequal to a missing one.
Blocks With(Blocks b, const Blocks& changes) {
    for (const auto& [block, rows] : changes) b[block] = rows;
    return b;
}

}  // namespace

// The tables are plain pointers, so each case states its row count by hand and the end row is
// looked for at exactly that index.
TEST(RegisterTables, RowsPerBlockAndTerminator) {
    struct Case {
        const char* name;
        const RegTestRow* table;
        size_t rows;
        Blocks blocks;
    };
    const Case cases[] = {
        {"8367", reg_test_table_8367, 164, k8367},
        {"8313", reg_test_table_8313, 197, With(k8367, {{0x500, 2}, {0x4800, 7}, {0x600, 27}})},
        {"8347", reg_test_table_8347, 163, With(k8367, {{0x500, 2}, {0x4000, 1}, {0x4800, 3}})},
        {"8327", reg_test_table_8327, 123,
         {{0x400, 43}, {0x500, 1},  {0xC00, 11}, {0x1000, 2}, {0x1400, 4},  {0x1800, 1},
          {0x1C00, 1}, {0x2000, 5}, {0x2200, 4}, {0x2400, 8}, {0x2800, 1},  {0x2C00, 4},
          {0x3000, 3}, {0x3C00, 10}, {0x4000, 4}, {0x4400, 12}, {0x4800, 1}, {0x4C00, 1},
          {0x5800, 2}, {0x5900, 2}, {0x5A00, 2}, {0x5C00, 1}}},
        {"general", reg_test_table_general, 241,
         {{0x400, 53}, {0xC00, 25}, {0x1400, 18}, {0x1800, 16}, {0x2200, 23}, {0x2400, 30},
          {0x2C00, 3}, {0x3C00, 47}, {0x4400, 9}, {0x5C00, 15}, {0x5D00, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::span<const RegTestRow> rows(c.table, c.rows);
        EXPECT_TRUE(IsRegTestEnd(c.table[c.rows]));
        for (const RegTestRow& r : rows) {
            // No end row may come earlier. Together with the check at index rows this makes the
            // count exact, since a walk that stops at the first end row then sees the whole table.
            EXPECT_FALSE(IsRegTestEnd(r));
            // Registers are 32 bits wide, so each offset is a multiple of four.
            EXPECT_EQ(r.offset % 4, 0u) << std::hex << r.offset;
            // A bit belongs to one mask at most: it cannot be expected to keep its value and also
            // to take what is written.
            EXPECT_EQ(r.read_only & r.read_write, 0u) << std::hex << r.offset;
        }
        EXPECT_EQ(BlocksOf(rows), c.blocks);
    }
}

TEST(RegisterTables, TellingRows) {
    const auto general = RegTestRows(reg_test_table_general);
    // The columns are offset, read_only, read_write. Comparing the opening rows field by field
    // catches swapped mask columns, which the row counts alone would not show.
    const RegTestRow first[] = {{0x400, 0, 0x007FFF8C},
                                {0x408, 0, 0x07C01400},
                                {0x410, 0, 0x0000FFFF},
                                {0x414, 0, 0xFFFFFFFF}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(general[i].offset, first[i].offset);
        EXPECT_EQ(general[i].read_only, first[i].read_only);
        EXPECT_EQ(general[i].read_write, first[i].read_write);
    }
    const RegTestRow* c80 = Row(general, 0xC80);
    ASSERT_NE(c80, nullptr);
    EXPECT_EQ(c80->read_only, 0xFFFFFFFFu);
    EXPECT_EQ(c80->read_write, 0u);
    // Each comparison adds 0 or 1. The expected 112 and 129 make 241, the full row count of this
    // table, so no row has both masks and none has neither.
    int rw_only = 0, ro_only = 0;
    for (const RegTestRow& r : general) {
        rw_only += r.read_only == 0 && r.read_write != 0;
        ro_only += r.read_only != 0 && r.read_write == 0;
    }
    EXPECT_EQ(rw_only, 112);
    EXPECT_EQ(ro_only, 129);

    const auto t8327 = RegTestRows(reg_test_table_8327);
    const RegTestRow first8327[] = {{0x400, 0, 0x01EF6B9E},
                                    {0x404, 0x03800100, 0},
                                    {0x408, 0, 0x0FC01000},
                                    {0x40C, 0, 0xFFF8187F}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(t8327[i].offset, first8327[i].offset);
        EXPECT_EQ(t8327[i].read_only, first8327[i].read_only);
        EXPECT_EQ(t8327[i].read_write, first8327[i].read_write);
    }
    // A row may name no bit at all: 0x458 is present with both masks zero, so it must not be taken
    // for the end of the table.
    const RegTestRow* nothing = Row(t8327, 0x458);
    ASSERT_NE(nothing, nullptr);
    EXPECT_EQ(nothing->read_only | nothing->read_write, 0u);

    // The only rows with both masks.
    EXPECT_EQ(BothMasks(RegTestRows(reg_test_table_8313)), (std::vector<u32>{0x6A0, 0x4808}));
    EXPECT_EQ(BothMasks(RegTestRows(reg_test_table_8347)), (std::vector<u32>{0x4808}));
    for (auto rows : {RegTestRows(reg_test_table_8367), t8327, general}) {
        EXPECT_TRUE(BothMasks(rows).empty());
    }
    // The two masks are complements: bits 16 to 29 are read-only, bits 0 to 15 and 30 to 31 are
    // read-write, and together they give 0xFFFFFFFF.
    for (const RegTestRow* r : {Row(RegTestRows(reg_test_table_8313), 0x6A0),
                                Row(RegTestRows(reg_test_table_8313), 0x4808),
                                Row(RegTestRows(reg_test_table_8347), 0x4808)}) {
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->read_only, 0x3FFF0000u);
        EXPECT_EQ(r->read_write, 0xC000FFFFu);
    }
}

TEST(RegisterTables, MiiRows) {
    // These offsets are register numbers of 16-bit registers, not byte offsets, so 0x05 and 0x07
    // are valid here although they are no multiples of four.
    const RegTestRow want[] = {{0x04, 0x0000, 0x01FF}, {0x05, 0xEFFF, 0x0000},
                               {0x07, 0x0800, 0x07FF}, {0x10, 0x0000, 0x3FBF},
                               {0x1F, 0x0000, 0x3FFF}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(MII_TEST_TABLE[i].offset, want[i].offset);
        EXPECT_EQ(MII_TEST_TABLE[i].read_only, want[i].read_only);
        EXPECT_EQ(MII_TEST_TABLE[i].read_write, want[i].read_write);
    }
}

TEST(CpuImages, HeadersSizesAndExports) {
    struct Case {
        const char* name;
        std::span<const u32> image;
        const uint32_t* exported;
        uint32_t length;
        u32 bytes;
        u32 entry;
    };
    const Case cases[] = {
        {"general", CpuImageGeneral(), cpu_tst_code, cpu_tst_code_len, 8812, 0x08000000},
        {"8327", CpuImage8327(), cpu_tst_code_8327, cpu_tst_code_len_8327, 9116, 0x00010000},
        {"8349", CpuImage8349(), cpu_tst_code_8349, cpu_tst_code_len_8349, 9116, 0x08000000},
        {"GM", CpuImageGM(), cpu_tst_code_GM, cpu_tst_code_len_GM, 9116, 0x00010000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::span<const u32> w = c.image;
        // The length is in bytes while the span counts 32-bit words: 9116 bytes are 2279 words.
        // The size check is an assertion because the header words are indexed after it.
        EXPECT_EQ(c.length, c.bytes);
        ASSERT_EQ(w.size() * 4, c.bytes);
        // Compares addresses, not contents: the exported pointer and the span must refer to the
        // same storage.
        EXPECT_EQ(static_cast<const void*>(w.data()), static_cast<const void*>(c.exported));
        EXPECT_EQ(w[0], 0x45901011u);
        EXPECT_EQ(w[1], 0u);
        EXPECT_EQ(w[2], 0u);
        EXPECT_EQ(w[3], c.entry);
        // The header is 19 words, 19 * 4 = 76 bytes, which is why the search for zero words starts
        // at index 19.
        EXPECT_EQ(w[4], 76u);                     // text from the end of the header
        EXPECT_EQ(w[5], c.entry);                 // loaded at the entry
        EXPECT_EQ(w[7], w[4] + w[6]);             // the sections back to back
        EXPECT_EQ(w[9], 16u);
        EXPECT_EQ(w[10], w[7] + w[9]);
        EXPECT_EQ(w[12], 32u);
        // For the general image the length in w[6] works out as 8812 - 76 - 16 - 32 = 8688. The
        // sections then start at 76, 8764 and 8780, and 8780 + 32 = 8812. The 9116-byte images
        // have 8992 there instead.
        EXPECT_EQ(w[10] + w[12], c.bytes);        // the data section ends the image
        EXPECT_EQ(w[13], 0xFFFFFFFFu);
        EXPECT_EQ(w[16], 0xFFFFFFFFu);
        // The loaded sections are in the image as the header says, and carry no zero word, so
        // that a test of where they landed sees every one of them.
        for (size_t i = 19; i < w.size(); ++i) EXPECT_NE(w[i], 0u) << i;
    }
}

// The texts are compared to the last character, including the full stop.
TEST(Messages, Texts) {
    EXPECT_STREQ(ERR_UNABLE_TO_SUSPEND_DRIVER, "Unable to suspend the driver.");
    EXPECT_STREQ(ERR_DRIVER_NOT_SUSPENDED, "Driver is not in a suspend state.");
    EXPECT_STREQ(ERR_UNABLE_TO_RESUME_DRIVER, "Unable to resume the driver.");
    EXPECT_STREQ(ERR_DIAG_NOT_INIT, "No diagnostic access right.");
    EXPECT_STREQ(ERR_FW_NOT_LOADED, "Firmware is not loaded.");
}
