// The family 5 firmware report and its exported frame.
#include "multifunction/f5_fwinfo.h"

#include <cstring>
#include <span>
#include <string_view>

#include "frame/bytes.h"
#include "frame/frames.h"
#include "frame/text.h"
#include "inventory/ethtool.h"
#include "multifunction/f5_nvram.h"
#include "multifunction/fw_version.h"
#include "multifunction/image_types.h"
#include "nvram/eeprom.h"

namespace {

// Builds the family 5 firmware report in the caller's record. Get83620FwInfo checks the magic
// value and both checksums of the NVRAM header, refreshes the driver data, then fills the fields
// in steps chosen by record->version, from the newest additions down to version 1. Tables map
// image types to text fields; FillFromTable picks the field and FillText reads the version text
// into it. The extended directory goes before the main one because it decides whether the main
// directory's NC-SI images are used. TarviGet83620FwInfo runs all this on a copy of the adapter
// within a session.
u32 ReadFailed(u32 status, u32 offset) {
    LogMsg(TARVI_LOG_DEBUG, "Get83620FwInfo() V83620ReadEeprom() return %lu, offset %lu\r\n",
           Ul(status), Ul(offset));
    return status;
}

using TextField = char (TV_83620_FW_INFO::*)[16];

// The version text of the image at offset into a field of the record: its first 15 characters
// and a zero.
u32 FillText(ADAPTER* adapter, const F5DirEntry& e, TV_83620_FW_INFO* record, TextField field) {
    char text[FW_VER_TEXT_SIZE] = {};
    const u32 status = common_nvm_fw_ver_string(adapter, e.offset, e.type(), text, record,
                                                nullptr, 0);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "Get83620FwInfo() common_nvm_fw_ver_string() %lu\r\n", Ul(status));
        return status;
    }
    // The field holds 16 bytes, so at most 15 characters are taken and the zero still fits;
    // strnlen also stops at 15 when no terminator comes earlier.
    CopyText(record->*field, std::string_view(text, strnlen(text, 15)));
    return TARVI_OK;
}

// Which field of the record an image type fills, from which record version, and the name its
// NVRAM offset is logged with (none: not logged).
struct ImageField {
    u32 type;
    TextField field;
    // Compared with record->version to keep writes within the fields that version has: a version 3
    // record skips IMAGE_TYPE_I_B_CFG3, which needs 8.
    u32 from_version;
    const char* kind;
};

// The extended directory's images (versions 3 and later; MFW2 apart).
constexpr ImageField kExtendedImages[] = {
    {IMAGE_TYPE_FCOE_B, &TV_83620_FW_INFO::fcoe_boot_ver, 3, nullptr},
    {IMAGE_TYPE_FEB_CPRG, &TV_83620_FW_INFO::fcoe_boot_cprg_ver, 3, nullptr},
    {IMAGE_TYPE_FEB_CFG, &TV_83620_FW_INFO::fcoe_boot_cfg_ver, 3, nullptr},
    {IMAGE_TYPE_FEB_CFG2, &TV_83620_FW_INFO::fcoe_boot_cfg2_ver, 3, nullptr},
    {IMAGE_TYPE_I_B_CFG3, &TV_83620_FW_INFO::iscsi_boot_cfg3_ver, 8, nullptr},
    {IMAGE_TYPE_I_B_CFG4, &TV_83620_FW_INFO::iscsi_boot_cfg4_ver, 8, nullptr},
    {IMAGE_TYPE_FEB_CFG3, &TV_83620_FW_INFO::fcoe_boot_cfg3_ver, 8, nullptr},
    {IMAGE_TYPE_FEB_CFG4, &TV_83620_FW_INFO::fcoe_boot_cfg4_ver, 8, nullptr},
    {IMAGE_TYPE_90800003, &TV_83620_FW_INFO::type_90800003_ver, 8, nullptr},
};

// The main directory's images of versions 2 and later; the two NC-SI images only when MFW2 is
// not listed.
constexpr ImageField kVersion2Images[] = {
    {IMAGE_TYPE_L2T, &TV_83620_FW_INFO::l2t_ver, 2, "CODE_IMAGE_TYPE_L2T"},
    {IMAGE_TYPE_L2C, &TV_83620_FW_INFO::l2c_ver, 2, "CODE_IMAGE_TYPE_L2C"},
    {IMAGE_TYPE_L2X, &TV_83620_FW_INFO::l2x_ver, 2, "CODE_IMAGE_TYPE_L2X"},
    {IMAGE_TYPE_L2U, &TV_83620_FW_INFO::l2u_ver, 2, "CODE_IMAGE_TYPE_L2U"},
};
// Kept apart because IMAGE_TYPE_NCSI_ELIB fills ncsi_ver, the field an MFW2 image has already
// filled; scanning these as well would overwrite it.
constexpr ImageField kNcsiImages[] = {
    {IMAGE_TYPE_NCSI_CMN, &TV_83620_FW_INFO::ncsi_cmn_ver, 2, "CODE_IMAGE_TYPE_NC_SI_CMN"},
    {IMAGE_TYPE_NCSI_ELIB, &TV_83620_FW_INFO::ncsi_ver, 2, "CODE_IMAGE_TYPE_NC_SI_MONTARO"},
};

