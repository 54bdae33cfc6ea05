// The records of an ASF! table (INFO, ALRT, RCTL, RMCP, ADDR) into the ASF head of the system
// ASF record, and the log of that head.
#include <cstring>
#include <iterator>

#include "config/bios_tables.h"
#include "frame/adapter.h"
#include "frame/bytes.h"
#include "tarvi.h"

namespace {

// Byte 0 holds the type, with bit 7 marking the last record, and bytes 2-3 the little-endian
// length, which includes these four bytes.
constexpr u32 kRecordHeader = 4;
constexpr u32 kArrayHeader = 8;  // ALRT and RCTL: their elements start at byte 8
// Byte 4 is the SEEPROM address, byte 5 the number of addresses, and the addresses follow from
// byte 6.
constexpr u32 kAddrHeader = 6;

// Returns the failure value itself, so a check can log and leave in one statement.
int Corrupted() {
    LogMsg(TARVI_LOG_DEBUG, "Corrupted ASF information.");
    return 0;
}

// Makes a C string of a fixed-width text field, which need not end in a zero. The array is zeroed
// before the copy, so its extra character terminates the text.
template <std::size_t N>
struct Text {
    explicit Text(const u8* p) { std::memcpy(chars, p, N); }
    char chars[N + 1] = {};
};

// The count, element length and elements of the head that an ALRT or RCTL record fills.
template <class Element, std::size_t N>
struct ArrayFields {
    // References into the caller's head, so FillArray writes straight to it. The array type brings
    // its bound N along, which becomes the record limit.
    u8& count;
    u8& element_length;
    Element (&elements)[N];
};
// Spelled out for the compilers that deduce no aggregate's arguments by themselves.
template <class Element, std::size_t N>
ArrayFields(u8&, u8&, Element (&)[N]) -> ArrayFields<Element, N>;

// An ALRT or RCTL record: count at count_at, element length behind it, elements from byte 8,
// each giving its first sizeof(Element) bytes; limit names the records in the limit line. 0
// when the record is malformed.
template <class Element, std::size_t N>
int FillArray(ArrayFields<Element, N> to, const u8* r, u32 length, u32 count_at,
              const char* too_short, const char* limit) {
    constexpr u32 kSize = sizeof(Element);
    constexpr u32 kMax = N;
    // Must come before the count is read: count_at is 4 or 6, so the count and the element length
    // both lie within these 8 bytes.
    if (length < kArrayHeader) return Corrupted();
    u32 count = r[count_at];
    const u32 element = r[count_at + 1];
    // A longer element is fine, as only its first kSize bytes are taken. A shorter one would make
    // each copy reach into the next element.
    if (element < kSize) {
        LogMsg(TARVI_LOG_DEBUG, "%s", too_short);
        return 0;
    }
    // Too many elements are no error: the first kMax are kept and the others dropped.
    if (count > kMax) {
        LogMsg(TARVI_LOG_DEBUG,
               "%lu %s Data records exceed limit.\nA network adapter is allowed up to %u %s Data "
               "records only.\nConfigure for %u %s Data records.",
               static_cast<unsigned long>(count), limit, kMax, limit, kMax, limit);
        count = kMax;
    }
    // Checks the count after trimming, so dropped elements need not fit. With elements of 12
    // bytes, a 32-byte record has room for 24 / 12 = 2.
    if (u64{count} * element > length - kArrayHeader) return Corrupted();
    // The head changes only from here on, so a malformed record leaves its fields as they were.
    to.count = static_cast<u8>(count);
    to.element_length = static_cast<u8>(element);
    // The source advances by the record's own element length, the destination by sizeof(Element).
    // With a length of 12, element 2 is read from byte 8 + 24 = 32.
    for (u32 i = 0; i < count; ++i) std::memcpy(&to.elements[i], r + kArrayHeader + element * i, kSize);
    return 1;
}

// The minimum of 19 covers the bytes up to the special command parameter. In a 19-byte record the
// boot options at 19 and the OEM parameters at 21 start past the end and are not copied.
int FillRmcp(TV_ASF_HEAD& h, const u8* r, u32 length) {
    if (length < 19) {
        LogMsg(TARVI_LOG_DEBUG, "RMCP information too short.");
        return 0;
    }
    // A field past the record's length is not read: the caller's bytes stay.
    auto copy = [&](auto& field, u32 from) {
        // Generic so that single bytes and arrays go through the same bounds check, each with its
        // own size.
        if (RangeInside(length, from, sizeof field)) std::memcpy(&field, r + from, sizeof field);
    };
    copy(h.rmcp_capabilities, 4);
    copy(h.boot_options_completion_code, 11);
    // Bytes 12 to 20 are taken only when the completion code is 0. PrintASFTables uses the same
    // condition, so it does not show fields that were skipped here.
    if (r[11] == 0) {
        copy(h.iana_enterprise_id, 12);
        copy(h.special_command, 16);
        copy(h.special_command_parameter, 17);
        copy(h.boot_options, 19);
    }
    copy(h.oem_parameters, 21);
    return 1;
}

int FillAddr(TV_ASF_HEAD& h, const u8* r, u32 length) {
    constexpr u32 kMaxAddresses = sizeof h.fixed_smbus_addresses;
    if (length < kAddrHeader) return Corrupted();
    u32 count = r[5];
    if (count > kMaxAddresses) {
        LogMsg(TARVI_LOG_DEBUG,
               "%lu Fixed SMBus Addresses exceed limit.\nA network adapter is allowed up to %u "
               "Fixed SMBus Addresses only.\nConfigure for %u Fixed SMBus Addresses.",
               static_cast<unsigned long>(count), kMaxAddresses, kMaxAddresses);
        count = kMaxAddresses;
    }
    // The subtraction cannot wrap after the header check above. A 10-byte record has room for 4
    // addresses.
    if (count > length - kAddrHeader) return Corrupted();
    h.seeprom_address = r[4];
    h.device_count = static_cast<u8>(count);
    std::memcpy(h.fixed_smbus_addresses, r + kAddrHeader, count);
    return 1;
}

}  // namespace

