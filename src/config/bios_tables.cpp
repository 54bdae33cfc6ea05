// Copies of physical memory (TarviGetBIOS), the SMBIOS and ACPI scans over them and the whole
// scan behind TarviGetSystemASFTables.
#include "config/bios_tables.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <new>

#include "frame/adapter.h"
#include "frame/bytes.h"
#include "frame/frames.h"
#include "frame/owners.h"
#include "tarvi.h"

namespace {

// Finds a machine's SMBIOS UUID and its ASF! table by scanning copies of physical memory.
// TarviGetBIOS copies bytes out of /dev/mem and is the one way the scans here read memory, so a
// parser works on a private copy and not on the mapping. ScanSystemAsfTables takes the firmware
// area once, lets ScanSMBios fill the UUID in the caller's record, then has ScanACPI follow RSDP,
// then XSDT or RSDT, then each listed table up to ASF!. Lengths and addresses found in memory are
// bounded before they size a buffer or a loop.
constexpr u32 kSmbiosEntrySize = 31;
// The span of the first RSDP checksum, and the least that must fit behind the anchor; the fields
// read at offsets 9, 15 and 16 lie inside it.
constexpr u32 kRsdpSize = 20;
constexpr u32 kRsdpExtendedSize = 36;  // the revision 2 fields up to the XSDT address
// A table no longer than this is parsed from the first read; a longer ASF! table is read a second
// time in full.
constexpr u32 kAcpiEntryRead = 4096;   // read at every table the RSDT or XSDT lists

// Zeroed heap bytes, nullptr when there is no memory for them.
std::unique_ptr<u8[]> ZeroedBytes(std::size_t n) { return std::unique_ptr<u8[]>(new (std::nothrow) u8[n]()); }

// The sum wraps modulo 256, and callers take a table as intact when it is 0: bytes 0xF0 and 0x10
// add to 0x100, which leaves 0.
u8 ByteSum(const u8* bytes, std::size_t n) {
    u8 sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum = static_cast<u8>(sum + bytes[i]);
    return sum;
}

// Makes no bounds check: the caller must have at least n bytes at image + at. The anchor is
// compared without its terminating NUL.
bool AnchorAt(const u8* image, u32 at, const char* anchor, std::size_t n) {
    return std::memcmp(image + at, anchor, n) == 0;
}

// The first 16-byte-aligned offset of image where anchor starts and size bytes fit; false when
// there is none.
bool FindAnchor(const u8* image, u32 len, const char* anchor, u32 size, u32* at) {
    // The range test runs before each compare, so the anchor and the fields behind it can be read
    // without further checks. With len 64 and size 31, offsets 0, 16 and 32 are tried; 48 would
    // end at 79 and stops the loop. The 64-bit offset cannot wrap when len is near the top of 32
    // bits.
    for (u64 off = 0; RangeInside(len, off, size); off += 16) {
        if (AnchorAt(image, static_cast<u32>(off), anchor, std::strlen(anchor))) {
            *at = static_cast<u32>(off);
            return true;
        }
    }
    // The caller's offset stays unchanged here, so it means something only after true.
    return false;
}

// A fixed-width text of a table (not terminated there) as a terminated copy.
template <std::size_t N>
struct Text {
    // chars is zeroed before this copy and is one byte longer than N, so the last byte stays NUL
    // even when all N source bytes are text.
    explicit Text(const u8* p) { std::memcpy(chars, p, N); }
    char chars[N + 1] = {};
};

// The structure walk of the SMBIOS table copy.
bool WalkSmbios(TV_SYSTEM_ASF_TABLES* rec, const u8* table, u32 length, u32 count) {
    // Becomes true only when a type 1 structure long enough to hold the UUID was copied; the
    // walk's other results go to the log alone.
    bool found = false;
    u32 at = 0;
    // The count drops after each structure and the walk stops when it reaches exactly 0. A count
    // of 0 goes to -1 and never meets that test, so then the table length, a type 127 structure or
    // a malformed one ends the walk.
    i32 left = static_cast<i32>(count);
    while (at < length) {
        const ByteReader rest(table + at, length - at);
        const u32 formatted = rest.U8At(1);
        // A structure needs its 4-byte header, its whole formatted area and two more bytes for the
        // shortest string set, a bare double NUL. A formatted length of 24 thus needs 26 bytes
        // left in the table.
        if (rest.size() < 2 || formatted < 4 || !rest.Fits(0, formatted + 2)) {
            LogMsg(TARVI_LOG_DEBUG, "Corrupted SMBIOS information.");
            break;
        }
        // The string set: from the formatted area's end up to and past its double NUL.
        u32 set_end = formatted;
        // Stops at the first NUL of the pair. With formatted 4 and the bytes "AB", 0, 0 behind it,
        // set_end becomes 6, the string span is 4 bytes and the next structure starts 8 bytes on.
        // With no strings, set_end stays 4 and the span is 2.
        while (set_end + 1 < rest.size() && !(table[at + set_end] == 0 && table[at + set_end + 1] == 0)) {
            ++set_end;
        }
        // False when the table ends before a double NUL. The string span is then empty, so no text
        // is looked up, but the formatted area was already checked and can still give the UUID.
        const bool terminated = set_end + 1 < rest.size();
        const std::span<const u8> strings(table + at + formatted,
                                          terminated ? set_end + 2 - formatted : 0);
        // The byte at field is a string number, not an offset. Comparing with formatted keeps a
        // short structure from having its string set read as fields.
        auto text = [&](u32 field) -> const char* {
            return field < formatted ? FindString(strings, table[at + field]) : nullptr;
        };
        auto line = [&](const char* format, u32 field) {
            if (const char* s = text(field)) LogMsg(TARVI_LOG_DEBUG, format, s);
        };
        const u8 type = table[at];
        bool end = false;
        if (type == 0) {
            line("Vendor:\t\t\t%s", 4);
            line("BIOS version:\t\t%s", 5);
            line("BIOS date:\t\t\t%s", 8);
            if (formatted > 0x12) {
                LogMsg(TARVI_LOG_DEBUG, (table[at + 0x12] & 1) != 0 ? "ACPI:\t\t\t\tSupported"
                                                                     : "ACPI:\t\t\t\tNot supported");
            }
        } else if (type == 1) {
            line("Manufacturer:\t\t%s", 4);
            line("Product Name:\t\t%s", 5);
            line("Version:\t\t\t%s", 6);
            line("Serial Number:\t\t%s", 7);
            // The UUID starts at offset 8 and must end inside the formatted area; a shorter type 1
            // structure leaves the record's bytes alone. The bytes are copied in table order, and
            // a later type 1 structure would overwrite them.
            if (formatted >= 8 + sizeof rec->uuid) {
                const u8* u = table + at + 8;
                std::memcpy(rec->uuid, u, sizeof rec->uuid);
                LogMsg(TARVI_LOG_DEBUG,
                       "System UuidGuid:\t\t0x%02X 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X "
                       "0x%02X 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X",
                       u[0], u[1], u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11],
                       u[12], u[13], u[14], u[15]);
                found = true;
            }
        } else if (type == 127) {
            end = true;
        }
        // Tested before the termination check, so the last counted structure may lack its double
        // NUL without being logged as corrupted.
        if (--left == 0) break;
        if (!terminated) {
            LogMsg(TARVI_LOG_DEBUG, "Corrupted SMBIOS information.");
            break;
        }
        if (end) break;
        // Skips both NULs. The step is at least 6 bytes, so the walk moves forward each time.
        at += set_end + 2;
    }
    return found;
}