// The main directory's images of every version.
constexpr ImageField kVersion1Images[] = {
    {IMAGE_TYPE_IPMI, &TV_83620_FW_INFO::ipmi_ver, 1, "CODE_IMAGE_TYPE_IPMI"},
    {IMAGE_TYPE_XBL, &TV_83620_FW_INFO::xbl_ver, 1, "CODE_IMAGE_TYPE_XBL"},
    {IMAGE_TYPE_MODULES_PN, &TV_83620_FW_INFO::modules_pn_ver, 1, nullptr},
    {IMAGE_TYPE_BC2, &TV_83620_FW_INFO::bc2_ver, 1, "CODE_IMAGE_TYPE_BC2"},
    {IMAGE_TYPE_I_B_CPRG, &TV_83620_FW_INFO::iscsi_boot_cprg_ver, 1,
     "CODE_IMAGE_TYPE_ISCSI_BOOT_CPRG"},
    {IMAGE_TYPE_I_B_CFG2, &TV_83620_FW_INFO::iscsi_boot_cfg2_ver, 1,
     "CODE_IMAGE_TYPE_ISCSI_BOOT_CFG2"},
    {IMAGE_TYPE_I_B_CFG, &TV_83620_FW_INFO::iscsi_boot_cfg_ver, 1,
     "CODE_IMAGE_TYPE_ISCSI_BOOT_CFG"},
    {IMAGE_TYPE_ISCSI_B, &TV_83620_FW_INFO::iscsi_boot_ver, 1, "CODE_IMAGE_TYPE_ISCSI_BOOT"},
};

// Fills the field of the entry's type, when the table has one for the record's version.
u32 FillFromTable(ADAPTER* adapter, const F5DirEntry& e, TV_83620_FW_INFO* record,
                  std::span<const ImageField> table) {
    // The first matching row ends the search. A type without a row, or with a row too new for the
    // record, is no error and leaves the record as it was.
    for (const ImageField& f : table) {
        if (f.type != e.type() || record->version < f.from_version) continue;
        if (f.kind != nullptr) {
            LogMsg(TARVI_LOG_INFO, "Get83620FwInfo: %s, uAddr = 0x%x\n", f.kind, e.offset);
        }
        return FillText(adapter, e, record, f.field);
    }
    return TARVI_OK;
}

// The extended directory's images, for versions 3 and later. *mfw2 tells whether MFW2 is listed.
u32 ExtendedImages(ADAPTER* adapter, const u8* header, TV_83620_FW_INFO* record, bool* mfw2) {
    // Cleared before the early returns, so a missing extended directory reads as no VPD rather
    // than as the caller's old value.
    record->ext_vpd_present = 0;
    // The last slot of the main directory is the one that may point to the extended directory.
    const F5DirEntry ext = F5DirEntryAt(header + F5_DIR_AT, F5_DIR_ENTRIES - 1);
    if (ext.length() == 0 || ext.type() != F5_TYPE_EXTENDED_DIR) return TARVI_OK;
    u8 dir[F5_EXT_DIR_READ];
    if (const u32 status = V83620ReadEeprom(adapter, ext.offset, dir, sizeof dir);
        status != TARVI_OK) {
        return ReadFailed(status, ext.offset);
    }
    const u32 count = F5ExtDirCount(dir);
    for (u32 i = 0; i < count; ++i) {
        const F5DirEntry e = F5DirEntryAt(dir + F5_EXT_DIR_ENTRIES_AT, i);
        if (e.length() == 0) continue;
        u32 status = TARVI_OK;
        if (e.type() == IMAGE_TYPE_VPD) {
            record->ext_vpd_present = 1;
        } else if (e.type() == IMAGE_TYPE_MFW2) {
            // One MFW2 image supplies both the bc2 and the NC-SI version, so its text goes into
            // two fields. The flag set afterwards makes Version2Images skip kNcsiImages.
            status = FillText(adapter, e, record, &TV_83620_FW_INFO::bc2_ver);
            if (status == TARVI_OK) status = FillText(adapter, e, record, &TV_83620_FW_INFO::ncsi_ver);
            *mfw2 = true;
        } else {
            status = FillFromTable(adapter, e, record, kExtendedImages);
        }
        if (status != TARVI_OK) return status;
    }
    return TARVI_OK;
}

