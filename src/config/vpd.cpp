// Parsing and lookup of the NVRAM VPD and of extended VPD images.
#include "config/vpd.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "frame/bytes.h"

namespace {

// Turns raw VPD bytes into keyword values along two separate paths. For the NVRAM layout,
// tarvi_get_vpd_info walks the resources into a vpd_info record, puts defaults where the walk
// meets damage, and get_vpd_value_from_tag answers from that record. For an extended image,
// tarvi_extvpd_vpd_rw_region_max_length must run first, because its two lengths steer
// tarvi_convert_ext_vpd_block_to_vpddb, whose table get_extended_vpd_value_from_tag searches. Both
// lookups finish in Answer and so share one length contract.
constexpr u8 kIdentifierTag = 0x82;
constexpr u8 kReadOnlyTag = 0x90;
constexpr u8 kReadWriteTag = 0x91;
constexpr u32 kFieldHeader = 3;
constexpr u32 kResourceHeader = 3;

// Legacy layout: the identifier at most 48 bytes, the read-only resource ends before 128, the
// read-write resource at 128 of at most 124 bytes.
constexpr u32 kLegacyIdentifierMax = 48;
constexpr u32 kLegacyReadWriteAt = 128;
constexpr u32 kLegacyReadWriteMax = 124;
constexpr u32 kLegacyReadWriteWalk = 126;

// Copies at most n bytes of a text, stopping at its NUL; dest is already zero.
void CopyString(char* dest, const u8* src, std::size_t n) {
    for (std::size_t i = 0; i < n && src[i] != 0; ++i) dest[i] = static_cast<char>(src[i]);
}

u8 Sum(std::span<const u8> bytes, u32 from, u32 through) {
    u8 sum = 0;
    for (u32 i = from; i <= through && i < bytes.size(); ++i) sum = static_cast<u8>(sum + bytes[i]);
    return sum;
}

// Whether the RV field at `rv` fails both checksum readings: its first data byte makes the bytes
// from the 0x90 tag, or those from the 0x82 tag, sum to 0.
bool RvChecksumBad(std::span<const u8> vpd, u32 read_only_at, u32 rv) {
    // An RV at offset 100 has its checksum byte at 103, after two letters and a length byte. One
    // zero sum is enough to accept the field.
    const u32 checksum_at = rv + kFieldHeader;
    return Sum(vpd, read_only_at, checksum_at) != 0 && Sum(vpd, 0, checksum_at) != 0;
}

bool Keyword(std::span<const u8> vpd, u32 at, char a, char b) {
    return RangeInside(vpd.size(), at, 2) && vpd[at] == static_cast<u8>(a) && vpd[at + 1] == static_cast<u8>(b);
}

// max counts data bytes without the NUL and must stay one below the size of the vpd_info field,
// because vpdCheckField clears max + 1 bytes there: pn has 17 bytes, so its max is 16.
struct LegacyField {
    const char* keyword;
    std::size_t offset;
    u8 max;
};
constexpr LegacyField kReadOnlyFields[] = {{"PN", offsetof(vpd_info, pn), 16},
                                           {"EC", offsetof(vpd_info, ec), 10},
                                           {"SN", offsetof(vpd_info, sn), 16},
                                           {"MN", offsetof(vpd_info, mn), 4},
                                           {"V0", offsetof(vpd_info, v0), 16}};
constexpr LegacyField kReadWriteFields[] = {{"YA", offsetof(vpd_info, ya), 16},
                                            {"V1", offsetof(vpd_info, v1), 16},
                                            {"YB", offsetof(vpd_info, yb), 128}};

bool TryFields(std::span<const u8> vpd, u32* cursor, vpd_info* info, std::span<const LegacyField> fields) {
    char* base = reinterpret_cast<char*>(info);
    // A row that does not match leaves the cursor alone, so the rows can be tried in turn at the
    // same place.
    for (const LegacyField& f : fields) {
        if (vpdCheckField(vpd, cursor, f.keyword, f.max, base + f.offset) == 0) return true;
    }
    return false;
}

struct LookupRow {
    const char* tag;
    std::size_t offset;
    std::size_t width;
    u32 cap;
};
constexpr LookupRow kLookup[] = {{"PN", offsetof(vpd_info, pn), sizeof(vpd_info::pn), 17},
                                 {"EC", offsetof(vpd_info, ec), sizeof(vpd_info::ec), 11},
                                 {"SN", offsetof(vpd_info, sn), sizeof(vpd_info::sn), 17},
                                 {"MN", offsetof(vpd_info, mn), sizeof(vpd_info::mn), 5},
                                 {"V0", offsetof(vpd_info, v0), sizeof(vpd_info::v0), 17},
                                 {"V1", offsetof(vpd_info, v1), sizeof(vpd_info::v1), 17},
                                 {"YB", offsetof(vpd_info, yb), sizeof(vpd_info::yb), 128}};

// A value of n bytes (its NUL included) into out of *len bytes.
u32 Answer(const u8* value, u32 n, u8* out, u32* len) {
    // Too small a buffer leaves out untouched and only reports the size: for the ten characters
    // VTC98311C2 n is 11, so a *len of 8 becomes 11. On success *len keeps the caller's size.
    if (n > *len) {
        *len = n;
        return TARVI_LENGTH_EXCEEDED;
    }
    std::memset(out, 0, *len);
    CopyString(reinterpret_cast<char*>(out), value, n);
    return TARVI_OK;
}

// One keyword field of an extended image at cursor into the next entry; false when its header or
// data would reach past the image.
bool FieldFits(const u8* block, u64 total, u32 cursor, u32* data_length) {
    if (!RangeInside(total, cursor, kFieldHeader)) return false;
    *data_length = block[cursor + 2];
    return RangeInside(total, u64{cursor} + kFieldHeader, *data_length);
}

void FillEntry(vpd_entry* e, const u8* field, u32 length, u8 flags) {
    e->tag[0] = static_cast<char>(field[0]);
    e->tag[1] = static_cast<char>(field[1]);
    // Capped at 127 so that the last byte of vpd_data stays the zero the table was cleared to; a
    // 200-byte field keeps 127 bytes. The walk still advances by the full length.
    const u32 kept = length < VPD_DATA_KEPT ? length : VPD_DATA_KEPT;
    std::memcpy(e->vpd_data, field + kFieldHeader, kept);
    e->length = static_cast<u8>(kept);
    e->flags = flags;
}

// The bytes of vpd from at on (none when at lies past them).
std::span<const u8> Tail(std::span<const u8> vpd, u32 at) {
    return at <= vpd.size() ? vpd.subspan(at) : std::span<const u8>();
}

}  // namespace