// Reads len bytes at phys into out with TarviGetBIOS, logging a failure with the text given
// (its conversions: the address, the length, the code).
u32 ReadPhys(u64 phys, u8* out, u32 len, const char* failure) {
    const u32 status = TarviGetBIOS(phys, out, len);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, failure, static_cast<unsigned long long>(phys), len, status);
    }
    return status;
}

// The ASF! table among the tables an RSDT or XSDT lists; with it, its checksum and records.
void ScanListedTables(TV_SYSTEM_ASF_TABLES* rec, const u8* list, u32 entries, bool xsdt,
                      u32* asf_parsed) {
    // One buffer serves all listed tables, so what s points to is replaced on the next pass. An
    // early return leaves asf_parsed as the caller set it.
    std::unique_ptr<u8[]> head = ZeroedBytes(kAcpiEntryRead);
    if (head == nullptr) return;
    for (u32 i = 0; i < entries; ++i) {
        // Entries follow the list's header with no padding, 8 bytes each in an XSDT and 4 in an
        // RSDT: entry 2 starts 16 or 8 bytes past the header. The XSDT address is put together
        // from two little-endian halves, low half first.
        const u8* e = list + ACPI_HEADER_SIZE + i * (xsdt ? 8 : 4);
        const u64 addr = xsdt ? (u64{LoadLe32(e + 4)} << 32 | LoadLe32(e)) : LoadLe32(e);
        // A failed read ends the search, even if it was for a table other than ASF! and more
        // entries follow.
        if (ReadPhys(addr, head.get(), kAcpiEntryRead,
                     "ScanACPI() TarviGetBIOS failed at addr(%#016llX) len(%u) ret(%u)") != TARVI_OK) {
            return;
        }
        const u8* s = head.get();
        LogMsg(TARVI_LOG_DEBUG, "ScanACPI() entries %u at %#016llX %c%c%c%c", i,
               static_cast<unsigned long long>(addr), s[0], s[1], s[2], s[3]);
        if (!AnchorAt(s, 0, "ASF!", 4)) continue;

        const u32 length = LoadLe32(s + 4);
        // Checked before the length sizes an allocation, a read and the checksum, since it comes
        // straight from memory.
        if (length < ACPI_HEADER_SIZE || length > ACPI_TABLE_MAX) {
            LogMsg(TARVI_LOG_DEBUG, "ASF! corrupted\n");
            return;
        }
        std::unique_ptr<u8[]> whole;
        const u8* table = s;
        // The checksum covers the whole table, so a table of 5000 bytes needs a new buffer and a
        // second read; one of 4096 or less is already complete in head.
        if (length > kAcpiEntryRead) {
            whole = ZeroedBytes(length);
            if (whole == nullptr) return;
            if (ReadPhys(addr, whole.get(), length,
                         "ScanACPI()() TarviGetBIOS() failed at addr(%#016llX) len(%u) ret(%u)") !=
                TARVI_OK) {
                return;
            }
            table = whole.get();
        }
        if (ByteSum(table, length) != 0) {
            LogMsg(TARVI_LOG_DEBUG, "ASF! corrupted\n");
            return;
        }
        *asf_parsed = static_cast<u32>(ScanASF(rec, table, length));
        // The first ASF! table decides: no later entry is tried, even when ScanASF returned 0.
        return;
    }
}

}  // namespace

