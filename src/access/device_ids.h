// The maker's PCI device identifiers that the library sorts adapters by. They are kept here once,
// so that the chip predicates, the PCI completion and the simulated adapter catalogue of the test
// machine all name the same values.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "frame/types.h"

// The 10/100 chip that the family 2 code handles beside the gigabit parts: its own identifier
// first, then its second identifier.
inline constexpr u16 DEVICE_ID_8316 = 0x1316;
inline constexpr u16 DEVICE_ID_8316_2 = 0x1317;
inline constexpr std::array<u16, 2> DEVICE_IDS_10_100 = {DEVICE_ID_8316, DEVICE_ID_8316_2};

// Every fast-Ethernet part, the two 10/100 identifiers among them.
inline constexpr std::array<u16, 12> DEVICE_IDS_FAST_ETHERNET = {
    DEVICE_ID_8316, DEVICE_ID_8316_2, 0x1340, 0x1341, 0x1342, 0x1343,
    0x1350,         0x1351,           0x1352, 0x1353, 0x1354, 0x1355,
};

// The two bond-outs of the 0x8336 chip that carry the branded management firmware.
inline constexpr u16 DEVICE_ID_8322 = 0x1322;
inline constexpr u16 DEVICE_ID_8336 = 0x1336;

// Identifiers that may run ASF management firmware, by chip group: A for the 0x8359/0x8381
// chips, B for 0x83686, C for 0x83697, D for 0x83664.
inline constexpr std::array<u16, 2> DEVICE_IDS_ASF_GROUP_A = {0x1359, 0x1381};
inline constexpr std::array<u16, 1> DEVICE_IDS_ASF_GROUP_B = {0x1686};
inline constexpr std::array<u16, 2> DEVICE_IDS_ASF_GROUP_C = {0x1697, 0x1698};
inline constexpr std::array<u16, 2> DEVICE_IDS_ASF_GROUP_D = {0x1664, 0x1665};

// Parts whose revision register reads differently from the revision they report.
inline constexpr u16 DEVICE_ID_FIXUP_D0 = 0x1349;
inline constexpr u16 DEVICE_ID_FIXUP_D1 = 0x134A;
inline constexpr u16 DEVICE_ID_FIXUP_D2 = 0x1313;

// Family 4 parts on a conventional PCI (PCI-X) bus.
inline constexpr std::array<u16, 2> DEVICE_IDS_NON_PCIE_FAMILY4 = {0x1364, 0x1365};

// The maker's own devices that are not managed network adapters; the PCI completion drops them.
inline constexpr std::array<u16, 4> DEVICE_IDS_EXCLUDED = {0x13F0, 0x13F1, 0x13F2, 0x13F3};

// Family 5 chip generations, by the device identifier that chip_rev_id carries in bits 31-16.
// The tables are disjoint; M1x is M1 and M1_5 together.
inline constexpr std::array<u16, 1> DEVICE_IDS_M1 = {0x1650};
inline constexpr std::array<u16, 2> DEVICE_IDS_M1_5 = {0x1651, 0x1652};
inline constexpr std::array<u16, 4> DEVICE_IDS_M2 = {0x16A1, 0x16A2, 0x16A3, 0x16A4};
inline constexpr std::array<u16, 11> DEVICE_IDS_M3 = {0x16B0, 0x16B1, 0x16B2, 0x16B3,
                                                      0x16B4, 0x16B5, 0x16B6, 0x16B7,
                                                      0x16B8, 0x16B9, 0x16BA};

// Family 5 devices by the virtual-function limits of their ports: a 10G/1G device whose odd
// functions sit on a gigabit port, three four-port devices that run two or four ports, and a
// 10G device. The 10G/1G device also keeps storage-free partitions for functions 2, 3, 6 and 7.
inline constexpr u16 DEVICE_ID_SRIOV_10G_1G = DEVICE_IDS_M2[1];
inline constexpr std::array<u16, 3> DEVICE_IDS_SRIOV_FOUR_PORT = {
    DEVICE_IDS_M3[4], DEVICE_IDS_M3[5], DEVICE_IDS_M3[6]};
inline constexpr u16 DEVICE_ID_SRIOV_10G = DEVICE_IDS_M2[0];

// The family 5 chips whose driver parameters the library lists: those of every generation.
inline constexpr auto DEVICE_IDS_FAMILY5_PARAMS = [] {
    std::array<u16, DEVICE_IDS_M1.size() + DEVICE_IDS_M1_5.size() + DEVICE_IDS_M2.size() +
                        DEVICE_IDS_M3.size()>
        all{};
    size_t at = 0;
    for (std::span<const u16> ids : {std::span<const u16>(DEVICE_IDS_M1),
                                     std::span<const u16>(DEVICE_IDS_M1_5),
                                     std::span<const u16>(DEVICE_IDS_M2),
                                     std::span<const u16>(DEVICE_IDS_M3)}) {
        for (u16 id : ids) all[at++] = id;
    }
    return all;
}();
static_assert(DEVICE_IDS_FAMILY5_PARAMS.size() == 18);

// Whether a record's device identifier (kept as u32) is on a list; all ones is on none.
constexpr bool DeviceIdIn(std::span<const u16> ids, u32 device_id) {
    for (u16 id : ids) {
        if (id == device_id) return true;
    }
    return false;
}
