// Programming images into a family 5 NVRAM through the extended directory, and the extended VPD.
#include "multifunction/f5_image_prog.h"

#include <cstring>
#include <new>
#include <string_view>

#include "access/device_ids.h"
#include "frame/bytes.h"
#include "frame/text.h"
#include "multifunction/f5_identity.h"
#include "multifunction/f5_nvram.h"
#include "multifunction/f5_room.h"
#include "multifunction/family_routines.h"
#include "multifunction/fw_version.h"
#include "multifunction/image_types.h"

// Stores an image in NVRAM and lists it under its type in the extended directory, which the last
// entry of the main directory names. A request goes through common_nvm_prog_image_in_extended_dir:
// it finds the type's table row, has CheckListing test the directories, brings the image into its
// stored form, tests the room, and then runs ProgramPass for each type the request stands for. A
// pass writes image bytes first, then the directory, then main entry 15. Port fields of the
// adapter steer several steps, so Identify83620Port has to run before them. The VPD pair at the
// end uses the same lookup and programming path.
const ImageTableRow image_table[35] = {
    {"BC1", "-bc1", 0x02000000, 0xF0000000, {0x00, 0x62, 0x63, 0x31}, 0},
    {"BC2", "-bc2", 0x02000000, 0x00000000, {0x00, 0x62, 0x63, 0x32}, 0},
    {"XBL", "-xbl", 0x01000000, 0x10000000, {0x00, 0x78, 0x62, 0x6C}, 0},
    {"NCSI_CMN", "-ncsi", 0x02000000, 0x20000000, {0x6E, 0x63, 0x63, 0x6D}, 0},
    {"NCSI_ELIB", "", 0x02000000, 0x60000000, {0x6E, 0x63, 0x6C, 0x65}, 0},
    {"L2T", "-l2t", 0x03000000, 0x70000000, {0x00, 0x6C, 0x32, 0x74}, 0},
    {"L2C", "-l2c", 0x04000000, 0x80000000, {0x00, 0x6C, 0x32, 0x63}, 0},
    {"L2X", "-l2x", 0x05000000, 0x90000000, {0x00, 0x6C, 0x32, 0x78}, 0},
    {"L2U", "-l2u", 0x06000000, 0xA0000000, {0x00, 0x6C, 0x32, 0x75}, 0},
    {"IPMI", "-ipmi", 0x02000000, 0x40000000, {0x69, 0x70, 0x6D, 0x69}, 0},
    {"MODULES_PN", "-m_pn", 0x01000000, 0x30000000, {0x00, 0x72, 0x6C, 0x78}, 0},
    {"ISCSI_B", "-ib", 0x01000000, 0xD0000000, {0x00, 0x00, 0x69, 0x62}, 0},
    {"I_B_CFG", "", 0x01000000, 0xC0000000, {0x00, 0x69, 0x62, 0x63}, 0},
    {"I_B_CFG2", "", 0x01000000, 0x50000000, {0x00, 0x69, 0x62, 0x63}, 0},
    {"I_B_CPRG", "-ibpe", 0x01000000, 0xB0000000, {0x69, 0x62, 0x70, 0x65}, 0},
    {"FCOE_B", "-feb", 0x01000000, 0x20000001, {0x00, 0x66, 0x65, 0x62}, 0},
    {"FEB_CFG", "", 0x01000000, 0x10000001, {0x66, 0x65, 0x62, 0x63}, 0},
    {"FEB_CFG2", "", 0x01000000, 0x30000001, {0x66, 0x65, 0x62, 0x63}, 0},
    {"FEB_CFG3", "", 0x01000000, 0x60000001, {0x66, 0x65, 0x62, 0x63}, 0},
    {"FEB_CFG4", "", 0x01000000, 0x70000001, {0x66, 0x65, 0x62, 0x63}, 0},
    {"FEB_CPRG", "", 0x01000000, 0x40000001, {0x66, 0x62, 0x70, 0x65}, 0},
    {"NIC_PRTION", "-nicp", 0x01000000, 0x50000001, {0x6E, 0x69, 0x63, 0x70}, 0},
    {"VPD", "-vpd", 0x01000000, 0xA0000001, {0x00, 0x56, 0x50, 0x44}, 0},
    {"M3_QX", "", 0x07000000, 0xB0000001, {0x6D, 0x33, 0x71, 0x78}, 0},
    {"M3_PCIE", "", 0x08000000, 0xC0000001, {0x6D, 0x33, 0x70, 0x65}, 0},
    {"NIV", "-niv", 0x01000000, 0xD0000001, {0x0A, 0x76, 0x69, 0x6E}, 0},
    {"NIVPROFILES", "-nivprofiles", 0x01000000, 0xD0000003, {0xBB, 0x76, 0x69, 0x6E}, 0},
    {"I_B_CFG3", "", 0x01000000, 0x80000001, {0x00, 0x69, 0x62, 0x63}, 0},
    {"I_B_CFG4", "", 0x01000000, 0x90000001, {0x00, 0x69, 0x62, 0x63}, 0},
    {"MFW1", "-mfw1", 0x02000000, 0x20000003, {0x6D, 0x66, 0x77, 0x31}, 0},
    {"MFW2", "-mfw2", 0x02000000, 0x30000003, {0x6D, 0x66, 0x77, 0x32}, 0},
    {"SWIM1", "-swi1", 0x02000000, 0xE0000001, {0x49, 0x69, 0x77, 0x73}, 0},
    {"SWIM2", "-swi2", 0x02000000, 0xF0000001, {0x50, 0x69, 0x77, 0x73}, 0},
    {"SWIM3", "-swi3", 0x02000000, 0x10000003, {0x51, 0x69, 0x77, 0x73}, 0},
    {"SWIM4", "-swi4", 0x02000000, 0x40000003, {0x52, 0x69, 0x77, 0x73}, 0},
};

