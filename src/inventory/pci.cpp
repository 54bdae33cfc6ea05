// The kernel's PCI device list with a copy of each device's configuration space, and the
// start addresses of an adapter's regions from sysfs.
#include "inventory/pci.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "frame/hostcmd.h"
#include "frame/list.h"
#include "frame/owners.h"
#include "frame/text.h"
#include "platform/platform.h"
#include "tarvi.h"

namespace {

constexpr const char* kProcPci = "/proc/bus/pci";
constexpr const char* kSysfsPci = "/sys/bus/pci/devices";
constexpr int kLastKernelWithoutDomains = 25999;  // 2.5.999: sysfs names carry domains from 2.6
constexpr u32 kLastDomain = 255;
constexpr size_t kDevicesLineSize = 512;
constexpr size_t kResourceLineSize = 128;
constexpr size_t kSysfsValueSize = 64;

// One line of the device list: location word, identifier word, interrupt, six base addresses,
// the ROM base, six sizes and the ROM size. Answers the number of items read.
int ScanDevicesLine(std::string_view line, PCI_DEV_INFO& rec, u32& location, u32& ids) {
    u64 v = 0;
    int items = 0;
    u64* const wide[] = {&rec.base_addr[0],   &rec.base_addr[1],   &rec.base_addr[2],
                         &rec.base_addr[3],   &rec.base_addr[4],   &rec.base_addr[5],
                         &rec.rom_base,       &rec.region_size[0], &rec.region_size[1],
                         &rec.region_size[2], &rec.region_size[3], &rec.region_size[4],
                         &rec.region_size[5], &rec.rom_size};
    u32* const narrow[] = {&location, &ids, &rec.irq};
    for (u32* field : narrow) {
        if (!ScanNumber(line, v, 16)) return items;
        *field = static_cast<u32>(v);
        ++items;
    }
    for (u64* field : wide) {
        if (!ScanNumber(line, v, 16)) return items;
        *field = v;
        ++items;
    }
    return items;
}

// The first line of a sysfs value file as a number, with the base its text shows (0x... is
// hexadecimal); none when the file is missing, empty or holds no number.
std::optional<u64> ReadSysfsNumber(const char* dir, const char* name) {
    char path[128];
    std::snprintf(path, sizeof path, "%s/%s", dir, name);
    UniqueFile f(plat::fopen(path, "r"));
    if (!f.valid()) return std::nullopt;
    char text[kSysfsValueSize] = {};
    if (!ReadLine(f.get(), text, sizeof text)) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 0);
    if (end == text || errno == ERANGE) return std::nullopt;
    return v;
}

// The start address of a line of a sysfs resource file ("%lx %lx %lx": start, end, flags).
std::optional<u64> ResourceStart(std::string_view line) {
    u64 start = 0;
    if (!ScanNumber(line, start, 16)) return std::nullopt;
    return start;
}

std::optional<u64> ReadFirstResourceStart(const char* dir) {
    char path[128];
    std::snprintf(path, sizeof path, "%s/%s", dir, "resource");
    UniqueFile f(plat::fopen(path, "r"));
    if (!f.valid()) return std::nullopt;
    char line[kResourceLineSize];
    if (!ReadLine(f.get(), line, sizeof line)) return std::nullopt;
    return ResourceStart(line);
}

// The sysfs name of the device in domain d is the one whose identifiers, interrupt and first
// base address are those the device list gave.
bool IsInDomain(const PCI_DEV_INFO* dev, u32 domain) {
    char dir[96];
    std::snprintf(dir, sizeof dir, "%s/%04x:%02x:%02x.%d", kSysfsPci, domain, dev->bus, dev->dev,
                  static_cast<int>(dev->func));
    const std::optional<u64> vendor = ReadSysfsNumber(dir, "vendor");
    if (!vendor.has_value()) return false;
    const std::optional<u64> device = ReadSysfsNumber(dir, "device");
    const std::optional<u64> irq = ReadSysfsNumber(dir, "irq");
    const std::optional<u64> start = ReadFirstResourceStart(dir);
    return *vendor == dev->vendor_id && device == u64{dev->device_id} && irq == u64{dev->irq} &&
           start.has_value() && (*start >> 4) == (dev->base_addr[0] >> 4);
}

}  // namespace

u32 BarSizeCode(u64 size) {
    for (u32 i = 0; i < BAR_SIZE_ENTRIES; ++i) {
        if (u64{bar_size_table[i]} == size) return i;
    }
    return 0;
}

