// The family 4 firmware report over NVRAM bytes that the simulated vfx2 driver serves. The
// input's first byte picks the chip (an 8396-class part, or another on buffered or plain flash);
// the rest is the start of the NVRAM, whose bootstrap and directory checksums are made right so
// that inputs reach the image texts and the option-ROM walk. No read is asked past the NVRAM.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "family45_port.h"
#include "multifunction/f4_fwinfo.h"

namespace {

fuzz::FamilyPort& Port() {
    static fuzz::FamilyPort* port = new fuzz::FamilyPort(4, 0x83960000);
    return *port;
}

// The chip the input names: its identity register and the flash configuration it reports.
void Chip(fuzz::FamilyPort& port, unsigned which) {
    const std::uint32_t rev = which == 0 ? 0x83960000 : 0x83640000;
    port.chip().set_reg(sim::Family4Chip::kIdentityRegister, rev);
    port.chip().set_reg(sim::Family4Chip::kFlashRegister, which == 1 ? 0x02000003 : 0x01000003);
    port.base().chip_rev_id = rev;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    fuzz::FamilyPort& port = Port();
    Chip(port, data[0] % 3u);
    std::vector<std::uint8_t> nv(data + 1, data + 1 + std::min<std::size_t>(size - 1, fuzz::kFamilyNvramBytes));
    nv.resize(std::max<std::size_t>(nv.size(), 256), 0);
    fuzz::SealRegion(nv, 0, 16);
    fuzz::SealRegion(nv, 20, 232);
    for (u32 version : {9u, static_cast<u32>(size % 9 + 1)}) {
        ADAPTER* a = port.Load(nv);
        TV_8364_FW_INFO record;
        std::memset(&record, 0xA5, sizeof record);
        record.version = version;
        (void)Get8364FwInfo(a, &record);
        for (const std::string& d : port.machine().trace_of("nvram")) {
            if (d.find("EINVAL") != std::string::npos) __builtin_trap();
        }
    }
    return 0;
}
