// Statistics: each driver's names filed into the records, version gating, the version-3 masks
// and totals, the 64-bit all-ones marking, counts that change between requests, the legacy
// counter file, the versioned wrapper and the packet-count commands.
#include <linux/ethtool.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "access/device_ids.h"
#include "runtime/ethtool_stats.h"
#include "sim/driver.h"
#include "sim/machine.h"
#include "sim/net.h"
#include "support/log_capture.h"
#include "support/registry.h"

namespace {

using Strings = std::vector<std::string>;
using Counters = std::vector<std::pair<std::string, std::uint64_t>>;
// A name and the slot it files into. Two entries may carry the same slot, in which case their
// order in the table matters.
struct Named {
    const char* name;
    unsigned slot;
};

// The byte 0x5E repeated, so a memset with 0x5E gives each 64-bit counter this same value. A
// counter that still equals it after a call was not written.
constexpr std::uint64_t kSentinel = 0x5E5E5E5E5E5E5E5Eull;
// Serves both as the mark for a 64-bit counter that cannot be given and as the value of the valid
// field in the Ex record.
constexpr std::uint64_t kAllOnes = ~0ull;

// The adapter statistics slots each driver names, as the driver documentation lists them.
const std::vector<Named> kKr3 = {
    {"tx_octets", 1}, {"rx_octets", 2}, {"rx_align_errors", 5}, {"rx_fcs_errors", 6},
    {"tx_single_collisions", 7}, {"tx_mult_collisions", 8}, {"tx_deferred", 9},
    {"tx_late_collisions", 10}, {"tx_excessive_collisions", 11}, {"tx_mac_errors", 12},
    {"Rx_MAC_Errors", 13}, {"tx_carrier_sense_errors", 14}, {"rx_frame_too_long_errors", 15},
    {"rx_fragments", 16}, {"rx_ucast_packets", 17}, {"rx_mcast_packets", 18},
    {"rx_bcast_packets", 19}, {"rx_xon_pause_rcvd", 20}, {"rx_xoff_pause_rcvd", 21},
    {"rx_mac_ctrl_rcvd", 22}, {"rx_xoff_entered", 23}, {"rx_jabbers", 24},
    {"rx_undersize_packets", 25}, {"rx_in_length_errors", 26}, {"rx_out_length_errors", 27},
    {"rx_64_or_less_octet_packets", 28}, {"rx_65_to_127_octet_packets", 29},
    {"rx_128_to_255_octet_packets", 30}, {"rx_256_to_511_octet_packets", 31},
    {"rx_512_to_1023_octet_packets", 32}, {"rx_1024_to_1522_octet_packets", 33},
    {"rx_1523_to_2047_octet_packets", 34}, {"rx_2048_to_4095_octet_packets", 35},
    {"rx_4096_to_8191_octet_packets", 36}, {"rx_8192_to_9022_octet_packets", 37},
    {"tx_collisions", 38}, {"tx_xon_sent", 39}, {"tx_xoff_sent", 40}, {"tx_flow_control", 41},
    {"tx_collide_2times", 42}, {"tx_collide_3times", 43}, {"tx_collide_4times", 44},
    {"tx_collide_5times", 45}, {"tx_collide_6times", 46}, {"tx_collide_7times", 47},
    {"tx_collide_8times", 48}, {"tx_collide_9times", 49}, {"tx_collide_10times", 50},
    {"tx_collide_11times", 51}, {"tx_collide_12times", 52}, {"tx_collide_13times", 53},
    {"tx_collide_14times", 54}, {"tx_collide_15times", 55}, {"tx_ucast_packets", 56},
    {"tx_mcast_packets", 57}, {"tx_bcast_packets", 58}, {"tx_discards", 59}, {"tx_errors", 60},
    {"dma_writeq_full", 78}, {"dma_write_prioq_full", 79}, {"rxbds_empty", 80},
    {"rx_discards", 81}, {"rx_errors", 82}, {"rx_threshold_hit", 83}, {"dma_readq_full", 100},
    {"dma_read_prioq_full", 101}, {"tx_comp_queue_full", 102}, {"ring_set_send_prod_index", 103},
    {"ring_status_update", 104}, {"nic_irqs", 105}, {"nic_avoided_irqs", 106},
    {"nic_tx_threshold_hit", 107},
};
// Slot 15 has two names here, rx_oversize_packets and then Rx_Long_Length_Errors. Swapping them
// would change which value Feed expects in that slot.
const std::vector<Named> kVfx2 = {
    {"tx_bytes", 1}, {"rx_bytes", 2}, {"rx_align_errors", 5}, {"rx_crc_errors", 6},
    {"tx_single_collisions", 7}, {"tx_multi_collisions", 8}, {"tx_deferred", 9},
    {"tx_late_collisions", 10}, {"tx_excess_collisions", 11}, {"tx_mac_errors", 12},
    {"Rx_MAC_Errors", 13}, {"tx_carrier_errors", 14}, {"rx_oversize_packets", 15},
    {"Rx_Long_Length_Errors", 15}, {"rx_fragments", 16}, {"rx_ucast_packets", 17},
    {"rx_mcast_packets", 18}, {"rx_bcast_packets", 19}, {"rx_xon_frames", 20},
    {"rx_xoff_frames", 21}, {"rx_mac_ctrl_frames", 22}, {"rx_jabbers", 24},
    {"rx_undersize_packets", 25}, {"rx_64_byte_packets", 28}, {"rx_65_to_127_byte_packets", 29},
    {"rx_128_to_255_byte_packets", 30}, {"rx_256_to_511_byte_packets", 31},
    {"rx_512_to_1023_byte_packets", 32}, {"rx_1024_to_1522_byte_packets", 33},
    {"tx_xon_frames", 39}, {"tx_xoff_frames", 40}, {"tx_ucast_packets", 56},
    {"tx_mcast_packets", 57}, {"tx_bcast_packets", 58}, {"rx_discards", 81},
};
// This driver has one pause counter for each direction, filed in slots 21 and 40, so slots 20 and
// 39 must stay untouched. Slot 13 has no name here either.
const std::vector<Named> kVfx2x = {
    {"tx_bytes", 1}, {"rx_bytes", 2}, {"rx_align_errors", 5}, {"rx_crc_errors", 6},
    {"tx_single_collisions", 7}, {"tx_multi_collisions", 8}, {"tx_deferred", 9},
    {"tx_late_collisions", 10}, {"tx_excess_collisions", 11}, {"tx_mac_errors", 12},
    {"tx_carrier_errors", 14}, {"rx_oversize_packets", 15}, {"rx_fragments", 16},
    {"rx_ucast_packets", 17}, {"rx_mcast_packets", 18}, {"rx_bcast_packets", 19},
    {"rx_pause_frames", 21}, {"rx_mac_ctrl_frames", 22}, {"rx_jabbers", 24},
    {"rx_undersize_packets", 25}, {"tx_pause_frames", 40}, {"tx_ucast_packets", 56},
    {"tx_mcast_packets", 57}, {"tx_bcast_packets", 58}, {"rx_discards", 81},
};

// A driver's counters with distinct values, and the value each slot should then hold (the
// later of two names wins).
Counters Feed(const std::vector<Named>& names, std::vector<std::uint64_t>& expected) {
    Counters counters;
    // A record has 108 slots, 0 to 107. Those that no name claims keep the sentinel, so comparing
    // against this vector also catches writes to slots that should be left alone.
    expected.assign(108, kSentinel);
    for (size_t i = 0; i < names.size(); ++i) {
        // The base lies above 32 bits, so a value cut to 32 bits would show. The index separates
        // names that share a slot: in kVfx2 the two names of slot 15 have indexes 12 and 13 and
        // get the base plus 15012 and 15013, of which the second must remain.
        const std::uint64_t value = 0x1000000000ull + 1000 * names[i].slot + i;
        counters.emplace_back(names[i].name, value);
        expected[names[i].slot] = value;
    }
    return counters;
}

// Slot 0 is the version the caller asks for and is read by the collection. The other slots start
// as the sentinel, so a test can tell a written 0 from a slot that was skipped.
TV_VTRL_STATISTICS Record(std::uint64_t version) {
    TV_VTRL_STATISTICS r;
    for (auto& s : r.slots) s = kSentinel;
    r.slots[0] = version;
    return r;
}

// Tests keep two views of one adapter: the registry entry that the code under test reads, and
// eth0, the simulated interface behind it. Counters and failures set through eth0 between two
// calls are seen by the next call.
class Statistics : public RegistryTest {
protected:
    // The adapter of handle 1 on interface eth0, of the driver and family given.
    ADAPTER* Add(sim::Interface iface, const char* driver = "kr3", u32 family = NIC_TYPE_8311) {
        // The address is that of the interface held by the simulated network, not of the argument,
        // so later changes through eth0 reach the simulation. It must be taken again once the
        // interface has been removed.
        eth0 = &machine.net().add(std::move(iface));
        AddTo(tarvi.phy_list, {{"eth0", 1, driver, 3, 137}});
        // The head is the new adapter only while the list holds no other, which is why a test that
        // adds a second time clears the registry first.
        ADAPTER* a = tarvi.phy_list.head;
        a->adapter.nic_type = family;
        return a;
    }
    ADAPTER* AddKr3() { return Add(sim::Kr3("eth0", "00:10:18:aa:bb:cc")); }
    // Null until Add has run.
    sim::Interface* eth0 = nullptr;
};

// Runs each driver's whole table through a version-2 record and compares all 108 slots, then
// repeats with versions that get the short record. The packet counts in slots 3 and 4 do not come
// from the fed counters, so their expected values are set by hand.
TEST_F(Statistics, EachDriverMapFilesItsNamesIntoTheirSlots) {
    const struct {
        const char* driver;
        u32 family;
        const std::vector<Named>* names;
    } drivers[] = {{"kr3", NIC_TYPE_8311, &kKr3},
                   {"vfx2", NIC_TYPE_8364, &kVfx2},
                   {"vfx2x", NIC_TYPE_83620, &kVfx2x}};
    for (const auto& d : drivers) {
        SCOPED_TRACE(d.driver);
        // Both the registry and the interface are dropped, so that each driver starts with a
        // single eth0 and Add finds its adapter at the head of the list.
        support::ScopedRegistry::clear();
        machine.net().remove("eth0");
        ADAPTER* a = Add(sim::Kr3("eth0", "00:10:18:aa:bb:cc"), d.driver, d.family);
        std::vector<std::uint64_t> expected;
        eth0->ethtool.counters = Feed(*d.names, expected);
        // An unknown name must be passed over. Its value of 77 would show up in the slot
        // comparison if it were filed anywhere.
        eth0->ethtool.counters.emplace_back("no_such_counter", 77);
        expected[0] = 2;
        expected[3] = 0;  // the packet counts that ifconfig of today shows no longer
        expected[4] = 0;
        TV_VTRL_STATISTICS r = Record(2);
        ASSERT_EQ(EthtoolGetStats(a, &r), 1);
        for (unsigned slot = 0; slot < 108; ++slot) EXPECT_EQ(r.slots[slot], expected[slot]) << slot;
        // The two gaps are checked against the sentinel itself and not against the expected
        // vector, so a table entry wrongly placed in 61 to 77 or 84 to 99 fails here even though
        // the loop above would accept it.
        for (unsigned slot = 61; slot <= 77; ++slot) EXPECT_EQ(r.slots[slot], kSentinel) << slot;
        for (unsigned slot = 84; slot <= 99; ++slot) EXPECT_EQ(r.slots[slot], kSentinel) << slot;

        // A version-1 record (or any but 2) takes slots 1 to 15 only.
        for (std::uint64_t version : {1ull, 3ull}) {
            TV_VTRL_STATISTICS v1 = Record(version);
            ASSERT_EQ(EthtoolGetStats(a, &v1), 1);
            for (unsigned slot = 1; slot < 16; ++slot) EXPECT_EQ(v1.slots[slot], expected[slot]);
            for (unsigned slot = 16; slot < 108; ++slot) EXPECT_EQ(v1.slots[slot], kSentinel);
        }
    }
    // Another driver: only the packet counts.
    tarvi.phy_list.head->driver_name[0] = 'x';
    // The adapter left over from the last round is now called "xfx2x", which matches no driver.
    // The call still succeeds: slot 3 gets its 0 from the packet-count path, while slot 1, which
    // needs a name map, keeps the sentinel.
    TV_VTRL_STATISTICS other = Record(2);
    ASSERT_EQ(EthtoolGetStats(tarvi.phy_list.head, &other), 1);
    EXPECT_EQ(other.slots[1], kSentinel);
    EXPECT_EQ(other.slots[3], 0u);
}

// The kernel returns names in fixed fields of 32 bytes. "rx_octets" with 23 more characters fills
// the field exactly, and "tx_mac_errors" with 30 more is 43 long and gets cut. Neither may match
// on its beginning alone, so slots 2 and 12 stay untouched, and reading the unterminated field
// must stop at 32 bytes.
TEST_F(Statistics, NamesMatchInAnyCaseWithinTheirFieldAndTheLaterOfTwoWins) {
    ADAPTER* a = AddKr3();
    eth0->ethtool.counters = {
        {"TX_OCTETS", 5},
        {"Rx_Fcs_Errors", 6},
        {"tx_octets", 7},                            // the same slot again: the later wins
        {"rx_octets" + std::string(23, 'x'), 8},     // 32 bytes, no terminator in the reply
        {"tx_mac_errors" + std::string(30, 'y'), 9},  // cut to 32 by the kernel
    };
    TV_VTRL_STATISTICS r = Record(1);
    ASSERT_EQ(EthtoolGetStats(a, &r), 1);
    EXPECT_EQ(r.slots[1], 7u);
    EXPECT_EQ(r.slots[6], 6u);
    EXPECT_EQ(r.slots[2], kSentinel);
    EXPECT_EQ(r.slots[12], kSentinel);

    eth0->ethtool.counters.clear();
    r = Record(2);
    ASSERT_EQ(EthtoolGetStats(a, &r), 1) << "no counters: only the packet counts";
    EXPECT_EQ(r.slots[1], kSentinel);
    EXPECT_EQ(r.slots[4], 0u);
}

// The driver may lose counters between the requests of one exchange. Names and values are paired
// by position, so only positions present in every reply can be used: with 10 announced, 8 values
// and 6 names, the first 6 are filed and the other slots keep the sentinel.
TEST_F(Statistics, TheCountIsTheSmallestOfTheThreeReplies) {
    ADAPTER* a = AddKr3();
    // The first ten names file into slots 1, 2 and 5 to 12, all below 16, so a version-1 record is
    // enough to see them.
    const std::vector<Named> first(kKr3.begin(), kKr3.begin() + 10);
    std::vector<std::uint64_t> expected;
    eth0->ethtool.counters = Feed(first, expected);
    eth0->ethtool.counters_shrink = {8, 6};  // before GSTATS, then before GSTRINGS
    TV_VTRL_STATISTICS r = Record(1);
    ASSERT_EQ(EthtoolGetStats(a, &r), 1);
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(r.slots[first[i].slot], i < 6 ? expected[first[i].slot] : kSentinel) << i;
    }

