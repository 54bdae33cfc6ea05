// The iSCSI boot-table search over a firmware image, and the table's NIC sections that give an
// adapter its boot bits. Every signed header whose length fits gets its checksum byte (9) made
// right, so that mutations get past the sum.
#include "fuzz.h"

#include <cstring>
#include <vector>

#include "frame/list.h"
#include "inventory/ibft.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Machine();
    std::vector<std::uint8_t> image(data, data + size);
    for (size_t at = 0; at + IBFT_HEADER_SIZE <= image.size(); at += 4) {
        const u8* t = image.data() + at;
        if (std::memcmp(t, "iBFT", 4) != 0 && std::memcmp(t, "BIFT", 4) != 0 &&
            std::memcmp(t, "fBFT", 4) != 0) {
            continue;
        }
        const u32 length = t[4] | t[5] << 8 | t[6] << 16 | static_cast<u32>(t[7]) << 24;
        if (length < IBFT_HEADER_SIZE || length > image.size() - at) continue;
        std::uint8_t sum = 0;
        for (u32 i = 0; i < length; ++i)
            if (i != 9) sum = static_cast<std::uint8_t>(sum + image[at + i]);
        image[at + 9] = static_cast<std::uint8_t>(0x100 - sum);
    }
    if (search_ibft(image.data(), static_cast<u32>(image.size())) != 0) return 0;
    static ADAPTER* adapter = [] {
        ADAPTER* a = AllocateAdapter();
        const u8 mac[8] = {0, 0, 0x00, 0x10, 0x18, 0x0A, 0x0B, 0x0C};
        std::memcpy(a->iscsi_mac_addr, mac, sizeof mac);
        return a;
    }();
    SetIscsiBootFlagsForDevice(adapter);
    FreeBuffer(tarvi.ibft_loc);
    tarvi.ibft_loc = nullptr;
    return 0;
}
