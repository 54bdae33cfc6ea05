// Text and address helpers of the simulated network stack (net.cpp, net_files.cpp).
#pragma once

#include <netinet/in.h>

#include <optional>
#include <string>
#include <string_view>

namespace sim {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::optional<in_addr> ParseIpv4(const std::string& text);
// The address of text, of empty_value when text is empty; 0.0.0.0 when it is no address.
in_addr Ipv4Or(const std::string& text, const char* empty_value);
std::string Ipv4Text(in_addr a);
std::optional<in6_addr> ParseIpv6(const std::string& text);
std::string Ipv6Text(const in6_addr& a);
// RTF_* bits of netstat's flag letters (U, G, H); ~0u for any other letter.
unsigned RouteFlagBits(const std::string& letters);
// Whether label ("eth0:1") names an alias of the device (the part before its ':').
inline bool IsAliasOf(std::string_view label, std::string_view device) {
    return label.substr(0, label.find(':')) == device;
}

}  // namespace sim
