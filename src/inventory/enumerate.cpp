// Adapter counts, the caller-visible adapter blocks, the handle list, lookups by handle and by
// interface name, and the pass-through for a raw driver request.
#include "inventory/enumerate.h"

#include <net/if.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "access/request.h"
#include "frame/adapter.h"
#include "frame/driver.h"
#include "frame/frames.h"
#include "frame/registry.h"
#include "frame/text.h"
#include "multifunction/family_routines.h"
#include "nvram/port_identity.h"
#include "offload/child_state.h"

namespace {

// Only a flag test. A flagged record drops out of the visible count and of the block copy, yet it
// stays in phy_list and its handle is still handed out.
bool IsVisible(const ADAPTER* a) { return (a->nic_flags & NIC_FLAG_DRIVER_NOT_INSTALLED) == 0; }

// Walks the live list without locking, so the caller must hold ApiLock for the walk and for as
// long as it relies on the result. An empty list gives 0.
u32 CountPhy(bool visible_only) {
    u32 n = 0;
    for (const ADAPTER* a = tarvi.phy_list.head; a != nullptr; a = a->next) {
        if (!visible_only || IsVisible(a)) ++n;
    }
    return n;
}

// Shared body of the two count exports; fn serves the log lines and the registry check. The
// caller's count is written only on success, so after an error status it still holds its old
// value.
u32 CountInto(const char* fn, uint32_t* count, bool visible_only) {
    LogMsg(TARVI_LOG_INFO, "Enter %s()", fn);
    if (count == nullptr) return TARVI_INVALID_PARAMETER;
    ApiLock lock;
    if (u32 status = FrameLCheck(lock, fn); status != TARVI_OK) return status;
    u32 n = CountPhy(visible_only);
    // The number is already in a local, so the caller's memory is written after the lock is given
    // up.
    lock.release();
    *count = n;
    LogMsg(TARVI_LOG_INFO, "%s() return TARVI_OK", fn);
    return TARVI_OK;
}

// Writes back just the two names and the loaded flag, so the listed record keeps everything else
// it has gained since the copy was taken. A handle no longer in fcoe_list ends the call without a
// change.
void KeepFcoeName(const ADAPTER& copy) {
    ApiLock lock;
    ADAPTER room;
    ADAPTER* live = FindAdapter(copy.handle, tarvi.fcoe_list.head, &room);
    if (live == nullptr) return;
    std::memcpy(live->service_name, copy.service_name, sizeof live->service_name);
    std::memcpy(live->fcoe_host_name, copy.fcoe_host_name, sizeof live->fcoe_host_name);
    live->adapter.driver_loaded = copy.adapter.driver_loaded;
}

}  // namespace

// Gives the number of blocks TarviGetAllPhyNic will write, hence the capacity to allocate for it.
extern "C" TARVI_API uint32_t TarviGetNumPhyNic(uint32_t* count) {
    const ExportedCall call;
    return CountInto("TarviGetNumPhyNic", count, true);
}

// Counts hidden records too, which makes it the figure for sizing the TarviGetAllPhyNicHandles
// array; the smaller visible count can be too short there.
extern "C" TARVI_API uint32_t TarviGetNumPhyNicEx(uint32_t* count) {
    const ExportedCall call;
    return CountInto("TarviGetNumPhyNicEx", count, false);
}

extern "C" TARVI_API uint32_t TarviGetAllPhyNic(TV_PHY_NIC_INFO* nics, uint32_t capacity) {
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviGetAllPhyNic()");
    // An array of none has room for nothing.
    if (nics == nullptr && capacity != 0) return TARVI_INVALID_PARAMETER;
    ApiLock lock;
    if (u32 status = FrameLCheck(lock, "TarviGetAllPhyNic"); status != TARVI_OK) return status;
    // Count and copy happen under one lock, so the list cannot grow between them and i stays below
    // capacity. With three records of which one is hidden, a capacity of 2 is enough. Nothing is
    // copied when the array is too short.
    if (capacity < CountPhy(true)) {
        lock.release();
        LogMsg(TARVI_LOG_DEBUG, "TarviGetAllPhyNic(): physical NIC array too short");
        return TARVI_BUFSHORT;
    }
    u32 i = 0;
    for (const ADAPTER* a = tarvi.phy_list.head; a != nullptr; a = a->next) {
        // The index moves only for a visible record, so the blocks are packed without gaps and a
        // block's position is not its position in the list.
        if (IsVisible(a)) std::memcpy(&nics[i++], &a->adapter, sizeof(TV_PHY_NIC_INFO));
    }
    lock.release();
    LogMsg(TARVI_LOG_INFO, "TarviGetAllPhyNic() return TARVI_OK");
    return TARVI_OK;
}

