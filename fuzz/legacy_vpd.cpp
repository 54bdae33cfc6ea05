// The NVRAM VPD parse over the bytes from NVRAM 0x100 to the end of the 652-byte read, which are
// the input, and the lookup of every keyword: each value is a terminated text of its field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/vpd.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kBytes = LEGACY_VPD_READ_BYTES - LEGACY_VPD_OFFSET;
    std::vector<std::uint8_t> vpd(kBytes, 0);
    std::memcpy(vpd.data(), data, size < kBytes ? size : kBytes);
    vpd_info info;
    (void)tarvi_get_vpd_info(&info, vpd);
    for (const char* tag : {"PN", "ec", "SN", "MN", "V0", "v1", "YB", "YA", "PI", ""}) {
        std::uint8_t out[130];
        u32 len = sizeof out;
        const u32 status = get_vpd_value_from_tag(&info, tag, out, &len);
        if (status == 0 && std::memchr(out, 0, sizeof out) == nullptr) std::abort();
    }
    return 0;
}
