// The offload children's sysfs texts and driver versions: the iSCSI host's netdev, the FCoE
// host's symbolic name and port state, the offload core device's name, and the kernel-log line
// and modinfo answer that give a child driver's version. Parts in that order (iSCSI netdev, FCoE
// symbolic name, FCoE port state, uio name, dmesg line, modinfo answer). The parent is a family 5
// port, eth2 on vfx2x; the children made from an input are freed before the next.
#include "fuzz.h"

#include "frame/registry.h"
#include "offload/child_state.h"
#include "offload/children.h"

namespace {

void FreeChildren(ADAPTER* parent) {
    for (ADAPTER_LIST* l : {&tarvi.iscsi_list, &tarvi.fcoe_list}) {
        FreeAdapterList(l->head);
        *l = {};
    }
    parent->iscsi_child = nullptr;
    parent->fcoe_child = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sim::Machine& m = fuzz::Machine();
    static ADAPTER* parent = [] {
        ADAPTER* p = AllocateAdapter();
        std::snprintf(p->service_name, sizeof p->service_name, "%s", "eth2");
        std::snprintf(p->driver_name, sizeof p->driver_name, "%s", "vfx2x");
        p->adapter.nic_type = NIC_TYPE_83620;
        p->vendor_id = TARVI_VENDOR_ID;
        SetAdapterHandle(p, 1);
        AppendAdapterList(p, &tarvi.phy_list.head, &tarvi.phy_list.tail);
        tarvi.handle_count = 2;
        return p;
    }();
    const auto parts = fuzz::Parts(fuzz::Text(data, size), 6);
    m.write_file("/sys/class/iscsi_host/host3/netdev", parts[0]);
    m.write_file("/sys/class/fc_host/host5/symbolic_name", parts[1]);
    m.write_file("/sys/class/fc_host/host5/port_state", parts[2]);
    m.write_file("/sys/class/fc_host/host5/npiv_vports_inuse", "0\n");
    m.write_file("/sys/class/uio/uio0/name", parts[3]);
    m.make_dir("/sys/class/uio/uio0/device/host3");
    for (const char* driver : {"iSCSI Driver vfx2i", "FCoE Driver vfx2fc"})
        fuzz::Answer(std::string("dmesg | grep \"") + driver + "\" | tail -n 1", parts[4]);
    for (const char* driver : {"vfx2i", "vfx2fc"})
        fuzz::Answer(std::string("modinfo ") + driver + " | grep version", parts[5]);

    tarvi.iscsi_mode = ISCSI_MODE_VFX2I;
    (void)GetChildInfo(parent);
    if (parent->iscsi_child != nullptr) (void)IscsiDevBound(parent->iscsi_child);
    if (parent->fcoe_child != nullptr) {
        (void)FcoeDeviceOnLine(parent->fcoe_child);
        (void)UpdateFcoeServiceName(parent->fcoe_child);
    }
    FreeChildren(parent);
    tarvi.handle_count = 2;
    return 0;
}