extern "C" TARVI_API uint32_t TarviGetAllPhyNicHandles(uint32_t* handles, uint32_t capacity) {
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviGetAllPhyNicHandles()");
    if (handles == nullptr && capacity != 0) return TARVI_INVALID_PARAMETER;
    ApiLock lock;
    if (u32 status = FrameLCheck(lock, "TarviGetAllPhyNicHandles"); status != TARVI_OK) {
        return status;
    }
    // Every record counts here, hidden or not: three records with one hidden need a capacity of 3,
    // where the block array needs 2.
    if (capacity < CountPhy(false)) {
        lock.release();
        LogMsg(TARVI_LOG_DEBUG, "TarviGetAllPhyNicHandles(): physical NIC array too short");
        return TARVI_BUFSHORT;
    }
    u32 i = 0;
    // Handles follow list order. Once a hidden record sits in the list, entry i here and block i
    // of TarviGetAllPhyNic can belong to different adapters, so the two arrays must not be paired
    // by index.
    for (const ADAPTER* a = tarvi.phy_list.head; a != nullptr; a = a->next) handles[i++] = a->handle;
    lock.release();
    LogMsg(TARVI_LOG_INFO, "TarviGetAllPhyNicHandles() return TARVI_OK");
    return TARVI_OK;
}

extern "C" TARVI_API uint32_t TarviGetNicPciInfo(uint32_t handle, TV_NIC_PCI_INFO* info) {
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviGetNicPciInfo()");
    if (info == nullptr) return TARVI_INVALID_PARAMETER;
    ADAPTER copy;
    if (u32 status = FrameCLookup("TarviGetNicPciInfo", handle, LIST_PHY, &copy, nullptr);
        status != TARVI_OK) {
        return status;
    }
    // The copy taken under the lock holds what the registry build found.
    if (info->version != 1 && info->version != 2) {
        // The caller sets version before the call. It is examined after the lookup, so a bad
        // handle is reported ahead of a bad version, and the block is left unwritten in both
        // cases.
        LogMsg(TARVI_LOG_DEBUG, "TarviGetNicPciInfo(): unsupported version");
        return TARVI_UNSUPPORTED_VERSION;
    }
    // A version 1 block gets only the ids and the vendor name below; these location and resource
    // fields stay untouched in it.
    if (info->version == 2) {
        info->revision = copy.revision_id;
        info->bus = copy.pci_bus;
        info->device = copy.pci_device;
        info->function = copy.pci_function;
        info->slot = copy.slot;
        info->mem_base_low = copy.mem_base_low;
        info->mem_base_high = copy.mem_base_high;
        info->irq_line = copy.irq_line;
    }
    // PCI ids are 16 bits wide, so the casts from the record's wider fields keep the whole id.
    info->vendor_id = static_cast<u16>(copy.vendor_id);
    info->device_id = static_cast<u16>(copy.device_id);
    info->subsys_vendor_id = static_cast<u16>(copy.subsys_vendor_id);
    info->subsys_id = static_cast<u16>(copy.subsys_id);
    CopyText(info->vendor_name, FieldText(copy.manufacturer));
    LogMsg(TARVI_LOG_INFO, "TarviGetNicPciInfo() return TARVI_OK");
    return TARVI_OK;
}

extern "C" TARVI_API uint32_t TarviDoNicIOCTL(uint32_t handle, uint32_t request, void* block,
                                              uint32_t /*reserved1*/, void* /*reserved2*/,
                                              void* /*reserved3*/, uint32_t* error) {
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviDoNicIOCTL()");
    // Cleared before the argument check, so a caller who passes error but no block still reads 0
    // there.
    if (error != nullptr) *error = 0;
    if (block == nullptr || error == nullptr) return TARVI_INVALID_PARAMETER;
    ADAPTER copy;
    if (u32 status = FrameCLookup("TarviDoNicIOCTL", handle, LIST_PHY, &copy, nullptr);
        status != TARVI_OK) {
        return status;
    }
    // The request reaches this adapter's interface only, whatever name the caller put in the
    // block: a handle is no way into another interface.
    auto* ifr = static_cast<struct ifreq*>(block);
    // Zeroing the whole field first keeps the tail of a longer caller name from surviving behind
    // the adapter's name. The rest of the block goes out as the caller filled it.
    std::memset(ifr->ifr_name, 0, sizeof ifr->ifr_name);
    CopyText(ifr->ifr_name, FieldText(copy.service_name));
    // The request goes out on a socket of this call's own: a descriptor of the listed record may
    // be closed by another thread's session meanwhile.
    copy.sock_fd = -1;
    const u32 status = DoNicIOCTL(&copy, request, ifr, error);
    // Closed ahead of the status test so that both outcomes release the socket. As the copy
    // started at -1, a descriptor found here can only be one opened during this call.
    CloseAdapterSocket(&copy);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "TarviDoNicIOCTL() return %lu", static_cast<unsigned long>(status));
        return status;
    }
    LogMsg(TARVI_LOG_INFO, "TarviDoNicIOCTL() return TARVI_OK");
    return TARVI_OK;
}

