// Register, internal-memory and PHY access on the ethtool path: 32 KB windows of /dev/mem over
// the adapter's BARs, and MII requests on a socket of the call's own.
//
// Every window access opens /dev/mem, maps one window, unmaps it and closes the file before it
// returns, so that nothing stays mapped between calls.
#include "access/regs.h"

#include <fcntl.h>
#include <linux/mii.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "access/interface.h"
#include "access/pci_config.h"
#include "access/pci_power.h"
#include "access/request.h"
#include "frame/driver.h"
#include "frame/owners.h"
#include "frame/text.h"
#include "platform/platform.h"

namespace {

constexpr u32 kWindowSize = 0x8000;
constexpr u32 kBarSizeEntries = 16;
constexpr u64 kPciBarTypeMask = 0x7;  // memory-space bit and the two type bits of a BAR
constexpr u64 kPciBar64 = 0x4;        // memory space, 64-bit type

const char* ErrorText(int err) { return std::strerror(err); }

// The management processor's two key words at these offsets of the second window are secrets:
// a read of them shows a fixed mask in the log in place of the value.
constexpr u32 kSecretWords[] = {0xC0, 0xC4};
constexpr const char* kSecretShown = "********";

bool IsSecretWindowWord(u32 offset) {
    for (u32 secret : kSecretWords) {
        if (offset == secret) return true;
    }
    return false;
}

void* AsPointer(u64 address) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(address));
}

// The interface is up, or its PCI function is powered; otherwise the operation's text is logged
// and nothing is touched.
bool DeviceReachable(ADAPTER* adapter, const char* down_text) {
    u32 up = 0;
    (void)GetIfconfigInfo(adapter->service_name, &up);
    if (up != 0 || IsDeviceInD0State(adapter) != 0) return true;
    LogMsg(TARVI_LOG_INFO, "%s", down_text);
    return false;
}

// Window size of a bar_size code: entry i of the PCI completion's table is 64 KiB << (i - 1);
// 0 (and anything outside the table) means the size is not known.
u64 BarBytes(u32 code) {
    if (code == 0 || code >= kBarSizeEntries) return 0;
    return u64{0x10000} << (code - 1);
}

// The size of the function's region `index` as the kernel's sysfs resource file gives it (its
// line index: "start end flags", end inclusive); 0 when it cannot be read or the region is
// empty.
u64 SysfsRegionBytes(const ADAPTER* adapter, int index) {
    char path[96];
    std::snprintf(path, sizeof path, "/sys/bus/pci/devices/%04x:%02x:%02x.%d/resource",
                  adapter->pci_domain, adapter->pci_bus, adapter->pci_device,
                  static_cast<int>(adapter->pci_function));
    UniqueFile f(plat::fopen(path, "r"));
    if (!f.valid()) return 0;
    char line[128];
    for (int i = 0; i <= index; ++i) {
        if (!ReadLine(f.get(), line, sizeof line)) return 0;
    }
    std::string_view p(line);
    u64 start = 0, end = 0;
    if (!ScanNumber(p, start, 16) || !ScanNumber(p, end, 16)) return 0;
    if (start == 0 || end < start) return 0;
    return end - start + 1;
}

// Whether the adapter's BAR at index is a 64-bit memory BAR, by the flag bits the kernel's PCI
// device list gave for it; false when the device is not listed.
bool Is64BitBar(const ADAPTER* adapter, int index) {
    const PCI_DEV_INFO* dev = GetPciCfgInfo(adapter);
    return dev != nullptr && (dev->base_addr[index] & kPciBarTypeMask) == kPciBar64;
}

// Where one access lands: the BAR's base, the window mapped over it and the offset inside it.
struct WindowPlan {
    u64 base;
    bool from_sysfs;  // base is the sysfs start address
    u32 start;        // window start, a multiple of 32 KB
    u32 in_window;    // offset of the access inside the window
    size_t length;    // bytes mapped: 32 KB, or the 32 KB windows that cover a block
};

// Maps the planned window through the open /dev/mem descriptor, logging as the operation op.
bool MapPlanned(const char* op, const WindowPlan& plan, const UniqueFd& mem, int prot,
                UniqueMapping& window) {
    if (plan.from_sysfs) {
        LogMsg(TARVI_LOG_INFO, "In 64bit system, %s: base_addr is set to %p\n", op,
               AsPointer(plan.base));
    }
    window.reset(plat::map_physical(mem.get(), plan.base + plan.start, plan.length, prot));
    if (window.valid()) return true;
    LogMsg(TARVI_LOG_INFO, "mmap() return MAP_FAILED\n");
    return false;
}