// The main directory's entries in use against a table.
u32 MainImages(ADAPTER* adapter, const u8* header, TV_83620_FW_INFO* record,
               std::span<const ImageField> table) {
    for (u32 i = 0; i < F5_DIR_ENTRIES; ++i) {
        const F5DirEntry e = F5DirEntryAt(header + F5_DIR_AT, i);
        if (e.length() == 0) continue;
        if (const u32 status = FillFromTable(adapter, e, record, table); status != TARVI_OK) {
            return status;
        }
    }
    return TARVI_OK;
}

// The main directory's images of versions 2 and later.
u32 Version2Images(ADAPTER* adapter, const u8* header, TV_83620_FW_INFO* record, bool mfw2) {
    // This text comes from the adapter, not from an image, so EthtoolGetDrvInfo has to run first;
    // Get83620FwInfo sees to that.
    CopyText(record->ext_phy_fw_ver, FieldText(adapter->ext_phy_fw_ver));
    if (const u32 status = MainImages(adapter, header, record, kVersion2Images);
        status != TARVI_OK) {
        return status;
    }
    // mfw2 is also false for a version 2 record, whose extended directory is not scanned, so its
    // NC-SI versions come from the main directory.
    return mfw2 ? TARVI_OK : MainImages(adapter, header, record, kNcsiImages);
}

// The boot code and the main directory's images of every version.
u32 Version1Images(ADAPTER* adapter, const u8* header, TV_83620_FW_INFO* record) {
    // The boot code is found through the bootstrap, not the directory. Its start is a flash
    // address and has to be translated before it can serve as an NVRAM offset.
    const u32 bc1 = common_nvm_xlate_flash_phy_addr(adapter, LoadBe32(header + F5_BOOTSTRAP_BOOT_START));
    LogMsg(TARVI_LOG_INFO, "Get83620FwInfo: uBc1addr = 0x%x\n", bc1);
    // A zero length means no boot code; bc1_ver then keeps what the caller put there.
    if (LoadBe32(header + F5_BOOTSTRAP_BOOT_LENGTH) != 0) {
        // An entry built by hand lets FillText serve the boot code too, as it needs only the
        // offset and the type.
        const F5DirEntry boot{0, IMAGE_TYPE_BC1, bc1};
        if (const u32 status = FillText(adapter, boot, record, &TV_83620_FW_INFO::bc1_ver);
            status != TARVI_OK) {
            return status;
        }
    }
    return MainImages(adapter, header, record, kVersion1Images);
}

}  // namespace

// Get83620FwInfo goes by the version and is given no size, so its caller has to provide at least
// this many bytes. Version 9 adds 8 to version 8's 784, the room of the backup MAC.
u32 F5FwInfoSize(u32 version) {
    switch (version) {
        case 1: return 148;
        case 2: return 516;
        case 3: return 584;
        case 4:
        case 5:
        case 6: return 696;
        case 7:
        case 8: return 784;
        case 9: return 792;
        default: return 0;
    }
}

