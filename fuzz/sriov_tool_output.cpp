// The readers of what the host says about VFs: the PCI listing's "VFs" line, a "virtfn" link's
// target, and ip's counter listing under its "TX:" and "RX:" headers. Parts in that order.
#include "fuzz.h"

#include "offload/sriov.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = fuzz::Parts(fuzz::Text(data, size), 3);
    (void)ParseVfCounts(parts[0]);
    u8 bus = 0, device = 0, function = 0;
    (void)ParseVfLinkTarget(parts[1], &bus, &device, &function);
    u64 bytes = 0, packets = 0;
    (void)ParseIpCounters(parts[2], "TX:", &bytes, &packets);
    (void)ParseIpCounters(parts[2], "RX:", &bytes, &packets);
    return 0;
}
