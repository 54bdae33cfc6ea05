// The simulated hardware where its behaviour is not obvious: the files a PCI function
// publishes, how /dev/mem windows reach chips and regions, and the MII answers of a PHY.
#include "sim/chip.h"

#include <fcntl.h>
#include <linux/mii.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/mman.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/machine.h"

namespace {

// Checks simulated PCI functions, chips and PHYs from both ends: a test acts through the plat::
// calls or on the simulated object itself, then compares what came back with the object's state
// and its trace. Tests that use plat:: build a sim::Machine first, because that machine answers
// the calls. The ChipWindow fixture adds a function with two BARs, a chip and an open /dev/mem
// descriptor, and its teardown checks that no mapping or descriptor is left. Two of the Phy tests
// need no machine and call request directly.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        // Without a final newline nl is npos, so the count is huge and substr stops at the end of
        // the text.
        out.push_back(text.substr(at, nl - at));
        // npos + 1 would wrap to 0 and start over, hence the separate case. "a\nb\n" gives two
        // entries, with no empty one after the last newline.
        at = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
}

// Reads a whole file through the seam, as the library would.
std::string ReadThroughSeam(const char* path) {
    FILE* f = plat::fopen(path, "rb");
    // The marker keeps a missing file apart from an empty one when the result is compared.
    if (f == nullptr) return "<missing>";
    std::string s;
    // Pieces are appended with their count, so the zero bytes of a binary file such as config
    // survive.
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    plat::fclose(f);
    return s;
}

}  // namespace

TEST(PciFunction, PublishesItselfInTheKernelsFormats) {
    sim::Machine m;
    // Domain, bus, device, function: {0, 3, 0, 1} becomes the directory name 0000:03:00.1 below.
    sim::PciFunction& fn = m.hardware().add_function({0, 3, 0, 1});
    fn.set_ids(0x1D5B, 0x1681);
    fn.set_subsystem(0x1D5B, 0x0E21);
    fn.set_revision(0x10);
    fn.set_irq(42);
    fn.set_bar(0, {0xF7A30000, 0x10000});
    // With both flags set the BAR is 64-bit and prefetchable, so its low bits read 0xc; BAR 0
    // keeps the defaults and reads 0x4.
    fn.set_bar(2, {0xF7A40000, 0x10000, true, true});
    fn.set_driver("kr3");

    const std::string dir = "/sys/bus/pci/devices/0000:03:00.1";
    // The kernel's resource lines: start, end, IORESOURCE flags (64-bit memory 0x140204, the
    // same prefetchable 0x14220c), then the unused regions up to the SR-IOV ones.
    std::vector<std::string> res = Lines(ReadThroughSeam((dir + "/resource").c_str()));
    // Fatal on mismatch, since the checks below index up to entry 12.
    ASSERT_EQ(res.size(), 13u);
    // The end address is inclusive: 0xF7A30000 + 0x10000 - 1 = 0xF7A3FFFF.
    EXPECT_EQ(res[0], "0x00000000f7a30000 0x00000000f7a3ffff 0x0000000000140204");
    // A 64-bit BAR takes two slots, so slot 1 belongs to BAR 0 and has no region of its own.
    EXPECT_EQ(res[1], "0x0000000000000000 0x0000000000000000 0x0000000000000000");
    EXPECT_EQ(res[2], "0x00000000f7a40000 0x00000000f7a4ffff 0x000000000014220c");
    EXPECT_EQ(res[12], "0x0000000000000000 0x0000000000000000 0x0000000000000000");
    EXPECT_EQ(ReadThroughSeam((dir + "/vendor").c_str()), "0x1d5b\n");
    EXPECT_EQ(ReadThroughSeam((dir + "/device").c_str()), "0x1681\n");
    EXPECT_EQ(ReadThroughSeam((dir + "/subsystem_device").c_str()), "0x0e21\n");
    EXPECT_EQ(ReadThroughSeam((dir + "/class").c_str()), "0x020000\n");
    EXPECT_EQ(ReadThroughSeam((dir + "/irq").c_str()), "42\n");

    std::string config = ReadThroughSeam((dir + "/config").c_str());
    // The memcmp below reads 256 bytes, so a shorter file has to end the test here.
    ASSERT_EQ(config.size(), 256u);
    EXPECT_EQ(std::memcmp(config.data(), fn.config().data(), 256), 0);
    EXPECT_EQ(static_cast<unsigned char>(config[0x10]), 0x04);  // 64-bit memory BAR
    // BAR 0 is stored little-endian: 0xF7A30004 lies as 04 00 A3 F7 from offset 0x10, which puts
    // the top address byte at 0x13.
    EXPECT_EQ(static_cast<unsigned char>(config[0x13]), 0xF7);
    EXPECT_EQ(ReadThroughSeam("/proc/bus/pci/03/00.1"), config);

    // /proc/bus/pci/devices: bus and devfn, ids, irq in hex, the seven addresses with their
    // flag bits, the seven sizes, the driver.
    // Each number is right-aligned in 16 columns ("%16llx").
    std::string line = "0301\t1d5b1681\t2a";
    // Seven addresses, then seven sizes. Only slots 0 and 2 are in use, so their sizes stand at
    // the eighth and tenth places.
    for (const char* v : {"f7a30004", "0", "f7a4000c", "0", "0", "0", "0", "10000", "0", "10000",
                          "0", "0", "0", "0"}) {
        // "f7a30004" has 8 characters and gets 8 blanks in front; "0" gets 15.
        line.append("\t").append(16 - std::strlen(v), ' ').append(v);
    }
    EXPECT_EQ(ReadThroughSeam("/proc/bus/pci/devices"), line + "\tkr3\n");

    // Without privileges only the standard header can be read.
    m.hardware().set_privileged(false);
    EXPECT_EQ(ReadThroughSeam((dir + "/config").c_str()).size(), 64u);
}

