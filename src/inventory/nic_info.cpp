// The extended NIC information record of one adapter and the exported call that fills it.
#include "inventory/nic_info.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>

#include <cerrno>
#include <cstring>

#include "access/chip.h"
#include "access/interface.h"
#include "access/pci_config.h"
#include "access/pci_power.h"
#include "access/port.h"
#include "frame/bytes.h"
#include "frame/driver.h"
#include "frame/frames.h"
#include "frame/ioctl.h"
#include "frame/owners.h"
#include "frame/registry.h"
#include "frame/util.h"
#include "inventory/discovery.h"
#include "inventory/slots.h"
#include "multifunction/family_routines.h"
#include "nvram/port_identity.h"

namespace {

// Builds the extended information record of one adapter in layers, where later layers overwrite
// earlier ones. TarviGetVTRLNicInfoEx refreshes a private copy of the registry record, collects
// the bus words in a scratch record by chip family, and touches the caller's record only once its
// version is accepted. FillByVersion then adds the fields that version has, from the registry and
// ethtool. For the legacy driver, FillVTRLAdapterInfo afterwards replaces the front part with the
// driver's own data, and the PCI Express bus mode goes in last.
constexpr u32 kHighestVersion = 13;
constexpr u32 kPciStateDword = 0x70;         // pcicfg_misc_status
constexpr u32 kPciClockControlDword = 0x74;  // pcicfg_pci_clock_control_bits
constexpr u32 kPciStateConventional = 0x4;
constexpr u32 kPciState66Mhz = 0x8;
constexpr u32 kPciState32Bit = 0x10;
constexpr u32 kInterruptDataValid = 0x80000000u;
constexpr u32 kBusModePciExpress = 3;
constexpr size_t kFillFrom = 4;  // FillVTRLAdapterInfo clears bytes 4 to 115
// 4 + 112 = 116, so the clearing spares the first four bytes and whatever FillByVersion stored
// from byte 116 on.
constexpr size_t kFillBytes = 112;

// An exact name match selects the DRV_INFO source; an adapter with another driver name takes the
// registry and ethtool path.
bool IsLegacy(const ADAPTER* a) { return std::strcmp(a->driver_name, "vtc8311") == 0; }

// The current speed in kbit/s of a speed code; false for a code without one.
bool KbpsOf(u32 speed_code, u32* kbps) {
    // A code without a speed, such as 4, leaves *kbps untouched, so callers that ignore the answer
    // keep what the field held.
    switch (speed_code) {
        case 1: *kbps = 10000; return true;
        case 2: *kbps = 100000; return true;
        case 3: *kbps = 1000000; return true;
        case 5: *kbps = 10000000; return true;
        default: return false;
    }
}

// Takes bit/s and matches exactly: 1000000000 gives code 3, the code KbpsOf turns into 1000000
// kbit/s, while 2500000000 gives 0.
u32 MaxSpeedCode(u64 max_speed) {
    switch (max_speed) {
        case 10000000ull: return 1;
        case 100000000ull: return 2;
        case 1000000000ull: return 3;
        case 10000000000ull: return 5;
        default: return 0;
    }
}

// The PCI-X clock code of the clock-control bits.
u32 PciXClock(u32 bits) {
    // Only the low five bits count: 0x46 & 0x1F is 6, which gives code 4. A pattern not listed is
    // reported as 33 MHz.
    switch (bits & 0x1F) {
        case 2: return 5;  // 50 MHz
        case 4: return 2;  // 66 MHz
        case 6: return 4;  // 100 MHz
        case 7: return 3;  // 133 MHz
        default: return 1;  // 33 MHz
    }
}

// The same code from the extended clock of the legacy driver's file; 0 for one it does not know.
u32 LegacyPciXClock(u32 clock_ex) {
    // The mask also drops bit 0x80, which FillVTRLAdapterInfo tests before calling: 0x87 becomes 7
    // and gives code 3. Unlike PciXClock, 33 MHz must be named by 0, and an unlisted pattern gives
    // 0 instead of 1.
    switch (clock_ex & 0x1F) {
        case 0: return 1;
        case 2: return 5;
        case 4: return 2;
        case 6: return 4;
        case 7: return 3;
        default: return 0;
    }
}

// The family routine's bus words: the library writes them into the caller's record only once
// the version is known to be one it fills.
struct BusWords {
    TV_VTRL_NIC_INFO_EX scratch{};
    // Seeded from the caller's words, so when a family routine writes none of them, Into puts back
    // what was there. The version goes along because the routines receive the scratch record in
    // place of the caller's.
    explicit BusWords(const TV_VTRL_NIC_INFO_EX* info) {
        scratch.version = info->version;
        scratch.bus_mode = info->bus_mode;
        scratch.bus_clock = info->bus_clock;
        scratch.bus_width = info->bus_width;
    }
    void Into(TV_VTRL_NIC_INFO_EX* info) const {
        info->bus_mode = scratch.bus_mode;
        info->bus_clock = scratch.bus_clock;
        info->bus_width = scratch.bus_width;
    }
};

// The status is only logged; after a failed family routine the exported call goes on with whatever
// the scratch record holds.
void LogFamilyResult(u32 status) {
    if (status == TARVI_OK) {
        LogMsg(TARVI_LOG_INFO, "TarviGetVTRLNicInfoEx: TarviGetVTRLNicInfoEx() return TARVI_OK\r\n");
    } else {
        LogMsg(TARVI_LOG_INFO, "TarviGetVTRLNicInfoEx: TarviGetVTRLNicInfoEx() return %lu\r\n",
               Ul(status));
    }
}

// The interrupt delivery, and bit 31 of the live capability flags that says it was read.
void InterruptData(ADAPTER* live, TV_VTRL_NIC_INFO_EX* info) {
    // On failure the interrupt fields of info stay as they are, and the cleared bit 31 tells the
    // reader not to use them.
    MSI_INFO msi{};
    if (GetMsiInfo(live, &msi) != TARVI_OK) {
        live->supported_flag &= ~kInterruptDataValid;
        return;
    }
    live->supported_flag |= kInterruptDataValid;
    info->msi_enabled = msi.enabled;
    info->irq_kind = msi.kind;
    // Either the vector counts or the interrupt line is written, depending on whether
    // message-signalled interrupts are on; the other stays untouched.
    if (msi.enabled != 0) {
        info->enabled_vectors = msi.enabled_vectors;
        info->available_vectors = msi.available_vectors;
    } else {
        info->msi_irq_line = msi.irq_line;
    }
}

// The fields of each version, the highest first, every step falling through to the lower ones.
void FillByVersion(ADAPTER* live, TV_VTRL_NIC_INFO_EX* info, bool legacy) {
    // Relies on the caller having refused version 0 and versions above 13. A version 7 record, for
    // example, gets the port fields and every step from 6 down, but no interrupt or PCI Express
    // data.
    const u32 version = info->version;
    if (version >= 13) {
        info->reserved_324 = 0;
        info->reserved_328 = 0;
    }
    if (version >= 12) {
        info->phy_link_speed_mbps = live->phy_link_speed_mbps;
        info->port_cfg_word = live->port_cfg_word;
    }
    if (version >= 11) {
        info->max_phy_ports = live->uMaxPhyPorts;
        // The address starts two bytes into the registry field, hence the + 2; the iSCSI address
        // below is stored the same way.
        std::memcpy(info->fcoe_mac, live->fcoe_mac_addr + 2, sizeof info->fcoe_mac);
        std::memcpy(info->fcoe_wwpn, live->fcoe_wwn_port_name, sizeof info->fcoe_wwpn);
        std::memcpy(info->fcoe_wwnn, live->fcoe_wwn_node_name, sizeof info->fcoe_wwnn);
    }
    if (version >= 9) {
        info->ext_phy_config = live->ext_phy_config;
        info->ext_phy2_config = live->ext_phy2_config;
    }
    if (version >= 8) {
        std::memcpy(info->iscsi_mac, live->iscsi_mac_addr + 2, sizeof info->iscsi_mac);
        // Must come before the copy of supported_flag, because it sets or clears bit 31 in the
        // live flags.
        InterruptData(live, info);
        info->supported_flag = live->supported_flag;
        info->flow_control = live->flow_control;
        // Replaces the width that came from the scratch bus words; records below version 8 keep
        // that one.
        if (IsPCIE(live)) {
            info->pcie_width = live->pcie_width;
            info->bus_width = live->pcie_width;
            info->pcie_speed = live->pcie_speed;
        }
    }
    if (version >= 7) {
        info->port_num = live->port_num;
        info->mf_mode = live->mf_mode;
        info->function_per_port = live->function_per_port;
    }
    if (version >= 6) info->nvram_size = live->eedump_len;
    if (version >= 5) info->bond_id = live->bond_id;
    if (version >= 4) {
        // The two branches are alternatives. UpdateVtrlInfoEx does not write the bus mode, clock
        // or width, so the words stored before this function survive on the ethtool path.
        if (legacy) {
            if (GetVtrlInfo(live, info) == 0) {
                LogMsg(TARVI_LOG_INFO, "TarviGetVTRLNicInfoEx(): GetVtrlInfo() failed");
            }
        } else {
            GetInfoExFromEthtool(live, info);
            UpdateVtrlInfoEx(live, info);
        }
    }
    if (version >= 3) info->driver_build = live->driver_build;
    // Only family 2 has this field filled; when the port cannot be identified it is 0 rather than
    // an old value from the adapter.
    if (version >= 2 && live->adapter.nic_type == NIC_TYPE_8311) {
        info->dual_mac_ctrl = Identify8311Port(live) == TARVI_OK ? live->dual_mac_ctrl : 0;
    }
}

}  // namespace

