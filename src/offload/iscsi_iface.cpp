// The host's iSCSI iface files of an adapter: read as key/value text, changed through
// "iscsiadm -m iface" commands run without a shell.
#include "offload/iscsi_iface.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frame/hostcmd.h"
#include "frame/list.h"
#include "frame/text.h"
#include "frame/util.h"
#include "offload/iscsi_env.h"

namespace {

// Turns iface files into TV_ISCSI_CONFIG2 records and turns records back into iscsiadm runs.
// Reading lists the directory from s_PlatformInfo, keeps the files whose transport and hardware
// address match the adapter, and parses their keys into records. Writing goes through small
// command builders and Run, and a failed run's output is sorted into a code by
// ClassifyIscsiadmError. Both directions refuse to work until s_initISISCEvn is set, so
// InitISCSIEnv has to come first. The text helpers at the end also pull session ids out of a
// session listing.
constexpr u32 kNone = 0xFFFFFFFF;
constexpr u32 kOutputRoom = 1024;
constexpr size_t kValueRoom = 256;
constexpr size_t kMaxPath = 254;
constexpr size_t kPrefixChars = 19;
constexpr size_t kAddressChars = 100;
constexpr u32 kOpUpdate = 2;
constexpr u32 kOpCreate = 3;
constexpr u32 kOpDelete = 4;
constexpr u32 kModeDhcp = 1;
constexpr u32 kModeStatic = 2;
constexpr u32 kModeNone = 3;
constexpr u32 kFamilyV4 = 1;
// IPv6 is the zero value, so a cleared record reads as IPv6 until its family is set.
constexpr u32 kFamilyV6 = 0;

// One iscsiadm run: its argument vector and the text its log lines show.
struct IfaceCommand {
    // Each element reaches the program as one argument, so a value with blanks in it needs no
    // quoting. The redirection in the shown text is for the reader and is not among the arguments.
    std::vector<std::string> args;
    std::string shown;
};

// Leaves the redirection off the shown text, because SetKey and ClearKey still have to append
// their key and value in front of it.
IfaceCommand Base(const char* name, const char* op) {
    IfaceCommand c;
    c.args = {"iscsiadm", "-m", "iface", "-I", name, "-o", op};
    c.shown = std::string("iscsiadm -m iface -I ") + name + " -o " + op;
    return c;
}

IfaceCommand Plain(const char* name, const char* op) {
    IfaceCommand c = Base(name, op);
    c.shown += " 2>&1";
    return c;
}

IfaceCommand SetKey(const char* name, const char* key, const std::string& value) {
    IfaceCommand c = Base(name, "update");
    c.args.insert(c.args.end(), {"-n", key, "-v", value});
    c.shown += std::string(" -n ") + key + " -v " + value + " 2>&1";
    return c;
}

IfaceCommand ClearKey(const char* name, const char* key) {
    IfaceCommand c = Base(name, "update");
    // The empty value is an argument of its own: no shell removes the quotes here.
    c.args.insert(c.args.end(), {"-n", key, "-v", ""});
    c.shown += std::string(" -n ") + key + " -v \"\" 2>&1";
    return c;
}

// Runs the command with its errors in out (terminated); true when it ran and did not answer
// with an iscsiadm complaint.
bool Run(const IfaceCommand& c, char (&out)[kOutputRoom]) {
    // Clearing the buffer and offering one byte less than its size keeps a zero at the end, which
    // the string_view below relies on to find its length.
    std::memset(out, 0, sizeof out);
    std::vector<const char*> argv;
    // The pointers borrow from c.args, so the command must stay alive and unchanged until the
    // program has run. The null after them ends the vector.
    for (const std::string& a : c.args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    if (ExecProgramStr(argv.data(), c.shown.c_str(), out, kOutputRoom - 1, true) != 0) {
        return false;
    }
    const std::string_view text(out);
    // The length is tested first, so short or empty output counts as success. Upper and lower case
    // are treated alike.
    return !(text.size() >= 9 && EqualsIgnoringCase(text.substr(0, 9), "iscsiadm:"));
}

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

const char* Dir() { return s_PlatformInfo.iface_dir; }

// "%s/%s" of the iface directory and a name; false when there is no directory or the path
// would exceed 254 characters.
bool IfacePath(const char* name, std::string& path) {
    // With no directory or no name the path stays as it was; when it is too long it is still
    // filled in, so a caller's log line can show it.
    if (Dir() == nullptr || name == nullptr) return false;
    path = std::string(Dir()) + "/" + name;
    return path.size() <= kMaxPath;
}

// An iface file can hold the literal text <empty> for a key without a value, so that text and a
// blank value mean the same here.
bool IsUnset(std::string_view value) { return value.empty() || value == "<empty>"; }

// The mask walk: whole bytes of ones, at most one partial byte, zeros after.
int MaskPrefix(const u8* bytes, size_t n, int* prefix) {
    int length = 0;
    bool ended = false;
    for (size_t i = 0; i < n; ++i) {
        const u8 b = bytes[i];
        if (ended) {
            if (b != 0) {
                *prefix = 0;
                return 0;
            }
            continue;
        }
        if (b == 0xFF) {
            length += 8;
            continue;
        }
        int ones = 0;
        while (ones < 8 && (b & (0x80 >> ones)) != 0) ++ones;
        // Rebuilds the byte from its count of leading ones and compares. 0xF0 has four and 0xFF00
        // >> 4 ends in 0xF0, so it passes; 0xF5 also has four but differs from 0xF0 and is
        // refused.
        if (static_cast<u8>(0xFF00 >> ones) != b) {
            *prefix = 0;
            return 0;
        }
        length += ones;
        ended = true;
    }
    *prefix = length;
    return 1;
}

// The names of a record that go into commands: the iface name, and the initiator name when set.
bool RecordNamesSafe(const char* name, const TV_ISCSI_CONFIG2* record, const char* fn) {
    const std::string_view initiator = FieldText(record->initiator_name);
    // An empty initiator name is acceptable because UpdateIFaceFile then builds no command for it.
    if (IsSafeIfaceName(name) && (initiator.empty() || IsSafeIfaceName(initiator))) return true;
    LogMsg(TARVI_LOG_DEBUG, "%s() refused the names of iface [%.255s]\n", fn, name);
    return false;
}

// The static address of a record as text with the prefix length it is set with.
bool StaticAddress(const TV_ISCSI_CONFIG2* record, std::string& text, int& prefix) {
    char buf[kAddressChars + 1] = {};
    prefix = 0;
    // Any family other than kFamilyV4 is handled as IPv6. The prefix stays 0 when the tools lack
    // the prefix form or the IPv4 mask has a hole, and IScsiAdmUpdateIpAddr then writes the bare
    // address.
    if (record->family == kFamilyV4) {
        if (inet_ntop(AF_INET, record->ipv4_addr, buf, sizeof buf) == nullptr) return false;
        if (s_PlatformInfo.ipaddr_with_prefix != 0) {
            (void)IP4SubnetMaskToPrefixlen(record->ipv4_mask, &prefix);
        }
    } else {
        if (inet_ntop(AF_INET6, record->ipv6_addr, buf, sizeof buf) == nullptr) return false;
        // FillRecord stores an unknown IPv6 prefix as 0xFFFFFFFF; the cast makes that -1 again,
        // which is not above zero and so adds no prefix to the address.
        if (s_PlatformInfo.ipaddr_with_prefix != 0) prefix = static_cast<int>(record->ipv6_prefix);
    }
    text = buf;
    return true;
}

// DHCP is stored in the iface file as the family's all-zero address, and ParseIfaceAddress maps
// the same two texts back to the DHCP mode.
const char* DhcpAddress(const TV_ISCSI_CONFIG2* record) {
    return record->family == kFamilyV4 ? "0.0.0.0" : "::";
}

// The address step of a create or an update (modes 1 and 2); 0 or the address update's code.
int SetRecordAddress(const char* name, const TV_ISCSI_CONFIG2* record, const char* dhcp_fail,
                     const char* static_fail) {
    if (record->ip_mode == kModeDhcp) {
        const int rc = IScsiAdmUpdateIpAddr(name, DhcpAddress(record), 0);
        if (rc != 0) LogMsg(TARVI_LOG_DEBUG, "%s", dhcp_fail);
        return rc;
    }
    if (record->ip_mode == kModeStatic) {
        std::string text;
        int prefix = 0;
        if (!StaticAddress(record, text, prefix) || text.empty()) return 0;
        const int rc = IScsiAdmUpdateIpAddr(name, text.c_str(), prefix);
        if (rc != 0) LogMsg(TARVI_LOG_DEBUG, "%s", static_fail);
        return rc;
    }
    return 0;
}

void MacText(const ADAPTER* adapter, char (&text)[18]) {
    // The hardware address starts two bytes into the field. Six pairs of digits, five colons and
    // the terminator fill the 18 characters exactly.
    const u8* m = adapter->iscsi_mac_addr + 2;
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4],
                  m[5]);
}