TEST(PciFunction, PowerStateLivesInThePowerManagementCapability) {
    sim::Machine m;
    sim::PciFunction& fn = m.hardware().add_function({1, 0x81, 2, 0});
    EXPECT_EQ(fn.config8(0x06) & 0x10, 0x10);  // capability list present
    // Offset 0x34 of the header points to the first capability; each capability starts with its id
    // and then the offset of the next.
    const std::uint8_t pm = fn.config8(0x34);
    ASSERT_NE(pm, 0);
    EXPECT_EQ(fn.config8(pm), 0x01);
    EXPECT_EQ(fn.add_capability(0x50, sim::kCapMsi, {0x80, 0, 0, 0, 0, 0, 0, 0}), 0x50);
    EXPECT_EQ(fn.config8(pm + 1), 0x50);  // appended behind the PM capability
    EXPECT_EQ(fn.find_capability(sim::kCapMsi), 0x50);

    fn.set_power_state(sim::PowerState::D3hot);
    // The control and status register is 4 bytes into the capability, and its two low bits hold
    // the state: D3hot is 3.
    EXPECT_EQ(fn.config16(pm + 4) & 3, 3);
    EXPECT_EQ(m.read_file("/sys/bus/pci/devices/0001:81:02.0/power_state"), "D3hot\n");
    // With a domain other than 0 the /proc directory carries it as a prefix, 0001:81, where the
    // first test had plain 03.
    EXPECT_EQ(m.read_file("/proc/bus/pci/0001:81/02.0").substr(pm + 4, 1), std::string(1, '\x03'));
}

namespace {

// A chip with BAR0 at 0xF7000000 and BAR2 at 0xF7200000, and /dev/mem open read-write.
class ChipWindow : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared, so m exists before Function uses it,
    // and fn before the chip is attached.
    ChipWindow() : fn(Function(m)), chip(m.hardware().add_chip(fn)) {}
    // Static because it runs in the initialiser list, before the fixture's other members exist.
    static sim::PciFunction& Function(sim::Machine& m) {
        sim::PciFunction& f = m.hardware().add_function({0, 3, 0, 0});
        f.set_ids(0x1D5B, 0x1681);
        f.set_bar(0, {0xF7000000, 0x200000});
        f.set_bar(2, {0xF7200000, 0x10000});
        return f;
    }
    void SetUp() override {
        fd = plat::open("/dev/mem", O_RDWR | O_SYNC);
        ASSERT_GE(fd, 0);
    }
    // The window and the descriptor are released first; the two counts then show whether the test
    // body leaked anything else.
    void TearDown() override {
        if (w != nullptr) {
            EXPECT_EQ(plat::unmap_physical(w), 0);
        }
        plat::close(fd);
        EXPECT_EQ(m.open_mappings(), 0);
        EXPECT_EQ(m.open_descriptors(), 0);
    }
    // Only the latest window is remembered for teardown. A test that maps twice with success has
    // to unmap the first window itself, or the mapping count fails.
    plat::PhysWindow* Map(std::uint64_t phys, std::size_t len = 0x8000,
                          int prot = PROT_READ | PROT_WRITE) {
        w = plat::map_physical(fd, phys, len, prot);
        return w;
    }
    sim::Machine m;
    sim::PciFunction& fn;
    sim::Chip& chip;
    int fd = -1;
    plat::PhysWindow* w = nullptr;
};

}  // namespace