LIST* GetAllPciDevInfo() {
    char path[64];
    std::snprintf(path, sizeof path, "%s/%s", kProcPci, "devices");
    UniqueFile f(plat::fopen(path, "r"));
    if (!f.valid()) {
        LogMsg(TARVI_LOG_INFO, "GetAllPciDevInfo: %s failed.\n", path);
        return nullptr;
    }
    auto* list = static_cast<LIST*>(AllocBuffer(sizeof(LIST)));
    if (list == nullptr || InitList(list) != 0) {
        LogMsg(TARVI_LOG_INFO, "GetAllPciDevInfo: pDevList out of memory\n");
        FreeBuffer(list);
        return nullptr;
    }
    char line[kDevicesLineSize];
    while (ReadLine(f.get(), line, sizeof line)) {
        PCI_DEV_INFO rec{};
        u32 location = 0;
        u32 ids = 0;
        const int items = ScanDevicesLine(line, rec, location, ids);
        // Without sizes, with the ROM base, or complete.
        if (items != 9 && items != 10 && items != 17) {
            LogMsg(TARVI_LOG_DEBUG, "GetAllPciDevInfo: parse error (read only %d items)", items);
            continue;
        }
        rec.bus = static_cast<u16>(location >> 8);
        rec.dev = static_cast<u8>((location & 0xFF) >> 3);
        rec.func = static_cast<u8>(location & 7);
        rec.vendor_id = static_cast<u16>(ids >> 16);
        rec.device_id = static_cast<u16>(ids & 0xFFFF);
        rec.domain_num = 0;
        rec.config_len = rec.vendor_id == TARVI_VENDOR_ID ? PCI_CONFIG_SIZE : PCI_HEADER_SIZE;
        GetPciCfgData(&rec);
        if (AddNode(list, &rec, sizeof rec) != 0) {
            LogMsg(TARVI_LOG_INFO, "GetAllPciDevInfo: pDev out of memory\n");
            break;
        }
    }
    return list;
}

void GetPciCfgData(PCI_DEV_INFO* dev) {
    if (dev == nullptr) return;
    bool found = false;
    if (GetKernelVersion() > kLastKernelWithoutDomains) {
        for (u32 d = 0; d <= kLastDomain; ++d) {
            if (!IsInDomain(dev, d)) continue;
            dev->domain_num = d;
            LogMsg(TARVI_LOG_INFO, "GetPciCfgData: pDev->domain_num = 0x%x\n", d);
            found = true;
            break;
        }
    }

    char path[96];
    if (found) {
        std::snprintf(path, sizeof path, "%s/%04x:%02x:%02x.%d/config", kSysfsPci, dev->domain_num,
                      dev->bus, dev->dev, static_cast<int>(dev->func));
    } else {
        std::snprintf(path, sizeof path, "%s/%02x/%02x.%d", kProcPci, dev->bus, dev->dev,
                      static_cast<int>(dev->func));
    }
    UniqueFile f(plat::fopen(path, "rb"));
    if (!f.valid()) {
        LogMsg(TARVI_LOG_INFO, "GetPciCfgData: %s failed.\n", path);
        std::snprintf(path, sizeof path, "%s/0000:%02x/%02x.%d", kProcPci, dev->bus, dev->dev,
                      static_cast<int>(dev->func));
        f.reset(plat::fopen(path, "rb"));
        if (!f.valid()) return;
    }
    const u32 want = dev->config_len < PCI_CONFIG_SIZE ? dev->config_len : PCI_CONFIG_SIZE;
    const size_t got = std::fread(dev->config, 1, want, f.get());
    if (got < want) {
        // An unprivileged reader gets only the standard header; what came stays.
        LogMsg(TARVI_LOG_INFO, "GetPciCfgData: fread() read %d ouf of %d bytes.\n",
               static_cast<int>(got), static_cast<int>(want));
    }
}

void FreePciDevList(LIST* list) {
    if (list != nullptr) (void)FreeList(list);
}

int GetPciBaseAddr(ADAPTER* adapter) {
    char path[128];
    std::snprintf(path, sizeof path, "%s/%04x:%02x:%02x.%d/resource", kSysfsPci,
                  adapter->pci_domain, adapter->pci_bus, adapter->pci_device,
                  static_cast<int>(adapter->pci_function));
    UniqueFile f(plat::fopen(path, "r"));
    if (!f.valid()) {
        LogMsg(TARVI_LOG_INFO, "GetPciBaseAddr: %s failed.\n", path);
        return -1;
    }
    // Lines 1 and 3: regions 0 and 2.
    char line[kResourceLineSize];
    if (!ReadLine(f.get(), line, sizeof line)) return 0;
    if (std::optional<u64> start = ResourceStart(line)) adapter->pci_base_addr = *start;
    if (!ReadLine(f.get(), line, sizeof line)) return 0;
    if (!ReadLine(f.get(), line, sizeof line)) return 0;
    if (std::optional<u64> start = ResourceStart(line)) adapter->pci_base_addr2 = *start;
    return 0;
}
