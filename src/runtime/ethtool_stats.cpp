// The ethtool statistics exchange with the driver, the name maps and the three collectors.
#include "runtime/ethtool_stats.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "frame/hostcmd.h"
#include "frame/ioctl.h"
#include "frame/owners.h"
#include "frame/text.h"

namespace {

// Collects a network driver's counters with three ethtool ioctls and sorts them by name into the
// library's statistics records. ExchangeStats fetches the count, the values and the names and
// leaves them in a DriverStats. FileDriverStats then hands each pair to the setters of one map,
// which look the name up in a static table and store the value in that row's slot; a name without
// a row is dropped. The three collectors at the end differ in the records they fill, in how they
// choose the map and in the totals they add.
constexpr u64 kAllOnes = ~0ULL;

// One counter name and the place of its value. The meaning of slot depends on the table: an index
// into slots for the SetVtrl tables, an index plus 2 for the version-3 tables, and a plain index
// into counters for the 64-bit tables. A row moved between tables has to be renumbered.
struct StatRow {
    const char* name;
    u32 slot;
};

// ---- The name maps --------------------------------------------------------------------------

constexpr StatRow kKr3Stats[] = {
    {"tx_octets", 1},
    {"rx_octets", 2},
    {"rx_align_errors", 5},
    {"rx_fcs_errors", 6},
    {"tx_single_collisions", 7},
    {"tx_mult_collisions", 8},
    {"tx_deferred", 9},
    {"tx_late_collisions", 10},
    {"tx_excessive_collisions", 11},
    {"tx_mac_errors", 12},
    {"Rx_MAC_Errors", 13},
    {"tx_carrier_sense_errors", 14},
    {"rx_frame_too_long_errors", 15},
    {"rx_fragments", 16},
    {"rx_ucast_packets", 17},
    {"rx_mcast_packets", 18},
    {"rx_bcast_packets", 19},
    {"rx_xon_pause_rcvd", 20},
    {"rx_xoff_pause_rcvd", 21},
    {"rx_mac_ctrl_rcvd", 22},
    {"rx_xoff_entered", 23},
    {"rx_jabbers", 24},
    {"rx_undersize_packets", 25},
    {"rx_in_length_errors", 26},
    {"rx_out_length_errors", 27},
    {"rx_64_or_less_octet_packets", 28},
    {"rx_65_to_127_octet_packets", 29},
    {"rx_128_to_255_octet_packets", 30},
    {"rx_256_to_511_octet_packets", 31},
    {"rx_512_to_1023_octet_packets", 32},
    {"rx_1024_to_1522_octet_packets", 33},
    {"rx_1523_to_2047_octet_packets", 34},
    {"rx_2048_to_4095_octet_packets", 35},
    {"rx_4096_to_8191_octet_packets", 36},
    {"rx_8192_to_9022_octet_packets", 37},
    {"tx_collisions", 38},
    {"tx_xon_sent", 39},
    {"tx_xoff_sent", 40},
    {"tx_flow_control", 41},
    {"tx_collide_2times", 42},
    {"tx_collide_3times", 43},
    {"tx_collide_4times", 44},
    {"tx_collide_5times", 45},
    {"tx_collide_6times", 46},
    {"tx_collide_7times", 47},
    {"tx_collide_8times", 48},
    {"tx_collide_9times", 49},
    {"tx_collide_10times", 50},
    {"tx_collide_11times", 51},
    {"tx_collide_12times", 52},
    {"tx_collide_13times", 53},
    {"tx_collide_14times", 54},
    {"tx_collide_15times", 55},
    {"tx_ucast_packets", 56},
    {"tx_mcast_packets", 57},
    {"tx_bcast_packets", 58},
    {"tx_discards", 59},
    {"tx_errors", 60},
    {"dma_writeq_full", 78},
    {"dma_write_prioq_full", 79},
    {"rxbds_empty", 80},
    {"rx_discards", 81},
    {"rx_errors", 82},
    {"rx_threshold_hit", 83},
    {"dma_readq_full", 100},
    {"dma_read_prioq_full", 101},
    {"tx_comp_queue_full", 102},
    {"ring_set_send_prod_index", 103},
    {"ring_status_update", 104},
    {"nic_irqs", 105},
    {"nic_avoided_irqs", 106},
    {"nic_tx_threshold_hit", 107},
};

// Two names share slot 15. SetVtrl overwrites, so if a driver reports both, the later one in its
// list is kept. Slots 3 and 4 have no row in any of the three SetVtrl tables, because
// EthtoolGetStats fills them from ifconfig.
constexpr StatRow kVfx2Stats[] = {
    {"tx_bytes", 1},
    {"rx_bytes", 2},
    {"rx_align_errors", 5},
    {"rx_crc_errors", 6},
    {"tx_single_collisions", 7},
    {"tx_multi_collisions", 8},
    {"tx_deferred", 9},
    {"tx_late_collisions", 10},
    {"tx_excess_collisions", 11},
    {"tx_mac_errors", 12},
    {"Rx_MAC_Errors", 13},
    {"tx_carrier_errors", 14},
    {"rx_oversize_packets", 15},
    {"Rx_Long_Length_Errors", 15},
    {"rx_fragments", 16},
    {"rx_ucast_packets", 17},
    {"rx_mcast_packets", 18},
    {"rx_bcast_packets", 19},
    {"rx_xon_frames", 20},
    {"rx_xoff_frames", 21},
    {"rx_mac_ctrl_frames", 22},
    {"rx_jabbers", 24},
    {"rx_undersize_packets", 25},
    {"rx_64_byte_packets", 28},
    {"rx_65_to_127_byte_packets", 29},
    {"rx_128_to_255_byte_packets", 30},
    {"rx_256_to_511_byte_packets", 31},
    {"rx_512_to_1023_byte_packets", 32},
    {"rx_1024_to_1522_byte_packets", 33},
    {"tx_xon_frames", 39},
    {"tx_xoff_frames", 40},
    {"tx_ucast_packets", 56},
    {"tx_mcast_packets", 57},
    {"tx_bcast_packets", 58},
    {"rx_discards", 81},
};

// The single pause counters go to slots 21 and 40, where kVfx2Stats puts its xoff frames; the xon
// slots 20 and 39 get nothing from this table.
constexpr StatRow kVfx2xStats[] = {
    {"tx_bytes", 1},
    {"rx_bytes", 2},
    {"rx_align_errors", 5},
    {"rx_crc_errors", 6},
    {"tx_single_collisions", 7},
    {"tx_multi_collisions", 8},
    {"tx_deferred", 9},
    {"tx_late_collisions", 10},
    {"tx_excess_collisions", 11},
    {"tx_mac_errors", 12},
    {"tx_carrier_errors", 14},
    {"rx_oversize_packets", 15},
    {"rx_fragments", 16},
    {"rx_ucast_packets", 17},
    {"rx_mcast_packets", 18},
    {"rx_bcast_packets", 19},
    {"rx_pause_frames", 21},
    {"rx_mac_ctrl_frames", 22},
    {"rx_jabbers", 24},
    {"rx_undersize_packets", 25},
    {"tx_pause_frames", 40},
    {"tx_ucast_packets", 56},
    {"tx_mcast_packets", 57},
    {"tx_bcast_packets", 58},
    {"rx_discards", 81},
};

// Version-3 rows by record slot (mask bit slot - 2).
constexpr StatRow kKr3GeneralV3[] = {
    {"tx_errors", 4},         {"rx_errors", 5},         {"tx_ucast_packets", 8},
    {"tx_mcast_packets", 10}, {"tx_bcast_packets", 12}, {"rx_ucast_packets", 14},
    {"rx_mcast_packets", 16}, {"rx_bcast_packets", 18}, {"rx_crc_errors", 19},
    {"rx_discards", 21},
};
// Slots 2 and 3 are absent because EthtoolGetNicStatisticsV3 computes them as totals. Unlike the
// kr3 table, this one takes the byte counts and has no tx_errors or rx_errors.
constexpr StatRow kVfx2GeneralV3[] = {
    {"tx_ucast_packets", 8},  {"tx_mcast_packets", 10}, {"tx_bcast_packets", 12},
    {"rx_ucast_packets", 14}, {"rx_mcast_packets", 16}, {"rx_bcast_packets", 18},
    {"rx_crc_errors", 19},    {"rx_discards", 21},      {"rx_bytes", 22},
    {"tx_bytes", 23},
};
constexpr StatRow kKr3EthernetV3[] = {
    {"rx_align_errors", 2},         {"tx_single_collisions", 3},     {"tx_mult_collisions", 4},
    {"tx_deferred", 5},             {"tx_excessive_collisions", 6},  {"tx_carrier_sense_errors", 10},
    {"tx_late_collisions", 11},
};
// Differs from the kr3 table in three spellings, such as tx_multi_collisions for
// tx_mult_collisions; the slots are the same.
constexpr StatRow kVfx2EthernetV3[] = {
    {"rx_align_errors", 2},      {"tx_single_collisions", 3}, {"tx_multi_collisions", 4},
    {"tx_deferred", 5},          {"tx_excess_collisions", 6}, {"tx_carrier_errors", 10},
    {"tx_late_collisions", 11},
};

// 64-bit rows by slot of the 64-bit records.
constexpr StatRow kKr3General64[] = {
    {"tx_ucast_packets", 6},  {"tx_mcast_packets", 8},  {"tx_bcast_packets", 10},
    {"rx_ucast_packets", 12}, {"rx_mcast_packets", 14}, {"rx_bcast_packets", 16},
    {"rx_crc_errors", 17},
};
// A reference, not a copy: a row changed in kKr3General64 changes for both families, and a row
// added there needs the 7 here raised, or this line no longer compiles.
constexpr const StatRow (&kVfx2General64)[7] = kKr3General64;  // the same names
// These slots index counters directly, so each is 2 below its version-3 slot: rx_align_errors is 2
// in kKr3EthernetV3 and 0 here.
constexpr StatRow kKr3Ethernet64[] = {
    {"rx_align_errors", 0},        {"tx_single_collisions", 1},    {"tx_mult_collisions", 2},
    {"tx_deferred", 3},            {"tx_excessive_collisions", 4}, {"tx_carrier_sense_errors", 8},
    {"tx_late_collisions", 9},
};
constexpr StatRow kVfx2Ethernet64[] = {
    {"rx_align_errors", 0},     {"tx_single_collisions", 1}, {"tx_multi_collisions", 2},
    {"tx_deferred", 3},         {"tx_excess_collisions", 4}, {"tx_carrier_errors", 8},
    {"tx_late_collisions", 9},
};

// The slots of the 64-bit records that a map can fill, and those that no driver fills.
constexpr u32 kGeneral64Fillable[] = {0, 1, 6, 8, 10, 12, 14, 16, 17};
constexpr u32 kEthernet64Fillable[] = {0, 1, 2, 3, 4, 8, 9};
// Together with kGeneral64Fillable this names slots 0 to 18 once each; the two Ethernet lists do
// the same for 0 to 9. A slot that gains a table row must move to the fillable list, or a genuine
// 0 from the driver would be turned into all ones even after a good exchange.
constexpr u32 kGeneral64Unfilled[] = {2, 3, 4, 5, 7, 9, 11, 13, 15, 18};
constexpr u32 kEthernet64Unfilled[] = {5, 6, 7};

// Returns the first row whose name matches, or null. Null is an ordinary outcome, since a driver
// may report counters that the tables do not list.
template <size_t N>
const StatRow* FindRow(const StatRow (&rows)[N], std::string_view name) {
    for (const StatRow& r : rows) {
        if (EqualsIgnoringCase(r.name, name)) return &r;
    }
    return nullptr;
}

// A null record or an unlisted name is skipped silently. slots[0] must be set before this runs,
// because it decides about the extended slots: tx_deferred, slot 9, is stored in either case,
// while rx_ucast_packets, slot 17, is dropped unless slots[0] is 2.
template <size_t N>
void SetVtrl(const StatRow (&rows)[N], TV_VTRL_STATISTICS* stats, std::string_view name, u64 value) {
    if (stats == nullptr) return;
    const StatRow* r = FindRow(rows, name);
    if (r == nullptr) return;
    // The extended slots belong to a version 2 record only.
    if (r->slot >= 16 && stats->slots[0] != 2) return;
    // A name reported twice leaves its last value here, unlike in Set64.
    stats->slots[r->slot] = value;
}

// Files one value and marks it as present in the mask. Record slots start at 2, so
// tx_ucast_packets with slot 8 goes to counters[6] and sets bit 6, 0x40. Bits are only added here;
// the collector clears the mask beforehand. A table slot below 2 would wrap the unsigned
// subtraction.
template <class Record, size_t N>
void SetV3(const StatRow (&rows)[N], Record* record, std::string_view name, u64 value) {
    if (record == nullptr) return;
    const StatRow* r = FindRow(rows, name);
    if (r == nullptr) return;
    record->counters[r->slot - 2] = value;
    record->mask |= 1ULL << (r->slot - 2);
}

// The first non-zero value wins: if a name is reported with 0, then 7, then 9, the record ends
// with 7. For the same reason a record that is reused without clearing keeps its old counts.
template <class Record, size_t N>
void Set64(const StatRow (&rows)[N], Record* record, std::string_view name, u64 value) {
    if (record == nullptr) return;
    const StatRow* r = FindRow(rows, name);
    // A counter that already holds a value keeps it.
    if (r != nullptr && record->counters[r->slot] == 0) record->counters[r->slot] = value;
}

// Running this twice changes nothing more, since all ones is no longer 0. A marked counter is also
// closed to Set64, so marking belongs after filing.
template <class Record, size_t N>
void MarkZeroes(Record* record, const u32 (&slots)[N]) {
    if (record == nullptr) return;
    for (u32 s : slots) {
        if (record->counters[s] == 0) record->counters[s] = kAllOnes;
    }
}

// ---- The driver exchange --------------------------------------------------------------------

// The counters the driver reported: count names (32-byte fields) and values.
struct DriverStats {
    // Owned here; names() points into this block and is good only as long as the object keeps it.
    std::unique_ptr<u8[]> strings;  // the GSTRINGS block
    std::unique_ptr<u64[]> values;  // the GSTATS block
    // Stays 0 until all three requests have succeeded, so a partly filled object claims no
    // entries.
    u32 count = 0;
    const u8* names() const { return strings.get() + sizeof(struct ethtool_gstrings); }
    // The header consists of two 32-bit fields, cmd and n_stats, exactly one u64, so the values
    // start at element 1.
    const u64* data() const { return values.get() + 1; }
};

// ifr_name can fill all IFNAMSIZ bytes without a terminator, so the length is bounded here.
std::string RequestName(const struct ifreq& ifr) {
    return std::string(ifr.ifr_name, strnlen(ifr.ifr_name, IFNAMSIZ));
}

// Sends one statistics request with the name retry; the request's result with its errno.
int StatsRequest(int fd, const ADAPTER* a, void* block, struct ifreq& ifr) {
    // Clears what the previous request left behind, its name included; service_name goes to
    // IoctlNameRetry separately.
    ifr = {};
    ifr.ifr_data = static_cast<char*>(block);
    return IoctlNameRetry(fd, SIOCETHTOOL, &ifr, a->service_name);
}

// Asks in the order GDRVINFO, GSTATS, GSTRINGS, since the first reply gives the count n that sizes
// the other two blocks. Each failure is logged under the collector's name, fn, and ends the
// exchange with false, after which the collectors file nothing.
bool ExchangeStats(const ADAPTER* a, const char* fn, DriverStats& out) {
    UniqueFd fd = OpenRequestSocket();
    if (!fd.valid()) {
        LogMsg(TARVI_LOG_DEBUG, "%s() socket() failed! %s", fn, std::strerror(errno));
        return false;
    }
    // A plain new would throw; nothrow turns exhausted memory into a logged failure, as it does
    // for the two blocks further down.
    std::unique_ptr<ethtool_drvinfo> info(new (std::nothrow) ethtool_drvinfo{});
    if (info == nullptr) {
        LogMsg(TARVI_LOG_INFO, "%s: pDrvInfo out of memory\n", fn);
        return false;
    }
    info->cmd = ETHTOOL_GDRVINFO;
    struct ifreq ifr {};
    if (StatsRequest(fd.get(), a, info.get(), ifr) < 0) {
        LogMsg(TARVI_LOG_DEBUG, "%s() ioctl() %s ETHTOOL_GDRVINFO failed! %d ", fn,
               RequestName(ifr).c_str(), errno);
        return false;
    }
    const u32 n = info->n_stats;
    // Checked before n sizes anything. 65536 itself passes, and the names alone then take 65536 *
    // 32 bytes, 2 MiB.
    if (n > ETHTOOL_MAX_STATS) {
        LogMsg(TARVI_LOG_DEBUG, "%s() ioctl() %s n_stats=%u is more than %u\n", fn,
               RequestName(ifr).c_str(), n, ETHTOOL_MAX_STATS);
        return false;
    }

    // One extra element holds the header: n = 3 gives 4 elements, 8 bytes of header and 24 of
    // values. An array of u64 keeps the values aligned, and the trailing parentheses zero it.
    out.values.reset(new (std::nothrow) u64[1 + static_cast<size_t>(n)]());
    if (out.values == nullptr) {
        LogMsg(TARVI_LOG_INFO, "%s: pEstats out of memory\n", fn);
        return false;
    }
    struct ethtool_stats head {};
    head.cmd = ETHTOOL_GSTATS;
    head.n_stats = n;
    // The block is an array of u64, so its header is copied in and out rather than reached through
    // a cast pointer.
    std::memcpy(out.values.get(), &head, sizeof head);
    int ret = StatsRequest(fd.get(), a, out.values.get(), ifr);
    if (ret < 0) {
        LogMsg(TARVI_LOG_DEBUG, "%s() ioctl() %s ETHTOOL_GSTATS failed! %s (%d) ", fn,
               RequestName(ifr).c_str(), std::strerror(errno), ret);
        return false;
    }
    std::memcpy(&head, out.values.get(), sizeof head);
    LogMsg(TARVI_LOG_WARN, "%s() ioctl() %s n_stats=%d", fn, RequestName(ifr).c_str(),
           static_cast<int>(n));

    // For n = 3 this is the 12-byte header and three 32-byte names, 108 bytes.
    const size_t strings_size = sizeof(struct ethtool_gstrings) + ETH_GSTRING_LEN * static_cast<size_t>(n);
    out.strings.reset(new (std::nothrow) u8[strings_size]());
    if (out.strings == nullptr) {
        LogMsg(TARVI_LOG_INFO, "%s: pStrSet out of memory\n", fn);
        return false;
    }
    struct ethtool_gstrings strings {};
    strings.cmd = ETHTOOL_GSTRINGS;
    strings.string_set = ETH_SS_STATS;
    strings.len = n;
    std::memcpy(out.strings.get(), &strings, sizeof strings);
    ret = StatsRequest(fd.get(), a, out.strings.get(), ifr);
    if (ret < 0) {
        LogMsg(TARVI_LOG_DEBUG, "%s() ioctl() %s ETHTOOL_GSTRINGS failed! %s (%d) ", fn,
               RequestName(ifr).c_str(), std::strerror(errno), ret);
        return false;
    }
    // With n = 100, a values reply of 98 and a names reply of 100, count becomes 98 and the last
    // two names are ignored, so each index below count has both a name and a value.
    std::memcpy(&strings, out.strings.get(), sizeof strings);
    // The kernel writes its own count into each reply; only what every reply covers is read.
    out.count = std::min({n, head.n_stats, strings.len});
    return true;
}

// Compares the driver name exactly, case included. For any other driver the result is None, and
// EthtoolGetStats then still succeeds but stores just the two packet totals.
StatsMap MapOfDriver(const ADAPTER* a) {
    const std::string_view driver = FieldText(a->driver_name);
    if (driver == "kr3") return StatsMap::Kr3;
    if (driver == "vfx2") return StatsMap::Vfx2;
    if (driver == "vfx2x") return StatsMap::Vfx2x;
    return StatsMap::None;
}

// Chooses by chip family, not by driver. NIC_TYPE_83620 can share Vfx2 here because
// FileDriverStats fills the version-3 and 64-bit records alike for Vfx2 and Vfx2x.
StatsMap MapOfFamily(const ADAPTER* a) {
    switch (a->adapter.nic_type) {
        case NIC_TYPE_8311: return StatsMap::Kr3;
        case NIC_TYPE_8364:
        case NIC_TYPE_83620: return StatsMap::Vfx2;
        default: return StatsMap::None;
    }
}

// A base-0 unsigned number as strtoull reads it, from at most 31 characters.
u64 UnsignedBase0(std::string_view text) {
    // strtoull needs a terminated string, which a view does not promise.
    const std::string copy(text.substr(0, 31));
    // Base 0 takes the radix from the prefix: "1234" gives 1234, "0x10" gives 16 and "010" gives
    // 8. Reading stops at the first character that does not fit; no digits give 0, and an overflow
    // gives the largest value.
    return std::strtoull(copy.c_str(), nullptr, 0);
}

}  // namespace