// The iface directory's listing; freed with the owner.
class IfaceFiles {
public:
    // Freeing here covers the early returns of GetIscsiConfig. Names taken from the nodes belong
    // to the list and must not be used after this object is gone.
    ~IfaceFiles() {
        if (list_ != nullptr) (void)FreeDirList(list_);
    }
    int List(const char* dir) { return EnumerateDirectories_type(dir, ENTRY_FILE, &list_); }
    LIST* get() { return list_; }

private:
    LIST* list_ = nullptr;
};

int ReadValue(const std::string& path, const char* key, char (&value)[kValueRoom]) {
    // Callers reuse one buffer for several keys, so it is cleared to keep the last key's value
    // from showing through when a read fails. A result of 1 means the key was found.
    std::memset(value, 0, sizeof value);
    return read_key_value(path.c_str(), key, value, sizeof value, '=');
}

// One matching iface file as a record; the environment gives which keys it carries.
void FillRecord(const char* name, const std::string& path, std::string_view value,
                const PLATFORM_INFO& env, TV_ISCSI_CONFIG2& rec) {
    // The defaults describe an iface without an address, and they are what remains when the
    // address is empty or cannot be parsed.
    rec = {};
    rec.valid = 1;
    rec.ip_mode = kModeNone;
    rec.family = kFamilyV6;
    rec.vlan_id = kNone;
    rec.iface_num = kNone;
    // SetIscsiConfig acts on 2, 3 and 4, so a record that is read and handed back with this value
    // runs no command.
    rec.operation = 1;
    CopyText(rec.iface_name, name);

    std::string_view address;
    std::string_view prefix_text;
    SplitIfaceAddress(value, address, prefix_text);
    // Leaving here also skips the VLAN and initiator keys, so such a record keeps kNone in both
    // number fields.
    if (address.empty()) return;

    const IfaceAddress parsed = ParseIfaceAddress(address);
    if (parsed.mode == kModeDhcp) {
        rec.ip_mode = kModeDhcp;
        rec.family = parsed.family;
    } else if (parsed.mode == kModeStatic) {
        // Stays -1 while no prefix length is known, which keeps that case apart from a real length
        // of 0.
        int prefix = -1;
        // A prefix written after the slash wins over the subnet mask key. Once such text is
        // present the mask is not consulted, even if the text turns out not to be a number.
        if (env.ipaddr_with_prefix != 0 && !prefix_text.empty()) {
            u32 p = 0;
            std::string_view t = prefix_text;
            // The whole text has to be the number, so 24 is taken while 24x leaves the prefix
            // unknown. The limit of 128 is the IPv6 one; PrefixlenToIP4SubnetMask cuts larger
            // values to 32 for IPv4.
            if (ScanNumber(t, p) && t.empty() && p <= 128) prefix = static_cast<int>(p);
        } else if (env.iface_ext_keys != 0) {
            char mask[kValueRoom];
            int p = 0;
            if (ReadValue(path, "iface.subnet_mask", mask) == 1 &&
                SubnetMaskStrToPrefixlen(mask, &p) == 1) {
                prefix = p;
            }
        }
        rec.ip_mode = kModeStatic;
        rec.family = parsed.family;
        if (parsed.family == kFamilyV4) {
            std::memcpy(rec.ipv4_addr, parsed.bytes, 4);
            rec.reserved2 = kNone;
            if (prefix < 0) {
                // Without a known prefix the address stands alone, as 255.255.255.255.
                std::memset(rec.ipv4_mask, 0xFF, sizeof rec.ipv4_mask);
            } else {
                PrefixlenToIP4SubnetMask(static_cast<u32>(prefix), rec.ipv4_mask);
            }
        } else {
            std::memcpy(rec.ipv6_addr, parsed.bytes, 16);
            rec.ipv6_prefix = static_cast<u32>(prefix);
        }
    }
    if (env.iface_ext_keys != 0) {
        GetIfaceVLANInfo(name, &rec);
        GetInitiatorName(name, &rec);
    }
}

}  // namespace