    // Feed again, because the first exchange shrank the interface's own counter list.
    eth0->ethtool.counters = Feed(first, expected);
    eth0->ethtool.counters_shrink = {7};  // the values' reply is the shortest
    r = Record(1);
    ASSERT_EQ(EthtoolGetStats(a, &r), 1);
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(r.slots[first[i].slot], i < 7 ? expected[first[i].slot] : kSentinel) << i;
    }
}

// The count is checked right after the first reply. A trace that holds GDRVINFO alone shows that
// neither values nor names were asked for, and the untouched slot 2 shows that the record was left
// alone.
TEST_F(Statistics, ADriverClaimingTooManyCountersFailsBeforeAnythingIsAllocated) {
    ADAPTER* a = AddKr3();
    eth0->ethtool.counters.assign(ETHTOOL_MAX_STATS + 1, {"rx_octets", 1});
    TV_VTRL_STATISTICS r = Record(1);
    machine.clear_trace();
    EXPECT_EQ(EthtoolGetStats(a, &r), 0);
    EXPECT_EQ(machine.trace_of("ioctl"), Strings{"ETHTOOL_GDRVINFO eth0"});
    EXPECT_EQ(r.slots[2], kSentinel);

    // Exactly the maximum is still accepted, so the limit is inclusive. All the entries have the
    // same name and value, so slot 2 ends up as 1.
    eth0->ethtool.counters.resize(ETHTOOL_MAX_STATS);
    EXPECT_EQ(EthtoolGetStats(a, &r), 1);
    EXPECT_EQ(r.slots[2], 1u);
}

