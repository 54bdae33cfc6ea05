/*
 * libtarvi: management library for Vantrel Fluxline Ethernet adapters.
 *
 * The exported C interface. Every function answers a status code (TARVI_OK on success)
 * unless noted. Records that cross the interface are caller-owned and start with a version.
 * Adapters are named by handles (from 1), which stay with an interface name across
 * TarviRefreshData. The functions that work on the registry answer TARVI_TARVI_NOT_INITIALIZED
 * before TarviInitialize, and TARVI_INVALID_HANDLE for a handle that is in none of the lists
 * they search. Outputs are written only on success unless noted.
 * A host may call from several threads at once: TarviInitializeEx, TarviRefreshData and
 * TarviUninitialize wait until the calls that other threads are making have ended.
 * Compiles on its own as C89 to C17 and as C++98 to C++20.
 */
#ifndef TARVI_H
#define TARVI_H

#include <stdint.h>
#include <stdio.h>
#include <netinet/in.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(TARVI_BUILDING_LIBRARY)
#define TARVI_API __attribute__((visibility("default")))
#else
#define TARVI_API
#endif

#define TARVI_PRINTF(f, a) __attribute__((format(printf, f, a)))

/* Status codes. */
#define TARVI_OK                          0u
#define TARVI_MEMALLOC                    1u
#define TARVI_VALUE_UNAVAILABLE           2u
#define TARVI_BUFSHORT                    3u
#define TARVI_INVALID_HANDLE              4u
#define TARVI_INVALID_PARAMETER           5u
#define TARVI_ISCSI_ENV_NOT_READY         6u
#define TARVI_QUERY_FAILED                8u
#define TARVI_DRIVER_NOT_INSTALLED        15u
#define TARVI_VALUE_REJECTED              16u
#define TARVI_DRIVER_NOT_LOADED           20u
#define TARVI_SHARED_MEM_READ_FAILED      21u
#define TARVI_DRIVER_IO_FAILED            28u
#define TARVI_NOT_SUPPORTED_NIC           36u
#define TARVI_TARVI_NOT_INITIALIZED       39u
#define TARVI_NIC_NOT_FOUND               51u
#define TARVI_UNSUPPORTED_VERSION         54u
#define TARVI_ASF_NOT_CAPABLE             56u
#define TARVI_ASF_NOT_CONFIGURED          57u
#define TARVI_EEPROM_CORRUPTED            58u
#define TARVI_EEPROM_TEST_FAILED          59u
#define TARVI_ASF_TABLE_CORRUPTED         60u
#define TARVI_UNABLE_TO_SUSPEND           61u
#define TARVI_LOCK_NIC_FAILED             63u
#define TARVI_NOT_IN_DIAG_MODE            64u
#define TARVI_REGISTER_TEST_FAILED        65u
#define TARVI_MII_TEST_FAILED             66u
#define TARVI_MEMORY_TEST_FAILED          67u
#define TARVI_INTERRUPT_TEST_FAILED       68u
#define TARVI_CPU_IMAGE_INVALID           69u
#define TARVI_RX_CPU_HALT_FAILED          70u
#define TARVI_TX_CPU_HALT_FAILED          71u
#define TARVI_RX_CPU_TEST_FAILED          72u
#define TARVI_TX_CPU_TEST_FAILED          73u
#define TARVI_UNABLE_TO_RESUME            74u
#define TARVI_LOOPBACK_TEST_FAILED        78u
#define TARVI_NO_DIAG_SESSION             79u
#define TARVI_ASF_SMBUS_NOT_RESET         81u
#define TARVI_ASF_RX_EVENT_NOT_CLEARED    82u
#define TARVI_ASF_TX_EVENT_NOT_CLEARED    83u
#define TARVI_ASF_POLL_TIMEOUT            84u
#define TARVI_ASF_EVENT_BIT_FAILED        85u
#define TARVI_ASF_NO_HEARTBEAT_TIMER      86u
#define TARVI_ASF_NO_POLL_LEGACY_TIMER    87u
#define TARVI_ASF_NO_RETRANSMISSION_TIMER 88u
#define TARVI_ASF_NO_WATCHDOG_TIMER       89u
#define TARVI_ASF_NO_TIMESTAMP            90u
#define TARVI_NO_WRITE_PRIVILEGE          91u
#define TARVI_FW_NOT_LOADED               92u
#define TARVI_NO_READ_PRIVILEGE           93u
#define TARVI_SMBIOS_NOT_FOUND            94u
#define TARVI_ASF_TABLE_NOT_FOUND         95u
#define TARVI_UNSUPPORTED_FW_VERSION      96u
#define TARVI_NOT_DWORD_ALIGNED           97u
#define TARVI_REG_READ_FAILED             98u
#define TARVI_REG_WRITE_FAILED            99u
#define TARVI_NO_MEM_READ_PRIVILEGE       100u
#define TARVI_MEM_READ_FAILED             101u
#define TARVI_NO_MEM_WRITE_PRIVILEGE      102u
#define TARVI_MEM_WRITE_FAILED            103u
#define TARVI_LOCK_CREATE_FAILED          104u
#define TARVI_OPEN_FAILED                 106u
#define TARVI_MMAP_FAILED                 107u
#define TARVI_PHY_READ_FAILED             125u
#define TARVI_LINK_UP_TIMEOUT             126u
#define TARVI_NOT_SUPPORTED_DRV           131u
#define TARVI_NOT_SUPPORTED               200u
#define TARVI_REBOOT_REQUIRED             201u
#define TARVI_LED_TEST_FAILED             205u
#define TARVI_NVRAM_IS_OTP                227u
#define TARVI_PHY_ACCESS_FAILED           228u
#define TARVI_PHY_IMAGE_INVALID           229u
#define TARVI_PHY_DOWNLOAD_FAILED         230u
#define TARVI_APE_TIMEOUT                 232u
#define TARVI_APE_MSG_TOO_LONG            233u
#define TARVI_LENGTH_EXCEEDED             234u
#define TARVI_IMAGE_NOT_FOUND             235u
#define TARVI_MGMT_FW_NOT_RUNNING         236u
#define TARVI_DIR_ENTRY_EXISTS            238u
#define TARVI_NO_DIR_SPACE                239u
#define TARVI_INVALID_NVRAM_SIZE          240u
#define TARVI_NO_NVRAM_SPACE              241u
#define TARVI_DIR_TYPE_NOT_FOUND          247u
#define TARVI_BOOT_DEVICE                 251u
#define TARVI_OFFLOAD_BOOT_DEVICE         254u
#define TARVI_DEVICE_NOT_UP               255u
#define TARVI_NVRAM_CFG_READ_FAILED       257u

/* Family codes (nic_type). */
#define NIC_TYPE_UNSUPPORTED 0u
#define NIC_TYPE_8311        2u
#define NIC_TYPE_INITIAL     3u
#define NIC_TYPE_8364        4u
#define NIC_TYPE_83620       5u
#define NIC_TYPE_CHILD       101u
#define NIC_TYPE_ISCSI       103u
#define NIC_TYPE_FCOE        105u

/* Log levels of LogMsg. */
#define TARVI_LOG_INFO  1u
#define TARVI_LOG_WARN  2u
#define TARVI_LOG_DEBUG 4u
#define TARVI_LOG_DIAG  16u

/* The adapter record of the registry; its layout is private to the library. */
typedef struct ADAPTER ADAPTER;

/* The caller-visible block of an adapter, 452 bytes, host byte order. */
typedef struct TV_PHY_NIC_INFO {
    uint32_t nic_type;
    uint32_t handle;
    char title[80];
    char product_name[84];
    char description[80];
    uint32_t dhcp_enabled;
    char ip_address[20];
    char subnet_mask[20];
    char default_gateway[20];
    uint32_t driver_loaded;
    char current_mac_addr[20];
    char permanent_mac_addr[20];
    char driver_version[40];
    uint8_t reserved[52];
} TV_PHY_NIC_INFO;

/* The preferred IPv6 address of an interface, 128 bytes, host byte order. */
typedef struct IPV6_ADDR_INFO {
    uint32_t valid;
    uint8_t reserved0[4];
    struct sockaddr_in6 address;
    uint8_t prefix_length;
    uint8_t reserved1[35];
    uint32_t prefix_origin;
    uint32_t suffix_origin;
    uint32_t dad_state;
    uint32_t valid_lifetime;
    uint32_t preferred_lifetime;
    uint32_t rebind_time;
    uint8_t reserved2[32];
} IPV6_ADDR_INFO;

/* The IPv6 default gateway of an interface, 32 bytes, host byte order. */
typedef struct IPV6_GATEWAY_INFO {
    uint32_t valid;
    struct sockaddr_in6 address;
} IPV6_GATEWAY_INFO;

/* The PCI identity of an adapter. Version 1 fills the fields up to vendor_name (92 bytes),
 * version 2 also the rest (124 bytes). */
typedef struct TV_NIC_PCI_INFO {
    uint16_t version;
    uint16_t vendor_id;
    uint16_t device_id;
    uint16_t subsys_vendor_id;
    uint16_t subsys_id;
    char vendor_name[80];
    uint8_t unused[2];
    uint32_t revision;
    uint32_t bus;
    uint32_t device;
    uint32_t function;
    int32_t slot;
    uint32_t mem_base_low;
    uint32_t mem_base_high;
    uint32_t irq_line;
} TV_NIC_PCI_INFO;

/* Everything the registry knows of one adapter, with its live link state, little-endian. The
 * caller sets version (1 to 11); each version fills its fields and those of the lower ones, and
 * needs a record of at least: 604 bytes at version 1, 616 at 2, 620 at 3, 688 at 4, 712 at 5
 * and 6, 728 at 7, 892 at 8, 1328 at 9, 1348 at 10, 1352 at 11. The reserved bytes are never
 * written. */
typedef struct TV_ADAPTER_INFO {
    uint32_t version;
    uint32_t flags;              /* the adapter's flags; bit 0: its driver is not installed */
    TV_PHY_NIC_INFO adapter;     /* the adapter block, as TarviGetAllPhyNic gives it */
    uint32_t vendor_id;
    uint32_t device_id;
    uint32_t subsys_vendor_id;
    uint32_t subsys_id;
    char vendor_name[80];
    uint32_t revision;           /* PCI revision */
    uint32_t bus;
    uint32_t device;
    uint32_t function;
    int32_t slot;                /* -1: none or built in */
    uint32_t mem_base_low;
    uint32_t mem_base_high;
    uint32_t irq_line;
    uint32_t phy_id;
    uint32_t phy_addr;
    uint32_t chip_rev;           /* 0xFFFFFFFF when unknown */
    int32_t media_type;          /* 1 copper, 2 BNC, 3 AUI, 4 fibre, -1 unknown */
    /* Version 2. */
    uint32_t speed;              /* 1 10 Mb/s, 2 100 Mb/s, 3 1 Gb/s, 5 10 Gb/s, 0 other */
    uint32_t link;               /* 4 up, 5 down */
    uint32_t duplex;             /* 1 half, 2 full, 0 unknown */
    /* Version 3. */
    uint32_t chip_rev_id;
    /* Version 4. */
    char driver_name[32];
    uint32_t reserved_652;       /* 0 */
    char reserved_text[16];      /* empty */
    uint32_t reserved_672;       /* 0 */
    uint32_t reserved_676;       /* 0 */
    uint32_t internal_mem_size;
    uint32_t nic_class;          /* 2 the maker's adapter with a supported driver, 1 other */
    /* Version 6. */
    uint32_t driver_arch;
    uint8_t reserved0[4];
    /* Version 5. */
    uint64_t max_speed;          /* bit/s */
    uint32_t mtu;
    uint32_t locked;             /* 1 while another holder has the adapter's diagnostic session */
    /* Version 7. */
    uint32_t bar_size;
    uint32_t mem_base_low2;
    uint32_t mem_base_high2;
    uint32_t bar_size2;
    /* Version 8. */
    IPV6_ADDR_INFO ipv6_addr;
    IPV6_GATEWAY_INFO ipv6_gateway;
    uint32_t reserved_888;       /* 0 */
    /* Version 9. */
    uint32_t iscsi_handle;       /* families 4 and 5: the offload children's handles, 0 none */
    uint32_t fcoe_handle;
    uint8_t reserved1[44];
    uint32_t link_speed_kbps;
    uint8_t reserved2[4];
    uint32_t driver_build;
    uint8_t reserved3[340];
    uint64_t reserved_1296[4];   /* families 4 and 5: all bits set */
    uint8_t reserved4[12];
    /* Version 10. */
    uint32_t driver_major;
    uint32_t driver_minor;
    /* Version 11. */
    uint32_t pci_domain;
} TV_ADAPTER_INFO;

/* The driver- and bus-level view of one adapter, little-endian. The caller sets version (1 to
 * 13); the record needs at least 128 bytes at version 1, 132 at 2, 144 at 3, 152 at 4, 156 at
 * 5, 160 at 6, 172 at 7, 216 at 8, 288 at 9 and 10, 320 at 11, 324 at 12, 332 at 13. Each
 * version fills its fields and those of the lower ones; an adapter of the legacy driver
 * (vtc8311) gets bytes 4 to 127 at every version. The reserved bytes are never written. */
typedef struct TV_VTRL_NIC_INFO_EX {
    uint32_t version;
    uint32_t pci_bus;            /* from version 4 (legacy driver: always) */
    uint32_t pci_device;
    uint32_t pci_function;
    uint32_t vendor_id;
    uint32_t device_id;
    uint32_t subsys_vendor_id;
    uint32_t subsys_id;
    uint32_t mem_base_low;
    uint32_t mem_base_high;
    uint32_t bus_mode;           /* version 1: 1 PCI, 2 PCI-X, 3 PCI Express */
    uint32_t bus_clock;          /* 1 33 MHz, 2 66 MHz, 3 133 MHz, 4 100 MHz, 5 50 MHz */
    uint32_t bus_width;          /* 1 32-bit, 2 64-bit; PCI Express from version 8: lanes code */
    uint32_t phy_id;             /* from version 4 (legacy driver: always) */
    uint32_t phy_addr;
    uint32_t irq_line;
    uint32_t chip_rev;
    uint8_t permanent_mac[8];    /* six bytes, then a zero */
    uint32_t reserved_76;        /* legacy driver: 0 */
    uint32_t media_type;
    uint32_t line_speed;         /* 1 10 Mb/s, 2 100 Mb/s, 3 1 Gb/s, 5 10 Gb/s, 0 unknown */
    uint32_t duplex;             /* 1 half, 2 full */
    uint32_t link;               /* 4 up, 5 down */
    uint8_t current_mac[8];
    uint32_t driver_major;
    uint32_t driver_minor;
    uint32_t driver_state;       /* 5 suspended, 0 otherwise */
    uint32_t supported_flag;     /* capability bits; bit 31: the interrupt data is valid */
    uint32_t speed_advert;       /* the single advertised mode, 3 10 half to 8 1000 full */
    uint32_t autoneg_off;
    uint32_t dual_mac_ctrl;      /* version 2 */
    uint32_t max_speed;          /* version 4: as line_speed */
    uint32_t link_speed_kbps;    /* version 3 on the legacy driver, else 4 */
    uint32_t driver_build;       /* version 3 */
    uint32_t vlan_enabled;       /* version 4 */
    uint32_t wol_enabled;
    uint32_t bond_id;            /* version 5 */
    uint32_t nvram_size;         /* version 6 */
    uint32_t port_num;           /* version 7 */
    uint32_t mf_mode;
    uint32_t function_per_port;
    uint32_t flow_control;       /* version 8: 0x80000000 negotiated, 1 receive, 2 transmit */
    uint32_t pcie_width;
    uint32_t pcie_speed;
    uint32_t msi_enabled;
    uint8_t irq_kind;            /* 1 MSI, 2 MSI-X; without messages the interrupt pin */
    uint8_t msi_irq_line;        /* without messages */
    uint8_t reserved0[10];
    uint32_t enabled_vectors;
    uint32_t available_vectors;
    uint8_t iscsi_mac[6];
    uint8_t reserved1[66];
    uint32_t ext_phy_config;     /* version 9 */
    uint32_t ext_phy2_config;
    uint8_t fcoe_mac[6];         /* version 11 */
    uint8_t reserved2[2];
    uint8_t fcoe_wwpn[8];
    uint8_t fcoe_wwnn[8];
    uint32_t phy_link_speed_mbps; /* version 12 */
    uint32_t max_phy_ports;      /* version 11 */
    uint32_t port_cfg_word;      /* version 12 */
    uint32_t reserved_324;       /* version 13: 0 */
    uint32_t reserved_328;
} TV_VTRL_NIC_INFO_EX;

