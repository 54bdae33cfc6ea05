// /proc/net/ipv6_route as GetGatewayAddr6 reads it: destination, prefix, source, prefix, next
// hop, metric, counts, flags, name. The first byte of the input is the address's prefix length.
#include "fuzz.h"

#include <arpa/inet.h>

#include "inventory/ipconfig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    sim::Machine& m = fuzz::Machine();
    m.write_file("/proc/net/ipv6_route", fuzz::Text(data + 1, size - 1));
    IPV6_ADDR_INFO address{};
    address.valid = 1;
    address.prefix_length = data[0];
    address.address.sin6_family = AF_INET6;
    (void)inet_pton(AF_INET6, "2001:db8:0:1::21", &address.address.sin6_addr);
    IPV6_GATEWAY_INFO gateway{};
    (void)GetGatewayAddr6("eth0", &gateway, &address);
    return 0;
}
