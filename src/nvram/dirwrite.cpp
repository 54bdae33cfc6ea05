// Placement, compaction, writing and erasing of images in the legacy NVRAM directory.
#include "nvram/dirwrite.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "frame/bytes.h"
#include "nvram/eeprom.h"
#include "nvram/geometry.h"
#include "tarvi.h"

namespace {

constexpr u64 kOffsetSpace = u64{1} << 32;  // NVRAM offsets are 32-bit
constexpr int kNoIndex = -1;
constexpr u32 kBootIndex = 0xFFFFFFFF;  // the boot code among the images of a compaction

// Byte offset in NVRAM of primary entry i, so 0x14 + 12 * i: entry 3 is at 0x38. It holds for the
// eight primary entries only; extended entry j is at the extended directory's own offset + 12 * j,
// which a compaction can change.
u32 EntryOffset(u32 i) { return NVM_DIR_OFFSET + DIR_ENTRY_SIZE * i; }

// Decodes entry i of the working copy. Working indexes run straight through both tables: 0-7 are
// the primary entries and 8 + j is extended entry j, at byte 96 + 12 * j. This is not the 0x80 | j
// form that DirFindEntry hands out, so callers convert before they come here, and i is not
// range-checked.
dir_entry Work(const DirWorkingCopy& w, u32 i) {
    const u8* p = w.bytes + DIR_ENTRY_SIZE * i;
    return {LoadBe32(p), LoadBe32(p + 4), LoadBe32(p + 8)};
}

// The inverse of Work: the three words go out big-endian, as NVRAM holds them, so the result can
// be written to NVRAM or copied into the working copy unchanged.
void EntryBytes(const dir_entry& e, u8 (&out)[DIR_ENTRY_SIZE]) {
    StoreBe32(out, e.load_address);
    StoreBe32(out + 4, e.code);
    StoreBe32(out + 8, e.nvram_offset);
}

// Changes the copy in memory only. The NVRAM write is the caller's, and the two must be kept in
// step because the space search and the compaction take entry offsets from the copy.
void SetWork(DirWorkingCopy& w, u32 i, const dir_entry& e) {
    u8 bytes[DIR_ENTRY_SIZE];
    EntryBytes(e, bytes);
    std::memcpy(w.bytes + DIR_ENTRY_SIZE * i, bytes, sizeof bytes);
}

// Zeroing the code word is enough to free an entry, since DirEntryInUse looks at its length bits
// alone. The load address and the offset stay behind, but with length 0 the space search skips the
// entry and its old room counts as free.
void ClearCode(DirWorkingCopy& w, u32 i) { std::memset(w.bytes + DIR_ENTRY_SIZE * i + 4, 0, 4); }

// The first in-use primary working entry of type 16, or -1.
int ExtDirIndex(const DirWorkingCopy& w) {
    // The first match wins, as in the lookup behind DirFind and DirExtUpdateChecksum, so with two
    // entries of type 16 both sides work on the same table.
    for (u32 i = 0; i < NVM_DIR_ENTRIES; ++i) {
        const dir_entry e = Work(w, i);
        if (DirEntryInUse(e) && DirEntryType(e) == DIR_TYPE_EXTENDED_DIR) return static_cast<int>(i);
    }
    return kNoIndex;
}

// Without an extended directory the second part of the working copy describes nothing in NVRAM, so
// it is left out of the search. DirCreateExtdir relies on this: it asks for space before its new
// entry is in the copy.
u32 EntryCount(const DirWorkingCopy& w) {
    return ExtDirIndex(w) >= 0 ? DIR_WORK_ENTRIES : NVM_DIR_ENTRIES;
}

// The checksum of the 192 bytes of an extended directory table, stored little-endian.
u32 TableChecksum(const u8* table) { return ~K3ComputeCrc32(table, EXT_DIR_TABLE_SIZE, 0xFFFFFFFF); }

// An image extent whose end lies past the 32-bit offset space: a damaged directory.
u32 OutOfRange(const char* fn, u64 start, u64 length) {
    LogMsg(TARVI_LOG_DEBUG, "%s() image at 0x%08lX of %lu bytes ends past the NVRAM offsets\r\n",
           fn, static_cast<unsigned long>(start), static_cast<unsigned long>(length));
    return TARVI_EEPROM_CORRUPTED;
}

// One image of the working copy as the space search and the compaction see it.
struct Image {
    u32 index;  // kBootIndex or a working entry
    // In bytes, linear rather than the physical form that a bootstrap header on buffered flash
    // stores.
    u32 start;
    u32 length;
    u32 type;
};

// The extent of candidate index (kBootIndex or a working entry) with its end checked; false
// (status set) for one that ends past 4 GiB.
bool ImageOf(const char* fn, const DirWorkingCopy& w, u32 index, u32 boot_start, u32 boot_length,
             Image* image, u32* status) {
    // The boot code has no entry, so it is passed on as -1 and takes its extent from boot_start
    // and boot_length. An image may end exactly at 4 GiB: 0xFFFFFF00 with 0x100 bytes passes, with
    // 0x104 it does not.
    u32 start = 0, length = 0, type = 0;
    DirGetCodeStartandLen(index == kBootIndex ? -1 : static_cast<int>(index), &w, boot_start,
                          boot_length, &start, &length, &type);
    // An end marker is no image: only its offset counts.
    if (type != DIR_TYPE_END_MARKER && !RangeInside(kOffsetSpace, start, length)) {
        *status = OutOfRange(fn, start, length);
        return false;
    }
    *image = {index, start, length, type};
    return true;
}

// Zeroes the code word of an extended entry at at, then brings the extended checksum up to
// date; a failed write is logged with shown, the offset the caller names.
u32 EraseExtendedCode(ADAPTER* adapter, const char* fn, u32 at, u32 shown) {
    // The zero must be in NVRAM before the checksum step, because DirExtUpdateChecksum reads the
    // table back from there. If only that second step fails, the entry stays erased and the caller
    // still gets the failure.
    const u8 zero[4] = {};
    u32 status = WriteEepromVerified(adapter, at, zero, sizeof zero);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "%s() K3WriteEeprom() failed erasing extended directory 0x%08lX\r\n",
               fn, Ul(shown));
        return status;
    }
    status = DirExtUpdateChecksum(adapter);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "%s() DirExtUpdateChecksum() failed for extended directory\r\n",
               fn);
    }
    return status;
}

}  // namespace

