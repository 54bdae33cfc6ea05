// NetworkManager with nmcli, and the distribution's ifup/ifdown, on the simulated machine.
#include "sim/netmanager.h"

#include <net/if.h>
#include <net/if_arp.h>
#include <regex.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>

#include "sim/machine.h"
#include "sim/net.h"

namespace fs = std::filesystem;

namespace sim {

namespace {

// Imitates nmcli, ifup, ifdown and dir for command lines run on the simulated machine, and keeps
// the connection state a NetworkManager daemon would hold. The constructor registers one handler,
// run_command(), which splits the line at its pipe, calls the matching tool and may filter the
// text through grep. The tools return output, error text and status separately, so that
// redirection can be applied afterwards. The state is a list of connections and one record per
// managed device with its profile, its active connection and a block on automatic activation.
// sync() adjusts these records to the interfaces, and nmcli() and the state queries call it before
// they answer.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && text[at] == ' ') ++at;
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        // Blanks at the end of the text leave end equal to at, and no empty word is stored.
        // Callers rely on this when they look at a word's first character.
        if (end > at) words.push_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

// A word the shell passes unchanged: no quoting, expansion or other redirection.
bool PlainShellWord(const std::string& w) {
    // Characters such as '>', '&', '*', '$' and quotes fail here, and run_command() then declines
    // the line. The cast is needed because isalnum is undefined for negative char values.
    return std::all_of(w.begin(), w.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' ||
               c == ',' || c == '/' || c == ':';
    });
}

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// nmcli takes any prefix of an object or command name.
bool Abbrev(const std::string& word, const std::string& full) {
    // "d" and "dev" both match "device", while "devices" does not, since it is longer than the
    // full name. An empty word would be a prefix of everything and is refused.
    return !word.empty() && full.compare(0, word.size(), word) == 0;
}

// The lines grep selects with a basic regular expression; status 1 when none, 2 when the
// expression is invalid.
int GrepText(const std::string& text, const std::string& pattern, std::string& out) {
    regex_t re;
    // Without REG_EXTENDED the pattern is a basic expression, as for plain grep. REG_NOSUB
    // suffices because a match is a yes or no answer.
    if (::regcomp(&re, pattern.c_str(), REG_NOSUB) != 0) return 2;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        // A last line without a newline is still examined, and it gets one when it is selected.
        std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? text.size() : nl + 1;
        if (::regexec(&re, line.c_str(), 0, nullptr, 0) == 0) out += line + "\n";
    }
    ::regfree(&re);
    // The status is read off the collected text, so out must be empty on entry. A selected empty
    // line still adds its newline and counts as a match.
    return out.empty() ? 1 : 0;
}

const char* kNotRunning = "Error: NetworkManager is not running.\n";

}  // namespace

// Adds a connection or replaces the one with the same uuid, and makes it the profile of its
// device. The closing sync() can undo part of this at once: the device record goes when the stack
// has no such interface, and the active connection is cleared when the interface is not running.
void NetManager::manage(NmConnection connection, bool active) {
    std::erase_if(connections_, [&](const NmConnection& c) { return c.uuid == connection.uuid; });
    Device& d = devices_[connection.device];
    d.profile = connection.uuid;
    d.active = active ? connection.uuid : std::string();
    // Without the block, sync() would activate a profile that was handed in as inactive as soon as
    // its interface runs.
    d.blocked = !active;
    // Moved last, because the lines above still read the uuid and the device name.
    connections_.push_back(std::move(connection));
    sync();
}

// Forgets the device but keeps its connections. They can still be listed by the newer tool, yet
// activating one fails because no device record is found.
void NetManager::unmanage(const std::string& device) { devices_.erase(device); }

bool NetManager::iface_running(const std::string& name) const {
    const Interface* i = machine_.net().find(name);
    // Both flags are needed: an interface that is up without a carrier does not count as running.
    return i != nullptr && (i->flags & IFF_UP) != 0 && (i->flags & IFF_RUNNING) != 0;
}

