// Room for an image in a family 5 NVRAM: the estimate, the check of the listing, and the search
// that slides the images in the way down.
#include "multifunction/f5_room.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "frame/bytes.h"
#include "multifunction/f5_identity.h"
#include "multifunction/f5_nvram.h"
#include "multifunction/fw_version.h"
#include "multifunction/image_types.h"

namespace {

// Finds a free stretch for a new image and, where no gap is wide enough, packs the listed images
// towards the start of the image area. common_nvm_find_room estimates the total, checks the
// listing, and then runs a cursor upwards: a scan finds the lowest block at or above it, and the
// gap before that block is either taken or closed by moving the block down. The tables in the
// NVRAM are the state that counts, so they are read again for each step and re-pointed after each
// move. The estimate and the listing check must precede the moves, which rely on blocks that do
// not overlap. The new image itself is not written here.
constexpr u32 kConfigArea = 2024;  // counted so on every chip
constexpr u32 kBootstrapSize = 20;
constexpr u32 kMainDirSize = F5_DIR_CRC + 4 - F5_DIR_AT;  // 236, its checksum last
// Byte 20 + 12 * 15 = 200, the one slot from which the search follows the extended directory.
constexpr u32 kEntry15 = F5_DIR_AT + F5_DIR_ENTRY_SIZE * (F5_DIR_ENTRIES - 1);
// Extended-directory types whose lengths are summed and taken off the estimate when MFW1 is
// requested.
constexpr u32 kSwimTypes[] = {0xE0000001, 0xF0000001, 0x10000003, 0x40000003};

// The type alone is not enough: an entry of length 0 is unused and its offset must not be
// followed.
bool IsExtDirEntry(const F5DirEntry& e) {
    return e.type() == F5_TYPE_EXTENDED_DIR && e.length() != 0;
}

bool Requested(std::span<const RoomRequest> requests, u32 type) {
    return std::any_of(requests.begin(), requests.end(),
                       [type](const RoomRequest& r) { return r.type == type; });
}

}  // namespace

u32 F5ImageAreaStart(const ADAPTER* adapter) {
    // From M2 on the image area starts at 3112, directly after the second path's last checksum.
    return IsM1x(adapter) ? F5_IMAGE_AREA_M1X : F5_IMAGE_AREA_M2;
}

