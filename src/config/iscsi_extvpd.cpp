// Family 2 iSCSI boot configuration and extended VPD images in the NVRAM directory.
#include "config/iscsi_extvpd.h"

#include <span>

#include "access/port.h"
#include "frame/bytes.h"
#include "nvram/bootcode.h"
#include "nvram/directory.h"
#include "nvram/dirwrite.h"
#include "nvram/eeprom.h"

namespace {

// Reads and writes two kinds of NVRAM image that are found through the directory in the NVRAM
// header. LocateIscsi and LocateExtVpd do the groundwork: they check the boot code format, copy
// the header, look up the entry by type and turn it into an offset and a length in bytes. The Get
// and Set routines then compare lengths and let RefusePastNvram test the extent against the
// header's size word before any image byte moves. An iSCSI image is chosen by port number and
// overwritten in place, while the extended VPD image goes through DirWrite.
constexpr u8 kIscsiType[4] = {DIR_TYPE_ISCSI_CFG_P0, DIR_TYPE_ISCSI_CFG_P1, DIR_TYPE_ISCSI_CFG_P2,
                              DIR_TYPE_ISCSI_CFG_P3};
constexpr u32 kHeaderCopy = 512;
// The largest word, 65535, times 1024 is 67107840, so NvramBytes cannot overflow a u32.
constexpr u32 kSizeWordAt = 0xF2;  // little-endian, KiB; 0 when the part does not say

// The NVRAM size that the header copy's size word gives, 0 when it gives none.
u32 NvramBytes(const u8* header) { return LoadLe16(header + kSizeWordAt) * 1024u; }

// Offset and length of a directory entry's image.
void Extent(const dir_entry& e, u32* offset, u32* length) {
    *offset = e.nvram_offset;
    *length = DirEntryWords(e) * 4;
}

// Log texts that let LocateExtVpd speak in the name of its caller. Two are format strings whose
// arguments must match: not_ready takes one %lu, index one %d. The other three are printed through
// "%s".
struct ExtVpdTexts {
    const char* not_installed;
    const char* not_legacy;
    const char* not_ready;
    const char* index;
    const char* absent;
};

// The header checks and the directory lookup of the extended VPD image: its extent, and the
// header copy for the size test.
u32 LocateExtVpd(ADAPTER* a, const ExtVpdTexts& t, u8* header, u32* offset, u32* length) {
    // Tested first, so a record without a driver is refused before its NVRAM is touched.
    if ((a->nic_flags & NIC_FLAG_DRIVER_NOT_INSTALLED) != 0) {
        LogMsg(TARVI_LOG_DEBUG, "%s", t.not_installed);
        return TARVI_DRIVER_NOT_INSTALLED;
    }
    if (IsLegacyBootCode(a) == 0) {
        LogMsg(TARVI_LOG_DEBUG, "%s", t.not_legacy);
        return TARVI_NOT_SUPPORTED_NIC;
    }
    // The caller's header must hold kHeaderCopy bytes, since the lookup below spans that many.
    if (const u32 status = GetNvramAsfReady(a, header, 1); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, t.not_ready, Ul(status));
        return status;
    }
    const int index = FindFirmDirIndex(a, DIR_TYPE_EXTENDED_VPD, std::span<const u8>(header, kHeaderCopy));
    LogMsg(TARVI_LOG_DEBUG, t.index, index);
    dir_entry e{};
    // The sign test must come first: cast to u32, an index of -1 would become 4294967295. An entry
    // that DirEntryAt cannot give is reported as a missing image too.
    if (index < 0 ||
        !DirEntryAt(std::span<const u8>(header + NVM_DIR_OFFSET, NVM_DIR_SIZE), static_cast<u32>(index), &e)) {
        LogMsg(TARVI_LOG_DEBUG, "%s", t.absent);
        return TARVI_IMAGE_NOT_FOUND;
    }
    Extent(e, offset, length);
    return TARVI_OK;
}