// Maps the pages that hold the range read-only, copies len bytes into buf and gives the mapping
// and the descriptor back before returning success. Each call opens /dev/mem anew, so no state is
// kept between calls.
extern "C" TARVI_API uint32_t TarviGetBIOS(uint64_t physical_address, uint8_t* buf, uint32_t len) {
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviGetBIOS()");
    if (buf == nullptr && len != 0) return TARVI_INVALID_PARAMETER;
    UniqueFd mem(plat::open("/dev/mem", O_RDONLY | O_CLOEXEC));
    if (!mem.valid()) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGetBIOS() open() /dev/mem failed! %s", std::strerror(errno));
        return TARVI_OPEN_FAILED;
    }
    const long page = plat::page_size();
    const u64 grain = page > 0 ? static_cast<u64>(page) : 4096;
    // A mapping has to start on a page boundary, so the start is rounded down and the remainder is
    // skipped in the copy. With 4096-byte pages, address 0xF0010 gives offset 0x10, a mapping from
    // 0xF0000 and a span of len + 0x10.
    const u64 offset = physical_address % grain;
    // In 64 bits: a length near 4 GiB plus the page offset must not wrap.
    const u64 span = u64{len} + offset;
    static_assert(sizeof(std::size_t) >= sizeof(u64), "a mapping length is a 64-bit size");
    UniqueMapping window(plat::map_physical(mem.get(), physical_address - offset,
                                            static_cast<std::size_t>(span), PROT_READ));
    if (!window.valid()) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGetBIOS() mmap() failed! %s", std::strerror(errno));
        return TARVI_MMAP_FAILED;
    }
    // A copy that fails after a good mapping returns the same code as a failed mmap, with the text
    // for EFAULT in the log.
    if (len != 0 && !plat::copy_from(window.get(), static_cast<std::size_t>(offset), buf, len)) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGetBIOS() mmap() failed! %s", std::strerror(EFAULT));
        return TARVI_MMAP_FAILED;
    }
    (void)window.reset();
    (void)mem.reset();
    LogMsg(TARVI_LOG_INFO, "TarviGetBIOS() return TARVI_OK");
    return TARVI_OK;
}