// Needs a DRV_INFO that GetDrvInfo has filled. It must run after FillByVersion, because the
// clearing would otherwise wipe nothing and the registry values would end up on top of the
// driver's.
void FillVTRLAdapterInfo(ADAPTER* adapter, TV_VTRL_NIC_INFO_EX* info, const DRV_INFO* drv) {
    std::memset(reinterpret_cast<unsigned char*>(info) + kFillFrom, 0, kFillBytes);
    info->pci_bus = drv->pci_bus;
    info->pci_device = drv->pci_slot;
    info->pci_function = drv->pci_function;
    info->vendor_id = drv->vendor_id;
    info->device_id = drv->device_id;
    info->subsys_vendor_id = drv->subsys_vendor_id;
    info->subsys_id = drv->subsys_id;
    info->mem_base_low = drv->mem_base_low;
    info->mem_base_high = drv->mem_base_high;
    info->bus_mode = drv->Mode;
    // A PCI-X bus whose driver named its clock reports the extended clock.
    info->bus_clock = drv->Mode == 2 && (drv->ClockEx & 0x80) != 0 ? LegacyPciXClock(drv->ClockEx)
                                                                   : drv->Clock;
    LogMsg(TARVI_LOG_INFO, "FillVTRLAdapterInfo() pK3Info->Mode 0x%08lX, pK3Info->ClockEx 0x%08lX",
           static_cast<unsigned long>(drv->Mode), static_cast<unsigned long>(drv->ClockEx));
    info->bus_width = drv->Width;
    info->phy_id = adapter->phy_id;
    info->phy_addr = adapter->phy_addr;
    info->irq_line = drv->irq;
    info->chip_rev = MapChipRev(adapter);
    // The length is that of the source field, so the destination must be at least as long; the
    // same holds for current_mac below.
    std::memcpy(info->permanent_mac, drv->permanent_mac, sizeof drv->permanent_mac);
    info->reserved_76 = drv->reserved2;
    info->media_type = drv->media_type;
    info->line_speed = drv->line_speed;
    info->duplex = drv->duplex_mode;
    info->link = drv->link_status;
    std::memcpy(info->current_mac, drv->current_mac, sizeof drv->current_mac);
    info->driver_major = drv->driver_major;
    info->driver_minor = drv->driver_minor;
    info->driver_state = drv->state;
}

