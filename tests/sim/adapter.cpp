// Adapters wired whole: the kinds, the ports and the chip models of each family.
#include "sim/adapter.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>

#include "access/device_ids.h"

namespace sim {

namespace {

// Prints the reason to standard error and aborts the process. As it never returns, callers may
// dereference a pointer right after checking it, with no path for failure.
[[noreturn]] void Die(const std::string& why) {
    std::cerr << "sim: " << why << "\n";
    std::abort();
}

// The modalias the kernel gives a PCI function: identifiers and class from its configuration.
std::string Modalias(const PciFunction& fn) {
    char b[80];
    // The subsystem identifiers sit at 0x2C and 0x2E, the base class at 0x0B, the subclass at 0x0A
    // and the programming interface at 0x09. The text comes to 53 characters.
    std::snprintf(b, sizeof b, "pci:v%08Xd%08Xsv%08Xsd%08Xbc%02Xsc%02Xi%02X", fn.vendor_id(),
                  fn.device_id(), fn.config16(0x2C), fn.config16(0x2E), fn.config8(0x0B),
                  fn.config8(0x0A), fn.config8(0x09));
    return b;
}

// Takes the BAR by copy, so an address allocated here stays out of the caller's plan, and a plan
// with address 0 asks for a window afresh each time it is used.
void SetBar(Hardware& hw, PciFunction& fn, int index, Bar bar) {
    if (bar.size == 0) return;
    if (bar.address == 0) bar.address = hw.allocate_mmio(bar.size);
    fn.set_bar(index, bar);
}

}  // namespace

// Express returns early and leaves the dwords at 0x70 and 0x74 alone; the other kinds write both
// whole, replacing what they held.
void SetPciBus(PciFunction& fn, const PciBus& bus) {
    if (bus.kind == PciBus::Kind::Express) {
        // The capability (version 2) with the link status word at +0x12.
        std::vector<std::uint8_t> body(0x3A, 0);
        // The body starts after the two header bytes, so its indices are two below the
        // capability's offsets: the version is at +2 and the link status at +0x12 is body[0x10].
        body[0] = 0x02;
        // Speed 2 on 16 lanes gives 0x0102, stored low byte first as 0x02, 0x01. Lanes are not
        // masked and must fit the six-bit width field.
        const std::uint16_t link = static_cast<std::uint16_t>((bus.speed & 0xF) | (bus.lanes << 4));
        body[0x10] = static_cast<std::uint8_t>(link & 0xFF);
        body[0x11] = static_cast<std::uint8_t>(link >> 8);
        fn.add_capability(kPciExpressCapOffset, kCapPciExpress, body);
        return;
    }
    // Bit 4 marks the narrow bus, so it is set when wide is false. A 32-bit conventional bus at 66
    // MHz ends as 0x10 | 0x4 | 0x8 = 0x1C, with a clock of 0.
    std::uint32_t state = bus.wide ? 0 : 0x10;
    std::uint32_t clock = 0;
    if (bus.kind == PciBus::Kind::Conventional) {
        state |= 0x4;
        if (bus.mhz == 66) state |= 0x8;
    } else if (bus.clock_code) {
        // A given code wins over mhz and is written as it stands, so a test can show codes the
        // table below has no speed for.
        clock = *bus.clock_code;
    } else {
        switch (bus.mhz) {
            case 50: clock = 2; break;
            case 66: clock = 4; break;
            case 100: clock = 6; break;
            case 133: clock = 7; break;
            // 33 MHz lands here, and so does a speed the table does not list.
            default: clock = 0; break;
        }
    }
    fn.set_config32(kPciStateDword, state);
    fn.set_config32(kPciClockControlDword, clock);
}

// ---- Chip models -----------------------------------------------------------------------------

Family2Chip::Family2Chip(Machine& machine, Chip& chip, const Setup& setup)
    : ChipModel(machine, chip) {
    // Without an identifier rev is 0: no revision word is written, and the chip gets the ASF
    // firmware because 0 matches no processor ASIC.
    const std::uint32_t rev = setup.chip_rev_id.value_or(0);
    if (setup.chip_rev_id) {
        chip.set_reg(kRevisionRegister, rev);
        if (rev <= 0xFFFF) {
            chip.function().set_config32(kMiscHostControl, rev << 16);
        } else {
            chip.function().set_config32(kRevisionWord, rev);
        }
    }
    chip.set_reg(kFirmwareOptionWord, setup.firmware_enabled ? 0x80 : 0);
    // The ASIC revision is what remains above the low 12 bits: 0x08371001 gives 0x8371, a chip
    // with a processor.
    const std::uint32_t asic = rev >> 12;
    const bool has_processor =
        asic == 0x8371 || asic == 0x8365 || asic == 0x8305 || asic == 0x8395 || asic == 0x8336;
    if (has_processor) {
        // Just one of the two firmware models is built, so the accessor of the other returns
        // nullptr. The flag is true for 0x8395 alone.
        processor_ = std::make_unique<MgmtProcessor>(machine, chip, asic == 0x8395, setup.ape);
    } else {
        asf_ = std::make_unique<AsfFirmware>(machine, chip, setup.asf);
    }
}

Family4Chip::Family4Chip(Machine& machine, Chip& chip, const Setup& setup)
    : ChipModel(machine, chip) {
    if (setup.chip_rev_id) chip.set_reg(kIdentityRegister, *setup.chip_rev_id);
}

// Owned jointly by the models of the chip's functions and by the lspci program, which captures the
// pointer.
struct Family5Chip::State {
    std::optional<std::uint32_t> mf_cfg;  // where place_mf_cfg put the area
    PciLocation at{};                     // of the first function; its bus and device are all's
    std::map<unsigned, Sriov> sriov;      // by PCI function
    std::map<unsigned, std::vector<std::string>> published_vfs;  // paths made for each function
};

namespace {

// The generation's offset of the multi-function area, by the chip number register.
std::uint32_t MfConfigDelta(const Chip& chip) {
    // Read on each call, so the chip number must be in its register before an address is derived
    // from it. A number in neither table gets 132.
    const std::uint32_t device = chip.reg(Family5Chip::kChipNumRegister) & 0xFFFF;
    if (DeviceIdIn(DEVICE_IDS_M1, device)) return 44;
    if (DeviceIdIn(DEVICE_IDS_M1_5, device)) return 308;
    return 132;
}

bool IsFirstGeneration(const Chip& chip) {
    const std::uint32_t device = chip.reg(Family5Chip::kChipNumRegister) & 0xFFFF;
    return DeviceIdIn(DEVICE_IDS_M1, device) || DeviceIdIn(DEVICE_IDS_M1_5, device);
}

}  // namespace

// The order matters. Registers are shared before any is written, so that a joining function writes
// to the common chip; the chip number is written before the default identity is worked out,
// because its layout depends on the generation.
Family5Chip::Family5Chip(Machine& machine, Chip& chip, const Setup& setup)
    : ChipModel(machine, chip) {
    const PciLocation at = chip.function().location();
    // Looks for an earlier function of the same bus and device. Adapters::add stores a port only
    // after its model is built, so this function is not yet in the list and a sibling found has a
    // finished model.
    for (std::uint8_t f = 0; f < 8 && state_ == nullptr; ++f) {
        PciLocation other = at;
        other.function = f;
        Port* port = other == at ? nullptr : machine.adapters().find(other);
        // has_model comes first because model() aborts on a part without one; the cast then turns
        // away chips of other families.
        auto* sibling = port != nullptr && port->has_model()
                            ? dynamic_cast<Family5Chip*>(&port->model())
                            : nullptr;
        if (sibling == nullptr) continue;
        chip.share_registers(sibling->chip());
        state_ = sibling->state_;
    }
    if (state_ == nullptr) {
        state_ = std::make_shared<State>();
        // The first function added need not be function 0, so set_sriov puts in the function
        // number it wants.
        state_->at = at;
        // lspci shows the SR-IOV capability of the chip's functions.
        machine.add_program("lspci", [state = state_](const std::string& line, std::string& out,
                                                      int& status) {
            char selector[16];
            std::snprintf(selector, sizeof selector, "%02x:%02x.", state->at.bus,
                          state->at.device);
            const std::string head = std::string("lspci -s ") + selector;
            const std::string tail = " -vv | grep -i VFs";
            // Accepts just the head, one character and the tail, as in "lspci -s 04:00.1 -vv |
            // grep -i VFs". The length is checked before compare, which throws if its start lies
            // past the end. Returning false declines the line, as for the functions of another bus
            // or device.
            if (line.rfind(head, 0) != 0 || line.size() != head.size() + 1 + tail.size() ||
                line.compare(head.size() + 1, std::string::npos, tail) != 0) {
                return false;
            }
            const char f = line[head.size()];
            if (f < '0' || f > '7') return false;
            out.clear();
            auto it = state->sriov.find(static_cast<unsigned>(f - '0'));
            // A function without SR-IOV leaves the output empty and ends with status 1. find is
            // used so that asking does not create an entry.
            if (it != state->sriov.end()) {
                const Sriov& s = it->second;
                const std::uint32_t number =
                    s.number.value_or(static_cast<std::uint32_t>(s.vfs.size()));
                char text[160];
                std::snprintf(text, sizeof text,
                              "\t\tInitial VFs: %u, Total VFs: %u, Number of VFs: %u, "
                              "Function Dependency Link: %02x\n",
                              s.total_vfs, s.total_vfs, number, static_cast<unsigned>(f - '0'));
                out = text;
            }
            status = out.empty() ? 1 : 0;  // grep's
            return true;
        });
        // Written only when the chip is made; a joining function would otherwise reset a base or
        // link a test had already changed.
        chip.set_reg(kShmemRegister, kDefaultShmem);
        chip.set_reg(kPcieLinkRegister, (2u << 16) | (8u << 20));  // 5 GT/s, eight lanes
    }
    // 0x16A11012 splits into number 0x16A1, revision 1, metal 0x01 and bond 2. Given on a joining
    // function, it renames the chip for all of them.
    if (setup.chip_rev_id) {
        const std::uint32_t id = *setup.chip_rev_id;
        chip.set_reg(kChipNumRegister, id >> 16);
        chip.set_reg(kRevisionRegister, (id >> 12) & 0xF);
        chip.set_reg(kMetalRegister, (id >> 4) & 0xFF);
        chip.set_reg(kBondRegister, id & 0xF);
    }
    // Must precede the write below, which would otherwise change the identity word the other
    // functions see.
    chip.own_word(kIdentityRegister);
    const std::uint32_t f = at.function;
    // Function 3 gets 1 on the first generations and 0x10003 on later ones: its number in the low
    // bits and its low bit again as the path in bit 16.
    const std::uint32_t identity =
        IsFirstGeneration(chip) ? (f & 1) : ((f & 0x7) | ((f & 1) << 16));
    chip.set_reg(kIdentityRegister, setup.identity.value_or(identity));
}

std::uint32_t Family5Chip::shmem() const { return chip().reg(kShmemRegister); }

// The base is read at each call. Moving it redirects later writes but leaves words already written
// where they are.
void Family5Chip::set_shmem_word(std::uint32_t offset, std::uint32_t value) {
    chip().set_reg(shmem() + offset, value);
}

// Port is 0 or 1: port 2 would fall on offset 8, the start of the device information block.
void Family5Chip::set_port_status(unsigned port, std::uint32_t word) {
    set_shmem_word(4 * port, word);
}

// The blocks of the two ports lie 400 bytes apart, so port 1's iSCSI address takes the words at 8
// + 68 + 400 = 476 and 480.
void Family5Chip::set_dev_info(unsigned port, const OffloadAddresses& a) {
    auto put = [&](std::uint32_t at, const std::array<std::uint8_t, 8>& b) {
        auto word = [&](int i) {
            // Bytes 00 00 00 10 18 4a 2c 10 become 0x00000010 and 0x184A2C10. Widening to 32
            // unsigned bits first keeps the shift by 24 out of the sign bit.
            return std::uint32_t{b[i]} << 24 | std::uint32_t{b[i + 1]} << 16 |
                   std::uint32_t{b[i + 2]} << 8 | b[i + 3];
        };
        set_shmem_word(kDevInfo + at + 400 * port, word(0));
        set_shmem_word(kDevInfo + at + 400 * port + 4, word(4));
    };
    put(68, a.iscsi_mac);
    put(168, a.fcoe_mac);
    put(176, a.wwpn);
    put(184, a.wwnn);
}

// For slot 1 the words go to 800, 836 and 812: the second external PHY's word lies below the
// first's, unlike the order of the arguments.
void Family5Chip::set_port_config(unsigned slot, std::uint32_t port_cfg, std::uint32_t ext_phy,
                                  std::uint32_t ext_phy2) {
    set_shmem_word(kPortConfig + kSlotStride * slot, port_cfg);
    set_shmem_word(kExtPhyConfig + kSlotStride * slot, ext_phy);
    set_shmem_word(kExtPhy2Config + kSlotStride * slot, ext_phy2);
}

void Family5Chip::set_shared_feature(std::uint32_t word) { set_shmem_word(kFeatureConfig, word); }

void Family5Chip::set_link_status(unsigned port, std::uint32_t word) {
    set_shmem_word(kLinkMailbox + 16 * port, word);
}

// A placed address is absolute in BAR 0 and wins. Otherwise the place follows the current base and
// chip number: on M1 with the default base, 0x3F0000 + 1712 + 44 = 0x3F06DC.
std::uint32_t Family5Chip::mf_cfg() const {
    return state_->mf_cfg.value_or(shmem() + kMfConfig + MfConfigDelta(chip()));
}

// Call this before filling the area, since words already written do not move. Word 4 of shmem2,
// which also carries the address, is not updated here.
void Family5Chip::place_mf_cfg(std::uint32_t address) { state_->mf_cfg = address; }

// Each function has 24 bytes from offset 36, so function 1 starts at 60. Eight functions end at
// 228, where the extended entries begin.
void Family5Chip::set_func_mf_config(unsigned function,
                                     const std::array<std::uint32_t, 6>& words) {
    for (unsigned i = 0; i < words.size(); ++i) {
        chip().set_reg(mf_cfg() + 36 + 24 * function + 4 * i, words[i]);
    }
}

// Ten words make the stride of 40 bytes: function 2 starts at 228 + 80 = 308.
void Family5Chip::set_func_ext_config(unsigned function,
                                      const std::array<std::uint32_t, 10>& words) {
    for (unsigned i = 0; i < words.size(); ++i) {
        chip().set_reg(mf_cfg() + 228 + 40 * function + 4 * i, words[i]);
    }
}

// Only the low bit of path counts. A zero base is replaced in the register too, so that code
// reading the register finds the block. Words beyond those given keep their old values.
void Family5Chip::set_shmem2(unsigned path, const std::vector<std::uint32_t>& words) {
    std::uint32_t base = chip().reg(kShmem2Registers[path & 1]);
    if (base == 0) {
        base = kDefaultShmem2[path & 1];
        chip().set_reg(kShmem2Registers[path & 1], base);
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
        chip().set_reg(base + static_cast<std::uint32_t>(4 * i), words[i]);
    }
}

void Family5Chip::set_mfw_version(std::uint32_t version) { set_shmem_word(kDevInfo, version); }

// Sets up the base as set_shmem2 does but leaves the size in word 0 alone.
void Family5Chip::set_shmem2_word(unsigned path, std::uint32_t offset, std::uint32_t value) {
    std::uint32_t base = chip().reg(kShmem2Registers[path & 1]);
    if (base == 0) {
        base = kDefaultShmem2[path & 1];
        chip().set_reg(kShmem2Registers[path & 1], base);
    }
    chip().set_reg(base + offset, value);
}

// The address is absolute in BAR 0, not an offset into shmem2. With address 0 there is no options
// word to write, so hidden has no effect.
void Family5Chip::set_sriov_options(unsigned path, std::uint32_t address, bool hidden) {
    set_shmem2_word(path, 192, address);
    if (address != 0) chip().set_reg(address + 16, hidden ? 0x200 : 0);
}

// VF 10 of a function on bus 4 is bus 5, device 17, function 2. The index must stay below 128 to
// keep the device within 31. The PF's function number plays no part, so functions sharing a bus
// need different indices.
PciLocation Family5Chip::VfAt(const PciLocation& pf, unsigned i) {
    return {pf.domain, static_cast<std::uint8_t>(pf.bus + 1), static_cast<std::uint8_t>(16 + i / 8),
            static_cast<std::uint8_t>(i % 8)};
}

// Replaces the function's whole SR-IOV setup. The function must have been added already, because
// its directory is where the links go.
void Family5Chip::set_sriov(unsigned function, const Sriov& sriov) {
    Machine& m = machine();
    PciLocation pf_at = state_->at;
    pf_at.function = static_cast<std::uint8_t>(function);
    Port* pf = m.adapters().find(pf_at);
    if (pf == nullptr) Die("set_sriov: the chip has no function " + std::to_string(function));
    // The old paths are withdrawn before the new ones are published; done afterwards, this would
    // remove a VF that appears in both lists.
    for (const std::string& path : state_->published_vfs[function]) m.publish_absent(path);
    state_->published_vfs[function].clear();
    state_->sriov[function] = sriov;

    const PciFunction& fn = pf->function();
    // Keeps the trailing slash, so a VF's name can be appended to make a directory beside the
    // function's.
    const std::string parent = fn.device_dir().substr(0, fn.device_dir().rfind('/') + 1);
    std::vector<std::string> order;
    for (std::size_t i = 0; i < sriov.vfs.size(); ++i) {
        const Vf& vf = sriov.vfs[i];
        char name[16];
        std::snprintf(name, sizeof name, "%04x:%02x:%02x.%u", vf.at.domain, vf.at.bus, vf.at.device,
                      vf.at.function);
        const std::string link = vf.link.empty() ? "virtfn" + std::to_string(i) : vf.link;
        const std::string vf_dir = parent + name;
        m.publish_symlink(std::string("../") + name, fn.device_dir() + "/" + link);
        m.publish_symlink("../" + fn.name(), vf_dir + "/physfn");
        m.publish_file(vf_dir + "/vendor", "0x1d5b\n");
        // The ifindex file brings the interface's directory with it; an empty name needs make_dir
        // because there is no file to publish.
        if (vf.net && !vf.net->empty()) {
            m.publish_file(vf_dir + "/net/" + *vf.net + "/ifindex", "0\n");
        } else if (vf.net) {
            m.make_dir(vf_dir + "/net");
        }
        // Both the link and the directory are remembered, so that the next call for this function
        // can withdraw them.
        state_->published_vfs[function].push_back(fn.device_dir() + "/" + link);
        state_->published_vfs[function].push_back(vf_dir);
        order.push_back(link);
    }
    // The links are listed as given, not sorted, so a test can have virtfn10 come before virtfn2.
    m.set_dir_order(fn.sysfs_dir(), order);
}

std::vector<std::uint32_t> Family5Chip::Shmem2Words(std::uint32_t size,
                                                    std::uint32_t mf_cfg_addr) {
    // Rounds up to whole words, with at least five because word 4 is always written: 22 bytes give
    // 6 words, 10 bytes give 5. Word 0 keeps the size as passed.
    std::vector<std::uint32_t> words((size + 3) / 4 > 5 ? (size + 3) / 4 : 5, 0);
    words[0] = size;
    words[4] = mf_cfg_addr;
    return words;
}

// ---- Kinds -----------------------------------------------------------------------------------

Interface Kr3Kind::MakeInterface(const std::string& name, const std::string& mac,
                                 const std::string& version) {
    return Kr3(name, mac, version);
}

Interface LegacyKind::MakeInterface(const std::string& name, const std::string& mac,
                                    const std::string& version) {
    return Legacy8311(name, mac, version);
}

// The vfx2 interface is built without a version, so the version is put into its ethtool state
// afterwards.
Interface Vfx2Kind::MakeInterface(const std::string& name, const std::string& mac,
                                  const std::string& version) {
    Interface i = Vfx2(name, mac);
    i.ethtool.version = version;
    return i;
}

Interface Vfx2xKind::MakeInterface(const std::string& name, const std::string& mac,
                                   const std::string& version) {
    Interface i = Vfx2x(name, mac);
    i.ethtool.version = version;
    return i;
}

// With no model in the plan, Adapters::add makes no chip, and chip() and model() of the port
// abort.
PortPlan ForeignAdapter::plan() const {
    return {.name = name,
            .at = at,
            .vendor_id = vendor_id,
            .device_id = device_id,
            .subsystem_vendor = subsystem_vendor,
            .subsystem_id = subsystem_id,
            .revision = revision,
            .irq = irq,
            .bar0 = bar0,
            .interface = name.empty() ? Interface{} : Foreign(name, mac, driver),
            .own_phy = phy};
}

// ---- Ports -----------------------------------------------------------------------------------

void Port::Abort(const char* why) { Die(why); }

Chip& Port::chip() const {
    if (chip_ == nullptr) Die(fn_.name() + " has no chip of the maker's");
    return *chip_;
}

ChipModel& Port::model() const {
    if (model_ == nullptr) Die(fn_.name() + " has no chip model");
    return *model_;
}

// Looked up on each call, so NVRAM added after this port is found as well.
Nvram* Port::nvram() const { return machine_.drivers().nvram_at(fn_.location()); }

Phy* Port::phy() const {
    return names_.empty() ? nullptr : machine_.hardware().phy_for(names_.front());
}

// Found by name each time; an interface the network no longer knows under that name aborts like a
// port without one.
Interface& Port::interface() const {
    Interface* i = names_.empty() ? nullptr : machine_.net().find(names_.front());
    if (i == nullptr) Die(fn_.name() + " has no interface");
    return *i;
}

// The function's identifiers must be set by now, since the modalias is read from its configuration
// space.
Interface& Port::connect(Interface iface) {
    iface.ethtool.bus_info = fn_.name();
    iface.modalias = Modalias(fn_);
    fn_.set_driver(iface.ethtool.driver);
    // Copied because iface is moved from on the next line, while the PHY and the list of names
    // still need it.
    const std::string name = iface.name;
    Interface& added = machine_.net().add(std::move(iface));
    // Interfaces of one chip all attach to that chip's PHY, whereas a chipless part gets a PHY for
    // each name, and none unless its plan asks for it.
    if (chip_ != nullptr) {
        machine_.hardware().attach_phy(name, chip_->phy());
    } else if (own_phy_) {
        machine_.hardware().add_phy(name);
    }
    names_.push_back(name);
    return added;
}

// ---- Adapters --------------------------------------------------------------------------------

Port& Adapters::add(const PortPlan& plan) {
    Hardware& hw = machine_.hardware();
    // Holds publishing until the port is complete and releases it on leaving the function, by an
    // exception too.
    struct Hold {
        Hardware& hw;
        explicit Hold(Hardware& h) : hw(h) { hw.hold_publishing(); }
        ~Hold() { hw.release_publishing(); }
    } hold(hw);
    PciFunction& fn = hw.add_function(plan.at);
    fn.set_ids(plan.vendor_id, plan.device_id);
    fn.set_subsystem(plan.subsystem_vendor, plan.subsystem_id);
    fn.set_revision(plan.revision);
    fn.set_irq(plan.irq);
    SetBar(hw, fn, 0, plan.bar0);
    SetBar(hw, fn, 2, plan.bar2);
    if (plan.bus) SetPciBus(fn, *plan.bus);

    Chip* chip = nullptr;
    ChipModel* model = nullptr;
    if (plan.model) {
        chip = &hw.add_chip(fn);
        models_.push_back(plan.model(machine_, *chip));
        model = models_.back().get();
        // Applied after the model's constructor, so board values override what the chip came up
        // with. On a family 5 chip they reach registers its functions share.
        for (const auto& [offset, value] : plan.regs) chip->set_reg(offset, value);
    }

    // An image alone is enough to get NVRAM, with the default setup. Only one port of a package
    // may name it; a second aborts.
    if (plan.nvram || !plan.image.empty()) {
        if (machine_.drivers().nvram_at(plan.at) != nullptr) {
            Die("the package of " + fn.name() + " has its NVRAM already");
        }
        Nvram& nv = machine_.drivers().add_nvram(plan.at, plan.nvram.value_or(NvramSetup{}));
        if (!plan.image.empty()) nv.load(0, plan.image);
    }

    // A deque keeps references to its elements valid as it grows at the end, which the returned
    // Port& relies on.
    Port& port = ports_.emplace_back(machine_, fn, chip, model, plan.own_phy);
    // Called on the stored port, since connect records the interface's name in it.
    if (!plan.name.empty()) port.connect(plan.interface);
    return port;
}

// Returns nullptr when no port was added at that location; the search for sibling functions relies
// on this.
Port* Adapters::find(const PciLocation& at) {
    for (Port& p : ports_) {
        if (p.function().location() == at) return &p;
    }
    return nullptr;
}

}  // namespace sim
