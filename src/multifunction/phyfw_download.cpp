// A PHY firmware download: the image is checked and matched with a PHY of the port before
// anything reaches the driver or a PHY; the driver is told before the loader of the PHY's kind
// runs and after it returns, whatever it answered.
#include <cstring>

#include "frame/ioctl.h"
#include "frame/owners.h"
#include "multifunction/family_routines.h"
#include "multifunction/phyfw.h"
#include "tarvi.h"

namespace {

// Pairs a loader's status with its name, so that one log line in phyfw_flash_download serves each
// kind. The name points at a string literal and needs no owner.
struct Loader {
    const char* name;
    u32 status;
};

// The copy reaches the download's context only while the download runs.
class ContextHold {
public:
    ContextHold(ADAPTER* adapter, PHYFW_MDIO_CTX* ctx) : adapter_(adapter) {
        adapter_->phyfw_mdio_ctx = ctx;
    }
    ~ContextHold() { adapter_->phyfw_mdio_ctx = nullptr; }
    // A copy's destructor would clear the adapter's pointer while the download still runs, and
    // each later MDIO access would then be refused.
    ContextHold(const ContextHold&) = delete;
    ContextHold& operator=(const ContextHold&) = delete;

private:
    ADAPTER* adapter_;
};

// Only the kind bits choose the loader: a word 0x0601 gives 0x600 and falls to the default. That
// branch also takes 0xA00, which phyfw_get_phy_addr matches as 0x900 but leaves unchanged in the
// word.
Loader RunLoader(ADAPTER* adapter, u32 config, const u8* data, u32 size) {
    switch (config & PHY_TYPE_MASK) {
        case PHY_TYPE_9341:
            return {"phyfw_9341_flash_download", phyfw_9341_flash_download(adapter, data, size)};
        case PHY_TYPE_SFX7101:
            return {"phyfw_sfx7101_flash_download",
                    phyfw_sfx7101_flash_download(adapter, data, size)};
        case PHY_TYPE_9326:
        case PHY_TYPE_9337:
        case PHY_TYPE_9348:
            return {"phyfw_93xx7_flash_download", phyfw_93xx7_flash_download(adapter, data, size)};
        default:
            return {"phyfw_vtc_flash_download",
                    phyfw_vtc_flash_download(adapter, config, data, size)};
    }
}

}  // namespace

u32 phyfw_flash_download(ADAPTER* adapter, const u8* image, u32 length) {
    u32 type = 0;
    if (phyfw_check_image(image, length, &type) != TARVI_OK) return TARVI_PHY_IMAGE_INVALID;
    // Goes in as the type code and comes back as the PHY's whole configuration word; type keeps
    // the code for the log.
    u32 config = type;
    if (phyfw_get_phy_addr(adapter, &config) == 0) {
        LogMsg(TARVI_LOG_DEBUG, "phyfw_flash_download() no matching PHY 0x%08lX\r\n", Ul(type));
        return TARVI_NOT_SUPPORTED_NIC;
    }
    const u8* data = image + PHYFW_HEADER_SIZE;
    // Cannot wrap, for phyfw_check_image has refused anything shorter than the header.
    const u32 size = length - PHYFW_HEADER_SIZE;

    u16 status_reg = 0;
    // A probe whose value is not used: a PHY that does not answer ends the download before the
    // driver is signalled.
    if (phyfw_cl45_read(adapter, MDIO_DEV_PMA, MDIO_PMA_REG_STATUS, &status_reg) != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "Failed accessing phy register\n");
        return TARVI_PHY_DOWNLOAD_FAILED;
    }
    if (phyfw_cb_prepare_for_upgrade(adapter) != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "Failed preparing for upgrade\n");
        return TARVI_PHY_DOWNLOAD_FAILED;
    }

    const Loader loader = RunLoader(adapter, config, data, size);
    if (loader.status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "phyfw_flash_download() %s() failed %lu\r\n", loader.name,
               Ul(loader.status));
    }
    // Sent after a failed loader too, since the driver was already told to prepare. If this signal
    // fails as well, its code is returned and the loader's is only in the log.
    const u32 restored = phyfw_cb_restore_link(adapter);
    if (restored != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "Failed restoring link\n");
        return restored;
    }
    LogMsg(TARVI_LOG_DEBUG, "phyfw_flash_download: return uRet = 0x%x\n", loader.status);
    return loader.status;
}

u32 Write83620PhyFirmware(ADAPTER* adapter, const u8* image, u32 length) {
    struct ifreq ifr {};
    PHYFW_MDIO_CTX ctx{-1, 0, nullptr};
    // Declared after ifr and ctx, so it is destroyed before them and the adapter does not keep a
    // pointer to a dead stack frame.
    const ContextHold hold(adapter, &ctx);

    const UniqueFd sock = OpenRequestSocket();
    if (!sock.valid()) {
        LogMsg(TARVI_LOG_DEBUG, " Error opening socket\n");
        return TARVI_OPEN_FAILED;
    }
    ctx.sock = sock.get();
    // A name cut to the field would name another interface.
    const size_t name_length = strnlen(adapter->service_name, sizeof adapter->service_name);
    // The zeroed field needs one byte left for its terminator, so a name may have at most IFNAMSIZ
    // - 1 characters.
    if (name_length >= IFNAMSIZ) {
        LogMsg(TARVI_LOG_DEBUG, "Write83620PhyFw() the interface name does not fit a request\r\n");
        return TARVI_PHY_DOWNLOAD_FAILED;
    }
    std::memcpy(ifr.ifr_name, adapter->service_name, name_length);
    // Set only once the name is in place: until then the clause-45 accesses find a null ifr and
    // refuse.
    ctx.ifr = &ifr;

    const u32 status = Identify83620Port(adapter);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "Write83620PhyFw() Identify83620Port() failed(%lu)\r\n",
               Ul(status));
        return status;
    }
    return phyfw_flash_download(adapter, image, length);
}