void SetKr3EthtoolStat(TV_VTRL_STATISTICS* stats, std::string_view name, u64 value) {
    SetVtrl(kKr3Stats, stats, name, value);
}

void SetVfx2EthtoolStat(TV_VTRL_STATISTICS* stats, std::string_view name, u64 value) {
    SetVtrl(kVfx2Stats, stats, name, value);
}

void SetVfx2xEthtoolStat(TV_VTRL_STATISTICS* stats, std::string_view name, u64 value) {
    SetVtrl(kVfx2xStats, stats, name, value);
}

// Offers the pair to both records. No name stands in both kr3 tables, so at most one record takes
// it.
void SetKr3StatV3(TV_GEN_STATISTICS* general, TV_ETH_STATISTICS* ethernet, std::string_view name,
                  u64 value) {
    SetV3(kKr3GeneralV3, general, name, value);
    SetV3(kKr3EthernetV3, ethernet, name, value);
}

void SetVfx2StatV3(TV_GEN_STATISTICS* general, TV_ETH_STATISTICS* ethernet,
                   std::string_view name, u64 value) {
    SetV3(kVfx2GeneralV3, general, name, value);
    SetV3(kVfx2EthernetV3, ethernet, name, value);
}

void SetKr3Stat64(TV_GEN_STATISTICS64* general, TV_ETH_STATISTICS64* ethernet,
                  std::string_view name, u64 value) {
    Set64(kKr3General64, general, name, value);
    Set64(kKr3Ethernet64, ethernet, name, value);
}

