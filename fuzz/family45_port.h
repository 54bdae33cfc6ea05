// The simulated machine the family 4 and family 5 NVRAM fuzz targets share: one port of the
// family's adapter behind eth0 whose NVRAM each input replaces, and the record the registry would
// hold for it. Built once per process (one machine may live at a time); every input starts from a
// fresh copy of the record and a cleared trace.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "access/device_ids.h"
#include "frame/adapter.h"
#include "sim/adapter.h"
#include "sim/driver.h"
#include "sim/machine.h"
#include "sim/nvram_image.h"

namespace fuzz {

inline constexpr std::uint32_t kFamilyNvramBytes = 0x10000;  // inputs beyond it are cut
inline constexpr std::uint32_t kF5Chip = std::uint32_t{DEVICE_IDS_M2[0]} << 16;

// Region checksums made right, so that inputs get past the header checks.
inline void SealRegion(std::vector<std::uint8_t>& b, std::size_t at, std::size_t size) {
    if (at + size + 4 > b.size()) return;
    const std::uint32_t crc = sim::Crc32(b.data() + at, size);
    for (int i = 0; i < 4; ++i) b[at + size + i] = static_cast<std::uint8_t>(crc >> (8 * i));
}

inline std::uint32_t Be32At(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
           std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

class FamilyPort {
public:
    // family 4: a vfx2 port at 0000:05:00.0 of the chip class chip_rev_id; family 5: a vfx2x
    // port at 0000:04:00.0 of an M2 chip.
    explicit FamilyPort(int family, std::uint32_t chip_rev_id = 0, bool buffered_flash = false) {
        const sim::NvramSetup nvram{sim::NvramKind::Flash, std::nullopt, kFamilyNvramBytes};
        sim::Port* port = nullptr;
        if (family == 4) {
            port = &m_.add(sim::Vfx2Adapter{
                .name = "eth0",
                .image = {0},
                .nvram = nvram,
                .at = {0, 5, 0, 0},
                .chip = {.chip_rev_id = chip_rev_id, .buffered_flash = buffered_flash}});
        } else {
            port = &m_.add(sim::Vfx2xAdapter{.name = "eth0",
                                             .image = {0},
                                             .nvram = nvram,
                                             .at = {0, 4, 0, 0},
                                             .chip = {.chip_rev_id = kF5Chip}});
        }
        port->interface().ethtool.eedump_len = kFamilyNvramBytes;
        port_ = port;
        nv_ = port->nvram();
        base_ = AllocateAdapter();
        std::snprintf(base_->service_name, sizeof base_->service_name, "eth0");
        std::snprintf(base_->driver_name, sizeof base_->driver_name, family == 4 ? "vfx2" : "vfx2x");
        base_->adapter.nic_type = family == 4 ? NIC_TYPE_8364 : NIC_TYPE_83620;
        base_->vendor_id = TARVI_VENDOR_ID;
        base_->chip_rev_id = family == 4 ? chip_rev_id : kF5Chip;
        if (family == 5) base_->device_id = DEVICE_IDS_M2[0];
        base_->pci_bus = family == 4 ? 5 : 4;
        base_->pci_device = 0;
        base_->pci_function = 0;
        base_->pci_base_addr = port->function().bar(0).address;
        base_->mem_base_low = static_cast<u32>(port->function().bar(0).address);
        base_->bar_size = family == 4 ? 6 : 8;  // 2 MiB, 8 MiB
        base_->eedump_len = kFamilyNvramBytes;
    }
    ~FamilyPort() { FreeAdapter(base_); }
    FamilyPort(const FamilyPort&) = delete;
    FamilyPort& operator=(const FamilyPort&) = delete;

    // The NVRAM holds the bytes, erased behind them; the record starts afresh.
    ADAPTER* Load(const std::vector<std::uint8_t>& bytes) {
        // Copied into an erased image (GCC 12 at -O3 misreads a resize that grows a vector).
        std::vector<std::uint8_t> image(kFamilyNvramBytes, 0xFF);
        const std::size_t kept = std::min<std::size_t>(bytes.size(), kFamilyNvramBytes);
        if (kept != 0) std::memcpy(image.data(), bytes.data(), kept);
        nv_->load(0, image);
        m_.clear_trace();
        record_ = *base_;
        return &record_;
    }
    sim::Nvram& nvram() { return *nv_; }
    sim::Machine& machine() { return m_; }
    sim::Chip& chip() { return port_->chip(); }
    ADAPTER& base() { return *base_; }

    // Every write request the driver took ended inside the NVRAM.
    void CheckWritesInside() const {
        for (const std::string& chunk : m_.trace_of("nvram")) {
            unsigned offset = 0, length = 0;
            char rest[32] = {};
            const int n = std::sscanf(chunk.c_str(), "SEEPROM eth0 %x %x %31s", &offset, &length, rest);
            if (n < 2) continue;
            const bool refused = n == 3 && rest[0] == 'E';
            if (!refused && std::uint64_t{offset} + length > kFamilyNvramBytes) __builtin_trap();
        }
    }

private:
    sim::Machine m_;
    sim::Port* port_ = nullptr;
    sim::Nvram* nv_ = nullptr;
    ADAPTER* base_ = nullptr;
    ADAPTER record_{};
};

}  // namespace fuzz
