/*
 * Builds SMBIOS, ACPI and ASF! tables as byte vectors and writes them into the simulated machine's
 * physical memory. Setup structs go through the functions ending in Bytes, which fill in the
 * fields and compute checksums last, since a later change would break the sum.
 * PublishFirmwareTables then works from the leaves to the root: it places the listed tables and
 * ASF!, puts their addresses into the RSDT and XSDT, and puts the addresses of those two into the
 * RSDP. The declared values replace only what is stored in a field, so a table can lie about
 * itself while its real bytes stay whole.
 */
#include "sim/firmware_tables.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/bios.h"
#include "sim/chip.h"
#include "sim/machine.h"

namespace sim {

namespace {

using Bytes = std::vector<std::uint8_t>;

// The Put helpers index without a check, so the buffer must have its full size before they are
// called.
void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put64(Bytes& b, std::size_t at, std::uint64_t v) {
    Put32(b, at, static_cast<std::uint32_t>(v));
    Put32(b, at + 4, static_cast<std::uint32_t>(v >> 32));
}
// A fixed-width text, space-padded as ACPI and SMBIOS identifiers are.
void PutText(Bytes& b, std::size_t at, const std::string& text, std::size_t width) {
    // A text longer than the field is cut at width, and a shorter one is filled up: "ABC" in 4
    // bytes becomes "ABC ".
    for (std::size_t i = 0; i < width; ++i) b[at + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
}
std::uint8_t SumOf(const Bytes& b, std::size_t from, std::size_t count) {
    std::uint8_t s = 0;
    for (std::size_t i = from; i < from + count; ++i) s = static_cast<std::uint8_t>(s + b[i]);
    return s;
}
// Sets b[at] so that the count bytes from `from` sum to 0 (to 1 when bad).
void Seal(Bytes& b, std::size_t from, std::size_t count, std::size_t at, bool bad) {
    // The checksum byte lies inside the summed range, so it is cleared first or its old value
    // would count. If the other bytes sum to 0x30, it becomes 0xD0, or 0xD1 when bad.
    b[at] = 0;
    b[at] = static_cast<std::uint8_t>(0x100 - SumOf(b, from, count) + (bad ? 1 : 0));
}

[[noreturn]] void Refuse(const char* what) {
    std::fprintf(stderr, "sim: %s\n", what);
    std::abort();
}

// Grows the target first and copies after: GCC 12 at -O3 misreads a range insert at the end of a
// short vector as a copy past it (-Warray-bounds).
void Append(Bytes& to, const Bytes& from) {
    const std::size_t at = to.size();
    to.resize(at + from.size());
    // An empty vector's data() may be null, which memcpy must not be given even for a count of 0.
    if (!from.empty()) std::memcpy(to.data() + at, from.data(), from.size());
}

}  // namespace

SmbiosStructure SmbiosBios(const std::string& vendor, const std::string& version,
                           const std::string& date, bool acpi) {
    SmbiosStructure s{.type = 0, .handle = 0};
    // Indices into formatted are structure offsets less 4, because the header is added later.
    // These 20 bytes and the header give a stored length of 0x18.
    s.formatted.assign(0x14, 0);  // through the characteristic extension bytes at 0x12-0x13
    s.formatted[0] = 1;           // vendor: string 1
    s.formatted[1] = 2;           // version: string 2
    s.formatted[4] = 3;           // date: string 3 (byte 8 of the structure)
    s.formatted[0x12 - 4] = acpi ? 1 : 0;
    // The order matters: the string numbers set above count from 1 in this list.
    s.strings = {vendor, version, date};
    return s;
}

SmbiosStructure SmbiosSystem(const std::array<std::uint8_t, 16>& uuid, const std::string& manufacturer,
                             const std::string& product, const std::string& version,
                             const std::string& serial) {
    SmbiosStructure s{.type = 1, .handle = 1};
    s.formatted.assign(0x1B - 4, 0);  // the 2.4 layout, 27 bytes
    // Structure offsets 4 to 7 get the string numbers 1 to 4, matching the order of the list
    // below.
    for (std::uint8_t i = 0; i < 4; ++i) s.formatted[i] = static_cast<std::uint8_t>(i + 1);
    // The UUID goes to structure offset 8 byte for byte, with no swapping of its fields.
    std::memcpy(s.formatted.data() + 4, uuid.data(), uuid.size());
    s.formatted[0x18 - 4] = 6;  // wake-up type: power switch
    s.strings = {manufacturer, product, version, serial};
    return s;
}

SmbiosStructure SmbiosEnd() { return SmbiosStructure{.type = 127, .handle = 0xFEFF}; }

Bytes SmbiosStructureBytes(const SmbiosStructure& s) {
    Bytes b(4, 0);
    b[0] = s.type;
    // The length covers the header and the formatted bytes but not the strings. It is one byte, so
    // more than 251 formatted bytes would wrap it.
    b[1] = s.length_field.value_or(static_cast<std::uint8_t>(4 + s.formatted.size()));
    Put16(b, 2, s.handle);
    Append(b, s.formatted);
    for (const std::string& text : s.strings) {
        b.insert(b.end(), text.begin(), text.end());
        b.push_back(0);
    }
    // A string set ends with two NULs. With strings, the last one's own NUL is the first of the
    // pair; without any, it has to be added here.
    if (s.strings.empty()) b.push_back(0);
    b.push_back(0);
    // Takes away one NUL of the pair, so a reader that looks for two in a row runs on into
    // whatever follows.
    if (s.unterminated) b.pop_back();
    return b;
}

Bytes SmbiosTableBytes(const Smbios& s) {
    // The defaults stand in only for an empty list. A test that names its own structures has to
    // add SmbiosEnd itself if it wants the end marker.
    const std::vector<SmbiosStructure> defaults = {SmbiosBios(), SmbiosSystem(kUuid), SmbiosEnd()};
    Bytes b;
    for (const SmbiosStructure& st : s.structures.empty() ? defaults : s.structures) {
        Append(b, SmbiosStructureBytes(st));
    }
    return b;
}

Bytes SmbiosEntryBytes(const Smbios& s, std::uint16_t table_length, std::uint16_t count) {
    Bytes b(31, 0);
    std::memcpy(b.data(), "_SM_", 4);
    b[5] = 0x1F;
    b[6] = s.major;
    b[7] = s.minor;
    Put16(b, 8, 0x100);  // largest structure
    std::memcpy(b.data() + 16, "_DMI_", 5);
    Put16(b, 0x16, s.declared_length.value_or(table_length));
    // The field has 32 bits, so a table_at above 4 GiB would lose its upper half.
    Put32(b, 0x18, s.declared_address.value_or(static_cast<std::uint32_t>(s.table_at)));
    Put16(b, 0x1C, s.declared_count.value_or(count));
    // The revision as two decimal digits, one per nibble: 2.7 gives 0x27.
    b[0x1E] = static_cast<std::uint8_t>(s.major << 4 | (s.minor & 0xF));
    // The inner part, bytes 16 to 30 with its checksum at 21, is sealed first because the outer
    // sum over all 31 bytes includes byte 21. The damage flag touches only the outer sum.
    Seal(b, 16, 15, 21, false);
    Seal(b, 0, 31, 4, s.bad_checksum);
    return b;
}

Bytes AcpiTableBytes(const AcpiTable& t) {
    Bytes b(36, 0);
    PutText(b, 0, t.signature, 4);
    Put32(b, 4, t.declared_length.value_or(static_cast<std::uint32_t>(36 + t.body.size())));
    b[8] = t.revision;
    PutText(b, 10, t.oem_id, 6);
    PutText(b, 16, t.oem_table_id, 8);
    Put32(b, 24, t.oem_revision);
    PutText(b, 28, t.creator_id, 4);
    Put32(b, 32, t.creator_revision);
    Append(b, t.body);
    // The sum runs over the bytes really built, whatever declared_length says.
    Seal(b, 0, b.size(), 9, t.bad_checksum);
    return b;
}

Bytes RsdpBytes(const Rsdp& r) {
    // Before revision 2 the structure ends after the RSDT address, so r.xsdt and the extended
    // checksum are not stored.
    Bytes b(r.revision >= 2 ? 36 : 20, 0);
    std::memcpy(b.data(), "RSD PTR ", 8);
    PutText(b, 9, r.oem_id, 6);
    b[15] = r.revision;
    Put32(b, 16, r.rsdt);
    if (r.revision >= 2) {
        Put32(b, 20, r.declared_length.value_or(36));
        Put64(b, 24, r.xsdt);
    }
    // The checksum at 8 lies in both ranges, so the first 20 bytes are sealed before the whole 36.
    // The second seal changes only byte 32 and leaves the first sum alone.
    Seal(b, 0, 20, 8, r.bad_checksum);
    if (r.revision >= 2) Seal(b, 0, 36, 32, r.bad_extended_checksum);
    return b;
}

AsfRecord AsfInfo(std::uint8_t watchdog, std::uint8_t interpoll, std::uint16_t system_id,
                  std::array<std::uint8_t, 4> manufacturer) {
    AsfRecord r{.type = 0};
    // feature flags and three reserved bytes last
    r.data = {watchdog, interpoll, static_cast<std::uint8_t>(system_id >> 8),
              static_cast<std::uint8_t>(system_id), manufacturer[0], manufacturer[1],
              manufacturer[2], manufacturer[3], 0x01, 0, 0, 0};
    return r;
}

// Alert 0 is 10 to 1B and alert 1 is 20 to 2B, so a byte in a dump tells both its alert and its
// place. From i = 15 on the values wrap.
std::array<std::uint8_t, 12> AlertPattern(unsigned i) {
    std::array<std::uint8_t, 12> a{};
    for (unsigned k = 0; k < 12; ++k) a[k] = static_cast<std::uint8_t>(0x10 * (i + 1) + k);
    return a;
}
// Control 0 is 80 to 83 and control 1 is 90 to 93, apart from the first alerts' values.
std::array<std::uint8_t, 4> ControlPattern(unsigned i) {
    std::array<std::uint8_t, 4> c{};
    for (unsigned k = 0; k < 4; ++k) c[k] = static_cast<std::uint8_t>(0x80 + 0x10 * i + k);
    return c;
}

AsfRecord AsfAlerts(const std::vector<std::array<std::uint8_t, 12>>& alerts,
                    std::optional<std::uint8_t> count, std::uint8_t element_length) {
    AsfRecord r{.type = 1};
    // A named count changes only the stored number; the elements that follow are still those in
    // the list.
    r.data = {0xFF, 0x00, count.value_or(static_cast<std::uint8_t>(alerts.size())), element_length};
    for (const auto& a : alerts) {
        Bytes e(a.begin(), a.end());
        // Fits each element to the declared length: 16 adds four filler bytes, 8 drops the last
        // four.
        e.resize(element_length, 0xA5);
        Append(r.data, e);
    }
    return r;
}

AsfRecord AsfControls(const std::vector<std::array<std::uint8_t, 4>>& controls,
                      std::optional<std::uint8_t> count, std::uint8_t element_length) {
    AsfRecord r{.type = 2};
    r.data = {count.value_or(static_cast<std::uint8_t>(controls.size())), element_length, 0, 0};
    for (const auto& c : controls) {
        Bytes e(c.begin(), c.end());
        // The filler differs from that of the alerts, so padding read from the wrong record shows.
        e.resize(element_length, 0x5A);
        Append(r.data, e);
    }
    return r;
}

AsfRecord AsfRmcp(std::uint8_t completion_code) {
    AsfRecord r{.type = 3};
    r.data = {0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, completion_code,
              0x00, 0x00, 0x11, 0xBE, 0x05, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    return r;
}

AsfRecord AsfAddresses(const std::vector<std::uint8_t>& addresses, std::optional<std::uint8_t> count,
                       std::uint8_t seeprom) {
    AsfRecord r{.type = 4};
    r.data = {seeprom, count.value_or(static_cast<std::uint8_t>(addresses.size()))};
    Append(r.data, addresses);
    return r;
}

AsfRecord AsfUnknown(std::uint8_t type, std::size_t data_bytes) {
    // The type is stored as given, so a value with bit 7 set would read as the last record.
    return AsfRecord{.type = type, .data = Bytes(data_bytes, 0xEE)};
}

Bytes AsfTableBytes(const Asf& a) {
    const std::vector<AsfRecord> defaults = {
        AsfInfo(),
        AsfAlerts({AlertPattern(0), AlertPattern(1)}),
        AsfControls({ControlPattern(0), ControlPattern(1)}),
        AsfRmcp(),
        AsfAddresses({0x50, 0x52, 0x54}),
    };
    const std::vector<AsfRecord>& records = a.records.empty() ? defaults : a.records;
    // A copy is filled, so the caller's setup stays as it was. Its body is cleared because the
    // records alone make up the body.
    AcpiTable t = a.table;
    t.body.clear();
    for (std::size_t i = 0; i < records.size(); ++i) {
        const AsfRecord& r = records[i];
        Bytes b(4, 0);
        // Bit 7 tells a reader to stop: a closing record of type 4 is stored as 0x84. With
        // mark_last off, only the table length ends the list.
        b[0] = static_cast<std::uint8_t>(r.type | (a.mark_last && i + 1 == records.size() ? 0x80 : 0));
        // The length includes the 4-byte header, so the 12 data bytes of INFO give 16.
        Put16(b, 2, r.length_field.value_or(static_cast<std::uint16_t>(4 + r.data.size())));
        Append(b, r.data);
        Append(t.body, b);
    }
    return AcpiTableBytes(t);
}

void PublishFirmwareTables(Machine& m, FirmwareTables& t) {
    Hardware& hw = m.hardware();
    AddBiosArea(m);
    AddLowMemory(m, t.ebda);
    // The region is added only if the range is not there yet, so a test may have set up that
    // memory beforehand.
    if (!hw.covered(t.acpi_base, t.acpi_size)) hw.add_region("acpi", t.acpi_base, t.acpi_size);

    if (t.smbios_present) {
        const Bytes table = SmbiosTableBytes(t.smbios);
        // The 3 has to match the number of default structures in SmbiosTableBytes.
        const std::size_t count = t.smbios.structures.empty() ? 3 : t.smbios.structures.size();
        hw.fill(t.smbios.table_at, table);
        hw.fill(t.smbios.entry_at, SmbiosEntryBytes(t.smbios, static_cast<std::uint16_t>(table.size()),
                                                    static_cast<std::uint16_t>(count)));
    }

    // The ACPI region: the listed tables, ASF!, the RSDT and the XSDT, each on 16 bytes.
    std::uint64_t cursor = t.acpi_base;
    // Returns the address used and moves the cursor on to the next 16-byte boundary. With the
    // defaults, the 36-byte FACP at 0x7FEE0000 takes 48 bytes, so ASF! lands at 0x7FEE0030. Its
    // 132 bytes take 144, which puts the RSDT at 0x7FEE00C0.
    auto place = [&](const Bytes& bytes) {
        const std::uint64_t at = cursor;
        if (at + bytes.size() > t.acpi_base + t.acpi_size) Refuse("ACPI tables larger than their region");
        hw.fill(at, bytes);
        cursor += (bytes.size() + 15) / 16 * 16;
        return at;
    };
    std::vector<std::uint64_t> entries;
    for (const AcpiTable& table : t.before) entries.push_back(place(AcpiTableBytes(table)));
    if (t.asf_present) {
        const Bytes asf = AsfTableBytes(t.asf);
        if (t.asf_at) {
            t.asf_table_at = *t.asf_at;
            // At an address without memory behind it nothing is written, yet the address is still
            // listed below, so a test can publish a pointer that leads nowhere.
            if (hw.covered(*t.asf_at, asf.size())) hw.fill(*t.asf_at, asf);
        } else {
            t.asf_table_at = place(asf);
        }
        entries.push_back(t.asf_table_at);
    }
    entries.insert(entries.end(), t.extra_entries.begin(), t.extra_entries.end());
    if (t.rsdt_present) {
        // The entries go into copies, so publishing the same t again does not pile them up. A body
        // the test put into t.rsdt or t.xsdt stays ahead of them.
        AcpiTable rsdt = t.rsdt;
        AcpiTable xsdt = t.xsdt;
        for (std::uint64_t e : entries) {
            Bytes w32(4), w64(8);
            // The RSDT keeps only the low 32 bits, so for a table above 4 GiB only the XSDT entry
            // is right.
            Put32(w32, 0, static_cast<std::uint32_t>(e));
            Put64(w64, 0, e);
            Append(rsdt.body, w32);
            Append(xsdt.body, w64);
        }
        // These two come after the tables they list, whose addresses must be known before the
        // checksums are made.
        t.rsdt_at = place(AcpiTableBytes(rsdt));
        t.xsdt_at = place(AcpiTableBytes(xsdt));
    }
    Rsdp r = t.rsdp;
    // Zero means that the test named no address. The changes go into a copy, so t.rsdp keeps its
    // zeros.
    if (r.rsdt == 0) r.rsdt = static_cast<std::uint32_t>(t.rsdt_at);
    if (r.xsdt == 0) r.xsdt = t.xsdt_at;
    const Bytes rsdp = RsdpBytes(r);
    // With the place None neither line writes, and the tables lie in memory with no RSDP leading
    // to them.
    if (t.rsdp_place == FirmwareTables::RsdpPlace::BiosArea) hw.fill(t.rsdp_bios_at, rsdp);
    if (t.rsdp_place == FirmwareTables::RsdpPlace::Ebda) hw.fill(t.ebda + 0x40, rsdp);
}

}  // namespace sim
