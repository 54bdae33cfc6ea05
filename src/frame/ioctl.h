// The one place where the library sends requests on sockets: the request socket, the plain and
// the logged request, the request named after an interface with the "p" + name retry, and the
// interface-flag requests. Every ioctl of the library goes through these functions.
#pragma once

#include <net/if.h>

#include "frame/owners.h"
#include "frame/types.h"

// A new AF_INET datagram socket for requests; not valid (errno set) when none could be opened.
UniqueFd OpenRequestSocket();

// Sends the request as it stands; the result of ioctl unchanged, with its errno.
int SendRequest(int fd, unsigned long request, void* arg);

// SendRequest that logs a failure as "<tag>: ioctl() <request> failed: <error>"; errno is kept.
int Ioctl(int fd, unsigned long request, void* arg, const char* tag);

// Names the request block after the interface and sends it once. A name that does not fit the
// name field is refused (ENODEV) without a request: cut short, it would name another interface.
[[nodiscard]] int IoctlNamed(int fd, unsigned long request, struct ifreq* ifr, const char* name);

// Names the request block after the interface, sends the request on fd and, when the driver
// refuses it with EOPNOTSUPP, sends it once more unchanged but for the name, which becomes "p"
// followed by the interface name. Answers the result of the last request sent, with its errno;
// the block's name field then holds the name that request carried. No retry is sent when "p"
// and the name do not fit the name field, and a name that does not fit the field on its own
// is refused (ENODEV) without a request. retried, when given, tells whether the second request
// was sent.
[[nodiscard]] int IoctlNameRetry(int fd, unsigned long request, struct ifreq* ifr,
                                 const char* name, bool* retried = nullptr);

// Interface flags on the caller's socket; name is an interface name of at most 16 bytes.
// 0, or -1 when a request fails (GetIfFlags then leaves flags 0).
[[nodiscard]] int GetIfFlags(int fd, const char* name, u16* flags);
[[nodiscard]] int SetIfFlags(int fd, const char* name, u16 bits);
[[nodiscard]] int ClrIfFlags(int fd, const char* name, u16 bits);