// Index is a working index, so extended entry j is passed as 8 + j; a negative one means the boot
// code, and work is not touched then. The length comes back in bytes: at most 0x3FFFFF words * 4 =
// 0xFFFFFC, which cannot wrap.
void DirGetCodeStartandLen(int index, const DirWorkingCopy* work, u32 boot_start,
                           u32 boot_length, u32* start, u32* length, u32* type) {
    if (index < 0) {
        *start = boot_start;
        *length = boot_length;
        *type = DIR_TYPE_NONE;
        return;
    }
    const dir_entry e = Work(*work, static_cast<u32>(index));
    *start = e.nvram_offset;
    *length = DirEntryWords(e) * 4;
    *type = DirEntryType(e);
}

// ---- Slot choice and the extended directory --------------------------------------------------

u32 DirCreateExtdir(ADAPTER* adapter, DirWorkingCopy* work, int* index) {
    LogMsg(TARVI_LOG_DEBUG, "DirCreateExtdir()\r\n");
    // The extended directory is itself an image with a primary entry, so it needs a free primary
    // slot. That is settled before space is searched, as the search may move images.
    int slot = kNoIndex;
    for (u32 i = 0; i < NVM_DIR_ENTRIES && slot < 0; ++i) {
        if (!DirEntryInUse(Work(*work, i))) slot = static_cast<int>(i);
    }
    if (slot < 0) {
        LogMsg(TARVI_LOG_DEBUG, "DirCreateExtdir() No directory space (%d)\r\n",
               static_cast<int>(NVM_DIR_ENTRIES));
        return TARVI_NO_DIR_SPACE;
    }
    u32 offset = 0;
    // May compact the NVRAM, which changes offsets in the working copy but frees or fills no
    // entry, so slot is still free afterwards.
    u32 status = DirFindNvramSpace(adapter, work, &offset, EXT_DIR_IMAGE_SIZE);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "DirCreateExtdir() DirFindNvramSpace() failed %lu\r\n",
               Ul(status));
        return status;
    }
    LogMsg(TARVI_LOG_DEBUG,
           "DirCreateExtdir() Create Extended directory block %d bytes at NVRAM offset "
           "0x%08lX\r\n",
           static_cast<int>(EXT_DIR_IMAGE_SIZE), Ul(offset));
    // The second part of the working copy is the new table. DirWrite starts from a zeroed copy and
    // DirFindEntry fills this part only when an extended directory exists, so on that path sixteen
    // free entries are written.
    const u8* table = work->bytes + DIR_ENTRY_SIZE * NVM_DIR_ENTRIES;
    status = WriteEepromVerified(adapter, offset, table, EXT_DIR_TABLE_SIZE);
    if (status == TARVI_OK) {
        u8 checksum[4];
        // The checksum goes right behind the table, at offset + 192, which makes up the 196 bytes
        // asked for. Table and checksum are both written before the primary entry, so a failure up
        // to here leaves no entry pointing at a half-written table.
        StoreLe32(checksum, TableChecksum(table));
        status = WriteEepromVerified(adapter, offset + EXT_DIR_TABLE_SIZE, checksum, sizeof checksum);
        if (status != TARVI_OK) {
            LogMsg(TARVI_LOG_DEBUG,
                   "DirCreateExtdir() K3WriteEeprom() failed %lu, offset 0x%08lX, len %lu\r\n",
                   Ul(status), Ul(offset + EXT_DIR_TABLE_SIZE), Ul(sizeof checksum));
            return status;
        }
    } else {
        LogMsg(TARVI_LOG_DEBUG,
               "DirCreateExtdir() K3WriteEeprom() failed %lu, offset 0x%08lX, len %lu\r\n",
               Ul(status), Ul(offset), Ul(EXT_DIR_TABLE_SIZE));
        return status;
    }
    const dir_entry entry{0, EXT_DIR_CODE, offset};
    // From here on ExtDirIndex finds the new directory and EntryCount includes its entries, so
    // DirWrite's own space search, which comes next, treats the 196 bytes as occupied.
    SetWork(*work, static_cast<u32>(slot), entry);
    LogMsg(TARVI_LOG_DEBUG,
           "DirCreateExtdir() Create Extended Directory in primary block (index=%u)\r\n",
           static_cast<unsigned>(slot));
    u8 bytes[DIR_ENTRY_SIZE];
    EntryBytes(entry, bytes);
    status = WriteEepromVerified(adapter, EntryOffset(static_cast<u32>(slot)), bytes, sizeof bytes);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "DirCreateExtdir() K3WriteEeprom() failed %lu, offset 0x%08lX\r\n",
               Ul(status), Ul(EntryOffset(static_cast<u32>(slot))));
        return status;
    }
    *index = DIR_INDEX_EXTENDED;
    // Comes after the entry write because DirUpdateChecksum sums the directory as NVRAM holds it,
    // not the working copy.
    status = DirUpdateChecksum(adapter);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "DirCreateExtdir() DirUpdateChecksum() failed %lu\r\n",
               Ul(status));
        return status;
    }
    return TARVI_OK;
}

