// A legacy NVRAM that carries one of every program the firmware information reports, and a
// bench port whose NVRAM it is, for the version-text and firmware-information tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "access/request_fixture.h"
#include "nvram/directory.h"
#include "sim/firmware_image.h"
#include "sim/nvram_image.h"
#include "tarvi.h"

// Chips: an IsDuMor part (an Is8327 part of the Korrin3 line, with the self-boot II mark at
// NVRAM 20) and an older part of the line that is not Is8327.
constexpr u32 kDuMor = sim::chips::kDuMor;
constexpr u32 kOlder = 0x00001000;

constexpr u8 kPatternByte = 0x5C;

// The hardware self-boot chip takes only an EEPROM; the others here are strapped for flash.
inline sim::NvramKind KindFor(u32 chip) {
    return (chip >> 12) == 0xC ? sim::NvramKind::Eeprom : sim::NvramKind::Flash;
}  // what the caller's record holds before a call

// The programs of the full image and the texts they give.
struct FullFirmware {
    std::vector<u8> image;  // NVRAM from 0
    std::vector<u8> boot_code;
};

// Boot code 3.38 with its version string; slot 0 the boot agent 17.4.2 (a legacy image of PCI
// data revision 3 with a CLP entry and the product "iPXE", code revision 0x2185; an EFI image for
// x86-64, 0x3204; a code type 1 image, 0x1103, the last), slot 1 ASF firmware "ASF 6.02", slot 2
// a type 9 image "PXE 2.1" with IP mode 0xC0B0, slot 3 a type 6 image "UNDI 3.4", slot 4
// processor code "APE 1.2.3.4" of kind 6, slot 5 the port 0 iSCSI configuration 2.05, slot 6
// processor code "NCSI 9.8" (type 24), slot 7 the extended directory with the iSCSI
// configurations of ports 2 (3.01) and 3 (3.02) and a type 136 image 7.8.9. The self-boot II mark
// sits in slot 0's load address.
inline FullFirmware FullFirmwareNvram() {
    FullFirmware f;
    f.image = sim::LegacyNvramHeader({.nvram_size = 0x20000});
    f.boot_code = sim::BootCodeImage({.version = "5719-v1.42"});
    sim::PlaceBootCode(f.image, 0x28C, f.boot_code);
    sim::AddDirImage(f.image, 0, DIR_TYPE_BOOT_AGENT, 0x1000,
                     sim::BootAgentImage({.major = 17,
                                          .minor = 4,
                                          .build = 2,
                                          .info_word = 0x5A01,
                                          .roms = {{.code_type = 0,
                                                    .pcir_revision = 3,
                                                    .code_revision = 0x2185,
                                                    .clp = true,
                                                    .product = "iPXE"},
                                                   {.code_type = 3,
                                                    .code_revision = 0x3204,
                                                    .efi_machine = 0x8664},
                                                   {.code_type = 1,
                                                    .code_revision = 0x1103,
                                                    .last = true}}}),
                     0x000000A0);  // bytes 20-23: 00 00 00 A0, the self-boot II mark
    sim::AddDirImage(f.image, 1, DIR_TYPE_ASFCPUA, 0x2000,
                     sim::MgmtFirmwareImage("ASF 6.02", 0x08000000), 0x08000000);
    sim::AddDirImage(f.image, 2, DIR_TYPE_VERSIONED_IPMODE, 0x2200,
                     sim::VersionedImage("PXE 2.1", 0x23, 0xC0B0));
    sim::AddDirImage(f.image, 3, DIR_TYPE_VERSIONED, 0x2300, sim::VersionedImage("UNDI 3.4", 0x30));
    sim::AddDirImage(f.image, 4, DIR_TYPE_APE_CODE, 0x2400, sim::ApeCodeImage("APE 1.2.3.4", 6));
    sim::AddDirImage(f.image, 5, DIR_TYPE_ISCSI_CFG_P0, 0x2500, sim::IscsiConfigImage(2, 5));
    sim::AddDirImage(f.image, 6, DIR_TYPE_APE_CODE_2, 0x2600, sim::ApeCodeImage("NCSI 9.8", 2));
    sim::AddExtendedDirectory(f.image, 7, 0x2700);
    sim::AddExtDirImage(f.image, 0x2700, 0, DIR_TYPE_ISCSI_CFG_P2, 0x2800, sim::IscsiConfigImage(3, 1));
    sim::AddExtDirImage(f.image, 0x2700, 1, DIR_TYPE_ISCSI_CFG_P3, 0x2840, sim::IscsiConfigImage(3, 2));
    sim::AddExtDirImage(f.image, 0x2700, 2, DIR_TYPE_EXT_VERSIONED, 0x2880, sim::ExtVersionedImage(7, 8, 9));
    return f;
}

// A text field as a call leaves it: the text, NUL-padded.
template <size_t N>
std::string Field(const char (&field)[N]) {
    return std::string(field, N);
}
inline std::string Padded(const std::string& text, size_t n = 16) {
    std::string s = text;
    s.resize(n, '\0');
    return s;
}
inline std::string Patterned(size_t n = 16) { return std::string(n, static_cast<char>(kPatternByte)); }

inline TV_FW_INFO PatternRecord(u32 version) {
    TV_FW_INFO r;
    std::memset(&r, kPatternByte, sizeof r);
    r.version = version;
    return r;
}