bool IsSafeIfaceName(std::string_view name) {
    if (name.empty() || name.size() > 255) return false;
    const std::string text(name);
    // The name is later passed on as a C string, which ends at the first zero byte. Comparing the
    // lengths refuses a view with a zero inside, whose tail would otherwise escape the check.
    return text.size() == std::strlen(text.c_str()) && IsSafeName(text.c_str(), true);
}

// Returns 2 when a session in use blocked the change, 3 when the iface was updated under running
// sessions and a logout is needed, and 1 for other output. It never returns 0, so callers can pass
// its result on as a failure.
int ClassifyIscsiadmError(std::string_view output, int forced) {
    if (Contains(output, "iscsiadm: Could not update") && Contains(output, "A session is using")) {
        return 2;
    }
    if (Contains(output, "iscsiadm: Could not delete iface") &&
        Contains(output, "but a session is using it. Logout session")) {
        return 2;
    }
    if (!(Contains(output, "iscsiadm: Updating iface while iscsi sessions are using it.") &&
          Contains(output, "You must logout"))) {
        return 1;
    }
    // The forced flag folds the logout case into 2. UpdateIFaceFile passes 1 for its extra keys,
    // while the address update and the delete pass 0 and can report 3.
    return forced == 0 ? 3 : 2;
}

