// The simulated hardware: PCI functions, chips, PHYs and the physical address space.
#include "sim/chip.h"

#include <linux/sockios.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "sim/machine.h"

namespace sim {

namespace {

constexpr std::size_t kHeaderSize = 0x40;
// publish_files cuts the configuration space to this length when the machine is not privileged, as
// Linux does for readers without the needed capability.
constexpr std::size_t kUnprivilegedConfigBytes = 64;
constexpr std::uint8_t kStatusCapList = 0x10;  // status register bit 4 (in byte 0x06)
constexpr std::uint8_t kCapPointer = 0x34;
constexpr std::uint8_t kPmCapOffset = 0x48;
constexpr std::uint16_t kPmCapabilities = 0xC803;  // PM 1.2, PME from D3hot and D3cold
constexpr std::uint16_t kPmcsrStateMask = 0x0003;
constexpr std::uint16_t kPmcsrPmeEnable = 0x0100;
constexpr std::uint16_t kCommandMemory = 0x0002;
constexpr std::uint16_t kCommandMaster = 0x0004;

// Kernel resource flags of a memory BAR (IORESOURCE_*), as the sysfs resource file shows them.
constexpr std::uint64_t kResMem = 0x200;
constexpr std::uint64_t kResPrefetch = 0x2000;
constexpr std::uint64_t kResReadonly = 0x4000;
constexpr std::uint64_t kResSizealign = 0x40000;
constexpr std::uint64_t kResMem64 = 0x100000;
constexpr int kSysfsResourceLines = 13;  // six BARs, the ROM and six SR-IOV BARs

// Type bits as they stand in the low end of a memory BAR. The configuration dword, the sysfs flags
// and the /proc line all take them from here, so the three views agree.
std::uint32_t BarLowBits(const Bar& b) {
    return (b.is_64bit ? 0x4u : 0x0u) | (b.prefetchable ? 0x8u : 0x0u);
}

// The format has to contain exactly three long long conversions. A resource line comes to 57
// characters, well within the buffer.
std::string Format(const char* fmt, unsigned long long a, unsigned long long b,
                   unsigned long long c) {
    char buf[96];
    std::snprintf(buf, sizeof buf, fmt, a, b, c);
    return buf;
}

}  // namespace

// ---- PciFunction -----------------------------------------------------------------------------

PciFunction::PciFunction(Hardware& hw, PciLocation loc, std::size_t config_size)
    : hw_(hw),
      loc_(loc),
      config_(config_size < 256 ? 256 : config_size, 0),
      writable_(config_.size(), 0) {
    // add_function sets published_ after construction, so these setters store values without
    // writing files. The offsets are in range because config_ has at least 256 bytes.
    set_config16(0x00, 0x1D5B);
    set_config16(0x02, 0x1381);
    // Memory decoding is on from the start; without this bit decodes_memory() would be false and
    // the BARs would answer nothing.
    set_config16(0x04, kCommandMemory | kCommandMaster);
    set_config8(0x06, kStatusCapList);
    set_config8(0x08, 0x10);
    set_config8(0x09, 0x00);
    set_config16(0x0A, 0x0200);  // Ethernet controller
    set_config8(0x0E, loc.function != 0 ? 0x80 : 0x00);
    set_config16(0x2C, 0x1D5B);
    set_config16(0x2E, 0x0001);
    set_config8(0x3D, 0x01);  // INTA
    irq_ = 16;
    set_config8(0x3C, 16);
    // In the standard header a device write reaches just the command register: its whole low byte
    // and bits 8 to 10. Identifiers, BARs and status keep their values.
    writable_[0x04] = 0xFF;
    writable_[0x05] = 0x07;
    // Everything behind the header starts out writable; add_capability takes that back for the
    // bytes it claims.
    for (std::size_t i = kHeaderSize; i < writable_.size(); ++i) writable_[i] = 0xFF;
    // The body follows the identifier and the next pointer, so its first two bytes are the
    // capabilities word at offset 2 and the next two the control and status word at offset 4.
    std::vector<std::uint8_t> pm(6, 0);
    pm[0] = kPmCapabilities & 0xFF;
    pm[1] = kPmCapabilities >> 8;
    add_capability(kPmCapOffset, kCapPowerManagement, pm);
    // These masks must come after add_capability, which clears the masks of the whole capability.
    // They let a device write change the power state and the PME enable bit, bit 8 of the word and
    // thus bit 0 of its second byte.
    writable_[kPmCapOffset + 4] = kPmcsrStateMask;
    writable_[kPmCapOffset + 5] = kPmcsrPmeEnable >> 8;
}

std::string PciFunction::name() const {
    char b[32];
    std::snprintf(b, sizeof b, "%04x:%02x:%02x.%u", loc_.domain, loc_.bus, loc_.device,
                  static_cast<unsigned>(loc_.function));
    return b;
}

std::string PciFunction::sysfs_dir() const { return "/sys/bus/pci/devices/" + name(); }

// Every function sits behind one root port of its domain, where the network stack puts the
// device entries of its interfaces too.
std::string PciFunction::device_dir() const {
    char b[64];
    std::snprintf(b, sizeof b, "/sys/devices/pci%04x:00/%04x:00:1c.0/", loc_.domain, loc_.domain);
    return b + name();
}

// The domain appears in the path only when it is not 0: 0000:03:00.1 becomes
// /proc/bus/pci/03/00.1, and the same function in domain 1 becomes /proc/bus/pci/0001:03/00.1.
std::string PciFunction::proc_file() const {
    char b[64];
    if (loc_.domain != 0) {
        std::snprintf(b, sizeof b, "/proc/bus/pci/%04x:%02x/%02x.%u", loc_.domain, loc_.bus,
                      loc_.device, static_cast<unsigned>(loc_.function));
    } else {
        std::snprintf(b, sizeof b, "/proc/bus/pci/%02x/%02x.%u", loc_.bus, loc_.device,
                      static_cast<unsigned>(loc_.function));
    }
    return b;
}

void PciFunction::set_ids(std::uint16_t vendor, std::uint16_t device) {
    set_config16(0x00, vendor);
    set_config16(0x02, device);
}

void PciFunction::set_subsystem(std::uint16_t vendor, std::uint16_t device) {
    set_config16(0x2C, vendor);
    set_config16(0x2E, device);
}

void PciFunction::set_revision(std::uint8_t revision) { set_config8(0x08, revision); }

// The class code is 24 bits wide and starts at 0x09: 0x020000 puts 0x00 there and 0x0200 in the
// word at 0x0A. The revision at 0x08 stays as it was.
void PciFunction::set_class(std::uint32_t class_code) {
    set_config8(0x09, class_code & 0xFF);
    set_config16(0x0A, static_cast<std::uint16_t>(class_code >> 8));
}

// The full number is kept in irq_ because the configuration byte holds 8 bits: an IRQ of 300 would
// read 0x2C there, while the sysfs and /proc files still show it whole.
void PciFunction::set_irq(std::uint32_t irq) {
    irq_ = irq;
    set_config8(0x3C, static_cast<std::uint8_t>(irq));
}

// The driver name is not part of the configuration space, so no setter publishes it and changed()
// has to be called here.
void PciFunction::set_driver(std::string driver) {
    driver_ = std::move(driver);
    changed();
}

// Sets one memory window and its configuration dwords. A 64-bit BAR also takes the following slot
// for its upper address half, so index 5 cannot hold one.
void PciFunction::set_bar(int index, Bar bar) {
    if (index < 0 || index > 5 || (bar.is_64bit && index == 5)) {
        std::cerr << "sim: BAR " << index << " cannot be set\n";
        std::abort();
    }
    auto i = static_cast<std::size_t>(index);
    // Stored before the configuration writes, because those publish and resource_text() reads
    // bars_. In the other order the files would keep the old window.
    bars_[i] = bar;
    std::size_t at = 0x10 + 4 * i;
    // The low four address bits make way for the type bits: a 64-bit window at 0xE0200000 reads
    // 0xE0200004. A size of 0 clears the dword, as for an absent BAR.
    std::uint32_t low =
        bar.size == 0 ? 0 : (static_cast<std::uint32_t>(bar.address) & ~0xFu) | BarLowBits(bar);
    set_config32(at, low);
    if (bar.is_64bit) {
        // The upper slot must not keep an older window of its own, or the files would list it
        // beside the 64-bit one.
        bars_[i + 1] = Bar{};
        set_config32(at + 4, bar.size == 0 ? 0 : static_cast<std::uint32_t>(bar.address >> 32));
    }
}

void PciFunction::set_rom(std::uint64_t address, std::uint64_t size) {
    rom_address_ = address;
    rom_size_ = size;
    // The address field begins at bit 11. The bits below it, including the enable bit 0, are left
    // clear.
    set_config32(0x30, size == 0 ? 0 : static_cast<std::uint32_t>(address) & ~0x7FFu);
}

// Writes a capability and hangs it on the end of the chain. It has to lie between the header and
// byte 256, since the chain's pointers are single bytes. The answer is the offset given.
std::uint8_t PciFunction::add_capability(std::uint8_t offset, std::uint8_t id,
                                         std::vector<std::uint8_t> body) {
    if (offset < kHeaderSize || offset + 2 + body.size() > 256) {
        std::cerr << "sim: capability does not fit at " << static_cast<int>(offset) << "\n";
        std::abort();
    }
    config_[offset] = id;
    config_[offset + 1] = 0;
    std::copy(body.begin(), body.end(), config_.begin() + offset + 2);
    // A new capability is read-only to device writes. A caller that needs writable bits sets the
    // masks afterwards, as the constructor does for power management.
    for (std::size_t i = 0; i < 2 + body.size(); ++i) writable_[offset + i] = 0;
    // Append: the last capability of the chain points to the new one.
    std::size_t link = kCapPointer;
    // link is the position of a pointer, not its value. With one capability at 0x48, byte 0x34
    // holds 0x48, so link moves to 0x49, finds 0 there and the new offset is stored in it. The
    // limit of 48 ends the walk if the chain loops.
    for (int n = 0; n < 48 && config_[link] != 0; ++n) {
        link = static_cast<std::size_t>(config_[link]) + 1;
    }
    config_[link] = offset;
    config_[0x06] |= kStatusCapList;
    changed();
    return offset;
}

// Answers the offset of the first match, or 0 for none, which cannot be mistaken for a capability
// because those start behind the header. The step limit guards against a chain that loops.
std::uint8_t PciFunction::find_capability(std::uint8_t id) const {
    std::uint8_t p = config_[kCapPointer];
    for (int n = 0; n < 48 && p != 0; ++n) {
        if (config_[p] == id) return p;
        p = config_[static_cast<std::size_t>(p) + 1];
    }
    return 0;
}

PowerState PciFunction::power_state() const {
    std::uint8_t pm = find_capability(kCapPowerManagement);
    // A function without the capability counts as fully on, so it keeps decoding memory.
    if (pm == 0) return PowerState::D0;
    return static_cast<PowerState>(config16(pm + 4u) & kPmcsrStateMask);
}

void PciFunction::set_power_state(PowerState state) {
    std::uint8_t pm = find_capability(kCapPowerManagement);
    if (pm == 0) {
        std::cerr << "sim: " << name() << " has no power-management capability\n";
        std::abort();
    }
    std::uint16_t csr = config16(pm + 4u);
    // Replaces the two state bits and keeps the others, such as PME enable. Leaving D0 makes
    // decodes_memory() false, which cuts off the chip's BARs.
    csr = static_cast<std::uint16_t>((csr & ~kPmcsrStateMask) | static_cast<std::uint16_t>(state));
    set_config16(pm + 4u, csr);
}

// Past the end the answer is all ones. The wider reads are built from this one, so a word that
// straddles the end gets 0xFF in its missing byte.
std::uint8_t PciFunction::config8(std::size_t offset) const {
    return offset < config_.size() ? config_[offset] : 0xFF;
}

std::uint16_t PciFunction::config16(std::size_t offset) const {
    return static_cast<std::uint16_t>(config8(offset) | (config8(offset + 1) << 8));
}

std::uint32_t PciFunction::config32(std::size_t offset) const {
    return static_cast<std::uint32_t>(config16(offset)) |
           (static_cast<std::uint32_t>(config16(offset + 2)) << 16);
}

// The set_config functions ignore the writable masks: they are the test's way to set what a device
// write cannot. Offsets that do not fit are dropped without a word.
void PciFunction::set_config8(std::size_t offset, std::uint8_t value) {
    if (offset >= config_.size()) return;
    config_[offset] = value;
    changed();
}

void PciFunction::set_config16(std::size_t offset, std::uint16_t value) {
    if (offset + 2 > config_.size()) return;
    config_[offset] = value & 0xFF;
    config_[offset + 1] = static_cast<std::uint8_t>(value >> 8);
    changed();
}

void PciFunction::set_config32(std::size_t offset, std::uint32_t value) {
    if (offset + 4 > config_.size()) return;
    for (int i = 0; i < 4; ++i) config_[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    changed();
}

// A write as software on the machine makes it, filtered bit by bit. Writing 0xFFFFFFFF at 0x04
// turns a command register of 0x0006 into 0x07FF, while the status register above it keeps its
// value.
void PciFunction::device_write_config32(std::size_t offset, std::uint32_t value) {
    if (offset + 4 > config_.size()) return;
    for (int i = 0; i < 4; ++i) {
        std::uint8_t mask = writable_[offset + i];
        auto v = static_cast<std::uint8_t>(value >> (8 * i));
        config_[offset + i] = static_cast<std::uint8_t>((config_[offset + i] & ~mask) | (v & mask));
    }
    changed();
}

void PciFunction::set_writable(std::size_t offset, std::uint8_t mask) {
    if (offset < writable_.size()) writable_[offset] = mask;
}

// Both conditions gate the chip's BAR accesses: memory decoding enabled in the command register
// and the power state D0.
bool PciFunction::decodes_memory() const {
    return (config16(0x04) & kCommandMemory) != 0 && power_state() == PowerState::D0;
}

// While publishing is held, a change just leaves a mark, and release_publishing() writes the files
// once for the whole batch. Otherwise the files follow at once.
void PciFunction::changed() {
    if (!published_) return;
    if (hw_.publish_holds_ > 0) {
        hw_.publish_pending_ = true;
    } else {
        hw_.publish(*this);
    }
}

// Thirteen lines whatever is present; an absent window gives a line of zeros, which includes the
// slot behind a 64-bit BAR. End addresses are inclusive, hence the - 1.
std::string PciFunction::resource_text() const {
    std::string out;
    for (int i = 0; i < kSysfsResourceLines; ++i) {
        std::uint64_t start = 0, end = 0, flags = 0;
        if (i < 6 && bars_[static_cast<std::size_t>(i)].size != 0) {
            const Bar& b = bars_[static_cast<std::size_t>(i)];
            start = b.address;
            end = b.address + b.size - 1;
            flags = kResMem | kResSizealign | BarLowBits(b) | (b.is_64bit ? kResMem64 : 0) |
                    (b.prefetchable ? kResPrefetch : 0);
        } else if (i == 6 && rom_size_ != 0) {
            start = rom_address_;
            end = rom_address_ + rom_size_ - 1;
            flags = kResMem | kResReadonly | kResSizealign;
        }
        out += Format("0x%016llx 0x%016llx 0x%016llx\n", start, end, flags);
    }
    return out;
}

// One line of /proc/bus/pci/devices as the kernel writes it: location, identifiers and
// interrupt, the seven base addresses with their flag bits, the seven sizes, the driver.
std::string PciFunction::proc_devices_line() const {
    char b[64];
    // Device and function share a byte, so function 1 of device 0 on bus 3 starts the line with
    // 0301. The interrupt is printed in hexadecimal: IRQ 32 shows as 20.
    std::snprintf(b, sizeof b, "%02x%02x\t%04x%04x\t%x", loc_.bus,
                  static_cast<unsigned>((loc_.device << 3) | loc_.function), vendor_id(),
                  device_id(), irq_);
    std::string line = b;
    auto add = [&line](std::uint64_t v) {
        char f[24];
        std::snprintf(f, sizeof f, "\t%16llx", static_cast<unsigned long long>(v));
        line += f;
    };
    for (const Bar& bar : bars_) add(bar.size == 0 ? 0 : bar.address | BarLowBits(bar));
    add(rom_size_ == 0 ? 0 : rom_address_);
    for (const Bar& bar : bars_) add(bar.size);
    add(rom_size_);
    line += "\t" + driver_ + "\n";
    return line;
}

// ---- RegisterFile ----------------------------------------------------------------------------

std::uint32_t RegisterFile::get(std::uint64_t offset) const {
    // A word that was not set reads 0. Hooks, faults and access counts belong to the driver_
    // functions, so looking at a register this way disturbs nothing.
    auto it = words_.find(word(offset));
    return it == words_.end() ? 0 : it->second;
}

void RegisterFile::set(std::uint64_t offset, std::uint32_t value) { words_[word(offset)] = value; }

// Merges byte by byte into the stored words, little-endian: the byte for offset 5 goes into bits 8
// to 15 of the word at 4. Neighbouring bytes stay, so start and length need no alignment.
void RegisterFile::set_bytes(std::uint64_t offset, const std::vector<std::uint8_t>& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::uint64_t at = offset + i;
        std::uint32_t w = get(at);
        unsigned shift = 8 * static_cast<unsigned>(at & 3);
        w = (w & ~(0xFFu << shift)) | (static_cast<std::uint32_t>(bytes[i]) << shift);
        set(at, w);
    }
}

std::vector<std::uint8_t> RegisterFile::bytes(std::uint64_t offset, std::size_t count) const {
    std::vector<std::uint8_t> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t at = offset + i;
        out[i] = static_cast<std::uint8_t>(get(at) >> (8 * (at & 3)));
    }
    return out;
}

