// External PHYs of family 5 ports: the clause-45 bus, its PHY models and the image builders.
#include "sim/ext_phy.h"

#include <linux/sockios.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/machine.h"

namespace sim {

namespace {

// Carries MII requests to register models and builds the firmware images that go with them.
// ExtMdio::request splits phy_id into port and device, looks up the model and calls
// ExtPhy::access, which counts the access, applies planned faults and only then runs the model's
// on_read or on_write. A planned fault therefore leaves the model's registers and state as they
// were. The image builders do not depend on the bus and return plain byte vectors.
constexpr std::uint16_t kClause45 = 0x8000;

std::string ErrName(int err) {
    switch (err) {
        case EIO: return "EIO";
        case ENODEV: return "ENODEV";
        case EBUSY: return "EBUSY";
        case ETIMEDOUT: return "ETIMEDOUT";
        case EINVAL: return "EINVAL";
        default: return "errno " + std::to_string(err);
    }
}

}  // namespace

// ---- ExtPhy ----------------------------------------------------------------------------------

std::uint16_t ExtPhy::reg(std::uint8_t devad, std::uint16_t reg) const {
    auto it = regs_.find(key(devad, reg));
    return it == regs_.end() ? 0 : it->second;
}

void ExtPhy::set_reg(std::uint8_t devad, std::uint16_t reg, std::uint16_t value) {
    regs_[key(devad, reg)] = value;
}

void ExtPhy::fail(std::uint8_t devad, std::uint16_t reg, int err, Access which, int times,
                  int after) {
    // One plan is kept per register, so a second call replaces the first with whatever it had
    // left.
    faults_[key(devad, reg)] = {err, times, which, after};
}

void ExtPhy::fail_from_access(std::uint64_t n, int err) {
    // The counter is raised before it is compared, so with 10 accesses made n = 1 gives 11 and the
    // next access fails.
    fail_from_ = accesses_ + (n == 0 ? 1 : n);
    fail_from_err_ = err;
}

int ExtPhy::access(bool write, std::uint8_t devad, std::uint16_t reg, std::uint16_t& value) {
    ++accesses_;
    if (fail_from_ != 0 && accesses_ >= fail_from_) return fail_from_err_;
    if (auto it = faults_.find(key(devad, reg)); it != faults_.end()) {
        Fault& f = it->second;
        if (f.times != 0 &&
            (f.which == Access::Both || f.which == (write ? Access::Write : Access::Read))) {
            // Only accesses in the planned direction count: after = 2 with times = 1 lets two
            // through, fails the third and passes the fourth.
            if (f.after > 0) {
                --f.after;
            } else {
                // The negative kAlways is not counted down, so it does not reach the 0 that means
                // used up.
                if (f.times > 0) --f.times;
                return f.err;
            }
        }
    }
    if (write) {
        on_write(devad, reg, value);
    } else {
        value = on_read(devad, reg);
    }
    return 0;
}

std::uint16_t ExtPhy::on_read(std::uint8_t devad, std::uint16_t reg) {
    return this->reg(devad, reg);
}

void ExtPhy::on_write(std::uint8_t devad, std::uint16_t reg, std::uint16_t value) {
    set_reg(devad, reg, value);
}

// ---- ExtMdio ---------------------------------------------------------------------------------

ExtPhy* ExtMdio::at(std::uint8_t prtad) {
    auto it = phys_.find(prtad);
    return it == phys_.end() ? nullptr : it->second.get();
}

int ExtMdio::request(unsigned long request, mii_ioctl_data& data) {
    if (request != SIOCGMIIREG && request != SIOCSMIIREG) return EOPNOTSUPP;
    ++requests_;
    const bool write = request == SIOCSMIIREG;
    // phy_id 0x8023 is port 1, device 3. Without the clause-45 flag the pointer below stays null,
    // as for an empty port, and both end in EIO.
    const std::uint8_t prtad = (data.phy_id >> 5) & 0x1F;
    const std::uint8_t devad = data.phy_id & 0x1F;
    ExtPhy* phy = (data.phy_id & kClause45) != 0 ? at(prtad) : nullptr;
    std::uint16_t value = data.val_in;
    const int err = phy == nullptr ? EIO : phy->access(write, devad, data.reg_num, value);
    if (err == 0 && !write) data.val_out = value;
    if (machine_.recording("mdio")) {
        char line[96];
        if (err != 0) {
            std::snprintf(line, sizeof line, "%s 0x%02x %s %u.0x%04x %s", interface_.c_str(),
                          prtad, write ? "wr" : "rd", devad, data.reg_num, ErrName(err).c_str());
        } else if (write) {
            std::snprintf(line, sizeof line, "%s 0x%02x wr %u.0x%04x 0x%04x", interface_.c_str(),
                          prtad, devad, data.reg_num, data.val_in);
        } else {
            std::snprintf(line, sizeof line, "%s 0x%02x rd %u.0x%04x = 0x%04x", interface_.c_str(),
                          prtad, devad, data.reg_num, value);
        }
        machine_.record("mdio", line);
    }
    return err;
}

int ExtMdio::signal(std::uint32_t magic) {
    if (signal_status != 0) return signal_status;
    // An entry of 0 is no refusal. A refused signal is neither listed in signals_ nor passed to
    // the models.
    if (auto it = refuse.find(magic); it != refuse.end() && it->second != 0) return it->second;
    signals_.push_back(magic);
    for (auto& [prtad, phy] : phys_) phy->signal(magic);
    return 0;
}

// ---- Images ----------------------------------------------------------------------------------

std::vector<std::uint8_t> PhyImage(const PhyImageSetup& s, const std::vector<std::uint8_t>& data) {
    // Sized once: the header's bytes, then the data copied behind them.
    std::vector<std::uint8_t> image(20 + data.size());
    auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) image[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put(0, s.magic);
    put(4, s.version);
    for (std::size_t i = 0; i < 4 && i < s.tag.size(); ++i) {
        image[8 + i] = static_cast<std::uint8_t>(s.tag[i]);
    }
    put(12, s.image_info);
    // An explicit byte_cnt may disagree with the data, which gives a header with a wrong length.
    put(16, s.byte_cnt.value_or(static_cast<std::uint32_t>(data.size())));
    std::copy(data.begin(), data.end(), image.begin() + 20);
    return image;
}

std::vector<std::uint8_t> PhyData(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> d(n);
    // Xorshift cannot leave a zero state, so the seed is mixed with a constant and seed 0 works
    // too. For one seed, shorter data is a prefix of longer data.
    std::uint32_t x = 0x9E3779B9u ^ seed;
    for (auto& b : d) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x >> 8);
    }
    return d;
}

std::vector<std::uint8_t> Sfx7101Data(std::size_t n, const char (&version)[5]) {
    // Shorter data keeps what of the version fits: for images that must be refused.
    std::vector<std::uint8_t> d = PhyData(std::max<std::size_t>(n, 338), 7101);
    // The buffer holds at least 338 bytes here, so these writes stay inside it even for a small n.
    // The resize cuts afterwards: n = 336 keeps two characters.
    for (int i = 0; i < 4; ++i) d[334 + i] = static_cast<std::uint8_t>(version[i]);
    d.resize(n);
    return d;
}

}  // namespace sim
