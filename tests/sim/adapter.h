// Adapters as a test adds them. One call wires a port of an adapter: its PCI function with the
// identity, interrupt and windows the kernel assigned, the chip behind it with its family's
// model, the NVRAM of its package, its PHY, and the interface its driver registers (with the
// driver's state, sim/driver.h). Everything not named has a default.
//
//   sim::Machine m;
//   sim::Port& eth0 = m.add(sim::Kr3Adapter{"eth0", "00:10:18:4a:2c:10", LegacyNvramHeader()});
//   m.add(sim::Kr3Adapter{.name = "eth1", .mac = "00:10:18:4a:2c:11", .at = {0, 3, 0, 1},
//                         .chip = {.chip_rev_id = 0x08371001}});
//   m.add(sim::LegacyAdapter{.name = "eth2", .mac = "00:10:18:31:07:a2", .at = {0, 4, 0, 0}});
//   m.add(sim::ForeignAdapter{.name = "eth3", .at = {0, 5, 0, 0}});
//   eth0.chip().set_reg(0x6804, 0x0001A0FF);
//   eth0.interface().ipv4 = sim::Ipv4Config{"192.168.10.21", "255.255.255.0", "", ""};
//
// The kinds: Kr3Adapter (family 2 on kr3), LegacyAdapter (family 2 on vtc8311, which publishes
// its information file "/proc/net/nicinfo/<name>.info", sim/net.h), Vfx2Adapter
// (family 4 on vfx2), Vfx2xAdapter (family 5 on vfx2x), ForeignAdapter (another maker's part,
// no chip model). Ports of one adapter share the domain, bus and device of `at`; one of them
// names the package's NVRAM. A port added with an empty name has no interface until connect().
//
// A family's hardware lives in its chip model: a class derived from ChipModel that sets the
// registers the chip comes up with, installs the register hooks that make it behave (status
// bits, mailboxes, mutexes), and adds the programs it answers to the machine's table
// (Machine::add_program). Its Setup is what a test may choose, carried by the kind as `.chip`.
// A new family adds its model and a kind (a traits struct naming model, driver and identity,
// and an alias of MakerAdapter), and tests name what they need in `.chip`.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "access/device_ids.h"
#include "sim/chip.h"
#include "sim/driver.h"
#include "sim/machine.h"
#include "sim/mgmt_processor.h"
#include "sim/net.h"

