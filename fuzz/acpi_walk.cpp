// The ACPI walk from an RSDP in the input through its RSDT or XSDT to an ASF! table, every
// further read served from the input as the simulated firmware area holds it: no read outside
// what was copied, nothing left mapped or open.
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
    if (size > FIRMWARE_AREA_SIZE) return 0;
    sim::Machine& m = Machine();
    std::vector<std::uint8_t> area(FIRMWARE_AREA_SIZE, 0);
    std::memcpy(area.data(), data, size);
    m.hardware().fill(FIRMWARE_AREA_BASE, area);
    std::vector<std::uint8_t> image(data, data + size);
    TV_SYSTEM_ASF_TABLES rec{};
    u32 parsed = 7;
    const int found = ScanACPI(&rec, image.data(), static_cast<u32>(image.size()), FIRMWARE_AREA_BASE, &parsed);
    if (found != 0 && found != 1) std::abort();
    if (parsed != 7 && parsed != 0 && parsed != 1) std::abort();
    if (m.open_mappings() != 0 || m.hardware().open_devmem() != 0) std::abort();
    return 0;
}
