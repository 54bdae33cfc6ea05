// Firmware downloads into the external 10-gigabit PHYs of family 5 ports: the image header and
// its checks, the PHY match, the clause-45 MDIO transport and driver signals every loader uses,
// and the loaders of each PHY kind. A download is one synchronous call; its MDIO context lives
// on the stack of Write83620PhyFirmware and the adapter copy's phyfw_mdio_ctx points at it for
// that call only.
#pragma once

#include <net/if.h>

#include "frame/adapter.h"
#include "frame/types.h"

// ---- Image -----------------------------------------------------------------------------------

constexpr u32 PHYFW_IMAGE_MAGIC = 0x669955AA;
constexpr u32 PHYFW_IMAGE_VERSION = 2;
constexpr u32 PHYFW_HEADER_SIZE = 20;      // five 32-bit little-endian words
constexpr u32 PHYFW_HEADER_WORDS = 5;

// External PHY type codes (bits 15-8 of an external PHY configuration word).
constexpr u32 PHY_TYPE_9372 = 0x300;
constexpr u32 PHY_TYPE_9354 = 0x600;
constexpr u32 PHY_TYPE_9341 = 0x700;
constexpr u32 PHY_TYPE_SFX7101 = 0x800;
constexpr u32 PHY_TYPE_9365 = 0x900;
constexpr u32 PHY_TYPE_9365_ALT = 0xA00;  // configured so, programmed as 0x900
constexpr u32 PHY_TYPE_9326 = 0xB00;
constexpr u32 PHY_TYPE_9337 = 0xD00;
constexpr u32 PHY_TYPE_9348 = 0x1100;
constexpr u32 PHY_TYPE_MASK = 0xFF00;
constexpr u32 PHY_ADDR_MASK = 0x00FF;

// What the loaders read of the data: the SPI-ROM loader always programs this many bytes, the
// SFX7101 loader reads the version bytes at 334 to 337 and cuts longer data to its flash.
constexpr u32 PHYFW_VTC_ROM_SIZE = 16384;
constexpr u32 PHYFW_SFX7101_VERSION_AT = 334;
constexpr u32 PHYFW_SFX7101_MIN_DATA = PHYFW_SFX7101_VERSION_AT + 4;
constexpr u32 PHYFW_SFX7101_MAX_DATA = 0x27F00 + 14;
constexpr u32 PHYFW_SFX7101_CUT_NAMED = 0x27F00;  // the size the warning names

// The five header words in host order (read little-endian from the image). 0 with the tag's
// type code in type_out (0 first); 229 for a wrong magic or version; 36 for an unknown tag.
[[nodiscard]] u32 phyfw_verify_image_header(const u32* header, u32* type_out);

// The whole image as the host passed it, checked before anything reaches the driver or a PHY:
// the header, and data holding what the loader of the tag's kind reads. 0 with the type code,
// or 229 (logged "Invalid PHY firmware file\n"). Reads nothing past length bytes.
[[nodiscard]] u32 phyfw_check_image(const u8* image, u32 length, u32* type_out);

// ---- PHY match and MDIO transport ------------------------------------------------------------

struct PHYFW_MDIO_CTX {
    i32 sock;             // AF_INET datagram socket of the MII requests
    u16 prtad;            // MDIO port address of the PHY being programmed
    struct ifreq* ifr;    // the interface request every MII request is sent in
};

// The context of the download running on this adapter copy, or nullptr.
PHYFW_MDIO_CTX* PhyfwContext(ADAPTER* adapter);

// Given a type code: 1 with the matching configuration word in its place (and prtad set), the
// first PHY first; 0 when neither PHY is of that kind (0xA00 counts as 0x900).
[[nodiscard]] int phyfw_get_phy_addr(ADAPTER* adapter, u32* type_inout);

// One clause-45 access to the PHY at prtad: 0 or 230.
[[nodiscard]] u32 phyfw_cl45_read(ADAPTER* adapter, u8 devad, u16 reg, u16* value);
[[nodiscard]] u32 phyfw_cl45_write(ADAPTER* adapter, u8 devad, u16 reg, u16 value);

// MDIO devices.
constexpr u8 MDIO_DEV_PMA = 1;
constexpr u8 MDIO_DEV_PCS = 3;
constexpr u8 MDIO_DEV_AN = 7;
constexpr u8 MDIO_DEV_VENDOR = 30;

constexpr u16 MDIO_PMA_REG_CTRL = 0x0000;
constexpr u16 MDIO_PMA_REG_STATUS = 0x0001;

// ---- Driver signals --------------------------------------------------------------------------

constexpr u32 PHYFW_MAGIC_PREPARE = 0x50485950;
constexpr u32 PHYFW_MAGIC_COMPLETED = 0x53985943;
constexpr u32 PHYFW_MAGIC_RESTORE = 0x50485952;

