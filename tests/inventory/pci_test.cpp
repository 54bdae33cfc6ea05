// The kernel's PCI device list and the completion of the adapter records from it: the parse of
// /proc/bus/pci/devices, the domain search in sysfs and the configuration copy, and the records
// a registry build leaves after discovery and completion (identity, names, windows, chip
// identity by family, flags) with the maker's excluded devices taken out.
#include "inventory/pci.h"

#include <net/if.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frame/list.h"
#include "inventory/completion.h"
#include "inventory/discovery.h"
#include "inventory_helpers.h"
#include "sim/adapter.h"
#include "sim/chip.h"

using inv::LogCapture;

namespace {

// The two id files share vendor 1d5b and device 1681 under different names, so the name that ends
// up in a record shows which file it was taken from.
constexpr const char* kSystemIds = "/usr/share/hwdata/pci.ids";
constexpr const char* kMakerIds = "/opt/Vantrel/tarvilnx/vtrl_pci.ids";

// Indentation carries the meaning: a vendor starts in the first column, its devices follow after
// one tab, and a device's subsystems after two tabs with subsystem vendor and subsystem id. 1359,
// 13f0 and 1686 have no subsystem line, so only their device names can be used.
constexpr const char* kMakerFile =
    "# Vantrel Fluxline adapters\n"
    "1d5b  Vantrel Corporation\n"
    "\t1359  Fluxline KR3-S Gigabit Ethernet\n"
    "\t1681  Fluxline KR3 Gigabit Ethernet\n"
    "\t\t1d5b 0001  Fluxline KR3 Dual Port Server Adapter\n"
    "\t13f0  Fluxline Management Bridge\n"
    "\t1686  Fluxline KR6 Gigabit Ethernet\n";

constexpr const char* kSystemFile =
    "1d5b  Vantrel Corp. (public list)\n"
    "\t1681  KR3 (public name)\n"
    "8086  Intel Corporation\n"
    "\t10d3  82574L Gigabit Network Connection\n"
    "\t\t8086 a01f  Gigabit CT Desktop Adapter\n";

// One line of /proc/bus/pci/devices as the kernel prints it ("%02x%02x\t%04x%04x\t%x", then
// each number as "\t%16llx"), with `numbers` of the fourteen addresses and sizes.
std::string DevicesLine(unsigned location, unsigned ids, unsigned irq, std::vector<u64> numbers,
                        const char* driver = "") {
    char b[64];
    // The location is the bus in the high byte and devfn in the low byte, and the ids are vendor
    // then device: 0x0321 is bus 3 with devfn 0x21, which is device 4, function 1. These three
    // fields come before the numbers, so a line with five numbers has eight items.
    std::snprintf(b, sizeof b, "%04x\t%08x\t%x", location, ids, irq);
    std::string line = b;
    for (u64 v : numbers) {
        std::snprintf(b, sizeof b, "\t%16llx", static_cast<unsigned long long>(v));
        line += b;
    }
    return line + "\t" + driver + "\n";
}

// Collects the records in list order. A null node asks for the first one, and the walk ends when
// no next node is returned. The pointers still belong to the list, so the vector may be used only
// while the list is alive.
std::vector<const PCI_DEV_INFO*> Records(LIST* list) {
    std::vector<const PCI_DEV_INFO*> out;
    for (LIST_NODE* n = GetNextNode(list, nullptr); n != nullptr; n = GetNextNode(list, n)) {
        out.push_back(static_cast<const PCI_DEV_INFO*>(GetNodeData(n)));
    }
    return out;
}

// Lets a unique_ptr free the list with FreePciDevList when a test ends, also when a failed
// assertion leaves the test early.
struct ListDeleter {
    void operator()(LIST* l) const { FreePciDevList(l); }
};
using ListPtr = std::unique_ptr<LIST, ListDeleter>;
using inv::AdapterPtr;

// The length is passed because configuration space is full of zero bytes, at which a string built
// from the pointer alone would stop. The source must hold at least n bytes.
std::string Bytes(const std::vector<std::uint8_t>& v, size_t n) {
    return std::string(reinterpret_cast<const char*>(v.data()), n);
}
std::string Bytes(const u8* v, size_t n) { return std::string(reinterpret_cast<const char*>(v), n); }

}  // namespace

// ---- The device list -------------------------------------------------------------------------