/* The link status of one adapter, host byte order: 652 bytes at version 1, 656 at 2, 660 at
 * 3. The caller sets version and, for the call over many adapters, handle. */
typedef struct TV_LINK_STATUS {
    uint32_t version;
    uint32_t link_up;
    uint32_t local_rx_status;    /* the PHY's receiver status (family 2) */
    uint32_t remote_rx_status;
    uint32_t autoneg;
    uint32_t speed_advert;       /* the single advertised mode, 3 10 half to 8 1000 full, 0 none */
    uint32_t full_duplex;
    uint32_t line_speed;         /* 1 10 Mb/s, 2 100 Mb/s, 3 1 Gb/s, 5 10 Gb/s, 0 unknown */
    uint32_t link_speed_kbps;
    uint32_t driver_loaded;      /* the interface is up (offload child: bound or online) */
    uint32_t driver_major;
    uint32_t driver_minor;
    uint32_t dhcp_enabled;       /* the IP fields are filled only on request */
    char ip_address[20];
    char subnet_mask[20];
    char default_gateway[20];
    char current_mac_addr[20];
    char permanent_mac_addr[20];
    IPV6_ADDR_INFO ipv6_addr;
    uint8_t reserved0[320];
    uint32_t handle;
    IPV6_GATEWAY_INFO ipv6_gateway;
    uint32_t reserved_636;
    uint32_t status;             /* this record's result */
    uint32_t supported_flag;
    uint32_t mtu;
    uint32_t phy_link_speed_mbps; /* version 2 */
    uint32_t flow_control;       /* version 3: 0x80000000 negotiated, 1 receive, 2 transmit */
} TV_LINK_STATUS;

/* Lifecycle. */

/* The library's version into *major, *minor and *build; a NULL pointer is skipped. Needs no
 * initialisation; no result. */
TARVI_API void TarviGetVersion(uint32_t *major, uint32_t *minor, uint32_t *build);

/* Initialises the library: TarviInitializeEx(1). */
TARVI_API uint32_t TarviInitialize(void);

/* Initialises the library, reference-counted: the first call creates the library lock, loads
 * the configuration file and builds the adapter registry from the host's network interfaces;
 * later calls only count. flags has no effect. Answers TARVI_OK, TARVI_LOCK_CREATE_FAILED
 * (nothing changed), or the status of a registry build that failed (the library then stays
 * uninitialised). */
TARVI_API uint32_t TarviInitializeEx(uint32_t flags);

/* Builds the adapter registry anew from the host's interfaces. An adapter whose interface name
 * (in any letter case) is still there keeps its handle, and the diagnostic session this process
 * holds on it; new adapters get handles above the highest kept one, and the session of an
 * adapter that is gone is closed. Waits for the calls that other threads are making. Answers
 * TARVI_OK, TARVI_TARVI_NOT_INITIALIZED, or the status of a build that failed (the registry is
 * then empty). */
TARVI_API uint32_t TarviRefreshData(void);

/* Undoes one initialisation. The last one closes the diagnostic sessions still open, frees the
 * registry and the configuration table, stops logging (until InitializeLogFile runs again) and
 * removes the library lock. Always answers TARVI_OK, also when the library is not
 * initialised. */
TARVI_API uint32_t TarviUninitialize(void);

/* TARVI_OK while the library is initialised, else TARVI_TARVI_NOT_INITIALIZED. */
TARVI_API uint32_t TarviIsInitialized(void);

/* Adapter enumeration. Adapters whose driver is not installed are counted and listed only by
 * the Ex count and the handle list. */

/* The number of adapters whose driver is installed, into *count. Answers TARVI_OK,
 * TARVI_TARVI_NOT_INITIALIZED, or TARVI_INVALID_PARAMETER when count is NULL. */
TARVI_API uint32_t TarviGetNumPhyNic(uint32_t *count);

/* The adapter blocks of the adapters that TarviGetNumPhyNic counts, in registry order, into
 * the first elements of nics, which has room for capacity blocks (nics may be NULL only with
 * capacity 0). Answers TARVI_OK, TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_PARAMETER, or
 * TARVI_BUFSHORT (nothing written) when the adapters no longer fit, as after a refresh. */
TARVI_API uint32_t TarviGetAllPhyNic(TV_PHY_NIC_INFO *nics, uint32_t capacity);

/* The number of all adapters, also those whose driver is not installed, into *count. Answers
 * as TarviGetNumPhyNic. */
TARVI_API uint32_t TarviGetNumPhyNicEx(uint32_t *count);

/* The handles of all adapters that TarviGetNumPhyNicEx counts, in registry order, into the
 * first elements of handles, which has room for capacity handles (handles may be NULL only
 * with capacity 0). Answers as TarviGetAllPhyNic. */
TARVI_API uint32_t TarviGetAllPhyNicHandles(uint32_t *handles, uint32_t capacity);

/* The PCI identity of an adapter (an offload child's handle is not found). The caller sets
 * info->version: 1 fills the fields up to vendor_name, 2 also the location, slot, memory base
 * and interrupt line; nothing beyond the version's fields is written. Answers TARVI_OK,
 * TARVI_INVALID_PARAMETER (info NULL), TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE or
 * TARVI_UNSUPPORTED_VERSION (any other version; nothing written). */
TARVI_API uint32_t TarviGetNicPciInfo(uint32_t handle, TV_NIC_PCI_INFO *info);

/* The interface name of an adapter or offload child, with its terminating zero, into buffer,
 * which has room for length bytes (an FCoE child's name is first brought up to date). Once the
 * handle is found, buffer[0] (when length is not 0) becomes zero on every answer. Answers
 * TARVI_OK,
 * TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE, TARVI_INVALID_PARAMETER (buffer NULL),
 * TARVI_DRIVER_NOT_INSTALLED, or TARVI_BUFSHORT when the name and its zero do not fit. */
TARVI_API uint32_t TarviGetServiceName(uint32_t handle, char *buffer, uint32_t length);

/* The handle of the adapter or offload child whose interface name is name, in any letter case,
 * into *handle. Answers TARVI_OK, TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_PARAMETER (name
 * NULL or empty, or handle NULL), or TARVI_NIC_NOT_FOUND when there is none (*handle is then
 * 0). */
TARVI_API uint32_t TarviGetHandleByServiceName(const char *name, uint32_t *handle);

/* A raw driver request (request is the ioctl number) on an adapter's interface; offload
 * children take none. block is a whole struct ifreq with the request's data; the library puts
 * the adapter's interface name into it. *error becomes 0, or the system error number of a failed
 * request. reserved1 to reserved3 are not used. Answers TARVI_OK, TARVI_INVALID_PARAMETER
 * (block or error NULL), TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE,
 * TARVI_DRIVER_NOT_INSTALLED, or TARVI_DRIVER_IO_FAILED (no socket, or the request failed). */
TARVI_API uint32_t TarviDoNicIOCTL(uint32_t handle, uint32_t request, void *block,
                                   uint32_t reserved1, void *reserved2, void *reserved3,
                                   uint32_t *error);

/* Adapter records. */

/* Everything the registry knows of an adapter (an offload child's handle is found only with a
 * version above 8), after refreshing the adapter's driver data and port identity; from version
 * 2 the live link state of the interface, and from version 5 whether another holder has the
 * adapter's diagnostic session (asking then waits about ten seconds while it is held). The
 * caller sets info->version (1 to 11); nothing beyond that version's fields is written, and a
 * field that cannot be read keeps what the caller put there. Answers TARVI_OK,
 * TARVI_INVALID_PARAMETER (info NULL), TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE or
 * TARVI_UNSUPPORTED_VERSION (nothing written; the refresh has happened). */
TARVI_API uint32_t TarviGetPhyNic(uint32_t handle, TV_ADAPTER_INFO *info);

/* The driver- and bus-level view of an adapter (not an offload child), after refreshing its
 * driver data: from the driver and the registry, or for the legacy driver from its information
 * file. The caller sets info->version (1 to 13); nothing beyond that version's fields is
 * written (the legacy driver's bytes 4 to 127 at every version), and a field that cannot be
 * read keeps what the caller put there. Answers TARVI_OK, TARVI_INVALID_PARAMETER (info NULL),
 * TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE, TARVI_DRIVER_NOT_INSTALLED,
 * TARVI_NOT_SUPPORTED_DRV, TARVI_DRIVER_IO_FAILED (the legacy driver's file could not be read,
 * or its driver is down), TARVI_DRIVER_NOT_LOADED (the interface is down and the device not in
 * D0), TARVI_NOT_SUPPORTED_NIC (a family the library does not manage) or
 * TARVI_UNSUPPORTED_VERSION (nothing written; the refresh has happened). */
TARVI_API uint32_t TarviGetVTRLNicInfoEx(uint32_t handle, TV_VTRL_NIC_INFO_EX *info);

/* Diagnostic sessions: an exclusive claim on one adapter across processes. */

/* Opens this process's diagnostic session on an adapter (not an offload child); on a port of a
 * multi-function adapter, on every function of the port. A claim that another process holds is
 * tried for about ten seconds. Answers TARVI_OK, TARVI_TARVI_NOT_INITIALIZED,
 * TARVI_INVALID_HANDLE, TARVI_NOT_SUPPORTED_DRV or TARVI_NOT_SUPPORTED_NIC (the library does not
 * manage the adapter or its driver), TARVI_DRIVER_NOT_INSTALLED, TARVI_LOCK_NIC_FAILED (the claim
 * was not had, also when this process already holds it) or TARVI_DRIVER_IO_FAILED (the
 * session's socket or the driver's information; the claim is given back). */
TARVI_API uint32_t TarviInitDiag(uint32_t handle);

/* Closes the adapter's diagnostic session (and its port's other functions'); an adapter
 * without one is left as it is. Answers TARVI_OK, TARVI_TARVI_NOT_INITIALIZED,
 * TARVI_INVALID_HANDLE or TARVI_DRIVER_NOT_INSTALLED. */
TARVI_API uint32_t TarviUnInitDiag(uint32_t handle);

/* Host IP configuration of an adapter's interface. type 0: IPv4 address, 1: subnet mask,
 * 2: default gateway. The text and its terminating zero go into buffer, which has room for
 * *length bytes. On success *length counts the text's characters without the terminating zero
 * (0, with an empty text, when the interface shows none). With buffer NULL, *length becomes the
 * room that always suffices (256). Answers TARVI_OK, TARVI_TARVI_NOT_INITIALIZED,
 * TARVI_INVALID_HANDLE, TARVI_INVALID_PARAMETER (length NULL, or another type), or
 * TARVI_BUFSHORT with nothing written and *length the room the text needs, its terminating
 * zero included. */
TARVI_API uint32_t TarviGetIpAddrInfo(uint32_t handle, uint32_t type, char *buffer,
                                      uint32_t *length);

/* Switches the interface of an adapter or offload child: mode 0 disables, 1 enables, 2
 * restarts it. An interface with a gateway route goes down and comes back through
 * NetworkManager or ifdown/ifup, so that its routes return. Answers TARVI_OK,
 * TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE, TARVI_NOT_SUPPORTED_DRV, TARVI_BOOT_DEVICE
 * or TARVI_OFFLOAD_BOOT_DEVICE (the host boots from it), TARVI_NOT_SUPPORTED (an offload child
 * that is no boot device), TARVI_DRIVER_IO_FAILED (no socket, or the interface's flags could not
 * be read), TARVI_INVALID_PARAMETER (another mode) or TARVI_REBOOT_REQUIRED (the interface could
 * not be switched). */
TARVI_API uint32_t TarviEnableDevice(uint32_t handle, uint32_t mode);

/* 1 when the distribution's configuration file of the record's interface
 * (/etc/sysconfig/network-scripts/ifcfg-<name>, else /etc/sysconfig/network/ifcfg-<name>) sets
 * BOOTPROTO to DHCP, in any letter case and quoting; else 0, also for a NULL record or a name
 * that is no single file name. */
TARVI_API int IsDHCP(const ADAPTER *adapter);

/* The record, in the list that starts at first, whose interface name is name in any letter
 * case: copied whole into room (which must hold a whole record) and answered; NULL, with room
 * untouched, when there is none or name or room is NULL. The record's layout is private to
 * the library, so only hosts that know it can use this. */
TARVI_API ADAPTER *FindAdapterByService(const char *name, ADAPTER *first, ADAPTER *room);

/* Logging, off until the host asks for it: set pLogFile to an open stream, put the level mask
 * into DEBUG_LEVEL in the environment (TARVI_LOG_* bits; a value of at most 1 keeps logging
 * off), then call InitializeLogFile. The library never opens, flushes or closes the stream. */

/* The stream that log lines go to; NULL (the start) writes nothing. */
TARVI_API extern FILE *pLogFile;

/* 1 once InitializeLogFile saw a DEBUG_LEVEL above 1; nothing clears it. */
TARVI_API extern int enable_debug;

/* Reads DEBUG_LEVEL (decimal, 0x hexadecimal or 0 octal) as the level mask; an unset variable
 * changes nothing. No result. */
TARVI_API void InitializeLogFile(void);

/* Clears the level mask, so that nothing is logged until InitializeLogFile runs again. No
 * result. */
TARVI_API void UnInitializeLogFile(void);

/* Writes one line, "TARVI[pid]: LABEL seconds:microseconds message", with the printf-style
 * message cut to 8191 characters, when logging is on and level shares a bit with the mask; the
 * label follows the lowest TARVI_LOG_* bit of level. A NULL or empty format writes nothing. No
 * result. */
TARVI_API void LogMsg(uint32_t level, const char *format, ...) TARVI_PRINTF(2, 3);

/* The value of the first line "name=value" of the configuration file (~/.tarvi.conf, else
 * /etc/tarvi.conf, read by the first TarviInitialize), name compared exactly; NULL when there
 * is none, before initialisation, or for a NULL name. The text is the library's and stays
 * valid until the last TarviUninitialize. */
TARVI_API const char *GetTarviParameter(const char *name);

/* Management firmware of family 2 adapters: the management processors, the per-port enable
 * state, events for the management processor, its key words and shared memory, the management
 * configuration, data and web data images of the NVRAM, and the ASF configuration table. The
 * functions that need a diagnostic session open one for the call when the caller holds none and
 * close it again; a session the caller holds is used and left open. */