TEST_F(ChipWindow, Bar0MirrorsTheConfigurationSpaceAndHoldsRegisters) {
    ASSERT_NE(Map(0xF7000000), nullptr);
    EXPECT_EQ(m.open_mappings(), 1);
    // The vendor id is the low half of the first word and the device id the high half, so the
    // device id is at offset 2.
    EXPECT_EQ(plat::read32(w, 0), 0x16811D5Bu);
    EXPECT_EQ(plat::read16(w, 2), 0x1681u);
    plat::write32(w, 0, 0xFFFFFFFF);  // identifiers are read-only
    plat::write16(w, 4, 0x0006);      // the command register is not
    EXPECT_EQ(fn.vendor_id(), 0x1D5Bu);
    EXPECT_EQ(fn.config16(4), 0x0006u);

    plat::write32(w, 0x6808, 0x01020304);
    // Byte 0x6809 is bits 8 to 15 of register 0x6808, so 0x01020304 becomes 0x0102AA04.
    plat::write8(w, 0x6809, 0xAA);
    EXPECT_EQ(chip.reg(0x6808), 0x0102AA04u);
    EXPECT_EQ(plat::read8(w, 0x680B), 0x01u);
    // Index 2 because the two identifier reads above were traced first.
    EXPECT_EQ(m.trace_of("phys")[2], "wr32 0xf7000000 0xffffffff");
    EXPECT_EQ(m.trace_of("phys").back(), "rd8 0xf700680b = 0x01");
    EXPECT_EQ(m.trace_of("map"), (std::vector<std::string>{"0xf7000000 0x8000 rw"}));
}

TEST_F(ChipWindow, HooksGiveRegistersBehaviourAndFaultsTakeSingleAccesses) {
    // A status bit that is set on the second read; a write-one-to-clear register.
    int reads = 0;
    // The hook receives the stored value and returns what the reader sees; the stored value stays
    // 0.
    chip.regs().on_read(
        0x7004, [&reads](std::uint32_t stored) { return ++reads >= 2 ? stored | 0x8 : stored; });
    chip.set_reg(0x7008, 0xF0);
    // The hook returns the value to store: 0xF0 & ~0x30 = 0xC0.
    chip.regs().on_write(0x7008, [](std::uint32_t old, std::uint32_t v) { return old & ~v; });
    // One fault each, for a single kind of access. A faulted read gives all ones and a faulted
    // write is dropped; the next access works normally.
    chip.regs().inject_fault(0x7010, EIO, 1, sim::Access::Read);
    chip.regs().inject_fault(0x7014, EIO, 1, sim::Access::Write);
    chip.set_reg(0x7010, 0x1234);

    ASSERT_NE(Map(0xF7000000), nullptr);
    EXPECT_EQ(plat::read32(w, 0x7004), 0x0u);
    EXPECT_EQ(plat::read32(w, 0x7004), 0x8u);
    plat::write32(w, 0x7008, 0x30);
    EXPECT_EQ(chip.reg(0x7008), 0xC0u);
    EXPECT_EQ(plat::read32(w, 0x7010), 0xFFFFFFFFu);
    EXPECT_EQ(plat::read32(w, 0x7010), 0x1234u);
    plat::write32(w, 0x7014, 1);
    EXPECT_EQ(chip.reg(0x7014), 0u);
    plat::write32(w, 0x7014, 2);
    EXPECT_EQ(chip.reg(0x7014), 2u);
    // The faulted access counts too, so both totals are 2.
    EXPECT_EQ(chip.regs().reads(0x7010), 2u);
    EXPECT_EQ(chip.regs().writes(0x7014), 2u);
}

TEST_F(ChipWindow, AFunctionThatDoesNotDecodeMemoryReadsAllOnes) {
    chip.set_reg(0x100, 0x42);
    ASSERT_NE(Map(0xF7000000), nullptr);
    fn.set_power_state(sim::PowerState::D3hot);
    EXPECT_EQ(plat::read32(w, 0x100), 0xFFFFFFFFu);
    plat::write32(w, 0x100, 7);
    // chip.reg looks at the register directly, not over the bus, and shows that the write in D3hot
    // never arrived.
    EXPECT_EQ(chip.reg(0x100), 0x42u);
    // Back to D0 first, so that the next all-ones read can only come from the command register.
    fn.set_power_state(sim::PowerState::D0);
    fn.set_config16(0x04, 0);  // memory space disabled
    EXPECT_EQ(plat::read32(w, 0x100), 0xFFFFFFFFu);
    fn.set_config16(0x04, 0x0006);
    EXPECT_EQ(plat::read32(w, 0x100), 0x42u);
}

