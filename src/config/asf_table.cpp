// The ASF configuration table: the conversions between the NVRAM table and the caller record,
// and the two exported functions that move it.
#include "config/asf_table.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "access/chip.h"
#include "access/interface.h"
#include "access/port.h"
#include "config/mgmt_state.h"
#include "frame/bytes.h"
#include "frame/frames.h"
#include "nvram/bootcode.h"
#include "nvram/eeprom.h"
#include "nvram/geometry.h"
#include "nvram/selfboot.h"
#include "tarvi.h"

namespace {

// Table layouts: the fixed lengths of versions 4 and 5; version 6 gives its own at bytes 2-3.
constexpr u32 kTable4Length = 436;
// Version 4 is 232 + 200 + 4 = 436 bytes. Version 5 puts 32 more between head and tail: 264 + 200
// + 4 = 468.
constexpr u32 kTable5Length = 468;
constexpr u32 kHeadLength = 232;     // the head and the alerts, before the version 5 extension
constexpr u32 kExtensionEnd = 264;   // end of the version 5 extension
// The tail starts at 232 in a version 4 table and at 264 in versions 5 and 6, where it ends at
// 464.
constexpr u32 kTailLength = 200;     // the tail every version carries
constexpr u32 kChecksumSize = 4;
constexpr u32 kTableLengthAt = 2;
// A little-endian word whose bit 0 is the enable state; the conversions keep its other bits.
constexpr u32 kEnableAt = 188;
constexpr u32 kAlertLengthAt = 19;
constexpr u32 kControlLengthAt = 117;
// SetASFTable forces these two element lengths into the record, whatever the caller had there.
constexpr u8 kAlertLength = 12;
constexpr u8 kControlLength = 4;
// The record's table areas end where its checksum starts.
constexpr u32 kRecord6Checksum = 544;
// Table bytes below this, the checksum on it: 1572 + 4 = 1576, the whole area.
constexpr u32 kRecord7Checksum = 1572;
constexpr u32 kRecord7Area = 1576;  // with the checksum
// The setter takes at most 552 - 4 = 548 bytes from a version 7 or 8 record.
constexpr u32 kRecord7SetLimit = 552;

// Indexed by record version minus 4, so the version must have passed RecordVersionKnown.
constexpr u32 kRecordSize[] = {TV_ASF_SIZE_V4, TV_ASF_SIZE_V5, TV_ASF_SIZE_V6, TV_ASF_SIZE_V7,
                               TV_ASF_SIZE_V8};

// The version switches below send everything they do not list to their 7 and 8 layout, so this
// test has to come before them.
bool RecordVersionKnown(u8 v) { return v >= 4 && v <= 8; }

// The table's length by its version, checked against the bytes the image holds: 0, 96 or 60.
u32 TableLength(const u8* image, u32 image_length, u32* length) {
    switch (image[0]) {
        case 4: *length = kTable4Length; break;
        case 5: *length = kTable5Length; break;
        case 6: *length = LoadBe16(image + kTableLengthAt); break;
        default: return TARVI_UNSUPPORTED_FW_VERSION;
    }
    // A table that runs past its image would be read from, or written over, what follows it.
    if (*length < kChecksumSize || *length > image_length) return TARVI_ASF_TABLE_CORRUPTED;
    return TARVI_OK;
}

// A CRC-32 seeded with all ones and inverted at the end, over everything but the checksum itself.
// The length must be at least 4 or the subtraction wraps; TableLength sees to that.
u32 TableChecksum(const u8* table, u32 length) {
    return ~K3ComputeCrc32(table, length - kChecksumSize, 0xFFFFFFFFu);
}

// The copies of one conversion: destination bytes from source bytes.
struct Copier {
    // Both conversions use it with the roles swapped: the getter writes the record from the table,
    // the setter the table from the record. Offsets are given for each side because the parts sit
    // at different places.
    u8* to;
    const u8* from;
    void Copy(u32 at, u32 from_at, u32 length) const { std::memcpy(to + at, from + from_at, length); }
    void Zero(u32 at, u32 length) const { std::memset(to + at, 0, length); }
};

// The getter's table: the record's table area from the table of length L.
void ConvertToRecord(u8 record_version, u8 table_version, const u8* t, u32 l, u8* r) {
    const Copier c{r, t};
    // Needed for version 6, whose length varies. Versions 4 and 5 have their checksum at 432 and
    // 464.
    const u32 tail = l - kChecksumSize;  // where the table's checksum lies
    switch (record_version) {
        case 4:
            if (table_version == 4) {
                c.Copy(0, 0, kTable4Length);
            } else {
                // A version 4 record made from a newer table holds the head and only the first 5
                // bytes of the extension: 232 + 5 = 237. The tail then follows at 237 instead of
                // 264.
                c.Copy(0, 0, 237);
                if (table_version == 5) {
                    // In version 5 the checksum directly follows the tail, so one copy of 200 + 4
                    // bytes moves both. In version 6 it lies at the end of a longer table and
                    // needs its own copy, to 237 + 200 = 437.
                    c.Copy(237, kExtensionEnd, 204);
                } else {
                    c.Copy(237, kExtensionEnd, kTailLength);
                    c.Copy(437, tail, kChecksumSize);
                }
            }
            break;
        case 5:
            if (table_version == 4) {
                c.Copy(0, 0, kHeadLength);
                // A version 4 table has no extension. Its 32 bytes are zeroed and the tail moves
                // up from 232 to 264.
                c.Zero(kHeadLength, kExtensionEnd - kHeadLength);
                c.Copy(kExtensionEnd, kHeadLength, 204);
            } else if (table_version == 5) {
                c.Copy(0, 0, kTable5Length);
            } else {
                c.Copy(0, 0, 464);
                c.Copy(464, tail, kChecksumSize);
            }
            break;
        case 6:
            if (table_version == 4) {
                c.Copy(0, 0, kHeadLength);
                c.Zero(kHeadLength, kExtensionEnd - kHeadLength);
                c.Copy(kExtensionEnd, kHeadLength, kTailLength);
                c.Zero(464, kRecord6Checksum - 464);
                // The checksum is handed over as the table in NVRAM had it; it is not computed
                // again for the record's layout.
                c.Copy(kRecord6Checksum, 432, kChecksumSize);
            } else if (table_version == 5) {
                c.Copy(0, 0, 464);
                c.Zero(464, kRecord6Checksum - 464);
                c.Copy(kRecord6Checksum, 464, kChecksumSize);
            } else {
                c.Copy(0, 0, kRecord6Checksum);
                c.Copy(kRecord6Checksum, tail, kChecksumSize);
            }
            break;
        default:  // 7 and 8
            if (table_version == 4) {
                c.Copy(0, 0, kHeadLength);
                c.Zero(kHeadLength, kExtensionEnd - kHeadLength);
                c.Copy(kExtensionEnd, kHeadLength, kTailLength);
                c.Zero(464, kRecord7Checksum - 464);
                c.Copy(kRecord7Checksum, 432, kChecksumSize);
            } else if (table_version == 5) {
                c.Copy(0, 0, 464);
                c.Zero(464, kRecord7Checksum - 464);
                c.Copy(kRecord7Checksum, 464, kChecksumSize);
            } else {
                // A table of 1000 bytes gives 996 copied, 576 zeroed up to 1572, and its checksum
                // taken from 996. One of 2000 bytes is cut: 1572 copied, nothing zeroed, the
                // checksum taken from 1996.
                const u32 n = std::min(l, kRecord7Area);
                c.Copy(0, 0, n - kChecksumSize);
                c.Zero(n - kChecksumSize, kRecord7Checksum - (n - kChecksumSize));
                c.Copy(kRecord7Checksum, tail, kChecksumSize);
                // The length inside the record is made to match what it holds, high byte first:
                // 1576 is stored as 06 28. The uncut length goes into the record's separate length
                // field.
                r[2] = static_cast<u8>(n >> 8);
                r[3] = static_cast<u8>(n);
            }
            break;
    }
}

// Where the text goes, and where the table version and length follow it (0: not carried).
struct RecordFields {
    u32 text;
    u32 table_version;
    u32 length;
};

RecordFields FieldsOf(u8 record_version, u8 table_version) {
    switch (record_version) {
        // A version 4 record comes in two layouts, with and without the 5 extension bytes, so the
        // place of the text depends on the table too.
        case 4: return {table_version == 4 ? TV_ASF_TEXT_V4_TABLE4 : TV_ASF_TEXT_V4, 0, 0};
        case 5: return {TV_ASF_TEXT_V5, TV_ASF_TABLE_VERSION_V5, 0};
        case 6: return {TV_ASF_TEXT_V6, TV_ASF_TABLE_VERSION_V6, 0};
        default: return {TV_ASF_TEXT_V7, TV_ASF_TABLE_VERSION_V7, TV_ASF_TABLE_LENGTH_V7};
    }
}

// Copies bytes because the field may not be aligned. It is for the record's own fields, in host
// order, while the table's words are little-endian.
void StoreHost32(u8* at, u32 value) { std::memcpy(at, &value, sizeof value); }

// The setter's table over the table as read (length L).
u32 ConvertToTable(const u8* r, u8 table_version, u32 l, std::string_view community, u8* t) {
    const Copier c{t, r};
    const u8 rv = r[0];
    // Saved first, as the copies for version 6 overwrite bytes 2-3 with the record's values.
    const u8 length_bytes[2] = {t[kTableLengthAt], t[kTableLengthAt + 1]};
    if (table_version == 4) {
        if (rv == 4) {
            c.Copy(0, 0, kTable4Length);
        } else {
            // The extension has no place in a version 4 table: the tail is taken from behind it
            // and the 32 bytes are dropped.
            c.Copy(0, 0, kHeadLength);
            c.Copy(kHeadLength, kExtensionEnd, kTailLength);
        }
        // The copy brought the record's version into byte 0. With that left in place, the next
        // read would choose the wrong table length.
        t[0] = 4;
        return TARVI_OK;
    }
    if (table_version == 5) {
        if (rv == 4) {
            // Checked before the first copy, so a refused community leaves the table as it was
            // read.
            if (community.size() > ASF_COMMUNITY_MAX) return TARVI_INVALID_PARAMETER;
            // The 5 extension bytes copied here are wiped again by the next line, and the
            // community is written in their place. The tail then moves from 237 to 264.
            c.Copy(0, 0, 237);
            c.Zero(kHeadLength, kExtensionEnd - kHeadLength);
            std::memcpy(t + kHeadLength, community.data(), community.size());
            c.Copy(kExtensionEnd, 237, kTailLength);
        } else if (rv == 5) {
            c.Copy(0, 0, kTable5Length);
        } else {
            // Head, extension and tail lie at the same offsets in these records, so one copy does.
            // The checksum at 464 is left for the caller to compute.
            c.Copy(0, 0, 464);
        }
        t[0] = 5;
        return TARVI_OK;
    }
    // Version 6 keeps the length it has in NVRAM, and its bytes 544-547 hold no record data:
    // the checksum a record carries there is recomputed anyway.
    switch (rv) {
        case 4:
            // The record has only the first 5 bytes of the extension. Bytes 237-263, and
            // everything from 464 on, keep what NVRAM holds.
            c.Copy(0, 0, 237);
            c.Copy(kExtensionEnd, 237, kTailLength);
            break;
        case 5: c.Copy(0, 0, 464); break;
        case 6: c.Copy(0, 0, kRecord6Checksum); break;
        // For a table of 500 bytes 496 are copied, which spares its checksum. From 552 bytes on
        // the limit is 548, and the rest of the table stays as read.
        default: c.Copy(0, 0, std::min(kRecord7SetLimit, l) - kChecksumSize); break;
    }
    t[0] = 6;
    t[kTableLengthAt] = length_bytes[0];
    t[kTableLengthAt + 1] = length_bytes[1];
    return TARVI_OK;
}

}  // namespace

