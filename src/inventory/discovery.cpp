// The adapter records made from the host's network interfaces.
#include "inventory/discovery.h"

#include <linux/mii.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "access/regs.h"
#include "access/request.h"
#include "frame/driver.h"
#include "frame/hostcmd.h"
#include "frame/ioctl.h"
#include "frame/owners.h"
#include "frame/registry.h"
#include "frame/text.h"
#include "inventory/enumerate.h"
#include "inventory/ethtool.h"
#include "inventory/ibft.h"
#include "inventory/ifi.h"
#include "platform/platform.h"

namespace {

constexpr const char* kVlanConfig = "/proc/net/vlan/config";
constexpr int kOldestKernel = 23999;  // 2.3.999: older kernels have no ethtool requests

constexpr std::string_view kBlanks = " \t\r\n";

// The VLAN device name of one line of the configuration file: the first word before "|".
std::string_view VlanDeviceName(std::string_view line) {
    line = line.substr(0, line.find('|'));
    size_t start = line.find_first_not_of(kBlanks);
    if (start == std::string_view::npos) return {};
    line.remove_prefix(start);
    return line.substr(0, line.find_first_of(kBlanks));
}

}  // namespace

int isVnic(const char* name) {
    if (name == nullptr) return 0;
    UniqueFile f(plat::fopen(kVlanConfig, "r"));
    if (f.get() == nullptr) {
        LogMsg(TARVI_LOG_INFO, "isVnic: fopen() failed\n");
        return 0;
    }
    char line[256];
    while (std::fgets(line, sizeof line, f.get()) != nullptr) {
        std::string_view text(line);
        if (text.find("VLAN Dev name") != std::string_view::npos ||
            text.find("Name-Type:") != std::string_view::npos) {
            continue;
        }
        std::string_view device = VlanDeviceName(text);
        if (!device.empty() && device == name) return 1;
    }
    return 0;
}

int ifi_tarvi_print(ADAPTER* adapter, const IFI_INFO* ifi) {
    if (adapter == nullptr || ifi == nullptr) return 0;
    TV_PHY_NIC_INFO& nic = adapter->adapter;
    CopyText(adapter->service_name, FieldText(ifi->ifi_name));
    const u8* mac = ifi->ifi_haddr;
    std::snprintf(nic.current_mac_addr, sizeof nic.current_mac_addr, "%02X%02X%02X%02X%02X%02X",
                  mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    std::memcpy(nic.permanent_mac_addr, nic.current_mac_addr, sizeof nic.permanent_mac_addr);
    CopyText(nic.ip_address, FieldText(ifi->ifi_ipaddr));
    CopyText(nic.subnet_mask, FieldText(ifi->ifi_netmask));
    if (nic.default_gateway[0] == '\0') {
        CopyText(nic.default_gateway, FieldText(ifi->ifi_gateway));
    }
    adapter->ipv6_addr = ifi->ifi_ipv6;
    adapter->ipv6_gateway = ifi->ifi_ipv6_gw;
    nic.driver_loaded = (ifi->ifi_flags & IFF_UP) != 0 ? 1 : 0;
    adapter->mtu = ifi->ifi_mtu;

    // Without an MTU, or on a kernel too old for ethtool, the interface is kept unasked.
    if (adapter->mtu == 0) return 1;
    if (GetKernelVersion() <= kOldestKernel) return 1;
    return GetInfoFromEthtool(adapter) == 1 ? 1 : 0;
}

int ifi_tarvi_print_all() {
    for (const IFI_INFO* ifi = tarvi.ifi_list; ifi != nullptr; ifi = ifi->ifi_next) {
        LogMsg(TARVI_LOG_INFO, "ifi_tarvi_print_all: %s\n", ifi->ifi_name);
        // VLAN devices and alias names belong to an adapter that is listed under its own name.
        if (isVnic(ifi->ifi_name) != 0 || std::strchr(ifi->ifi_name, ':') != nullptr) continue;
        ADAPTER* adapter = AllocateAdapter();
        if (adapter == nullptr) {
            LogMsg(TARVI_LOG_DEBUG, "ifi_tarvi_print_all() memory allocation failed");
            continue;
        }
        if (ifi_tarvi_print(adapter, ifi) == 0) {
            FreeAdapter(adapter);
            continue;
        }
        (void)AppendAdapterList(adapter, &tarvi.phy_list.head, &tarvi.phy_list.tail);
        SetAdapterHandle(adapter, TakePhysicalHandle());
        LogMsg(TARVI_LOG_DEBUG, "handle = %d, handle_count = %d\n", static_cast<int>(adapter->handle),
               static_cast<int>(tarvi.handle_count));
    }
    return 0;
}

u32 ReadDriverGenInfo(ADAPTER* adapter) {
    if (GetInfoFromEthtool(adapter) == 0) return 7;
    UniqueFd sock = OpenRequestSocket();
    if (!sock.valid()) {
        LogMsg(TARVI_LOG_INFO, "ReadDriverGenInfo: socket() failed - sockfd = %d\n", sock.get());
        return 1;
    }
    // A failed request leaves its block zero: the MAC text then reads twelve zeros, the MTU 0. A
    // name that does not fit the request is no interface of this host and is not asked for.
    const bool fits = std::strlen(adapter->service_name) < IFNAMSIZ;
    struct ifreq ifr {};
    if (fits) {
        std::memcpy(ifr.ifr_name, adapter->service_name, std::strlen(adapter->service_name));
        if (Ioctl(sock.get(), SIOCGIFHWADDR, &ifr, "ReadDriverGenInfo") < 0) ifr = {};
    }
    const auto* mac = reinterpret_cast<const unsigned char*>(ifr.ifr_hwaddr.sa_data);
    std::snprintf(adapter->adapter.current_mac_addr, sizeof adapter->adapter.current_mac_addr,
                  "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    ifr = {};
    if (fits) {
        std::memcpy(ifr.ifr_name, adapter->service_name, std::strlen(adapter->service_name));
        if (Ioctl(sock.get(), SIOCGIFMTU, &ifr, "ReadDriverGenInfo") < 0) ifr.ifr_mtu = 0;
    }
    adapter->mtu = static_cast<u32>(ifr.ifr_mtu);

    const u32 status = GetPermMacAddr(adapter);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DIAG, "ReadDriverGenInfo: failed in GetPermMacAddr, uRet = 0x%x\n", status);
    } else {
        SetIscsiBootFlagsForDevice(adapter);
        LogMsg(TARVI_LOG_INFO, "ReadDriverGenInfo: supported_flag = 0x%x\n", adapter->supported_flag);
    }
    return status;
}

