// Builders of family 2 NVRAM images.
#include "sim/nvram_image.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace sim {

namespace {

// Composes NVRAM images in a byte vector and checks such images for soundness. Builders write
// image bytes first, then the directory entry that points at them, and then reseal the checksums
// over what changed, so an image is consistent after each public builder call. The checker reads
// the header, gathers the extents in use from the boot code and both directories, and tests them
// for bounds, overlap and content. The fragmented builder places images with a moving offset and
// records the layout, which its expect() turns into input for the checker.
void PutBe32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// Stores checksums low byte first, the order StoredChecksum reads. Like PutBe32 it does not grow
// the vector, so the four bytes must exist already.
void PutLe32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Guards the writes at fixed header offsets. A short image is a mistake in the test itself, so the
// process stops instead of returning an error.
void CheckSize(const std::vector<std::uint8_t>& image) {
    if (image.size() < kLegacyHeaderSize) {
        std::cerr << "sim: a legacy NVRAM header needs 512 bytes\n";
        std::abort();
    }
}

// The region starts at 0, so the checksum's offset 0x10 is also the number of bytes covered.
void SealBootstrap(std::vector<std::uint8_t>& b) {
    PutLe32(b, kBootstrapChecksumAt, Crc32(b.data(), kBootstrapChecksumAt));
}

// Covers the 136 bytes from 0x74 to 0xFB. The directory checksum byte at 0x75 is among them, so a
// change there makes this checksum stale.
void SealManufacturing(std::vector<std::uint8_t>& b) {
    PutLe32(b, kManufacturingChecksumAt,
            Crc32(b.data() + kManufacturingAt, kManufacturingChecksumAt - kManufacturingAt));
}

// Picks the byte that brings the sum of the 96 directory bytes to 0 modulo 256: a sum of 0x30
// stores 0xD0, and a sum of 0 stores 0.
void SealDirectory(std::vector<std::uint8_t>& b) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < kDirectorySize; ++i)
        sum = static_cast<std::uint8_t>(sum + b[kDirectoryAt + i]);
    b[kDirChecksumAt] = static_cast<std::uint8_t>(0x100 - sum);
}

// Room for count bytes at at; the image grows with erased (0xFF) bytes, as NVRAM reads.
void Reserve(std::vector<std::uint8_t>& b, std::size_t at, std::size_t count) {
    // Bytes already present keep their values, so reserving a gap over older content does not
    // erase it.
    if (b.size() < at + count) b.resize(at + count, 0xFF);
}

// Directory lengths count 4-byte words, so the size is rounded up: 5 bytes become 8, while 8 stay
// 8 and none stay none.
std::vector<std::uint8_t> Padded(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> out = bytes;
    out.resize((bytes.size() + 3) / 4 * 4, 0);
    return out;
}