// Plans the window for `count` bytes at `offset` of the BAR with the given sysfs address, low
// and high halves of the BAR dword pair, size code and index. An access that the BAR cannot
// hold, or a BAR whose address is not known, is refused: the window would map memory that
// belongs to something else.
bool PlanWindow(const ADAPTER* adapter, const char* op, u64 sysfs_addr, u32 low, u32 high,
                u32 size_code, int index, u32 offset, u32 count, WindowPlan& plan) {
    plan.from_sysfs = sysfs_addr != 0;
    plan.base = sysfs_addr;
    if (!plan.from_sysfs) {
        plan.base = low;
        if (Is64BitBar(adapter, index)) plan.base |= static_cast<u64>(high) << 32;
    }
    if (plan.base == 0) {
        LogMsg(TARVI_LOG_DEBUG, "%s(): the BAR address is not known, access refused.\n", op);
        return false;
    }
    // A size the record does not know is the kernel's; without either the access could reach
    // past the BAR into whatever lies behind it.
    u64 size = BarBytes(size_code);
    if (size == 0) size = SysfsRegionBytes(adapter, index);
    if (size == 0) {
        LogMsg(TARVI_LOG_DEBUG, "%s(): the BAR size is not known, access refused.\n", op);
        return false;
    }
    if (count > size || offset > size - count) {
        LogMsg(
            TARVI_LOG_DEBUG,
            "%s(): offset 0x%x (%u bytes) lies outside the BAR of 0x%lx bytes, access refused.\n",
            op, offset, count, static_cast<unsigned long>(size));
        return false;
    }
    plan.start = (offset / kWindowSize) * kWindowSize;
    plan.in_window = offset - plan.start;
    const u64 end = static_cast<u64>(plan.in_window) + count;
    plan.length = static_cast<size_t>(
        end <= kWindowSize ? kWindowSize : (end + kWindowSize - 1) / kWindowSize * kWindowSize);
    return true;
}

bool PlanFirstWindow(const ADAPTER* a, const char* op, u32 offset, WindowPlan& plan) {
    return PlanWindow(a, op, a->pci_base_addr, a->mem_base_low, a->mem_base_high, a->bar_size, 0,
                      offset, 4, plan);
}

bool PlanSecondWindow(const ADAPTER* a, const char* op, u32 offset, u32 length, WindowPlan& plan) {
    return PlanWindow(a, op, a->pci_base_addr2, a->mem_base_low2, a->mem_base_high2, a->bar_size2,
                      2, offset, length, plan);
}

// An MII read request of the ethtool path with the name retry, logged with the texts of op.
bool SendMiiRead(int fd, unsigned long request, const char* request_name, struct ifreq& ifr,
                 const char* name, const char* op) {
    bool retried = false;
    const int rv = IoctlNameRetry(fd, request, &ifr, name, &retried);
    const int err = errno;
    if (retried) {
        LogMsg(TARVI_LOG_DEBUG, "%s() %s with %s IOCTL!! - %s, err = %d", op, ifr.ifr_name,
               request_name, ErrorText(err), rv);
    }
    if (rv >= 0) return true;
    LogMsg(TARVI_LOG_DEBUG, "%s() %s ioctl() %s failed! %s", op, retried ? ifr.ifr_name : name,
           request_name, ErrorText(err));
    return false;
}

// An MII request of the ethtool path without any retry.
bool SendMiiOnce(int fd, unsigned long request, const char* request_name, struct ifreq& ifr,
                 const char* name, const char* op) {
    if (IoctlNamed(fd, request, &ifr, name) >= 0) return true;
    LogMsg(TARVI_LOG_DEBUG, "%s() %s ioctl() %s failed! %s", op, name, request_name,
           ErrorText(errno));
    return false;
}

}  // namespace

int ReadVtcReg(ADAPTER* adapter, u32 offset, u32* value) {
    if (!DeviceReachable(adapter,
                         "ReadVtcReg(): device is DOWN, can NOT access register through BAR.\n")) {
        return 0;
    }
    WindowPlan plan{};
    if (!PlanFirstWindow(adapter, "ReadVtcReg", offset, plan)) return 0;
    UniqueFd mem(plat::open("/dev/mem", O_RDWR | O_SYNC));
    if (!mem.valid()) return 0;
    UniqueMapping window;
    if (!MapPlanned("ReadVtcReg", plan, mem, PROT_READ | PROT_WRITE, window)) return 0;
    const u32 data = plat::read32(window.get(), plan.in_window);
    LogMsg(TARVI_LOG_DEBUG, "ReadVtcReg() %s reg_id=0x%x, uData=%x\n", adapter->service_name,
           plan.in_window, data);
    window.reset();
    mem.reset();
    *value = data;
    return 1;
}

