// The drivers' side of the adapter requests: NVRAM behind the ethtool EEPROM requests, the
// permanent address and the legacy driver's private request.
#include "sim/driver.h"

#include <linux/ethtool.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "sim/machine.h"
#include "sim/net.h"

namespace sim {

namespace {

// For mistakes in a test's setup, which stop the process. Failures that a driver would answer are
// returned as errno values instead.
[[noreturn]] void Die(const std::string& why) {
    std::cerr << "sim: " << why << "\n";
    std::abort();
}

std::string Hex(std::uint64_t v) {
    char b[32];
    std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
    return b;
}

std::string Word(std::uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08x", v);
    return b;
}

// How a failure shows in the trace.
std::string ErrName(int err) {
    switch (err) {
        case EPERM: return "EPERM";
        case EIO: return "EIO";
        case EFAULT: return "EFAULT";
        case EBUSY: return "EBUSY";
        case EINVAL: return "EINVAL";
        case EAGAIN: return "EAGAIN";
        case ENODEV: return "ENODEV";
        case EOPNOTSUPP: return "EOPNOTSUPP";
        case ETIMEDOUT: return "ETIMEDOUT";
        // Codes without a name keep their number, so 525 shows as "errno 525".
        default: return "errno " + std::to_string(err);
    }
}

constexpr int kEtoosmall = 525;  // the kernel's ETOOSMALL, as user space receives it
constexpr std::uint32_t kBootstrapWriteMagic = 0x669955AA;  // what kr3, vfx2 and vfx2x want
constexpr unsigned long kPrivateRequest = 0x89F7;  // SIOCDEVPRIVATE + 7
constexpr unsigned long kLldpRequest = 0x89F1;     // the family 5 driver's LLDP parameters
constexpr unsigned long kDcbxRequest = 0x89F2;     // ... and DCBX parameters

// Fields of the private request block inside the interface request.
constexpr std::size_t kCommandAt = 16;
// Byte offsets from the start of the ifreq, whose interface name fills the first 16 bytes. The
// argument and the value are 32-bit words, and the loopback test splits the argument into single
// bytes.
constexpr std::size_t kArgumentAt = 24;
constexpr std::size_t kValueAt = 28;

// The copy avoids an unaligned or wrongly typed access to the request block; the word is in host
// byte order.
std::uint32_t GetU32(const ifreq& r, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, reinterpret_cast<const char*>(&r) + at, sizeof v);
    return v;
}

void PutU32(ifreq& r, std::size_t at, std::uint32_t v) {
    std::memcpy(reinterpret_cast<char*>(&r) + at, &v, sizeof v);
}

std::uint8_t GetU8(const ifreq& r, std::size_t at) {
    return reinterpret_cast<const std::uint8_t*>(&r)[at];
}

// Strap codes of the chip classes: for each kind the code a board would strap, or -1 when the
// class cannot have the kind. From the chips' NVRAM strap tables.
struct StrapCodes {
    int eeprom;
    int flash;     // not buffered
    int buffered;  // 264-byte pages
    // The default lets the rows of CodesOf name three codes and leave the class without this kind.
    int otp = -1;
};

// The bits from 12 up choose the class and bits 8 to 11 the stepping: 0x8336100 is class 0x8336 at
// stepping 1 and gets {13, 0, 4}.
StrapCodes CodesOf(std::uint32_t chip_rev_id) {
    const std::uint32_t asic = chip_rev_id >> 12;
    const std::uint32_t stepping = (chip_rev_id >> 8) & 0xF;
    switch (asic) {
        case 0x0:
        case 0x7:
        case 0xC: return {0, -1, -1};    // EEPROM only
        case 0x8395: return {-1, 0, 4};  // always flash
        case 0x5:
        case 0x8:
        case 0x9: return {-1, 0, 11};  // always flash; buffered by the 4-bit code
        case 0x8336:
            if (stepping == 1) return {13, 0, 4};
            if (stepping == 0) return {6, 8, 4};
            return {0, 2, 38};  // by bit 0; buffered by the Zorvan codes
        case 0x8371:
        case 0x8365: return {10, 2, 6};
        case 0x8305: return {2, 8, 4};
        case 0x83697:
        case 0x83664: return {8, 24, 16};
        case 0x6: return {0, 2, -1};
        case 0xA: return {8, 6, 3};
        case 0xB:
        case 0x8359:
        case 0x8381:
        case 0x8302: return {8, 2, 3};
        case 0x83686: return {8, 2, 3, 0};
        default: return {0, 2, -1};  // register bit 0: flash when set
    }
}

// Added to the strap of buffered flash only, on top of the bits that StrapBits spreads; it takes
// up bits 28 to 30, which no strap code reaches.
constexpr std::uint32_t kPageSize264 = 5u << 28;

}  // namespace

