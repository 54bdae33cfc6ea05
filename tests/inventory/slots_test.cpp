// Slot numbers from the BIOS's PCI IRQ routing table, and interrupt delivery (pin, MSI, MSI-X)
// from an adapter's configuration-space copy and the kernel's interrupt list.
//
// Routing tables are built by the published "$PIR" 1.0 layout (sim/bios.h); capabilities by the
// PCI layout: MSI message control in bits 31..16 of the capability's first dword (bit 0 enable,
// bits 3..1 multiple-message capable, bits 6..4 multiple-message enable), MSI-X message control
// likewise (bits 10..0 table size - 1, bit 15 enable).
#include "inventory/slots.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "frame/list.h"
#include "frame/locks_helpers.h"
#include "frame/registry.h"
#include "support/registry.h"
#include "inventory/pci.h"
#include "sim/bios.h"
#include "sim/chip.h"
#include "sim/machine.h"

namespace {

// Link values and IRQ bitmaps as a chipset router lists them; they only have to count in the
// checksum.
constexpr std::array<sim::PirPin, 4> kPins = {
    {{0x60, 0xDEB8}, {0x61, 0xDEB8}, {0x62, 0xDEB8}, {0x63, 0xDEB8}}};

sim::PirSlot Entry(u8 bus, u8 device, u8 slot) { return {bus, device, slot, kPins}; }

class SlotTest : public ::testing::Test {
protected:
    ADAPTER* Add(const char* name, u32 bus, u32 device, u32 function = 0, u32 domain = 0) {
        ADAPTER* a = MakeAdapter({name, ++handles_});
        a->pci_bus = bus;
        a->pci_device = device;
        a->pci_function = function;
        a->pci_domain = domain;
        EXPECT_EQ(AppendAdapterList(a, &tarvi.phy_list.head, &tarvi.phy_list.tail), 1);
        return a;
    }
    std::vector<i32> Slots() const {
        std::vector<i32> out;
        for (const ADAPTER* a = tarvi.phy_list.head; a != nullptr; a = a->next) {
            out.push_back(a->slot);
        }
        return out;
    }
    void ClearArea() {
        sim::AddBiosArea(m);
        m.hardware().fill(sim::kBiosAreaBase, std::vector<u8>(sim::kBiosAreaSize, 0));
    }
    void ExpectNothingOpen() {
        EXPECT_EQ(m.open_descriptors(), 0);
        EXPECT_EQ(m.open_mappings(), 0);
        EXPECT_EQ(m.hardware().open_devmem(), 0);
    }