TEST(PciDeviceList, ReadsTheKernelsLinesInReverseOrder) {
    sim::Machine m;
    LogCapture log;
    m.set_kernel_release("2.4.37");  // no domains: configuration from /proc/bus/pci
    std::string config(256, '\0');
    // The vendor id 0x1D5B is stored low byte first. The mark in the very last byte shows that the
    // copy runs through all 256 bytes.
    config[0] = 0x5B;
    config[1] = 0x1D;
    config[0xFF] = 0x77;
    m.write_file("/proc/bus/pci/03/04.1", config);
    m.write_file("/proc/bus/pci/devices",
                 // Complete, with the driver's name after the numbers.
                 DevicesLine(0x0300, 0x1D5B1681, 0x2A,
                             {0xF7000004, 0, 0xF720000C, 0, 0, 0, 0xF7300000, 0x200000, 0, 0x10000,
                              0, 0, 0, 0x20000},
                             "kr3") +
                     // Base addresses only, then with the ROM base: devfn 0x21 is 04.1.
                     DevicesLine(0x0321, 0x1D5B1682, 0xB, {0xFEBC0000, 0, 0, 0, 0, 0xE001}) +
                     DevicesLine(0x1F00, 0x80861234, 0x10, {0xFE000000, 0, 0, 0, 0, 0, 0xFD000000}) +
                     // Eight items: not a line of the kernel's.
                     DevicesLine(0x0500, 0x80861235, 0x10, {1, 2, 3, 4, 5}));

    ListPtr list(GetAllPciDevInfo());
    ASSERT_NE(list, nullptr);
    std::vector<const PCI_DEV_INFO*> r = Records(list.get());
    // Four lines give three records: the line with eight items is logged and dropped, and the
    // others are still kept.
    ASSERT_EQ(r.size(), 3u);
    EXPECT_TRUE(log.has("GetAllPciDevInfo: parse error (read only 8 items)"));

    // The last good line of the file comes first in the list. Its seven numbers are the six base
    // addresses and the ROM base, so it has no sizes.
    const PCI_DEV_INFO& rom = *r[0];
    EXPECT_EQ(rom.bus, 0x1F);
    EXPECT_EQ(rom.vendor_id, 0x8086);
    EXPECT_EQ(rom.device_id, 0x1234);
    EXPECT_EQ(rom.rom_base, 0xFD000000u);
    EXPECT_EQ(rom.config_len, 64u);  // a foreign device keeps its standard header

    // Six numbers are the shortest line accepted here: all base addresses are filled, while the
    // sizes stay zero.
    const PCI_DEV_INFO& short_line = *r[1];
    EXPECT_EQ(short_line.bus, 3);
    EXPECT_EQ(short_line.dev, 4);
    EXPECT_EQ(short_line.func, 1);
    EXPECT_EQ(short_line.irq, 0xBu);
    EXPECT_EQ(short_line.base_addr[0], 0xFEBC0000u);
    EXPECT_EQ(short_line.base_addr[5], 0xE001u);
    for (u64 size : short_line.region_size) EXPECT_EQ(size, 0u);
    EXPECT_EQ(short_line.config_len, 256u);
    EXPECT_EQ(Bytes(short_line.config, 256), config);
    EXPECT_EQ(short_line.domain_num, 0u);

    const PCI_DEV_INFO& full = *r[2];
    EXPECT_EQ(full.bus, 3);
    EXPECT_EQ(full.dev, 0);
    EXPECT_EQ(full.func, 0);
    EXPECT_EQ(full.irq, 0x2Au);
    // The low bits of a memory BAR are type flags: 0x4 marks a 64-bit window and 0xC a 64-bit
    // prefetchable one. The record keeps the raw value, so code that wants the address has to mask
    // them.
    EXPECT_EQ(full.base_addr[0], 0xF7000004u);  // flag bits stay
    EXPECT_EQ(full.base_addr[2], 0xF720000Cu);
    EXPECT_EQ(full.rom_base, 0xF7300000u);
    // The sizes follow the seven addresses in the same order: number 7, counted from zero, belongs
    // to region 0, number 9 to region 2, and number 13 to the ROM.
    EXPECT_EQ(full.region_size[0], 0x200000u);
    EXPECT_EQ(full.region_size[2], 0x10000u);
    EXPECT_EQ(full.rom_size, 0x20000u);
    // Its configuration file is missing: the copy stays zero.
    EXPECT_EQ(Bytes(full.config, 256), std::string(256, '\0'));
    EXPECT_TRUE(log.has("GetPciCfgData: /proc/bus/pci/03/00.0 failed.\n"));

    // An old kernel has no domain names in sysfs, so none is looked for.
    for (const std::string& p : m.trace_of("fopen")) EXPECT_NE(p.rfind("/sys/", 0), 0u) << p;
    EXPECT_EQ(m.open_descriptors(), 0);
}

TEST(PciDeviceList, FindsEachDevicesDomainByItsIdentity) {
    sim::Machine m;
    // The kernel lists all three as bus 03, device 00.0; sysfs tells the domains apart.
    sim::PciFunction& a = m.hardware().add_function({0, 3, 0, 0});
    // a and c share interrupt 16, so the interrupt alone cannot tell them apart, but their BAR 0
    // addresses differ. b has an interrupt of its own, written in hexadecimal in one place and in
    // decimal in the other, so a comparison of the texts would miss it.
    a.set_irq(16);
    a.set_bar(0, {0xF7000000, 0x10000});
    sim::PciFunction& b = m.hardware().add_function({1, 3, 0, 0});
    b.set_irq(42);  // 2a in the device list, 42 in sysfs
    b.set_bar(0, {0xF7100000, 0x10000});
    sim::PciFunction& c = m.hardware().add_function({2, 3, 0, 0});
    c.set_irq(16);
    c.set_bar(0, {0xF7200000, 0x10000});
    // Different bytes at 0xC0 make the configuration copies distinguishable, so a copy taken from
    // the wrong domain fails the comparisons below even if the domain number is right.
    c.set_config8(0xC0, 0xC2);
    b.set_config8(0xC0, 0xB1);

    ListPtr list(GetAllPciDevInfo());
    ASSERT_NE(list, nullptr);
    std::vector<const PCI_DEV_INFO*> r = Records(list.get());
    ASSERT_EQ(r.size(), 3u);
    // In the reverse order of the file, which lists them by domain.
    EXPECT_EQ(r[0]->domain_num, 2u);
    EXPECT_EQ(r[1]->domain_num, 1u);
    EXPECT_EQ(r[2]->domain_num, 0u);
    EXPECT_EQ(Bytes(r[0]->config, 256), Bytes(c.config(), 256));
    EXPECT_EQ(Bytes(r[1]->config, 256), Bytes(b.config(), 256));
    EXPECT_EQ(Bytes(r[2]->config, 256), Bytes(a.config(), 256));
    const std::vector<std::string> opened = m.trace_of("fopen");
    EXPECT_NE(std::find(opened.begin(), opened.end(), "/sys/bus/pci/devices/0001:03:00.0/config"),
              opened.end());
    EXPECT_EQ(m.open_descriptors(), 0);
}

