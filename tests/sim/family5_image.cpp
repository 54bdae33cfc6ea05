// Family 5 NVRAM images, the version-text images, boot-agent ROM chains and the family 4 header.
#include "sim/family5_image.h"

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

void PutBe32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    if (at + 4 > b.size()) Die("an image word past the image's end");
    b[at] = static_cast<std::uint8_t>(v >> 24);
    b[at + 1] = static_cast<std::uint8_t>(v >> 16);
    b[at + 2] = static_cast<std::uint8_t>(v >> 8);
    b[at + 3] = static_cast<std::uint8_t>(v);
}

void PutLe16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b.at(at) = static_cast<std::uint8_t>(v);
    b.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}

void PutLe32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    PutLe16(b, at, static_cast<std::uint16_t>(v));
    PutLe16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}

// The checksummed span of a region and where its checksum lies.
struct Span {
    std::size_t at;
    std::size_t size;
};

Span SpanOf(F5Region region, std::uint32_t ext_dir) {
    switch (region) {
        case F5Region::Bootstrap: return {0, kF5BootstrapCrc};
        case F5Region::Directory: return {kF5Dir, kF5DirCrc - kF5Dir};
        case F5Region::Manuf0: return {kF5Manuf0, kF5ManufSize};
        case F5Region::Feature0: return {kF5Feature0, kF5FeatureSize};
        case F5Region::Manuf1: return {kF5Manuf0 + kF5PathDelta, kF5ManufSize};
        case F5Region::Feature1: return {kF5Feature0 + kF5PathDelta, kF5FeatureSize};
        case F5Region::ExtendedDirectory: return {ext_dir, kF5ExtDirSize - 4};
    }
    return {0, 0};
}

void Seal(std::vector<std::uint8_t>& b, Span s) {
    PutLe32(b, s.at + s.size, Crc32(b.data() + s.at, s.size));
}

void ReverseGroups(std::vector<std::uint8_t>& b) {
    for (std::size_t i = 0; i + 4 <= b.size(); i += 4) std::reverse(b.begin() + i, b.begin() + i + 4);
}

}  // namespace

F5Image::F5Image(bool two_paths, std::size_t size)
    : bytes_(std::max(size, kF5HeaderSize), 0), two_paths_(two_paths) {
    PutBe32(bytes_, 0, kF5Magic);
    seal();
}

std::uint32_t F5Image::word(std::size_t at) const {
    return std::uint32_t{bytes_.at(at)} << 24 | std::uint32_t{bytes_.at(at + 1)} << 16 |
           std::uint32_t{bytes_.at(at + 2)} << 8 | bytes_.at(at + 3);
}

void F5Image::set_word(std::size_t at, std::uint32_t value) {
    PutBe32(bytes_, at, value);
    seal();
}

void F5Image::set_bytes(std::size_t at, const std::vector<std::uint8_t>& bytes) {
    if (at + bytes.size() > bytes_.size()) bytes_.resize(at + bytes.size(), 0);
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
    seal();
}

void F5Image::set_boot_code(std::uint32_t start, std::uint32_t length_words) {
    PutBe32(bytes_, 8, length_words);
    PutBe32(bytes_, 12, start);
    seal();
}

void F5Image::put_entry(std::size_t i, std::uint32_t load, std::uint32_t code,
                        std::uint32_t offset) {
    const std::size_t at = kF5Dir + 12 * i;
    PutBe32(bytes_, at, load);
    PutBe32(bytes_, at + 4, code);
    PutBe32(bytes_, at + 8, offset);
    seal();
}

void F5Image::add_image(std::size_t i, std::uint32_t type, std::uint32_t offset,
                        const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> padded = bytes;
    padded.resize((bytes.size() + 3) / 4 * 4, 0);
    set_bytes(offset, padded);
    put_entry(i, 0, type | (static_cast<std::uint32_t>(padded.size()) & 0x007FFFFC), offset);
}

void F5Image::add_extended_directory(std::uint32_t offset) {
    ext_dir_ = offset;
    set_bytes(offset, std::vector<std::uint8_t>(kF5ExtDirSize, 0));
    put_entry(15, 0, kF5ExtDirCode, offset);
}

