// The link status of an adapter: link, speed, duplex, autonegotiation, the PHY's receiver
// status, the driver and address fields and, on request, the adapter's IP state.
#include "inventory/link_status.h"

#include <cstring>

#include "access/chip.h"
#include "access/interface.h"
#include "access/regs.h"
#include "frame/frames.h"
#include "frame/registry.h"
#include "inventory/discovery.h"
#include "inventory/ipconfig.h"
#include "multifunction/family_routines.h"

namespace {

// Answers link-status requests by refreshing an adapter record and copying it into the caller's
// record. RetrieveLinkStatusEx takes a private copy of the listed adapter, answers offload
// children on a short path and sends the others through RetrieveLinkStatus. That refreshes the
// copy from the driver, stops if the interface is down, and then branches by chip family.
// GetAllIPInfo is a separate path that refreshes the whole registry once and copies only the IP
// fields.
constexpr u32 kLinkUp = 4;
constexpr u32 kDuplexFull = 2;
constexpr i32 kMediaFibre = 4;
constexpr u32 kPhyReceiverStatus = 0x11;
constexpr u32 kLocalReceiverOk = 0x400;
constexpr u32 kRemoteReceiverOk = 0x800;

// Offload children get no link refresh here: RetrieveLinkStatusEx reports only whether they are
// enabled, and GetAllIPInfo leaves their IP fields alone.
bool IsChild(const ADAPTER* a) {
    return a->adapter.nic_type == NIC_TYPE_ISCSI || a->adapter.nic_type == NIC_TYPE_FCOE;
}

// Used when the interface is down, so that the caller does not read link values left over from an
// earlier call.
void ClearBasic(TV_LINK_STATUS* r) {
    r->link_up = 0;
    r->local_rx_status = 0;
    r->remote_rx_status = 0;
    r->autoneg = 0;
    r->speed_advert = 0;
    r->full_duplex = 0;
    r->line_speed = 0;
}

// Copies without probing, so ReadTcpipInfoNET or ReadTcpipInfo must have run first; otherwise the
// record gets the values of the last probe. The sizes are those of the destination fields.
void CopyIpFields(const ADAPTER* live, TV_LINK_STATUS* record) {
    record->reserved_636 = 0;
    record->ipv6_gateway = live->ipv6_gateway;
    record->ipv6_addr = live->ipv6_addr;
    record->dhcp_enabled = live->adapter.dhcp_enabled;
    std::memcpy(record->ip_address, live->adapter.ip_address, sizeof record->ip_address);
    std::memcpy(record->subnet_mask, live->adapter.subnet_mask, sizeof record->subnet_mask);
    std::memcpy(record->default_gateway, live->adapter.default_gateway,
                sizeof record->default_gateway);
}

// Families 4 and 5 take link data from their own run-time refresh; the PHY is theirs.
u32 FamilyLink(ADAPTER* adapter, TV_LINK_STATUS* record) {
    // The caller admits only these two types, so whatever is not NIC_TYPE_8364 is NIC_TYPE_83620.
    // On failure the record has not been touched.
    const u32 status = adapter->adapter.nic_type == NIC_TYPE_8364
                           ? Read8364QmdDrvInfo(adapter)
                           : ReadW62QmdDrvInfo(nullptr, adapter, 0);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "RetrieveLinkStatus() return %u\r\n", status);
        return status;
    }
    record->link_up = adapter->link_status == kLinkUp ? 1 : 0;
    record->line_speed = adapter->line_speed;
    record->full_duplex = adapter->duplex_mode == kDuplexFull ? 1 : 0;
    LogMsg(TARVI_LOG_INFO, "RetrieveLinkStatus: link_speed = %d, duplex_mode = %d\r\n",
           static_cast<int>(record->line_speed), static_cast<int>(record->full_duplex));
    record->speed_advert = adapter->speed_advert;
    record->autoneg = adapter->autoneg;
    LogMsg(TARVI_LOG_INFO, "RetrieveLinkStatus() return TARVI_OK...\r\n");
    return TARVI_OK;
}

}  // namespace

