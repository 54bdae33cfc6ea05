// The open-iscsi sessions of the simulated host and the iscsiadm lines that read them.
#include "sim/iscsi.h"

#include <algorithm>
#include <cctype>

#include "sim/machine.h"

namespace sim {

namespace {

// The SNMP counters iscsiadm prints for a session, in its order.
constexpr const char* kSnmpCounters[] = {
    "txdata_octets", "rxdata_octets", "noptx_pdus",   "scsicmd_pdus",   "tmfcmd_pdus",
    "login_pdus",    "text_pdus",     "dataout_pdus", "logout_pdus",    "snack_pdus",
    "noprx_pdus",    "scsirsp_pdus",  "tmfrsp_pdus",  "textrsp_pdus",   "datain_pdus",
    "logoutrsp_pdus", "r2t_pdus",     "async_pdus",   "rjt_pdus",       "digest_err",
    "timeout_err",
};

// The lambda takes an unsigned char because tolower is undefined for negative values other than
// EOF, which a plain char can hold.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

// Two routes lead here: whole shell lines go to run_command, argument vectors to run_iface. Both
// lambdas keep a bare this, so the host must stay at its address for as long as the machine may
// call them.
IscsiHost::IscsiHost(Machine& machine) {
    machine.add_program("iscsiadm", [this](const std::string& line, std::string& out, int& status) {
        return run_command(line, out, status);
    });
    machine.add_program_model("iscsiadm",
                              [this](Machine& m, const std::vector<std::string>& argv,
                                     std::string& out, std::string& err) {
                                  return run_iface(m, argv, out, err);
                              });
}

// The directory is worked out afresh on each call, so a test has to write /etc/redhat-release
// before the first iface run; adding it later makes earlier records seem absent.
std::string IscsiHost::IfaceDir(const Machine& machine) {
    return machine.exists("/etc/redhat-release") ? "/var/lib/iscsi/ifaces" : "/etc/iscsi/ifaces";
}

// Returns the exit status: 0 for success, 3 for an unknown iface, 6 for a name that already
// exists, 7 for bad arguments and 15 for an iface held by a session. The iface files themselves
// are the only record of which ifaces exist.
int IscsiHost::run_iface(Machine& machine, const std::vector<std::string>& argv,
                         std::string& out, std::string& err) {
    // Recorded before any check, so runs() also lists the refused commands.
    runs_.push_back(argv);
    out.clear();
    err.clear();
    // iscsiadm -m iface -I <name> -o <op> [-n <key> -v <value>]
    const bool plain = argv.size() == 7;
    // argv[0] is the program, so the short form ends with the operation at index 6, and the keyed
    // form adds -n at 7, the key at 8, -v at 9 and the value at 10.
    const bool keyed = argv.size() == 11 && argv[7] == "-n" && argv[9] == "-v";
    // The size test comes first and guards the fixed indexes after it. A slash in the name is
    // refused because the name becomes the last part of a file path.
    if ((!plain && !keyed) || argv[1] != "-m" || argv[2] != "iface" || argv[3] != "-I" ||
        argv[5] != "-o" || argv[4].empty() || argv[4].find('/') != std::string::npos) {
        err = "iscsiadm: Invalid argument\n";
        return 7;
    }
    const std::string& name = argv[4];
    const std::string& op = argv[6];
    const std::string path = IfaceDir(machine) + "/" + name;
    const bool present = machine.exists(path);
    const auto use_it = iface_use_.find(name);
    // A name that use_iface was not told about counts as Free.
    const IfaceUse use = use_it == iface_use_.end() ? IfaceUse::Free : use_it->second;

    if (op == "new" && plain) {
        if (present) {
            err = "iscsiadm: Could not create new interface " + name + ".\n";
            return 6;
        }
        machine.write_file(path, "# BEGIN RECORD 2.0-874\niface.iscsi_ifacename = " + name +
                                     "\niface.transport_name = tcp\niface.vlan_id = 0\n"
                                     "iface.iface_num = 0\n# END RECORD\n");
        out = "New interface " + name + " added\n";
        return 0;
    }
    if (op == "delete" && plain) {
        if (!present) {
            err = "iscsiadm: Could not delete iface " + name + ". Error 3\n";
            return 3;
        }
        // Only Holds blocks a delete; an iface marked Warns is removed like a free one.
        if (use == IfaceUse::Holds) {
            err = "iscsiadm: Could not delete iface " + name +
                  ", but a session is using it. Logout session then rerun command to remove "
                  "iface.\n";
            return 15;
        }
        machine.remove(path);
        out = name + " unbound and deleted.\n";
        return 0;
    }
    if (op == "update" && keyed) {
        if (!present) {
            err = "iscsiadm: Could not read iface " + name + " (3)\n";
            return 3;
        }
        if (use == IfaceUse::Holds) {
            err = "iscsiadm: Could not update iface " + name + ". A session is using it.\n";
            return 15;
        }
        const std::string& key = argv[8];
        const std::string value = argv[10].empty() ? "<empty>" : argv[10];
        std::string text = machine.read_file(path);
        std::string updated;
        bool set = false;
        size_t pos = 0;
        // Rewrites the record line by line, leaving other keys and their order alone. With key
        // iface.vlan_id and value 5, "iface.vlan_id = 0" becomes "iface.vlan_id = 5".
        while (pos < text.size()) {
            size_t end = text.find('\n', pos);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(pos, end - pos);
            const size_t eq = line.find('=');
            std::string k = line.substr(0, eq);
            while (!k.empty() && k.back() == ' ') k.pop_back();
            if (eq != std::string::npos && k == key) {
                line = key + " = " + value;
                set = true;
            } else if (!set && line == "# END RECORD") {
                // The key did not occur before the end marker, so it is added just ahead of it and
                // stays inside the record.
                updated += key + " = " + value + "\n";
                set = true;
            }
            updated += line + "\n";
            pos = end + 1;
        }
        // Reached with set still false only when the text has neither the key nor an end marker;
        // the pair then goes last.
        if (!set) updated += key + " = " + value + "\n";
        machine.write_file(path, updated);
        // The file already holds the new value here. The run still succeeds with 0, but the
        // warning on err takes the place of the "updated" line on out.
        if (use == IfaceUse::Warns) {
            // The warning comes before anything else the run prints.
            err = "iscsiadm: Updating iface while iscsi sessions are using it. You must logout "
                  "the running sessions then log back in to use the updated values.\n";
            return 0;
        }
        out = name + " updated.\n";
        return 0;
    }
    // Also reached by a known operation in the wrong form, such as new with -n and -v, or update
    // without them.
    err = "iscsiadm: Invalid operation " + op + "\n";
    return 7;
}

// Adding a sid that exists replaces its whole counter list.
void IscsiHost::add_session(std::uint64_t sid,
                            std::vector<std::pair<std::string, std::uint64_t>> counters) {
    sessions_[sid] = std::move(counters);
}

// For an unknown sid, out is left untouched.
bool IscsiHost::statistics(std::uint64_t sid, std::string& out) const {
    auto it = sessions_.find(sid);
    if (it == sessions_.end()) return false;
    out = "Stats for session [sid: " + std::to_string(sid) +
          ", target: iqn.2001-05.com.example:disk1, portal: 192.168.10.5,3260]\n"
          "iSCSI SNMP:\n";
    // The standard counters are laid out first at 0 and then overwritten by name, so their printed
    // order does not depend on the order given to add_session.
    std::vector<std::pair<std::string, std::uint64_t>> shown;
    for (const char* name : kSnmpCounters) shown.emplace_back(name, 0);
    for (const auto& counter : it->second) {
        auto at = std::find_if(shown.begin(), shown.end(),
                               [&](const auto& s) { return s.first == counter.first; });
        if (at != shown.end()) {
            at->second = counter.second;
        } else {
            // A name outside the standard list is printed after it. If a name is given twice, the
            // last value wins.
            shown.push_back(counter);
        }
    }
    for (const auto& [name, value] : shown) out += "\t" + name + ": " + std::to_string(value) + "\n";
    out += "iSCSI Extended:\n\ttx_sendpage_failures: 0\n\trx_discontiguous_hdr: 0\n";
    return true;
}

// Returns false when the line does not have the supported form; true means it was handled and
// status is set. "iscsiadm -m session -r 1 -s | grep -i txdata_octets 2>&1" splits into sid "1"
// and pattern "txdata_octets".
bool IscsiHost::run_command(const std::string& line, std::string& out, int& status) const {
    static const std::string kPrefix = "iscsiadm -m session -r ";
    static const std::string kMiddle = " -s | grep -i ";
    static const std::string kSuffix = " 2>&1";
    // The size test keeps the subtraction in the suffix comparison from wrapping below zero.
    if (line.rfind(kPrefix, 0) != 0 || line.size() < kSuffix.size() ||
        line.compare(line.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
        return false;
    }
    const size_t middle = line.find(kMiddle, kPrefix.size());
    if (middle == std::string::npos) return false;
    const std::string sid_text = line.substr(kPrefix.size(), middle - kPrefix.size());
    const std::string pattern =
        line.substr(middle + kMiddle.size(), line.size() - kSuffix.size() - middle - kMiddle.size());
    // Digits alone guarantee that stoull finds a number to read. Letters, digits and underscores
    // have no special meaning to grep, so a plain substring search below gives the same matches.
    if (sid_text.empty() || pattern.empty() ||
        !std::all_of(sid_text.begin(), sid_text.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        !std::all_of(pattern.begin(), pattern.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
        })) {
        return false;
    }
    out.clear();
    std::string stats;
    // An unknown session: iscsiadm complains on its standard error, grep selects nothing.
    if (!statistics(std::stoull(sid_text), stats)) {
        status = 1;
        return true;
    }
    const std::string want = Lower(pattern);
    size_t pos = 0;
    while (pos < stats.size()) {
        size_t end = stats.find('\n', pos);
        const std::string l = stats.substr(pos, end - pos);
        // Matching ignores case but prints the original line. The headings are searched too:
        // "iscsi" selects "iSCSI SNMP:" and "iSCSI Extended:".
        if (Lower(l).find(want) != std::string::npos) out += l + "\n";
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    // As with grep, the status is 1 when no line was selected.
    status = out.empty() ? 1 : 0;
    return true;
}

}  // namespace sim
