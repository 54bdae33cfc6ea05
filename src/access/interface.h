// The host's interface list as the SIOCGIFCONF request gives it, and the library-wide
// device-up test.
#pragma once

#include <net/if.h>

#include <memory>
#include <string_view>

#include "frame/types.h"

// The SIOCGIFCONF list of the interfaces with an IPv4 address, complete; nullptr on failure.
// Freed with FreeIfConf.
struct ifconf* GetIfConf(int fd);
void FreeIfConf(struct ifconf* conf);

// The configuration list with its buffer, freed together.
struct IfConfDeleter {
    void operator()(struct ifconf* c) const { FreeIfConf(c); }
};
using IfConfPtr = std::unique_ptr<struct ifconf, IfConfDeleter>;

// A request entry with the name (cut to the name field) and the IPv4 family, as the kernel
// lists an interface that has an IPv4 address.
struct ifreq InterfaceEntry(std::string_view name);
// The configuration list's entry for the name, or nullptr.
struct ifreq* FindIfConfEntry(struct ifconf* conf, const char* name);

// The library-wide device-up test: up is 1 when the interface has IFF_UP, else 0; answers 0.
int GetIfconfigInfo(const char* name, u32* up);