// Returns a pointer into the static table, so the caller neither frees it nor has to copy it;
// nullptr means the type has no row. Type 0 is a real type, that of BC2, so 0 cannot stand for "no
// type".
const ImageTableRow* FindImageRow(u32 type) {
    for (const ImageTableRow& row : image_table) {
        if (row.type == type) return &row;
    }
    return nullptr;
}

namespace {

constexpr const char* kProg = "common_nvm_prog_image_in_extended_dir";
constexpr const char* kManip = "common_nvm_perform_image_manipulation";
constexpr const char* kXbl = "common_nvm_update_xbl_hdr";
constexpr u32 kPortHwConfig = 300;  // the first word of port 0's hardware configuration
constexpr u32 kPortHwConfigStride = 400;
// Spans the main directory's entries and the four checksum bytes behind them, so one read or write
// moves both together.
constexpr u32 kMainDirSize = F5_DIR_CRC + 4 - F5_DIR_AT;
// NVRAM offset of the main directory's last entry, the one that may name the extended directory.
constexpr u32 kEntry15 = F5_DIR_AT + F5_DIR_ENTRY_SIZE * (F5_DIR_ENTRIES - 1);
constexpr u32 kBootstrapSize = 20;
// PassTypes yields at most four types, and the arrays for types and room requests are sized by
// this; a further FCoE configuration type would need it raised.
constexpr u32 kMaxPasses = 4;
constexpr u32 kLoadDefault = 0x08000010;
constexpr u16 kRomSignature = 0xAA55;
constexpr u32 kRomHeaderBytes = 0x1A;  // through the data-structure pointer at 0x18
constexpr u32 kPcirBytes = 0x16;       // through the indicator at 0x15

// Logs the text and hands the status back, so a refusal is one return statement. The text is
// passed as an argument of "%s", so a percent sign in it is not read as a format.
u32 Refuse(const char* text, u32 status) {
    LogMsg(TARVI_LOG_DEBUG, "%s", text);
    return status;
}

// Rounds up to a multiple of four: 5 becomes 8, and 8 stays 8.
u32 RoundUp4(u32 v) { return static_cast<u32>((u64{v} + 3) & ~u64{3}); }

// The directory and its checksum: written first, then the checksum.
u32 WriteExtDir(const char* fn, ADAPTER* adapter, const u8* directory, u32 place) {
    // The checksum is built in a local copy because callers pass buffers of F5_EXT_DIR_READ bytes,
    // which have no room for it, and their directory stays untouched.
    u8 dir[F5_EXT_DIR_SIZE];
    std::memcpy(dir, directory, F5_EXT_DIR_READ);
    F5StoreRegionCrc(dir, F5_EXT_DIR_READ, dir + F5_EXT_DIR_READ);
    // If this write fails, the checksum write is not tried and the caller gets the status.
    if (const u32 status = F5Write(fn, adapter, place, dir, F5_EXT_DIR_READ); status != TARVI_OK) {
        return status;
    }
    return F5Write(fn, adapter, place + F5_EXT_DIR_READ, dir + F5_EXT_DIR_READ, 4);
}

// Main entry 15 names the extended directory at place.
u32 PointEntry15(const char* fn, ADAPTER* adapter, u32 place) {
    // The whole main directory is read because its checksum covers every entry: changing the last
    // one means computing the checksum again over the others too.
    u8 dir[kMainDirSize];
    if (const u32 status = F5Read(fn, adapter, F5_DIR_AT, dir, sizeof dir); status != TARVI_OK) {
        return status;
    }
    u8* e = dir + F5_DIR_ENTRY_SIZE * (F5_DIR_ENTRIES - 1);
    // An entry is three big-endian words: load address, code and NVRAM offset. The directory is
    // not loaded anywhere by this entry, so its first word is 0.
    StoreBe32(e, 0);
    StoreBe32(e + 4, F5_EXT_DIR_CODE);
    StoreBe32(e + 8, place);
    // The checksum covers everything but its own last four bytes; entries and checksum then go
    // back in one write.
    F5StoreRegionCrc(dir, kMainDirSize - 4, dir + kMainDirSize - 4);
    return F5Write(fn, adapter, F5_DIR_AT, dir, sizeof dir);
}

// The extended directory read at offset, its checksum and its count checked.
u32 ReadExtDir(const char* fn, ADAPTER* adapter, u32 offset, u8 (&dir)[F5_EXT_DIR_SIZE]) {
    if (const u32 status = F5ReadExtDir(fn, adapter, offset, dir); status != TARVI_OK) {
        return status;
    }
    // The count comes from NVRAM and later bounds the walk over the entries, so a value above the
    // table's capacity is refused before anything uses it as an index limit.
    if (LoadBe32(dir) > F5_EXT_DIR_MAX_ENTRIES) {
        LogMsg(TARVI_LOG_DEBUG, "%s() Number of images in extended dir is invalid %lu !!\r\n", fn,
               Ul(LoadBe32(dir)));
        return TARVI_NOT_SUPPORTED_NIC;
    }
    return TARVI_OK;
}

// The types one request programs, in order: FCoE boot configuration is kept per port.
u32 PassTypes(const ADAPTER* adapter, u32 type, u32 (&types)[kMaxPasses]) {
    // Types other than IMAGE_TYPE_FEB_CFG need one pass, under the type that was asked for.
    if (type != IMAGE_TYPE_FEB_CFG) {
        types[0] = type;
        return 1;
    }
    u32 n = 0;
    // Port 1 gets FEB_CFG2 first and any other port FEB_CFG first; both copies are written in
    // either case. The order matters when a later pass fails, because the earlier one is already
    // stored.
    if (adapter->port_num == 1) {
        types[n++] = IMAGE_TYPE_FEB_CFG2;
        types[n++] = IMAGE_TYPE_FEB_CFG;
    } else {
        types[n++] = IMAGE_TYPE_FEB_CFG;
        types[n++] = IMAGE_TYPE_FEB_CFG2;
    }
    // The device id is the upper half of chip_rev_id. On that device with four ports, a request
    // from port 1 gives FEB_CFG2, FEB_CFG, FEB_CFG3, FEB_CFG4, in that order.
    if (adapter->uMaxPhyPorts == 4 && (adapter->chip_rev_id >> 16) == DEVICE_ID_F5_FOUR_PORT_FCOE) {
        types[n++] = IMAGE_TYPE_FEB_CFG3;
        types[n++] = IMAGE_TYPE_FEB_CFG4;
    }
    return n;
}

// With in_use_only, entries of length 0 are passed over. The main directory needs this because BC2
// has type 0, which an all-zero entry would match as well. For the extended directory the count
// already limits the walk, and a listed entry of length 0 still owns a slot that can be used
// again.
bool ListedIn(const u8* table, u32 count, u32 type, bool in_use_only) {
    for (u32 i = 0; i < count; ++i) {
        const F5DirEntry e = F5DirEntryAt(table, i);
        if (e.type() == type && (!in_use_only || e.length() != 0)) return true;
    }
    return false;
}

// What would refuse the programming, checked while nothing is written yet: the headers and the
// extended directory as they stand, the types of every pass, and whether the directory has a
// slot for each new one. *creating tells that the extended directory is still to be made.
u32 CheckListing(ADAPTER* adapter, std::span<const u32> types, bool* creating) {
    // A missing extended directory is not an error here, it just sets *creating. Any other lookup
    // failure ends the request.
    u32 ext_offset = 0, ext_length = 0;
    u32 status = Get83620CfgOffsetLen(adapter, F5_TYPE_EXTENDED_DIR, &ext_offset, &ext_length);
    *creating = status == TARVI_IMAGE_NOT_FOUND;
    if (status != TARVI_OK && !*creating) {
        LogMsg(TARVI_LOG_DEBUG, "%s() Get83620CfgOffsetLen() failed %lu\r\n", kProg, Ul(status));
        return status;
    }
    u8 header[F5_HEADER_SIZE];
    // One read from offset 0 brings in the header with the main directory inside it, so entry 15
    // and the listing test below look at the same snapshot.
    if (status = F5Read(kProg, adapter, 0, header, sizeof header); status != TARVI_OK) return status;
    const u8* main_dir = header + F5_DIR_AT;
    const F5DirEntry entry15 = F5DirEntryAt(main_dir, F5_DIR_ENTRIES - 1);
    // Zeroed so that, when the directory is still to be made, the count below reads 0 and every
    // type of the request counts as new.
    u8 dir[F5_EXT_DIR_SIZE] = {};
    if (*creating) {
        // Pointing entry 15 at a new directory would drop the image it names now.
        if (entry15.length() != 0) {
            return Refuse("common_nvm_prog_image_in_extended_dir() main directory entry 15 holds "
                          "another image\r\n",
                          TARVI_NO_DIR_SPACE);
        }
    } else {
        // The directory update later writes to the place entry 15 names, while the entries are
        // read from the place the lookup found. If the two differed, one directory would be read
        // and another overwritten.
        if (entry15.type() != F5_TYPE_EXTENDED_DIR || entry15.offset != ext_offset) {
            return Refuse("common_nvm_prog_image_in_extended_dir() extended dir is not the one "
                          "entry 15 names\r\n",
                          TARVI_EEPROM_CORRUPTED);
        }
        if (status = ReadExtDir(kProg, adapter, ext_offset, dir); status != TARVI_OK) return status;
    }
    const u32 count = LoadBe32(dir);
    u32 added = 0;
    for (u32 t : types) {
        // The lookup takes the main directory's entry first: a copy in the extended directory
        // would never be found.
        if (ListedIn(main_dir, F5_DIR_ENTRIES, t, true)) {
            LogMsg(TARVI_LOG_DEBUG,
                   "common_nvm_prog_image_in_extended_dir() type 0x%08lX is listed in the main "
                   "directory\r\n",
                   Ul(t));
            return TARVI_DIR_ENTRY_EXISTS;
        }
        // A type that is already listed takes its old slot again, so it adds nothing to the count.
        if (!ListedIn(dir + F5_EXT_DIR_ENTRIES_AT, count, t, false)) ++added;
    }
    // The passes are judged together. With one slot left and two new types, the request is refused
    // here instead of storing the first copy and failing on the second.
    if (count + added > F5_EXT_DIR_MAX_ENTRIES) {
        return Refuse("common_nvm_prog_image_in_extended_dir() no free entry in extended dir\r\n",
                      TARVI_NO_DIR_SPACE);
    }
    return TARVI_OK;
}

// A new, empty extended directory, listed in main entry 15; work stays all zero.
u32 CreateExtDir(ADAPTER* adapter, u8* work) {
    // Entry 15 is read again just before it is replaced; a nonzero length means it names an image
    // that the new directory would make unreachable.
    u8 entry[F5_DIR_ENTRY_SIZE];
    if (const u32 status = F5Read(kProg, adapter, kEntry15, entry, sizeof entry); status != TARVI_OK) {
        return status;
    }
    if (F5DirEntryAt(entry, 0).length() != 0) {
        return Refuse("common_nvm_prog_image_in_extended_dir() main directory entry 15 holds "
                      "another image\r\n",
                      TARVI_NO_DIR_SPACE);
    }
    u32 place = 0;
    // Room is sought for the directory without its checksum, F5_EXT_DIR_READ bytes, under the
    // directory's own type. The still empty work buffer is passed as the directory.
    if (const u32 status = common_nvm_find_room(adapter, F5_TYPE_EXTENDED_DIR, F5_EXT_DIR_READ,
                                                work, &place);
        status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "%s() common_nvm_find_room() failed %lu\r\n", kProg, Ul(status));
        return status;
    }
    // The directory goes to NVRAM before entry 15 points to it; in the reverse order a failed
    // write would leave entry 15 naming a place without a valid directory.
    if (const u32 status = WriteExtDir(kProg, adapter, work, place); status != TARVI_OK) {
        return status;
    }
    return PointEntry15(kProg, adapter, place);
}