// The adapter must point to a record, as only the buffer is checked for null. The refresh of an
// FCoE name changes the record passed in, which is why TarviGetServiceName works on a copy and
// writes the result back.
u32 GetNicServiceName(ADAPTER* adapter, char* buffer, u32 length) {
    if (buffer == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "GetNicServiceName(): service name buffer is NULL");
        return TARVI_INVALID_PARAMETER;
    }
    // A buffer without room keeps even its first byte.
    if (length > 0) buffer[0] = '\0';
    if (adapter->nic_flags & NIC_FLAG_DRIVER_NOT_INSTALLED) {
        LogMsg(TARVI_LOG_DEBUG, "GetNicServiceName(): miniport driver is not installed");
        return TARVI_DRIVER_NOT_INSTALLED;
    }
    // An FCoE child is named after its online host, which can change while the registry stands.
    if (adapter->adapter.nic_type == NIC_TYPE_FCOE) (void)UpdateFcoeServiceName(adapter);
    // The scan stops one byte short of the field's size, so a name that fills the field without a
    // NUL is still measured within bounds.
    const size_t name_len = strnlen(adapter->service_name, sizeof adapter->service_name - 1);
    // Equality is refused because the NUL needs a byte as well: "eth0" has four characters, so
    // length 4 is too short and 5 fits. Length 0 always ends here, before anything is written.
    if (name_len >= length) {
        LogMsg(TARVI_LOG_DEBUG, "GetNicServiceName(): service name buffer is too short");
        return TARVI_BUFSHORT;
    }
    std::memcpy(buffer, adapter->service_name, name_len);
    buffer[name_len] = '\0';
    LogMsg(TARVI_LOG_INFO, "GetNicServiceName() return TARVI_OK");
    return TARVI_OK;
}

extern "C" TARVI_API uint32_t TarviGetServiceName(uint32_t handle, char* buffer, uint32_t length) {
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviGetServiceName()");
    ADAPTER copy;
    if (u32 status = FrameCLookup("TarviGetServiceName", handle, LIST_ALL, &copy, nullptr);
        status != TARVI_OK) {
        return status;
    }
    copy.sock_fd = -1;  // the listed record's descriptor is not this call's
    // A null buffer is caught inside this call, after the handle lookup, so an unknown handle is
    // reported first.
    const u32 status = GetNicServiceName(&copy, buffer, length);
    // An FCoE child's refreshed name is kept for the next lookup by name: written back to the
    // listed record under the lock, by handle, as the record may have gone meanwhile.
    if (copy.adapter.nic_type == NIC_TYPE_FCOE) KeepFcoeName(copy);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGetServiceName() return %lu",
               static_cast<unsigned long>(status));
        return status;
    }
    LogMsg(TARVI_LOG_INFO, "TarviGetServiceName() return TARVI_OK");
    return TARVI_OK;
}

extern "C" TARVI_API uint32_t TarviGetHandleByServiceName(const char* name, uint32_t* handle) {
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviGetHandleByServiceName()");
    ApiLock lock;
    if (u32 status = FrameLCheck(lock, "TarviGetHandleByServiceName"); status != TARVI_OK) {
        return status;
    }
    if (name == nullptr || name[0] == '\0') {
        lock.release();
        LogMsg(TARVI_LOG_DEBUG, "TarviGetHandleByServiceName(): service name buffer is NULL");
        return TARVI_INVALID_PARAMETER;
    }
    if (handle == nullptr) {
        lock.release();
        LogMsg(TARVI_LOG_DEBUG, "TarviGetHandleByServiceName(): handle buffer is NULL");
        return TARVI_INVALID_PARAMETER;
    }
    *handle = 0;
    // The list order decides which record wins when two lists hold the same name: physical first,
    // then auxiliary, iSCSI and FCoE. The comparison ignores case, so "ETH0" finds eth0.
    for (const ADAPTER* first : {tarvi.phy_list.head, tarvi.aux_list.head, tarvi.iscsi_list.head,
                                 tarvi.fcoe_list.head}) {
        const ADAPTER* a = first;
        while (a != nullptr && strcasecmp(a->service_name, name) != 0) a = a->next;
        if (a != nullptr) {
            *handle = a->handle;
            break;
        }
    }
    lock.release();
    // Zero doubles as the mark for no match, so the lookup depends on no listed record carrying
    // handle 0.
    if (*handle == 0) {
        LogMsg(TARVI_LOG_INFO, "TarviGetHandleByServiceName() return TARVI_NIC_NOT_FOUND");
        return TARVI_NIC_NOT_FOUND;
    }
    LogMsg(TARVI_LOG_INFO, "TarviGetHandleByServiceName() return TARVI_OK");
    return TARVI_OK;
}

// Dispatches on nic_type, which EthtoolGetDrvInfo sets from the driver name, so that must have run
// on the record first. A type without a routine, such as an FCoE child, ends in the default case.
u32 GetPermMacAddr(ADAPTER* adapter) {
    if (!IsNicSupported(adapter)) return TARVI_NOT_SUPPORTED_NIC;
    switch (adapter->adapter.nic_type) {
        case NIC_TYPE_8311: return GetKr3PermMacAddr(adapter);
        case NIC_TYPE_8364: return GetVfx2PermMacAddr(adapter);
        case NIC_TYPE_83620: return Get83620PermMacAddr(adapter);
        default: return TARVI_NOT_SUPPORTED_NIC;
    }
}
