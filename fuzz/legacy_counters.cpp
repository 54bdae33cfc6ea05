// The legacy driver's counter-file lines, one line per input line.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "runtime/stats_api.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    TV_VTRL_STATISTICS stats;
    std::memset(&stats, 0, sizeof stats);
    stats.slots[0] = 1;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        end = end == std::string_view::npos ? rest.size() : end + 1;
        ReadLegacyCounterLine(rest.substr(0, end), &stats);
        rest.remove_prefix(end);
    }
    // Only slots 1 to 15 are ever written.
    if (stats.slots[0] != 1) __builtin_trap();
    for (size_t i = 16; i < 108; ++i) {
        if (stats.slots[i] != 0) __builtin_trap();
    }
    return 0;
}
