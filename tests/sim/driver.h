// The drivers' side of the requests that reach an adapter: the NVRAM of each chip behind the
// ethtool EEPROM requests, the permanent address, and the private request of the legacy driver
// "vtc8311" (suspend and resume, register and internal-memory access, loopback, interrupt test).
//
//   sim::Machine m;
//   sim::PciFunction& fn = m.hardware().add_function({0, 3, 0, 0});
//   m.hardware().add_chip(fn);
//   sim::Nvram& nv = m.drivers().add_nvram({0, 3, 0, 0}, {sim::NvramKind::Flash, 0x08371000});
//   nv.load(0, sim::LegacyNvramHeader());
//   m.net().add(sim::Kr3("eth0", "00:10:18:0a:0b:0c"));  // bus_info 0000:03:00.0 reaches it
//
// An interface reaches the chip of the PCI function its bus_info names, or the one attach()
// gave it. One NVRAM serves every function (port) at the same domain, bus and device.
//
// What the kernel's ethtool core does before a driver sees a request, modelled here:
// - ETHTOOL_GEEPROM and ETHTOOL_SEEPROM want CAP_NET_ADMIN: EPERM without privileges
//   (Hardware::set_privileged). ETHTOOL_GPERMADDR needs none.
// - A device that reports no EEPROM (eedump_len 0), or whose chip has no NVRAM here, answers
//   EOPNOTSUPP.
// - A range that is empty or wraps, or runs past eedump_len, is refused with EINVAL.
// - GPERMADDR with a size below the address length answers ETOOSMALL (525); on success the
//   size becomes 6 and the address follows the header.
// The driver then refuses a range past its NVRAM (EINVAL; the legacy driver "vtc8311" reads the
// part its NVRAM holds of a read that starts inside it, answers success and leaves the rest of
// the block as the caller sent it, traced "... short 0x10"), a device that is not in D0 (EAGAIN),
// and, where it checks one, a write whose magic is not its own (EINVAL; kr3, vfx2 and vfx2x
// want 0x669955AA). The family 4 driver vfx2 stores a write request's bytes in the order given;
// the family 5 driver vfx2x stores each whole 32-bit word of a write request with its bytes
// reversed (its reads give the NVRAM in order), and a trailing partial word as sent.
// A failed request leaves the caller's blocks as they were.
//
// Every EEPROM request that gets past privilege and support is in the machine's trace, kind
// "nvram": "GEEPROM eth0 0x100 0x10" (device, offset, length), followed on failure by the error
// ("... EFAULT") and on a write that the fault wrapper spoiled by what it kept ("... lost",
// "... kept 0x8"). Private commands are traced as kind "driver": "SUSPEND eth0",
// "REG_RD eth0 0x6808 = 0x00001000", "REG_WR eth0 0x6808 0x00001000", "EXT_LOOPBACK_ON eth0 1000",
// "INTERRUPT_TEST eth0 = 1", "LOOPBACK_TEST eth0 4 3" (type, speed code), again with " EIO" and
// the like on failure; a command that takes no argument shows a non-zero word at 24 anyway
// ("MAC_LOOPBACK_ON eth0 arg 0x4d"). An unknown command answers EINVAL, the private request on
// any other driver EOPNOTSUPP. A suspend or resume republishes the legacy driver's information
// file (sim/net.h). The memory commands (10 read, 11 write) reach the chip's internal memory,
// a space of its own (Chip::memory), and are counted in the port (memory_reads, memory_writes)
// instead of traced, here and as requests. External loopback takes the interface's link down
// until external_link_after_us has passed on the virtual clock.
// The family 5 driver vfx2x answers its LLDP and DCBX requests (SIOCDEVPRIVATE + 1 and + 2)
// from its DriverPort, traced as "GIOLLDPPARAM eth0 version 2" and "GIODCBXPARAM eth0 version 3".
#pragma once

#include <net/if.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "sim/chip.h"