TEST(PciDeviceList, KeepsWhatAShortReadGives) {
    sim::Machine m;
    LogCapture log;
    sim::PciFunction& maker = m.hardware().add_function({0, 3, 0, 0});
    sim::PciFunction& foreign = m.hardware().add_function({0, 5, 0, 0});
    foreign.set_ids(0x8086, 0x10D3);
    foreign.set_config8(0x80, 0x99);
    maker.set_config8(0x80, 0x99);

    {
        // The inner block frees this list before the privilege is taken away and a second list is
        // built. As the list runs backwards, the foreign device on bus 5 is record 0 and the
        // maker's on bus 3 is record 1.
        ListPtr list(GetAllPciDevInfo());
        std::vector<const PCI_DEV_INFO*> r = Records(list.get());
        ASSERT_EQ(r.size(), 2u);
        // The foreign device's copy ends after the header; the maker's is whole.
        EXPECT_EQ(r[0]->vendor_id, 0x8086);
        EXPECT_EQ(Bytes(r[0]->config, 64), Bytes(foreign.config(), 64));
        // The device itself holds 0x99 at 0x80. The zero shows that bytes beyond the length read
        // are left cleared, not filled from elsewhere.
        EXPECT_EQ(r[0]->config[0x80], 0);
        EXPECT_EQ(r[1]->config[0x80], 0x99);
    }
    // An unprivileged reader gets 64 bytes of the maker's 256.
    m.hardware().set_privileged(false);
    ListPtr list(GetAllPciDevInfo());
    std::vector<const PCI_DEV_INFO*> r = Records(list.get());
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(Bytes(r[1]->config, 64), Bytes(maker.config(), 64));
    // A short read is not treated as a failure: the 64 bytes that came back are kept, the rest
    // stays zero, and the shortfall is only logged.
    EXPECT_EQ(r[1]->config[0x80], 0);
    EXPECT_TRUE(log.has("GetPciCfgData: fread() read 64 ouf of 256 bytes.\n"));
}

TEST(PciDeviceList, AnUnreadableConfigurationLeavesAZeroCopy) {
    sim::Machine m;
    LogCapture log;
    m.hardware().add_function({0, 3, 0, 0});
    m.inject("fopen:/sys/bus/pci/devices/0000:03:00.0/config", EACCES);
    ListPtr list(GetAllPciDevInfo());
    std::vector<const PCI_DEV_INFO*> r = Records(list.get());
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(Bytes(r[0]->config, 256), std::string(256, '\0'));
    EXPECT_TRUE(log.has("GetPciCfgData: /sys/bus/pci/devices/0000:03:00.0/config failed.\n"));
    // After the sysfs file fails, a second path is tried under /proc, with the domain as part of
    // the bus directory's name. It gives nothing either, so the record stays in the list with a
    // zero copy.
    EXPECT_EQ(m.trace_of("fopen").back(), "/proc/bus/pci/0000:03/00.0");

    // Without the device list there is no list at all.
    m.remove("/proc/bus/pci/devices");
    EXPECT_EQ(GetAllPciDevInfo(), nullptr);
    EXPECT_TRUE(log.has("GetAllPciDevInfo: /proc/bus/pci/devices failed.\n"));
    // A null list must be accepted, since that is what GetAllPciDevInfo returns when the device
    // file is missing.
    FreePciDevList(nullptr);
}

TEST(PciDeviceList, WindowSizesAreCodedByTheTable) {
    // Code 1 stands for 0x10000 bytes and each further code doubles the size: 0x200000 is 0x10000
    // doubled five times, hence 6, and 0x40000000 is doubled fourteen times, hence 15. Sizes
    // below, above or between these steps give 0, the same code as no window.
    const std::pair<u64, u32> cases[] = {{0, 0},          {0x10000, 1},     {0x200000, 6},
                                         {0x40000000, 15}, {0x8000, 0},     {0x80000000, 0},
                                         {0x18000, 0},     {0x100000000, 0}};
    for (const auto& [size, code] : cases) EXPECT_EQ(BarSizeCode(size), code) << size;
}

TEST(PciDeviceList, RegionStartsComeFromTheResourceFile) {
    sim::Machine m;
    LogCapture log;
    AdapterPtr a(inv::NewAdapter("eth0"));
    a->pci_domain = 0;
    a->pci_bus = 9;
    a->pci_device = 0;
    a->pci_function = 0;
    EXPECT_EQ(GetPciBaseAddr(a.get()), -1);
    EXPECT_TRUE(log.has("GetPciBaseAddr: /sys/bus/pci/devices/0000:09:00.0/resource failed.\n"));
    EXPECT_EQ(a->pci_base_addr, 0u);

    // Two lines: region 2 is not there and its field stays.
    a->pci_base_addr2 = 0x1234;
    // Each line is one region's start, end and flags, and only the start is taken. The start used
    // here lies above 4 GiB, so it also shows that the address is kept in 64 bits.
    m.write_file("/sys/bus/pci/devices/0000:09:00.0/resource",
                 "0x0000003880000000 0x00000038801fffff 0x0000000000140204\n"
                 "0x0000000000000000 0x0000000000000000 0x0000000000000000\n");
    // The result is 0 although the line for region 2 is absent: success means that the file was
    // opened, not that both fields were set.
    EXPECT_EQ(GetPciBaseAddr(a.get()), 0);
    EXPECT_EQ(a->pci_base_addr, 0x3880000000u);
    EXPECT_EQ(a->pci_base_addr2, 0x1234u);
}

// ---- Completion of the registry --------------------------------------------------------------

namespace {

// One lease block as dhclient writes it, where the 4 before each time is the day of the week. The
// interface name and address have to match those of the simulated interface for the lease to count
// as its own.
std::string DhclientLease(const std::string& iface, const std::string& ip) {
    return "lease {\n  interface \"" + iface + "\";\n  fixed-address " + ip +
           ";\n  option subnet-mask 255.255.255.0;\n  renew 4 2026/12/31 22:00:00;\n"
           "  expire 4 2026/12/31 23:00:00;\n}\n";
}

// A registry build's stages up to the completion, on the test's machine.
class Completion : public inv::DiscoveryTest {
protected:
    void SetUp() override {
        DiscoveryTest::SetUp();
        // tarvi is global and outlives a test, so the device list pointer is cleared here. A test
        // that expects no list would otherwise see one left by an earlier test.
        tarvi.pci_dev_list = nullptr;
        m.write_file(kSystemIds, kSystemFile);
        m.write_file(kMakerIds, kMakerFile);
    }

    // A port of a maker's adapter on kr3 at 0000:03:00.0, in the first windows the tests use.
    sim::Port& AddKr3Port(const char* name = "eth0", std::uint16_t device_id = 0x1681) {
        return m.add(sim::Kr3Adapter{.name = name,
                                     .mac = "00:10:18:00:00:01",
                                     .device_id = device_id,
                                     .bar0 = {0xF7000000, 0x200000},
                                     .bar2 = {0xF7200000, 0x10000}});
    }