// Returns 1 when the walk reaches its end and 0 at the first malformed record. What earlier
// records put into the head stays there in both cases, so the head is only complete after a 1.
int ScanASF(TV_SYSTEM_ASF_TABLES* rec, const u8* table, u32 len) {
    TV_ASF_HEAD& h = rec->head;
    // The header fields below are read at fixed offsets, and the walk starts behind the header, so
    // its full size has to be present.
    if (len < ACPI_HEADER_SIZE) return Corrupted();
    const Text<6> oem(table + 10);
    const Text<8> model(table + 16);
    const Text<4> creator(table + 28);
    LogMsg(TARVI_LOG_DEBUG, "ASF! Table:");
    // The revision byte is shown as two nibbles: 0x20 prints as 2.0.
    LogMsg(TARVI_LOG_DEBUG, "Revision:\t\t\t%lu.%lu", static_cast<unsigned long>(table[8] >> 4),
           static_cast<unsigned long>(table[8] & 0xF));
    LogMsg(TARVI_LOG_DEBUG, "OEM ID:\t\t\t%s", oem.chars);
    LogMsg(TARVI_LOG_DEBUG, "Manufacturer Model ID:\t%s", model.chars);
    LogMsg(TARVI_LOG_DEBUG, "OEM Revision:\t\t%lu", Ul(LoadLe32(table + 24)));
    LogMsg(TARVI_LOG_DEBUG, "ASL Compiler:\t\t%s", creator.chars);
    LogMsg(TARVI_LOG_DEBUG, "Creator Revision:\t%lu", Ul(LoadLe32(table + 32)));

    u32 at = ACPI_HEADER_SIZE;
    bool last = false;
    // len - at cannot wrap, as each accepted length is at most what was left. Fewer than four
    // bytes at the end stop the walk without an error, and a table with nothing but its header
    // answers 1.
    while (!last && len - at >= kRecordHeader) {
        const u8* r = table + at;
        const u32 length = LoadLe16(r + 2);
        // A length below its own header would never advance the walk.
        if (length < kRecordHeader || length > len - at) return Corrupted();
        const u8 type = r[0];
        int ok = 1;
        // 0x83 is a record of type 3 that is also the last one.
        switch (type & 0x7F) {
            case 0:
                if (length < 16) {
                    LogMsg(TARVI_LOG_DEBUG, "ASF information too short.");
                    return 0;
                }
                h.watchdog_reset_value = r[4];
                h.interpoll_wait_time = r[5];
                {
                    // The system ID as a host-order number, unlike the adapter's table.
                    const u16 system_id = static_cast<u16>(r[6] * 256 + r[7]);
                    // Bytes 0x12 0x34 make the number 0x1234, which a little-endian host stores as
                    // 34 12.
                    std::memcpy(h.system_id, &system_id, sizeof system_id);
                }
                std::memcpy(h.manufacturer_id, r + 8, sizeof h.manufacturer_id);
                break;
            case 1:
                // An ALRT record has its count at byte 6 and the element length at 7; an RCTL
                // record has them at 4 and 5.
                ok = FillArray(ArrayFields{h.alert_count, h.alert_length, h.alerts}, r, length, 6,
                               "Alert data record length too short.", "Alert");
                break;
            case 2:
                ok = FillArray(ArrayFields{h.control_count, h.control_length, h.controls}, r,
                               length, 4, "Control data record length too short.", "Control");
                break;
            case 3:
                ok = FillRmcp(h, r, length);
                break;
            case 4:
                ok = FillAddr(h, r, length);
                break;
            default:
                // An unknown type is not an error. Its length is still good for stepping to the
                // next record.
                LogMsg(TARVI_LOG_DEBUG, "Unsupported ASF record type 0x%02X.", type);
                break;
        }
        if (ok == 0) return 0;
        // The flag ends the walk even when more bytes follow in the table.
        last = (type & 0x80) != 0;
        at += length;
    }
    return 1;
}

