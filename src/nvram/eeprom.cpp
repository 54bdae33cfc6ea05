// The NVRAM byte transport: ethtool EEPROM requests in chunks, sent on the record's socket for
// the legacy driver (private path) or on a socket of the call's own (ethtool path), and the
// write to a write-protected part through its peer port.
#include "nvram/eeprom.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "access/interface.h"
#include "access/pci_power.h"
#include "access/regs.h"
#include "access/request.h"
#include "frame/adapter.h"
#include "frame/bytes.h"
#include "frame/driver.h"
#include "nvram/geometry.h"
#include "platform/platform.h"

namespace {

constexpr u32 kHeaderSize = 16;
static_assert(sizeof(struct ethtool_eeprom) == kHeaderSize,
              "the EEPROM request header is the kernel's 16-byte ethtool_eeprom");
constexpr u32 kFlashChunk = 1024;
constexpr u32 kEepromChunk = 16;
constexpr int kEfaultAttempts = 10;
constexpr useconds_t kPauseUs = 1000;  // after every chunk and between EFAULT attempts

// What the peer port of a write-protected part must see while its NVRAM is written.
constexpr u32 kLocalCtrlClear = 0x8000;
constexpr u32 kLocalCtrlSet = 0x1000;

// One request: the EEPROM header followed by one chunk, reused for every chunk of a call.
class TransferBuffer {
public:
    explicit TransferBuffer(u32 chunk)
        : size_(kHeaderSize + chunk), bytes_(new (std::nothrow) u8[kHeaderSize + chunk]) {}
    bool ok() const { return bytes_ != nullptr; }
    char* request_data() { return reinterpret_cast<char*>(bytes_.get()); }
    u8* chunk() { return bytes_.get() + kHeaderSize; }

    // Fills the whole buffer with fill, then writes the header.
    void Prepare(u8 fill, u32 cmd, u32 magic, u32 offset, u32 length) {
        std::memset(bytes_.get(), fill, size_);
        struct ethtool_eeprom header {};
        header.cmd = cmd;
        header.magic = magic;
        header.offset = offset;
        header.len = length;
        std::memcpy(bytes_.get(), &header, sizeof header);
    }

private:
    size_t size_;
    std::unique_ptr<u8[]> bytes_;
};

// A zeroed interface request named after the adapter, pointing at the transfer buffer. The name
// goes in as the field holds it; DoNicIOCTL sends it, and its retry, from there.
struct ifreq EepromRequest(const ADAPTER* adapter, TransferBuffer& buf) {
    struct ifreq ifr = AdapterRequest(adapter);
    ifr.ifr_data = buf.request_data();
    return ifr;
}

// The chunk size of a transfer, or 0 (logged) when the transfer cannot be made: a family without
// a transfer size, or a range whose chunk offsets (start + bytes done, 32 bits) would wrap round
// to the first bytes of the NVRAM.
u32 TransferChunk(ADAPTER* adapter, const char* fn, u32 offset, const void* buffer, u32 length) {
    if (!RangeInside(u64{1} << 32, offset, length) || (buffer == nullptr && length != 0)) {
        LogMsg(TARVI_LOG_DEBUG, "%s() %s invalid NVRAM range offset=%x, len=%u\n", fn,
               adapter->service_name, offset, length);
        return 0;
    }
    const u32 chunk = GetEepromMaxAccessSize(adapter, length);
    if (chunk == 0) {
        LogMsg(TARVI_LOG_DEBUG, "%s() %s has no NVRAM transfer (nic_type %u)\n", fn,
               adapter->service_name, adapter->adapter.nic_type);
    }
    return chunk;
}

// The name that a request carried, for a log line; the adapter's name when none went out.
void RequestName(const struct ifreq& ifr, const ADAPTER* adapter, char (&out)[IFNAMSIZ]) {
    std::memcpy(out, ifr.ifr_name, IFNAMSIZ);
    out[IFNAMSIZ - 1] = '\0';
    if (out[0] == '\0') {
        std::memcpy(out, adapter->service_name, strnlen(adapter->service_name, IFNAMSIZ - 1));
    }
}

// The peer port's state while a write-protected part is written.
struct PeerLift {
    ADAPTER* peer = nullptr;
    bool session = false;  // a session on the peer was opened
    bool lifted = false;   // the peer's local control was changed
    u32 saved = 0;         // its value before
};

u32 LiftPeerProtection(ADAPTER* adapter, PeerLift& lift) {
    ADAPTER* peer = adapter->peer_port;
    if (peer == nullptr) {
        // Without the peer the protection cannot be lifted, and the write would not land.
        LogMsg(TARVI_LOG_DEBUG,
               "EthtoolSetEeprom(): %s is write-protected and its peer port is not known.\n",
               adapter->service_name);
        return TARVI_DRIVER_IO_FAILED;
    }
    const u32 status = TarviInitDiag(peer->handle);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "EthtoolSetEeprom(): TarviInitDiag() failed %lu.",
               static_cast<unsigned long>(status));
        return status;
    }
    lift.peer = peer;
    lift.session = true;
    u32 value = 0;
    if (K3RegRd(peer, GRC_MISC_LOCAL_CTRL, &value) == 0) {
        LogMsg(TARVI_LOG_DEBUG, "EthtoolSetEeprom() read GRC_MISC_LOCAL_CTRL failed.");
        return TARVI_REG_READ_FAILED;
    }
    (void)util_write_LocalCtrl(peer, (value & ~kLocalCtrlClear) | kLocalCtrlSet);
    lift.lifted = true;
    lift.saved = value;
    return TARVI_OK;
}

