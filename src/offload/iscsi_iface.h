// The host's iSCSI initiator interfaces of an adapter's offload function: one "iface" file per
// interface in the directory the environment probe found, read as key/value text and changed
// only through "iscsiadm -m iface", which runs without a shell with its errors joined to its
// output. The library keeps no copy of a file and takes no lock.
#pragma once

#include <string_view>

#include "frame/adapter.h"
#include "tarvi.h"

// The offload transport whose iface files belong to the library.
inline constexpr const char* kIscsiTransport = "vfx2i";

// The iface files of the adapter's transport and iSCSI MAC into records (room *count on entry;
// *count the records filled on return, or with records NULL the files of the directory).
// 0, 3 (more files match than the room: *count the number matching), 6 without the
// environment, 8 when the directory cannot be listed.
[[nodiscard]] u32 GetIscsiConfig(const ADAPTER* adapter, TV_ISCSI_CONFIG2* records, u32* count);
// Runs each record's operation (4 delete, 3 create, 2 update; another nothing) and clears its
// word "done"; a record that fails is only logged. 0, or 6 without the environment.
[[nodiscard]] u32 SetIscsiConfig(const ADAPTER* adapter, TV_ISCSI_CONFIG2* records, u32 count);

// The iscsiadm steps: 0 on success, else 1 or a code of ClassifyIscsiadmError. A name that may
// not be put on a command line runs nothing and answers 1.
[[nodiscard]] int CreateIFaceFile(const char* name, const TV_ISCSI_CONFIG2* record,
                                  const char* mac_text);
[[nodiscard]] int UpdateIFaceFile(const char* name, const TV_ISCSI_CONFIG2* record);
[[nodiscard]] int DeleteIFaceFile(const char* name);
[[nodiscard]] int IScsiAdmUpdateIpAddr(const char* name, const char* address, int prefix);

// What a failed iscsiadm run said: 2 a session holds the iface, 3 (forced 0) or 2 (forced 1) a
// change made while sessions use it, 1 anything else.
int ClassifyIscsiadmError(std::string_view output, int forced);

// The VLAN id and iface number (0xFFFFFFFF when unset or not a number) and the initiator name
// (empty when unset) of an iface file into the record. A path above 254 characters is refused,
// never cut: the fields are then unset.
void GetIfaceVLANInfo(const char* name, TV_ISCSI_CONFIG2* record);
void GetInitiatorName(const char* name, TV_ISCSI_CONFIG2* record);

// Whether a caller's name may go into an iscsiadm command or a path: letters, digits, '.', '-',
// '_' and ':', not beginning with '-', not "." or "..".
bool IsSafeIfaceName(std::string_view name);

// Mask helpers. The prefix length of a contiguous IPv4 or IPv6 mask text or IPv4 mask (network
// order): 1 with *prefix, or 0 with *prefix 0 for anything else.
int SubnetMaskStrToPrefixlen(const char* text, int* prefix);
int IP4SubnetMaskToPrefixlen(const u8 (&mask)[4], int* prefix);
// The IPv4 mask of a prefix length (above 32 counts as 32) into mask, network order.
void PrefixlenToIP4SubnetMask(u32 prefix, u8 (&mask)[4]);

// The number in base 0 of an iface value; 0xFFFFFFFF when empty, "<empty>", out of range or
// followed by other characters.
u32 IfaceNumber(std::string_view value);

// How an "iface.ipaddress" value reads into a record's address fields. prefix is the length
// after a "/" (or from the mask key), -1 unknown.
struct IfaceAddress {
    u32 mode = 3;    // 1 DHCP, 2 static, 3 none
    u32 family = 0;  // 1 IPv4, 0 IPv6
    u8 bytes[16] = {};
};
// The address part of a value (cut at its first '/') into out, and the prefix text after the
// '/' (at most 19 characters) into prefix_text.
void SplitIfaceAddress(std::string_view value, std::string_view& address,
                       std::string_view& prefix_text);
IfaceAddress ParseIfaceAddress(std::string_view address);

// Helpers of a session listing ("iscsiadm -m session"): the next line of a text (up to a CR or
// LF; the line ends after it are skipped), false when none is left.
bool GetOneLine(std::string_view& cursor, std::string_view& line);
// The number of run-time session addresses: the query is not offered.
u32 GetISCSIRuntimeIPCount(const ADAPTER* adapter);
// The session ids of the library's transport in a listing into ids (room entries); *count the
// number found. 0, 3 when they exceed the room, 5 for a missing text or count.
u32 GetActiveSessionIDS(const char* text, u64* ids, u32 room, u32* count);
