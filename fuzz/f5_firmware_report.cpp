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
#include "family45_port.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::FamilyPort port(5);
    const std::size_t kept = size < fuzz::kFamilyNvramBytes ? size : fuzz::kFamilyNvramBytes;
    std::vector<std::uint8_t> image(data, data + kept);
    if (image.size() < 256) image.resize(256, 0);
    fuzz::SealRegion(image, 0, 16);
    fuzz::SealRegion(image, 20, 232);
    const u32 ext = fuzz::Be32At(image, 20 + 12 * 15 + 8);
    if ((fuzz::Be32At(image, 20 + 12 * 15 + 4) & 0xF0800003) == 0xE0000000 && ext <= image.size() &&
        image.size() - ext >= 780) {
        fuzz::SealRegion(image, ext, 776);
    }
    const ADAPTER* adapter = port.Load(image);
    for (u32 version : {9u, static_cast<u32>(size % 9 + 1)}) {
        TV_83620_FW_INFO record;
        std::memset(&record, 0xA5, sizeof record);
        record.version = version;
        ADAPTER copy = *adapter;
        (void)Get83620FwInfo(&copy, &record);
    }
    return 0;
}