    sim::Machine m;
    LogCapture log;
    support::ScopedRegistry registry;
    u32 handles_ = 0;
};

TEST_F(SlotTest, SlotsComeFromTheLastEntryAtEachAdaptersBusAndDevice) {
    sim::PirTable pir;
    pir.router_vendor = 0x1D5B;
    pir.router_device = 0x0310;
    pir.exclusive_irqs = 0x0C00;
    pir.slots = {Entry(0, 31, 0), Entry(3, 0, 2), Entry(4, 0, 0), Entry(5, 1, 7),
                 Entry(5, 1, 9),  Entry(6, 2, 3)};
    ASSERT_EQ(sim::PlacePir(m, pir), 0xFDF30u);
    Add("eth0", 3, 0);
    Add("eth1", 3, 0, 1);     // second function of the same device
    Add("eth2", 3, 0, 0, 1);  // another PCI domain: the table has none
    Add("eth3", 4, 0);        // built into the board
    Add("eth4", 5, 1);        // listed twice: the later entry counts
    Add("eth5", 6, 0)->slot = 5;  // bus listed, device not: no slot, whatever it had
    Add("eth6", 2, 6);            // bus and device of an entry the other way round
    m.clear_trace();

    EXPECT_EQ(GetSlotNumber(), 1);
    EXPECT_EQ(Slots(), (std::vector<i32>{2, 2, 2, -1, 9, -1, -1}));
    EXPECT_TRUE(log.has("Interrupt Routing Table found at 0xfdf30\n"));
    for (const char* line : {"eth0: slot 2\n", "eth1: slot 2\n", "eth3: slot -1\n",
                             "eth4: slot 7\n", "eth4: slot 9\n"}) {
        EXPECT_TRUE(log.has(line)) << line;
    }
    EXPECT_FALSE(log.has("eth5: slot"));
    // The BIOS area is only read.
    EXPECT_EQ(m.trace_of("map"), (std::vector<std::string>{"0xf0000 0x10000 r"}));
    for (const std::string& access : m.trace_of("phys")) {
        EXPECT_EQ(access.rfind("wr", 0), std::string::npos) << access;
    }
    ExpectNothingOpen();
}

TEST_F(SlotTest, TablesAtEitherEndOfTheAreaAreFound) {
    Add("eth0", 3, 0);
    for (u64 at : {u64{0xF0000}, u64{0x100000 - 48}}) {  // one entry: the table ends at 0xFFFFF
        ClearArea();
        sim::PirTable pir;
        pir.address = at;
        pir.slots = {Entry(3, 0, 6)};
        sim::PlacePir(m, pir);
        tarvi.phy_list.head->slot = -1;
        EXPECT_EQ(GetSlotNumber(), 1) << at;
        EXPECT_EQ(Slots(), std::vector<i32>{6}) << at;
    }
    ExpectNothingOpen();
}

// Damage of one table, put where the scan meets it first.
struct Damage {
    const char* what;
    void (*apply)(sim::PirTable&);
    int poke = -1;  // a byte of the table changed after it was sealed
};

const Damage kDamages[] = {
    {"bad checksum", [](sim::PirTable& t) { t.bad_checksum = true; }},
    {"size past the area", [](sim::PirTable& t) { t.size_past_area = true; }},
    {"size below the header", [](sim::PirTable& t) { t.size_below_header = true; }},
    {"size 0", [](sim::PirTable& t) { t.declared_size = 0; }},
    {"size not whole entries", [](sim::PirTable& t) { t.declared_size = 40; }},
    // Sums to 0 over its 40 bytes too: the zero bytes after the header add nothing.
    {"size not whole entries, none written", [](sim::PirTable& t) {
         t.slots.clear();
         t.declared_size = 40;
     }},
    {"size short of the entries", [](sim::PirTable& t) { t.declared_size = 32; }},
    {"unaligned", [](sim::PirTable& t) { t.unaligned = true; }},
    {"version 2.0", [](sim::PirTable& t) { t.version = 0x0200; }},
    {"entry changed after sealing", [](sim::PirTable&) {}, 32 + 14},
};

void PlaceDamaged(sim::Machine& m, sim::PirTable pir, const Damage& d) {
    d.apply(pir);
    const u64 at = sim::PlacePir(m, pir);
    if (d.poke >= 0) {
        const std::vector<u8> bytes = sim::PirBytes(pir);
        m.hardware().fill(at + static_cast<u64>(d.poke), {static_cast<u8>(bytes[d.poke] + 1)});
    }
}

TEST_F(SlotTest, ADamagedTableGivesNoSlots) {
    Add("eth0", 3, 0);
    for (const Damage& d : kDamages) {
        ClearArea();
        sim::PirTable pir;
        pir.slots = {Entry(3, 0, 2)};
        PlaceDamaged(m, pir, d);
        EXPECT_EQ(GetSlotNumber(), 0) << d.what;
        EXPECT_EQ(Slots(), std::vector<i32>{-1}) << d.what;
    }
    // Every scan ran to the end of the area.
    const std::string text = log.text();
    const std::string end = "GetSlotNumber() Can't find the IRQ table in /proc/kcore\n";
    size_t ends = 0;
    for (size_t at = text.find(end); at != std::string::npos; at = text.find(end, at + 1)) ++ends;
    EXPECT_EQ(ends, std::size(kDamages));
    EXPECT_FALSE(log.has("Interrupt Routing Table found"));
    ExpectNothingOpen();
}

TEST_F(SlotTest, TheScanGoesOnPastADamagedTable) {
    Add("eth0", 3, 0);
    for (const Damage& d : kDamages) {
        ClearArea();
        sim::PirTable damaged;
        damaged.address = 0xF0100;
        damaged.slots = {Entry(3, 0, 2)};
        PlaceDamaged(m, damaged, d);
        sim::PirTable valid;
        valid.address = 0xFDF30;
        valid.slots = {Entry(3, 0, 4)};
        sim::PlacePir(m, valid);
        EXPECT_EQ(GetSlotNumber(), 1) << d.what;
        EXPECT_EQ(Slots(), std::vector<i32>{4}) << d.what;
    }
    EXPECT_EQ(log.text().find("found at 0xf0100"), std::string::npos);
    ExpectNothingOpen();
}

TEST_F(SlotTest, WithoutTheBiosAreaTheSlotsStay) {
    struct Case {
        const char* what;
        void (*setup)(sim::Machine&);
        const char* log;
    };
    const Case cases[] = {
        {"unprivileged", [](sim::Machine& mm) { mm.hardware().set_privileged(false); },
         "GetSlotNumber() fopen() failed 13 Permission denied\n"},
        {"area not mapped", [](sim::Machine& mm) { mm.inject("mmap:/dev/mem", EPERM); },
         "GetSlotNumber() mmap() failed 1 Operation not permitted\n"},
    };
    for (const Case& c : cases) {
        sim::PirTable pir;
        pir.slots = {Entry(3, 0, 2)};
        sim::PlacePir(m, pir);
        c.setup(m);
        ADAPTER* a = Add("eth0", 3, 0);
        EXPECT_EQ(GetSlotNumber(), 0) << c.what;
        EXPECT_EQ(a->slot, -1) << c.what;
        EXPECT_TRUE(log.has(c.log)) << c.what << "\n" << log.text();
        ExpectNothingOpen();
        m.hardware().set_privileged(true);
        support::ScopedRegistry::clear();
    }
}

TEST_F(SlotTest, AMachineWithoutABiosAreaHasNoTable) {
    // Nothing at 0xF0000: the kernel refuses the mapping.
    ADAPTER* a = Add("eth0", 3, 0);
    EXPECT_EQ(GetSlotNumber(), 0);
    EXPECT_EQ(a->slot, -1);
    EXPECT_TRUE(log.has("GetSlotNumber() mmap() failed 1 Operation not permitted\n"));
    ExpectNothingOpen();
}

// ---- Interrupt information ---------------------------------------------------------------

// A PCI device list holding one configuration-space copy at 0000:03:00.0, with interrupt line
// 11 and pin INTA, and the adapter record at that location.
class MsiTest : public ::testing::Test {
protected:
    void SetUp() override {
        list_ = static_cast<LIST*>(AllocBuffer(sizeof(LIST)));
        ASSERT_NE(list_, nullptr);
        ASSERT_EQ(InitList(list_), 0);
        tarvi.pci_dev_list = list_;
        adapter_ = MakeAdapter({"eth1", 1});
        adapter_->pci_bus = 3;
        adapter_->pci_device = 0;
        adapter_->pci_function = 0;
        adapter_->pci_domain = 0;
        dev_.vendor_id = TARVI_VENDOR_ID;
        dev_.device_id = 0x1681;
        dev_.bus = 3;
        dev_.config_len = 256;
        dev_.config[0x3C] = 11;
        dev_.config[0x3D] = 1;
    }
    void TearDown() override {
        tarvi.pci_dev_list = nullptr;
        FreeList(list_);
        FreeAdapter(adapter_);
    }
    void Put32(u32 off, u32 v) {
        for (u32 i = 0; i < 4; ++i) dev_.config[off + i] = static_cast<u8>(v >> (8 * i));
    }
    // A capability: identifier, next pointer and the 16 bits after them.
    void Cap(u32 off, u8 id, u8 next, u16 control = 0) {
        dev_.config[off] = id;
        dev_.config[off + 1] = next;
        dev_.config[off + 2] = static_cast<u8>(control);
        dev_.config[off + 3] = static_cast<u8>(control >> 8);
    }
    static u16 MsiControl(bool enable, u32 capable, u32 enabled) {
        return static_cast<u16>((enable ? 1 : 0) | capable << 1 | enabled << 4 | 0x80);
    }
    static u16 MsixControl(bool enable, u32 table_size) {
        return static_cast<u16>((enable ? 0x8000 : 0) | (table_size - 1));
    }
    // Lists the copy as it stands and reads the record.
    u32 Read(MSI_INFO& info) {
        EXPECT_EQ(DeleteList(list_), 0);
        EXPECT_EQ(InitList(list_), 0);
        EXPECT_EQ(AddNode(list_, &dev_, sizeof dev_), 0);
        std::memset(&info, 0xA5, sizeof info);
        return GetMsiInfo(adapter_, &info);
    }
    static void ExpectPin(const MSI_INFO& info, const std::string& what) {
        EXPECT_EQ(info.enabled, 0u) << what;
        EXPECT_EQ(info.kind, 1) << what;  // INTA
        EXPECT_EQ(info.irq_line, 11) << what;
        EXPECT_EQ(info.enabled_vectors, 0u) << what;
        EXPECT_EQ(info.available_vectors, 0u) << what;
    }