// Puts the peer back as it was; a failing session close becomes the result only of a write
// that succeeded.
u32 RestorePeer(const PeerLift& lift, u32 result) {
    if (lift.lifted) (void)util_write_LocalCtrl(lift.peer, lift.saved);
    if (lift.session) {
        const u32 status = TarviUnInitDiag(lift.peer->handle);
        if (status != TARVI_OK) {
            LogMsg(TARVI_LOG_DEBUG, "EthtoolSetEeprom(): TarviUnInitDiag() failed %lu.",
                   static_cast<unsigned long>(status));
            if (result == TARVI_OK) result = status;
        }
    }
    return result;
}

u32 SendWriteChunks(ADAPTER* adapter, int fd, TransferBuffer& buf, u32 chunk, u32 offset,
                    const u8* buffer, u32 length, u32 magic) {
    for (u32 done = 0; done < length;) {
        const u32 n = std::min(length - done, chunk);
        buf.Prepare(0, ETHTOOL_SEEPROM, magic, offset + done, n);
        std::memcpy(buf.chunk(), buffer + done, n);
        if (done == 0 || done + n == length) {
            LogMsg(TARVI_LOG_DEBUG,
                   "EthtoolSetEeprom() ioctl() %s offset=%x, uStartAddr=%x, uWriteSize=%u\n",
                   adapter->service_name, offset + done, offset, n);
        }
        struct ifreq ifr {};
        ifr.ifr_data = buf.request_data();
        const int ret = IoctlNameRetry(fd, SIOCETHTOOL, &ifr, adapter->service_name);
        if (ret < 0) {
            const int err = errno;
            char shown[IFNAMSIZ];
            RequestName(ifr, adapter, shown);
            LogMsg(TARVI_LOG_DEBUG,
                   "EthtoolSetEeprom() ioctl() %s failed to writeto StartAddr=%x offset=%x! %s "
                   "(%d) ",
                   shown, offset, offset + done, std::strerror(err), ret);
            return TARVI_DRIVER_IO_FAILED;
        }
        done += n;
        (void)plat::usleep(kPauseUs);
    }
    return TARVI_OK;
}

}  // namespace

u32 GetEepromMaxAccessSize(ADAPTER* adapter, u32 length) {
    switch (adapter->adapter.nic_type) {
        case NIC_TYPE_8311: {
            const int flash = IsFlashNVRM(adapter);
            LogMsg(TARVI_LOG_DEBUG,
                   "GetEepromMaxAccessSize: bFlashDetected = 0x%x, eeprom_type = 0x%x\n",
                   static_cast<unsigned>(flash), adapter->eeprom_type);
            return flash != 0 ? kFlashChunk : kEepromChunk;
        }
        case NIC_TYPE_8364:
        case NIC_TYPE_83620: return length <= kEepromChunk ? kEepromChunk : kFlashChunk;
        default: return 0;
    }
}