// The code's bits are not in order in the register: bits 0 and 1 trade places, 2 and 3 go to 24
// and 25, and 4 and 5 go to 22 and 23. Code 6 gives 0x01000001 and code 38 gives 0x01800001.
std::uint32_t StrapBits(unsigned code) {
    std::uint32_t v = 0;
    if (code & 0x01) v |= 1u << 1;
    if (code & 0x02) v |= 1u << 0;
    if (code & 0x04) v |= 1u << 24;
    if (code & 0x08) v |= 1u << 25;
    if (code & 0x10) v |= 1u << 22;
    if (code & 0x20) v |= 1u << 23;
    return v;
}

// For example, buffered flash on 0x8305000 has code 4, which becomes 0x01000000 and, with the page
// size, 0x51000000.
std::uint32_t NvramStrap(std::uint32_t chip_rev_id, NvramKind kind) {
    const StrapCodes c = CodesOf(chip_rev_id);
    const int code = kind == NvramKind::Eeprom          ? c.eeprom
                     : kind == NvramKind::Flash         ? c.flash
                     : kind == NvramKind::BufferedFlash ? c.buffered
                                                        : c.otp;
    // This has to come before the cast below, which would turn -1 into a code with all bits set.
    if (code < 0) Die("the chip " + Hex(chip_rev_id) + " cannot be strapped for that NVRAM");
    const std::uint32_t v = StrapBits(static_cast<unsigned>(code));
    return kind == NvramKind::BufferedFlash ? v | kPageSize264 : v;
}

// ---- Nvram -----------------------------------------------------------------------------------

Nvram::Nvram(NvramKind kind, std::uint32_t size) : kind_(kind), bytes_(size, 0xFF) {}

std::vector<std::uint8_t> Nvram::read(std::uint32_t offset, std::size_t count) const {
    // The offset is tested first so that the subtraction cannot wrap, and no sum is formed that
    // could overflow. An empty read exactly at the end is allowed.
    if (offset > bytes_.size() || count > bytes_.size() - offset) Die("NVRAM read past its end");
    return {bytes_.begin() + offset, bytes_.begin() + offset + static_cast<std::ptrdiff_t>(count)};
}

// Puts contents in place directly: no fault applies and the request counters do not move, unlike
// write_chunk.
void Nvram::load(std::uint32_t offset, const std::vector<std::uint8_t>& bytes) {
    if (offset > bytes_.size() || bytes.size() > bytes_.size() - offset) {
        Die("NVRAM load past its end");
    }
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + offset);
}

// The fault hits any request whose range covers the offset, not just one that starts there, and is
// used up after the given number of hits.
void Nvram::fail_at(std::uint32_t offset, int err, int times, Access which) {
    faults_.push_back({offset, Effect::Fail, err, 0, times, which, std::nullopt});
}

// Without an offset or a request number the fault matches the next requests of the given access,
// wherever they go.
void Nvram::fail_next(int err, int times, Access which) {
    faults_.push_back({std::nullopt, Effect::Fail, err, 0, times, which, std::nullopt});
}