namespace sim {

inline constexpr std::uint16_t kMakerVendorId = 0x1D5B;

// The behaviour of one chip on top of its register windows (sim/chip.h).
class ChipModel {
public:
    virtual ~ChipModel() = default;
    ChipModel(const ChipModel&) = delete;
    ChipModel& operator=(const ChipModel&) = delete;
    Machine& machine() const { return machine_; }
    Chip& chip() const { return chip_; }

protected:
    ChipModel(Machine& machine, Chip& chip) : machine_(machine), chip_(chip) {}

private:
    Machine& machine_;
    Chip& chip_;
};

// Family 2: registers and internal memory in BAR 0 behind the mirror of the configuration
// space, as the Chip itself models them; the chip names itself in its revision register, and
// in its configuration space: a revision of 16 bits (the older chips) in the upper half of the
// miscellaneous host control word 0x68, a longer one in the revision word 0xBC. The chips of ASIC revisions 0x8371, 0x8365,
// 0x8305, 0x8395 and 0x8336 carry a management processor behind BAR 2; the others an ASF
// firmware mailbox in internal memory (sim/mgmt_processor.h). Internal-memory word 0xB58 bit 7
// enables the management firmware.
class Family2Chip : public ChipModel {
public:
    static constexpr std::uint32_t kRevisionRegister = 0x3658;
    static constexpr std::uint32_t kMiscHostControl = 0x68;
    static constexpr std::uint32_t kRevisionWord = 0xBC;
    static constexpr std::uint32_t kFirmwareOptionWord = 0xB58;
    struct Setup {
        std::optional<std::uint32_t> chip_rev_id{};  // the revision register; unset: 0
        bool firmware_enabled = true;              // word 0xB58 bit 7
        MgmtProcessorSetup ape{};                  // for a chip with a management processor
        AsfFirmwareSetup asf{};                    // for a chip without one
    };
    Family2Chip(Machine& machine, Chip& chip, const Setup& setup);
    // nullptr on a chip without a management processor, or without the ASF mailbox.
    MgmtProcessor* processor() const { return processor_.get(); }
    AsfFirmware* asf_firmware() const { return asf_.get(); }

private:
    std::unique_ptr<MgmtProcessor> processor_;
    std::unique_ptr<AsfFirmware> asf_;
};

// Family 4: the chip names itself in its identity register.
class Family4Chip : public ChipModel {
public:
    static constexpr std::uint32_t kIdentityRegister = 0x808;
    struct Setup {
        std::optional<std::uint32_t> chip_rev_id;  // the identity register; unset: 0
    };
    Family4Chip(Machine& machine, Chip& chip, const Setup& setup);
};

// Family 5: one chip behind up to eight PCI functions of one bus and device (two paths, two or
// four ports). Every function's BAR 0 (8 MiB) shows the chip's registers; only the function
// identity word at 0x450000 is each function's own (pf_id in bits 2-0, on M1 and M1_5 bit 0;
// the path in bit 16). The first function added makes the chip; a later one at the same bus
// and device joins it, and every function's model reaches the same chip-wide state.
//
// The chip names itself in four registers, one part each in their low bits: the chip number
// (chip_rev_id bits 31-16, its PCI device id), the revision (15-12), the metal (11-4) and the
// bond (3-0). The management firmware's shared memory lies in BAR 0 where register 0xA2B4
// points, each path's shmem2 where 0xA460 and 0xA464 point (0: none); the builders below write
// the words the firmware would publish, as 32-bit values at their offsets.
//
//   sim::Port& p0 = m.add(sim::Vfx2xAdapter{.name = "eth0", .image = image, .at = {0, 4, 0, 0},
//                                           .chip = {.chip_rev_id = 0x16A10000}});
//   m.add(sim::Vfx2xAdapter{.name = "eth1", .at = {0, 4, 0, 1}});   // the same chip
//   auto& f5 = p0.model<sim::Family5Chip>();
//   f5.set_link_status(0, 0x15);              // port 0 up at 10 Gb/s
//   f5.set_func_mf_config(1, {0, 0x1018, 0x00AABB01, 5, 0, 0});
class Family5Chip : public ChipModel {
public:
    static constexpr std::uint32_t kChipNumRegister = 0xA408;
    static constexpr std::uint32_t kRevisionRegister = 0xA40C;
    static constexpr std::uint32_t kMetalRegister = 0xA404;
    static constexpr std::uint32_t kBondRegister = 0xA400;
    static constexpr std::uint32_t kIdentityRegister = 0x450000;
    static constexpr std::uint32_t kShmemRegister = 0xA2B4;
    static constexpr std::uint32_t kShmem2Registers[2] = {0xA460, 0xA464};  // by path
    static constexpr std::uint32_t kSpioRegister = 0xA4FC;                   // bit 3: port swap
    static constexpr std::uint32_t kPort4OverrideRegister = 0xA720;  // bit 0 valid, bit 1 mode
    static constexpr std::uint32_t kPort4ModeRegister = 0xA750;      // bit 0 four ports
    static constexpr std::uint32_t kPcieLinkRegister = 0x20BC;  // bits 19-16 speed, 24-20 width
    static constexpr std::uint64_t kBar0Size = 0x800000;
    static constexpr std::uint32_t kDefaultShmem = 0x3F0000;
    static constexpr std::uint32_t kDefaultShmem2[2] = {0x3F8000, 0x3FC000};

    // Offsets in the shared memory.
    static constexpr std::uint32_t kDevInfo = 8;  // 1080 bytes
    static constexpr std::uint32_t kSlotStride = 400;
    static constexpr std::uint32_t kPortConfig = 400;
    static constexpr std::uint32_t kExtPhy2Config = 412;
    static constexpr std::uint32_t kExtPhyConfig = 436;
    static constexpr std::uint32_t kFeatureConfig = 852;
    static constexpr std::uint32_t kLinkMailbox = 1636;  // 16 bytes per port
    static constexpr std::uint32_t kMfConfig = 1712;     // plus the generation's offset

