// Register, internal-memory and PHY access on the ethtool path, against the simulated chip:
// the windows mapped, the accesses made, the refusals and what every failure leaves behind.
#include "access/regs.h"
#include "access/chip.h"

#include <linux/mii.h>
#include <net/if.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "frame/list.h"
#include "frame/locks_helpers.h"
#include "inventory/pci.h"
#include "sim/adapter.h"
#include "sim/chip.h"
#include "sim/machine.h"
#include "support/registry.h"

namespace {

constexpr u64 kBar0 = 0xF7000000;  // 2 MiB of registers and internal memory
constexpr u64 kBar2 = 0xF7200000;  // 64 KiB second window
// Code 6 gives 64 KiB << 5, which is 2 MiB, and code 1 gives 64 KiB << 0. Code 0 stands for a size
// the record does not know, so a test sets it to make the access look elsewhere.
constexpr u32 kBarSize2MiB = 6;    // bar_size codes: 64 KiB << (code - 1)
constexpr u32 kBarSize64KiB = 1;

using support::AdapterPtr;

// A family 2 record on kr3 3.37, as the PCI completion leaves it for the function.
AdapterPtr Record(const sim::PciFunction& fn, const char* name = "eth0") {
    AdapterPtr a(AllocateAdapter());
    std::snprintf(a->service_name, sizeof a->service_name, "%s", name);
    std::snprintf(a->driver_name, sizeof a->driver_name, "kr3");
    a->driver_major = 3;
    a->driver_minor = 37;
    a->adapter.nic_type = NIC_TYPE_8311;
    a->vendor_id = TARVI_VENDOR_ID;
    a->pci_domain = fn.location().domain;
    a->pci_bus = fn.location().bus;
    a->pci_device = fn.location().device;
    a->pci_function = fn.location().function;
    // Each BAR address goes into the record twice, as the whole sysfs value and as a low and high
    // dword. Tests zero or change one form to see which one an access uses. An address of
    // 0x380000000 splits into low 0x80000000 and high 0x3.
    a->pci_base_addr = fn.bar(0).address;
    a->pci_base_addr2 = fn.bar(2).address;
    a->mem_base_low = static_cast<u32>(fn.bar(0).address);
    a->mem_base_high = static_cast<u32>(fn.bar(0).address >> 32);
    a->mem_base_low2 = static_cast<u32>(fn.bar(2).address);
    a->mem_base_high2 = static_cast<u32>(fn.bar(2).address >> 32);
    a->bar_size = kBarSize2MiB;
    a->bar_size2 = kBarSize64KiB;
    return a;
}

// The digits come out in lower case and without padding, so that the result can be pasted into an
// expected trace line such as "map 0xf7008000 0x8000 rw".
std::string Hex(u64 v) {
    char b[32];
    std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
    return b;
}

// A chip at 0000:03:00.0 behind the up interface eth0, whose PHY answers MII requests.
class Regs : public ::testing::Test {
protected:
    // The port must be added before the function, chip and record can be taken from it. The trace
    // is cleared last, so a test sees the events of its own calls and none from the set-up.
    Regs()
        : port(AddPort(m, {0, 3, 0, 0}, kBar0, kBar2, "eth0")),
          fn(port.function()),
          chip(port.chip()),
          a(Record(fn)) {
        m.clear_trace();
    }

    // A port of a kr3 adapter at loc, with or without its interface.
    static sim::Port& AddPort(sim::Machine& m, sim::PciLocation loc, u64 bar0, u64 bar2,
                              const char* name = "") {
        // The function is static and takes the machine as an argument because the constructor
        // calls it while the fixture's members are still being initialised. With the default empty
        // name a test gets a second chip on the bus and no interface to go with it.
        return m.add(sim::Kr3Adapter{.name = name,
                                     .mac = "00:10:18:0a:0b:0c",
                                     .at = loc,
                                     .bar0 = {bar0, 0x200000},
                                     .bar2 = {bar2, 0x10000}});
    }

    // A count of zero here is the baseline for ExpectNothingOpen: a descriptor still open at the
    // end of a test must then come from that test.
    void SetUp() override { ASSERT_EQ(m.hardware().open_devmem(), 0); }

    void BringDown() {
        // The trace is cleared after the change is published, so nothing that the change itself
        // records can be taken for an access.
        m.net().find("eth0")->flags &= ~static_cast<unsigned>(IFF_UP);
        m.net().publish();
        m.clear_trace();
    }

    // The /dev/mem, window and access events of the trace, in order.
    std::vector<std::string> MemEvents() const {
        // A single register access yields five entries: open, map, the access, unmap, close. Tests
        // rely on that order and take entry 1 as the mapping and entry 2 as the first access.
        // Opens and closes are kept for /dev/mem alone, so other files do not shift the positions.
        std::vector<std::string> out;
        for (const auto& e : m.trace()) {
            bool devmem = (e.kind == "open" || e.kind == "close") && e.detail == "/dev/mem";
            if (devmem || e.kind == "map" || e.kind == "unmap" || e.kind == "phys") {
                out.push_back(e.kind + " " + e.detail);
            }
        }
        return out;
    }
    std::vector<std::string> MiiRequests() const {
        std::vector<std::string> out;
        // The rfind call with position 0 is a prefix test. It keeps the MII requests and drops
        // other ioctls, such as those that ask for the interface flags.
        for (const auto& d : m.trace_of("ioctl")) {
            if (d.rfind("SIOCGMII", 0) == 0 || d.rfind("SIOCSMII", 0) == 0) out.push_back(d);
        }
        return out;
    }
    void ExpectNothingOpen() {
        EXPECT_EQ(m.open_descriptors(), 0);
        EXPECT_EQ(m.open_mappings(), 0);
        EXPECT_EQ(m.hardware().open_devmem(), 0);
    }

