// The records of an ASF! table (INFO, ALRT, RCTL, RMCP, ADDR) into the ASF head of the system
// ASF record, and the log of that head.
#include <cstring>

#include "config/bios_tables.h"
#include "frame/adapter.h"
#include "frame/bytes.h"
#include "tarvi.h"

namespace {

// Offsets of the ASF head that the records fill.
constexpr u32 kWatchdogAt = 4;
constexpr u32 kSystemIdAt = 6;
constexpr u32 kAlertCountAt = 18;
constexpr u32 kAlertsAt = 20;
constexpr u32 kAlertSize = 12;
constexpr u32 kMaxAlerts = 8;
constexpr u32 kControlCountAt = 116;
constexpr u32 kControlsAt = 120;
constexpr u32 kControlSize = 4;
constexpr u32 kMaxControls = 8;
constexpr u32 kRmcpAt = 152;
constexpr u32 kAddrAt = 172;
constexpr u32 kMaxAddresses = 14;

constexpr u32 kRecordHeader = 4;
constexpr u32 kArrayHeader = 8;  // ALRT and RCTL: their elements start at byte 8
constexpr u32 kAddrHeader = 6;

int Corrupted() {
    LogMsg(TARVI_LOG_DEBUG, "Corrupted ASF information.");
    return 0;
}

template <std::size_t N>
struct Text {
    explicit Text(const u8* p) { std::memcpy(chars, p, N); }
    char chars[N + 1] = {};
};

// An ALRT or RCTL record: count at count_at, element length behind it, elements from byte 8,
// each copied (its first `size` bytes) into rec at `to`; limit names the records in the limit
// line. 0 when the record is malformed.
int FillArray(u8* rec, const u8* r, u32 length, u32 count_at, u32 size, u32 max, u32 to,
              u32 rec_count_at, const char* too_short, const char* limit) {
    if (length < kArrayHeader) return Corrupted();
    u32 count = r[count_at];
    const u32 element = r[count_at + 1];
    if (element < size) {
        LogMsg(TARVI_LOG_DEBUG, "%s", too_short);
        return 0;
    }
    if (count > max) {
        LogMsg(TARVI_LOG_DEBUG,
               "%lu %s Data records exceed limit.\nA network adapter is allowed up to %u %s Data "
               "records only.\nConfigure for %u %s Data records.",
               static_cast<unsigned long>(count), limit, max, limit, max, limit);
        count = max;
    }
    if (u64{count} * element > length - kArrayHeader) return Corrupted();
    rec[rec_count_at] = static_cast<u8>(count);
    rec[rec_count_at + 1] = static_cast<u8>(element);
    for (u32 i = 0; i < count; ++i) std::memcpy(rec + to + size * i, r + kArrayHeader + element * i, size);
    return 1;
}

int FillRmcp(u8* rec, const u8* r, u32 length) {
    if (length < 19) {
        LogMsg(TARVI_LOG_DEBUG, "RMCP information too short.");
        return 0;
    }
    // A field past the record's length is not read: the caller's bytes stay.
    auto copy = [&](u32 at, u32 from, u32 n) {
        if (RangeInside(length, from, n)) std::memcpy(rec + at, r + from, n);
    };
    copy(kRmcpAt, 4, 7);
    copy(kRmcpAt + 7, 11, 1);
    if (r[11] == 0) {
        copy(160, 12, 4);
        copy(164, 16, 1);
        copy(165, 17, 2);
        copy(167, 19, 2);
    }
    copy(169, 21, 2);
    return 1;
}

int FillAddr(u8* rec, const u8* r, u32 length) {
    if (length < kAddrHeader) return Corrupted();
    u32 count = r[5];
    if (count > kMaxAddresses) {
        LogMsg(TARVI_LOG_DEBUG,
               "%lu Fixed SMBus Addresses exceed limit.\nA network adapter is allowed up to %u "
               "Fixed SMBus Addresses only.\nConfigure for %u Fixed SMBus Addresses.",
               static_cast<unsigned long>(count), kMaxAddresses, kMaxAddresses);
        count = kMaxAddresses;
    }
    if (count > length - kAddrHeader) return Corrupted();
    rec[kAddrAt] = r[4];
    rec[kAddrAt + 1] = static_cast<u8>(count);
    std::memcpy(rec + kAddrAt + 2, r + kAddrHeader, count);
    return 1;
}

}  // namespace

