// The management enable bit of each port, its commit, and the management images.
#include "config/mgmt_state.h"

#include <cstring>
#include <memory>
#include <new>
#include <span>

#include "access/chip.h"
#include "access/port.h"
#include "config/ape.h"
#include "diag/driver_cycle.h"
#include "frame/bytes.h"
#include "nvram/bootcode.h"
#include "nvram/directory.h"
#include "nvram/eeprom.h"
#include "nvram/geometry.h"
#include "tarvi.h"

namespace {

// Reads and stores the management enable bit of a port, and finds, reads and writes the management
// images listed in the NVRAM directory. The bit sits in a checksummed manufacturing block: ports 0
// and 1 use the block inside the caller's header copy, while ports 2 and 3 use a second block that
// is read from NVRAM when needed. A commit changes the bit, reseals the block, writes it, and then
// restarts whatever runs the firmware. The image functions fill the header copy, look up a
// directory index by type and turn that entry into an offset and a byte length. Configuration
// reads and writes share one locating step that checks sizes and bounds before image data move.
bool BitOfWord(const u8* word) { return (LoadBe32(word) & PORT_FEATURE_MGMT_ENABLED) != 0; }

// Read-modify-write of one big-endian word, so the other feature bits survive. With state 0 the
// bytes 00 00 01 80 become 00 00 01 00; any nonzero state sets the bit again. The block's checksum
// is stale afterwards until SealManufactBlock runs.
void SetBitOfWord(u8* word, u32 state) {
    u32 value = LoadBe32(word);
    value = state != 0 ? value | PORT_FEATURE_MGMT_ENABLED : value & ~PORT_FEATURE_MGMT_ENABLED;
    StoreBe32(word, value);
}

// The data and web data images differ only in their type and their names in the log.
struct DataImage {
    u8 type;
    // Name of the public function on whose behalf DataImageLen logs.
    const char* fn;
    const char* name;
};
constexpr DataImage kData = {DIR_TYPE_APEDATA, "GetMgmtDataLen", "APEDATA"};
constexpr DataImage kWebData = {DIR_TYPE_APEWEBDATA, "GetMgmtWebDataLen", "APEWEBDATA"};

// Shared body of GetMgmtDataLen and GetMgmtWebDataLen. When the header check fails, length and
// dir_index are left unwritten.
u32 DataImageLen(ADAPTER* adapter, const DataImage& image, u32* length, u8* header,
                 i32* dir_index) {
    const u32 status = GetNvramAsfReady(adapter, header, 0);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "%s() GetNvramAsfReady() failed %lu\r\n", image.fn, Ul(status));
        return status;
    }
    const int index =
        FindFirmDirIndex(adapter, image.type, std::span<const u8>(header, ASF_READY_SHORT_SIZE));
    LogMsg(TARVI_LOG_DEBUG, "%s() %s dir index %d\r\n", image.fn, image.name, index);
    *dir_index = index;
    dir_entry entry{};
    // A missing image counts as success with length 0, unlike in GetMgmtCfgLen, so callers must
    // test the length or the index and not just the status.
    if (index < 0 ||
        !DirEntryAt(std::span<const u8>(header + NVM_DIR_OFFSET, NVM_DIR_SIZE),
                    static_cast<u32>(index), &entry)) {
        LogMsg(TARVI_LOG_DEBUG, "%s() can not find %s.\r\n", image.fn, image.name);
        *length = 0;
        return TARVI_OK;
    }
    LogMsg(TARVI_LOG_DEBUG, "%s() %s code_len 0x%08lX\r\n", image.fn, image.name, Ul(entry.code));
    *length = DirEntryWords(entry) * 4;
    return TARVI_OK;
}

}  // namespace

void SealManufactBlock(u8* block) {
    // The CRC covers bytes 0 to 135 and its complement goes into bytes 136 to 139, so every change
    // to the block must come before this call.
    StoreLe32(block + MANUF_CHECKSUMMED, ~K3ComputeCrc32(block, MANUF_CHECKSUMMED, 0xFFFFFFFFu));
}

