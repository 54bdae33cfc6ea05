// Requests to an adapter's kernel driver on Linux sockets.
#pragma once

#include <net/if.h>

#include "frame/types.h"

struct ADAPTER;

// Owns an AF_INET datagram socket opened through the platform; requests go out on it.
class RequestSocket {
public:
    RequestSocket();
    ~RequestSocket();
    RequestSocket(const RequestSocket&) = delete;
    RequestSocket& operator=(const RequestSocket&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

// Names the request block after the interface, sends the request on fd and, when the driver
// refuses it with EOPNOTSUPP, sends it once more unchanged but for the name, which becomes "p"
// followed by the interface name. Answers the result of the last request sent, with its errno;
// the block's name field then holds the name that request carried. No retry is sent when "p"
// and the name do not fit the name field, and a name that does not fit the field on its own
// is refused (ENODEV) without a request: cut short, it would name another interface.
// retried, when given, tells whether the second request was sent.
[[nodiscard]] int IoctlNameRetry(int fd, unsigned long request, struct ifreq* ifr,
                                 const char* name, bool* retried = nullptr);

// Sends a request, filled in by the caller (name and data), on the adapter record's own socket,
// with the name retry. Status 0, 15 (driver not installed) or 28 (socket or request failure);
// error is set to 0 first and receives the errno of a failed socket or request.
[[nodiscard]] u32 DoNicIOCTL(ADAPTER* adapter, u32 request, struct ifreq* ifr, u32* error);