void SetVfx2Stat64(TV_GEN_STATISTICS64* general, TV_ETH_STATISTICS64* ethernet,
                   std::string_view name, u64 value) {
    Set64(kVfx2General64, general, name, value);
    Set64(kVfx2Ethernet64, ethernet, name, value);
}

// Entry i of names belongs to entry i of values, so both arrays need at least count entries in the
// same order. Targets left null are skipped, which lets each collector set just the records it
// fills.
void FileDriverStats(StatsMap map, const StatsTargets& t, const u8* names, const u64* values,
                     u32 count) {
    if (map == StatsMap::None) return;
    for (u32 i = 0; i < count; ++i) {
        // A name fills its 32-byte field, with or without a terminator.
        const char* field = reinterpret_cast<const char*>(names + static_cast<size_t>(i) * ETH_GSTRING_LEN);
        const std::string_view name(field, strnlen(field, ETH_GSTRING_LEN));
        u64 value;
        // Reads the value whatever the alignment of its address.
        std::memcpy(&value, values + i, sizeof value);
        switch (map) {
            case StatsMap::Kr3:
                SetKr3EthtoolStat(t.stats, name, value);
                if (t.general != nullptr || t.ethernet != nullptr) {
                    SetKr3StatV3(t.general, t.ethernet, name, value);
                }
                if (t.general64 != nullptr || t.ethernet64 != nullptr) {
                    SetKr3Stat64(t.general64, t.ethernet64, name, value);
                }
                break;
            case StatsMap::Vfx2:
            // The two maps differ only in their names for t.stats; the other setters are shared.
            case StatsMap::Vfx2x:
                if (map == StatsMap::Vfx2) {
                    SetVfx2EthtoolStat(t.stats, name, value);
                } else {
                    SetVfx2xEthtoolStat(t.stats, name, value);
                }
                if (t.general != nullptr || t.ethernet != nullptr) {
                    SetVfx2StatV3(t.general, t.ethernet, name, value);
                }
                if (t.general64 != nullptr || t.ethernet64 != nullptr) {
                    SetVfx2Stat64(t.general64, t.ethernet64, name, value);
                }
                break;
            // Not reached, since None returned at the top; it keeps the switch complete for the
            // enum.
            case StatsMap::None: break;
        }
    }
}

