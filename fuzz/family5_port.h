// The simulated machine the family 5 NVRAM fuzz targets share: one vfx2x port with a 64 KiB
// flash whose bytes each input replaces, and a record of it as the registry would hold it.
// Built once per process (one machine may live at a time).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "frame/adapter.h"
#include "sim/adapter.h"
#include "sim/nvram_image.h"

namespace fuzz {

inline constexpr std::uint32_t kF5NvramSize = 0x10000;

// Writes the CRC-32 of b[at, at + size) behind it, little-endian, as the family 5 layout keeps it.
inline void SealF5Crc(std::vector<std::uint8_t>& b, std::size_t at, std::size_t size) {
    const u32 crc = sim::Crc32(b.data() + at, size);
    for (int i = 0; i < 4; ++i) b[at + size + i] = static_cast<std::uint8_t>(crc >> (8 * i));
}

struct Family5Port {
    sim::Machine machine;
    ADAPTER* adapter = nullptr;
    sim::Nvram* nvram = nullptr;

    Family5Port() {
        sim::Port& port = machine.add(sim::Vfx2xAdapter{
            .name = "eth0",
            .image = {0},
            .nvram = sim::NvramSetup{sim::NvramKind::Flash, std::nullopt, kF5NvramSize},
            .at = {0, 4, 0, 0},
            .chip = {.chip_rev_id = 0x16A10000}});
        port.interface().ethtool.eedump_len = kF5NvramSize;
        nvram = port.nvram();
        adapter = AllocateAdapter();
        std::snprintf(adapter->service_name, sizeof adapter->service_name, "eth0");
        std::snprintf(adapter->driver_name, sizeof adapter->driver_name, "vfx2x");
        adapter->adapter.nic_type = NIC_TYPE_83620;
        adapter->chip_rev_id = 0x16A10000;
        adapter->device_id = 0x16A1;
        adapter->vendor_id = TARVI_VENDOR_ID;
        adapter->pci_bus = 4;
        adapter->pci_base_addr = port.function().bar(0).address;
        adapter->bar_size = 8;
        adapter->eedump_len = kF5NvramSize;
    }
};

inline Family5Port& TheFamily5Port() {
    static Family5Port port;
    return port;
}

}  // namespace fuzz