// Both exported paths copy exactly this many bytes from or to the caller's record. An unknown
// version gives 0, so nothing would be copied.
u32 AsfRecordSize(u8 record_version, u8 table_version) {
    if (!RecordVersionKnown(record_version)) return 0;
    if (record_version == 4 && table_version == 4) return TV_ASF_SIZE_V4_TABLE4;
    return kRecordSize[record_version - 4];
}

// Looks for the first dot and reads one digit before it and up to two after it: "v6.05" gives
// major 6 and minor 5. A text without a dot returns 0 with both numbers 0, whatever it begins
// with.
u32 AsfTextFlags(const u8* text, bool* dotted, int* major, int* minor) {
    const char* s = reinterpret_cast<const char*>(text);
    // Bounded, as the text may fill its field without a terminating zero.
    const size_t n = strnlen(s, ASF_TEXT_SIZE);
    const char* dot = static_cast<const char*>(std::memchr(s, '.', n));
    *dotted = dot != nullptr;
    *major = 0;
    *minor = 0;
    if (dot == nullptr) return 0;
    const size_t at = static_cast<size_t>(dot - s);
    if (at > 0 && s[at - 1] >= '0' && s[at - 1] <= '9') *major = s[at - 1] - '0';
    for (size_t i = at + 1; i < n && i <= at + 2 && s[i] >= '0' && s[i] <= '9'; ++i) {
        *minor = *minor * 10 + (s[i] - '0');
    }
    // Tested before the major number, so an ASFIPMI text never gets the above-5 flag.
    if (n >= 7 && std::memcmp(s, "ASFIPMI", 7) == 0) return TV_ASF_FLAG_ASFIPMI;
    return *major > 5 ? TV_ASF_FLAG_FW_ABOVE_5 : 0;
}