// With the key "RX packets:", the text "RX packets:1234 errors:0" gives 1234, while "RX packets
// 1234" lacks the colon, does not match and gives 0. The caller cannot tell an unreadable count
// from a real 0.
u64 ParseEthStatsXPackets(std::string_view output, std::string_view key) {
    const size_t at = output.find(key);
    if (at == std::string_view::npos) return 0;
    // A key other than "RX packets:" is paired with the TX marker. For the two usual keys, marker
    // and key are equal and m is 0.
    const std::string_view marker = key == "RX packets:" ? "RX packets:" : "TX packets:";
    const std::string_view from_key = output.substr(at);
    const size_t m = from_key.find(marker);
    if (m == std::string_view::npos) return 0;
    std::string_view rest = from_key.substr(m + marker.size());
    size_t n = 0;
    while (n < rest.size() && n < 31 && !IsBlank(rest[n]) && rest[n] != '\0') ++n;
    if (n == 0) return 0;
    return UnsignedBase0(rest.substr(0, n));
}

// name becomes part of a shell command line, so it has to pass IsSafeCommandName before the
// command is built.
u64 GetEthStatsXPackets(const char* name, const char* key) {
    if (name == nullptr || key == nullptr || !IsSafeCommandName(name)) return 0;
    char command[256];
    const int n = std::snprintf(command, sizeof command, "ifconfig %s | grep \"%s\"", name, key);
    // snprintf returns the length it needed, so 256 or more means that the command was cut; a cut
    // command is not run.
    if (n < 0 || static_cast<size_t>(n) >= sizeof command) return 0;
    char output[128] = {};
    if (ExecCmdStr(command, output, sizeof output - 1) != 0) {
        LogMsg(TARVI_LOG_INFO, "GetEthStatsXPackets: popen() failed.\n");
        return 0;
    }
    return ParseEthStatsXPackets(std::string_view(output, strnlen(output, sizeof output)), key);
}

