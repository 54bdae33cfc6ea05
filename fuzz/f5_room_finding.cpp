// Room finding over an arbitrary bootstrap and directories. The input's first byte picks the
// image type, its next two the size asked for; the rest is the start of the NVRAM, whose
// bootstrap, directory and extended-directory checksums are made right so that inputs reach
// the search. The search ends; every write stays inside the NVRAM; and afterwards every listed
// image (but those of the type being placed, which are free) holds the bytes it held before,
// wherever it now lies: nothing was written over a listed image but a slide into its own old
// place.
#include <cstddef>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "family45_port.h"
#include "multifunction/f5_room.h"
#include "multifunction/image_types.h"
#include "sim/family5_image.h"

namespace {

constexpr u32 kTypes[] = {IMAGE_TYPE_VPD, IMAGE_TYPE_MFW1, IMAGE_TYPE_BC1, IMAGE_TYPE_L2X,
                          IMAGE_TYPE_IPMI, 0xE0000000};

fuzz::FamilyPort& Port() {
    static fuzz::FamilyPort* port = new fuzz::FamilyPort(5);
    return *port;
}

using Identity = std::tuple<int, unsigned>;  // kind and entry

// The listed images and their bytes, as the independent reader finds them.
std::map<Identity, std::vector<std::uint8_t>> Listed(const std::vector<std::uint8_t>& nv, u32 type) {
    std::map<Identity, std::vector<std::uint8_t>> out;
    for (const sim::F5ListedBlock& b : sim::F5Verify(nv).blocks) {
        if (b.kind == sim::F5ListedBlock::Kind::ExtDir) continue;
        if (b.kind == sim::F5ListedBlock::Kind::Ext && b.type == type) continue;
        if (std::uint64_t{b.start} + b.length > nv.size()) continue;
        out[{static_cast<int>(b.kind), b.index}] =
            std::vector<std::uint8_t>(nv.begin() + b.start, nv.begin() + b.start + b.length);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const u32 type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
    const u32 request = static_cast<u32>(data[1]) << 8 | data[2];
    std::vector<std::uint8_t> nv(data + 3, data + 3 + std::min<std::size_t>(size - 3, fuzz::kFamilyNvramBytes));
    nv.resize(std::max<std::size_t>(nv.size(), 256), 0);
    fuzz::SealRegion(nv, 0, 16);
    fuzz::SealRegion(nv, 20, 232);
    const u32 ext = fuzz::Be32At(nv, 20 + 12 * 15 + 8);
    if ((fuzz::Be32At(nv, 20 + 12 * 15 + 4) & 0xF0800003) == 0xE0000000 && ext <= nv.size() &&
        nv.size() - ext >= 780) {
        fuzz::SealRegion(nv, ext, 776);
    }
    fuzz::FamilyPort& port = Port();
    ADAPTER* a = port.Load(nv);
    const std::vector<std::uint8_t> before = port.nvram().bytes();
    const auto listed = Listed(before, type);
    u8 directory[776] = {};
    u32 offset = 0;
    (void)common_nvm_find_room(a, type, request, directory, &offset);
    port.CheckWritesInside();
    const std::vector<std::uint8_t>& after = port.nvram().bytes();
    const auto now = Listed(after, type);
    for (const auto& [who, bytes] : listed) {
        const auto it = now.find(who);
        if (it == now.end() || it->second != bytes) __builtin_trap();
    }
    return 0;
}
