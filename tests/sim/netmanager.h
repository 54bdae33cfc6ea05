// The simulated machine's interface managers: the NetworkManager daemon with its command line
// tool nmcli, and the distribution's ifup/ifdown scripts. Both act on the machine's network
// stack (sim/net.h) as the real programs do, and answer the command lines the library runs,
// also inside a pipe into grep and with standard error sent away ("2>/dev/null") or into the
// output ("2>&1"):
//
//   dir /usr/bin                      the programs of /usr/bin in columns (nmcli when installed)
//   nmcli [-t] [-f FIELDS] general status / nm status   (newer / older syntax)
//   nmcli [-t] [-f FIELDS] dev[ice] status
//   nmcli [-t] [-f FIELDS] con[nection] show            (newer syntax: every profile)
//   nmcli [-t] [-f FIELDS] con status                   (older syntax: active connections)
//   nmcli dev[ice] disconnect DEV / dev disconnect iface DEV
//   nmcli con[nection] up uuid UUID / con[nection] down uuid UUID
//   ifup DEV, ifdown DEV
//   nmcli 2>&1 | grep g.eneral\]       the usage line that only the newer syntax prints
//
// Which nmcli syntax is installed, if any, is Machine::set_nmcli. What NetworkManager shows:
// - A device it does not manage is "unmanaged". A managed device whose interface is not running
//   (down, or no carrier) is "unavailable", and loses its active connection; a running one is
//   "connected" with an active connection, else "disconnected".
// - A running managed device with a profile and no active connection is connected again at once
//   (autoconnect), unless "disconnect" blocked that; "con up" lifts the block.
// - The daemon is stopped until set_running(true); nmcli then answers "Error: NetworkManager is
//   not running." (status 8), the older "nm status" prints "not running".
// ifup and ifdown know the interfaces the distribution configures: an "iface DEV" stanza in
// /etc/network/interfaces, or a file ifcfg-DEV in /etc/sysconfig/network-scripts or
// /etc/sysconfig/network. ifdown clears IFF_UP, ifup sets it; any other interface answers
// "ifup: unknown interface DEV" (status 1).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace sim {

class Machine;

// A connection profile, bound to one interface.
struct NmConnection {
    std::string uuid;
    std::string name;    // "System eth0", "Wired connection 1", ...
    std::string device;  // the interface it binds to
};

class NetManager {
public:
    explicit NetManager(Machine& machine);  // adds the commands below to the machine's
    NetManager(const NetManager&) = delete;
    NetManager& operator=(const NetManager&) = delete;

    void set_running(bool running) { running_ = running; }
    bool running() const { return running_; }
    // Manages the profile's device with that profile; active: the connection is up on it (when
    // the device is running).
    void manage(NmConnection connection, bool active = true);
    void unmanage(const std::string& device);
    // The device's state as nmcli prints it ("" when the interface does not exist), and the
    // UUID of its active connection ("" when none).
    std::string device_state(const std::string& device);
    std::string active_uuid(const std::string& device);
    void set_ifupdown_installed(bool installed) { ifupdown_installed_ = installed; }

    // Output and exit status of the commands above; false when the line is none of them.
    bool run_command(const std::string& line, std::string& out, int& status);

private:
    struct Device {
        std::string profile;  // UUID of its profile
        std::string active;   // UUID of the active connection, or ""
        bool blocked = false;  // autoconnect blocked by a disconnect
    };
    struct Result {
        std::string out, err;
        int status = 0;
    };

    void sync();
    bool iface_running(const std::string& name) const;
    const NmConnection* profile(const std::string& uuid) const;
    Result nmcli(std::vector<std::string> args);
    Result table(const std::vector<std::string>& fields, bool terse,
                 const std::vector<std::map<std::string, std::string>>& rows,
                 const std::vector<std::string>& known) const;
    Result ifupdown(bool up, const std::vector<std::string>& args);
    Result dir(const std::vector<std::string>& args) const;
    bool configured(const std::string& name) const;

    Machine& machine_;
    bool running_ = false;
    bool ifupdown_installed_ = true;
    std::map<std::string, Device> devices_;
    std::vector<NmConnection> connections_;
    unsigned activations_ = 0;
};

}  // namespace sim