void F5Image::put_ext_entry(std::size_t j, std::uint32_t load, std::uint32_t code,
                            std::uint32_t offset) {
    if (ext_dir_ == 0) Die("an extended entry without an extended directory");
    const std::size_t at = ext_dir_ + 8 + 12 * j;
    PutBe32(bytes_, at, load);
    PutBe32(bytes_, at + 4, code);
    PutBe32(bytes_, at + 8, offset);
    seal();
}

void F5Image::add_ext_image(std::size_t j, std::uint32_t type, std::uint32_t offset,
                            const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> padded = bytes;
    padded.resize((bytes.size() + 3) / 4 * 4, 0);
    set_bytes(offset, padded);
    put_ext_entry(j, 0, type | (static_cast<std::uint32_t>(padded.size()) & 0x007FFFFC), offset);
    if (word(ext_dir_) < j + 1) set_ext_count(static_cast<std::uint32_t>(j + 1));
}

void F5Image::set_ext_count(std::uint32_t count) { set_word(ext_dir_, count); }

void F5Image::set_port_mac(unsigned path, unsigned port, const std::array<std::uint8_t, 6>& mac) {
    const std::size_t at = 316 + kF5PathDelta * path + 400 * port;
    set_bytes(at, {0, 0, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]});
}

void F5Image::set_shared_feature(unsigned path, std::uint32_t word) {
    set_word(kF5Feature0 + kF5PathDelta * path, word);
}

void F5Image::set_port_feature(unsigned path, unsigned slot, std::size_t word_offset,
                               std::uint32_t value) {
    set_word(kF5PortBlock0 + kF5PathDelta * path + kF5PortBlockSize * slot + word_offset, value);
}

std::uint32_t F5Image::port_feature(unsigned path, unsigned slot, std::size_t word_offset) const {
    return word(kF5PortBlock0 + kF5PathDelta * path + kF5PortBlockSize * slot + word_offset);
}

