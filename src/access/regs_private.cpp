// The register, memory and PHY operations that take either request path: the register window
// and MII requests of the ethtool path (regs.cpp), or the legacy driver's private request and
// its MII requests, sent through the record's socket.
#include <linux/mii.h>
#include <linux/sockios.h>
#include <net/if.h>

#include <cstring>

#include "access/regs.h"
#include "access/request.h"
#include "frame/driver.h"
#include "platform/platform.h"

namespace {

constexpr useconds_t kLocalCtrlSettleUs = 50;

// Driver commands of the private request.
constexpr u32 DRV_CMD_REG_READ = 8;
constexpr u32 DRV_CMD_REG_WRITE = 9;
constexpr u32 DRV_CMD_MEM_READ = 10;
constexpr u32 DRV_CMD_MEM_WRITE = 11;

// Fields of the private request block inside the interface request.
constexpr size_t kAddressAt = 24;
constexpr size_t kValueAt = 28;

int PrivateRead(ADAPTER* adapter, u32 command, u32 address, u32* value) {
    struct ifreq ifr = AdapterRequest(adapter);
    PutRequestWord(ifr, PRIVATE_COMMAND_AT, command);
    PutRequestWord(ifr, kAddressAt, address);
    u32 error = 0;
    if (DoNicIOCTL(adapter, SIOC_PRIVATE_REQUEST, &ifr, &error) != TARVI_OK) return 0;
    *value = GetRequestWord(ifr, kValueAt);
    return 1;
}

int PrivateWrite(ADAPTER* adapter, u32 command, u32 address, u32 value) {
    struct ifreq ifr = AdapterRequest(adapter);
    PutRequestWord(ifr, PRIVATE_COMMAND_AT, command);
    PutRequestWord(ifr, kAddressAt, address);
    PutRequestWord(ifr, kValueAt, value);
    u32 error = 0;
    return DoNicIOCTL(adapter, SIOC_PRIVATE_REQUEST, &ifr, &error) == TARVI_OK ? 1 : 0;
}

}  // namespace

int K3RegRd(ADAPTER* adapter, u32 offset, u32* value) {
    if (CanDoEthtool(adapter)) return ReadVtcReg(adapter, offset, value);
    return PrivateRead(adapter, DRV_CMD_REG_READ, offset, value);
}

int K3RegWr(ADAPTER* adapter, u32 offset, u32 value) {
    if (CanDoEthtool(adapter)) return WriteVtcReg(adapter, offset, value);
    return PrivateWrite(adapter, DRV_CMD_REG_WRITE, offset, value);
}

int K3MemRd(ADAPTER* adapter, u32 address, u32* value) {
    if (CanDoEthtool(adapter)) return ReadVtcReg(adapter, address, value);
    return PrivateRead(adapter, DRV_CMD_MEM_READ, address, value);
}

int K3MemWr(ADAPTER* adapter, u32 address, u32 value) {
    if (CanDoEthtool(adapter)) return WriteVtcReg(adapter, address, value);
    return PrivateWrite(adapter, DRV_CMD_MEM_WRITE, address, value);
}

// The chip mirrors its configuration space at the start of the register space.
int K3PciCfgRd(ADAPTER* adapter, u32 offset, u32* value) { return K3RegRd(adapter, offset, value); }

// Both requests go on one block: the driver fills the PHY address into it for the second.
int K3PhyRd(ADAPTER* adapter, u32 reg, u32* value) {
    struct ifreq ifr = AdapterRequest(adapter);
    u32 error = 0;
    if (DoNicIOCTL(adapter, SIOCGMIIPHY, &ifr, &error) != TARVI_OK) return 0;
    mii_ioctl_data mii = GetMii(ifr);
    mii.reg_num = static_cast<__u16>(reg);
    PutMii(ifr, mii);
    if (DoNicIOCTL(adapter, SIOCGMIIREG, &ifr, &error) != TARVI_OK) return 0;
    *value = GetMii(ifr).val_out;
    return 1;
}

int K3PhyWr(ADAPTER* adapter, u32 reg, u32 value) {
    struct ifreq ifr = AdapterRequest(adapter);
    u32 error = 0;
    if (DoNicIOCTL(adapter, SIOCGMIIPHY, &ifr, &error) != TARVI_OK) return 0;
    mii_ioctl_data mii = GetMii(ifr);
    mii.reg_num = static_cast<__u16>(reg);
    mii.val_in = static_cast<__u16>(value);
    PutMii(ifr, mii);
    return DoNicIOCTL(adapter, SIOCSMIIREG, &ifr, &error) == TARVI_OK ? 1 : 0;
}

u32 TarviPhyRd(ADAPTER* adapter, u32 reg, u32* value) {
    if (CanDoEthtool(adapter)) return static_cast<u32>(EthtoolPhyRd(adapter, reg, value));
    if (adapter->adapter.nic_type != NIC_TYPE_8311) return TARVI_NOT_SUPPORTED_NIC;
    return static_cast<u32>(K3PhyRd(adapter, reg, value));
}

u32 TarviPhyWr(ADAPTER* adapter, u32 reg, u32 value) {
    if (CanDoEthtool(adapter)) return static_cast<u32>(EthtoolPhyWr(adapter, reg, value));
    if (adapter->adapter.nic_type != NIC_TYPE_8311) return TARVI_NOT_SUPPORTED_NIC;
    return static_cast<u32>(K3PhyWr(adapter, reg, value));
}

u32 util_write_LocalCtrl(ADAPTER* adapter, u32 value) {
    if (K3RegWr(adapter, GRC_MISC_LOCAL_CTRL, value) == 0) {
        LogMsg(TARVI_LOG_DIAG, "util_write_LocalCtrl() write GRC_MISC_LOCAL_CTRL failed");
        return TARVI_REG_WRITE_FAILED;
    }
    (void)plat::usleep(kLocalCtrlSettleUs);
    return TARVI_OK;
}