// The lock covers only the refresh. It has to end before TarviGetVTRLNicInfoEx below, which takes
// the lock itself.
u32 RetrieveLinkStatus(ADAPTER* adapter, TV_LINK_STATUS* record, u32 with_tcpip) {
    {
        ApiLock lock;
        // The result of ReadDriverGenInfo is ignored, so the fields start out as "not up": 5
        // differs from kLinkUp, and a refresh that writes nothing reads as link 0 at speed 0.
        adapter->link_status = 5;
        adapter->line_speed = 0;
        (void)ReadDriverGenInfo(adapter);
        LogMsg(TARVI_LOG_DEBUG, "RetrieveLinkStatus() ReadDriverGenInfo() returned\r\n");
        // The probe fills the adapter, not the caller's record; RetrieveLinkStatusEx copies the
        // fields over later.
        if (with_tcpip != 0) {
            (void)ReadTcpipInfoNET(adapter);
            LogMsg(TARVI_LOG_DEBUG, "RetrieveLinkStatus() IP info collected\r\n");
        }
    }
    u32 up = 0;
    (void)GetIfconfigInfo(adapter->service_name, &up);
    // Stored before the test, so the adapter also carries the 0 when the call ends early.
    adapter->adapter.driver_loaded = up;
    if (up == 0) {
        ClearBasic(record);
        LogMsg(TARVI_LOG_DEBUG, "RetrieveLinkStatus(): miniport driver is not loaded\r\n");
        return TARVI_DRIVER_NOT_LOADED;
    }
    const u32 type = adapter->adapter.nic_type;
    if (type == NIC_TYPE_8364 || type == NIC_TYPE_83620) return FamilyLink(adapter, record);

    record->link_up = adapter->link_status == kLinkUp ? 1 : 0;
    record->line_speed = adapter->line_speed;
    // The version must be set before the call: 13 selects the fields of every step, while 0 would
    // be refused. The call looks the adapter up again by handle and works on a copy of its own.
    TV_VTRL_NIC_INFO_EX ex{};
    ex.version = 13;
    const u32 ex_status = TarviGetVTRLNicInfoEx(adapter->handle, &ex);
    if (ex_status == TARVI_OK) {
        record->full_duplex = ex.duplex == kDuplexFull ? 1 : 0;
    } else {
        LogMsg(TARVI_LOG_DEBUG, "RetrieveLinkStatus() call TarviGetVTRLNicInfo failed %lu\r\n",
               Ul(ex_status));
    }
    // The 10/100 chip has no single advertised mode and always negotiates.
    if (type == NIC_TYPE_8311 && Is8316(adapter) != 0) {
        // This branch comes before the test of ex_status, so the chip gets its fixed answers even
        // when the extended record failed, and its PHY is not read.
        record->autoneg = 1;
        record->speed_advert = 0;
        record->local_rx_status = 0;
        record->remote_rx_status = 0;
        LogMsg(TARVI_LOG_INFO, "RetrieveLinkStatus() return TARVI_OK\r\n");
        return TARVI_OK;
    }
    // Without the extended record there is no advertised speed or negotiation flag to copy. The
    // link and speed written above stand, and the call still succeeds.
    if (ex_status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "RetrieveLinkStatus() return TARVI_OK\r\n");
        return TARVI_OK;
    }
    record->speed_advert = ex.speed_advert;
    // Without a single advertised mode the link is negotiated, whatever the flag says.
    record->autoneg = ex.autoneg_off == 0 || record->speed_advert == 0 ? 1 : 0;
    LogMsg(TARVI_LOG_DEBUG, "RetrieveLinkStatus() pAdapter->media_type = 0x%x\r\n",
           static_cast<unsigned>(adapter->media_type));
    // Zeroed before the two exits below, so a fibre port or a failed PHY read reports 0 rather
    // than a stale value.
    record->local_rx_status = 0;
    record->remote_rx_status = 0;
    if (adapter->media_type == kMediaFibre) return TARVI_OK;

    // The receiver status bits latch: the first read clears what is stale, the second tells.
    u32 value = 0;
    if (TarviPhyRd(adapter, kPhyReceiverStatus, &value) != 1 ||
        TarviPhyRd(adapter, kPhyReceiverStatus, &value) != 1) {
        LogMsg(TARVI_LOG_DEBUG, "RetrieveLinkStatus() EthtoolPhyRd() failed\r\n");
        return TARVI_PHY_READ_FAILED;
    }
    // For example, 0xC00 sets both words, while 0x400 sets only the local one.
    record->local_rx_status = (value & kLocalReceiverOk) != 0 ? 1 : 0;
    record->remote_rx_status = (value & kRemoteReceiverOk) != 0 ? 1 : 0;
    LogMsg(TARVI_LOG_DEBUG,
           "RetrieveLinkStatus() uData = 0x%x, local_Rx_status = 0x%x, remote_Rx_status = 0x%x\r\n",
           value, record->local_rx_status, record->remote_rx_status);
    return TARVI_OK;
}

