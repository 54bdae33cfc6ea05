// /proc/net/if_inet6 as GetBestIPv6Addr reads it (address, index, prefix, scope, flags, name),
// and the DHCPv6 lease files it reads for the address it chose. Parts: if_inet6, leases.
#include "fuzz.h"

#include "inventory/ipconfig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sim::Machine& m = fuzz::Machine();
    const auto parts = fuzz::Parts(fuzz::Text(data, size), 2);
    m.write_file("/proc/net/if_inet6", parts[0]);
    m.write_file("/var/lib/dhcpv6/client6.leases", parts[1]);
    IPV6_ADDR_INFO info{};
    (void)GetBestIPv6Addr("eth0", &info);
    return 0;
}
