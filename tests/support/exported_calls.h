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
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "access/request.h"
#include "frame/frames.h"
#include "inventory/bootdev.h"
#include "tarvi.h"

namespace support {

// What one call answered: the first status that was not TARVI_OK (or TARVI_OK), and what it
// wrote, as text.
struct Answer {
    u32 status = TARVI_OK;
    std::string text;
    // Status and text both count, so a row that wrote a changing value as text would no longer
    // equal its lone answer.
    bool operator==(const Answer&) const = default;
};

// A call with sound arguments on the adapter of a handle (a port of a kr3 adapter, or a kr3
// adapter with management firmware and its NVRAM images), as a host thread makes it while
// others call and refresh. Its answer is the one it gives alone, except that it may answer a
// status of `contended` (with anything written) when another thread works on the same adapter
// at the same time. A row writes as text only what other threads cannot change (not the link,
// which another row switches), and a row that writes NVRAM writes what it read, so that what
// the others read stays as it was.
struct SoundCall {
    // Names each function the row covers, since one row may make several calls.
    const char* name;
    // Rows that ask about the whole library rather than one adapter take the handle and leave it
    // unused.
    std::function<Answer(u32 handle)> call;
    // Empty by default: such a row is expected to give its lone answer even while other threads
    // work on the adapter.
    std::vector<u32> contended = {};
    u32 alone = TARVI_OK;  // the status it answers alone on the ports of the plain adapter
    // Unset means that the management adapter answers `alone` too. The row of TarviGetIscsiCfg
    // sets it: TARVI_IMAGE_NOT_FOUND on the plain adapter, TARVI_OK here.
    std::optional<u32> alone_mgmt = {};  // on the management adapter, where it differs
    // It moves images in NVRAM: not called on the management adapter, where other threads of
    // the process read and write its images meanwhile, under the same session or none.
    bool moves_images = false;
};

// The grant code of raw access that the machines of these tests configure
// ("RawAccessGrantCode" in /etc/tarvi.conf).
inline constexpr const char* kGrantCode = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";

// The answer of a row of several calls: a status of `contention` that one of them met, since the
// others then answer what they may; else the first status that was not TARVI_OK, with the
// statuses of all as text.
inline Answer Several(std::initializer_list<u32> statuses, std::initializer_list<u32> contention) {
    // Starts as TARVI_OK with no text, which is also what an empty list of statuses would give.
    Answer a;
    for (u32 status : statuses) {
        for (u32 c : contention) {
            // Returned at once and without text, even when an earlier status had already failed:
            // {TARVI_IMAGE_NOT_FOUND, TARVI_LOCK_NIC_FAILED} answers TARVI_LOCK_NIC_FAILED when
            // that is listed as contention. Callers that add to the text take an empty one as the
            // sign of this case.
            if (status == c) return Answer{status, ""};
        }
        // Only the first failure is kept as the status; later ones still show in the text, so a
        // change in any call changes the answer.
        if (a.status == TARVI_OK) a.status = status;
        a.text += std::to_string(status) + " ";
    }
    return a;
}

inline std::string Text(const char* field, size_t size) {
    // strnlen stops at the field's size, so a field filled to its last byte without a terminator
    // is not read beyond its end.
    return std::string(field, strnlen(field, size));
}

inline const std::vector<SoundCall>& SoundCalls() {
    // Built once, on the first call, which C++ makes proof against threads that arrive together.
    // The lambdas capture nothing and keep their data in locals of the call or of the thread, so
    // several threads may run the same row at once.
    static const std::vector<SoundCall> rows = {
        {"TarviGetNumPhyNic and TarviGetNumPhyNicEx",
         [](u32) {
             // Both counts start at 0, so that a call which fails without writing leaves a fixed
             // text and not a random one.
             uint32_t n = 0, all = 0;
             Answer a{TarviGetNumPhyNic(&n), ""};
             // Asked only after the first call succeeded; its status then becomes the row's, so
             // either call can fail the row.
             if (a.status == TARVI_OK) a.status = TarviGetNumPhyNicEx(&all);
             a.text = std::to_string(n) + " " + std::to_string(all);
             return a;
         }},
        {"TarviGetAllPhyNic",
         [](u32) {
             // Zeroed room for 8 records. The loop below writes out all 8, used or not, so the
             // text also shows that the slots past the last adapter are the same each time.
             TV_PHY_NIC_INFO nics[8] = {};
             Answer a{TarviGetAllPhyNic(nics, 8), ""};
             for (const auto& n : nics) {
                 // The title and address are fixed-size character fields, hence Text with the
                 // field's size instead of a plain conversion.
                 a.text += std::to_string(n.handle) + " " + Text(n.title, sizeof n.title) + " " +
                           Text(n.permanent_mac_addr, sizeof n.permanent_mac_addr) + ";";
             }
             return a;
         }},
        {"TarviGetAllPhyNicHandles",
         [](u32) {
             // As with the records above, unused slots stay 0 and are written as text too.
             uint32_t handles[8] = {};
             Answer a{TarviGetAllPhyNicHandles(handles, 8), ""};
             for (uint32_t h : handles) a.text += std::to_string(h) + " ";
             return a;
         }},
        {"TarviGetServiceName and TarviGetHandleByServiceName",
         [](u32 handle) {
             char name[IFNAMSIZ] = {};
             // A braced initialiser is evaluated from left to right, so `name` is copied into the
             // text after the call has filled it. With parentheses around function arguments that
             // order would not be given.
             Answer a{TarviGetServiceName(handle, name, sizeof name), name};
             uint32_t found = 0;
             // Goes the way back, from the name to a handle. The found handle is part of the text,
             // so a name that led to another adapter would show; after a failure of the first call
             // it stays 0.
             if (a.status == TARVI_OK) a.status = TarviGetHandleByServiceName(name, &found);
             a.text += " " + std::to_string(found);
             return a;
         }},
        {"TarviGetNicPciInfo",
         [](u32 handle) {
             // The version has to be set before the call: BadCalls expects
             // TARVI_UNSUPPORTED_VERSION for the same record with version 0.
             TV_NIC_PCI_INFO info{};
             info.version = 2;
             Answer a{TarviGetNicPciInfo(handle, &info), ""};
             char b[160];
             // Identity and PCI location only, values that no other row changes. snprintf cuts the
             // text at the size of b and terminates it.
             std::snprintf(b, sizeof b, "%04x:%04x %u:%u.%u %s", info.vendor_id, info.device_id,
                           info.bus, info.device, info.function, info.vendor_name);
             a.text = b;
             return a;
         }},
        {"TarviDoNicIOCTL",
         [](u32 handle) {
             // The request is nested: the command is in drv, the ifreq points at drv, and the call
             // gets the ifreq. Both are locals that outlive the call.
             ethtool_drvinfo drv{};
             drv.cmd = ETHTOOL_GDRVINFO;
             struct ifreq ifr {};
             ifr.ifr_data = reinterpret_cast<char*>(&drv);
             uint32_t error = 0;
             // The interface name in ifr is left blank: the handle chooses the adapter, and the
             // name that stands there afterwards goes into the text.
             Answer a{TarviDoNicIOCTL(handle, SIOCETHTOOL, &ifr, 0, nullptr, nullptr, &error), ""};
             a.text = Text(ifr.ifr_name, IFNAMSIZ) + " " + Text(drv.driver, sizeof drv.driver) +
                      " " + Text(drv.bus_info, sizeof drv.bus_info) + " " +
                      std::to_string(error);
             return a;
         }},
        {"TarviGetIpAddrInfo",
         [](u32 handle) {
             Answer a;
             // Types 0 and 1 put their answers into the text; type 2, the gateway, is asked apart
             // below.
             for (uint32_t type : {0u, 1u}) {
                 char text[64] = {};
                 // Set anew on each round, because the length is passed by address: it tells the
                 // room on the way in and may come back changed.
                 uint32_t length = sizeof text;
                 const u32 status = TarviGetIpAddrInfo(handle, type, text, &length);
                 // The loop goes on after a failure, so the text still has a part for each type
                 // while the status is the first that went wrong.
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
             // The close is called whatever the open answered, but its status counts only if the
             // open succeeded.
             Answer a{TarviInitDiag(handle), ""};
             const u32 closed = TarviUnInitDiag(handle);
             if (a.status == TARVI_OK) a.status = closed;
             return a;
         },
         {TARVI_LOCK_NIC_FAILED}},
        {"TarviEnableDevice off and on",
         [](u32 handle) {
             // Off first, then on, and on is asked even if off failed, so that the row ends by
             // switching the interface on. Between the two calls other rows can meet an interface
             // that is down, which is why they list statuses for it as contended.
             Answer a{TarviEnableDevice(handle, 0), ""};
             const u32 on = TarviEnableDevice(handle, 1);
             if (a.status == TARVI_OK) a.status = on;
             return a;
         },
         {TARVI_REBOOT_REQUIRED}},
        {"the boot-device predicates",
         [](u32 handle) {
             // The functions called below are internal and do not go through an exported entry.
             // This object stands for that entry and lives until the lambda returns, so it covers
             // all four calls.
             const ExportedCall call;
             // The result of the first predicate is the row's status and is compared with `alone`;
             // the other three results go into the text as numbers.
             Answer a{IsBootDev(handle), ""};
             a.text = std::to_string(IsISCSIBootDevNDIS(handle)) + " " +
                      std::to_string(IsISCSIBootDevHBA(handle)) + " " +
                      std::to_string(IsFcoeBootDevHBA(handle));
             return a;
         }},
        {"frame A: a session and a request on the private copy",
         [](u32 handle) {
             // Made before the internal calls of this row, and destroyed last, after the frame and
             // the copy.
             const ExportedCall call;
             // Declared before the frame, which is given its address: locals are destroyed in
             // reverse order, so the copy outlives the frame.
             ADAPTER copy{};
             FrameA frame(&copy);
             Answer a{frame.Lookup(handle), ""};
             // The order is fixed: the lookup comes first, and the session is opened only when it
             // succeeded.
             if (a.status == TARVI_OK) a.status = frame.OpenSession();
             // Without a session no request is sent; the answer is then the failed status with no
             // text.
             if (a.status != TARVI_OK) return a;
             ethtool_drvinfo drv{};
             drv.cmd = ETHTOOL_GDRVINFO;
             // The request is made from the private copy, not from the handle, and then gets drv
             // as its data.
             struct ifreq ifr = AdapterRequest(&copy);
             ifr.ifr_data = reinterpret_cast<char*>(&drv);
             u32 error = 0;
             // The status of the request replaces the one of the session, which is known to be
             // TARVI_OK here. `error` is needed by the call but not part of the answer.
             a.status = DoNicIOCTL(&copy, SIOCETHTOOL, &ifr, &error);
             a.text = Text(drv.driver, sizeof drv.driver);
             return a;
         },
         {TARVI_LOCK_NIC_FAILED}},
        {"TarviGetPhyNic",
         [](u32 handle) {
             TV_ADAPTER_INFO info{};
             // A later row asks for the same record at version 4, so both versions are called
             // while other threads refresh.
             info.version = 11;
             Answer a{TarviGetPhyNic(handle, &info), ""};
             // The long format is bounded by b; the texts are cut by Text first, since %s needs a
             // terminated string.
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
             // This record has a version of its own, not the 11 of TV_ADAPTER_INFO. Its address is
             // kept as six bytes, hence the six %02x below.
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
        {"TarviRetrieveLinkStatusEx",
         [](u32 handle) {
             // Of this record only the handle, the address and the driver's version go into the
             // text. The link itself is left out, since the row that switches the interface off
             // and on would change it.
             TV_LINK_STATUS status{};
             status.version = 3;
             Answer a{TarviRetrieveLinkStatusEx(handle, &status), ""};
             a.text = std::to_string(status.handle) + " " +
                      Text(status.permanent_mac_addr, sizeof status.permanent_mac_addr) + " " +
                      std::to_string(status.driver_major) + "." +
                      std::to_string(status.driver_minor);
             return a;
         },
         // An interface that another row has switched off.
         {TARVI_PHY_READ_FAILED, TARVI_DRIVER_NOT_LOADED}},
        {"TarviRetrieveMultiLinkStatus of one record",
         [](u32 handle) {
             TV_LINK_STATUS status{};
             status.version = 3;
             // In this form the record names its adapter by itself: the call gets an array of
             // pointers and a count, but no handle.
             status.handle = handle;
             TV_LINK_STATUS* records[] = {&status};
             Answer a{TarviRetrieveMultiLinkStatus(records, 1), ""};
             // The call and the record have separate results: the call may succeed while the
             // record holds a failure. The record's is taken only if the call itself succeeded.
             if (a.status == TARVI_OK) a.status = status.status;  // the record's own result
             a.text = std::to_string(status.handle) + " " +
                      Text(status.permanent_mac_addr, sizeof status.permanent_mac_addr);
             return a;
         },
         {TARVI_PHY_READ_FAILED, TARVI_DRIVER_NOT_LOADED}},
        // The family 5 functions: frame A (a session, then the family's refusal) and frame C.
        {"TarviGetFLRCfg and TarviGet83620FwInfo",
         [](u32 handle) {
             // Only the status of TarviGetFLRCfg is compared with `alone`. That of the second call
             // goes into the text, where it has to be the same as in the lone answer.
             uint32_t enabled = 0;
             Answer a{TarviGetFLRCfg(handle, &enabled), ""};
             TV_83620_FW_INFO fw{};
             fw.version = 1;
             const u32 status = TarviGet83620FwInfo(handle, &fw);
             a.text = std::to_string(status);
             return a;
         },
         {TARVI_LOCK_NIC_FAILED}, TARVI_NOT_SUPPORTED_NIC},
        // The family 4 report: frame A, the family's refusal before any session.
        {"TarviGet8364FwInfo",
         [](u32 handle) {
             TV_8364_FW_INFO fw{};
             fw.version = 9;
             // The empty braces after this lambda hold the place of `contended`; without them the
             // status would not reach `alone`, because the rows are filled by position.
             return Answer{TarviGet8364FwInfo(handle, &fw), ""};
         },
         {}, TARVI_NOT_SUPPORTED_NIC},
        {"TarviGetResourceConfig and TarviGetDcbNvramCfg",
         [](u32 handle) {
             // Each of the two records carries its own version, 3 here and 1 for the other.
             TV_RESOURCE_CONFIG resources{};
             resources.version = 3;
             Answer a{TarviGetResourceConfig(handle, &resources), ""};
             TV_DCB_NVRAM_CFG dcb{};
             dcb.version = 1;
             // The second call is made even though the first is expected to be refused, so both
             // refusals are covered by one row.
             a.text = std::to_string(TarviGetDcbNvramCfg(handle, &dcb));
             return a;
         },
         {}, TARVI_NOT_SUPPORTED_NIC},
        // The LLDP and DCBX functions (frame C): the family's refusal, each.
        {"TarviGetLldpParams, TarviGetDcbxParams, TarviGetDcbxCfgParams, TarviSetDcbxCfgParams and "
         "TarviCommitDcbxCfgParams",
         [](u32 handle) {
             // The status of this first call is the row's; the four calls below add theirs to the
             // text.
             TV_LLDP_PARAMS lldp{};
             lldp.version = 2;
             Answer a{TarviGetLldpParams(handle, &lldp), ""};
             TV_DCBX_PARAMS dcbx{};
             dcbx.version = 4;
             // The four functions have one signature, so a loop over their pointers calls them in
             // a fixed order with the same record. The order matters for the text, which lists the
             // statuses without names.
             for (u32 (*f)(uint32_t, TV_DCBX_PARAMS*) :
                  {TarviGetDcbxParams, TarviGetDcbxCfgParams, TarviSetDcbxCfgParams,
                   TarviCommitDcbxCfgParams}) {
                 a.text += std::to_string(f(handle, &dcbx)) + " ";
             }
             return a;
         },
         {}, TARVI_NOT_SUPPORTED_NIC},
        // The other family 5 functions: each refuses a family 2 adapter.
        {"TarviSetFLRCfg and TarviSetResourceConfig",
         [](u32 handle) {
             // Nothing is read first to be given back, unlike in the rows that write NVRAM: this
             // row expects both calls to be refused.
             Answer a{TarviSetFLRCfg(handle, 1), ""};
             TV_RESOURCE_CONFIG resources{};
             resources.version = 3;
             a.text = std::to_string(TarviSetResourceConfig(handle, &resources));
             return a;
         },
         {TARVI_LOCK_NIC_FAILED}, TARVI_NOT_SUPPORTED_NIC},
        {"TarviSetDcbNvramCfg",
         [](u32 handle) {
             // Only the version is set. The rest may be blank, as the expected answer is a refusal
             // and not a write.
             TV_DCB_NVRAM_CFG dcb{};
             dcb.version = 1;
             return Answer{TarviSetDcbNvramCfg(handle, &dcb), ""};
         },
         {}, TARVI_NOT_SUPPORTED_NIC},
        // The FCoE image is asked of an interface that is up, which another row switches.
        {"TarviGetFcoeCfg",
         [](u32 handle) {
             uint8_t image[64] = {};
             // The room on the way in. The call gets the address, so it can answer a length
             // through the same variable.
             uint32_t length = sizeof image;
             return Answer{TarviGetFcoeCfg(handle, image, &length), ""};
         },
         {TARVI_DEVICE_NOT_UP, TARVI_LOCK_NIC_FAILED}, TARVI_NOT_SUPPORTED_NIC},
        {"TarviSetFcoeCfg",
         [](u32 handle) {
             // Zeros will do here, since no adapter of these tests is expected to take the image.
             const uint8_t image[64] = {};
             return Answer{TarviSetFcoeCfg(handle, image, sizeof image), ""};
         },
         {TARVI_DEVICE_NOT_UP, TARVI_LOCK_NIC_FAILED}, TARVI_NOT_SUPPORTED_NIC},
        // Firmware information and raw access. The raw calls hold the adapter's session, which
        // another thread's row may hold or close meanwhile; what they write is what they read.
        {"TarviGetFirmwareInfo and TarviWriteFirmwareInfo",
         [](u32 handle) {
             TV_FW_INFO info;
             // Clears every byte of the record, padding included, because the same record is
             // handed back whole to the writer below.
             std::memset(&info, 0, sizeof info);
             info.version = 11;
             Answer a{TarviGetFirmwareInfo(handle, &info), ""};
             a.text = Text(info.bootcode_version, sizeof info.bootcode_version) + " " +
                      Text(info.bootagent_version, sizeof info.bootagent_version) + " " +
                      std::to_string(info.sw_selfboot) + " " + std::to_string(info.hw_selfboot) +
                      " " + std::to_string(info.nvram[0]) + "," + std::to_string(info.nvram[0x74]);
             // Writes back the record just read. After a failed read this must not run, or a
             // mostly blank record would go to the adapter.
             if (a.status == TARVI_OK) a.status = TarviWriteFirmwareInfo(handle, &info, 1);
             return a;
         },
         {TARVI_LOCK_NIC_FAILED, TARVI_DEVICE_NOT_UP}},
        {"TarviReadFirmware and TarviWriteFirmware",
         [](u32 handle) {
             // The raw calls need a session that is already open; BadCalls expects
             // TARVI_NO_DIAG_SESSION for a read without one.
             Answer a{TarviInitDiag(handle), ""};
             // Nothing was opened, so there is nothing to close on this way out.
             if (a.status != TARVI_OK) return a;
             // 16 bytes for a count of 4, which is 4 bytes for each unit; the rows of BadCalls use
             // 8 bytes for a count of 2.
             uint8_t words[16] = {};
             a.status = TarviReadFirmware(handle, 0x400, words, 4, kGrantCode);
             if (a.status == TARVI_OK) {
                 // Same offset, same count, same bytes, and only after a good read: otherwise the
                 // zeros of the buffer would be written over what is there.
                 a.status = TarviWriteFirmware(handle, 0x400, words, 4, kGrantCode);
             }
             for (uint8_t b : words) a.text += std::to_string(b) + " ";
             // Reached after a failed read or write as well, so that the session opened above is
             // given back. Its status counts only when all before it went well.
             const u32 closed = TarviUnInitDiag(handle);
             if (a.status == TARVI_OK) a.status = closed;
             return a;
         },
         {TARVI_LOCK_NIC_FAILED, TARVI_NO_DIAG_SESSION}},
        {"TarviReadNicMem and TarviWriteNicMem",
         [](u32 handle) {
             Answer a{TarviInitDiag(handle), ""};
             if (a.status != TARVI_OK) return a;
             uint32_t value = 0;
             // The read returns its value through a pointer and the write below takes it as a
             // number; place and grant code are the same in both.
             a.status = TarviReadNicMem(handle, 1, 0x0B50, &value, kGrantCode);
             if (a.status == TARVI_OK) {
                 // Skipped after a failed read, since `value` would then still be the 0 it started
                 // with.
                 a.status = TarviWriteNicMem(handle, 1, 0x0B50, value, kGrantCode);
             }
             a.text = std::to_string(value);
             // As in the row before, the close follows any outcome of the raw calls, but not a
             // failed open.
             const u32 closed = TarviUnInitDiag(handle);
             if (a.status == TARVI_OK) a.status = closed;
             return a;
         },
         {TARVI_LOCK_NIC_FAILED, TARVI_NO_DIAG_SESSION}},
        {"TarviWritePhyFirmware",
         [](u32 handle) {
             Answer a{TarviInitDiag(handle), ""};
             if (a.status != TARVI_OK) return a;
             // Made-up bytes, not an image that was read. They serve only because both adapters
             // are expected to refuse the call.
             const uint8_t image[8] = {1, 2, 3, 4, 5, 6, 7, 8};
             // The refusal expected here is the row's answer, so the status of the close is
             // dropped and cannot hide it.
             a.status = TarviWritePhyFirmware(handle, image, sizeof image, kGrantCode);
             (void)TarviUnInitDiag(handle);
             return a;
         },
         {TARVI_LOCK_NIC_FAILED, TARVI_NO_DIAG_SESSION}, TARVI_NOT_SUPPORTED_NIC},
        {"TarviReadFirmware2 and TarviWriteFirmware2",
         [](u32 handle) {
             uint8_t bytes[8] = {};
             // Both calls are expected to answer TARVI_NOT_SUPPORTED, here as with the null
             // pointers of BadCalls, so the zeros are not meant to reach an adapter.
             Answer a{TarviReadFirmware2(handle, 0, bytes, sizeof bytes, nullptr, 0), ""};
             a.text =
                 std::to_string(TarviWriteFirmware2(handle, 0, bytes, sizeof bytes, nullptr, 0));
             return a;
         },
         {}, TARVI_NOT_SUPPORTED},
        {"TarviGetISCSIRuntimeStatistics and TarviGetOffloadStackInfo",
         [](u32 handle) {
             uint8_t bytes[64] = {};
             // This call takes no handle; only the second one uses the row's adapter.
             Answer a{TarviGetISCSIRuntimeStatistics(bytes, sizeof bytes), ""};
             a.text = std::to_string(TarviGetOffloadStackInfo(handle, 0, bytes));
             return a;
         },
         {}, TARVI_NOT_SUPPORTED},
        // Driver parameters.
        {"TarviGetVtrlNicParamList",
         [](u32 handle) {
             char list[512] = {};
             uint32_t length = sizeof list;
             Answer a{TarviGetVtrlNicParamList(handle, list, &length), ""};
             // The list is read by its length, not as one string, because it contains NUL
             // characters. Each is shown as '|', so that "A", NUL, "B", NUL gives "A|B|". The
             // second bound keeps the loop inside the buffer if the length comes back larger than
             // the room.
             for (uint32_t i = 0; i < length && i < sizeof list; ++i) {
                 a.text += list[i] == '\0' ? '|' : list[i];
             }
             return a;
         },
         {TARVI_DEVICE_NOT_UP}},
        {"TarviGetVtrlNicParamInfo of JumboPacket",
         [](u32 handle) {
             char value[64] = {}, info[1024] = {}, choices[1024] = {};
             // Three buffers, each with a length of its own that starts as the room. All three
             // pairs are given here; BadCalls expects a refusal when the info pair comes without
             // the choices pair.
             uint32_t value_length = sizeof value, info_length = sizeof info,
                      choices_length = sizeof choices;
             Answer a{TarviGetVtrlNicParamInfo(handle, "JumboPacket", value, &value_length, info,
                                               &info_length, choices, &choices_length),
                      ""};
             // The current value is written out in full, while the info and the choices are
             // represented by their lengths.
             a.text = std::string(value) + " " + std::to_string(info_length) + " " +
                      std::to_string(choices_length);
             return a;
         }},
        {"TarviSetVtrlNicParam2 of FlowControl",
         [](u32 handle) { return Answer{TarviSetVtrlNicParam2(handle, "FlowControl", "4"), ""}; }},
        // Statistics: the counters move with the traffic of other rows, only the status counts.
        {"TarviGetVTRLNicStatistics and TarviGetVTRLNicStatisticsEx",
         [](u32 handle) {
             TV_VTRL_STATISTICS stats{};
             // Goes in as 2 and is written out after the call, so the text shows whether it was
             // left alone or changed.
             stats.slots[0] = 2;
             Answer a{TarviGetVTRLNicStatistics(handle, &stats), ""};
             TV_VTRL_STATISTICS_EX ex{};
             ex.version = 2;
             const u32 status = TarviGetVTRLNicStatisticsEx(handle, &ex);
             // The second call is made in any case; its status counts only when the first
             // succeeded.
             if (a.status == TARVI_OK) a.status = status;
             a.text = std::to_string(stats.slots[0]) + " " + std::to_string(ex.version) + " " +
                      std::to_string(ex.valid);
             return a;
         }},
        {"TarviGetNicStatisticsV3 and TarviGetNicStatistics64Ex",
         [](u32 handle) {
             TV_GEN_STATISTICS general{};
             // The two records of this call each need their version. The 64-bit records below are
             // passed blank, without one.
             general.version = 1;
             TV_ETH_STATISTICS ethernet{};
             ethernet.version = 1;
             Answer a{TarviGetNicStatisticsV3(handle, &general, &ethernet), ""};
             TV_GEN_STATISTICS64 general64{};
             TV_ETH_STATISTICS64 ethernet64{};
             const u32 status = TarviGetNicStatistics64Ex(handle, &general64, &ethernet64);
             if (a.status == TARVI_OK) a.status = status;
             // The masks are written out and not the counters, which other rows' traffic moves.
             // The 64-bit call adds only its status.
             a.text = std::to_string(general.mask) + " " + std::to_string(ethernet.mask);
             return a;
         }},
        {"frame L: TarviGetISCSISessionStatistics of no session",
         [](u32) {
             // The count is 0, so the null element is not to be looked at. The same array with a
             // count of 1 is a row of BadCalls and expects TARVI_INVALID_PARAMETER.
             TV_ISCSI_SESSION_STATS* none[1] = {nullptr};
             return Answer{TarviGetISCSISessionStatistics(none, 0), ""};
         }},
        {"TarviGetPhyNic at version 4",
         [](u32 handle) {
             TV_ADAPTER_INFO info{};
             // The same function as in the row with version 11. This row writes out the chip
             // revision and the class of the adapter instead of its PCI identity.
             info.version = 4;
             Answer a{TarviGetPhyNic(handle, &info), ""};
             a.text = Text(info.adapter.title, sizeof info.adapter.title) + " " +
                      Text(info.driver_name, sizeof info.driver_name) + " " +
                      std::to_string(info.chip_rev_id) + " " + std::to_string(info.nic_class);
             return a;
         }},
        // The boot and VPD images. The plain adapter's legacy NVRAM has its boot-agent settings
        // and VPD, no iSCSI or extended VPD image; the management adapter's has an iSCSI image.
        {"TarviGetXBLParams",
         [](u32 handle) {
             TV_XBL_PARAMS xbl{};
             xbl.version = 1;
             // The settings are not put into the text, so only the status is compared.
             return Answer{TarviGetXBLParams(handle, &xbl), ""};
         },
         {TARVI_LOCK_NIC_FAILED, TARVI_DEVICE_NOT_UP}},
        {"TarviGetIscsiCfg",
         [](u32 handle) {
             uint32_t len = 0;
             // A null buffer with a length of 0 asks how long the image is. The length is
             // converted after the call, since a braced list is evaluated from left to right;
             // where there is no image the text is what the call left in it.
             return Answer{TarviGetIscsiCfg(handle, nullptr, &len), std::to_string(len)};
         },
         {TARVI_LOCK_NIC_FAILED, TARVI_DEVICE_NOT_UP}, TARVI_IMAGE_NOT_FOUND, TARVI_OK},
        {"TarviGetExtVPD",
         [](u32 handle) {
             uint32_t len = 0;
             // The same question about a length. No status is given for the management adapter, so
             // both adapters are expected to answer that there is no such image.
             return Answer{TarviGetExtVPD(handle, nullptr, &len), std::to_string(len)};
         },
         {TARVI_LOCK_NIC_FAILED, TARVI_DEVICE_NOT_UP}, TARVI_IMAGE_NOT_FOUND},
        {"TarviReadVPDVal",
         [](u32 handle) {
             uint8_t value[32] = {};
             // The room on the way in; the value after the call is written into the text beside
             // the tag's contents.
             uint32_t len = sizeof value;
             Answer a{TarviReadVPDVal(handle, "PN", value, &len), ""};
             a.text = Text(reinterpret_cast<const char*>(value), sizeof value) + " " +
                      std::to_string(len);
             return a;
         },
         // Its NVRAM read is the exported raw read, which needs the process's session of the
         // adapter: another thread may close that session meanwhile (TARVI_NO_DIAG_SESSION
         // inside, answered as the failed read).
         {TARVI_LOCK_NIC_FAILED, TARVI_DEVICE_NOT_UP, TARVI_NVRAM_CFG_READ_FAILED}},
        // The boot writers write back what the getters gave, so that what other rows read
        // stays as it was.
        {"TarviSetXBLParams with what TarviGetXBLParams gave",
         [](u32 handle) {
             TV_XBL_PARAMS xbl{};
             xbl.version = 1;
             // The status of the read decides whether there is anything to write back.
             const u32 get = TarviGetXBLParams(handle, &xbl);
             // A write that was left out counts as TARVI_OK, so that the read's failure stays the
             // first one and becomes the row's status.
             const u32 set = get == TARVI_OK ? TarviSetXBLParams(handle, &xbl) : TARVI_OK;
             // The contended statuses are named twice: here they let Several drop the text, and in
             // the row they let the test accept the answer.
             return Several({get, set}, {TARVI_LOCK_NIC_FAILED, TARVI_DEVICE_NOT_UP});
         },
         {TARVI_LOCK_NIC_FAILED, TARVI_DEVICE_NOT_UP}},
        {"TarviSetIscsiCfg with what TarviGetIscsiCfg gave",
         [](u32 handle) {
             uint8_t image[1024] = {};
             // 1024 is the room offered. After the read the variable holds the length of the
             // image, and the write uses that length and not the size of the buffer.
             uint32_t len = sizeof image;
             const u32 get = TarviGetIscsiCfg(handle, image, &len);
             // On the plain adapter, which has no iSCSI image, the read is refused and the write
             // is left out: the row's status is then TARVI_IMAGE_NOT_FOUND.
             const u32 set = get == TARVI_OK ? TarviSetIscsiCfg(handle, image, len) : TARVI_OK;
             return Several({get, set}, {TARVI_LOCK_NIC_FAILED, TARVI_DEVICE_NOT_UP});
         },
         {TARVI_LOCK_NIC_FAILED, TARVI_DEVICE_NOT_UP}, TARVI_IMAGE_NOT_FOUND, TARVI_OK},
        // Neither adapter has an extended VPD image: the writer finds none and writes nothing.
        {"TarviSetExtVPD without an image",
         [](u32 handle) {
             // A non-null buffer and a length above 0 get the call past its argument checks, which
             // BadCalls covers, so that it looks for the image.
             const uint8_t image[16] = {1, 2, 3, 4};
             return Answer{TarviSetExtVPD(handle, image, sizeof image), ""};
         },
         {TARVI_LOCK_NIC_FAILED, TARVI_DEVICE_NOT_UP}, TARVI_IMAGE_NOT_FOUND},
        {"TarviGetBIOS and TarviGetSystemASFTables",
         [](u32) {
             // Neither call takes a handle: both ask about the machine, not about an adapter.
             uint8_t bytes[16] = {};
             const u32 bios = TarviGetBIOS(0xF0000, bytes, sizeof bytes);
             TV_SYSTEM_ASF_TABLES rec{};
             // The version of this record lies in its head, as it does in TV_ASF_TABLE.
             rec.head.version = 4;
             // No status counts as contention here, so the text always has both. `bios` was asked
             // before, which keeps the order of the two calls.
             Answer a = Several({bios, TarviGetSystemASFTables(&rec)}, {});
             // Enough room: 8 hexadecimal digits, two spaces and two numbers of at most 10 digits
             // make 30 characters and a terminator. Of the identifier only the first two bytes and
             // the bytes 14 and 15 are shown.
             char uuid[40];
             std::snprintf(uuid, sizeof uuid, "%02x%02x%02x%02x %u %u", rec.uuid[0], rec.uuid[1],
                           rec.uuid[14], rec.uuid[15], rec.head.alert_count, rec.head.device_count);
             a.text += uuid;
             return a;
         }},
        // Partitioning and virtualisation of family 5 chips: a kr3 port gets its session, then
        // the family answer.
        {"TarviGetNicPartCfg",
         [](u32 handle) {
             TV_NIC_PART_CFG part{};
             // Version 5 belongs to this record alone; the next two rows use 3 and 1 for theirs.
             part.version = 5;
             return Answer{TarviGetNicPartCfg(handle, &part), ""};
         },
         {TARVI_LOCK_NIC_FAILED, TARVI_DEVICE_NOT_UP}, TARVI_NOT_SUPPORTED_NIC},
        {"TarviGetNivCfg",
         [](u32 handle) {
             TV_NIV_CFG niv{};
             niv.version = 3;
             // Answers with the status only. The record is expected to stay unused, since the row
             // waits for the family's refusal.
             return Answer{TarviGetNivCfg(handle, &niv), ""};
         },
         {TARVI_LOCK_NIC_FAILED}, TARVI_NOT_SUPPORTED_NIC},
        {"TarviGetNivPortProfile",
         [](u32 handle) {
             // One record for each thread, kept between calls and not on the stack. Threads
             // therefore do not share it, but it is blank only on a thread's first call.
             static thread_local TV_NIV_PORT_PROFILE profile{};
             // Set on every call, because the record may hold what the previous call on this
             // thread left in it.
             profile.version = 1;
             return Answer{TarviGetNivPortProfile(handle, &profile), ""};
         },
         {TARVI_LOCK_NIC_FAILED}, TARVI_NOT_SUPPORTED_NIC},
        // SR-IOV: the lookups in the physical list and the family test of frame C, and the VF
        // value query's own lookup.
        {"TarviGetSRIOVforSF, TarviGetSRIOVSwitchInfo, TarviGetSRIOVSwitchStats, "
         "TarviGetSRIOVVFInfo, TarviGetSRIOVVFStats and TarviGetSRIOVVFVC",
         [](u32 handle) {
             // `value` starts at 7 and is written out at the end, so the text shows whether a
             // refused query touched it.
             uint32_t enable = 0, count = 0, value = 7;
             TV_SRIOV_SWITCH_INFO info{};
             info.version = 1;
             TV_SRIOV_SWITCH_STATS stats{};
             TV_SRIOV_VF_INFO vf{};
             TV_SRIOV_VF_STATS vf_stats{};
             const uint32_t request = 1;
             // Room for one entry, to match the single `vf` whose address is passed with it.
             uint32_t room = 1;
             // This status is the row's; the five calls below appear only in the text.
             Answer a{TarviGetSRIOVforSF(handle, &enable, &count), ""};
             // The braced list is evaluated in full, from left to right, before the first round of
             // the loop. The switch statistics are therefore asked before the VF statistics, which
             // take the same record.
             for (const u32 status :
                  {TarviGetSRIOVSwitchInfo(handle, &info), TarviGetSRIOVSwitchStats(handle, &stats),
                   TarviGetSRIOVVFInfo(handle, &room, &vf),
                   TarviGetSRIOVVFStats(handle, &stats, 1, &vf_stats),
                   TarviGetSRIOVVFVC(handle, &request, &value)}) {
                 a.text += ' ';  // appended apart: GCC 12 at -O3 misreads " " + string
                 a.text += std::to_string(status);
             }
             a.text += ' ';
             // Read after all calls have been made, the query that gets its address among them.
             a.text += std::to_string(value);
             return a;
         },
         {}, TARVI_NOT_SUPPORTED_NIC},
        // Management processor and ASF: frame C (processors, keys) and frame A (the rest). The
        // plain adapter has no management firmware: the calls answer its absence. A row that
        // writes gives back what it read, and a state what it was.
        {"TarviGetMgmtProcessors and TarviGetMgmtOTPKeys",
         [](u32 handle) {
             uint32_t mask = 0, key0 = 0, key1 = 0;
             // The mask is converted after the call has returned, by the order of a braced list.
             Answer a{TarviGetMgmtProcessors(handle, &mask), std::to_string(mask)};
             // Only the status of the key query goes into the text, not the keys themselves.
             a.text += " " + std::to_string(TarviGetMgmtOTPKeys(handle, &key0, &key1));
             return a;
         }},
        {"TarviGetMgmtEnableState",
         [](u32 handle) {
             // Starts at a value that is neither 0 nor 1, so a text of 7 shows that the call did
             // not write a state.
             uint32_t enabled = 7;
             return Answer{TarviGetMgmtEnableState(handle, &enabled), std::to_string(enabled)};
         },
         {TARVI_LOCK_NIC_FAILED, TARVI_DEVICE_NOT_UP}, TARVI_NOT_SUPPORTED_NIC, TARVI_OK},
        {"TarviSetMgmtEnableState with the state it has",
         [](u32 handle) {
             uint32_t enabled = 0;
             const u32 get = TarviGetMgmtEnableState(handle, &enabled);
             // Sets the state just read, so the management firmware is left as it was for the
             // other rows. Without a state from the adapter nothing is set.
             const u32 set = get == TARVI_OK ? TarviSetMgmtEnableState(handle, enabled) : TARVI_OK;
             Answer a = Several({get, set}, {TARVI_LOCK_NIC_FAILED, TARVI_DEVICE_NOT_UP});
             // Several leaves the text empty only for contention, as these two statuses otherwise
             // always write something. The state is added in the other case alone, so a contended
             // answer stays a bare status.
             if (!a.text.empty()) a.text += std::to_string(enabled);
             return a;
         },
         {TARVI_LOCK_NIC_FAILED, TARVI_DEVICE_NOT_UP}, TARVI_NOT_SUPPORTED_NIC, TARVI_OK},
        {"TarviGetASFTable",
         [](u32 handle) {
             TV_ASF_TABLE table;
             // Clears the whole table, padding too, before the version is set; the order of these
             // two lines matters.
             std::memset(&table, 0, sizeof table);
             table.head.version = 8;
             // The table is not written out: the row compares the status alone,
             // TARVI_ASF_NOT_CAPABLE on the plain adapter and TARVI_OK on the other.
             return Answer{TarviGetASFTable(handle, &table), ""};
         },
         {TARVI_LOCK_NIC_FAILED, TARVI_DEVICE_NOT_UP}, TARVI_ASF_NOT_CAPABLE, TARVI_OK},
        {"TarviSetASFTable with what TarviGetASFTable gave",
         [](u32 handle) {
             TV_ASF_TABLE table;
             std::memset(&table, 0, sizeof table);
             table.head.version = 8;
             const u32 get = TarviGetASFTable(handle, &table);
             // The table goes back exactly as it was read, with the version in its head. After a
             // failed read it would be blank, so the write is left out.
             const u32 set = get == TARVI_OK ? TarviSetASFTable(handle, &table) : TARVI_OK;
             Answer a = Several({get, set}, {TARVI_LOCK_NIC_FAILED, TARVI_DEVICE_NOT_UP});
             // Of the flags only the lowest bit is shown, and nothing is added to the empty text
             // of a contended answer.
             if (!a.text.empty()) a.text += std::to_string(table.head.enable_flags & 1);
             return a;
         },
         {TARVI_LOCK_NIC_FAILED, TARVI_DEVICE_NOT_UP}, TARVI_ASF_NOT_CAPABLE, TARVI_OK},
        {"the management image lengths, images and shared memory",
         [](u32 handle) {
             // Shared by the three length queries, each of which may write over the one before. It
             // is not part of the answer.
             uint32_t length = 0;
             uint8_t bytes[16] = {};
             uint8_t config[64] = {};  // room for the whole configuration image
             Answer a;
             // All seven calls are made before the loop looks at the first status, so a refusal of
             // one does not spare the others.
             for (const u32 status :
                  {TarviGetMgmtDataLength(handle, &length),
                   TarviGetMgmtConfigLength(handle, &length),
                   TarviGetMgmtWebDataLength(handle, &length),
                   TarviGetMgmtData(handle, 0, bytes, sizeof bytes),
                   TarviGetMgmtConfig(handle, config, sizeof config),
                   TarviGetMgmtWebData(handle, 0, bytes, sizeof bytes),
                   TarviGetMgmtSharedMem(handle, 0, bytes, sizeof bytes)}) {
                 // No text here: the row answers the first failure, and a later one is not
                 // visible.
                 if (a.status == TARVI_OK) a.status = status;
             }
             return a;
         },
         {TARVI_LOCK_NIC_FAILED, TARVI_DEVICE_NOT_UP}, TARVI_NOT_SUPPORTED_NIC, TARVI_OK},
        {"TarviSetMgmtData and TarviSetMgmtWebData with what the getters gave",
         [](u32 handle) {
             // A list that grows, because the number of calls is not fixed: each of the two images
             // gives two statuses, or three when it is written back, so 4 to 6 in all.
             std::vector<u32> statuses;
             std::string lengths;
             // The same steps for two images, first the management data and then the web data;
             // `web` chooses the functions.
             for (bool web : {false, true}) {
                 uint32_t length = 0;
                 u32 status = web ? TarviGetMgmtWebDataLength(handle, &length)
                                  : TarviGetMgmtDataLength(handle, &length);
                 statuses.push_back(status);
                 uint8_t data[16] = {};
                 // The smaller of the image's length and the room. An image of 64 bytes is read
                 // and written back for its first 16; one of length 0 gives n = 0.
                 const uint32_t n = length < sizeof data ? length : sizeof data;
                 // Called with n = 0 as well, so that the getter's answer for an empty image is
                 // among the statuses.
                 status = web ? TarviGetMgmtWebData(handle, 0, data, n)
                              : TarviGetMgmtData(handle, 0, data, n);
                 statuses.push_back(status);
                 // Writes only after a good read and only if there are bytes, at the same offset 0
                 // and with the same n.
                 if (status == TARVI_OK && n != 0) {
                     statuses.push_back(web ? TarviSetMgmtWebData(handle, 0, data, n)
                                            : TarviSetMgmtData(handle, 0, data, n));
                 }
                 lengths += std::to_string(length) + " ";
             }
             Answer a;
             // The rule of Several, written out because an initializer_list cannot be made from a
             // vector filled at run time: a contended status anywhere wins and drops the text,
             // else the first failure counts.
             for (u32 status : statuses) {
                 if (status == TARVI_LOCK_NIC_FAILED || status == TARVI_DEVICE_NOT_UP) {
                     return Answer{status, ""};
                 }
                 if (a.status == TARVI_OK) a.status = status;
                 a.text += std::to_string(status) + " ";
             }
             // The lengths come after the statuses, in the order data, then web data.
             a.text += lengths;
             return a;
         },
         {TARVI_LOCK_NIC_FAILED, TARVI_DEVICE_NOT_UP}, TARVI_NOT_SUPPORTED_NIC, TARVI_OK},
        {"TarviSetMgmtConfig with what TarviGetMgmtConfig gave",
         [](u32 handle) {
             uint32_t length = 0;
             const u32 get_length = TarviGetMgmtConfigLength(handle, &length);
             // At least 4 bytes, so that data() is not null when the length is 0. BadCalls shows
             // the difference: a null configuration of length 0 is refused, a non-null one of
             // length 0 answers TARVI_OK.
             std::vector<uint8_t> config(length != 0 ? length : 4);
             // Each step runs only after the one before succeeded; a step left out counts as
             // TARVI_OK, so the first real failure is the one that Several finds.
             const u32 get = get_length == TARVI_OK
                                 ? TarviGetMgmtConfig(handle, config.data(), length)
                                 : TARVI_OK;
             const u32 set = get_length == TARVI_OK && get == TARVI_OK
                                 ? TarviSetMgmtConfig(handle, config.data(), length)
                                 : TARVI_OK;
             Answer a = Several({get_length, get, set}, {TARVI_LOCK_NIC_FAILED, TARVI_DEVICE_NOT_UP});
             // The length is added only to an answer that was not contended; there it shows that
             // the configuration kept its size.
             if (!a.text.empty()) a.text += std::to_string(length);
             return a;
         },
         {TARVI_LOCK_NIC_FAILED, TARVI_DEVICE_NOT_UP}, TARVI_NOT_SUPPORTED_NIC, TARVI_OK},
        {"TarviCreateMgmtData and TarviCreateMgmtWebData",
         [](u32 handle) {
             // Kept in a variable of its own, so the data image is asked for before the web image.
             // The row is not called on the management adapter and so leaves the status for it
             // unset.
             const u32 data = TarviCreateMgmtData(handle, 64);
             return Several({data, TarviCreateMgmtWebData(handle, 128)},
                            {TARVI_LOCK_NIC_FAILED, TARVI_DEVICE_NOT_UP});
         },
         {TARVI_LOCK_NIC_FAILED, TARVI_DEVICE_NOT_UP}, TARVI_NOT_SUPPORTED_NIC, {},
         /*moves_images=*/true},
        // An event of a code the firmware only records (1 would shut it down, 2 reset it, under
        // the other rows). Events of other threads may keep its event word busy meanwhile.
        {"TarviAssertMgmtEvent",
         [](u32 handle) {
             // Two words, passed as a length of 8 bytes: the call takes the size in bytes.
             const uint32_t message[2] = {1, 2};
             return Answer{TarviAssertMgmtEvent(handle, 0x10, 2, 3, message, sizeof message), ""};
         },
         {TARVI_LOCK_NIC_FAILED, TARVI_APE_TIMEOUT, TARVI_DEVICE_NOT_UP}, TARVI_NOT_SUPPORTED_NIC,
         TARVI_OK},
        {"a diagnostic test in a session of its own",
         [](u32 handle) {
             Answer a{TarviInitDiag(handle), ""};
             if (a.status == TARVI_OK) {
                 // Tested only inside a session that this row has opened itself.
                 a.status = TarviTestInterruptEx(handle);
                 // Closes after a failed test too; the status of the test is then kept and that of
                 // the close is not.
                 const u32 closed = TarviUnInitDiag(handle);
                 if (a.status == TARVI_OK) a.status = closed;
             }
             return a;
         },
         // Sessions are the process's: another thread may close this one before the test, or
         // while its request is under way.
         {TARVI_LOCK_NIC_FAILED, TARVI_NO_DIAG_SESSION, TARVI_INTERRUPT_TEST_FAILED}},
        {"TarviIsInitialized, TarviGetVersion and GetTarviParameter",
         [](u32) {
             // The parameter's text is the library's: read while this call holds the registry.
             const ExportedCall call;
             // Zeroed, so that the text is fixed even if the version call left one of them alone.
             uint32_t major = 0, minor = 0, build = 0;
             TarviGetVersion(&major, &minor, &build);
             // May be NULL, which the text shows as "-". The pointer is used before `call` goes:
             // the returned Answer, with its own copy of the text, is complete before the locals
             // are destroyed.
             const char* value = GetTarviParameter("key");
             return Answer{TarviIsInitialized(),
                           std::to_string(major) + "." + std::to_string(minor) + "." +
                               std::to_string(build) + " " + (value != nullptr ? value : "-")};
         }},
        // The host's iSCSI iface files: the handle-based forms are not offered; the record
        // forms take the host's record, which no refresh may free, so they have no row here.
        {"TarviGetISCSIConfig2, TarviSetISCSIConfig2 and the run-time address query",
         [](u32 handle) {
             // One record serves every call of the row: for the first two as configuration, for
             // the last also as the output buffer.
             TV_ISCSI_CONFIG2 records[1] = {};
             uint32_t count = 1;
             // The only status that is compared with `alone`; the other three answers are in the
             // text.
             Answer a{TarviGetISCSIConfig2(handle, records, &count), ""};
             a.text = std::to_string(TarviSetISCSIConfig2(handle, records, 1)) + " " +
                      std::to_string(TarviGetISCSIRuntimeIPCount(records, 1)) + " " +
                      std::to_string(TarviGetISCSIRuntimeIP(records, 1, records, sizeof records)) +
                      " " + std::to_string(count) + " " + std::to_string(records[0].valid);
             return a;
         },
         {}, TARVI_NOT_SUPPORTED},
    };
    return rows;
}

// A call with a null pointer, a zero length or an unknown handle, with what it answers before
// the library is initialised and after (when the handle kKnown names an adapter and kUnknown
// none). A function without a status answers 0 when it did what its comment promises for the
// argument (nothing, or a NULL).
constexpr u32 kKnown = 1;
// Has to stay a handle that no machine of the tests gives out, or the rows of an unknown handle
// would answer as for a known one.
constexpr u32 kUnknown = 77;

// The two expected answers together tell the order of a function's checks. TARVI_INVALID_PARAMETER
// in both means that the argument is checked before the library's state;
// TARVI_TARVI_NOT_INITIALIZED before and TARVI_INVALID_PARAMETER after means the reverse.
struct BadCall {
    const char* what;
    // Returns the status, or 0xDEADu when something besides the status went wrong, such as a write
    // into a buffer of length 0. No row lists that value as expected, so it fails the comparison.
    std::function<u32()> call;
    u32 before;
    u32 after;
};

// The call with the adapter kKnown's diagnostic session held (when it can be opened).
inline u32 WithSession(const std::function<u32()>& call) {
    // Before initialisation the open fails, `held` is false and the call still runs, so it can
    // answer for itself that the library is not initialised.
    const bool held = TarviInitDiag(kKnown) == TARVI_OK;
    const u32 status = call();
    // Closes only what this function opened; after a failed open there is no session of its own to
    // end.
    if (held) (void)TarviUnInitDiag(kKnown);
    return status;
}

// The call on a record of the host's own (a blank one), for the functions that take a record.
inline u32 OnBlankRecord(const std::function<u32(ADAPTER*)>& call) {
    // The record lives only for the call: it is freed before the status is returned, so a call
    // must not keep the pointer.
    ADAPTER* a = AllocateAdapter();
    const u32 status = call(a);
    FreeAdapter(a);
    return status;
}

inline const std::vector<BadCall>& BadCalls() {
    // Built on the first use, like the rows of SoundCalls. Where two functions share a row they
    // must agree, or the row answers a status that is not expected.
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
             // A version that is not 0, so the unknown handle is what the call has to refuse.
             info.version = 1;
             return TarviGetNicPciInfo(kUnknown, &info);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        {"TarviGetNicPciInfo(known, version 0)",
         [] {
             // The version stays 0 while the handle is known: after initialisation the record
             // itself is the reason for the refusal.
             TV_NIC_PCI_INFO info{};
             return TarviGetNicPciInfo(kKnown, &info);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_UNSUPPORTED_VERSION},
        {"TarviDoNicIOCTL(known, block NULL)",
         [] {
             // Supplied, so that the missing block is the only null pointer that the call has to
             // refuse.
             uint32_t error = 0;
             return TarviDoNicIOCTL(kKnown, SIOCETHTOOL, nullptr, 0, nullptr, nullptr, &error);
         },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviDoNicIOCTL(known, error NULL)",
         [] {
             // The counterpart of the row above: here the block is there and only the place for
             // the error is missing.
             struct ifreq ifr {};
             return TarviDoNicIOCTL(kKnown, SIOCGIFFLAGS, &ifr, 0, nullptr, nullptr, nullptr);
         },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviDoNicIOCTL(unknown)",
         [] {
             struct ifreq ifr {};
             // All pointers are sound here, which leaves the handle as the reason. With a null
             // pointer the call would answer TARVI_INVALID_PARAMETER, as the two rows above show.
             uint32_t error = 0;
             return TarviDoNicIOCTL(kUnknown, SIOCGIFFLAGS, &ifr, 0, nullptr, nullptr, &error);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        {"TarviGetServiceName(known, NULL, 16)",
         [] { return TarviGetServiceName(kKnown, nullptr, 16); }, TARVI_TARVI_NOT_INITIALIZED,
         TARVI_INVALID_PARAMETER},
        {"TarviGetServiceName(known, buffer, 0)",
         [] {
             // Filled with a mark, so that any write shows: with no room at all, not even a
             // terminator may be stored.
             char buffer[4] = {'x', 'x', 'x', 'x'};
             const u32 status = TarviGetServiceName(kKnown, buffer, 0);
             // The mark is checked before and after initialisation alike, so a write on either
             // path turns the answer into 0xDEADu.
             return buffer[0] == 'x' ? status : 0xDEADu;  // a length of 0 has no room at all
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_BUFSHORT},
        {"TarviGetServiceName(handle 0)",
         [] {
             // Not initialised, and the row does not read it: only the status is of interest. A
             // handle of 0 is refused like any unknown one.
             char buffer[16];
             return TarviGetServiceName(0, buffer, sizeof buffer);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        {"TarviGetHandleByServiceName(NULL, handle)",
         [] {
             // A sound place for the answer, so the missing name is the only thing wrong.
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
             // The buffer is sound but its size is unknown without the length, so the call must
             // refuse it.
             char buffer[32];
             return TarviGetIpAddrInfo(kKnown, 0, buffer, nullptr);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_PARAMETER},
        {"TarviGetIpAddrInfo(known, 0, NULL, length)",
         [] {
             // Starts at 0, so that the answer cannot be right by chance.
             uint32_t length = 0;
             // A null buffer is not an error here but a question about the size needed, so
             // TARVI_OK is expected after initialisation.
             const u32 status = TarviGetIpAddrInfo(kKnown, 0, nullptr, &length);
             // The size answered must be 256. It is looked at only after TARVI_OK: before
             // initialisation the call fails and the length does not matter.
             return status == TARVI_OK && length != 256 ? 0xDEADu : status;
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_OK},
        {"TarviGetIpAddrInfo(known, 0, buffer, length 0)",
         [] {
             char buffer[4] = {'x', 'x', 'x', 'x'};
             // The same length of 0 as in the row above, but with a buffer: this is no question
             // about the size but a buffer too short, hence TARVI_BUFSHORT.
             uint32_t length = 0;
             const u32 status = TarviGetIpAddrInfo(kKnown, 0, buffer, &length);
             // As with the service name, the first byte must still hold its mark when there was no
             // room.
             return buffer[0] == 'x' ? status : 0xDEADu;
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_BUFSHORT},
        {"TarviGetIpAddrInfo(known, type 7)",
         [] {
             char buffer[32];
             uint32_t length = sizeof buffer;
             // The sound rows use the types 0, 1 and 2. Handle, buffer and length are good here,
             // so the type is what is refused.
             return TarviGetIpAddrInfo(kKnown, 7, buffer, &length);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_PARAMETER},
        {"TarviGetIpAddrInfo(unknown)",
         [] {
             char buffer[32];
             uint32_t length = sizeof buffer;
             // Type 0 and a full-size buffer, so nothing but the handle can be the reason.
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
             // The version that the sound row uses, which leaves the handle as the only wrong
             // argument.
             info.version = 11;
             return TarviGetPhyNic(kUnknown, &info);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        {"TarviGetPhyNic(known, version 0)",
         [] {
             // A known handle with version 0: the refusal is expected to name the version, not a
             // bad parameter.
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
             // The same version as in the sound row of this function, so that the record is
             // acceptable and the handle is not.
             info.version = 13;
             return TarviGetVTRLNicInfoEx(kUnknown, &info);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        {"TarviGet83620FwInfo(known, NULL)", [] { return TarviGet83620FwInfo(kKnown, nullptr); },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_NOT_SUPPORTED_NIC},
        {"TarviGet83620FwInfo(unknown)",
         [] {
             // The lookup comes before the family's refusal: an unknown handle is named as such,
             // while the known one of the row above gets TARVI_NOT_SUPPORTED_NIC even with a null
             // record.
             TV_83620_FW_INFO info{};
             info.version = 1;
             return TarviGet83620FwInfo(kUnknown, &info);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        {"TarviGet8364FwInfo(known, NULL)", [] { return TarviGet8364FwInfo(kKnown, nullptr); },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_NOT_SUPPORTED_NIC},
        {"TarviGet8364FwInfo(unknown)",
         [] {
             // The same order as for TarviGet83620FwInfo: the handle is looked up before the
             // family is tested.
             TV_8364_FW_INFO info{};
             info.version = 1;
             return TarviGet8364FwInfo(kUnknown, &info);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        {"TarviGetFcoeCfg(known, buffer, NULL)",
         [] {
             // The length is checked before the library's state, so the answer is the same in both
             // columns.
             uint8_t buffer[8];
             return TarviGetFcoeCfg(kKnown, buffer, nullptr);
         },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviGetFcoeCfg(known, NULL, length 0)",
         [] {
             // A null image with a length of 0 passes the argument check, unlike the missing
             // length above, so the call gets as far as the family's refusal.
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
             // A record with a good version gets past the checks of the pointer, so that the
             // handle is reached.
             TV_DCB_NVRAM_CFG config{};
             config.version = 1;
             return TarviSetDcbNvramCfg(kUnknown, &config);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        {"TarviSetDcbNvramCfg(known, NULL)", [] { return TarviSetDcbNvramCfg(kKnown, nullptr); },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        // Firmware information and raw access; the raw calls with the adapter's session held,
        // which cannot be opened before initialisation.
        {"TarviGetFirmwareInfo(known, NULL)", [] { return TarviGetFirmwareInfo(kKnown, nullptr); },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviWriteFirmwareInfo(known, NULL, 1)",
         [] { return TarviWriteFirmwareInfo(kKnown, nullptr, 1); }, TARVI_INVALID_PARAMETER,
         TARVI_INVALID_PARAMETER},
        {"TarviReadFirmware(known) without a session",
         [] {
             // The arguments are sound and the grant code is right: what is missing is the
             // session, which the rows below open through WithSession.
             uint8_t buffer[8];
             return TarviReadFirmware(kKnown, 0, buffer, 2, kGrantCode);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_NO_DIAG_SESSION},
        {"TarviReadFirmware(known, NULL, 2)",
         [] {
             // The session is held, so that its absence cannot be the reason; the null buffer is.
             return WithSession(
                 [] { return TarviReadFirmware(kKnown, 0, nullptr, 2, kGrantCode); });
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_PARAMETER},
        {"TarviReadFirmware(known, code NULL)",
         [] {
             // With session and buffer in order, only the grant code is missing. Each of the four
             // raw calls tested this way has its own status for it, and this is the one for
             // reading.
             return WithSession([] {
                 uint8_t buffer[8];
                 return TarviReadFirmware(kKnown, 0, buffer, 2, nullptr);
             });
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_NO_READ_PRIVILEGE},
        {"TarviWriteFirmware(known, NULL, 2)",
         [] {
             // The counterpart of the null read. Nothing can be written, since there are no bytes
             // to take.
             return WithSession(
                 [] { return TarviWriteFirmware(kKnown, 0x400, nullptr, 2, kGrantCode); });
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_PARAMETER},
        {"TarviWriteFirmware(known, code NULL)",
         [] {
             // The buffer is sound here, so a failing check of the code would let zeros through to
             // the adapter; the answer is the status for writing.
             return WithSession([] {
                 const uint8_t buffer[8] = {};
                 return TarviWriteFirmware(kKnown, 0x400, buffer, 2, nullptr);
             });
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_NO_WRITE_PRIVILEGE},
        {"TarviReadNicMem(known, value NULL)",
         [] {
             // Needs a valid code as well as the session, so that the null place for the value is
             // the one thing wrong.
             return WithSession(
                 [] { return TarviReadNicMem(kKnown, 0, 0x6804, nullptr, kGrantCode); });
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_PARAMETER},
        {"TarviReadNicMem(known, code NULL)",
         [] {
             // The place for the value is given and the code is not: the status for reading
             // memory, not the one for reading firmware.
             return WithSession([] {
                 uint32_t value = 0;
                 return TarviReadNicMem(kKnown, 0, 0x6804, &value, nullptr);
             });
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_NO_MEM_READ_PRIVILEGE},
        {"TarviWriteNicMem(known, code NULL)",
         [] { return WithSession([] { return TarviWriteNicMem(kKnown, 0, 0x6838, 1, nullptr); }); },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_NO_MEM_WRITE_PRIVILEGE},
        // Family 2 is refused before the image and the code are looked at.
        {"TarviWritePhyFirmware(known, NULL, 8)",
         [] {
             // Two things could be refused here, the image and, in the next row, the code. Both
             // rows expect the family's refusal, which shows that it comes first.
             return WithSession(
                 [] { return TarviWritePhyFirmware(kKnown, nullptr, 8, kGrantCode); });
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_NOT_SUPPORTED_NIC},
        {"TarviWritePhyFirmware(known, code NULL)",
         [] {
             // The image is sound in this row, and the answer is still the same as with a null
             // one.
             return WithSession([] {
                 const uint8_t image[8] = {};
                 return TarviWritePhyFirmware(kKnown, image, sizeof image, nullptr);
             });
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_NOT_SUPPORTED_NIC},
        {"TarviReadFirmware2 and TarviWriteFirmware2 with NULL pointers",
         [] {
             // Both functions are expected to answer the same, so one row holds them.
             const u32 read = TarviReadFirmware2(kKnown, 0, nullptr, 8, nullptr, 0);
             const u32 write = TarviWriteFirmware2(kKnown, 0, nullptr, 8, nullptr, 0);
             // A difference between the two gives 0xDEADu, even if one of them answered as
             // expected.
             return read == write ? read : 0xDEADu;
         },
         TARVI_NOT_SUPPORTED, TARVI_NOT_SUPPORTED},
        {"TarviGetISCSIRuntimeStatistics(NULL, 0) and TarviGetOffloadStackInfo(known, 0, NULL)",
         [] {
             // The first of these takes no handle, the second the known one; neither is expected
             // to look at its null pointer.
             const u32 runtime = TarviGetISCSIRuntimeStatistics(nullptr, 0);
             const u32 stack = TarviGetOffloadStackInfo(kKnown, 0, nullptr);
             return runtime == stack ? runtime : 0xDEADu;
         },
         TARVI_NOT_SUPPORTED, TARVI_NOT_SUPPORTED},
        // Driver parameters.
        {"TarviGetVtrlNicParamList(known, list, NULL)",
         [] {
             // A buffer without a length: the call cannot know the room, and it is refused after
             // the check of the library's state.
             char list[64];
             return TarviGetVtrlNicParamList(kKnown, list, nullptr);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_PARAMETER},
        {"TarviGetVtrlNicParamInfo(known, key NULL)",
         [] {
             char value[16];
             // The value pair is complete, and the optional info and choices are left out, so only
             // the key is missing.
             uint32_t length = sizeof value;
             return TarviGetVtrlNicParamInfo(kKnown, nullptr, value, &length, nullptr, nullptr,
                                             nullptr, nullptr);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_PARAMETER},
        {"TarviGetVtrlNicParamInfo(known, key, curValLen NULL)",
         [] {
             // The value buffer is given without its length; the key is the one the sound row
             // uses.
             char value[16];
             return TarviGetVtrlNicParamInfo(kKnown, "JumboPacket", value, nullptr, nullptr,
                                             nullptr, nullptr, nullptr);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_PARAMETER},
        {"TarviGetVtrlNicParamInfo(known, infoLen without choicesLen)",
         [] {
             // The value and the info each have a buffer and a length. The refusal comes from the
             // missing choices: the info and the choices have to be asked for together.
             char value[16], info[64];
             uint32_t length = sizeof value, info_length = sizeof info;
             return TarviGetVtrlNicParamInfo(kKnown, "JumboPacket", value, &length, info,
                                             &info_length, nullptr, nullptr);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_PARAMETER},
        {"TarviSetVtrlNicParam2(known, key NULL)",
         [] { return TarviSetVtrlNicParam2(kKnown, nullptr, "4"); }, TARVI_TARVI_NOT_INITIALIZED,
         TARVI_INVALID_PARAMETER},
        // Statistics and link status: a NULL record, array or element.
        {"TarviGetVTRLNicStatistics(known, NULL)",
         [] { return TarviGetVTRLNicStatistics(kKnown, nullptr); }, TARVI_INVALID_PARAMETER,
         TARVI_INVALID_PARAMETER},
        {"TarviGetVTRLNicStatisticsEx(known, NULL)",
         [] { return TarviGetVTRLNicStatisticsEx(kKnown, nullptr); }, TARVI_INVALID_PARAMETER,
         TARVI_INVALID_PARAMETER},
        {"TarviGetNicStatisticsV3(known, NULL, ethernet) and (known, general, NULL)",
         [] {
             // Both records get their version, so that in each of the two calls the null pointer
             // is the only fault.
             TV_GEN_STATISTICS general{};
             general.version = 1;
             TV_ETH_STATISTICS ethernet{};
             ethernet.version = 1;
             const u32 first = TarviGetNicStatisticsV3(kKnown, nullptr, &ethernet);
             const u32 second = TarviGetNicStatisticsV3(kKnown, &general, nullptr);
             // One status stands for both calls. It is returned only if a missing general record
             // and a missing ethernet record are refused alike.
             return first == second ? first : 0xDEADu;
         },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviGetNicStatistics64Ex(known, NULL, ethernet) and (known, general, NULL)",
         [] {
             // No version is set, as in the sound row: these 64-bit records are passed blank.
             TV_GEN_STATISTICS64 general{};
             TV_ETH_STATISTICS64 ethernet{};
             const u32 first = TarviGetNicStatistics64Ex(kKnown, nullptr, &ethernet);
             const u32 second = TarviGetNicStatistics64Ex(kKnown, &general, nullptr);
             // As in the row above, two different refusals would show as 0xDEADu.
             return first == second ? first : 0xDEADu;
         },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviRetrieveLinkStatusEx(known, NULL)",
         [] { return TarviRetrieveLinkStatusEx(kKnown, nullptr); }, TARVI_INVALID_PARAMETER,
         TARVI_INVALID_PARAMETER},
        {"TarviRetrieveMultiLinkStatus(NULL, 1)",
         [] { return TarviRetrieveMultiLinkStatus(nullptr, 1); }, TARVI_TARVI_NOT_INITIALIZED,
         TARVI_INVALID_PARAMETER},
        {"TarviRetrieveMultiLinkStatus({record, NULL}, 2)",
         [] {
             // A complete first record, one that the call could fill if it worked through the
             // array in order.
             TV_LINK_STATUS status{};
             status.version = 3;
             status.handle = kKnown;
             TV_LINK_STATUS* records[] = {&status, nullptr};
             const u32 answer = TarviRetrieveMultiLinkStatus(records, 2);
             // The good record must still be blank: the array is to be checked as a whole before
             // any element is filled, so that a refused call leaves no half-done work.
             return status.status == 0 && status.link_speed_kbps == 0 ? answer : 0xDEADu;
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_PARAMETER},
        {"TarviGetISCSISessionStatistics(NULL, 1)",
         [] { return TarviGetISCSISessionStatistics(nullptr, 1); }, TARVI_TARVI_NOT_INITIALIZED,
         TARVI_INVALID_PARAMETER},
        {"TarviGetISCSISessionStatistics({NULL}, 1)",
         [] {
             // The array exists but its element is null. A count of 1 makes the element matter;
             // the sound row passes the same array with a count of 0.
             TV_ISCSI_SESSION_STATS* records[] = {nullptr};
             return TarviGetISCSISessionStatistics(records, 1);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_PARAMETER},
        // Management processor and ASF: a pointer is checked after the handle's lookup, except by
        // TarviGetMgmtProcessors and TarviGetMgmtEnableState, which check it first.
        {"TarviGetASFTable(known, NULL)", [] { return TarviGetASFTable(kKnown, nullptr); },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_PARAMETER},
        {"TarviSetASFTable(known, NULL)", [] { return TarviSetASFTable(kKnown, nullptr); },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_PARAMETER},
        {"TarviGetMgmtProcessors(known, NULL)",
         [] { return TarviGetMgmtProcessors(kKnown, nullptr); },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviGetMgmtEnableState(known, NULL)",
         [] { return TarviGetMgmtEnableState(kKnown, nullptr); },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviAssertMgmtEvent(known, message NULL, 4)",
         [] { return TarviAssertMgmtEvent(kKnown, 1, 0, 0, nullptr, 4); },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_PARAMETER},
        {"TarviGetMgmtOTPKeys(known, NULL, key1) and (known, key0, NULL)",
         [] {
             // The same variable serves in both calls, once as each key, since neither call is
             // expected to write it.
             uint32_t key = 0;
             const u32 first = TarviGetMgmtOTPKeys(kKnown, nullptr, &key);
             const u32 second = TarviGetMgmtOTPKeys(kKnown, &key, nullptr);
             // Either missing key must be refused in the same way, or the row does not match.
             return first == second ? first : 0xDEADu;
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_PARAMETER},
        {"TarviGetMgmtDataLength(known, NULL)",
         [] { return TarviGetMgmtDataLength(kKnown, nullptr); },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_PARAMETER},
        {"TarviGetMgmtData(known, 0, NULL, 4)",
         [] { return TarviGetMgmtData(kKnown, 0, nullptr, 4); },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_PARAMETER},
        {"TarviSetMgmtData(known, 0, NULL, 4)",
         [] { return TarviSetMgmtData(kKnown, 0, nullptr, 4); },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_PARAMETER},
        {"TarviGetMgmtConfigLength(known, NULL)",
         [] { return TarviGetMgmtConfigLength(kKnown, nullptr); },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_PARAMETER},
        {"TarviGetMgmtConfig(known, NULL, 4)",
         [] { return TarviGetMgmtConfig(kKnown, nullptr, 4); },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_PARAMETER},
        {"TarviSetMgmtConfig(known, NULL, 4)",
         [] { return TarviSetMgmtConfig(kKnown, nullptr, 4); },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_PARAMETER},
        {"TarviGetMgmtSharedMem(known, 0, NULL, 4)",
         [] { return TarviGetMgmtSharedMem(kKnown, 0, nullptr, 4); },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_PARAMETER},
        {"TarviGetMgmtWebDataLength(known, NULL)",
         [] { return TarviGetMgmtWebDataLength(kKnown, nullptr); },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_PARAMETER},
        {"TarviGetMgmtWebData(known, 0, NULL, 4)",
         [] { return TarviGetMgmtWebData(kKnown, 0, nullptr, 4); },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_PARAMETER},
        {"TarviSetMgmtWebData(known, 0, NULL, 4)",
         [] { return TarviSetMgmtWebData(kKnown, 0, nullptr, 4); },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_PARAMETER},
        {"TarviGetASFTable(unknown)",
         [] {
             // Version in the head as in the sound row, so that only the handle is wrong.
             TV_ASF_TABLE table{};
             table.head.version = 8;
             return TarviGetASFTable(kUnknown, &table);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        {"TarviGetMgmtProcessors(unknown)",
         [] {
             // This function checks its pointer first, so a real mask is needed to get as far as
             // the handle.
             uint32_t mask = 0;
             return TarviGetMgmtProcessors(kUnknown, &mask);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        {"TarviSetMgmtEnableState(unknown, 1)", [] { return TarviSetMgmtEnableState(kUnknown, 1); },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        // No message with a length of 0 is sound: the plain adapter then refuses the event.
        {"TarviAssertMgmtEvent(known, NULL, 0)",
         [] { return TarviAssertMgmtEvent(kKnown, 0x10, 0, 0, nullptr, 0); },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_NOT_SUPPORTED_NIC},
        {"TarviGetMgmtOTPKeys(unknown, NULL, NULL)",
         [] { return TarviGetMgmtOTPKeys(kUnknown, nullptr, nullptr); },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        // A null configuration is refused before a length of 0 is answered as nothing to write.
        {"TarviSetMgmtConfig(known, NULL, 0)", [] { return TarviSetMgmtConfig(kKnown, nullptr, 0); },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_PARAMETER},
        {"TarviSetMgmtConfig(known, data, 0)",
         [] {
             // Any non-null address will do, since a length of 0 means that no byte is read from
             // it. The row above passes the same length with a null pointer and is refused.
             const uint8_t data[4] = {};
             return TarviSetMgmtConfig(kKnown, data, 0);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_OK},
        {"TarviCreateMgmtData(unknown, 4) and TarviCreateMgmtWebData(unknown, 4)",
         [] {
             // The two creators are asked in turn and have to agree; with an unknown handle
             // neither has an adapter to change.
             const u32 data = TarviCreateMgmtData(kUnknown, 4);
             const u32 web = TarviCreateMgmtWebData(kUnknown, 4);
             return data == web ? data : 0xDEADu;
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        {"TarviGetLldpParams(known, NULL)", [] { return TarviGetLldpParams(kKnown, nullptr); },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviGetLldpParams(unknown)",
         [] {
             TV_LLDP_PARAMS params{};
             // The version of the sound row: the record is fine and the handle is not.
             params.version = 2;
             return TarviGetLldpParams(kUnknown, &params);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        {"TarviGetDcbxParams(known, NULL)", [] { return TarviGetDcbxParams(kKnown, nullptr); },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviGetDcbxParams(known, version 0)",
         [] {
             // The version stays 0, but the expected answer is the family's refusal and not
             // TARVI_UNSUPPORTED_VERSION: for this function the family is tested before the
             // version.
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
             // A version is set although the handle is expected to be refused first, so the row
             // does not depend on which of the two is checked earlier.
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
             // A handle of 0 gets the same answer as an unknown one, here as for TarviInitDiag.
             return TarviCommitDcbxCfgParams(0, &params);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        {"TarviRefreshData()", [] { return TarviRefreshData(); }, TARVI_TARVI_NOT_INITIALIZED,
         TARVI_OK},
        {"TarviIsInitialized()", [] { return TarviIsInitialized(); }, TARVI_TARVI_NOT_INITIALIZED,
         TARVI_OK},
        {"TarviGetVersion(NULL, NULL, NULL)",
         [] {
             // The function has no status, so returning from it is the whole test: three null
             // places must simply be skipped.
             TarviGetVersion(nullptr, nullptr, nullptr);
             return 0u;
         },
         0, 0},
        {"GetTarviParameter(NULL) and (\"\")",
         [] {
             // Both calls must answer NULL, before as after initialisation. && skips the second
             // when the first already failed, and the row is 0xDEADu either way.
             return GetTarviParameter(nullptr) == nullptr && GetTarviParameter("") == nullptr
                        ? 0u
                        : 0xDEADu;
         },
         0, 0},
        {"FindAdapterByService(NULL, NULL, NULL) and (name, NULL, room)",
         [] {
             // Room for a record, needed by the second search. It is freed again whatever the
             // searches answered.
             ADAPTER* room = AllocateAdapter();
             // The first search has no name, the second a name but no list to search; both must
             // find nothing.
             const bool none = FindAdapterByService(nullptr, nullptr, nullptr) == nullptr &&
                               FindAdapterByService("eth0", nullptr, room) == nullptr;
             (void)FreeAdapter(room);
             return none ? 0u : 0xDEADu;
         },
         0, 0},
        {"IsDHCP(NULL)", [] { return static_cast<u32>(IsDHCP(nullptr)); }, 0, 0},
        {"LogMsg(level, NULL) and (level, \"\")",
         [] {
             // A null format has to be ignored and not passed on to the formatting. As with the
             // version call, the row passes by returning.
             LogMsg(TARVI_LOG_INFO, nullptr);
             LogMsg(TARVI_LOG_INFO, "%s", "");
             return 0u;
         },
         0, 0},
        {"TarviGetBIOS(address, NULL, 16)", [] { return TarviGetBIOS(0xE0000, nullptr, 16); },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviGetSystemASFTables(NULL)", [] { return TarviGetSystemASFTables(nullptr); },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_PARAMETER},
        {"TarviGetNicPartCfg(known, NULL)", [] { return TarviGetNicPartCfg(kKnown, nullptr); },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviSetNicPartCfg(known, NULL)", [] { return TarviSetNicPartCfg(kKnown, nullptr); },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviGetNivCfg(known, NULL)", [] { return TarviGetNivCfg(kKnown, nullptr); },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviSetNivCfg(known, NULL)", [] { return TarviSetNivCfg(kKnown, nullptr); },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviGetNivPortProfile(known, NULL)", [] { return TarviGetNivPortProfile(kKnown, nullptr); },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviSetNicPartCfg(unknown)",
         [] {
             TV_NIC_PART_CFG c{};
             // The version that the sound row of the getter uses. The setter has no row in
             // SoundCalls, so here it is seen only with arguments that it refuses.
             c.version = 5;
             return TarviSetNicPartCfg(kUnknown, &c);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        {"TarviSetNivCfg(unknown)",
         [] {
             TV_NIV_CFG c{};
             // As above: the getter's version, with the handle as the one thing wrong.
             c.version = 3;
             return TarviSetNivCfg(kUnknown, &c);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        {"TarviGetSRIOVforSF(known, NULL, count)",
         [] {
             // The count has a place and the enable flag has none; the next row turns this round,
             // so each pointer is checked on its own.
             uint32_t n = 0;
             return TarviGetSRIOVforSF(kKnown, nullptr, &n);
         },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviGetSRIOVforSF(known, enable, NULL)",
         [] {
             // Now the flag has its place and the count is missing.
             uint32_t e = 0;
             return TarviGetSRIOVforSF(kKnown, &e, nullptr);
         },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviSetSRIOVforSF(unknown, 1, 8)", [] { return TarviSetSRIOVforSF(kUnknown, 1, 8); },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        {"TarviGetSRIOVSwitchInfo(known, NULL)",
         [] { return TarviGetSRIOVSwitchInfo(kKnown, nullptr); }, TARVI_INVALID_PARAMETER,
         TARVI_INVALID_PARAMETER},
        {"TarviGetSRIOVSwitchStats(known, NULL)",
         [] { return TarviGetSRIOVSwitchStats(kKnown, nullptr); }, TARVI_INVALID_PARAMETER,
         TARVI_INVALID_PARAMETER},
        {"TarviGetSRIOVVFInfo(known, NULL, entries)",
         [] {
             // An entry to fill but no count that says how many there are: the room is unknown.
             TV_SRIOV_VF_INFO v{};
             return TarviGetSRIOVVFInfo(kKnown, nullptr, &v);
         },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviGetSRIOVVFInfo(known, count 4, NULL)",
         [] {
             // The count promises room for 4 entries while the array is null.
             uint32_t n = 4;
             return TarviGetSRIOVVFInfo(kKnown, &n, nullptr);
         },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviGetSRIOVVFStats(known, NULL, 1, entries)",
         [] {
             // The entries are sound and the switch statistics are missing; the row below passes
             // the reverse.
             TV_SRIOV_VF_STATS v{};
             return TarviGetSRIOVVFStats(kKnown, nullptr, 1, &v);
         },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviGetSRIOVVFStats(known, stats, 1, NULL)",
         [] {
             // A count of 1 means that an entry would have to be written, so the null array is
             // refused.
             TV_SRIOV_SWITCH_STATS s{};
             return TarviGetSRIOVVFStats(kKnown, &s, 1, nullptr);
         },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviGetSRIOVVFVC(known, NULL, value)",
         [] {
             // There is a place for the value but no request that says which one is wanted.
             uint32_t v = 0;
             return TarviGetSRIOVVFVC(kKnown, nullptr, &v);
         },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviGetSRIOVVFVC(unknown, request 9, value)",
         [] {
             // The sound row asks with request 1. Whatever a request of 9 would answer, the handle
             // is expected to be refused before it.
             const uint32_t r = 9;
             uint32_t v = 0;
             return TarviGetSRIOVVFVC(kUnknown, &r, &v);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        {"TarviGetXBLParams(known, NULL)", [] { return TarviGetXBLParams(kKnown, nullptr); },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviSetXBLParams(known, NULL)", [] { return TarviSetXBLParams(kKnown, nullptr); },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviGetXBLParams(unknown)",
         [] {
             TV_XBL_PARAMS p{};
             // With the version set, the record would pass and the handle is the reason for the
             // refusal.
             p.version = 1;
             return TarviGetXBLParams(kUnknown, &p);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        {"TarviSetXBLParams(unknown)",
         [] {
             // A blank record but for its version. With an unknown handle there is no adapter
             // whose settings it could replace.
             TV_XBL_PARAMS p{};
             p.version = 1;
             return TarviSetXBLParams(kUnknown, &p);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        {"TarviGetIscsiCfg(known, NULL, NULL)", [] { return TarviGetIscsiCfg(kKnown, nullptr, nullptr); },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviSetIscsiCfg(known, NULL, 4)", [] { return TarviSetIscsiCfg(kKnown, nullptr, 4); },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviGetIscsiCfg(unknown)",
         [] {
             // The form that asks for the length, null buffer and length 0, is sound in itself, as
             // the row of SoundCalls shows; the handle is what fails.
             uint32_t len = 0;
             return TarviGetIscsiCfg(kUnknown, nullptr, &len);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        {"TarviSetIscsiCfg(unknown)",
         [] {
             // Four real bytes with their length, so that the arguments pass and the handle is
             // looked up.
             const uint8_t b[4] = {};
             return TarviSetIscsiCfg(kUnknown, b, sizeof b);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        {"TarviGetExtVPD(known, NULL, NULL)", [] { return TarviGetExtVPD(kKnown, nullptr, nullptr); },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviSetExtVPD(known, NULL, 4)", [] { return TarviSetExtVPD(kKnown, nullptr, 4); },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviSetExtVPD(known, buffer, 0)",
         [] {
             // A buffer is given, yet a length of 0 is refused, and before the library's state is
             // checked. This differs from TarviSetMgmtConfig, which answers TARVI_OK for no bytes.
             const uint8_t b[4] = {};
             return TarviSetExtVPD(kKnown, b, 0);
         },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviGetExtVPD(unknown)",
         [] {
             // Asks for the length as the sound row does, with a handle that names no adapter.
             uint32_t len = 0;
             return TarviGetExtVPD(kUnknown, nullptr, &len);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        {"TarviSetExtVPD(unknown)",
         [] {
             const uint8_t b[4] = {};
             // The length is above 0 on purpose of the check: with 0 the call would be refused for
             // that, as two rows above.
             return TarviSetExtVPD(kUnknown, b, sizeof b);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        {"TarviReadVPDVal(known, NULL, value, length)",
         [] {
             // Value and length are sound; without a tag there is nothing to look for.
             uint8_t v[8];
             uint32_t len = sizeof v;
             return TarviReadVPDVal(kKnown, nullptr, v, &len);
         },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviReadVPDVal(known, tag, value, NULL)",
         [] {
             // The tag of the sound row, but no length: the room in the buffer is not known.
             uint8_t v[8];
             return TarviReadVPDVal(kKnown, "PN", v, nullptr);
         },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"TarviReadVPDVal(unknown)",
         [] {
             uint8_t v[8];
             // All three pointers are good, so the call gets past its argument checks to the
             // library's state and then the handle.
             uint32_t len = sizeof v;
             return TarviReadVPDVal(kUnknown, "PN", v, &len);
         },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        // The diagnostics: frame B wants a session before it looks at the arguments.
        {"TarviSuspendDriverEx(unknown)", [] { return TarviSuspendDriverEx(kUnknown); },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        {"TarviResumeDriverEx(known, no session)", [] { return TarviResumeDriverEx(kKnown); },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_NO_DIAG_SESSION},
        {"TarviTestControlRegistersEx(unknown)",
         [] { return TarviTestControlRegistersEx(kUnknown); }, TARVI_TARVI_NOT_INITIALIZED,
         TARVI_INVALID_HANDLE},
        {"TarviTestMIIRegistersEx(known, no session)",
         [] { return TarviTestMIIRegistersEx(kKnown); }, TARVI_TARVI_NOT_INITIALIZED,
         TARVI_NO_DIAG_SESSION},
        {"TarviTestInternalMemoryEx(handle 0)", [] { return TarviTestInternalMemoryEx(0); },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        {"TarviTestExternalMemoryEx(known, size past the address space)",
         [] { return TarviTestExternalMemoryEx(kKnown, 0xFFFFFFFFu); },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_NO_DIAG_SESSION},
        {"TarviTestInterruptEx(unknown)", [] { return TarviTestInterruptEx(kUnknown); },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        {"TarviTestLoopBackEx(known, type 7)", [] { return TarviTestLoopBackEx(kKnown, 7); },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_NO_DIAG_SESSION},
        {"TarviTestLoopBackEx(known, type 7) in a session",
         [] { return WithSession([] { return TarviTestLoopBackEx(kKnown, 7); }); },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_PARAMETER},
        {"TarviTestCPUEx(unknown)", [] { return TarviTestCPUEx(kUnknown); },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        {"TarviTestLEDsEx(unknown, 0)", [] { return TarviTestLEDsEx(kUnknown, 0); },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        {"TarviTestEEPROMEx(known, no session)", [] { return TarviTestEEPROMEx(kKnown); },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_NO_DIAG_SESSION},
        {"TarviTestASF(unknown)", [] { return TarviTestASF(kUnknown); },
         TARVI_TARVI_NOT_INITIALIZED, TARVI_INVALID_HANDLE},
        {"TarviUninitialize() more often than initialised",
         [] {
             // Once initialised, this first call may take the library down. The rows after this
             // one expect the same answer in both columns, so they hold in either state; a row
             // whose columns differ belongs before it.
             const u32 first = TarviUninitialize();
             const u32 second = TarviUninitialize();
             // The second call has nothing left to undo and must still answer TARVI_OK. A failure
             // of the first is reported in its place.
             return first == TARVI_OK ? second : first;
         },
         TARVI_OK, TARVI_OK},
        // The host's iSCSI iface files. The machine of these tests is neither Red Hat nor SuSE:
        // a call past its argument checks answers that the environment is not ready.
        {"GetISCSIConfig2(NULL, NULL, count)",
         [] {
             // Count is sound, record and array are missing. The refusal is the same before
             // initialisation, since these forms work on the host's record and not on a handle.
             uint32_t count = 0;
             return GetISCSIConfig2(nullptr, nullptr, &count);
         },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"GetISCSIConfig2(record, records, NULL)",
         [] {
             // The array is left as it is, since the call is refused for the missing count before
             // a record would be read or filled.
             TV_ISCSI_CONFIG2 r[1];
             return OnBlankRecord([&](ADAPTER* a) { return GetISCSIConfig2(a, r, nullptr); });
         },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"GetISCSIConfig2(record, NULL, count)",
         [] {
             uint32_t count = 0;
             // A null array with a count of 0 is accepted as an argument, so the call goes on and
             // fails on the environment instead. The row above, with the array but no count, does
             // not get that far.
             return OnBlankRecord([&](ADAPTER* a) { return GetISCSIConfig2(a, nullptr, &count); });
         },
         TARVI_ISCSI_ENV_NOT_READY, TARVI_ISCSI_ENV_NOT_READY},
        {"SetISCSIConfig2(NULL, NULL, 0)", [] { return SetISCSIConfig2(nullptr, nullptr, 0); },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"SetISCSIConfig2(record, NULL, 3)",
         [] { return OnBlankRecord([](ADAPTER* a) { return SetISCSIConfig2(a, nullptr, 3); }); },
         TARVI_INVALID_PARAMETER, TARVI_INVALID_PARAMETER},
        {"SetISCSIConfig2(record, NULL, 0)",
         [] { return OnBlankRecord([](ADAPTER* a) { return SetISCSIConfig2(a, nullptr, 0); }); },
         TARVI_ISCSI_ENV_NOT_READY, TARVI_ISCSI_ENV_NOT_READY},
        {"TarviGetISCSIConfig2(unknown, NULL, NULL) and TarviSetISCSIConfig2(unknown, NULL, 9)",
         [] {
             // Everything is wrong at once, an unknown handle and null pointers, and still
             // TARVI_NOT_SUPPORTED is expected: the arguments of these forms are not to be looked
             // at.
             const u32 get = TarviGetISCSIConfig2(kUnknown, nullptr, nullptr);
             // The setter is called only if the getter answered as expected; any other answer of
             // the getter is returned and fails the row.
             return get != TARVI_NOT_SUPPORTED ? get : TarviSetISCSIConfig2(kUnknown, nullptr, 9);
         },
         TARVI_NOT_SUPPORTED, TARVI_NOT_SUPPORTED},
        {"TarviGetISCSIRuntimeIPCount(NULL, 0) and TarviGetISCSIRuntimeIP(NULL, 0, NULL, 0)",
         [] {
             // Chained like the row above: the second query is reached only when the first
             // answered TARVI_NOT_SUPPORTED, so the expected status means that both did.
             const u32 count = TarviGetISCSIRuntimeIPCount(nullptr, 0);
             return count != TARVI_NOT_SUPPORTED ? count
                                                 : TarviGetISCSIRuntimeIP(nullptr, 0, nullptr, 0);
         },
         TARVI_NOT_SUPPORTED, TARVI_NOT_SUPPORTED},
    };
    return rows;
}

}  // namespace support