    struct Setup {
        // The chip's identity; a function that joins a chip leaves it alone when unset.
        std::optional<std::uint32_t> chip_rev_id{};
        // This function's identity word; unset: pf_id = the function number and the path its
        // low bit (M1 and M1_5: bit 0 = the function's low bit).
        std::optional<std::uint32_t> identity{};
    };
    Family5Chip(Machine& machine, Chip& chip, const Setup& setup);

    // The chip-wide state; any function's model changes it for all.
    std::uint32_t shmem() const;  // the shared-memory base, as 0xA2B4 holds it
    void set_port_status(unsigned port, std::uint32_t word);  // shmem + 4 * port
    // The device information block's offload addresses of port p (0 or 1 within the path),
    // each eight bytes as the two words hold them high byte first (a MAC in the last six).
    struct OffloadAddresses {
        std::array<std::uint8_t, 8> iscsi_mac{}, fcoe_mac{}, wwpn{}, wwnn{};
    };
    void set_dev_info(unsigned port, const OffloadAddresses& addresses);
    void set_port_config(unsigned slot, std::uint32_t port_cfg, std::uint32_t ext_phy,
                         std::uint32_t ext_phy2);
    void set_shared_feature(std::uint32_t word);
    void set_link_status(unsigned port, std::uint32_t word);  // word 0 of the mailbox
    // The multi-function area at the generation's place (shmem + 1712 + 44 on M1, 308 on M1_5,
    // else 132), or where place_mf_cfg put it.
    std::uint32_t mf_cfg() const;
    void place_mf_cfg(std::uint32_t address);
    void set_func_mf_config(unsigned function, const std::array<std::uint32_t, 6>& words);
    void set_func_ext_config(unsigned function, const std::array<std::uint32_t, 10>& words);
    // shmem2 of a path at its register's base (the default base when the register holds 0):
    // the words as given, word 0 the size in bytes. Shmem2Words builds one of `size` bytes whose
    // mf_cfg_addr (word 4) is given.
    void set_shmem2(unsigned path, const std::vector<std::uint32_t>& words);
    static std::vector<std::uint32_t> Shmem2Words(std::uint32_t size, std::uint32_t mf_cfg_addr);
    // A word of BAR 0 at the shared memory's offset, for what the builders do not name.
    void set_shmem_word(std::uint32_t offset, std::uint32_t value);
    // The management firmware's version word (shmem + 8).
    void set_mfw_version(std::uint32_t version);
    // One word of a path's shmem2 at its register's base (the default base when it holds 0).
    void set_shmem2_word(unsigned path, std::uint32_t offset, std::uint32_t value);
    // The SR-IOV options of a path's firmware: shmem2 + 192 holds an address (0: none) and bit 9
    // of the word 16 bytes past it hides SR-IOV.
    void set_sriov_options(unsigned path, std::uint32_t address, bool hidden);

    // SR-IOV of a PCI function of the chip as the host shows it: the counts of its SR-IOV
    // capability, which "lspci -s bb:dd.f -vv | grep -i VFs" prints (a function without one
    // prints nothing), and the VFs the kernel made, each a directory of its own beside the
    // function's, named by a "virtfn<N>" link ("../dddd:bb:dd.f") in the function's directory;
    // readdir delivers the links in the order of `vfs`.
    struct Vf {
        PciLocation at{};
        // The interface under the VF's "net" directory; "" an empty "net", unset none at all
        // (a VF given to a virtual machine).
        std::optional<std::string> net{};
        std::string link{};  // "" : "virtfn<index in vfs>"
    };
    struct Sriov {
        std::uint32_t total_vfs = 64;
        std::optional<std::uint32_t> number{};  // "Number of VFs"; unset: the VFs listed
        std::vector<Vf> vfs{};
    };
    void set_sriov(unsigned function, const Sriov& sriov);
    // The VF i of a function as the kernel places them: the next bus, device 16 + i / 8,
    // function i % 8.
    static PciLocation VfAt(const PciLocation& pf, unsigned i);

