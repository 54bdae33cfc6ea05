// Requests on sockets: every ioctl of the library is sent from here.
#include "frame/ioctl.h"

#include <linux/sockios.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "tarvi.h"

namespace {

// Writes prefix and name NUL-terminated into the name field; false (field untouched) when they
// do not fit.
bool SetName(struct ifreq* ifr, const char* prefix, const char* name) {
    const size_t plen = std::strlen(prefix);
    const size_t nlen = strnlen(name, IFNAMSIZ);
    // strnlen stops at IFNAMSIZ, so a name without a NUL in its first 16 bytes is refused. The sum
    // leaves room for the terminator: 15 characters fit with no prefix, but not behind "p".
    if (nlen >= IFNAMSIZ || plen + nlen >= IFNAMSIZ) return false;
    std::memset(ifr->ifr_name, 0, IFNAMSIZ);
    std::memcpy(ifr->ifr_name, prefix, plen);
    std::memcpy(ifr->ifr_name + plen, name, nlen);
    return true;
}

// Unlike SetName, this cuts a long name to 15 characters instead of refusing it.
struct ifreq FlagRequest(const char* name) {
    struct ifreq ifr {};
    std::memcpy(ifr.ifr_name, name, strnlen(name, IFNAMSIZ));
    ifr.ifr_name[IFNAMSIZ - 1] = '\0';
    return ifr;
}

// Reads the flags first because SIOCSIFFLAGS replaces the whole word. Clearing comes after
// setting, so a bit in both masks ends up clear.
int ChangeIfFlags(int fd, const char* name, u16 set, u16 clear, const char* tag) {
    struct ifreq ifr = FlagRequest(name);
    if (Ioctl(fd, SIOCGIFFLAGS, &ifr, tag) < 0) return -1;
    const u16 flags = static_cast<u16>((static_cast<u16>(ifr.ifr_flags) | set) & ~clear);
    ifr.ifr_flags = static_cast<short>(flags);
    if (Ioctl(fd, SIOCSIFFLAGS, &ifr, tag) < 0) return -1;
    return 0;
}

}  // namespace

UniqueFd OpenRequestSocket() { return UniqueFd(plat::socket(AF_INET, SOCK_DGRAM, 0)); }

int SendRequest(int fd, unsigned long request, void* arg) { return plat::ioctl(fd, request, arg); }

int Ioctl(int fd, unsigned long request, void* arg, const char* tag) {
    int ret = SendRequest(fd, request, arg);
    if (ret < 0) {
        // Logging may change errno, and callers need the request's own error.
        int err = errno;
        LogMsg(TARVI_LOG_DEBUG, "%s: ioctl() %d failed: %s", tag != nullptr ? tag : "",
               static_cast<int>(request), std::strerror(err));
        errno = err;
    }
    return ret;
}

int IoctlNamed(int fd, unsigned long request, struct ifreq* ifr, const char* name) {
    if (ifr == nullptr || name == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // An overlong name gives ENODEV without sending anything, which also keeps IoctlNameRetry from
    // retrying it.
    if (!SetName(ifr, "", name)) {
        errno = ENODEV;
        return -1;
    }
    return SendRequest(fd, request, ifr);
}

int IoctlNameRetry(int fd, unsigned long request, struct ifreq* ifr, const char* name,
                   bool* retried) {
    if (retried != nullptr) *retried = false;
    const int ret = IoctlNamed(fd, request, ifr, name);
    // Only EOPNOTSUPP leads to the second attempt, where "eth0" becomes "peth0"; other errors
    // return at once.
    if (ret >= 0 || errno != EOPNOTSUPP) return ret;
    if (!SetName(ifr, "p", name)) {
        errno = EOPNOTSUPP;  // the first failure stands
        return ret;
    }
    // Set before sending, so true means the second request went out, not that it succeeded. The
    // prefixed name stays in ifr.
    if (retried != nullptr) *retried = true;
    return SendRequest(fd, request, ifr);
}

int GetIfFlags(int fd, const char* name, u16* flags) {
    *flags = 0;
    struct ifreq ifr = FlagRequest(name);
    // On failure the caller gets -1 and flags stays 0.
    if (Ioctl(fd, SIOCGIFFLAGS, &ifr, "GetIfFlags") < 0) return -1;
    *flags = static_cast<u16>(ifr.ifr_flags);
    return 0;
}

int SetIfFlags(int fd, const char* name, u16 bits) {
    return ChangeIfFlags(fd, name, bits, 0, "SetIfFlags");
}

// Other bits keep the value just read: clearing 0x1 from 0x1043 writes 0x1042.
int ClrIfFlags(int fd, const char* name, u16 bits) {
    return ChangeIfFlags(fd, name, 0, bits, "ClrIfFlags");
}