// The write is answered with success although nothing is stored, so only reading back shows the
// loss.
void Nvram::lose_write_at(std::uint32_t offset, int times) {
    faults_.push_back({offset, Effect::Lose, 0, 0, times, Access::Write, std::nullopt});
}

void Nvram::short_write_at(std::uint32_t offset, std::uint32_t kept, int times) {
    faults_.push_back({offset, Effect::Keep, 0, kept, times, Access::Write, std::nullopt});
}

// The number counts from the writes already seen, so 1 is the next one: after four writes, n = 2
// targets the sixth. With 0 the fault never strikes, as that request has passed.
void Nvram::fail_write_request(std::uint64_t n, int err) {
    faults_.push_back({std::nullopt, Effect::Fail, err, 0, 1, Access::Write, chunks_written_ + n});
}

void Nvram::lose_write_request(std::uint64_t n) {
    faults_.push_back({std::nullopt, Effect::Lose, 0, 0, 1, Access::Write, chunks_written_ + n});
}

void Nvram::short_write_request(std::uint64_t n, std::uint32_t kept) {
    faults_.push_back(
        {std::nullopt, Effect::Keep, 0, kept, 1, Access::Write, chunks_written_ + n});
}

// Stores all but the last byte of the request, whatever its length, where short_write_request
// keeps a fixed number of bytes.
void Nvram::clip_write_request(std::uint64_t n) {
    faults_.push_back({std::nullopt, Effect::Clip, 0, 0, 1, Access::Write, chunks_written_ + n});
}

// Returns the first fault in the order they were added that matches and has hits left, and uses up
// one hit. At most one fault applies to a request, so overlapping ones take effect one after
// another.
Nvram::Fault* Nvram::take(std::uint32_t offset, std::uint32_t length, Access access) {
    for (Fault& f : faults_) {
        if (f.times <= 0) continue;
        // Counted write requests: write_chunk has counted this one already.
        if (f.write_number && (access != Access::Write || *f.write_number != chunks_written_)) {
            continue;
        }
        if (f.which != Access::Both && f.which != access) continue;
        // True for an offset in the half-open range from offset to offset + length: a request for
        // 4 bytes at 0x100 meets faults at 0x100 to 0x103. Subtracting instead of adding keeps a
        // range near the top of 32 bits from wrapping.
        if (f.at && (*f.at < offset || *f.at - offset >= length)) continue;
        --f.times;
        return &f;
    }
    return nullptr;
}

// The range must already lie inside the NVRAM, as nothing is checked here; eeprom does that. On a
// fault the output buffer stays untouched. Reads meet only failing faults, since the others are
// set up for writes alone.
int Nvram::read_chunk(std::uint32_t offset, std::uint32_t length, std::uint8_t* out) {
    ++chunks_read_;
    if (const Fault* f = take(offset, length, Access::Read)) return f->err;
    std::memcpy(out, bytes_.data() + offset, length);
    return 0;
}

int Nvram::write_chunk(std::uint32_t offset, std::uint32_t length, const std::uint8_t* in,
                       std::string& note) {
    // Counted before take is called, because take compares a fault's request number with this
    // counter.
    ++chunks_written_;
    note.clear();
    std::uint32_t stored = length;
    if (const Fault* f = take(offset, length, Access::Write)) {
        if (f->effect == Effect::Fail) return f->err;
        // From here on the write reports success whatever was stored; the note puts the difference
        // in the trace. A clipped write needs a length of at least 1, which eeprom ensures by
        // refusing empty requests.
        stored = f->effect == Effect::Lose   ? 0
                 : f->effect == Effect::Clip ? length - 1
                                             : std::min(f->kept, length);
        note = f->effect == Effect::Lose ? "lost" : "kept " + Hex(stored);
    }
    std::memcpy(bytes_.data() + offset, in, stored);
    return 0;
}

// ---- Drivers ---------------------------------------------------------------------------------