// The pointer refers into connections_, so it must not be kept across a call to manage(), which
// erases and appends. An unknown uuid gives null.
const NmConnection* NetManager::profile(const std::string& uuid) const {
    for (const auto& c : connections_) {
        if (c.uuid == uuid) return &c;
    }
    return nullptr;
}

// What the daemon does on its own when it sees the stack change: a device that lost its
// carrier loses its connection; a running one without a connection gets its profile back.
void NetManager::sync() {
    for (auto it = devices_.begin(); it != devices_.end();) {
        if (machine_.net().find(it->first) == nullptr) {
            // erase returns the next position, which is why the loop header does not advance and
            // each path moves the iterator itself.
            it = devices_.erase(it);
            continue;
        }
        Device& d = it->second;
        // With the daemon stopped, records of vanished interfaces are still dropped, but active
        // connections are neither cleared nor restored.
        if (!running_) {
            ++it;
            continue;
        }
        if (!iface_running(it->first)) {
            // blocked stays as it was. A connection lost with the carrier therefore returns with
            // it, whereas one taken down by command does not.
            d.active.clear();
        } else if (d.active.empty() && !d.blocked && profile(d.profile) != nullptr) {
            d.active = d.profile;
        }
        ++it;
    }
}

// The order of the tests decides the answer: a missing interface gives an empty text, one without
// a record is unmanaged, and one that is not running is unavailable. Connected or disconnected is
// decided last, by the active connection.
std::string NetManager::device_state(const std::string& device) {
    sync();
    if (machine_.net().find(device) == nullptr) return "";
    auto it = devices_.find(device);
    if (it == devices_.end()) return "unmanaged";
    if (!iface_running(device)) return "unavailable";
    return it->second.active.empty() ? "disconnected" : "connected";
}

std::string NetManager::active_uuid(const std::string& device) {
    // Without this, a connection whose interface has just gone down would still be reported.
    sync();
    auto it = devices_.find(device);
    return it == devices_.end() ? std::string() : it->second.active;
}

// Tells whether ifup and ifdown know the interface, from either style of configuration: one ifcfg
// file per interface, or a stanza in /etc/network/interfaces.
bool NetManager::configured(const std::string& name) const {
    for (const char* dir : {"/etc/sysconfig/network-scripts/ifcfg-", "/etc/sysconfig/network/ifcfg-"}) {
        // The directory entry already ends in "ifcfg-", so for eth0 the first path is
        // /etc/sysconfig/network-scripts/ifcfg-eth0.
        if (machine_.exists(dir + name)) return true;
    }
    const std::string interfaces = machine_.read_file("/etc/network/interfaces");
    for (const std::string& line : [&] {
             std::vector<std::string> lines;
             size_t at = 0;
             while (at < interfaces.size()) {
                 size_t nl = interfaces.find('\n', at);
                 lines.push_back(interfaces.substr(at, nl == std::string::npos ? nl : nl - at));
                 at = nl == std::string::npos ? interfaces.size() : nl + 1;
             }
             return lines;
         }()) {
        const std::vector<std::string> w = Words(line);
        // A line such as "iface eth0 inet dhcp" counts. "auto eth0" does not, and neither does a
        // commented line whose first word is "#".
        if (w.size() >= 2 && w[0] == "iface" && w[1] == name) return true;
    }
    return false;
}

NetManager::NetManager(Machine& machine) : machine_(machine) {
    for (const char* program : {"nmcli", "ifup", "ifdown", "dir"}) {
        // The handler captures this, so the object must stay at its address and outlive the
        // machine's use of these programs.
        machine_.add_program(program,
                             [this](const std::string& line, std::string& out, int& status) {
                                 return run_command(line, out, status);
                             });
    }
}