    // Discovery and completion, with what the completion prints.
    std::string Build() {
        // The order matters: the interface list comes first, discovery then fills tarvi.phy_list
        // from it, and UpdateAdapterInfo works on the records it finds there. Output is captured
        // only around the last step, so what discovery prints does not get into the result.
        tarvi.ifi_list = GetAllNetInfo();
        ifi_tarvi_print_all();
        ::testing::internal::CaptureStdout();
        // The result is 0 even in the test that removes the device list, so a zero does not tell
        // that the records were completed.
        EXPECT_EQ(UpdateAdapterInfo(), 0);
        return ::testing::internal::GetCapturedStdout();
    }

    // Returns the registry's own record, not a copy, or null when the name is not there, as for an
    // adapter that the completion removed. Callers check for null before they use the fields.
    static const ADAPTER* Find(const char* name) {
        for (const ADAPTER* a = tarvi.phy_list.head; a != nullptr; a = a->next) {
            if (std::strcmp(a->service_name, name) == 0) return a;
        }
        return nullptr;
    }
};

// The tables below fill this by position, and nearly all fields are u32. A field added or moved
// here shifts the later values of each table without a compile error, so the tables have to be
// changed along with it.
struct Expected {
    const char* name;
    u32 handle;
    u32 vendor_id, device_id, subsys_vendor_id, subsys_id, irq_line, revision_id;
    const char* manufacturer;
    const char* title;
    const char* description;
    u32 mem_base_low, mem_base_high, mem_base_low2, mem_base_high2, bar_size, bar_size2;
    u64 pci_base_addr, pci_base_addr2;
    u32 nic_type, nic_class, driver_arch, chip_rev_id, bond_id, port_num, internal_mem_size;
    u32 nic_flags, dhcp_enabled, eedump_len, phy_addr, phy_id;
};

void ExpectRecord(const ADAPTER* a, const Expected& e) {
    // ASSERT_NE returns from this helper only, which is why the helper is void. The calling test
    // goes on and still compares the other adapters.
    ASSERT_NE(a, nullptr) << e.name;
    SCOPED_TRACE(e.name);
    EXPECT_EQ(a->handle, e.handle);
    // The handle is held twice, in the record and in its nested adapter part, and the two must
    // agree.
    EXPECT_EQ(a->adapter.handle, e.handle);
    EXPECT_EQ(a->vendor_id, e.vendor_id);
    EXPECT_EQ(a->device_id, e.device_id);
    EXPECT_EQ(a->subsys_vendor_id, e.subsys_vendor_id);
    EXPECT_EQ(a->subsys_id, e.subsys_id);
    EXPECT_EQ(a->irq_line, e.irq_line);
    EXPECT_EQ(a->revision_id, e.revision_id);
    EXPECT_STREQ(a->manufacturer, e.manufacturer);
    EXPECT_STREQ(a->adapter.title, e.title);
    EXPECT_STREQ(a->adapter.description, e.description);
    EXPECT_EQ(a->mem_base_low, e.mem_base_low);
    EXPECT_EQ(a->mem_base_high, e.mem_base_high);
    EXPECT_EQ(a->mem_base_low2, e.mem_base_low2);
    EXPECT_EQ(a->mem_base_high2, e.mem_base_high2);
    EXPECT_EQ(a->bar_size, e.bar_size);
    EXPECT_EQ(a->bar_size2, e.bar_size2);
    EXPECT_EQ(a->pci_base_addr, e.pci_base_addr);
    EXPECT_EQ(a->pci_base_addr2, e.pci_base_addr2);
    EXPECT_EQ(a->adapter.nic_type, e.nic_type);
    EXPECT_EQ(a->nic_class, e.nic_class);
    EXPECT_EQ(a->driver_arch, e.driver_arch);
    EXPECT_EQ(a->chip_rev_id, e.chip_rev_id);
    EXPECT_EQ(a->bond_id, e.bond_id);
    EXPECT_EQ(a->port_num, e.port_num);
    EXPECT_EQ(a->internal_mem_size, e.internal_mem_size);
    EXPECT_EQ(a->nic_flags, e.nic_flags);
    EXPECT_EQ(a->adapter.dhcp_enabled, e.dhcp_enabled);
    EXPECT_EQ(a->eedump_len, e.eedump_len);
    EXPECT_EQ(a->phy_addr, e.phy_addr);
    EXPECT_EQ(a->phy_id, e.phy_id);
}

}  // namespace