// Numbers start at 1, and 0 means the field has no string. In "AB", 0, "CD", 0, 0, number 2 starts
// at offset 3, while number 3 meets the empty string at offset 6 and gives nullptr. The result
// points into strings, so it lives only as long as the table copy.
const char* FindString(std::span<const u8> strings, u32 n) {
    if (n == 0) return nullptr;
    std::size_t at = 0;
    for (u32 i = 1; at < strings.size(); ++i) {
        std::size_t end = at;
        while (end < strings.size() && strings[end] != 0) ++end;
        // The empty string ends the set; a string without its NUL inside the set is none.
        if (end == at || end == strings.size()) return nullptr;
        if (i == n) return reinterpret_cast<const char*>(strings.data() + at);
        at = end + 1;
    }
    return nullptr;
}

// Returns 1 only when the walk stored a UUID; an entry point without a usable type 1 structure
// counts as not found.
int ScanSMBios(TV_SYSTEM_ASF_TABLES* rec, const u8* image, u32 len) {
    u32 at = 0;
    if (!FindAnchor(image, len, "_SM_", kSmbiosEntrySize, &at)) {
        LogMsg(TARVI_LOG_DEBUG, "No SMBIOS information found.");
        return 0;
    }
    const u8* entry = image + at;
    const unsigned long major = entry[6];
    const unsigned long minor = entry[7];
    // Version 2.1 is the lowest accepted; 2.0 and all of major 0 and 1 are refused.
    if (major < 2 || (major == 2 && minor == 0)) {
        LogMsg(TARVI_LOG_DEBUG, "System SMBIOS version %lu.%lu is not supported.", major, minor);
        return 0;
    }
    LogMsg(TARVI_LOG_DEBUG, "SMBIOS version:\t\t%lu.%lu", major, minor);

    // Table length, physical address and structure count; the last byte read is at 0x1D, inside
    // the 31 bytes FindAnchor guaranteed.
    const u32 length = LoadLe16(entry + 0x16);
    const u64 address = LoadLe32(entry + 0x18);
    const u32 count = LoadLe16(entry + 0x1C);
    if (length == 0) return 0;
    std::unique_ptr<u8[]> table = ZeroedBytes(length);
    if (table == nullptr) return 0;
    if (const u32 status = TarviGetBIOS(address, table.get(), length); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "ScanSMBios() TarviGetBIOS() failed at addr(%016" PRIX64
               ") len(%lu) ret(%lu)", address, Ul(length), Ul(status));
        return 0;
    }
    return WalkSmbios(rec, table.get(), length, count) ? 1 : 0;
}

