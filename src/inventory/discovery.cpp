// The adapter records made from the host's network interfaces.
#include "inventory/discovery.h"

#include <net/if.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "frame/hostcmd.h"
#include "frame/registry.h"
#include "inventory/ethtool.h"
#include "platform/platform.h"

namespace {

constexpr const char* kVlanConfig = "/proc/net/vlan/config";
constexpr int kOldestKernel = 23999;  // 2.3.999: older kernels have no ethtool requests

class File {
public:
    explicit File(FILE* f) : f_(f) {}
    ~File() {
        if (f_ != nullptr) (void)plat::fclose(f_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    FILE* get() const { return f_; }

private:
    FILE* f_;
};

constexpr std::string_view kBlanks = " \t\r\n";

// The VLAN device name of one line of the configuration file: the first word before "|".
std::string_view VlanDeviceName(std::string_view line) {
    line = line.substr(0, line.find('|'));
    size_t start = line.find_first_not_of(kBlanks);
    if (start == std::string_view::npos) return {};
    line.remove_prefix(start);
    return line.substr(0, line.find_first_of(kBlanks));
}

template <size_t N>
void CopyText(char (&dst)[N], const char* src, size_t max_len) {
    size_t len = strnlen(src, max_len);
    if (len > N - 1) len = N - 1;
    std::memcpy(dst, src, len);
    std::memset(dst + len, 0, N - len);
}

}  // namespace

int isVnic(const char* name) {
    if (name == nullptr) return 0;
    File f(plat::fopen(kVlanConfig, "r"));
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
    CopyText(adapter->service_name, ifi->ifi_name, sizeof ifi->ifi_name);
    const u8* mac = ifi->ifi_haddr;
    std::snprintf(nic.current_mac_addr, sizeof nic.current_mac_addr, "%02X%02X%02X%02X%02X%02X",
                  mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    std::memcpy(nic.permanent_mac_addr, nic.current_mac_addr, sizeof nic.permanent_mac_addr);
    CopyText(nic.ip_address, ifi->ifi_ipaddr, sizeof ifi->ifi_ipaddr);
    CopyText(nic.subnet_mask, ifi->ifi_netmask, sizeof ifi->ifi_netmask);
    if (nic.default_gateway[0] == '\0') {
        CopyText(nic.default_gateway, ifi->ifi_gateway, sizeof ifi->ifi_gateway);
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