bool IsYcfgImage(const u8* image, u32 image_length) {
    return image_length >= 4 && strncasecmp(reinterpret_cast<const char*>(image), "YCFG", 4) == 0;
}

u32 AsfTableToRecord(const u8* image, u32 image_length, const AsfPortState& port, u8* record,
                     u8* table_version) {
    const u8 rv = record[0];
    *table_version = image[0];
    // Comes before the record is written to; *table_version is already set, so the caller can log
    // it after a failure.
    if (!RecordVersionKnown(rv)) return TARVI_UNSUPPORTED_VERSION;
    u32 flags = 0;
    bool ycfg = false;
    if (rv == 8) {
        // Only version 8 records can describe such an image. For the others its first letter is no
        // known table version, and TableLength answers TARVI_UNSUPPORTED_FW_VERSION.
        if (IsYcfgImage(image, image_length)) {
            ycfg = true;
            flags = TV_ASF_FLAG_YCFG;
            // There is no table to convert here. The record gets the text, the 4 bytes behind the
            // tag as table version, and the whole image's length.
            std::memcpy(record + TV_ASF_TEXT_V7, port.text, ASF_TEXT_SIZE);
            std::memcpy(record + TV_ASF_TABLE_VERSION_V7, image + 4, 4);
            StoreHost32(record + TV_ASF_TABLE_LENGTH_V7, image_length);
        } else {
            bool dotted = false;
            int major = 0;
            int minor = 0;
            flags = AsfTextFlags(port.text, &dotted, &major, &minor);
            if (dotted) {
                LogMsg(TARVI_LOG_DEBUG, "TarviGetASFTable() Current ASF Version : %d.%02d\r\n",
                       major, minor);
            }
        }
        StoreHost32(record + TV_ASF_FLAGS_V8, flags);
    }
    if (!ycfg) {
        u32 length = 0;
        const u32 status = TableLength(image, image_length, &length);
        if (status != TARVI_OK) return status;
        // Verified before any table byte goes into the record. The stored checksum is
        // little-endian.
        if (TableChecksum(image, length) != LoadLe32(image + length - kChecksumSize)) {
            return TARVI_ASF_TABLE_CORRUPTED;
        }
        const u8 tv = image[0];
        ConvertToRecord(rv, tv, image, length, record);
        // The conversion copied the table's version into byte 0; the caller expects the version it
        // asked for.
        record[0] = rv;
        const RecordFields f = FieldsOf(rv, tv);
        std::memcpy(record + f.text, port.text, ASF_TEXT_SIZE);
        if (f.table_version != 0) StoreHost32(record + f.table_version, tv);
        if (f.length != 0) StoreHost32(record + f.length, length);
    }
    u32 enable = LoadLe32(record + kEnableAt);
    // The live state of the port replaces bit 0 of what the table says: 0x5 becomes 0x4 when the
    // port is disabled. This also runs for a YCFG image, where the word is the caller's own.
    enable = (enable & ~1u) | (port.enabled & 1u);
    StoreLe32(record + kEnableAt, enable);
    if (rv == 8 && (flags & TV_ASF_FLAG_ASFIPMI) != 0) {
        // Ports other than 0 always take ipmi_other. On port 0 a zero value means that byte 1
        // stays as the table had it.
        if (port.port != 0) {
            record[1] = port.ipmi_other;
        } else if (port.ipmi_port0 != 0) {
            record[1] = port.ipmi_port0;
        }
    }
    return TARVI_OK;
}