bool MgmtImageAt(const u8* header, i32 index, u32* offset, u32* length) {
    dir_entry entry{};
    // The sign test must come before the cast, since -1 would turn into 0xFFFFFFFF. On false,
    // offset and length keep their old values.
    if (index < 0 || !DirEntryAt(std::span<const u8>(header + NVM_DIR_OFFSET, NVM_DIR_SIZE),
                                 static_cast<u32>(index), &entry)) {
        return false;
    }
    *offset = entry.nvram_offset;
    *length = DirEntryWords(entry) * 4;
    return true;
}

u32 ReadManufactB(ADAPTER* adapter, u8* buffer) {
    const u32 status = K3ReadEeprom(adapter, MANUF_B_OFFSET, buffer, MANUF_BLOCK_SIZE);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "ReadManufactB(): K3ReadEeprom() failed %lu\r\n", Ul(status));
    }
    return status;
}

// Writes all MANUF_BLOCK_SIZE bytes, so buffer must hold a complete block, normally one filled by
// ReadManufactB, and not just the changed word.
u32 WriteManufactB(ADAPTER* adapter, u8* buffer) {
    SealManufactBlock(buffer);
    LogMsg(TARVI_LOG_INFO, "write manufact B...\r\n");
    const u32 status = WriteEepromVerified(adapter, MANUF_B_OFFSET, buffer, MANUF_BLOCK_SIZE);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_INFO, "WriteManufactB() K3WriteEeprom() failed %lu\r\n", Ul(status));
    }
    return status;
}

// header is not touched for ports 2 and 3, and enabled is written only on success.
u32 ReadPortEnable(ADAPTER* adapter, const u8* header, u32 port, u32* enabled) {
    if (port < 2) {
        *enabled = BitOfWord(header + PORT_FEATURE_A[port]) ? 1 : 0;
        return TARVI_OK;
    }
    if (port > 3) return TARVI_NOT_SUPPORTED_NIC;
    u8 block[MANUF_BLOCK_SIZE] = {};
    const u32 status = ReadManufactB(adapter, block);
    if (status != TARVI_OK) return status;
    *enabled = BitOfWord(block + PORT_FEATURE_B[port - 2]) ? 1 : 0;
    return TARVI_OK;
}

u32 GetMgmtEnableState(ADAPTER* adapter, const u8* header, u32* enabled) {
    const u32 status = Identify8311Port(adapter);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DIAG, "GetMgmtEnableState() Identify8311Port() failed %lu\r\n",
               Ul(status));
        return status;
    }
    return ReadPortEnable(adapter, header, adapter->port_num, enabled);
}