    // Members are initialised in the order declared here, whatever the constructor's list says.
    // The machine has to stay first, and the port ahead of the two references and the record
    // derived from it; reordering them would read references that are not yet bound.
    sim::Machine m;
    LogCapture log;
    sim::Port& port;
    sim::PciFunction& fn;
    sim::Chip& chip;
    AdapterPtr a;
};

// Offset 0x3658 is below 0x8000, so the window starts at the BAR itself and the access lands at
// 0xf7000000 + 0x3658. The trace pads the value to eight digits and the log does not, which is why
// 0x08371001 is expected there as 8371001.
TEST_F(Regs, ReadsARegisterThroughOneWindowOpenedAndClosedAroundTheAccess) {
    chip.set_reg(0x3658, 0x08371001);
    u32 v = 0;
    ASSERT_EQ(K3RegRd(a.get(), 0x3658, &v), 1);
    EXPECT_EQ(v, 0x08371001u);
    EXPECT_EQ(MemEvents(), (std::vector<std::string>{
                               "open /dev/mem",
                               "map 0xf7000000 0x8000 rw",
                               "phys rd32 0xf7003658 = 0x08371001",
                               "unmap 0xf7000000 0x8000",
                               "close /dev/mem",
                           }));
    EXPECT_TRUE(log.has("In 64bit system, ReadVtcReg: base_addr is set to 0xf7000000\n"));
    EXPECT_TRUE(log.has("ReadVtcReg() eth0 reg_id=0x3658, uData=8371001\n"));
    ExpectNothingOpen();
}

TEST_F(Regs, WritesRegistersAndInternalMemoryOfTheChip) {
    ASSERT_EQ(K3RegWr(a.get(), 0x6808, 0x12345678), 1);
    EXPECT_EQ(chip.reg(0x6808), 0x12345678u);
    EXPECT_EQ(MemEvents(), (std::vector<std::string>{
                               "open /dev/mem",
                               "map 0xf7000000 0x8000 rw",
                               "phys wr32 0xf7006808 0x12345678",
                               "unmap 0xf7000000 0x8000",
                               "close /dev/mem",
                           }));
    // The number in parentheses is the same offset in decimal: 0x6808 is 26632.
    EXPECT_TRUE(log.has("WriteVtcReg() eth0 reg_id=0x6808 (26632)\n"));
    EXPECT_TRUE(log.has("mmap_base = 0xf7000000, base_shift = 0x0, reg_id = 0x6808\n"));

    // Internal memory is the same flat space: address A is register offset A.
    ASSERT_EQ(K3MemWr(a.get(), 0x1C0004, 0xCAFEF00D), 1);
    EXPECT_EQ(chip.reg(0x1C0004), 0xCAFEF00Du);
    chip.set_reg(0x100, 0x5A5A0001);
    u32 mem = 0, reg = 0;
    ASSERT_EQ(K3MemRd(a.get(), 0x100, &mem), 1);
    ASSERT_EQ(K3RegRd(a.get(), 0x100, &reg), 1);
    EXPECT_EQ(mem, 0x5A5A0001u);
    EXPECT_EQ(reg, mem);
    // The ethtool variants must reach the same dword as the K3 ones when the record names the kr3
    // driver. With another driver name they answer 0, as a later test shows.
    for (auto* op : {EthtoolMemRd, EthtoolRegRd}) {
        u32 v = 0;
        EXPECT_EQ(op(a.get(), 0x100, &v), 1);
        EXPECT_EQ(v, 0x5A5A0001u);
    }
    ExpectNothingOpen();
}

TEST_F(Regs, ConfigurationDwordsReadThroughTheRegisterMirror) {
    u32 ids = 0;
    ASSERT_EQ(K3PciCfgRd(a.get(), 0x00, &ids), 1);
    EXPECT_EQ(ids, 0x16811D5Bu);  // device 0x1681 over vendor 0x1D5B
    u32 bar = 0;
    ASSERT_EQ(K3PciCfgRd(a.get(), 0x10, &bar), 1);
    // The dword comes back raw, flags included. The low four bits are 0x4 and the address proper
    // is 0xF7000000, the form in which the record keeps mem_base_low.
    EXPECT_EQ(bar, 0xF7000004u);  // 64-bit memory BAR
}

// The window base is the offset with its low 15 bits cleared, and those 15 bits are the position
// inside it. For 0x1FFFFC, the last dword of the BAR, that gives 0x1F8000 and 0x7FFC. The cases
// 0x7FFC and 0x8000 sit on either side of a block boundary.
TEST_F(Regs, TheWindowIsThe32KBlockHoldingTheOffset) {
    struct Case {
        u32 offset;
        u64 window;
        u32 in_window;
    };
    const Case cases[] = {
        {0x0100, kBar0, 0x100},
        {0x7FFC, kBar0, 0x7FFC},
        {0x8000, kBar0 + 0x8000, 0x0},
        {0x8004, kBar0 + 0x8000, 0x4},
        {0x1FFFFC, kBar0 + 0x1F8000, 0x7FFC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.offset));
        m.clear_trace();
        // The value carries the offset it was stored at, so a read from the wrong place cannot
        // return the expected number. It also keeps the log lines of the cases apart, since they
        // share one capture.
        chip.set_reg(c.offset, 0xA0000000u | c.offset);
        u32 v = 0;
        ASSERT_EQ(ReadVtcReg(a.get(), c.offset, &v), 1);
        EXPECT_EQ(v, 0xA0000000u | c.offset);
        const auto ev = MemEvents();
        ASSERT_EQ(ev.size(), 5u);
        EXPECT_EQ(ev[1], "map " + Hex(c.window) + " 0x8000 rw");
        // The text from " =" on is cut off, because the value was already checked and the physical
        // address is what matters here.
        EXPECT_EQ(ev[2].substr(0, ev[2].find(" =")), "phys rd32 " + Hex(kBar0 + c.offset));
        char line[64];
        // The log shows the position inside the window and not the offset passed in: a read of
        // 0x8004 is logged as reg_id=0x4.
        std::snprintf(line, sizeof line, "ReadVtcReg() eth0 reg_id=0x%x, uData=%x\n", c.in_window,
                      v);
        EXPECT_TRUE(log.has(line)) << line;
    }
}