// One driver signal through "ethtool -E": 0, or 230 when it could not be given.
[[nodiscard]] u32 phyfw_ethtool_cmd(ADAPTER* adapter, u32 magic);
[[nodiscard]] u32 phyfw_cb_prepare_for_upgrade(ADAPTER* adapter);
[[nodiscard]] u32 phyfw_cb_upgrade_completed(ADAPTER* adapter);
[[nodiscard]] u32 phyfw_cb_restore_link(ADAPTER* adapter);

// ---- 8051 with SPI serial ROM (9372, 9354, 9365) ---------------------------------------------

constexpr u16 MDIO_PMA_REG_M8051_MSGIN_REG = 0xCA12;
constexpr u16 MDIO_PMA_REG_M8051_MSGOUT_REG = 0xCA13;
constexpr u16 MDIO_PMA_REG_LASI_STATUS = 0x9005;
constexpr u16 MDIO_PMA_REG_RX_ALARM = 0x9003;
constexpr u16 MDIO_PMA_REG_TX_ALARM = 0x9004;
constexpr u16 MDIO_PMA_REG_RX_ALARM_CTRL = 0x9000;
constexpr u16 MDIO_PMA_REG_LASI_CTRL = 0x9002;
constexpr u16 MDIO_PMA_REG_MISC_CTRL1 = 0xCA85;
constexpr u16 MDIO_AN_REG_CTRL = 0x0000;

// One message to the PHY's 8051: 0, 228 (no reply) or 230 (an access failed).
[[nodiscard]] u32 write_message_vtc(ADAPTER* adapter, u16 message, u16* reply);
// Waits until the SPI controller and the ROM are idle: 0 or 228.
[[nodiscard]] u32 phyfw_phy_vtc_rom_wait(ADAPTER* adapter);
// Lifts (non-zero) or sets (0) the ROM's block protection: 0 or 228.
[[nodiscard]] u32 phyfw_phy_vtc_rom_write_enable(ADAPTER* adapter, int enable);
// The SPI-ROM loader: programs the first 16384 data bytes; phy_config is the matched word.
[[nodiscard]] u32 phyfw_vtc_flash_download(ADAPTER* adapter, u32 phy_config, const u8* data,
                                           u32 size);

// ---- SFX7101 ---------------------------------------------------------------------------------

constexpr u16 MDIO_PMA_REG_7101_RESET = 0xC000;
constexpr u16 MDIO_PMA_REG_7101_VER1 = 0xC026;
constexpr u16 MDIO_PMA_REG_7101_VER2 = 0xC027;
constexpr u16 MDIO_PCS_REG_7101_DSP_ACCESS = 0xD000;
constexpr u16 MDIO_PCS_REG_7101_SPI_MUX = 0xD008;
constexpr u16 MDIO_PCS_REG_7101_SPI_CTRL_ADDR = 0xE12A;
constexpr u16 MDIO_PCS_REG_7101_SPI_RESET_BIT = 0x20;
constexpr u16 MDIO_PCS_REG_7101_SPI_FIFO_ADDR = 0xE02A;
constexpr u16 MDIO_PCS_REG_7101_SPI_BYTES_TO_TRANSFER_ADDR = 0xE028;

[[nodiscard]] u32 phyfw_sfx7101_sp_sw_reset(ADAPTER* adapter);
[[nodiscard]] u32 phyfw_sfx7101_flash_download(ADAPTER* adapter, const u8* data, u32 size);

// ---- Memory window (9341, 93xx7) -------------------------------------------------------------

constexpr u16 PHY_REG_PROC_CTRL = 0x4186;   // 30.0x4186
constexpr u16 PHY_REG_PROC_SEQ = 0x4181;    // 30.0x4181
constexpr u16 PHY_REG_FW_STATUS = 0x400D;   // 30.0x400D
constexpr u16 PHY_REG_WIN_CMD = 0xA817;
constexpr u16 PHY_REG_WIN_STATUS = 0xA818;
constexpr u16 PHY_REG_WIN_ADDR_LO = 0xA819;
constexpr u16 PHY_REG_WIN_ADDR_HI = 0xA81A;
constexpr u16 PHY_REG_WIN_DATA_LO = 0xA81B;
constexpr u16 PHY_REG_WIN_DATA_HI = 0xA81C;
constexpr u16 PHY_REG_93XX7_CONFIG_FIRST = 0xA82C;
constexpr u16 PHY_REG_93XX7_CONFIG_LAST = 0xA83D;

[[nodiscard]] u32 phyfw_9341_flash_download(ADAPTER* adapter, const u8* data, u32 size);
[[nodiscard]] u32 phyfw_93xx7_flash_download(ADAPTER* adapter, const u8* data, u32 size);

// ---- Download --------------------------------------------------------------------------------

// Header check, PHY match, driver signals and the loader of the PHY's kind, on the context the
// entry point set up: 0, 36, 229, 230 or the loader's status.
[[nodiscard]] u32 phyfw_flash_download(ADAPTER* adapter, const u8* image, u32 length);