// One hook per word; setting another replaces it. It gets the stored value and its result is what
// the reader sees.
void RegisterFile::on_read(std::uint64_t offset, ReadHook hook) {
    read_hooks_[word(offset)] = std::move(hook);
}

void RegisterFile::on_write(std::uint64_t offset, WriteHook hook) {
    write_hooks_[word(offset)] = std::move(hook);
}

// The next times matching accesses fail with err. A second call for the same word replaces the
// first, including what was left of its count.
void RegisterFile::inject_fault(std::uint64_t offset, int err, int times, Access which) {
    faults_[word(offset)] = {err, times, which};
}

// Answers the error to report, or 0. An access of the other kind passes without using up the
// count, so a write fault survives the reads before it.
int RegisterFile::take_fault(std::uint64_t offset, Access access) {
    auto it = faults_.find(word(offset));
    if (it == faults_.end() || it->second.times <= 0) return 0;
    if (it->second.which != Access::Both && it->second.which != access) return 0;
    --it->second.times;
    return it->second.err;
}

// The form for accesses that have no error code: a fault turns into false and a value of all ones.
bool RegisterFile::read(std::uint64_t offset, std::uint32_t& value) {
    if (driver_read(offset, value) != 0) {
        value = 0xFFFFFFFFu;
        return false;
    }
    return true;
}