    sim::Machine m;
    LogCapture log;
    LIST* list_ = nullptr;
    ADAPTER* adapter_ = nullptr;
    PCI_DEV_INFO dev_{};
};

TEST_F(MsiTest, MsiVectorsComeFromTheMessageControlDownTheChain) {
    struct Case {
        bool enable;
        u32 capable, enabled;  // encoded fields: 2^n vectors
        u32 want_available, want_enabled;
    };
    const Case cases[] = {{true, 3, 2, 8, 4}, {true, 0, 0, 1, 1}, {true, 5, 5, 32, 32},
                          {true, 4, 1, 16, 2}};
    for (const Case& c : cases) {
        Put32(0x34, 0x40);
        Cap(0x40, 0x01, 0x50, 0xC803);  // power management
        Cap(0x50, 0x05, 0x70, MsiControl(c.enable, c.capable, c.enabled));
        Cap(0x70, 0x11, 0x00, MsixControl(false, 8));  // MSI-X present, not enabled
        MSI_INFO info;
        ASSERT_EQ(Read(info), TARVI_OK);
        EXPECT_EQ(info.enabled, 1u);
        EXPECT_EQ(info.kind, MSI_KIND_MSI);
        EXPECT_EQ(info.irq_line, 11);
        EXPECT_EQ(info.available_vectors, c.want_available) << c.capable;
        EXPECT_EQ(info.enabled_vectors, c.want_enabled) << c.enabled;
    }
    EXPECT_TRUE(log.has("GetMsiInfo: Power Management Capability\r\n"));
    EXPECT_EQ(m.trace_of("fopen"), std::vector<std::string>{});  // MSI needs no interrupt list
}

TEST_F(MsiTest, WithoutMessagesThePinAndLineAreReported) {
    Put32(0x34, 0x40);
    Cap(0x40, 0x03, 0x48);  // VPD
    Cap(0x48, 0x05, 0x60, MsiControl(false, 3, 2));
    Cap(0x60, 0x09, 0x70);  // vendor specific
    Cap(0x70, 0x11, 0x00, MsixControl(false, 8));
    MSI_INFO info;
    ASSERT_EQ(Read(info), TARVI_OK);
    ExpectPin(info, "disabled");
    EXPECT_TRUE(log.has("GetMsiInfo: VPD Capability\r\n"));
    EXPECT_TRUE(log.has("GetMsiInfo: Vendor Specific Capability\r\n"));

    // Pin B on line 5.
    dev_.config[0x3C] = 5;
    dev_.config[0x3D] = 2;
    ASSERT_EQ(Read(info), TARVI_OK);
    EXPECT_EQ(info.kind, 2);
    EXPECT_EQ(info.irq_line, 5);
}

TEST_F(MsiTest, OnlyTheMakersFamiliesReportMessages) {
    Put32(0x34, 0x50);
    Cap(0x50, 0x05, 0x00, MsiControl(true, 3, 2));
    for (u32 type : {NIC_TYPE_8311, NIC_TYPE_8364, NIC_TYPE_83620}) {
        adapter_->adapter.nic_type = type;
        MSI_INFO info;
        ASSERT_EQ(Read(info), TARVI_OK);
        EXPECT_EQ(info.enabled, 1u) << type;
    }
    for (u32 type : {NIC_TYPE_UNSUPPORTED, NIC_TYPE_INITIAL, NIC_TYPE_ISCSI}) {
        adapter_->adapter.nic_type = type;
        MSI_INFO info;
        ASSERT_EQ(Read(info), TARVI_OK);
        ExpectPin(info, std::to_string(type));
    }
}

// The kernel's interrupt list: a header of CPUs, then "%3d: ", "%10u " per CPU, the interrupt
// type right-aligned in 14 columns and the handler names.
std::string Interrupts() {
    std::string t = "           CPU0       CPU1       \n";
    auto line = [&t](int irq, unsigned c0, unsigned c1, const char* type, const char* name) {
        char b[128];
        std::snprintf(b, sizeof b, "%3d: %10u %10u  %14s  %s\n", irq, c0, c1, type, name);
        t += b;
    };
    line(0, 1311, 0, "IO-APIC-edge", "timer");
    line(11, 0, 0, "IO-APIC-level", "eth1");
    line(58, 12044, 0, "PCI-MSI-X", "eth1-rx-0");
    line(59, 0, 8812, "PCI-MSI-X", "eth1-tx-0");
    line(60, 77, 0, "PCI-MSI-X", "eth10-rx-0");
    line(61, 5, 0, "PCI-MSI", "eth1-aux");
    line(62, 1, 0, "PCI-MSI-X", "eth2-rx-0");
    line(63, 3, 0, "PCI-MSI-X", "vfx2-eth1-fp-0");
    line(64, 3, 0, "PCI-MSI-X", "veth1-rx-0");
    line(65, 9, 0, "PCI-MSI-X", "eth3, eth1");
    t += "NMI:          0          0 \nLOC:    1234567    1234501 \nERR:          0\n";
    return t;
}

TEST_F(MsiTest, MsixVectorsAreTheKernelsLinesForTheInterface) {
    m.write_file("/proc/interrupts", Interrupts());
    Put32(0x34, 0x40);
    Cap(0x40, 0x05, 0x60, MsiControl(false, 3, 0));
    Cap(0x60, 0x11, 0x00, MsixControl(true, 8));
    MSI_INFO info;
    ASSERT_EQ(Read(info), TARVI_OK);
    EXPECT_EQ(info.enabled, 1u);
    EXPECT_EQ(info.kind, MSI_KIND_MSIX);
    EXPECT_EQ(info.available_vectors, 8u);
    // eth1-rx-0, eth1-tx-0, vfx2-eth1-fp-0 and the shared line; eth10's and veth1's vectors
    // only contain the name.
    EXPECT_EQ(info.enabled_vectors, 4u);
    EXPECT_TRUE(log.has("GetMsiInfo: pStr =  63:          3          0       PCI-MSI-X  "
                        "vfx2-eth1-fp-0, NumOfEnabledMsgs = 3"));
    EXPECT_FALSE(log.has("eth10-rx-0, NumOfEnabledMsgs"));
    EXPECT_FALSE(log.has("veth1-rx-0, NumOfEnabledMsgs"));

    // The full table size field.
    Cap(0x60, 0x11, 0x00, MsixControl(true, 2048));
    ASSERT_EQ(Read(info), TARVI_OK);
    EXPECT_EQ(info.available_vectors, 2048u);
    EXPECT_EQ(m.open_descriptors(), 0);
}

TEST_F(MsiTest, MissingRecordsAndInterruptListsFail) {
    Put32(0x34, 0x60);
    Cap(0x60, 0x11, 0x00, MsixControl(true, 8));
    MSI_INFO info;
    EXPECT_EQ(Read(info), TARVI_REG_READ_FAILED);  // no /proc/interrupts
    EXPECT_TRUE(log.has("GetMsiInfo: failed to open /proc/interrupts, errno = 2, "
                        "errmsg = No such file or directory"));
    EXPECT_TRUE(log.has("GetMsiInfo: failed to read /proc/interrupts"));

    adapter_->pci_function = 1;  // nothing listed there
    EXPECT_EQ(Read(info), TARVI_REG_READ_FAILED);
    EXPECT_EQ(info.enabled, 0u);
    EXPECT_EQ(info.kind, 0);
    EXPECT_EQ(info.irq_line, 0);
    EXPECT_EQ(info.enabled_vectors, 0u);
    EXPECT_EQ(info.available_vectors, 0u);
    EXPECT_EQ(m.open_descriptors(), 0);
}

TEST_F(MsiTest, BrokenChainsEndTheWalk) {
    struct Case {
        const char* what;
        u32 config_len;
        std::vector<std::pair<u32, u32>> words;  // offset, dword
        bool msi;                                // whether the enabled MSI capability is reached
    };
    const u32 msi = 0x05 | u32{MsiControl(true, 3, 2)} << 16;  // next pointer 0
    const Case cases[] = {
        {"short copy", 64, {{0x34, 0x40}, {0x40, msi}}, false},
        {"pointer word with upper bytes", 256, {{0x34, 0x00010040}, {0x40, msi}}, false},
        {"pointer past the space", 256, {{0x34, 0xFE}}, false},
        {"next pointer past the space", 256, {{0x34, 0x40}, {0x40, 0xFD01}}, false},
        // An enabled MSI capability would start at 0xFD, its control byte at 0xFF.
        {"capability straddling the end", 256, {{0x34, 0xFD}, {0xFC, 0x27000500}}, false},
        {"capability loops on itself", 256, {{0x34, 0x40}, {0x40, 0x4001}}, false},
        {"loop after the MSI capability", 256,
         {{0x34, 0x40}, {0x40, msi | 0x4800}, {0x48, 0x4001}}, true},
        {"MSI capability in the last dword", 256, {{0x34, 0xFC}, {0xFC, msi}}, true},
    };
    for (const Case& c : cases) {
        dev_ = PCI_DEV_INFO{};
        dev_.bus = 3;
        dev_.config_len = c.config_len;
        dev_.config[0x3C] = 11;
        dev_.config[0x3D] = 1;
        for (const auto& [off, word] : c.words) Put32(off, word);
        MSI_INFO info;
        ASSERT_EQ(Read(info), TARVI_OK) << c.what;
        if (c.msi) {
            EXPECT_EQ(info.enabled, 1u) << c.what;
            EXPECT_EQ(info.enabled_vectors, 4u) << c.what;
        } else {
            ExpectPin(info, c.what);
        }
    }
}

TEST_F(MsiTest, TheWalkVisitsAtMostSixtyFourCapabilities) {
    // Capabilities two bytes apart, so that identifier and next pointer never overlap: each
    // "other" capability (0x0D) points at the next, and the MSI capability comes last.
    for (u32 before : {63u, 64u}) {
        dev_ = PCI_DEV_INFO{};
        dev_.bus = 3;
        dev_.config_len = 256;
        Put32(0x34, 0x40);
        u32 at = 0x40;
        for (u32 i = 0; i < before; ++i, at += 2) {
            dev_.config[at] = 0x0D;
            dev_.config[at + 1] = static_cast<u8>(at + 2);
        }
        Cap(at, 0x05, 0x00, MsiControl(true, 3, 2));
        MSI_INFO info;
        ASSERT_EQ(Read(info), TARVI_OK);
        EXPECT_EQ(info.enabled, before < 64 ? 1u : 0u) << before;
    }
}

TEST_F(MsiTest, TheInterruptListIsReadWholeAtAnySize) {
    for (size_t size : {0, 1, 1023, 1024, 1025, 1535, 1536, 1537, 5000}) {
        std::string text;
        for (size_t i = 0; i < size; ++i) {
            text += (i % 64 == 63) ? '\n' : static_cast<char>('a' + i % 26);
        }
        m.write_file("/proc/interrupts", text);
        char* out = nullptr;
        ASSERT_EQ(readProcInterruptsFile(&out), 1) << size;
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::string(out), text) << size;
        FreeBuffer(out);
    }
    EXPECT_TRUE(log.has("ExecCmdString: bufSize = 1024 from fread()\n"));
    EXPECT_EQ(m.open_descriptors(), 0);
}

TEST_F(MsiTest, AnUnreadableInterruptListGivesNothing) {
    m.make_dir("/proc/interrupts");  // opens, but every read fails
    char* out = reinterpret_cast<char*>(&dev_);
    EXPECT_EQ(readProcInterruptsFile(&out), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(log.has("GetMsiInfo: read error"));

    m.inject("fopen:/proc/interrupts", EACCES);
    EXPECT_EQ(readProcInterruptsFile(&out), 0);
    EXPECT_TRUE(log.has("errno = 13, errmsg = Permission denied"));
    EXPECT_EQ(m.open_descriptors(), 0);
}

}  // namespace