int IScsiAdmUpdateIpAddr(const char* name, const char* address, int prefix) {
    // A null name becomes an empty one, which IsSafeIfaceName refuses, so null and empty names
    // both end here with 1.
    if (address == nullptr || !IsSafeIfaceName(name != nullptr ? name : "")) return 1;
    char value[112];
    const int n = prefix > 0 ? std::snprintf(value, sizeof value, "%s/%d", address, prefix)
                             : std::snprintf(value, sizeof value, "%s", address);
    // A cut-off text could still read as a different valid address or prefix, so it is refused and
    // not sent.
    if (n < 0 || static_cast<size_t>(n) >= sizeof value) return 1;
    const IfaceCommand c = SetKey(name, "iface.ipaddress", value);
    char out[kOutputRoom];
    if (Run(c, out)) return 0;
    LogMsg(TARVI_LOG_DEBUG,
           "ExecShellCmd() call in TvISCSIDeviceImp::IScsiAdmUpdateIpAddr() Failed to execute the "
           "cmd: [%s], Error: [%s]\n",
           c.shown.c_str(), out);
    return ClassifyIscsiadmError(out, 0);
}

int DeleteIFaceFile(const char* name) {
    if (!IsSafeIfaceName(name != nullptr ? name : "")) return 1;
    const IfaceCommand c = Plain(name, "delete");
    char out[kOutputRoom];
    if (Run(c, out)) return 0;
    LogMsg(TARVI_LOG_DEBUG,
           "ExecShellCmd() call in TvISCSIDeviceImp::DeleteIFaceFile() Failed to execute the cmd: "
           "[%s], Error: [%s]\n",
           c.shown.c_str(), out);
    return ClassifyIscsiadmError(out, 0);
}

int CreateIFaceFile(const char* name, const TV_ISCSI_CONFIG2* record, const char* mac_text) {
    if (name == nullptr || record == nullptr || mac_text == nullptr ||
        !RecordNamesSafe(name, record, "CreateIFaceFile")) {
        return 1;
    }
    // The order matters: the iface must exist before its keys can be updated. The transport name
    // and hardware address are the two keys by which GetIscsiConfig later recognises the file as
    // this adapter's.
    const IfaceCommand steps[] = {
        Plain(name, "new"),
        SetKey(name, "iface.transport_name", kIscsiTransport),
        SetKey(name, "iface.hwaddress", mac_text),
    };
    for (const IfaceCommand& c : steps) {
        char out[kOutputRoom];
        if (Run(c, out)) continue;
        LogMsg(TARVI_LOG_DEBUG,
               "ExecShellCmd() call in TvISCSIDeviceImp::CreateIFaceFile() Failed to execute the "
               "cmd: [%s], Error: [%s]\n",
               c.shown.c_str(), out);
        // The remaining steps are skipped, and what the earlier ones created stays in place.
        return 1;
    }
    if (record->ip_mode == kModeNone) return 0;
    const int rc = SetRecordAddress(
        name, record,
        "IScsiAdmUpdateIpAddr() call in TvISCSIDeviceImp::CreateIFaceFile() Failed to update DHCP "
        "address\n",
        "IScsiAdmUpdateIpAddr() call in TvISCSIDeviceImp::CreateIFaceFile() Failed to update "
        "static IP\n");
    if (rc != 0) return rc;
    // Adds the VLAN, iface number and initiator keys. With operation 3 in the record they are
    // written without being compared to the file.
    return UpdateIFaceFile(name, record);
}