// The bootstrap names the management firmware just written as the boot code.
u32 RepointBootstrap(ADAPTER* adapter, u32 load, u32 size, u32 offset) {
    // The block is read first because its leading word is kept and is covered by the checksum
    // together with the new values.
    u8 b[kBootstrapSize];
    if (const u32 status = F5Read(kProg, adapter, 0, b, sizeof b); status != TARVI_OK) return status;
    StoreBe32(b + 4, load);
    // The boot length is held in 32-bit words, so an image of 4096 bytes is stored as 1024; the
    // log line turns it back into bytes.
    StoreBe32(b + F5_BOOTSTRAP_BOOT_LENGTH, size / 4);
    // The bootstrap takes a translated flash address here, while the directory entry for the same
    // image keeps the plain NVRAM offset.
    StoreBe32(b + F5_BOOTSTRAP_BOOT_START, common_nvm_xlate_flash_phy_addr(adapter, offset));
    F5StoreRegionCrc(b, F5_BOOTSTRAP_CRC, b + F5_BOOTSTRAP_CRC);
    if (const u32 status = F5Write(kProg, adapter, 0, b, sizeof b); status != TARVI_OK) return status;
    LogMsg(TARVI_LOG_DEBUG,
           "common_nvm_prog_image_in_extended_dir() update bootstrap: start=0x%08lX; "
           "byte_cnt=%lu; crc=0x%08lX\r\n",
           Ul(LoadBe32(b + F5_BOOTSTRAP_BOOT_START)), Ul(size / 4 * 4),
           Ul(LoadLe32(b + F5_BOOTSTRAP_CRC)));
    return TARVI_OK;
}