namespace sim {

class Machine;
struct Interface;

// The part the chip's NVRAM interface is strapped for. The simulator stores bytes either way;
// the kind shows in the strap register 0x7014, where the library looks for it. Buffered flash
// has 264-byte pages; an OTP part (one-time-programmable memory in place of NVRAM, strap code
// 0 on IsDuMor chips) is read through the same requests.
enum class NvramKind { Eeprom, Flash, BufferedFlash, Otp };

// Chip revisions (chip_rev_id) of the classes whose NVRAM formats and gates differ.
namespace chips {
inline constexpr std::uint32_t kYdral = 0x08371000;       // flash or EEPROM by its straps
inline constexpr std::uint32_t k8347 = 0x0000B000;        // software self-boot
inline constexpr std::uint32_t kHwSelfboot = 0x0000C000;  // hardware self-boot
inline constexpr std::uint32_t kDuMor = 0x83686000;  // OTP by its straps; self-boot II mark at 20
inline constexpr std::uint32_t kTelvo = 0x83697000;  // self-boot II mark at 32
}  // namespace chips

constexpr std::uint32_t kNvramStrapRegister = 0x7014;

// The strap register bits of a 6-bit strap code: code bit 0 is register bit 1, bit 1 bit 0,
// bit 2 bit 24, bit 3 bit 25, bit 4 bit 22 and bit 5 bit 23.
std::uint32_t StrapBits(unsigned code);
// A strap register value that names the kind on the chip of chip_rev_id, by the strap codes
// its chip class uses (page size 264 for buffered flash). Aborts when the chip cannot have that
// kind (a chip that only takes an EEPROM, or no buffered flash on a chip without the strap).
std::uint32_t NvramStrap(std::uint32_t chip_rev_id, NvramKind kind);

struct NvramSetup {
    NvramSetup(NvramKind k = NvramKind::Eeprom, std::optional<std::uint32_t> rev = std::nullopt,
              std::uint32_t bytes = 0x20000)
        : kind(k), chip_rev_id(rev), size(bytes) {}
    NvramKind kind;
    // The chip revision (chip_rev_id) whose straps name the kind: register 0x7014 of every chip
    // of the package is set to match. Unset: the register is left alone.
    std::optional<std::uint32_t> chip_rev_id;
    std::uint32_t size;                  // bytes; erased (0xFF) until loaded
    std::optional<std::uint32_t> strap;  // register 0x7014 exactly as given, instead
};

// The NVRAM of one chip, with a fault wrapper between the driver and the bytes.
class Nvram {
public:
    Nvram(NvramKind kind, std::uint32_t size);
    NvramKind kind() const { return kind_; }
    std::uint32_t size() const { return static_cast<std::uint32_t>(bytes_.size()); }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::vector<std::uint8_t> read(std::uint32_t offset, std::size_t count) const;
    // As a programmer would write the part; aborts past its end.
    void load(std::uint32_t offset, const std::vector<std::uint8_t>& bytes);

    // Faults of the chunk requests whose range holds offset (fail_next: of any chunk). The
    // failure reports err and transfers nothing; a lost write reports success and stores
    // nothing; a short write reports success and stores only the first `kept` bytes.
    void fail_at(std::uint32_t offset, int err, int times = 1, Access which = Access::Both);
    void fail_next(int err, int times = 1, Access which = Access::Both);
    void lose_write_at(std::uint32_t offset, int times = 1);
    void short_write_at(std::uint32_t offset, std::uint32_t kept, int times = 1);
    // The same faults on the n-th write request from now (1: the next one), wherever it goes,
    // so that a test can interrupt each step of a write in turn.
    void fail_write_request(std::uint64_t n, int err);
    void lose_write_request(std::uint64_t n);
    void short_write_request(std::uint64_t n, std::uint32_t kept);
    // ... and one that stores all of that request's bytes but its last.
    void clip_write_request(std::uint64_t n);
    void clear_faults() { faults_.clear(); }

    // A chunk as the driver serves it, the range already checked: 0 or the errno of a fault.
    // note tells what the wrapper did to a write that reported success ("" when nothing).
    int read_chunk(std::uint32_t offset, std::uint32_t length, std::uint8_t* out);
    int write_chunk(std::uint32_t offset, std::uint32_t length, const std::uint8_t* in,
                    std::string& note);
    std::uint64_t chunks_read() const { return chunks_read_; }
    std::uint64_t chunks_written() const { return chunks_written_; }

private:
    enum class Effect { Fail, Lose, Keep, Clip };
    struct Fault {
        std::optional<std::uint32_t> at;
        Effect effect;
        int err;
        std::uint32_t kept;
        int times;
        Access which;
        std::optional<std::uint64_t> write_number;  // only the write request of that count
    };
    Fault* take(std::uint32_t offset, std::uint32_t length, Access access);

