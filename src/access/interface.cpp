// The interface list of the SIOCGIFCONF request and the library-wide device-up test.
#include "access/interface.h"

#include <linux/sockios.h>
#include <sys/socket.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "frame/ioctl.h"
#include "tarvi.h"

namespace {

// A step is also the smallest buffer offered. GetIfConf multiplies it by the round number, so the
// offers run 400, 800, 1200 bytes and so on.
constexpr int kIfConfStep = 400;  // ten request entries per round

}  // namespace

// The entry starts zeroed and at most 15 characters are copied into the 16-byte name field, so the
// name always ends in a zero byte, even when it was cut.
struct ifreq InterfaceEntry(std::string_view name) {
    struct ifreq entry {};
    size_t len = name.size() < IFNAMSIZ - 1 ? name.size() : IFNAMSIZ - 1;
    std::memcpy(entry.ifr_name, name.data(), len);
    entry.ifr_addr.sa_family = AF_INET;
    return entry;
}

// The result points into the list's own buffer, so it is valid only until FreeIfConf. The division
// drops a trailing partial entry, and a null or empty list gives nullptr.
struct ifreq* FindIfConfEntry(struct ifconf* conf, const char* name) {
    if (conf == nullptr || conf->ifc_len <= 0) return nullptr;
    const size_t count = static_cast<size_t>(conf->ifc_len) / sizeof(struct ifreq);
    for (size_t i = 0; i < count; ++i) {
        struct ifreq* e = &conf->ifc_req[i];
        if (std::strncmp(e->ifr_name, name, IFNAMSIZ) == 0) return e;
    }
    return nullptr;
}

// The buffer goes first because its pointer lives inside conf. It may still be null when the first
// allocation failed, which free accepts.
void FreeIfConf(struct ifconf* conf) {
    if (conf == nullptr) return;
    std::free(conf->ifc_buf);
    std::free(conf);
}

// Offers a larger buffer each round until the kernel's length differs from the size offered. With
// twelve 40-byte entries, round one comes back full at 400, and round two offers 800 and gets 480,
// which ends the loop. Exactly ten entries also need the second round. An empty list is returned
// with length 0, not as nullptr.
struct ifconf* GetIfConf(int fd) {
    auto* conf = static_cast<struct ifconf*>(std::calloc(1, sizeof(struct ifconf)));
    if (conf == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "GetIfConf() realloc() failed!");
        return nullptr;
    }
    for (int n = 1;; ++n) {
        // The kernel fills at most the size offered; a full buffer may have been cut short.
        if (n > INT_MAX / kIfConfStep) {
            LogMsg(TARVI_LOG_DEBUG, "GetIfConf() realloc() failed!");
            FreeIfConf(conf);
            return nullptr;
        }
        const int size = kIfConfStep * n;
        // Kept apart from ifc_buf until checked: a failed realloc leaves the old block allocated,
        // and FreeIfConf must still find it. The zeroed ifc_buf makes the first round a plain
        // allocation.
        void* buf = std::realloc(conf->ifc_buf, static_cast<size_t>(size));
        if (buf == nullptr) {
            LogMsg(TARVI_LOG_DEBUG, "GetIfConf() realloc() failed!");
            FreeIfConf(conf);
            return nullptr;
        }
        conf->ifc_buf = static_cast<char*>(buf);
        // The request overwrites ifc_len with the bytes it filled, so the size offered must be set
        // again each round.
        conf->ifc_len = size;
        if (Ioctl(fd, SIOCGIFCONF, conf, "GetIfConf") < 0) {
            FreeIfConf(conf);
            return nullptr;
        }
        if (conf->ifc_len != size) return conf;
    }
}

// The return value is 0 on every path and tells nothing about success; the answer is in up, which
// stays 0 when a step fails.
int GetIfconfigInfo(const char* name, u32* up) {
    LogMsg(TARVI_LOG_INFO, "GetIfconfigInfo: enter\n");
    if (up == nullptr) {
        LogMsg(TARVI_LOG_INFO, "GetIfconfigInfo: exit\n");
        return 0;
    }
    *up = 0;
    // A name longer than the name field is no interface; cut short it would name another one.
    if (name == nullptr || std::strlen(name) >= IFNAMSIZ) {
        LogMsg(TARVI_LOG_INFO, "GetIfconfigInfo: exit\n");
        return 0;
    }
    UniqueFd sock = OpenRequestSocket();
    if (!sock.valid()) {
        LogMsg(TARVI_LOG_INFO, "GetIfconfigInfo: socket() failed - sockfd = %d\n", sock.get());
        LogMsg(TARVI_LOG_INFO, "GetIfconfigInfo: exit\n");
        return 0;
    }
    IfConfPtr conf(GetIfConf(sock.get()));
    if (conf == nullptr) {
        LogMsg(TARVI_LOG_INFO, "GetIfconfigInfo: GetIfConf() returned NULL\n");
        LogMsg(TARVI_LOG_INFO, "GetIfconfigInfo: exit\n");
        return 0;
    }
    struct ifreq local = InterfaceEntry(name);
    LogMsg(TARVI_LOG_INFO, "GetIfconfigInfo: ifr_name = %s\n", local.ifr_name);
    struct ifreq* found = FindIfConfEntry(conf.get(), local.ifr_name);
    // A copy, so the flags request does not write into the list. An interface without an IPv4
    // address is not listed and is asked for through the local entry instead.
    struct ifreq request = found != nullptr ? *found : local;
    LogMsg(TARVI_LOG_INFO, "GetIfconfigInfo: name = %s, sa_family = 0x%x\n", request.ifr_name,
           static_cast<unsigned>(request.ifr_addr.sa_family));
    // A refused request leaves the family where the flags go; it has no up bit.
    (void)Ioctl(sock.get(), SIOCGIFFLAGS, &request, "GetIfiInfo");
    *up = (request.ifr_flags & IFF_UP) != 0 ? 1 : 0;
    LogMsg(TARVI_LOG_INFO, "GetIfconfigInfo: ifr_flags = 0x%x, ifi_up = %d\n",
           static_cast<unsigned>(static_cast<u16>(request.ifr_flags)), static_cast<int>(*up));
    LogMsg(TARVI_LOG_INFO, "GetIfconfigInfo: exit\n");
    return 0;
}
