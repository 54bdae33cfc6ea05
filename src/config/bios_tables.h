// The machine's own firmware tables, read from physical memory: the SMBIOS entry point and its
// structures (system identity and UUID), the ACPI RSDP with its RSDT or XSDT, and the ASF!
// table whose records fill the caller's system ASF record.
//
// The records fill the ASF head of the caller's TV_SYSTEM_ASF_TABLES, the SMBIOS system
// information its UUID. Every scan works on copies of physical memory and reads only inside
// them; each further table is copied with TarviGetBIOS before it is walked.
#pragma once

#include <span>

#include "frame/types.h"
#include "tarvi.h"

// The firmware area of a PC: 0xE0000-0xFFFFF; SMBIOS is looked for in its upper half.
constexpr u64 FIRMWARE_AREA_BASE = 0xE0000;
constexpr u32 FIRMWARE_AREA_SIZE = 0x20000;
constexpr u32 SMBIOS_AREA_OFFSET = 0x10000;
// The BIOS data area word holding the segment of the extended BIOS data area, and how much of
// that area is searched.
constexpr u64 EBDA_SEGMENT_WORD = 0x40E;
constexpr u32 EBDA_SEARCH_SIZE = 1024;

// Longest RSDT, XSDT or ASF! table taken: a longer length field is a damaged table.
constexpr u32 ACPI_TABLE_MAX = 0x10000;
constexpr u32 ACPI_HEADER_SIZE = 36;

// The whole scan into rec (its version already checked): 0, 94, 95, 1 (no memory for the copy)
// or TarviGetBIOS's code. Logs what it finds.
[[nodiscard]] u32 ScanSystemAsfTables(TV_SYSTEM_ASF_TABLES* rec);

// 1 when a type 1 structure gave the UUID (copied to rec->uuid), else 0. image holds len bytes
// of the SMBIOS search area.
int ScanSMBios(TV_SYSTEM_ASF_TABLES* rec, const u8* image, u32 len);
// String n (from 1) of a structure's string set (up to and including its double NUL), or nullptr
// for 0 or a set with fewer strings.
const char* FindString(std::span<const u8> strings, u32 n);
// 1 when image (len bytes copied from physical address base) holds an RSDP, whatever followed;
// *asf_parsed receives ScanASF's answer when an ASF! table with a good checksum was found.
int ScanACPI(TV_SYSTEM_ASF_TABLES* rec, const u8* image, u32 len, u64 base, u32* asf_parsed);
// Fills rec from the ASF records of the len-byte ASF! table: 1 parsed, 0 malformed.
int ScanASF(TV_SYSTEM_ASF_TABLES* rec, const u8* table, u32 len);
// Logs the ASF head of rec.
void PrintASFTables(const TV_SYSTEM_ASF_TABLES* rec);