// Get8311IscsiCfgOffsetLen, with the NVRAM size the header names (0: none).
u32 LocateIscsi(ADAPTER* a, u32* offset, u32* length, u32* nvram_size) {
    if (IsLegacyBootCode(a) == 0) {
        LogMsg(TARVI_LOG_DEBUG,
               "Get8311IscsiCfgOffsetLen() non legacy NVRAM, does not support iSCSI boot\r\n");
        return TARVI_NOT_SUPPORTED_NIC;
    }
    u8 header[kHeaderCopy] = {};
    if (const u32 status = GetNvramAsfReady(a, header, 1); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "Get8311IscsiCfgOffsetLen() GetNvramAsfReady() failed %lu\r\n",
               Ul(status));
        return status;
    }
    // This has to succeed before port_num is read, because the port decides which image type is
    // looked up.
    if (const u32 status = Identify8311Port(a); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DIAG, "Get8311IscsiCfgOffsetLen() Identify8311Port() failed %lu\r\n",
               Ul(status));
        return status;
    }
    const u32 port = a->port_num;
    // kIscsiType has four entries, so a port above 3 would index past its end.
    if (port > 3) return TARVI_NOT_SUPPORTED_NIC;
    const std::span<const u8> copy(header, kHeaderCopy);
    const int index = FindFirmDirIndex(a, kIscsiType[port], copy);
    LogMsg(TARVI_LOG_DEBUG, "Get8311IscsiCfgOffsetLen() iSCSI CFG dir index %d\r\n", index);
    if (index < 0) {
        LogMsg(TARVI_LOG_DEBUG, "Get8311IscsiCfgOffsetLen() can not find iSCSI CFG.\r\n");
        return TARVI_IMAGE_NOT_FOUND;
    }
    dir_entry e{};
    // Ports 0 and 1 take their entry from the main directory, which is already in the header copy,
    // so no further read is needed.
    if (port <= 1) {
        if (!DirEntryAt(copy.subspan(NVM_DIR_OFFSET, NVM_DIR_SIZE), static_cast<u32>(index), &e)) {
            return TARVI_IMAGE_NOT_FOUND;
        }
        Extent(e, offset, length);
        LogMsg(TARVI_LOG_DEBUG, "Get8311IscsiCfgOffsetLen() iSCSI CFG offset 0x%08lX, length %lu\r\n",
               Ul(*offset), Ul(*length));
    } else {
        // For ports 2 and 3 only an index marked DIR_INDEX_EXTENDED is accepted. Without the mark
        // the image counts as not found.
        if ((index & DIR_INDEX_EXTENDED) == 0) return TARVI_IMAGE_NOT_FOUND;
        u8 bytes[DIR_ENTRY_SIZE] = {};
        if (const u32 status = Find8311EntryInfoInExtendDir(a, copy, index, bytes); status != TARVI_OK) {
            return status;
        }
        // The entry arrives as raw bytes: three big-endian words at 0, 4 and 8, put into dir_entry
        // in field order. The header's size word, by contrast, is little-endian.
        e = {LoadBe32(bytes), LoadBe32(bytes + 4), LoadBe32(bytes + 8)};
        Extent(e, offset, length);
        LogMsg(TARVI_LOG_DEBUG,
               "Get8311IscsiCfgOffsetLen() iSCSI CFG in Extended_Dir offset 0x%08lX, length %lu\r\n",
               Ul(*offset), Ul(*length));
    }
    *nvram_size = NvramBytes(header);
    return TARVI_OK;
}

// An entry that places the image past the part would read or overwrite what is not there.
u32 RefusePastNvram(const char* fn, u32 offset, u32 length, u32 nvram_size) {
    // With no size in the header there is nothing to compare against, and the image is let
    // through. A size word of 512 gives 524288 bytes (0x80000): an image at 0x7FF00 with length
    // 512 would end at 0x80100 and is refused.
    if (nvram_size == 0 || RangeInside(nvram_size, offset, length)) return TARVI_OK;
    LogMsg(TARVI_LOG_DEBUG, "%s() image at 0x%08lX, length %lu, lies past the NVRAM of %lu bytes\r\n",
           fn, Ul(offset), Ul(length), Ul(nvram_size));
    return TARVI_EEPROM_CORRUPTED;
}

}  // namespace

u32 Get8311IscsiCfgOffsetLen(ADAPTER* a, u32* offset, u32* length) {
    // LocateIscsi always wants a place for the size; this caller has no use for it.
    u32 nvram_size = 0;
    return LocateIscsi(a, offset, length, &nvram_size);
}

u32 Get8311IscsiCfg(ADAPTER* a, u8* buf, u32* len) {
    u32 offset = 0;
    u32 length = 0;
    u32 nvram_size = 0;
    if (const u32 status = LocateIscsi(a, &offset, &length, &nvram_size); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "Get8311IscsiCfg() Get8311IscsiCfgOffsetLen() failed %lu\r\n",
               Ul(status));
        *len = 0;
        return status;
    }
    // The length query ends before the extent test, so it reports the directory's figure as it
    // stands.
    if (buf == nullptr) {
        *len = length;
        return TARVI_OK;
    }
    // *len keeps the caller's value here. The length needed has to be asked for with a null buf.
    if (*len < length) {
        LogMsg(TARVI_LOG_DEBUG, "Get8311IscsiCfg() buffer length %lu, iSCSI CFG length %lu\r\n",
               Ul(*len), Ul(length));
        return TARVI_BUFSHORT;
    }
    if (const u32 status = RefusePastNvram("Get8311IscsiCfg", offset, length, nvram_size);
        status != TARVI_OK) {
        return status;
    }
    if (const u32 status = K3ReadEeprom(a, offset, buf, length); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "Get8311IscsiCfg() K3ReadEeprom() failed%lu\r\n", Ul(status));
        return status;
    }
    *len = length;
    return TARVI_OK;
}