bool RegisterFile::write(std::uint64_t offset, std::uint32_t value) {
    return driver_write(offset, value) == 0;
}

int RegisterFile::driver_read(std::uint64_t offset, std::uint32_t& value) {
    std::uint64_t w = word(offset);
    ++reads_[w];
    // The access is counted before the fault is looked at, so reads() includes failed attempts. On
    // a fault the hook does not run and value is left alone.
    if (int err = take_fault(w, Access::Read); err != 0) return err;
    value = get(w);
    if (auto it = read_hooks_.find(w); it != read_hooks_.end()) {
        ReadHook hook = it->second;  // the hook may replace itself
        // The hook's result goes to the reader only; the stored word stays as it was.
        value = hook(value);
    }
    return 0;
}

int RegisterFile::driver_write(std::uint64_t offset, std::uint32_t value) {
    std::uint64_t w = word(offset);
    ++writes_[w];
    if (int err = take_fault(w, Access::Write); err != 0) return err;
    if (auto it = write_hooks_.find(w); it != write_hooks_.end()) {
        // The copy keeps the running hook alive if it installs another one for the same word.
        WriteHook hook = it->second;
        // The hook sees the old and the new value and decides what is stored, which lets a
        // register ignore bits or clear them. After a fault neither the hook nor the store
        // happens.
        value = hook(get(w), value);
    }
    set(w, value);
    return 0;
}

