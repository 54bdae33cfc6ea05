// The completion of the adapter records from their PCI devices: identifiers, names, base
// addresses, window sizes and the chip identity of each family.
#include "inventory/completion.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "access/chip.h"
#include "access/device_ids.h"
#include "access/interface.h"
#include "access/regs.h"
#include "frame/bytes.h"
#include "frame/driver.h"
#include "frame/registry.h"
#include "frame/text.h"
#include "inventory/dhcp.h"
#include "inventory/discovery.h"
#include "inventory/pci.h"
#include "inventory/pci_names.h"
#include "nvram/geometry.h"
#include "tarvi.h"

namespace {

// Turns the records discovery made into complete ones. UpdateAdapterInfo looks up the name files,
// stores the PCI device list in the shared tarvi state and hands each phy_list record with its
// device to CompleteAdapter. That sets texts, identifiers and base addresses first, and then has
// GetSpecialDevInfo choose the family routine that reads the chip's identity. Excluded devices
// leave the list last, once their identifiers are known.
constexpr size_t kProductTextSize = PCI_PRODUCT_TEXT_SIZE;

constexpr u32 kPciCommand = 0x04;
constexpr u16 kCommandMemory = 0x0002;  // memory space enabled
constexpr u32 kPciRevision = 0x08;
constexpr u32 kPciBar0 = 0x10;
constexpr u32 kPciSubsystemVendor = 0x2C;
constexpr u32 kPciSubsystem = 0x2E;
constexpr u32 kPciInterruptLine = 0x3C;
// The low four bits of a memory base address register are flags and not address: 0xF000000C stands
// for address 0xF0000000.
constexpr u32 kBarFlagBits = 0xF;

// Family 2 chip revision sources: the revision register, the revision words of the
// configuration space.
constexpr u32 kChipRevReg = 0x3658;
constexpr u32 kChipRevCfg = 0xBC;
constexpr u32 kMiscHostCtrl = 0x68;

u16 Config16(const PCI_DEV_INFO* dev, u32 at) {
    return ByteReader(dev->config, sizeof dev->config).Le16At(at);
}

u32 Config32(const PCI_DEV_INFO* dev, u32 at) {
    return ByteReader(dev->config, sizeof dev->config).Le32At(at);
}

// A base address register that decodes 64-bit memory: its dword pair holds one address, and
// the upper dword carries no flag bits.
bool Is64BitMemoryBar(u32 bar) { return (bar & 0x1) == 0 && (bar & 0x6) == 0x4; }

// The ASIC revisions that the revision register and the configuration revision word name.
bool RevisionRegisterNamesChip(u32 v) {
    // Both values drop the low 12 bits; a also drops the top four, b keeps them. So 0x18371002
    // matches through a as 0x8371, but 0x18395002 does not match, because b is 0x18395 and not
    // 0x8395.
    const u32 a = (v >> 12) & 0xFFFF;
    const u32 b = v >> 12;
    return a == 0x8371 || a == 0x8365 || a == 0x8305 || b == 0x83697 || b == 0x83664 ||
           b == 0x8395 || b == 0x8336;
}

bool RevisionWordNamesChip(u32 v) {
    // Here 0x8395 is compared through a, so the top four bits do not matter: 0x18395002 matches,
    // unlike in the register test above.
    const u32 a = (v >> 12) & 0xFFFF;
    const u32 b = v >> 12;
    return a == 0x8395 || a == 0x8381 || a == 0x8359 || a == 0x8302 || b == 0x83653 ||
           b == 0x83686 || b == 0x83619;
}

void Family2Identity(ADAPTER* adapter, const PCI_DEV_INFO* dev) {
    adapter->nic_class = 2;
    u32 v = 0;
    // A non-zero answer means the register was read. If it was not, the configuration words are
    // not tried either and chip_rev_id keeps its earlier value.
    if (ReadVtcReg(adapter, kChipRevReg, &v) != 0) {
        if (RevisionRegisterNamesChip(v)) {
            adapter->chip_rev_id = v;
        } else if (v = Config32(dev, kChipRevCfg); RevisionWordNamesChip(v)) {
            adapter->chip_rev_id = v;
        } else {
            // When neither source names a chip, the upper half of this dword is the revision:
            // 0x71001234 gives 0x7100.
            adapter->chip_rev_id = Config32(dev, kMiscHostCtrl) >> 16;
        }
    }
    // Comes after chip_rev_id is settled, so that the call sees the new revision.
    HandleChipBondId(adapter);
    LogMsg(TARVI_LOG_INFO, "%s-before:chip_rev_id=%x, bond_id=%x\n", adapter->service_name,
           adapter->chip_rev_id, adapter->bond_id);
    (void)GetInternalMemSize(adapter);
    adapter->port_num = adapter->pci_function;
}

void DriverLoadedFromInterface(ADAPTER* adapter) {
    // Starts at 0, so the driver counts as not loaded if the call leaves it alone.
    u32 up = 0;
    (void)GetIfconfigInfo(adapter->service_name, &up);
    adapter->adapter.driver_loaded = up;
}

void Family4Identity(ADAPTER* adapter, const PCI_DEV_INFO* dev) {
    adapter->driver_arch = 2;
    adapter->nic_class = 2;
    // A device with memory space disabled does not answer register reads. Its revision, bond
    // identifier and driver state then stay as they were; only the port number is still set.
    if ((Config16(dev, kPciCommand) & kCommandMemory) != 0) {
        DriverLoadedFromInterface(adapter);
        u32 v = 0;
        if (ReadVtcReg(adapter, 0x808, &v) != 0) {
            adapter->chip_rev_id = v;
            // The whole register is the revision, and its low four bits are also the bond
            // identifier: 0x12345673 gives bond 3.
            adapter->bond_id = v & 0xF;
        }
    }
    adapter->port_num = adapter->pci_function;
}

void Family5Identity(ADAPTER* adapter, const PCI_DEV_INFO* dev) {
    adapter->driver_arch = 2;
    adapter->nic_class = 2;
    const u16 command = Config16(dev, kPciCommand);
    LogMsg(TARVI_LOG_INFO, "GetSpecialDevInfo: %s PCI command = 0x%x\n", adapter->service_name,
           command);
    if ((command & kCommandMemory) != 0) {
        DriverLoadedFromInterface(adapter);
        // Cleared first because the four reads below only OR their parts in. Bits 0-3 come from
        // 0xA400, 4-11 from 0xA404, 12-15 from 0xA40C and 16-31 from 0xA408. Reads of 0x1, 0x23,
        // 0x5 and 0x1234 in that order of registers give 0x12345231. A read that fails leaves its
        // bits 0.
        adapter->chip_rev_id = 0;
        u32 v = 0;
        if (ReadVtcReg(adapter, 0xA400, &v) != 0) {
            adapter->chip_rev_id |= v & 0xF;
            adapter->bond_id = v & 0xF;
        }
        if (ReadVtcReg(adapter, 0xA404, &v) != 0) adapter->chip_rev_id |= (v & 0xFF) << 4;
        if (ReadVtcReg(adapter, 0xA408, &v) != 0) adapter->chip_rev_id |= v << 16;
        if (ReadVtcReg(adapter, 0xA40C, &v) != 0) adapter->chip_rev_id |= (v & 0xF) << 12;
    }
    // Only the lowest bit counts, so functions 0, 2, 4 and 6 are port 0 and functions 1, 3, 5 and
    // 7 are port 1. The other two families use the function number itself.
    adapter->port_num = adapter->pci_function & 1;
}

// Completes one adapter from its PCI device.
void CompleteAdapter(ADAPTER* adapter, const PCI_DEV_INFO* dev, const char* system_ids,
                     const char* vendor_ids) {
    LogMsg(TARVI_LOG_INFO,
           "UpdateAdapterInfo: Adapter is in domain:bus:device.func = %04x:%02x:%02x.%d\n",
           adapter->pci_domain, adapter->pci_bus, adapter->pci_device,
           static_cast<int>(adapter->pci_function));
    char product[kProductTextSize] = {};
    (void)GetProdInfo(dev, system_ids, vendor_ids, adapter->manufacturer, product, 0);

    TV_PHY_NIC_INFO& nic = adapter->adapter;
    const u8 revision = dev->config[kPciRevision];
    // Revision 0 is left out of the title: revision 2 gives "Name rev 02 (eth0)", revision 0 gives
    // "Name (eth0)". A text too long for the field is cut.
    int n = revision != 0 ? std::snprintf(nic.title, sizeof nic.title, "%s rev %02x (%s)", product,
                                          static_cast<unsigned>(revision), adapter->service_name)
                          : std::snprintf(nic.title, sizeof nic.title, "%s (%s)", product,
                                          adapter->service_name);
    if (n < 0) nic.title[0] = '\0';
    // A description that is already there is kept.
    if (nic.description[0] == '\0') CopyText(nic.description, product);

    // All ones marks a record whose identifiers are not yet filled in. A record that has them
    // keeps its own, together with its interrupt line and revision.
    if (adapter->vendor_id == ALL_ONES) {
        adapter->vendor_id = dev->vendor_id;
        adapter->device_id = dev->device_id;
        adapter->subsys_vendor_id = Config16(dev, kPciSubsystemVendor);
        adapter->subsys_id = Config16(dev, kPciSubsystem);
        adapter->irq_line = dev->config[kPciInterruptLine];
        adapter->revision_id = revision;
    }

    // The upper dword of a 64-bit BAR is all address; only a BAR of its own has flag bits there.
    const u32 bar0 = Config32(dev, kPciBar0);
    const u32 bar1 = Config32(dev, kPciBar0 + 4);
    const u32 bar2 = Config32(dev, kPciBar0 + 8);
    const u32 bar3 = Config32(dev, kPciBar0 + 12);
    // With bar0 = 0xE000000C and bar1 = 0x12 the pair is one 64-bit address, 0x12E0000000. Masking
    // bar1 there would turn 0x12 into 0x10 and move the window.
    adapter->mem_base_high = Is64BitMemoryBar(bar0) ? bar1 : bar1 & ~kBarFlagBits;
    adapter->mem_base_low = bar0 & ~kBarFlagBits;
    adapter->bar_size = BarSizeCode(dev->region_size[0]);
    adapter->mem_base_high2 = Is64BitMemoryBar(bar2) ? bar3 : bar3 & ~kBarFlagBits;
    adapter->mem_base_low2 = bar2 & ~kBarFlagBits;
    // Region 2 belongs to bar2, as region 0 does to bar0; a 64-bit bar0 takes up slot 1 as well.
    adapter->bar_size2 = BarSizeCode(dev->region_size[2]);
    (void)GetPciBaseAddr(adapter);
    LogMsg(TARVI_LOG_INFO,
           "UpdateAdapterInfo: %s mem_base_high = 0x%x, mem_base_low = 0x%x, bar_size = %u, "
           "pci_base_addr = 0x%lx\n",
           adapter->service_name, adapter->mem_base_high, adapter->mem_base_low,
           adapter->bar_size, static_cast<unsigned long>(adapter->pci_base_addr));
    LogMsg(TARVI_LOG_INFO,
           "UpdateAdapterInfo: %s mem_base_high2 = 0x%x, mem_base_low2 = 0x%x, bar_size2 = %u, "
           "pci_base_addr2 = 0x%lx\n",
           adapter->service_name, adapter->mem_base_high2, adapter->mem_base_low2,
           adapter->bar_size2, static_cast<unsigned long>(adapter->pci_base_addr2));

    // Must follow the identifier block above, because it tests vendor_id to decide whether the
    // adapter is supported.
    GetSpecialDevInfo(adapter, dev);
    if (IsASFPossible(adapter) != 0) adapter->nic_flags |= NIC_FLAG_ASF_POSSIBLE;
    // Uses the address already in the record; the answer is 1 only while a lease for this
    // interface and address has not ended.
    nic.dhcp_enabled = IsUsingDHCP(adapter->service_name, nic.ip_address) != 0 ? 1 : 0;
    if (NicUseNVRAM(adapter) == 0) adapter->eedump_len = 0;
}

// Takes the maker's devices that are not managed network adapters out of the registry.
void RemoveExcludedDevices() {
    ADAPTER* next = nullptr;
    for (ADAPTER* a = tarvi.phy_list.head; a != nullptr; a = next) {
        // Taken before the record can be freed, since a->next must not be read afterwards.
        next = a->next;
        if (a->vendor_id != TARVI_VENDOR_ID || !DeviceIdIn(DEVICE_IDS_EXCLUDED, a->device_id)) {
            continue;
        }
        std::printf("Will remove adapter, device_id = 0x%x, from tarvi->phy_list\n", a->device_id);
        FreeAdapter(RemoveAdapterFromList(a->handle, &tarvi.phy_list.head, &tarvi.phy_list.tail));
    }
}

}  // namespace

