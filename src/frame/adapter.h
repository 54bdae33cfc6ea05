// The adapter record, the global library state and the record's constructor and destructor.
#pragma once

#include "frame/types.h"
#include "tarvi.h"

struct IFI_INFO;
struct LIST;

constexpr u32 TARVI_VENDOR_ID = 0x1D5B;  // the maker's PCI vendor identifier
constexpr u32 ALL_ONES = 0xFFFFFFFFu;

// nic_flags bits
constexpr u32 NIC_FLAG_DRIVER_NOT_INSTALLED = 0x1;
constexpr u32 NIC_FLAG_ASF_POSSIBLE = 0x2;

// One record per kept network interface of an adapter and per offload child adapter.
// Only AllocateAdapter creates it.
struct ADAPTER {
    ADAPTER* next;
    ADAPTER* prev;
    u32 handle;
    char service_name[556];
    i32 sock_fd;
    u32 nic_flags;
    TV_PHY_NIC_INFO adapter;
    u32 vendor_id;
    u32 device_id;
    u32 subsys_vendor_id;
    u32 subsys_id;
    char manufacturer[80];
    u32 revision_id;
    u32 pci_bus;
    u32 pci_device;
    u32 pci_function;
    i32 slot;
    u32 mem_base_low;
    u32 mem_base_high;
    u32 irq_line;
    u32 phy_id;
    u32 phy_addr;
    u32 chip_rev_id;
    i32 media_type;
    u32 line_speed;
    u32 link_status;
    i32 hMutex;
    char driver_name[32];
    u32 internal_mem_size;
    u32 nic_class;
    u32 duplex_mode;
    u32 supported_flag;
    u32 dual_mac_ctrl;
    char firmware_ver_desc[32];
    u64 max_speed;
    u32 link_speed_kbps;
    u32 driver_major;
    u32 driver_minor;
    u32 driver_build;
    u32 mtu;
    u32 driver_arch;
    u32 autoneg;
    u32 speed_advert;
    ADAPTER* iscsi_child;
    ADAPTER* fcoe_child;
    ADAPTER* pL2Adapter;
    u32 bar_size;
    u32 flow_control;
    u32 bond_id;
    u32 pcie_width;
    u32 pcie_speed;
    IPV6_ADDR_INFO ipv6_addr;
    u32 eedump_len;
    u64 pci_base_addr;
    u64 pci_base_addr2;
    u32 write_protect;
    ADAPTER* peer_port;
    u32 eeprom_type;
    u32 port_num;
    u32 mem_base_low2;
    u32 mem_base_high2;
    u32 bar_size2;
    u32 pci_domain;
    u32 nm_state;
    u8 iscsi_mac_addr[8];
    char ext_phy_fw_ver[16];
    IPV6_GATEWAY_INFO ipv6_gateway;
    u32 mf_mode;
    u32 function_per_port;
    u32 ext_phy_config;
    u32 port_cfg_word;
    void* phyfw_mdio_ctx;
    u32 path_id;
    u32 pf_id;
    u32 uMaxPhyPorts;
    u32 ext_phy2_config;
    char fcoe_host_name[520];
    u8 fcoe_mac_addr[8];
    u8 fcoe_wwn_port_name[8];
    u8 fcoe_wwn_node_name[8];
    u32 phy_link_speed_mbps;
    char nm_con_uuid[64];
};

// Head and tail of one registry list.
struct ADAPTER_LIST {
    ADAPTER* head;
    ADAPTER* tail;
};

struct TARVI_PARAM {
    char* key;
    char* value;
};

// The one global state of the library.
struct TARVI_STATE {
    ADAPTER_LIST phy_list;
    ADAPTER_LIST aux_list;
    ADAPTER_LIST iscsi_list;
    ADAPTER_LIST fcoe_list;
    i32 api_lock;
    u32 debug_level;
    u32 param_count;
    TARVI_PARAM* params;
    IFI_INFO* ifi_list;
    LIST* pci_dev_list;
    u32 handle_count;
    u32 refcnt;
    u32 iscsi_mode;
    void* ibft_loc;
};

extern TARVI_STATE tarvi;

// A new record with its defaults, linked nowhere; nullptr when memory runs out.
ADAPTER* AllocateAdapter();
// Closes the record's socket (not its session's semaphore claim) and frees it. Accepts nullptr.
int FreeAdapter(ADAPTER* adapter);
// Closes the request socket the record holds, if any; the one place a record's socket is closed.
void CloseAdapterSocket(ADAPTER* adapter);

// Keeps the record's two copies of its handle equal.
inline void SetAdapterHandle(ADAPTER* adapter, u32 handle) {
    adapter->handle = handle;
    adapter->adapter.handle = handle;
}