/* Bits of the mask that TarviGetMgmtProcessors answers. */
#define TV_MGMT_PROC_ASF         0x1u /* ASF firmware can run, legacy NVRAM */
#define TV_MGMT_PROC_EARLY_ASIC  0x2u /* a chip of ASIC revision 1 or 2 */
#define TV_MGMT_PROC_APE         0x4u /* a management processor, legacy NVRAM */

/* One alert of the ASF head, one byte each. */
typedef struct TV_ASF_ALERT {
    uint8_t device_address;
    uint8_t command;
    uint8_t data_mask;
    uint8_t compare_value;
    uint8_t event_sensor_type;
    uint8_t event_type;
    uint8_t event_offset;
    uint8_t event_source_type;
    uint8_t event_severity;
    uint8_t sensor_number;
    uint8_t entity;
    uint8_t entity_instance;
} TV_ASF_ALERT;

/* One control of the ASF head, one byte each. */
typedef struct TV_ASF_CONTROL {
    uint8_t function;
    uint8_t device_address;
    uint8_t command;
    uint8_t data_value;
} TV_ASF_CONTROL;

/* The ASF head, 192 bytes: the same in every table and record version. Multi-byte fields are
 * bytes in the order the NVRAM holds them (big-endian numbers); enable_flags is little-endian
 * (a plain uint32_t on little-endian hosts). */
typedef struct TV_ASF_HEAD {
    uint8_t version;          /* the record version in a record, the table version in NVRAM */
    uint8_t ipmi;             /* the IPMI byte */
    uint8_t length[2];        /* table length, big-endian (table version 6) */
    uint8_t watchdog_reset_value;
    uint8_t interpoll_wait_time;
    uint8_t system_id[2];
    uint8_t manufacturer_id[4];
    uint8_t reserved0[6];
    uint8_t alert_count;      /* at most 8 */
    uint8_t alert_length;     /* TarviSetASFTable writes 12 */
    TV_ASF_ALERT alerts[8];
    uint8_t control_count;    /* at most 8 */
    uint8_t control_length;   /* TarviSetASFTable writes 4 */
    uint8_t reserved1[2];
    TV_ASF_CONTROL controls[8];
    uint8_t rmcp_capabilities[7];
    uint8_t boot_options_completion_code;
    uint8_t iana_enterprise_id[4];
    uint8_t special_command;
    uint8_t special_command_parameter[2];
    uint8_t boot_options[2];
    uint8_t oem_parameters[2];
    uint8_t reserved2;
    uint8_t seeprom_address;
    uint8_t device_count;     /* at most 14 */
    uint8_t fixed_smbus_addresses[14];
    uint32_t enable_flags;    /* bit 0: management firmware enabled on this port */
} TV_ASF_HEAD;

/* The ASF configuration table as a caller record, by the record version in head.version (4 to
 * 8). The caller's buffer holds at least the version's size: TV_ASF_SIZE_V4 (which also covers
 * the 452 bytes a version 4 record fills from a version 4 table), TV_ASF_SIZE_V5 ... V8. After
 * the table area: the ASF firmware's version text (16 bytes, NUL-padded, not terminated when 16
 * characters long) and, from version 5, the table version and (from 7) its length in bytes as
 * uint32_t in host order. A version 4 record carries the table area 0-435 with its checksum
 * (table version 4), or head and alerts 0-236, the tail 237-436 and the checksum 437-440 (table
 * versions 5 and 6). Versions 5, 6 and 7/8 carry the table area in the version 5, 6 and 6
 * layouts, zero-filled where the table has no bytes. */
typedef struct TV_ASF_TABLE {
    TV_ASF_HEAD head;
    uint8_t data[1408];       /* bytes 192-1599, laid out by the record version */
    uint32_t flags;           /* record version 8: TV_ASF_FLAG_* bits */
} TV_ASF_TABLE;

#define TV_ASF_SIZE_V4_TABLE4  452u
#define TV_ASF_SIZE_V4         457u
#define TV_ASF_SIZE_V5         488u
#define TV_ASF_SIZE_V6         568u
#define TV_ASF_SIZE_V7         1600u
#define TV_ASF_SIZE_V8         1604u
#define TV_ASF_TEXT_V4_TABLE4  436u  /* text of a version 4 record from a version 4 table */
#define TV_ASF_TEXT_V4         441u  /* ... from a version 5 or 6 table */
#define TV_ASF_TEXT_V5         468u
#define TV_ASF_TABLE_VERSION_V5 484u
#define TV_ASF_TEXT_V6         548u
#define TV_ASF_TABLE_VERSION_V6 564u
#define TV_ASF_TEXT_V7         1576u /* also version 8 */
#define TV_ASF_TABLE_VERSION_V7 1592u
#define TV_ASF_TABLE_LENGTH_V7 1596u
#define TV_ASF_FLAGS_V8        1600u
#define TV_ASF_TEXT_SIZE       16u

/* Bits of TV_ASF_TABLE.flags. */
#define TV_ASF_FLAG_FW_ABOVE_5 0x1u /* the ASF firmware's major version is above 5 */
#define TV_ASF_FLAG_ASFIPMI    0x2u /* the firmware text starts with "ASFIPMI" */
#define TV_ASF_FLAG_YCFG       0x4u /* the configuration image is a "YCFG" image, no ASF table */

/* The adapter's ASF configuration table from NVRAM into table, converted to the record version
 * in table->head.version (4 to 8) from whichever table version (4, 5 or 6) NVRAM holds, with
 * the port's management enable bit in head.enable_flags bit 0 and the ASF firmware's version
 * text. Version 8 also fills flags (and, for "ASFIPMI" firmware, head.ipmi from the
 * manufacturing block). The interface must be up. Answers TARVI_OK, TARVI_INVALID_PARAMETER
 * (table NULL), TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE, TARVI_ASF_NOT_CAPABLE,
 * TARVI_DRIVER_NOT_INSTALLED, TARVI_NOT_SUPPORTED_NIC (self-boot NVRAM), TARVI_DEVICE_NOT_UP,
 * the session's code, TARVI_EEPROM_CORRUPTED, TARVI_ASF_NOT_CONFIGURED, TARVI_BUFSHORT (an
 * image over 1064 bytes), TARVI_UNSUPPORTED_VERSION (record version; nothing written),
 * TARVI_ASF_TABLE_CORRUPTED (checksum or table length wrong), TARVI_UNSUPPORTED_FW_VERSION
 * (table version), or an NVRAM read's code. */
TARVI_API uint32_t TarviGetASFTable(uint32_t handle, TV_ASF_TABLE *table);

/* Writes the ASF configuration table that table describes (record version 4 to 8) into NVRAM
 * in the table version NVRAM holds, whose length it keeps, and commits head.enable_flags bit 0
 * as the port's management enable bit, which may reset the management processor or restart the
 * driver. Writes 12 into head.alert_length and 4 into head.control_length of the record, and for
 * version 8 the flags bits 0 and 1. A version 4 record stored into a version 5 table brings the
 * SNMP community text of the library setting ASF_COMMUNITY (default "tundra", at most six
 * characters). The interface must be up. Answers as TarviGetASFTable (TARVI_UNSUPPORTED_VERSION
 * before any session), and TARVI_INVALID_PARAMETER for a configured community text over six
 * characters, TARVI_UNSUPPORTED_FW_VERSION also for a version 8 record on a "YCFG" image,
 * TARVI_DRIVER_IO_FAILED for a write that did not land, TARVI_REBOOT_REQUIRED (stored; takes
 * effect after a restart), or the processor reset's code. */
TARVI_API uint32_t TarviSetASFTable(uint32_t handle, TV_ASF_TABLE *table);

/* The management processors of an adapter as TV_MGMT_PROC_* bits into *mask (0 for an ASF
 * adapter whose NVRAM is not in the legacy format). Needs no session. Answers TARVI_OK,
 * TARVI_INVALID_PARAMETER (mask NULL), TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE or
 * TARVI_NOT_SUPPORTED_NIC (not family 2; *mask is then 0). */
TARVI_API uint32_t TarviGetMgmtProcessors(uint32_t handle, uint32_t *mask);

/* Whether the management firmware is enabled on the adapter's port: 1 or 0 into *enabled. The
 * interface must be up. Answers TARVI_OK, TARVI_INVALID_PARAMETER (enabled NULL),
 * TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE, TARVI_NOT_SUPPORTED_NIC (no ASF or
 * management processor, or NVRAM not in the legacy format), TARVI_DEVICE_NOT_UP, the session's
 * code, TARVI_EEPROM_CORRUPTED, TARVI_ASF_NOT_CONFIGURED or an NVRAM read's code. */
TARVI_API uint32_t TarviGetMgmtEnableState(uint32_t handle, uint32_t *enabled);

/* Enables (state not 0) or disables the management firmware on the adapter's port, then resets
 * the management processor when its running state differs, or on a part without one restarts
 * the driver. The interface must be up. Answers as TarviGetMgmtEnableState, and
 * TARVI_DRIVER_IO_FAILED for a write that did not land, TARVI_REBOOT_REQUIRED (stored; takes
 * effect after a restart) or the processor reset's code (TARVI_APE_TIMEOUT, TARVI_QUERY_FAILED,
 * TARVI_MEMALLOC). */
TARVI_API uint32_t TarviSetMgmtEnableState(uint32_t handle, uint32_t state);

/* Posts event code with the parameter bytes p1 and p2 to the running management processor, with
 * an optional message of length bytes (a multiple of 4; 0 for none, when message may be NULL).
 * The interface must be up. Answers TARVI_OK, TARVI_INVALID_PARAMETER (message NULL with a
 * length), TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE, TARVI_NOT_SUPPORTED_NIC,
 * TARVI_MGMT_FW_NOT_RUNNING, TARVI_DEVICE_NOT_UP, the session's code, TARVI_NOT_DWORD_ALIGNED,
 * TARVI_APE_TIMEOUT (not taken in 10 attempts) or TARVI_APE_MSG_TOO_LONG. */
TARVI_API uint32_t TarviAssertMgmtEvent(uint32_t handle, uint8_t code, uint8_t p1, uint8_t p2,
                                        const void *message, uint32_t length);

/* The management processor's two key words into *key0 and *key1 (never logged). Needs no
 * session. Answers TARVI_OK, TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE,
 * TARVI_INVALID_PARAMETER (a key pointer NULL), TARVI_NOT_SUPPORTED_NIC or TARVI_QUERY_FAILED
 * (*key0 may be written). */
TARVI_API uint32_t TarviGetMgmtOTPKeys(uint32_t handle, uint32_t *key0, uint32_t *key1);

/* The length in bytes of the management data image into *length (0 when there is none).
 * Answers TARVI_OK, TARVI_INVALID_PARAMETER, TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE,
 * TARVI_NOT_SUPPORTED_NIC, the session's code, TARVI_EEPROM_CORRUPTED or an NVRAM read's code. */
TARVI_API uint32_t TarviGetMgmtDataLength(uint32_t handle, uint32_t *length);

/* length bytes of the management data image from offset (a multiple of 4) into buffer. An
 * adapter without the image answers TARVI_OK with nothing read. Answers TARVI_OK,
 * TARVI_INVALID_PARAMETER (buffer NULL, offset not aligned), TARVI_TARVI_NOT_INITIALIZED,
 * TARVI_INVALID_HANDLE, TARVI_NOT_SUPPORTED_NIC, the session's code, TARVI_LENGTH_EXCEEDED
 * (beyond the image), TARVI_EEPROM_CORRUPTED or an NVRAM read's code. */
TARVI_API uint32_t TarviGetMgmtData(uint32_t handle, uint32_t offset, void *buffer,
                                    uint32_t length);

/* Writes length bytes of data over the management data image from offset (a multiple of 4), in
 * place. Answers as TarviGetMgmtData, with TARVI_IMAGE_NOT_FOUND (no image), TARVI_BUFSHORT
 * (beyond the image) and TARVI_DRIVER_IO_FAILED (a write that did not land). */
TARVI_API uint32_t TarviSetMgmtData(uint32_t handle, uint32_t offset, const void *data,
                                    uint32_t length);

/* The length in bytes of the management configuration image into *length. Answers TARVI_OK,
 * TARVI_INVALID_PARAMETER, TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE,
 * TARVI_NOT_SUPPORTED_NIC, the session's code, TARVI_IMAGE_NOT_FOUND, TARVI_EEPROM_CORRUPTED or
 * an NVRAM read's code. */
TARVI_API uint32_t TarviGetMgmtConfigLength(uint32_t handle, uint32_t *length);

/* The whole management configuration image into buffer, which has room for length bytes.
 * Answers as TarviGetMgmtConfigLength, and TARVI_BUFSHORT when it does not fit. */
TARVI_API uint32_t TarviGetMgmtConfig(uint32_t handle, void *buffer, uint32_t length);

/* Writes length bytes of data over the start of the management configuration image, in place
 * (on a part with a management processor the rest of the image becomes 0xFF), then commits the
 * port's enable state unchanged, except on Vigilo parts. Length 0 does nothing. The interface
 * must be up. Answers TARVI_OK, TARVI_INVALID_PARAMETER, TARVI_TARVI_NOT_INITIALIZED,
 * TARVI_INVALID_HANDLE, TARVI_NOT_SUPPORTED_NIC, TARVI_DEVICE_NOT_UP, the session's code,
 * TARVI_IMAGE_NOT_FOUND, TARVI_BUFSHORT (longer than the image), TARVI_MEMALLOC,
 * TARVI_EEPROM_CORRUPTED, TARVI_DRIVER_IO_FAILED, TARVI_REBOOT_REQUIRED or the commit's code. */
TARVI_API uint32_t TarviSetMgmtConfig(uint32_t handle, const void *data, uint32_t length);

/* length bytes (a multiple of 4) of the management processor's 4096-byte shared memory from
 * offset (a multiple of 4) into buffer. Answers TARVI_OK, TARVI_INVALID_PARAMETER (buffer NULL,
 * alignment, beyond the 4096 bytes), TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE,
 * TARVI_NOT_SUPPORTED_NIC, the session's code or TARVI_SHARED_MEM_READ_FAILED. */
TARVI_API uint32_t TarviGetMgmtSharedMem(uint32_t handle, uint32_t offset, void *buffer,
                                         uint32_t length);

/* Creates the management data image of length bytes (a multiple of 4), zero-filled, replacing
 * the one there is. The interface must be up. Answers TARVI_OK, TARVI_INVALID_PARAMETER,
 * TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE, TARVI_NOT_SUPPORTED_NIC,
 * TARVI_DEVICE_NOT_UP, the session's code, TARVI_MEMALLOC, or the image placement's code
 * (TARVI_NO_DIR_SPACE, TARVI_NO_NVRAM_SPACE, ...). */
TARVI_API uint32_t TarviCreateMgmtData(uint32_t handle, uint32_t length);

/* The length in bytes of the management web data image into *length (0 when there is none).
 * The interface must be up. Answers as TarviGetMgmtDataLength, and TARVI_DEVICE_NOT_UP. */
TARVI_API uint32_t TarviGetMgmtWebDataLength(uint32_t handle, uint32_t *length);

/* As TarviGetMgmtData, for the management web data image; the interface must be up
 * (TARVI_DEVICE_NOT_UP). */
TARVI_API uint32_t TarviGetMgmtWebData(uint32_t handle, uint32_t offset, void *buffer,
                                       uint32_t length);