// Overwrites whatever lies there; an overlap between images shows up later, in CheckLegacyNvram.
void PutBytes(std::vector<std::uint8_t>& b, std::size_t at, const std::vector<std::uint8_t>& v) {
    Reserve(b, at, v.size());
    std::copy(v.begin(), v.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace

void PutDirEntry(std::vector<std::uint8_t>& image, std::size_t slot, std::uint32_t load_address,
                 std::uint32_t code, std::uint32_t offset) {
    CheckSize(image);
    // Slot 8 would start at 0x14 + 96 = 0x74, on top of the manufacturing block.
    if (slot >= 8) {
        std::cerr << "sim: the primary directory has 8 slots\n";
        std::abort();
    }
    const std::size_t at = kDirectoryAt + kDirEntrySize * slot;
    PutBe32(image, at, load_address);
    PutBe32(image, at + 4, code);
    PutBe32(image, at + 8, offset);
    SealLegacyHeader(image);
}

// The entry gets the padded length: 5 bytes are stored as 8 and recorded as 2 words. Empty bytes
// give a length of 0, which the checker takes for a free slot.
void AddDirImage(std::vector<std::uint8_t>& image, std::size_t slot, std::uint8_t type,
                 std::uint32_t offset, const std::vector<std::uint8_t>& bytes,
                 std::uint32_t load_address) {
    const std::vector<std::uint8_t> padded = Padded(bytes);
    PutBytes(image, offset, padded);
    PutDirEntry(image, slot, load_address,
                DirCode(type, static_cast<std::uint32_t>(padded.size() / 4)), offset);
}

void AddExtendedDirectory(std::vector<std::uint8_t>& image, std::size_t slot,
                          std::uint32_t offset) {
    // Clears all 196 bytes, so entries of an earlier directory at this offset are lost. Zero
    // entries have length 0 and count as free.
    PutBytes(image, offset, std::vector<std::uint8_t>(kExtDirImageSize, 0));
    SealExtendedDirectory(image, offset);
    PutDirEntry(image, slot, 0, kExtDirCode, offset);
}

void PutExtDirEntry(std::vector<std::uint8_t>& image, std::uint32_t ext_offset, std::size_t j,
                    std::uint32_t load_address, std::uint32_t code, std::uint32_t offset) {
    // Entry 16 would start at byte 192, where the table's checksum is stored.
    if (j >= 16) {
        std::cerr << "sim: the extended directory has 16 entries\n";
        std::abort();
    }
    const std::size_t at = ext_offset + kDirEntrySize * j;
    // Growth fills with 0xFF, and an erased entry reads as in use. Call AddExtendedDirectory
    // first, so that the entries not written here are zero; it also writes the primary entry,
    // which this function leaves alone.
    Reserve(image, ext_offset, kExtDirImageSize);
    PutBe32(image, at, load_address);
    PutBe32(image, at + 4, code);
    PutBe32(image, at + 8, offset);
    SealExtendedDirectory(image, ext_offset);
}

void AddExtDirImage(std::vector<std::uint8_t>& image, std::uint32_t ext_offset, std::size_t j,
                    std::uint8_t type, std::uint32_t offset,
                    const std::vector<std::uint8_t>& bytes, std::uint32_t load_address) {
    const std::vector<std::uint8_t> padded = Padded(bytes);
    PutBytes(image, offset, padded);
    PutExtDirEntry(image, ext_offset, j, load_address,
                   DirCode(type, static_cast<std::uint32_t>(padded.size() / 4)), offset);
}

void SealExtendedDirectory(std::vector<std::uint8_t>& image, std::uint32_t ext_offset) {
    // Makes sure that the table and the checksum word behind it exist before they are read and
    // written.
    Reserve(image, ext_offset, kExtDirImageSize);
    PutLe32(image, ext_offset + kExtDirTableSize,
            Crc32(image.data() + ext_offset, kExtDirTableSize));
}

// Works bit by bit from the low end, with 0xEDB88320 as the reflected polynomial. A length of 0
// gives 0, and the nine characters "123456789" give 0xCBF43926.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t length) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

// Reads through at(), so an offset past the end throws std::out_of_range instead of reading stray
// memory.
std::uint32_t StoredChecksum(const std::vector<std::uint8_t>& image, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(image.at(at + static_cast<std::size_t>(i))) << (8 * i);
    return v;
}

std::vector<std::uint8_t> LegacyNvramHeader(const LegacyHeaderSetup& setup) {
    std::vector<std::uint8_t> b(kLegacyHeaderSize, 0);
    PutBe32(b, 0x00, kBootstrapMagic);
    PutBe32(b, 0x04, setup.boot_load_address);
    PutBe32(b, 0x08, setup.boot_length_words);
    PutBe32(b, 0x0C, setup.boot_start);
    // The first two bytes of both 8-byte fields stay zero; the address fills the other six.
    for (std::size_t i = 0; i < 6; ++i) {
        b[kMacField0At + 2 + i] = setup.mac0[i];
        b[kMacField1At + 2 + i] = setup.mac1[i];
    }
    for (std::size_t port = 0; port < 2; ++port) PutBe32(b, kPortFeatureAt[port], setup.port_feature[port]);
    b[kIpmiAt] = setup.ipmi[0];
    b[kIpmiAt + 1] = setup.ipmi[1];
    b[kBootcodeVersionAt] = setup.bootcode_major;
    b[kBootcodeVersionAt + 1] = setup.bootcode_minor;
    // Stored as KiB in 16 bits, low byte first: 0x20000 bytes are 128 KiB, so the bytes are 0x80
    // and 0x00. A size that is not a whole KiB is rounded down.
    const std::uint32_t kib = setup.nvram_size / 1024;
    b[kNvramSizeWordAt] = static_cast<std::uint8_t>(kib);
    b[kNvramSizeWordAt + 1] = static_cast<std::uint8_t>(kib >> 8);
    SealLegacyHeader(b);
    return b;
}

void SealLegacyHeader(std::vector<std::uint8_t>& image) {
    CheckSize(image);
    SealBootstrap(image);
    SealDirectory(image);
    SealManufacturing(image);  // after the directory byte, which it covers
}

void DamageField(std::vector<std::uint8_t>& image, HeaderField field) {
    CheckSize(image);
    // Flips a single bit per case. The two cases that reseal do so because the damaged byte also
    // lies under another checksum, which would otherwise fail too and blur what the test shows.
    switch (field) {
        case HeaderField::Magic:
            image[0] ^= 0x01;
            SealBootstrap(image);
            break;
        case HeaderField::BootstrapBody: image[0x04] ^= 0x01; break;
        case HeaderField::BootstrapChecksum: image[kBootstrapChecksumAt] ^= 0x01; break;
        case HeaderField::DirChecksum:
            image[kDirChecksumAt] ^= 0x01;
            SealManufacturing(image);
            break;
        case HeaderField::ManufacturingBody: image[kMacField0At + 7] ^= 0x01; break;
        case HeaderField::ManufacturingChecksum: image[kManufacturingChecksumAt] ^= 0x01; break;
    }
}

// ---- Checker ---------------------------------------------------------------------------------

namespace {

// Does no bounds check; callers make sure that four bytes exist at the offset.
std::uint32_t Be32At(const std::vector<std::uint8_t>& b, std::uint64_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | b[static_cast<std::size_t>(at) + static_cast<std::size_t>(i)];
    return v;
}

// All four numbers are passed whatever the format uses, and snprintf ignores the surplus. They are
// unsigned long, so formats need %lu or %lx; text beyond 159 characters is cut.
std::string Fmt(const char* format, unsigned long a, unsigned long b = 0, unsigned long c = 0,
                unsigned long d = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b, c, d);
    return text;
}

// Start and length are 64 bits wide so that adding two 32-bit values from the image cannot wrap
// around and hide an extent that is out of range.
struct Extent {
    std::string name;
    std::uint64_t start;
    std::uint64_t length;
};

// Splits the code word into the type in the top byte and a word count in the low 22 bits:
// 0x10000031 is type 16 with 49 words, or 196 bytes. A count of 0 marks a free entry, whatever the
// type says.
struct Entry {
    std::uint32_t load, code, offset;
    std::uint8_t type() const { return static_cast<std::uint8_t>(code >> 24); }
    std::uint32_t bytes() const { return (code & 0x3FFFFF) * 4; }
    bool in_use() const { return (code & 0x3FFFFF) != 0; }
};

Entry EntryAt(const std::vector<std::uint8_t>& b, std::uint64_t at) {
    return {Be32At(b, at), Be32At(b, at + 4), Be32At(b, at + 8)};
}

}  // namespace

// Collects problems and carries on, so one run can report several. Just the short image returns at
// once, because the fixed header offsets would lie outside it.
std::vector<std::string> CheckLegacyNvram(const std::vector<std::uint8_t>& nv,
                                          const NvramExpect& expect) {
    std::vector<std::string> problems;
    if (nv.size() < kLegacyHeaderSize) return {"shorter than the legacy header"};
    if (Be32At(nv, 0) != kBootstrapMagic) problems.push_back("bad magic");
    if (StoredChecksum(nv, kBootstrapChecksumAt) != Crc32(nv.data(), kBootstrapChecksumAt)) {
        problems.push_back("bad bootstrap checksum");
    }
    // Starts from the stored byte, so a correct directory sums to 0.
    std::uint8_t sum = nv[kDirChecksumAt];
    for (std::size_t i = 0; i < kDirectorySize; ++i) sum = static_cast<std::uint8_t>(sum + nv[kDirectoryAt + i]);
    if (sum != 0) problems.push_back(Fmt("directory byte sum 0x%02lx", sum));
    if (StoredChecksum(nv, kManufacturingChecksumAt) !=
        Crc32(nv.data() + kManufacturingAt, kManufacturingChecksumAt - kManufacturingAt)) {
        problems.push_back("bad manufacturing checksum");
    }

    // The image area: from the base to the NVRAM size, or to an in-use end marker below it.
    const std::uint64_t size = (std::uint64_t{nv[kNvramSizeWordAt]} |
                                std::uint64_t{nv[kNvramSizeWordAt + 1]} << 8) * 1024;
    if (size > nv.size()) problems.push_back(Fmt("size word names 0x%lx bytes", size));
    // Takes the smaller of the two sizes, so a size word that is too large does not widen the
    // image area.
    std::uint64_t end = std::min<std::uint64_t>(size, nv.size());
    std::vector<Entry> primary;
    for (std::size_t i = 0; i < 8; ++i) primary.push_back(EntryAt(nv, kDirectoryAt + kDirEntrySize * i));
    for (const Entry& e : primary) {
        // An entry of type 8 is a marker, not an image: its offset lowers the end of the area, and
        // the loop over the primary entries below skips it.
        if (e.in_use() && e.type() == 8) end = std::min<std::uint64_t>(end, e.offset);
    }

    std::vector<Extent> extents;
    std::vector<std::pair<std::string, Entry>> entries;  // every in-use image entry, in order
    // The boot code, with a second bootstrap header behind it when there is one.
    std::uint64_t boot = Be32At(nv, 0x0C);
    // Turns page form into a linear offset: 0x47C is page 2, byte 124, which gives 2 * 264 + 124 =
    // 652, or 0x28C.
    if (expect.pages_264) boot = (boot >> 9) * 264 + (boot & 0x1FF);
    std::uint64_t boot_length = std::uint64_t{Be32At(nv, 0x08)} * 4;
    // A second header is recognised by the magic right behind the boot code. Its second word is a
    // length in bytes, unlike the word count at 0x08, and the 8 bytes of the header are added. The
    // bounds test comes first because both words are read.
    if (boot + boot_length + 8 <= nv.size() && Be32At(nv, boot + boot_length) == kBootstrapMagic) {
        boot_length += 8 + Be32At(nv, boot + boot_length + 4);
    }
    if (boot_length != 0) extents.push_back({"boot code", boot, boot_length});
    for (std::size_t i = 0; i < 8; ++i) {
        const Entry& e = primary[i];
        if (!e.in_use() || e.type() == 8) continue;
        // Primary entries go in before extended ones, so the search by type further down prefers
        // them. The extended directory's own image is listed too, which lets an overlap with it be
        // found.
        entries.emplace_back(Fmt("primary %lu (type %lu)", i, e.type()), e);
        extents.push_back({entries.back().first, e.offset, e.bytes()});
    }
    for (const Entry& e : primary) {
        if (!e.in_use() || e.type() != 16) continue;
        // Must precede the reads below, since the offset comes from the image. A wrong checksum,
        // by contrast, is noted and the entries are still examined.
        if (std::uint64_t{e.offset} + kExtDirImageSize > nv.size()) {
            problems.push_back("extended directory outside the NVRAM");
            break;
        }
        if (StoredChecksum(nv, e.offset + kExtDirTableSize) != Crc32(nv.data() + e.offset, kExtDirTableSize)) {
            problems.push_back("bad extended directory checksum");
        }
        for (std::size_t j = 0; j < 16; ++j) {
            const Entry x = EntryAt(nv, e.offset + kDirEntrySize * j);
            if (!x.in_use()) continue;
            entries.emplace_back(Fmt("extended %lu (type %lu)", j, x.type()), x);
            extents.push_back({entries.back().first, x.offset, x.bytes()});
        }
        break;  // the first one is the directory
    }
    for (std::size_t i = 0; i < extents.size(); ++i) {
        const Extent& a = extents[i];
        if (a.start < expect.image_base || a.start + a.length > end) {
            problems.push_back(a.name + Fmt(" at 0x%lx+0x%lx outside the image area", a.start, a.length));
        }
        for (std::size_t k = i + 1; k < extents.size(); ++k) {
            const Extent& b = extents[k];
            // Extents are half open, so neighbours that touch do not overlap: 0x400 + 0x100 and a
            // start of 0x500 pass. Starting k at i + 1 reports a pair once.
            if (a.start < b.start + b.length && b.start < a.start + a.length) {
                problems.push_back(a.name + " overlaps " + b.name);
            }
        }
    }

    // Tests the length before comparing, so bytes that would run past the end count as a mismatch.
    auto holds = [&](std::uint64_t at, const std::vector<std::uint8_t>& bytes) {
        return at + bytes.size() <= nv.size() &&
               std::equal(bytes.begin(), bytes.end(), nv.begin() + static_cast<std::ptrdiff_t>(at));
    };
    if (expect.boot_code) {
        // Compares the expected bytes as a prefix, since boot_length may include a second header.
        if (boot_length < expect.boot_code->size() || !holds(boot, *expect.boot_code)) {
            problems.push_back("boot code bytes differ");
        }
    }
    for (const auto& [type, bytes] : expect.images) {
        const Entry* found = nullptr;
        for (const auto& [name, e] : entries) {
            if (e.type() == type) {
                found = &e;
                break;
            }
        }
        if (found == nullptr) {
            // Sizes must match exactly, and entries count whole words: an expected image of 5
            // bytes fails against its padded 8, so tests pass padded bytes.
            problems.push_back(Fmt("type %lu missing", type));
        } else if (found->bytes() != bytes.size() || !holds(found->offset, bytes)) {
            problems.push_back(Fmt("type %lu at 0x%lx holds other bytes", type, found->offset));
        }
    }
    for (std::uint8_t type : expect.absent) {
        for (const auto& [name, e] : entries) {
            if (e.type() == type) problems.push_back(Fmt("type %lu present", type));
        }
    }
    return problems;
}

// ---- Fragmented image areas ------------------------------------------------------------------

NvramExpect LegacyLayout::expect() const {
    // The boot code is set even when it is empty; absent stays empty, so no type is ruled out.
    return {.image_base = image_base, .pages_264 = pages_264, .boot_code = boot_code, .images = images};
}

// Lays the area out with the cursor at. By default the boot code takes 0x28C to 0x68C, the first
// image starts at 0x78C and the next at 0x108C. Types should differ, because the maps keep the
// last image of a type while the checker looks at the first. The result is not filled up to
// nvram_size, which the checker compares with the length it is given.
LegacyLayout FragmentedNvram(const FragmentSetup& s) {
    if (s.types.size() > 8 || s.sizes.empty() || s.gaps.empty()) {
        std::cerr << "sim: a fragmented NVRAM of eight images at most, with sizes and gaps\n";
        std::abort();
    }
    LegacyLayout out;
    out.image_base = s.image_base;
    out.pages_264 = s.pages_264;
    LegacyHeaderSetup header;
    header.nvram_size = s.nvram_size;
    out.image = LegacyNvramHeader(header);
    // The bytes between the header and the base are zero, not erased. A base below 0x200 would cut
    // the header short.
    out.image.resize(s.image_base, 0);

    std::uint32_t at = s.image_base;
    out.boot_code.resize(s.boot_code);
    for (std::size_t i = 0; i < out.boot_code.size(); ++i) out.boot_code[i] = static_cast<std::uint8_t>(0xB0 + i * 13);
    PutBytes(out.image, at, out.boot_code);
    // The inverse of the checker's conversion: 652 is page 2, byte 124, stored as 2 << 9 | 124 =
    // 0x47C.
    const std::uint32_t stored = s.pages_264 ? (at / 264) << 9 | at % 264 : at;
    PutBe32(out.image, 0x08, s.boot_code / 4);
    PutBe32(out.image, 0x0C, stored);
    at += s.boot_code;
    Reserve(out.image, at, s.first_gap);
    at += s.first_gap;
    std::uint32_t used = s.boot_code;
    for (std::size_t i = 0; i < s.types.size(); ++i) {
        // The last size repeats: sizes {0x800, 0x400} with three types give 0x800, 0x400, 0x400.
        // Gaps work the same way.
        const std::uint32_t bytes = s.sizes[std::min(i, s.sizes.size() - 1)];
        const std::uint32_t gap = s.gaps[std::min(i, s.gaps.size() - 1)];
        std::vector<std::uint8_t> data(bytes);
        // The slot number shifts the pattern, so images start with 1, 38, 75 and so on, and
        // swapped images do not compare equal.
        for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<std::uint8_t>(i * 37 + k * 7 + 1);
        AddDirImage(out.image, i, s.types[i], at, data);
        out.images[s.types[i]] = data;
        out.offsets[s.types[i]] = at;
        used += bytes;
        at += bytes;
        Reserve(out.image, at, gap);
        at += gap;
    }
    // The boot words at 0x08 and 0x0C were written without a reseal; with no types, no directory
    // call has repaired the bootstrap checksum.
    SealLegacyHeader(out.image);
    // Counts the gaps as well as the tail: by default 0x20000 - 0x28C - 0x2C00 = 0x1D174. The
    // layout must fit in nvram_size, as the subtraction is unsigned.
    out.free_bytes = s.nvram_size - s.image_base - used;
    return out;
}

}  // namespace sim
