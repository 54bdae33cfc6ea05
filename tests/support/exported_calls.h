// Every exported function as the concurrency and bad-input tests call it: one table of calls a
// host thread makes with sound arguments, one of calls with null pointers, zero lengths and
// unknown handles. An exported function that a later piece of work adds gets its rows here.
//
// Internal pieces that exported functions of later work will stand on have rows of their own
// until those functions exist; the registry's own exported helpers that take a record or a list head of the host
// (FindAdapterByService, IsDHCP) are not called against refreshes, since a host can hold no
// record of the registry across one.
#pragma once

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "access/request.h"
#include "frame/frames.h"
#include "inventory/bootdev.h"
#include "inventory/link_status.h"
#include "tarvi.h"

namespace support {

// What one call answered: the first status that was not TARVI_OK (or TARVI_OK), and what it
// wrote, as text.
struct Answer {
    u32 status = TARVI_OK;
    std::string text;
    bool operator==(const Answer&) const = default;
};

// A call with sound arguments on the adapter of a handle (a port of a kr3 adapter), as a host
// thread makes it while others call and refresh. Its answer is the one it gives alone, except
// that it may answer a status of `contended` (with anything written) when another thread works
// on the same adapter at the same time. A row writes as text only what other threads cannot
// change (not the link, which another row switches).
struct SoundCall {
    const char* name;
    std::function<Answer(u32 handle)> call;
    std::vector<u32> contended = {};
    u32 alone = TARVI_OK;  // the status it answers alone on the adapters of the test
};

inline std::string Text(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

inline const std::vector<SoundCall>& SoundCalls() {
    static const std::vector<SoundCall> rows = {
        {"TarviGetNumPhyNic and TarviGetNumPhyNicEx",
         [](u32) {
             uint32_t n = 0, all = 0;
             Answer a{TarviGetNumPhyNic(&n), ""};
             if (a.status == TARVI_OK) a.status = TarviGetNumPhyNicEx(&all);
             a.text = std::to_string(n) + " " + std::to_string(all);
             return a;
         }},
        {"TarviGetAllPhyNic",
         [](u32) {
             TV_PHY_NIC_INFO nics[8] = {};
             Answer a{TarviGetAllPhyNic(nics, 8), ""};
             for (const auto& n : nics) {
                 a.text += std::to_string(n.handle) + " " + Text(n.title, sizeof n.title) + " " +
                           Text(n.permanent_mac_addr, sizeof n.permanent_mac_addr) + ";";
             }
             return a;
         }},
        {"TarviGetAllPhyNicHandles",
         [](u32) {
             uint32_t handles[8] = {};
             Answer a{TarviGetAllPhyNicHandles(handles, 8), ""};
             for (uint32_t h : handles) a.text += std::to_string(h) + " ";
             return a;
         }},
        {"TarviGetServiceName and TarviGetHandleByServiceName",
         [](u32 handle) {
             char name[IFNAMSIZ] = {};
             Answer a{TarviGetServiceName(handle, name, sizeof name), name};
             uint32_t found = 0;
             if (a.status == TARVI_OK) a.status = TarviGetHandleByServiceName(name, &found);
             a.text += " " + std::to_string(found);
             return a;
         }},
        {"TarviGetNicPciInfo",
         [](u32 handle) {
             TV_NIC_PCI_INFO info{};
             info.version = 2;
             Answer a{TarviGetNicPciInfo(handle, &info), ""};
             char b[160];
             std::snprintf(b, sizeof b, "%04x:%04x %u:%u.%u %s", info.vendor_id, info.device_id,
                           info.bus, info.device, info.function, info.vendor_name);
             a.text = b;
             return a;
         }},
        {"TarviDoNicIOCTL",
         [](u32 handle) {
             ethtool_drvinfo drv{};
             drv.cmd = ETHTOOL_GDRVINFO;
             struct ifreq ifr {};
             ifr.ifr_data = reinterpret_cast<char*>(&drv);
             uint32_t error = 0;
             Answer a{TarviDoNicIOCTL(handle, SIOCETHTOOL, &ifr, 0, nullptr, nullptr, &error), ""};
             a.text = Text(ifr.ifr_name, IFNAMSIZ) + " " + Text(drv.driver, sizeof drv.driver) +
                      " " + Text(drv.bus_info, sizeof drv.bus_info) + " " +
                      std::to_string(error);
             return a;
         }},
        {"TarviGetIpAddrInfo",
         [](u32 handle) {
             Answer a;
             for (uint32_t type : {0u, 1u}) {
                 char text[64] = {};
                 uint32_t length = sizeof text;
                 const u32 status = TarviGetIpAddrInfo(handle, type, text, &length);
                 if (a.status == TARVI_OK) a.status = status;
                 a.text += std::string(text) + " ";
             }
             // The gateway comes and goes with the routes of an interface that another thread
             // switches: only its status counts.
             char gateway[64] = {};
             uint32_t length = sizeof gateway;
             const u32 status = TarviGetIpAddrInfo(handle, 2, gateway, &length);
             if (a.status == TARVI_OK) a.status = status;
             return a;
         }},
        {"TarviInitDiag and TarviUnInitDiag",
         [](u32 handle) {
             Answer a{TarviInitDiag(handle), ""};
             const u32 closed = TarviUnInitDiag(handle);
             if (a.status == TARVI_OK) a.status = closed;
             return a;
         },
         {TARVI_LOCK_NIC_FAILED}},
        {"TarviEnableDevice off and on",
         [](u32 handle) {
             Answer a{TarviEnableDevice(handle, 0), ""};
             const u32 on = TarviEnableDevice(handle, 1);
             if (a.status == TARVI_OK) a.status = on;
             return a;
         },
         {TARVI_REBOOT_REQUIRED}},
        {"the boot-device predicates",
         [](u32 handle) {
             const ExportedCall call;
             Answer a{IsBootDev(handle), ""};
             a.text = std::to_string(IsISCSIBootDevNDIS(handle)) + " " +
                      std::to_string(IsISCSIBootDevHBA(handle)) + " " +
                      std::to_string(IsFcoeBootDevHBA(handle));
             return a;
         }},
        {"frame A: a session and a request on the private copy",
         [](u32 handle) {
             const ExportedCall call;
             ADAPTER copy{};
             FrameA frame(&copy);
             Answer a{frame.Lookup(handle), ""};
             if (a.status == TARVI_OK) a.status = frame.OpenSession();
             if (a.status != TARVI_OK) return a;
             ethtool_drvinfo drv{};
             drv.cmd = ETHTOOL_GDRVINFO;
             struct ifreq ifr = AdapterRequest(&copy);
             ifr.ifr_data = reinterpret_cast<char*>(&drv);
             u32 error = 0;
             a.status = DoNicIOCTL(&copy, SIOCETHTOOL, &ifr, &error);
             a.text = Text(drv.driver, sizeof drv.driver);
             return a;
         },
         {TARVI_LOCK_NIC_FAILED}},
        {"TarviGetPhyNic",
         [](u32 handle) {
             TV_ADAPTER_INFO info{};
             info.version = 11;
             Answer a{TarviGetPhyNic(handle, &info), ""};
             char b[256];
             std::snprintf(b, sizeof b, "%s %s %04x:%04x %u:%u.%u %s",
                           Text(info.adapter.title, sizeof info.adapter.title).c_str(),
                           Text(info.adapter.permanent_mac_addr,
                                sizeof info.adapter.permanent_mac_addr)
                               .c_str(),
                           info.vendor_id, info.device_id, info.bus, info.device, info.function,
                           Text(info.driver_name, sizeof info.driver_name).c_str());
             a.text = b;
             return a;
         }},
        {"TarviGetVTRLNicInfoEx",
         [](u32 handle) {
             TV_VTRL_NIC_INFO_EX info{};
             info.version = 13;
             Answer a{TarviGetVTRLNicInfoEx(handle, &info), ""};
             char b[96];
             std::snprintf(b, sizeof b, "%u:%u.%u %02x%02x%02x%02x%02x%02x", info.pci_bus,
                           info.pci_device, info.pci_function, info.permanent_mac[0],
                           info.permanent_mac[1], info.permanent_mac[2], info.permanent_mac[3],
                           info.permanent_mac[4], info.permanent_mac[5]);
             a.text = b;
             return a;
         },
         {TARVI_DRIVER_NOT_LOADED}},
        // Until its exported functions exist, the refresh of one adapter's link status that
        // they stand on, as such a call makes it.
        {"the link-status refresh of one adapter",
         [](u32 handle) {
             const ExportedCall call;
             TV_LINK_STATUS status{};
             status.version = 3;
             Answer a{RetrieveLinkStatusEx(handle, &status, 0), ""};
             a.text = std::to_string(status.handle) + " " +
                      Text(status.permanent_mac_addr, sizeof status.permanent_mac_addr) + " " +
                      std::to_string(status.driver_major) + "." +
                      std::to_string(status.driver_minor);
             return a;
         },
         // An interface that another row has switched off.
         {TARVI_PHY_READ_FAILED, TARVI_DRIVER_NOT_LOADED}},
        // The family 5 functions: frame A (a session, then the family's refusal) and frame C.
        {"TarviGetFLRCfg and TarviGet83620FwInfo",
         [](u32 handle) {
             uint32_t enabled = 0;
             Answer a{TarviGetFLRCfg(handle, &enabled), ""};
             TV_83620_FW_INFO fw{};
             fw.version = 1;
             const u32 status = TarviGet83620FwInfo(handle, &fw);
             a.text = std::to_string(status);
             return a;
         },
         {TARVI_LOCK_NIC_FAILED}, TARVI_NOT_SUPPORTED_NIC},
        {"TarviGetResourceConfig and TarviGetDcbNvramCfg",
         [](u32 handle) {
             TV_RESOURCE_CONFIG resources{};
             resources.version = 3;
             Answer a{TarviGetResourceConfig(handle, &resources), ""};
             TV_DCB_NVRAM_CFG dcb{};
             dcb.version = 1;
             a.text = std::to_string(TarviGetDcbNvramCfg(handle, &dcb));
             return a;
         },
         {}, TARVI_NOT_SUPPORTED_NIC},
        // The LLDP and DCBX functions (frame C): the family's refusal, each.
        {"TarviGetLldpParams, TarviGetDcbxParams, TarviGetDcbxCfgParams, TarviSetDcbxCfgParams and "
         "TarviCommitDcbxCfgParams",
         [](u32 handle) {
             TV_LLDP_PARAMS lldp{};
             lldp.version = 2;
             Answer a{TarviGetLldpParams(handle, &lldp), ""};
             TV_DCBX_PARAMS dcbx{};
             dcbx.version = 4;
             for (u32 (*f)(uint32_t, TV_DCBX_PARAMS*) :
                  {TarviGetDcbxParams, TarviGetDcbxCfgParams, TarviSetDcbxCfgParams,
                   TarviCommitDcbxCfgParams}) {
                 a.text += std::to_string(f(handle, &dcbx)) + " ";
             }
             return a;
         },
         {}, TARVI_NOT_SUPPORTED_NIC},
        {"TarviGetXBLParams, TarviGetIscsiCfg, TarviGetExtVPD and TarviReadVPDVal",
         [](u32 handle) {
             TV_XBL_PARAMS xbl{};
             xbl.version = 1;
             Answer a{TarviGetXBLParams(handle, &xbl), ""};
             uint32_t len = 0;
             const u32 iscsi = TarviGetIscsiCfg(handle, nullptr, &len);
             len = 0;
             const u32 ext = TarviGetExtVPD(handle, nullptr, &len);
             uint8_t value[32] = {};
             len = sizeof value;
             const u32 vpd = TarviReadVPDVal(handle, "PN", value, &len);
             a.text = std::to_string(iscsi) + " " + std::to_string(ext) + " " + std::to_string(vpd);
             // Each of the three takes the session on its own: one that met another thread's
             // session answers for the row.
             for (const u32 s : {iscsi, ext, vpd}) {
                 if (s == TARVI_LOCK_NIC_FAILED || s == TARVI_DEVICE_NOT_UP) a.status = s;
             }
             return a;
         },
         {TARVI_LOCK_NIC_FAILED, TARVI_DEVICE_NOT_UP}, TARVI_NOT_SUPPORTED_NIC},
        {"TarviIsInitialized, TarviGetVersion and GetTarviParameter",
         [](u32) {
             // The parameter's text is the library's: read while this call holds the registry.
             const ExportedCall call;
             uint32_t major = 0, minor = 0, build = 0;
             TarviGetVersion(&major, &minor, &build);
             const char* value = GetTarviParameter("key");
             return Answer{TarviIsInitialized(),
                           std::to_string(major) + "." + std::to_string(minor) + "." +
                               std::to_string(build) + " " + (value != nullptr ? value : "-")};
         }},
    };
    return rows;
}

// A call with a null pointer, a zero length or an unknown handle, with what it answers before
// the library is initialised and after (when the handle kKnown names an adapter and kUnknown
// none). A function without a status answers 0 when it did what its comment promises for the
// argument (nothing, or a NULL).
constexpr u32 kKnown = 1;
constexpr u32 kUnknown = 77;

struct BadCall {
    const char* what;
    std::function<u32()> call;
    u32 before;
    u32 after;
};

inline const std::vector<BadCall>& BadCalls() {
    static const std::vector<BadCall> rows = {
        {"TarviGetNumPhyNic(NULL)", [] { return TarviGetNumPhyNic(nullptr); },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviGetNumPhyNicEx(NULL)", [] { return TarviGetNumPhyNicEx(nullptr); },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviGetAllPhyNic(NULL, 4)", [] { return TarviGetAllPhyNic(nullptr, 4); },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviGetAllPhyNic(NULL, 0)", [] { return TarviGetAllPhyNic(nullptr, 0); },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_BUFSHORT},
        {"TarviGetAllPhyNicHandles(NULL, 4)", [] { return TarviGetAllPhyNicHandles(nullptr, 4); },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviGetAllPhyNicHandles(NULL, 0)", [] { return TarviGetAllPhyNicHandles(nullptr, 0); },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_BUFSHORT},
        {"TarviGetNicPciInfo(known, NULL)", [] { return TarviGetNicPciInfo(kKnown, nullptr); },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviGetNicPciInfo(unknown)",
         [] {
             TV_NIC_PCI_INFO info{};
             info.version = 1;
             return TarviGetNicPciInfo(kUnknown, &info);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        {"TarviGetNicPciInfo(known, version 0)",
         [] {
             TV_NIC_PCI_INFO info{};
             return TarviGetNicPciInfo(kKnown, &info);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_UNSUPPORTED_VERSION},
        {"TarviDoNicIOCTL(known, block NULL)",
         [] {
             uint32_t error = 0;
             return TarviDoNicIOCTL(kKnown, SIOCETHTOOL, nullptr, 0, nullptr, nullptr, &error);
         },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviDoNicIOCTL(known, error NULL)",
         [] {
             struct ifreq ifr {};
             return TarviDoNicIOCTL(kKnown, SIOCGIFFLAGS, &ifr, 0, nullptr, nullptr, nullptr);
         },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviDoNicIOCTL(unknown)",
         [] {
             struct ifreq ifr {};
             uint32_t error = 0;
             return TarviDoNicIOCTL(kUnknown, SIOCGIFFLAGS, &ifr, 0, nullptr, nullptr, &error);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        {"TarviGetServiceName(known, NULL, 16)",
         [] { return TarviGetServiceName(kKnown, nullptr, 16); }, TARVI_TARVI_NOT_INITIALIZED,
         TARVI_INVALID_PARAMETER},
        {"TarviGetServiceName(known, buffer, 0)",
         [] {
             char buffer[4] = {'x', 'x', 'x', 'x'};
             const u32 status = TarviGetServiceName(kKnown, buffer, 0);
             return buffer[0] == 'x' ? status : 0xDEADu;  // a length of 0 has no room at all
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_BUFSHORT},
        {"TarviGetServiceName(handle 0)",
         [] {
             char buffer[16];
             return TarviGetServiceName(0, buffer, sizeof buffer);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        {"TarviGetHandleByServiceName(NULL, handle)",
         [] {
             uint32_t handle = 0;
             return TarviGetHandleByServiceName(nullptr, &handle);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_PARAMETER},
        {"TarviGetHandleByServiceName(\"\", handle)",
         [] {
             uint32_t handle = 0;
             return TarviGetHandleByServiceName("", &handle);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_PARAMETER},
        {"TarviGetHandleByServiceName(name, NULL)",
         [] { return TarviGetHandleByServiceName("eth0", nullptr); }, TARVI_TARVI_NOT_INITIALIZED,
         TARVI_INVALID_PARAMETER},
        {"TarviInitDiag(unknown)", [] { return TarviInitDiag(kUnknown); },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        {"TarviInitDiag(handle 0)", [] { return TarviInitDiag(0); }, TARVI_TARVI_NOT_INITIALIZED,
         TARVI_INVALID_HANDLE},
        {"TarviUnInitDiag(unknown)", [] { return TarviUnInitDiag(kUnknown); },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        {"TarviGetIpAddrInfo(known, 0, buffer, NULL)",
         [] {
             char buffer[32];
             return TarviGetIpAddrInfo(kKnown, 0, buffer, nullptr);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_PARAMETER},
        {"TarviGetIpAddrInfo(known, 0, NULL, length)",
         [] {
             uint32_t length = 0;
             const u32 status = TarviGetIpAddrInfo(kKnown, 0, nullptr, &length);
             return status == TARVI_OK && length != 256 ? 0xDEADu : status;
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_OK},
        {"TarviGetIpAddrInfo(known, 0, buffer, length 0)",
         [] {
             char buffer[4] = {'x', 'x', 'x', 'x'};
             uint32_t length = 0;
             const u32 status = TarviGetIpAddrInfo(kKnown, 0, buffer, &length);
             return buffer[0] == 'x' ? status : 0xDEADu;
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_BUFSHORT},
        {"TarviGetIpAddrInfo(known, type 7)",
         [] {
             char buffer[32];
             uint32_t length = sizeof buffer;
             return TarviGetIpAddrInfo(kKnown, 7, buffer, &length);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_PARAMETER},
        {"TarviGetIpAddrInfo(unknown)",
         [] {
             char buffer[32];
             uint32_t length = sizeof buffer;
             return TarviGetIpAddrInfo(kUnknown, 0, buffer, &length);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        {"TarviEnableDevice(unknown, 0)", [] { return TarviEnableDevice(kUnknown, 0); },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        {"TarviEnableDevice(known, mode 9)", [] { return TarviEnableDevice(kKnown, 9); },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_PARAMETER},
        {"TarviGetPhyNic(known, NULL)", [] { return TarviGetPhyNic(kKnown, nullptr); },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviGetPhyNic(unknown)",
         [] {
             TV_ADAPTER_INFO info{};
             info.version = 11;
             return TarviGetPhyNic(kUnknown, &info);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        {"TarviGetPhyNic(known, version 0)",
         [] {
             TV_ADAPTER_INFO info{};
             return TarviGetPhyNic(kKnown, &info);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_UNSUPPORTED_VERSION},
        {"TarviGetVTRLNicInfoEx(known, NULL)",
         [] { return TarviGetVTRLNicInfoEx(kKnown, nullptr); }, TARVI_INVALID_PARAMETER,
         TARVI_INVALID_PARAMETER},
        {"TarviGetVTRLNicInfoEx(unknown)",
         [] {
             TV_VTRL_NIC_INFO_EX info{};
             info.version = 13;
             return TarviGetVTRLNicInfoEx(kUnknown, &info);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        {"TarviGet83620FwInfo(known, NULL)", [] { return TarviGet83620FwInfo(kKnown, nullptr); },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_NOT_SUPPORTED_NIC},
        {"TarviGet83620FwInfo(unknown)",
         [] {
             TV_83620_FW_INFO info{};
             info.version = 1;
             return TarviGet83620FwInfo(kUnknown, &info);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        {"TarviGetFcoeCfg(known, buffer, NULL)",
         [] {
             uint8_t buffer[8];
             return TarviGetFcoeCfg(kKnown, buffer, nullptr);
         },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviGetFcoeCfg(known, NULL, length 0)",
         [] {
             uint32_t length = 0;
             return TarviGetFcoeCfg(kKnown, nullptr, &length);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_NOT_SUPPORTED_NIC},
        {"TarviSetFcoeCfg(known, NULL, 4)", [] { return TarviSetFcoeCfg(kKnown, nullptr, 4); },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviGetFLRCfg(known, NULL)", [] { return TarviGetFLRCfg(kKnown, nullptr); },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviSetFLRCfg(unknown, 1)", [] { return TarviSetFLRCfg(kUnknown, 1); },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        {"TarviGetResourceConfig(known, NULL)",
         [] { return TarviGetResourceConfig(kKnown, nullptr); }, TARVI_TARVI_NOT_INITIALIZED,
         TARVI_INVALID_PARAMETER},
        {"TarviSetResourceConfig(known, NULL)",
         [] { return TarviSetResourceConfig(kKnown, nullptr); }, TARVI_TARVI_NOT_INITIALIZED,
         TARVI_INVALID_PARAMETER},
        {"TarviGetDcbNvramCfg(known, NULL)", [] { return TarviGetDcbNvramCfg(kKnown, nullptr); },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviSetDcbNvramCfg(unknown)",
         [] {
             TV_DCB_NVRAM_CFG config{};
             config.version = 1;
             return TarviSetDcbNvramCfg(kUnknown, &config);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        {"TarviGetLldpParams(known, NULL)", [] { return TarviGetLldpParams(kKnown, nullptr); },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviGetLldpParams(unknown)",
         [] {
             TV_LLDP_PARAMS params{};
             params.version = 2;
             return TarviGetLldpParams(kUnknown, &params);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        {"TarviGetDcbxParams(known, NULL)", [] { return TarviGetDcbxParams(kKnown, nullptr); },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviGetDcbxParams(known, version 0)",
         [] {
             TV_DCBX_PARAMS params{};
             return TarviGetDcbxParams(kKnown, &params);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_NOT_SUPPORTED_NIC},
        {"TarviGetDcbxCfgParams(known, NULL)",
         [] { return TarviGetDcbxCfgParams(kKnown, nullptr); }, TARVI_INVALID_PARAMETER,
         TARVI_INVALID_PARAMETER},
        {"TarviSetDcbxCfgParams(known, NULL)",
         [] { return TarviSetDcbxCfgParams(kKnown, nullptr); }, TARVI_INVALID_PARAMETER,
         TARVI_INVALID_PARAMETER},
        {"TarviSetDcbxCfgParams(unknown)",
         [] {
             TV_DCBX_PARAMS params{};
             params.version = 1;
             return TarviSetDcbxCfgParams(kUnknown, &params);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        {"TarviCommitDcbxCfgParams(known, NULL)",
         [] { return TarviCommitDcbxCfgParams(kKnown, nullptr); }, TARVI_INVALID_PARAMETER,
         TARVI_INVALID_PARAMETER},
        {"TarviCommitDcbxCfgParams(handle 0)",
         [] {
             TV_DCBX_PARAMS params{};
             params.version = 4;
             return TarviCommitDcbxCfgParams(0, &params);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        {"TarviRefreshData()", [] { return TarviRefreshData(); }, TARVI_TARVI_NOT_INITIALIZED,
         TARVI_OK},
        {"TarviIsInitialized()", [] { return TarviIsInitialized(); }, TARVI_TARVI_NOT_INITIALIZED,
         TARVI_OK},
        {"TarviGetVersion(NULL, NULL, NULL)",
         [] {
             TarviGetVersion(nullptr, nullptr, nullptr);
             return 0u;
         },
         0, 0},
        {"GetTarviParameter(NULL) and (\"\")",
         [] {
             return GetTarviParameter(nullptr) == nullptr && GetTarviParameter("") == nullptr
                        ? 0u
                        : 0xDEADu;
         },
         0, 0},
        {"FindAdapterByService(NULL, NULL, NULL) and (name, NULL, room)",
         [] {
             ADAPTER* room = AllocateAdapter();
             const bool none = FindAdapterByService(nullptr, nullptr, nullptr) == nullptr &&
                               FindAdapterByService("eth0", nullptr, room) == nullptr;
             (void)FreeAdapter(room);
             return none ? 0u : 0xDEADu;
         },
         0, 0},
        {"IsDHCP(NULL)", [] { return static_cast<u32>(IsDHCP(nullptr)); }, 0, 0},
        {"LogMsg(level, NULL) and (level, \"\")",
         [] {
             LogMsg(TARVI_LOG_INFO, nullptr);
             LogMsg(TARVI_LOG_INFO, "%s", "");
             return 0u;
         },
         0, 0},
        {"TarviGetBIOS(address, NULL, 16)", [] { return TarviGetBIOS(0xE0000, nullptr, 16); },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviGetSystemASFTables(NULL)", [] { return TarviGetSystemASFTables(nullptr); },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_PARAMETER},
        {"TarviGetXBLParams(known, NULL)", [] { return TarviGetXBLParams(kKnown, nullptr); },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviSetXBLParams(known, NULL)", [] { return TarviSetXBLParams(kKnown, nullptr); },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviGetXBLParams(unknown)",
         [] {
             TV_XBL_PARAMS p{};
             p.version = 1;
             return TarviGetXBLParams(kUnknown, &p);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        {"TarviGetIscsiCfg(known, NULL, NULL)", [] { return TarviGetIscsiCfg(kKnown, nullptr, nullptr); },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviSetIscsiCfg(known, NULL, 4)", [] { return TarviSetIscsiCfg(kKnown, nullptr, 4); },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviGetIscsiCfg(unknown)",
         [] {
             uint32_t len = 0;
             return TarviGetIscsiCfg(kUnknown, nullptr, &len);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        {"TarviGetExtVPD(known, NULL, NULL)", [] { return TarviGetExtVPD(kKnown, nullptr, nullptr); },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviSetExtVPD(known, NULL, 4)", [] { return TarviSetExtVPD(kKnown, nullptr, 4); },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviSetExtVPD(known, buffer, 0)",
         [] {
             const uint8_t b[4] = {};
             return TarviSetExtVPD(kKnown, b, 0);
         },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviReadVPDVal(known, NULL, value, length)",
         [] {
             uint8_t v[8];
             uint32_t len = sizeof v;
             return TarviReadVPDVal(kKnown, nullptr, v, &len);
         },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviReadVPDVal(known, tag, value, NULL)",
         [] {
             uint8_t v[8];
             return TarviReadVPDVal(kKnown, "PN", v, nullptr);
         },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviReadVPDVal(unknown)",
         [] {
             uint8_t v[8];
             uint32_t len = sizeof v;
             return TarviReadVPDVal(kUnknown, "PN", v, &len);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        {"TarviUninitialize() more often than initialised",
         [] {
             const u32 first = TarviUninitialize();
             const u32 second = TarviUninitialize();
             return first == TARVI_OK ? second : first;
         },
         TARVI_OK, TARVI_OK},
    };
    return rows;
}

}  // namespace support