u32 Get8311PciBusInfo(const ADAPTER* adapter, TV_VTRL_NIC_INFO_EX* info) {
    const PCI_DEV_INFO* dev = GetPciCfgInfo(adapter);
    // Both dwords lie beyond the 64-byte standard header, so a copy limited to the header cannot
    // supply them. The bus words then stay as they were and the answer is still TARVI_OK.
    if (dev == nullptr || dev->config_len != PCI_CONFIG_SIZE) return TARVI_OK;
    const ByteReader config(dev->config, PCI_CONFIG_SIZE);
    const u32 state = config.Le32At(kPciStateDword);
    LogMsg(TARVI_LOG_DEBUG, "Get8311PciBusInfo: uOffset of pcicfg_misc_status = 0x%x\r\n",
           kPciStateDword);
    LogMsg(TARVI_LOG_INFO, "Get8311PciBusInfo: uVal of pcicfg_misc_status = 0x%x\r\n", state);
    info->bus_width = (state & kPciState32Bit) != 0 ? 1 : 2;
    // A state of 0x1C has all three bits set and gives width 1, mode 1 and clock 2. Conventional
    // PCI returns here, since the clock-control dword is read only for PCI-X.
    if ((state & kPciStateConventional) != 0) {
        info->bus_mode = 1;
        info->bus_clock = (state & kPciState66Mhz) != 0 ? 2 : 1;
        return TARVI_OK;
    }
    // With the conventional bit clear the bus is PCI-X: state 0 and clock bits 7 give width 2,
    // mode 2 and clock 3.
    info->bus_mode = 2;
    const u32 clock = config.Le32At(kPciClockControlDword);
    LogMsg(TARVI_LOG_DEBUG,
           "Get8311PciBusInfo: uOffset of pcicfg_pci_clock_control_bits = 0x%x\r\n",
           kPciClockControlDword);
    LogMsg(TARVI_LOG_INFO, "Get8311PciBusInfo: uVal of pcicfg_pci_clock_control_bits = 0x%x\r\n",
           clock);
    info->bus_clock = PciXClock(clock);
    return TARVI_OK;
}