// Adds up the fixed area, the new images, the boot code, the main images and the extended
// directory with its total, then takes off what the requests replace. It compares sums only;
// whether the space can be made contiguous is for the search to find out.
u32 F5EnoughRoomFor(ADAPTER* adapter, std::span<const RoomRequest> requests, u64 extra) {
    constexpr const char* fn = "enough_room";
    // Summed in 64 bits: every length here comes from the NVRAM.
    u64 required = kConfigArea + extra;
    for (const RoomRequest& r : requests) required += r.need;
    u8 word[4];
    if (const u32 status = F5Read(fn, adapter, F5_BOOTSTRAP_BOOT_LENGTH, word, sizeof word);
        status != TARVI_OK) {
        return status;
    }
    // The boot code stays listed whatever is placed, so it is always counted.
    const u64 boot_code = u64{LoadBe32(word)} * 4;
    // The bootstrap counts the boot code in 32-bit words, so 0x800 stands for 8192 bytes. It is
    // widened before the multiplication, which therefore cannot wrap.
    required += boot_code;
    u64 bc2 = 0, ncsi = 0, mfw2 = 0, swim = 0;
    for (u32 i = 0; i < F5_DIR_ENTRIES; ++i) {
        // Reads just the code word, which is at byte 4 of an entry: byte 24 for entry 0. Type and
        // length are all that the estimate needs.
        const u32 at = F5_DIR_AT + F5_DIR_ENTRY_SIZE * i + 4;
        if (const u32 status = F5Read(fn, adapter, at, word, sizeof word); status != TARVI_OK) {
            return status;
        }
        const u32 code = LoadBe32(word);
        const u32 t = code & F5_DIR_TYPE_MASK;
        const u32 len = code & F5_DIR_LENGTH_MASK;
        if (code != 0) {
            if (t == IMAGE_TYPE_BC2) bc2 = len;
            if (t == IMAGE_TYPE_NCSI_CMN || t == IMAGE_TYPE_NCSI_ELIB) ncsi += len;
        }
        if (i != F5_DIR_ENTRIES - 1 || t != F5_TYPE_EXTENDED_DIR) {
            // A main-directory image of a requested type stays listed: it is occupied too.
            required += len;
            continue;
        }
        required += len;
        u32 offset = 0, length = 0;
        // Besides the offset, this lookup brings the magic and checksum checks that the
        // single-word reads above do without. Whatever its failure code is, the caller gets
        // TARVI_IMAGE_NOT_FOUND.
        if (Get83620CfgOffsetLen(adapter, F5_TYPE_EXTENDED_DIR, &offset, &length) != TARVI_OK) {
            LogMsg(TARVI_LOG_DEBUG, "enough_room() Failed to parse extended dir image\r\n");
            return TARVI_IMAGE_NOT_FOUND;
        }
        u8 dir[F5_EXT_DIR_SIZE];
        if (const u32 status = F5ReadExtDir(fn, adapter, offset, dir); status != TARVI_OK) {
            return status;
        }
        // The directory's own length was added above; this word adds the images it lists. The loop
        // below then takes some of them off again.
        required += LoadBe32(dir + F5_EXT_DIR_TOTAL);
        const u32 count = F5ExtDirCount(dir);
        for (u32 j = 0; j < count; ++j) {
            const F5DirEntry e = F5DirEntryAt(dir + F5_EXT_DIR_ENTRIES_AT, j);
            const u32 et = e.type();
            const u64 el = e.length();
            // MFW1 is left out here because it can be the same bytes as the boot code. A request
            // for it is settled after the loop, where the boot code's length is taken off instead.
            if (et == IMAGE_TYPE_MFW1) continue;
            if (et == IMAGE_TYPE_MFW2) mfw2 = el;
            if (std::find(std::begin(kSwimTypes), std::end(kSwimTypes), et) != std::end(kSwimTypes)) {
                swim += el;
            }
            // The old copy of a requested type gives up its space: 900000 required with an old
            // copy of 100000 leaves 800000. The comparison keeps the unsigned sum from wrapping
            // below zero when the listed lengths do not add up.
            if (Requested(requests, et) && required > el) required -= el;
        }
    }
    // An MFW1 request is credited with two groups of images beyond its own type. Each group comes
    // off as a whole, or not at all if the sum is not larger than it.
    if (Requested(requests, IMAGE_TYPE_MFW1)) {
        if (required > boot_code + bc2 + ncsi) required -= boot_code + bc2 + ncsi;
        if (required > mfw2 + swim) required -= mfw2 + swim;
    }
    LogMsg(TARVI_LOG_DEBUG, "enough_room() required 0x%08lX, available 0x%08lX\r\n",
           static_cast<unsigned long>(required), Ul(adapter->eedump_len));
    // A sum equal to the NVRAM size still fits.
    return required > adapter->eedump_len ? TARVI_NO_NVRAM_SPACE : TARVI_OK;
}

// Takes size as given, whereas common_nvm_find_room adds four bytes to its need. Near the limit
// the two can therefore answer differently for the same image.
u32 enough_room(ADAPTER* adapter, u32 type, u32 size) {
    const RoomRequest request{type, size};
    return F5EnoughRoomFor(adapter, {&request, 1}, 0);
}