int UpdateIFaceFile(const char* name, const TV_ISCSI_CONFIG2* record) {
    if (name == nullptr || record == nullptr || !RecordNamesSafe(name, record, "UpdateIFaceFile")) {
        return 1;
    }
    // Mode 3 ends the update before anything is run, so VLAN, iface number and initiator changes
    // in such a record are not applied either.
    if (record->ip_mode == kModeNone) return 0;
    const int rc = SetRecordAddress(
        name, record,
        "IScsiAdmUpdateIpAddr() call in UpdateIFaceFile() Failed to update DHCP address\n",
        "IScsiAdmUpdateIpAddr() call in UpdateIFaceFile() Failed to update static IP\n");
    if (rc != 0) return rc;
    if (s_PlatformInfo.iface_ext_keys == 0) return 0;

    const bool update = record->operation == kOpUpdate;
    const bool create = record->operation == kOpCreate;
    // Starts with nothing known, so a key that is absent from the file differs from any real value
    // in the record and gets written.
    TV_ISCSI_CONFIG2 current{};
    current.vlan_id = kNone;
    current.iface_num = kNone;
    if (update) {
        GetIfaceVLANInfo(name, &current);
        GetInitiatorName(name, &current);
    }

    std::vector<IfaceCommand> changes;
    // kNone in the record means leave the key alone. On an update, a file with VLAN 5 and a record
    // with 5 produce no command, while a record with 7 produces one.
    if (record->vlan_id != kNone && (create || (update && record->vlan_id != current.vlan_id))) {
        changes.push_back(
            SetKey(name, "iface.vlan_id", std::to_string(static_cast<int>(record->vlan_id))));
    }
    if (record->iface_num != kNone &&
        (create || (update && record->iface_num != current.iface_num))) {
        changes.push_back(
            SetKey(name, "iface.iface_num", std::to_string(static_cast<int>(record->iface_num))));
    }
    const std::string_view initiator = FieldText(record->initiator_name);
    if (!initiator.empty() &&
        (create ||
         (update && !EqualsIgnoringCase(initiator, FieldText(current.initiator_name))))) {
        changes.push_back(SetKey(name, "iface.initiatorname", std::string(initiator)));
    }
    // Runs in the order VLAN, iface number, initiator, and stops at the first failure; changes
    // already made are kept.
    for (const IfaceCommand& c : changes) {
        char out[kOutputRoom];
        if (Run(c, out)) continue;
        LogMsg(TARVI_LOG_DEBUG,
               "ExecShellCmd() call in UpdateIFaceFile() Failed to execute the cmd: [%s], Error: "
               "[%s]\n",
               c.shown.c_str(), out);
        return ClassifyIscsiadmError(out, 1);
    }

    if (update) {
        std::string path;
        char mask[kValueRoom];
        int prefix = 0;
        if (IfacePath(name, path) && ReadValue(path, "iface.subnet_mask", mask) == 1 &&
            SubnetMaskStrToPrefixlen(mask, &prefix) == 1 && prefix >= 1) {
            // The address carries the prefix now; the mask's result plays no part.
            char out[kOutputRoom];
            (void)Run(ClearKey(name, "iface.subnet_mask"), out);
        }
    }
    return 0;
}

void GetIfaceVLANInfo(const char* name, TV_ISCSI_CONFIG2* record) {
    if (record == nullptr) return;
    // Both fields are reset before the path is built, so whatever fails below leaves kNone and not
    // a value from an earlier call.
    record->vlan_id = kNone;
    record->iface_num = kNone;
    std::string path;
    if (!IfacePath(name, path)) {
        LogMsg(TARVI_LOG_DEBUG, "GetVLANInfo(): no path of at most 254 characters for [%.255s]\n",
               name != nullptr ? name : "");
        return;
    }
    const struct {
        const char* key;
        u32* field;
    } keys[] = {{"iface.vlan_id", &record->vlan_id}, {"iface.iface_num", &record->iface_num}};
    for (const auto& k : keys) {
        char value[kValueRoom];
        const int rc = ReadValue(path, k.key, value);
        if (rc != 1) {
            LogMsg(TARVI_LOG_DEBUG,
                   "read_key_value() call in GetVLANInfo()Failed to read %s from file %s and "
                   "error: %d\n",
                   k.key, path.c_str(), rc);
            // One missing key does not stop the other from being read.
            continue;
        }
        if (IsUnset(value)) {
            LogMsg(TARVI_LOG_DEBUG, "GetVLANInfo():Buf is empty\n");
            continue;
        }
        *k.field = IfaceNumber(value);
    }
}

