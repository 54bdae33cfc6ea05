// The register test tables of family 2 chips and the MII register test table. A row names a
// register and its bits: those of the read-only mask keep their value whatever is written,
// those of the read-write mask take exactly what is written; other bits are written but not
// checked. A register table ends with REG_TEST_END.
//
// The tables are the library's description of the chips' registers; the simulated chips of the
// test machine take their register bits from them.
#pragma once

#include <span>

#include "frame/types.h"

struct RegTestRow {
    u32 offset;
    u32 read_only;
    u32 read_write;
};

inline constexpr RegTestRow REG_TEST_END = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};

constexpr bool IsRegTestEnd(const RegTestRow& row) {
    return row.offset == REG_TEST_END.offset && row.read_only == REG_TEST_END.read_only &&
           row.read_write == REG_TEST_END.read_write;
}

// Each with its terminator.
extern const RegTestRow reg_test_table_8367[165];
extern const RegTestRow reg_test_table_8313[198];
extern const RegTestRow reg_test_table_8347[164];
extern const RegTestRow reg_test_table_8327[124];
extern const RegTestRow reg_test_table_general[242];

// MII register numbers with their masks; five rows, no terminator.
inline constexpr RegTestRow MII_TEST_TABLE[5] = {
    {0x04, 0x0000, 0x01FF}, {0x05, 0xEFFF, 0x0000}, {0x07, 0x0800, 0x07FF},
    {0x10, 0x0000, 0x3FBF}, {0x1F, 0x0000, 0x3FFF},
};

// The rows of a table before its terminator.
template <std::size_t N>
constexpr std::span<const RegTestRow> RegTestRows(const RegTestRow (&table)[N]) {
    return std::span<const RegTestRow>(table, N - 1);
}
