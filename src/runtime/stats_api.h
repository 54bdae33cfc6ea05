// The statistics and iSCSI session API: the parsers of what the legacy driver's counter file
// and iscsiadm print, and the session reader.
#pragma once

#include <string_view>

#include "frame/types.h"
#include "tarvi.h"

// One line of the legacy driver's counter file ("key<TAB>value"): the value of a key of the
// version-1 slots into its slot (1 to 15); other lines leave the record as it was.
void ReadLegacyCounterLine(std::string_view line, TV_VTRL_STATISTICS* stats);

// The value of a counter in what "iscsiadm -m session -r <id> -s | grep -i <counter>" printed:
// the digits after the counter's name and its colon. False when there are none.
bool ParseSessionCounter(std::string_view output, std::string_view counter, u64& value);

// One counter of one session through iscsiadm: 0, or 5 when it cannot be read.
[[nodiscard]] u32 GetLnxSessionStats(u64 session_id, const char* counter, u64* value);
// The six counters of each record in order; 0, or the first failure (5).
[[nodiscard]] u32 GetISCSISessionStatistics(TV_ISCSI_SESSION_STATS** records, u32 count);