// Each of the three requests is tried on eth0 first and then on peth0. The name that answered is
// not remembered for the next request, hence six ioctls for one exchange.
TEST_F(Statistics, EveryRequestOfTheExchangeGoesThroughThePName) {
    ADAPTER* a = AddKr3();
    eth0->answers_on_p_name = true;
    eth0->ethtool.counters = {{"rx_octets", 42}};
    TV_VTRL_STATISTICS r = Record(1);
    machine.clear_trace();
    ASSERT_EQ(EthtoolGetStats(a, &r), 1);
    EXPECT_EQ(machine.trace_of("ioctl"),
              (Strings{"ETHTOOL_GDRVINFO eth0", "ETHTOOL_GDRVINFO peth0", "ETHTOOL_GSTATS eth0",
                       "ETHTOOL_GSTATS peth0", "ETHTOOL_GSTRINGS eth0", "ETHTOOL_GSTRINGS peth0"}));
    EXPECT_EQ(r.slots[2], 42u);

    for (const char* failing : {"ETHTOOL_GDRVINFO", "ETHTOOL_GSTATS", "ETHTOOL_GSTRINGS"}) {
        SCOPED_TRACE(failing);
        // Assigning replaces the failure of the previous round, so just one request fails at a
        // time. The message names peth0 because that is the last name tried.
        eth0->fail = {{failing, EIO}};
        LogCapture log;
        r = Record(1);
        EXPECT_EQ(EthtoolGetStats(a, &r), 0);
        EXPECT_TRUE(log.has(std::string("EthtoolGetStats() ioctl() peth0 ") + failing + " failed!"));
        EXPECT_EQ(r.slots[2], kSentinel);
        // Slot 3 would be 0 if the packet counts had been collected, so this also shows that they
        // are fetched only after the exchange has succeeded.
        EXPECT_EQ(r.slots[3], kSentinel) << "a failed exchange writes nothing";
    }
    machine.inject("socket", EMFILE);
    EXPECT_EQ(EthtoolGetStats(a, &r), 0);
}