// Checks the declared length only, not that the data lies in p, so callers must bound their own
// reads. Bytes 0x82 0x2C 0x00 mean a 44-byte identifier.
int vpdCheckRegion(u8 tag, std::span<const u8> p, u16 max) {
    if (p.size() < kResourceHeader) return 0;
    return p[0] == tag && LoadLe16(p.data() + 1) <= max ? 1 : 0;
}

// Copies at most the smallest of the declared length, max and the bytes left, but moves the cursor
// by the declared length, so that the next field is found after a cut one. PN at 60 with length 20
// and max 16 yields at most 16 characters and cursor 83. A repeated keyword overwrites the earlier
// value.
int vpdCheckField(std::span<const u8> vpd, u32* cursor, const char* keyword, u8 max, char* dest) {
    const u32 at = *cursor;
    if (!RangeInside(vpd.size(), at, kFieldHeader) || !Keyword(vpd, at, keyword[0], keyword[1])) return 1;
    const u32 length = vpd[at + 2];
    u32 n = length;
    if (length > max) {
        LogMsg(TARVI_LOG_DEBUG,
               "vpdCheckField() Error: The max length for field %c%c is %d, but found %d instead. "
               "Truncated\r\n",
               keyword[0], keyword[1], static_cast<int>(max), static_cast<int>(length));
        n = max;
    }
    std::memset(dest, 0, u32{max} + 1);
    const u32 from = at + kFieldHeader;
    const u32 available = from < vpd.size() ? static_cast<u32>(vpd.size()) - from : 0;
    CopyString(dest, vpd.data() + from, n < available ? n : available);
    *cursor = at + length + kFieldHeader;
    return 0;
}

