// The version texts over an NVRAM that is the input: the boot code or self-boot text and every
// text the directory leads to, at record version 11. The first input byte picks the part, so that
// each layout rule (jump pattern, Is8327, self-boot formats) is reached.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "family2_port.h"
#include "nvram/fwversion.h"
#include "tarvi.h"

namespace {

fuzz::Family2Ports& Ports() {
    static fuzz::Family2Ports* ports = new fuzz::Family2Ports({
        sim::chips::kDuMor,  // Is8327 and Is8347: current layout, software self-boot capable
        0x00001000,          // an older part: the layout follows the boot code
        sim::chips::k8347,   // software self-boot
    });
    return *ports;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    fuzz::Family2Ports& ports = Ports();
    const size_t port = data[0] % ports.size();
    ADAPTER* a = ports.Load(port, data + 1, size - 1);
    TV_FW_INFO record;
    std::memset(&record, 0x5C, sizeof record);
    record.version = 11;
    std::memcpy(record.nvram, ports.nvram(port).bytes().data(), sizeof record.nvram);
    (void)GetPXEVerDesc(a, &record);
    (void)GetFWVerDesc(a, &record);
    // The record stays the record: its version is not written.
    if (record.version != 11) std::abort();
    return 0;
}