// Slots 4 and 3 are read from the text of two ifconfig commands, RX first, and not from the
// ethtool counters. The old output style has the "RX packets:" key the parser looks for; without
// the key the count is 0 and the call still succeeds.
TEST_F(Statistics, PacketCountsComeFromTheIfconfigCommands) {
    ADAPTER* a = AddKr3();
    eth0->stats.rx_packets = 1234;
    eth0->stats.tx_packets = 56;
    machine.net().set_ifconfig_style(sim::IfconfigStyle::Old);
    TV_VTRL_STATISTICS r = Record(1);
    machine.clear_trace();
    ASSERT_EQ(EthtoolGetStats(a, &r), 1);
    EXPECT_EQ(machine.commands(), (Strings{"ifconfig eth0 | grep \"RX packets:\"",
                                           "ifconfig eth0 | grep \"TX packets:\""}));
    EXPECT_EQ(r.slots[4], 1234u);
    EXPECT_EQ(r.slots[3], 56u);

    machine.net().set_ifconfig_style(sim::IfconfigStyle::New);
    r = Record(1);
    ASSERT_EQ(EthtoolGetStats(a, &r), 1);
    EXPECT_EQ(r.slots[4], 0u) << "today's style prints no \"RX packets:\"";

    machine.clear_trace();
    // The name becomes part of a shell command line, where a semicolon would start another command
    // and a leading dash would be read as an option. Such names give 0 without any command being
    // run.
    EXPECT_EQ(GetEthStatsXPackets("eth0;reboot", "RX packets:"), 0u);
    EXPECT_EQ(GetEthStatsXPackets("-eth0", "RX packets:"), 0u);
    EXPECT_EQ(machine.commands(), Strings{}) << "no command for a name that is not plain";

    // The number right after the key is read with its base taken from the prefix, so 0x1F is 31
    // and 017 is octal 15, and reading stops at the first character that is no digit. A missing
    // key or missing digits give 0, and a number too large for 64 bits gives the largest value.
    const struct {
        const char* output;
        const char* key;
        std::uint64_t count;
    } outputs[] = {
        {"          RX packets:987 errors:0 dropped:0\n", "RX packets:", 987},
        {"          TX packets:0x1F errors:0\n", "TX packets:", 31},
        {"          TX packets:017 errors:0\n", "TX packets:", 15},
        {"RX packets:", "RX packets:", 0},
        {"RX packets 12  bytes 3 (3.0 B)\n", "RX packets:", 0},
        {"", "TX packets:", 0},
        {"RX packets:99999999999999999999999999", "RX packets:", 0xFFFFFFFFFFFFFFFFull},
    };
    for (const auto& o : outputs) {
        EXPECT_EQ(ParseEthStatsXPackets(o.output, o.key), o.count) << o.output;
    }
}