// Returns 1 as soon as an RSDP anchor is found, even if it or its tables turn out corrupt or
// unreadable; whether ASF! was parsed shows only in asf_parsed. base is used for the log line
// alone.
int ScanACPI(TV_SYSTEM_ASF_TABLES* rec, const u8* image, u32 len, u64 base, u32* asf_parsed) {
    u32 at = 0;
    if (!FindAnchor(image, len, "RSD PTR ", kRsdpSize, &at)) {
        LogMsg(TARVI_LOG_DEBUG, "No ACPI table found");
        return 0;
    }
    const u8* rsdp = image + at;
    LogMsg(TARVI_LOG_DEBUG, "ACPI found at %#016llX", static_cast<unsigned long long>(base + at));
    if (ByteSum(rsdp, kRsdpSize) != 0) {
        LogMsg(TARVI_LOG_DEBUG, "ACPI corrupted");
        return 1;
    }
    const u8 revision = rsdp[15];
    const u32 rsdt = LoadLe32(rsdp + 16);
    bool xsdt = false;
    u32 rsdp_length = 0;
    u64 xsdt_addr = 0;
    if (revision == 2) {
        // The extended part must lie in the copy and be as long as its own fields.
        const bool fits = RangeInside(len, at, kRsdpExtendedSize) &&
                          LoadLe32(rsdp + 20) >= kRsdpExtendedSize &&
                          RangeInside(len, at, LoadLe32(rsdp + 20));
        // fits must come first, because the sum runs over as many bytes as the RSDP itself claims.
        // If either test fails, xsdt stays false and the 32-bit RSDT address is used.
        if (fits && ByteSum(rsdp, LoadLe32(rsdp + 20)) == 0) {
            xsdt = true;
            rsdp_length = LoadLe32(rsdp + 20);
            xsdt_addr = u64{LoadLe32(rsdp + 28)} << 32 | LoadLe32(rsdp + 24);
        } else {
            LogMsg(TARVI_LOG_DEBUG, "XSDT PTR corrupted, using RSDT");
        }
    }
    const Text<6> oem(rsdp + 9);
    LogMsg(TARVI_LOG_DEBUG, " ");
    LogMsg(TARVI_LOG_DEBUG, "ACPI Table:");
    LogMsg(TARVI_LOG_DEBUG, "OEM ID:\t\t\t%s", oem.chars);
    LogMsg(TARVI_LOG_DEBUG, "Revision:\t\t\t%u", revision);
    LogMsg(TARVI_LOG_DEBUG, "Rsdt addr:\t\t\t%#08X", rsdt);
    if (xsdt) {
        LogMsg(TARVI_LOG_DEBUG, "Length:\t\t\t%u", rsdp_length);
        LogMsg(TARVI_LOG_DEBUG, "Xsdt addr:\t\t%#016llX", static_cast<unsigned long long>(xsdt_addr));
    }
    LogMsg(TARVI_LOG_DEBUG, " ");

    const u64 list_addr = xsdt ? xsdt_addr : rsdt;
    const char* failed = "ScanACPI() TarviGetBIOS() failed at addr(%#016llX) len(%u) ret(%u)";
    // Signature and length sit in the first 8 bytes, so this small read tells how much to allocate
    // for the full one.
    u8 head[8] = {};
    if (ReadPhys(list_addr, head, sizeof head, failed) != TARVI_OK) return 1;
    const u32 length = LoadLe32(head + 4);
    if (!AnchorAt(head, 0, xsdt ? "XSDT" : "RSDT", 4) || length < ACPI_HEADER_SIZE ||
        length > ACPI_TABLE_MAX) {
        LogMsg(TARVI_LOG_DEBUG, xsdt ? "Corrupted XSDT information." : "Corrupted RSDT information.");
        return 1;
    }
    LogMsg(TARVI_LOG_DEBUG, xsdt ? "XSDT table length:\t %u bytes" : "RSDT table length:\t %u bytes",
           length);
    std::unique_ptr<u8[]> list = ZeroedBytes(length);
    if (list == nullptr) return 1;
    if (ReadPhys(list_addr, list.get(), length, failed) != TARVI_OK) return 1;
    // The copy is taken again: its length must still be the one checked.
    if (LoadLe32(list.get() + 4) != length || ByteSum(list.get(), length) != 0) {
        LogMsg(TARVI_LOG_DEBUG, "RSDT/XSDT corrupted\n");
        return 1;
    }
    // The division drops a partial entry at the end: 20 bytes after the header make 5 RSDT
    // entries, or 2 XSDT entries with 4 bytes ignored.
    const u32 entries = (length - ACPI_HEADER_SIZE) / (xsdt ? 8 : 4);
    LogMsg(TARVI_LOG_DEBUG, xsdt ? "XSDT number of tables :\t%u\n" : "RSDT number of tables :\t%u\n",
           entries);
    // Logs every listed address before any of those tables is read, so the log holds the full list
    // even if ScanListedTables stops early.
    for (u32 i = 0; i < entries; ++i) {
        const u8* e = list.get() + ACPI_HEADER_SIZE + i * (xsdt ? 8 : 4);
        const u64 addr = xsdt ? (u64{LoadLe32(e + 4)} << 32 | LoadLe32(e)) : LoadLe32(e);
        LogMsg(TARVI_LOG_DEBUG, "ScanACPI() entries %u at %#016llX", i,
               static_cast<unsigned long long>(addr));
    }
    ScanListedTables(rec, list.get(), entries, xsdt, asf_parsed);
    return 1;
}

