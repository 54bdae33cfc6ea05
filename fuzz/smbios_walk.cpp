// The SMBIOS scan over a search area that is the input, laid into the simulated firmware area so
// that the structure table it names is read from the input too: no read outside what was
// copied, nothing left mapped or open.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/bios_tables.h"
#include "sim/bios.h"
#include "sim/chip.h"
#include "sim/machine.h"

namespace {

sim::Machine& Machine() {
    static sim::Machine* m = [] {
        auto* machine = new sim::Machine;
        sim::AddBiosArea(*machine);
        return machine;
    }();
    return *m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kArea = 0x10000;  // the upper half, where the entry point is looked for
    if (size > kArea) return 0;
    sim::Machine& m = Machine();
    std::vector<std::uint8_t> area(kArea, 0);
    std::memcpy(area.data(), data, size);
    m.hardware().fill(0xF0000, area);
    std::vector<std::uint8_t> image(data, data + size);
    TV_SYSTEM_ASF_TABLES rec{};
    (void)ScanSMBios(&rec, image.data(), static_cast<u32>(image.size()));
    if (m.open_mappings() != 0 || m.hardware().open_devmem() != 0) std::abort();
    return 0;
}
