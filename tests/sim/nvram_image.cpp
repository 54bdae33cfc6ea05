// Builders of family 2 NVRAM images.
#include "sim/nvram_image.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>

namespace sim {

namespace {

void PutBe32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

void PutLe32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

void CheckSize(const std::vector<std::uint8_t>& image) {
    if (image.size() < kLegacyHeaderSize) {
        std::cerr << "sim: a legacy NVRAM header needs 512 bytes\n";
        std::abort();
    }
}

void SealBootstrap(std::vector<std::uint8_t>& b) {
    PutLe32(b, kBootstrapChecksumAt, Crc32(b.data(), kBootstrapChecksumAt));
}

void SealManufacturing(std::vector<std::uint8_t>& b) {
    PutLe32(b, kManufacturingChecksumAt,
            Crc32(b.data() + kManufacturingAt, kManufacturingChecksumAt - kManufacturingAt));
}

void SealDirectory(std::vector<std::uint8_t>& b) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < kDirectorySize; ++i)
        sum = static_cast<std::uint8_t>(sum + b[kDirectoryAt + i]);
    b[kDirChecksumAt] = static_cast<std::uint8_t>(0x100 - sum);
}

// Room for count bytes at at; the image grows with erased (0xFF) bytes, as NVRAM reads.
void Reserve(std::vector<std::uint8_t>& b, std::size_t at, std::size_t count) {
    if (b.size() < at + count) b.resize(at + count, 0xFF);
}

std::vector<std::uint8_t> Padded(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> out = bytes;
    out.resize((bytes.size() + 3) / 4 * 4, 0);
    return out;
}

void PutBytes(std::vector<std::uint8_t>& b, std::size_t at, const std::vector<std::uint8_t>& v) {
    Reserve(b, at, v.size());
    std::copy(v.begin(), v.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace

void PutDirEntry(std::vector<std::uint8_t>& image, std::size_t slot, std::uint32_t load_address,
                 std::uint32_t code, std::uint32_t offset) {
    CheckSize(image);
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
    PutBytes(image, offset, std::vector<std::uint8_t>(kExtDirImageSize, 0));
    SealExtendedDirectory(image, offset);
    PutDirEntry(image, slot, 0, kExtDirCode, offset);
}

void PutExtDirEntry(std::vector<std::uint8_t>& image, std::uint32_t ext_offset, std::size_t j,
                    std::uint32_t load_address, std::uint32_t code, std::uint32_t offset) {
    if (j >= 16) {
        std::cerr << "sim: the extended directory has 16 entries\n";
        std::abort();
    }
    const std::size_t at = ext_offset + kDirEntrySize * j;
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
    Reserve(image, ext_offset, kExtDirImageSize);
    PutLe32(image, ext_offset + kExtDirTableSize,
            Crc32(image.data() + ext_offset, kExtDirTableSize));
}

std::uint32_t Crc32(const std::uint8_t* data, std::size_t length) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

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
    for (std::size_t i = 0; i < 6; ++i) {
        b[kMacField0At + 2 + i] = setup.mac0[i];
        b[kMacField1At + 2 + i] = setup.mac1[i];
    }
    for (std::size_t port = 0; port < 2; ++port) PutBe32(b, kPortFeatureAt[port], setup.port_feature[port]);
    b[kIpmiAt] = setup.ipmi[0];
    b[kIpmiAt + 1] = setup.ipmi[1];
    b[kBootcodeVersionAt] = setup.bootcode_major;
    b[kBootcodeVersionAt + 1] = setup.bootcode_minor;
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

}  // namespace sim