// Loads both directories into work and picks the slot for type: an in-use entry of that type if
// there is one, else the first free slot. The index comes back as 0-7 or 0x80 | j. With replace 0
// a match is answered with TARVI_DIR_ENTRY_EXISTS, index still set; with replace set its code word
// is cleared and the slot is reused. A free slot is not reserved in NVRAM; it becomes taken when
// the caller writes the entry.
u32 DirFindEntry(ADAPTER* adapter, DirWorkingCopy* work, u8 type, int* index, int replace) {
    u32 status = K3ReadEeprom(adapter, NVM_DIR_OFFSET, work->bytes, NVM_DIR_SIZE);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "DirFindEntry() K3ReadEeprom() failed %lu\r\n", Ul(status));
        return status;
    }
    // The first extended directory is the one every lookup, write and erase uses.
    const int ext = ExtDirIndex(*work);
    u32 ext_offset = 0;
    if (ext >= 0) {
        ext_offset = Work(*work, static_cast<u32>(ext)).nvram_offset;
        status = K3ReadEeprom(adapter, ext_offset, work->bytes + DIR_ENTRY_SIZE * NVM_DIR_ENTRIES,
                              EXT_DIR_TABLE_SIZE);
        if (status != TARVI_OK) {
            LogMsg(TARVI_LOG_DEBUG,
                   "DirFindEntry() K3ReadEeprom() failed reading extended directory 0x%08lX\r\n",
                   Ul(ext_offset));
            return status;
        }
    }

    // Bit 7 of the type chooses the directory: 0x0D is looked up among the primary entries, 0x82
    // among the extended ones.
    if ((type & DIR_TYPE_EXTENDED) == 0) {
        int free_slot = kNoIndex;
        for (u32 i = 0; i < NVM_DIR_ENTRIES; ++i) {
            const dir_entry e = Work(*work, i);
            if (!DirEntryInUse(e)) {
                // The first free slot is only remembered, because a match may still follow. With
                // slot 2 free and the type in entry 5 the answer is 5; taking slot 2 would leave
                // two entries of one type.
                if (free_slot < 0) free_slot = static_cast<int>(i);
                continue;
            }
            if (DirEntryType(e) != type) continue;
            *index = static_cast<int>(i);
            if (!replace) return TARVI_DIR_ENTRY_EXISTS;
            // NVRAM keeps the old entry until the new one is written over it.
            ClearCode(*work, i);
            // The length cleared in the copy makes the old image's room available to the space
            // search, so the replacement may be placed there.
            return TARVI_OK;
        }
        if (free_slot >= 0) {
            *index = free_slot;
            return TARVI_OK;
        }
        LogMsg(TARVI_LOG_DEBUG, "No dirtory space (Max=%d)\r\n", static_cast<int>(NVM_DIR_ENTRIES));
        return TARVI_NO_DIR_SPACE;
    }

    // A missing extended directory is created whatever replace says, as nothing can match in it.
    // The new table is empty, so its first entry, 0x80, is the slot.
    if (ext < 0) {
        status = DirCreateExtdir(adapter, work, index);
        if (status != TARVI_OK) {
            LogMsg(TARVI_LOG_DEBUG, "No extended dirtory space (Max=%d)\r\n",
                   static_cast<int>(EXT_DIR_ENTRIES));
            return status;
        }
        *index = DIR_INDEX_EXTENDED;
        return TARVI_OK;
    }
    int free_slot = kNoIndex;
    for (u32 j = 0; j < EXT_DIR_ENTRIES; ++j) {
        const dir_entry e = Work(*work, NVM_DIR_ENTRIES + j);
        if (!DirEntryInUse(e)) {
            if (free_slot < 0) free_slot = static_cast<int>(j);
            continue;
        }
        if (DirEntryType(e) != type) continue;
        *index = DIR_INDEX_EXTENDED | static_cast<int>(j);
        if (!replace) return TARVI_DIR_ENTRY_EXISTS;
        // The old image is given up here: its entry is erased before anything else is written.
        ClearCode(*work, NVM_DIR_ENTRIES + j);
        // The code word is the second word of the entry: for j = 3 it lies at ext_offset + 36 + 4.
        // Unlike the primary case this reaches NVRAM at once, together with the extended checksum.
        return EraseExtendedCode(adapter, "DirFindEntry", ext_offset + DIR_ENTRY_SIZE * j + 4,
                                 ext_offset);
    }
    if (free_slot >= 0) {
        *index = DIR_INDEX_EXTENDED | free_slot;
        return TARVI_OK;
    }
    LogMsg(TARVI_LOG_DEBUG, "DirFindEntry() No extended dirtory space (Max=%d)\r\n",
           static_cast<int>(EXT_DIR_ENTRIES));
    return TARVI_NO_DIR_SPACE;
}

// ---- Space search ----------------------------------------------------------------------------