std::uint64_t RegisterFile::reads(std::uint64_t offset) const {
    auto it = reads_.find(word(offset));
    return it == reads_.end() ? 0 : it->second;
}

std::uint64_t RegisterFile::writes(std::uint64_t offset) const {
    auto it = writes_.find(word(offset));
    return it == writes_.end() ? 0 : it->second;
}

// ---- Phy -------------------------------------------------------------------------------------

// A gigabit copper PHY with its link up at 1000 Mb/s full duplex after autonegotiation.
Phy::Phy() {
    regs[MII_BMCR] = BMCR_ANENABLE | BMCR_FULLDPLX | BMCR_SPEED1000;
    // BMSR_LSTATUS (0x0004) and BMSR_ANEGCOMPLETE (0x0020) are both set, in keeping with the link
    // described above.
    regs[MII_BMSR] = 0x796D;
    regs[MII_PHYSID1] = 0x0362;
    regs[MII_PHYSID2] = 0x5E60;
    regs[MII_ADVERTISE] = 0x01E1;
    regs[MII_LPA] = 0xC1E1;
    regs[MII_EXPANSION] = 0x000F;
    // Both gigabit modes are advertised here, and the partner's bits in MII_STAT1000 offer both
    // too, so the best common mode is 1000 Mb/s full duplex.
    regs[MII_CTRL1000] = 0x0300;
    regs[MII_STAT1000] = 0x3C00;
    regs[MII_ESTATUS] = 0x3000;
}

