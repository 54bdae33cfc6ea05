// DirWrite of a small image over an NVRAM that is the input: whatever the directory, the sizes and
// the extents claim, no crash and no request past the part succeeds, and a write that answers 0
// left the image where the first entry of its type points.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame/bytes.h"
#include "family2_port.h"
#include "nvram/dirwrite.h"

namespace {

constexpr std::uint8_t kType = 4;  // a primary type
const std::vector<std::uint8_t> kImage = {0x41, 0x53, 0x46, 0x20, 0x63, 0x66, 0x67, 0x21, 0x09, 0x10};

fuzz::Family2Ports& Ports() {
    static fuzz::Family2Ports* ports = new fuzz::Family2Ports({0x08371000});  // a Ydral part
    return *ports;
}

// Every write request the driver took ended inside the part.
void CheckWrites(fuzz::Family2Ports& ports) {
    for (const std::string& chunk : ports.machine().trace_of("nvram")) {
        unsigned offset = 0, length = 0;
        char rest[32] = {};
        const int n = std::sscanf(chunk.c_str(), "SEEPROM eth0 %x %x %31s", &offset, &length, rest);
        if (n < 2) continue;
        const bool refused = n == 3 && rest[0] == 'E';
        if (!refused && std::uint64_t{offset} + length > fuzz::kNvramBytes) std::abort();
    }
}

// The first in-use primary entry of the type holds the image, padded with zeros to whole words.
void CheckWritten(fuzz::Family2Ports& ports) {
    const std::vector<std::uint8_t>& nv = ports.nvram(0).bytes();
    for (std::size_t i = 0; i < 8; ++i) {
        const std::uint8_t* e = nv.data() + 0x14 + 12 * i;
        const std::uint32_t code = LoadBe32(e + 4);
        if ((code & 0x3FFFFF) == 0 || (code >> 24) != kType) continue;
        const std::uint32_t offset = LoadBe32(e + 8);
        std::vector<std::uint8_t> want = kImage;
        want.resize((kImage.size() + 3) / 4 * 4, 0);
        if ((code & 0x3FFFFF) * 4 != want.size()) std::abort();
        if (std::uint64_t{offset} + want.size() > nv.size()) std::abort();
        if (std::memcmp(nv.data() + offset, want.data(), want.size()) != 0) std::abort();
        return;
    }
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Family2Ports& ports = Ports();
    ADAPTER* a = ports.Load(0, data, size);
    const u32 status = DirWrite(a, kType, kImage.data(), static_cast<u32>(kImage.size()), 0);
    CheckWrites(ports);
    if (status == 0) CheckWritten(ports);
    return 0;
}
