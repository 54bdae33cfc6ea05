// The ASF table conversions over any image bytes, record version and firmware text: the
// getter's record from the table, the setter's table from that record and from the input
// itself, and the flags of the text. Nothing may be read or written outside the buffers, and a
// table the setter builds must fit the image it came from.
//
// Input: byte 0 the record version, byte 1 the port state (bit 0 enable, bits 1-2 the port,
// bit 3 a community text over six characters), bytes 2-17 the firmware text, bytes 18-19 the
// IPMI bytes, the rest the image (at most 1064 bytes are held).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "config/asf_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kHead = 20;
    if (size < kHead) return 0;
    u8 text[ASF_TEXT_SIZE];
    std::memcpy(text, data + 2, sizeof text);
    const size_t rest = size - kHead;
    const u32 image_length = static_cast<u32>(rest < ASF_IMAGE_BUFFER ? rest : ASF_IMAGE_BUFFER);
    u8 image[ASF_IMAGE_BUFFER] = {};
    std::memcpy(image, data + kHead, image_length);

    AsfPortState port;
    port.text = text;
    port.enabled = data[1] & 1u;
    port.port = (data[1] >> 1) & 3u;
    port.ipmi_other = data[18];
    port.ipmi_port0 = data[19];
    const std::string_view community = (data[1] & 8u) != 0 ? "seventh" : ASF_COMMUNITY_DEFAULT;

    u8 record[ASF_RECORD_BUFFER];
    std::memset(record, 0xA5, sizeof record);
    record[0] = data[0];
    u8 table_version = 0;
    if (AsfTableToRecord(image, image_length, port, record, &table_version) == 0) {
        if (AsfRecordSize(record[0], table_version) == 0) std::abort();
        u8 table[ASF_IMAGE_BUFFER];
        std::memcpy(table, image, sizeof table);
        u32 written = 0;
        if (AsfRecordToTable(record, table, image_length, community, &written) == 0 &&
            written > image_length) {
            std::abort();
        }
    }

    // The input's own bytes as a record, over the same image.
    u8 raw[ASF_RECORD_BUFFER] = {};
    std::memcpy(raw, data, size < sizeof raw ? size : sizeof raw);
    u32 written = 0;
    if (AsfRecordToTable(raw, image, image_length, community, &written) == 0 &&
        written > image_length) {
        std::abort();
    }

    bool dotted = false;
    int major = 0;
    int minor = 0;
    (void)AsfTextFlags(text, &dotted, &major, &minor);
    if (major < 0 || major > 9 || minor < 0 || minor > 99) std::abort();
    return 0;
}