// skip is the number of matching requests let through before the failures begin. With skip 2 and
// times 1, the third request fails and the fourth works again.
void Phy::inject_fault(std::uint8_t reg, int err, int times, Access which, int skip) {
    faults_[reg & 0x1F] = {err, times, which, skip};
}

// Serves one MII ioctl and answers 0 or a positive errno. Unknown requests are refused before
// faults are considered, and a request that fails leaves no line in the log.
int Phy::request(unsigned long request, struct mii_ioctl_data& data) {
    char line[64];
    // This request asks for the address and also reads the register, so it goes on through the
    // read path with the address filled in.
    if (request == SIOCGMIIPHY) data.phy_id = address;
    std::uint8_t reg = data.reg_num & 0x1F;
    bool is_write = request == SIOCSMIIREG;
    if (request != SIOCGMIIPHY && request != SIOCGMIIREG && !is_write) return EOPNOTSUPP;
    if (auto it = faults_.find(reg);
        it != faults_.end() && it->second.times > 0 &&
        (it->second.which == Access::Both ||
         it->second.which == (is_write ? Access::Write : Access::Read))) {
        if (it->second.skip > 0) {
            --it->second.skip;
        } else {
            --it->second.times;
            return it->second.err;
        }
    }
    // Another address on the bus has nobody behind it: reads give 0xFFFF, and writes are logged
    // but change nothing.
    bool here = (data.phy_id & 0x1F) == address;
    if (is_write) {
        std::snprintf(line, sizeof line, "wr 0x%02x 0x%02x 0x%04x", data.phy_id & 0x1F, reg,
                      data.val_in);
        if (here) {
            std::uint16_t v = data.val_in;
            if (reg == MII_BMCR) {
                // The reset bit is not stored, so a caller polling for the end of a reset sees it
                // on the first read: 0x9140 is kept as 0x1140.
                v &= static_cast<std::uint16_t>(~BMCR_RESET);  // the reset completes at once
            }
            regs[reg] = v;
        }
    } else {
        data.val_out = here ? regs[reg] : 0xFFFF;
        // A latched value is handed out once and then dropped, so the next read gives the current
        // register. Reads of other addresses leave it in place.
        if (auto it = latched_.find(reg); here && it != latched_.end()) {
            data.val_out = it->second;
            latched_.erase(it);
        }
        std::snprintf(line, sizeof line, "rd 0x%02x 0x%02x = 0x%04x", data.phy_id & 0x1F, reg,
                      data.val_out);
    }
    log.emplace_back(line);
    return 0;
}

// ---- Chip ------------------------------------------------------------------------------------

Chip::Chip(PciFunction& fn, std::uint64_t bar0_size, std::uint64_t bar2_size)
    : fn_(fn), regs_(std::make_shared<RegisterFile>(bar0_size)), own_(bar0_size), bar2_(bar2_size) {}

// Makes this chip use the first one's register file. What was set in its own file before is no
// longer reachable, so call this before filling registers. BAR 2 and the words named by own_word
// stay separate.
void Chip::share_registers(Chip& first) {
    // The range checks use the size of the shared file, so it has to match the BAR of both
    // functions.
    if (first.regs_->size() != regs_->size()) {
        std::cerr << "sim: functions of one chip with BARs of different sizes\n";
        std::abort();
    }
    regs_ = first.regs_;
}

// Keeps this word private to the function even when the registers are shared. A value stored
// earlier stays behind in the other file, as nothing is copied.
void Chip::own_word(std::uint64_t offset) { own_words_.insert(offset & ~std::uint64_t{3}); }