// One copy of the image under type.
u32 ProgramPass(ADAPTER* adapter, const ImageTableRow& row, u32 type, const u8* bytes, u32 size,
                u32 caller_size, u32 load, const char* version) {
    // The size logged is the one the caller gave, which differs from the stored size when a
    // sectioned image was unpacked.
    LogMsg(TARVI_LOG_DEBUG, "Programming image with type 0x%08lX, size 0x%08lX\r\n", Ul(type),
           Ul(caller_size));
    // Holds the directory without its checksum. Its zeros are the empty directory that
    // CreateExtDir writes, and the pass goes on with them afterwards.
    u8 work[F5_EXT_DIR_READ] = {};
    u32 ext_offset = 0, ext_length = 0;
    // Looked up again in every pass: the first pass may have made the directory, and each pass
    // rewrites its contents, so nothing is carried over from the one before.
    const u32 found = Get83620CfgOffsetLen(adapter, F5_TYPE_EXTENDED_DIR, &ext_offset, &ext_length);
    if (found == TARVI_IMAGE_NOT_FOUND) {
        if (const u32 status = CreateExtDir(adapter, work); status != TARVI_OK) return status;
    } else if (found != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "%s() Get83620CfgOffsetLen() failed %lu\r\n", kProg, Ul(found));
        return found;
    } else {
        u8 dir[F5_EXT_DIR_SIZE];
        if (const u32 status = ReadExtDir(kProg, adapter, ext_offset, dir); status != TARVI_OK) {
            return status;
        }
        // Drops the checksum, which WriteExtDir computes again from the changed contents.
        std::memcpy(work, dir, sizeof work);
    }
    u32 index = 0, replaced = 0;
    // Also fetches the length of the image being replaced, which the update takes off the
    // directory's total. A type not yet listed replaces 0 bytes.
    const bool exists = common_nvm_nvm_find_extended_dir_entry(type, work, &index, nullptr,
                                                               nullptr, &replaced, nullptr) ==
                        TARVI_OK;
    if (exists) {
        LogMsg(TARVI_LOG_DEBUG, "%s() Programming %s image: ver is %s\r\n", kProg, row.name,
               version);
    } else {
        replaced = 0;
        LogMsg(TARVI_LOG_DEBUG, "%s() Upgrading %s image: first time image, ver is %s\r\n", kProg,
               row.name, version);
    }
    u32 offset = 0;
    if (const u32 status = common_nvm_find_room(adapter, type, size, work, &offset);
        status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "%s() common_nvm_find_room() failed %lu\r\n", kProg, Ul(status));
        return status;
    }
    // The image is written before any directory change, so a failed write returns with the entries
    // in NVRAM as they were.
    if (const u32 status = F5Write(kProg, adapter, offset, bytes, size); status != TARVI_OK) {
        return status;
    }
    // MFW1 is also what the bootstrap starts, so its load address, length and place have to follow
    // the new copy. For the other types the directory entry is enough.
    if (type == IMAGE_TYPE_MFW1) {
        if (const u32 status = RepointBootstrap(adapter, load, size, offset); status != TARVI_OK) {
            return status;
        }
    }
    // A new type must be counted before the update, which puts it in slot count - 1 and refuses a
    // count of 0. With two images listed, the count becomes 3 and the new entry lands in slot 2;
    // without this step it would overwrite the second image's entry.
    if (!exists) StoreBe32(work + F5_EXT_DIR_COUNT, LoadBe32(work + F5_EXT_DIR_COUNT) + 1);
    const u32 status = common_nvm_nvm_update_extended_dir_image(adapter, work, type, size, offset,
                                                                load, replaced,
                                                                row.processor_class);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "%s() common_nvm_nvm_update_extended_dir_image() return %lu\r\n",
               kProg, Ul(status));
    }
    return status;
}

}  // namespace