u32 tarvi_vpd_set_defaults(vpd_info* info, u32 mask) {
    auto set = [](char* field, std::size_t width, const char* text) {
        std::memset(field, 0, width);
        std::memcpy(field, text, std::strlen(text) + 1);
    };
    if (mask & VPD_DEF_IDENTIFIER) {
        set(info->identifier, sizeof info->identifier, "Vantrel Fluxline Gigabit Ethernet Controller");
    }
    if (mask & VPD_DEF_PN) set(info->pn, sizeof info->pn, "VTC98311C2");
    if (mask & VPD_DEF_EC) set(info->ec, sizeof info->ec, "240817-03");
    if (mask & VPD_DEF_SN) set(info->sn, sizeof info->sn, "0123456789");
    if (mask & VPD_DEF_MN) set(info->mn, sizeof info->mn, "1d5b");
    if (mask & VPD_DEF_YA) set(info->ya, sizeof info->ya, "XYZ01234567");
    // V0 and V1 default to an empty string, for which clearing the first byte is enough because
    // get_vpd_value_from_tag measures with strnlen. YB has no mask bit and keeps its content.
    if (mask & VPD_DEF_V0) info->v0[0] = 0;
    if (mask & VPD_DEF_V1) info->v1[0] = 0;
    return 0;
}

u32 tarvi_get_vpd_info(vpd_info* info, std::span<const u8> vpd) {
    std::memset(info, 0, sizeof *info);
    if (vpdCheckRegion(kIdentifierTag, vpd, kLegacyIdentifierMax) == 0) {
        return tarvi_vpd_set_defaults(info, 0xFF);
    }
    const u32 l1 = LoadLe16(vpd.data() + 1);
    // l1 is at most 48 here and identifier has 49 cleared bytes, so the text stays terminated. The
    // region check also guarantees the three header bytes that the subtraction needs.
    std::memcpy(info->identifier, vpd.data() + kResourceHeader,
                std::min<std::size_t>(l1, vpd.size() - kResourceHeader));

    const u32 read_only_at = kResourceHeader + l1;
    constexpr u32 kReadOnlyMaskAll = VPD_DEF_PN | VPD_DEF_EC | VPD_DEF_SN | VPD_DEF_MN | VPD_DEF_V0;
    // 122 - l1 makes both headers and both bodies end by offset 128. With l1 = 44 the resource
    // starts at 47 and may hold 78 bytes: 47 + 3 + 78 = 128.
    if (vpdCheckRegion(kReadOnlyTag, Tail(vpd, read_only_at), static_cast<u16>(122 - l1)) != 0) {
        u32 cursor = read_only_at + kResourceHeader;
        // Ends in one of three ways: the cursor reaches 128 and the values stand without a
        // checksum test, an RV is judged, or an unknown keyword appears. A failed RV or an unknown
        // keyword replaces all five read-only values, including those already read.
        while (cursor < kLegacyReadWriteAt) {
            if (TryFields(vpd, &cursor, info, kReadOnlyFields)) continue;
            if (Keyword(vpd, cursor, 'R', 'V')) {
                if (RvChecksumBad(vpd, read_only_at, cursor)) tarvi_vpd_set_defaults(info, kReadOnlyMaskAll);
            } else {
                tarvi_vpd_set_defaults(info, kReadOnlyMaskAll);
            }
            break;
        }
    }

    if (vpdCheckRegion(kReadWriteTag, Tail(vpd, kLegacyReadWriteAt), kLegacyReadWriteMax) == 0) return 0;
    u32 cursor = kLegacyReadWriteAt + kResourceHeader;
    while (cursor <= kLegacyReadWriteAt + kLegacyReadWriteWalk) {
        if (TryFields(vpd, &cursor, info, kReadWriteFields)) continue;
        // RW, and Y keywords without a row, are stepped over by at least three bytes, so the walk
        // advances. RW does not stop it by itself: at 200 with length 52 it moves the cursor to
        // 255, past the limit of 254.
        if (RangeInside(vpd.size(), cursor, kFieldHeader) &&
            (Keyword(vpd, cursor, 'R', 'W') || vpd[cursor] == 'Y')) {
            cursor += vpd[cursor + 2] + kFieldHeader;
            continue;
        }
        // Another keyword, or a header that runs past the bytes, resets YA and V1; a YB already
        // read stays.
        return tarvi_vpd_set_defaults(info, VPD_DEF_YA | VPD_DEF_V1);
    }
    return 0;
}