TEST_F(Regs, TheSysfsAddressTakesPrecedenceOverTheBarDword) {
    // A second chip sits where the BAR dwords of the record point.
    sim::Chip& other_chip = AddPort(m, {0, 4, 0, 0}, 0xF6000000, 0xF6200000).chip();
    // The two chips hold different values at the same offsets, so the value read tells which of
    // the two addresses was mapped.
    chip.set_reg(0x200, 0x11111111);
    other_chip.set_reg(0x200, 0x22222222);
    chip.bar2().set(0x40, 0x33333333);
    other_chip.bar2().set(0x40, 0x44444444);
    a->mem_base_low = 0xF6000000;
    a->mem_base_low2 = 0xF6200000;

    u32 v = 0;
    ASSERT_EQ(ReadVtcReg(a.get(), 0x200, &v), 1);
    EXPECT_EQ(v, 0x11111111u);
    ASSERT_EQ(ReadVtcBAR1(a.get(), 0x40, &v, 4), 1);
    EXPECT_EQ(v, 0x33333333u);
    EXPECT_TRUE(log.has("In 64bit system, ReadVtcBAR1: base_addr is set to 0xf7200000\n"));

    // A sysfs address of 0 counts as not known, and the access falls back on the BAR dwords, which
    // now lead to the second chip.
    a->pci_base_addr = 0;
    a->pci_base_addr2 = 0;
    // A new capture is needed because the first one already holds the "In 64bit system" lines,
    // which must not appear on the fallback path.
    LogCapture fresh;
    ASSERT_EQ(ReadVtcReg(a.get(), 0x200, &v), 1);
    EXPECT_EQ(v, 0x22222222u);
    ASSERT_EQ(ReadVtcBAR1(a.get(), 0x40, &v, 4), 1);
    EXPECT_EQ(v, 0x44444444u);
    EXPECT_FALSE(fresh.has("In 64bit system"));
    EXPECT_TRUE(
        fresh.has("ReadVtcBAR1(): open /dev/mem device, reg_id = 0x40, base_addr = 0xf6200000\n"));
}

// The kernel's PCI device list, as the registry build leaves it, for as long as this lives.
class PciList {
public:
    // The list is filled completely before the global pointer is set to it, so a lookup cannot
    // meet a half-built list.
    explicit PciList(std::initializer_list<PCI_DEV_INFO> devices) {
        list_ = static_cast<LIST*>(AllocBuffer(sizeof(LIST)));
        EXPECT_NE(list_, nullptr);
        EXPECT_EQ(InitList(list_), 0);
        for (const PCI_DEV_INFO& d : devices) EXPECT_EQ(AddNode(list_, &d, sizeof d), 0);
        tarvi.pci_dev_list = list_;
    }
    ~PciList() {
        // The global pointer is cleared before the list is freed, so it does not point at freed
        // memory once the guard is gone. Tests put the guard in a block of its own to limit how
        // long the list is in force.
        tarvi.pci_dev_list = nullptr;
        FreeList(list_);
    }
    // A copy would hold the same pointer, and the second destructor would free the list again.
    PciList(const PciList&) = delete;
    PciList& operator=(const PciList&) = delete;

private:
    LIST* list_;
};

// A listed device at bus:00.0 whose BAR 0 and 2 the kernel lists with these flagged addresses.
PCI_DEV_INFO Listed(u16 bus, u64 bar0, u64 bar2) {
    // The braces zero the fields not set below. BAR entry 1 therefore stays 0, as fits a 64-bit
    // BAR 0, which takes up two dwords and leaves the next address at entry 2.
    PCI_DEV_INFO d{};
    d.vendor_id = TARVI_VENDOR_ID;
    d.device_id = 0x1681;
    d.bus = bus;
    d.base_addr[0] = bar0;
    d.base_addr[2] = bar2;
    return d;
}