u32 DirFindNvramSpace(ADAPTER* adapter, DirWorkingCopy* work, u32* offset, u32 length) {
    u32 size = 0;
    u32 status = GetNvramSize(adapter, &size);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "DirFindNvramSpace() GetNvramSize() failed %lu\r\n", Ul(status));
        return status;
    }
    const u32 count = EntryCount(*work);
    // Images occupy whole words, so 197 bytes need 200. From here on sums are taken in 64 bits, so
    // an image near the top of the offset space cannot wrap a comparison.
    const u64 needed = (u64{length} + 3) & ~u64{3};
    u32 boot_start = 0, boot_length = 0, second = 0;
    status = DirNVRAMGetBootStartandLen(adapter, &boot_start, &boot_length, &second);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG,
               "DirFindNvramSpace() DirNVRAMGetBootStartandLen() failed %lu\r\n", Ul(status));
        return status;
    }
    LogMsg(TARVI_LOG_DEBUG,
           "DirFindNvramSpace() len=0x%X. nvram has%sextended directory entries, nvram size "
           "0x%X, max_stages=%d\r\n",
           static_cast<unsigned>(needed), count == DIR_WORK_ENTRIES ? " " : " NO ", size,
           static_cast<int>(count));
    // First fit from the bottom of the image area: at is a candidate offset that is pushed up past
    // every image it collides with.
    u64 at = DirImageAreaBase(adapter);
    if (size == 0) {
        LogMsg(TARVI_LOG_DEBUG, "DirFindNvramSpace() invalid NVRAM size %lu\r\n", Ul(size));
        return TARVI_INVALID_NVRAM_SIZE;
    }
    // An end marker lowers the end for the rest of the search; it never raises it past the
    // size the NVRAM names.
    u64 end = size;
    bool fits = false;
    // Each collision raises at, which may now run into an image already passed, so the scan starts
    // again from the boot code. It ends because at grows on every restart. With needed 0x100 and
    // boot code at 0x200 of 0x1000 bytes, at becomes 0x1200; an image at 0x1280 of 0x400 bytes
    // then collides, as 0x1300 > 0x1280, and at becomes 0x1680.
    for (bool restart = true; restart;) {
        restart = false;
        fits = true;
        // Pass 0 is the boot code and pass n is working entry n - 1, hence count + 1 passes.
        for (u32 n = 0; n <= count; ++n) {
            if (at + needed > end) {
                fits = false;
                break;
            }
            Image img{};
            if (!ImageOf("DirFindNvramSpace", *work, n == 0 ? kBootIndex : n - 1, boot_start,
                         boot_length, &img, &status)) {
                return status;
            }
            // Free entries have length 0, among them the one DirFindEntry has just cleared for
            // replacement.
            if (img.length == 0) continue;
            if (img.type == DIR_TYPE_END_MARKER) {
                end = std::min<u64>(end, img.start);
                continue;
            }
            LogMsg(TARVI_LOG_DEBUG, "DirFindNvramSpace() %d, offset=%X, code start=%X, len=%X\r\n",
                   n == 0 ? -1 : static_cast<int>(n - 1), static_cast<unsigned>(at), img.start,
                   img.length);
            // Ranges that merely touch do not overlap: 0x80 bytes at 0x1180 may sit directly below
            // an image at 0x1200, and at may equal the end of the image before it.
            const bool overlap = at < img.start ? at + needed > img.start
                                                : u64{img.start} + img.length > at;
            if (overlap) {
                at = u64{img.start} + img.length;
                restart = true;
                break;
            }
        }
    }
    // Tested again because an end marker found in the last pass lowers end after the test at the
    // top of the loop has run.
    if (fits && at + needed <= end) {
        *offset = static_cast<u32>(at);
        return TARVI_OK;
    }
    u32 cursor = 0;
    // No existing hole is large enough, but the free room may be scattered. The compaction works
    // on the same copy, so offsets it changes are what the caller sees next.
    status = DirRemoveAllProgramGap(adapter, work, &boot_start, boot_length, &cursor,
                                    static_cast<u32>(needed), count == DIR_WORK_ENTRIES);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "DirFindNvramSpace() DirRemoveAllProgramGap() failed %lu\r\n",
               Ul(status));
        return status;
    }
    *offset = cursor;
    return TARVI_OK;
}

// ---- Compaction ------------------------------------------------------------------------------