// Conditions are added one after another, so the later results also show which check comes first.
TEST_F(Statistics, TheAdapterStatisticsApiChecksItsAdapter) {
    ADAPTER* a = AddKr3();
    eth0->ethtool.counters = {{"rx_octets", 3}};
    TV_VTRL_STATISTICS r = Record(2);
    EXPECT_EQ(TarviGetVTRLNicStatistics(1, nullptr), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(TarviGetVTRLNicStatistics(2, &r), TARVI_INVALID_HANDLE);
    ASSERT_EQ(TarviGetVTRLNicStatistics(1, &r), TARVI_OK);
    EXPECT_EQ(r.slots[2], 3u);
    eth0->fail = {{"ETHTOOL_GSTATS", EIO}};
    EXPECT_EQ(TarviGetVTRLNicStatistics(1, &r), TARVI_NOT_SUPPORTED_NIC);
    // The GSTATS failure is still set, yet the result is now the missing driver, so this flag is
    // tested before any exchange is tried.
    a->nic_flags |= NIC_FLAG_DRIVER_NOT_INSTALLED;
    EXPECT_EQ(TarviGetVTRLNicStatistics(1, &r), TARVI_DRIVER_NOT_INSTALLED);
    a->nic_flags = 0;
    // The adapter is still of family NIC_TYPE_8311, with which the vfx2 name does not go. This too
    // is found before the exchange, since the failure set above would otherwise give a different
    // result.
    std::snprintf(a->driver_name, sizeof a->driver_name, "vfx2");
    EXPECT_EQ(TarviGetVTRLNicStatistics(1, &r), TARVI_NOT_SUPPORTED_DRV);
    // A reference count of 0 means the library is not initialised, and that outranks the driver
    // mismatch still in place. The count is put back afterwards.
    tarvi.refcnt = 0;
    EXPECT_EQ(TarviGetVTRLNicStatistics(1, &r), TARVI_TARVI_NOT_INITIALIZED);
    tarvi.refcnt = 1;
}

TEST_F(Statistics, TheLegacyDriversCounterFileFillsAVersionOneRecord) {
    ADAPTER* a = Add(sim::Legacy8311("eth0", "00:10:18:aa:bb:cc"), "vtc8311");
    a->driver_major = 7;
    a->driver_minor = 4;
    TV_VTRL_STATISTICS r = Record(1);
    EXPECT_EQ(TarviGetVTRLNicStatistics(1, &r), TARVI_NOT_SUPPORTED_NIC) << "no counter file";

    // Each value is 1000 plus its slot, written in several ways: 0x3eb is 1003, octal 01754 is
    // 1004, and "1014\textra" must be read up to the tab. Names differ in case from one another.
    // Rx_Fragments has no place in a version-1 record, so its 99 must not reach slot 16. The raw
    // text adds a name without a value, a line with only a tab and one of over 1100 characters,
    // none of which may disturb slots 1 and 2.
    machine.drivers().publish_legacy_info(
        "eth0",
        {{"Tx_Bytes", "1001"}, {"RX_BYTES", "1002"}, {"tx_packets", "0x3eb"}, {"Rx_Packets", "01754"},
         {"Rx_Align_Errors", "1005"}, {"Rx_CRC_Errors", "1006"}, {"Tx_Single_Coll_Ok", "1007"},
         {"Tx_Multi_Coll_Ok", "1008"}, {"Tx_Deferred_Ok", "1009"}, {"Tx_Abort_Late_Coll", "1010"},
         {"Tx_Abort_Excess_Coll", "1011"}, {"Tx_MAC_Errors", "1012"}, {"Rx_MAC_Errors", "1013"},
         {"Tx_Carrier_Errors", "1014\textra"}, {"Rx_Long_Length_Errors", "1015"},
         {"Rx_Fragments", "99"}},
        "Tx_Bytes\n\t\n" + std::string(1100, 'z') + "\tRx_Bytes\n");
    ASSERT_EQ(TarviGetVTRLNicStatistics(1, &r), TARVI_OK);
    for (unsigned slot = 1; slot <= 15; ++slot) EXPECT_EQ(r.slots[slot], 1000u + slot) << slot;
    for (unsigned slot = 16; slot < 108; ++slot) EXPECT_EQ(r.slots[slot], kSentinel) << slot;

    // Version 2 is refused before anything is written, although the counter file is present and
    // has just been read successfully.
    TV_VTRL_STATISTICS v2 = Record(2);
    EXPECT_EQ(TarviGetVTRLNicStatistics(1, &v2), TARVI_UNSUPPORTED_VERSION);
    EXPECT_EQ(v2.slots[1], kSentinel);

    // The Ex call needs a version-2 record inside, whatever its own version is, so it cannot be
    // served from the counter file. The valid field stays at its initial 0.
    TV_VTRL_STATISTICS_EX ex{};
    ex.version = 1;
    EXPECT_EQ(TarviGetVTRLNicStatisticsEx(1, &ex), TARVI_UNSUPPORTED_VERSION)
        << "the counter file fills version 1 only";
    EXPECT_EQ(ex.valid, 0u);
}

// The wrapper's own version and that of the record inside are separate: 1 and 2 are both accepted
// outside, and slot 0 inside becomes 2 either way.
TEST_F(Statistics, TheExWrapperFillsVersionTwoAndMarksItValid) {
    ADAPTER* a = AddKr3();
    eth0->ethtool.counters = {{"rx_octets", 3}, {"nic_irqs", 4}};
    TV_VTRL_STATISTICS_EX ex;
    // Slot 70 lies in a gap no driver fills. Finding the sentinel there afterwards shows that the
    // wrapper does not clear the caller's record first.
    std::memset(&ex, 0x5E, sizeof ex);
    for (std::uint64_t version : {1ull, 2ull}) {
        ex.version = version;
        // Reset in each round, so the all-ones value checked below must come from this call and
        // not from the one before.
        ex.valid = 0;
        ASSERT_EQ(TarviGetVTRLNicStatisticsEx(1, &ex), TARVI_OK);
        EXPECT_EQ(ex.statistics.slots[0], 2u);
        EXPECT_EQ(ex.statistics.slots[105], 4u) << "an extended slot";
        EXPECT_EQ(ex.statistics.slots[70], kSentinel);
        EXPECT_EQ(ex.valid, kAllOnes);
    }
    ex.version = 3;
    EXPECT_EQ(TarviGetVTRLNicStatisticsEx(1, &ex), TARVI_UNSUPPORTED_VERSION);
    EXPECT_EQ(TarviGetVTRLNicStatisticsEx(1, nullptr), TARVI_INVALID_PARAMETER);
    ex.version = 2;
    // Vendor and device id together identify this chip. The family is still a supported one, so
    // the refusal comes from the ids alone.
    a->device_id = DEVICE_ID_8316;
    a->vendor_id = TARVI_VENDOR_ID;
    EXPECT_EQ(TarviGetVTRLNicStatisticsEx(1, &ex), TARVI_NOT_SUPPORTED_NIC) << "the 10/100 chip";
    // With another device id the family becomes the only reason for the same result. It is
    // restored before the flag is set, so each of the last three calls has a single cause.
    a->device_id = 0x1681;
    a->adapter.nic_type = NIC_TYPE_UNSUPPORTED;
    EXPECT_EQ(TarviGetVTRLNicStatisticsEx(1, &ex), TARVI_NOT_SUPPORTED_NIC);
    a->adapter.nic_type = NIC_TYPE_8311;
    a->nic_flags |= NIC_FLAG_DRIVER_NOT_INSTALLED;
    EXPECT_EQ(TarviGetVTRLNicStatisticsEx(1, &ex), TARVI_DRIVER_NOT_INSTALLED);
}

// The memset covers the mask as well, so a mask that was not built from nothing would show stray
// bits. The version has to be set after it.
TV_GEN_STATISTICS General(u32 version = 1) {
    TV_GEN_STATISTICS g;
    std::memset(&g, 0x5E, sizeof g);
    g.version = version;
    return g;
}
TV_ETH_STATISTICS Ethernet(u32 version = 1) {
    TV_ETH_STATISTICS e;
    std::memset(&e, 0x5E, sizeof e);
    e.version = version;
    return e;
}
// Builds the expected mask from bit numbers, so {0, 1} gives 3. The shifted one is 64 bits wide;
// bit numbers must stay below 64.
std::uint64_t Bits(std::initializer_list<unsigned> bits) {
    std::uint64_t m = 0;
    for (unsigned b : bits) m |= 1ull << b;
    return m;
}

// Bit k of the mask stands for counters[k]. General counters are fed the value k + 2 and Ethernet
// ones 102 + k, so tx_errors with 4 belongs in counters[2] under bit 2, and tx_late_collisions
// with 111 in counters[9] under bit 9. Bits 0 and 1 are the transmit and receive totals, here 8 +
// 10 + 12 = 30 and 14 + 16 + 18 = 48.
TEST_F(Statistics, VersionThreeRecordsCarryAMaskOfWhatTheDriverGave) {
    AddKr3();
    eth0->ethtool.counters = {
        {"tx_errors", 4},          {"rx_errors", 5},          {"tx_ucast_packets", 8},
        {"tx_mcast_packets", 10},  {"tx_bcast_packets", 12},  {"rx_ucast_packets", 14},
        {"rx_mcast_packets", 16},  {"rx_bcast_packets", 18},  {"rx_crc_errors", 19},
        {"rx_discards", 21},       {"rx_bytes", 22},          {"tx_bytes", 23},
        {"rx_align_errors", 102},  {"tx_single_collisions", 103}, {"tx_mult_collisions", 104},
        {"tx_deferred", 105},      {"tx_excessive_collisions", 106},
        {"tx_carrier_sense_errors", 110}, {"tx_late_collisions", 111},
    };
    TV_GEN_STATISTICS g = General();
    TV_ETH_STATISTICS e = Ethernet();
    machine.clear_trace();
    ASSERT_EQ(TarviGetNicStatisticsV3(1, &g, &e), TARVI_OK);
    // Three requests for the general record and three more for the Ethernet one.
    EXPECT_EQ(machine.trace_of("ioctl").size(), 6u) << "one exchange per record";
    EXPECT_EQ(g.mask, Bits({0, 1, 2, 3, 6, 8, 10, 12, 14, 16, 17, 19}));
    for (unsigned slot : {4u, 5u, 8u, 10u, 12u, 14u, 16u, 18u, 19u, 21u}) {
        EXPECT_EQ(g.counters[slot - 2], slot) << slot;
    }
    EXPECT_EQ(g.counters[0], 8u + 10 + 12);
    EXPECT_EQ(g.counters[1], 14u + 16 + 18);
    EXPECT_EQ(g.counters[20], kSentinel) << "kr3 reports no byte counts here";
    EXPECT_EQ(g.counters[4], kSentinel);
    EXPECT_EQ(e.mask, Bits({0, 1, 2, 3, 4, 8, 9}));
    for (unsigned slot : {2u, 3u, 4u, 5u, 6u, 10u, 11u}) EXPECT_EQ(e.counters[slot - 2], 100u + slot);
    EXPECT_EQ(e.counters[5], kSentinel);

    // Families 4 and 5 name the collisions differently and give the byte counts.
    tarvi.phy_list.head->adapter.nic_type = NIC_TYPE_83620;
    // Only the family was changed and the driver name is still kr3, so the family selects the
    // names. The old names remain in the list with 104, 106 and 110, and the new ones carry 204,
    // 206 and 210, so the value shows which was read. The general mask loses bits 2 and 3 and
    // gains 20 and 21.
    eth0->ethtool.counters.push_back({"tx_multi_collisions", 204});
    eth0->ethtool.counters.push_back({"tx_excess_collisions", 206});
    eth0->ethtool.counters.push_back({"tx_carrier_errors", 210});
    g = General();
    e = Ethernet();
    ASSERT_EQ(TarviGetNicStatisticsV3(1, &g, &e), TARVI_OK);
    EXPECT_EQ(g.mask, Bits({0, 1, 6, 8, 10, 12, 14, 16, 17, 19, 20, 21}));
    EXPECT_EQ(g.counters[21], 23u);
    EXPECT_EQ(e.mask, Bits({0, 1, 2, 3, 4, 8, 9}));
    EXPECT_EQ(e.counters[2], 204u);
    EXPECT_EQ(e.counters[4], 206u);
    EXPECT_EQ(e.counters[8], 210u);

    // Another family: only the totals, of whatever the slots hold.
    tarvi.phy_list.head->adapter.nic_type = NIC_TYPE_UNSUPPORTED;
    g = General();
    ASSERT_EQ(TarviGetNicStatisticsV3(1, &g, &e), TARVI_OK);
    EXPECT_EQ(g.mask, 3u);
    // No name was filed, so the total adds three untouched sentinels. The sum exceeds 64 bits and
    // wraps, as the unsigned product here does.
    EXPECT_EQ(g.counters[0], kSentinel * 3);
}

// The work runs in the order general check, general collection, Ethernet check, Ethernet
// collection. A bad Ethernet version is therefore reported with the general record already filled,
// while a bad general version stops the call before the Ethernet record is touched.
TEST_F(Statistics, VersionThreeChecksEachRecordBeforeItsCollection) {
    AddKr3();
    eth0->ethtool.counters = {{"rx_ucast_packets", 9}, {"rx_align_errors", 1}};
    TV_GEN_STATISTICS g = General();
    TV_ETH_STATISTICS e = Ethernet(2);
    EXPECT_EQ(TarviGetNicStatisticsV3(1, &g, &e), TARVI_UNSUPPORTED_VERSION);
    EXPECT_EQ(g.counters[12], 9u) << "the general record is filled first";
    EXPECT_EQ(e.counters[0], kSentinel);
    g = General(2);
    e = Ethernet();
    EXPECT_EQ(TarviGetNicStatisticsV3(1, &g, &e), TARVI_UNSUPPORTED_VERSION);
    EXPECT_EQ(e.counters[0], kSentinel);
    EXPECT_EQ(TarviGetNicStatisticsV3(1, nullptr, &e), TARVI_INVALID_PARAMETER);
    // The general record still has the bad version 2 here, so the null check comes before the
    // version checks.
    EXPECT_EQ(TarviGetNicStatisticsV3(1, &g, nullptr), TARVI_INVALID_PARAMETER);
    g = General();
    eth0->fail = {{"ETHTOOL_GDRVINFO", EIO}};
    EXPECT_EQ(TarviGetNicStatisticsV3(1, &g, &e), TARVI_NOT_SUPPORTED_NIC);
    EXPECT_EQ(TarviGetNicStatisticsV3(5, &g, &e), TARVI_INVALID_HANDLE);
    // Handle 5 was unknown a moment ago; now it exists in the auxiliary list only. The failure is
    // cleared so that the exchange can succeed.
    AddTo(tarvi.aux_list, {{"eth0", 5}});
    eth0->fail.clear();
    EXPECT_EQ(TarviGetNicStatisticsV3(5, &g, &e), TARVI_OK) << "the auxiliary list is searched";
}

TEST_F(Statistics, SixtyFourBitCountersTheDriverCannotGiveAreAllOnes) {
    AddKr3();
    // Indexes that a successful collection may fill, with 0 and 1 being the totals. The rest of
    // the 19 general and 10 Ethernet counters must come back as all ones.
    const std::set<unsigned> fillable_general = {0, 1, 6, 8, 10, 12, 14, 16, 17};
    const std::set<unsigned> fillable_ethernet = {0, 1, 2, 3, 4, 8, 9};

    // A failed collection: every counter that was 0 becomes all ones.
    eth0->fail = {{"ETHTOOL_GDRVINFO", EIO}};
    // In these records 0 means "not filled yet", so they start zeroed and not with the sentinel.
    // The 66 and 55 stand for values the caller already had, which must survive even a failed
    // collection. The call itself still returns TARVI_OK.
    TV_GEN_STATISTICS64 g{};
    TV_ETH_STATISTICS64 e{};
    g.counters[6] = 66;
    e.counters[5] = 55;
    ASSERT_EQ(TarviGetNicStatistics64Ex(1, &g, &e), TARVI_OK);
    for (unsigned k = 0; k < 19; ++k) EXPECT_EQ(g.counters[k], k == 6 ? 66u : kAllOnes) << k;
    for (unsigned k = 0; k < 10; ++k) EXPECT_EQ(e.counters[k], k == 5 ? 55u : kAllOnes) << k;

    // A successful one: the counters no driver fills are all ones, a fillable one the driver did
    // not report stays 0, and a counter that held a value keeps it.
    eth0->fail.clear();
    eth0->ethtool.counters = {{"tx_ucast_packets", 1}, {"tx_mcast_packets", 2},
                              {"tx_bcast_packets", 3}, {"rx_ucast_packets", 4},
                              {"rx_crc_errors", 5},    {"tx_mult_collisions", 6},
                              {"tx_late_collisions", 7}, {"tx_errors", 8}};
    // Without this reset the all-ones marks of the failed call would count as values already held
    // and nothing would be filled.
    g = {};
    e = {};
    // The driver offers 2 for this counter, but the 20 stays and also enters the total: 1 + 20 + 3
    // = 24.
    g.counters[8] = 20;
    ASSERT_EQ(TarviGetNicStatistics64Ex(1, &g, &e), TARVI_OK);
    EXPECT_EQ(g.counters[6], 1u);
    EXPECT_EQ(g.counters[8], 20u) << "not overwritten";
    EXPECT_EQ(g.counters[10], 3u);
    EXPECT_EQ(g.counters[12], 4u);
    EXPECT_EQ(g.counters[14], 0u) << "fillable, not reported";
    EXPECT_EQ(g.counters[17], 5u);
    EXPECT_EQ(g.counters[0], 1u + 20 + 3);
    EXPECT_EQ(g.counters[1], 4u);
    // tx_errors was fed with 8 but has no place among the fillable counters, so counters[2] must
    // be all ones like the others outside the set.
    for (unsigned k = 0; k < 19; ++k) {
        if (fillable_general.count(k) == 0) {
            EXPECT_EQ(g.counters[k], kAllOnes) << k;
        }
    }
    EXPECT_EQ(e.counters[2], 6u);
    EXPECT_EQ(e.counters[9], 7u);
    EXPECT_EQ(e.counters[0], 0u);
    for (unsigned k = 0; k < 10; ++k) {
        if (fillable_ethernet.count(k) == 0) {
            EXPECT_EQ(e.counters[k], kAllOnes) << k;
        }
    }
    g.counters[0] = 9;
    ASSERT_EQ(TarviGetNicStatistics64Ex(1, &g, &e), TARVI_OK);
    EXPECT_EQ(g.counters[0], 9u) << "a total is made only while 0";

    // Both 64-bit maps fed their whole lists: every fillable counter from its own name.
    const struct {
        // Each general value equals its index and each Ethernet value is 100 plus its index, so a
        // name filed in the wrong place is seen at once. The two lists differ only in the names
        // for multiple collisions, excessive collisions and carrier errors.
        u32 family;
        Counters counters;
    } maps[] = {
        {NIC_TYPE_8311,
         {{"tx_ucast_packets", 6}, {"tx_mcast_packets", 8}, {"tx_bcast_packets", 10},
          {"rx_ucast_packets", 12}, {"rx_mcast_packets", 14}, {"rx_bcast_packets", 16},
          {"rx_crc_errors", 17}, {"rx_align_errors", 100}, {"tx_single_collisions", 101},
          {"tx_mult_collisions", 102}, {"tx_deferred", 103}, {"tx_excessive_collisions", 104},
          {"tx_carrier_sense_errors", 108}, {"tx_late_collisions", 109}}},
        {NIC_TYPE_8364,
         {{"tx_ucast_packets", 6}, {"tx_mcast_packets", 8}, {"tx_bcast_packets", 10},
          {"rx_ucast_packets", 12}, {"rx_mcast_packets", 14}, {"rx_bcast_packets", 16},
          {"rx_crc_errors", 17}, {"rx_align_errors", 100}, {"tx_single_collisions", 101},
          {"tx_multi_collisions", 102}, {"tx_deferred", 103}, {"tx_excess_collisions", 104},
          {"tx_carrier_errors", 108}, {"tx_late_collisions", 109}}},
    };
    for (const auto& m : maps) {
        SCOPED_TRACE(m.family);
        tarvi.phy_list.head->adapter.nic_type = m.family;
        eth0->ethtool.counters = m.counters;
        // Both records are zeroed for each family, since counters kept from the previous round
        // would hide a name that the second map fails to file.
        g = {};
        e = {};
        ASSERT_EQ(TarviGetNicStatistics64Ex(1, &g, &e), TARVI_OK);
        for (unsigned k : {6u, 8u, 10u, 12u, 14u, 16u, 17u}) EXPECT_EQ(g.counters[k], k) << k;
        EXPECT_EQ(g.counters[0], 6u + 8 + 10);
        EXPECT_EQ(g.counters[1], 12u + 14 + 16);
        for (unsigned k : {0u, 1u, 2u, 3u, 4u, 8u, 9u}) EXPECT_EQ(e.counters[k], 100u + k) << k;
    }

    EXPECT_EQ(TarviGetNicStatistics64Ex(1, nullptr, &e), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(TarviGetNicStatistics64Ex(1, &g, nullptr), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(TarviGetNicStatistics64Ex(4, &g, &e), TARVI_INVALID_HANDLE);
}

}  // namespace