// Reads the head only, so it can be called for a record that ScanASF has filled or for one that
// the caller brought.
void PrintASFTables(const TV_SYSTEM_ASF_TABLES* rec) {
    const TV_ASF_HEAD& h = rec->head;
    // A count the caller left in the record may exceed its arrays.
    auto clamp = [](u32 count, u32 max) { return count < max ? count : max; };
    // The clamped values only bound the loops; the stored counts are left alone.
    const u32 alerts = clamp(h.alert_count, std::size(h.alerts));
    const u32 controls = clamp(h.control_count, std::size(h.controls));
    const u32 addresses = clamp(h.device_count, std::size(h.fixed_smbus_addresses));
    LogMsg(TARVI_LOG_DEBUG, "\nASF_INFO:");
    LogMsg(TARVI_LOG_DEBUG, "Watchdog Reset Value:\t%u", h.watchdog_reset_value);
    LogMsg(TARVI_LOG_DEBUG, "Interpoll Wait Time:\t%u", h.interpoll_wait_time);
    LogMsg(TARVI_LOG_DEBUG, "System ID:\t\t\t0x%02X%02X", h.system_id[0], h.system_id[1]);
    LogMsg(TARVI_LOG_DEBUG, "manufacturer ID(hex):\t%02X %02X %02X %02X", h.manufacturer_id[0],
           h.manufacturer_id[1], h.manufacturer_id[2], h.manufacturer_id[3]);
    LogMsg(TARVI_LOG_DEBUG, "\nASF_ALRT:");
    for (u32 i = 0; i < alerts; ++i) {
        const TV_ASF_ALERT& a = h.alerts[i];
        LogMsg(TARVI_LOG_DEBUG, "ALRT #%u:", i + 1);
        LogMsg(TARVI_LOG_DEBUG, "Device Address:\t\t0x%02X", a.device_address);
        LogMsg(TARVI_LOG_DEBUG, "Command:\t\t\t\t0x%02X", a.command);
        LogMsg(TARVI_LOG_DEBUG, "Data Mask:\t\t\t0x%02X", a.data_mask);
        LogMsg(TARVI_LOG_DEBUG, "Compare Value:\t\t0x%02X", a.compare_value);
        LogMsg(TARVI_LOG_DEBUG, "Event Sensor Type:\t0x%02X", a.event_sensor_type);
        LogMsg(TARVI_LOG_DEBUG, "Event Type:\t\t\t0x%02X", a.event_type);
        LogMsg(TARVI_LOG_DEBUG, "Event Offset:\t\t\t0x%02X", a.event_offset);
        LogMsg(TARVI_LOG_DEBUG, "Event Source Type:\t0x%02X", a.event_source_type);
        LogMsg(TARVI_LOG_DEBUG, "Event Severity:\t\t0x%02X", a.event_severity);
        LogMsg(TARVI_LOG_DEBUG, "Sensor Number:\t\t0x%02X", a.sensor_number);
        LogMsg(TARVI_LOG_DEBUG, "Entity:\t\t\t\t0x%02X", a.entity);
        LogMsg(TARVI_LOG_DEBUG, "Entity Instance:\t\t0x%02X", a.entity_instance);
    }
    LogMsg(TARVI_LOG_DEBUG, "\nASF_RCTL:");
    for (u32 i = 0; i < controls; ++i) {
        const TV_ASF_CONTROL& c = h.controls[i];
        LogMsg(TARVI_LOG_DEBUG, "RCTL #%u:", i + 1);
        LogMsg(TARVI_LOG_DEBUG, "Function:\t\t\t0x%02X", c.function);
        LogMsg(TARVI_LOG_DEBUG, "Device Address:\t\t0x%02X", c.device_address);
        LogMsg(TARVI_LOG_DEBUG, "Command:\t\t0x%02X", c.command);
        LogMsg(TARVI_LOG_DEBUG, "Data Value:\t\t0x%02X", c.data_value);
    }
    const u8* m = h.rmcp_capabilities;
    LogMsg(TARVI_LOG_DEBUG, "\nASF_RMCP:");
    LogMsg(TARVI_LOG_DEBUG, "capabilities(hex):\t\t%02X %02X %02X %02X %02X %02X %02X", m[0], m[1],
           m[2], m[3], m[4], m[5], m[6]);
    LogMsg(TARVI_LOG_DEBUG, "Boot Options Completion Code:\t0x%02X", h.boot_options_completion_code);
    // With another completion code these fields were not taken from the table and may hold the
    // caller's old bytes.
    if (h.boot_options_completion_code == 0) {
        const u8* iana = h.iana_enterprise_id;
        LogMsg(TARVI_LOG_DEBUG, "IANA Enterprise ID(hex):\t%02X %02X %02X %02X", iana[0], iana[1],
               iana[2], iana[3]);
        LogMsg(TARVI_LOG_DEBUG, "Special Command:\t\t\t0x%02X", h.special_command);
        LogMsg(TARVI_LOG_DEBUG, "Special Command parameter:\t0x%02X 0x%02X",
               h.special_command_parameter[0], h.special_command_parameter[1]);
        LogMsg(TARVI_LOG_DEBUG, "Boot Options:\t\t\t\t0x%02X 0x%02X", h.boot_options[0],
               h.boot_options[1]);
    }
    LogMsg(TARVI_LOG_DEBUG, "OEM Parameters:\t\t\t0x%02X 0x%02X", h.oem_parameters[0],
           h.oem_parameters[1]);
    LogMsg(TARVI_LOG_DEBUG, "\nASF_ADDR:");
    LogMsg(TARVI_LOG_DEBUG, "SEEPROM Addresses:\t\t0x%02X", h.seeprom_address);
    // Prints the count as stored, which can be larger than the number of address lines that
    // follow.
    LogMsg(TARVI_LOG_DEBUG, "Number of Devices:\t\t%u", h.device_count);
    for (u32 i = 0; i < addresses; ++i) {
        LogMsg(TARVI_LOG_DEBUG, "Fixed SMBus Address #%u:\t0x%02X", i + 1, h.fixed_smbus_addresses[i]);
    }
}
