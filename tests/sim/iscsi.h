// The host's open-iscsi sessions as iscsiadm shows them: "iscsiadm -m session -r <sid> -s"
// prints a session's statistics, one "<name>: <value>" line each, and answers an unknown
// session on its standard error. The library reads one counter at a time through grep:
//
//   sim::Machine m;
//   m.iscsi().add_session(1, {{"txdata_octets", 4096}, {"rxdata_octets", 8192}});
//   // "iscsiadm -m session -r 1 -s | grep -i txdata_octets 2>&1" prints "\ttxdata_octets: 4096\n"
//
// The redirection "2>&1" at the end of such a line belongs to grep: iscsiadm's own complaints
// go to the terminal, not into the pipe.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace sim {

class Machine;

class IscsiHost {
public:
    explicit IscsiHost(Machine& machine);  // adds the iscsiadm responder to the machine
    IscsiHost(const IscsiHost&) = delete;
    IscsiHost& operator=(const IscsiHost&) = delete;

    // A session with the counters it reports, in the order iscsiadm prints them; a counter the
    // list lacks is printed as 0 among the standard ones.
    void add_session(std::uint64_t sid, std::vector<std::pair<std::string, std::uint64_t>> counters);
    void remove_session(std::uint64_t sid) { sessions_.erase(sid); }

    // What "iscsiadm -m session -r <sid> -s" writes to its standard output; false (and the
    // error on standard error) for an unknown session.
    bool statistics(std::uint64_t sid, std::string& out) const;
    bool run_command(const std::string& line, std::string& out, int& status) const;

    // The iface files, kept by "iscsiadm -m iface -I <name> -o new|delete|update
    // [-n <key> -v <value>]" run without a shell, in the directory the release files give
    // (Red Hat's "/var/lib/iscsi/ifaces", else "/etc/iscsi/ifaces"). new writes a default
    // record (transport "tcp"); update sets a key in place or adds it, an empty value as
    // "<empty>"; an existing name to new, or an unknown one to update or delete, answers an
    // "iscsiadm:" line on standard error. Sessions can hold an iface: Warns applies an update
    // and complains that sessions use the iface; Holds refuses updates and deletes.
    enum class IfaceUse { Free, Warns, Holds };
    void use_iface(const std::string& name, IfaceUse use) { iface_use_[name] = use; }
    static std::string IfaceDir(const Machine& machine);
    // Every argument vector iscsiadm ran with, in order.
    const std::vector<std::vector<std::string>>& runs() const { return runs_; }
    int run_iface(Machine& machine, const std::vector<std::string>& argv, std::string& out,
                  std::string& err);

private:
    std::map<std::uint64_t, std::vector<std::pair<std::string, std::uint64_t>>> sessions_;
    std::map<std::string, IfaceUse> iface_use_;
    std::vector<std::vector<std::string>> runs_;
};

}  // namespace sim
