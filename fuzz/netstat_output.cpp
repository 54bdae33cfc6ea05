// The output of "netstat -nr | grep eth0" as GetGatewayAddr reads it: destination, gateway,
// netmask and flags words per line.
#include "fuzz.h"

#include "inventory/ipconfig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Machine();
    fuzz::Answer("netstat -nr | grep eth0", std::string(fuzz::Text(data, size)));
    char gateway[64] = {};
    (void)GetGatewayAddr("eth0", gateway);
    return 0;
}
