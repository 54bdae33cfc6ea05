// The libnl stand-in's transport in the test-only shared object: a real netlink socket, so that
// its requests reach this machine's kernel.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "sim/libnl1.h"

namespace {

class SocketTransport : public sim::libnl::Transport {
public:
    ~SocketTransport() override { close(); }
    int connect(int protocol, std::uint32_t& port) override {
        fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, protocol);
        if (fd_ < 0) return -errno;
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        // With port 0 the kernel picks a free id at bind; getsockname reads it back for the
        // caller.
        local.nl_pid = port;
        socklen_t length = sizeof local;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
            // Saved first, because close() may overwrite errno.
            const int err = errno;
            close();
            return -err;
        }
        port = local.nl_pid;
        return 0;
    }
    int send(const sockaddr_nl& to, const std::uint8_t* data, std::size_t size) override {
        const ssize_t n = ::sendto(fd_, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        return n < 0 ? -errno : static_cast<int>(n);
    }
    int receive(std::vector<std::uint8_t>& datagram, sockaddr_nl& from) override {
        // The datagram's size first, then the datagram whole.
        const ssize_t size = ::recv(fd_, nullptr, 0, MSG_PEEK | MSG_TRUNC);
        // MSG_TRUNC reports the full length despite the empty buffer, and MSG_PEEK leaves the
        // datagram queued for the second call.
        if (size < 0) return -errno;
        datagram.resize(static_cast<std::size_t>(size));
        socklen_t length = sizeof from;
        const ssize_t n = ::recvfrom(fd_, datagram.data(), datagram.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) return -errno;
        datagram.resize(static_cast<std::size_t>(n));
        return static_cast<int>(n);
    }
    void close() override {
        if (fd_ >= 0) ::close(fd_);
        // Makes a repeated close harmless, as when the destructor follows an explicit one.
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

}  // namespace

std::unique_ptr<sim::libnl::Transport> sim::libnl::MakeTransport() {
    return std::make_unique<SocketTransport>();
}