// After a good exchange a fillable counter at 0 stays 0, since the driver may have counted
// nothing; after a failed one it is marked too. Slots 0 and 1 are on the fillable list without a
// table row, because EthtoolGetNicStatistics64 sums them.
void SetNicStatatistics64(TV_GEN_STATISTICS64* general, TV_ETH_STATISTICS64* ethernet,
                          int failed) {
    if (failed != 0) {
        MarkZeroes(general, kGeneral64Fillable);
        MarkZeroes(ethernet, kEthernet64Fillable);
    }
    MarkZeroes(general, kGeneral64Unfilled);
    MarkZeroes(ethernet, kEthernet64Unfilled);
}

// stats must not be null, since slots 3 and 4 are written directly. That happens only after a good
// exchange, so a failure leaves the record as it was. An unreadable packet total is stored as 0
// and the call still returns 1.
int EthtoolGetStats(const ADAPTER* adapter, TV_VTRL_STATISTICS* stats) {
    DriverStats driver;
    if (!ExchangeStats(adapter, "EthtoolGetStats", driver)) return 0;
    stats->slots[4] = GetEthStatsXPackets(adapter->service_name, "RX packets:");
    stats->slots[3] = GetEthStatsXPackets(adapter->service_name, "TX packets:");
    StatsTargets targets;
    targets.stats = stats;
    FileDriverStats(MapOfDriver(adapter), targets, driver.names(), driver.data(), driver.count);
    return 1;
}