u32 ReadDriverGenInfoLinux(ADAPTER* adapter) {
    if (adapter == nullptr) return TARVI_INVALID_PARAMETER;
    if (CanDoEthtool(adapter) != 0) {
        return GetPhyAddr(adapter) != 0 ? GetPhyId(adapter) : TARVI_DRIVER_IO_FAILED;
    }
    // The legacy driver names its PHY only for copper ports.
    if (adapter->adapter.nic_type != NIC_TYPE_8311 || adapter->media_type != 1) return TARVI_OK;
    UniqueFd sock = OpenRequestSocket();
    if (!sock.valid()) {
        LogMsg(TARVI_LOG_DEBUG, "ReadDriverGenInfoLinux() socket() failed! %s",
               std::strerror(errno));
        return TARVI_DRIVER_IO_FAILED;
    }
    struct ifreq ifr {};
    // A name longer than the name field is refused: cut short it would name another interface.
    if (IoctlNamed(sock.get(), SIOCGMIIPHY, &ifr, adapter->service_name) < 0) {
        LogMsg(TARVI_LOG_DEBUG, "ReadDriverGenInfoLinux() ioctl() SIOCGMIIPHY failed! %s",
               std::strerror(errno));
        return TARVI_DRIVER_IO_FAILED;
    }
    adapter->phy_addr = GetMii(ifr).phy_id;
    return GetPhyId(adapter);
}

u32 GetPhyId(ADAPTER* adapter) {
    if (adapter == nullptr) return TARVI_INVALID_PARAMETER;
    adapter->phy_id = 0;
    const u32 family = adapter->adapter.nic_type;
    if (family != NIC_TYPE_8311 && family != NIC_TYPE_8364 && family != NIC_TYPE_83620) {
        LogMsg(TARVI_LOG_DEBUG, "GetPhyId: phy_id = 0x%x\n", adapter->phy_id);
        return TARVI_OK;
    }
    // Either request path: the ethtool path's own MII requests, or the legacy driver's on the
    // record's socket. Only 1 is a read; the 36 of a family without a path is a failure too.
    u32 id1 = 0;
    u32 id2 = 0;
    if (TarviPhyRd(adapter, MII_PHYSID1, &id1) != 1) return TARVI_DRIVER_IO_FAILED;
    if (TarviPhyRd(adapter, MII_PHYSID2, &id2) != 1) return TARVI_DRIVER_IO_FAILED;
    // Bits 31-26: the top six bits of register 3; 25-10: register 2; 9-0: the rest of register 3.
    adapter->phy_id = ((id1 & 0xFFFF) << 10) | ((id2 & 0xFC00) << 16) | (id2 & 0x3FF);
    LogMsg(TARVI_LOG_DEBUG, "GetPhyId: phy_id = 0x%x\n", adapter->phy_id);
    return TARVI_OK;
}
