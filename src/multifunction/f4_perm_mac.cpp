// The permanent and iSCSI MAC addresses of a family 4 port.
#include "multifunction/f4_perm_mac.h"

#include <cstdio>
#include <cstring>

#include "access/interface.h"
#include "access/request.h"
#include "frame/bytes.h"
#include "frame/driver.h"
#include "frame/hostcmd.h"
#include "multifunction/family_routines.h"
#include "nvram/eeprom.h"

namespace {
// Fills a family 4 record's iSCSI and permanent MAC addresses while its interface is up. The first
// 512 NVRAM bytes are read in one request and have to begin with the magic value. The iSCSI
// address comes from those bytes; the permanent one comes from EthtoolGetPermAddr where the kernel
// and driver allow it, else from the same bytes.
constexpr u32 kMagic = 0x669955AA;
constexpr int kKernel2613 = 26013;
}  // namespace

u32 GetVfx2PermMacAddr(ADAPTER* adapter) {
    if (adapter->adapter.nic_type != NIC_TYPE_8364) {
        LogMsg(TARVI_LOG_DEBUG, "GetVfx2PermMacAddr() return TARVI_NOT_SUPPORTED_NIC");
        return TARVI_NOT_SUPPORTED_NIC;
    }
    // Starts at 0 because the query's result is dropped: a query that leaves it alone counts as
    // interface down.
    u32 up = 0;
    (void)GetIfconfigInfo(adapter->service_name, &up);
    adapter->adapter.driver_loaded = up;
    LogMsg(TARVI_LOG_DEBUG, "GetVfx2PermMacAddr(): driver_loaded = %d\n", static_cast<int>(up));
    if (up == 0) {
        LogMsg(TARVI_LOG_DEBUG, "GetVfx2PermMacAddr: driver_loaded is 0\n");
        return TARVI_OK;
    }
    u8 nvram[F4_HEADER_READ];
    if (const u32 status = EthtoolGetEeprom(adapter, 0, nvram, sizeof nvram); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "GetVfx2PermMacAddr() EthtoolGetEeprom() return %lu, offset %lu\r\n",
               Ul(status), 0ul);
        return status;
    }
    if (LoadBe32(nvram) != kMagic) {
        LogMsg(TARVI_LOG_DEBUG, "GetVfx2PermMacAddr() invalid EEPROM magic value\r\n");
        return TARVI_EEPROM_CORRUPTED;
    }
    // A function number above 1 takes function 0's fields.
    const bool second = adapter->pci_function == 1;
    // Copied ahead of the ethtool attempt, whose success returns early and would otherwise leave
    // this address unset.
    std::memcpy(adapter->iscsi_mac_addr,
                nvram + (second ? F4_ISCSI_MAC_FUNCTION1 : F4_ISCSI_MAC_FUNCTION0),
                sizeof adapter->iscsi_mac_addr);
    if (GetKernelVersion() > kKernel2613 && CanDoEthtool(adapter) &&
        EthtoolGetPermAddr(adapter) == TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "GetVfx2PermMacAddr(): exit after EthtoolGetPermAddr()");
        return TARVI_OK;
    }
    // Each field is eight bytes with the address in the last six, so function 0 reads bytes 310 to
    // 315.
    const u8* mac = nvram + (second ? F4_MAC_FUNCTION1 : F4_MAC_FUNCTION0) + 2;
    std::snprintf(adapter->adapter.permanent_mac_addr, sizeof adapter->adapter.permanent_mac_addr,
                  "%2.2X%2.2X%2.2X%2.2X%2.2X%2.2X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return TARVI_OK;
}