namespace {

constexpr const char* kFn = "common_nvm_find_room";

// A unit of the image area that may be moved, and what re-points it.
struct Block {
    // The order of the values matters: CheckListing sorts blocks with equal starts by kind, which
    // puts the boot code before its extended twin. kNone means that a scan found no block.
    enum Kind : u8 { kNone, kBootCode, kMain, kExt } kind = kNone;
    u32 index = 0;  // of the main or extended entry
    u32 type = 0;
    // Start and length are 64 bits wide so that the end of a block built from two 32-bit NVRAM
    // words cannot wrap and pass for a small one.
    u64 start = 0;
    u64 length = 0;
};

// The boot code and the extended MFW1 entry that names it are one image.
bool Twins(const Block& a, const Block& b) {
    // Works in either order of the arguments. Lengths are not compared, so twins may differ in
    // length and callers have to use the longer one.
    return a.start == b.start &&
           ((a.kind == Block::kBootCode && b.kind == Block::kExt && b.type == IMAGE_TYPE_MFW1) ||
            (b.kind == Block::kBootCode && a.kind == Block::kExt && a.type == IMAGE_TYPE_MFW1));
}

// One search for one call. Scan fills lowest_, bootstrap_ and ext_, and the move that follows
// works from those copies, so a block must be moved before the next scan and not after it. The
// adapter and the directory belong to the caller; the directory needs room for 776 bytes.
class RoomSearch {
public:
    RoomSearch(ADAPTER* adapter, u32 type, u8* directory)
        : adapter_(adapter), type_(type), directory_(directory), size_(adapter->eedump_len) {}

    // The listing as it stands before anything moves: checksums right, and every block inside
    // the NVRAM, clear of the header, on one side of the image area's start and apart from the
    // others. A slide over a block that overlaps another would destroy it.
    u32 CheckListing(u64 area_start);
    u32 Run(u64 area_start, u64 need, u32* offset);

private:
    // Applies the candidate test; true when the scan may stop (a block lies at the cursor).
    bool Candidate(const Block& b);
    u32 Scan();
    u32 BootCodeBlock(const u8* bootstrap, Block& block);
    u32 Move(const Block& b);
    u32 RepointBootstrap(u64 start);
    u32 RepointMain(u32 index, u64 start);
    u32 RepointExt(const Block& b, u64 start);