// Writes only wol_enabled, and both failure exits leave it as it was.
void GetInfoExFromEthtool(const ADAPTER* adapter, TV_VTRL_NIC_INFO_EX* info) {
    UniqueFd sock = OpenRequestSocket();
    if (!sock.valid()) {
        LogMsg(TARVI_LOG_DEBUG, "GetInfoExFromEthtool() socket() failed! %s", std::strerror(errno));
        return;
    }
    ethtool_wolinfo wol{};
    // The kernel picks the ethtool operation by this word and writes its answer into the same
    // structure through ifr_data, so wol must outlive the ioctl.
    wol.cmd = ETHTOOL_GWOL;
    struct ifreq ifr {};
    ifr.ifr_data = reinterpret_cast<char*>(&wol);
    if (IoctlNameRetry(sock.get(), SIOCETHTOOL, &ifr, adapter->service_name) < 0) {
        LogMsg(TARVI_LOG_DEBUG, "GetInfoExFromEthtool() ioctl() %s ETHTOOL_GWOLfailed! %s ",
               adapter->service_name, std::strerror(errno));
        return;
    }
    // Any of the wake-up kinds up to the magic packet.
    info->wol_enabled = (wol.wolopts & 0x7F) != 0 && wol.supported != 0 ? 1 : 0;
}

