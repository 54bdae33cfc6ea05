// The adapter information record: everything the registry knows of one adapter, refreshed, and
// its live link state.
#include "inventory/adapter_info.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "access/chip.h"
#include "access/interface.h"
#include "access/port.h"
#include "frame/driver.h"
#include "frame/drvinfo.h"
#include "frame/frames.h"
#include "frame/ioctl.h"
#include "frame/owners.h"
#include "frame/registry.h"
#include "frame/text.h"
#include "inventory/discovery.h"
#include "inventory/ethtool.h"
#include "inventory/ipconfig.h"
#include "multifunction/family_routines.h"
#include "nvram/port_identity.h"
#include "platform/platform.h"

namespace {

// Fills the caller's TV_ADAPTER_INFO for one handle, choosing fields by the version the caller
// wrote into it. TarviGetPhyNic copies the record, and its parent if listed, under the library
// lock and then works on the copies without it. Refresh renews driver data and port identity, the
// version blocks copy fields, and for the three network families the link comes from ethtool and
// then from the legacy driver's file. Several helpers store into the copy as well as into info, so
// the adapter block is copied after them. On leaving, the copies are written back.
constexpr u32 kHighestVersion = 11;
constexpr u32 kLinkUp = 4;
constexpr u32 kLinkDown = 5;
constexpr u64 kFamilyReserved = ~0ull;

bool IsFamily245(u32 type) {
    return type == NIC_TYPE_8311 || type == NIC_TYPE_8364 || type == NIC_TYPE_83620;
}
bool IsFamily45(u32 type) { return type == NIC_TYPE_8364 || type == NIC_TYPE_83620; }
bool IsChild(u32 type) { return type == NIC_TYPE_ISCSI || type == NIC_TYPE_FCOE; }
bool IsLegacy(const ADAPTER* a) { return std::strcmp(a->driver_name, "vtc8311") == 0; }

// The codes are not evenly spaced: 1000 gives 3, 10000 gives 5, and no speed gives 4. A speed
// outside the list, such as 2500, or the 65535 that an unknown speed leaves in the 16-bit field,
// gives 0.
u32 SpeedCode(unsigned long mbps) {
    switch (mbps) {
        case 10: return 1;
        case 100: return 2;
        case 1000: return 3;
        case 10000: return 5;
        default: return 0;
    }
}

// Driver data and port identity of the live record, each failure logged and let go.
void Refresh(ADAPTER* live) {
    const u32 type = live->adapter.nic_type;
    if (IsFamily245(type)) {
        ChkWriteProtect(live);
        if (u32 status = ReadDriverGenInfo(live); status != TARVI_OK) {
            LogMsg(TARVI_LOG_DEBUG, "TarviGetPhyNic() %s ReadDriverGenInfo() uRet = %d ",
                   live->service_name, static_cast<int>(status));
        }
    } else if (IsChild(type) && live->pL2Adapter != nullptr) {
        // A child reports its parent's driver and MTU.
        if (u32 status = ReadDriverGenInfo(live->pL2Adapter); status != TARVI_OK) {
            LogMsg(TARVI_LOG_DEBUG, "TarviGetPhyNic() %s ReadDriverGenInfo() uRet = %d ",
                   live->service_name, static_cast<int>(status));
        }
        // The MTU is taken even when the parent's refresh failed; it is then the value the parent
        // record holds.
        live->mtu = live->pL2Adapter->mtu;
        LogMsg(TARVI_LOG_DEBUG, "TarviGetPhyNic() %s MTU = %d ", live->service_name,
               static_cast<int>(live->mtu));
    }
    LogMsg(TARVI_LOG_INFO, "TarviGetPhyNic: nic_type = 0x%x", type);
    // The 8364 family has had its driver data read above but gets no port identification here.
    if (type == NIC_TYPE_83620) {
        (void)Identify83620Port(live);
    } else if (type == NIC_TYPE_8311) {
        if (u32 status = Identify8311Port(live); status != TARVI_OK) {
            LogMsg(TARVI_LOG_DIAG, "TarviGetPhyNic: Identify8311Port() failed %lu\r\n", Ul(status));
        }
    }
}

// One ethtool request on the interface, with the "p" + name retry; failures logged with the
// request's name.
bool SendEthtool(int sock, const ADAPTER* live, void* block, const char* command) {
    // ifr_data hands the kernel the caller's block, which is both request and answer: its cmd
    // field must be set beforehand, and the driver's reply lands in the same memory.
    struct ifreq ifr {};
    ifr.ifr_data = static_cast<char*>(block);
    if (IoctlNameRetry(sock, SIOCETHTOOL, &ifr, live->service_name) >= 0) return true;
    LogMsg(TARVI_LOG_DEBUG, "TarviGetPhyNic() ioctl() %s %s failed! %s ", live->service_name,
           command, std::strerror(errno));
    return false;
}

// The speed, duplex and link of an interface that is up, from its driver's settings and link
// requests; whatever cannot be asked stays as the caller passed it.
void EthtoolLink(const ADAPTER* live, TV_ADAPTER_INFO* info) {
    UniqueFd sock = OpenRequestSocket();
    if (!sock.valid()) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGetPhyNic() socket() failed! %s", std::strerror(errno));
        return;
    }
    ethtool_cmd settings{};
    settings.cmd = ETHTOOL_GSET;
    // A failed settings request ends the whole step, so the link is not asked for either, and
    // speed, duplex and link all keep their values.
    if (!SendEthtool(sock.get(), live, &settings, "ETHTOOL_GSET")) return;
    // The 16-bit speed field alone, as the settings block has always carried it.
    info->speed = SpeedCode(settings.speed);
    // 1 is half, 2 is full, and 0 is any other value the driver gives, such as an unknown duplex.
    info->duplex = settings.duplex == DUPLEX_HALF ? 1 : settings.duplex == DUPLEX_FULL ? 2 : 0;
    // The speed and duplex stored above stand even when the link cannot be asked.
    if (CanGetEthtoolLink(live) == 0) return;
    ethtool_value link{};
    link.cmd = ETHTOOL_GLINK;
    if (SendEthtool(sock.get(), live, &link, "ETHTOOL_GLINK")) {
        info->link = link.data != 0 ? kLinkUp : kLinkDown;
    }
}