int EthtoolGetNicStatisticsV3(const ADAPTER* adapter, TV_GEN_STATISTICS* general,
                              TV_ETH_STATISTICS* ethernet) {
    DriverStats driver;
    if (!ExchangeStats(adapter, "EthtoolGetNicStatisticsV3", driver)) return 0;
    // Cleared only once the exchange has succeeded, so a failed call changes neither record.
    if (general != nullptr) general->mask = 0;
    if (ethernet != nullptr) ethernet->mask = 0;
    StatsTargets targets;
    targets.general = general;
    targets.ethernet = ethernet;
    FileDriverStats(MapOfFamily(adapter), targets, driver.names(), driver.data(), driver.count);
    if (general != nullptr) {
        u64* c = general->counters;  // record slot k is counters[k - 2]
        // Slots 8, 10 and 12 add up to slot 2, and 14, 16 and 18 to slot 3. With 100 unicast, 5
        // multicast and 2 broadcast packets sent, c[0] is 107. The 3 added to the mask marks both
        // totals.
        c[0] = c[6] + c[8] + c[10];
        c[1] = c[12] + c[14] + c[16];
        general->mask |= 3;
    }
    return 1;
}

int EthtoolGetNicStatistics64(const ADAPTER* adapter, TV_GEN_STATISTICS64* general,
                              TV_ETH_STATISTICS64* ethernet) {
    DriverStats driver;
    // The result is kept instead of returning at once, because the marking at the end has to run
    // after a failure too.
    const bool ok = ExchangeStats(adapter, "EthtoolGetNicStatistics64", driver);
    if (ok) {
        StatsTargets targets;
        targets.general64 = general;
        targets.ethernet64 = ethernet;
        FileDriverStats(MapOfFamily(adapter), targets, driver.names(), driver.data(), driver.count);
        if (general != nullptr) {
            u64* c = general->counters;
            // A total that the record already holds is kept, by the same rule as in Set64.
            if (c[0] == 0) c[0] = c[6] + c[8] + c[10];
            if (c[1] == 0) c[1] = c[12] + c[14] + c[16];
        }
        // %x takes an unsigned int, so on a 64-bit system just the low 32 bits of each address are
        // shown.
        LogMsg(TARVI_LOG_WARN, "pGenStatistics = 0x%x, pEthStatistics = 0x%x\r\n",
               static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(general)),
               static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(ethernet)));
        LogMsg(TARVI_LOG_WARN,
               "EthtoolGetNicStatistics64() size of pGenStatistics = 0x%x, pEthStatistics = 0x%x",
               static_cast<unsigned>(sizeof(TV_GEN_STATISTICS64)),
               static_cast<unsigned>(sizeof(TV_ETH_STATISTICS64)));
    }
    SetNicStatatistics64(general, ethernet, ok ? 0 : 1);
    return ok ? 1 : 0;
}
