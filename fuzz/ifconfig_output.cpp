// The output of "ifconfig eth0" as GetIpMask reads it: the words after "addr:" and "Mask:".
#include "fuzz.h"

#include "inventory/ipconfig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Machine();
    fuzz::Answer("ifconfig eth0", std::string(fuzz::Text(data, size)));
    char ip[256] = {};  // the sizes the library's callers give
    char mask[256] = {};
    (void)GetIpMask("eth0", ip, mask);
    return 0;
}