void GetInitiatorName(const char* name, TV_ISCSI_CONFIG2* record) {
    if (record == nullptr) return;
    // The whole field is zeroed because the copy at the end brings no terminator of its own; a
    // shorter name ends at the zeros left here.
    std::memset(record->initiator_name, 0, sizeof record->initiator_name);
    std::string path;
    char value[kValueRoom] = {};
    // Stays -1 when no usable path exists, so the log line and the test below treat that like a
    // failed read.
    int rc = -1;
    if (IfacePath(name, path)) rc = ReadValue(path, "iface.initiatorname", value);
    if (rc != 1) {
        LogMsg(TARVI_LOG_DEBUG,
               "read_key_value() call in TvISCSIDeviceImp::GetInitiatorName()Failed to read %s "
               "from file %s and error: %d\n",
               "iface.initiatorname", path.c_str(), rc);
    }
    if (rc != 1 || IsUnset(value)) {
        LogMsg(TARVI_LOG_DEBUG, "TvISCSIDeviceImp::GetInitiatorName():Buf is empty\n");
        return;
    }
    // The field holds 255 characters, without a terminator when they fill it.
    std::memcpy(record->initiator_name, value, strnlen(value, sizeof record->initiator_name));
}

int SubnetMaskStrToPrefixlen(const char* text, int* prefix) {
    if (prefix == nullptr) return 0;
    *prefix = 0;
    if (text == nullptr) return 0;
    u8 bytes[16] = {};
    if (inet_pton(AF_INET, text, bytes) != 1 && inet_pton(AF_INET6, text, bytes) != 1) return 0;
    return MaskPrefix(bytes, sizeof bytes, prefix);
}

int IP4SubnetMaskToPrefixlen(const u8 (&mask)[4], int* prefix) {
    if (prefix == nullptr) return 0;
    return MaskPrefix(mask, sizeof mask, prefix);
}

void PrefixlenToIP4SubnetMask(u32 prefix, u8 (&mask)[4]) {
    std::memset(mask, 0, sizeof mask);
    // Without the limit a prefix above 32, which FillRecord can pass, would write beyond the four
    // bytes. For 20 the loop sets two bytes and the remainder of 4 gives 0xF0, so the mask is
    // 255.255.240.0.
    const u32 bits = prefix > 32 ? 32 : prefix;
    for (u32 i = 0; i < bits / 8; ++i) mask[i] = 0xFF;
    if (bits % 8 != 0) mask[bits / 8] = static_cast<u8>(0xFF00 >> (bits % 8));
}

u32 IfaceNumber(std::string_view value) {
    if (IsUnset(value)) return kNone;
    int base = 10;
    std::string_view digits = value;
    // The base follows the C prefixes: 0x1F is 31, 010 is 8, and a lone 0 stays decimal. The digit
    // test after 0x sends a bare 0x to the octal branch, where the x makes it fail.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X') &&
        IsHexDigit(digits[2])) {
        base = 16;
        digits.remove_prefix(2);
    } else if (digits.size() > 1 && digits[0] == '0') {
        base = 8;
    }
    u64 v = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
    // Every character must be consumed and the value must fit 32 bits, so 12a, -1 and 4294967296
    // all come back as kNone.
    if (ec != std::errc() || end != digits.data() + digits.size() || v > 0xFFFFFFFFull) {
        return kNone;
    }
    return static_cast<u32>(v);
}

void SplitIfaceAddress(std::string_view value, std::string_view& address,
                       std::string_view& prefix_text) {
    const size_t slash = value.find('/');
    address = value.substr(0, slash);
    prefix_text = slash == std::string_view::npos ? std::string_view()
                                                  : value.substr(slash + 1, kPrefixChars);
}