TEST_F(Completion, CompletesEveryAdapterAndDropsTheExcludedOne) {
    LogCapture log;
    // A two-port adapter of the 0x8371 chip: the revision register names the chip; the bond
    // is bits 16-13 of GRC_MISC_CONFIG.
    m.add(sim::Kr3Adapter{.name = "eth0",
                          .mac = "00:10:18:00:00:01",
                          .bar0 = {0xF7000000, 0x200000},
                          .bar2 = {0xF7200000, 0x10000},
                          .chip = {.chip_rev_id = 0x08371001},
                          .regs = {{0x6804, 0x0001A0FF}}});
    // The second port differs in function number, and that becomes its port_num of 1. Both ports
    // hold 0x0001A0FF, which masked with 0x1E000 gives 0x0001A000. The bond is kept in place, not
    // shifted down, and its equal value ties the two ports together.
    m.add(sim::Kr3Adapter{.name = "eth1",
                          .mac = "00:10:18:00:00:02",
                          .at = {0, 3, 0, 1},
                          .irq = 17,
                          .bar0 = {0xF7400000, 0x200000},
                          .bar2 = {0xF7600000, 0x10000},
                          .chip = {.chip_rev_id = 0x08371001},
                          .regs = {{0x6804, 0x0001A0FF}}});
    // PHY identifier registers of the worked example: 0x0020 and 0x60C1 make 0x600080C1.
    m.hardware().phy_for("eth0")->regs[2] = 0x0020;
    // The top six bits of register 3 move to bits 31-26, register 2 is shifted left by 10, and the
    // low ten bits of register 3 stay: 0x60000000 | 0x8000 | 0xC1.
    m.hardware().phy_for("eth0")->regs[3] = 0x60C1;
    m.hardware().phy_for("eth1")->address = 2;

    // One of the maker's devices that is not a managed adapter.
    m.add(sim::Kr3Adapter{.name = "eth2",
                          .mac = "00:10:18:00:00:03",
                          .at = {0, 4, 0, 0},
                          .device_id = 0x13F0,
                          .subsystem_id = 0x0E21,
                          .revision = 0x01,
                          .irq = 18,
                          .bar0 = {0xF7800000, 0x10000},
                          .bar2 = {0xF7810000, 0x10000}});

    // A one-port adapter of the 0x8359 chip, named by its configuration revision word, with
    // 64-bit windows above 4 GiB and an address from DHCP.
    sim::Port& single = m.add(sim::Kr3Adapter{.name = "eth3",
                                              .mac = "00:10:18:00:00:04",
                                              .at = {0, 5, 0, 0},
                                              .device_id = 0x1359,
                                              .subsystem_id = 0x0E21,
                                              .revision = 0x02,
                                              .irq = 42,
                                              .bar0 = {0x380000000, 0x200000},
                                              .bar2 = {0x380200000, 0x10000}});
    // The revision word has to be in place before Build, because the completion takes the chip's
    // name from it.
    single.function().set_config32(0xBC, 0x08359000);
    sim::Interface* eth3 = &single.interface();
    eth3->ipv4 = sim::Ipv4Config{"192.168.10.20", "255.255.255.0", "192.168.10.255", ""};
    // The address was given to an interface that had already been added, so the network is
    // published again before discovery asks for it.
    m.net().publish();
    m.write_file("/var/lib/dhcp/dhclient-eth3.leases", DhclientLease("eth3", "192.168.10.20"));

    // A foreign adapter with 32-bit windows; BAR 1 is a prefetchable window of its own.
    m.add(sim::ForeignAdapter{.name = "eth4",
                              .mac = "00:1b:21:00:00:05",
                              .at = {0, 6, 0, 0},
                              .irq = 20,
                              .bar0 = {0xF7C00000, 0x20000, false, false}})
        .function()
        .set_bar(1, {0xF7D00000, 0x4000, false, true});

    const std::string out = Build();
    EXPECT_EQ(out, "Will remove adapter, device_id = 0x13f0, from tarvi->phy_list\n");

    // Handles stay as discovery gave them; the excluded adapter's is not reissued.
    std::vector<std::pair<std::string, u32>> order;
    // Taking out eth2 from the middle must mend both directions: eth1 has to lead to eth3 and eth3
    // back to eth1. The loop therefore checks each back link on its way, and the tail at the end.
    const ADAPTER* prev = nullptr;
    for (const ADAPTER* a = tarvi.phy_list.head; a != nullptr; a = a->next) {
        EXPECT_EQ(a->prev, prev);
        prev = a;
        order.emplace_back(a->service_name, a->handle);
    }
    EXPECT_EQ(tarvi.phy_list.tail, prev);
    EXPECT_EQ(order, (std::vector<std::pair<std::string, u32>>{
                         {"eth0", 1}, {"eth1", 2}, {"eth3", 4}, {"eth4", 5}}));
    // Handles 1 to 5 were given out, so the counter stands at 6 although only four records remain.
    EXPECT_EQ(tarvi.handle_count, 6u);

    // The subsystem 1d5b 0001 has a line of its own in the maker's file and gives this name.
    // eth3's subsystem 0x0E21 has none, so the device name is used there. The title adds the
    // revision in hexadecimal and the interface name, but a revision of zero, as on eth4, adds no
    // "rev" part.
    const char* dual = "Fluxline KR3 Dual Port Server Adapter";
    // Addresses are split into dwords: eth3's 0x380000000 becomes 0x80000000 and 0x3, while eth0's
    // upper dword is 0. On eth4, whose BAR 0 is 32 bits wide, mem_base_high holds the next BAR as
    // it stands, 0xF7D00000. The sizes are codes: 0x200000 is 6, 0x10000 is 1 and 0x20000 is 2.
    ExpectRecord(Find("eth0"),
                 {"eth0", 1, 0x1D5B, 0x1681, 0x1D5B, 0x0001, 16, 0x10, "Vantrel Corporation",
                  "Fluxline KR3 Dual Port Server Adapter rev 10 (eth0)", dual, 0xF7000000, 0,
                  0xF7200000, 0, 6, 1, 0xF7000000, 0xF7200000, NIC_TYPE_8311, 2, 0, 0x08371001,
                  0x0001A000, 0, 0x12E610, 0, 0, 0x80000, 1, 0x600080C1});
    // Default PHY identifier registers 0x0362 and 0x5E60: 0x5C000000 | 0x362 << 10 | 0x260.
    ExpectRecord(Find("eth1"),
                 {"eth1", 2, 0x1D5B, 0x1681, 0x1D5B, 0x0001, 17, 0x10, "Vantrel Corporation",
                  "Fluxline KR3 Dual Port Server Adapter rev 10 (eth1)", dual, 0xF7400000, 0,
                  0xF7600000, 0, 6, 1, 0xF7400000, 0xF7600000, NIC_TYPE_8311, 2, 0, 0x08371001,
                  0x0001A000, 1, 0x12E610, 0, 0, 0x80000, 2, 0x5C0D8A60});
    // The upper dword of a 64-bit BAR is address bits 63-32 and is kept whole.
    ExpectRecord(Find("eth3"),
                 {"eth3", 4, 0x1D5B, 0x1359, 0x1D5B, 0x0E21, 42, 0x02, "Vantrel Corporation",
                  "Fluxline KR3-S Gigabit Ethernet rev 02 (eth3)", "Fluxline KR3-S Gigabit Ethernet",
                  0x80000000, 0x3, 0x80200000, 0x3, 6, 1, 0x380000000, 0x380200000, NIC_TYPE_8311,
                  2, 0, 0x08359000, 0, 0, 0x10F220, NIC_FLAG_ASF_POSSIBLE, 1, 0x80000, 1,
                  0x5C0D8A60});
    // The foreign adapter is named from the public list and gets no chip identity; its
    // driver's EEPROM length and PHY address stay as discovery read them.
    ExpectRecord(Find("eth4"),
                 {"eth4", 5, 0x8086, 0x10D3, 0x8086, 0xA01F, 20, 0x00, "Intel Corporation",
                  "Gigabit CT Desktop Adapter (eth4)", "Gigabit CT Desktop Adapter", 0xF7C00000,
                  0xF7D00000, 0, 0, 2, 0, 0xF7C00000, 0, NIC_TYPE_UNSUPPORTED, 1, 0, 0, ALL_ONES,
                  0, 0, 0, 0, 128, 1, 0});

    // The PCI device list stays for later lookups.
    ASSERT_NE(tarvi.pci_dev_list, nullptr);
    // Five, not four: the excluded adapter leaves the registry, but its PCI record remains in the
    // device list.
    EXPECT_EQ(GetNodeCount(tarvi.pci_dev_list), 5u);
    const PCI_DEV_INFO* dev = GetPciCfgInfo(Find("eth3"));
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->device_id, 0x1359);
    EXPECT_TRUE(log.has("pci.ids is at /usr/share/hwdata/pci.ids\n"));
    EXPECT_TRUE(log.has("vtrl_pci.ids is at /opt/Vantrel/tarvilnx/vtrl_pci.ids\n"));
    EXPECT_TRUE(log.has(
        "UpdateAdapterInfo: Adapter is in domain:bus:device.func = 0000:03:00.1\n"));
    EXPECT_EQ(m.open_descriptors(), 0);
    EXPECT_EQ(m.open_mappings(), 0);
}

