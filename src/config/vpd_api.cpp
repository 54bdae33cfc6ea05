// TarviReadVPDVal: one VPD value by keyword, from the extended VPD image when the adapter has
// one, else from the VPD in the NVRAM header area.
#include <cstdlib>
#include <memory>

#include "config/family_pending.h"
#include "config/iscsi_extvpd.h"
#include "config/vpd.h"
#include "config/vpd_api.h"
#include "frame/frames.h"
#include "nvram/access_code.h"

namespace {

// Fetches one VPD value for a handle. TarviReadVPDVal checks its pointers, looks up the adapter
// and opens the session, then tries FromExtended; only when no image can be had does FromLegacy
// read and parse the NVRAM area. The session must be open before FromLegacy runs, since its raw
// read depends on it. FromExtended reports through *taken, not through its status, whether its
// answer is final.
struct FreeBytes {
    // The buffer comes from calloc, so it has to go back through free and not delete.
    void operator()(u8* p) const { std::free(p); }
};
using Bytes = std::unique_ptr<u8, FreeBytes>;

// The value from the extended image: 0 or the lookup's code; false in *taken when there is no
// image to answer from (any failure to get it), so that the NVRAM VPD answers.
u32 FromExtended(ADAPTER* a, const char* tag, u8* value, u32* len, bool* taken) {
    *taken = false;
    u32 size = 0;
    u32 status = tarvi_get_extended_vpd(a, nullptr, &size);
    Bytes image;
    if (status == TARVI_OK) {
        // The first call asked for the size alone. A size of 0 still allocates one byte, because
        // calloc of 0 may return null and would look like lack of memory.
        image.reset(static_cast<u8*>(std::calloc(size != 0 ? size : 1, 1)));
        if (image == nullptr) {
            LogMsg(TARVI_LOG_DEBUG, "TarviReadVPDVal() malloc() failed (%lu)\r\n", Ul(TARVI_MEMALLOC));
            *taken = true;
            // Lack of memory counts as an answer, so the NVRAM is not tried.
            return TARVI_MEMALLOC;
        }
        status = tarvi_get_extended_vpd(a, image.get(), &size);
    }
    if (status != TARVI_OK) {
        if (status == TARVI_IMAGE_NOT_FOUND) {
            LogMsg(TARVI_LOG_INFO, "No extended VPD found!\n");
        } else {
            LogMsg(TARVI_LOG_INFO, "tarvi_get_extended_vpd() failed! %u\n", status);
        }
        // TARVI_OK is no result here: *taken is still false, so the caller replaces this status
        // with the one from FromLegacy.
        return TARVI_OK;
    }
    *taken = true;
    // From here the image is the only source: an image that cannot be split returns its error, and
    // a keyword it lacks returns TARVI_OK with value untouched, without a look into the NVRAM.
    u32 ro_len = 0;
    u32 rw_len = 0;
    status = tarvi_extvpd_vpd_rw_region_max_length(image.get(), size, &ro_len, &rw_len);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG,
               "TarviReadVPDVal() tarvi_extvpd_vpd_rw_region_max_length() failed (%lu)\r\n",
               Ul(status));
        return status;
    }
    std::unique_ptr<vpd_entries> table(new (std::nothrow) vpd_entries());
    if (table == nullptr) return TARVI_MEMALLOC;
    status = tarvi_convert_ext_vpd_block_to_vpddb(image.get(), table.get(), ro_len, rw_len);
    if (status == TARVI_OK) status = get_extended_vpd_value_from_tag(table.get(), tag, value, len);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "TarviReadVPDVal() get_extended_vpd_value_from_tag() failed (%lu)\r\n",
               Ul(status));
    }
    return status;
}

u32 FromLegacy(u32 handle, const char* tag, u8* value, u32* len) {
    u8 nvram[LEGACY_VPD_READ_BYTES] = {};
    u32 status = tarvi_eecfg_read(handle, nvram);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "TarviReadVPDVal() tarvi_eecfg_read() failed (%lu)\r\n", Ul(status));
        return status;
    }
    // Left uninitialised because the parse clears it first. The parse gets 652 - 256 = 396 bytes,
    // more than the 256-byte area, so that a YB field at offset 254 with 128 bytes of data, ending
    // at 385, can still be read whole.
    vpd_info info;
    (void)tarvi_get_vpd_info(&info, std::span<const u8>(nvram).subspan(LEGACY_VPD_OFFSET));
    status = get_vpd_value_from_tag(&info, tag, value, len);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "TarviReadVPDVal() get_vpd_value_from_tag() failed (%lu)\r\n",
               Ul(status));
    }
    return status;
}

}  // namespace