    struct State;  // what the functions of the chip share

private:
    std::shared_ptr<State> state_;
};

// The bus a port sits on, as its configuration space shows it: a PCI Express link (the PCI
// Express capability with its link status), or a conventional PCI or PCI-X bus, which the
// family 2 chips report in their PCI state dword at 0x70 (bit 2 conventional PCI, bit 3 66 MHz
// on it, bit 4 a 32-bit bus) and the PCI-X clock in the low five bits of the clock-control
// dword at 0x74 (0 33, 2 50, 4 66, 6 100, 7 133 MHz).
struct PciBus {
    enum class Kind { Express, Conventional, PciX };
    Kind kind = Kind::Express;
    unsigned mhz = 33;   // conventional: 33 or 66; PCI-X: 33, 50, 66, 100 or 133
    bool wide = true;    // conventional and PCI-X: a 64-bit bus
    std::optional<std::uint8_t> clock_code{};  // PCI-X: the clock-control code instead of mhz
    std::uint8_t lanes = 1;  // PCI Express: the negotiated link width
    std::uint8_t speed = 1;  // PCI Express: the link speed code (1 2.5 GT/s, 2 5 GT/s)
};
inline constexpr std::uint8_t kPciExpressCapOffset = 0xC0;
inline constexpr std::uint32_t kPciStateDword = 0x70;
inline constexpr std::uint32_t kPciClockControlDword = 0x74;
// Writes the bus into the function's configuration space.
void SetPciBus(PciFunction& fn, const PciBus& bus);

// What Machine::add wires, whatever the kind. The kinds below fill it from their fields.
struct PortPlan {
    std::string name{};  // of the interface; "" for none yet
    PciLocation at{};
    std::uint16_t vendor_id = 0;
    std::uint16_t device_id = 0;
    std::uint16_t subsystem_vendor = 0;
    std::uint16_t subsystem_id = 0;
    std::uint8_t revision = 0;
    std::uint32_t irq = 0;
    Bar bar0{};  // a BAR of size 0 is not implemented; address 0 is a free one
    Bar bar2{};
    std::optional<PciBus> bus{};  // unset: the configuration space says nothing of its bus
    // Makes the chip's model; empty for a part without a chip of the maker's.
    std::function<std::unique_ptr<ChipModel>(Machine&, Chip&)> model{};
    std::vector<std::pair<std::uint32_t, std::uint32_t>> regs{};  // set after the model
    std::optional<NvramSetup> nvram{};
    std::vector<std::uint8_t> image{};
    Interface interface{};  // as the driver registers it
    bool own_phy = false;   // a chipless part: a PHY of its own behind the interface
};

// One port as the machine wired it. References stay valid for the machine's life.
class Port {
public:
    Port(Machine& machine, PciFunction& fn, Chip* chip, ChipModel* model, bool own_phy)
        : machine_(machine), fn_(fn), chip_(chip), model_(model), own_phy_(own_phy) {}

    PciFunction& function() const { return fn_; }
    Chip& chip() const;  // aborts for a part without one
    ChipModel& model() const;
    bool has_model() const { return model_ != nullptr; }
    template <typename Model>
    Model& model() const {
        auto* m = dynamic_cast<Model*>(&model());
        if (m == nullptr) Abort("the port's chip has another model");
        return *m;
    }
    Nvram* nvram() const;  // the package's, or nullptr
    Phy* phy() const;      // the one behind the first interface, or nullptr
    // The first interface (aborts when the port has none), and all of their names.
    Interface& interface() const;
    const std::vector<std::string>& names() const { return names_; }

    // An interface of the port's driver: bus_info and modalias name the function, the driver is
    // bound to it, the PHY answers behind it. A port may carry several, one after another.
    Interface& connect(Interface iface);

private:
    [[noreturn]] static void Abort(const char* why);
    Machine& machine_;
    PciFunction& fn_;
    Chip* chip_;
    ChipModel* model_;
    bool own_phy_;
    std::vector<std::string> names_;
};

// The ports and chip models of a machine.
class Adapters {
public:
    explicit Adapters(Machine& machine) : machine_(machine) {}
    Adapters(const Adapters&) = delete;
    Adapters& operator=(const Adapters&) = delete;
    Port& add(const PortPlan& plan);
    Port* find(const PciLocation& at);

private:
    Machine& machine_;
    std::deque<std::unique_ptr<ChipModel>> models_;
    std::deque<Port> ports_;
};

// A port of one of the maker's adapters; Kind names the model, the driver and the identity.
template <typename Kind>
struct MakerAdapter {
    std::string name = "eth0";  // "" : no interface until Port::connect
    std::string mac = "00:10:18:00:00:01";
    std::vector<std::uint8_t> image{};  // the NVRAM's first bytes; without `nvram`, a default one
    std::optional<NvramSetup> nvram{};  // the package's NVRAM, named by one of its ports
    PciLocation at{0, 3, 0, 0};
    std::string version = Kind::kVersion;  // the driver's
    std::uint16_t device_id = Kind::kDeviceId;
    std::uint16_t subsystem_id = 0x0001;  // of the maker's
    std::uint8_t revision = 0x10;
    std::uint32_t irq = 16;
    Bar bar0{0, Kind::kBar0Size, true, false};  // address 0: a free one
    Bar bar2{0, 0x10000, true, false};
    std::optional<PciBus> bus{};  // unset: none shown
    typename Kind::Model::Setup chip{};
    std::vector<std::pair<std::uint32_t, std::uint32_t>> regs{};  // as the board has them