namespace {

// What a move must put back when one of its writes fails: the owner's old bytes where they lay,
// and the image at its old place when the new range overlapped it.
struct Move {
    // Extent before the move; its index tells MoveOwner which header or entry to rewrite.
    Image from;
    u32 to;
    // The whole image in memory, which serves both the write to the new place and, if needed, the
    // restoring of the old one.
    std::unique_ptr<u8[]> image;
    u32 owner_at = 0;      // NVRAM offset of the owner's bytes
    u8 owner_old[NVM_BOOTSTRAP_SIZE] = {};
    u32 owner_length = 0;  // 0 until the owner is being written
    // Images only move down, so comparing the new end with the old start is enough. Moving 0x400
    // bytes from 0x1280 to 0x1200 ends at 0x1600 and overwrites part of the old copy; a move that
    // ends at or below 0x1280 leaves it whole and needs no restoring.
    bool overlaps() const { return u64{to} + from.length > from.start; }
};

// Puts the move back as far as it went; the failure that caused it is what the caller answers.
void Undo(ADAPTER* adapter, const Move& m) {
    // Skipped when the failure came before the owner was touched. The owner's bytes are put back
    // even if its write failed, since part of them may have changed.
    if (m.owner_length != 0) {
        (void)WriteEepromVerified(adapter, m.owner_at, m.owner_old, m.owner_length);
    }
    if (m.overlaps()) (void)WriteEepromVerified(adapter, m.from.start, m.image.get(), m.from.length);
    LogMsg(TARVI_LOG_DEBUG,
           "DirRemoveAllProgramGap() image at 0x%08X left where it was after a failed move\r\n",
           m.from.start);
}

// Logs before undoing and returns the status of the failed write; the results of the restoring
// writes are dropped.
u32 WriteFailed(ADAPTER* adapter, const Move& m, u32 status, u32 offset, u32 length) {
    LogMsg(TARVI_LOG_DEBUG,
           "DirRemoveAllProgramGap() K3WriteEeprom() failed %lu, offset %lu, len %lu\r\n",
           Ul(status), Ul(offset), Ul(length));
    Undo(adapter, m);
    return status;
}

// Points the owner of a moved image at its new place: the bootstrap header's start word (in
// stored form) with its checksum, or the entry's offset word.
u32 MoveOwner(ADAPTER* adapter, DirWorkingCopy& w, Move& m, int ext, u32* boot_start) {
    // Runs once the image is already at its new place. Each branch records the owner's offset, old
    // bytes and length in m before it writes, so that Undo can reverse even a partial write, and
    // changes the working copy or boot_start only after the write succeeded.
    const u32 to = m.to;
    if (m.from.index == kBootIndex) {
        u8 header[NVM_BOOTSTRAP_SIZE] = {};
        u32 status = K3ReadEeprom(adapter, 0, header, sizeof header);
        if (status != TARVI_OK) {
            LogMsg(TARVI_LOG_DEBUG, "DirRemoveAllProgramGap() K3ReadEeprom() failed %lu\r\n",
                   Ul(status));
            // The owner is not recorded yet, so this restores the image alone, and only if the
            // move overlapped it.
            Undo(adapter, m);
            return status;
        }
        m.owner_at = 0;
        std::memcpy(m.owner_old, header, sizeof header);
        m.owner_length = sizeof header;
        // The inverse of the conversion in DirNVRAMGetBootStartandLen: on buffered flash the
        // header holds a physical address, while the compaction counts in linear offsets.
        const u32 stored = Nvram_AT_BufferedFlash(adapter) == 1 ? NvramLinearToPhys(adapter, to) : to;
        StoreBe32(header + 0x0C, stored);
        // Covers the first 16 bytes, which include the start word at 0x0C, so it has to be
        // computed after that word is stored.
        StoreLe32(header + 0x10, ~K3ComputeCrc32(header, 0x10, 0xFFFFFFFF));
        status = WriteEepromVerified(adapter, 0, header, sizeof header);
        if (status != TARVI_OK) return WriteFailed(adapter, m, status, 0, sizeof header);
        *boot_start = to;
        return TARVI_OK;
    }
    dir_entry e = Work(w, m.from.index);
    u8 old[DIR_ENTRY_SIZE];
    EntryBytes(e, old);
    e.nvram_offset = to;
    u8 bytes[DIR_ENTRY_SIZE];
    EntryBytes(e, bytes);
    if (m.from.index < NVM_DIR_ENTRIES) {
        // Only the offset word changes: for entry 2 it is at 0x14 + 24 + 8 = 0x34. The directory
        // checksums are left to the end of the compaction, so that they are rewritten once rather
        // than per image.
        m.owner_at = EntryOffset(m.from.index) + 8;
        std::memcpy(m.owner_old, old + 8, 4);
        m.owner_length = 4;
        const u32 status = WriteEepromVerified(adapter, m.owner_at, bytes + 8, 4);
        if (status != TARVI_OK) return WriteFailed(adapter, m, status, m.owner_at, 4);
        SetWork(w, m.from.index, e);
        return TARVI_OK;
    }
    // The extended directory may itself have moved already: its current place is in the copy.
    const u32 j = m.from.index - NVM_DIR_ENTRIES;
    const u32 dir = Work(w, static_cast<u32>(ext)).nvram_offset;
    m.owner_at = dir + DIR_ENTRY_SIZE * j;
    std::memcpy(m.owner_old, old, sizeof old);
    m.owner_length = DIR_ENTRY_SIZE;
    const u32 status = WriteEepromVerified(adapter, m.owner_at, bytes, sizeof bytes);
    if (status != TARVI_OK) return WriteFailed(adapter, m, status, m.owner_at, DIR_ENTRY_SIZE);
    SetWork(w, m.from.index, e);
    LogMsg(TARVI_LOG_DEBUG,
           "DirRemoveAllProgramGap() ext_offset=%x, entry=%x, dir off=%x, ext_firm_start=%x.\r\n",
           dir, m.from.index, m.owner_at, to);
    return TARVI_OK;
}

}  // namespace

