// /proc/net/vlan/config as isVnic reads it: two header lines, then "name | id | parent".
#include "fuzz.h"

#include "inventory/discovery.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sim::Machine& m = fuzz::Machine();
    m.write_file("/proc/net/vlan/config", fuzz::Text(data, size));
    (void)isVnic("eth0.7");
    (void)isVnic("eth0");
    return 0;
}
