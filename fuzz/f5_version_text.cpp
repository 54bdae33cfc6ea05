// The version texts of family 5 images in memory. The input's first byte picks the image type,
// its second the version of the firmware record that the boot-agent and iSCSI boot images
// fill; the rest is the image.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "multifunction/fw_version.h"
#include "multifunction/image_types.h"

namespace {

constexpr u32 kTypes[] = {
    IMAGE_TYPE_BC1,       IMAGE_TYPE_BC2,       IMAGE_TYPE_XBL,        IMAGE_TYPE_NCSI_CMN,
    IMAGE_TYPE_MODULES_PN, IMAGE_TYPE_IPMI,     IMAGE_TYPE_I_B_CFG2,   IMAGE_TYPE_NCSI_ELIB,
    IMAGE_TYPE_L2T,       IMAGE_TYPE_L2C,       IMAGE_TYPE_L2X,        IMAGE_TYPE_L2U,
    IMAGE_TYPE_I_B_CPRG,  IMAGE_TYPE_I_B_CFG,   IMAGE_TYPE_ISCSI_B,    IMAGE_TYPE_FEB_CFG,
    IMAGE_TYPE_FCOE_B,    IMAGE_TYPE_FEB_CFG2,  IMAGE_TYPE_FEB_CPRG,   IMAGE_TYPE_FEB_CFG3,
    IMAGE_TYPE_FEB_CFG4,  IMAGE_TYPE_I_B_CFG3,  IMAGE_TYPE_I_B_CFG4,   IMAGE_TYPE_VPD,
    IMAGE_TYPE_M3_QX,     IMAGE_TYPE_M3_PCIE,   IMAGE_TYPE_MFW2,       IMAGE_TYPE_PLNVM,
    IMAGE_TYPE_90800003,  0x00800003,           0xE0000003,            0x12345678,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const u32 type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
    TV_83620_FW_INFO record;
    std::memset(&record, 0xA5, sizeof record);
    record.version = data[1] % 11;
    ADAPTER adapter{};
    adapter.adapter.nic_type = NIC_TYPE_83620;
    char text[FW_VER_TEXT_SIZE];
    (void)common_nvm_fw_ver_string(&adapter, 0, type, text, &record, data + 2,
                                   static_cast<u32>(size - 2));
    if (strnlen(text, sizeof text) == sizeof text) __builtin_trap();  // always terminated
    return 0;
}
