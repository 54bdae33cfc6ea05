// A bench for the DCB tests: a family 5 port "eth0" on the vfx2x driver of a simulated machine,
// whose driver speaks DCB netlink, libnl 1 (the stand-in) at the first path the library tries,
// the library counted as initialised, and the record of the port listed with handle 1.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frame/adapter.h"
#include "frame/registry.h"
#include "offload/dcb_netlink.h"
#include "offload/dcbx_record.h"
#include "offload/libnl.h"
#include "sim/adapter.h"
#include "sim/dcbnl.h"
#include "sim/driver.h"
#include "sim/libnl1.h"
#include "sim/loader.h"
#include "sim/machine.h"
#include "support/registry.h"
#include "tarvi.h"

constexpr u32 kPort = 1;  // the handle of eth0's record

class DcbBench {
public:
    explicit DcbBench(bool libnl = true) {
        port = &m.add(sim::Vfx2xAdapter{.name = "eth0", .mac = "00:10:18:5a:00:00", .at = {0, 4, 0, 0}});
        if (libnl) m.loader().install_libnl(LIBNL_PATHS[0]);
        (void)m.dcbnl().device("eth0");
        adapter = AllocateAdapter();
        std::snprintf(adapter->service_name, sizeof adapter->service_name, "eth0");
        std::snprintf(adapter->driver_name, sizeof adapter->driver_name, "vfx2x");
        std::snprintf(adapter->adapter.permanent_mac_addr, sizeof adapter->adapter.permanent_mac_addr,
                      "0010185A0000");
        adapter->adapter.nic_type = NIC_TYPE_83620;
        adapter->vendor_id = TARVI_VENDOR_ID;
        adapter->pci_domain = 0;
        adapter->pci_bus = 4;
        adapter->pci_device = 0;
        adapter->pci_function = 0;
        SetAdapterHandle(adapter, kPort);
        AppendAdapterList(adapter, &tarvi.phy_list.head, &tarvi.phy_list.tail);
    }
    DcbBench(const DcbBench&) = delete;
    DcbBench& operator=(const DcbBench&) = delete;

    sim::DcbDevice& dev() { return m.dcbnl().device("eth0"); }
    sim::DriverPort& driver() { return m.drivers().port("eth0"); }
    // Nothing of a call is left open: sockets, descriptors, libnl objects and libraries.
    void ExpectNothingLeft() {
        EXPECT_EQ(m.dcbnl().open_sockets(), 0);
        EXPECT_EQ(m.open_descriptors(), 0);
        EXPECT_EQ(sim::libnl::live_messages(), 0);
        EXPECT_EQ(sim::libnl::live_handles(), 0);
        EXPECT_EQ(m.loader().open_handles(), 0);
    }

    sim::Machine m;
    support::LibraryInitialised library;
    support::ScopedRegistry registry;
    sim::Port* port = nullptr;
    ADAPTER* adapter = nullptr;
};

// A DCBX record of a version, its words readable by number.
struct Dcbx {
    explicit Dcbx(u32 version = 4) { record.version = version; }
    u32& operator[](size_t word) { return reinterpret_cast<u32*>(&record)[word]; }
    TV_DCBX_PARAMS record{};
};

// The decoded requests' trace texts.
inline std::vector<std::string> DcbTrace(const sim::Machine& m) { return m.trace_of("dcbnl"); }