u32 get_vpd_value_from_tag(const vpd_info* info, const char* tag, u8* out, u32* len) {
    const char* base = reinterpret_cast<const char*>(info);
    for (const LookupRow& row : kLookup) {
        if (strcasecmp(tag, row.tag) != 0) continue;
        const char* field = base + row.offset;
        // The count includes the NUL, so an empty field gives 1 and still needs a one-byte buffer.
        const u32 n = static_cast<u32>(strnlen(field, row.width - 1)) + 1;
        return Answer(reinterpret_cast<const u8*>(field), n < row.cap ? n : row.cap, out, len);
    }
    return TARVI_INVALID_PARAMETER;
}

u32 tarvi_extvpd_vpd_rw_region_max_length(const u8* block, u32 total, u32* ro_len, u32* rw_len) {
    u8 head[8] = {};
    std::memcpy(head, block, total < sizeof head ? total : sizeof head);
    u32 dwords[2];
    std::memcpy(dwords, head, sizeof dwords);
    LogMsg(TARVI_LOG_INFO, "First two Dword of the buffer is %x %x,", dwords[0], dwords[1]);
    if (total < kResourceHeader || block[0] != kIdentifierTag) return TARVI_INVALID_PARAMETER;
    const u32 l1 = LoadLe16(block + 1);
    // The identifier and the header of the resource after it must lie in the image.
    if (!RangeInside(total, u64{l1} + kResourceHeader, kResourceHeader)) return TARVI_INVALID_PARAMETER;
    const u32 l2 = LoadLe16(block + l1 + 4);
    LogMsg(TARVI_LOG_INFO, "region->len=%x,rRegion->len=%x,", l1, l2);
    // With l1 = 44 and l2 = 200 this is 250, so a 512-byte image leaves 262 bytes to the
    // read-write part. The second tag is not checked here; the conversion does that.
    const u64 ro = u64{l1} + l2 + 2 * kResourceHeader;
    if (ro > total) return TARVI_INVALID_PARAMETER;
    *ro_len = static_cast<u32>(ro);
    *rw_len = total - static_cast<u32>(ro);
    return TARVI_OK;
}