    NvramKind kind_;
    std::vector<std::uint8_t> bytes_;
    std::vector<Fault> faults_;
    std::uint64_t chunks_read_ = 0;
    std::uint64_t chunks_written_ = 0;
};

// A driver's state for one interface.
struct DriverPort {
    // The permanent address GPERMADDR reports; unset: the interface's current address.
    std::optional<std::array<std::uint8_t, 6>> permanent_mac;
    // The magic SEEPROM must carry; unset: any. Set from the driver when the port is made.
    std::optional<std::uint32_t> write_magic;
    // Legacy driver state.
    bool suspended = false;
    bool mac_loopback = false;
    bool phy_loopback = false;
    std::uint32_t external_loopback_speed = 0;  // Mb/s; 0 = off
    // External loopback takes the link down; it comes up this long after the loopback was
    // switched on (unset: never), and the link is back as it was when it is switched off.
    std::optional<std::uint64_t> external_link_after_us = 1000000;
    std::uint32_t interrupt_test_result = 1;    // the word the interrupt test reports (1 passed)
    int loopback_test_error = 0;                // errno of the loopback test; 0 passes
    // The errno of the loopback test of one kind (1 MAC, 2 PHY, 4 external) and speed code,
    // before loopback_test_error.
    std::map<std::pair<unsigned, unsigned>, int> loopback_test_errors;
    // Memory commands are counted, not traced: whole memory tests make millions of them.
    std::uint64_t memory_reads = 0;
    std::uint64_t memory_writes = 0;
    // The "PCI_Bus_Speed" words of the legacy driver's information file; "": as the chip's PCI
    // state and clock-control dwords (or its PCI Express capability) name the bus. A change
    // shows after Network::publish().
    std::string bus_speed;
    // The family 5 driver's LLDP and DCBX requests (GIOLLDPPARAM 0x89F1, GIODCBXPARAM 0x89F2, on
    // vfx2x only): the buffer each writes back, whole, but for word 0, which keeps the version
    // the request brought; and that word as it arrived (unset until a request came). A request
    // fails on demand through the interface's `fail` ("SIOCDEVPRIVATE+1", "SIOCDEVPRIVATE+2").
    std::array<std::uint32_t, 40> lldp{};
    std::array<std::uint32_t, 282> dcbx{};
    std::optional<std::uint32_t> lldp_word0;
    std::optional<std::uint32_t> dcbx_word0;
    // The next `times` private requests with command cmd fail with err.
    void fail_command(std::uint32_t cmd, int err, int times = 1) {
        command_faults[cmd] = {err, times};
    }
    std::map<std::uint32_t, std::pair<int, int>> command_faults;
    // Where the external loopback left the link, and when it comes up.
    bool link_before_external = true;
    std::optional<std::uint64_t> link_up_at;
};

class Drivers {
public:
    explicit Drivers(Machine& machine);
    Drivers(const Drivers&) = delete;
    Drivers& operator=(const Drivers&) = delete;

    // The NVRAM of the chip that holds the function at loc (its domain, bus and device); aborts
    // when it has one already.
    Nvram& add_nvram(const PciLocation& loc, NvramSetup setup = {});
    Nvram* nvram_at(const PciLocation& loc);
    // The NVRAM that the interface's driver reaches, or nullptr.
    Nvram* nvram_of(const std::string& interface);

    // Links the interface to a function other than the one its bus_info names.
    void attach(const std::string& interface, const PciLocation& loc);
    std::optional<PciLocation> function_of(const Interface& iface) const;

    // The driver state of a listed interface, made on first use; aborts for an unknown name.
    DriverPort& port(const std::string& interface);

    // The legacy driver's information file of a listed interface,
    // "/proc/net/nicinfo/<interface>.info": the lines it writes about the device (description,
    // driver version, current address, link, state), then one "<key>\t<value>" line per counter
    // in the order given, then `extra` as it stands.
    void publish_legacy_info(const std::string& interface,
                             const std::vector<std::pair<std::string, std::string>>& counters,
                             const std::string& extra = "");

    // Requests that the network stack passes on for a device: 0 or the errno of a failure.
    int eeprom(const Interface& dev, std::uint32_t cmd, void* block);
    int permanent_address(const Interface& dev, void* block);
    int private_request(const Interface& dev, unsigned long request, ifreq& r);

private:
    using Package = std::tuple<std::uint32_t, std::uint8_t, std::uint8_t>;
    static Package package_of(const PciLocation& loc) { return {loc.domain, loc.bus, loc.device}; }
    int legacy_command(const Interface& dev, DriverPort& port, ifreq& r, std::string& detail);
    int memory_command(const Interface& dev, DriverPort& port, ifreq& r);
    void clock(std::uint64_t now_us);  // links that external loopback brings up
    int dcb_request(const Interface& dev, unsigned long request, ifreq& r);

    Machine& machine_;
    std::map<Package, std::unique_ptr<Nvram>> nvrams_;
    std::map<std::string, PciLocation> attached_;
    std::map<std::string, DriverPort> ports_;
};

}  // namespace sim