// Without the sysfs address, a 64-bit BAR's base is both halves of its dword pair; whether the
// BAR is 64-bit comes from the flags of the kernel's PCI device list.
TEST_F(Regs, A64BitBarWithoutSysfsAddressUsesBothHalves) {
    // These addresses lie above 4 GiB, so neither half is enough alone: 0x380000000 is 0x3 in the
    // high dword and 0x80000000 in the low one.
    sim::Port& high_port = AddPort(m, {0, 5, 0, 0}, 0x380000000ull, 0x380200000ull);
    sim::PciFunction& high = high_port.function();
    sim::Chip& high_chip = high_port.chip();
    high_chip.set_reg(0x3658, 0x83681000);
    high_chip.bar2().set(0x20, 0x0A0B0C0D);
    AdapterPtr rec = Record(high, "eth1");
    rec->pci_base_addr = 0;
    rec->pci_base_addr2 = 0;
    ASSERT_EQ(rec->mem_base_high, 0x3u);

    u32 v = 0;
    // Not listed: the high half is not known to belong to the BAR, and nothing lies at the low.
    EXPECT_EQ(ReadVtcReg(rec.get(), 0x3658, &v), 0);
    // The low half by itself names 0x80000000, where the simulated machine has no device, so the
    // attempt gets as far as the mapping and fails there.
    EXPECT_TRUE(log.has("mmap() return MAP_FAILED\n"));
    {
        PciList list({Listed(5, 0x380000004ull, 0x380200004ull)});  // flag 0x4: 64-bit memory
        m.clear_trace();
        EXPECT_EQ(ReadVtcReg(rec.get(), 0x3658, &v), 1);
        EXPECT_EQ(v, 0x83681000u);
        EXPECT_EQ(MemEvents()[1], "map 0x380000000 0x8000 rw");
        EXPECT_EQ(ReadVtcBAR1(rec.get(), 0x20, &v, 4), 1);
        EXPECT_EQ(v, 0x0A0B0C0Du);
    }
    // A 32-bit BAR keeps its low dword whatever the next BAR dword holds.
    {
        PciList list({Listed(3, 0xF7000000, 0xF7200000)});
        AdapterPtr low = Record(fn);
        low->pci_base_addr = 0;
        // If this stray high dword were joined to the low one, the base would become 0x3F7000000.
        // The listed address has no 0x4 flag, so the mapping must stay at 0xf7000000.
        low->mem_base_high = 0x3;
        chip.set_reg(0x3658, 0x05719001);
        m.clear_trace();
        EXPECT_EQ(ReadVtcReg(low.get(), 0x3658, &v), 1);
        EXPECT_EQ(v, 0x05719001u);
        EXPECT_EQ(MemEvents()[1], "map 0xf7000000 0x8000 rw");
    }
    ExpectNothingOpen();
}

TEST_F(Regs, OffsetsOutsideAKnownBarSizeAreRefusedWithoutOpeningDevMem) {
    // The chip still has 2 MiB of registers, but the record now says 64 KiB, and the record's size
    // decides. The last dword that fits is at 0xFFFC, as 0xFFFC + 4 is exactly 0x10000.
    a->bar_size = kBarSize64KiB;
    u32 v = 0xDEAD;
    EXPECT_EQ(ReadVtcReg(a.get(), 0xFFFC, &v), 1);
    m.clear_trace();
    // The successful read above has overwritten the marker, so it is set again before the refusals
    // that must leave it alone.
    v = 0xDEAD;
    EXPECT_EQ(ReadVtcReg(a.get(), 0x10000, &v), 0);
    EXPECT_EQ(WriteVtcReg(a.get(), 0x10000, 1), 0);
    EXPECT_EQ(v, 0xDEADu);
    u32 block[8] = {};
    EXPECT_EQ(ReadVtcBAR1(a.get(), 0xFFF0, block, 32), 0);  // runs 16 bytes past the end
    EXPECT_EQ(WriteVtcBAR1(a.get(), 0x10000, block, 4), 0);
    EXPECT_TRUE(MemEvents().empty());
    EXPECT_EQ(chip.regs().writes(0x10000), 0u);

    // A size the record does not know (code 0) is the kernel's, from the function's resource
    // file: 2 MiB here. Without it the access is refused.
    a->bar_size = 0;
    EXPECT_EQ(ReadVtcReg(a.get(), 0x10000, &v), 1);
    m.clear_trace();
    // This is the first offset past the 2 MiB taken from the resource file, one dword beyond the
    // last valid one at 0x1FFFFC.
    EXPECT_EQ(ReadVtcReg(a.get(), 0x200000, &v), 0);
    EXPECT_TRUE(MemEvents().empty());
    EXPECT_TRUE(log.has("offset 0x200000 (4 bytes) lies outside the BAR of 0x200000 bytes"));
    // With code 0 in the record and no resource file, there is no source left for the size. Even
    // the low offset 0x100 is then refused, and the access does not fall back on a guess.
    m.remove(fn.sysfs_dir() + "/resource");
    EXPECT_EQ(ReadVtcReg(a.get(), 0x100, &v), 0);
    EXPECT_TRUE(MemEvents().empty());
    EXPECT_TRUE(log.has("ReadVtcReg(): the BAR size is not known, access refused.\n"));
    // The size is made known again so that the next refusal can come from the missing address
    // alone.
    a->bar_size = kBarSize2MiB;
    // Nor does a BAR address that is not known at all get mapped at physical 0.
    a->pci_base_addr = 0;
    // The high dword is already 0 for this chip, so clearing the low one leaves no form of the
    // address in the record.
    a->mem_base_low = 0;
    m.clear_trace();
    EXPECT_EQ(ReadVtcReg(a.get(), 0x100, &v), 0);
    EXPECT_TRUE(MemEvents().empty());
}