/* As TarviSetMgmtData, for the management web data image; the interface must be up
 * (TARVI_DEVICE_NOT_UP). */
TARVI_API uint32_t TarviSetMgmtWebData(uint32_t handle, uint32_t offset, const void *data,
                                       uint32_t length);

/* As TarviCreateMgmtData, for the management web data image. */
TARVI_API uint32_t TarviCreateMgmtWebData(uint32_t handle, uint32_t length);

/* Family 5 adapters (83620 class): firmware report and per-port NVRAM settings. Settings
 * that are stored take effect when the adapter restarts (TARVI_REBOOT_REQUIRED). */

/* The family 5 firmware report. The caller sets version (1 to 9) and passes a record of at least
 * 148 bytes for version 1, 516 for 2, 584 for 3, 696 for 4 to 6, 784 for 7 and 8, 792 for 9.
 * A version fills its fields and those of the lower versions; fields of absent images, and
 * bytes of higher versions, keep what the caller put there. Texts hold at most 15 characters
 * and a zero (xbl_rom_desc 31). */
typedef struct TV_83620_FW_INFO {
    uint32_t version;
    char bc1_ver[16];             /* boot code */
    char bc2_ver[16];             /* second boot code; from version 3 MFW2's when it is listed */
    char xbl_ver[16];             /* boot agent */
    char modules_pn_ver[16];
    char ipmi_ver[16];
    char iscsi_boot_ver[16];
    char iscsi_boot_cprg_ver[16];
    char iscsi_boot_cfg_ver[16];
    char iscsi_boot_cfg2_ver[16];
    char ncsi_ver[16];            /* version 2 on; MFW2's when it is listed (version 3 on) */
    char l2t_ver[16];
    char l2c_ver[16];
    char l2x_ver[16];
    char l2u_ver[16];
    uint32_t nvram_cfg[64];       /* version 4 on: the NVRAM configuration block, host order */
    char ext_phy_fw_ver[16];      /* version 2 on: the external PHY's firmware, from the driver */
    char ncsi_cmn_ver[16];        /* version 2 on, unless MFW2 is listed */
    char fcoe_boot_ver[16];       /* version 3 on */
    char fcoe_boot_cprg_ver[16];
    char fcoe_boot_cfg_ver[16];
    char fcoe_boot_cfg2_ver[16];
    uint32_t ext_vpd_present;     /* version 3 on: 1 when the extended VPD is listed */
    char xbl_rom_desc[32];        /* version 4 on: boot-agent kind and version */
    char rom_code1_ver[16];
    char efi_ia32_ver[16];
    char efi_ia64_ver[16];
    char efi_ebc_ver[16];
    char efi_x64_ver[16];
    uint32_t xbl_rom_word;        /* version 8 on */
    char iscsi_boot_cfg3_ver[16];
    char iscsi_boot_cfg4_ver[16];
    char fcoe_boot_cfg3_ver[16];
    char fcoe_boot_cfg4_ver[16];
    char type_90800003_ver[16];
    uint32_t iscsi_boot_ip_mode;  /* version 7 on: 0 without an iSCSI boot image, else 1 to 3 */
    uint8_t backup_mac[8];        /* version 9: the backup MAC address as stored */
} TV_83620_FW_INFO;

/* The storage personality of a family 5 port and the two storage restrictions of its chip
 * (version 3; 132 bytes). personality is 0 to 3. */
typedef struct TV_RESOURCE_CONFIG {
    uint32_t version;
    uint32_t reserved[29];
    uint32_t prevent_bit12;
    uint32_t prevent_bit14;
    uint32_t personality;
} TV_RESOURCE_CONFIG;

/* Whether DCB is enabled in a family 5 port's NVRAM (version 1). */
typedef struct TV_DCB_NVRAM_CFG {
    uint32_t version;
    uint32_t dcb_enabled;
} TV_DCB_NVRAM_CFG;

/* The boot-agent settings of a port: u32 words, version 1 to 3. Version 1 has words 0 to 11
 * (48 bytes), version 2 word 12 as well and version 3 word 13 (56 bytes); words 12 and 13 are
 * read on family 5 only and never written. */
typedef struct TV_XBL_PARAMS {
    uint32_t version;
    uint32_t word1;
    uint32_t boot_prot; /* boot protocol */
    uint32_t word3;
    uint32_t word4;
    uint32_t word5;
    uint32_t word6;
    uint32_t word7;
    uint32_t word8;
    uint32_t word9;
    uint32_t word10;
    uint32_t word11;
    uint32_t word12;
    uint32_t word13;
} TV_XBL_PARAMS;

/* The firmware report of a family 5 adapter into *info. A diagnostic session is opened for the
 * call when the caller holds none. Answers TARVI_OK, TARVI_TARVI_NOT_INITIALIZED,
 * TARVI_INVALID_HANDLE, TARVI_NOT_SUPPORTED_NIC (not family 5), TARVI_INVALID_PARAMETER (info
 * NULL), the session's answer (TARVI_NOT_SUPPORTED_DRV for a driver the library does not admit,
 * TARVI_LOCK_NIC_FAILED), TARVI_EEPROM_CORRUPTED (bad NVRAM header, or no driver information),
 * TARVI_UNSUPPORTED_VERSION, or TARVI_DRIVER_IO_FAILED (an NVRAM read failed; fields filled
 * before stay filled). */
TARVI_API uint32_t TarviGet83620FwInfo(uint32_t handle, TV_83620_FW_INFO *info);

/* The FCoE boot configuration image of the adapter's port, as the NVRAM holds it, into buffer,
 * which has room for *length bytes; with buffer NULL only its length into *length. The
 * interface must be up; a session is opened when the caller holds none. Answers TARVI_OK,
 * TARVI_INVALID_PARAMETER (length NULL), TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE,
 * TARVI_DEVICE_NOT_UP, the session's answer, TARVI_NOT_SUPPORTED_NIC (not family 5),
 * TARVI_BUFSHORT (*length kept), TARVI_EEPROM_CORRUPTED, TARVI_IMAGE_NOT_FOUND (*length 0), or
 * TARVI_DRIVER_IO_FAILED. */
TARVI_API uint32_t TarviGetFcoeCfg(uint32_t handle, uint8_t *buffer, uint32_t *length);

/* Writes the FCoE boot configuration image of the adapter's port; length must be the stored
 * image's length. buffer is not changed. Frame and answers as TarviGetFcoeCfg, with
 * TARVI_INVALID_PARAMETER for buffer NULL or another length (nothing written). */
TARVI_API uint32_t TarviSetFcoeCfg(uint32_t handle, const uint8_t *buffer, uint32_t length);

/* Whether function-level reset is enabled on the adapter's chip (1 or 0) into *enabled. A
 * session is opened when the caller holds none. Answers TARVI_OK, TARVI_INVALID_PARAMETER
 * (enabled NULL), TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE, the session's answer,
 * TARVI_NOT_SUPPORTED_NIC (not family 5, or a chip before M2), TARVI_REG_READ_FAILED,
 * TARVI_EEPROM_CORRUPTED or TARVI_DRIVER_IO_FAILED. */
TARVI_API uint32_t TarviGetFLRCfg(uint32_t handle, uint32_t *enabled);

/* Enables (enable non-zero) or disables function-level reset on the adapter's chip, on both
 * paths. Answers TARVI_OK when nothing changed, TARVI_REBOOT_REQUIRED when it was stored, or the
 * failures of TarviGetFLRCfg; a failed write leaves the writes before it in place. */
TARVI_API uint32_t TarviSetFLRCfg(uint32_t handle, uint32_t enable);

/* The storage personality and restrictions of the adapter's port into *config, whose version
 * must be 3. No session is opened. Answers TARVI_OK, TARVI_TARVI_NOT_INITIALIZED,
 * TARVI_INVALID_HANDLE, TARVI_INVALID_PARAMETER (config NULL), TARVI_UNSUPPORTED_VERSION,
 * TARVI_NOT_SUPPORTED (family 4), TARVI_NOT_SUPPORTED_NIC (another family),
 * TARVI_REG_READ_FAILED, TARVI_EEPROM_CORRUPTED or TARVI_DRIVER_IO_FAILED. */
TARVI_API uint32_t TarviGetResourceConfig(uint32_t handle, TV_RESOURCE_CONFIG *config);

/* Stores config->personality (taken modulo 4, which config then holds) for the adapter's port;
 * the restrictions are not written. Answers as TarviGetResourceConfig, with TARVI_REBOOT_REQUIRED
 * when the personality changed and TARVI_INVALID_PARAMETER when a non-zero personality meets a
 * restriction. */
TARVI_API uint32_t TarviSetResourceConfig(uint32_t handle, TV_RESOURCE_CONFIG *config);

/* Whether DCB is enabled in the NVRAM of the adapter's port into *config (version 1). No session
 * is opened. Answers TARVI_OK, TARVI_INVALID_PARAMETER (config NULL), TARVI_TARVI_NOT_INITIALIZED,
 * TARVI_INVALID_HANDLE, TARVI_NOT_SUPPORTED_NIC (not family 5, or a chip before M2),
 * TARVI_UNSUPPORTED_VERSION, TARVI_REG_READ_FAILED, TARVI_EEPROM_CORRUPTED or
 * TARVI_DRIVER_IO_FAILED. */
TARVI_API uint32_t TarviGetDcbNvramCfg(uint32_t handle, TV_DCB_NVRAM_CFG *config);

/* Stores config->dcb_enabled (non-zero enables) in the NVRAM of the adapter's port. Answers
 * TARVI_REBOOT_REQUIRED whenever it was written, or the failures of TarviGetDcbNvramCfg. */
TARVI_API uint32_t TarviSetDcbNvramCfg(uint32_t handle, const TV_DCB_NVRAM_CFG *config);
/* Firmware information and raw access of family 2 adapters. */

/* The firmware information of a family 2 adapter, 836 bytes, little-endian words. The caller sets
 * version (1 to 11) and always passes the whole record: the version picks the fields that are
 * filled (those of that version and every lower one; a few come at lower versions than listed).
 * Texts are NUL-padded; a text that fills its field has no terminator. */
typedef struct TV_FW_INFO {
    uint32_t version;
    uint8_t nvram[512];          /* NVRAM bytes 0-511 (legacy NVRAM only; zero otherwise) */
    char bootcode_version[16];   /* the boot code's or the self-boot image's version */
    char bootagent_version[16];  /* from 2: the boot agent's version (legacy NVRAM) */
    uint32_t sw_selfboot;        /* from 3: 1 for a software self-boot image */
    uint32_t selfboot_format;    /* the software self-boot image's format */
    char type9_version[16];      /* from 4: versions of the images of types 9 and 6 */
    char type6_version[16];
    uint32_t hw_selfboot;        /* from 5: 1 for a hardware self-boot image */
    char mgmt_fw_version[16];    /* from 6: management firmware name and version */
    uint32_t fw_kind;            /* from 6, OR-ed in: 1 ASF, 2 ASF 6 or later, 4 IPMI, 8 RLX,
                                  * 16, 32, 64 management-processor code of kind 6, 2 or 7, 13 */
    uint32_t selfboot2;          /* from 7: 1 when the OTP holds a self-boot II image */
    uint32_t ext_vpd;            /* from 8: 1 when an extended VPD image exists */
    char efi_ia32_version[16];   /* from 11: EFI drivers for machine types 0x14C, 0x200, */
    char efi_ia64_version[16];   /* 0xEBC and 0x8664 */
    char efi_ebc_version[16];
    char efi_x64_version[16];
    uint32_t bootagent_info;     /* from 11: the boot agent's information word */
    uint32_t ip_mode;            /* from 10, OR-ed in: IP modes of the type 9 images (1, 2, 3) */
    char iscsi_version[4][16];   /* from 11: iSCSI boot configuration of ports 0 to 3 */
    char bootagent_kind[32];     /* from 11: the kind of the boot agent's legacy image */
    char optionrom1_version[16]; /* from 11: the option ROM image of code type 1 */
    char type136_version[16];    /* from 11: the image of type 136 */
    char ape_name[16];           /* from 11: the type 24 management-processor image */
} TV_FW_INFO;

/* The firmware information of a family 2 adapter that keeps its firmware in NVRAM into *info,
 * whose version the caller sets (record bytes 4 to 531 are cleared first, whatever the version).
 * For a self-boot image only the self-boot flags and the boot-code text are filled; for a legacy
 * NVRAM its first 512 bytes are copied and checked, then the version texts filled. Opens a
 * diagnostic session for the call when the caller holds none. Answers TARVI_OK,
 * TARVI_INVALID_PARAMETER (info NULL), TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE,
 * TARVI_NOT_SUPPORTED_NIC (not a family 2 adapter of the line), TARVI_NVRAM_IS_OTP,
 * TARVI_UNSUPPORTED_VERSION (bytes 4 to 531 cleared), TARVI_EEPROM_CORRUPTED (bad magic or
 * checksum; the NVRAM bytes are in the record), the session's status or an NVRAM read's. */
TARVI_API uint32_t TarviGetFirmwareInfo(uint32_t handle, TV_FW_INFO *info);

/* Writes the manufacturing block of *info (record bytes 120 to 259) to NVRAM 0x74 with a fresh
 * checksum, which is also stored at record byte 256. options must have bit 0 set. The adapter's
 * interface must be up. Opens a diagnostic session for the call when the caller holds none.
 * Answers TARVI_OK, TARVI_INVALID_PARAMETER (info NULL, or options bit 0 clear),
 * TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE, TARVI_NOT_SUPPORTED_NIC (also for a
 * self-boot NVRAM), TARVI_UNSUPPORTED_VERSION (version outside 1 to 11), TARVI_DEVICE_NOT_UP,
 * the session's status, or the status of the NVRAM write (TARVI_DRIVER_IO_FAILED when the bytes
 * did not arrive). */
TARVI_API uint32_t TarviWriteFirmwareInfo(uint32_t handle, TV_FW_INFO *info, uint32_t options);

/* Raw access for service tools: the caller holds the adapter's diagnostic session
 * (TarviInitDiag) and passes the grant code of the library's settings. */

/* Reads count 32-bit words of NVRAM from offset (a multiple of 4) into buffer (count * 4 bytes;
 * NULL only with count 0). Answers TARVI_OK, TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE,
 * TARVI_NO_DIAG_SESSION, TARVI_NOT_SUPPORTED_NIC, TARVI_NOT_SUPPORTED_DRV,
 * TARVI_INVALID_PARAMETER (buffer NULL, or more bytes than 32 bits count),
 * TARVI_NO_READ_PRIVILEGE (access code refused), TARVI_NOT_DWORD_ALIGNED or the read's status. */
TARVI_API uint32_t TarviReadFirmware(uint32_t handle, uint32_t offset, uint8_t *buffer,
                                     uint32_t count, const char *access_code);

/* Writes count 32-bit words from buffer to NVRAM at offset (a multiple of 4) and reads them back.
 * Answers as TarviReadFirmware, with TARVI_NO_WRITE_PRIVILEGE for a refused access code and
 * TARVI_DRIVER_IO_FAILED when the bytes did not arrive. */
TARVI_API uint32_t TarviWriteFirmware(uint32_t handle, uint32_t offset, const uint8_t *buffer,
                                      uint32_t count, const char *access_code);