TEST_F(Completion, NamesTheAdaptersInRegistryOrderFromTheirFiles) {
    AddKr3Port();
    m.add(sim::ForeignAdapter{.name = "eth1", .mac = "00:1b:21:00:00:05", .at = {0, 6, 0, 0}});
    m.clear_trace();
    (void)Build();
    std::vector<std::string> execs;
    for (const std::string& c : m.commands()) {
        // The zero start position makes rfind a test for the prefix, so only lines that begin with
        // "exec " are kept.
        if (c.rfind("exec ", 0) == 0) execs.push_back(c);
    }
    // Each adapter costs two searches, first the vendor and then the device, and the vendor id
    // decides which file is searched. The vendor pattern is anchored to the start of the line,
    // since 1d5b also occurs in indented subsystem lines.
    EXPECT_EQ(execs, (std::vector<std::string>{
                         "exec grep -n -e ^1d5b   -- /opt/Vantrel/tarvilnx/vtrl_pci.ids",
                         "exec grep -n -e 1681   -- /opt/Vantrel/tarvilnx/vtrl_pci.ids",
                         "exec grep -n -e ^8086   -- /usr/share/hwdata/pci.ids",
                         "exec grep -n -e 10d3   -- /usr/share/hwdata/pci.ids"}));
}

TEST_F(Completion, AnAdapterWithoutPciDeviceKeepsWhatDiscoveryGaveIt) {
    AddKr3Port();
    // No PCI location from the driver.
    sim::Interface eth1 = sim::Kr3("eth1", "00:10:18:00:00:09");
    // Without a bus location the record cannot be matched to a PCI device, so its location and ids
    // stay at ALL_ONES and its names stay empty. The family that discovery chose is kept as well.
    eth1.ethtool.bus_info = "N/A";
    m.net().add(eth1);
    (void)Build();
    const ADAPTER* a = Find("eth1");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->pci_bus, ALL_ONES);
    EXPECT_EQ(a->vendor_id, ALL_ONES);
    EXPECT_EQ(a->adapter.nic_type, NIC_TYPE_8311);
    EXPECT_STREQ(a->adapter.title, "");
    EXPECT_STREQ(a->manufacturer, "");
    // One adapter without a device does not stop the completion of the others.
    EXPECT_EQ(Find("eth0")->vendor_id, TARVI_VENDOR_ID);
}

TEST_F(Completion, WithoutTheDeviceListNoAdapterIsCompleted) {
    AddKr3Port("eth0", 0x13F0);
    m.remove("/proc/bus/pci/devices");
    EXPECT_EQ(Build(), "");  // an uncompleted record is not known to be excluded
    EXPECT_EQ(tarvi.pci_dev_list, nullptr);
    const ADAPTER* a = Find("eth0");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->vendor_id, ALL_ONES);
    EXPECT_EQ(a->adapter.nic_type, NIC_TYPE_8311);
    // The lookup must also cope with a registry that has no device list, and then finds nothing.
    EXPECT_EQ(GetPciCfgInfo(a), nullptr);
}

TEST_F(Completion, AnAdapterThatKeepsItsConfigurationInOtpHasNoEepromDump) {
    // The 0x83686 chip (named by the configuration revision word) with strap code 0: OTP.
    sim::Chip& chip = m.add(sim::Kr3Adapter{.name = "eth0",
                                            .mac = "00:10:18:00:00:01",
                                            .device_id = 0x1686,
                                            .revision = 0x00,
                                            .bar0 = {0xF7000000, 0x200000},
                                            .bar2 = {0xF7200000, 0x10000}})
                          .chip();
    chip.function().set_config32(0xBC, 0x83686000);
    chip.set_reg(0x7014, 0);
    (void)Build();
    const ADAPTER* a = Find("eth0");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->chip_rev_id, 0x83686000u);
    // Zero marks that there is no EEPROM to dump, where the maker's adapters in the first
    // completion test have 0x80000.
    EXPECT_EQ(a->eedump_len, 0u);
    EXPECT_STREQ(a->adapter.title, "Fluxline KR6 Gigabit Ethernet (eth0)");
    // Only this bit is compared, so other flags may be set without failing the test.
    EXPECT_EQ(a->nic_flags & NIC_FLAG_ASF_POSSIBLE, NIC_FLAG_ASF_POSSIBLE);  // group B
}