IfaceAddress ParseIfaceAddress(std::string_view address) {
    IfaceAddress a;
    if (address.empty()) return a;
    if (address == "0.0.0.0") {
        a.mode = kModeDhcp;
        a.family = kFamilyV4;
        return a;
    }
    if (address == "::" || address == "0:0:0:0:0:0:0:0:0:0:0:0:0:0:0:0") {
        a.mode = kModeDhcp;
        a.family = kFamilyV6;
        return a;
    }
    const std::string text(address);
    if (inet_pton(AF_INET, text.c_str(), a.bytes) == 1) {
        a.mode = kModeStatic;
        a.family = kFamilyV4;
    } else if (inet_pton(AF_INET6, text.c_str(), a.bytes) == 1) {
        a.mode = kModeStatic;
        a.family = kFamilyV6;
    } else {
        std::memset(a.bytes, 0, sizeof a.bytes);
    }
    return a;
}

u32 GetIscsiConfig(const ADAPTER* adapter, TV_ISCSI_CONFIG2* records, u32* count) {
    if (s_initISISCEvn == 0) return TARVI_ISCSI_ENV_NOT_READY;
    // Works on a copy, so the directory and the key forms used for the files come from one state
    // of the probe.
    const PLATFORM_INFO env = s_PlatformInfo;
    if (env.iface_dir == nullptr) return TARVI_ISCSI_ENV_NOT_READY;
    char mac[18];
    MacText(adapter, mac);

    IfaceFiles files;
    const int rc = files.List(env.iface_dir);
    if (rc != 0 || files.get() == nullptr) {
        LogMsg(TARVI_LOG_DEBUG,
               "EnumerateDirectories() call in GetISCSIConfig2(). Unable to enumerate IFace files, "
               "error: %d\n",
               rc);
        return TARVI_QUERY_FAILED;
    }
    const u32 n = GetNodeCount(files.get());
    // The size query returns the number of files in the directory, whichever adapter they belong
    // to. That is an upper bound for the records a second call can fill.
    if (records == nullptr) {
        *count = n;
        return TARVI_OK;
    }

    // On entry the count is the capacity of the array; on return it is the number of matching
    // files.
    const u32 room = *count;
    u32 matching = 0;
    LIST_NODE* node = nullptr;
    for (u32 i = 0; i < n; ++i) {
        // A null node asks for the first entry, and each later call continues from the one before.
        // Leaving on an error here keeps the caller's count unchanged.
        node = GetNextNode(files.get(), node);
        const auto* name = static_cast<const char*>(GetNodeData(node));
        if (node == nullptr || name == nullptr) {
            LogMsg(TARVI_LOG_DEBUG, "GetISCSIConfig2() GetNextNode returned NULL\r\n");
            return TARVI_QUERY_FAILED;
        }
        const std::string path = std::string(env.iface_dir) + "/" + name;
        char value[kValueRoom];
        bool belongs = true;
        const struct {
            const char* key;
            const char* wanted;
        } owner[] = {{"iface.transport_name", kIscsiTransport}, {"iface.hwaddress", mac}};
        for (const auto& k : owner) {
            const int r = ReadValue(path, k.key, value);
            if (r != 1) {
                LogMsg(TARVI_LOG_DEBUG,
                       "read_key_value() call in TvISCSIDeviceImp::EnumInitiatorPortals()Failed to "
                       "read %s from file %s and error: %d\n",
                       k.key, path.c_str(), r);
            }
            // Case is ignored because MacText writes lower-case digits while the file may hold
            // upper-case ones.
            if (r != 1 || !EqualsIgnoringCase(value, k.wanted)) {
                belongs = false;
                break;
            }
        }
        if (!belongs) continue;
        LogMsg(TARVI_LOG_INFO, "processing iface [%s]", name);
        const int r = ReadValue(path, "iface.ipaddress", value);
        if (r != 1) {
            LogMsg(TARVI_LOG_DEBUG,
                   "read_key_value() in TvISCSIDeviceImp::EnumInitiatorPortals() Failed to read %s "
                   "from file %s and error: %d\n",
                   "iface.ipaddress", path.c_str(), r);
            // A file without a readable address key is left out of the count as well as the
            // records.
            continue;
        }
        // Past the room the files are only counted: the caller learns the room it needs.
        if (matching++ >= room) continue;
        // The counter has already moved on, hence the minus one. With room for 2 and three
        // matching files, entries 0 and 1 are filled, the count becomes 3 and the result is
        // TARVI_BUFSHORT.
        FillRecord(name, path, value, env, records[matching - 1]);
    }
    *count = matching;
    return matching > room ? TARVI_BUFSHORT : TARVI_OK;
}