Drivers::Drivers(Machine& machine) : machine_(machine) {
    // The callback keeps a pointer to this object, so it must live as long as the machine's clock
    // can call it.
    machine_.on_clock([this](std::uint64_t now) { clock(now); });
}

// Raises the links whose delay after an external loopback request has run out. The due time is
// dropped even if the interface is gone, and the network is published once for all changes.
void Drivers::clock(std::uint64_t now_us) {
    bool changed = false;
    for (auto& [name, p] : ports_) {
        if (!p.link_up_at || *p.link_up_at > now_us) continue;
        p.link_up_at.reset();
        if (Interface* i = machine_.net().find(name)) {
            i->ethtool.link_up = true;
            changed = true;
        }
    }
    if (changed) machine_.net().publish();
}

// The NVRAM is kept per package, not per function, so every port of a chip reaches the same bytes
// and a second call for another function of that package is an error.
Nvram& Drivers::add_nvram(const PciLocation& loc, NvramSetup setup) {
    auto& slot = nvrams_[package_of(loc)];
    if (slot != nullptr) Die("a chip with two NVRAMs");
    slot = std::make_unique<Nvram>(setup.kind, setup.size);
    std::optional<std::uint32_t> strap = setup.strap;
    // A strap given outright wins over one derived from the revision. With neither, the strap
    // registers are left alone.
    if (!strap && setup.chip_rev_id) strap = NvramStrap(*setup.chip_rev_id, setup.kind);
    if (strap) {
        // All functions of the package get the same strap; function numbers without a chip are
        // skipped.
        for (unsigned f = 0; f < 8; ++f) {
            PciLocation at = loc;
            at.function = static_cast<std::uint8_t>(f);
            if (Chip* chip = machine_.hardware().chip_at(at))
                chip->set_reg(kNvramStrapRegister, *strap);
        }
    }
    return *slot;
}

Nvram* Drivers::nvram_at(const PciLocation& loc) {
    auto it = nvrams_.find(package_of(loc));
    return it == nvrams_.end() ? nullptr : it->second.get();
}

// Null stands for an unknown interface, one without a usable PCI location, or a package without
// NVRAM.
Nvram* Drivers::nvram_of(const std::string& interface) {
    const Interface* iface = machine_.net().find(interface);
    if (iface == nullptr) return nullptr;
    auto loc = function_of(*iface);
    return loc ? nvram_at(*loc) : nullptr;
}

void Drivers::attach(const std::string& interface, const PciLocation& loc) {
    attached_[interface] = loc;
}

std::optional<PciLocation> Drivers::function_of(const Interface& iface) const {
    // A location set with attach takes precedence over the bus address that the driver reports.
    if (auto it = attached_.find(iface.name); it != attached_.end()) return it->second;
    unsigned domain = 0, bus = 0, device = 0, function = 0;
    char tail = 0;
    // The extra character catches trailing text: "0000:03:00.1" converts four items and is taken,
    // while "0000:03:00.1x" converts five and is refused.
    if (std::sscanf(iface.ethtool.bus_info.c_str(), "%x:%x:%x.%x%c", &domain, &bus, &device,
                    &function, &tail) != 4 ||
        bus > 0xFF || device > 0x1F || function > 7) {
        return std::nullopt;
    }
    return PciLocation{domain, static_cast<std::uint8_t>(bus), static_cast<std::uint8_t>(device),
                       static_cast<std::uint8_t>(function)};
}

// A port is created on first use and then kept, so the write magic follows the driver name the
// interface had at that moment.
DriverPort& Drivers::port(const std::string& interface) {
    auto it = ports_.find(interface);
    if (it != ports_.end()) return it->second;
    const Interface* iface = machine_.net().find(interface);
    if (iface == nullptr) Die("no interface " + interface + " for a driver port");
    DriverPort p;
    if (iface->ethtool.driver == "kr3" || iface->ethtool.driver == "vfx2x" ||
        iface->ethtool.driver == "vfx2") {
        p.write_magic = kBootstrapWriteMagic;
    }
    return ports_.emplace(interface, std::move(p)).first->second;
}