TEST_F(Completion, ADescriptionTheDriverGaveIsKept) {
    AddKr3Port();
    m.write_file(kMakerIds,
                 "1d5b  Vantrel Corporation\n\t1681  Fluxline KR3\n\t\t1d5b 0001  "
                 "A product text that is far longer than the seventy-nine characters a title "
                 "holds, and longer still\n");
    // The steps of Build are written out here because the description has to be put into the
    // record after discovery has created it and before the completion would fill it.
    tarvi.ifi_list = GetAllNetInfo();
    ifi_tarvi_print_all();
    ADAPTER* a = tarvi.phy_list.head;
    ASSERT_NE(a, nullptr);
    std::snprintf(a->adapter.description, sizeof a->adapter.description, "kept");
    ::testing::internal::CaptureStdout();
    (void)UpdateAdapterInfo();
    (void)::testing::internal::GetCapturedStdout();
    // A description that is already there is left alone, but the title is still made from the name
    // in the file. With the title full, the revision and interface name that normally end it are
    // cut off too.
    EXPECT_STREQ(a->adapter.description, "kept");
    // Cut to the 79 characters the title holds.
    EXPECT_EQ(std::string(a->adapter.title),
              "A product text that is far longer than the seventy-nine characters a title hold");
}

// ---- Chip identity by family -----------------------------------------------------------------

namespace {

// A maker's record on kr3 3.137 for one function, as the completion leaves it before the chip
// identity, and the function's PCI device record.
class ChipIdentity : public ::testing::Test {
protected:
    // The adapter sits at function 1, so that the port number expected below is 1 and cannot be
    // mistaken for a field left at zero. fn and chip point into m's hardware and are valid as long
    // as m is.
    ChipIdentity() {
        sim::Port& port = m.add(sim::Kr3Adapter{.name = "eth0",
                                                .at = {0, 3, 0, 1},
                                                .bar0 = {0xF7000000, 0x200000},
                                                .bar2 = {0xF7200000, 0x10000}});
        fn = &port.function();
        chip = &port.chip();
    }
    // The location, addresses and size codes repeat by hand what the constructor gives the
    // simulated adapter. If one side changes, the other must follow, or Device will not find the
    // function and register reads will go to the wrong address. The chip revision and bond are
    // left as NewAdapter sets them.
    AdapterPtr Record(u32 nic_type, const char* driver = "kr3", u32 minor = 137) {
        AdapterPtr a(inv::NewAdapter("eth0"));
        std::snprintf(a->driver_name, sizeof a->driver_name, "%s", driver);
        a->driver_major = 3;
        a->driver_minor = minor;
        a->adapter.nic_type = nic_type;
        a->vendor_id = TARVI_VENDOR_ID;
        a->device_id = 0x1681;
        a->pci_domain = 0;
        a->pci_bus = 3;
        a->pci_device = 0;
        a->pci_function = 1;
        a->pci_base_addr = 0xF7000000;
        a->pci_base_addr2 = 0xF7200000;
        a->mem_base_low = 0xF7000000;
        a->mem_base_low2 = 0xF7200000;
        a->bar_size = 6;
        a->bar_size2 = 1;
        return a;
    }
    // Reads the whole device list anew, so the record shows the configuration as it is at this
    // moment; call it after the configuration writes. The list before it is freed, so a pointer
    // from an earlier call must not be used again.
    const PCI_DEV_INFO* Device(const ADAPTER* a) {
        FreePciDevList(tarvi.pci_dev_list);
        tarvi.pci_dev_list = GetAllPciDevInfo();
        return GetPciCfgInfo(a);
    }
    // Counts since the last clear_trace, so a test clears the trace right before the call it wants
    // to measure.
    size_t PhysAccesses() const { return m.trace_of("phys").size(); }

    sim::Machine m;
    support::ScopedRegistry registry;
    sim::PciFunction* fn = nullptr;
    sim::Chip* chip = nullptr;
};

}  // namespace

TEST_F(ChipIdentity, Family2RevisionComesFromTheFirstSourceThatNamesTheChip) {
    struct Case {
        u32 reg;     // revision register 0x3658
        u32 word;    // configuration dword 0xBC
        u32 host;    // configuration dword 0x68
        u32 expected;
    };
    // Without its low twelve bits, a value is the chip number: 0x08371001 gives 0x8371 and
    // 0x83697000 gives 0x83697. 0x12345678 gives 0x12345, which is not accepted, so the
    // configuration word is used next. The last source is shifted by sixteen: 0x90010000 gives
    // 0x9001.
    const Case cases[] = {
        {0x08371001, 0x08381000, 0x90010000, 0x08371001},  // a = 0x8371 (the worked example)
        {0x08365000, 0, 0, 0x08365000},
        {0x83697000, 0x08381000, 0, 0x83697000},           // b = 0x83697
        {0x08395001, 0, 0, 0x08395001},                    // a = b = 0x8395
        {0x12345678, 0x08381000, 0x90010000, 0x08381000},  // the word: a = 0x8381
        {0, 0x83686000, 0, 0x83686000},                    // b = 0x83686
        {0, 0x08302100, 0, 0x08302100},
        {0x08359000, 0, 0x90010000, 0x9001},  // 0x8359 is named by the word only
        {0, 0, 0x90010000, 0x9001},           // else the upper half of dword 0x68
    };
    // All three sources are written on each pass, so nothing is left from the case before, and a
    // new record makes sure the revision was set by this call.
    for (const Case& c : cases) {
        chip->set_reg(0x3658, c.reg);
        fn->set_config32(0xBC, c.word);
        fn->set_config32(0x68, c.host);
        AdapterPtr a = Record(NIC_TYPE_8311);
        GetSpecialDevInfo(a.get(), Device(a.get()));
        EXPECT_EQ(a->chip_rev_id, c.expected) << std::hex << c.reg << " " << c.word;
        EXPECT_EQ(a->nic_class, 2u);
        EXPECT_EQ(a->port_num, 1u);
        EXPECT_EQ(a->driver_arch, 0u);
    }
}

