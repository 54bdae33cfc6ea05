// Requests to an adapter's kernel driver on Linux sockets.
#include "access/request.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "frame/adapter.h"
#include "platform/platform.h"

RequestSocket::RequestSocket() : fd_(plat::socket(AF_INET, SOCK_DGRAM, 0)) {}

RequestSocket::~RequestSocket() {
    if (fd_ >= 0) (void)plat::close(fd_);
}

namespace {

// Writes prefix and name NUL-terminated into the name field; false (field untouched) when they
// do not fit.
bool SetName(struct ifreq* ifr, const char* prefix, const char* name) {
    const size_t plen = std::strlen(prefix);
    const size_t nlen = strnlen(name, IFNAMSIZ);
    if (nlen >= IFNAMSIZ || plen + nlen >= IFNAMSIZ) return false;
    std::memset(ifr->ifr_name, 0, IFNAMSIZ);
    std::memcpy(ifr->ifr_name, prefix, plen);
    std::memcpy(ifr->ifr_name + plen, name, nlen);
    return true;
}

}  // namespace

int IoctlNameRetry(int fd, unsigned long request, struct ifreq* ifr, const char* name,
                   bool* retried) {
    if (retried != nullptr) *retried = false;
    if (ifr == nullptr || name == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (!SetName(ifr, "", name)) {
        errno = ENODEV;
        return -1;
    }
    int ret = plat::ioctl(fd, request, ifr);
    if (ret >= 0 || errno != EOPNOTSUPP) return ret;
    if (!SetName(ifr, "p", name)) {
        errno = EOPNOTSUPP;  // the first failure stands
        return ret;
    }
    if (retried != nullptr) *retried = true;
    return plat::ioctl(fd, request, ifr);
}

u32 DoNicIOCTL(ADAPTER* adapter, u32 request, struct ifreq* ifr, u32* error) {
    *error = 0;
    if (adapter->nic_flags & NIC_FLAG_DRIVER_NOT_INSTALLED) {
        LogMsg(TARVI_LOG_DEBUG, "DoNicIOCTL(): %s miniport driver is not installed",
               adapter->service_name);
        return TARVI_DRIVER_NOT_INSTALLED;
    }
    if (adapter->sock_fd == -1) {
        int fd = plat::socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0) {
            *error = static_cast<u32>(errno);
            LogMsg(TARVI_LOG_DEBUG, "DoNicIOCTL() %s socket() failed! %s", adapter->service_name,
                   std::strerror(errno));
            return TARVI_DRIVER_IO_FAILED;
        }
        adapter->sock_fd = fd;
    }
    // The caller named the block; the retry goes out under "p" and that name.
    char name[IFNAMSIZ];
    std::memcpy(name, ifr->ifr_name, IFNAMSIZ);
    name[IFNAMSIZ - 1] = '\0';
    if (IoctlNameRetry(adapter->sock_fd, request, ifr, name) >= 0) return TARVI_OK;
    int err = errno;
    *error = static_cast<u32>(err);
    char shown[IFNAMSIZ];
    std::memcpy(shown, ifr->ifr_name, IFNAMSIZ);
    shown[IFNAMSIZ - 1] = '\0';
    LogMsg(TARVI_LOG_DEBUG, "DoNicIOCTL() %s ioctl() 0x%08X failed! %s", shown, request,
           std::strerror(err));
    return TARVI_DRIVER_IO_FAILED;
}