// Tests the listing, the unpacked image, its length and the room for all passes before the first
// write. Once writing has begun, the first failing pass ends the request, and copies stored by
// earlier passes stay in place. A type without a table row is refused before the adapter is
// touched.
u32 common_nvm_prog_image_in_extended_dir(ADAPTER* adapter, const u8* image, u32 size, u32 type) {
    const ImageTableRow* row = FindImageRow(type);
    if (row == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "%s() unsupported image type 0x%08lX\r\n", kProg, Ul(type));
        return TARVI_NOT_SUPPORTED_NIC;
    }
    // Has to come before PassTypes, which reads port_num and uMaxPhyPorts, and before the boot ROM
    // check, which uses port_num to find the port's ids.
    if (const u32 status = Identify83620Port(adapter); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "%s() Identify83620Port() failed(%lu)\r\n", kProg, Ul(status));
        return status;
    }
    if (image == nullptr || size == 0) {
        return Refuse("common_nvm_prog_image_in_extended_dir() no image bytes\r\n",
                      TARVI_INVALID_PARAMETER);
    }
    u32 types[kMaxPasses] = {};
    const u32 passes = PassTypes(adapter, type, types);
    const std::span<const u32> pass_types(types, passes);
    bool creating = false;
    // Runs on the full list of types, so a conflict of the last pass is found before the first one
    // writes.
    if (const u32 status = CheckListing(adapter, pass_types, &creating); status != TARVI_OK) {
        return status;
    }
    // The stored form, its load address and its version text are the same for every pass.
    std::unique_ptr<u8[]> unpacked;
    u32 load = 0;
    // Goes in as the caller's length and comes back as the length to store, which is larger or
    // smaller once sections have been laid out.
    u32 stored = size;
    if (const u32 status = common_nvm_perform_image_manipulation(adapter, image, &unpacked, type,
                                                                 row->processor_class, &load,
                                                                 &stored);
        status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "%s() common_nvm_perform_image_manipulation() return %lu\r\n",
               kProg, Ul(status));
        return status;
    }
    // unpacked stays empty for an image without sections; the caller's bytes are then written
    // directly, so they must stay valid until the last pass ends.
    const u8* bytes = unpacked != nullptr ? unpacked.get() : image;
    // The entry keeps the length rounded up to four, so the rounded value is the one that must
    // fit. Length 0 is refused because entries of length 0 count as unused.
    if (RoundUp4(stored) > F5_DIR_LENGTH_MASK || stored == 0) {
        LogMsg(TARVI_LOG_DEBUG, "%s() image of %lu bytes does not fit a directory entry\r\n",
               kProg, Ul(stored));
        return TARVI_INVALID_PARAMETER;
    }
    // Used in ProgramPass's log lines only, yet a failure to get the version text still refuses
    // the image before anything is written.
    char version[64] = "N/A";
    if (const u32 status = common_nvm_fw_ver_string(adapter, 0, type, version, nullptr, bytes,
                                                    stored);
        status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "%s() common_nvm_fw_ver_string() return %lu\r\n", kProg,
               Ul(status));
        return status;
    }
    RoomRequest requests[kMaxPasses];
    // The sum is made in 64 bits so that a large stored length cannot wrap to a small request.
    for (u32 i = 0; i < passes; ++i) requests[i] = {types[i], u64{stored} + 4};
    // Room is tested for all copies at once, plus the directory and its checksum when it is still
    // to be made: each copy alone might fit while the four together do not.
    if (const u32 status = F5EnoughRoomFor(adapter, {requests, passes},
                                           creating ? F5_EXT_DIR_SIZE : 0);
        status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "common_nvm_find_room() enough_room() failed %lu\r\n", Ul(status));
        LogMsg(TARVI_LOG_DEBUG, "%s() common_nvm_find_room() failed %lu\r\n", kProg, Ul(status));
        return status;
    }
    for (u32 t : pass_types) {
        if (const u32 status = ProgramPass(adapter, *row, t, bytes, stored, size, load, version);
            status != TARVI_OK) {
            return status;
        }
    }
    return TARVI_OK;
}

// Copies one section to its distance from the base: with base 0x08000000 and load address
// 0x08000400 it goes to flat + 0x400. Nothing is checked here, so the caller must have tested both
// ranges and that the load address is not below the base.
void common_nvm_copy_image_section(const NvmSection& section, const u8* image, u8* flat,
                                   u32 base) {
    if (section.length == 0) return;
    std::memcpy(flat + (section.load_address - base), image + section.source, section.length);
}

