// The family 5 firmware report over NVRAM bytes that the simulated vfx2x driver serves. The
// input is the start of the NVRAM; its bootstrap, directory and extended-directory checksums
// are made right first, so that mutations get past the header checks and reach the walks.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "frame/adapter.h"
#include "multifunction/f5_fwinfo.h"
#include "sim/adapter.h"
#include "sim/nvram_image.h"

namespace {

constexpr std::uint32_t kNvramSize = 0x10000;

u32 Be32(const std::vector<std::uint8_t>& b, size_t at) {
    return static_cast<u32>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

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
        adapter->pci_bus = 4;
        adapter->pci_base_addr = port.function().bar(0).address;
        adapter->bar_size = 8;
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
    if (image.size() < 256) image.resize(256, 0);
    Seal(image, 0, 16);
    Seal(image, 20, 232);
    const u32 ext = Be32(image, 20 + 12 * 15 + 8);
    if ((Be32(image, 20 + 12 * 15 + 4) & 0xF0800003) == 0xE0000000 && ext <= image.size() &&
        image.size() - ext >= 780) {
        Seal(image, ext, 776);
    }
    image.resize(kNvramSize, 0xFF);
    run.nvram->load(0, image);
    for (u32 version : {9u, static_cast<u32>(size % 9 + 1)}) {
        TV_83620_FW_INFO record;
        std::memset(&record, 0xA5, sizeof record);
        record.version = version;
        ADAPTER copy = *run.adapter;
        (void)Get83620FwInfo(&copy, &record);
    }
    return 0;
}
