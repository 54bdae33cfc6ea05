// The NVRAM directory of a legacy image: the bootstrap header and its boot-code extent, the
// primary directory, the extended directory and the entries it points at. The input is the
// start of NVRAM; its header checksums and every extended directory's checksum are made right
// before the lookups, so that mutations get past them.
#include "fuzz.h"

#include <span>
#include <vector>

#include "nvram/bootcode.h"
#include "nvram/directory.h"
#include "sim/nvram_image.h"

namespace {

constexpr u32 kYdral = 0x08371000;  // a chip whose straps tell flash from EEPROM

std::uint32_t Be32(const std::vector<std::uint8_t>& b, size_t at) {
    return static_cast<std::uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

void Reseal(std::vector<std::uint8_t>& image) {
    if (image.size() < sim::kLegacyHeaderSize) image.resize(sim::kLegacyHeaderSize, 0);
    for (size_t slot = 0; slot < 8; ++slot) {
        const size_t e = sim::kDirectoryAt + slot * sim::kDirEntrySize;
        if (Be32(image, e + 4) >> 24 != DIR_TYPE_EXTENDED_DIR) continue;
        const std::uint32_t at = Be32(image, e + 8);
        if (at <= image.size() && image.size() - at >= sim::kExtDirImageSize) {
            sim::SealExtendedDirectory(image, at);
        }
    }
    sim::SealLegacyHeader(image);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::Port& port = fuzz::Kr3Port(kYdral, kYdral);
    std::vector<std::uint8_t> image(data, data + std::min<size_t>(size, port.nvram_size));
    Reseal(image);
    port.Load(image);
    ADAPTER* a = port.adapter;
    const std::span<const u8> copy(image);
    const std::span<const u8> directory = copy.subspan(NVM_DIR_OFFSET, NVM_DIR_SIZE);
    for (u8 type : {DIR_TYPE_BOOT_AGENT, DIR_TYPE_ASFCFG, DIR_TYPE_ISCSI_CFG_P0, DIR_TYPE_END_MARKER,
                    DIR_TYPE_EXTENDED_DIR, DIR_TYPE_EXTENDED_VPD, DIR_TYPE_ISCSI_CFG_P2,
                    DIR_TYPE_EXT_VERSIONED}) {
        (void)DirFind(a, type, directory);
        (void)FindFirmDirIndex(a, type, copy);
    }
    for (int index = DIR_INDEX_EXTENDED; index < DIR_INDEX_EXTENDED + 16; ++index) {
        u8 entry[DIR_ENTRY_SIZE];
        (void)Find8311EntryInfoInExtendDir(a, copy, index, std::span<u8, DIR_ENTRY_SIZE>(entry));
    }
    u32 start = 0, length = 0, second = 0, valid = 0;
    (void)DirNVRAMGetBootStartandLen(a, &start, &length, &second);
    (void)DirValidBootCode(a, &valid);
    (void)IsBootcodeSupportSDID(a);
    return 0;
}
