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
#include "family5_port.h"

namespace {

u32 Be32(const std::vector<std::uint8_t>& b, size_t at) {
    return static_cast<u32>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Family5Port& run = fuzz::TheFamily5Port();
    run.machine.clear_trace();
    const std::size_t kept = size < fuzz::kF5NvramSize ? size : fuzz::kF5NvramSize;
    std::vector<std::uint8_t> image(data, data + kept);
    if (image.size() < 256) image.resize(256, 0);
    fuzz::SealF5Crc(image, 0, 16);
    fuzz::SealF5Crc(image, 20, 232);
    const u32 ext = Be32(image, 20 + 12 * 15 + 8);
    if ((Be32(image, 20 + 12 * 15 + 4) & 0xF0800003) == 0xE0000000 && ext <= image.size() &&
        image.size() - ext >= 780) {
        fuzz::SealF5Crc(image, ext, 776);
    }
    image.resize(fuzz::kF5NvramSize, 0xFF);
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