// Entry 0 takes the identifier under the tag PI, and the keywords follow in image order. A field
// that runs past the image, or a full table, ends the parse with TARVI_OK and the entries made so
// far.
u32 tarvi_convert_ext_vpd_block_to_vpddb(const u8* block, vpd_entries* table, u32 ro_len, u32 rw_len) {
    std::memset(table, 0, sizeof *table);
    const u64 total = u64{ro_len} + rw_len;
    if (total < 1 || block[0] != kIdentifierTag) return TARVI_INVALID_PARAMETER;
    if (total < kResourceHeader) return TARVI_OK;
    const u32 l1 = LoadLe16(block + 1);

    vpd_entry& id = table->entry[0];
    id.tag[0] = 'P';
    id.tag[1] = 'I';
    const u64 in_image = total - kResourceHeader;
    const u32 id_bytes = static_cast<u32>(std::min<u64>({l1, in_image, VPD_DATA_KEPT}));
    CopyString(reinterpret_cast<char*>(id.vpd_data), block + kResourceHeader, id_bytes);
    // The test for 0 keeps l1 - 1 from wrapping to a huge value and ending up as 127.
    id.length = static_cast<u8>(l1 == 0 ? 0 : std::min<u32>(l1 - 1, VPD_DATA_KEPT));
    id.flags = VPD_FLAG_PRESENT | VPD_FLAG_NOT_YB | VPD_FLAG_IDENTIFIER;
    u32 used = 1;

    const std::span<const u8> image(block, static_cast<std::size_t>(total));
    const u32 read_only_at = kResourceHeader + l1;
    if (RangeInside(total, read_only_at, 1) && block[read_only_at] == kReadOnlyTag) {
        u32 cursor = read_only_at + kResourceHeader;
        while (cursor < ro_len && used < VPD_ENTRIES) {
            u32 length = 0;
            if (!FieldFits(block, total, cursor, &length)) return TARVI_OK;
            if (Keyword(image, cursor, 'R', 'V')) {
                // A bad checksum is only logged here and the entries stay, unlike in
                // tarvi_get_vpd_info. RV gets no entry, and the break still lets the read-write
                // part be parsed.
                if (RvChecksumBad(image, read_only_at, cursor)) {
                    LogMsg(TARVI_LOG_DEBUG, "** Error: Invalid checksum in RV field");
                }
                break;
            }
            vpd_entry& e = table->entry[used];
            FillEntry(&e, block + cursor, length, VPD_FLAG_PRESENT | VPD_FLAG_NOT_YB);
            LogMsg(TARVI_LOG_INFO, "(R) vpd_entries[%d].tag      = %c%c", static_cast<int>(used),
                   e.tag[0], e.tag[1]);
            LogMsg(TARVI_LOG_INFO, "(R) vpd_entries[%d].vpd_data = %s", static_cast<int>(used),
                   reinterpret_cast<const char*>(e.vpd_data));
            ++used;
            cursor += kFieldHeader + length;
        }
    }

    // ro_len must be compared before block[ro_len] is read. rw_len is at least 1 past this line,
    // so rw_len - 1 below cannot wrap.
    if (ro_len >= total || block[ro_len] != kReadWriteTag || rw_len < 1) return TARVI_OK;
    u32 cursor = ro_len + kResourceHeader;
    while (cursor - ro_len < rw_len - 1 && used < VPD_ENTRIES) {
        u32 length = 0;
        if (!FieldFits(block, total, cursor, &length)) return TARVI_OK;
        if (Keyword(image, cursor, 'R', 'W')) return TARVI_OK;
        vpd_entry& e = table->entry[used];
        const bool yb = Keyword(image, cursor, 'Y', 'B');
        FillEntry(&e, block + cursor, length,
                  yb ? VPD_FLAG_PRESENT | VPD_FLAG_RW : VPD_FLAG_PRESENT | VPD_FLAG_RW | VPD_FLAG_NOT_YB);
        const char* data = reinterpret_cast<const char*>(e.vpd_data);
        if (yb) {
            LogMsg(TARVI_LOG_INFO, "(RW) vpd_entries[%d].tag      = %c%c", static_cast<int>(used),
                   e.tag[0], e.tag[1]);
            LogMsg(TARVI_LOG_INFO, "(RW) vpd_entries[%d].vpd_data = %s", static_cast<int>(used), data);
        } else {
            LogMsg(TARVI_LOG_INFO, "(W) vpd_entries[%d].tag      = %c%c", static_cast<int>(used),
                   e.tag[0], e.tag[1]);
            LogMsg(TARVI_LOG_INFO, "(R) vpd_entries[%d].vpd_data = %s", static_cast<int>(used), data);
        }
        ++used;
        cursor += kFieldHeader + length;
    }
    return TARVI_OK;
}

u32 get_extended_vpd_value_from_tag(const vpd_entries* table, const char* tag, u8* out, u32* len) {
    // Both keyword characters; a shorter tag compares its NUL, which no keyword has.
    const char a = tag[0];
    const char b = a != 0 ? tag[1] : 0;
    for (const vpd_entry& e : table->entry) {
        // The first match wins, so with a repeated keyword the earlier field is returned, whereas
        // the NVRAM parse keeps the later one.
        if ((e.flags & VPD_FLAG_PRESENT) == 0 || e.tag[0] != a || e.tag[1] != b) continue;
        return Answer(e.vpd_data, u32{e.length} + 1, out, len);
    }
    return TARVI_OK;
}