void F5Image::set_backup_mac(const std::array<std::uint8_t, 8>& bytes) {
    set_bytes(kF5BackupMac, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

void F5Image::set_port_iscsi_mac(unsigned path, unsigned port,
                                 const std::array<std::uint8_t, 8>& bytes) {
    set_bytes(324 + kF5PathDelta * path + 400 * port,
              std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

void F5Image::set_sriov_enable(unsigned path, bool enabled) {
    const std::size_t at = kF5Manuf0 + kF5PathDelta * path + 20;
    const std::uint32_t w = word(at);
    set_word(at, enabled ? w | (1u << 30) : w & ~(1u << 30));
}

void F5Image::set_vf_count(unsigned path, unsigned slot, std::uint8_t count) {
    const std::size_t at = kF5Manuf0 + kF5PathDelta * path + 384 + 400 * slot;
    set_word(at, (word(at) & ~0xFFu) | count);
}

void F5Image::set_part_subtype(unsigned path, std::uint8_t subtype) {
    const std::size_t at = kF5Manuf0 + kF5PathDelta * path + 28;
    set_word(at, (word(at) & ~0xF00u) | (std::uint32_t{subtype & 0xFu} << 8));
}

void F5Image::seal() {
    for (F5Region r : {F5Region::Bootstrap, F5Region::Directory, F5Region::Manuf0,
                       F5Region::Feature0}) {
        Seal(bytes_, SpanOf(r, 0));
    }
    if (two_paths_) {
        Seal(bytes_, SpanOf(F5Region::Manuf1, 0));
        Seal(bytes_, SpanOf(F5Region::Feature1, 0));
    }
    if (ext_dir_ != 0) Seal(bytes_, SpanOf(F5Region::ExtendedDirectory, ext_dir_));
}

void F5Image::damage(F5Region region) {
    const Span s = SpanOf(region, ext_dir_);
    if (s.size == 0) Die("no extended directory to damage");
    bytes_.at(s.at + s.size - 1) ^= 0x5A;  // the region's last byte before its checksum
}

bool F5RegionSealed(const std::vector<std::uint8_t>& bytes, F5Region region,
                    std::uint32_t ext_dir) {
    const Span s = SpanOf(region, ext_dir);
    return StoredChecksum(bytes, s.at + s.size) == Crc32(bytes.data() + s.at, s.size);
}

std::vector<std::uint8_t> F5Sealed(std::vector<std::uint8_t> bytes) {
    const std::size_t at = bytes.size();
    bytes.resize(at + 4);
    PutLe32(bytes, at, Crc32(bytes.data(), at));
    return bytes;
}

std::vector<std::uint8_t> F5Words(const std::vector<std::uint32_t>& words) {
    std::vector<std::uint8_t> b(4 * words.size());
    for (std::size_t i = 0; i < words.size(); ++i) PutBe32(b, 4 * i, words[i]);
    return b;
}

std::vector<std::uint8_t> F5RawTextImage(const std::string& text, std::size_t size) {
    std::vector<std::uint8_t> b(std::max<std::size_t>(size, 16), 0);
    for (std::size_t i = 0; i < text.size() && 16 + i < b.size(); ++i) {
        b[16 + i] = static_cast<std::uint8_t>(text[i]);
    }
    return b;
}

std::vector<std::uint8_t> F5EmbeddedTextImage(const std::string& text, std::uint32_t at,
                                              std::uint16_t w12_low) {
    if (at < 16) Die("an embedded text over the image's words");
    const std::size_t start = at & ~3u;
    std::vector<std::uint8_t> b(start + 52, 0);
    PutBe32(b, 4, at);
    PutBe32(b, 12, w12_low);
    std::vector<std::uint8_t> block(52, 0);
    for (std::size_t i = 0; i < text.size() && (at & 3) + i < block.size(); ++i) {
        block[(at & 3) + i] = static_cast<std::uint8_t>(text[i]);
    }
    ReverseGroups(block);
    std::copy(block.begin(), block.end(), b.begin() + static_cast<std::ptrdiff_t>(start));
    return b;
}

std::vector<std::uint8_t> F5BootAgentChain(const std::vector<RomImageSpec>& images,
                                           std::uint16_t word_at, std::uint16_t rom_word) {
    std::vector<std::uint8_t> chain;
    for (const RomImageSpec& spec : images) {
        std::vector<std::uint8_t> rom(512u * std::max<std::uint16_t>(spec.blocks, 1), 0);
        const std::size_t d = spec.data_offset;
        if (d + 0x1C > rom.size()) Die("a ROM image too short for its data structure");
        rom[0] = 0x55;
        rom[1] = 0xAA;
        rom[2] = static_cast<std::uint8_t>(spec.blocks);
        if (spec.code_type == 3) {
            PutLe32(rom, 4, 0x0EF1);
            PutLe16(rom, 0x0A, spec.machine);
        }
        PutLe16(rom, 0x18, spec.data_offset);
        rom[d] = 'P';
        rom[d + 1] = 'C';
        rom[d + 2] = 'I';
        rom[d + 3] = 'R';
        PutLe16(rom, d + 4, 0x1D5B);
        PutLe16(rom, d + 6, 0x16A1);
        PutLe16(rom, d + 0x0A, spec.structure == 3 ? 0x1C : 0x18);
        rom[d + 0x0C] = spec.structure;
        rom[d + 0x0D] = 0x00;  // class code: Ethernet controller
        rom[d + 0x0E] = 0x00;
        rom[d + 0x0F] = 0x02;
        PutLe16(rom, d + 0x10, spec.blocks);
        PutLe16(rom, d + 0x12, spec.revision);
        rom[d + 0x14] = spec.code_type;
        rom[d + 0x15] = spec.last ? 0x80 : 0x00;
        if (spec.structure == 3) PutLe16(rom, d + 0x1A, spec.clp);
        chain.insert(chain.end(), rom.begin(), rom.end());
    }
    if (word_at != 0) {
        PutLe16(chain, 8, word_at);
        PutLe16(chain, word_at, rom_word);
    }
    ReverseGroups(chain);
    return chain;
}

std::vector<std::uint8_t> F4NvramHeader(const F4HeaderSetup& setup) {
    std::vector<std::uint8_t> b(768, 0);
    PutBe32(b, 0, kF5Magic);
    auto field = [&b](std::size_t at, const std::array<std::uint8_t, 6>& mac) {
        std::copy(mac.begin(), mac.end(), b.begin() + static_cast<std::ptrdiff_t>(at + 2));
    };
    field(308, setup.mac0);
    field(348, setup.iscsi0);
    field(392, setup.mac1);
    field(432, setup.iscsi1);
    Seal(b, {0, 16});
    Seal(b, {20, 232});
    Seal(b, {256, 252});
    Seal(b, {512, 252});
    return b;
}

}  // namespace sim
