// Requests to an adapter's kernel driver on Linux sockets.
#include "access/request.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "frame/adapter.h"
#include "frame/driver.h"
#include "platform/platform.h"

// Builds interface requests, sends them to the network driver by ioctl and turns the outcome into
// a status. The legacy requests share one path: a block named after the adapter gets a command
// word and arguments at fixed byte offsets, goes through DoNicIOCTL, and an answer is read back
// from the same block. That path opens the record's socket on first use and keeps it in sock_fd.
// The permanent address query stands apart, with a socket and buffer that live for one call.
static_assert(sizeof(struct ifreq) == 40,
              "the private request block fills a 40-byte interface request");

struct ifreq AdapterRequest(const ADAPTER* adapter) {
    struct ifreq ifr {};
    // At most 15 characters are copied into the zeroed field, so the name stays terminated.
    std::memcpy(ifr.ifr_name, adapter->service_name, strnlen(adapter->service_name, IFNAMSIZ - 1));
    return ifr;
}

// The word takes four bytes, so at may be at most 36 in the 40-byte block; memcpy lets it be
// unaligned.
void PutRequestWord(struct ifreq& ifr, size_t at, u32 value) {
    std::memcpy(reinterpret_cast<char*>(&ifr) + at, &value, sizeof value);
}

u32 GetRequestWord(const struct ifreq& ifr, size_t at) {
    u32 value;
    std::memcpy(&value, reinterpret_cast<const char*>(&ifr) + at, sizeof value);
    return value;
}

u32 DoNicIOCTL(ADAPTER* adapter, u32 request, struct ifreq* ifr, u32* error) {
    *error = 0;
    if (adapter->nic_flags & NIC_FLAG_DRIVER_NOT_INSTALLED) {
        LogMsg(TARVI_LOG_DEBUG, "DoNicIOCTL(): %s miniport driver is not installed",
               adapter->service_name);
        return TARVI_DRIVER_NOT_INSTALLED;
    }
    // -1 means no socket yet. A failed open leaves it at -1, so the next request tries again.
    if (adapter->sock_fd == -1) {
        UniqueFd fd = OpenRequestSocket();
        if (!fd.valid()) {
            *error = static_cast<u32>(errno);
            LogMsg(TARVI_LOG_DEBUG, "DoNicIOCTL() %s socket() failed! %s", adapter->service_name,
                   std::strerror(errno));
            return TARVI_DRIVER_IO_FAILED;
        }
        // The record takes over the descriptor; without release() it would be closed at the end of
        // this block while sock_fd still held its number.
        adapter->sock_fd = fd.release();
    }
    // The caller named the block; the retry goes out under "p" and that name.
    char name[IFNAMSIZ];
    std::memcpy(name, ifr->ifr_name, IFNAMSIZ);
    name[IFNAMSIZ - 1] = '\0';
    if (IoctlNameRetry(adapter->sock_fd, request, ifr, name) >= 0) return TARVI_OK;
    // Saved at once, because the logging below may change errno.
    int err = errno;
    *error = static_cast<u32>(err);
    char shown[IFNAMSIZ];
    std::memcpy(shown, ifr->ifr_name, IFNAMSIZ);
    shown[IFNAMSIZ - 1] = '\0';
    LogMsg(TARVI_LOG_DEBUG, "DoNicIOCTL() %s ioctl() 0x%08X failed! %s", shown, request,
           std::strerror(err));
    return TARVI_DRIVER_IO_FAILED;
}

// ---- Permanent address ------------------------------------------------------------------------

namespace {

// The size the request offers the driver, and the room behind the header for that many bytes.
constexpr u32 kPermAddrSize = 28;
// With the 8-byte header this is 36 bytes: the address data starts at byte 8 and may run to the
// end.
constexpr size_t kPermAddrRoom = sizeof(struct ethtool_perm_addr) + kPermAddrSize;

}  // namespace