// Converts in place: the image supplies the table version and length and keeps the bytes the
// record does not carry. *written is set only on success and is the table's length, not the
// image's.
u32 AsfRecordToTable(const u8* record, u8* image, u32 image_length, std::string_view community,
                     u32* written) {
    const u8 rv = record[0];
    if (!RecordVersionKnown(rv)) return TARVI_UNSUPPORTED_VERSION;
    if (rv == 8 && IsYcfgImage(image, image_length)) return TARVI_UNSUPPORTED_FW_VERSION;
    u32 length = 0;
    u32 status = TableLength(image, image_length, &length);
    if (status != TARVI_OK) return status;
    status = ConvertToTable(record, image[0], length, community, image);
    if (status != TARVI_OK) return status;
    // Has to be the last change, since the checksum covers every byte before it.
    StoreLe32(image + length - kChecksumSize, TableChecksum(image, length));
    *written = length;
    return TARVI_OK;
}

// ---- Exported functions ----------------------------------------------------------------------

namespace {

// The gates both functions share, in their order, with the function's name in the texts.
u32 AsfGates(ADAPTER* copy, const char* fn, const char* not_installed_end) {
    // The tests on fields already in the copy come first, and the ones that have to call out for
    // their answer follow.
    if (copy->adapter.nic_type != NIC_TYPE_8311 || (copy->nic_flags & NIC_FLAG_ASF_POSSIBLE) == 0) {
        LogMsg(TARVI_LOG_DEBUG, "%s() return TARVI_ASF_NOT_CAPABLE", fn);
        return TARVI_ASF_NOT_CAPABLE;
    }
    if ((copy->nic_flags & NIC_FLAG_DRIVER_NOT_INSTALLED) != 0) {
        LogMsg(TARVI_LOG_DEBUG, "%s() return TARVI_DRIVER_NOT_INSTALLED%s", fn, not_installed_end);
        return TARVI_DRIVER_NOT_INSTALLED;
    }
    if (HW_SB_NvramIsSelfboot(copy) != 0) {
        LogMsg(TARVI_LOG_DEBUG, "%s() HW selfboot does not support ASF", fn);
        return TARVI_NOT_SUPPORTED_NIC;
    }
    if (SB_NvramIsSelfboot(copy) != 0) {
        LogMsg(TARVI_LOG_DEBUG, "%s() selfboot does not support ASF", fn);
        return TARVI_NOT_SUPPORTED_NIC;
    }
    // The query's own result is dropped. Starting from 0, a query that leaves the value alone
    // counts as a device that is down.
    u32 up = 0;
    (void)GetIfconfigInfo(copy->service_name, &up);
    if (up == 0) {
        LogMsg(TARVI_LOG_DEBUG,
               "%s: The device is not up and running, can't access NVRAM through Ethtool.\r\n", fn);
        return TARVI_DEVICE_NOT_UP;
    }
    return TARVI_OK;
}

// The lookup, the record pointer and the gates of both functions.
u32 AsfEnter(FrameA& frame, ADAPTER* copy, u32 handle, const TV_ASF_TABLE* table, const char* fn,
             const char* not_installed_end) {
    // The gates read the adapter copy that the frame was built on, so the lookup must have
    // succeeded first.
    const u32 status = frame.Lookup(handle);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "%s() return %u", fn, status);
        return status;
    }
    if (table == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "%s() pTable == NULL\r\n", fn);
        return TARVI_INVALID_PARAMETER;
    }
    return AsfGates(copy, fn, not_installed_end);
}

