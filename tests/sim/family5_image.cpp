// Family 5 NVRAM images, the version-text images, boot-agent ROM chains and the family 4 header.
#include "sim/family5_image.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "sim/nvram_image.h"

namespace sim {

namespace {

// Builds NVRAM and option-ROM images as byte vectors and checks them again. The two image classes
// keep their bytes in `bytes_`. Their setters end in `seal()`, which recomputes the CRCs, so an
// image stays consistent after each setter and `damage()` has to come last. Image words and
// directory entries are big-endian, while the stored CRCs, the PCI ROM fields and the
// multi-section table are little-endian. `F5Verify` works from raw bytes alone: it first lists the
// blocks that the header and directories name, then checks each for bounds, overlap, length and
// content. Misuse of a builder ends in `Die`, which aborts, or in the exception of a checked
// `at()`.
[[noreturn]] void Die(const char* why) {
    std::cerr << "sim: " << why << "\n";
    std::abort();
}

// Stores the high byte first, so 0x01020304 becomes 01 02 03 04. The range check comes before the
// unchecked indexing, and a word that would not fit whole aborts instead of growing the vector.
void PutBe32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    if (at + 4 > b.size()) Die("an image word past the image's end");
    b[at] = static_cast<std::uint8_t>(v >> 24);
    b[at + 1] = static_cast<std::uint8_t>(v >> 16);
    b[at + 2] = static_cast<std::uint8_t>(v >> 8);
    b[at + 3] = static_cast<std::uint8_t>(v);
}

// Low byte first. `at()` does the range check here, so a write past the end throws rather than
// aborting through `Die`.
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
    // `size` leaves out the checksum, which takes the four bytes starting at `at + size`.
    std::size_t at;
    std::size_t size;
};

// `ext_dir` matters only for the extended directory, whose place varies from image to image;
// callers pass 0 for the other regions. The second path's regions are the first path's, moved by
// `kF5PathDelta`.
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

// The CRC covers the span alone and is written right behind it, low byte first, unlike the
// big-endian words inside the span. Running it twice gives the same bytes.
void Seal(std::vector<std::uint8_t>& b, Span s) {
    PutLe32(b, s.at + s.size, Crc32(b.data() + s.at, s.size));
}

// Turns 01 02 03 04 into 04 03 02 01 in each group of four, so a second call restores the input.
// One to three bytes left over at the end stay as they are.
void ReverseGroups(std::vector<std::uint8_t>& b) {
    for (std::size_t i = 0; i + 4 <= b.size(); i += 4) std::reverse(b.begin() + i, b.begin() + i + 4);
}

}  // namespace

// A smaller `size` is raised to the header's size, because `seal()` writes checksums throughout
// the header. The new image is sealed already, with everything but the magic and the checksums
// zero.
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

// Bytes past the current end make the image grow, with zeros filling a gap. Growth has to come
// before the copy, and the copy before `seal()`, so that data landing in a checksummed region is
// covered.
void F5Image::set_bytes(std::size_t at, const std::vector<std::uint8_t>& bytes) {
    if (at + bytes.size() > bytes_.size()) bytes_.resize(at + bytes.size(), 0);
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
    seal();
}

// The length counts 32-bit words, not bytes: `F5Verify` multiplies it by 4. A length of 0 means
// that no boot code is listed.
void F5Image::set_boot_code(std::uint32_t start, std::uint32_t length_words) {
    PutBe32(bytes_, 8, length_words);
    PutBe32(bytes_, 12, start);
    seal();
}

// An entry is three words: load address, code (type and length in one word) and offset in the
// image. `i` has to stay below 16, the number of entries `F5Verify` reads, and entry 15 is the one
// that `add_extended_directory` takes.
void F5Image::put_entry(std::size_t i, std::uint32_t load, std::uint32_t code,
                        std::uint32_t offset) {
    const std::size_t at = kF5Dir + 12 * i;
    PutBe32(bytes_, at, load);
    PutBe32(bytes_, at + 4, code);
    PutBe32(bytes_, at + 8, offset);
    seal();
}

// Pads the data with zeros to whole words and lists the padded length, so 5 bytes are stored and
// listed as 8. The mask keeps the length to bits 2 to 22, clear of the bits that hold the type.
void F5Image::add_image(std::size_t i, std::uint32_t type, std::uint32_t offset,
                        const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> padded = bytes;
    padded.resize((bytes.size() + 3) / 4 * 4, 0);
    set_bytes(offset, padded);
    put_entry(i, 0, type | (static_cast<std::uint32_t>(padded.size()) & 0x007FFFFC), offset);
}