/* Reads one 32-bit value into *value: type 0 a chip register, 1 an internal-memory word (both
 * not on families 4 and 5), 2 a PHY register (any offset), 3 a register and 4 a memory word
 * through the memory window (families 4 and 5 only); offsets of types other than 2 are multiples
 * of 4. Answers TARVI_OK, TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE,
 * TARVI_NO_DIAG_SESSION, TARVI_NOT_SUPPORTED_NIC, TARVI_NOT_SUPPORTED_DRV,
 * TARVI_INVALID_PARAMETER (value NULL, another type, or a type the family does not have),
 * TARVI_NO_MEM_READ_PRIVILEGE (access code refused), TARVI_NOT_DWORD_ALIGNED or
 * TARVI_MEM_READ_FAILED. */
TARVI_API uint32_t TarviReadNicMem(uint32_t handle, uint32_t type, uint32_t offset,
                                   uint32_t *value, const char *access_code);

/* Writes one 32-bit value, the types as for TarviReadNicMem. Answers as it does, with
 * TARVI_NO_MEM_WRITE_PRIVILEGE and TARVI_MEM_WRITE_FAILED. */
TARVI_API uint32_t TarviWriteNicMem(uint32_t handle, uint32_t type, uint32_t offset,
                                    uint32_t value, const char *access_code);

/* Downloads length bytes of image (a 20-byte header naming the PHY kind, then the firmware) as
 * the firmware of the family 5 adapter's external PHY of that kind; the caller holds the
 * adapter's diagnostic session. Answers TARVI_OK, TARVI_TARVI_NOT_INITIALIZED,
 * TARVI_INVALID_HANDLE, TARVI_NO_DIAG_SESSION, TARVI_NOT_SUPPORTED_NIC (another family, or no
 * external PHY of the image's kind), TARVI_NOT_SUPPORTED_DRV, TARVI_INVALID_PARAMETER (image
 * NULL with a length), TARVI_NO_WRITE_PRIVILEGE (access code refused), TARVI_OPEN_FAILED,
 * TARVI_REG_READ_FAILED (the port cannot be identified), TARVI_PHY_IMAGE_INVALID (a wrong
 * header, or data too short for the PHY kind), TARVI_PHY_ACCESS_FAILED (the PHY did not
 * answer or refused the image) or TARVI_PHY_DOWNLOAD_FAILED (a PHY access or a driver signal
 * failed). */
TARVI_API uint32_t TarviWritePhyFirmware(uint32_t handle, const uint8_t *image, uint32_t length,
                                         const char *access_code);

/* Entry points without an implementation: always TARVI_NOT_SUPPORTED; the arguments are not
 * used. */
TARVI_API uint32_t TarviReadFirmware2(uint32_t arg1, uint32_t arg2, void *arg3, uint32_t arg4,
                                      void *arg5, uint32_t arg6);

/* As TarviReadFirmware2: always TARVI_NOT_SUPPORTED. */
TARVI_API uint32_t TarviWriteFirmware2(uint32_t arg1, uint32_t arg2, void *arg3, uint32_t arg4,
                                       void *arg5, uint32_t arg6);
/* Driver parameters: nine settings of an adapter's driver, each named by a key ("FlowControl",
 * "InterruptModeration", "JumboPacket", "SpeedDuplex", "ReceiveBuffer", "TransmitBuffer",
 * "WakeUpCapability", "ChecksumOffload", "TcpSegOffload") with a decimal value text. A value
 * once read or set is kept in the adapter's settings file and answered from there. The texts
 * below are pieces, each followed by a zero byte, with one more zero byte after the last; a
 * length argument holds the buffer's size in and the size the text needs out, and a NULL
 * buffer asks for the size alone. */

/* The keys of the adapter's parameters, in the order of its driver's list (without
 * "WakeUpCapability" when the driver reports no magic-packet wake). Answers TARVI_OK,
 * TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE, TARVI_DEVICE_NOT_UP (the interface is
 * down), TARVI_NOT_SUPPORTED_NIC, TARVI_INVALID_PARAMETER (listLen NULL), or TARVI_BUFSHORT
 * with the size needed in *listLen and the keys that fitted in list. */
TARVI_API uint32_t TarviGetVtrlNicParamList(uint32_t handle, char *list, uint32_t *listLen);

/* One parameter: its current value (a text with its zero) into curVal, and, when infoLen is
 * given, its description into info (pairs of a field name, "ParamDesc", "Type", "Default",
 * "Optional", "Min", "Max", "Step" or "Base", and its value) and its choices into choices
 * (pairs of a value and its name; *choicesLen becomes 0 for a number). Answers TARVI_OK,
 * TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE, TARVI_NOT_SUPPORTED_NIC,
 * TARVI_INVALID_PARAMETER (key NULL or empty, curValLen NULL, or infoLen without choicesLen),
 * TARVI_VALUE_UNAVAILABLE (no current value, an unknown key, or a key the adapter's list lacks
 * asked with infoLen), TARVI_QUERY_FAILED (the driver's link modes could not be read for the
 * choices) or TARVI_BUFSHORT (a text did not fit; every length holds the size needed). */
TARVI_API uint32_t TarviGetVtrlNicParamInfo(uint32_t handle, const char *key, char *curVal,
                                            uint32_t *curValLen, char *info, uint32_t *infoLen,
                                            char *choices, uint32_t *choicesLen);

/* Sets one parameter to the decimal text newVal (digits only): kept in the adapter's settings
 * file, then handed to the driver. A NULL newVal changes nothing. Answers TARVI_OK,
 * TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE, TARVI_NOT_SUPPORTED_NIC,
 * TARVI_INVALID_PARAMETER (key NULL or empty), TARVI_VALUE_REJECTED (the value was refused or
 * could not be kept), TARVI_REBOOT_REQUIRED (kept, but the driver refused it), or 0xFFFFFFFF
 * (an unknown key, or interrupt moderation on a family without it; the value is then kept). */
TARVI_API uint32_t TarviSetVtrlNicParam2(uint32_t handle, const char *key, const char *newVal);

/* Settings files: one directory per adapter, named by its permanent MAC address under
 * OptVtrlTarvilnxDir, holding the files AdvParamPersistFile (driver parameters) and
 * DcbxParamPersistFile (DCBX settings, one "name=value" line per row of dcbxCfgKeyList). */

/* "/opt/Vantrel", the first directory level of the settings files. */
TARVI_API extern const char *const OptVtrlDir;

/* "/opt/Vantrel/tarvilnx", the directory that holds one settings directory per adapter. */
TARVI_API extern const char *const OptVtrlTarvilnxDir;

/* "advParam", the file of an adapter's driver parameters. */
TARVI_API extern const char *const AdvParamPersistFile;

/* "dcbxParam", the file of an adapter's DCBX settings. */
TARVI_API extern const char *const DcbxParamPersistFile;

/* A row of dcbxCfgKeyList: a key id and its name in the DCBX settings file. */
typedef struct DCBX_CFG_KEY {
    uint32_t id;
    const char *name;
} DCBX_CFG_KEY;

/* The DCBX settings keys: ids 1 to 65 in order, then the end row {66, NULL}. */
TARVI_API extern const DCBX_CFG_KEY dcbxCfgKeyList[66];

/* Statistics records. Every slot is an unsigned 64-bit counter in host byte order. */

/* Adapter statistics. slots[0] is the version set by the caller: 1 fills slots 1 to 15 (the
 * first 128 bytes), 2 also slots 16 to 107. Slots 1 and 2 transmitted and received bytes, 3 and
 * 4 packets, 5 alignment errors, 6 CRC errors, 7 single and 8 multiple collisions, 9 deferred
 * transmissions, 10 late and 11 excessive collisions, 12 transmit and 13 receive MAC errors,
 * 14 carrier-sense errors, 15 frames too long; the rest as each driver names them. */
typedef struct TV_VTRL_STATISTICS {
    uint64_t slots[108];
} TV_VTRL_STATISTICS;

/* Adapter statistics with a validity word: version 1 or 2, the statistics at version 2, and
 * valid all ones once they were filled. */
typedef struct TV_VTRL_STATISTICS_EX {
    uint64_t version;
    TV_VTRL_STATISTICS statistics;
    uint64_t valid;
} TV_VTRL_STATISTICS_EX;

/* General statistics, version 1. Bit n of mask set: counters[n] holds a value from the driver.
 * counters 0 and 1 transmitted and received packets, 2 and 3 transmit and receive errors, 6, 8
 * and 10 transmitted unicast, multicast and broadcast packets, 12, 14 and 16 received ones, 17
 * CRC errors, 19 receive discards, 20 and 21 received and transmitted bytes. */
typedef struct TV_GEN_STATISTICS {
    uint32_t version;
    uint32_t reserved;
    uint64_t mask;
    uint64_t counters[22];
} TV_GEN_STATISTICS;

/* 802.3 statistics, version 1, with a mask as TV_GEN_STATISTICS has: counters 0 alignment
 * errors, 1 single and 2 multiple collisions, 3 deferred transmissions, 4 excessive
 * collisions, 8 carrier-sense errors, 9 late collisions. */
typedef struct TV_ETH_STATISTICS {
    uint32_t version;
    uint32_t reserved;
    uint64_t mask;
    uint64_t counters[10];
} TV_ETH_STATISTICS;

/* General statistics without version or mask: counters[k] is counters[k] of
 * TV_GEN_STATISTICS; a counter that is not available holds all ones. */
typedef struct TV_GEN_STATISTICS64 {
    uint64_t counters[19];
} TV_GEN_STATISTICS64;

/* 802.3 statistics as TV_GEN_STATISTICS64 holds the general ones. */
typedef struct TV_ETH_STATISTICS64 {
    uint64_t counters[10];
} TV_ETH_STATISTICS64;

/* The counters of one iSCSI session, version 1. flags: 0x2 sets buffer_length to all ones,
 * 0x4 clears the caller's buffer (buffer_length bytes), 0x8 presets the six counters and valid
 * to all ones. session_id is the iscsiadm session number; valid becomes all ones once the six
 * counters were read; status is 0, or TARVI_UNSUPPORTED_VERSION for another version. */
typedef struct TV_ISCSI_SESSION_STATS {
    uint32_t version;
    uint8_t reserved0[12];
    uint32_t flags;
    uint8_t reserved1[4];
    uint64_t session_id;
    void *buffer;
    uint32_t buffer_length;
    uint8_t reserved2[4];
    uint64_t txdata_octets;
    uint64_t rxdata_octets;
    uint64_t scsicmd_pdus;
    uint64_t scsirsp_pdus;
    uint64_t digest_err;
    uint64_t timeout_err;
    uint64_t valid;
    uint32_t status;
    uint8_t reserved3[4];
} TV_ISCSI_SESSION_STATS;

/* Statistics. */

/* The adapter's counters into stats (version in slots[0]), from its driver's counters or, for
 * the legacy driver, from its counter file (version 1 only). Answers TARVI_OK,
 * TARVI_INVALID_PARAMETER (stats NULL), TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE,
 * TARVI_DRIVER_NOT_INSTALLED, TARVI_NOT_SUPPORTED_DRV, TARVI_NOT_SUPPORTED_NIC (the counters
 * could not be read) or TARVI_UNSUPPORTED_VERSION. */
TARVI_API uint32_t TarviGetVTRLNicStatistics(uint32_t handle, TV_VTRL_STATISTICS *stats);

/* TarviGetVTRLNicStatistics at version 2 into stats->statistics (version 1 or 2 in
 * stats->version), and stats->valid all ones on success. Answers as TarviGetVTRLNicStatistics;
 * TARVI_NOT_SUPPORTED_NIC also for an adapter of another family or the 10/100 chip, and always
 * TARVI_UNSUPPORTED_VERSION on the legacy driver. */
TARVI_API uint32_t TarviGetVTRLNicStatisticsEx(uint32_t handle, TV_VTRL_STATISTICS_EX *stats);

/* General and 802.3 statistics of version 1, each from a collection of its own (an offload
 * child's handle is not found). Answers TARVI_OK, TARVI_INVALID_PARAMETER (a record NULL),
 * TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE, TARVI_UNSUPPORTED_VERSION (the general
 * record is filled first) or TARVI_NOT_SUPPORTED_NIC (the counters could not be read). */
TARVI_API uint32_t TarviGetNicStatisticsV3(uint32_t handle, TV_GEN_STATISTICS *general,
                                           TV_ETH_STATISTICS *ethernet);

/* The 64-bit general and 802.3 statistics. A counter that is 0 and that the driver cannot
 * give becomes all ones, every fillable one too when the counters could not be read at all.
 * Answers TARVI_OK (also then), TARVI_INVALID_PARAMETER (a record NULL),
 * TARVI_TARVI_NOT_INITIALIZED or TARVI_INVALID_HANDLE. */
TARVI_API uint32_t TarviGetNicStatistics64Ex(uint32_t handle, TV_GEN_STATISTICS64 *general,
                                             TV_ETH_STATISTICS64 *ethernet);

/* Link status. */

/* The link status of an adapter or offload child into record (the caller sets version, 1 to
 * 3), with the adapter's IP state; an offload child's record gets its handle, status, enabled
 * state and (versions 2 and 3) a PHY speed of 0 only. Answers TARVI_OK,
 * TARVI_INVALID_PARAMETER (record NULL), TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE,
 * TARVI_UNSUPPORTED_VERSION, TARVI_DRIVER_NOT_LOADED (the interface is down; the link words are
 * then 0), TARVI_PHY_READ_FAILED or the status of a family 4 or 5 routine. */
TARVI_API uint32_t TarviRetrieveLinkStatusEx(uint32_t handle, TV_LINK_STATUS *record);

/* The link status of count adapters, records[i] naming its adapter by its handle field, then
 * the IP state of all of them. A record that fails carries its status in its status field (an
 * unknown handle TARVI_INVALID_HANDLE) and the others are still filled. Answers TARVI_OK,
 * TARVI_TARVI_NOT_INITIALIZED, or TARVI_INVALID_PARAMETER (records or one of its first count
 * pointers NULL; no record is then touched). */
TARVI_API uint32_t TarviRetrieveMultiLinkStatus(TV_LINK_STATUS **records, uint32_t count);

/* iSCSI sessions. */

/* The six counters of each of count sessions (records[i] for i below count), read with
 * iscsiadm in order; the first counter that cannot be read ends the call, leaving later ones
 * as they were. Answers TARVI_OK (also for count 0), TARVI_TARVI_NOT_INITIALIZED or
 * TARVI_INVALID_PARAMETER (records or one of its pointers NULL, or a counter not read). */
TARVI_API uint32_t TarviGetISCSISessionStatistics(TV_ISCSI_SESSION_STATS **records,
                                                  uint32_t count);

/* Not supported: always answers TARVI_NOT_SUPPORTED. */
TARVI_API uint32_t TarviGetISCSIRuntimeStatistics(void *stats, uint32_t length);

/* Not supported: always answers TARVI_NOT_SUPPORTED. */
TARVI_API uint32_t TarviGetOffloadStackInfo(uint32_t handle, uint32_t kind, void *info);


/* Boot and VPD configuration of family 2 adapters (families 4 and 5 through their own NVRAM
 * layouts), and the machine's own firmware tables. The per-adapter functions open a diagnostic
 * session for the call when the caller holds none and close it again. */

/* Copies len bytes of physical memory at physical_address into buf (through /dev/mem, read
 * only). Needs no initialisation. Answers TARVI_OK, TARVI_INVALID_PARAMETER (buf NULL with a
 * length), TARVI_OPEN_FAILED (/dev/mem cannot be opened) or TARVI_MMAP_FAILED. */