// Returns true when the line was handled, with the text in out and the exit code in status.
// Returning false means that this class cannot imitate the line, and both are then left untouched.
bool NetManager::run_command(const std::string& line, std::string& out, int& status) {
    // Compared as a whole because the backslash in the pattern would fail the plain-word test
    // below. The dot stands for the bracket in "g[eneral]", so the newer usage line matches.
    if (line == "nmcli 2>&1 | grep g.eneral\\]") {
        // grep prints the matching usage line of the newer syntax; the older usage text has
        // none, and a missing nmcli prints its complaint on standard error, which grep sees.
        status = 1;
        if (machine_.nmcli() == Nmcli::New) {
            out = "  g[eneral]       NetworkManager's general status and operations\n";
            status = 0;
        }
        return true;
    }
    std::vector<std::string> stages;
    for (size_t at = 0;;) {
        size_t bar = line.find('|', at);
        // The last stage has no bar behind it, and substr then takes the rest of the line. "a | b"
        // gives "a " and " b"; Words() removes the blanks later.
        stages.push_back(line.substr(at, bar == std::string::npos ? bar : bar - at));
        if (bar == std::string::npos) break;
        at = bar + 1;
    }
    // One command and one filter are supported. "||" is declined here too, since it yields an
    // empty stage in the middle and so three in all.
    if (stages.size() > 2) return false;
    std::vector<std::string> args = Words(stages[0]);
    if (args.empty()) return false;
    // Standard error is not captured unless it is sent into the output.
    bool merge_err = false;
    // Recognized as the last word of the first stage, and removed before the plain-word test,
    // which would refuse its '>'. Discarding standard error has the same effect here as not
    // redirecting it.
    if (args.back() == "2>&1" || args.back() == "2>/dev/null") {
        merge_err = args.back() == "2>&1";
        args.pop_back();
    }
    if (!std::all_of(args.begin(), args.end(), PlainShellWord)) return false;
    const std::string program = args.front();
    args.erase(args.begin());

    Result r;
    if (program == "nmcli") {
        if (machine_.nmcli() == Nmcli::Missing) {
            // 127 is the shell's status for a command it cannot find. The complaint is error text,
            // so it reaches the output only with 2>&1.
            r = {"", "sh: 1: nmcli: not found\n", 127};
        } else {
            r = nmcli(args);
        }
    } else if (program == "ifup" || program == "ifdown") {
        if (!ifupdown_installed_) {
            r = {"", "sh: 1: " + program + ": not found\n", 127};
        } else {
            r = ifupdown(program == "ifup", args);
        }
    } else if (program == "dir") {
        r = dir(args);
    } else {
        return false;
    }
    std::string text = r.out + (merge_err ? r.err : std::string());

    if (stages.size() == 2) {
        const std::vector<std::string> grep = Words(stages[1]);
        // Just "grep WORD" is accepted. The plain-word test also limits the pattern: of the
        // characters it lets through, the dot alone is special in a basic expression.
        if (grep.size() != 2 || grep[0] != "grep" || !PlainShellWord(grep[1]) ||
            grep[1][0] == '-') {
            return false;
        }
        out.clear();
        // As in a shell, the last stage sets the status, so the tool's own exit code is lost. The
        // output is cleared first because GrepText() appends to it.
        status = GrepText(text, grep[1], out);
        return true;
    }
    out = text;
    status = r.status;
    return true;
}

// Prints rows in the chosen columns. Every row must hold a value for each known field, since at()
// throws for a missing key; asking for a field outside known ends with status 2 and no rows.
NetManager::Result NetManager::table(const std::vector<std::string>& fields, bool terse,
                                     const std::vector<std::map<std::string, std::string>>& rows,
                                     const std::vector<std::string>& known) const {
    for (const auto& f : fields) {
        if (std::find(known.begin(), known.end(), f) == known.end()) {
            std::string allowed;
            for (const auto& k : known) allowed += (allowed.empty() ? "" : ",") + k;
            return {"", "Error: 'f' argument is not valid: invalid field '" + f +
                            "'; allowed fields: " + allowed + ".\n", 2};
        }
    }
    std::vector<size_t> width(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
        width[i] = fields[i].size();
        // The heading takes part in the width, so a column is at least as wide as its name.
        for (const auto& row : rows) width[i] = std::max(width[i], row.at(fields[i]).size());
    }
    auto print = [&](auto value_of) {
        std::string line;
        for (size_t i = 0; i < fields.size(); ++i) {
            const std::string v = value_of(i);
            if (terse) {
                line += (i ? ":" : "") + v;
            } else {
                // The width is the maximum over the same values, so the subtraction cannot go
                // below zero. "eth0" in a column of width 6 is followed by 4 blanks, and the last
                // column is padded as well.
                line += v + std::string(width[i] + 2 - v.size(), ' ');
            }
        }
        return line + "\n";
    };
    Result r;
    // Terse output has no heading; its rows look like "eth0:ethernet:connected".
    if (!terse) r.out += print([&](size_t i) { return fields[i]; });
    for (const auto& row : rows) r.out += print([&](size_t i) { return row.at(fields[i]); });
    return r;
}

