// The packet count of an ifconfig line and the value of an iscsiadm counter line, from any
// command output. The first byte chooses the key and the counter.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/ethtool_stats.h"
#include "runtime/stats_api.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static constexpr const char* kCounters[] = {"txdata_octets", "rxdata_octets", "scsicmd_pdus",
                                                "scsirsp_pdus",  "digest_err",    "timeout_err"};
    const unsigned pick = data[0];
    const std::string_view output(reinterpret_cast<const char*>(data + 1), size - 1);
    (void)ParseEthStatsXPackets(output, (pick & 1) != 0 ? "RX packets:" : "TX packets:");
    u64 value = 0;
    (void)ParseSessionCounter(output, kCounters[(pick >> 1) % 6], value);
    return 0;
}
