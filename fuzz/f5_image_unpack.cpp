// The forms an image is given in for programming, on arbitrary bytes: the multi-section
// unpacking (first byte even) and the boot-agent ROM chain check (first byte odd), through the
// routine that programming calls, and the chain check on its own. Whatever the descriptors and
// ROM headers claim, nothing is read or copied outside the image or the unpacked buffer, and an
// unpacked image never exceeds the NVRAM.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "family45_port.h"
#include "multifunction/f5_image_prog.h"
#include "multifunction/image_types.h"

namespace {

fuzz::FamilyPort& Port() {
    static fuzz::FamilyPort* port = new fuzz::FamilyPort(5);
    return *port;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    fuzz::FamilyPort& port = Port();
    // The port's hardware configuration names the device the boot agent must be for.
    std::vector<std::uint8_t> nvram(400, 0);
    nvram[300] = 0xA1;
    nvram[301] = 0x16;
    nvram[302] = 0x5B;
    nvram[303] = 0x1D;
    ADAPTER* a = port.Load(nvram);
    const std::vector<std::uint8_t> image(data + 1, data + size);  // its own allocation
    const u32 length = static_cast<u32>(image.size());
    const u32 type = (data[0] & 1) != 0 ? IMAGE_TYPE_XBL : IMAGE_TYPE_VPD;
    std::unique_ptr<u8[]> unpacked;
    u32 load = 0;
    u32 stored = length;
    const u32 status = common_nvm_perform_image_manipulation(a, image.data(), &unpacked, type,
                                                             0x01000000, &load, &stored);
    if (status == TARVI_OK && unpacked != nullptr) {
        if (stored == 0 || stored > a->eedump_len) __builtin_trap();
        volatile u8 last = unpacked[stored - 1];  // the buffer holds what the size says
        (void)last;
    }
    if (status == TARVI_OK && unpacked == nullptr && stored != length) __builtin_trap();
    (void)common_nvm_update_xbl_hdr(image.data(), length, 0x1D5B, 0x16A1);
    return 0;
}