TARVI_API uint32_t TarviGetBIOS(uint64_t physical_address, uint8_t *buf, uint32_t len);

/* The machine's system ASF record, 208 bytes: the ASF head (head.version the record version, 4
 * to 8) as the machine's ASF! table fills it, and the system UUID, the 16 bytes as the SMBIOS
 * system information stores them. Unlike the adapter's table, head.system_id holds the system
 * ID as a uint16_t in host order (its first byte the low one on little-endian hosts); the other
 * multi-byte fields are the table's bytes as stored. */
typedef struct TV_SYSTEM_ASF_TABLES {
    TV_ASF_HEAD head;
    uint8_t uuid[16];
} TV_SYSTEM_ASF_TABLES;

/* Fills *rec (rec->head.version set by the caller, 4 to 8) from the machine's firmware tables:
 * the UUID from the SMBIOS system information, the ASF head from the ACPI ASF! table's records.
 * Only the fields the tables give are written; the others keep the caller's bytes. Answers
 * TARVI_OK, TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_PARAMETER (rec NULL),
 * TARVI_UNSUPPORTED_VERSION (nothing read), TARVI_SMBIOS_NOT_FOUND (no usable SMBIOS system
 * information), TARVI_ASF_TABLE_NOT_FOUND (no RSDP, or no ASF! table parsed; the UUID is filled),
 * TARVI_MEMALLOC, or TarviGetBIOS's answer (/dev/mem refused). */
TARVI_API uint32_t TarviGetSystemASFTables(TV_SYSTEM_ASF_TABLES *rec);

/* The boot-agent settings of the adapter's port into *params (params->version set by the
 * caller, 1 to 3; words in host order). Families 2 and 4 fill words 1 to 11 (family 2's word
 * 11 is 0), family 5 also word 12 (version 2) and 13 (version 3). The interface must be up.
 * Answers TARVI_OK, TARVI_INVALID_PARAMETER (params NULL), TARVI_TARVI_NOT_INITIALIZED,
 * TARVI_INVALID_HANDLE, TARVI_DEVICE_NOT_UP, the session's answer, TARVI_NOT_SUPPORTED_NIC
 * (another family, a port above 3, an OTP part or a revision 0 self-boot image),
 * TARVI_UNSUPPORTED_VERSION (after the NVRAM was read), TARVI_EEPROM_CORRUPTED,
 * TARVI_REG_READ_FAILED or an NVRAM read's status. */
TARVI_API uint32_t TarviGetXBLParams(uint32_t handle, TV_XBL_PARAMS *params);

/* Writes the boot-agent settings of *params (version 1 to 3) to the adapter's port; on a
 * hardware self-boot part word 11 of *params becomes 0. Answers as TarviGetXBLParams, with
 * TARVI_NOT_SUPPORTED for boot_prot 5 on a family other than 5 (before any session),
 * TARVI_INVALID_PARAMETER for a boot_prot outside 1 to 4 on a software self-boot part (nothing
 * written) and TARVI_DRIVER_IO_FAILED when the written bytes are not there. */
TARVI_API uint32_t TarviSetXBLParams(uint32_t handle, TV_XBL_PARAMS *params);

/* The iSCSI boot configuration image of the adapter's port into buf, which has room for *len
 * bytes; with buf NULL only its length into *len. The interface must be up. Answers TARVI_OK,
 * TARVI_INVALID_PARAMETER (len NULL), TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE,
 * TARVI_DEVICE_NOT_UP, the session's answer, TARVI_NOT_SUPPORTED_NIC (another family, a
 * non-legacy NVRAM, a port above 3), TARVI_BUFSHORT (*len kept), TARVI_ASF_NOT_CONFIGURED (boot
 * code before 2.6), TARVI_EEPROM_CORRUPTED (bad header, or an image placed past the NVRAM),
 * TARVI_IMAGE_NOT_FOUND, or an NVRAM read's status; *len is 0 when the image cannot be
 * located. */
TARVI_API uint32_t TarviGetIscsiCfg(uint32_t handle, uint8_t *buf, uint32_t *len);

/* Writes len bytes of buf over the iSCSI boot configuration image of the adapter's port, in
 * place; len must be the image's length. Answers as TarviGetIscsiCfg, with
 * TARVI_INVALID_PARAMETER for buf NULL or another length (nothing written) and
 * TARVI_DRIVER_IO_FAILED when the written bytes are not there. */
TARVI_API uint32_t TarviSetIscsiCfg(uint32_t handle, const uint8_t *buf, uint32_t len);

/* The extended VPD image of the adapter into buf, which has room for *len bytes; with buf NULL
 * only its length into *len. Families 2 and 5. Answers TARVI_OK, TARVI_INVALID_PARAMETER (len
 * NULL), TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE, the session's answer,
 * TARVI_DRIVER_NOT_INSTALLED, TARVI_NOT_SUPPORTED_NIC, TARVI_BUFSHORT (*len kept),
 * TARVI_ASF_NOT_CONFIGURED, TARVI_EEPROM_CORRUPTED, TARVI_IMAGE_NOT_FOUND (*len kept; on
 * family 5 *len 0) or an NVRAM read's status. */
TARVI_API uint32_t TarviGetExtVPD(uint32_t handle, uint8_t *buf, uint32_t *len);

/* Replaces the adapter's existing extended VPD image with the len bytes of buf (a multiple of
 * 4), placed wherever the NVRAM has room, its directory entry and checksums rewritten. Answers
 * as TarviGetExtVPD, with TARVI_INVALID_PARAMETER for buf NULL or a length of 0 or not a
 * multiple of 4 (before the handle is looked up), TARVI_IMAGE_NOT_FOUND when there is no image
 * to replace (NVRAM untouched), the directory writer's codes and TARVI_DRIVER_IO_FAILED when the
 * written bytes are not there. On family 5 the new image goes to the extended directory: also
 * TARVI_DIR_ENTRY_EXISTS when the main directory lists the image (a copy in the extended
 * directory would never be read back), TARVI_NO_DIR_SPACE and TARVI_NO_NVRAM_SPACE, each with
 * the NVRAM untouched. */
TARVI_API uint32_t TarviSetExtVPD(uint32_t handle, const uint8_t *buf, uint32_t len);

/* One VPD value by its two-character keyword tag ("PN", "SN", ...; "PI" the identifier string)
 * into value, which has room for *len bytes, as a terminated text. From the extended VPD image
 * when the adapter has one (keywords compared exactly; a keyword it lacks answers TARVI_OK with
 * value untouched), else from the VPD at NVRAM 0x100 (PN, EC, SN, MN, V0, V1, YB, in any letter
 * case; damaged fields read as their defaults). Answers TARVI_OK, TARVI_INVALID_PARAMETER (an
 * argument NULL, a keyword the NVRAM VPD does not have, an extended image that is not VPD),
 * TARVI_LENGTH_EXCEEDED (*len then holds the size needed), TARVI_MEMALLOC,
 * TARVI_NVRAM_CFG_READ_FAILED (the NVRAM read failed), TARVI_TARVI_NOT_INITIALIZED,
 * TARVI_INVALID_HANDLE or the session's answer. */
TARVI_API uint32_t TarviReadVPDVal(uint32_t handle, const char *tag, uint8_t *value,
                                   uint32_t *len);
/* Hardware diagnostics of family 2 adapters. The caller holds the adapter's diagnostic session
 * (TarviInitDiag). An adapter on an ethtool driver runs each test by the driver's own means;
 * one on the legacy driver through the library, for most tests only after
 * TarviSuspendDriverEx (TARVI_NOT_IN_DIAG_MODE otherwise). Every function answers
 * TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE, TARVI_NO_DIAG_SESSION,
 * TARVI_NOT_SUPPORTED_NIC (not the maker's adapter, or a test the adapter or its driver cannot
 * run) or TARVI_NOT_SUPPORTED_DRV before it tests anything. On an ethtool driver a failed test
 * and a failed request give the test's failure code alike; on the legacy driver the code
 * names the failing step (TARVI_DRIVER_IO_FAILED for an access that failed). */

/* Prepares the adapter for the tests: the legacy driver suspends itself (and its ASF firmware
 * restarts); on an ethtool driver, which stays up, the chip's management processor stops.
 * Answers TARVI_OK, TARVI_UNABLE_TO_SUSPEND, TARVI_FW_NOT_LOADED (the firmware did not come
 * back), or the failures of frame B. */
TARVI_API uint32_t TarviSuspendDriverEx(uint32_t handle);

/* Returns the adapter to service after the tests: the legacy driver resumes (and its ASF
 * firmware restarts); on an ethtool driver the management processor restarts (a second try
 * when the first fails). Answers TARVI_OK, TARVI_UNABLE_TO_RESUME, TARVI_FW_NOT_LOADED, or the
 * failures of frame B. */
TARVI_API uint32_t TarviResumeDriverEx(uint32_t handle);

/* The chip's control registers: read-only bits keep their value, read-write bits take what is
 * written. Answers TARVI_OK, TARVI_REGISTER_TEST_FAILED, TARVI_NOT_IN_DIAG_MODE,
 * TARVI_RX_CPU_HALT_FAILED, TARVI_TX_CPU_HALT_FAILED or TARVI_DRIVER_IO_FAILED. */
TARVI_API uint32_t TarviTestControlRegistersEx(uint32_t handle);

/* The PHY's registers; a fibre adapter on the legacy driver answers TARVI_NOT_SUPPORTED_NIC.
 * Answers as TarviTestControlRegistersEx, with TARVI_MII_TEST_FAILED. */
TARVI_API uint32_t TarviTestMIIRegistersEx(uint32_t handle);

/* The chip's internal memory under six patterns. Answers as TarviTestControlRegistersEx, with
 * TARVI_MEMORY_TEST_FAILED. */
TARVI_API uint32_t TarviTestInternalMemoryEx(uint32_t handle);

/* size bytes of external memory (0: 8 MiB), legacy driver only. Answers TARVI_OK,
 * TARVI_MEMORY_TEST_FAILED, TARVI_DRIVER_IO_FAILED, or TARVI_INVALID_PARAMETER for a size that
 * runs past the 32-bit address space (nothing tested). */
TARVI_API uint32_t TarviTestExternalMemoryEx(uint32_t handle, uint32_t size);

/* The driver's interrupt test. Answers TARVI_OK, TARVI_INTERRUPT_TEST_FAILED or
 * TARVI_DRIVER_IO_FAILED. */
TARVI_API uint32_t TarviTestInterruptEx(uint32_t handle);

/* A loopback test: type 0 MAC, 1 PHY, 3 external (legacy driver only: 10, 100 and 1000 Mb/s as
 * the media has them). Answers TARVI_OK, TARVI_INVALID_PARAMETER (another type),
 * TARVI_NOT_SUPPORTED_NIC (MAC loopback on a QRNE chip, PHY loopback on fibre),
 * TARVI_LOOPBACK_TEST_FAILED, TARVI_LINK_UP_TIMEOUT (external loopback found no link) or
 * TARVI_DRIVER_IO_FAILED. */
TARVI_API uint32_t TarviTestLoopBackEx(uint32_t handle, uint32_t type);

/* Runs the test programs in the chip's internal CPUs, legacy driver only. Answers TARVI_OK,
 * TARVI_CPU_IMAGE_INVALID, TARVI_NOT_IN_DIAG_MODE, TARVI_RX_CPU_TEST_FAILED,
 * TARVI_TX_CPU_TEST_FAILED, TARVI_RX_CPU_HALT_FAILED, TARVI_TX_CPU_HALT_FAILED,
 * TARVI_REG_READ_FAILED, TARVI_REG_WRITE_FAILED or TARVI_DRIVER_IO_FAILED. */
TARVI_API uint32_t TarviTestCPUEx(uint32_t handle);

/* Blinks the adapter's LEDs for seconds (the legacy driver at most 120; 0 does nothing there and
 * blinks 2 seconds on an ethtool driver), returning when done. Answers TARVI_OK,
 * TARVI_LED_TEST_FAILED, TARVI_NOT_IN_DIAG_MODE or TARVI_DRIVER_IO_FAILED. */
TARVI_API uint32_t TarviTestLEDsEx(uint32_t handle, uint32_t seconds);

/* The NVRAM's header and checksums. Answers TARVI_OK, TARVI_EEPROM_TEST_FAILED (ethtool
 * driver), TARVI_EEPROM_CORRUPTED (legacy driver) or the NVRAM read's failure. */
TARVI_API uint32_t TarviTestEEPROMEx(uint32_t handle);

/* The SMBus/ASF block of a chip that can run ASF firmware, legacy driver only. Answers TARVI_OK,
 * TARVI_NOT_IN_DIAG_MODE, TARVI_ASF_SMBUS_NOT_RESET to TARVI_ASF_NO_TIMESTAMP,
 * TARVI_REG_READ_FAILED or TARVI_REG_WRITE_FAILED. */
TARVI_API uint32_t TarviTestASF(uint32_t handle);

/* Texts that hosts may show for the diagnostics' failures (the library itself does not use
 * them): "Unable to suspend the driver." */
TARVI_API extern const char *const ERR_UNABLE_TO_SUSPEND_DRIVER;
/* "Driver is not in a suspend state." */
TARVI_API extern const char *const ERR_DRIVER_NOT_SUSPENDED;
/* "Unable to resume the driver." */
TARVI_API extern const char *const ERR_UNABLE_TO_RESUME_DRIVER;
/* "No diagnostic access right." */
TARVI_API extern const char *const ERR_DIAG_NOT_INIT;
/* "Firmware is not loaded." */
TARVI_API extern const char *const ERR_FW_NOT_LOADED;

/* The test programs of the chips' internal CPUs, as words in host byte order, and their sizes in
 * bytes: for most chips, */
TARVI_API extern const uint32_t cpu_tst_code[2203];
/* its size (8812), */
TARVI_API extern const uint32_t cpu_tst_code_len;
/* for the 8327 class, */
TARVI_API extern const uint32_t cpu_tst_code_8327[2279];
/* its size (9116), */
TARVI_API extern const uint32_t cpu_tst_code_len_8327;
/* for 8349 chips, */
TARVI_API extern const uint32_t cpu_tst_code_8349[2279];
/* its size (9116), */
TARVI_API extern const uint32_t cpu_tst_code_len_8349;
/* for 8313 and 8347 chips, */
TARVI_API extern const uint32_t cpu_tst_code_GM[2279];
/* and its size (9116). */
TARVI_API extern const uint32_t cpu_tst_code_len_GM;

/* Family 4 adapters (8364 class): firmware report. */

/* The family 4 firmware report, 632 bytes. The caller sets version (1 to 9); a version fills
 * its fields and those of the lower versions. Fields of images the directory does not hold, and
 * fields of higher versions, keep what the caller put there. Texts hold at most 15 characters
 * and a zero (xbl_rom_desc 31). The typed fields are the texts of the images of that
 * directory type. */