    ADAPTER* adapter_;
    u32 type_;
    u8* directory_;
    u64 size_;
    // The packing front: listed blocks of the image area below it are already in place, and the
    // scan ignores whatever starts there.
    u64 cursor_ = 0;
    Block lowest_{};
    u8 bootstrap_[kBootstrapSize] = {};
    u8 ext_[F5_EXT_DIR_SIZE] = {};
    std::unique_ptr<u8[]> buffer_;  // one buffer for every move of the call
    u64 buffer_size_ = 0;
};

u32 RoomSearch::BootCodeBlock(const u8* bootstrap, Block& block) {
    // The translation serves both directions: here it turns the stored start word into an NVRAM
    // offset, and RepointBootstrap passes it an offset to get the word to store. F5_NO_ROOM marks
    // an address that it cannot translate.
    const u32 start = common_nvm_xlate_flash_phy_addr(adapter_, LoadBe32(bootstrap + F5_BOOTSTRAP_BOOT_START));
    if (start == F5_NO_ROOM) {
        LogMsg(TARVI_LOG_DEBUG, "common_nvm_find_room() common_nvm_xlate_flash_phy_addr() failed\r\n");
        return TARVI_EEPROM_CORRUPTED;
    }
    block = {Block::kBootCode, 0, IMAGE_TYPE_BC1, start,
             u64{LoadBe32(bootstrap + F5_BOOTSTRAP_BOOT_LENGTH)} * 4};
    return TARVI_OK;
}

// Gathers the boot code and both directories into one list, sorts it by start and walks it once,
// comparing each block with the end of the ones before. It only reads, so a refusal leaves the
// NVRAM as it was.
u32 RoomSearch::CheckListing(u64 area_start) {
    u8 header[F5_HEADER_SIZE];
    if (const u32 status = F5Read(kFn, adapter_, 0, header, sizeof header); status != TARVI_OK) {
        return status;
    }
    if (LoadBe32(header) != F5_NVRAM_MAGIC ||
        !F5RegionValid(header, F5_BOOTSTRAP_CRC, header + F5_BOOTSTRAP_CRC) ||
        !F5RegionValid(header + F5_DIR_AT, F5_DIR_CRC - F5_DIR_AT, header + F5_DIR_CRC)) {
        LogMsg(TARVI_LOG_DEBUG, "common_nvm_find_room() bootstrap or directory checksum failed\r\n");
        return TARVI_EEPROM_CORRUPTED;
    }
    std::vector<Block> blocks;
    Block boot;
    if (const u32 status = BootCodeBlock(header, boot); status != TARVI_OK) return status;
    blocks.push_back(boot);
    for (u32 i = 0; i < F5_DIR_ENTRIES; ++i) {
        const F5DirEntry e = F5DirEntryAt(header + F5_DIR_AT, i);
        if (i == F5_DIR_ENTRIES - 1 && IsExtDirEntry(e)) {
            // The directory occupies 780 bytes with its checksum. If its entry records 776, the
            // block still counts as 780, or a neighbour could be moved over the checksum.
            blocks.push_back({Block::kMain, i, e.type(), e.offset,
                              std::max<u64>(e.length(), F5_EXT_DIR_SIZE)});
            if (!RangeInside(size_, e.offset, F5_EXT_DIR_SIZE)) break;  // refused below
            u8 dir[F5_EXT_DIR_SIZE];
            if (const u32 status = F5ReadExtDir(kFn, adapter_, e.offset, dir); status != TARVI_OK) {
                return status;
            }
            const u32 count = F5ExtDirCount(dir);
            for (u32 j = 0; j < count; ++j) {
                const F5DirEntry x = F5DirEntryAt(dir + F5_EXT_DIR_ENTRIES_AT, j);
                // The old copy of the type being placed is left out, since its space counts as
                // free and may be overwritten.
                if (x.type() != type_) blocks.push_back({Block::kExt, j, x.type(), x.offset, x.length()});
            }
        } else {
            blocks.push_back({Block::kMain, i, e.type(), e.offset, e.length()});
        }
    }
    // Unused entries have to go before the walk: an offset of 0, for example, would be refused as
    // lying in the header.
    std::erase_if(blocks, [](const Block& b) { return b.length == 0; });
    std::stable_sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) {
        return a.start != b.start ? a.start < b.start : a.kind < b.kind;
    });
    const Block* group = nullptr;  // the last block, or its twin
    u64 group_end = 0;
    for (const Block& b : blocks) {
        const u64 end = b.start + b.length;
        // A block may end exactly at the area's start but not cross it. With a start of 3112, a
        // block at 3000 may be 112 bytes long, while one of 200 bytes is refused.
        bool bad = end > size_ || b.start < F5_HEADER_SIZE || (b.start < area_start && end > area_start);
        // An overlap is accepted in one case: the boot code followed by the extended MFW1 entry
        // with the same start.
        if (!bad && group != nullptr && b.start < group_end) {
            bad = !Twins(*group, b) || group->kind != Block::kBootCode;
        }
        if (bad) {
            LogMsg(TARVI_LOG_DEBUG,
                   "common_nvm_find_room() image at 0x%08lX, length 0x%08lX overlaps another or "
                   "leaves its area\r\n",
                   static_cast<unsigned long>(b.start), static_cast<unsigned long>(b.length));
            return TARVI_EEPROM_CORRUPTED;
        }
        if (group != nullptr && Twins(*group, b)) {
            // The pair reaches as far as its longer member. Boot code of 0x1000 and MFW1 of 0x3000
            // at 0x4000 keep the next block from starting before 0x7000.
            group_end = std::max(group_end, end);
            group = &b;  // a third block at that start is no twin of an extended entry
            continue;
        }
        group = &b;
        group_end = end;
    }
    return TARVI_OK;
}