// The buffers of one table transfer: the header copy, the image and the firmware text.
struct AsfBuffers {
    // All buffers start zeroed, and the text has one byte more than its field, so it ends in a
    // zero even when the field is full.
    u8 header[ASF_READY_FULL_SIZE] = {};
    u8 image[ASF_IMAGE_BUFFER] = {};
    u8 text[ASF_TEXT_SIZE + 1] = {};
    u32 offset = 0;
    u32 length = 0;
};

u32 ReadAsf(ADAPTER* copy, AsfBuffers& b, const char* fn) {
    const u32 status =
        GetAsfInfo(copy, b.header, b.image, ASF_IMAGE_BUFFER, b.text, &b.offset, &b.length);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DIAG, "%s() GetAsfInfo() failed %lu\r\n", fn, Ul(status));
    }
    return status;
}

u32 GetASFTable(u32 handle, TV_ASF_TABLE* table) {
    // Declared before the frame, which keeps a pointer to it, and therefore destroyed after it.
    ADAPTER copy;
    FrameA frame(&copy);
    u32 status = AsfEnter(frame, &copy, handle, table, "TarviGetASFTable", "");
    if (status != TARVI_OK) return status;
    status = frame.OpenSession();
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGetASFTable(): TarviInitDiag() failed (%lu)", Ul(status));
        return status;
    }
    AsfBuffers b;
    status = ReadAsf(&copy, b, "TarviGetASFTable");
    if (status != TARVI_OK) return status;
    // The port number found here selects the enable state and the IPMI byte below, so it must
    // precede both.
    status = Identify8311Port(&copy);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DIAG, "TarviGetASFTable() Identify8311Port() failed %lu\r\n", Ul(status));
        return status;
    }
    AsfPortState port;
    // Points into b, which has to outlive the conversion.
    port.text = b.text;
    port.port = copy.port_num;
    port.ipmi_port0 = b.header[MANUF_A_IPMI_PORT0];
    port.ipmi_other = b.header[MANUF_A_IPMI_OTHER];
    status = ReadPortEnable(&copy, b.header, copy.port_num, &port.enabled);
    if (status != TARVI_OK) return status;
    // The hardware has been read by now; the rest is conversion in memory and needs no session.
    frame.EndSession();

    auto* caller = reinterpret_cast<u8*>(table);
    const u8 rv = caller[0];
    if (!RecordVersionKnown(rv)) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGetASFTable() return TARVI_UNSUPPORTED_VERSION");
        return TARVI_UNSUPPORTED_VERSION;
    }
    u8 record[ASF_RECORD_BUFFER] = {};
    // Only the "YCFG" answer of a version 8 record keeps bytes of the caller's record.
    if (rv == 8) std::memcpy(record, caller, TV_ASF_SIZE_V8);
    record[0] = rv;
    u8 tv = 0;
    // Works on a local record, so a failed conversion leaves the caller's bytes untouched.
    status = AsfTableToRecord(b.image, b.length, port, record, &tv);
    const char* end = rv == 4 || rv >= 7 ? "\r\n" : "";
    if (status == TARVI_UNSUPPORTED_FW_VERSION) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGetASFTable() return TARVI_UNSUPPORTED_FW_VERSION, fw_ver %u%s",
               unsigned{tv}, end);
        return status;
    }
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGetASFTable() return TARVI_ASF_TABLE_CORRUPTED%s",
               rv >= 7 ? "\r\n" : "");
        return status;
    }
    // Copies only as much as this pair of versions defines. A caller's version 4 record may be the
    // shorter one, and a longer copy would run past it.
    std::memcpy(caller, record, AsfRecordSize(rv, tv));
    LogMsg(TARVI_LOG_INFO, "TarviGetASFTable() return TARVI_OK");
    return TARVI_OK;
}

