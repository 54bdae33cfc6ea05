/*
 * libtarvi: management library for Vantrel Fluxline Ethernet adapters.
 *
 * The exported C interface. Every function answers a status code (TARVI_OK on success)
 * unless noted. Records that cross the interface are caller-owned and start with a version.
 * Adapters are named by handles (from 1), which stay with an interface name across
 * TarviRefreshData. The functions that work on the registry answer TARVI_TARVI_NOT_INITIALIZED
 * before TarviInitialize, and TARVI_INVALID_HANDLE for a handle that is in none of the lists
 * they search. Outputs are written only on success unless noted.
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
 * (in any letter case) is still there keeps its handle; new adapters get handles above the
 * highest kept one. Answers TARVI_OK, TARVI_TARVI_NOT_INITIALIZED, or the status of a build
 * that failed (the registry is then empty). */
TARVI_API uint32_t TarviRefreshData(void);

/* Undoes one initialisation. The last one frees the registry and the configuration table,
 * stops logging (until InitializeLogFile runs again) and removes the library lock. Always
 * answers TARVI_OK, also when the library is not initialised. */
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
 * *length bytes; on success *length is the text's length (0 when the interface has none).
 * With buffer NULL, *length becomes the room that always suffices (256). Answers TARVI_OK,
 * TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE, TARVI_INVALID_PARAMETER (length NULL, or
 * another type), or TARVI_BUFSHORT with the room it needs in *length and nothing written. */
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

#ifdef __cplusplus
}
#endif

#endif /* TARVI_H */