bool RoomSearch::Candidate(const Block& b) {
    // Blocks below the cursor are already placed or lie outside the image area. An equal start is
    // let through so that a twin can take the place of the boot code found earlier.
    if (b.length == 0 || b.start < cursor_ || b.start > lowest_.start) return false;
    Block kept = b;
    if (lowest_.kind != Block::kNone && Twins(lowest_, b)) {
        // The later twin is kept with the longer length. Boot code of 0x800 and an MFW1 entry of
        // 0x3000 become one extended block of 0x3000, which is moved once and whose re-pointing
        // also updates the bootstrap.
        kept.length = std::max(lowest_.length, b.length);
    }
    lowest_ = kept;
    // The boot code's twin, if it has one, comes later in the scan and stands for both.
    return b.start == cursor_ && b.kind != Block::kBootCode;
}

// Reads the bootstrap and directories again on each pass because the last move changed them. It
// may stop early at a block on the cursor, as none can lie lower.
u32 RoomSearch::Scan() {
    lowest_ = Block{};
    // With no block found, the lowest start stays at the NVRAM's end, so the last gap is measured
    // by the same subtraction as the others.
    lowest_.start = size_;
    if (const u32 status = F5Read(kFn, adapter_, 0, bootstrap_, sizeof bootstrap_);
        status != TARVI_OK) {
        return status;
    }
    Block boot;
    if (const u32 status = BootCodeBlock(bootstrap_, boot); status != TARVI_OK) return status;
    if (Candidate(boot)) return TARVI_OK;
    for (u32 i = 0; i < F5_DIR_ENTRIES; ++i) {
        u8 raw[F5_DIR_ENTRY_SIZE];
        const u32 at = F5_DIR_AT + F5_DIR_ENTRY_SIZE * i;
        if (const u32 status = F5Read(kFn, adapter_, at, raw, sizeof raw); status != TARVI_OK) {
            return status;
        }
        const F5DirEntry e = F5DirEntryAt(raw, 0);
        if (i != F5_DIR_ENTRIES - 1 || !IsExtDirEntry(e)) {
            if (Candidate({Block::kMain, i, e.type(), e.offset, e.length()})) return TARVI_OK;
            continue;
        }
        // The directory is itself a block that may be moved. If it lies at the cursor, the scan
        // ends before its entries are read; the next pass gets to them.
        if (Candidate({Block::kMain, i, e.type(), e.offset,
                       std::max<u64>(e.length(), F5_EXT_DIR_SIZE)})) {
            return TARVI_OK;
        }
        if (const u32 status = F5ReadExtDir(kFn, adapter_, e.offset, ext_); status != TARVI_OK) {
            return status;
        }
        // Copied before the entries are tested, so the caller's copy is current even if one of
        // them ends the scan. The checksum is not part of the copy.
        std::memcpy(directory_, ext_, F5_EXT_DIR_READ);
        const u32 count = F5ExtDirCount(ext_);
        for (u32 j = 0; j < count; ++j) {
            const F5DirEntry x = F5DirEntryAt(ext_ + F5_EXT_DIR_ENTRIES_AT, j);
            if (x.type() == type_) continue;  // replaced by the new image: free
            if (Candidate({Block::kExt, j, x.type(), x.offset, x.length()})) return TARVI_OK;
        }
    }
    return TARVI_OK;
}

u32 RoomSearch::RepointBootstrap(u64 start) {
    u8 b[kBootstrapSize];
    if (const u32 status = F5Read(kFn, adapter_, 0, b, sizeof b); status != TARVI_OK) return status;
    // Only the start word changes; the length stays. The checksum over the first 16 bytes must
    // follow it, because CheckListing refuses a bootstrap whose checksum does not match.
    StoreBe32(b + F5_BOOTSTRAP_BOOT_START,
              common_nvm_xlate_flash_phy_addr(adapter_, static_cast<u32>(start)));
    F5StoreRegionCrc(b, F5_BOOTSTRAP_CRC, b + F5_BOOTSTRAP_CRC);
    if (const u32 status = F5Write(kFn, adapter_, 0, b, sizeof b); status != TARVI_OK) return status;
    LogMsg(TARVI_LOG_DEBUG,
           "common_nvm_find_room() update bootstrap: start=0x%08lX; byte_cnt=%lu; crc=0x%08lX\r\n",
           Ul(LoadBe32(b + F5_BOOTSTRAP_BOOT_START)),
           static_cast<unsigned long>(u64{LoadBe32(b + F5_BOOTSTRAP_BOOT_LENGTH)} * 4),
           Ul(LoadLe32(b + F5_BOOTSTRAP_CRC)));
    return TARVI_OK;
}