TEST_F(Regs, BlockCopiesOfTheSecondWindowMoveWholeWords) {
    for (u32 i = 0; i < 4; ++i) chip.bar2().set(0x100 + 4 * i, 0xB0000000u + i);
    u32 in[4] = {};
    ASSERT_EQ(ReadVtcBAR1(a.get(), 0x100, in, sizeof in), 1);
    EXPECT_EQ(in[0], 0xB0000000u);
    EXPECT_EQ(in[3], 0xB0000003u);
    auto ev = MemEvents();
    // Four words make four reads, and open, map, unmap and close bring the count to eight. The
    // three-word write below gives seven in the same way.
    ASSERT_EQ(ev.size(), 8u);
    // Block copies map the window for one direction, "r" here and "w" for the write below, whereas
    // the register functions map it "rw".
    EXPECT_EQ(ev[1], "map 0xf7200000 0x8000 r");
    EXPECT_EQ(ev[2], "phys rd32 0xf7200100 = 0xb0000000");
    EXPECT_TRUE(log.has("ReadVtcBAR1() eth0 reg_id=0x100, uData=b0000000\n"));

    const u32 out[3] = {0x01020304, 0x05060708, 0x090A0B0C};
    m.clear_trace();
    ASSERT_EQ(WriteVtcBAR1(a.get(), 0x8010, out, sizeof out), 1);
    EXPECT_EQ(chip.bar2().get(0x8010), 0x01020304u);
    EXPECT_EQ(chip.bar2().get(0x8018), 0x090A0B0Cu);
    ev = MemEvents();
    ASSERT_EQ(ev.size(), 7u);
    // Offset 0x8010 is in the second 32 KiB block, so the window moves up by 0x8000 and the copy
    // starts 0x10 into it. The first log line still names the whole offset, followed by the length
    // of 12 bytes.
    EXPECT_EQ(ev[1], "map 0xf7208000 0x8000 w");
    EXPECT_TRUE(log.has("WriteVtcBAR1() eth0 reg_id=0x8010 (12) uData=01020304\n"));
    EXPECT_TRUE(log.has("base_shift = 0x8000, reg_id = 0x10, p = 0x"));
    ExpectNothingOpen();
}

TEST_F(Regs, ABlockAcrossA32KBoundaryIsCopiedThroughACoveringWindow) {
    for (u32 off = 0x7FF8; off < 0x8008; off += 4) chip.bar2().set(off, 0xC0000000u | off);
    u32 in[4] = {};
    ASSERT_EQ(ReadVtcBAR1(a.get(), 0x7FF8, in, sizeof in), 1);
    EXPECT_EQ(in[0], 0xC0007FF8u);
    EXPECT_EQ(in[3], 0xC0008004u);
    // The block runs from 0x7FF8 up to 0x8008 and so touches two 32 KiB blocks. The window keeps
    // the base of the first and doubles to 0x10000, and the copy is made through one mapping.
    EXPECT_EQ(MemEvents()[1], "map 0xf7200000 0x10000 r");

    const u32 out[2] = {0x11, 0x22};
    // Four bytes at 0xFFFC end exactly at 0x10000 and are accepted. Eight bytes would end at
    // 0x10004, so the next call is refused.
    ASSERT_EQ(WriteVtcBAR1(a.get(), 0xFFFC, out, 4), 1);
    EXPECT_EQ(WriteVtcBAR1(a.get(), 0xFFFC, out, 8), 0);  // past the 64 KiB BAR
    EXPECT_EQ(chip.bar2().get(0xFFFC), 0x11u);
}

TEST_F(Regs, BlockLengthsThatAreNotWholeWordsAreRefusedBeforeDevMem) {
    u32 buf[2] = {0x0BADF00D, 0};
    // The lengths cover one word and a half as well as less than a single word, so a check for a
    // minimum of four bytes would not be enough.
    for (u32 length : {6u, 1u, 3u}) {
        SCOPED_TRACE(length);
        m.clear_trace();
        EXPECT_EQ(ReadVtcBAR1(a.get(), 0x100, buf, length), 0);
        EXPECT_EQ(WriteVtcBAR1(a.get(), 0x100, buf, length), 0);
        EXPECT_TRUE(MemEvents().empty());
    }
    // The write logs its first line before it looks at the length.
    EXPECT_TRUE(log.has("WriteVtcBAR1() eth0 reg_id=0x100 (6) uData=0badf00d\n"));
    // The count of writes is checked because it also shows a write that happened to leave the
    // value unchanged.
    EXPECT_EQ(chip.bar2().writes(0x100), 0u);
}