typedef struct TV_8364_FW_INFO {
    uint32_t version;
    char bc_ver[16];              /* boot code */
    char type_00000000_ver[16];
    char xbl_ver[16];             /* boot agent (type 0x10000000) */
    char type_20000000_ver[16];
    char type_30000000_ver[16];   /* version 2 on */
    char type_70000000_ver[16];
    char type_80000000_ver[16];
    char type_90000000_ver[16];
    char iscsi_boot_ver[16];      /* type 0xD0000000 */
    char iscsi_boot_cprg_ver[16]; /* type 0xB0000000 */
    char type_40000000_ver[16];   /* version 3 on */
    char type_50000000_ver[16];
    uint32_t nvram_cfg[64];       /* version 4 on: the NVRAM configuration block, host order */
    char iscsi_boot_cfg_ver[16];  /* version 4 on: of port 0 (type 0xC0000000) */
    char iscsi_boot_cfg2_ver[16]; /* of the other port (type 0xE0000000) */
    uint32_t reserved_484;        /* version 5 on: 0 */
    char xbl_rom_desc[32];        /* version 8 on: boot-agent kind and version */
    char rom_code1_ver[16];
    char efi_ia32_ver[16];
    char efi_ia64_ver[16];
    char efi_ebc_ver[16];
    char efi_x64_ver[16];
    uint32_t xbl_rom_word;        /* a 16-bit value of the boot agent */
    uint32_t iscsi_boot_flags;    /* version 7 on: 1, 2 or 3 of each iSCSI boot image, or'ed */
    char kfg_ver[16];             /* version 8 on: type 0x40000001 */
    uint8_t backup_mac[8];        /* version 9: the backup MAC address as stored */
} TV_8364_FW_INFO;

/* The firmware report of a family 4 adapter into *info. The interface must be up; a diagnostic
 * session is opened for the call when the caller holds none. Answers TARVI_OK,
 * TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE, TARVI_NOT_SUPPORTED_NIC (not family 4),
 * TARVI_INVALID_PARAMETER (info NULL), TARVI_DEVICE_NOT_UP, the session's answer
 * (TARVI_NOT_SUPPORTED_DRV for a driver the library does not admit, TARVI_LOCK_NIC_FAILED),
 * TARVI_EEPROM_CORRUPTED (bad NVRAM header), TARVI_UNSUPPORTED_VERSION, or
 * TARVI_DRIVER_IO_FAILED (an NVRAM read failed; fields filled before stay filled). */
TARVI_API uint32_t TarviGet8364FwInfo(uint32_t handle, TV_8364_FW_INFO *info);

/* Partitioning, network-interface virtualisation and SR-IOV of family 5 adapters (M2 chips and
 * later), kept in the adapter's NVRAM; stored settings take effect when the adapter restarts
 * (TARVI_REBOOT_REQUIRED). Bandwidth limits of a port that already runs in the stored mode are
 * applied at once through the driver of the function they name. */

/* A port entry of TV_NIC_PART_CFG (68 bytes): its flow-control code, 0 to 4. */
typedef struct TV_NIC_PART_PORT {
    uint8_t port_flow_ctrl;
    uint8_t reserved[67];
} TV_NIC_PART_PORT;

/* A PCI function's partition (96 bytes). flags: bit 0 and bit 1 function flags (the setter
 * takes bit 1 only), bit 2 iSCSI offload, bit 3 FCoE offload; bits 4 to 7 are not touched.
 * Bandwidths are percentages; MAC addresses are the six octets, then two zero bytes; world-wide
 * names are the eight bytes as the NVRAM holds them. */
typedef struct TV_NIC_PART_FUNC {
    uint8_t flags;
    uint8_t min_bw;             /* relative bandwidth of the port */
    uint16_t max_bw;            /* bandwidth limit */
    uint8_t reserved1[4];
    uint8_t l2_mac[8];
    uint8_t iscsi_mac[8];
    uint8_t fcoe_mac[8];        /* version 2 on */
    uint8_t wwpn[8];            /* version 2 on */
    uint8_t wwnn[8];            /* version 2 on */
    uint32_t pf_allocation;     /* version 4 on: the function's VFs (the setter uses the low byte) */
    uint8_t reserved2[44];
} TV_NIC_PART_FUNC;

/* The partitioning of an adapter's chip (versions 1 to 5; 1064 bytes). A version fills its
 * fields and those of the lower versions. nic_part_mode bit 0 is NIC partitioning, bit 1 its
 * second kind (both read back together for the stored subtype 1); the reader keeps the other
 * bits. Functions 0 to 7 belong to path (f mod ports) & 1 and port (f mod ports) >> 1, ports
 * being 2 or 4. The feature bits are those of the shared feature word of the adapter's path. */
typedef struct TV_NIC_PART_CFG {
    uint32_t version;
    uint32_t nic_part_mode;
    TV_NIC_PART_PORT port0[2];  /* port 0 of path 0 and 1 */
    TV_NIC_PART_FUNC func[8];
    TV_NIC_PART_PORT port1[2];  /* version 3 on: port 1 of path 0 and 1 */
    uint32_t feat_bit12;        /* version 3 on */
    uint32_t sriov_enabled;     /* version 4 on */
    uint32_t sriov_supported;   /* version 4 on: read only */
    uint32_t feat_bit14;        /* version 5 */
} TV_NIC_PART_CFG;

/* The partitioning of the adapter's chip into *cfg (cfg->version set by the caller, 1 to 5);
 * an NVRAM without a stored partitioning reads as the defaults (MAC addresses from the base
 * address in steps of 2, limits 100, nothing written). The interface must be up; a diagnostic
 * session is opened for the call when the caller holds none. Answers TARVI_OK,
 * TARVI_INVALID_PARAMETER (cfg NULL), TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE,
 * TARVI_DEVICE_NOT_UP, the session's answer (TARVI_NOT_SUPPORTED_DRV for a driver this build
 * does not admit), TARVI_NOT_SUPPORTED_NIC (not family 5, an M1 chip, no partitioning image of
 * 512 bytes), TARVI_UNSUPPORTED_VERSION, TARVI_EEPROM_CORRUPTED, TARVI_IMAGE_NOT_FOUND,
 * TARVI_REG_READ_FAILED or an NVRAM read's status. */
TARVI_API uint32_t TarviGetNicPartCfg(uint32_t handle, TV_NIC_PART_CFG *cfg);

/* Stores the partitioning of *cfg (version 1 to 5; what a lower version lacks stays as
 * stored), the partitioning mode and the SR-IOV enable bit (from version 4) of both paths.
 * Every rule is checked before anything is written: allocations of at most 64 VFs per function
 * and path, in steps of 8 and none on a storage function; flow control 0 to 4; storage only on
 * functions 2 and 3 in the second mode, never both kinds on one function, at most two storage
 * functions per port and one FCoE; bandwidths of at most 100 whose relative shares on a port
 * are all 0 or add up to 100. Answers TARVI_REBOOT_REQUIRED when a stored setting changed,
 * TARVI_OK when none did (a new bandwidth of a running partitioned port among them), else as
 * TarviGetNicPartCfg, with TARVI_INVALID_PARAMETER for a rule broken (nothing written) and
 * TARVI_DRIVER_IO_FAILED when the written bytes are not there. */
TARVI_API uint32_t TarviSetNicPartCfg(uint32_t handle, TV_NIC_PART_CFG *cfg);

/* A port entry of TV_NIV_CFG (44 bytes): its flow-control code, 0 to 4. */
typedef struct TV_NIV_PORT {
    uint8_t reserved1[8];
    uint8_t port_flow_ctrl;
    uint8_t reserved2[35];
} TV_NIV_PORT;

/* A PCI function's virtual interface (176 bytes). flags: bit 0 and bit 1 (the setter takes bit
 * 1 only), bit 2 iSCSI offload, bit 3 FCoE offload; flags2 and flags3: bit 0 of each is a
 * further flag. Bandwidths are percentages of the port. Addresses as in TV_NIC_PART_FUNC;
 * profile is the function's port profile, twenty 32-bit words in host order. */
typedef struct TV_NIV_FUNC {
    uint8_t reserved1[8];
    uint32_t bw_weight;
    uint32_t bw_max;
    uint8_t flags;
    uint8_t flags2;
    uint8_t flags3;
    uint8_t reserved2[5];
    uint8_t l2_mac[8];
    uint8_t iscsi_mac[8];
    uint8_t fcoe_mac[8];
    uint8_t wwpn[8];
    uint8_t wwnn[8];
    uint32_t profile[20];
    uint8_t reserved3[32];
} TV_NIV_FUNC;

/* The network-interface virtualisation of an adapter's chip (versions 1 to 3; 1616 bytes).
 * niv_mode bit 0 is NIV mode; the reader keeps the other bits. */
typedef struct TV_NIV_CFG {
    uint32_t version;
    uint32_t niv_mode;
    uint8_t reserved1[8];
    TV_NIV_PORT port[4];        /* port p of path q at index q + 2 * p */
    TV_NIV_FUNC func[8];
    uint8_t reserved2[8];
    uint32_t feat_bit12;        /* version 2 on */
    uint32_t feat_bit14;        /* version 3 */
} TV_NIV_CFG;

/* The 64 port profiles of the adapter's port (version 1; 5136 bytes), each twenty 32-bit words
 * in host order, and two words of the management firmware: the high half of shmem2_words is
 * its word 184, the low half its word 180. */
typedef struct TV_NIV_PORT_PROFILE {
    uint32_t version;
    uint32_t reserved;
    uint64_t shmem2_words;
    uint32_t profiles[64][20];
} TV_NIV_PORT_PROFILE;

/* The virtualisation of the adapter's chip into *cfg (cfg->version set by the caller, 1 to 3);
 * an NVRAM without one reads as the defaults. A diagnostic session is opened for the call when
 * the caller holds none. Answers TARVI_OK, TARVI_INVALID_PARAMETER (cfg NULL),
 * TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE, the session's answer,
 * TARVI_NOT_SUPPORTED_NIC (not family 5, an M1 chip, no virtualisation image of 1128 bytes),
 * TARVI_UNSUPPORTED_VERSION, TARVI_EEPROM_CORRUPTED, TARVI_IMAGE_NOT_FOUND,
 * TARVI_REG_READ_FAILED or an NVRAM read's status. */
TARVI_API uint32_t TarviGetNivCfg(uint32_t handle, TV_NIV_CFG *cfg);

/* Stores the virtualisation of *cfg (version 1 to 3) and the NIV mode of both paths. Every
 * rule is checked before anything is written: flow control 0 to 4, never both storage kinds on
 * one function, at most two storage functions per port and one FCoE, bandwidths of at most 100
 * whose weights on a port are all 0 or add up to 100. Answers TARVI_REBOOT_REQUIRED when a
 * stored setting changed (a new bandwidth among them, which a port in NIV mode also takes at
 * once), TARVI_OK when none did, else as TarviGetNivCfg, with TARVI_INVALID_PARAMETER for a
 * rule broken (nothing written) and TARVI_DRIVER_IO_FAILED when the written bytes are not
 * there. */
TARVI_API uint32_t TarviSetNivCfg(uint32_t handle, TV_NIV_CFG *cfg);

/* The port profiles of the adapter's port into *profile (profile->version set to 1). A
 * diagnostic session is opened for the call when the caller holds none. Answers TARVI_OK,
 * TARVI_INVALID_PARAMETER (profile NULL), TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE,
 * the session's answer, TARVI_NOT_SUPPORTED_NIC (not family 5, an M1 chip, no profile image of
 * 10244 bytes, a port whose table lies past the image), TARVI_UNSUPPORTED_VERSION,
 * TARVI_EEPROM_CORRUPTED, TARVI_IMAGE_NOT_FOUND, TARVI_REG_READ_FAILED or an NVRAM read's
 * status. */
TARVI_API uint32_t TarviGetNivPortProfile(uint32_t handle, TV_NIV_PORT_PROFILE *profile);

/* The SR-IOV summary of a physical function (version 1; 272 bytes, of which the library writes
 * bytes 0 to 270): the VF counts the host's PCI listing reports; the fixed bytes are as named. */
typedef struct TV_SRIOV_SWITCH_INFO {
    uint32_t version;
    uint8_t fixed4;             /* 0xFF */
    uint8_t total_vfs;          /* low 8 bits */
    uint8_t num_vfs;            /* low 8 bits */
    uint8_t fixed7;             /* 1 */
    uint8_t fixed8;             /* 0xFF */
    uint8_t fixed9;             /* 1 */
    uint8_t reserved[2];        /* not written */
    uint16_t fixed12;           /* 0 */
    uint8_t cleared[257];
} TV_SRIOV_SWITCH_INFO;

/* The SR-IOV counts of a physical function (version 1; 12 bytes, of which the library writes
 * bytes 0 to 9). */
typedef struct TV_SRIOV_SWITCH_STATS {
    uint32_t version;
    uint8_t fixed4;             /* 0xFF */
    uint8_t num_vfs;            /* low 8 bits */
    uint8_t fixed6[4];          /* 0xFF each */
} TV_SRIOV_SWITCH_STATS;

/* One VF of a physical function (2180 bytes; the version of the first entry of an array counts,
 * 1). if_name is its network interface's name, one 16-bit character per byte, if_name_len
 * characters long; the three further name areas are cleared. */
typedef struct TV_SRIOV_VF_INFO {
    uint32_t version;
    uint8_t vf_func_num;        /* copy of vf_function */
    uint8_t fixed5;             /* 0xFF */
    uint8_t fixed6;             /* 1 */
    uint8_t fixed7;             /* 2 */
    uint8_t reserved1[28];
    uint8_t vf_bus;
    uint8_t vf_device;
    uint8_t vf_function;
    uint8_t reserved2;
    uint8_t fixed40[3];         /* 1 each */
    uint8_t fixed43;            /* 0xFF */
    uint8_t reserved3[8];
    uint16_t if_name_len;
    uint16_t if_name[257];
    uint16_t reserved4;
    uint16_t area1[257];
    uint16_t reserved5;
    uint16_t area2[257];
    uint16_t reserved6;
    uint16_t area3[257];
    uint8_t reserved7[64];
} TV_SRIOV_VF_INFO;

/* The traffic of one VF (456 bytes; the version of the first entry of an array counts, 1).
 * A VF without a network interface of the host (given to a virtual machine) has all four
 * counters all ones. */
typedef struct TV_SRIOV_VF_STATS {
    uint32_t version;
    uint8_t vf_func_num;
    uint8_t fixed5;             /* 0xFF */
    uint8_t fixed6;             /* 1 */
    uint8_t fixed7;             /* 2 */
    uint8_t reserved1[32];
    uint64_t total_sent_bytes;
    uint64_t total_sent_pkts;
    uint64_t total_recv_bytes;
    uint64_t total_recv_pkts;
    uint8_t reserved2[384];
} TV_SRIOV_VF_STATS;

/* The SR-IOV enable bit of the adapter's chip into *pSriov and the VF count stored for its
 * function into *pNumOfVF (within the limits of its device: a multiple of 8, at most 64, 32 on
 * a four-port device in four-port mode, 0 on the gigabit functions of a 10G/1G device). Needs
 * no session. Answers TARVI_OK, TARVI_INVALID_PARAMETER (an output NULL),
 * TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE, TARVI_NOT_SUPPORTED_NIC (not family 5, no
 * SR-IOV support, a device without VF limits), TARVI_EEPROM_CORRUPTED, TARVI_REG_READ_FAILED or
 * an NVRAM read's status. */
TARVI_API uint32_t TarviGetSRIOVforSF(uint32_t handle, uint32_t *pSriov, uint32_t *pNumOfVF);

/* Stores the SR-IOV enable bit (both paths) and, for the adapter's function, uNumOfVF VFs (0
 * when enable is 0). Needs no session. Answers TARVI_REBOOT_REQUIRED on success, also when
 * nothing changed; TARVI_INVALID_PARAMETER for a count that is not a multiple of 8 or above the
 * device's limit (nothing written); else as TarviGetSRIOVforSF, with TARVI_DRIVER_IO_FAILED when
 * the written bytes are not there. */