// The bit is stored first and the firmware restarted afterwards, so an error from the restart
// stage means that NVRAM already holds the new state.
u32 CommitMgmtEnableState(ADAPTER* adapter, u32 state, u8* header) {
    u32 status = Identify8311Port(adapter);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DIAG, "CommitMgmtEnableState() Identify8311Port() failed %lu\r\n",
               Ul(status));
        return status;
    }
    const u32 port = adapter->port_num;
    if (port > 3) return TARVI_NOT_SUPPORTED_NIC;
    if (port < 2) {
        // PORT_FEATURE_A counts from the start of the header copy, not of the block: 0xC4 is 0x74
        // + 0x50, the same place in block A as port 2's word in block B. The caller's copy is
        // changed before the write, so it keeps the new bit even if the write fails.
        SetBitOfWord(header + PORT_FEATURE_A[port], state);
        SealManufactBlock(header + MANUF_A_OFFSET);
        LogMsg(TARVI_LOG_INFO, "write manufact...\r\n");
        status = WriteEepromVerified(adapter, MANUF_A_OFFSET, header + MANUF_A_OFFSET,
                                 MANUF_BLOCK_SIZE);
        if (status != TARVI_OK) {
            LogMsg(TARVI_LOG_INFO, "CommitMgmtEnableState() K3WriteEeprom() failed %lu\r\n",
                   Ul(status));
            return status;
        }
    } else {
        u8 block[MANUF_BLOCK_SIZE] = {};
        status = ReadManufactB(adapter, block);
        if (status != TARVI_OK) return status;
        // The whole block was read first, so that rewriting it preserves port 3's word when port 2
        // changes, and the reverse.
        SetBitOfWord(block + PORT_FEATURE_B[port - 2], state);
        status = WriteManufactB(adapter, block);
        if (status != TARVI_OK) return status;
    }

    if (HasAPE(adapter)) {
        const bool running = IsAPERunning(adapter);
        // state is reduced to true or false before comparing, so state 2 matches a running
        // processor. When both agree, no reset is needed.
        if (running == (state != 0)) return TARVI_OK;
        status = ResetAPE(adapter);
        if (status != TARVI_OK) {
            LogMsg(TARVI_LOG_INFO, "CommitMgmtEnableState() ResetAPE() failed. %u\r\n", status);
            return status;
        }
        LogMsg(TARVI_LOG_INFO, "CommitMgmtEnableState() return TARVI_OK\r\n");
        return TARVI_OK;
    }
    // The ASF firmware reads its enable bit when the driver starts it.
    status = K3diagSuspendDrv(adapter);
    // From here on the new bit is in NVRAM, so a failed restart is reported as a needed reboot
    // instead of the step's own code.
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_INFO, "CommitMgmtEnableState() K3diagSuspendDrv() failed. %u\r\n", status);
        return TARVI_REBOOT_REQUIRED;
    }
    status = K3diagResumeDriver(adapter);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_INFO, "CommitMgmtEnableState() K3diagResumeDriver() failed. %u\r\n",
               status);
        return TARVI_REBOOT_REQUIRED;
    }
    return TARVI_OK;
}

u32 GetMgmtDataLen(ADAPTER* adapter, u32* length, u8* header, i32* dir_index) {
    return DataImageLen(adapter, kData, length, header, dir_index);
}

u32 GetMgmtWebDataLen(ADAPTER* adapter, u32* length, u8* header, i32* dir_index) {
    return DataImageLen(adapter, kWebData, length, header, dir_index);
}

// length is cleared first, so it reads 0 on every failure. is_ape is set before the lookup on an
// APE part but only after a successful one otherwise.
u32 GetMgmtCfgLen(ADAPTER* adapter, u32* length, u8* header, i32* dir_index, u32* is_ape) {
    *length = 0;
    const u32 status = GetNvramAsfReady(adapter, header, 0);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "GetMgmtCfgLen() GetNvramAsfReady() failed %lu\r\n", Ul(status));
        return status;
    }
    const std::span<const u8> copy(header, ASF_READY_SHORT_SIZE);
    u32 offset = 0;
    if (HasAPE(adapter)) {
        *is_ape = 1;
        const int index = FindFirmDirIndex(adapter, DIR_TYPE_APECFG, copy);
        LogMsg(TARVI_LOG_DEBUG, "GetMgmtCfgLen() APECFG dir index %d\r\n", index);
        *dir_index = index;
        if (!MgmtImageAt(header, index, &offset, length)) {
            LogMsg(TARVI_LOG_DEBUG, "GetMgmtCfgLen() no APE_CFG\r\n");
            return TARVI_IMAGE_NOT_FOUND;
        }
        // MgmtImageAt has accepted index by now, so the cast and the read of the entry's second
        // word stay inside the directory.
        LogMsg(TARVI_LOG_DEBUG, "GetMgmtCfgLen() APEDATA code_len 0x%08lX\r\n",
               Ul(LoadBe32(header + NVM_DIR_OFFSET + DIR_ENTRY_SIZE * static_cast<u32>(index) + 4)));
        return TARVI_OK;
    }
    const int index = FindFirmDirIndex(adapter, DIR_TYPE_ASFCFG, copy);
    LogMsg(TARVI_LOG_DEBUG, "GetMgmtCfgLen() ASFCFG dir index %d\r\n", index);
    *dir_index = index;
    if (!MgmtImageAt(header, index, &offset, length)) return TARVI_IMAGE_NOT_FOUND;
    LogMsg(TARVI_LOG_DEBUG, "GetMgmtCfgLen() ASFCFG code_len 0x%08lX\r\n",
           Ul(LoadBe32(header + NVM_DIR_OFFSET + DIR_ENTRY_SIZE * static_cast<u32>(index) + 4)));
    *is_ape = 0;
    return TARVI_OK;
}

