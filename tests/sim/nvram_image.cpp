// Builders of family 2 NVRAM images.
#include "sim/nvram_image.h"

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

}  // namespace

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
