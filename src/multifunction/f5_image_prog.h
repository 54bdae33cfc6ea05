// Programming an image into a family 5 NVRAM: the table of the types this module programs, the
// unpacking of multi-section images, the boot-agent check, the extended directory's lookup and
// update, and the extended VPD that is read and written through it.
#pragma once

#include <memory>
#include <span>

#include "frame/adapter.h"

// One programmable image type. The switch texts and tags are the tools' and are not read here.
struct ImageTableRow {
    const char* name;
    const char* switch_text;
    u32 processor_class;  // bits 27-24 of the code word
    u32 type;
    u8 tag[4];
    u32 reserved;
};
extern const ImageTableRow image_table[35];

// The first row of the type, or nullptr.
const ImageTableRow* FindImageRow(u32 type);

// A multi-section image starts with this little-endian word; six section descriptors (source
// offset, load address, length) follow from byte 16.
constexpr u32 NVM_MULTI_SECTION_MAGIC = 0x45901011;
constexpr u32 NVM_MULTI_SECTION_COUNT = 6;
constexpr u32 NVM_MULTI_SECTION_HEADER = 16 + 12 * NVM_MULTI_SECTION_COUNT;
struct NvmSection {
    u32 source;
    u32 load_address;
    u32 length;
};

// Programs size bytes of image as an image of type, each copy of a type with companions (the
// FCoE boot configuration) from the caller's bytes, which are not changed. Everything that can
// refuse the image is checked before the first write. 0, 1, 5 (no bytes, or more than an entry
// can record), 28, 36 (type not programmable, or a listed count above 64), 58, 228 (image not
// well formed, or a boot agent for another device), 235, 238 (a type the main directory lists:
// the new copy would never be found), 239 (no free slot, or main entry 15 holds another image),
// 241, or a driver code.
[[nodiscard]] u32 common_nvm_prog_image_in_extended_dir(ADAPTER* adapter, const u8* image,
                                                        u32 size, u32 type);

// The form in which an image is stored and the load address its entry records. A multi-section
// image (size bytes at image) is unpacked into *unpacked and *size becomes its size; a boot
// agent is checked against the port's identifiers in the NVRAM. 0, 1, 228, or a read code.
[[nodiscard]] u32 common_nvm_perform_image_manipulation(ADAPTER* adapter, const u8* image,
                                                        std::unique_ptr<u8[]>* unpacked, u32 type,
                                                        u32 processor_class, u32* load_address,
                                                        u32* size);
// Copies one section, checked beforehand to lie inside the image and the flat buffer.
void common_nvm_copy_image_section(const NvmSection& section, const u8* image, u8* flat,
                                   u32 base);
// Whether every PCI expansion-ROM image of the boot agent's chain (size bytes, fields
// little-endian as given) carries the maker's vendor id, a known device id and the expected
// identifiers; every header and data structure must lie inside the image. 0 or 228; reads only.
[[nodiscard]] u32 common_nvm_update_xbl_hdr(const u8* image, u32 size, u16 vendor, u16 device);

// Lookup in an extended directory in memory (each out may be null): 0, 5 without a directory,
// 247 when the type is not among its entries in use. *index is all ones first.
[[nodiscard]] u32 common_nvm_nvm_find_extended_dir_entry(u32 type, const u8* directory,
                                                         u32* index, u32* offset, u32* load,
                                                         u32* length, u32* processor_class);
// Records the image in the working copy (whose count includes it already), then writes the
// extended directory with its checksum and the main directory. 0, 5, 239, or a read or write
// code.
[[nodiscard]] u32 common_nvm_nvm_update_extended_dir_image(ADAPTER* adapter, u8* directory,
                                                           u32 type, u32 size, u32 offset,
                                                           u32 load, u32 replaced_length,
                                                           u32 processor_class);