// Answers with a positive errno or 0. Requests turned away for lack of privilege, NVRAM or dump
// length leave no trace record; all later outcomes go through answer, which records them.
int Drivers::eeprom(const Interface& dev, std::uint32_t cmd, void* block) {
    if (!machine_.hardware().privileged()) return EPERM;
    const auto loc = function_of(dev);
    Nvram* nv = loc ? nvram_at(*loc) : nullptr;
    if (nv == nullptr || dev.ethtool.eedump_len == 0) return EOPNOTSUPP;

    ethtool_eeprom head;
    std::memcpy(&head, block, sizeof head);
    const bool write = cmd == ETHTOOL_SEEPROM;
    std::string detail = std::string(write ? "SEEPROM " : "GEEPROM ") + dev.name + " " +
                         Hex(head.offset) + " " + Hex(head.len);
    // This adds to the shared detail text, so it may be called only once per request.
    auto answer = [&](int err, const std::string& note = "") {
        if (err != 0) detail.append(" ").append(ErrName(err));
        if (!note.empty()) detail.append(" ").append(note);
        machine_.record("nvram", detail);
        return err;
    };
    // The ethtool core's checks.
    const std::uint64_t end = static_cast<std::uint64_t>(head.offset) + head.len;
    if (head.len == 0 || end > 0xFFFFFFFFull) return answer(EINVAL);
    if (end > dev.ethtool.eedump_len) return answer(EINVAL);
    // The driver's. The legacy driver reads what its NVRAM holds of a range that runs past its
    // end and answers success; the rest of the block comes back as the caller sent it (the
    // ethtool core hands the caller's bytes to the driver and back). The others refuse it.
    const bool legacy = dev.ethtool.driver == "vtc8311";
    if (end > nv->size() && (write || !legacy || head.offset >= nv->size())) {
        return answer(EINVAL);
    }
    if (loc) {
        const PciFunction* fn = machine_.hardware().find_function(*loc);
        // A function in a low-power state refuses both reads and writes, and no fault or request
        // count is used up.
        if (fn != nullptr && fn->power_state() != PowerState::D0) return answer(EAGAIN);
    }
    auto* data = static_cast<std::uint8_t*>(block) + sizeof head;
    // Only a legacy read that starts inside the NVRAM gets here. With 0x1000 bytes, a read of
    // 0x200 at 0xF00 fills the first 0x100 and leaves the rest of the caller's data as it came.
    if (!write && end > nv->size()) {
        const auto held = static_cast<std::uint32_t>(nv->size() - head.offset);
        return answer(nv->read_chunk(head.offset, held, data), "short " + Hex(held));
    }
    if (!write) return answer(nv->read_chunk(head.offset, head.len, data));
    const DriverPort& p = port(dev.name);
    // Without a configured magic any value is accepted. Reads returned earlier, so they are never
    // checked for it.
    if (p.write_magic && head.magic != *p.write_magic) return answer(EINVAL);
    std::string note;
    if (dev.ethtool.driver == "vfx2x") {
        // The family 5 driver takes each whole word of a request with its bytes in the reverse
        // of the order its reads return them; a last partial word goes in request order.
        std::vector<std::uint8_t> stored(data, data + head.len);
        // Works on a copy so that the caller's block keeps its order. Of 10 bytes, 0 to 3 and 4 to
        // 7 are each reversed and 8 and 9 stay in place.
        for (std::size_t i = 0; i + 4 <= stored.size(); i += 4) {
            std::reverse(stored.begin() + static_cast<std::ptrdiff_t>(i),
                         stored.begin() + static_cast<std::ptrdiff_t>(i + 4));
        }
        // answer takes the note by reference, so it sees the text that write_chunk puts there,
        // whichever argument is evaluated first.
        return answer(nv->write_chunk(head.offset, head.len, stored.data(), note), note);
    }
    const int err = nv->write_chunk(head.offset, head.len, data, note);
    return answer(err, note);
}

