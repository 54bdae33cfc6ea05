// Parts of the maker's catalogue, by what they carry for management firmware: the chip revision,
// the device identifier and the bond registers that tell them apart. A part fits a kind of
// sim/adapter.h:
//
//   m.add(sim::Fit(sim::Kr3Adapter{.name = "eth0", .image = nvram}, sim::kVigilo8395));
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "access/device_ids.h"
#include "sim/adapter.h"

namespace sim {

struct CataloguePart {
    const char* what;
    std::uint32_t chip_rev_id;
    std::uint16_t device_id;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> regs;  // the bond registers
};

// The 8336 chip reads its bond from the upper bits of 0x3638 and bit 17 of 0x363C.
constexpr std::uint32_t kBondHigh8336 = 0x3638;
constexpr std::uint32_t kBondLow8336 = 0x363C;

// Vigilo: the 8395, and the 8336 bonded out as the 8322 or the 8336 part.
inline const CataloguePart kVigilo8395{"8395, Vigilo", 0x08395000, 0x1395, {}};
inline const CataloguePart kVigilo8336{
    "8336, Vigilo", 0x08336000, DEVICE_ID_8336, {{kBondHigh8336, 0}, {kBondLow8336, 0}}};
inline const CataloguePart kVigilo8322{"8322 bond of the 8336, Vigilo",
                                       0x08336000,
                                       DEVICE_ID_8322,
                                       {{kBondHigh8336, 0x80000000}, {kBondLow8336, 0}}};
// A management processor without Vigilo: the two-port 8371, the four-port 8365, and the 8336
// under another identifier.
inline const CataloguePart kApe8371{"8371, processor", 0x08371000, 0x1671, {}};
inline const CataloguePart kApe8365{"8365, four ports", 0x08365000, 0x1665, {}};
inline const CataloguePart kApe8336Other{
    "8336 of another bond, processor", 0x08336000, 0x1337, {{kBondHigh8336, 0x20000000}}};
// ASF firmware without a management processor: a chip of ASIC revision 4.
inline const CataloguePart kAsfOnly{"ASIC 4, ASF", 0x4001, 0x1674, {}};
// ASF firmware on a part that can also boot from a self-boot NVRAM.
inline const CataloguePart kAsfSelfboot8381{"8381, ASF, self-boot capable", 0x08381000, 0x1381, {}};
// Neither: a chip of ASIC revision 7.
inline const CataloguePart kNeither{"ASIC 7, neither", 0x7002, 0x1670, {}};
// The first chips, ASIC revisions 1 and 2 (ASF capable; the 2 is a two-port part).
inline const CataloguePart kAsic1{"ASIC 1", 0x1002, 0x1644, {}};
inline const CataloguePart kAsic2{"ASIC 2, two ports", 0x2003, 0x1648, {}};

template <typename Kind>
MakerAdapter<Kind> Fit(MakerAdapter<Kind> adapter, const CataloguePart& part) {
    adapter.device_id = part.device_id;
    adapter.chip.chip_rev_id = part.chip_rev_id;
    adapter.regs.insert(adapter.regs.end(), part.regs.begin(), part.regs.end());
    return adapter;
}

}  // namespace sim