// Takes the arguments by value because options are removed from the front until the object and
// command remain. The newer and older tools differ in object names, columns, messages and some
// exit codes, and newer selects between them throughout.
NetManager::Result NetManager::nmcli(std::vector<std::string> args) {
    sync();
    const bool newer = machine_.nmcli() == Nmcli::New;
    bool terse = false;
    std::vector<std::string> fields;
    while (!args.empty() && args.front()[0] == '-') {
        const std::string opt = args.front();
        args.erase(args.begin());
        if (opt == "-t" || opt == "--terse") {
            // Affects the layout alone; the columns still come from -f or the defaults.
            terse = true;
        } else if ((opt == "-f" || opt == "--fields") && !args.empty()) {
            std::string list = args.front();
            args.erase(args.begin());
            for (size_t at = 0;;) {
                size_t comma = list.find(',', at);
                // Upper case makes "-f device,state" select DEVICE and STATE. The names are not
                // checked here but in table(), once the permitted ones are known.
                fields.push_back(Upper(list.substr(at, comma == std::string::npos ? comma : comma - at)));
                if (comma == std::string::npos) break;
                at = comma + 1;
            }
        } else {
            return {"", "Error: Option '" + opt + "' is unknown, try 'nmcli -help'.\n", 2};
        }
    }
    if (args.empty()) return {"Usage: nmcli [OPTIONS] OBJECT { COMMAND | help }\n", "", 0};
    const std::string object = args[0];
    // A bare "nmcli dev" therefore acts like "nmcli dev status".
    const std::string command = args.size() > 1 ? args[1] : "status";
    auto pick = [&](std::vector<std::string> defaults) { return fields.empty() ? defaults : fields; };
    auto unknown_object = [&] {
        return Result{"", "Error: Object '" + object + "' is unknown, try 'nmcli help'.\n", 2};
    };
    auto unknown_command = [&] {
        return Result{"", "Error: '" + object + "' command '" + command + "' is not valid.\n", 2};
    };

    // The newer tool accepts prefixes, such as "g" for general or "con" for connection. The older
    // one is matched by its exact words, so "nm" works there and is unknown to the newer tool.
    const bool is_general = newer ? Abbrev(object, "general") : object == "nm";
    const bool is_device = newer ? Abbrev(object, "device") : object == "dev";
    const bool is_connection = newer ? Abbrev(object, "connection") : object == "con";

    if (is_general) {
        if (command != "status") return unknown_command();
        bool any_active = false;
        for (const auto& [name, d] : devices_) any_active = any_active || !d.active.empty();
        // The newer tool fails with 8 when the daemon is stopped. The older one goes on and prints
        // a row with "not running" and "unknown".
        if (newer && !running_) return {"", kNotRunning, 8};
        std::map<std::string, std::string> row{
            {"RUNNING", running_ ? "running" : "not running"},
            {"STATE", !running_ ? "unknown" : any_active ? "connected" : "disconnected"}};
        return table(pick({"RUNNING", "STATE"}), terse, {row}, {"RUNNING", "STATE"});
    }
    if (!is_device && !is_connection) return unknown_object();
    // Checked after the object name, so a misspelt object gives its own error even while the
    // daemon is stopped.
    if (!running_) return {"", kNotRunning, 8};

    if (is_device && command == "status") {
        std::vector<std::map<std::string, std::string>> rows;
        for (const auto& i : machine_.net().interfaces()) {
            const bool loopback = i.hw_type == ARPHRD_LOOPBACK;
            if (!newer && loopback) continue;  // the older tool lists no loopback device
            // active_uuid() and device_state() run sync(), which may erase device records. That is
            // harmless in this loop, because it walks the interfaces and not the records.
            const std::string active = active_uuid(i.name);
            const NmConnection* c = profile(active);
            rows.push_back({{"DEVICE", i.name},
                            {"TYPE", loopback ? "loopback" : newer ? "ethernet" : "802-3-ethernet"},
                            {"STATE", device_state(i.name)},
                            {"CONNECTION", c != nullptr ? c->name : "--"}});
        }
        std::vector<std::string> known{"DEVICE", "TYPE", "STATE"};
        // The rows carry CONNECTION in both cases, but for the older tool the field is not known,
        // and asking for it is an error.
        if (newer) known.push_back("CONNECTION");
        return table(pick(known), terse, rows, known);
    }
    if (is_device && command == "disconnect") {
        size_t at = 2;
        // The older form has an extra word, "dev disconnect iface eth0", so the name is at index 3
        // instead of 2.
        if (!newer) {
            if (args.size() < 3 || args[2] != "iface") return {"", "Error: iface argument is missing.\n", 2};
            at = 3;
        }
        if (args.size() != at + 1) return {"", "Error: No interface specified.\n", 2};
        const std::string dev = args[at];
        if (machine_.net().find(dev) == nullptr) {
            return {"", "Error: Device '" + dev + "' not found.\n", newer ? 10 : 6};
        }
        // A device without a record and one without an active connection get the same refusal. The
        // interface itself was found above, so its index can be read for the message.
        auto it = devices_.find(dev);
        if (it == devices_.end() || it->second.active.empty()) {
            return {"", "Error: Device '" + dev + "' (/org/freedesktop/NetworkManager/Devices/" +
                            std::to_string(machine_.net().find(dev)->ifindex) +
                            ") disconnecting failed: This device is not active\n", 6};
        }
        it->second.active.clear();
        // Without the block, the next sync() would find the interface running and activate the
        // profile again. "con up" or manage() lifts it.
        it->second.blocked = true;
        if (newer) return {"Device '" + dev + "' successfully disconnected.\n", "", 0};
        return {"Device state: 30 (disconnected)\n", "", 0};
    }
    if (is_device) return unknown_command();

    if ((newer && Abbrev(command, "show")) || (!newer && command == "status")) {
        std::vector<std::map<std::string, std::string>> rows;
        for (const auto& c : connections_) {
            auto d = devices_.find(c.device);
            // Several connections may name one device, and the one whose uuid the device record
            // holds is the active one.
            const bool active = d != devices_.end() && d->second.active == c.uuid;
            if (!newer && !active) continue;  // the older tool shows active connections only
            rows.push_back({{"NAME", c.name},
                            {"UUID", c.uuid},
                            {"TYPE", "802-3-ethernet"},
                            {newer ? "DEVICE" : "DEVICES", active ? c.device : "--"}});
        }
        std::vector<std::string> known{"NAME", "UUID", "TYPE", newer ? "DEVICE" : "DEVICES"};
        return table(pick(known), terse, rows, known);
    }
    if (command == "up" || command == "down") {
        // Expects exactly "con up uuid X" or the same with down; selecting a connection by its
        // name is not supported.
        if (args.size() != 4 || args[2] != "uuid") return {"", "Error: No connection specified.\n", 2};
        const std::string& uuid = args[3];
        const NmConnection* c = profile(uuid);
        if (c == nullptr) {
            return {"", newer ? "Error: unknown connection '" + uuid + "'.\n"
                              : "Error: Unknown connection: " + uuid + ".\n", 10};
        }
        // Looked up once for both commands. The device may have no record, and each branch tests
        // for that before using the iterator.
        auto d = devices_.find(c->device);
        if (command == "down") {
            if (d == devices_.end() || d->second.active != uuid) {
                return {"", "Error: '" + uuid + "' is not an active connection.\n", 10};
            }
            d->second.active.clear();
            d->second.blocked = true;
            return {newer ? "Connection '" + c->name + "' successfully deactivated.\n" : "", "", 0};
        }
        // iface_running() is also false when the interface is gone, so this covers a missing
        // record, a missing interface and a missing carrier.
        if (d == devices_.end() || !iface_running(c->device)) {
            return {"", "Error: Connection activation failed: No suitable device found for this "
                        "connection.\n", 4};
        }
        // Replaces whatever was active on the device. The record's profile does not change, so
        // after a loss of carrier sync() restores that profile, even if another connection was
        // activated here.
        d->second.active = uuid;
        d->second.blocked = false;
        // Raised before it is printed, so each activation shows a new number in its path.
        ++activations_;
        if (!newer) return {"", "", 0};
        return {"Connection successfully activated (D-Bus active path: "
                "/org/freedesktop/NetworkManager/ActiveConnection/" +
                    std::to_string(activations_) + ")\n",
                "", 0};
    }
    return unknown_command();
}