int Drivers::permanent_address(const Interface& dev, void* block) {
    ethtool_perm_addr head;
    std::memcpy(&head, block, sizeof head);
    const DriverPort& p = port(dev.name);
    const std::array<std::uint8_t, 6> mac = p.permanent_mac ? *p.permanent_mac : dev.mac;
    // On entry the size is the room the caller has; on success it becomes the 6 bytes returned.
    // With too little room the block is left unchanged.
    if (head.size < mac.size()) return kEtoosmall;
    head.size = static_cast<std::uint32_t>(mac.size());
    std::memcpy(block, &head, sizeof head);
    std::memcpy(static_cast<std::uint8_t*>(block) + sizeof head, mac.data(), mac.size());
    return 0;
}

void Drivers::publish_legacy_info(const std::string& interface,
                                  const std::vector<std::pair<std::string, std::string>>& counters,
                                  const std::string& extra) {
    const Interface* dev = machine_.net().find(interface);
    if (dev == nullptr) {
        std::cerr << "sim: no interface " << interface << "\n";
        std::abort();
    }
    char mac[32];
    std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", dev->mac[0], dev->mac[1],
                  dev->mac[2], dev->mac[3], dev->mac[4], dev->mac[5]);
    // The link line needs both the interface up and a link, while the state line follows the
    // interface flag alone. An interface that is down therefore shows its link as down too.
    const bool up = (dev->flags & IFF_UP) != 0;
    std::string text = "Description\tVantrel Fluxline Gigabit Ethernet\n";
    text += "Driver_Version\t" + dev->ethtool.version + "\n";
    text += std::string("Current_HWaddr\t") + mac + "\n";
    text += std::string("Link\t") + (up && dev->ethtool.link_up ? "up" : "down") + "\n";
    text += std::string("State\t") + (up ? "up" : "down") + "\n";
    // Counters appear in the order given, and the extra text follows as it is, so it must bring
    // its own line ends.
    for (const auto& [key, value] : counters) text += key + "\t" + value + "\n";
    text += extra;
    machine_.publish_file("/proc/net/nicinfo/" + interface + ".info", text);
}

int Drivers::private_request(const Interface& dev, unsigned long request, ifreq& r) {
    if (!machine_.hardware().privileged()) return EPERM;
    if (dev.ethtool.driver == "vfx2x" && (request == kLldpRequest || request == kDcbxRequest)) {
        return dcb_request(dev, request, r);
    }
    if (request != kPrivateRequest || dev.ethtool.driver != "vtc8311") return EOPNOTSUPP;
    DriverPort& p = port(dev.name);
    const std::uint32_t command = GetU32(r, kCommandAt);
    // Memory commands branch off before the trace record is made; they are counted in the port
    // instead.
    if (command == 10 || command == 11) return memory_command(dev, p, r);
    std::string detail;
    // Remembered so that the network is published again only when the command really changed the
    // state, not on a second suspend in a row.
    const bool suspended = p.suspended;
    int err = legacy_command(dev, p, r, detail);
    if (err != 0) detail.append(" ").append(ErrName(err));
    machine_.record("driver", detail);
    if (p.suspended != suspended) machine_.net().publish();  // its information file says so
    return err;
}