// The caller sets record->version beforehand. A version 5 record, for example, skips the backup
// MAC and the two cleared words, then gets the configuration block, the extended images and the
// images of versions 2 and 1.
u32 Get83620FwInfo(ADAPTER* adapter, TV_83620_FW_INFO* record) {
    u8 header[F5_HEADER_SIZE];
    if (const u32 status = EthtoolGetEeprom(adapter, 0, header, sizeof header); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "Get83620FwInfo() EthtoolGetEeprom() return %lu, offset %lu\r\n",
               Ul(status), 0ul);
        return status;
    }
    if (LoadBe32(header) != F5_NVRAM_MAGIC) {
        LogMsg(TARVI_LOG_DEBUG, "Get83620FwInfo() invalid EEPROM magic value\r\n");
        return TARVI_EEPROM_CORRUPTED;
    }
    // Both regions are checked before use, since the boot start and the main directory's offsets
    // are later taken from these bytes.
    if (!F5RegionValid(header, F5_BOOTSTRAP_CRC, header + F5_BOOTSTRAP_CRC)) {
        LogMsg(TARVI_LOG_DEBUG, "Get83620FwInfo() Bootstrap checksum failed\r\n");
        return TARVI_EEPROM_CORRUPTED;
    }
    if (!F5RegionValid(header + F5_DIR_AT, F5_DIR_CRC - F5_DIR_AT, header + F5_DIR_CRC)) {
        LogMsg(TARVI_LOG_DEBUG, "Get83620FwInfo() directory checksum failed\r\n");
        return TARVI_EEPROM_CORRUPTED;
    }
    // The refresh is for the NVRAM size and the PHY's firmware text; the report stays a family
    // 5 report whatever family the driver check of this build gives the driver.
    const u32 family = adapter->adapter.nic_type;
    const int refreshed = EthtoolGetDrvInfo(adapter);
    // Put back before the result is tested, so the failure path restores it as well.
    adapter->adapter.nic_type = family;
    if (refreshed < 0) {
        LogMsg(TARVI_LOG_DEBUG, "Get83620FwInfo(): failed to get driver info\r\n");
        return TARVI_EEPROM_CORRUPTED;
    }
    // Looked at only after the NVRAM checks, so a corrupt NVRAM gives its own code even when the
    // version is unsupported.
    const u32 version = record->version;
    if (version < 1 || version > 9) {
        LogMsg(TARVI_LOG_DEBUG, "Get83620FwInfo() return TARVI_UNSUPPORTED_VERSION\r\n");
        return TARVI_UNSUPPORTED_VERSION;
    }
    if (version >= 9) {
        u8 mac[8];
        if (const u32 status = V83620ReadEeprom(adapter, F5_BACKUP_MAC, mac, sizeof mac);
            status != TARVI_OK) {
            return ReadFailed(status, F5_BACKUP_MAC);
        }
        std::memcpy(record->backup_mac, mac, sizeof mac);
        LogMsg(TARVI_LOG_DEBUG,
               "Get83620FwInfo() Backup MAC addrees 0x%2.2x, 0x%2.2x, 0x%2.2x, 0x%2.2x, 0x%2.2x, "
               "0x%2.2x 0x%2.2x, 0x%2.2x \r\n",
               mac[0], mac[1], mac[2], mac[3], mac[4], mac[5], mac[6], mac[7]);
    }
    // Cleared before the images are read: FillText hands the whole record to
    // common_nvm_fw_ver_string, and clearing later could wipe what that call puts there.
    if (version >= 8) record->xbl_rom_word = 0;
    if (version >= 7) record->iscsi_boot_ip_mode = 0;
    if (version >= 4) {
        u8 block[F5_CFG_BLOCK_SIZE];
        if (const u32 status = V83620ReadEeprom(adapter, F5_CFG_BLOCK_AT, block, sizeof block);
            status != TARVI_OK) {
            return ReadFailed(status, F5_CFG_BLOCK_AT);
        }
        // The NVRAM words are big-endian, so bytes 00 00 01 02 become 0x102 whatever the host's
        // byte order.
        for (u32 i = 0; i < F5_CFG_BLOCK_SIZE / 4; ++i) record->nvram_cfg[i] = LoadBe32(block + 4 * i);
    }
    bool mfw2 = false;
    if (version >= 3) {
        if (const u32 status = ExtendedImages(adapter, header, record, &mfw2); status != TARVI_OK) {
            return status;
        }
    }
    if (version >= 2) {
        if (const u32 status = Version2Images(adapter, header, record, mfw2); status != TARVI_OK) {
            return status;
        }
    }
    return Version1Images(adapter, header, record);
}

extern "C" TARVI_API uint32_t TarviGet83620FwInfo(uint32_t handle, TV_83620_FW_INFO* info) {
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviGet83620FwInfo()\r\n");
    // Declared before the frame, which is given its address: locals are destroyed in reverse
    // order, so the copy still exists when the frame closes the session.
    ADAPTER copy;
    FrameA frame(&copy);
    if (const u32 status = frame.Lookup(handle); status != TARVI_OK) {
        LogMsg(TARVI_LOG_INFO, "TarviGet83620FwInfo() return %u\r\n", status);
        return status;
    }
    // Family and null pointer are checked before the session is opened, so a call refused for
    // either does not open one.
    if (copy.adapter.nic_type != NIC_TYPE_83620) {
        LogMsg(TARVI_LOG_INFO, "TarviGet83620FwInfo() return TARVI_NOT_SUPPORTED_NIC\r\n");
        return TARVI_NOT_SUPPORTED_NIC;
    }
    if (info == nullptr) {
        LogMsg(TARVI_LOG_INFO, "TarviGet83620FwInfo() return TARVI_INVALID_PARAMETER\r\n");
        return TARVI_INVALID_PARAMETER;
    }
    if (const u32 status = frame.OpenSession(); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGet83620FwInfo() TarviInitDiag() failed (%lu)\r\n",
               Ul(status));
        return status;
    }
    const u32 status = Get83620FwInfo(&copy, info);
    if (status == TARVI_OK) {
        LogMsg(TARVI_LOG_INFO, "TarviGet83620FwInfo() return TARVI_OK\r\n");
    } else {
        LogMsg(TARVI_LOG_INFO, "TarviGet83620FwInfo() return %lu\r\n", Ul(status));
    }
    return status;
}