namespace {

// The private path's transfer in chunks on the record's socket: a chunk that the driver
// refuses with EFAULT is tried again, up to ten attempts 1 ms apart, and every chunk is followed
// by a 1 ms pause. A read fills `into`; a write sends `from`.
u32 PrivateTransfer(ADAPTER* adapter, u32 command, u32 offset, u8* into, const u8* from,
                    u32 length) {
    const bool write = command == ETHTOOL_SEEPROM;
    const char* fn = write ? "K3WriteEeprom" : "K3ReadEeprom";
    const u32 chunk = TransferChunk(adapter, fn, offset, write ? from : into, length);
    if (chunk == 0) return TARVI_INVALID_PARAMETER;
    TransferBuffer buf(chunk);
    if (!buf.ok()) {
        LogMsg(TARVI_LOG_DEBUG, "%s() alloca() failed!", fn);
        return TARVI_MEMALLOC;
    }
    for (u32 done = 0; done < length;) {
        const u32 n = std::min(length - done, chunk);
        bool sent = false;
        for (int attempt = 0; attempt < kEfaultAttempts && !sent; ++attempt) {
            if (attempt > 0) (void)plat::usleep(kPauseUs);
            buf.Prepare(write ? 0 : 0xFF, command, 0, offset + done, n);
            if (write) std::memcpy(buf.chunk(), from + done, n);
            struct ifreq ifr = EepromRequest(adapter, buf);
            u32 error = 0;
            const u32 status = DoNicIOCTL(adapter, SIOCETHTOOL, &ifr, &error);
            if (status == TARVI_OK) {
                sent = true;
            } else if (error != EFAULT) {
                LogMsg(TARVI_LOG_DEBUG, "%s() ioctl() %s %s failed! %s", fn, adapter->service_name,
                       write ? "ETHTOOL_SEEPROM" : "ETHTOOL_GEEPROM",
                       std::strerror(static_cast<int>(error)));
                // A refused read answers what the request layer said; a refused write is 28.
                return write ? TARVI_DRIVER_IO_FAILED : status;
            }
        }
        if (!sent) {
            LogMsg(TARVI_LOG_DEBUG, "%s() return TARVI_LOCK_NIC_FAILED", fn);
            return TARVI_LOCK_NIC_FAILED;
        }
        if (!write) std::memcpy(into + done, buf.chunk(), n);
        done += n;
        (void)plat::usleep(kPauseUs);
    }
    return TARVI_OK;
}

}  // namespace

u32 K3ReadEeprom(ADAPTER* adapter, u32 offset, u8* buffer, u32 length) {
    if (CanDoEthtool(adapter)) return EthtoolGetEeprom(adapter, offset, buffer, length);
    return PrivateTransfer(adapter, ETHTOOL_GEEPROM, offset, buffer, nullptr, length);
}

u32 K3WriteEeprom(ADAPTER* adapter, u32 offset, const u8* buffer, u32 length) {
    if (CanDoEthtool(adapter)) {
        return EthtoolSetEeprom(adapter, offset, buffer, length, NVRAM_WRITE_MAGIC);
    }
    return PrivateTransfer(adapter, ETHTOOL_SEEPROM, offset, nullptr, buffer, length);
}

u32 WriteEepromVerified(ADAPTER* adapter, u32 offset, const u8* buffer, u32 length) {
    u32 status = K3WriteEeprom(adapter, offset, buffer, length);
    if (status != TARVI_OK || length == 0) return status;
    std::unique_ptr<u8[]> back(new (std::nothrow) u8[length]);
    if (!back) {
        LogMsg(TARVI_LOG_DEBUG, "WriteEepromVerified() no memory to read back %u bytes\r\n",
               length);
        return TARVI_MEMALLOC;
    }
    status = K3ReadEeprom(adapter, offset, back.get(), length);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG,
               "WriteEepromVerified() %s reading back 0x%x (%u bytes) failed %lu\r\n",
               adapter->service_name, offset, length, Ul(status));
        return status;
    }
    if (std::memcmp(back.get(), buffer, length) != 0) {
        LogMsg(TARVI_LOG_DEBUG,
               "WriteEepromVerified() %s NVRAM at 0x%x (%u bytes) reads back different\r\n",
               adapter->service_name, offset, length);
        return TARVI_DRIVER_IO_FAILED;
    }
    return TARVI_OK;
}