// Turns a sectioned image into one flat block and derives the load address; an image without
// sections keeps its bytes and *unpacked is not touched. *size is the input length on entry and
// the stored length on return. For XBL the result is also compared with the port's ids in NVRAM,
// so port_num must be set by then.
u32 common_nvm_perform_image_manipulation(ADAPTER* adapter, const u8* image,
                                          std::unique_ptr<u8[]>* unpacked, u32 type,
                                          u32 processor_class, u32* load_address, u32* size) {
    const u32 length = *size;
    const u8* current = image;
    // The length test comes first, since an image shorter than four bytes has no magic to read.
    if (length >= 4 && LoadLe32(image) == NVM_MULTI_SECTION_MAGIC) {
        if (length < NVM_MULTI_SECTION_HEADER) {
            return Refuse("common_nvm_perform_image_manipulation() section table outside the "
                          "image\r\n",
                          TARVI_PHY_ACCESS_FAILED);
        }
        NvmSection s[NVM_MULTI_SECTION_COUNT];
        // Section records are 12 bytes each, starting at offset 16: record 0 at 16, record 1 at
        // 28, record 2 at 40.
        for (u32 i = 0; i < NVM_MULTI_SECTION_COUNT; ++i) {
            const u8* d = image + 16 + 12 * i;
            s[i] = {LoadLe32(d), LoadLe32(d + 4), LoadLe32(d + 8)};
        }
        // The header word at offset 4 tells whether the last record is copied; its address and
        // length count towards the size in either case.
        const bool sixth = LoadLe32(image + 4) != 0;
        // The first section's load address becomes the start of the flat block and the image's
        // load address; sections below it are left out.
        const u32 base = s[0].load_address;
        // The first section with the highest address gives the size, the sixth included.
        u32 highest = 0, highest_length = 0;
        for (const NvmSection& d : s) {
            if (d.load_address > highest) {
                highest = d.load_address;
                highest_length = d.length;
            }
        }
        // The block ends where the highest section ends: base 0x08000000 and a highest section at
        // 0x08003000 of 0x1000 bytes give 0x4000. The sum is 64 bits wide so it cannot wrap.
        const u64 total = u64{highest} - base + highest_length;
        // Section addresses that are all 0 leave a total of 0 and are refused. The NVRAM size as
        // upper limit also bounds the allocation below.
        if (highest < base || total == 0 || total > adapter->eedump_len) {
            return Refuse("common_nvm_perform_image_manipulation() sections do not make an image "
                          "that fits the NVRAM\r\n",
                          TARVI_PHY_ACCESS_FAILED);
        }
        // All sections are tested before memory is taken. The skip condition must stay the same as
        // in the copying loop below, or a section could be copied without its ranges having been
        // tested.
        for (u32 i = 0; i < NVM_MULTI_SECTION_COUNT; ++i) {
            const NvmSection& d = s[i];
            if ((i == NVM_MULTI_SECTION_COUNT - 1 && !sixth) || d.load_address < base ||
                d.source == 0) {
                continue;
            }
            // Two ranges matter: the section's source within the caller's image, and its place
            // within the flat block of total + 4 bytes.
            if (!RangeInside(length, d.source, d.length) ||
                !RangeInside(total + 4, u64{d.load_address} - base, d.length)) {
                return Refuse("common_nvm_perform_image_manipulation() section outside the image "
                              "or its place\r\n",
                              TARVI_PHY_ACCESS_FAILED);
            }
        }
        // The trailing parentheses zero the block, so gaps between sections are stored as zeros.
        // The four extra bytes are not part of the length that is returned.
        std::unique_ptr<u8[]> flat(new (std::nothrow) u8[total + 4]());
        if (flat == nullptr) {
            return Refuse("common_nvm_perform_image_manipulation() calloc() failed\r\n",
                          TARVI_MEMALLOC);
        }
        for (u32 i = 0; i < NVM_MULTI_SECTION_COUNT; ++i) {
            const NvmSection& d = s[i];
            if ((i == NVM_MULTI_SECTION_COUNT - 1 && !sixth) || d.load_address < base ||
                d.source == 0) {
                continue;
            }
            common_nvm_copy_image_section(d, image, flat.get(), base);
        }
        *load_address = base;
        *size = static_cast<u32>(total);
        // Taken before the move below, which leaves flat empty; the boot ROM check further down
        // reads through this pointer.
        current = flat.get();
        *unpacked = std::move(flat);
    } else {
        // Without sections the load address follows from the processor class of the type's table
        // row: L2T has class 0x03000000 and gets 0x1C0000, L2C has 0x04000000 and gets 0x240000.
        // Classes not named here share the default.
        switch (processor_class) {
            case 0x03000000: *load_address = 0x1C0000; break;
            case 0x04000000: *load_address = 0x240000; break;
            case 0x05000000: *load_address = 0x2C0000; break;
            case 0x06000000: *load_address = 0x340000; break;
            default: *load_address = kLoadDefault; break;
        }
    }
    // These types carry load address 0 in their entry, whichever branch above set it.
    if (type == IMAGE_TYPE_MODULES_PN || type == IMAGE_TYPE_M3_QX || type == IMAGE_TYPE_M3_PCIE) {
        *load_address = 0;
    }
    if (type != IMAGE_TYPE_XBL) return TARVI_OK;
    *load_address = 0;
    // Each port's hardware configuration lies 400 bytes after the previous one: port 0 reads its
    // ids at 300, port 1 at 700.
    const u32 at = kPortHwConfig + kPortHwConfigStride * adapter->port_num;
    u8 ids[4];
    if (const u32 status = F5Read(kManip, adapter, at, ids, sizeof ids); status != TARVI_OK) {
        return status;
    }
    // The device id is in the lower half of the word and the vendor id in the upper: bytes 01 02
    // 03 04 give device 0x0201 and vendor 0x0403. The check runs on the flat block when there is
    // one.
    if (common_nvm_update_xbl_hdr(current, *size, LoadLe16(ids + 2), LoadLe16(ids)) != TARVI_OK) {
        return Refuse("common_nvm_perform_image_manipulation() Not a valid Fluxline II XBL image\r\n",
                      TARVI_PHY_ACCESS_FAILED);
    }
    return TARVI_OK;
}

