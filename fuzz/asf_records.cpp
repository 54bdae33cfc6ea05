// The ASF! record walk over a table that is the input: whatever its lengths and counts claim,
// no read leaves the table and the system ASF record's bytes past 208 are never written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/bios_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > ACPI_TABLE_MAX) return 0;
    // The table in a buffer of its own size, so that a sanitizer sees any read past it.
    std::vector<std::uint8_t> table(data, data + size);
    std::uint8_t rec[SYSTEM_ASF_RECORD_SIZE + 16];
    std::memset(rec, 0x5A, sizeof rec);
    rec[0] = 4;
    const int parsed = ScanASF(rec, table.data(), static_cast<u32>(table.size()));
    if (parsed != 0 && parsed != 1) std::abort();
    for (std::size_t i = SYSTEM_ASF_RECORD_SIZE; i < sizeof rec; ++i) {
        if (rec[i] != 0x5A) std::abort();
    }
    if (parsed == 1) PrintASFTables(rec);
    return 0;
}