// The caller must set record->version first. On failure neither status nor handle is written, so
// only the return value tells.
u32 RetrieveLinkStatusEx(u32 handle, TV_LINK_STATUS* record, u32 with_tcpip) {
    // The refresh works on a copy of the listed record, written back at the end: other threads
    // read the listed record meanwhile.
    CallCopy self;
    bool found = false;
    {
        // Held just for the lookup; the slow driver and IP probes below run without it.
        ApiLock lock;
        if (TarviIsInitialized() != TARVI_OK) {
            lock.release();
            LogMsg(TARVI_LOG_INFO, "RetrieveLinkStatusEx() return TARVI_TARVI_NOT_INITIALIZED\r\n");
            return TARVI_TARVI_NOT_INITIALIZED;
        }
        found = self.Find(handle, LIST_ALL);
    }
    if (!found) {
        LogMsg(TARVI_LOG_DEBUG, "RetrieveLinkStatusEx() invald adapter handle\r\n");
        return TARVI_INVALID_HANDLE;
    }
    // Declared only after the handle was found, so a failed lookup writes nothing back. From here
    // its destructor runs on every return, errors included.
    struct WrittenBack {
        CallCopy& self;
        ~WrittenBack() { self.WriteBack(); }
    } written_back{self};
    ADAPTER* const adapter = self.get();
    const u32 version = record->version;
    if (version < 1 || version > 3) {
        LogMsg(TARVI_LOG_DEBUG, "RetrieveLinkStatusEx() unsupported version\r\n");
        return TARVI_UNSUPPORTED_VERSION;
    }
    // Children leave before RetrieveLinkStatus; their driver_loaded is the answer of IsNICEnabled.
    if (IsChild(adapter)) {
        if (version >= 2) record->phy_link_speed_mbps = 0;
        record->status = TARVI_OK;
        record->handle = handle;
        const u32 enabled = static_cast<u32>(IsNICEnabled(adapter));
        adapter->adapter.driver_loaded = enabled;
        record->driver_loaded = enabled;
        return TARVI_OK;
    }
    if (u32 status = RetrieveLinkStatus(adapter, record, with_tcpip); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "RetrieveLinkStatusEx() RetrieveLinkStatusEx() failed %lu\r\n",
               Ul(status));
        return status;
    }
    // Version 2 gets the PHY speed but no flow control, version 1 neither.
    if (version == 3) record->flow_control = adapter->flow_control;
    if (version >= 2) record->phy_link_speed_mbps = adapter->phy_link_speed_mbps;
    record->mtu = adapter->mtu;
    record->supported_flag = adapter->supported_flag;
    record->status = TARVI_OK;
    record->handle = handle;
    std::memcpy(record->current_mac_addr, adapter->adapter.current_mac_addr,
                sizeof record->current_mac_addr);
    std::memcpy(record->permanent_mac_addr, adapter->adapter.permanent_mac_addr,
                sizeof record->permanent_mac_addr);
    // Guarded by the same flag as the probe, since without it the adapter's IP fields were not
    // refreshed in this call.
    if (with_tcpip != 0) CopyIpFields(adapter, record);
    record->driver_major = adapter->driver_major;
    record->driver_minor = adapter->driver_minor;
    record->driver_loaded = adapter->adapter.driver_loaded;
    record->link_speed_kbps = adapter->adapter.driver_loaded == 1 ? adapter->link_speed_kbps : 0;
    return TARVI_OK;
}

// One refresh serves all records, so it precedes the loop; with records null the call does nothing
// else. Each record must arrive with its handle set, and one that is found keeps the status it
// came with.
u32 GetAllIPInfo(TV_LINK_STATUS* const* records, u32 count) {
    (void)ReadTcpipInfo();
    if (records == nullptr) return TARVI_OK;
    for (u32 i = 0; i < count; ++i) {
        TV_LINK_STATUS* record = records[i];
        if (record == nullptr) continue;
        // Copied under the lock, which the IP refresh of the registry also holds.
        ApiLock lock;
        ADAPTER room;
        // The lists are tried in turn until one has the handle. Searching the iSCSI and FCoE lists
        // keeps a child's handle from being reported as invalid.
        ADAPTER* live = FindAdapter(record->handle, tarvi.phy_list.head, &room);
        if (live == nullptr) live = FindAdapter(record->handle, tarvi.iscsi_list.head, &room);
        if (live == nullptr) live = FindAdapter(record->handle, tarvi.fcoe_list.head, &room);
        if (live == nullptr) {
            record->status = TARVI_INVALID_HANDLE;
        } else if (!IsChild(live)) {
            CopyIpFields(live, record);
        }
    }
    return TARVI_OK;
}