// The internal-memory commands: the chip's memory space, counted and not traced.
int Drivers::memory_command(const Interface& dev, DriverPort& p, ifreq& r) {
    const std::uint32_t cmd = GetU32(r, kCommandAt);
    // The entry holds the errno and how many times it is still to be given. An injected failure
    // returns before the chip is looked up and is not counted as a read or write.
    if (auto it = p.command_faults.find(cmd);
        it != p.command_faults.end() && it->second.second > 0) {
        --it->second.second;
        return it->second.first;
    }
    Chip* chip = nullptr;
    if (auto loc = function_of(dev)) chip = machine_.hardware().chip_at(*loc);
    if (chip == nullptr) return EIO;
    const std::uint32_t address = GetU32(r, kArgumentAt);
    if (cmd == 11) {
        // Counted before the access, so accesses that the chip itself refuses are included.
        ++p.memory_writes;
        return chip->driver_mem_write32(address, GetU32(r, kValueAt));
    }
    ++p.memory_reads;
    std::uint32_t v = 0;
    // The value word of the request is written only after a successful read.
    if (int err = chip->driver_mem_read32(address, v); err != 0) return err;
    PutU32(r, kValueAt, v);
    return 0;
}

int Drivers::dcb_request(const Interface& dev, unsigned long request, ifreq& r) {
    DriverPort& p = port(dev.name);
    const bool lldp = request == kLldpRequest;
    std::string detail = std::string(lldp ? "GIOLLDPPARAM " : "GIODCBXPARAM ") + dev.name;
    if (r.ifr_data == nullptr) {
        machine_.record("driver", detail + " EFAULT");
        return EFAULT;
    }
    std::uint32_t word0;
    // The caller's first word is its version number; it is kept in the port, where a test can look
    // at it.
    std::memcpy(&word0, r.ifr_data, sizeof word0);
    (lldp ? p.lldp_word0 : p.dcbx_word0) = word0;
    machine_.record("driver", detail + " version " + std::to_string(word0));
    // The driver copies its whole answer back into the caller's buffer.
    std::uint32_t* answer = lldp ? p.lldp.data() : p.dcbx.data();
    const std::size_t words = lldp ? p.lldp.size() : p.dcbx.size();
    // Copying starts at the second word, so the caller's version word stays as sent. The buffer
    // must have room for the whole block, since its size is not passed along and cannot be
    // checked.
    std::memcpy(r.ifr_data + 4, answer + 1, 4 * (words - 1));
    return 0;
}