// Walks the chain of PCI expansion ROM images and compares each one's ids with those given; the
// image itself is only read. It succeeds at the image marked as last, and one mismatch anywhere
// before that refuses the whole chain.
u32 common_nvm_update_xbl_hdr(const u8* image, u32 size, u16 vendor, u16 device) {
    // The position is 64 bits wide, so adding pointers and lengths from the image cannot wrap past
    // the range checks.
    for (u64 o = 0;;) {
        if (!RangeInside(size, o, kRomHeaderBytes)) {
            return Refuse("common_nvm_update_xbl_hdr() ROM header outside the image\r\n",
                          TARVI_PHY_ACCESS_FAILED);
        }
        if (LoadLe16(image + o) != kRomSignature) {
            return Refuse("common_nvm_update_xbl_hdr() Invalid Expansion ROM (incorrect header "
                          "signature)\r\n",
                          TARVI_PHY_ACCESS_FAILED);
        }
        // This pointer counts from the start of the current ROM image, not of the whole file,
        // hence the o added to it below.
        const u16 pointer = LoadLe16(image + o + 0x18);
        if (pointer == 0) {
            return Refuse("common_nvm_update_xbl_hdr() Invalid ROM hdr exists, but no ROM image\r\n",
                          TARVI_PHY_ACCESS_FAILED);
        }
        const u64 pcir = o + pointer;
        // The pointer comes from the image, so the data structure is tested through its indicator
        // byte before any field is read.
        if (!RangeInside(size, pcir, kPcirBytes)) {
            return Refuse("common_nvm_update_xbl_hdr() PCI data structure outside the image\r\n",
                          TARVI_PHY_ACCESS_FAILED);
        }
        const u16 vid = LoadLe16(image + pcir + 4);
        const u16 did = LoadLe16(image + pcir + 6);
        // First the ids must belong to a known boot agent; the next test then asks for exactly the
        // ids stored for this port.
        if (vid != TARVI_VENDOR_ID || !DeviceIdIn(DEVICE_IDS_F5_BOOT_AGENT, did)) {
            LogMsg(TARVI_LOG_DEBUG, "%s() Unknown image with DID 0x%04X & VID 0x%04X\r\n", kXbl,
                   did, vid);
            return TARVI_PHY_ACCESS_FAILED;
        }
        if (vid != vendor || did != device) {
            LogMsg(TARVI_LOG_DEBUG,
                   "%s() Updating PCI ROM header with Vendor ID = 0x%04x Device ID = 0x%04x\r\n",
                   kXbl, vid, did);
            return TARVI_PHY_ACCESS_FAILED;
        }
        // Bit 7 of the indicator marks the last image of the chain, the one way to success.
        if ((image[pcir + 0x15] & 0x80) != 0) return TARVI_OK;
        // The length is counted in blocks of 512 bytes: 0x80 moves on by 65536. A position past
        // the end is caught by the header range check of the next round.
        const u64 next = o + u64{LoadLe16(image + pcir + 0x10)} * 512;
        // A length of 0 would bring the walk back to the same image without end.
        if (next <= o) {
            return Refuse("common_nvm_update_xbl_hdr() ROM image of length 0 before the last\r\n",
                          TARVI_PHY_ACCESS_FAILED);
        }
        o = next;
    }
}

// Finds the first entry of the type and fills whichever outputs are not null. When nothing
// matches, *index is all ones and the other outputs keep their values, which is why ProgramPass
// can start its replaced length at 0. An entry of length 0 matches too.
u32 common_nvm_nvm_find_extended_dir_entry(u32 type, const u8* directory, u32* index, u32* offset,
                                           u32* load, u32* length, u32* processor_class) {
    if (index != nullptr) *index = 0xFFFFFFFF;
    if (directory == nullptr) {
        return Refuse("common_nvm_nvm_find_extended_dir_entry() extended dir pointer does not "
                      "exist!\r\n",
                      TARVI_INVALID_PARAMETER);
    }
    const u32 count = F5ExtDirCount(directory);
    for (u32 i = 0; i < count; ++i) {
        const F5DirEntry e = F5DirEntryAt(directory + F5_EXT_DIR_ENTRIES_AT, i);
        if (e.type() != type) continue;
        if (index != nullptr) *index = i;
        if (offset != nullptr) *offset = e.offset;
        if (load != nullptr) *load = e.load_address;
        if (length != nullptr) *length = e.length();
        // The class sits in bits 27-24 of the code, beside type and length.
        if (processor_class != nullptr) *processor_class = e.code & 0x0F000000;
        return TARVI_OK;
    }
    return TARVI_DIR_TYPE_NOT_FOUND;
}