TEST_F(ChipIdentity, AFailedRevisionReadLeavesTheRevisionAlone) {
    LogCapture log;
    // Down and in D3hot: no register access is made.
    m.net().find("eth0")->flags &= ~static_cast<unsigned>(IFF_UP);
    m.net().publish();
    fn->set_power_state(sim::PowerState::D3hot);
    AdapterPtr a = Record(NIC_TYPE_8311);
    const PCI_DEV_INFO* dev = Device(a.get());
    // The device list is read before the trace is cleared, so its own accesses are not counted
    // against GetSpecialDevInfo.
    m.clear_trace();
    GetSpecialDevInfo(a.get(), dev);
    EXPECT_EQ(PhysAccesses(), 0u);
    // Both fields still hold their starting values, 0 and ALL_ONES, so a reader can tell a bond
    // that was never read from a bond of 0.
    EXPECT_EQ(a->chip_rev_id, 0u);
    EXPECT_EQ(a->bond_id, ALL_ONES);
    EXPECT_TRUE(log.has("eth0-before:chip_rev_id=0, bond_id=ffffffff\n"));
    EXPECT_TRUE(log.has("eth0: chip_rev_id = 0x0, bond_id = 0xffffffff, drv_loaded = 0\n"));
}

TEST_F(ChipIdentity, UnmanagedAdaptersGetNoChipIdentity) {
    struct Case {
        const char* what;
        u32 vendor;
        const char* driver;
        u32 minor;
        u32 nic_type;
    };
    // Each case breaks one condition: the vendor, the driver's minor version (36 against the usual
    // 137), or the driver's name. The family from discovery is then taken back to unsupported,
    // even though it was a valid one.
    const Case cases[] = {
        {"foreign vendor", 0x8086, "kr3", 137, NIC_TYPE_8311},
        {"driver too old", TARVI_VENDOR_ID, "kr3", 36, NIC_TYPE_8311},
        {"offload core driver", TARVI_VENDOR_ID, "vfx2", 137, NIC_TYPE_8364},
    };
    for (const Case& c : cases) {
        AdapterPtr a = Record(c.nic_type, c.driver, c.minor);
        a->vendor_id = c.vendor;
        const PCI_DEV_INFO* dev = Device(a.get());
        m.clear_trace();
        GetSpecialDevInfo(a.get(), dev);
        EXPECT_EQ(a->adapter.nic_type, NIC_TYPE_UNSUPPORTED) << c.what;
        EXPECT_EQ(a->nic_class, 1u) << c.what;
        EXPECT_EQ(a->chip_rev_id, 0u) << c.what;
        EXPECT_EQ(PhysAccesses(), 0u) << c.what;
        EXPECT_TRUE(m.trace_of("ioctl").empty()) << c.what;  // no PHY requests either
    }
    // A managed maker's adapter that discovery left in family 0 is family 2.
    chip->set_reg(0x3658, 0x08371001);
    AdapterPtr a = Record(NIC_TYPE_UNSUPPORTED);
    GetSpecialDevInfo(a.get(), Device(a.get()));
    EXPECT_EQ(a->adapter.nic_type, NIC_TYPE_8311);
    EXPECT_EQ(a->chip_rev_id, 0x08371001u);
}

TEST_F(ChipIdentity, Families4And5ReadTheirRevisionRegistersWhileMemoryIsDecoded) {
    chip->set_reg(0x808, 0x5A0C);
    chip->set_reg(0xA400, 0x13);
    chip->set_reg(0xA404, 0x1AB);
    chip->set_reg(0xA408, 0x8365);
    chip->set_reg(0xA40C, 0x72);

    // The bond of this family is the low four bits of the revision: 0x5A0C gives 0xC.
    AdapterPtr f4 = Record(NIC_TYPE_8364);
    GetSpecialDevInfo(f4.get(), Device(f4.get()));
    EXPECT_EQ(f4->chip_rev_id, 0x5A0Cu);
    EXPECT_EQ(f4->bond_id, 0xCu);
    EXPECT_EQ(f4->driver_arch, 2u);
    EXPECT_EQ(f4->nic_class, 2u);
    EXPECT_EQ(f4->port_num, 1u);
    EXPECT_EQ(f4->adapter.driver_loaded, 1u);

    // 0x3 | 0xAB << 4 | 0x8365 << 16 | 0x2 << 12
    AdapterPtr f5 = Record(NIC_TYPE_83620);
    // A starting value with many bits set shows that the revision is replaced, not merged into the
    // old one. The registers also hold bits outside their fields, which must be masked off: 0x13
    // counts as 0x3, 0x1AB as 0xAB and 0x72 as 0x2.
    f5->chip_rev_id = 0xFFFF;
    GetSpecialDevInfo(f5.get(), Device(f5.get()));
    EXPECT_EQ(f5->chip_rev_id, 0x83652AB3u);
    EXPECT_EQ(f5->bond_id, 0x3u);
    EXPECT_EQ(f5->driver_arch, 2u);
    EXPECT_EQ(f5->port_num, 1u);  // function 1 & 1

    // Memory space disabled: nothing is read and the interface state is not asked.
    fn->set_config16(0x04, 0x0004);
    // The command register now has only the bus master bit, 0x0004, and bit 1, which enables
    // memory decoding, is clear.
    for (u32 family : {NIC_TYPE_8364, NIC_TYPE_83620}) {
        AdapterPtr a = Record(family);
        // Marks that no read would produce here: if they survive, the fields were not written.
        // driver_arch is still set to 2, as it depends on the family and not on a register.
        a->chip_rev_id = 0x77;
        a->adapter.driver_loaded = 7;
        const PCI_DEV_INFO* dev = Device(a.get());
        m.clear_trace();
        GetSpecialDevInfo(a.get(), dev);
        EXPECT_EQ(a->chip_rev_id, 0x77u) << family;
        EXPECT_EQ(a->adapter.driver_loaded, 7u) << family;
        EXPECT_EQ(a->driver_arch, 2u) << family;
        EXPECT_EQ(PhysAccesses(), 0u) << family;
    }
}