// Only copies and converts what the adapter already holds, so ReadDriverGenInfo has to run first
// for current link and speed values.
void UpdateVtrlInfoEx(ADAPTER* adapter, TV_VTRL_NIC_INFO_EX* info) {
    info->pci_bus = adapter->pci_bus;
    info->pci_device = adapter->pci_device;
    info->pci_function = adapter->pci_function;
    info->vendor_id = adapter->vendor_id;
    info->device_id = adapter->device_id;
    info->subsys_vendor_id = adapter->subsys_vendor_id;
    info->subsys_id = adapter->subsys_id;
    info->mem_base_low = adapter->mem_base_low;
    info->mem_base_high = adapter->mem_base_high;
    info->phy_id = adapter->phy_id;
    info->phy_addr = adapter->phy_addr;
    info->irq_line = adapter->irq_line;
    info->chip_rev = MapChipRev(adapter);
    // Exactly the twelve digits of the text: six bytes and the zero after them, which keeps a
    // longer text out of the reserved word at 76.
    char digits[13] = {};
    // A text shorter than twelve characters is copied as far as it goes; the zeroed thirteenth
    // byte keeps the string terminated either way.
    std::memcpy(digits, adapter->adapter.permanent_mac_addr,
                strnlen(adapter->adapter.permanent_mac_addr, 12));
    u8 mac[7] = {};
    HexStrToNum(digits, mac);
    std::memcpy(info->permanent_mac, mac, sizeof mac);
    std::memcpy(info->current_mac, info->permanent_mac, sizeof info->current_mac);
    info->media_type = static_cast<u32>(adapter->media_type);
    info->line_speed = adapter->line_speed;
    info->duplex = adapter->duplex_mode;
    info->link = adapter->link_status;
    info->driver_major = adapter->driver_major;
    info->driver_minor = adapter->driver_minor;
    // With the interface down the state word is left alone, because 0 is stored only for a loaded
    // driver.
    if (adapter->adapter.driver_loaded != 0) info->driver_state = 0;
    info->supported_flag = adapter->supported_flag;
    info->speed_advert = adapter->speed_advert;
    // The record holds the inverse of the adapter's flag: autoneg 0 becomes 1 here, and
    // RetrieveLinkStatus turns it round again.
    info->autoneg_off = adapter->autoneg == 0 ? 1 : 0;
    info->max_speed = MaxSpeedCode(adapter->max_speed);
    (void)KbpsOf(adapter->line_speed, &info->link_speed_kbps);
    info->driver_build = adapter->driver_build;
    info->vlan_enabled = 0;
}