TARVI_API uint32_t TarviSetSRIOVforSF(uint32_t handle, uint32_t enable, uint32_t uNumOfVF);

/* The SR-IOV summary of the adapter's function into *info (info->version set to 1), as the
 * host's PCI listing shows it. Answers TARVI_OK, TARVI_INVALID_PARAMETER (info NULL),
 * TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE, TARVI_NOT_SUPPORTED_NIC,
 * TARVI_QUERY_FAILED (the listing failed or is empty), TARVI_UNSUPPORTED_VERSION or
 * TARVI_REG_READ_FAILED. */
TARVI_API uint32_t TarviGetSRIOVSwitchInfo(uint32_t handle, TV_SRIOV_SWITCH_INFO *info);

/* The number of VFs of the adapter's function into *stats (stats->version set to 1). Answers as
 * TarviGetSRIOVSwitchInfo. */
TARVI_API uint32_t TarviGetSRIOVSwitchStats(uint32_t handle, TV_SRIOV_SWITCH_STATS *stats);

/* The VFs the host made of the adapter's function into entries, which has room for *count;
 * *count is then the number of VFs (0 when there are none; entries[0].version set to 1). A VF
 * whose interface cannot be named keeps an empty name. Answers TARVI_OK,
 * TARVI_INVALID_PARAMETER (an argument NULL), TARVI_TARVI_NOT_INITIALIZED,
 * TARVI_INVALID_HANDLE, TARVI_NOT_SUPPORTED_NIC, TARVI_BUFSHORT (room for fewer than *count
 * entries, *count set to the number needed; or the host's VF links disagree with its PCI
 * listing, *count 0), TARVI_QUERY_FAILED (a listing or a VF's address could not be read; *count
 * 0, the entries filled before stay), TARVI_UNSUPPORTED_VERSION or TARVI_REG_READ_FAILED. */
TARVI_API uint32_t TarviGetSRIOVVFInfo(uint32_t handle, uint32_t *count,
                                       TV_SRIOV_VF_INFO *entries);

/* The number of VFs into *stats (version 1; 0 and nothing else written when there are none) and
 * the traffic of each VF into entries, which has room for count (entries[0].version set to 1).
 * Answers TARVI_OK, TARVI_INVALID_PARAMETER (a pointer NULL), TARVI_TARVI_NOT_INITIALIZED,
 * TARVI_INVALID_HANDLE, TARVI_NOT_SUPPORTED_NIC, TARVI_BUFSHORT (count too small),
 * TARVI_QUERY_FAILED (a listing, a VF's address or its counters could not be read, or the VF
 * links disagree with the PCI listing; the entries filled before stay),
 * TARVI_UNSUPPORTED_VERSION or TARVI_REG_READ_FAILED. */
TARVI_API uint32_t TarviGetSRIOVVFStats(uint32_t handle, TV_SRIOV_SWITCH_STATS *stats,
                                        uint32_t count, TV_SRIOV_VF_STATS *entries);

/* The VF value the management firmware publishes for the adapter's function into *value (0
 * when its shared memory cannot be read). An offload child is found when *request is above 8;
 * an adapter (for a child, its parent) that is not the maker's on the family 5 driver gets 0.
 * Answers TARVI_OK, TARVI_INVALID_PARAMETER (an argument NULL), TARVI_TARVI_NOT_INITIALIZED,
 * TARVI_INVALID_HANDLE or TARVI_NOT_SUPPORTED_NIC. */
TARVI_API uint32_t TarviGetSRIOVVFVC(uint32_t handle, const uint32_t *request, uint32_t *value);

/* The host's iSCSI initiator interfaces ("iface" files, kept by iscsiadm) of an adapter's
 * offload function. */

/* What the library found of the host's iSCSI environment at the last TarviInitialize (32
 * bytes; zero before the first). distro: 1 Red Hat, 2 SuSE, 0 another distribution. */
typedef struct PLATFORM_INFO {
    uint32_t distro;
    uint32_t os_major;
    uint32_t os_minor;            /* minor version (Red Hat) or patch level (SuSE) */
    uint32_t iface_ext_keys;      /* 1: the iface files carry VLAN, number, initiator and mask */
    uint32_t ipaddr_with_prefix;  /* 1: the address key holds "address/prefix" */
    uint32_t reserved;
    const char *iface_dir;        /* the iface directory; NULL when the environment is unknown */
} PLATFORM_INFO;

/* The host's iSCSI environment; written only by TarviInitialize. */
TARVI_API extern PLATFORM_INFO s_PlatformInfo;

/* 1 when the last TarviInitialize found the host's iSCSI environment, else 0. */
TARVI_API extern uint32_t s_initISISCEvn;

/* One iface file (592 bytes). Addresses and masks are in network byte order. */
typedef struct TV_ISCSI_CONFIG2 {
    uint32_t valid;               /* 1 in a record that GetISCSIConfig2 filled */
    char iface_name[256];
    char initiator_name[255];
    uint8_t reserved1;
    uint32_t ip_mode;             /* 1 DHCP, 2 static, 3 none */
    uint32_t family;              /* 1 IPv4, 0 IPv6 */
    uint32_t vlan_id;             /* 0xFFFFFFFF none */
    uint32_t iface_num;           /* 0xFFFFFFFF none */
    uint8_t ipv4_addr[4];
    uint8_t ipv4_mask[4];         /* 0xFFFFFFFF unknown */
    uint32_t reserved2;           /* 0xFFFFFFFF in a filled IPv4 record */
    uint8_t ipv6_addr[16];
    uint32_t ipv6_prefix;         /* 0xFFFFFFFF unknown */
    uint32_t reserved3[5];
    uint32_t operation;           /* 1 read, 2 update, 3 create, 4 delete */
    uint32_t done;                /* cleared by SetISCSIConfig2 in every record it visits */
} TV_ISCSI_CONFIG2;

/* The iface files of the adapter's offload transport and iSCSI MAC address into records, which
 * has room for *count; *count is then the number of records filled. With records NULL, *count
 * is the number of files in the iface directory. Takes no lock. Answers TARVI_OK,
 * TARVI_INVALID_PARAMETER (adapter or count NULL), TARVI_BUFSHORT (more files match than there
 * is room for: *count is the number that match, the room is filled),
 * TARVI_ISCSI_ENV_NOT_READY (no Red Hat or SuSE environment) or TARVI_QUERY_FAILED (the
 * directory cannot be listed). */
TARVI_API uint32_t GetISCSIConfig2(ADAPTER *adapter, TV_ISCSI_CONFIG2 *records, uint32_t *count);

/* Creates, updates or deletes the iface file of each of count records by its operation, with
 * iscsiadm; names of letters, digits, '.', '-', '_' and ':' only (not beginning with '-').
 * A record that fails is logged and the others still run. Answers TARVI_OK,
 * TARVI_INVALID_PARAMETER (adapter NULL, or records NULL with a count) or
 * TARVI_ISCSI_ENV_NOT_READY. */
TARVI_API uint32_t SetISCSIConfig2(ADAPTER *adapter, TV_ISCSI_CONFIG2 *records, uint32_t count);

/* Not supported: always answers TARVI_NOT_SUPPORTED. */
TARVI_API uint32_t TarviGetISCSIConfig2(uint32_t handle, TV_ISCSI_CONFIG2 *records,
                                        uint32_t *count);

/* Not supported: always answers TARVI_NOT_SUPPORTED. */
TARVI_API uint32_t TarviSetISCSIConfig2(uint32_t handle, TV_ISCSI_CONFIG2 *records,
                                        uint32_t count);

/* Not supported: always answers TARVI_NOT_SUPPORTED. */
TARVI_API uint32_t TarviGetISCSIRuntimeIPCount(void *adapter, uint32_t count);

/* Not supported: always answers TARVI_NOT_SUPPORTED. */
TARVI_API uint32_t TarviGetISCSIRuntimeIP(void *adapter, uint32_t count, void *records,
                                          uint32_t length);

/* LLDP and DCBX of family 5 adapters. */

/* The driver's LLDP parameters, version 2: u32 words, 648 bytes. The meaning of the words is the
 * driver's; only the parts named here are written. */
typedef struct TV_LLDP_PARAMS {
    uint32_t version;           /* 2, set by the caller */
    uint32_t words1_6[6];       /* words 1-6 of the driver's LLDP answer */
    uint32_t reserved7_26[20];  /* not written */
    uint32_t word27;            /* word 27 of the driver's answer */
    uint8_t field1[260];        /* its first 16 bytes: bytes 112-127 of the driver's answer */
    uint8_t field2[260];        /* its first 16 bytes: bytes 128-143 of the driver's answer */
    uint32_t words158_161[4];   /* words 36-39 of the driver's answer */
} TV_LLDP_PARAMS;

/* One application-priority entry of TV_DCBX_PARAMS: 12 words, the last eight not used. */
typedef struct TV_DCBX_APP_ENTRY {
    uint32_t valid;
    uint32_t priority;     /* administrative: the priority; local and peer: a mask, bit p */
    uint32_t traffic_type; /* the selector: 0 an Ethernet type, 1 a port number */
    uint32_t app_id;       /* the Ethernet type or port number */
    uint32_t reserved[8];
} TV_DCBX_APP_ENTRY;

/* The DCBX parameters: u32 words in host byte order. The caller sets version: 1 has words 0-563
 * (2256 bytes), 2 and 3 words 0-570 (2284 bytes), 4 words 0-571 (2288 bytes, the whole record);
 * a caller may pass a buffer of just its version's size. Words 1-97 are the administrative
 * configuration, whose keys are the rows of dcbxCfgKeyList: key n (1-48) in admin[n - 1], keys
 * 49-64 as the four entries of admin_app, key 65 in admin_default_priority. */
typedef struct TV_DCBX_PARAMS {
    uint32_t version;
    uint32_t admin[48];                  /* words 1-48: "DcbEnable" .. "AdminPfcBitmap" */
    TV_DCBX_APP_ENTRY admin_app[4];      /* words 49-96 */
    uint32_t admin_default_priority;     /* word 97 */
    uint32_t reserved98_117[20];
    uint32_t local_tcs_pg;               /* word 118: traffic classes for priority groups */
    uint32_t local_tcs_pfc;              /* word 119: ... and for PFC */
    uint32_t peer_tcs_pg;                /* word 120 */
    uint32_t peer_tcs_pfc;               /* word 121 */
    uint32_t peer_ets_willing;           /* word 122 */
    uint32_t peer_ets_reco_valid;        /* word 123 */
    uint32_t peer_pfc_willing;           /* word 124 */
    uint32_t peer_app_willing;           /* word 125: 4 when willing */
    uint32_t peer_cfg_bw_percentage[8];  /* words 126-133, by priority group */
    uint32_t peer_cfg_pg[8];             /* words 134-141, by priority */
    uint32_t peer_reco_bw_percentage[8]; /* words 142-149 */
    uint32_t peer_reco_pg[8];            /* words 150-157 */
    uint32_t peer_pfc_bitmap;            /* word 158 */
    TV_DCBX_APP_ENTRY peer_app[16];      /* words 159-350 */
    uint32_t local_ets_enabled;          /* word 351: 2 when enabled */
    uint32_t local_pfc_enabled;          /* word 352: 2 when enabled */
    uint32_t local_bw_percentage[8];     /* words 353-360, by priority group */
    uint32_t local_pg[8];                /* words 361-368, by priority */
    uint32_t local_pfc_bitmap;           /* word 369 */
    TV_DCBX_APP_ENTRY local_app[16];     /* words 370-561 */
    uint32_t pfc_error;                  /* word 562 */
    uint32_t app_error;                  /* word 563 */
    uint32_t driver_counters[2];         /* from version 2: words 564-565 */
    uint64_t driver_counters64[2];       /* from version 2: words 566-569 */
    uint32_t oper_state;                 /* from version 2: word 570; bit 0 always, bits 1, 2,
                                          * 3 PFC, priority groups, application priorities */
    uint32_t source;                     /* version 4: word 571; 0 none, 1 DCB netlink, 2 the
                                          * driver's request */
} TV_DCBX_PARAMS;

/* The LLDP parameters of a family 5 adapter from its driver into *params (version 2). The
 * driver is asked before the version is checked. Answers TARVI_OK, TARVI_INVALID_PARAMETER
 * (params NULL), TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE, TARVI_NOT_SUPPORTED_NIC (not
 * family 5), TARVI_DRIVER_IO_FAILED (no socket, the request failed, or an interface name longer
 * than a request carries) or TARVI_UNSUPPORTED_VERSION (nothing copied). */
TARVI_API uint32_t TarviGetLldpParams(uint32_t handle, TV_LLDP_PARAMS *params);

/* The DCBX state of a family 5 adapter into *params (versions 1 to 4): over DCB netlink when
 * libnl 1 can be loaded and the driver speaks it, else from the driver's request; version 4
 * says which in source. Answers TARVI_OK, TARVI_INVALID_PARAMETER (params NULL),
 * TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE, TARVI_NOT_SUPPORTED_NIC (not family 5),
 * TARVI_UNSUPPORTED_VERSION or TARVI_DRIVER_IO_FAILED (a failed netlink read may leave the
 * words it had filled). */
TARVI_API uint32_t TarviGetDcbxParams(uint32_t handle, TV_DCBX_PARAMS *params);

/* The DCBX configuration kept in the adapter's DcbxParamPersistFile into the words of *params
 * that the file names (the others keep their values), after a read of the DCBX state that must
 * succeed (version 4: its source). Answers as TarviGetDcbxParams, and TARVI_VALUE_UNAVAILABLE
 * when the file is missing, empty or unreadable. */
TARVI_API uint32_t TarviGetDcbxCfgParams(uint32_t handle, TV_DCBX_PARAMS *params);

/* Keeps the administrative words 1-97 of *params (versions 1 to 4) in the adapter's
 * DcbxParamPersistFile; the driver is not touched. Answers TARVI_OK, TARVI_INVALID_PARAMETER
 * (params NULL), TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE, TARVI_NOT_SUPPORTED_NIC (not
 * family 5), TARVI_UNSUPPORTED_VERSION (the file is left as it was) or TARVI_VALUE_REJECTED (the
 * file could not be written; the earlier one is kept). */
TARVI_API uint32_t TarviSetDcbxCfgParams(uint32_t handle, TV_DCBX_PARAMS *params);

/* Commits the administrative configuration of *params (versions 1 to 4) to the driver over DCB
 * netlink, then reads the resulting state back into *params. The interface must be up or its
 * function in power state D0. Answers TARVI_OK (also for "DcbEnable" 0, which only switches DCB
 * off), TARVI_INVALID_PARAMETER (params NULL), TARVI_TARVI_NOT_INITIALIZED,
 * TARVI_INVALID_HANDLE, TARVI_NOT_SUPPORTED_NIC (not family 5), TARVI_DEVICE_NOT_UP,
 * TARVI_UNSUPPORTED_VERSION, TARVI_REBOOT_REQUIRED ("OverwriteSettings" 0: nothing sent) or
 * TARVI_DRIVER_IO_FAILED (libnl 1 missing or incomplete, or a step failed: what was sent before
 * it stays). */
TARVI_API uint32_t TarviCommitDcbxCfgParams(uint32_t handle, TV_DCBX_PARAMS *params);

#ifdef __cplusplus
}
#endif

#endif /* TARVI_H */