u32 RoomSearch::RepointMain(u32 index, u64 start) {
    u8 dir[kMainDirSize];
    if (const u32 status = F5Read(kFn, adapter_, F5_DIR_AT, dir, sizeof dir); status != TARVI_OK) {
        return status;
    }
    // The offset is the third word of an entry: for index 3, byte 12 * 3 + 8 = 44 of the
    // directory. Entry 15 is changed here too when the extended directory itself has moved.
    StoreBe32(dir + F5_DIR_ENTRY_SIZE * index + 8, static_cast<u32>(start));
    F5StoreRegionCrc(dir, kMainDirSize - 4, dir + kMainDirSize - 4);
    return F5Write(kFn, adapter_, F5_DIR_AT, dir, sizeof dir);
}

u32 RoomSearch::RepointExt(const Block& b, u64 start) {
    // Changes the copy that this pass's scan read, which is where b.index comes from. Index 2
    // means byte 8 + 24 + 8 = 40.
    StoreBe32(ext_ + F5_EXT_DIR_ENTRIES_AT + F5_DIR_ENTRY_SIZE * b.index + 8, static_cast<u32>(start));
    // The bootstrap follows the management firmware that it names.
    if (b.type == IMAGE_TYPE_MFW1 &&
        common_nvm_xlate_flash_phy_addr(adapter_, LoadBe32(bootstrap_ + F5_BOOTSTRAP_BOOT_START)) ==
            b.start) {
        if (const u32 status = RepointBootstrap(start); status != TARVI_OK) return status;
    }
    F5StoreRegionCrc(ext_, F5_EXT_DIR_READ, ext_ + F5_EXT_DIR_READ);
    u8 entry[F5_DIR_ENTRY_SIZE];
    // The directory's place is read from entry 15 each time, since an earlier move of this search
    // may have shifted it.
    if (const u32 status = F5Read(kFn, adapter_, kEntry15, entry, sizeof entry); status != TARVI_OK) {
        return status;
    }
    const u32 at = F5DirEntryAt(entry, 0).offset;
    if (const u32 status = F5Write(kFn, adapter_, at, ext_, F5_EXT_DIR_READ); status != TARVI_OK) {
        return status;
    }
    if (const u32 status = F5Write(kFn, adapter_, at + F5_EXT_DIR_READ, ext_ + F5_EXT_DIR_READ, 4);
        status != TARVI_OK) {
        return status;
    }
    // The caller's copy follows only after both writes have succeeded.
    std::memcpy(directory_, ext_, F5_EXT_DIR_READ);
    return TARVI_OK;
}