// Works in two passes: the first switch only describes the command for the trace, the second
// carries it out. That way a command that an injected fault stops is still recorded in full, with
// no state changed.
int Drivers::legacy_command(const Interface& dev, DriverPort& p, ifreq& r, std::string& detail) {
    const std::uint32_t cmd = GetU32(r, kCommandAt);
    const std::uint32_t arg = GetU32(r, kArgumentAt);
    const std::uint32_t value = GetU32(r, kValueAt);
    const std::string& name = dev.name;
    // Gives 0 when no fault is set or its count has run out; otherwise uses up one and returns its
    // errno.
    auto fault = [&]() {
        auto it = p.command_faults.find(cmd);
        if (it == p.command_faults.end() || it->second.second <= 0) return 0;
        --it->second.second;
        return it->second.first;
    };
    // May stay null: suspend, resume and the loopback commands work without a chip, while register
    // access answers EIO.
    Chip* chip = nullptr;
    if (auto loc = function_of(dev)) chip = machine_.hardware().chip_at(*loc);

    switch (cmd) {
        case 6: detail = "SUSPEND " + name; break;
        case 7: detail = "RESUME " + name; break;
        case 8: detail = "REG_RD " + name + " " + Hex(arg); break;
        case 9: detail = "REG_WR " + name + " " + Hex(arg) + " " + Word(value); break;
        case 12: detail = "MAC_LOOPBACK_ON " + name; break;
        case 13: detail = "MAC_LOOPBACK_OFF " + name; break;
        case 14: detail = "PHY_LOOPBACK_ON " + name; break;
        case 15: detail = "PHY_LOOPBACK_OFF " + name; break;
        case 16: detail = "INTERRUPT_TEST " + name; break;
        case 20: detail = "EXT_LOOPBACK_ON " + name + " " + std::to_string(arg); break;
        case 21: detail = "EXT_LOOPBACK_OFF " + name; break;
        case 37:
            detail = "LOOPBACK_TEST " + name + " " + std::to_string(GetU8(r, kArgumentAt)) + " " +
                     std::to_string(GetU8(r, kArgumentAt + 1));
            break;
        // Unknown commands leave here, before the fault check, so they do not use up an injected
        // fault.
        default: detail = "CMD_" + std::to_string(cmd) + " " + name; return EINVAL;
    }
    // Commands without arguments show a word that came with them anyway.
    const bool takes_argument = cmd == 8 || cmd == 9 || cmd == 16 || cmd == 20 || cmd == 37;
    if (!takes_argument && arg != 0) detail += " arg " + Hex(arg);
    if (int err = fault(); err != 0) return err;

    switch (cmd) {
        case 6:
        case 7:
            p.suspended = cmd == 6;
            if (chip != nullptr) chip->driver_cycled(p.suspended);
            return 0;
        case 8: {
            if (chip == nullptr) return EIO;
            std::uint32_t v = 0;
            if (int err = chip->driver_read32(arg, v); err != 0) return err;
            PutU32(r, kValueAt, v);
            detail += " = " + Word(v);
            return 0;
        }
        case 9:
            if (chip == nullptr) return EIO;
            return chip->driver_write32(arg, value);
        case 12: p.mac_loopback = true; return 0;
        case 13: p.mac_loopback = false; return 0;
        case 14: p.phy_loopback = true; return 0;
        case 15: p.phy_loopback = false; return 0;
        case 16:
            // The result replaces the argument word, not the value word that register reads use.
            PutU32(r, kArgumentAt, p.interrupt_test_result);
            detail += " = " + std::to_string(p.interrupt_test_result);
            return 0;
        case 20: {
            // Speeds are in Mb/s; any other value is refused before the link or the port's state
            // is touched.
            if (arg != 10 && arg != 100 && arg != 1000) return EINVAL;
            Interface* i = machine_.net().find(name);
            // The link state is saved only when loopback is first turned on. After 1000 and then
            // 100, a second save would store the link already forced down, and turning loopback
            // off could not bring the earlier state back.
            if (p.external_loopback_speed == 0 && i != nullptr) {
                p.link_before_external = i->ethtool.link_up;
            }
            p.external_loopback_speed = arg;
            p.link_up_at.reset();
            if (i != nullptr) {
                i->ethtool.link_up = false;  // the link renegotiates through the plug
                // With no delay set, the link stays down until loopback is turned off. Otherwise
                // clock raises it once the virtual time is reached.
                if (p.external_link_after_us) {
                    p.link_up_at = machine_.now_us() + *p.external_link_after_us;
                }
                machine_.net().publish();
            }
            return 0;
        }
        case 21:
            // Turning loopback off when it was not on leaves the link alone, because no saved
            // state belongs to it.
            if (p.external_loopback_speed != 0) {
                // A pending link-up must go as well, or clock would later raise a link that was
                // down before the test.
                p.link_up_at.reset();
                if (Interface* i = machine_.net().find(name)) {
                    i->ethtool.link_up = p.link_before_external;
                    machine_.net().publish();
                }
            }
            p.external_loopback_speed = 0;
            return 0;
        case 37: {
            const unsigned type = GetU8(r, kArgumentAt);
            const unsigned speed = GetU8(r, kArgumentAt + 1);
            // Types 1 and 2 take speed 0 only, and type 4 takes speeds 1 to 3. So 4 with 0, or 1
            // with 2, is an invalid request and not a failed test.
            const bool valid =
                ((type == 1 || type == 2) && speed == 0) || (type == 4 && speed >= 1 && speed <= 3);
            if (!valid) return EINVAL;
            // An entry for this very type and speed overrides the port's general result, even when
            // the entry is 0.
            if (auto it = p.loopback_test_errors.find({type, speed});
                it != p.loopback_test_errors.end()) {
                return it->second;
            }
            return p.loopback_test_error;
        }
        default: return EINVAL;
    }
}

}  // namespace sim
