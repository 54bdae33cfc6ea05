// The tables a PC's firmware publishes in physical memory, as the published standards lay them
// out (all numbers little-endian), valid by default, with knobs that damage one thing at a time:
// the SMBIOS entry point ("_SM_", 31 bytes) and its structure table, the ACPI RSDP ("RSD PTR ",
// 20 bytes in revision 0, 36 in revision 2), an RSDT or XSDT listing tables, and the ASF! table
// with its records.
//
//   sim::FirmwareTables t;                      // SMBIOS 2.7, RSDP 2 -> XSDT -> FACP, ASF!
//   t.asf.records.push_back(sim::AsfUnknown(5));
//   sim::PublishFirmwareTables(m, t);            // the areas, the tables, where they lie
//
// Where things lie: the entry point and the RSDP in the BIOS area (or the RSDP only in the
// EBDA), the structure table in the BIOS area, and the ACPI tables in a region of system memory
// (`acpi_base`, 64 KiB unless named) that the test may move above 4 GiB.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class Machine;

// ---- SMBIOS ----------------------------------------------------------------------------------
struct SmbiosStructure {
    std::uint8_t type = 0;
    std::uint16_t handle = 0;
    std::vector<std::uint8_t> formatted{};  // the bytes after the 4-byte header
    std::vector<std::string> strings{};
    std::optional<std::uint8_t> length_field{};  // the formatted length as stored; unset: right
    bool unterminated = false;                   // the string set lacks its closing NUL(s)
};
// Type 0 (BIOS information): vendor, version and date strings, bit 0 of byte 0x12 ACPI.
SmbiosStructure SmbiosBios(const std::string& vendor = "Vantrel", const std::string& version = "1.4.2",
                           const std::string& date = "03/14/2024", bool acpi = true);
// Type 1 (system information): manufacturer, product, version and serial strings, the UUID.
SmbiosStructure SmbiosSystem(const std::array<std::uint8_t, 16>& uuid,
                             const std::string& manufacturer = "Vantrel",
                             const std::string& product = "Fluxline Test Box",
                             const std::string& version = "A1", const std::string& serial = "SN0042");
SmbiosStructure SmbiosEnd();  // type 127

std::vector<std::uint8_t> SmbiosStructureBytes(const SmbiosStructure& s);

struct Smbios {
    std::uint64_t entry_at = 0xF5A00;  // on the 16-byte grid of the upper half
    std::uint8_t major = 2, minor = 7;
    std::uint64_t table_at = 0xEA000;
    std::vector<SmbiosStructure> structures{};  // empty: type 0, type 1 (kUuid), type 127
    // Damage.
    bool bad_checksum = false;                        // of the entry point (31-byte sum 1)
    std::optional<std::uint16_t> declared_length{};   // the table length as stored
    std::optional<std::uint16_t> declared_count{};    // the number of structures as stored
    std::optional<std::uint32_t> declared_address{};  // the table address as stored
};
inline constexpr std::array<std::uint8_t, 16> kUuid = {0x4C, 0x4C, 0x45, 0x44, 0x00, 0x56, 0x31, 0x10,
                                                        0x80, 0x35, 0xB8, 0xC0, 0x4F, 0x48, 0x32, 0x31};
std::vector<std::uint8_t> SmbiosEntryBytes(const Smbios& s, std::uint16_t table_length,
                                           std::uint16_t count);
std::vector<std::uint8_t> SmbiosTableBytes(const Smbios& s);

// ---- ACPI ------------------------------------------------------------------------------------
// A table with the 36-byte header: signature, length, revision, checksum, OEM ID, OEM table ID,
// OEM revision, creator ID and revision, then the body.
struct AcpiTable {
    std::string signature = "FACP";
    std::vector<std::uint8_t> body{};
    std::uint8_t revision = 1;
    std::string oem_id = "VNTREL";
    std::string oem_table_id = "FLUXLINE";
    std::uint32_t oem_revision = 7;
    std::string creator_id = "VTCA";
    std::uint32_t creator_revision = 0x20240301;
    bool bad_checksum = false;
    std::optional<std::uint32_t> declared_length{};
};
std::vector<std::uint8_t> AcpiTableBytes(const AcpiTable& t);

