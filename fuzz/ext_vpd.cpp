// An extended VPD image that is the input: the region split, the conversion into the keyword
// table and the lookup of the keywords it holds. No read leaves the image, and every value
// found is a text that ends inside its entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/vpd.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 0x10000) return 0;
    std::vector<std::uint8_t> image(data, data + size);
    u32 ro = 0, rw = 0;
    if (tarvi_extvpd_vpd_rw_region_max_length(image.data(), static_cast<u32>(size), &ro, &rw) != 0) return 0;
    if (u64{ro} + rw != size) std::abort();
    vpd_entries table;
    if (tarvi_convert_ext_vpd_block_to_vpddb(image.data(), &table, ro, rw) != 0) return 0;
    for (const vpd_entry& e : table.entry) {
        if (e.flags == 0) continue;
        const char tag[3] = {e.tag[0], e.tag[1], 0};
        std::uint8_t out[VPD_DATA_SIZE + 1];
        u32 len = sizeof out;
        if (get_extended_vpd_value_from_tag(&table, tag, out, &len) != 0) std::abort();
        if (std::memchr(out, 0, VPD_DATA_SIZE) == nullptr) std::abort();
    }
    return 0;
}