u32 tarvi_get_extended_vpd(ADAPTER* a, u8* buf, u32* len) {
    LogMsg(TARVI_LOG_INFO, "Enter tarvi_get_extended_vpd()\r\n");
    if (len == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "tarvi_get_extended_vpd() pLen == NULL\r\n");
        return TARVI_INVALID_PARAMETER;
    }
    u32 status = TARVI_OK;
    switch (a->adapter.nic_type) {
        case NIC_TYPE_8311:
            status = Get8311ExtVpd(a, buf, len);
            if (status != TARVI_OK) {
                LogMsg(TARVI_LOG_DEBUG, "tarvi_get_extended_vpd() Get8311ExtVpd() failed (%lu)\r\n",
                       Ul(status));
            }
            break;
        case NIC_TYPE_83620:
            // Only the driver of the split architecture serves the family 5 image here.
            if (a->driver_arch != 1) {
                LogMsg(TARVI_LOG_DEBUG, "tarvi_get_extended_vpd() monolithic driver not supported\r\n");
                return TARVI_NOT_SUPPORTED_NIC;
            }
            status = FamilyRoutineMissing("tarvi_get_extended_vpd", "Get83620ExtVpd");
            break;
        default:
            LogMsg(TARVI_LOG_DEBUG, "tarvi_get_extended_vpd() not supported NIC card\r\n");
            // For TarviReadVPDVal a refusal here is not final; FromExtended logs it and the NVRAM
            // answers.
            return TARVI_NOT_SUPPORTED_NIC;
    }
    if (status == TARVI_OK) LogMsg(TARVI_LOG_INFO, "tarvi_get_extended_vpd() return TARVI_OK\r\n");
    return status;
}

// The count passed on is in 32-bit words, so buf must hold 163 * 4 = 652 bytes.
u32 tarvi_eecfg_read(u32 handle, u8* buf) {
    // The library's own raw read passes the grant code its settings hold, never a copy of it.
    const u32 status = TarviReadFirmware(handle, 0, buf, LEGACY_VPD_READ_WORDS, GrantAccessCode());
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "eecfg_read() TarviReadFirmware() failed %lu\r\n", Ul(status));
        // Different causes are folded into one code; only the log line keeps the original.
        return TARVI_NVRAM_CFG_READ_FAILED;
    }
    return TARVI_OK;
}

extern "C" TARVI_API uint32_t TarviReadVPDVal(uint32_t handle, const char* tag, uint8_t* value,
                                              uint32_t* len) {
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviReadVPDVal()\r\n");
    if (tag == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "TarviReadVPDVal() pTag == NULL\r\n");
        return TARVI_INVALID_PARAMETER;
    }
    if (value == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "TarviReadVPDVal() pVpdVal == 0\r\n");
        return TARVI_INVALID_PARAMETER;
    }
    if (len == nullptr) return TARVI_INVALID_PARAMETER;
    ADAPTER copy;
    // Declared after copy, so it is destroyed first, while the ADAPTER it was given still exists.
    FrameA frame(&copy);
    if (const u32 status = frame.Lookup(handle); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "TarviReadVPDVal() CanDoDiag() failed, return %u\r\n", status);
        return status;
    }
    if (const u32 status = frame.OpenSession(); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "TarviReadVPDVal() TarviInitDiag() failed (%lu)\r\n", Ul(status));
        return status;
    }
    bool taken = false;
    u32 status = FromExtended(&copy, tag, value, len, &taken);
    if (!taken) status = FromLegacy(handle, tag, value, len);
    if (status == TARVI_OK) LogMsg(TARVI_LOG_INFO, "TarviReadVPDVal() return TARVI_OK\r\n");
    return status;
}
