/*
 * Builds a PCI IRQ routing table as bytes and puts it, along with the memory areas it needs, into
 * the simulated physical address space. PlacePir makes sure the BIOS area exists, has PirBytes lay
 * out header, entries and checksum, and copies the result in after a range check. The damage
 * switches of PirTable act while the bytes are built, so a damaged table takes the same path as a
 * good one. Requests that cannot be represented abort the test program.
 */
#include "sim/bios.h"

#include <cstdio>
#include <cstdlib>

#include "sim/chip.h"
#include "sim/machine.h"

namespace sim {

namespace {

constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kEntrySize = 16;
constexpr std::size_t kChecksumAt = 31;

void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

[[noreturn]] void Refuse(const char* what) {
    std::fprintf(stderr, "sim: %s\n", what);
    std::abort();
}

std::uint64_t Where(const PirTable& t) { return t.address + (t.unaligned ? 8 : 0); }

std::uint16_t SizeField(const PirTable& t, std::size_t written) {
    if (t.declared_size) return *t.declared_size;
    if (t.size_below_header) return 16;
    if (t.size_past_area) {
        const std::uint64_t room = kBiosAreaBase + kBiosAreaSize - Where(t);
        // The sum overshoots the room left by at least 16 bytes and is cut to a multiple of 16: at
        // 0xFDF30 the room is 0x20D0 and the result 0x20E0.
        const std::uint64_t past = (room + 16 + 15) / 16 * 16;
        if (past > 0xFFFF) Refuse("a $PIR table this low cannot declare a size past the area");
        return static_cast<std::uint16_t>(past);
    }
    return static_cast<std::uint16_t>(written);
}

}  // namespace

void AddBiosArea(Machine& m) {
    Hardware& hw = m.hardware();
    if (!hw.covered(kBiosAreaBase, kBiosAreaSize)) {
        hw.add_region("bios", kBiosAreaBase, kBiosAreaSize);
    }
}

void AddLowMemory(Machine& m, std::uint64_t ebda) {
    Hardware& hw = m.hardware();
    if (ebda % 16 != 0 || ebda / 16 > 0xFFFF) Refuse("an EBDA that no segment word can name");
    if (!hw.covered(0, kLowMemorySize)) hw.add_region("low memory", 0, kLowMemorySize);
    std::vector<std::uint8_t> word(2);
    Put16(word, 0, static_cast<std::uint16_t>(ebda / 16));
    // fill() ignores the region's read-only flag, which is how this word gets into memory that
    // simulated writes cannot change.
    hw.fill(kEbdaSegmentWord, word);
}

std::vector<std::uint8_t> PirBytes(const PirTable& t) {
    const std::size_t written = kHeaderSize + kEntrySize * t.slots.size();
    // 4093 slots make 65520 bytes and still fit the 16-bit size field; 4094 would need 65536.
    if (written > 0xFFFF) Refuse("a $PIR table of more entries than its size field can count");
    std::vector<std::uint8_t> b(written, 0);
    b[0] = '$';
    b[1] = 'P';
    b[2] = 'I';
    b[3] = 'R';
    Put16(b, 4, t.version);
    Put16(b, 6, SizeField(t, written));
    b[8] = t.router_bus;
    b[9] = t.router_devfn;
    Put16(b, 10, t.exclusive_irqs);
    Put16(b, 12, t.router_vendor);
    Put16(b, 14, t.router_device);
    for (int i = 0; i < 4; ++i) b[16 + i] = static_cast<std::uint8_t>(t.miniport_data >> (8 * i));
    for (std::size_t n = 0; n < t.slots.size(); ++n) {
        const PirSlot& s = t.slots[n];
        const std::size_t e = kHeaderSize + kEntrySize * n;
        b[e] = s.bus;
        b[e + 1] = static_cast<std::uint8_t>((s.device & 0x1F) << 3);
        for (std::size_t p = 0; p < 4; ++p) {
            b[e + 2 + 3 * p] = s.pins[p].link;
            Put16(b, e + 3 + 3 * p, s.pins[p].irq_bitmap);
        }
        b[e + 14] = s.slot;
    }
    std::uint8_t sum = 0;
    for (std::uint8_t byte : b) sum = static_cast<std::uint8_t>(sum + byte);
    // The checksum byte is still 0 while the sum is taken. A sum of 0xEB gives 0x15, and a sum of
    // 0 gives 0x100, which the cast turns into 0.
    b[kChecksumAt] = static_cast<std::uint8_t>(0x100 - sum + (t.bad_checksum ? 1 : 0));
    return b;
}

std::uint64_t PlacePir(Machine& m, const PirTable& t) {
    AddBiosArea(m);
    const std::uint64_t at = Where(t);
    const std::vector<std::uint8_t> bytes = PirBytes(t);
    // The start is checked before the subtraction on the next line, so that the unsigned
    // difference cannot wrap.
    if (at < kBiosAreaBase || at - kBiosAreaBase > kBiosAreaSize ||
        bytes.size() > kBiosAreaBase + kBiosAreaSize - at) {
        Refuse("a $PIR table placed outside the BIOS area");
    }
    m.hardware().fill(at, bytes);
    return at;
}

}  // namespace sim