// The link items of the legacy driver's file; its current address is kept for the copied
// adapter block. The live record learns from "State" whether the driver is loaded.
bool LegacyLink(ADAPTER* live, TV_ADAPTER_INFO* info, u8 (&current_mac)[6]) {
    const std::string path = InfoFilePath(live);
    UniqueFile f(plat::fopen(path.c_str(), "r"));
    if (f.get() == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGetPhyNic() fopen() %s failed! %s", path.c_str(),
               std::strerror(errno));
        return false;
    }
    // Set only once an address has parsed, so that the caller does not print the zeros current_mac
    // starts with.
    bool have_mac = false;
    char piece[PHY_NIC_INFO_PIECE];
    std::string_view key, value;
    // Items are taken in file order, so the last of a repeated "Link", "Speed", "Duplex" or
    // "State" counts. Other keys are skipped, and an item the file lacks leaves its field alone.
    while (NextInfoItem(f.get(), piece, key, value)) {
        if (InfoWordIs(key, "Link")) {
            info->link = InfoWordIs(value, "up") ? kLinkUp : kLinkDown;
        } else if (InfoWordIs(key, "Speed")) {
            info->speed = InfoSpeedCode(value);
        } else if (InfoWordIs(key, "Duplex")) {
            info->duplex = InfoWordIs(value, "half") ? 1 : InfoWordIs(value, "full") ? 2 : 0;
        } else if (InfoWordIs(key, "State")) {
            // Only the word "down" counts as not loaded; any other value stores 1.
            live->adapter.driver_loaded = InfoWordIs(value, "down") ? 0 : 1;
        } else if (InfoWordIs(key, "Current_HWaddr")) {
            if (ParseInfoMac(value, current_mac)) have_mac = true;
        }
    }
    return have_mac;
}

void FillFromVersion9(ADAPTER* live, TV_ADAPTER_INFO* info) {
    const u32 type = live->adapter.nic_type;
    if (IsFamily45(type)) {
        // Handle 0 tells the caller that the adapter has no such child.
        info->iscsi_handle = live->iscsi_child != nullptr ? live->iscsi_child->handle : 0;
        info->fcoe_handle = live->fcoe_child != nullptr ? live->fcoe_child->handle : 0;
        for (u64& v : info->reserved_1296) v = kFamilyReserved;
    }
    info->link_speed_kbps = live->link_speed_kbps;
    info->driver_build = live->driver_build;
    if (IsChild(type)) {
        // Children are looked up only from version 9 on, so this block can serve them all. The
        // state goes into the record, from where the later copy of the adapter block takes it to
        // the caller.
        live->adapter.driver_loaded = static_cast<u32>(IsNICEnabled(live));
        LogMsg(TARVI_LOG_INFO, "TarviGetPhyNic: nic_type = 0x%x, ISCSI or FCOE device...\r\n", type);
    } else {
        LogMsg(TARVI_LOG_INFO, "TarviGetPhyNic: nic_type = 0x%x, NOT...ISCSI or FCOE device...\r\n",
               type);
    }
}