RegisterFile& Chip::file_of(std::uint64_t offset) {
    return own_words_.count(offset & ~std::uint64_t{3}) != 0 ? own_ : *regs_;
}

const RegisterFile& Chip::file_of(std::uint64_t offset) const {
    return own_words_.count(offset & ~std::uint64_t{3}) != 0 ? own_ : *regs_;
}

// A raw read through a mapped BAR. The value is preset to all ones, so a function that does not
// decode memory, or an offset out of range, reads as a missing device and the result is false.
bool Chip::bar_read32(int bar, std::uint64_t offset, std::uint32_t& value) {
    value = 0xFFFFFFFFu;
    if (!fn_.decodes_memory()) return false;
    if (bar == 2) return offset < bar2_.size() && bar2_.read(offset, value);
    if (offset >= regs_->size()) return false;
    // The start of BAR 0 mirrors the configuration space, so the value comes from there and not
    // from the register file. Faults set for these offsets still apply, but hooks and access
    // counts do not.
    if (offset < kConfigMirrorSize) {
        if (regs_->take_fault(offset, Access::Read) != 0) return false;
        value = fn_.config32(offset & ~std::uint64_t{3});
        return true;
    }
    return file_of(offset).read(offset, value);
}

bool Chip::bar_write32(int bar, std::uint64_t offset, std::uint32_t value) {
    if (!fn_.decodes_memory()) return false;
    if (bar == 2) return offset < bar2_.size() && bar2_.write(offset, value);
    if (offset >= regs_->size()) return false;
    if (offset < kConfigMirrorSize) {
        if (regs_->take_fault(offset, Access::Write) != 0) return false;
        // Going through the device write keeps the masks in force, so the mirror cannot change
        // read-only bytes such as the identifiers.
        fn_.device_write_config32(offset & ~std::uint64_t{3}, value);
        return true;
    }
    return file_of(offset).write(offset, value);
}

// The read as the driver offers it, with an errno. A function that is asleep gives all ones and
// success, since the bus reports no error; value is written on success alone.
int Chip::driver_read32(std::uint64_t offset, std::uint32_t& value) {
    if (offset >= regs_->size()) return EINVAL;
    std::uint32_t v = 0xFFFFFFFFu;
    if (fn_.decodes_memory()) {
        if (offset < kConfigMirrorSize) {
            if (int err = regs_->take_fault(offset, Access::Read); err != 0) return err;
            v = fn_.config32(offset & ~std::uint64_t{3});
        } else if (int err = file_of(offset).driver_read(offset, v); err != 0) {
            return err;
        }
    }
    value = v;
    return 0;
}

int Chip::driver_write32(std::uint64_t offset, std::uint32_t value) {
    if (offset >= regs_->size()) return EINVAL;
    // A write to a function that does not decode memory is lost, and the caller is not told.
    if (!fn_.decodes_memory()) return 0;
    if (offset < kConfigMirrorSize) {
        if (int err = regs_->take_fault(offset, Access::Write); err != 0) return err;
        fn_.device_write_config32(offset & ~std::uint64_t{3}, value);
        return 0;
    }
    return file_of(offset).driver_write(offset, value);
}

// ---- Hardware --------------------------------------------------------------------------------

PciFunction& Hardware::add_function(PciLocation loc, std::size_t config_size) {
    // The location is the key of the lookups here and of the file paths, so a second function
    // there could not be told apart.
    if (find_function(loc) != nullptr) {
        std::cerr << "sim: two PCI functions at one location\n";
        std::abort();
    }
    functions_.push_back(std::make_unique<PciFunction>(*this, loc, config_size));
    // The order by location is the order of /proc/bus/pci/devices. Sorting moves the pointers and
    // not the functions, so references held by chips stay valid.
    std::sort(functions_.begin(), functions_.end(),
              [](const auto& a, const auto& b) { return a->location() < b->location(); });
    // Sorting may have moved the new entry away from the end, so it is looked up again. Setting
    // published_ lets later changes reach the files.
    PciFunction& fn = *find_function(loc);
    fn.published_ = true;
    publish();
    return fn;
}

PciFunction* Hardware::find_function(const PciLocation& loc) {
    for (auto& f : functions_) {
        if (f->location() == loc) return f.get();
    }
    return nullptr;
}

// Rounds up to a multiple of size, which must be a power of two for the mask to work. With the
// next free address at 0xE0210000, a 2 MiB window goes to 0xE0400000, and the gap is not reused.
std::uint64_t Hardware::allocate_mmio(std::uint64_t size) {
    std::uint64_t at = (next_mmio_ + size - 1) & ~(size - 1);
    next_mmio_ = at + size;
    return at;
}

Chip& Hardware::add_chip(PciFunction& fn, std::uint64_t bar0_size, std::uint64_t bar2_size) {
    // A BAR that already has a size is kept, and the chip below is sized from it, so the size
    // arguments count just for BARs that are still empty.
    if (fn.bar(0).size == 0) fn.set_bar(0, Bar{allocate_mmio(bar0_size), bar0_size, true, false});
    if (fn.bar(2).size == 0) fn.set_bar(2, Bar{allocate_mmio(bar2_size), bar2_size, true, false});
    chips_.push_back(std::make_unique<Chip>(fn, fn.bar(0).size, fn.bar(2).size));
    return *chips_.back();
}

