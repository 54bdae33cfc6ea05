// The external PHY firmware image: its header, the tags of the PHY kinds, what each kind's
// loader reads of the data, and the match of an image's kind with the port's PHYs.
#include <cstring>

#include "frame/bytes.h"
#include "multifunction/phyfw.h"
#include "tarvi.h"

namespace {

struct PhyTag {
    char tag[4];  // as the four characters stand in the image
    u32 type;
};

constexpr PhyTag kTags[] = {
    {{'9', '3', '7', '2'}, PHY_TYPE_9372},    {{'9', '3', '5', '4'}, PHY_TYPE_9354},
    {{'9', '3', '4', '1'}, PHY_TYPE_9341},    {{'s', 'f', 'p', 'h'}, PHY_TYPE_SFX7101},
    {{'9', '3', '6', '5'}, PHY_TYPE_9365},    {{'9', '3', '2', '6'}, PHY_TYPE_9326},
    {{'9', '3', '3', '7'}, PHY_TYPE_9337},    {{'9', '3', '4', '8'}, PHY_TYPE_9348},
};

// Whether the data holds what the loader of that kind reads: the SPI-ROM loader programs a
// whole ROM, the SFX7101 loader compares the version bytes, the memory-window loaders load
// whole 32-bit words.
bool DataFitsKind(u32 type, u32 size) {
    switch (type) {
        case PHY_TYPE_9372:
        case PHY_TYPE_9354:
        case PHY_TYPE_9365: return size >= PHYFW_VTC_ROM_SIZE;
        case PHY_TYPE_SFX7101: return size >= PHYFW_SFX7101_MIN_DATA;
        case PHY_TYPE_9341:
        case PHY_TYPE_9326:
        case PHY_TYPE_9337:
        case PHY_TYPE_9348: return size != 0 && size % 4 == 0;
        default: return false;
    }
}

u32 Refuse() {
    LogMsg(TARVI_LOG_DEBUG, "Invalid PHY firmware file\n");
    return TARVI_PHY_IMAGE_INVALID;
}

}  // namespace

u32 phyfw_verify_image_header(const u32* header, u32* type_out) {
    const u32 magic = header[0];
    const u32 version = header[1];
    const u32 phy_type = header[2];
    LogMsg(TARVI_LOG_DEBUG, "Image Header: type = 0x%x, image_info = 0x%x, byte_cnt = 0x%x\n",
           phy_type, header[3], header[4]);
    *type_out = 0;
    if (magic != PHYFW_IMAGE_MAGIC || version != PHYFW_IMAGE_VERSION) {
        LogMsg(TARVI_LOG_DEBUG,
               "phyfw_verify_image_header() Invalid image header: Magic = 0x%x, version = 0x%x, "
               "phy_type = 0x%x\r\n",
               magic, version, phy_type);
        return TARVI_PHY_IMAGE_INVALID;
    }
    // The tag compares as its characters stand in the image, whatever the host's byte order.
    u8 tag[4];
    StoreLe32(tag, phy_type);
    for (const PhyTag& t : kTags) {
        if (std::memcmp(tag, t.tag, sizeof tag) == 0) {
            *type_out = t.type;
            return TARVI_OK;
        }
    }
    LogMsg(TARVI_LOG_DEBUG,
           "phyfw_verify_image_header() Invalid phy type 0x%x for header verification\r\n",
           phy_type);
    return TARVI_NOT_SUPPORTED_NIC;
}

u32 phyfw_check_image(const u8* image, u32 length, u32* type_out) {
    *type_out = 0;
    // The header is read only once it is known to be there.
    if (image == nullptr || length < PHYFW_HEADER_SIZE) return Refuse();
    u32 header[PHYFW_HEADER_WORDS];
    for (u32 i = 0; i < PHYFW_HEADER_WORDS; ++i) header[i] = LoadLe32(image + 4 * i);
    u32 type = 0;
    if (phyfw_verify_image_header(header, &type) != TARVI_OK) return Refuse();
    if (!DataFitsKind(type, length - PHYFW_HEADER_SIZE)) return Refuse();
    *type_out = type;
    return TARVI_OK;
}

int phyfw_get_phy_addr(ADAPTER* adapter, u32* type_inout) {
    const u32 wanted = *type_inout;
    for (const u32 config : {adapter->ext_phy_config, adapter->ext_phy2_config}) {
        u32 type = config & PHY_TYPE_MASK;
        if (type == PHY_TYPE_9365_ALT) type = PHY_TYPE_9365;
        if (type != wanted) continue;
        *type_inout = config;
        if (PHYFW_MDIO_CTX* ctx = PhyfwContext(adapter)) {
            ctx->prtad = static_cast<u16>(config & PHY_ADDR_MASK);
        }
        LogMsg(TARVI_LOG_DEBUG, "phyfw_get_phy_addr() matching PHY 0x%08lX\r\n", Ul(config));
        return 1;
    }
    LogMsg(TARVI_LOG_DEBUG, "phyfw_get_phy_addr() no matching PHY 0x%08lX\r\n", Ul(wanted));
    return 0;
}