void F5Image::add_extended_directory(std::uint32_t offset) {
    // Set before `set_bytes`, whose `seal()` then also writes the checksum of the new, empty
    // directory. An offset of 0 stands for "no extended directory", so the directory itself can't
    // lie there.
    ext_dir_ = offset;
    set_bytes(offset, std::vector<std::uint8_t>(kF5ExtDirSize, 0));
    put_entry(15, 0, kF5ExtDirCode, offset);
}

// Entries follow two leading words, the count and the total length, hence the 8. Neither word is
// updated here, which lets a caller build a directory whose count or total disagrees with its
// entries; `add_ext_image` keeps them in step.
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
    // The count only ever rises here, so filling a lower slot later doesn't hide the higher ones.
    // Slots skipped on the way hold zero and add nothing to the total.
    if (word(ext_dir_) < j + 1) set_ext_count(static_cast<std::uint32_t>(j + 1));
    std::uint32_t total = 0;
    // The total is summed afresh over the listed entries, so replacing an image doesn't count it
    // twice. Images of 5 and 8 bytes in slots 0 and 1 give 8 + 8 = 16. The limit of 64 matches the
    // verifier's.
    for (std::uint32_t k = 0; k < word(ext_dir_) && k < 64; ++k) {
        total += word(ext_dir_ + 8 + 12 * k + 4) & 0x007FFFFC;
    }
    set_word(ext_dir_ + 4, total);
}

// Needs `add_extended_directory` first, since the count is the first word at `ext_dir_`. The total
// is left alone.
void F5Image::set_ext_count(std::uint32_t count) { set_word(ext_dir_, count); }

// The address fills the last six bytes of an eight-byte field and the first two are zeroed. Port 1
// of path 0 starts at 316 + 400 = 716.
void F5Image::set_port_mac(unsigned path, unsigned port, const std::array<std::uint8_t, 6>& mac) {
    const std::size_t at = 316 + kF5PathDelta * path + 400 * port;
    set_bytes(at, {0, 0, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]});
}

void F5Image::set_shared_feature(unsigned path, std::uint32_t word) {
    set_word(kF5Feature0 + kF5PathDelta * path, word);
}

// `word_offset` is in bytes from the start of the slot's block, not a word index. On an image
// built with one path, a write to path 1 is stored but `seal()` doesn't renew that path's
// checksum.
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