// Slides images down in order of their start until a gap of needed bytes opens, and returns its
// offset in cursor_out; images above that gap stay where they are. Work and boot_start follow each
// completed move. A later failure undoes only the move in progress, and those finished before it
// remain.
u32 DirRemoveAllProgramGap(ADAPTER* adapter, DirWorkingCopy* work, u32* boot_start,
                           u32 boot_length, u32* cursor_out, u32 needed, int has_extdir) {
    LogMsg(TARVI_LOG_DEBUG, "DirRemoveAllProgramGap()\r\n");
    const int ext = has_extdir ? ExtDirIndex(*work) : kNoIndex;
    const u32 count = ext >= 0 ? DIR_WORK_ENTRIES : NVM_DIR_ENTRIES;
    u32 size = 0;
    u32 status = GetNvramSize(adapter, &size);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "DirRemoveAllProgramGap() GetNvramSize() failed %lu\r\n",
               Ul(status));
        return status;
    }
    if (size == 0) {
        LogMsg(TARVI_LOG_DEBUG, "DirRemoveAllProgramGap() invalid NVRAM size %lu\r\n", Ul(size));
        return TARVI_INVALID_NVRAM_SIZE;
    }
    const u32 base = DirImageAreaBase(adapter);
    u64 end = size;
    // What the area would hold if everything were packed from base: boot code plus the length of
    // each entry but an end marker. A freed entry adds 0.
    u64 used = u64{base} + boot_length;
    for (u32 i = 0; i < count; ++i) {
        const dir_entry e = Work(*work, i);
        if (DirEntryType(e) == DIR_TYPE_END_MARKER) {
            end = std::min<u64>(end, e.nvram_offset);
        } else {
            used += DirEntryWords(e) * 4;
        }
    }
    // Refuses a hopeless request before anything is moved. With base 0x200, 0x4000 bytes of boot
    // code, one image of 0x1000 and end 0x8000, used is 0x5200, so up to 0x2E00 bytes can be had.
    // The cursor below never passes used, so for a non-zero request the last gap, up to end, is
    // then large enough.
    if (used + needed > end) {
        const u32 left = end > used ? static_cast<u32>(end - used) : 0;
        LogMsg(TARVI_LOG_DEBUG,
               "DirRemoveAllProgramGap() Insufficient NVRAM space.\r\nNeeded 0x%08lX (%lu) "
               "bytes, but only 0x%08lX (%lu) left.\r\n",
               Ul(needed), Ul(needed), Ul(left), Ul(left));
        return TARVI_NO_NVRAM_SPACE;
    }
    LogMsg(TARVI_LOG_DEBUG, "Running NVRAM gap cleanning routine...\r\n");
    // Images handled so far lie packed below the cursor, and the next one is looked for at or
    // above it.
    u64 cursor = base;
    bool moved = false;
    while (cursor < end) {
        // The lowest image at or above the cursor: one that starts at the cursor is taken at
        // once; among equal starts above it the later in index order wins.
        bool found = false;
        Image next{};
        for (u32 n = 0; n <= count; ++n) {
            Image img{};
            if (!ImageOf("DirRemoveAllProgramGap", *work, n == 0 ? kBootIndex : n - 1,
                         *boot_start, boot_length, &img, &status)) {
                return status;
            }
            if (img.length == 0 || img.type == DIR_TYPE_END_MARKER) continue;
            // An image that starts below the cursor has been dealt with already or lies under the
            // image area. Skipping starts past end also keeps the gap below from going negative.
            if (img.start < cursor || img.start > end) continue;
            if (img.start == cursor) {
                next = img;
                found = true;
                break;
            }
            if (!found || img.start <= next.start) {
                next = img;
                found = true;
            }
        }
        // Free bytes between the cursor and the next image, or the end when none follows. With the
        // cursor at 0x1200 and the next image at 0x1280 the gap is 0x80; if 0x100 are needed, the
        // image slides down and those 0x80 bytes join the gap behind it.
        const u64 gap = (found ? u64{next.start} : end) - cursor;
        if (needed <= gap) {
            // MoveOwner rewrote offsets in the tables, so their checksums are due; both functions
            // read NVRAM and so must follow the last move. Without a move the tables are unchanged
            // and nothing is written.
            if (moved) {
                status = DirExtUpdateChecksum(adapter);
                if (status != TARVI_OK) {
                    LogMsg(TARVI_LOG_DEBUG,
                           "DirRemoveAllProgramGap() DirExtUpdateChecksum() failed to update ext "
                           "dir checksum, uRet = %lu\r\n",
                           Ul(status));
                    return status;
                }
                status = DirUpdateChecksum(adapter);
                if (status != TARVI_OK) {
                    LogMsg(TARVI_LOG_DEBUG,
                           "DirRemoveAllProgramGap() DirUpdateChecksum() failed to update dir "
                           "checksum, uRet = %lu\r\n",
                           Ul(status));
                    return status;
                }
            }
            *cursor_out = static_cast<u32>(cursor);
            return TARVI_OK;
        }
        if (!found) break;
        // Already packed: the cursor steps over the image without any write.
        if (next.start == cursor) {
            cursor += next.length;
            continue;
        }

        // Allocated before any write of this move, so running out of memory leaves the image
        // untouched. Move owns the buffer and frees it on every way out.
        Move m{next, static_cast<u32>(cursor), std::unique_ptr<u8[]>(new (std::nothrow) u8[next.length])};
        if (!m.image) {
            LogMsg(TARVI_LOG_DEBUG, "DirRemoveAllProgramGap() calloc() failed\r\n");
            return TARVI_MEMALLOC;
        }
        LogMsg(TARVI_LOG_DEBUG, "Moving image size 0x%08X from offset 0x%08X to 0x%08X\r\n",
               next.length, next.start, m.to);
        LogMsg(TARVI_LOG_DEBUG, "Reading data from 0x%08X...\r\n", next.start);
        // Read from NVRAM rather than built from the copy: when the image is the extended
        // directory, offsets already updated in its entries travel with it.
        status = K3ReadEeprom(adapter, next.start, m.image.get(), next.length);
        if (status != TARVI_OK) {
            LogMsg(TARVI_LOG_DEBUG, "DirRemoveAllProgramGap() K3ReadEeprom() failed %lu\r\n",
                   Ul(status));
            return status;
        }
        LogMsg(TARVI_LOG_DEBUG, "Writing data to 0x%08X...\r\n", m.to);
        // The image is written first and its owner is changed after, so the owner is pointed at
        // the new place only once the data is there.
        status = WriteEepromVerified(adapter, m.to, m.image.get(), next.length);
        if (status != TARVI_OK) return WriteFailed(adapter, m, status, m.to, next.length);
        LogMsg(TARVI_LOG_DEBUG, "Updating directory...\r\n");
        status = MoveOwner(adapter, *work, m, ext, boot_start);
        // MoveOwner has already put the image and its owner back by now.
        if (status != TARVI_OK) return status;
        moved = true;
        cursor += next.length;
    }
    return TARVI_NO_NVRAM_SPACE;
}

// ---- Write and erase -------------------------------------------------------------------------

