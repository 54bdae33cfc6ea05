// Adapter counts, the caller-visible adapter blocks and the handle list.
#include <cstdio>
#include <cstring>

#include "frame/adapter.h"
#include "frame/frames.h"

namespace {

bool IsVisible(const ADAPTER* a) { return (a->nic_flags & NIC_FLAG_DRIVER_NOT_INSTALLED) == 0; }

u32 CountPhy(bool visible_only) {
    u32 n = 0;
    for (const ADAPTER* a = tarvi.phy_list.head; a != nullptr; a = a->next) {
        if (!visible_only || IsVisible(a)) ++n;
    }
    return n;
}

u32 CountInto(const char* fn, uint32_t* count, bool visible_only) {
    LogMsg(TARVI_LOG_INFO, "Enter %s()", fn);
    ApiLock lock;
    if (u32 status = FrameLCheck(lock, fn); status != TARVI_OK) return status;
    u32 n = CountPhy(visible_only);
    lock.release();
    *count = n;
    LogMsg(TARVI_LOG_INFO, "%s() return TARVI_OK", fn);
    return TARVI_OK;
}

}  // namespace

extern "C" TARVI_API uint32_t TarviGetNumPhyNic(uint32_t* count) {
    return CountInto("TarviGetNumPhyNic", count, true);
}

extern "C" TARVI_API uint32_t TarviGetNumPhyNicEx(uint32_t* count) {
    return CountInto("TarviGetNumPhyNicEx", count, false);
}

extern "C" TARVI_API uint32_t TarviGetAllPhyNic(TV_PHY_NIC_INFO* nics, uint32_t capacity) {
    LogMsg(TARVI_LOG_INFO, "Enter TarviGetAllPhyNic()");
    ApiLock lock;
    if (u32 status = FrameLCheck(lock, "TarviGetAllPhyNic"); status != TARVI_OK) return status;
    if (capacity < CountPhy(true)) {
        lock.release();
        LogMsg(TARVI_LOG_DEBUG, "TarviGetAllPhyNic(): physical NIC array too short");
        return TARVI_BUFSHORT;
    }
    u32 i = 0;
    for (const ADAPTER* a = tarvi.phy_list.head; a != nullptr; a = a->next) {
        if (IsVisible(a)) std::memcpy(&nics[i++], &a->adapter, sizeof(TV_PHY_NIC_INFO));
    }
    lock.release();
    LogMsg(TARVI_LOG_INFO, "TarviGetAllPhyNic() return TARVI_OK");
    return TARVI_OK;
}

extern "C" TARVI_API uint32_t TarviGetAllPhyNicHandles(uint32_t* handles, uint32_t capacity) {
    LogMsg(TARVI_LOG_INFO, "Enter TarviGetAllPhyNicHandles()");
    ApiLock lock;
    if (u32 status = FrameLCheck(lock, "TarviGetAllPhyNicHandles"); status != TARVI_OK) {
        return status;
    }
    if (capacity < CountPhy(false)) {
        lock.release();
        LogMsg(TARVI_LOG_DEBUG, "TarviGetAllPhyNicHandles(): physical NIC array too short");
        return TARVI_BUFSHORT;
    }
    u32 i = 0;
    for (const ADAPTER* a = tarvi.phy_list.head; a != nullptr; a = a->next) handles[i++] = a->handle;
    lock.release();
    LogMsg(TARVI_LOG_INFO, "TarviGetAllPhyNicHandles() return TARVI_OK");
    return TARVI_OK;
}

extern "C" TARVI_API uint32_t TarviGetNicPciInfo(uint32_t handle, TV_NIC_PCI_INFO* info) {
    LogMsg(TARVI_LOG_INFO, "Enter TarviGetNicPciInfo()");
    if (info == nullptr) return TARVI_INVALID_PARAMETER;
    ADAPTER copy;
    ADAPTER* live = nullptr;
    if (u32 status = FrameCLookup("TarviGetNicPciInfo", handle, LIST_PHY, &copy, &live);
        status != TARVI_OK) {
        return status;
    }
    // The record is read live, after the lock is given back.
    if (info->version != 1 && info->version != 2) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGetNicPciInfo(): unsupported version");
        return TARVI_UNSUPPORTED_VERSION;
    }
    if (info->version == 2) {
        info->revision = live->revision_id;
        info->bus = live->pci_bus;
        info->device = live->pci_device;
        info->function = live->pci_function;
        info->slot = live->slot;
        info->mem_base_low = live->mem_base_low;
        info->mem_base_high = live->mem_base_high;
        info->irq_line = live->irq_line;
    }
    info->vendor_id = static_cast<u16>(live->vendor_id);
    info->device_id = static_cast<u16>(live->device_id);
    info->subsys_vendor_id = static_cast<u16>(live->subsys_vendor_id);
    info->subsys_id = static_cast<u16>(live->subsys_id);
    std::snprintf(info->vendor_name, sizeof info->vendor_name, "%s", live->manufacturer);
    LogMsg(TARVI_LOG_INFO, "TarviGetNicPciInfo() return TARVI_OK");
    return TARVI_OK;
}