// The caller sets info->version beforehand. It is checked only after the adapter has been
// refreshed, so a call refused for its version still updates the registry record, yet writes
// nothing to info.
extern "C" TARVI_API uint32_t TarviGetVTRLNicInfoEx(uint32_t handle, TV_VTRL_NIC_INFO_EX* info) {
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviGetVTRLNicInfoEx()");
    if (info == nullptr) return TARVI_INVALID_PARAMETER;
    // The refresh works on a copy of the record, written back at the end: the listed record is
    // read by the calls of other threads meanwhile.
    CallCopy self;
    bool found = false;
    {
        // Covers the state check and the lookup only; the driver, PCI and PHY queries below run
        // without it.
        ApiLock lock;
        if (u32 status = FrameLCheck(lock, "TarviGetVTRLNicInfoEx"); status != TARVI_OK) {
            return status;
        }
        found = self.Find(handle, LIST_PHY);
    }
    if (!found) {
        LogMsg(TARVI_LOG_INFO, "TarviGetVTRLNicInfoEx(): invald adapter handle");
        return TARVI_INVALID_HANDLE;
    }
    // Sits after the handle check so that only a copy that was really found is written back, on
    // every return from here on.
    struct WrittenBack {
        CallCopy& self;
        ~WrittenBack() { self.WriteBack(); }
    } written_back{self};
    ADAPTER* const record = self.get();  // the copy, not the listed record
    if (record->nic_flags & NIC_FLAG_DRIVER_NOT_INSTALLED) {
        LogMsg(TARVI_LOG_INFO, "TarviGetVTRLNicInfoEx(): miniport driver is not installed");
        return TARVI_DRIVER_NOT_INSTALLED;
    }
    if (!IsNicSupported(record)) {
        LogMsg(TARVI_LOG_INFO, "TarviGetVTRLNicInfoEx(): return TARVI_NOT_SUPPORTED_DRV");
        return TARVI_NOT_SUPPORTED_DRV;
    }
    const bool legacy = IsLegacy(record);
    DRV_INFO drv{};
    // Asked early so that a legacy driver that does not answer ends the call before any refresh;
    // drv is used again at the very end. For other drivers it stays zero and is not read.
    if (legacy && GetDrvInfo(record, &drv, sizeof drv) == 0) {
        LogMsg(TARVI_LOG_INFO, "TarviGetVTRLNicInfoEx(): communicate to driver failed");
        return TARVI_DRIVER_IO_FAILED;
    }
    u32 up = 0;
    (void)GetIfconfigInfo(record->service_name, &up);
    record->adapter.driver_loaded = up;
    // A down interface alone does not end the call: a device still in power state D0 can be
    // queried, and only one that is neither up nor in D0 is refused.
    if (up == 0 && IsDeviceInD0State(record) == 0) {
        LogMsg(TARVI_LOG_DEBUG,
               "TarviGetVTRLNicInfoEx: The device is not up, can't get information.\r\n");
        return TARVI_DRIVER_NOT_LOADED;
    }
    ChkWriteProtect(record);
    // Not fatal: the failure is logged and the fill goes on with the values the copy already
    // holds.
    if (u32 status = ReadDriverGenInfo(record); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGetVTRLNicInfoEx() %s ReadDriverGenInfo() uRet = %d ",
               record->service_name, static_cast<int>(status));
    }

    BusWords bus(info);
    switch (record->adapter.nic_type) {
        case NIC_TYPE_8311:
            // On PCI Express no probe is needed, because the bus mode is set at the end and, from
            // version 8 on, the width comes from pcie_width.
            if (IsPCIE(record) == 0) (void)Get8311PciBusInfo(record, &bus.scratch);
            break;
        case NIC_TYPE_8364:
            (void)Read8364QmdDrvInfo(record);
            LogFamilyResult(W50GetVTRLNicInfo(&bus.scratch, record, 0));
            break;
        case NIC_TYPE_83620:
            LogFamilyResult(ReadW62QmdDrvInfo(&bus.scratch, record, 0));
            break;
        default:
            LogMsg(TARVI_LOG_DEBUG, "TarviGetVTRLNicInfoEx() not supported NIC card\r\n");
            return TARVI_NOT_SUPPORTED_NIC;
    }
    // Up to here info has only been read, so a refused version, such as 0 or 14, leaves the
    // caller's record unchanged.
    if (info->version == 0 || info->version > kHighestVersion) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGetVTRLNicInfoEx(): unsupported version");
        return TARVI_UNSUPPORTED_VERSION;
    }
    bus.Into(info);

    FillByVersion(record, info, legacy);
    if (legacy) {
        // Runs after FillByVersion so that the driver's own values win over the registry's in
        // bytes 4 to 115.
        FillVTRLAdapterInfo(record, info, &drv);
        if (info->version > 2) (void)KbpsOf(drv.line_speed, &info->link_speed_kbps);
        // Replaces the flags FillByVersion may have stored, including bit 31 from InterruptData,
        // with the driver's word.
        info->supported_flag = drv.reserved1;
        info->speed_advert = drv.speed_advert;
        info->autoneg_off = drv.autoneg_off;
    }
    // Has to be last, since both the scratch bus words and FillVTRLAdapterInfo write bus_mode and
    // would overwrite it.
    if (IsPCIE(record) != 0) info->bus_mode = kBusModePciExpress;
    LogMsg(TARVI_LOG_INFO, "TarviGetVTRLNicInfoEx() return TARVI_OK");
    return TARVI_OK;
}