TEST_F(ChipWindow, BlockCopiesReachTheSecondWindow) {
    // The window starts 0x8000 into BAR2, so window offset 0x10 is register 0x8010.
    ASSERT_NE(Map(0xF7208000), nullptr);
    const std::uint8_t out[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(plat::copy_to(w, 0x10, out, sizeof out));
    EXPECT_EQ(chip.bar2().get(0x8010), 0x04030201u);
    // Six bytes fill one word and the low half of the next; the upper half stays 0.
    EXPECT_EQ(chip.bar2().get(0x8014), 0x00000605u);
    std::uint8_t in[6] = {};
    ASSERT_TRUE(plat::copy_from(w, 0x10, in, sizeof in));
    EXPECT_EQ(std::memcmp(in, out, sizeof in), 0);
    // 0x7FFC + 6 = 0x8002, two bytes beyond the 0x8000 window. The refused copy leaves no trace
    // entry, as the check below shows.
    EXPECT_FALSE(plat::copy_from(w, 0x7FFC, in, 6));  // past the window
    EXPECT_EQ(m.trace_of("phys"),
              (std::vector<std::string>{"copy-to 0xf7208010 0x6", "copy-from 0xf7208010 0x6"}));
}

TEST_F(ChipWindow, MappingsFailAsTheKernelWouldAndPhysicalRegionsCanBeMapped) {
    errno = 0;
    EXPECT_EQ(Map(0xE0000000), nullptr);  // nothing there
    EXPECT_EQ(errno, EPERM);
    // 0xF7208000 + 0x10000 ends at 0xF7218000, but BAR2 ends at 0xF7210000.
    EXPECT_EQ(Map(0xF7208000, 0x10000), nullptr);  // runs past the end of BAR2
    EXPECT_EQ(errno, EPERM);
    // The physical address must be page-aligned.
    EXPECT_EQ(Map(0xF7000004), nullptr);
    EXPECT_EQ(errno, EINVAL);
    int ro = plat::open("/dev/mem", O_RDONLY | O_SYNC);
    // A writable mapping needs a descriptor opened for writing.
    EXPECT_EQ(plat::map_physical(ro, 0xF7000000, 0x8000, PROT_WRITE), nullptr);
    EXPECT_EQ(errno, EACCES);
    plat::close(ro);
    int other = plat::socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_EQ(plat::map_physical(other, 0xF7000000, 0x8000, PROT_READ), nullptr);
    EXPECT_EQ(errno, ENODEV);
    plat::close(other);
    // The injected error is used up by one call, so the BIOS mapping further down succeeds.
    m.inject("mmap:/dev/mem", ENOMEM);
    EXPECT_EQ(Map(0xF7000000), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(m.open_mappings(), 0);

    m.hardware().add_region("bios", 0xF0000, 0x10000);
    m.hardware().fill(0xFFFF0, {0xEA, 0x5B, 0xE0});
    ASSERT_NE(Map(0xF0000, 0x10000, PROT_READ), nullptr);
    // The window starts at 0xF0000, so offset 0xFFF0 is address 0xFFFF0; bytes EA 5B read as
    // little-endian 0x5BEA.
    EXPECT_EQ(plat::read16(w, 0xFFF0), 0x5BEAu);
    EXPECT_EQ(plat::read32(w, 0x10000), 0xFFFFFFFFu);  // outside the window
    // One open from SetUp and the read-only one; the socket is not traced as an open.
    EXPECT_EQ(m.trace_of("open"), (std::vector<std::string>{"/dev/mem", "/dev/mem"}));
}

TEST(DevMem, CannotBeOpenedWithoutPrivileges) {
    sim::Machine m;
    m.hardware().set_privileged(false);
    errno = 0;
    EXPECT_EQ(plat::open("/dev/mem", O_RDWR | O_SYNC), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(m.open_descriptors(), 0);
}

TEST(Phy, AnswersMiiRequestsAsADriversHandlerDoes) {
    sim::Phy phy;
    phy.address = 3;
    mii_ioctl_data d{};
    d.reg_num = MII_BMSR;
    ASSERT_EQ(phy.request(SIOCGMIIPHY, d), 0);
    EXPECT_EQ(d.phy_id, 3);
    EXPECT_EQ(d.val_out, 0x796D);  // the register named in the block is read as well
    d.phy_id = 4;
    ASSERT_EQ(phy.request(SIOCGMIIREG, d), 0);
    EXPECT_EQ(d.val_out, 0xFFFF);  // no PHY at that address
    // The fields are phy_id, reg_num, val_in and val_out.
    d = {3, MII_BMCR, BMCR_RESET | BMCR_ANENABLE, 0};
    ASSERT_EQ(phy.request(SIOCSMIIREG, d), 0);
    EXPECT_EQ(phy.regs[MII_BMCR], BMCR_ANENABLE);  // the reset bit clears itself
    phy.inject_fault(MII_BMCR, EIO, 1, sim::Access::Read);
    d = {3, MII_BMCR, 0, 0};
    // request returns a positive errno, unlike an ioctl call.
    EXPECT_EQ(phy.request(SIOCGMIIREG, d), EIO);
    EXPECT_EQ(phy.request(SIOCGMIIREG, d), 0);
    // The faulted read is not logged, so the two last requests leave one entry.
    EXPECT_EQ(phy.log, (std::vector<std::string>{"rd 0x03 0x01 = 0x796d", "rd 0x04 0x01 = 0xffff",
                                                 "wr 0x03 0x00 0x9000", "rd 0x03 0x00 = 0x1000"}));
}

TEST(Phy, ALatchedValueIsReadOnceAndOnlyAtItsAddress) {
    sim::Phy phy;
    phy.regs[0x11] = 0x0C00;
    // The latched value is given out once; later reads return regs[0x11] again.
    phy.latch(0x11, 0x0400);
    mii_ioctl_data d{};
    d.phy_id = 2;  // another address reads 0xFFFF and leaves the latch
    d.reg_num = 0x11;
    ASSERT_EQ(phy.request(SIOCGMIIREG, d), 0);
    EXPECT_EQ(d.val_out, 0xFFFF);
    d.phy_id = 1;
    ASSERT_EQ(phy.request(SIOCGMIIREG, d), 0);
    EXPECT_EQ(d.val_out, 0x0400);
    ASSERT_EQ(phy.request(SIOCGMIIREG, d), 0);
    EXPECT_EQ(d.val_out, 0x0C00);
    EXPECT_EQ(phy.log, (std::vector<std::string>{"rd 0x02 0x11 = 0xffff", "rd 0x01 0x11 = 0x0400",
                                                 "rd 0x01 0x11 = 0x0c00"}));
    // A fault after a read that still succeeds.
    phy.inject_fault(0x11, EIO, 1, sim::Access::Read, 1);
    // The last argument of inject_fault lets one read pass first: success, EIO, success.
    EXPECT_EQ(phy.request(SIOCGMIIREG, d), 0);
    EXPECT_EQ(phy.request(SIOCGMIIREG, d), EIO);
    EXPECT_EQ(phy.request(SIOCGMIIREG, d), 0);
}

TEST(Phy, IsReachedThroughTheInterfacesMiiRequests) {
    sim::Machine m;
    m.net().add(sim::Kr3("eth0", "00:10:18:0a:0b:0c"));
    m.net().add(sim::Kr3("eth1", "00:10:18:0a:0b:0d"));
    sim::Phy& phy = m.hardware().add_phy("eth0");
    int s = plat::socket(AF_INET, SOCK_DGRAM, 0);
    // Returns 0 or the errno of the failed call. The zeroed ifreq asks for PHY 0, register 0.
    auto request = [&](const char* name, unsigned long req) {
        ifreq r{};
        std::snprintf(r.ifr_name, sizeof r.ifr_name, "%s", name);
        errno = 0;
        int rc = plat::ioctl(s, req, &r);
        return rc == 0 ? 0 : errno;
    };
    EXPECT_EQ(request("eth0", SIOCGMIIPHY), 0);
    EXPECT_EQ(request("eth1", SIOCGMIIPHY), EOPNOTSUPP);  // no PHY behind it
    m.net().find("eth0")->flags &= ~static_cast<unsigned>(IFF_UP);
    m.net().publish();
    EXPECT_EQ(request("eth0", SIOCGMIIREG), EAGAIN);
    m.hardware().set_privileged(false);
    // The interface is still down, so EPERM here shows that the privilege check comes before the
    // EAGAIN one.
    EXPECT_EQ(request("eth0", SIOCGMIIREG), EPERM);
    // Only the first request reached the PHY; the refused ones stopped earlier.
    EXPECT_EQ(phy.log.size(), 1u);
    plat::close(s);
}