int ScanASF(u8* rec, const u8* table, u32 len) {
    if (len < ACPI_HEADER_SIZE) return Corrupted();
    const Text<6> oem(table + 10);
    const Text<8> model(table + 16);
    const Text<4> creator(table + 28);
    LogMsg(TARVI_LOG_DEBUG, "ASF! Table:");
    LogMsg(TARVI_LOG_DEBUG, "Revision:\t\t\t%lu.%lu", static_cast<unsigned long>(table[8] >> 4),
           static_cast<unsigned long>(table[8] & 0xF));
    LogMsg(TARVI_LOG_DEBUG, "OEM ID:\t\t\t%s", oem.chars);
    LogMsg(TARVI_LOG_DEBUG, "Manufacturer Model ID:\t%s", model.chars);
    LogMsg(TARVI_LOG_DEBUG, "OEM Revision:\t\t%lu", Ul(LoadLe32(table + 24)));
    LogMsg(TARVI_LOG_DEBUG, "ASL Compiler:\t\t%s", creator.chars);
    LogMsg(TARVI_LOG_DEBUG, "Creator Revision:\t%lu", Ul(LoadLe32(table + 32)));

    u32 at = ACPI_HEADER_SIZE;
    bool last = false;
    while (!last && len - at >= kRecordHeader) {
        const u8* r = table + at;
        const u32 length = LoadLe16(r + 2);
        // A length below its own header would never advance the walk.
        if (length < kRecordHeader || length > len - at) return Corrupted();
        const u8 type = r[0];
        int ok = 1;
        switch (type & 0x7F) {
            case 0:
                if (length < 16) {
                    LogMsg(TARVI_LOG_DEBUG, "ASF information too short.");
                    return 0;
                }
                rec[kWatchdogAt] = r[4];
                rec[kWatchdogAt + 1] = r[5];
                {
                    const u16 system_id = static_cast<u16>(r[6] * 256 + r[7]);
                    std::memcpy(rec + kSystemIdAt, &system_id, sizeof system_id);
                }
                std::memcpy(rec + 8, r + 8, 4);
                break;
            case 1:
                ok = FillArray(rec, r, length, 6, kAlertSize, kMaxAlerts, kAlertsAt, kAlertCountAt,
                               "Alert data record length too short.",
                               "Alert");
                break;
            case 2:
                ok = FillArray(rec, r, length, 4, kControlSize, kMaxControls, kControlsAt,
                               kControlCountAt, "Control data record length too short.",
                               "Control");
                break;
            case 3:
                ok = FillRmcp(rec, r, length);
                break;
            case 4:
                ok = FillAddr(rec, r, length);
                break;
            default:
                LogMsg(TARVI_LOG_DEBUG, "Unsupported ASF record type 0x%02X.", type);
                break;
        }
        if (ok == 0) return 0;
        last = (type & 0x80) != 0;
        at += length;
    }
    return 1;
}