Chip* Hardware::chip_at(const PciLocation& loc) {
    for (auto& c : chips_) {
        if (c->function().location() == loc) return c.get();
    }
    return nullptr;
}

// Stores a pointer and no copy, so the PHY has to outlive its use here. A later call for the same
// interface replaces the entry.
void Hardware::attach_phy(const std::string& interface, Phy& phy) { phys_[interface] = &phy; }

// The PHY is owned here, unlike one passed to attach_phy. A second call for the same name answers
// the same object again with its registers as they are.
Phy& Hardware::add_phy(const std::string& interface) {
    Phy& phy = own_phys_[interface];
    phys_[interface] = &phy;
    return phy;
}

Phy* Hardware::phy_for(const std::string& interface) {
    auto it = phys_.find(interface);
    return it == phys_.end() ? nullptr : it->second;
}

// The order of the checks decides which error a caller sees: privilege first, then whether a PHY
// exists, then whether the interface is up.
int Hardware::mii(const std::string& interface, bool up, unsigned long request, struct ifreq& r) {
    if (!privileged_) return EPERM;  // checked before any driver sees the request
    Phy* phy = phy_for(interface);
    if (phy == nullptr) return EOPNOTSUPP;
    if (!up) return EAGAIN;
    mii_ioctl_data data;
    std::memcpy(&data, &r.ifr_ifru, sizeof data);
    int err = phy->request(request, data);
    // The answer is copied back on success alone, so a failed request leaves the caller's
    // structure as it was.
    if (err == 0) std::memcpy(&r.ifr_ifru, &data, sizeof data);
    return err;
}

Hardware::Region& Hardware::add_region(std::string name, std::uint64_t base, std::uint64_t size,
                                       bool writable) {
    regions_.push_back(Region{std::move(name), base, std::vector<std::uint8_t>(size, 0), writable});
    return regions_.back();
}

// Loads bytes as the test sees fit, past the read-only flag that write() obeys. It reaches regions
// but not chip BARs, and a run may cross from one region into the next.
void Hardware::fill(std::uint64_t phys, const std::vector<std::uint8_t>& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        Region* r = region_at(phys + i);
        if (r == nullptr) {
            std::cerr << "sim: fill outside every physical region\n";
            std::abort();
        }
        r->bytes[phys + i - r->base] = bytes[i];
    }
}

void Hardware::set_privileged(bool privileged) {
    privileged_ = privileged;
    // The length of the published configuration files depends on the privilege, so they have to be
    // written anew for all functions.
    publish();
}

Hardware::Region* Hardware::region_at(std::uint64_t phys) {
    for (Region& r : regions_) {
        // Comparing the distance from the base avoids an end address that could overflow. Where
        // regions overlap, the one added first is used.
        if (phys >= r.base && phys - r.base < r.bytes.size()) return &r;
    }
    return nullptr;
}

// Finds the BAR 0 or BAR 2 that holds the address and the offset inside it. The output arguments
// are not touched when the answer is false.
bool Hardware::chip_at_phys(std::uint64_t phys, Chip*& chip, int& bar, std::uint64_t& offset) {
    for (auto& c : chips_) {
        for (int b : {0, 2}) {
            const Bar& info = c->function().bar(b);
            if (info.size != 0 && phys >= info.address && phys - info.address < info.size) {
                chip = c.get();
                bar = b;
                offset = phys - info.address;
                return true;
            }
        }
    }
    return false;
}

// Whether every byte of the range belongs to a chip BAR or a region.
bool Hardware::covered(std::uint64_t phys, std::uint64_t length) const {
    // Walks the range by jumping to the end of whatever holds the current address. With regions at
    // 0xE0000 and 0xF0000 of 0x10000 bytes each, a range from 0xE8000 of the same length passes
    // through both. An empty range counts as covered.
    std::uint64_t at = phys;
    const std::uint64_t end = phys + length;
    while (at < end) {
        std::uint64_t next = at;
        for (const auto& c : chips_) {
            for (int b : {0, 2}) {
                const Bar& info = c->function().bar(b);
                if (info.size != 0 && at >= info.address && at - info.address < info.size) {
                    next = info.address + info.size;
                }
            }
        }
        for (const Region& r : regions_) {
            if (at >= r.base && at - r.base < r.bytes.size()) next = r.base + r.bytes.size();
        }
        // Nothing moved the position on, so this address belongs to no window and the range has a
        // hole.
        if (next == at) return false;
        at = next;
    }
    return true;
}