u32 SetASFTable(u32 handle, TV_ASF_TABLE* table) {
    ADAPTER copy;
    FrameA frame(&copy);
    u32 status = AsfEnter(frame, &copy, handle, table, "TarviSetASFTable", "\r\n");
    if (status != TARVI_OK) return status;
    auto* caller = reinterpret_cast<u8*>(table);
    const u8 rv = caller[0];
    if (!RecordVersionKnown(rv)) {
        LogMsg(TARVI_LOG_DEBUG, "TarviSetASFTable() return TARVI_UNSUPPORTED_VERSION");
        return TARVI_UNSUPPORTED_VERSION;
    }
    // Written into the caller's own record, before it is copied, so that the table gets the two
    // lengths as well.
    caller[kAlertLengthAt] = kAlertLength;
    caller[kControlLengthAt] = kControlLength;
    // The wanted state is needed twice: as part of the table and for CommitMgmtEnableState after
    // the table is written.
    const u32 state = LoadLe32(caller + kEnableAt) & 1u;
    status = frame.OpenSession();
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "TarviSetASFTable(): TarviInitDiag() failed (%lu)", Ul(status));
        return status;
    }
    AsfBuffers b;
    status = ReadAsf(&copy, b, "TarviSetASFTable");
    if (status != TARVI_OK) return status;
    // AsfRecordToTable would refuse a YCFG image too. Testing here stops before the caller's flags
    // are changed and gives the log its own text.
    if (rv == 8) {
        if (IsYcfgImage(b.image, b.length)) {
            LogMsg(TARVI_LOG_DEBUG,
                   "TarviSetASFTable() RLX firmware configuration update is not supported\r\n");
            return TARVI_UNSUPPORTED_FW_VERSION;
        }
        bool dotted = false;
        int major = 0;
        int minor = 0;
        StoreHost32(caller + TV_ASF_FLAGS_V8, AsfTextFlags(b.text, &dotted, &major, &minor));
    }
    // The record's bytes, as many as its version carries.
    u8 record[ASF_RECORD_BUFFER] = {};
    // Table version 4 selects the shorter layout of a version 4 record, so the size can only be
    // known once the image has been read.
    std::memcpy(record, caller, AsfRecordSize(rv, b.image[0]));
    // Only used when a version 4 record meets a version 5 table. A setting that is present but
    // empty is taken as it is; only a missing one falls back to the default.
    const char* configured = GetTarviParameter("ASF_COMMUNITY");
    const std::string_view community =
        configured != nullptr ? std::string_view(configured) : ASF_COMMUNITY_DEFAULT;
    u32 written = 0;
    status = AsfRecordToTable(record, b.image, b.length, community, &written);
    if (status == TARVI_UNSUPPORTED_FW_VERSION) {
        LogMsg(TARVI_LOG_DEBUG, "TarviSetASFTable() return TARVI_UNSUPPORTED_VERSION, fw_ver %u%s",
               unsigned{b.image[0]}, rv >= 7 ? "\r\n" : "");
        return status;
    }
    if (status == TARVI_INVALID_PARAMETER) {
        LogMsg(TARVI_LOG_DEBUG, "TarviSetASFTable() the ASF_COMMUNITY setting is longer than %u "
               "characters\r\n", ASF_COMMUNITY_MAX);
        return status;
    }
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "TarviSetASFTable() return TARVI_ASF_TABLE_CORRUPTED\r\n");
        return status;
    }
    LogMsg(TARVI_LOG_INFO, "write ASFCFG...\r\n");
    // Goes back to the offset the table was read from, and covers the table's length only.
    status = WriteEepromVerified(&copy, b.offset, b.image, written);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_INFO, "TarviSetASFTable() K3WriteEeprom() failed %lu\r\n", Ul(status));
        return status;
    }
    LogMsg(TARVI_LOG_INFO, "update manufact...\r\n");
    // The enable state follows the table, so a failed table write leaves it alone. The session is
    // ended before the result is tested, which covers both outcomes.
    status = CommitMgmtEnableState(&copy, state, b.header);
    frame.EndSession();
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_INFO, "TarviSetASFTable() CommitMgmtEnableState() failed %lu\r\n",
               Ul(status));
        return status;
    }
    LogMsg(TARVI_LOG_INFO, "TarviSetASFTable() return TARVI_OK");
    return TARVI_OK;
}

}  // namespace

extern "C" TARVI_API uint32_t TarviGetASFTable(uint32_t handle, TV_ASF_TABLE* table) {
    // A local object, so it lives until the inner function has returned.
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviGetASFTable()");
    return GetASFTable(handle, table);
}

extern "C" TARVI_API uint32_t TarviSetASFTable(uint32_t handle, TV_ASF_TABLE* table) {
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviSetASFTable()");
    return SetASFTable(handle, table);
}