TEST_F(Regs, ADownDeviceThatIsNotInD0IsNotTouched) {
    BringDown();
    // It takes both conditions to block the access: the interface is down and the function is out
    // of D0. The end of the test restores D0 alone, and the read works again.
    fn.set_power_state(sim::PowerState::D3hot);
    m.clear_trace();
    u32 v = 0x5EED, block[1] = {7};
    struct Case {
        const char* text;
        int result;
    };
    // The calls run while this array is being initialised, in the order written. By the time the
    // loop starts they have all been made, and the loop just compares results and log lines.
    const Case cases[] = {
        {"ReadVtcReg(): device is DOWN, can NOT access register through BAR.\n",
         ReadVtcReg(a.get(), 0x3658, &v)},
        {"WriteVtcReg(): device is DOWN, can NOT access register through BAR.\n",
         WriteVtcReg(a.get(), 0x6808, 1)},
        {"ReadVtcBAR1(): device is DOWN, can NOT access register through BAR.\n",
         ReadVtcBAR1(a.get(), 0, block, 4)},
        {"WriteVtcBAR1(): device is DOWN, can NOT access register through BAR.\n",
         WriteVtcBAR1(a.get(), 0, block, 4)},
        {"GetPhyAddr(): device is DOWN, can NOT access register through BAR.\n",
         GetPhyAddr(a.get())},
        {"EthtoolPhyRd(): device is DOWN, can NOT access register through BAR.\n",
         EthtoolPhyRd(a.get(), 1, &v)},
        {"EthtoolPhyWr(): device is DOWN, can NOT access register through BAR.\n",
         EthtoolPhyWr(a.get(), 0, 0x8000)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, 0) << c.text;
        // The refusal is logged at the INFORMATION level: a device that is down is treated as a
        // normal state and not as an error.
        EXPECT_NE(log.line(c.text).find("INFORMATION"), std::string::npos) << c.text;
    }
    EXPECT_EQ(v, 0x5EEDu);
    EXPECT_EQ(block[0], 7u);
    EXPECT_TRUE(MemEvents().empty());
    EXPECT_TRUE(MiiRequests().empty());
    EXPECT_TRUE(chip.phy().log.empty());
    ExpectNothingOpen();

    // Down but powered: the registers are still reachable.
    fn.set_power_state(sim::PowerState::D0);
    chip.set_reg(0x3658, 0x08371001);
    EXPECT_EQ(ReadVtcReg(a.get(), 0x3658, &v), 1);
    EXPECT_EQ(v, 0x08371001u);
}

// Every window operation against every way of failing before the access.
TEST_F(Regs, OpenAndMapFailuresLeaveNothingOpenAndNoOutput) {
    struct Failure {
        const char* name;
        bool map_fails;  // the mapping failed (with its log line), not the open
    };
    const Failure failures[] = {{"open fault", false},
                                {"unprivileged", false},
                                {"mmap fault", true},
                                {"nothing at the address", true}};
    for (const Failure& f : failures) {
        for (int op = 0; op < 4; ++op) {
            SCOPED_TRACE(std::string(f.name) + " op " + std::to_string(op));
            // The capture and the record are made anew in each round, so the log check below
            // speaks for this round alone and the changed addresses of one case do not carry over
            // into the next.
            LogCapture fresh;
            AdapterPtr rec = Record(fn);
            std::string what = f.name;
            if (what == "open fault") m.inject("open:/dev/mem", EACCES);
            if (what == "unprivileged") m.hardware().set_privileged(false);
            if (what == "mmap fault") m.inject("mmap:/dev/mem", ENOMEM);
            if (what == "nothing at the address") {
                rec->pci_base_addr = 0xD0000000;
                rec->pci_base_addr2 = 0xD0000000;
            }
            u32 v = 0x5EED;
            u32 block[2] = {0x5EED, 0x5EED};
            const u32 out[2] = {1, 2};
            // The start value is neither 0 nor 1, so a round in which no operation ran would not
            // pass for a refusal.
            int result = -1;
            switch (op) {
                case 0:
                    result = ReadVtcReg(rec.get(), 0x3658, &v);
                    break;
                case 1:
                    result = WriteVtcReg(rec.get(), 0x3658, 1);
                    break;
                case 2:
                    result = ReadVtcBAR1(rec.get(), 0x10, block, 8);
                    break;
                case 3:
                    result = WriteVtcBAR1(rec.get(), 0x10, out, 8);
                    break;
            }
            // Privileges are given back before the checks, so that the next round starts from the
            // normal state. In the other cases this changes nothing.
            m.hardware().set_privileged(true);
            EXPECT_EQ(result, 0);
            EXPECT_EQ(v, 0x5EEDu);
            EXPECT_EQ(block[0], 0x5EEDu);
            // The test does not set either register, so a zero here shows that no write reached
            // the chip.
            EXPECT_EQ(chip.reg(0x3658), 0u);
            EXPECT_EQ(chip.bar2().get(0x10), 0u);
            // The comparison works both ways: the mapping failures must log this line, and the
            // open failures must not.
            EXPECT_EQ(fresh.has("mmap() return MAP_FAILED\n"), f.map_fails);
            ExpectNothingOpen();
        }
    }
}