namespace {

// After an entry was written: the extended directory's checksum (nothing without one, or when it
// is right), then the directory byte with the manufacturing block's.
u32 EntryChecksums(ADAPTER* adapter, bool extended) {
    u32 status = DirExtUpdateChecksum(adapter);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG,
               "DirWrite() DirExtUpdateChecksum() failed to update ext dir checksum, uRet = "
               "%lu\r\n",
               Ul(status));
        return status;
    }
    status = DirUpdateChecksum(adapter);
    if (status == TARVI_OK) return status;
    // The flag selects the wording of the log line only; the steps and the status are the same for
    // both directories.
    if (extended) {
        LogMsg(TARVI_LOG_DEBUG,
               "DirWrite() DirUpdateChecksum() failed to update dir checksum, uRet = %lu\r\n",
               Ul(status));
    } else {
        LogMsg(TARVI_LOG_DEBUG,
               "DirWrite() DirUpdateChecksum() failed to update dir_checksum, uRet = %lu\r\n",
               Ul(status));
    }
    return status;
}

}  // namespace

// Stores an image and its entry, replacing one of the same type. DirFindEntry chooses the slot,
// DirFindNvramSpace the place, then the image is written, then the entry, then the checksums. All
// steps share one working copy, because the search must see the slot freed for replacement and the
// entry write must see offsets that a compaction changed.
u32 DirWrite(ADAPTER* adapter, u8 type, const u8* data, u32 length, u32 load_address) {
    if (type == DIR_TYPE_EXTENDED || length > DIR_MAX_IMAGE_BYTES ||
        (data == nullptr && length != 0)) {
        LogMsg(TARVI_LOG_DEBUG, "DirWrite() invalid image type 0x%x or length %lu\r\n",
               static_cast<unsigned>(type), Ul(length));
        return TARVI_INVALID_PARAMETER;
    }
    DirWorkingCopy work{};
    int index = kNoIndex;
    u32 status = DirFindEntry(adapter, &work, type, &index, 1);
    if (status != TARVI_OK && status != TARVI_DIR_ENTRY_EXISTS) {
        LogMsg(TARVI_LOG_DEBUG, "DirWrite() DirFindEntry() failed %lu\r\n", Ul(status));
        return status;
    }
    // The directory counts in words, so 10 bytes become 12.
    const u32 rounded = (length + 3) & ~u32{3};
    LogMsg(TARVI_LOG_DEBUG, "DirWrite() DirFindEntry id=0x%x, entry=%d\r\n",
           static_cast<unsigned>(type), index);
    u32 offset = 0;
    status = DirFindNvramSpace(adapter, &work, &offset, rounded);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "DirWrite() DirFindNvramSpace() failed %lu\r\n", Ul(status));
        return status;
    }
    // The image goes out in whole words, padded with zeros from a copy of the caller's bytes.
    std::unique_ptr<u8[]> padded(new (std::nothrow) u8[rounded == 0 ? 1 : rounded]());
    // A length of 0 still allocates one byte, so a null pointer here means only that memory ran
    // out.
    if (!padded) return TARVI_MEMALLOC;
    if (length != 0) std::memcpy(padded.get(), data, length);
    LogMsg(TARVI_LOG_DEBUG, "Programming %lu bytes to eeprom offset 0x%08X\r\n", Ul(rounded),
           offset);
    status = WriteEepromVerified(adapter, offset, padded.get(), rounded);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "DirWrite() K3WriteEeprom() failed %lu, offset %lu, len %lu\r\n",
               Ul(status), Ul(offset), Ul(rounded));
        return status;
    }
    // Type in the top byte, flag bits 0, length in words below: type 2 with 0x1000 bytes gives
    // 0x02000400. A length of 0 gives zero length bits, which DirEntryInUse reads as a free slot.
    const dir_entry entry{load_address, static_cast<u32>(type) << DIR_TYPE_SHIFT | rounded / 4,
                          offset};
    u8 bytes[DIR_ENTRY_SIZE];
    EntryBytes(entry, bytes);

    // The index chosen before the space search still holds, since a compaction changes offsets but
    // not which entry an image belongs to.
    if (index < DIR_INDEX_EXTENDED) {
        const u32 i = static_cast<u32>(index);
        SetWork(work, i, entry);
        LogMsg(TARVI_LOG_DEBUG, "Updating Directory...\r\n");
        LogMsg(TARVI_LOG_DEBUG, "code len           = 0x%08X\r\n", rounded);
        LogMsg(TARVI_LOG_DEBUG, "sram_start_address = 0x%08X\r\n", load_address);
        LogMsg(TARVI_LOG_DEBUG, "code_start_address = 0x%08X\r\n", offset);
        status = WriteEepromVerified(adapter, EntryOffset(i), bytes, sizeof bytes);
        if (status != TARVI_OK) {
            LogMsg(TARVI_LOG_DEBUG,
                   "DirWrite() K3WriteEeprom() failed %lu, offset %lu, len %lu\r\n", Ul(status),
                   Ul(EntryOffset(i)), Ul(sizeof bytes));
            return status;
        }
        // The extended checksum too: a compaction that failed before its end may have left it
        // stale, and this write is the one that repairs the directories.
        return EntryChecksums(adapter, false);
    }

    const int ext = ExtDirIndex(work);
    if (ext < 0) return TARVI_DIR_TYPE_NOT_FOUND;
    const u32 j = static_cast<u32>(index - DIR_INDEX_EXTENDED);
    // Taken from the copy after the space search, because a compaction may have moved the extended
    // directory since DirFindEntry read it.
    const u32 dir = Work(work, static_cast<u32>(ext)).nvram_offset;
    SetWork(work, NVM_DIR_ENTRIES + j, entry);
    LogMsg(TARVI_LOG_DEBUG, "Updating Extended Directory...\r\n");
    LogMsg(TARVI_LOG_DEBUG, "code len           = 0x%08X\r\n", rounded);
    LogMsg(TARVI_LOG_DEBUG, "sram_start_address = 0x%08X\r\n", load_address);
    LogMsg(TARVI_LOG_DEBUG, "code_start_address = 0x%08X\r\n", offset);
    LogMsg(TARVI_LOG_DEBUG, "block offset %x, directory offset =%x\r\n", dir,
           dir + DIR_ENTRY_SIZE * j);
    status = WriteEepromVerified(adapter, dir + DIR_ENTRY_SIZE * j, bytes, sizeof bytes);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "DirWrite() K3WriteEeprom() failed %lu, offset %lu, len %lu\r\n",
               Ul(status), Ul(dir + DIR_ENTRY_SIZE * j), Ul(sizeof bytes));
        return status;
    }
    status = EntryChecksums(adapter, true);
    if (status != TARVI_OK) {
        // An extended entry whose checksums could not be made right is taken back.
        (void)DirErase(adapter, type, std::span<u8>(work.bytes, NVM_DIR_SIZE));
        return status;
    }
    return TARVI_OK;
}

