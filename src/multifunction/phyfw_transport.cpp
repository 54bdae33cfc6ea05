// The transport of a PHY firmware download: clause-45 MII requests to the PHY being programmed,
// on the download's own socket, and the driver signals given through "ethtool -E".
#include <linux/mii.h>
#include <linux/sockios.h>
#include <sys/wait.h>

#include <cstdio>

#include "access/request.h"
#include "frame/hostcmd.h"
#include "frame/ioctl.h"
#include "frame/owners.h"
#include "multifunction/phyfw.h"
#include "platform/platform.h"
#include "tarvi.h"

namespace {

// The Linux clause-45 form of a PHY id: the port address and the device.
constexpr u16 kClause45 = 0x8000;

u16 Clause45Id(u16 prtad, u8 devad) {
    return static_cast<u16>(kClause45 | (prtad << 5) | devad);
}

// Sends one MII request named in the context's interface request: the name stays as the entry
// point put it, and a refused request is never sent again under another name.
bool SendMii(PHYFW_MDIO_CTX* ctx, unsigned long request, mii_ioctl_data& mii) {
    PutMii(*ctx->ifr, mii);
    if (SendRequest(ctx->sock, request, ctx->ifr) < 0) return false;
    mii = GetMii(*ctx->ifr);
    return true;
}

}  // namespace

PHYFW_MDIO_CTX* PhyfwContext(ADAPTER* adapter) {
    return adapter == nullptr ? nullptr : static_cast<PHYFW_MDIO_CTX*>(adapter->phyfw_mdio_ctx);
}

u32 phyfw_cl45_read(ADAPTER* adapter, u8 devad, u16 reg, u16* value) {
    PHYFW_MDIO_CTX* ctx = PhyfwContext(adapter);
    if (ctx == nullptr || ctx->ifr == nullptr) return TARVI_PHY_DOWNLOAD_FAILED;
    mii_ioctl_data mii{};
    mii.phy_id = Clause45Id(ctx->prtad, devad);
    mii.reg_num = reg;
    if (!SendMii(ctx, SIOCGMIIREG, mii)) {
        LogMsg(TARVI_LOG_DEBUG, "SIOCGMIIREG 0x%x.0x%x failed\n", mii.phy_id, reg);
        return TARVI_PHY_DOWNLOAD_FAILED;
    }
    *value = mii.val_out;
    return TARVI_OK;
}

u32 phyfw_cl45_write(ADAPTER* adapter, u8 devad, u16 reg, u16 value) {
    PHYFW_MDIO_CTX* ctx = PhyfwContext(adapter);
    if (ctx == nullptr || ctx->ifr == nullptr) return TARVI_PHY_DOWNLOAD_FAILED;
    mii_ioctl_data mii{};
    mii.phy_id = Clause45Id(ctx->prtad, devad);
    mii.reg_num = reg;
    mii.val_in = value;
    if (!SendMii(ctx, SIOCSMIIREG, mii)) {
        LogMsg(TARVI_LOG_DEBUG, "SIOCGMIIPHY 0x%x.0x%x <-- 0x%x failed\n", mii.phy_id, reg, value);
        return TARVI_PHY_DOWNLOAD_FAILED;
    }
    return TARVI_OK;
}

u32 phyfw_ethtool_cmd(ADAPTER* adapter, u32 magic) {
    // ethtool runs without a shell, so the name is one argument whatever it holds; it must
    // still not read as an option or carry what no interface name holds.
    const char* name = adapter->service_name;
    if (!IsSafeCommandName(name)) {
        LogMsg(TARVI_LOG_WARN, "phyfw_ethtool_cmd(): ExecCmdStr() failed");
        LogMsg(TARVI_LOG_WARN, "phyfw_ethtool_cmd(): the interface name cannot be given to "
                               "ethtool\n");
        return TARVI_PHY_DOWNLOAD_FAILED;
    }
    char magic_text[16];
    std::snprintf(magic_text, sizeof magic_text, "0x%x", magic);
    const char* const argv[] = {"ethtool", "-E",    name, "magic", magic_text, "offset",
                                "0",       "value", "0",  nullptr};
    // The signal is the command's success; whatever it prints is read and left.
    UniquePipe out(plat::popen_program(argv));
    const int status = out.valid() ? out.reset() : -1;
    if (status == 0) return TARVI_OK;
    LogMsg(TARVI_LOG_WARN, "phyfw_ethtool_cmd(): ExecCmdStr() failed");
    if (status == -1) {
        LogMsg(TARVI_LOG_WARN, "phyfw_ethtool_cmd(): ethtool could not be started\n");
    } else if (WIFEXITED(status)) {
        LogMsg(TARVI_LOG_WARN, "phyfw_ethtool_cmd(): ethtool -E %s magic 0x%x exited with %d\n",
               name, magic, WEXITSTATUS(status));
    } else {
        LogMsg(TARVI_LOG_WARN, "phyfw_ethtool_cmd(): ethtool -E %s magic 0x%x ended with wait "
               "status 0x%x\n", name, magic, static_cast<unsigned>(status));
    }
    return TARVI_PHY_DOWNLOAD_FAILED;
}

u32 phyfw_cb_prepare_for_upgrade(ADAPTER* adapter) {
    return phyfw_ethtool_cmd(adapter, PHYFW_MAGIC_PREPARE);
}

u32 phyfw_cb_upgrade_completed(ADAPTER* adapter) {
    return phyfw_ethtool_cmd(adapter, PHYFW_MAGIC_COMPLETED);
}

u32 phyfw_cb_restore_link(ADAPTER* adapter) {
    return phyfw_ethtool_cmd(adapter, PHYFW_MAGIC_RESTORE);
}