namespace {

// The configuration image for a move with a caller's buffer of buffer_length bytes: where it
// lies, its length and kind. Logged with the mover's name; 3 when a read's buffer cannot hold
// the whole image (whole) or a write's data are longer than it, 58 when the directory places the
// image past the NVRAM.
struct CfgImage {
    u32 offset = 0;
    u32 length = 0;
    u32 is_ape = 0;
};

// Common first step of GetMgmtCfg and SetMgmtCfg; image is ready for use only when this returns
// TARVI_OK.
u32 LocateCfg(ADAPTER* adapter, const char* fn, u32 buffer_length, bool whole, CfgImage* image) {
    u8 header[ASF_READY_SHORT_SIZE] = {};
    i32 index = DIR_INDEX_NONE;
    u32 status = GetMgmtCfgLen(adapter, &image->length, header, &index, &image->is_ape);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "%s() GetMgmtCfgLen() failed %lu\r\n", fn, Ul(status));
        return status;
    }
    // For an image of 1024 bytes, a read needs a buffer of 1024 or more, while a write may bring
    // at most 1024.
    if (whole ? buffer_length < image->length : buffer_length > image->length) {
        LogMsg(TARVI_LOG_DEBUG, "%s() uBufLen %lu, require %lu\r\n", fn, Ul(buffer_length),
               Ul(image->length));
        return TARVI_BUFSHORT;
    }
    (void)MgmtImageAt(header, index, &image->offset, &image->length);
    return CheckImageInsideNvram(adapter, image->offset, image->length);
}

}  // namespace

u32 GetMgmtCfg(ADAPTER* adapter, u8* buffer, u32 buffer_length) {
    CfgImage image;
    u32 status = LocateCfg(adapter, "GetMgmtCfg", buffer_length, true, &image);
    if (status != TARVI_OK) return status;
    LogMsg(TARVI_LOG_INFO, "GetMgmtCfg() reading ASF CFG ...\r\n");
    // Reads image.length bytes, not buffer_length; the tail of a larger buffer is left alone and
    // the caller is not told the image's size.
    status = K3ReadEeprom(adapter, image.offset, buffer, image.length);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "GetMgmtCfg() K3ReadEeprom() failed %lu\r\n", Ul(status));
    }
    return status;
}

u32 SetMgmtCfg(ADAPTER* adapter, const u8* data, u32 length) {
    CfgImage image;
    u32 status = LocateCfg(adapter, "SetMgmtCfg", length, false, &image);
    if (status != TARVI_OK) return status;
    LogMsg(TARVI_LOG_INFO, "SetMgmtCfg() reading ASF CFG ...\r\n");
    if (image.is_ape != 0) {
        LogMsg(TARVI_LOG_INFO, "SetMgmtCfg() writing APE CFG ...\r\n");
        // The non-throwing new turns a failed allocation into a status code.
        std::unique_ptr<u8[]> bytes(new (std::nothrow) u8[image.length]);
        if (bytes == nullptr) return TARVI_MEMALLOC;
        std::memset(bytes.get(), 0xFF, image.length);
        // LocateCfg has ensured that length does not exceed image.length, so the copy fits;
        // filling with 0xFF first leaves the padding after the data.
        std::memcpy(bytes.get(), data, length);
        status = WriteEepromVerified(adapter, image.offset, bytes.get(), image.length);
    } else {
        // Just the caller's length bytes are passed on here, without padding up to the image's
        // size.
        status = WriteEepromVerified(adapter, image.offset, data, length);
    }
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "SetMgmtCfg() K3WriteEeprom() failed %lu\r\n", Ul(status));
    }
    return status;
}
