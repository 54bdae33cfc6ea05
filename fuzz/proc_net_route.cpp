// /proc/net/route as checkGatewayRoute reads it: a header line, then the kernel's routes.
#include "fuzz.h"

#include "inventory/ifcontrol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sim::Machine& m = fuzz::Machine();
    m.write_file("/proc/net/route", fuzz::Text(data, size));
    u32 gateway = 0;
    (void)checkGatewayRoute("eth0", &gateway);
    return 0;
}