// Whether another holder has the adapter's diagnostic session: a session this call could open
// is closed again at once.
void LockedProbe(u32 handle, const ADAPTER* live, TV_ADAPTER_INFO* info) {
    // For an unsupported adapter, locked is not written and keeps what the caller had there.
    if (!IsNicSupported(live)) return;
    const u32 status = TarviInitDiag(handle);
    // Only the lock failure counts as held elsewhere; a session that fails for another reason also
    // reports 0.
    info->locked = status == TARVI_LOCK_NIC_FAILED ? 1 : 0;
    if (status == TARVI_OK) (void)TarviUnInitDiag(handle);
}

}  // namespace

int IsDriverSupportingLpBk(const ADAPTER* adapter) {
    if (std::strcmp(adapter->driver_name, "vtc8311") != 0) return 0;
    const u32 major = adapter->driver_major;
    const u32 minor = adapter->driver_minor;
    const u32 build = adapter->driver_build;
    // The first number that differs from 7.4 decides, and the build counts only when both are
    // equal: 6.9.99 gives 0, 7.4.11 gives 0, 7.4.12 gives 1, and 7.5.0 and 8.0.0 give 1 whatever
    // their build.
    if (major != 7) return major > 7 ? 1 : 0;
    if (minor != 4) return minor > 4 ? 1 : 0;
    return build >= 12 ? 1 : 0;
}

