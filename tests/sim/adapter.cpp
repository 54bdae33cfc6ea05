// Adapters wired whole: the kinds, the ports and the chip models of each family.
#include "sim/adapter.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace sim {

namespace {

[[noreturn]] void Die(const std::string& why) {
    std::cerr << "sim: " << why << "\n";
    std::abort();
}

// The modalias the kernel gives a PCI function: identifiers and class from its configuration.
std::string Modalias(const PciFunction& fn) {
    char b[80];
    std::snprintf(b, sizeof b, "pci:v%08Xd%08Xsv%08Xsd%08Xbc%02Xsc%02Xi%02X", fn.vendor_id(),
                  fn.device_id(), fn.config16(0x2C), fn.config16(0x2E), fn.config8(0x0B),
                  fn.config8(0x0A), fn.config8(0x09));
    return b;
}

void SetBar(Hardware& hw, PciFunction& fn, int index, Bar bar) {
    if (bar.size == 0) return;
    if (bar.address == 0) bar.address = hw.allocate_mmio(bar.size);
    fn.set_bar(index, bar);
}

}  // namespace

// ---- Chip models -----------------------------------------------------------------------------

Family2Chip::Family2Chip(Machine& machine, Chip& chip, const Setup& setup)
    : ChipModel(machine, chip) {
    if (setup.chip_rev_id) chip.set_reg(kRevisionRegister, *setup.chip_rev_id);
}

Family4Chip::Family4Chip(Machine& machine, Chip& chip, const Setup& setup)
    : ChipModel(machine, chip) {
    if (setup.chip_rev_id) chip.set_reg(kIdentityRegister, *setup.chip_rev_id);
}

Family5Chip::Family5Chip(Machine& machine, Chip& chip, const Setup& setup)
    : ChipModel(machine, chip) {
    if (!setup.chip_rev_id) return;
    const std::uint32_t id = *setup.chip_rev_id;
    chip.set_reg(kChipNumRegister, id >> 16);
    chip.set_reg(kRevisionRegister, (id >> 12) & 0xF);
    chip.set_reg(kMetalRegister, (id >> 4) & 0xFF);
    chip.set_reg(kBondRegister, id & 0xF);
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

Nvram* Port::nvram() const { return machine_.drivers().nvram_at(fn_.location()); }

Phy* Port::phy() const {
    return names_.empty() ? nullptr : machine_.hardware().phy_for(names_.front());
}

ExtMdio& Port::mdio() const {
    ExtMdio* bus = names_.empty() ? nullptr : machine_.hardware().mdio_for(names_.front());
    if (bus == nullptr) Die(fn_.name() + " has no MDIO bus for external PHYs");
    return *bus;
}

Interface& Port::interface() const {
    Interface* i = names_.empty() ? nullptr : machine_.net().find(names_.front());
    if (i == nullptr) Die(fn_.name() + " has no interface");
    return *i;
}

Interface& Port::connect(Interface iface) {
    iface.ethtool.bus_info = fn_.name();
    iface.modalias = Modalias(fn_);
    fn_.set_driver(iface.ethtool.driver);
    const std::string name = iface.name;
    Interface& added = machine_.net().add(std::move(iface));
    if (chip_ != nullptr) {
        machine_.hardware().attach_phy(name, chip_->phy());
    } else if (own_phy_) {
        machine_.hardware().add_phy(name);
    }
    // The family 5 driver reaches external PHYs over clause 45.
    if (added.ethtool.driver == "vfx2x") machine_.hardware().add_mdio(name);
    names_.push_back(name);
    return added;
}

// ---- Adapters --------------------------------------------------------------------------------

Port& Adapters::add(const PortPlan& plan) {
    Hardware& hw = machine_.hardware();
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

    Chip* chip = nullptr;
    ChipModel* model = nullptr;
    if (plan.model) {
        chip = &hw.add_chip(fn);
        models_.push_back(plan.model(machine_, *chip));
        model = models_.back().get();
        for (const auto& [offset, value] : plan.regs) chip->set_reg(offset, value);
    }

    if (plan.nvram || !plan.image.empty()) {
        if (machine_.drivers().nvram_at(plan.at) != nullptr) {
            Die("the package of " + fn.name() + " has its NVRAM already");
        }
        Nvram& nv = machine_.drivers().add_nvram(plan.at, plan.nvram.value_or(NvramSetup{}));
        if (!plan.image.empty()) nv.load(0, plan.image);
    }

    Port& port = ports_.emplace_back(machine_, fn, chip, model, plan.own_phy);
    if (!plan.name.empty()) port.connect(plan.interface);
    return port;
}

Port* Adapters::find(const PciLocation& at) {
    for (Port& p : ports_) {
        if (p.function().location() == at) return &p;
    }
    return nullptr;
}

}  // namespace sim