int WriteVtcReg(ADAPTER* adapter, u32 offset, u32 value) {
    LogMsg(TARVI_LOG_DEBUG, "WriteVtcReg() %s reg_id=0x%x (%lu)\n", adapter->service_name, offset,
           static_cast<unsigned long>(offset));
    if (!DeviceReachable(adapter,
                         "WriteVtcReg(): device is DOWN, can NOT access register through BAR.\n")) {
        return 0;
    }
    WindowPlan plan{};
    if (!PlanFirstWindow(adapter, "WriteVtcReg", offset, plan)) return 0;
    UniqueFd mem(plat::open("/dev/mem", O_RDWR | O_SYNC));
    if (!mem.valid()) return 0;
    UniqueMapping window;
    if (!MapPlanned("WriteVtcReg", plan, mem, PROT_READ | PROT_WRITE, window)) return 0;
    LogMsg(TARVI_LOG_INFO, "mmap_base = 0x%x, base_shift = 0x%x, reg_id = 0x%x\n",
           static_cast<unsigned>(plan.base + plan.start), plan.start, plan.in_window);
    plat::write32(window.get(), plan.in_window, value);
    return 1;
}

// The block copies move one u32 at a time, never past the mapping: a block that runs past its
// 32 KB window is copied through a window that covers it.
int ReadVtcBAR1(ADAPTER* adapter, u32 offset, u32* buffer, u32 length) {
    if (length % 4 != 0) return 0;
    if (!DeviceReachable(adapter,
                         "ReadVtcBAR1(): device is DOWN, can NOT access register through BAR.\n")) {
        return 0;
    }
    WindowPlan plan{};
    if (!PlanSecondWindow(adapter, "ReadVtcBAR1", offset, length, plan)) return 0;
    UniqueFd mem(plat::open("/dev/mem", O_RDONLY | O_SYNC));
    if (!mem.valid()) return 0;
    LogMsg(TARVI_LOG_INFO, "ReadVtcBAR1(): open /dev/mem device, reg_id = 0x%x, base_addr = 0x%x\n",
           offset, adapter->mem_base_low2);
    UniqueMapping window;
    if (!MapPlanned("ReadVtcBAR1", plan, mem, PROT_READ, window)) return 0;
    LogMsg(TARVI_LOG_INFO, "mmap_base = %p, base_shift = 0x%x, reg_id = 0x%x, p = %p\n",
           AsPointer(plan.base + plan.start), plan.start, plan.in_window,
           static_cast<void*>(window.get()));
    const u32 words = length / 4;
    for (u32 i = 0; i < words; ++i) buffer[i] = plat::read32(window.get(), plan.in_window + 4 * i);
    if (IsSecretWindowWord(offset)) {
        LogMsg(TARVI_LOG_DEBUG, "ReadVtcBAR1() %s reg_id=0x%x, uData=%s\n", adapter->service_name,
               plan.in_window, kSecretShown);
    } else {
        LogMsg(TARVI_LOG_DEBUG, "ReadVtcBAR1() %s reg_id=0x%x, uData=%x\n", adapter->service_name,
               plan.in_window, words != 0 ? buffer[0] : 0u);
    }
    return 1;
}

int WriteVtcBAR1(ADAPTER* adapter, u32 offset, const u32* buffer, u32 length) {
    // A buffer shorter than one word has no first word to show.
    LogMsg(TARVI_LOG_DEBUG, "WriteVtcBAR1() %s reg_id=0x%x (%lu) uData=%08x\n",
           adapter->service_name, offset, static_cast<unsigned long>(length),
           length >= 4 ? buffer[0] : 0u);
    if (length % 4 != 0) return 0;
    if (!DeviceReachable(
            adapter, "WriteVtcBAR1(): device is DOWN, can NOT access register through BAR.\n")) {
        return 0;
    }
    WindowPlan plan{};
    if (!PlanSecondWindow(adapter, "WriteVtcBAR1", offset, length, plan)) return 0;
    UniqueFd mem(plat::open("/dev/mem", O_RDWR | O_SYNC));
    if (!mem.valid()) return 0;
    UniqueMapping window;
    if (!MapPlanned("WriteVtcBAR1", plan, mem, PROT_WRITE, window)) return 0;
    LogMsg(TARVI_LOG_INFO, "mmap_base = %p, base_shift = 0x%x, reg_id = 0x%x, p = %p\n",
           AsPointer(plan.base + plan.start), plan.start, plan.in_window,
           static_cast<void*>(window.get()));
    const u32 words = length / 4;
    for (u32 i = 0; i < words; ++i) plat::write32(window.get(), plan.in_window + 4 * i, buffer[i]);
    return 1;
}