void GetSpecialDevInfo(ADAPTER* adapter, const PCI_DEV_INFO* dev) {
    if (adapter == nullptr || dev == nullptr) return;
    // Another maker's device or an unsupported one is marked and left at once, without register
    // reads or a driver query.
    if (adapter->vendor_id != TARVI_VENDOR_ID || IsNicSupported(adapter) == 0) {
        adapter->adapter.nic_type = NIC_TYPE_UNSUPPORTED;
        adapter->nic_class = 1;
        return;
    }
    // A supported adapter still marked unsupported is treated as an 8311 and so goes through
    // Family2Identity.
    if (adapter->adapter.nic_type == NIC_TYPE_UNSUPPORTED) adapter->adapter.nic_type = NIC_TYPE_8311;
    switch (adapter->adapter.nic_type) {
        case NIC_TYPE_8311: Family2Identity(adapter, dev); break;
        case NIC_TYPE_8364: Family4Identity(adapter, dev); break;
        case NIC_TYPE_83620: Family5Identity(adapter, dev); break;
        // Other types get no chip identity but still have their driver information read below.
        default: break;
    }
    (void)ReadDriverGenInfoLinux(adapter);
    LogMsg(TARVI_LOG_INFO, "%s: chip_rev_id = 0x%x, bond_id = 0x%x, drv_loaded = %d\n",
           adapter->service_name, adapter->chip_rev_id, adapter->bond_id,
           static_cast<int>(adapter->adapter.driver_loaded));
}

int UpdateAdapterInfo() {
    // Both paths start empty, so they remain valid strings for the log and for the name lookup
    // when no file is found.
    char system_ids[PCI_IDS_PATH_SIZE] = {};
    char vendor_ids[PCI_IDS_PATH_SIZE] = {};
    (void)FindPciIdsFile(system_ids);
    LogMsg(TARVI_LOG_INFO, "pci.ids is at %s\n", system_ids);
    (void)FindVendorPciIdsFile(vendor_ids);
    LogMsg(TARVI_LOG_INFO, "vtrl_pci.ids is at %s\n", vendor_ids);

    // The list is in place before the loop asks for each record's device.
    tarvi.pci_dev_list = GetAllPciDevInfo();
    for (ADAPTER* a = tarvi.phy_list.head; a != nullptr; a = a->next) {
        const PCI_DEV_INFO* dev = GetPciCfgInfo(a);
        if (dev == nullptr) continue;  // left as discovery made it
        CompleteAdapter(a, dev, system_ids, vendor_ids);
    }
    // Runs after the loop because it compares vendor_id and device_id, which CompleteAdapter may
    // only just have filled in.
    RemoveExcludedDevices();
    return 0;
}