// The field directly follows the one `set_port_mac` writes (316 + 8 = 324). The caller supplies
// all eight bytes here, including the two ahead of the address.
void F5Image::set_port_iscsi_mac(unsigned path, unsigned port,
                                 const std::array<std::uint8_t, 8>& bytes) {
    set_bytes(324 + kF5PathDelta * path + 400 * port,
              std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

// Reads the word back and changes bit 30 alone, so the other settings in it survive.
void F5Image::set_sriov_enable(unsigned path, bool enabled) {
    const std::size_t at = kF5Manuf0 + kF5PathDelta * path + 20;
    const std::uint32_t w = word(at);
    set_word(at, enabled ? w | (1u << 30) : w & ~(1u << 30));
}

// Replaces the low byte of the word and keeps the upper 24 bits.
void F5Image::set_vf_count(unsigned path, unsigned slot, std::uint8_t count) {
    const std::size_t at = kF5Manuf0 + kF5PathDelta * path + 384 + 400 * slot;
    set_word(at, (word(at) & ~0xFFu) | count);
}

// The subtype takes bits 8 to 11. Higher bits of the argument are dropped, so 0x13 is stored as 3,
// which is 0x300 in the word.
void F5Image::set_part_subtype(unsigned path, std::uint8_t subtype) {
    const std::size_t at = kF5Manuf0 + kF5PathDelta * path + 28;
    set_word(at, (word(at) & ~0xF00u) | (std::uint32_t{subtype & 0xFu} << 8));
}

// The second path is sealed only if the image was built with two, and the extended directory only
// once it has been placed. A setter that writes several words calls this once, after the last of
// them.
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

// Changes data and leaves the stored checksum, so the two disagree. Any later setter reseals the
// region over the changed byte and the mismatch is gone; a second call on the same region flips
// the byte back.
void F5Image::damage(F5Region region) {
    const Span s = SpanOf(region, ext_dir_);
    if (s.size == 0) Die("no extended directory to damage");
    bytes_.at(s.at + s.size - 1) ^= 0x5A;  // the region's last byte before its checksum
}

// `bytes` must reach past the region and its checksum, as the CRC is taken through a raw pointer
// with no length check. `ext_dir` is used for the extended directory only.
bool F5RegionSealed(const std::vector<std::uint8_t>& bytes, F5Region region,
                    std::uint32_t ext_dir) {
    const Span s = SpanOf(region, ext_dir);
    return StoredChecksum(bytes, s.at + s.size) == Crc32(bytes.data() + s.at, s.size);
}

// Appends the CRC of the original bytes, so the result is four bytes longer. `at` is saved before
// the resize to keep the new bytes out of the sum.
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

// The text starts at byte 16, behind four zero words, and is cut off at the image's end: size 20
// keeps four characters. A text that reaches the end has no zero after it.
std::vector<std::uint8_t> F5RawTextImage(const std::string& text, std::size_t size) {
    std::vector<std::uint8_t> b(std::max<std::size_t>(size, 16), 0);
    for (std::size_t i = 0; i < text.size() && 16 + i < b.size(); ++i) {
        b[16 + i] = static_cast<std::uint8_t>(text[i]);
    }
    return b;
}

// Word 1 holds the text's address, which need not be aligned. The text is laid out in a 52-byte
// block that starts at the word below, and each word of the block is then reversed. With `at` 18
// and "AB", the block starts at 16 as 0 0 A B and is stored as B A 0 0. Text beyond the block is
// cut.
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

std::vector<std::uint8_t> F5BootAgentChain(const std::vector<RomImageLayout>& images,
                                           std::uint16_t word_at, std::uint16_t rom_word) {
    // Reversal comes last, so the word that `word_at` names is swapped along with the rest. ROM
    // images are multiples of 512 bytes, so no byte is left outside a group.
    std::vector<std::uint8_t> chain = PciRomChain(images, word_at, rom_word);
    ReverseGroups(chain);
    return chain;
}

std::vector<std::uint8_t> PciRomChain(const std::vector<RomImageLayout>& images,
                                      std::uint16_t word_at, std::uint16_t rom_word) {
    std::vector<std::uint8_t> chain;
    for (const RomImageLayout& layout : images) {
        // A block is 512 bytes. A layout with 0 blocks still gets one block of space, while the
        // size fields below record the 0 as given.
        std::vector<std::uint8_t> rom(512u * std::max<std::uint16_t>(layout.blocks, 1), 0);
        const std::size_t d = layout.data_offset;
        if (d + 0x1C > rom.size()) Die("a ROM image too short for its data structure");
        rom[0] = 0x55;
        rom[1] = 0xAA;
        rom[2] = static_cast<std::uint8_t>(layout.blocks);
        // Code type 3 marks an EFI image, which carries its own signature and machine type in the
        // ROM header.
        if (layout.code_type == 3) {
            PutLe32(rom, 4, 0x0EF1);
            PutLe16(rom, 0x0A, layout.machine);
        }
        PutLe16(rom, 0x18, layout.data_offset);
        rom[d] = 'P';
        rom[d + 1] = 'C';
        rom[d + 2] = 'I';
        rom[d + 3] = 'R';
        PutLe16(rom, d + 4, layout.vendor);
        PutLe16(rom, d + 6, layout.device);
        // The structure's length depends on its revision: revision 3 has the longer form, which
        // includes the field at 0x1A written below. The size check above reserves the longer form
        // for either.
        PutLe16(rom, d + 0x0A, layout.structure == 3 ? 0x1C : 0x18);
        rom[d + 0x0C] = layout.structure;
        rom[d + 0x0D] = 0x00;  // class code: Ethernet controller
        rom[d + 0x0E] = 0x00;
        rom[d + 0x0F] = 0x02;
        PutLe16(rom, d + 0x10, layout.blocks);
        PutLe16(rom, d + 0x12, layout.revision);
        rom[d + 0x14] = layout.code_type;
        // Bit 7 tells a reader to stop here. It comes from the layout, not from the position in
        // the list, so the caller has to set it on the final image.
        rom[d + 0x15] = layout.last ? 0x80 : 0x00;
        if (layout.structure == 3) PutLe16(rom, d + 0x1A, layout.clp);
        chain.insert(chain.end(), rom.begin(), rom.end());
    }
    // Offset 8 of the first image points to `rom_word`; 0 leaves both out. `word_at` counts from
    // the start of the whole chain and must lie inside it.
    if (word_at != 0) {
        PutLe16(chain, 8, word_at);
        PutLe16(chain, word_at, rom_word);
    }
    return chain;
}

std::vector<std::uint8_t> F5MultiSectionImage(const std::vector<ImageSection>& sections,
                                              bool sixth) {
    if (sections.size() > 6) Die("a multi-section image of more than six sections");
    // The table has six slots of 12 bytes however many sections are given, so data starts at 16 +
    // 72 = 88. Unused slots stay zero.
    std::vector<std::uint8_t> b(16 + 12 * 6, 0);
    PutLe32(b, 0, 0x45901011);
    PutLe32(b, 4, sixth ? 1 : 0);
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const ImageSection& s = sections[i];
        // Taken before the section's bytes are appended, so it is the offset where they will land.
        // Sections are not padded: with 10 and 4 bytes the sources are 88 and 98. With
        // `source_zero` the slot says 0, yet the bytes are still appended.
        const std::uint32_t source =
            s.bytes.empty() || s.source_zero ? 0 : static_cast<std::uint32_t>(b.size());
        PutLe32(b, 16 + 12 * i, source);
        PutLe32(b, 20 + 12 * i, s.load);
        PutLe32(b, 24 + 12 * i, s.length.value_or(static_cast<std::uint32_t>(s.bytes.size())));
        b.insert(b.end(), s.bytes.begin(), s.bytes.end());
    }
    return b;
}

// ---- The verifier ---------------------------------------------------------------------------

namespace {

// Indexing is unchecked, so callers must know that four bytes exist at `at`.
std::uint32_t Be32At(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
           std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

std::string HexWord(std::uint32_t v) {
    char t[16];
    std::snprintf(t, sizeof t, "0x%08X", v);
    return t;
}

bool Sealed(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t size) {
    return StoredChecksum(b, at + size) == Crc32(b.data() + at, size);
}

std::string Name(const F5ListedBlock& k) {
    switch (k.kind) {
        case F5ListedBlock::Kind::BootCode: return "boot code";
        case F5ListedBlock::Kind::Main: return "main entry " + std::to_string(k.index);
        case F5ListedBlock::Kind::ExtDir: return "extended directory";
        case F5ListedBlock::Kind::Ext: return "extended entry " + std::to_string(k.index);
    }
    return "";
}

}  // namespace

// Matches the start of a problem's text, so "overlap" finds every overlap. A longer text is a
// prefix too: "overlap: main entry 1" also matches entry 12.
bool F5Verdict::has(const std::string& what) const {
    return std::any_of(problems.begin(), problems.end(),
                       [&](const std::string& p) { return p.rfind(what, 0) == 0; });
}

std::string F5Verdict::text() const {
    std::string t;
    for (const std::string& p : problems) t += p + "\n";
    return t;
}

// Gives the first match in listing order, boot code before directory entries, or null if there is
// none. The pointer leads into `blocks` and lasts only as long as that vector is unchanged.
const F5ListedBlock* F5Verdict::find(std::uint32_t type) const {
    for (const F5ListedBlock& b : blocks) {
        if (b.type == type && b.kind != F5ListedBlock::Kind::ExtDir) return &b;
    }
    return nullptr;
}

// Problems are collected rather than stopping at the first; only an image too short for its header
// returns early. `expected` maps a type to the bytes it should hold. An expected type that no
// block lists adds no problem, so a caller who needs it present has to ask `find()`. Checksums of
// the manufacturing and feature regions are not part of this check; `F5RegionSealed` covers those.
F5Verdict F5Verify(const std::vector<std::uint8_t>& nvram,
                   const std::map<std::uint32_t, std::vector<std::uint8_t>>& expected) {
    F5Verdict v;
    if (nvram.size() < kF5HeaderSize) {
        v.problems.push_back("outside: an NVRAM shorter than its header");
        return v;
    }
    if (Be32At(nvram, 0) != kF5Magic || !Sealed(nvram, 0, kF5BootstrapCrc)) {
        v.problems.push_back("checksum: bootstrap");
    }
    if (!Sealed(nvram, kF5Dir, kF5DirCrc - kF5Dir)) v.problems.push_back("checksum: directory");
    using Kind = F5ListedBlock::Kind;
    const std::uint32_t boot_words = Be32At(nvram, 8);
    if (boot_words != 0) {
        // Computed in 64 bits and capped: 0x40000000 words would wrap to a length of 0 in 32 bits,
        // whereas the capped value is reported as outside the image.
        const std::uint64_t length = std::uint64_t{boot_words} * 4;
        v.blocks.push_back({Kind::BootCode, 0, kF5TypeBC1, Be32At(nvram, 12),
                            static_cast<std::uint32_t>(std::min<std::uint64_t>(length, 0xFFFFFFFF))});
    }
    for (unsigned i = 0; i < 16; ++i) {
        const std::size_t e = kF5Dir + 12 * i;
        const std::uint32_t code = Be32At(nvram, e + 4);
        // The code word splits into type and length: 0x2000000B is type 0x20000003 with 8 bytes.
        // Bits 24 to 27 belong to neither mask and are ignored.
        const std::uint32_t type = code & 0xF0800003;
        const std::uint32_t length = code & 0x007FFFFC;
        const std::uint32_t at = Be32At(nvram, e + 8);
        if (length == 0) continue;
        if (i != 15 || type != kF5TypeExtDir) {
            v.blocks.push_back({Kind::Main, i, type, at, length});
            continue;
        }
        // Listed with its fixed size, not the length in its entry, and before the bounds check, so
        // that it takes part in the overlap test.
        v.blocks.push_back({Kind::ExtDir, 15, type, at, static_cast<std::uint32_t>(kF5ExtDirSize)});
        if (std::uint64_t{at} + kF5ExtDirSize > nvram.size()) {
            v.problems.push_back("outside: the extended directory");
            continue;
        }
        if (!Sealed(nvram, at, kF5ExtDirSize - 4)) v.problems.push_back("checksum: extended directory");
        const std::uint32_t count = Be32At(nvram, at);
        if (count > 64) v.problems.push_back("count: " + std::to_string(count) + " entries");
        std::uint32_t listed = 0;
        // A count above 64 is reported, but no more than 64 entries are read. Empty slots are
        // allowed between used ones.
        for (unsigned j = 0; j < count && j < 64; ++j) {
            const std::size_t x = at + 8 + 12 * j;
            const std::uint32_t xcode = Be32At(nvram, x + 4);
            listed += xcode & 0x007FFFFC;
            if ((xcode & 0x007FFFFC) == 0) continue;
            v.blocks.push_back({Kind::Ext, j, xcode & 0xF0800003, Be32At(nvram, x + 8),
                                xcode & 0x007FFFFC});
        }
        if (Be32At(nvram, at + 4) != listed) {
            v.problems.push_back("total: " + std::to_string(Be32At(nvram, at + 4)) +
                                 " for listed lengths of " + std::to_string(listed));
        }
    }
    for (std::size_t a = 0; a < v.blocks.size(); ++a) {
        const F5ListedBlock& p = v.blocks[a];
        const std::uint64_t end = std::uint64_t{p.start} + p.length;
        // The first 256 bytes belong to the header, so a block starting there counts as outside.
        // Such a block isn't compared with those after it, though earlier blocks are still
        // compared with it.
        if (end > nvram.size() || p.start < 256) {
            v.problems.push_back("outside: " + Name(p) + " at " + HexWord(p.start));
            continue;
        }
        for (std::size_t b = a + 1; b < v.blocks.size(); ++b) {
            const F5ListedBlock& q = v.blocks[b];
            // The boot code may also be listed as an extended entry with the same start; that is
            // one block named twice, not an overlap. The boot code is pushed first, so it can only
            // be `p` here.
            const bool one = p.kind == Kind::BootCode && q.kind == Kind::Ext &&
                             q.type == 0x20000003 && q.start == p.start;
            // Ranges exclude their end, so blocks at 256 to 264 and 264 to 272 merely touch and
            // pass.
            if (!one && p.start < std::uint64_t{q.start} + q.length && q.start < end) {
                v.problems.push_back("overlap: " + Name(p) + " and " + Name(q));
            }
        }
        const auto want = expected.find(p.type);
        if (want == expected.end() || p.kind == Kind::ExtDir) continue;
        const std::vector<std::uint8_t>& bytes = want->second;
        const std::size_t size = bytes.size();
        // Boot code length is expected rounded down to whole words, other images rounded up as
        // `add_image` pads them: 10 bytes list as 8 or as 12.
        const std::size_t listed =
            p.kind == Kind::BootCode ? size / 4 * 4 : (size + 3) / 4 * 4;
        if (p.length != listed) {
            v.problems.push_back("length: " + Name(p) + " lists " + std::to_string(p.length) +
                                 " for " + std::to_string(size) + " bytes");
        }
        // Compares only what both sides have, so padding isn't checked, and a wrong length still
        // gets its content compared.
        const std::size_t compared = std::min<std::size_t>(size, p.length);
        if (p.start + compared > nvram.size() ||
            !std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(compared),
                        nvram.begin() + p.start)) {
            v.problems.push_back("bytes: " + Name(p) + " of type " + HexWord(p.type));
        }
    }
    return v;
}

// The 768 bytes are four regions, each followed by its CRC at 16, 252, 508 and 764. Sealing comes
// after the addresses, which lie in the third region. Each address skips the first two bytes of
// its field.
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

namespace sim {

namespace {

Span SpanOf(F4Region region) {
    switch (region) {
        case F4Region::Bootstrap: return {0, 16};
        case F4Region::Directory: return {20, 232};
        case F4Region::Manuf: return {256, 252};
        case F4Region::Feature: return {512, 252};
    }
    return {0, 0};
}

// Both blocks lie inside the feature region (512 to 764), so its checksum covers them. Any port
// other than 0 gets the second block.
std::size_t F4XblBlock(unsigned port) { return port == 0 ? 532 : 648; }

}  // namespace

// The size never drops below the 768-byte header. Growing adds zeros behind the sealed regions, so
// no new `seal()` is needed.
F4Image::F4Image(std::size_t size, const F4HeaderSetup& setup) : bytes_(F4NvramHeader(setup)) {
    bytes_.resize(std::max<std::size_t>(size, bytes_.size()), 0);
}

std::uint32_t F4Image::word(std::size_t at) const { return Be32At(bytes_, at); }

void F4Image::set_word(std::size_t at, std::uint32_t value) {
    PutBe32(bytes_, at, value);
    seal();
}

// Unlike `F5Image::set_bytes`, this never grows the image: the size given at construction is the
// limit.
void F4Image::set_bytes(std::size_t at, const std::vector<std::uint8_t>& bytes) {
    if (at + bytes.size() > bytes_.size()) Die("family 4 image bytes past the NVRAM's end");
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
    seal();
}

// `present` is stored as given in the word where family 5 keeps its boot code length. The
// arguments come in the opposite order to the words.
void F4Image::set_boot_code(std::uint32_t address, std::uint32_t present) {
    PutBe32(bytes_, 8, present);
    PutBe32(bytes_, 12, address);
    seal();
}

// Entries 0 to 18 fit in the sealed directory: entry 18 ends at 20 + 12 * 19 = 248, and the
// checksum is at 252.
void F4Image::put_entry(std::size_t i, std::uint32_t load, std::uint32_t code,
                        std::uint32_t offset) {
    const std::size_t at = 20 + 12 * i;
    PutBe32(bytes_, at, load);
    PutBe32(bytes_, at + 4, code);
    PutBe32(bytes_, at + 8, offset);
    seal();
}

void F4Image::add_image(std::size_t i, std::uint32_t type, std::uint32_t offset,
                        const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> padded = bytes;
    padded.resize((bytes.size() + 3) / 4 * 4, 0);
    set_bytes(offset, padded);
    // The length mask is one bit wider than family 5's: bit 23 counts as length here, not as type.
    put_entry(i, 0, type | (static_cast<std::uint32_t>(padded.size()) & 0x00FFFFFC), offset);
}

// Writes the words at 0, 8 and 16 of the block; those at 4 and 12 keep their values.
void F4Image::set_xbl_block(unsigned port, std::uint32_t b0, std::uint32_t b8, std::uint32_t b16) {
    const std::size_t at = F4XblBlock(port);
    PutBe32(bytes_, at, b0);
    PutBe32(bytes_, at + 8, b8);
    PutBe32(bytes_, at + 16, b16);
    seal();
}

std::uint32_t F4Image::xbl_word(unsigned port, std::size_t word_offset) const {
    return word(F4XblBlock(port) + word_offset);
}

void F4Image::seal() {
    for (F4Region r : {F4Region::Bootstrap, F4Region::Directory, F4Region::Manuf, F4Region::Feature}) {
        Seal(bytes_, SpanOf(r));
    }
}

// Leaves the checksum stale, as in `F5Image::damage`, until the next setter seals the region
// again.
void F4Image::damage(F4Region region) {
    const Span s = SpanOf(region);
    bytes_.at(s.at + s.size - 1) ^= 0x5A;
}

bool F4RegionSealed(const std::vector<std::uint8_t>& bytes, F4Region region) {
    const Span s = SpanOf(region);
    return Sealed(bytes, s.at, s.size);
}

}  // namespace sim
