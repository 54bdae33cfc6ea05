// The self-boot image walk: the software image's header, extension word, blocks and patches as
// the size walk and the loader follow them, and the hardware image's words. The input is the
// start of NVRAM; a software image's checksum byte is made right before the walk.
#include "fuzz.h"

#include <memory>
#include <vector>

#include "nvram/selfboot.h"
#include "sim/selfboot_image.h"

namespace {

constexpr u32 k8347 = 0x0000B000;   // software self-boot part
constexpr u32 kHwChip = 0x0000C000;  // hardware self-boot chip

// The 8-bit sum of the header and the extension word is 0: the extension word's top byte (the
// first byte after the header in NVRAM order) takes what the other bytes leave.
void Reseal(std::vector<std::uint8_t>& image) {
    if (image.size() < 4 || image[0] != SB_MAGIC) return;
    const u32 revision = image[1] & 0x1F;
    u32 header = sim::SbHeaderBytes(revision);
    if (revision < 2 || revision > 7 || header == 0) header = 16;
    if (image.size() < header + 4) return;
    std::uint8_t sum = 0;
    for (u32 i = 0; i < header + 4; ++i)
        if (i != header) sum = static_cast<std::uint8_t>(sum + image[i]);
    image[header] = static_cast<std::uint8_t>(0x100 - sum);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::Port& port = fuzz::Kr3Port(k8347);
    std::vector<std::uint8_t> image(data, data + std::min<size_t>(size, port.nvram_size));
    Reseal(image);
    port.Load(image);
    ADAPTER* a = port.adapter;
    (void)SB_NvramIsSelfboot(a);
    u32 bytes = 0;
    (void)SB_Nvram_Data_Size(a, &bytes);
    auto loaded = std::make_unique<SelfbootImage>();
    for (u32 mode : {SB_LOAD_HEADER, SB_LOAD_BLOCKS, SB_LOAD_ALL}) {
        if (SB_LoadImage(a, loaded.get(), mode) != TARVI_OK) break;
        (void)SB_PatchOffset(loaded.get());
        (void)SB_Chksum_All_Rev(a, loaded.get());
    }
    (void)SelfbootChecksum(a);
    (void)HW_SB_NvramIsSelfboot(fuzz::Kr3Port(kHwChip).adapter);
    return 0;
}