u32 Set8311IscsiCfg(ADAPTER* a, const u8* buf, u32 len) {
    u32 offset = 0;
    u32 length = 0;
    u32 nvram_size = 0;
    if (const u32 status = LocateIscsi(a, &offset, &length, &nvram_size); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "Set8311IscsiCfg() Get8311IscsiCfgOffsetLen() failed %lu\r\n",
               Ul(status));
        return status;
    }
    // The write goes over the old image and leaves its directory entry alone. A shorter buffer
    // would leave old bytes at the end, a longer one would run into whatever follows.
    if (len != length) {
        LogMsg(TARVI_LOG_DEBUG, "Set8311IscsiCfg() buffer length %lu, iSCSI CFG length %lu\r\n",
               Ul(len), Ul(length));
        return TARVI_INVALID_PARAMETER;
    }
    if (const u32 status = RefusePastNvram("Set8311IscsiCfg", offset, length, nvram_size);
        status != TARVI_OK) {
        return status;
    }
    if (const u32 status = WriteEepromVerified(a, offset, buf, len); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "Set8311IscsiCfg() K3WriteEeprom() failed %lu\r\n", Ul(status));
        return status;
    }
    return TARVI_OK;
}

u32 Get8311ExtVpd(ADAPTER* a, u8* buf, u32* len) {
    static constexpr ExtVpdTexts kTexts = {
        "Get8311ExtVpd() return TARVI_DRIVER_NOT_INSTALLED\r\n",
        "Get8311ExtVpd() non legacy NVRAM, does not support extended VPD\r\n",
        "Get8311ExtVpd() GetNvramAsfReady() failed %lu\r\n",
        "Get8311ExtVpd() extended VPD dir index %d\r\n",
        "Get8311ExtVpd() can not find extended VPD.\r\n"};
    u8 header[kHeaderCopy] = {};
    u32 offset = 0;
    u32 length = 0;
    if (const u32 status = LocateExtVpd(a, kTexts, header, &offset, &length); status != TARVI_OK) {
        return status;
    }
    LogMsg(TARVI_LOG_DEBUG, "Get8311ExtVpd() extended VPD offset 0x%08lX, length %lu\r\n",
           Ul(offset), Ul(length));
    if (buf != nullptr) {
        // *len is the buffer's room on entry and becomes the image's length only after a
        // successful read or a length query.
        if (length > *len) {
            LogMsg(TARVI_LOG_DEBUG, "Get8311ExtVpd() buffer length %lu, extended VPD length %lu\r\n",
                   Ul(*len), Ul(length));
            return TARVI_BUFSHORT;
        }
        // The size comes from the header copy that LocateExtVpd filled, so it costs no second
        // read.
        if (const u32 status = RefusePastNvram("Get8311ExtVpd", offset, length, NvramBytes(header));
            status != TARVI_OK) {
            return status;
        }
        if (const u32 status = K3ReadEeprom(a, offset, buf, length); status != TARVI_OK) {
            LogMsg(TARVI_LOG_DEBUG, "Get8311ExtVpd() K3ReadEeprom() failed%lu\r\n", Ul(status));
            return status;
        }
    }
    *len = length;
    return TARVI_OK;
}

u32 Set8311ExtVpd(ADAPTER* a, const u8* buf, u32 len) {
    static constexpr ExtVpdTexts kTexts = {
        "Set8311ExtVpd() return TARVI_DRIVER_NOT_INSTALLED\r\n",
        "Set8311ExtVpd() non legacy NVRAM, does not support extended VPD\r\n",
        "Set8311ExtVpd() GetNvramAsfReady() failed %lu\r\n",
        "Set8311ExtVpd() extended VPD dir index %d\r\n",
        "Set8311ExtVpd() can not find extended VPD.\r\n"};
    u8 header[kHeaderCopy] = {};
    u32 offset = 0;
    u32 length = 0;
    // An image must already exist: without one the call ends with TARVI_IMAGE_NOT_FOUND and
    // nothing is created.
    if (const u32 status = LocateExtVpd(a, kTexts, header, &offset, &length); status != TARVI_OK) {
        return status;
    }
    // This tests the extent of the image now in place, not the new data; offset and length are not
    // used after it.
    if (const u32 status = RefusePastNvram("Set8311ExtVpd", offset, length, NvramBytes(header));
        status != TARVI_OK) {
        return status;
    }
    // len is not compared with the old length, as the directory writer places the new image.
    if (const u32 status = DirWrite(a, DIR_TYPE_EXTENDED_VPD, buf, len, 0); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "Set8311ExtVpd() DirWrite() failed %lu\r\n", Ul(status));
        return status;
    }
    return TARVI_OK;
}
