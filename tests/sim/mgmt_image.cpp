// Builders of the management firmware's NVRAM parts.
#include "sim/mgmt_image.h"

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "sim/nvram_image.h"

namespace sim {

namespace {

// Builds byte images for tests by filling them with a pattern and laying the meaningful fields
// over it. Where an image has a checksum, sealing comes last, because the CRC-32 covers the bytes
// before it. The sealing functions can also be called alone after a test has changed a byte.
// Arguments that fail a builder's checks end the process through Die.
void PutBe32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

void PutLe32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(v >> (8 * i));
}

[[noreturn]] void Die(const char* why) {
    std::cerr << "sim: " << why << "\n";
    std::abort();
}

}  // namespace

void AddManufacturingBlockB(std::vector<std::uint8_t>& image, const ManufacturingBSetup& setup) {
    // An image that is already longer keeps its size and the bytes outside the block.
    if (image.size() < kManufacturingBAt + kManufacturingBSize) {
        image.resize(kManufacturingBAt + kManufacturingBSize, 0xFF);
    }
    for (std::size_t i = 0; i < kManufacturingBSize; ++i) {
        // 11 is odd, so the pattern repeats only after 256 steps and all 140 bytes differ. With
        // seed 0x31 the first two are 0x31 and 0x3C.
        image[kManufacturingBAt + i] = static_cast<std::uint8_t>(setup.seed + 11 * i);
    }
    PutBe32(image, kPortFeatureBAt[0], setup.port_feature[0]);
    PutBe32(image, kPortFeatureBAt[1], setup.port_feature[1]);
    SealManufacturingBlockB(image);
}

void SealManufacturingBlockB(std::vector<std::uint8_t>& image) {
    PutLe32(image, kManufacturingBChecksumAt,
            Crc32(image.data() + kManufacturingBAt, kManufacturingBChecksumAt - kManufacturingBAt));
}

std::size_t AsfTableLength(const std::vector<std::uint8_t>& table) {
    if (table.empty()) Die("an ASF table has a version byte");
    if (table[0] == 5) return 468;
    // Bytes 02 58 give 0x258, or 600. A table too short to hold them makes at() throw.
    if (table[0] == 6) return static_cast<std::size_t>(table.at(2)) << 8 | table.at(3);
    return 436;
}

std::vector<std::uint8_t> AsfTable(std::uint8_t version, std::size_t length, std::uint8_t seed) {
    // Four bytes are needed for the version and length fields, and the length field has 16 bits.
    // Other versions ignore the length argument.
    if (version == 6 && (length < 4 || length > 0xFFFF)) Die("a version 6 table of 4 to 65535 bytes");
    const std::size_t n = version == 5 ? 468 : version == 6 ? length : 436;
    std::vector<std::uint8_t> t(n);
    // The i >> 8 term shifts the pattern by one every 256 bytes: with seed 0x5B, byte 1 is 0x62
    // but byte 257 is 0x63.
    for (std::size_t i = 0; i < n; ++i) t[i] = static_cast<std::uint8_t>(seed + 7 * i + (i >> 8));
    t[0] = version;
    if (version == 6) {
        // Has to be in place before sealing, which reads the length back from these bytes.
        t[2] = static_cast<std::uint8_t>(length >> 8);
        t[3] = static_cast<std::uint8_t>(length);
    }
    // Short version 6 tables do not reach byte 191 and keep the plain pattern.
    if (n > 191) {
        t[18] = 3;   // alerts
        t[116] = 2;  // controls
        t[188] &= 0xFE;
    }
    SealAsfTable(t);
    return t;
}

void SealAsfTable(std::vector<std::uint8_t>& table) {
    const std::size_t n = AsfTableLength(table);
    // Below 4, n - 4 would wrap around. Bytes beyond n are allowed and stay outside the checksum.
    if (n < 4 || n > table.size()) Die("the table's length does not fit its bytes");
    PutLe32(table, n - 4, Crc32(table.data(), n - 4));
}

std::vector<std::uint8_t> YcfgImage(const char* magic, std::uint32_t word, std::size_t length) {
    if (length < 8 || std::strlen(magic) != 4) Die("a YCFG image has its magic and a word");
    std::vector<std::uint8_t> b(length);
    for (std::size_t i = 0; i < length; ++i) b[i] = static_cast<std::uint8_t>(0x90 + 3 * i);
    std::memcpy(b.data(), magic, 4);
    std::memcpy(b.data() + 4, &word, 4);
    return b;
}

std::vector<std::uint8_t> AsfCodeImage(const std::string& text, AsfTextAt at,
                                       std::uint32_t text_offset, std::uint32_t load_address) {
    if (text.size() > 16 || text_offset < 12) Die("a 16-byte text after the image's head");
    std::vector<std::uint8_t> b(text_offset + 16 + 16, 0);
    for (std::size_t i = 12; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(0x40 + i);
    if (at == AsfTextAt::Versioned) {
        b[0] = 0x0E;
        b[3] = 0x03;
        // An offset of 0x40 gives 0x00010040, so a reader has to mask the upper half away.
        PutBe32(b, 8, 0x00010000u | (text_offset & 0xFFFF));  // the upper half means nothing here
    } else {
        b[0] = 0x0C;
        b[3] = 0x01;
        PutBe32(b, 4, 0x12345678);
        // With the default arguments this is 0x08008040, from which a reader subtracts the load
        // address.
        PutBe32(b, 8, load_address + text_offset);
    }
    // Clearing first pads short texts. A text of exactly 16 bytes has no NUL and runs into the
    // pattern.
    std::memset(b.data() + text_offset, 0, 16);
    std::memcpy(b.data() + text_offset, text.data(), text.size());
    return b;
}

std::vector<std::uint8_t> MgmtImage(std::size_t length, std::uint8_t seed) {
    std::vector<std::uint8_t> b(length);
    for (std::size_t i = 0; i < length; ++i) b[i] = static_cast<std::uint8_t>(seed ^ (5 * i + 1));
    return b;
}

}  // namespace sim