u32 RoomSearch::Move(const Block& b) {
    // The buffer grows when a block is larger than those before and is otherwise used again. After
    // a failed allocation its recorded size is 0, in step with the null pointer.
    if (buffer_size_ < b.length) {
        buffer_.reset(new (std::nothrow) u8[b.length]);
        buffer_size_ = buffer_ == nullptr ? 0 : b.length;
        if (buffer_ == nullptr) {
            LogMsg(TARVI_LOG_DEBUG, "common_nvm_find_room() calloc() failed\r\n");
            return TARVI_MEMALLOC;
        }
    }
    // Inside the NVRAM size, as the listing check found.
    const u32 length = static_cast<u32>(b.length);
    // The whole block is in memory before anything is written, because old and new place may
    // overlap: 0x3000 bytes going from 0x2000 to 0x1000 overwrite part of their own source.
    if (const u32 status = F5Read(kFn, adapter_, static_cast<u32>(b.start), buffer_.get(), length);
        status != TARVI_OK) {
        return status;
    }
    const u32 to = static_cast<u32>(cursor_);
    LogMsg(TARVI_LOG_DEBUG, "common_nvm_find_room() writing data to 0x%08lX...\r\n", Ul(to));
    // The copy is read back before anything names it: one that did not take leaves the block
    // listed at its old place.
    if (const u32 status = F5Write(kFn, adapter_, to, buffer_.get(), length); status != TARVI_OK) {
        return status;
    }
    LogMsg(TARVI_LOG_DEBUG, "common_nvm_find_room() updating directory...\r\n");
    // A lone boot code is re-pointed through the bootstrap. One with a twin arrives as kExt, and
    // RepointExt updates both.
    switch (b.kind) {
        case Block::kBootCode: return RepointBootstrap(cursor_);
        case Block::kMain: return RepointMain(b.index, cursor_);
        case Block::kExt: return RepointExt(b, cursor_);
        case Block::kNone: break;
    }
    return TARVI_OK;
}

// Example: the cursor is at 3112, 2000 bytes are needed, and the first block is 1000 bytes at
// 5000. The gap of 1888 is too small, so the block moves to 3112 and the cursor to 4112. If the
// next block starts at 8000, the gap is 3888 and the answer is 4112. Blocks have a length above 0,
// so the cursor advances with each pass and the loop ends.
u32 RoomSearch::Run(u64 area_start, u64 need, u32* offset) {
    cursor_ = area_start;
    *offset = static_cast<u32>(cursor_);
    while (cursor_ < size_) {
        if (const u32 status = Scan(); status != TARVI_OK) return status;
        // The need is at least 4, so a scan that stopped early at the cursor, with a gap of 0,
        // cannot succeed here. Success therefore follows a complete scan, and the caller's
        // directory is current if an extended one is listed.
        if (need <= lowest_.start - cursor_) {
            *offset = static_cast<u32>(cursor_);
            return TARVI_OK;
        }
        // No block is left above the cursor and the gap up to the end is too small, so further
        // moves would gain nothing.
        if (lowest_.kind == Block::kNone) break;
        // A block already at the cursor stays where it is, and the cursor steps over it without a
        // write.
        if (lowest_.start != cursor_) {
            if (const u32 status = Move(lowest_); status != TARVI_OK) return status;
        }
        cursor_ += lowest_.length;
        *offset = static_cast<u32>(std::min(cursor_, size_));
    }
    LogMsg(TARVI_LOG_DEBUG, "common_nvm_find_room() can't find room?\r\n");
    return TARVI_NO_NVRAM_SPACE;
}

}  // namespace

// On success the offset is free for size + 4 bytes, but no entry names it yet. Images moved along
// the way stay moved, even if a later step fails, and the caller should go on with the directory
// copy filled here.
u32 common_nvm_find_room(ADAPTER* adapter, u32 type, u32 size, u8* directory, u32* offset) {
    // Widened first, so a size close to the 32-bit limit does not wrap to a tiny need.
    const u64 need = u64{size} + 4;
    const RoomRequest request{type, need};
    if (const u32 status = F5EnoughRoomFor(adapter, {&request, 1}, 0); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "common_nvm_find_room() enough_room() failed %lu\r\n", Ul(status));
        *offset = F5_NO_ROOM;
        return status;
    }
    RoomSearch search(adapter, type, directory);
    const u64 area_start = F5ImageAreaStart(adapter);
    // The last step that can refuse before blocks are moved. On its failure the caller's offset is
    // not set.
    if (const u32 status = search.CheckListing(area_start); status != TARVI_OK) return status;
    return search.Run(area_start, need, offset);
}
