// The machine's firmware tables: copies of physical memory, the SMBIOS walk, the RSDP in the BIOS
// area or the EBDA, the RSDT or XSDT, the ASF! records into the system ASF record, and a table of
// damaged tables, each ending with nothing mapped or open.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "config/bios_tables.h"
#include "sim/bios.h"
#include "sim/chip.h"
#include "sim/firmware_tables.h"
#include "sim/machine.h"
#include "support/log_capture.h"
#include "support/registry.h"
#include "tarvi.h"

namespace {

// Tests change a simulated firmware description, publish it into a simulated machine's physical
// memory, and then call the library's scan on a record supplied by the test. This fill byte goes
// into the record first, so a field the scan leaves alone still reads 0xC3 and a written one can
// be told apart. Fixture tests share one machine, library state and log, while the damage table
// builds a new machine for every case. Changes to the description count only once it is published,
// so edits come first, then publishing, then the scan.
constexpr u8 kPattern = 0xC3;
using Record = TV_SYSTEM_ASF_TABLES;

// The fill comes first because it covers the whole record, version included. Version 4 gets
// through to the scan; the test of refused versions passes 3, 9 and 0 instead.
Record PatternRecord(u8 version = 4) {
    Record r;
    std::memset(&r, kPattern, sizeof r);
    r.head.version = version;
    return r;
}

// The record's bytes by offset, for the checks of what changed where.
std::span<const u8, sizeof(Record)> Bytes(const Record& r) {
    // The span is a view of the record passed in, not a copy, so that record must outlive it. Its
    // index is the byte offset inside the record.
    return std::span<const u8, sizeof(Record)>(reinterpret_cast<const u8*>(&r), sizeof r);
}

// Compares the full object representation, so a write to any byte of the record shows up,
// whichever field it belongs to.
bool SameBytes(const Record& a, const Record& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The tables start out in their default, valid form, so a test sets only what it wants to differ
// before calling Publish. The machine comes from the base class.
class FirmwareTablesTest : public RegistryTest {
protected:
    u32 Scan(Record& rec) { return TarviGetSystemASFTables(&rec); }
    void Publish() { sim::PublishFirmwareTables(machine, tables); }
    // Checks mappings, /dev/mem handles and descriptors separately, because an error path could
    // release one and leak another.
    void ExpectNothingOpen() {
        EXPECT_EQ(machine.open_mappings(), 0);
        EXPECT_EQ(machine.hardware().open_devmem(), 0);
        EXPECT_EQ(machine.open_descriptors(), 0);
    }
    sim::FirmwareTables tables;
    LogCapture log;
};

// What the default tables put into a pattern-filled record, worked out from the builders'
// inputs: INFO 0x11, 0x22, system ID 0x1D5B (a host-order u16), the manufacturer bytes; two
// alerts and two controls of the patterns; the RMCP bytes; three SMBus addresses; the UUID.
Record DefaultExpected() {
    Record r = PatternRecord();
    TV_ASF_HEAD& h = r.head;
    h.watchdog_reset_value = 0x11;
    h.interpoll_wait_time = 0x22;
    const u16 system_id = 0x1D5B;
    // Copied in host byte order, so a little-endian machine holds 5B 1D here. The manufacturer ID
    // below is given as bytes and has no such dependence.
    std::memcpy(h.system_id, &system_id, 2);
    const u8 manufacturer[4] = {0, 0, 0x11, 0xBE};
    std::memcpy(h.manufacturer_id, manufacturer, 4);
    h.alert_count = 2;
    h.alert_length = 12;
    for (unsigned i = 0; i < 2; ++i) std::memcpy(&h.alerts[i], sim::AlertPattern(i).data(), 12);
    h.control_count = 2;
    h.control_length = 4;
    for (unsigned i = 0; i < 2; ++i) std::memcpy(&h.controls[i], sim::ControlPattern(i).data(), 4);
    // RMCP bytes 4-22 land on offsets 152-170 of the record, one after another.
    const u8 rmcp[19] = {0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0x00, 0x00, 0x00,
                         0x11, 0xBE, 0x05, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    // One copy fills several neighbouring fields: capabilities at 152-158, the completion code at
    // 159, the special command parameter at 165-166 and the OEM parameters at 169-170. Moving any
    // of these fields in the record breaks this offset and the byte ranges checked in the tests
    // below.
    std::memcpy(reinterpret_cast<u8*>(&r) + 152, rmcp, sizeof rmcp);
    h.seeprom_address = 0xA0;
    h.device_count = 3;
    h.fixed_smbus_addresses[0] = 0x50;
    h.fixed_smbus_addresses[1] = 0x52;
    h.fixed_smbus_addresses[2] = 0x54;
    std::memcpy(r.uuid, sim::kUuid.data(), 16);
    return r;
}

TEST_F(FirmwareTablesTest, APatternRecordChangesOnlyWhereTheTablesFillIt) {
    Publish();
    Record rec = PatternRecord();
    ASSERT_EQ(Scan(rec), TARVI_OK) << log.text();
    const Record want = DefaultExpected();
    // Compared byte by byte rather than with SameBytes, so a failure names the offset. Bytes
    // outside the filled fields must still hold the pattern, which also catches a write that
    // strays into a neighbouring field.
    for (size_t i = 0; i < sizeof rec; ++i) EXPECT_EQ(Bytes(rec)[i], Bytes(want)[i]) << "byte " << i;
    EXPECT_TRUE(log.has("SMBIOS version:\t\t2.7"));
    EXPECT_TRUE(log.has("Manufacturer:\t\tVantrel"));
    EXPECT_TRUE(log.has("Vendor:\t\t\tVantrel"));
    EXPECT_TRUE(log.has("ACPI:\t\t\t\tSupported"));
    EXPECT_TRUE(log.has("Xsdt addr:"));
    EXPECT_TRUE(log.has("XSDT number of tables :\t2"));
    EXPECT_TRUE(log.has("ASL Compiler:\t\tVTCA"));
    EXPECT_TRUE(log.has("Fixed SMBus Address #3:\t0x54"));
    EXPECT_TRUE(log.has("TarviGetSystemASFTables() return TARVI_OK"));
    ExpectNothingOpen();
}

TEST_F(FirmwareTablesTest, SmbiosVersionsBeforeTwoPointOneAreRefused) {
    struct Case {
        u8 major, minor;
        u32 status;
    };
    // The cases sit around the 2.1 limit and show that major and minor are weighed together: 1.9
    // is refused although its minor is above 1, and 3.0 is accepted although its minor is 0.
    for (const Case c : {Case{2, 0, TARVI_SMBIOS_NOT_FOUND}, Case{1, 9, TARVI_SMBIOS_NOT_FOUND},
                         Case{2, 1, TARVI_OK}, Case{3, 0, TARVI_OK}, Case{3, 4, TARVI_OK}}) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        tables.smbios.major = c.major;
        tables.smbios.minor = c.minor;
        // Publishes again into the same machine, so each case relies on the new tables taking the
        // place of the previous ones.
        Publish();
        log.clear();
        Record rec = PatternRecord();
        EXPECT_EQ(Scan(rec), c.status);
        const std::string refused = "System SMBIOS version " + std::to_string(c.major) + "." +
                                    std::to_string(c.minor) + " is not supported.";
        EXPECT_EQ(log.has(refused), c.status != TARVI_OK);
    }
    ExpectNothingOpen();
}

TEST_F(FirmwareTablesTest, AnRsdpOnlyInTheEbdaIsFoundThroughTheDataAreaWord) {
    tables.rsdp_place = sim::FirmwareTables::RsdpPlace::Ebda;
    // The BIOS data area stores the EBDA as a real-mode segment, so the address has to be a
    // multiple of 16: 0x9E800 is kept as 0x9E80. The RSDP is then expected 0x40 bytes in, at
    // 0x9E840.
    tables.ebda = 0x9E800;
    Publish();
    Record rec = PatternRecord();
    EXPECT_EQ(Scan(rec), TARVI_OK) << log.text();
    EXPECT_TRUE(log.has("No ACPI table found"));  // the BIOS area first
    EXPECT_TRUE(log.has("ACPI found at 0X0000000009E840"));
    EXPECT_EQ(rec.head.alert_count, 2);
    ExpectNothingOpen();
}

TEST_F(FirmwareTablesTest, ABadExtendedChecksumFallsBackToTheRsdt) {
    tables.rsdp.bad_extended_checksum = true;
    // With a signature the scan would reject, success can only come from the RSDT. Without this
    // line a scan that ignored the bad checksum and used the XSDT would pass as well.
    tables.xsdt.signature = "XXXX";  // the XSDT would not serve
    Publish();
    Record rec = PatternRecord();
    EXPECT_EQ(Scan(rec), TARVI_OK) << log.text();
    EXPECT_TRUE(log.has("XSDT PTR corrupted, using RSDT"));
    EXPECT_TRUE(log.has("RSDT table length:"));
    EXPECT_FALSE(log.has("Xsdt addr:"));
}

TEST_F(FirmwareTablesTest, XsdtEntriesAboveFourGiBAreReached) {
    // 0x120000000 does not fit in 32 bits, so the entry is reachable only if the full 64-bit
    // address survives from the XSDT to the mapping. Cut to 32 bits it would become 0x20000000.
    tables.acpi_base = 0x1'2000'0000ull;
    Publish();
    Record rec = PatternRecord();
    EXPECT_EQ(Scan(rec), TARVI_OK) << log.text();
    // Entries are counted from 0, so entry 1 is the second of the two tables, 0x30 bytes above the
    // base.
    EXPECT_TRUE(log.has("ScanACPI() entries 1 at 0X00000120000030 ASF!")) << log.text();
    ExpectNothingOpen();
}

TEST_F(FirmwareTablesTest, TenAlertsGiveEight) {
    std::vector<std::array<u8, 12>> alerts;
    for (unsigned i = 0; i < 10; ++i) alerts.push_back(sim::AlertPattern(i));
    // Replaces the default record list, so no control, RMCP or address record is present and their
    // fields must keep the caller's bytes.
    tables.asf.records = {sim::AsfInfo(), sim::AsfAlerts(alerts)};
    Publish();
    Record rec = PatternRecord();
    ASSERT_EQ(Scan(rec), TARVI_OK) << log.text();
    // Too many alerts is not an error: the first eight are kept in order, the count is clipped to
    // match, and the scan still succeeds with a logged notice.
    EXPECT_EQ(rec.head.alert_count, 8);
    for (unsigned i = 0; i < 8; ++i) {
        EXPECT_EQ(std::memcmp(&rec.head.alerts[i], sim::AlertPattern(i).data(), 12), 0) << i;
    }
    EXPECT_EQ(rec.head.control_count, kPattern);  // no RCTL record: the caller's bytes
    EXPECT_TRUE(log.has("10 Alert Data records exceed limit.\nA network adapter is allowed up to 8 "
                        "Alert Data records only.\nConfigure for 8 Alert Data records."));
}

TEST_F(FirmwareTablesTest, ACompletionCodeLeavesTheBootFieldsAsTheCallerHadThem) {
    // A completion code other than 0 marks the boot fields as not meaningful. The default tables
    // carry 0 there, and in that case the same fields are copied.
    tables.asf.records = {sim::AsfInfo(), sim::AsfRmcp(0x02)};
    Publish();
    Record rec = PatternRecord();
    ASSERT_EQ(Scan(rec), TARVI_OK) << log.text();
    const u8 capabilities[] = {0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7};
    EXPECT_EQ(std::memcmp(rec.head.rmcp_capabilities, capabilities, sizeof capabilities), 0);
    EXPECT_EQ(rec.head.boot_options_completion_code, 0x02);
    // Offsets 160-168 lie between the completion code at 159 and the OEM parameters at 169. The
    // bytes on both sides are still filled, so the skip covers exactly this gap.
    for (size_t i = 160; i <= 168; ++i) EXPECT_EQ(Bytes(rec)[i], kPattern) << i;
    EXPECT_EQ(rec.head.oem_parameters[0], 0x9A);
    EXPECT_EQ(rec.head.oem_parameters[1], 0xBC);
    EXPECT_FALSE(log.has("IANA Enterprise ID(hex)"));
}

TEST_F(FirmwareTablesTest, AnUnknownRecordIsLoggedAndTheRestParsed) {
    // The unknown record stands in the middle on purpose: the addresses after it are reached only
    // if the walk steps over it by its length.
    tables.asf.records = {sim::AsfInfo(), sim::AsfUnknown(5), sim::AsfAddresses({0x60, 0x62})};
    Publish();
    Record rec = PatternRecord();
    ASSERT_EQ(Scan(rec), TARVI_OK) << log.text();
    EXPECT_TRUE(log.has("Unsupported ASF record type 0x05."));
    EXPECT_EQ(rec.head.device_count, 2);
    EXPECT_EQ(rec.head.fixed_smbus_addresses[1], 0x62);
}

TEST_F(FirmwareTablesTest, WithoutAnAsfTableTheUuidIsFilledAndTheAnswerIs95) {
    tables.asf_present = false;
    Publish();
    Record rec = PatternRecord();
    EXPECT_EQ(Scan(rec), TARVI_ASF_TABLE_NOT_FOUND);
    // The UUID comes from the SMBIOS walk, which runs before the ACPI search, so it is already in
    // the record when the scan answers that there is no ASF table. A caller can therefore use the
    // UUID despite the error status.
    EXPECT_EQ(std::memcmp(rec.uuid, sim::kUuid.data(), 16), 0);
    EXPECT_EQ(rec.head.watchdog_reset_value, kPattern);
    EXPECT_TRUE(log.has("TarviGetSystemASFTables() no ASF table found.\n"));
}

TEST_F(FirmwareTablesTest, RefusedVersionsAndArgumentsOpenNothing) {
    Publish();
    for (u8 v : {u8{3}, u8{9}, u8{0}}) {
        Record rec = PatternRecord(v);
        EXPECT_EQ(Scan(rec), TARVI_UNSUPPORTED_VERSION);
        // A refused record comes back untouched, its version included, so the version check has to
        // precede any write.
        EXPECT_TRUE(SameBytes(rec, PatternRecord(v)));
    }
    EXPECT_EQ(TarviGetSystemASFTables(nullptr), TARVI_INVALID_PARAMETER);
    EXPECT_TRUE(machine.trace_of("open").empty());
    EXPECT_TRUE(log.has("TarviGetSystemASFTables() return TARVI_UNSUPPORTED_VERSION"));
}

// Uses a plain test instead of the fixture, because nothing here may initialise the library first.
TEST(FirmwareTablesFrame, BeforeInitialisationTheAnswerIs39) {
    sim::Machine machine;
    LogCapture log;
    Record rec = PatternRecord();
    EXPECT_EQ(TarviGetSystemASFTables(&rec), TARVI_TARVI_NOT_INITIALIZED);
    EXPECT_TRUE(log.has("TarviGetSystemASFTables() return return TARVI_TARVI_NOT_INITIALIZED"));
}

// Each damage, on otherwise good tables, and how the scan ends.
TEST(FirmwareTablesDamage, EachEndsAsItShouldWithNothingLeftOpen) {
    LogCapture log;
    using Damage = std::function<void(sim::FirmwareTables&, sim::Machine&)>;
    struct Case {
        const char* name;
        Damage damage;
        u32 status;
        const char* line;  // logged, or nullptr
    };
    // The cases follow the order of the scan: entry point, structures, RSDP, RSDT or XSDT, then
    // the ASF! table and its records. Damage before the UUID is found ends in
    // TARVI_SMBIOS_NOT_FOUND, and damage after it in TARVI_ASF_TABLE_NOT_FOUND, unless the scan
    // can carry on without the damaged part.
    const std::vector<Case> cases = {
        {"entry point checksum", [](auto& t, auto&) { t.smbios.bad_checksum = true; }, TARVI_OK, nullptr},
        {"no entry point", [](auto& t, auto&) { t.smbios_present = false; }, TARVI_SMBIOS_NOT_FOUND,
         "No SMBIOS information found."},
        {"entry point cut by the area's end",
         [](auto& t, auto& m) {
             t.smbios_present = false;
             // The area ends at 0x100000, so only 16 bytes remain from 0xFFFF0, while the entry
             // point declares 0x1F, or 31. The anchor matches but the structure does not fit, and
             // reading it would run past the copied bytes.
             m.hardware().fill(0xFFFF0, {'_', 'S', 'M', '_', 0, 0x1F, 2, 7});
         },
         TARVI_SMBIOS_NOT_FOUND, "No SMBIOS information found."},
        {"structure table nothing holds",
         [](auto& t, auto&) { t.smbios.declared_address = 0x40000000; }, TARVI_SMBIOS_NOT_FOUND,
         "ScanSMBios() TarviGetBIOS() failed at addr(0000000040000000)"},
        {"structure past the table length", [](auto& t, auto&) { t.smbios.declared_length = 10; },
         TARVI_SMBIOS_NOT_FOUND, "Corrupted SMBIOS information."},
        {"short type 1",
         [](auto& t, auto&) {
             auto s = sim::SmbiosSystem(sim::kUuid);
             // The four header bytes come on top of these 12. The UUID occupies bytes 8 to 23 of a
             // type 1 structure, so it needs a length of at least 24.
             s.formatted.resize(12);  // 16 bytes: no room for the UUID
             t.smbios.structures = {sim::SmbiosBios(), s, sim::SmbiosEnd()};
         },
         TARVI_SMBIOS_NOT_FOUND, nullptr},
        {"short type 0",
         [](auto& t, auto&) {
             auto s = sim::SmbiosBios();
             // Type 0 only supplies text for the log, so cutting it to 6 bytes costs nothing the
             // record needs and the scan still succeeds.
             s.formatted.resize(2);
             t.smbios.structures = {s, sim::SmbiosSystem(sim::kUuid), sim::SmbiosEnd()};
         },
         TARVI_OK, nullptr},
        {"formatted length below the header",
         [](auto& t, auto&) {
             auto s = sim::SmbiosBios();
             // The header alone takes 4 bytes, so a length of 1 cannot be stepped over. The walk
             // stops here, before the type 1 structure behind it, and the UUID is never found.
             s.length_field = 1;
             t.smbios.structures = {s, sim::SmbiosSystem(sim::kUuid)};
         },
         TARVI_SMBIOS_NOT_FOUND, "Corrupted SMBIOS information."},
        {"unterminated strings",
         [](auto& t, auto&) {
             auto s = sim::SmbiosBios("Unterminated");
             s.unterminated = true;
             // The system structure goes first, so the UUID is already in hand when the walk meets
             // the damage. That is why this case logs corruption and still answers TARVI_OK; the
             // other order would lose the UUID.
             t.smbios.structures = {sim::SmbiosSystem(sim::kUuid), s};
             t.smbios.declared_count = 3;  // the walk would stop at the count before the strings
         },
         TARVI_OK, "Corrupted SMBIOS information."},
        {"RSDP checksum", [](auto& t, auto&) { t.rsdp.bad_checksum = true; }, TARVI_ASF_TABLE_NOT_FOUND,
         "ACPI corrupted"},
        {"no RSDP", [](auto& t, auto&) { t.rsdp_place = sim::FirmwareTables::RsdpPlace::None; },
         TARVI_ASF_TABLE_NOT_FOUND, "TarviGetSystemASFTables() no ACPI table found.\n"},
        {"RSDP cut by the area's end",
         [](auto& t, auto& m) {
             t.rsdp_place = sim::FirmwareTables::RsdpPlace::None;
             // An RSDP takes at least 20 bytes and only 16 are left before the area ends, so a
             // matching signature must not be enough. SMBIOS is intact here, hence the ASF status.
             m.hardware().fill(0xFFFF0, {'R', 'S', 'D', ' ', 'P', 'T', 'R', ' '});
         },
         TARVI_ASF_TABLE_NOT_FOUND, "TarviGetSystemASFTables() no ACPI table found.\n"},
        {"extended part past the copy",
         [](auto& t, auto&) { t.rsdp.declared_length = 0x10000; }, TARVI_OK,
         "XSDT PTR corrupted, using RSDT"},
        {"RSDT signature",
         [](auto& t, auto&) {
             // Revision 0 has no XSDT pointer, which sends the scan to the RSDT. Otherwise the
             // good XSDT would be used and the bad signature never seen.
             t.rsdp.revision = 0;
             t.rsdt.signature = "RSDX";
         },
         TARVI_ASF_TABLE_NOT_FOUND, "Corrupted RSDT information."},
        {"XSDT length below the header", [](auto& t, auto&) { t.xsdt.declared_length = 20; },
         TARVI_ASF_TABLE_NOT_FOUND, "Corrupted XSDT information."},
        {"XSDT length past the cap", [](auto& t, auto&) { t.xsdt.declared_length = 0x10001; },
         TARVI_ASF_TABLE_NOT_FOUND, "Corrupted XSDT information."},
        {"XSDT length past mapped memory", [](auto& t, auto&) { t.xsdt.declared_length = 0xFFF0; },
         TARVI_ASF_TABLE_NOT_FOUND, "ScanACPI() TarviGetBIOS() failed at addr("},
        {"XSDT checksum", [](auto& t, auto&) { t.xsdt.bad_checksum = true; }, TARVI_ASF_TABLE_NOT_FOUND,
         "RSDT/XSDT corrupted\n"},
        {"entry nothing holds",
         [](auto& t, auto&) {
             t.asf_present = false;
             // The only other entry points at memory that does not exist. The failed copy is
             // logged, and with no ASF! table among the entries the scan ends as not found.
             t.extra_entries = {0x50000000};
         },
         TARVI_ASF_TABLE_NOT_FOUND, "ScanACPI() TarviGetBIOS failed at addr("},
        {"ASF! checksum", [](auto& t, auto&) { t.asf.table.bad_checksum = true; },
         TARVI_ASF_TABLE_NOT_FOUND, "ASF! corrupted\n"},
        {"ASF! length below the header", [](auto& t, auto&) { t.asf.table.declared_length = 8; },
         TARVI_ASF_TABLE_NOT_FOUND, "ASF! corrupted\n"},
        {"ASF! length past the cap", [](auto& t, auto&) { t.asf.table.declared_length = 0x20000; },
         TARVI_ASF_TABLE_NOT_FOUND, "ASF! corrupted\n"},
        {"ASF! length past mapped memory",
         [](auto& t, auto&) {
             t.asf_at = 0x7FEEF000;  // 4 KiB before the region's end
             // The table declares 8 KiB where 4 KiB remain, so the length passes the cap and it is
             // the copy that fails. The cap itself is tested by the case above with 0x20000.
             t.asf.table.declared_length = 0x2000;
         },
         TARVI_ASF_TABLE_NOT_FOUND, "ScanACPI()() TarviGetBIOS() failed at addr("},
        {"zero-length record",
         [](auto& t, auto&) {
             auto r = sim::AsfInfo();
             // A length of 0 would leave the walk on the same record forever, so it has to be
             // refused before the walk advances.
             r.length_field = 0;
             t.asf.records = {r, sim::AsfRmcp()};
         },
         TARVI_ASF_TABLE_NOT_FOUND, "Corrupted ASF information."},
        {"record shorter than its header",
         [](auto& t, auto&) {
             // An unknown type has no size check of its own, so the refusal must come from the
             // general rule that a record holds at least its 4-byte header.
             auto r = sim::AsfUnknown(6);
             r.length_field = 3;
             t.asf.records = {sim::AsfInfo(), r};
         },
         TARVI_ASF_TABLE_NOT_FOUND, "Corrupted ASF information."},
        {"overlong record",
         [](auto& t, auto&) {
             auto r = sim::AsfRmcp();
             r.length_field = 200;
             t.asf.records = {sim::AsfInfo(), r};
         },
         TARVI_ASF_TABLE_NOT_FOUND, "Corrupted ASF information."},
        {"alert count past the record",
         [](auto& t, auto&) { t.asf.records = {sim::AsfAlerts({sim::AlertPattern(0)}, 5)}; },
         TARVI_ASF_TABLE_NOT_FOUND, "Corrupted ASF information."},
        {"short alert elements",
         [](auto& t, auto&) { t.asf.records = {sim::AsfAlerts({sim::AlertPattern(0)}, 1, 8)}; },
         TARVI_ASF_TABLE_NOT_FOUND, "Alert data record length too short."},
        {"alert record without its header",
         [](auto& t, auto&) { t.asf.records = {sim::AsfRecord{.type = 1, .data = {0, 0}}}; },
         TARVI_ASF_TABLE_NOT_FOUND, "Corrupted ASF information."},
        {"control count past the record",
         [](auto& t, auto&) { t.asf.records = {sim::AsfControls({sim::ControlPattern(0)}, 3)}; },
         TARVI_ASF_TABLE_NOT_FOUND, "Corrupted ASF information."},
        {"short control elements",
         [](auto& t, auto&) { t.asf.records = {sim::AsfControls({sim::ControlPattern(0)}, 1, 2)}; },
         TARVI_ASF_TABLE_NOT_FOUND, "Control data record length too short."},
        {"short INFO",
         [](auto& t, auto&) {
             auto r = sim::AsfInfo();
             // Gives a record of 12 bytes with its header, short of the 16 an INFO record takes.
             // The record is consistent in itself, so the check for this type has to catch it.
             r.data.resize(8);
             t.asf.records = {r};
         },
         TARVI_ASF_TABLE_NOT_FOUND, "ASF information too short."},
        {"short RMCP",
         [](auto& t, auto&) {
             auto r = sim::AsfRmcp();
             // Gives 14 bytes with the header, one short of the special command parameter's start
             // plus its two bytes less four. A later test shows that 19 bytes are accepted, with
             // the missing tail left alone.
             r.data.resize(10);
             t.asf.records = {r};
         },
         TARVI_ASF_TABLE_NOT_FOUND, "RMCP information too short."},
        {"address count past the record",
         [](auto& t, auto&) { t.asf.records = {sim::AsfAddresses({0x50}, 4)}; },
         TARVI_ASF_TABLE_NOT_FOUND, "Corrupted ASF information."},
        {"address record without its header",
         [](auto& t, auto&) { t.asf.records = {sim::AsfRecord{.type = 4, .data = {0xA0}}}; },
         TARVI_ASF_TABLE_NOT_FOUND, "Corrupted ASF information."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Machine m;
        // Declared after the machine, so it is destroyed before it; the library must not outlive
        // the machine it runs on.
        support::LibraryInitialised library;
        sim::FirmwareTables t;
        // The area has to exist before the damage is applied, because two of the cases write
        // straight into it at 0xFFFF0. Publishing comes after the damage, since the other cases
        // only edit the description.
        sim::AddBiosArea(m);
        c.damage(t, m);
        sim::PublishFirmwareTables(m, t);
        // Several cases expect the same text, such as "Corrupted ASF information.", so a line left
        // from an earlier case could satisfy a later one.
        log.clear();
        Record rec = PatternRecord();
        EXPECT_EQ(TarviGetSystemASFTables(&rec), c.status) << log.text();
        if (c.line != nullptr) {
            EXPECT_TRUE(log.has(c.line)) << log.text();
        }
        EXPECT_EQ(m.open_mappings(), 0);
        EXPECT_EQ(m.hardware().open_devmem(), 0);
        EXPECT_EQ(m.open_descriptors(), 0);
    }
}

TEST_F(FirmwareTablesTest, ARecordShortOfItsLastRmcpFieldsKeepsTheCallerBytes) {
    auto r = sim::AsfRmcp();
    // Record bytes 4-18 land on offsets 152-166, so both parameter bytes are present, while the
    // boot options and OEM parameters at 167-170 have no source and keep the pattern.
    r.data.resize(15);  // 19 bytes: through the special command parameter
    tables.asf.records = {r};
    Publish();
    Record rec = PatternRecord();
    ASSERT_EQ(Scan(rec), TARVI_OK) << log.text();
    EXPECT_EQ(rec.head.special_command_parameter[0], 0x12);
    EXPECT_EQ(rec.head.special_command_parameter[1], 0x34);
    for (size_t i : {167, 168, 169, 170}) EXPECT_EQ(Bytes(rec)[i], kPattern) << i;
}

TEST_F(FirmwareTablesTest, TheCopyMapsWholePagesAroundTheBytes) {
    sim::AddBiosArea(machine);
    struct Case {
        u64 page;
        u64 phys;
        u32 len;
        const char* map;
    };
    // The mapping starts at the page boundary below the address, and its length is the offset into
    // that page plus the bytes wanted. For 0xF5A10 and 16 bytes, 4 KiB pages give 0xA10 + 0x10 =
    // 0xA20 from 0xF5000, and 64 KiB pages give 0x5A10 + 0x10 = 0x5A20 from 0xF0000.
    for (const Case c : {Case{4096, 0xF5A10, 16, "0xf5000 0xa20 r"}, Case{65536, 0xF5A10, 16, "0xf0000 0x5a20 r"},
                         Case{4096, 0xE0000, 0x20000, "0xe0000 0x20000 r"}}) {
        machine.hardware().set_page_size(c.page);
        machine.clear_trace();
        // The area reads as zeros, so the buffer starts as 0xEE to prove that every byte was
        // copied.
        std::vector<u8> buf(c.len, 0xEE);
        EXPECT_EQ(TarviGetBIOS(c.phys, buf.data(), c.len), TARVI_OK);
        // The trace was cleared just before, so this also requires that one call makes exactly one
        // mapping.
        EXPECT_EQ(machine.trace_of("map"), std::vector<std::string>{c.map});
        EXPECT_EQ(buf, std::vector<u8>(c.len, 0));
        ExpectNothingOpen();
    }
    u8 b[4];
    EXPECT_EQ(TarviGetBIOS(0xE0000, nullptr, 4), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(TarviGetBIOS(0x40000000, b, 4), TARVI_MMAP_FAILED);
    EXPECT_TRUE(log.has("TarviGetBIOS() mmap() failed! "));
    // Comes last because it stays in force for this machine: opening would fail from here on and
    // the mapping failure above could not be reached.
    machine.hardware().set_privileged(false);
    EXPECT_EQ(TarviGetBIOS(0xE0000, b, 4), TARVI_OPEN_FAILED);
    EXPECT_TRUE(log.has("TarviGetBIOS() open() /dev/mem failed! Permission denied"));
    ExpectNothingOpen();
}

TEST_F(FirmwareTablesTest, AFailedFirstCopyAnswersItsCode) {
    Publish();
    machine.inject("mmap:/dev/mem", ENOMEM);
    Record rec = PatternRecord();
    // The first copy takes the whole BIOS area, 0xE0000 to 0xFFFFF or 131072 bytes. Its failure is
    // passed on as it is, not turned into TARVI_SMBIOS_NOT_FOUND, so a caller can tell unreadable
    // memory from absent tables.
    EXPECT_EQ(Scan(rec), TARVI_MMAP_FAILED);
    EXPECT_TRUE(log.has("TarviGetSystemASFTables() TarviGetBIOS() failed at addr(00000000000E0000) "
                        "len(131072) ret(107)"));
    ExpectNothingOpen();
}

}  // namespace