TEST_F(Regs, TheEthtoolOnlyOperationsAnswerZeroOnThePrivatePath) {
    // The path is chosen by the driver name in the record. The simulated interface is still the
    // kr3 one, so the zeros below come from the record and not from a driver that refused.
    std::snprintf(a->driver_name, sizeof a->driver_name, "vtc8311");
    chip.set_reg(0x100, 1);
    u32 v = 0;
    EXPECT_EQ(EthtoolRegRd(a.get(), 0x100, &v), 0);
    EXPECT_EQ(EthtoolMemRd(a.get(), 0x100, &v), 0);
    EXPECT_EQ(EthtoolRegWr(a.get(), 0x100, 2), 0);
    EXPECT_EQ(EthtoolMemWr(a.get(), 0x100, 2), 0);
    EXPECT_EQ(GetPhyAddr(a.get()), 0);
    EXPECT_EQ(EthtoolPhyRd(a.get(), 1, &v), 0);
    EXPECT_EQ(EthtoolPhyWr(a.get(), 0, 0), 0);
    EXPECT_TRUE(MemEvents().empty());
    EXPECT_TRUE(MiiRequests().empty());
    EXPECT_EQ(chip.reg(0x100), 1u);

    // Off the ethtool path a family other than 2 has no PHY access here at all.
    a->adapter.nic_type = NIC_TYPE_8364;
    // These two return a status code for an unsupported family, unlike the functions above, which
    // answer 0. A caller that tests for 0 would miss it.
    EXPECT_EQ(TarviPhyRd(a.get(), 1, &v), TARVI_NOT_SUPPORTED_NIC);
    EXPECT_EQ(TarviPhyWr(a.get(), 0, 0), TARVI_NOT_SUPPORTED_NIC);
    EXPECT_TRUE(m.trace_of("ioctl").empty());
}

// ---- MII on the ethtool path ------------------------------------------------------------------

TEST_F(Regs, ReadsAndWritesPhyRegistersThroughTheMiiRequests) {
    chip.phy().address = 0x11;
    chip.phy().regs[MII_PHYSID2] = 0x5E71;
    u32 v = 0;
    ASSERT_EQ(EthtoolPhyRd(a.get(), MII_PHYSID2, &v), 1);
    EXPECT_EQ(v, 0x5E71u);
    EXPECT_EQ(a->phy_addr, 0x11u);
    // The PHY address is asked for first, as the register request needs it. That answer is also
    // what ends up in phy_addr.
    EXPECT_EQ(MiiRequests(), (std::vector<std::string>{"SIOCGMIIPHY eth0", "SIOCGMIIREG eth0"}));
    EXPECT_EQ(chip.phy().log.back(), "rd 0x11 0x03 = 0x5e71");
    EXPECT_TRUE(log.has("EthtoolPhyRd: phy_addr = 0x11\n"));
    EXPECT_TRUE(log.has("- Issue SIOCGMIIREG IOCTL: phy_id = 0x11, reg_num = 0x3\n"));
    EXPECT_EQ(m.trace_of("socket").size(), m.trace_of("close-socket").size());

    a->phy_addr = 0;
    m.clear_trace();
    // The value 0x10DE1 has a bit above the 16 that an MII register holds. It is cut off, and
    // 0x0DE1 is written.
    ASSERT_EQ(EthtoolPhyWr(a.get(), MII_ADVERTISE, 0x10DE1), 1);  // only the low 16 bits go
    EXPECT_EQ(chip.phy().regs[MII_ADVERTISE], 0x0DE1);
    EXPECT_EQ(chip.phy().log.back(), "wr 0x11 0x04 0x0de1");
    EXPECT_EQ(a->phy_addr, 0u);  // the write leaves phy_addr alone
    EXPECT_EQ(MiiRequests(), (std::vector<std::string>{"SIOCGMIIPHY eth0", "SIOCSMIIREG eth0"}));

    ASSERT_EQ(GetPhyAddr(a.get()), 1);
    EXPECT_EQ(a->phy_addr, 0x11u);
    EXPECT_EQ(TarviPhyRd(a.get(), MII_BMSR, &v), 1u);
    EXPECT_EQ(v, 0x796Du);
    EXPECT_EQ(m.open_descriptors(), 0);
}

TEST_F(Regs, MiiReadsRetryOnThePNameAndTheWriteDoesNot) {
    m.net().find("eth0")->answers_on_p_name = true;
    chip.phy().address = 2;
    u32 v = 0;
    ASSERT_EQ(GetPhyAddr(a.get()), 1);
    EXPECT_EQ(a->phy_addr, 2u);
    // This line is logged although the retry succeeded, so the words "not supported" in the log
    // can go together with a return value of 1.
    EXPECT_TRUE(
        log.has("GetPhyAddr() peth0 with SIOCGMIIPHY IOCTL!! - Operation not supported, err = 0"));

    m.clear_trace();
    ASSERT_EQ(EthtoolPhyRd(a.get(), MII_BMCR, &v), 1);
    EXPECT_EQ(v, 0x1140u);
    // The retry is made per request. The name that worked for the address is not remembered, and
    // the register read starts again with eth0, which makes four requests for one read.
    EXPECT_EQ(MiiRequests(), (std::vector<std::string>{"SIOCGMIIPHY eth0", "SIOCGMIIPHY peth0",
                                                       "SIOCGMIIREG eth0", "SIOCGMIIREG peth0"}));
    EXPECT_TRUE(log.has(
        "EthtoolPhyRd() peth0 with SIOCGMIIREG IOCTL!! - Operation not supported, err = 0"));

    m.clear_trace();
    EXPECT_EQ(EthtoolPhyWr(a.get(), MII_BMCR, 0x1200), 0);
    // The write gives up when the address request is refused, so no register request is sent and
    // the PHY keeps its old value.
    EXPECT_EQ(MiiRequests(), (std::vector<std::string>{"SIOCGMIIPHY eth0"}));
    EXPECT_TRUE(log.has("EthtoolPhyWr() eth0 ioctl() SIOCGMIIPHY failed! Operation not supported"));
    EXPECT_EQ(chip.phy().regs[MII_BMCR], 0x1140);
}

