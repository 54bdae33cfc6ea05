// The PCI IRQ routing table builder: the bytes of the published "$PIR" 1.0 layout, worked out
// by hand, and where the table lands in the BIOS area.
#include "sim/bios.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/chip.h"
#include "sim/machine.h"

namespace {

sim::PirTable Example() {
    sim::PirTable t;
    t.exclusive_irqs = 0x0C00;
    t.router_vendor = 0x1D5B;
    t.router_device = 0x0310;
    t.miniport_data = 0x12345678;
    t.slots = {{2, 3, 1, {{{0x60, 0xDEB8}, {0x61, 0xDEB8}, {0, 0}, {0, 0}}}}};
    return t;
}

TEST(PirBuilder, WritesThePublishedLayout) {
    const std::vector<std::uint8_t> want = {
        '$', 'P', 'I', 'R', 0x00, 0x01, 0x30, 0x00,  // signature, version 1.0, size 48
        0x00, 0xF8, 0x00, 0x0C,                      // router at 00:1f.0, exclusive IRQs 10, 11
        0x5B, 0x1D, 0x10, 0x03,                      // compatible router
        0x78, 0x56, 0x34, 0x12,                      // miniport data
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,             // reserved
        0x15,                                        // checksum: the other bytes sum to 0x7EB
        0x02, 0x18,                                  // bus 2, device 3
        0x60, 0xB8, 0xDE, 0x61, 0xB8, 0xDE, 0, 0, 0, 0, 0, 0,  // INTA# to INTD#
        0x01, 0x00,                                  // slot 1, reserved
    };
    EXPECT_EQ(sim::PirBytes(Example()), want);
}

TEST(PirBuilder, DamageKnobsChangeWhatTheyName) {
    auto size_field = [](const sim::PirTable& t) {
        const auto b = sim::PirBytes(t);
        return b[6] | b[7] << 8;
    };
    auto sum = [](const sim::PirTable& t) {
        std::uint8_t s = 0;
        for (std::uint8_t b : sim::PirBytes(t)) s = static_cast<std::uint8_t>(s + b);
        return s;
    };
    sim::PirTable t = Example();
    EXPECT_EQ(sum(t), 0);
    t.bad_checksum = true;
    EXPECT_EQ(sum(t), 1);
    t = Example();
    t.size_past_area = true;  // 0xFDF30 + 0x20E0 = 0x100010
    EXPECT_EQ(size_field(t), 0x20E0);
    EXPECT_EQ(sum(t), 0);
    t = Example();
    t.size_below_header = true;
    EXPECT_EQ(size_field(t), 16);
    t.declared_size = 40;
    EXPECT_EQ(size_field(t), 40);
}

TEST(PirBuilder, PlacesTheTableInTheBiosArea) {
    sim::Machine m;
    sim::PirTable t = Example();
    EXPECT_EQ(sim::PlacePir(m, t), 0xFDF30u);
    EXPECT_TRUE(m.hardware().covered(0xF0000, 0x10000));
    EXPECT_EQ(m.hardware().read(0xFDF30, 4), 0x52495024u);  // "$PIR"
    EXPECT_EQ(m.hardware().read(0xFDF30 + 46, 1), 1u);      // slot number of the entry
    EXPECT_EQ(m.hardware().read(0xF0000, 4), 0u);           // the rest of the area is zero
    m.hardware().write(0xFDF30, 4, 0);                       // firmware memory is read-only
    EXPECT_EQ(m.hardware().read(0xFDF30, 4), 0x52495024u);
    t.unaligned = true;
    EXPECT_EQ(sim::PlacePir(m, t), 0xFDF38u);
}

}  // namespace
