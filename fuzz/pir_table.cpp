// The system firmware's PCI IRQ routing table as GetSlotNumber finds it in the BIOS area: the
// input is placed on the 16-byte grid of the area, and when it declares a size that fits, its
// checksum byte is made right so that mutations reach the entries. Two adapters are listed.
#include "fuzz.h"

#include <algorithm>
#include <vector>

#include "frame/registry.h"
#include "inventory/slots.h"
#include "sim/bios.h"
#include "sim/chip.h"

namespace {

constexpr std::uint64_t kTableAt = 0xFDF30;

void Reseal(std::vector<std::uint8_t>& table) {
    if (table.size() < 32) return;
    const size_t declared = table[6] | table[7] << 8;
    if (declared < 32 || declared > table.size()) return;
    std::uint8_t sum = 0;
    for (size_t i = 0; i < declared; ++i)
        if (i != 31) sum = static_cast<std::uint8_t>(sum + table[i]);
    table[31] = static_cast<std::uint8_t>(0x100 - sum);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sim::Machine& m = fuzz::Machine();
    static const bool ready = [&m] {
        sim::AddBiosArea(m);
        for (u32 bus : {3u, 4u}) {
            ADAPTER* a = AllocateAdapter();
            std::snprintf(a->service_name, sizeof a->service_name, "eth%u", bus - 3);
            a->pci_bus = bus;
            AppendAdapterList(a, &tarvi.phy_list.head, &tarvi.phy_list.tail);
        }
        return true;
    }();
    (void)ready;
    const size_t room = sim::kBiosAreaBase + sim::kBiosAreaSize - kTableAt;
    std::vector<std::uint8_t> table(data, data + std::min(size, room));
    Reseal(table);
    m.hardware().fill(sim::kBiosAreaBase, std::vector<std::uint8_t>(sim::kBiosAreaSize, 0));
    m.hardware().fill(kTableAt, table);
    (void)GetSlotNumber();
    return 0;
}