struct Rsdp {
    std::uint8_t revision = 2;
    std::string oem_id = "VNTREL";
    std::uint32_t rsdt = 0;  // filled by PublishFirmwareTables unless a test names one
    std::uint64_t xsdt = 0;
    bool bad_checksum = false;           // of the first 20 bytes
    bool bad_extended_checksum = false;  // of the whole 36 (revision 2)
    std::optional<std::uint32_t> declared_length{};
};
std::vector<std::uint8_t> RsdpBytes(const Rsdp& r);

// ---- ASF! ------------------------------------------------------------------------------------
struct AsfRecord {
    std::uint8_t type = 0;               // bits 0-6; PublishFirmwareTables sets bit 7 on the last
    std::vector<std::uint8_t> data{};    // the bytes after the 4-byte header
    std::optional<std::uint16_t> length_field{};
};
// INFO: watchdog reset value, interpoll wait, system ID (as stored, high byte first), the
// manufacturer's IANA number bytes, feature flags.
AsfRecord AsfInfo(std::uint8_t watchdog = 0x11, std::uint8_t interpoll = 0x22,
                  std::uint16_t system_id = 0x1D5B, std::array<std::uint8_t, 4> manufacturer = {0, 0, 0x11, 0xBE});
// ALRT: masks, the count and element length as given (count: the elements' number unless
// named), then the elements.
AsfRecord AsfAlerts(const std::vector<std::array<std::uint8_t, 12>>& alerts,
                    std::optional<std::uint8_t> count = std::nullopt, std::uint8_t element_length = 12);
// RCTL: count, element length, two reserved bytes, the elements.
AsfRecord AsfControls(const std::vector<std::array<std::uint8_t, 4>>& controls,
                      std::optional<std::uint8_t> count = std::nullopt, std::uint8_t element_length = 4);
// RMCP: 7 capability bytes, completion code, IANA number, special command, its parameter, boot
// options, OEM parameters (23 bytes in all).
AsfRecord AsfRmcp(std::uint8_t completion_code = 0);
// ADDR: SEEPROM address, the count (the addresses' number unless named), the addresses.
AsfRecord AsfAddresses(const std::vector<std::uint8_t>& addresses,
                       std::optional<std::uint8_t> count = std::nullopt, std::uint8_t seeprom = 0xA0);
AsfRecord AsfUnknown(std::uint8_t type, std::size_t data_bytes = 8);

// Alert i of a pattern: bytes 0x10 * (i + 1) + k.
std::array<std::uint8_t, 12> AlertPattern(unsigned i);
std::array<std::uint8_t, 4> ControlPattern(unsigned i);

struct Asf {
    std::vector<AsfRecord> records{};  // empty: INFO, ALRT (2), RCTL (2), RMCP, ADDR (3)
    bool mark_last = true;             // bit 7 on the last record's type
    AcpiTable table{.signature = "ASF!", .revision = 0x20};
};
// The ASF! table's bytes: its header and the records.
std::vector<std::uint8_t> AsfTableBytes(const Asf& a);

// ---- A whole machine -------------------------------------------------------------------------
struct FirmwareTables {
    bool smbios_present = true;
    Smbios smbios{};
    enum class RsdpPlace { BiosArea, Ebda, None };
    RsdpPlace rsdp_place = RsdpPlace::BiosArea;
    std::uint64_t rsdp_bios_at = 0xF6B00;
    std::uint64_t ebda = 0x9FC00;  // the EBDA's address; the RSDP there lies at ebda + 0x40
    Rsdp rsdp{};
    std::uint64_t acpi_base = 0x7FEE0000;  // a 64 KiB region holding what follows
    std::uint64_t acpi_size = 0x10000;
    bool rsdt_present = true;  // the RSDT and XSDT both list `before` and then ASF!
    AcpiTable rsdt{.signature = "RSDT"};
    AcpiTable xsdt{.signature = "XSDT"};
    std::vector<AcpiTable> before{AcpiTable{}};  // tables listed ahead of ASF!
    bool asf_present = true;
    Asf asf{};
    std::optional<std::uint64_t> asf_at{};   // where ASF! lies; unset: in the ACPI region
    std::vector<std::uint64_t> extra_entries{};  // addresses listed after ASF! (or instead)
    // Where the tables went (filled by PublishFirmwareTables).
    std::uint64_t rsdt_at = 0, xsdt_at = 0, asf_table_at = 0;
};
// Adds the BIOS area, conventional memory with the EBDA and the ACPI region, and writes every
// table. The addresses the tables got are stored back into t.
void PublishFirmwareTables(Machine& m, FirmwareTables& t);

}  // namespace sim