int EthtoolRegRd(ADAPTER* adapter, u32 offset, u32* value) {
    return CanDoEthtool(adapter) ? ReadVtcReg(adapter, offset, value) : 0;
}

int EthtoolRegWr(ADAPTER* adapter, u32 offset, u32 value) {
    return CanDoEthtool(adapter) ? WriteVtcReg(adapter, offset, value) : 0;
}

int EthtoolMemRd(ADAPTER* adapter, u32 address, u32* value) {
    return CanDoEthtool(adapter) ? ReadVtcReg(adapter, address, value) : 0;
}

int EthtoolMemWr(ADAPTER* adapter, u32 address, u32 value) {
    return CanDoEthtool(adapter) ? WriteVtcReg(adapter, address, value) : 0;
}

int GetPhyAddr(ADAPTER* adapter) {
    if (!CanDoEthtool(adapter)) return 0;
    if (!DeviceReachable(adapter,
                         "GetPhyAddr(): device is DOWN, can NOT access register through BAR.\n"))
        return 0;
    UniqueFd sock = OpenRequestSocket();
    if (!sock.valid()) {
        LogMsg(TARVI_LOG_DEBUG, "GetPhyAddr() %s socket() failed! %s", adapter->service_name,
               ErrorText(errno));
        return 0;
    }
    struct ifreq ifr {};
    if (!SendMiiRead(sock.get(), SIOCGMIIPHY, "SIOCGMIIPHY", ifr, adapter->service_name,
                     "GetPhyAddr"))
        return 0;
    adapter->phy_addr = GetMii(ifr).phy_id;
    return 1;
}

int EthtoolPhyRd(ADAPTER* adapter, u32 reg, u32* value) {
    if (!CanDoEthtool(adapter)) return 0;
    if (!DeviceReachable(
            adapter, "EthtoolPhyRd(): device is DOWN, can NOT access register through BAR.\n")) {
        return 0;
    }
    UniqueFd sock = OpenRequestSocket();
    if (!sock.valid()) {
        LogMsg(TARVI_LOG_DEBUG, "EthtoolPhyRd() %s socket() failed! %s", adapter->service_name,
               ErrorText(errno));
        return 0;
    }
    struct ifreq ifr {};
    if (!SendMiiRead(sock.get(), SIOCGMIIPHY, "SIOCGMIIPHY", ifr, adapter->service_name,
                     "EthtoolPhyRd")) {
        return 0;
    }
    adapter->phy_addr = GetMii(ifr).phy_id;
    LogMsg(TARVI_LOG_DEBUG, "EthtoolPhyRd: phy_addr = 0x%x\n", adapter->phy_addr);

    ifr = {};
    mii_ioctl_data mii{};
    mii.phy_id = static_cast<__u16>(adapter->phy_addr);
    mii.reg_num = static_cast<__u16>(reg);
    PutMii(ifr, mii);
    LogMsg(TARVI_LOG_DEBUG, "- Issue SIOCGMIIREG IOCTL: phy_id = 0x%x, reg_num = 0x%x\n",
           mii.phy_id, mii.reg_num);
    if (!SendMiiRead(sock.get(), SIOCGMIIREG, "SIOCGMIIREG", ifr, adapter->service_name,
                     "EthtoolPhyRd")) {
        return 0;
    }
    *value = GetMii(ifr).val_out;
    return 1;
}

int EthtoolPhyWr(ADAPTER* adapter, u32 reg, u32 value) {
    if (!CanDoEthtool(adapter)) return 0;
    if (!DeviceReachable(
            adapter, "EthtoolPhyWr(): device is DOWN, can NOT access register through BAR.\n")) {
        return 0;
    }
    UniqueFd sock = OpenRequestSocket();
    if (!sock.valid()) {
        LogMsg(TARVI_LOG_DEBUG, "EthtoolPhyWr() %s socket() failed! %s", adapter->service_name,
               ErrorText(errno));
        return 0;
    }
    struct ifreq ifr {};
    if (!SendMiiOnce(sock.get(), SIOCGMIIPHY, "SIOCGMIIPHY", ifr, adapter->service_name,
                     "EthtoolPhyWr")) {
        return 0;
    }
    mii_ioctl_data mii = GetMii(ifr);
    mii.reg_num = static_cast<__u16>(reg);
    mii.val_in = static_cast<__u16>(value);
    PutMii(ifr, mii);
    if (!SendMiiOnce(sock.get(), SIOCSMIIREG, "SIOCSMIIREG", ifr, adapter->service_name,
                     "EthtoolPhyWr")) {
        return 0;
    }
    return 1;
}
