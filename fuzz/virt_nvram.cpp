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
#include "family45_port.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::FamilyPort port(5);
    const std::size_t kept = size < fuzz::kFamilyNvramBytes ? size : fuzz::kFamilyNvramBytes;
    std::vector<std::uint8_t> image(data, data + kept);
    if (image.size() < 3112) image.resize(3112, 0);
    fuzz::SealRegion(image, 0, 16);
    fuzz::SealRegion(image, 20, 232);
    for (size_t path = 0; path < 2; ++path) {
        fuzz::SealRegion(image, 256 + 1768 * path, 844);
        fuzz::SealRegion(image, 1104 + 1768 * path, 236);
    }
    const ADAPTER* adapter = port.Load(image);
    const u32 pick = size == 0 ? 0 : data[size - 1];
    {
        TV_NIC_PART_CFG cfg;
        std::memset(&cfg, 0xA5, sizeof cfg);
        cfg.version = pick % 6;
        ADAPTER copy = *adapter;
        (void)Get83620NicPartCfg(&copy, &cfg);
    }
    {
        TV_NIV_CFG cfg;
        std::memset(&cfg, 0xA5, sizeof cfg);
        cfg.version = pick % 4;
        ADAPTER copy = *adapter;
        (void)Get83620NivCfg(&copy, &cfg);
    }
    {
        static TV_NIV_PORT_PROFILE profile;
        profile.version = 1;
        ADAPTER copy = *adapter;
        (void)GetNivPortProfile(&copy, &profile);
    }
    return 0;
}