// Takes a single interface name. Configuration is tested before existence, so a name that fails
// both gets the "unknown interface" message.
NetManager::Result NetManager::ifupdown(bool up, const std::vector<std::string>& args) {
    const std::string program = up ? "ifup" : "ifdown";
    if (args.size() != 1 || args[0][0] == '-') {
        return {"", "Usage: " + program + " <options> <ifaces...>\n", 1};
    }
    const std::string& name = args[0];
    if (!configured(name)) return {"", program + ": unknown interface " + name + "\n", 1};
    Interface* i = machine_.net().find(name);
    if (i == nullptr) return {"", "Cannot find device \"" + name + "\"\n", 1};
    if (up) {
        i->flags |= IFF_UP;
    } else {
        // Only UP is changed here. The connection follows later: the next sync() with the daemon
        // running sees that the interface is down and clears it.
        i->flags &= ~static_cast<unsigned>(IFF_UP);
    }
    // Comes after the flag change, so that what is published shows the new state.
    machine_.net().publish();
    return {};
}

NetManager::Result NetManager::dir(const std::vector<std::string>& args) const {
    if (args.size() != 1) return {"", "", 2};
    const std::string& path = args[0];
    // The set sorts the names and merges duplicates, which matters for /usr/bin, where a name from
    // the directory may be inserted again below.
    std::set<std::string> names;
    std::error_code ec;
    const fs::path host = machine_.host_path(path);
    // The error_code form reports a missing path as false instead of throwing. /usr/bin is let
    // through even then, since its basic programs are supplied below.
    if (fs::is_directory(host, ec)) {
        for (const auto& e : fs::directory_iterator(host, ec)) names.insert(e.path().filename());
    } else if (path != "/usr/bin") {
        return {"", "dir: cannot access '" + path + "': No such file or directory\n", 2};
    }
    if (path == "/usr/bin") {
        names.insert({"dir", "grep", "ls"});
        // Listed only when installed, so the directory agrees with what running nmcli gives.
        if (machine_.nmcli() != Nmcli::Missing) names.insert("nmcli");
    }
    // Columns as ls -C lays them out in 80 characters, row by row for this purpose.
    std::string out, line;
    for (const auto& n : names) {
        // Two blanks separate the names. A row of 70 characters still takes a name of 8, which
        // makes exactly 80, while a name of 9 starts a new row; the test for an empty line keeps a
        // very long name from producing a blank row.
        if (!line.empty() && line.size() + 2 + n.size() > 80) {
            out += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : "  ") + n;
    }
    // Writes the last, unfinished row. An empty directory has none and prints nothing.
    if (!line.empty()) out += line + "\n";
    return {out, "", 0};
}

}  // namespace sim