u32 ScanSystemAsfTables(TV_SYSTEM_ASF_TABLES* rec) {
    std::unique_ptr<u8[]> area = ZeroedBytes(FIRMWARE_AREA_SIZE);
    if (area == nullptr) return TARVI_MEMALLOC;
    const char* failed =
        "TarviGetSystemASFTables() TarviGetBIOS() failed at addr(%016" PRIX64 ") len(%lu) ret(%lu)";
    if (const u32 status = TarviGetBIOS(FIRMWARE_AREA_BASE, area.get(), FIRMWARE_AREA_SIZE);
        status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, failed, FIRMWARE_AREA_BASE, Ul(FIRMWARE_AREA_SIZE), Ul(status));
        return status;
    }
    // SMBIOS comes first, and without a UUID the ACPI scan is not started. The UUID is already in
    // rec when a later step fails, so an error return does not mean an untouched record.
    if (ScanSMBios(rec, area.get() + SMBIOS_AREA_OFFSET, FIRMWARE_AREA_SIZE - SMBIOS_AREA_OFFSET) == 0) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGetSystemASFTables() ScanSMBios() failed!");
        return TARVI_SMBIOS_NOT_FOUND;
    }
    u32 asf_parsed = 0;
    int found = ScanACPI(rec, area.get(), FIRMWARE_AREA_SIZE, FIRMWARE_AREA_BASE, &asf_parsed);
    // The EBDA is searched only when the firmware area holds no RSDP anchor; a corrupt RSDP there
    // gives 1 and ends the search.
    if (found == 0) {
        u8 word[2] = {};
        if (const u32 status = TarviGetBIOS(EBDA_SEGMENT_WORD, word, sizeof word); status != TARVI_OK) {
            LogMsg(TARVI_LOG_DEBUG, failed, EBDA_SEGMENT_WORD, Ul(sizeof word), Ul(status));
            return status;
        }
        // The word is a real-mode segment, so the address is 16 times its value: 0x9FC0 gives
        // 0x9FC00.
        const u64 ebda = u64{LoadLe16(word)} * 16;
        u8 copy[EBDA_SEARCH_SIZE] = {};
        if (const u32 status = TarviGetBIOS(ebda, copy, sizeof copy); status != TARVI_OK) {
            LogMsg(TARVI_LOG_DEBUG,
                   "TarviGetSystemASFTables() TarviGetBIOS() failed at addr(%016" PRIX64
                   ") len(%lu) ret(%lu)\n",
                   ebda, Ul(sizeof copy), Ul(status));
            return status;
        }
        found = ScanACPI(rec, copy, sizeof copy, ebda, &asf_parsed);
    }
    if (found == 0) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGetSystemASFTables() no ACPI table found.\n");
        return TARVI_ASF_TABLE_NOT_FOUND;
    }
    // An RSDP was found, but no ASF! table was reached and accepted, or ScanASF returned 0 for it.
    if (asf_parsed == 0) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGetSystemASFTables() no ASF table found.\n");
        return TARVI_ASF_TABLE_NOT_FOUND;
    }
    PrintASFTables(rec);
    return TARVI_OK;
}

extern "C" TARVI_API uint32_t TarviGetSystemASFTables(TV_SYSTEM_ASF_TABLES* rec) {
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviGetSystemASFTables()");
    {
        // The lock's scope covers only the initialization check; the slow memory scan runs after
        // the block.
        ApiLock lock;
        if (TarviIsInitialized() != TARVI_OK) {
            lock.release();
            LogMsg(TARVI_LOG_INFO, "TarviGetSystemASFTables() return return TARVI_TARVI_NOT_INITIALIZED");
            return TARVI_TARVI_NOT_INITIALIZED;
        }
    }
    if (rec == nullptr) return TARVI_INVALID_PARAMETER;
    // The caller sets the version before the call; it is read only after the null check and
    // refused outside 4 to 8 before any memory is scanned.
    if (rec->head.version < 4 || rec->head.version > 8) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGetSystemASFTables() return TARVI_UNSUPPORTED_VERSION");
        return TARVI_UNSUPPORTED_VERSION;
    }
    const u32 status = ScanSystemAsfTables(rec);
    if (status == TARVI_OK) LogMsg(TARVI_LOG_INFO, "TarviGetSystemASFTables() return TARVI_OK");
    return status;
}
