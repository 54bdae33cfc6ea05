// The ASF! record walk over a table that is the input: whatever its lengths and counts claim,
// no read leaves the table and nothing past the system ASF record is written.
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
    struct {
        TV_SYSTEM_ASF_TABLES rec;
        std::uint8_t guard[16];
    } out;
    std::memset(&out, 0x5A, sizeof out);
    out.rec.head.version = 4;
    const int parsed = ScanASF(&out.rec, table.data(), static_cast<u32>(table.size()));
    if (parsed != 0 && parsed != 1) std::abort();
    for (std::uint8_t b : out.guard) {
        if (b != 0x5A) std::abort();
    }
    if (parsed == 1) PrintASFTables(&out.rec);
    return 0;
}