// Frees the first entry of the type by zeroing its code word in NVRAM; the image bytes stay. The
// caller's directory serves for the lookup and must match NVRAM. A primary erase updates it, while
// an extended one leaves it alone, as the entry is not in those 96 bytes.
u32 DirErase(ADAPTER* adapter, u8 type, std::span<u8> directory) {
    LogMsg(TARVI_LOG_DEBUG, "DirErase() type 0x%X\r\n", static_cast<unsigned>(type));
    if (directory.size() < NVM_DIR_SIZE) return TARVI_INVALID_PARAMETER;
    directory = directory.first(NVM_DIR_SIZE);
    const int index = DirFind(adapter, type, directory);
    if (index < 0) {
        LogMsg(TARVI_LOG_DEBUG, "DirErase() Can not find type 0x%X\r\n",
               static_cast<unsigned>(type));
        return TARVI_DIR_TYPE_NOT_FOUND;
    }
    const u8 zero[4] = {};
    // DirFind does not report where the extended directory is, so its primary entry is found again
    // here and the table read once more. No primary byte changes, so this branch needs only the
    // extended checksum.
    if (index >= DIR_INDEX_EXTENDED) {
        dir_entry ext{};
        bool have = false;
        for (u32 i = 0; i < NVM_DIR_ENTRIES && !have; ++i) {
            have = DirEntryAt(directory, i, &ext) && DirEntryInUse(ext) &&
                   DirEntryType(ext) == DIR_TYPE_EXTENDED_DIR;
        }
        if (!have) {
            LogMsg(TARVI_LOG_DEBUG, "DirErase() Can not find type 0x%X\r\n",
                   static_cast<unsigned>(DIR_TYPE_EXTENDED_DIR));
            return TARVI_DIR_TYPE_NOT_FOUND;
        }
        u8 table[EXT_DIR_TABLE_SIZE];
        // Entries beyond the length that the primary entry gives are returned as zeros and so
        // count as free.
        const u32 status = DirReadExtendedTable(adapter, ext, table);
        if (status != TARVI_OK) {
            LogMsg(TARVI_LOG_DEBUG,
                   "DirErase() K3ReadEeprom() failed reading extended directory 0x%08lX\r\n",
                   Ul(ext.nvram_offset));
            return status;
        }
        for (u32 j = 0; j < EXT_DIR_ENTRIES; ++j) {
            dir_entry e{};
            if (!DirEntryAt(table, j, &e) || !DirEntryInUse(e) || DirEntryType(e) != type) continue;
            LogMsg(TARVI_LOG_DEBUG, "DirErase() Extended directory entry %X (%X) has been erased\r\n",
                   static_cast<unsigned>(DIR_INDEX_EXTENDED | j), static_cast<unsigned>(type));
            // The read above ended inside the offset space, so this word does too.
            const u32 at = ext.nvram_offset + DIR_ENTRY_SIZE * j + 4;
            return EraseExtendedCode(adapter, "DirErase", at, at);
        }
        LogMsg(TARVI_LOG_DEBUG, "DirErase() Can not find type 0x%X\r\n",
               static_cast<unsigned>(type));
        return TARVI_DIR_TYPE_NOT_FOUND;
    }

    const u32 i = static_cast<u32>(index);
    dir_entry e{};
    (void)DirEntryAt(directory, i, &e);
    LogMsg(TARVI_LOG_DEBUG, "DirErase() Directory entry %X (%X) has been erased\r\n", i,
           static_cast<unsigned>(DirEntryType(e)));
    u32 status = WriteEepromVerified(adapter, EntryOffset(i) + 4, zero, sizeof zero);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "DirErase() K3WriteEeprom() failed %lu erasing entry %u\r\n",
               Ul(status), i);
        return status;
    }
    // Done only after the NVRAM write succeeded, so a failed erase leaves the caller's copy still
    // showing the entry.
    std::memset(directory.data() + DIR_ENTRY_SIZE * i + 4, 0, 4);
    // A compaction cut short may have left the extended checksum stale; this erase repairs it.
    status = DirExtUpdateChecksum(adapter);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG,
               "DirErase() DirExtUpdateChecksum() failed for extended directory\r\n");
        return status;
    }
    // Sums the directory as read back from NVRAM, hence after the code word has been zeroed there.
    status = DirUpdateChecksum(adapter);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "DirErase() DirUpdateChecksum() failed for primary directory\r\n");
        return status;
    }
    return TARVI_OK;
}
