// The system firmware's area of physical memory (0xE0000-0xFFFFF; the PCI IRQ routing table
// lies in its upper half), the conventional memory below it with the BIOS data area and the
// extended BIOS data area, and the PCI IRQ routing table that PC firmware keeps there. The
// firmware's own tables (SMBIOS, ACPI, ASF!) are built by sim/firmware_tables.h.
//
//   sim::PirTable pir;
//   pir.slots = {{.bus = 3, .device = 0, .slot = 2}};
//   sim::PlacePir(m, pir);                   // at 0xFDF30, checksum valid
//
// The table is the published "$PIR" layout, version 1.0, little-endian: a 32-byte header
// (signature, version, table size, router bus and devfn, exclusive IRQs, compatible router
// vendor and device, miniport data, 11 reserved bytes, checksum byte making the byte sum of the
// table 0) followed by one 16-byte entry per slot (bus, devfn, four link/IRQ-bitmap pairs for
// INTA# to INTD#, slot number, reserved).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace sim {

class Machine;

constexpr std::uint64_t kBiosAreaBase = 0xE0000;
constexpr std::uint64_t kBiosAreaSize = 0x20000;

// Conventional memory: 0 to 640 KiB, the BIOS data area at 0x400 (the EBDA's segment in the
// word at 0x40E) and the EBDA at its top.
constexpr std::uint64_t kLowMemorySize = 0xA0000;
constexpr std::uint64_t kEbdaSegmentWord = 0x40E;
constexpr std::uint64_t kDefaultEbda = 0x9FC00;

// Makes the BIOS area a read-only region of zero bytes that /dev/mem windows reach, unless a
// region already holds all of it.
void AddBiosArea(Machine& m);
// Makes conventional memory a read-only region of zero bytes (unless one holds it) and points
// the BIOS data area's word at an EBDA at ebda (a multiple of 16).
void AddLowMemory(Machine& m, std::uint64_t ebda = kDefaultEbda);

struct PirPin {
    std::uint8_t link = 0;          // the router's link value, 0 = not connected
    std::uint16_t irq_bitmap = 0;   // IRQs the link can be routed to
};

struct PirSlot {
    std::uint8_t bus = 0;
    std::uint8_t device = 0;  // 0-31, kept in bits 7..3 of the devfn byte (function bits 0)
    std::uint8_t slot = 0;    // 0 = a device built into the board
    std::array<PirPin, 4> pins{};
};

struct PirTable {
    std::uint64_t address = 0xFDF30;  // on the 16-byte grid that the firmware uses
    std::uint8_t router_bus = 0;
    std::uint8_t router_devfn = 0xF8;  // device 31, function 0
    std::uint16_t exclusive_irqs = 0;
    std::uint16_t router_vendor = 0;  // compatible interrupt router, 0 = none named
    std::uint16_t router_device = 0;
    std::uint32_t miniport_data = 0;
    std::vector<PirSlot> slots;

    // Damage, none by default.
    std::uint16_t version = 0x0100;
    bool bad_checksum = false;       // the byte sum is 1
    bool size_past_area = false;     // the size field runs 16 bytes past the end of the area
    bool size_below_header = false;  // the size field says 16
    std::optional<std::uint16_t> declared_size;  // any other size field
    bool unaligned = false;          // placed 8 bytes after address, off the grid
};

// The table's bytes as written: the header and the entries. The checksum byte makes these
// bytes sum to 0 (1 with bad_checksum) whatever the size field says.
std::vector<std::uint8_t> PirBytes(const PirTable& table);

// Writes the table into the BIOS area (added when needed); answers where it starts.
std::uint64_t PlacePir(Machine& m, const PirTable& table);

}  // namespace sim
