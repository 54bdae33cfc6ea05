// Builders of the programs of a family 2 NVRAM.
#include "sim/firmware_image.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "sim/nvram_image.h"

namespace sim {

namespace {

[[noreturn]] void Die(const char* why) {
    std::cerr << "sim: " << why << "\n";
    std::abort();
}

// The at() calls throw when the word does not fit, so a builder with too small a buffer stops
// instead of writing past its end. The value 0x0C000003 is stored as 0C 00 00 03.
void Be32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.at(at + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

void Le16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b.at(at) = static_cast<std::uint8_t>(v);
    b.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}

// Text into a field of width bytes, NUL-padded; a text that fills it has no terminator.
void Text(std::vector<std::uint8_t>& b, std::size_t at, const std::string& text,
          std::size_t width) {
    // Only the text's length is checked against the field. The caller has to make sure that at +
    // width lies inside b, since the iterators below are not checked.
    if (text.size() > width) Die("a text longer than its field");
    std::fill(b.begin() + static_cast<std::ptrdiff_t>(at),
              b.begin() + static_cast<std::ptrdiff_t>(at + width), 0);
    std::copy(text.begin(), text.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

// A pattern that no field names, so that a reader that takes the wrong bytes shows.
std::vector<std::uint8_t> Patterned(std::size_t count, std::uint8_t seed) {
    std::vector<std::uint8_t> b(count);
    // The cast keeps the low 8 bits, so seed 0x61 gives 61 64 67 and wraps. The step of 3 lets no
    // value repeat within 256 bytes.
    for (std::size_t i = 0; i < count; ++i) b[i] = static_cast<std::uint8_t>(seed + 3 * i);
    return b;
}

}  // namespace

std::vector<std::uint8_t> BootCodeImage(const BootCodeSetup& s) {
    // The string starts behind the three head words, at 12 or later, and its 16 bytes end within
    // the image. With the default length of 0x100, text_at may be at most 0xF0.
    if (s.length % 4 != 0 || s.text_at < 12 || s.text_at + 16 > s.length) {
        Die("boot code whose version string does not fit");
    }
    std::vector<std::uint8_t> b = Patterned(s.length, 0x61);
    Be32(b, 0, s.head0);
    Be32(b, 4, s.head1);
    // Word 2 holds an address in the chip's memory, not an image offset: 0x08003800 + 0x20 gives
    // 0x08003820.
    Be32(b, 8, s.load_address + s.text_at);
    Text(b, s.text_at, s.version, 16);
    return b;
}

void PlaceBootCode(std::vector<std::uint8_t>& image, std::uint32_t offset,
                   const std::vector<std::uint8_t>& code, std::uint32_t load_address,
                   std::optional<std::uint32_t> stored_start) {
    // The header stores the length in words, so a code size that is not a multiple of 4 could not
    // be expressed.
    if (image.size() < kLegacyHeaderSize || code.size() % 4 != 0) Die("boot code placed badly");
    // New bytes read 0xFF, as erased flash does. An image that is already long enough keeps its
    // size.
    if (image.size() < offset + code.size()) image.resize(offset + code.size(), 0xFF);
    std::copy(code.begin(), code.end(), image.begin() + offset);
    Be32(image, 0x04, load_address);
    Be32(image, 0x08, static_cast<std::uint32_t>(code.size() / 4));
    // A stored_start changes only this header word; the code itself still lies at offset.
    Be32(image, 0x0C, stored_start.value_or(offset));
    // Sealing comes last because the header checksum covers the words written just above.
    SealLegacyHeader(image);
}

std::vector<std::uint8_t> BootAgentImage(const BootAgentSetup& s) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < s.roms.size(); ++i) {
        const OptionRom& r = s.roms[i];
        // At least one 512-byte unit is built, so the fixed offsets, up to the product name's end
        // at 0xB0, fit even when length_units is 0. The seed moves by 16 per image: 0x11, 0x21 and
        // so on.
        std::vector<std::uint8_t> b = Patterned(512u * std::max<std::uint16_t>(r.length_units, 1),
                                                static_cast<std::uint8_t>(0x11 + 16 * i));
        b[0] = 0x55;
        b[1] = 0xAA;
        // This byte holds only the low 8 bits of the length, while the PCI data structure below
        // gets all 16.
        b[2] = static_cast<std::uint8_t>(r.length_units);
        Le16(b, 0x0A, r.efi_machine);
        Le16(b, 0x18, kRomPcirAt);
        Le16(b, 0x1A, kRomPnpAt);
        // Later images keep pattern bytes at 0x08 and at the information block.
        if (i == 0) {
            Le16(b, 0x08, kRomAgentInfoAt);
            Le16(b, kRomAgentInfoAt, s.info_word);
            b[kRomAgentInfoAt + 28] = s.build;
            b[kRomAgentInfoAt + 29] = s.minor;
            b[kRomAgentInfoAt + 30] = s.major;
        }
        const std::size_t p = kRomPcirAt;
        b[p] = 'P';
        b[p + 1] = 'C';
        b[p + 2] = 'I';
        b[p + 3] = 'R';
        Le16(b, p + 4, 0x1D5B);
        Le16(b, p + 6, 0x1681);
        Le16(b, p + 0x0A, 28);
        b[p + 0x0C] = r.pcir_revision;
        Le16(b, p + 0x10, r.length_units);
        Le16(b, p + 0x12, r.code_revision);
        b[p + 0x14] = r.code_type;
        // The mark comes from the flag alone, not from the position, so the caller sets it on the
        // ROM that ends the chain.
        b[p + 0x15] = r.last ? 0x80 : 0x00;
        // Zero stands for no entry point. Otherwise the pointer leads to pattern bytes, as no code
        // is placed there.
        Le16(b, p + 0x1A, r.clp ? kRomClpAt : 0);
        const std::size_t n = kRomPnpAt;
        b[n] = '$';
        b[n + 1] = 'P';
        b[n + 2] = 'n';
        b[n + 3] = 'P';
        Le16(b, n + 0x10, kRomProductAt);
        Text(b, kRomProductAt, r.product, 16);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

std::vector<std::uint8_t> MgmtFirmwareImage(const std::string& text, std::uint32_t load_address,
                                            bool jump, std::uint32_t text_at) {
    // The 0x40 bytes from text_at hold the 16-byte text and 48 of pattern. A text_at that is a
    // multiple of 4 keeps the image in whole words.
    std::vector<std::uint8_t> b = Patterned(text_at + 0x40, 0x27);
    // The other value has 001000 as its top six bits, so it does not match the jump pattern's
    // 000011.
    Be32(b, 0, jump ? kBootJump : 0x20000003);
    Be32(b, 4, 0);
    Be32(b, 8, load_address + text_at);
    Text(b, text_at, text, 16);
    return b;
}

std::vector<std::uint8_t> ApeCodeImage(const std::string& name, std::uint8_t kind,
                                       std::uint32_t signature) {
    std::vector<std::uint8_t> b = Patterned(0x40, 0x35);
    Be32(b, 0, signature);
    b[6] = kind;
    std::vector<std::uint8_t> field(16, 0);
    Text(field, 0, name, 16);
    // The name is padded to 16 bytes before the groups are reversed, so a short last part moves
    // behind its NULs: ".3" is stored as 00 00 '3' '.'.
    for (std::size_t g = 0; g < 16; g += 4) {
        for (std::size_t k = 0; k < 4; ++k) b[8 + g + k] = field[g + 3 - k];
    }
    return b;
}

std::vector<std::uint8_t> IscsiConfigImage(std::uint8_t major, std::uint8_t minor) {
    std::vector<std::uint8_t> b = Patterned(64, 0x49);
    b[2] = minor;
    b[3] = major;
    return b;
}

std::vector<std::uint8_t> VersionedImage(const std::string& text, std::uint16_t text_at,
                                         std::uint16_t ip_mode) {
    // The IP-mode word ends at byte 14, so a text from 16 on cannot overwrite it.
    if (text_at < 16) Die("a version text over the image's fields");
    // The text's end is rounded up to a whole word and 16 pattern bytes follow: text_at 0x21 gives
    // 52 + 16 = 68 bytes.
    std::vector<std::uint8_t> b = Patterned((text_at + 16u + 3u) / 4 * 4 + 16u, 0x53);
    Le16(b, 4, text_at);
    Le16(b, 12, ip_mode);
    Text(b, text_at, text, 16);
    return b;
}

std::vector<std::uint8_t> ExtVersionedImage(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    std::vector<std::uint8_t> out = Patterned(64, 0x71);
    out[16] = a;
    out[17] = b;
    out[18] = c;
    return out;
}

void MarkSelfbootII(std::vector<std::uint8_t>& image, std::uint32_t at) {
    if (image.size() < at + 4) image.resize(at + 4, 0);
    image[at] = 0x00;
    image[at + 1] = 0x00;
    image[at + 2] = 0x00;
    image[at + 3] = 0xA0;
    // Only an image that begins with the legacy magic has a header to reseal; others just get the
    // mark.
    if (image.size() >= kLegacyHeaderSize && image[0] == 0x66 && image[1] == 0x99 &&
        image[2] == 0x55 && image[3] == 0xAA) {
        SealLegacyHeader(image);
    }
}

}  // namespace sim