// Changes the caller's directory in memory, then writes it out with a fresh checksum and points
// main entry 15 to it. The caller must have written the image and, for a new type, already raised
// the count. A failure after the entry is set leaves the change in the caller's buffer.
u32 common_nvm_nvm_update_extended_dir_image(ADAPTER* adapter, u8* directory, u32 type, u32 size,
                                             u32 offset, u32 load, u32 replaced_length,
                                             u32 processor_class) {
    constexpr const char* fn = "common_nvm_nvm_update_extended_dir_image";
    if (directory == nullptr) {
        return Refuse("common_nvm_nvm_update_extended_dir_image() Invalid extended directory "
                      "struct pointer\r\n",
                      TARVI_INVALID_PARAMETER);
    }
    // Zero is refused because a new type takes slot count - 1, which would wrap.
    const u32 count = F5ExtDirCount(directory);
    if (count == 0) {
        return Refuse("common_nvm_nvm_update_extended_dir_image() Can't update extended dir. "
                      "Number of images < 1\r\n",
                      TARVI_INVALID_PARAMETER);
    }
    const u32 rounded = RoundUp4(size);
    const u32 at = RoundUp4(offset);
    // The total drops the old copy and adds the new: 0x5000 with 0x1000 replaced and a new size of
    // 0x1801, rounded to 0x1804, gives 0x5804.
    StoreBe32(directory + F5_EXT_DIR_TOTAL,
              LoadBe32(directory + F5_EXT_DIR_TOTAL) - replaced_length + rounded);
    u32 slot = 0;
    if (common_nvm_nvm_find_extended_dir_entry(type, directory, &slot, nullptr, nullptr, nullptr,
                                               nullptr) != TARVI_OK) {
        // An unlisted type takes the last counted slot, which the caller opened by raising the
        // count.
        slot = count - 1;
    }
    u8* e = directory + F5_EXT_DIR_ENTRIES_AT + F5_DIR_ENTRY_SIZE * slot;
    StoreBe32(e, load);
    // Type, length and class share one word. Types use the two lowest bits, which a length rounded
    // to four leaves clear: VPD with 0x1FE bytes and class 0x01000000 gives 0xA1000201.
    StoreBe32(e + 4, type | (rounded & F5_DIR_LENGTH_MASK) | (processor_class & 0x0F000000));
    StoreBe32(e + 8, at);

    u8 raw[F5_DIR_ENTRY_SIZE];
    // Entry 15 decides where the directory is written: in place when it already names one,
    // otherwise wherever room is found.
    if (const u32 status = V83620ReadEeprom(adapter, kEntry15, raw, sizeof raw); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG,
               "common_nvm_nvm_update_extended_dir_image()V 83620ReadEeprom() return %lu, offset "
               "0x%08lX\r\n",
               Ul(status), Ul(kEntry15));
        return status;
    }
    const F5DirEntry entry15 = F5DirEntryAt(raw, 0);
    u32 place = entry15.offset;
    if (entry15.type() != F5_TYPE_EXTENDED_DIR) {
        // A nonzero length under another type means the entry is taken, and pointing it at the
        // directory would lose that image.
        if (entry15.length() != 0) {
            return Refuse("common_nvm_nvm_update_extended_dir_image() main directory entry 15 "
                          "holds another image\r\n",
                          TARVI_NO_DIR_SPACE);
        }
        if (const u32 status = common_nvm_find_room(adapter, F5_TYPE_EXTENDED_DIR, F5_EXT_DIR_READ,
                                                    directory, &place);
            status != TARVI_OK) {
            LogMsg(TARVI_LOG_DEBUG, "%s() common_nvm_find_room() failed %lu\r\n", fn, Ul(status));
            return status;
        }
    }
    // Directory before pointer, as in CreateExtDir, so that entry 15 is changed only after the
    // directory and its checksum have been written.
    if (const u32 status = WriteExtDir(fn, adapter, directory, place); status != TARVI_OK) {
        return status;
    }
    return PointEntry15(fn, adapter, place);
}

// Reads the extended VPD. With a null buffer it just reports the length needed, so a caller can
// ask first, allocate, and call again. *length is the buffer's capacity on entry and the bytes
// read on success; a failed lookup sets it to 0, while a short buffer or a failed read leaves it
// unchanged.
u32 Get83620ExtVpd(ADAPTER* adapter, u8* buffer, u32* length) {
    if (length == nullptr) return TARVI_INVALID_PARAMETER;
    u32 offset = 0, image_length = 0;
    if (const u32 status = Get83620CfgOffsetLen(adapter, IMAGE_TYPE_VPD, &offset, &image_length);
        status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "Get83620ExtVpd() Get83620CfgOffsetLen() failed %lu\r\n",
               Ul(status));
        *length = 0;
        return status;
    }
    if (buffer == nullptr) {
        *length = image_length;
        return TARVI_OK;
    }
    if (*length < image_length) {
        LogMsg(TARVI_LOG_DEBUG, "Get83620ExtVpd() buffer length %lu, extended VPD length %lu\r\n",
               Ul(*length), Ul(image_length));
        return TARVI_BUFSHORT;
    }
    // Read aside first: the caller's buffer changes only on success.
    std::unique_ptr<u8[]> read(new (std::nothrow) u8[image_length == 0 ? 1 : image_length]);
    // An empty image still allocates one byte, so null here means that memory ran out.
    if (read == nullptr) return TARVI_MEMALLOC;
    if (const u32 status = V83620ReadEeprom(adapter, offset, read.get(), image_length);
        status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "Get83620ExtVpd() V83620ReadEeprom() return %lu, offset 0x%08lX\r\n",
               Ul(status), Ul(offset));
        return status;
    }
    if (image_length != 0) std::memcpy(buffer, read.get(), image_length);
    *length = image_length;
    return TARVI_OK;
}

// Replaces an extended VPD that already exists: when the lookup finds none, its status is returned
// and nothing is written. The offset and length found are not used further, since programming
// finds room by itself, so the new VPD may differ in length from the old. A VPD listed in the main
// directory passes this lookup but is refused by CheckListing.
u32 Set83620ExtVpd(ADAPTER* adapter, const u8* buffer, u32 length) {
    if (buffer == nullptr) return TARVI_INVALID_PARAMETER;
    u32 offset = 0, image_length = 0;
    if (const u32 status = Get83620CfgOffsetLen(adapter, IMAGE_TYPE_VPD, &offset, &image_length);
        status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "Set83620ExtVpd() Get83620CfgOffsetLen() failed %lu\r\n",
               Ul(status));
        return status;
    }
    const u32 status = common_nvm_prog_image_in_extended_dir(adapter, buffer, length, IMAGE_TYPE_VPD);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "Set83620ExtVpd() common_nvm_prog_image_in_extended_dir() return %lu\r\n",
               Ul(status));
    }
    return status;
}
