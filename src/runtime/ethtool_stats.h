// The adapter's counters from its driver's ethtool statistics, filed by counter name into the
// library's statistics records, and the interface's packet totals from ifconfig.
#pragma once

#include <cstddef>
#include <string_view>

#include "frame/adapter.h"
#include "frame/types.h"
#include "tarvi.h"

// A driver that claims more counters than this is not believed: nothing is allocated for it.
constexpr u32 ETHTOOL_MAX_STATS = 65536;

// The collectors; each runs one complete exchange with the driver. 1 on success, 0 on failure.
int EthtoolGetStats(const ADAPTER* adapter, TV_VTRL_STATISTICS* stats);
// Either record may be absent.
int EthtoolGetNicStatisticsV3(const ADAPTER* adapter, TV_GEN_STATISTICS* general,
                              TV_ETH_STATISTICS* ethernet);
// Both records present; the counters that are not available are marked all ones in any case.
int EthtoolGetNicStatistics64(const ADAPTER* adapter, TV_GEN_STATISTICS64* general,
                              TV_ETH_STATISTICS64* ethernet);
// Marks the unavailable 64-bit counters that hold 0 as all ones: those no driver fills always,
// those the maps fill too when failed is non-zero.
void SetNicStatatistics64(TV_GEN_STATISTICS64* general, TV_ETH_STATISTICS64* ethernet,
                          int failed);

// The count that ifconfig shows after the key ("RX packets:" or "TX packets:"); 0 when it
// cannot be read.
u64 GetEthStatsXPackets(const char* name, const char* key);
// The count after key in the captured output of "ifconfig <name> | grep "<key>"".
u64 ParseEthStatsXPackets(std::string_view output, std::string_view key);

// The name maps: one counter name (compared within its 32-byte field, in any case) and its
// value into the record(s).
void SetKr3EthtoolStat(TV_VTRL_STATISTICS* stats, std::string_view name, u64 value);
void SetVfx2EthtoolStat(TV_VTRL_STATISTICS* stats, std::string_view name, u64 value);
void SetVfx2xEthtoolStat(TV_VTRL_STATISTICS* stats, std::string_view name, u64 value);
void SetKr3StatV3(TV_GEN_STATISTICS* general, TV_ETH_STATISTICS* ethernet, std::string_view name,
                  u64 value);
void SetVfx2StatV3(TV_GEN_STATISTICS* general, TV_ETH_STATISTICS* ethernet,
                   std::string_view name, u64 value);
void SetKr3Stat64(TV_GEN_STATISTICS64* general, TV_ETH_STATISTICS64* ethernet,
                  std::string_view name, u64 value);
void SetVfx2Stat64(TV_GEN_STATISTICS64* general, TV_ETH_STATISTICS64* ethernet,
                   std::string_view name, u64 value);

// Which records a driver's (name, value) list is filed into, for the collectors and for
// tests of the maps: the driver's counter names as the GSTRINGS reply lays them out (32-byte
// fields) and the values of the GSTATS reply, count of each.
enum class StatsMap { Kr3, Vfx2, Vfx2x, None };
struct StatsTargets {
    TV_VTRL_STATISTICS* stats = nullptr;  // with map Kr3, Vfx2 or Vfx2x
    TV_GEN_STATISTICS* general = nullptr;
    TV_ETH_STATISTICS* ethernet = nullptr;
    TV_GEN_STATISTICS64* general64 = nullptr;
    TV_ETH_STATISTICS64* ethernet64 = nullptr;
};
void FileDriverStats(StatsMap map, const StatsTargets& targets, const u8* names, const u64* values,
                     u32 count);