// Header and address share one heap block: the driver gets its pointer through ifr_data and writes
// the address behind the header. permanent_mac_addr changes only on success.
u32 EthtoolGetPermAddr(ADAPTER* adapter) {
    UniqueFd sock = OpenRequestSocket();
    if (!sock.valid()) return TARVI_DRIVER_IO_FAILED;
    std::unique_ptr<u8[]> block(new (std::nothrow) u8[kPermAddrRoom]);
    if (block == nullptr) {
        LogMsg(TARVI_LOG_INFO, "EthtoolGetPermAddr: pPermAddr out of memory\n");
        return TARVI_MEMALLOC;
    }
    // Address bytes the driver leaves unwritten then read as 0.
    std::memset(block.get(), 0, kPermAddrRoom);
    struct ethtool_perm_addr head {};
    head.cmd = ETHTOOL_GPERMADDR;
    head.size = kPermAddrSize;
    std::memcpy(block.get(), &head, sizeof head);
    struct ifreq ifr {};
    ifr.ifr_data = reinterpret_cast<char*>(block.get());
    bool retried = false;
    const int ret = IoctlNameRetry(sock.get(), SIOCETHTOOL, &ifr, adapter->service_name, &retried);
    const int err = errno;
    if (ret < 0 || retried) {
        // A retry follows a refusal of the plain name.
        LogMsg(TARVI_LOG_INFO, "EthtoolGetPermAddr: errno = %d\n", retried ? EOPNOTSUPP : err);
    }
    if (ret < 0) {
        char shown[IFNAMSIZ];
        std::memcpy(shown, ifr.ifr_name, IFNAMSIZ);
        shown[IFNAMSIZ - 1] = '\0';
        // Without a retry the log shows the record's own name; after one, the name left in the
        // request block.
        if (!retried) {
            std::memset(shown, 0, sizeof shown);
            std::memcpy(shown, adapter->service_name, strnlen(adapter->service_name, IFNAMSIZ - 1));
        }
        LogMsg(TARVI_LOG_DEBUG, "EthtoolGetPermAddr() ioctl() %s ETHTOOL_GPERMADDR failed! %d ",
               shown, err);
        return TARVI_DRIVER_IO_FAILED;
    }
    const u8* mac = block.get() + sizeof(struct ethtool_perm_addr);
    // Two digits for each of the first six bytes, with no separators: a byte of 0x0A gives "0A".
    // The buffer needs 13 characters with the terminator.
    std::snprintf(adapter->adapter.permanent_mac_addr, sizeof adapter->adapter.permanent_mac_addr,
                  "%2.2X%2.2X%2.2X%2.2X%2.2X%2.2X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    LogMsg(TARVI_LOG_WARN,
           "EthtoolGetPermAddr(): permanent_mac_addr = %2.2X:%2.2X:%2.2X:%2.2X:%2.2X:%2.2X\n",
           mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return TARVI_OK;
}

// ---- Legacy driver requests -------------------------------------------------------------------

namespace {

constexpr size_t kArgumentAt = 24;  // also the loopback test's type byte
constexpr size_t kSpeedCodeAt = 25;
// A zeroed private request named after the adapter, carrying command.
struct ifreq PrivateRequest(const ADAPTER* adapter, u32 command) {
    struct ifreq ifr = AdapterRequest(adapter);
    PutRequestWord(ifr, PRIVATE_COMMAND_AT, command);
    return ifr;
}

// Turns the status into 1 or 0, so callers can't tell a missing driver from a failed request.
int SendDriverState(ADAPTER* adapter, u32 command) {
    if (CanDoEthtool(adapter)) return 1;  // the ethtool drivers have no such state to change
    struct ifreq ifr = PrivateRequest(adapter, command);
    u32 error = 0;
    return DoNicIOCTL(adapter, SIOC_PRIVATE_REQUEST, &ifr, &error) == TARVI_OK ? 1 : 0;
}

}  // namespace

int SuspendDrv(ADAPTER* adapter) { return SendDriverState(adapter, DRV_CMD_SUSPEND); }

int ResumeDrv(ADAPTER* adapter) { return SendDriverState(adapter, DRV_CMD_RESUME); }

u32 SetLoopback(ADAPTER* adapter, u32 command, u32 argument) {
    struct ifreq ifr = PrivateRequest(adapter, command);
    // For other commands the argument is dropped and its word stays 0.
    if (command == DRV_CMD_EXT_LOOPBACK_ON) PutRequestWord(ifr, kArgumentAt, argument);
    u32 error = 0;
    const u32 status = DoNicIOCTL(adapter, SIOC_PRIVATE_REQUEST, &ifr, &error);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "SetLoopback() cmd %u failed %u", command, status);
    }
    return status;
}

// A request that can't be sent returns DoNicIOCTL's status, so it stays distinct from a test that
// ran and failed.
u32 TestDrvInt(ADAPTER* adapter) {
    struct ifreq ifr = PrivateRequest(adapter, DRV_CMD_INTERRUPT_TEST);
    // Starting from 0, a 1 found here afterwards can only be the driver's answer.
    PutRequestWord(ifr, kArgumentAt, 0);
    u32 error = 0;
    const u32 status = DoNicIOCTL(adapter, SIOC_PRIVATE_REQUEST, &ifr, &error);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "TestDrvInt() failed %u", status);
        return status;
    }
    if (GetRequestWord(ifr, kArgumentAt) == 1) {
        LogMsg(TARVI_LOG_DEBUG, "TestDrvInt() test passed");
        return TARVI_OK;
    }
    LogMsg(TARVI_LOG_DEBUG, "TestDrvInt() test failed");
    return TARVI_INTERRUPT_TEST_FAILED;
}

u32 DoNicLpbkTest(ADAPTER* adapter, u32 type, u32 speed) {
    struct ifreq ifr = PrivateRequest(adapter, DRV_CMD_LOOPBACK_TEST);
    // Type and speed are single bytes side by side, so a four-byte PutRequestWord at 24 after them
    // would wipe the speed. Type 4 with speed 2 puts 04 at byte 24 and 02 at byte 25.
    reinterpret_cast<u8*>(&ifr)[kArgumentAt] = static_cast<u8>(type);
    reinterpret_cast<u8*>(&ifr)[kSpeedCodeAt] = static_cast<u8>(speed);
    LogMsg(TARVI_LOG_INFO, "Sending DoNicLpbkTest\n");
    u32 error = 0;
    const u32 status = DoNicIOCTL(adapter, SIOC_PRIVATE_REQUEST, &ifr, &error);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "DoNicLpbkTest(%u) failed! uRet=%u err=%d", type, status,
               static_cast<int>(error));
    }
    // The ioctl's outcome is the whole verdict: unlike in TestDrvInt, no result word is read from
    // the block.
    return status;
}