extern "C" TARVI_API uint32_t TarviGetPhyNic(uint32_t handle, TV_ADAPTER_INFO* info) {
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviGetPhyNic()");
    if (info == nullptr) return TARVI_INVALID_PARAMETER;
    // The refresh works on copies of the record (and of a child's parent), written back at
    // the end: the listed records are read by the calls of other threads meanwhile.
    CallCopy self;
    CallCopy parent;
    bool found = false;
    {
        ApiLock lock;
        if (u32 status = FrameLCheck(lock, "TarviGetPhyNic"); status != TARVI_OK) return status;
        found = self.Find(handle, LIST_PHY);
        // Offload children are records of the higher versions only.
        if (!found && info->version > 8) found = self.Find(handle, LIST_ISCSI | LIST_FCOE);
        const ADAPTER* listed_parent = found ? self.get()->pL2Adapter : nullptr;
        // Pointing the copied child at the copied parent makes Refresh store the parent's driver
        // data in that copy and not in the listed record. If the parent is not found in phy_list,
        // the child keeps the pointer it had.
        if (listed_parent != nullptr && parent.Find(listed_parent->handle, LIST_PHY)) {
            self.get()->pL2Adapter = parent.get();
        }
    }
    if (!found) {
        LogMsg(TARVI_LOG_INFO, "TarviGetPhyNic(): invald adapter handle");
        return TARVI_INVALID_HANDLE;
    }
    // Being declared after both copies, this object is destroyed before them, so its destructor
    // still finds them whole. It runs on every return below, the unsupported version included, so
    // what Refresh stored is written back in that case too.
    struct WrittenBack {
        CallCopy& self;
        CallCopy& parent;
        ~WrittenBack() {
            parent.WriteBack();
            self.WriteBack();
        }
    } written_back{self, parent};
    ADAPTER* const record = self.get();  // the copy, not the listed record

    Refresh(record);
    const u32 version = info->version;
    if (version == 0 || version > kHighestVersion) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGetPhyNic(): unsupported version");
        return TARVI_UNSUPPORTED_VERSION;
    }
    // The blocks run mostly from the highest version down, and each applies to its own version and
    // those above it. A version 9 caller gets the version 9 block and the lower ones, while
    // pci_domain, driver_major and driver_minor stay untouched.
    if (version >= 11) info->pci_domain = record->pci_domain;
    if (version >= 10) {
        info->driver_major = record->driver_major;
        info->driver_minor = record->driver_minor;
    }
    if (version >= 9) FillFromVersion9(record, info);
    if (version >= 8) {
        info->ipv6_addr = record->ipv6_addr;
        info->ipv6_gateway = record->ipv6_gateway;
        info->reserved_888 = 0;
    }
    if (version >= 7) {
        info->bar_size = record->bar_size;
        info->mem_base_low2 = record->mem_base_low2;
        info->mem_base_high2 = record->mem_base_high2;
        info->bar_size2 = record->bar_size2;
    }
    if (version >= 6) info->driver_arch = record->driver_arch;
    if (version >= 5) {
        info->max_speed = record->max_speed;
        info->mtu = record->mtu;
        LockedProbe(handle, record, info);
    }
    if (version >= 4) {
        std::memcpy(info->driver_name, record->driver_name, sizeof info->driver_name);
        info->reserved_652 = 0;
        std::memset(info->reserved_text, 0, sizeof info->reserved_text);
        info->reserved_672 = 0;
        info->reserved_676 = 0;
        (void)GetInternalMemSize(record);
        // Copied after GetInternalMemSize has run, so that a size it stores in the record reaches
        // the caller.
        info->internal_mem_size = record->internal_mem_size;
        info->nic_class = record->nic_class;
    }
    if (version >= 3) {
        info->chip_rev_id = record->chip_rev_id;
        LogMsg(TARVI_LOG_WARN, "Product_name: %s\n", record->adapter.product_name);
        LogMsg(TARVI_LOG_WARN, "Title: %s\n", record->adapter.title);
    }
    const bool legacy = IsLegacy(record);
    bool file_mac = false;
    u8 current_mac[6] = {};
    // At version 1, and for other adapter types, speed, duplex and link stay as the caller passed
    // them.
    if (version >= 2 && IsFamily245(record->adapter.nic_type)) {
        // Starts at 0, so the interface counts as down if the call leaves it alone.
        u32 up = 0;
        (void)GetIfconfigInfo(record->service_name, &up);
        record->adapter.driver_loaded = up;
        LogMsg(TARVI_LOG_DEBUG, "TarviGetPhyNic(): driver_loaded = %d\n", static_cast<int>(up));
        if (up == 0) {
            info->speed = 0;
            info->duplex = 0;
            info->link = kLinkDown;
        } else {
            EthtoolLink(record, info);
        }
        // Runs last, and also for an interface that is down, so the file's items replace those
        // from ethtool or from the down case. A "State" item likewise replaces the driver_loaded
        // set above.
        if (legacy) file_mac = LegacyLink(record, info, current_mac);
    }

    info->flags = record->nic_flags;
    LogMsg(TARVI_LOG_WARN, "TarviGetPhyNic: copy TV_ADAPTER_INFO...");
    // Copied only now because the steps above may have changed driver_loaded in the record; an
    // earlier copy would give the caller the old state.
    info->adapter = record->adapter;
    info->vendor_id = record->vendor_id;
    info->device_id = record->device_id;
    info->subsys_vendor_id = record->subsys_vendor_id;
    info->subsys_id = record->subsys_id;
    std::memcpy(info->vendor_name, record->manufacturer, sizeof info->vendor_name);
    // A maker's name that fills the whole field loses its last character to the terminator.
    info->vendor_name[sizeof info->vendor_name - 1] = '\0';
    info->revision = record->revision_id;
    info->bus = record->pci_bus;
    info->device = record->pci_device;
    info->function = record->pci_function;
    info->slot = record->slot;
    info->mem_base_low = record->mem_base_low;
    info->mem_base_high = record->mem_base_high;
    info->irq_line = record->irq_line;
    info->phy_id = record->phy_id;
    info->phy_addr = record->phy_addr;
    const u32 chip_rev = MapChipRev(record);
    // A revision that maps to 0 is reported as all ones, so the caller does not get 0 here.
    info->chip_rev = chip_rev == 0 ? ALL_ONES : chip_rev;
    info->media_type = record->media_type;
    // The file's current address names the interface as the driver sees it now; the registry
    // keeps its own.
    if (legacy && version >= 2 && file_mac) {
        // Must follow the copy of the adapter block, which would overwrite it. Each byte becomes
        // two hexadecimal digits without separators: 02 00 5E 10 0A 01 gives "02005E100A01",
        // twelve characters and the terminator.
        std::snprintf(info->adapter.current_mac_addr, sizeof info->adapter.current_mac_addr,
                      "%2.2X%2.2X%2.2X%2.2X%2.2X%2.2X", current_mac[0], current_mac[1],
                      current_mac[2], current_mac[3], current_mac[4], current_mac[5]);
    }
    LogMsg(TARVI_LOG_INFO, "TarviGetPhyNic() return TARVI_OK");
    return TARVI_OK;
}