u32 EthtoolGetEeprom(ADAPTER* adapter, u32 offset, u8* buffer, u32 length) {
    UniqueFd sock = OpenRequestSocket();
    if (!sock.valid()) {
        const int err = errno;
        LogMsg(TARVI_LOG_DEBUG, "EthtoolGetEeprom() socket() failed! %s", std::strerror(err));
        return TARVI_DRIVER_IO_FAILED;
    }
    const u32 chunk = TransferChunk(adapter, "EthtoolGetEeprom", offset, buffer, length);
    if (chunk == 0) return TARVI_INVALID_PARAMETER;
    TransferBuffer buf(chunk);
    if (!buf.ok()) {
        LogMsg(TARVI_LOG_INFO, "EthtoolGetEeprom: pEeprom out of memory\n");
        return TARVI_MEMALLOC;
    }
    for (u32 done = 0; done < length;) {
        const u32 n = std::min(length - done, chunk);
        buf.Prepare(0xFF, ETHTOOL_GEEPROM, 0, offset + done, n);
        struct ifreq ifr {};
        ifr.ifr_data = buf.request_data();
        const int ret = IoctlNameRetry(sock.get(), SIOCETHTOOL, &ifr, adapter->service_name);
        if (ret < 0) {
            const int err = errno;
            LogMsg(
                TARVI_LOG_DEBUG,
                "EthtoolGetEeprom() ioctl() %s failed to readat StartAddr=%x offset=%x! %s (%d) ",
                adapter->service_name, offset, offset + done, std::strerror(err), ret);
            return TARVI_DRIVER_IO_FAILED;
        }
        std::memcpy(buffer + done, buf.chunk(), n);
        done += n;
        (void)plat::usleep(kPauseUs);
    }
    return TARVI_OK;
}

u32 EthtoolSetEeprom(ADAPTER* adapter, u32 offset, const u8* buffer, u32 length, u32 magic) {
    u32 up = 0;
    (void)GetIfconfigInfo(adapter->service_name, &up);
    if (up == 0 && IsDeviceInD0State(adapter) == 0) {
        LogMsg(TARVI_LOG_DEBUG,
               "EthtoolSetEeprom: The device is not up and running, can't access NVRAM through "
               "Ethtool.\r\n");
        return TARVI_DEVICE_NOT_UP;
    }
    UniqueFd sock = OpenRequestSocket();
    if (!sock.valid()) {
        const int err = errno;
        LogMsg(TARVI_LOG_DEBUG, "EthtoolSetEeprom() socket() failed! %s", std::strerror(err));
        return TARVI_DRIVER_IO_FAILED;
    }
    const u32 chunk = TransferChunk(adapter, "EthtoolSetEeprom", offset, buffer, length);
    if (chunk == 0) return TARVI_INVALID_PARAMETER;
    LogMsg(TARVI_LOG_DEBUG, "EthtoolSetEeprom() ioctl() %s,  uStartAddr=%x, len=%u\n",
           adapter->service_name, offset, length);
    TransferBuffer buf(chunk);
    if (!buf.ok()) {
        LogMsg(TARVI_LOG_INFO, "EthtoolSetEeprom: pEeprom out of memory\n");
        return TARVI_MEMALLOC;
    }
    PeerLift lift;
    u32 result = TARVI_OK;
    if (adapter->write_protect == WRITE_PROTECT_ON) result = LiftPeerProtection(adapter, lift);
    if (result == TARVI_OK) {
        result = SendWriteChunks(adapter, sock.get(), buf, chunk, offset, buffer, length, magic);
    }
    return RestorePeer(lift, result);
}

u32 GetNvramSize(ADAPTER* adapter, u32* size) {
    // The size word is the upper half of the 32-bit NVRAM word at 0xF0, which is read whole.
    u8 word[4] = {};
    const u32 status = K3ReadEeprom(adapter, NVRAM_SIZE_WORD_OFFSET - 2, word, sizeof word);
    if (status != 0) {
        LogMsg(TARVI_LOG_DEBUG, "GetSeepromSize() K3ReadEeprom() failed %lu\r\n", static_cast<unsigned long>(status));
        return status;
    }
    *size = (static_cast<u32>(word[2]) | static_cast<u32>(word[3]) << 8) * 1024u;
    return 0;
}
