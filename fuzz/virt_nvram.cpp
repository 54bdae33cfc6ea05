// The partitioning, virtualisation and port profile readers over NVRAM bytes that the simulated
// vfx2x driver serves. The input is the start of the NVRAM; the bootstrap, directory and both
// paths' region checksums are made right first, so that mutations reach the blocks behind the
// directory's entries (the partition, NIV and profile images).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "frame/adapter.h"
#include "offload/nic_part.h"
#include "offload/niv.h"
#include "sim/adapter.h"
#include "sim/nvram_image.h"

namespace {

constexpr std::uint32_t kNvramSize = 0x10000;

void Seal(std::vector<std::uint8_t>& b, size_t at, size_t size) {
    const u32 crc = sim::Crc32(b.data() + at, size);
    for (int i = 0; i < 4; ++i) b[at + size + i] = static_cast<std::uint8_t>(crc >> (8 * i));
}

struct Run {
    sim::Machine machine;
    ADAPTER* adapter = nullptr;
    sim::Nvram* nvram = nullptr;

    Run() {
        sim::Port& port = machine.add(sim::Vfx2xAdapter{
            .name = "eth0",
            .image = {0},
            .nvram = sim::NvramSetup{sim::NvramKind::Flash, std::nullopt, kNvramSize},
            .at = {0, 4, 0, 0},
            .chip = {.chip_rev_id = 0x16A10000}});
        port.interface().ethtool.eedump_len = kNvramSize;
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
        adapter->eedump_len = kNvramSize;
    }
};

Run& TheRun() {
    static Run run;
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Run& run = TheRun();
    run.machine.clear_trace();
    std::vector<std::uint8_t> image(data, data + (size < kNvramSize ? size : kNvramSize));
    if (image.size() < 3112) image.resize(3112, 0);
    Seal(image, 0, 16);
    Seal(image, 20, 232);
    for (size_t path = 0; path < 2; ++path) {
        Seal(image, 256 + 1768 * path, 844);
        Seal(image, 1104 + 1768 * path, 236);
    }
    image.resize(kNvramSize, 0xFF);
    run.nvram->load(0, image);
    const u32 pick = size == 0 ? 0 : data[size - 1];
    {
        TV_NIC_PART_CFG cfg;
        std::memset(&cfg, 0xA5, sizeof cfg);
        cfg.version = pick % 6;
        ADAPTER copy = *run.adapter;
        (void)Get83620NicPartCfg(&copy, &cfg);
    }
    {
        TV_NIV_CFG cfg;
        std::memset(&cfg, 0xA5, sizeof cfg);
        cfg.version = pick % 4;
        ADAPTER copy = *run.adapter;
        (void)Get83620NivCfg(&copy, &cfg);
    }
    {
        static TV_NIV_PORT_PROFILE profile;
        profile.version = 1;
        ADAPTER copy = *run.adapter;
        (void)GetNivPortProfile(&copy, &profile);
    }
    return 0;
}