    PortPlan plan() const {
        return {.name = name,
                .at = at,
                .vendor_id = kMakerVendorId,
                .device_id = device_id,
                .subsystem_vendor = kMakerVendorId,
                .subsystem_id = subsystem_id,
                .revision = revision,
                .irq = irq,
                .bar0 = bar0,
                .bar2 = bar2,
                .bus = bus,
                .model = [setup = chip](Machine& m, Chip& c) -> std::unique_ptr<ChipModel> {
                    return std::make_unique<typename Kind::Model>(m, c, setup);
                },
                .regs = regs,
                .nvram = nvram,
                .image = image,
                .interface = name.empty() ? Interface{} : Kind::MakeInterface(name, mac, version)};
    }
};

struct Kr3Kind {
    static constexpr std::uint64_t kBar0Size = 0x200000;
    using Model = Family2Chip;
    static constexpr const char* kVersion = "3.137.0";
    static constexpr std::uint16_t kDeviceId = 0x1681;
    static Interface MakeInterface(const std::string& name, const std::string& mac,
                                   const std::string& version);
};
struct LegacyKind {
    static constexpr std::uint64_t kBar0Size = 0x200000;
    using Model = Family2Chip;
    static constexpr const char* kVersion = "3.10.2";
    static constexpr std::uint16_t kDeviceId = 0x1659;
    static Interface MakeInterface(const std::string& name, const std::string& mac,
                                   const std::string& version);
};
struct Vfx2Kind {
    static constexpr std::uint64_t kBar0Size = 0x200000;
    using Model = Family4Chip;
    static constexpr const char* kVersion = "1.4.2";
    static constexpr std::uint16_t kDeviceId = 0x1640;
    static Interface MakeInterface(const std::string& name, const std::string& mac,
                                   const std::string& version);
};
struct Vfx2xKind {
    static constexpr std::uint64_t kBar0Size = Family5Chip::kBar0Size;
    using Model = Family5Chip;
    static constexpr const char* kVersion = "1.6.8";
    static constexpr std::uint16_t kDeviceId = DEVICE_IDS_M2[0];
    static Interface MakeInterface(const std::string& name, const std::string& mac,
                                   const std::string& version);
};

using Kr3Adapter = MakerAdapter<Kr3Kind>;
using LegacyAdapter = MakerAdapter<LegacyKind>;
using Vfx2Adapter = MakerAdapter<Vfx2Kind>;
using Vfx2xAdapter = MakerAdapter<Vfx2xKind>;

// A port of another maker's adapter: its function and interface, no chip the library manages.
struct ForeignAdapter {
    std::string name = "eth0";
    std::string mac = "00:1b:21:00:00:01";
    PciLocation at{0, 5, 0, 0};
    std::string driver = "e1000e";
    std::uint16_t vendor_id = 0x8086;
    std::uint16_t device_id = 0x10D3;
    std::uint16_t subsystem_vendor = 0x8086;
    std::uint16_t subsystem_id = 0xA01F;
    std::uint8_t revision = 0x00;
    std::uint32_t irq = 16;
    Bar bar0{0, 0x20000, false, false};  // address 0: a free one
    bool phy = false;  // without one, MII requests answer EOPNOTSUPP

    PortPlan plan() const;
};

}  // namespace sim
