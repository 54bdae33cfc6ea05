// The filing of a driver's counter names and values into every statistics record, by every
// map. Input: the first byte chooses the map and the record versions, then records of 32 name
// bytes and 8 value bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/ethtool_stats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const unsigned pick = data[0];
    ++data;
    --size;
    const u32 count = static_cast<u32>(size / 40);
    std::vector<u8> names(static_cast<size_t>(count) * 32);
    std::vector<u64> values(count);
    for (u32 i = 0; i < count; ++i) {
        std::memcpy(&names[static_cast<size_t>(i) * 32], data + 40 * i, 32);
        std::memcpy(&values[i], data + 40 * i + 32, 8);
    }
    static constexpr StatsMap kMaps[] = {StatsMap::Kr3, StatsMap::Vfx2, StatsMap::Vfx2x,
                                         StatsMap::None};
    TV_VTRL_STATISTICS stats{};
    stats.slots[0] = (pick & 4) != 0 ? 2 : 1;
    TV_GEN_STATISTICS general{};
    TV_ETH_STATISTICS ethernet{};
    TV_GEN_STATISTICS64 general64{};
    TV_ETH_STATISTICS64 ethernet64{};
    StatsTargets targets;
    targets.stats = &stats;
    targets.general = (pick & 8) != 0 ? &general : nullptr;
    targets.ethernet = (pick & 16) != 0 ? &ethernet : nullptr;
    targets.general64 = &general64;
    targets.ethernet64 = &ethernet64;
    FileDriverStats(kMaps[pick & 3], targets, names.data(), values.data(), count);
    if (stats.slots[0] != ((pick & 4) != 0 ? 2u : 1u)) __builtin_trap();
    if (stats.slots[0] == 1) {
        for (size_t i = 16; i < 108; ++i) {
            if (stats.slots[i] != 0) __builtin_trap();
        }
    }
    if ((general.mask >> 22) != 0 || (ethernet.mask >> 10) != 0) __builtin_trap();
    SetNicStatatistics64(&general64, &ethernet64, pick & 32);
    return 0;
}