void PrintASFTables(const u8* rec) {
    const u32 alerts = rec[kAlertCountAt] < kMaxAlerts ? rec[kAlertCountAt] : kMaxAlerts;
    const u32 controls = rec[kControlCountAt] < kMaxControls ? rec[kControlCountAt] : kMaxControls;
    const u32 addresses = rec[kAddrAt + 1] < kMaxAddresses ? rec[kAddrAt + 1] : kMaxAddresses;
    LogMsg(TARVI_LOG_DEBUG, "\nASF_INFO:");
    LogMsg(TARVI_LOG_DEBUG, "Watchdog Reset Value:\t%u", rec[4]);
    LogMsg(TARVI_LOG_DEBUG, "Interpoll Wait Time:\t%u", rec[5]);
    LogMsg(TARVI_LOG_DEBUG, "System ID:\t\t\t0x%02X%02X", rec[6], rec[7]);
    LogMsg(TARVI_LOG_DEBUG, "manufacturer ID(hex):\t%02X %02X %02X %02X", rec[8], rec[9], rec[10], rec[11]);
    LogMsg(TARVI_LOG_DEBUG, "\nASF_ALRT:");
    static const char* const kAlertFields[kAlertSize] = {
        "Device Address:\t\t", "Command:\t\t\t\t",   "Data Mask:\t\t\t",
        "Compare Value:\t\t",  "Event Sensor Type:\t", "Event Type:\t\t\t",
        "Event Offset:\t\t\t", "Event Source Type:\t", "Event Severity:\t\t",
        "Sensor Number:\t\t",  "Entity:\t\t\t\t",     "Entity Instance:\t\t"};
    for (u32 i = 0; i < alerts; ++i) {
        LogMsg(TARVI_LOG_DEBUG, "ALRT #%u:", i + 1);
        for (u32 f = 0; f < kAlertSize; ++f) LogMsg(TARVI_LOG_DEBUG, "%s0x%02X", kAlertFields[f], rec[kAlertsAt + kAlertSize * i + f]);
    }
    LogMsg(TARVI_LOG_DEBUG, "\nASF_RCTL:");
    static const char* const kControlFields[kControlSize] = {
        "Function:\t\t\t", "Device Address:\t\t", "Command:\t\t", "Data Value:\t\t"};
    for (u32 i = 0; i < controls; ++i) {
        LogMsg(TARVI_LOG_DEBUG, "RCTL #%u:", i + 1);
        for (u32 f = 0; f < kControlSize; ++f) LogMsg(TARVI_LOG_DEBUG, "%s0x%02X", kControlFields[f], rec[kControlsAt + kControlSize * i + f]);
    }
    const u8* m = rec + kRmcpAt;
    LogMsg(TARVI_LOG_DEBUG, "\nASF_RMCP:");
    LogMsg(TARVI_LOG_DEBUG, "capabilities(hex):\t\t%02X %02X %02X %02X %02X %02X %02X", m[0], m[1], m[2], m[3], m[4],
        m[5], m[6]);
    LogMsg(TARVI_LOG_DEBUG, "Boot Options Completion Code:\t0x%02X", m[7]);
    if (m[7] == 0) {
        LogMsg(TARVI_LOG_DEBUG, "IANA Enterprise ID(hex):\t%02X %02X %02X %02X", m[8], m[9], m[10], m[11]);
        LogMsg(TARVI_LOG_DEBUG, "Special Command:\t\t\t0x%02X", m[12]);
        LogMsg(TARVI_LOG_DEBUG, "Special Command parameter:\t0x%02X 0x%02X", m[13], m[14]);
        LogMsg(TARVI_LOG_DEBUG, "Boot Options:\t\t\t\t0x%02X 0x%02X", m[15], m[16]);
    }
    LogMsg(TARVI_LOG_DEBUG, "OEM Parameters:\t\t\t0x%02X 0x%02X", m[17], m[18]);
    LogMsg(TARVI_LOG_DEBUG, "\nASF_ADDR:");
    LogMsg(TARVI_LOG_DEBUG, "SEEPROM Addresses:\t\t0x%02X", rec[kAddrAt]);
    LogMsg(TARVI_LOG_DEBUG, "Number of Devices:\t\t%u", rec[kAddrAt + 1]);
    for (u32 i = 0; i < addresses; ++i) LogMsg(TARVI_LOG_DEBUG, "Fixed SMBus Address #%u:\t0x%02X", i + 1, rec[kAddrAt + 2 + i]);
}
