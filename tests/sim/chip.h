// The simulated machine's hardware: PCI functions with their configuration space, the chips
// behind them, PHYs behind network interfaces, and the physical address space that /dev/mem
// windows reach.
//
//   sim::Machine m;
//   sim::PciFunction& fn = m.hardware().add_function({0, 3, 0, 0});
//   fn.set_ids(0x1D5B, 0x1234);
//   sim::Chip& chip = m.hardware().add_chip(fn);   // BAR0 2 MiB and BAR2 64 KiB, 64-bit
//   chip.set_reg(0x3658, 0x08371001);
//
// Functions publish themselves where the kernel shows them, as real files kept consistent with
// their state: /sys/bus/pci/devices/<dddd:bb:dd.f>/{config, resource, vendor, device,
// subsystem_vendor, subsystem_device, class, revision, irq, power_state}, /proc/bus/pci/devices
// and /proc/bus/pci/<bb>/<dd.f>.
#pragma once

#include <linux/mii.h>
#include <net/if.h>

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace sim {

class Machine;
class Hardware;

enum class PowerState : std::uint8_t { D0 = 0, D1 = 1, D2 = 2, D3hot = 3 };

struct PciLocation {
    std::uint32_t domain = 0;
    std::uint8_t bus = 0;
    std::uint8_t device = 0;
    std::uint8_t function = 0;
    auto operator<=>(const PciLocation&) const = default;
};

// A memory base address register as the kernel assigned it. A 64-bit BAR takes the following
// BAR's dword for its upper half.
struct Bar {
    std::uint64_t address = 0;
    std::uint64_t size = 0;  // a power of two; 0 when the BAR is not implemented
    bool is_64bit = true;
    bool prefetchable = false;
};

constexpr std::uint8_t kCapPowerManagement = 0x01;
constexpr std::uint8_t kCapMsi = 0x05;
constexpr std::uint8_t kCapPciExpress = 0x10;

// One PCI function. Identity, BARs and capabilities live in its configuration space; setters
// write the space the way a device and the kernel's enumeration would and republish the files.
class PciFunction {
public:
    PciFunction(Hardware& hw, PciLocation loc, std::size_t config_size);
    PciFunction(const PciFunction&) = delete;
    PciFunction& operator=(const PciFunction&) = delete;

    const PciLocation& location() const { return loc_; }
    std::string name() const;        // "0000:03:00.0"
    std::string sysfs_dir() const;   // "/sys/bus/pci/devices/0000:03:00.0", a link to device_dir
    std::string device_dir() const;  // "/sys/devices/pci0000:00/0000:00:1c.0/0000:03:00.0"
    std::string proc_file() const;   // "/proc/bus/pci/03/00.0"

    void set_ids(std::uint16_t vendor, std::uint16_t device);
    void set_subsystem(std::uint16_t vendor, std::uint16_t device);
    void set_revision(std::uint8_t revision);
    void set_class(std::uint32_t class_code);  // 24 bits, 0x020000 for Ethernet
    // The interrupt the kernel lists (irq file, /proc/bus/pci/devices); the interrupt line
    // byte 0x3C follows it unless set_config8 changes it afterwards.
    void set_irq(std::uint32_t irq);
    void set_driver(std::string driver);  // the bound driver's name, "" for none
    std::uint16_t vendor_id() const { return config16(0x00); }
    std::uint16_t device_id() const { return config16(0x02); }
    std::uint32_t irq() const { return irq_; }

    // BARs 0-5. Setting a 64-bit BAR at index i also writes dword i+1.
    void set_bar(int index, Bar bar);
    const Bar& bar(int index) const { return bars_.at(static_cast<std::size_t>(index)); }
    void set_rom(std::uint64_t address, std::uint64_t size);

    // Capabilities: a structure at a chosen offset (id, next pointer, then body), appended to
    // the chain from 0x34. Answers the offset. Its bytes are read-only to device writes.
    std::uint8_t add_capability(std::uint8_t offset, std::uint8_t id,
                                std::vector<std::uint8_t> body);
    std::uint8_t find_capability(std::uint8_t id) const;  // 0 when absent
    // Power state in the power-management capability's control and status register.
    PowerState power_state() const;
    void set_power_state(PowerState state);

    // Configuration space, little-endian; out-of-range reads answer all ones.
    std::size_t config_size() const { return config_.size(); }
    const std::vector<std::uint8_t>& config() const { return config_; }
    std::uint8_t config8(std::size_t offset) const;
    std::uint16_t config16(std::size_t offset) const;
    std::uint32_t config32(std::size_t offset) const;
    // Builder setters: store as given.
    void set_config8(std::size_t offset, std::uint8_t value);
    void set_config16(std::size_t offset, std::uint16_t value);
    void set_config32(std::size_t offset, std::uint32_t value);
    // A write as the device takes it (through the register mirror): only writable bits change.
    void device_write_config32(std::size_t offset, std::uint32_t value);
    // Which bits a device write may change, per byte. By default the command register, the
    // power state and PME enable bits, and the device-specific bytes from 0x40 that belong to
    // no capability.
    void set_writable(std::size_t offset, std::uint8_t mask);

    // Whether the function answers memory accesses: memory space enabled and in D0.
    bool decodes_memory() const;

private:
    friend class Hardware;
    void changed();
    std::string resource_text() const;
    std::string proc_devices_line() const;

    Hardware& hw_;
    PciLocation loc_;
    std::vector<std::uint8_t> config_;
    std::vector<std::uint8_t> writable_;
    std::array<Bar, 6> bars_{};
    std::uint64_t rom_address_ = 0;
    std::uint64_t rom_size_ = 0;
    std::uint32_t irq_ = 0;
    std::string driver_;
    bool published_ = false;  // set once the machine lists the function
};

enum class Access { Read, Write, Both };

// A flat space of 32-bit words (a chip's registers and internal memory, or its second window).
// Unwritten words read 0. A word can carry hooks that give it behaviour, and faults.
class RegisterFile {
public:
    // Read hook: answers the value a read sees, from the stored one; may change state.
    using ReadHook = std::function<std::uint32_t(std::uint32_t stored)>;
    // Write hook: answers the value to store, from the old one and the one written.
    using WriteHook = std::function<std::uint32_t(std::uint32_t old, std::uint32_t written)>;

    explicit RegisterFile(std::uint64_t size) : size_(size) {}
    std::uint64_t size() const { return size_; }

    // Plain state, no hooks, no faults: what builders and tests set and look at.
    std::uint32_t get(std::uint64_t offset) const;
    void set(std::uint64_t offset, std::uint32_t value);
    void set_bytes(std::uint64_t offset, const std::vector<std::uint8_t>& bytes);
    std::vector<std::uint8_t> bytes(std::uint64_t offset, std::size_t count) const;

    void on_read(std::uint64_t offset, ReadHook hook);
    void on_write(std::uint64_t offset, WriteHook hook);

    // The next `times` accesses of the word fail: a window read sees all ones, a window write
    // stores nothing, a driver request on the word reports err.
    void inject_fault(std::uint64_t offset, int err, int times = 1, Access which = Access::Both);
    int take_fault(std::uint64_t offset, Access access);  // 0 when none is pending

    // Device accesses: faults, then hooks. read/write answer false when a fault took them.
    bool read(std::uint64_t offset, std::uint32_t& value);
    bool write(std::uint64_t offset, std::uint32_t value);
    // The same accesses made by a driver for a request: 0, or the err of the fault that took
    // the access (a read then leaves value alone).
    int driver_read(std::uint64_t offset, std::uint32_t& value);
    int driver_write(std::uint64_t offset, std::uint32_t value);
    std::uint64_t reads(std::uint64_t offset) const;   // device reads of the word so far
    std::uint64_t writes(std::uint64_t offset) const;  // device writes (faulted ones included)

private:
    struct Fault {
        int err;
        int times;
        Access which;
    };
    static std::uint64_t word(std::uint64_t offset) { return offset & ~std::uint64_t{3}; }
    std::uint64_t size_;
    std::map<std::uint64_t, std::uint32_t> words_;
    std::map<std::uint64_t, ReadHook> read_hooks_;
    std::map<std::uint64_t, WriteHook> write_hooks_;
    std::map<std::uint64_t, Fault> faults_;
    std::map<std::uint64_t, std::uint64_t> reads_;
    std::map<std::uint64_t, std::uint64_t> writes_;
};

// A PHY on an MDIO bus behind a network interface: one address, 32 registers of 16 bits.
class Phy {
public:
    Phy();
    std::uint8_t address = 1;
    std::array<std::uint16_t, 32> regs{};
    // The next `times` MII requests on register reg fail with err (read, write or both), after
    // `skip` requests of that kind that still succeed.
    void inject_fault(std::uint8_t reg, int err, int times = 1, Access which = Access::Both,
                      int skip = 0);
    // The next read of reg answers value, the ones after it the register: status bits that the
    // PHY latches until they are read (the receiver status of register 0x11, link loss).
    void latch(std::uint8_t reg, std::uint16_t value) { latched_[reg & 0x1F] = value; }
    // Answers an MII request as a driver's MII handler does: SIOCGMIIPHY fills the address and
    // reads the register named in the block; SIOCGMIIREG reads, SIOCSMIIREG writes (a register
    // of another address reads 0xFFFF, writes go nowhere). 0, or the errno of a failure.
    int request(unsigned long request, struct mii_ioctl_data& data);
    std::vector<std::string> log;  // "rd 0x01 0x02 = 0x796d", "wr 0x01 0x00 0x1140", ...

private:
    struct Fault {
        int err;
        int times;
        Access which;
        int skip;
    };
    std::map<std::uint8_t, Fault> faults_;
    std::map<std::uint8_t, std::uint16_t> latched_;
};

// A family 2 chip behind a PCI function. BAR0 is one flat space of registers and internal
// memory (internal-memory address A is BAR0 offset A) whose first 256 bytes mirror the PCI
// configuration space; BAR2 is the second memory window. A function that does not decode
// memory (memory space disabled, or not in D0) reads all ones and drops writes.
class Chip {
public:
    Chip(PciFunction& fn, std::uint64_t bar0_size, std::uint64_t bar2_size);
    PciFunction& function() { return fn_; }
    const PciFunction& function() const { return fn_; }
    // BAR 0's words: the chip's, which the functions of a multi-function chip share, except the
    // words a function owns alone (own_word).
    RegisterFile& regs() { return *regs_; }
    RegisterFile& bar2() { return bar2_; }
    Phy& phy() { return phy_; }

    std::uint32_t reg(std::uint32_t offset) const { return file_of(offset).get(offset); }
    void set_reg(std::uint32_t offset, std::uint32_t value) { file_of(offset).set(offset, value); }

    // Another function of the same chip: from now on this function's BAR 0 shows the words of
    // first's (same size), its own words apart.
    void share_registers(Chip& first);
    // The word at offset of BAR 0 is this function's own (an identity register): its value,
    // hooks and faults are not shared.
    void own_word(std::uint64_t offset);
    // The register file that holds the word at offset of BAR 0.
    RegisterFile& file_of(std::uint64_t offset);
    const RegisterFile& file_of(std::uint64_t offset) const;

    // Device access at an offset of BAR 0 or 2, as a bus master would see it: false when the
    // access was faulted or the function does not decode memory.
    bool bar_read32(int bar, std::uint64_t offset, std::uint32_t& value);
    bool bar_write32(int bar, std::uint64_t offset, std::uint32_t value);
    // A register or internal-memory access that the chip's own driver makes for a request, on
    // BAR 0: 0, or the errno the driver reports (the word's injected fault; EINVAL outside the
    // BAR). A function that does not decode memory reads all ones and drops writes, as the bus
    // answers the driver.
    int driver_read32(std::uint64_t offset, std::uint32_t& value);
    int driver_write32(std::uint64_t offset, std::uint32_t value);

    static constexpr std::uint32_t kConfigMirrorSize = 0x100;

    // What the chip does when its driver suspends (true) or resumes (false) it, as its model
    // sets it up; the driver tells the chip.
    void on_driver_cycle(std::function<void(bool suspended)> listener) {
        cycle_listeners_.push_back(std::move(listener));
    }
    void driver_cycled(bool suspended) {
        for (auto& listener : cycle_listeners_) listener(suspended);
    }

private:
    PciFunction& fn_;
    std::shared_ptr<RegisterFile> regs_;
    RegisterFile own_;
    std::set<std::uint64_t> own_words_;
    RegisterFile bar2_;
    Phy phy_;
    std::vector<std::function<void(bool)>> cycle_listeners_;
};

// The machine's devices and physical address space.
class Hardware {
public:
    explicit Hardware(Machine& machine) : machine_(machine) {}
    Hardware(const Hardware&) = delete;
    Hardware& operator=(const Hardware&) = delete;
    Machine& machine() { return machine_; }

    PciFunction& add_function(PciLocation loc, std::size_t config_size = 256);
    PciFunction* find_function(const PciLocation& loc);
    // A chip behind the function. BARs 0 and 2 that are not set yet get sizes bar0_size and
    // bar2_size (64-bit, non-prefetchable) at free addresses below 4 GiB.
    static constexpr std::uint64_t kDefaultBar0Size = 0x200000;
    static constexpr std::uint64_t kDefaultBar2Size = 0x10000;
    Chip& add_chip(PciFunction& fn, std::uint64_t bar0_size = kDefaultBar0Size,
                   std::uint64_t bar2_size = kDefaultBar2Size);
    Chip* chip_at(const PciLocation& loc);

    // PHYs by interface name; MII requests on that interface reach it.
    void attach_phy(const std::string& interface, Phy& phy);  // e.g. a chip's own PHY
    Phy& add_phy(const std::string& interface);               // a PHY of its own
    Phy* phy_for(const std::string& interface);
    // An MII request that the network stack passes on for an interface, answered by its PHY
    // as the driver would: EPERM without privileges (the kernel wants CAP_NET_ADMIN first),
    // EOPNOTSUPP with no PHY, EAGAIN while the interface is down. 0, or the errno of a failure.
    int mii(const std::string& interface, bool up, unsigned long request, struct ifreq& r);

    // A region of physical memory that is not a chip BAR (BIOS area, firmware tables): bytes
    // that a window can read, and write when the region is writable. Unset bytes are zero.
    struct Region {
        std::string name;
        std::uint64_t base;
        std::vector<std::uint8_t> bytes;
        bool writable;
    };
    Region& add_region(std::string name, std::uint64_t base, std::uint64_t size,
                       bool writable = false);
    void fill(std::uint64_t phys, const std::vector<std::uint8_t>& bytes);  // into a region

    // The process's privileges: without them /dev/mem cannot be opened, configuration files
    // read only their first 64 bytes and MII writes are refused.
    void set_privileged(bool privileged);
    bool privileged() const { return privileged_; }

    // The page size the kernel maps physical memory in (4 KiB unless a test sets another power
    // of two, as a host with 64 KiB pages has): a window must start on a page.
    std::uint64_t page_size() const { return page_size_; }
    void set_page_size(std::uint64_t bytes) { page_size_ = bytes; }

    // Physical accesses, routed to the chip BAR or region that holds the address. An address
    // that nothing holds reads all ones and takes no write.
    bool covered(std::uint64_t phys, std::uint64_t length) const;
    std::uint32_t read(std::uint64_t phys, int width);
    void write(std::uint64_t phys, int width, std::uint32_t value);

    // /dev/mem descriptors and mappings that the library holds.
    void note_devmem(int fd, int flags) { devmem_[fd] = flags; }
    bool is_devmem(int fd) const { return devmem_.count(fd) != 0; }
    int devmem_flags(int fd) const { return devmem_.at(fd); }
    void note_devmem_closed(int fd) { devmem_.erase(fd); }
    int open_devmem() const { return static_cast<int>(devmem_.size()); }
    void note_mapping(const void* w) { mappings_.insert(w); }
    bool note_unmapping(const void* w) { return mappings_.erase(w) != 0; }
    bool is_mapped(const void* w) const { return mappings_.count(w) != 0; }
    int open_mappings() const { return static_cast<int>(mappings_.size()); }

    // Brings every published file of the functions in line with their state.
    void publish();
    // While a hold lives, changes of the functions are published once, when the last hold ends
    // (a builder's settings of one function make one change).
    void hold_publishing() { ++publish_holds_; }
    void release_publishing();

    // A free window of physical addresses for a BAR of that size (a power of two), aligned to it.
    std::uint64_t allocate_mmio(std::uint64_t size);

private:
    friend class PciFunction;
    void publish(const PciFunction& fn);  // a change of one function: its files and the list
    void publish_files(const PciFunction& fn);
    void publish_devices();  // /proc/bus/pci/devices
    Region* region_at(std::uint64_t phys);
    bool chip_at_phys(std::uint64_t phys, Chip*& chip, int& bar, std::uint64_t& offset);

    Machine& machine_;
    std::deque<std::unique_ptr<PciFunction>> functions_;
    std::deque<std::unique_ptr<Chip>> chips_;
    std::map<std::string, Phy*> phys_;
    std::map<std::string, Phy> own_phys_;
    std::deque<Region> regions_;
    std::map<int, int> devmem_;
    std::set<const void*> mappings_;
    std::uint64_t next_mmio_ = 0xE0000000ull;
    int publish_holds_ = 0;
    bool publish_pending_ = false;
    bool privileged_ = true;
    std::uint64_t page_size_ = 4096;
};

}  // namespace sim