// A chip BAR takes precedence over a region at the same address. In regions the value is put
// together bytewise, and a byte that nothing backs reads 0xFF.
std::uint32_t Hardware::read(std::uint64_t phys, int width) {
    Chip* chip = nullptr;
    int bar = 0;
    std::uint64_t offset = 0;
    if (chip_at_phys(phys, chip, bar, offset)) {
        std::uint32_t word = 0;
        (void)chip->bar_read32(bar, offset & ~std::uint64_t{3}, word);
        unsigned shift = 8 * static_cast<unsigned>(offset & 3);
        // Width 4 is handled apart because shifting a 32-bit one by 32 is undefined. Registers are
        // read as whole words, so a byte at offset 1 is taken from bits 8 to 15.
        std::uint32_t mask = width == 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1);
        return (word >> shift) & mask;
    }
    std::uint32_t v = 0;
    for (int i = 0; i < width; ++i) {
        Region* r = region_at(phys + static_cast<unsigned>(i));
        std::uint8_t byte =
            r == nullptr ? 0xFF : r->bytes[phys + static_cast<unsigned>(i) - r->base];
        v |= static_cast<std::uint32_t>(byte) << (8 * i);
    }
    return v;
}

void Hardware::write(std::uint64_t phys, int width, std::uint32_t value) {
    Chip* chip = nullptr;
    int bar = 0;
    std::uint64_t offset = 0;
    if (chip_at_phys(phys, chip, bar, offset)) {
        std::uint64_t aligned = offset & ~std::uint64_t{3};
        if (width != 4 || aligned != offset) {
            // A narrow write changes its bytes of the stored word.
            RegisterFile& rf = bar == 2 ? chip->bar2() : chip->file_of(aligned);
            // The old word is fetched without counting a read or running a hook. For the mirrored
            // part of BAR 0 it has to come from the configuration space, as the register file does
            // not hold it.
            std::uint32_t old = aligned < Chip::kConfigMirrorSize && bar == 0
                                    ? chip->function().config32(aligned)
                                    : rf.get(aligned);
            unsigned shift = 8 * static_cast<unsigned>(offset & 3);
            std::uint32_t mask = (width == 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1)) << shift;
            // Writing the byte 0xAB at offset 6 shifts it by 16 bits and turns a stored 0x11223344
            // into 0x11AB3344. The register then sees one full-word write.
            value = (old & ~mask) | ((value << shift) & mask);
        }
        (void)chip->bar_write32(bar, aligned, value);
        return;
    }
    for (int i = 0; i < width; ++i) {
        Region* r = region_at(phys + static_cast<unsigned>(i));
        // Writes to read-only regions and to unbacked addresses vanish without an error, as they
        // do with firmware memory.
        if (r != nullptr && r->writable) {
            r->bytes[phys + static_cast<unsigned>(i) - r->base] =
                static_cast<std::uint8_t>(value >> (8 * i));
        }
    }
}

void Hardware::publish_files(const PciFunction& fn) {
    const std::string dir = fn.device_dir();
    // The link lies in /sys/bus/pci/devices, so three steps up lead to /sys; substr(4) removes
    // that prefix from the target.
    machine_.publish_symlink("../../.." + dir.substr(4), fn.sysfs_dir());
    char b[32];
    auto hex = [&b](const char* fmt, unsigned v) {
        std::snprintf(b, sizeof b, fmt, v);
        return std::string(b);
    };
    std::size_t readable = privileged_ ? fn.config_.size() : kUnprivilegedConfigBytes;
    std::string config(reinterpret_cast<const char*>(fn.config_.data()), readable);
    machine_.publish_file(dir + "/config", config);
    machine_.publish_file(dir + "/resource", fn.resource_text());
    machine_.publish_file(dir + "/vendor", hex("0x%04x\n", fn.vendor_id()));
    machine_.publish_file(dir + "/device", hex("0x%04x\n", fn.device_id()));
    machine_.publish_file(dir + "/subsystem_vendor", hex("0x%04x\n", fn.config16(0x2C)));
    machine_.publish_file(dir + "/subsystem_device", hex("0x%04x\n", fn.config16(0x2E)));
    // The dword at 0x08 has the revision in its low byte, so the shift leaves the 24-bit class:
    // 0x02000010 becomes 0x020000.
    machine_.publish_file(dir + "/class", hex("0x%06x\n", fn.config32(0x08) >> 8));
    machine_.publish_file(dir + "/revision", hex("0x%02x\n", fn.config8(0x08)));
    machine_.publish_file(dir + "/irq", hex("%u\n", fn.irq_));
    // Indexed by the two state bits that power_state() masks out, so the four names cover each
    // possible value.
    static const char* const kStates[] = {"D0", "D1", "D2", "D3hot"};
    machine_.publish_file(dir + "/power_state",
                          std::string(kStates[static_cast<int>(fn.power_state())]) + "\n");
    machine_.publish_file(fn.proc_file(), config);
}

// One file lists all functions, so a change to a single one still means rewriting the whole list.
void Hardware::publish_devices() {
    std::string devices;
    for (const auto& f : functions_) devices += f->proc_devices_line();
    machine_.publish_file("/proc/bus/pci/devices", devices);
}

void Hardware::publish(const PciFunction& fn) {
    publish_files(fn);
    publish_devices();
}

void Hardware::release_publishing() {
    // Holds can be nested: the last release publishes, and only if something changed meanwhile. A
    // release without a hold does nothing.
    if (publish_holds_ > 0 && --publish_holds_ == 0 && publish_pending_) {
        publish_pending_ = false;
        publish();
    }
}

void Hardware::publish() {
    // The list of all functions once, not once per function: adding a function stays linear.
    for (const auto& f : functions_) publish_files(*f);
    publish_devices();
}

}  // namespace sim