TEST_F(Regs, NoRetryIsSentWhenThePNameDoesNotFitTheNameField) {
    // 15 characters fill the name field; "p" and the name would need 17 bytes.
    const char* name = "enp129s0f1np01x";
    sim::Interface i = sim::Kr3(name, "00:10:18:0a:0b:0d");
    // The interface would answer under the longer name, so if no retry is sent, the length of the
    // name is the reason.
    i.answers_on_p_name = true;
    m.net().add(i);
    m.hardware().attach_phy(name, chip.phy());
    std::snprintf(a->service_name, sizeof a->service_name, "%s", name);
    m.clear_trace();
    EXPECT_EQ(GetPhyAddr(a.get()), 0);
    EXPECT_EQ(MiiRequests(), (std::vector<std::string>{std::string("SIOCGMIIPHY ") + name}));
    EXPECT_TRUE(log.has(std::string("GetPhyAddr() ") + name +
                        " ioctl() SIOCGMIIPHY failed! Operation not supported"));
    EXPECT_FALSE(log.has("with SIOCGMIIPHY IOCTL!!"));
}

TEST_F(Regs, MiiFailuresAreLoggedWithTheRequestThatFailed) {
    struct Case {
        const char* fail;  // the request that the driver refuses
        std::vector<std::string> sent;
        const char* text;
    };
    const Case cases[] = {
        {"SIOCGMIIPHY",
         {"SIOCGMIIPHY eth0"},
         "EthtoolPhyRd() eth0 ioctl() SIOCGMIIPHY failed! Input/output error"},
        {"SIOCGMIIREG",
         {"SIOCGMIIPHY eth0", "SIOCGMIIREG eth0"},
         "EthtoolPhyRd() eth0 ioctl() SIOCGMIIREG failed! Input/output error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fail);
        LogCapture fresh;
        // The assignment replaces the whole set of failures, so in the second round the address
        // request works again and the failure moves on to the register request.
        m.net().find("eth0")->fail = {{c.fail, EIO}};
        m.clear_trace();
        a->phy_addr = 0x77;
        u32 v = 0x5EED;
        EXPECT_EQ(EthtoolPhyRd(a.get(), MII_BMSR, &v), 0);
        EXPECT_EQ(v, 0x5EEDu);
        EXPECT_EQ(MiiRequests(), c.sent);
        EXPECT_TRUE(fresh.has(c.text));
    }
    m.net().find("eth0")->fail = {{"SIOCSMIIREG", EIO}};
    LogCapture fresh;
    EXPECT_EQ(EthtoolPhyWr(a.get(), MII_BMCR, 0), 0);
    EXPECT_TRUE(fresh.has("EthtoolPhyWr() eth0 ioctl() SIOCSMIIREG failed! Input/output error"));

    // The up test's socket fails too; the function is in D0, so the operation goes on.
    m.inject("socket", EMFILE, 2);
    // The injected failure counts for two sockets. The first is spent on the up test, which then
    // goes by the power state, and the second hits the socket that GetPhyAddr opens for its own
    // request.
    EXPECT_EQ(GetPhyAddr(a.get()), 0);
    EXPECT_TRUE(fresh.has("GetPhyAddr() eth0 socket() failed! Too many open files"));
    EXPECT_EQ(m.open_descriptors(), 0);
}

// ---- Operations on top of the register path ---------------------------------------------------

TEST_F(Regs, LocalControlWriteWaitsAfterItAndReportsAFailedWrite) {
    const u64 slept = m.slept_us();
    EXPECT_EQ(util_write_LocalCtrl(a.get(), 0x00001000), TARVI_OK);
    EXPECT_EQ(chip.reg(GRC_MISC_LOCAL_CTRL), 0x00001000u);
    // The sleep is measured as a difference from the start, in simulated microseconds. The same
    // total is expected again after the failed write below, which shows that a failure returns
    // without waiting.
    EXPECT_EQ(m.slept_us() - slept, 50u);

    a->pci_base_addr = 0xD0000000;  // nothing answers there
    EXPECT_EQ(util_write_LocalCtrl(a.get(), 0x8000), TARVI_REG_WRITE_FAILED);
    EXPECT_NE(
        log.line("util_write_LocalCtrl() write GRC_MISC_LOCAL_CTRL failed").find("DIAG_ERROR"),
        std::string::npos);
    EXPECT_EQ(m.slept_us() - slept, 50u);
}

TEST_F(Regs, FlashUnlockWritesOnlyOnChipsThatNeedIt) {
    // The ASIC revision sits above the low 12 bits of chip_rev_id, so 7 is stored as 0x7000 and 1
    // as 0x1000.
    a->chip_rev_id = 0x7u << 12;  // ASIC revision 7 is off the unlock list
    // A chip that needs no unlocking still gets 1, the same answer as after a real write, so
    // callers need not tell the two cases apart.
    EXPECT_EQ(UnlockFlash(a.get(), 0x4), 1);
    EXPECT_TRUE(MemEvents().empty());

    a->chip_rev_id = 0x1u << 12;  // ASIC revision 1 needs it
    EXPECT_EQ(UnlockFlash(a.get(), 0x4), 1);
    EXPECT_EQ(chip.reg(0x7020), 0x4u);
}

}  // namespace