u32 SetIscsiConfig(const ADAPTER* adapter, TV_ISCSI_CONFIG2* records, u32 count) {
    if (s_initISISCEvn == 0) return TARVI_ISCSI_ENV_NOT_READY;
    char mac[18];
    MacText(adapter, mac);
    // Records are handled independently and in order. A failure code from a helper, including the
    // session codes 2 and 3, adds a log line and the loop goes on, so TARVI_OK says that the list
    // was worked through and not that each change took effect.
    for (u32 i = 0; i < count; ++i) {
        TV_ISCSI_CONFIG2& rec = records[i];
        // A name that fills its field has no end: it names no iface.
        const bool ended = std::memchr(rec.iface_name, '\0', sizeof rec.iface_name) != nullptr;
        const char* name = ended ? rec.iface_name : "";
        switch (rec.operation) {
        case kOpDelete:
            if ((ended ? DeleteIFaceFile(name) : 1) != 0) {
                LogMsg(TARVI_LOG_DEBUG,
                       "DeleteIFaceFile() call in TvISCSIDeviceImp::SetGeneralCfgInfo() Failed to "
                       "delete the IFACE FILE: [%s]\n",
                       name);
            }
            break;
        case kOpCreate:
            if ((ended ? CreateIFaceFile(name, &rec, mac) : 1) != 0) {
                LogMsg(TARVI_LOG_DEBUG,
                       "CreateIFaceFile() call in TvISCSIDeviceImp::SetGeneralCfgInfo() Failed to "
                       "create the IFACE FILE: [%s]\n",
                       name);
            }
            break;
        case kOpUpdate:
            if ((ended ? UpdateIFaceFile(name, &rec) : 1) != 0) {
                LogMsg(TARVI_LOG_DEBUG,
                       "UpdateIFaceFile() call in TvISCSIDeviceImp::SetGeneralCfgInfo() Failed to "
                       "update the IFACE FILE: [%s]\n",
                       name);
            }
            break;
        default:
            break;
        }
        rec.done = 0;
    }
    return TARVI_OK;
}

bool GetOneLine(std::string_view& cursor, std::string_view& line) {
    // Line breaks are skipped before and after the line, so blank lines and CRLF pairs never yield
    // an empty one: from a\r\n\r\nb the first call returns a and leaves the cursor at b.
    const size_t start = cursor.find_first_not_of("\r\n");
    if (start == std::string_view::npos) {
        cursor = {};
        return false;
    }
    cursor.remove_prefix(start);
    const size_t end = cursor.find_first_of("\r\n");
    line = cursor.substr(0, end);
    cursor.remove_prefix(line.size());
    const size_t next = cursor.find_first_not_of("\r\n");
    cursor.remove_prefix(next == std::string_view::npos ? cursor.size() : next);
    return true;
}

u32 GetISCSIRuntimeIPCount(const ADAPTER* /*adapter*/) { return 0; }

u32 GetActiveSessionIDS(const char* text, u64* ids, u32 room, u32* count) {
    // A null array is allowed with a room of zero, which makes the call a pure count.
    if (text == nullptr || count == nullptr || (ids == nullptr && room != 0)) {
        return TARVI_INVALID_PARAMETER;
    }
    std::string_view cursor(text);
    std::string_view line;
    u32 found = 0;
    while (GetOneLine(cursor, line)) {
        std::string_view rest = line;
        std::string_view transport;
        // Two characters are the least that leave a name in front of the colon, which is cut off
        // before the comparison.
        if (!TakeWord(rest, transport) || transport.size() < 2 || transport.back() != ':' ||
            !EqualsIgnoringCase(transport.substr(0, transport.size() - 1), kIscsiTransport)) {
            continue;
        }
        SkipBlanks(rest);
        u64 id = 0;
        // After the transport the id must stand in brackets, as in [3]; a line without that form
        // is skipped and text behind the bracket is ignored.
        if (!Expect(rest, '[') || !ScanNumber(rest, id) || !Expect(rest, ']')) continue;
        // Ids beyond the room are still counted: with room 1 and two sessions the first id is
        // stored, the count is 2 and the result is TARVI_BUFSHORT.
        if (found < room) ids[found] = id;
        ++found;
    }
    *count = found;
    return found > room ? TARVI_BUFSHORT : TARVI_OK;
}
