// Interface control and the NetworkManager probes it stands on.
#include "inventory/ifcontrol.h"

#include <net/if.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "access/request.h"
#include "frame/driver.h"
#include "frame/frames.h"
#include "frame/hostcmd.h"
#include "frame/owners.h"
#include "frame/registry.h"
#include "frame/text.h"
#include "inventory/bootdev.h"
#include "platform/platform.h"
#include "tarvi.h"

namespace {

constexpr u32 kOutSize = 1024;
using CmdOut = char[kOutSize];

// These are the two flags that the enable paths set together: IFF_UP is 0x1 and IFF_RUNNING is
// 0x40. The paths that take an interface down clear IFF_UP alone.
constexpr u16 kUpRunning = IFF_UP | IFF_RUNNING;  // 0x41

// The length is bounded by the field's size, so a name that fills service_name without a
// terminator is still read within the array.
std::string NameOf(const ADAPTER* adapter) {
    return std::string(adapter->service_name,
                       strnlen(adapter->service_name, sizeof adapter->service_name));
}

// Runs a command and captures at most 1023 characters of its output, terminated.
int Run(const std::string& command, CmdOut& out) {
    // The buffer is cleared first because callers declare it uninitialised and then search it as a
    // string. ExecCmdStr is given one byte less than the size, which keeps the last zero as
    // terminator.
    std::memset(out, 0, kOutSize);
    return ExecCmdStr(command.c_str(), out, kOutSize - 1);
}

// A command that carries the interface name runs only when the name cannot change the command
// line; otherwise nothing runs and the answer is that of a failed command.
int RunNamed(const char* prefix, const std::string& name, const char* suffix, CmdOut& out) {
    // This clearing comes before the name check, so a refused name leaves empty text in out and
    // not stack contents.
    std::memset(out, 0, kOutSize);
    if (!IsSafeCommandName(name.c_str())) return -1;
    return Run(prefix + name + suffix, out);
}

// This is a plain substring test, so a word also matches inside a longer one. Callers must choose
// words for which that is harmless, or test the longer word as well.
bool Contains(const char* text, const char* word) { return std::strstr(text, word) != nullptr; }

// Keeps of grep's output only the lines whose field at `field` is the name (a connection named
// after another device, or eth10's lines for eth1, are not the interface's).
void KeepLinesOf(CmdOut& out, const std::string& name, int field) {
    // The kept lines are collected in a separate string because the views below point into out,
    // which is overwritten only after the loop has finished with them.
    std::string kept;
    std::string_view rest(out, strnlen(out, kOutSize));
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        // A last line without a newline gives npos: the whole remainder becomes the line and rest
        // becomes empty, which ends the loop.
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (!FieldIs(line, field, name)) continue;
        kept.append(line);
        kept.push_back('\n');
    }
    std::memset(out, 0, kOutSize);
    // A newline is added to each kept line, so the result can outgrow the input by one. If 1023
    // characters without a final newline are all kept, kept holds 1024; the limit copies 1023 and
    // the last byte stays zero.
    std::memcpy(out, kept.data(), std::min(kept.size(), static_cast<size_t>(kOutSize - 1)));
}

// "nmcli dev status" lines: the device is the first field.
int RunDeviceStatus(const std::string& name, CmdOut& out) {
    // The result is that of the command and does not tell whether a line survived the filter. For
    // eth1 with just an eth10 line listed, grep matches, KeepLinesOf drops the line, and the
    // caller gets 0 with empty text.
    const int ret = RunNamed("nmcli dev status | grep ", name, "", out);
    if (ret == 0) KeepLinesOf(out, name, 0);
    return ret;
}

// This selects between two spellings of the nmcli commands, for example "con show" against "con
// status". Any version code other than 2 takes the older spelling.
bool NewSyntax() { return nmcliVersion() == 2; }

// Whether NetworkManager runs and manages the interface, which decides how the bring-down and
// the bring-up go about it. 201 when the management state cannot be told.
u32 ChooseWay(const ADAPTER* adapter, const char* not_running_text, bool* controlled) {
    *controlled = false;
    u8 running = 0;
    // A failed query is treated like a stopped NetworkManager: the answer is TARVI_OK with
    // controlled false, and the caller goes on with ifdown or ifup. An error is returned only when
    // NetworkManager runs but the device's state is unclear.
    if (IsNetworkManagerRunning(&running) != TARVI_OK || running == 0) {
        LogMsg(TARVI_LOG_INFO, "%s", not_running_text);
        return TARVI_OK;
    }
    u8 managed = 0;
    if (IfaceControlledByNM(adapter, &managed) != TARVI_OK) return TARVI_REBOOT_REQUIRED;
    *controlled = managed != 0;
    return TARVI_OK;
}

// Interface flags into flags, logged; -1 when the read failed.
int ReadFlagsLogged(int fd, const std::string& name, const char* fn, u16* flags) {
    // The flags are logged even after a failed read, so callers set their variable to 0
    // beforehand.
    const int ret = GetIfFlags(fd, name.c_str(), flags);
    LogMsg(TARVI_LOG_WARN, "%s(): GetIfFlags() iRet = 0x%x, ifFlags = 0x%x", fn,
           static_cast<unsigned int>(ret), static_cast<unsigned int>(*flags));
    return ret;
}

}  // namespace

// Looks through the kernel's IPv4 route table for a route of this interface that goes by a
// gateway. The return value has the opposite sense to the status codes here: 1 means the table was
// read, 0 that it could not be opened. The finding itself is in gateway_route, which is 0 in the
// second case.
int checkGatewayRoute(const char* name, u32* gateway_route) {
    LogMsg(TARVI_LOG_DEBUG, "checkGatewayRoute: enter\n");
    *gateway_route = 0;
    UniqueFile fp(plat::fopen("/proc/net/route", "r"));
    if (!fp.valid()) {
        LogMsg(TARVI_LOG_INFO, "INET (IPv4) not configured in this system.\n");
        return 0;
    }
    char line[1024];
    while (std::fgets(line, sizeof line - 1, fp.get()) != nullptr) {
        // Each buffer is one byte larger than the width in the sscanf format (16 and 128), which
        // leaves room for the terminator. Change a size and its width together.
        char iface[17] = {};
        char dest[129] = {};
        char gate[129] = {};
        char mask[129] = {};
        unsigned int flags = 0;
        int refcnt = 0, use = 0, metric = 0, mtu = 0, window = 0, irtt = 0;
        const int n = std::sscanf(line, "%16s %128s %128s %X %d %d %d %128s %d %d %d\n", iface,
                                  dest, gate, &flags, &refcnt, &use, &metric, mask, &mtu, &window,
                                  &irtt);
        // At least ten of the eleven fields must convert, so a line lacking just the last is
        // accepted. The heading line drops out here: the "F" of "Flags" reads as a hexadecimal
        // digit, the next number fails, and n is 4. Bit 0x1 marks a usable route, and the exact
        // comparison keeps eth10's routes from counting for eth1.
        if (n <= 9 || (flags & 0x1) == 0 || std::strcmp(iface, name) != 0) continue;
        LogMsg(TARVI_LOG_DEBUG, "Iface = %s, Dest = %s, Gate = %s, Mask = %s, Flags = 0x%x\n",
               iface, dest, gate, mask, flags);
        // Bit 0x2 marks a route through a gateway. With flags 0x3 both tests pass; with 0x1, a
        // directly connected network, the result is unchanged. The scan goes on after a hit, but
        // later lines cannot take the 1 back.
        if ((flags & 0x2) != 0) {
            LogMsg(TARVI_LOG_DEBUG, "Iface = %s is used as a GATEWAY route\n", iface);
            *gateway_route = 1;
        }
    }
    fp.reset();
    LogMsg(TARVI_LOG_DEBUG, "checkGatewayRoute: exit, gateway_route = 0x%x\n", *gateway_route);
    return 1;
}

// Looks for the nmcli program by listing /usr/bin. When the command fails, available stays 0 and
// the status is TARVI_REBOOT_REQUIRED.
u32 IsNmcliAvailable(u8* available) {
    *available = 0;
    CmdOut out;
    if (Run("dir /usr/bin | grep nmcli", out) != 0) {
        LogMsg(TARVI_LOG_WARN, "IsNmcliAvailable(): ExecCmdStr() failed");
        return TARVI_REBOOT_REQUIRED;
    }
    if (out[0] != '\0' && Contains(out, "nmcli")) *available = 1;
    return TARVI_OK;
}

// Asks nmcli for NetworkManager's state. TARVI_OK with running at 0 covers two cases: nmcli was
// not found, or it reported some other state. TARVI_REBOOT_REQUIRED is left for a status command
// that failed.
u32 IsNetworkManagerRunning(u8* running) {
    *running = 0;
    u8 available = 0;
    // A failed search for nmcli is not passed on as an error; it counts as "not running", so
    // systems without nmcli can still use ifdown and ifup.
    if (IsNmcliAvailable(&available) != TARVI_OK || available == 0) return TARVI_OK;
    CmdOut out;
    const char* command = NewSyntax() ? "nmcli -t -f running general status 2>/dev/null"
                                      : "nmcli -t -f running nm status 2>/dev/null";
    if (Run(command, out) != 0) {
        LogMsg(TARVI_LOG_WARN, "IsNetworkManagerRunning(): ExecCmdStr() failed");
        return TARVI_REBOOT_REQUIRED;
    }
    // The comparison is tied to the start of the text because "not running" also contains
    // "running". Limiting it to seven characters ignores the newline that follows the word.
    if (std::strncmp(out, "running", 7) == 0) *running = 1;
    return TARVI_OK;
}

// Reads the device's state from nmcli's status list. There are three outcomes: managed (1),
// explicitly unmanaged (0, also TARVI_OK), and an error for a state that settles neither.
u32 IfaceControlledByNM(const ADAPTER* adapter, u8* controlled) {
    *controlled = 0;
    CmdOut out;
    if (RunDeviceStatus(NameOf(adapter), out) != 0) {
        LogMsg(TARVI_LOG_WARN, "IfaceControlledByNM(): ExecCmdStr() failed");
        return TARVI_REBOOT_REQUIRED;
    }
    // "disconnected" contains "connected": both mean NetworkManager has the device.
    if (Contains(out, "disconnected") || Contains(out, "connected")) {
        *controlled = 1;
    } else if (!Contains(out, "unmanaged")) {
        // States such as "unavailable" or "connecting" end up here, as does empty text when no
        // line belongs to the interface. BringUpConnection therefore waits for "unavailable" to
        // pass before it asks.
        return TARVI_REBOOT_REQUIRED;
    }
    return TARVI_OK;
}

// Stores the UUID of the connection active on the interface in nm_con_uuid, where
// BringUpConnection later finds it. The field is cleared first, so it is empty after a failure.
u32 GetConUuidFromNetworkManager(ADAPTER* adapter) {
    std::memset(adapter->nm_con_uuid, 0, sizeof adapter->nm_con_uuid);
    CmdOut out;
    // The connection is the one whose device field is the interface, in both syntaxes.
    const std::string name = NameOf(adapter);
    const int ret = NewSyntax()
                        ? RunNamed("nmcli -f uuid,DEVICE con show | grep ", name, "", out)
                        : RunNamed("nmcli -f uuid,devices con status | grep ", name, "", out);
    if (ret != 0) {
        LogMsg(TARVI_LOG_WARN, "GetConUuidFromNetworkManager(): ExecCmdStr() failed");
        return TARVI_REBOOT_REQUIRED;
    }
    // The commands ask for the UUID first and the device second, so the name is compared with
    // field 1. The UUID is then the first word of the first line that remains.
    KeepLinesOf(out, name, 1);
    const std::string_view text(out);
    constexpr std::string_view kBlanks = " \t\r\n";
    const size_t begin = text.find_first_not_of(kBlanks);
    // Blank text means that grep matched, but no line had the interface as its device, for
    // instance when eth1 was found just as part of eth10.
    if (begin == std::string_view::npos) {
        LogMsg(TARVI_LOG_WARN,
               "GetConUuidFromNetworkManager(): Device is not disconnected from NetworkManager");
        return TARVI_REBOOT_REQUIRED;
    }
    std::string_view word = text.substr(begin);
    word = word.substr(0, word.find_first_of(kBlanks));
    // The word is cut to leave one byte of the field untouched; that byte is still zero from the
    // memset and terminates the string.
    word = word.substr(0, sizeof adapter->nm_con_uuid - 1);
    std::memcpy(adapter->nm_con_uuid, word.data(), word.size());
    return TARVI_OK;
}

// Has NetworkManager release the device and judges success by the printed text as well as by the
// command's result, since the two syntaxes report differently.
u32 DisconDevFromNetworkManager(const ADAPTER* adapter) {
    const std::string name = NameOf(adapter);
    LogMsg(TARVI_LOG_WARN, "Gateway route: use NetworkManager for interface %s", name.c_str());
    CmdOut out;
    int ret = 0;
    if (NewSyntax()) {
        ret = RunNamed("nmcli device disconnect ", name, " 2>&1", out);
        // In the new syntax error output is merged into out, so a zero result with no text at all
        // counts as success. Otherwise, and in the old syntax even when nothing was printed, the
        // text must contain "disconnected".
        if (ret == 0 && out[0] == '\0') return TARVI_OK;
    } else {
        ret = RunNamed("nmcli dev disconnect iface ", name, "", out);
    }
    if (ret != 0) {
        LogMsg(TARVI_LOG_WARN, "DisconDevFromNetworkManager(): ExecCmdStr() failed");
        return TARVI_REBOOT_REQUIRED;
    }
    if (Contains(out, "disconnected")) return TARVI_OK;
    LogMsg(TARVI_LOG_WARN,
           "DisconDevFromNetworkManager(): Device is not disconnected from NetworkManager");
    return TARVI_REBOOT_REQUIRED;
}

// Polls the device state up to five times, with plat::sleep(2) after each "unavailable". A command
// that fails ends the wait at once and is not retried.
u32 DevIsAvailForNetworkManager(const ADAPTER* adapter) {
    const std::string name = NameOf(adapter);
    for (int attempt = 0; attempt < 5; ++attempt) {
        CmdOut out;
        if (RunDeviceStatus(name, out) != 0) {
            LogMsg(TARVI_LOG_WARN, "DevIsAvailForNetworkManager(): ExecCmdStr() failed");
            return TARVI_REBOOT_REQUIRED;
        }
        if (!Contains(out, "unavailable")) return TARVI_OK;
        (void)plat::sleep(2);
    }
    LogMsg(TARVI_LOG_WARN,
           "DevIsAvailForNetworkManager(): NetworkManager failed to control device");
    return TARVI_REBOOT_REQUIRED;
}

// Takes down an interface that carries a gateway route, through nmcli when NetworkManager manages
// it and through ifdown otherwise. nm_state is set only after the last step of the chosen way has
// succeeded; it tells a later enable call to restore the connection and not merely set flags.
u32 BringDownConnection(ADAPTER* adapter, int fd) {
    bool controlled = false;
    if (ChooseWay(adapter, "BringDownConnection: NetworkManager is not available/running\n",
                  &controlled) != TARVI_OK) {
        return TARVI_REBOOT_REQUIRED;
    }
    const std::string name = NameOf(adapter);
    if (controlled) {
        // The UUID must be read before the disconnect: the lookup finds the connection by its
        // device, and a disconnected one is no longer listed with that device. Without the UUID
        // the connection could not be brought up again, so nothing is taken down.
        if (GetConUuidFromNetworkManager(adapter) != TARVI_OK || adapter->nm_con_uuid[0] == '\0') {
            LogMsg(TARVI_LOG_WARN, "BringDownConnection(): GetConUuidFromNetworkManager() failed");
            return TARVI_REBOOT_REQUIRED;
        }
        if (DisconDevFromNetworkManager(adapter) != TARVI_OK) {
            LogMsg(TARVI_LOG_WARN, "BringDownConnection(): DisconDevFromNetworkManager() failed");
            return TARVI_REBOOT_REQUIRED;
        }
        // The disconnect does not by itself clear IFF_UP, and DisableInterface afterwards insists
        // that the flag is gone.
        if (ClrIfFlags(fd, name.c_str(), IFF_UP) != 0) {
            LogMsg(TARVI_LOG_WARN, "BringDownConnection(): ClrIfFlags() failed");
            return TARVI_REBOOT_REQUIRED;
        }
        adapter->nm_state = NM_STATE_NM_DISCONNECT;
        return TARVI_OK;
    }
    LogMsg(TARVI_LOG_WARN, "Gateway route: use ifdown/ifup for interface %s", name.c_str());
    CmdOut out;
    // What ifdown prints says nothing reliable; the caller checks the flags afterwards.
    if (RunNamed("ifdown ", name, "", out) != 0) {
        LogMsg(TARVI_LOG_WARN, "BringDownConnection(): ExecCmdStr() failed");
        return TARVI_REBOOT_REQUIRED;
    }
    adapter->nm_state = NM_STATE_IFDOWN;
    return TARVI_OK;
}

// Restores an interface that BringDownConnection took down. After an nmcli disconnect it first
// sets the flags again and waits for the device, because ChooseWay fails while the state is still
// "unavailable". The way up is then chosen from the present situation and not from nm_state.
u32 BringUpConnection(ADAPTER* adapter, int fd) {
    const std::string name = NameOf(adapter);
    if (adapter->nm_state == NM_STATE_NM_DISCONNECT) {
        if (SetIfFlags(fd, name.c_str(), kUpRunning) != 0) {
            LogMsg(TARVI_LOG_DEBUG, "BringUpConnection() %s: SefIfFlags() failed", name.c_str());
            return TARVI_REBOOT_REQUIRED;
        }
        if (DevIsAvailForNetworkManager(adapter) != TARVI_OK) {
            LogMsg(TARVI_LOG_WARN,
                   "BringUpConnection(): device is not available for NetworkManager");
            return TARVI_REBOOT_REQUIRED;
        }
    }
    bool controlled = false;
    if (ChooseWay(adapter, "BringUpConnection: NetworkManager is not available/running\n",
                  &controlled) != TARVI_OK) {
        return TARVI_REBOOT_REQUIRED;
    }
    if (!controlled) {
        LogMsg(TARVI_LOG_WARN, "Gateway route: use ifdown/ifup for interface %s", name.c_str());
        // ifup's own result is not enough: IFF_UP must be seen afterwards, and up to five rounds
        // are made for that. A failed command or a failed flag read ends the attempt without
        // another round.
        for (int attempt = 0; attempt < 5; ++attempt) {
            CmdOut out;
            if (RunNamed("ifup ", name, "", out) != 0) {
                LogMsg(TARVI_LOG_WARN, "BringUpConnection(): ExecCmdStr() failed");
                return TARVI_REBOOT_REQUIRED;
            }
            (void)plat::sleep(1);
            u16 flags = 0;
            if (ReadFlagsLogged(fd, name, "BringUpConnection", &flags) != 0) {
                LogMsg(TARVI_LOG_WARN, "BringUpConnection(): GetIfFlags() failed");
                return TARVI_REBOOT_REQUIRED;
            }
            if ((flags & IFF_UP) != 0) return TARVI_OK;
        }
        LogMsg(TARVI_LOG_WARN, "BringUpConnection(): ifup failed after 5 tries");
        return TARVI_REBOOT_REQUIRED;
    }

    LogMsg(TARVI_LOG_WARN, "Gateway route: use NetworkManager for interface %s", name.c_str());
    // NetworkManager activates a connection only on a device that has its carrier.
    bool running = false;
    // Up to ten checks are made, with plat::sleep(1) after each miss. Unlike in the ifup loop, a
    // failed flag read just counts as "not running yet" and is tried again.
    for (int attempt = 0; attempt < 10 && !running; ++attempt) {
        u16 flags = 0;
        running = GetIfFlags(fd, name.c_str(), &flags) == 0 && (flags & IFF_RUNNING) != 0;
        if (!running) (void)plat::sleep(1);
    }
    CmdOut out;
    // The order matters: nmcli is run only with the carrier present and after the stored UUID has
    // passed its check, as it becomes part of a command line. The three failures share one log
    // message and one status.
    if (!running || !IsSafeConnectionId(adapter->nm_con_uuid) ||
        Run(std::string("nmcli con up uuid ") + adapter->nm_con_uuid, out) != 0) {
        LogMsg(TARVI_LOG_WARN, "BringUpConnection(): ExecCmdStr() failed");
        return TARVI_REBOOT_REQUIRED;
    }
    return TARVI_OK;
}

namespace {

// Boot devices, and offload children, are never switched.
u32 BootDeviceGuard(const ADAPTER* adapter) {
    const char* title = adapter->adapter.title;
    // The two offload types never get TARVI_OK: they answer either that they are a boot device or
    // that switching is not supported, so EnableDevice is not reached for them. The Ethernet types
    // pass once both boot checks are negative, and types not listed pass unchecked.
    switch (adapter->adapter.nic_type) {
        case NIC_TYPE_8311:
        case NIC_TYPE_8364:
        case NIC_TYPE_83620:
            if (IsBootDev(adapter->handle) != 0) {
                LogMsg(TARVI_LOG_DEBUG,
                       "TarviEnableDevice() can not change status on boot devices (%s)\r\n", title);
                return TARVI_BOOT_DEVICE;
            }
            if (IsISCSIBootDevNDIS(adapter->handle) != 0) {
                LogMsg(TARVI_LOG_DEBUG,
                       "TarviEnableDevice() can not change status on iSCSI boot NDIS devices "
                       "(%s)\r\n",
                       title);
                return TARVI_OFFLOAD_BOOT_DEVICE;
            }
            return TARVI_OK;
        case NIC_TYPE_ISCSI:
            if (IsISCSIBootDevHBA(adapter->handle) != 0) {
                LogMsg(TARVI_LOG_DEBUG,
                       "TarviEnableDevice() can not change status on iSCSI boot HBA devices "
                       "(%s)\r\n",
                       title);
                return TARVI_OFFLOAD_BOOT_DEVICE;
            }
            return TARVI_NOT_SUPPORTED;
        case NIC_TYPE_FCOE:
            if (IsFcoeBootDevHBA(adapter->handle) != 0) {
                LogMsg(TARVI_LOG_DEBUG,
                       "TarviEnableDevice() can not change status on FCoE boot HBA devices "
                       "(%s)\r\n",
                       title);
                return TARVI_OFFLOAD_BOOT_DEVICE;
            }
            return TARVI_NOT_SUPPORTED;
        default: return TARVI_OK;
    }
}

// Takes the interface down the way its routes ask for; with a gateway route the interface must
// then really be down.
u32 DisableInterface(ADAPTER* adapter, int fd, bool gateway_route) {
    const std::string name = NameOf(adapter);
    // Linux drops an interface's routes when IFF_UP is cleared, and setting the flag again does
    // not restore a gateway route. Clearing the flag is therefore enough only when there is no
    // such route; otherwise ifdown or nmcli is used, whose counterpart can set the route up again.
    if (!gateway_route) {
        if (ClrIfFlags(fd, name.c_str(), IFF_UP) != 0) {
            LogMsg(TARVI_LOG_WARN, "TarviEnableDevice(): ClrIfFlags() failed");
            return TARVI_REBOOT_REQUIRED;
        }
        return TARVI_OK;
    }
    if (BringDownConnection(adapter, fd) != TARVI_OK) {
        LogMsg(TARVI_LOG_WARN, "TarviEnableDevice(): BringDownConnection() failed");
        return TARVI_REBOOT_REQUIRED;
    }
    u16 flags = 0;
    // nm_state is already set when this check fails, so a later enable call still goes through
    // BringUpConnection.
    if (ReadFlagsLogged(fd, name, "TarviEnableDevice", &flags) != 0 || (flags & IFF_UP) != 0) {
        LogMsg(TARVI_LOG_WARN,
               "TarviEnableDevice(): GetIfFlags() failed or IFF_UP is set, Interface is NOT down");
        return TARVI_REBOOT_REQUIRED;
    }
    return TARVI_OK;
}

u32 SetUpRunning(const std::string& name, int fd) {
    if (SetIfFlags(fd, name.c_str(), kUpRunning) != 0) {
        LogMsg(TARVI_LOG_DEBUG, "TarviEnableDevice() %s: SefIfFlags() failed", name.c_str());
        return TARVI_REBOOT_REQUIRED;
    }
    return TARVI_OK;
}

// The recorded state is dropped whether or not the bring-up worked. After a failure, the next call
// with mode 1 therefore just sets the interface flags.
u32 BringUpAndForget(ADAPTER* adapter, int fd) {
    const u32 status = BringUpConnection(adapter, fd);
    adapter->nm_state = NM_STATE_NONE;
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_WARN, "TarviEnableDevice(): BringUpConnection() failed");
        return TARVI_REBOOT_REQUIRED;
    }
    return TARVI_OK;
}

bool HasGatewayRoute(const std::string& name) {
    u32 gateway_route = 0;
    // An unreadable route table is logged and then counts as "no gateway route", which leads to
    // the plain flag change.
    if (checkGatewayRoute(name.c_str(), &gateway_route) == 0) {
        LogMsg(TARVI_LOG_WARN, "TarviEnableDevice(): checkGatewayRoute() failed");
        return false;
    }
    return gateway_route != 0;
}

u32 EnableDevice(ADAPTER* adapter, u32 mode) {
    // The flag check below and every request after it use the first 16 bytes of the name.
    char short_name[IFNAMSIZ] = {};
    // At most 15 characters are copied; the sixteenth byte stays zero, as an interface name in a
    // request needs its terminator.
    std::memcpy(short_name, adapter->service_name, IFNAMSIZ - 1);
    UniqueFd sock = OpenRequestSocket();
    if (!sock.valid()) {
        LogMsg(TARVI_LOG_DEBUG, "TarviEnableDevice() socket() failed! %s", std::strerror(errno));
        return TARVI_DRIVER_IO_FAILED;
    }
    struct ifreq ifr {};
    std::memcpy(ifr.ifr_name, short_name, IFNAMSIZ);
    // This request serves as a probe that the interface exists; the flags it returns are not used.
    // As it precedes the switch, an invalid mode on a missing interface answers
    // TARVI_DRIVER_IO_FAILED and not TARVI_INVALID_PARAMETER.
    if (SendRequest(sock.get(), SIOCGIFFLAGS, &ifr) < 0) {
        LogMsg(TARVI_LOG_DEBUG, "TarviEnableDevice() %s: ioctl failed: %s", short_name,
               std::strerror(errno));
        return TARVI_DRIVER_IO_FAILED;
    }

    const int fd = sock.get();
    const std::string name = NameOf(adapter);
    switch (mode) {
        case 1:
            // Either state means that an earlier call took the interface down by ifdown or nmcli,
            // so the matching bring-up is needed. With no state recorded, setting the flags
            // suffices.
            if (adapter->nm_state == NM_STATE_IFDOWN ||
                adapter->nm_state == NM_STATE_NM_DISCONNECT) {
                return BringUpAndForget(adapter, fd);
            }
            return SetUpRunning(name, fd);
        case 0:
            // The old state is forgotten first; BringDownConnection records a new one if it
            // succeeds. After a plain flag change it stays at NM_STATE_NONE, so mode 1 will just
            // set the flags.
            adapter->nm_state = NM_STATE_NONE;
            return DisableInterface(adapter, fd, HasGatewayRoute(name));
        case 2: {
            // The route is looked up once, before the interface goes down, because it is gone from
            // the table afterwards. The same answer then selects both the way down and the way up.
            const bool gateway_route = HasGatewayRoute(name);
            if (u32 status = DisableInterface(adapter, fd, gateway_route); status != TARVI_OK) {
                return status;
            }
            return gateway_route ? BringUpAndForget(adapter, fd) : SetUpRunning(name, fd);
        }
        default:
            LogMsg(TARVI_LOG_DEBUG, "TarviEnableDevice() invalid parameter");
            return TARVI_INVALID_PARAMETER;
    }
}

// How the interface went down lives in the listed record; it is written back under the lock,
// by handle, as the record may have been replaced meanwhile. Two callers that switch the same
// interface at once are not kept apart: the last one's state stays.
void KeepInterfaceState(const ADAPTER& copy) {
    ApiLock lock;
    // FindAdapter needs a buffer, but its contents are not used here; the writes below go through
    // the returned pointer.
    ADAPTER room;
    ADAPTER* live = FindAdapter(copy.handle, tarvi.phy_list.head, &room);
    if (live == nullptr) live = FindAdapter(copy.handle, tarvi.fcoe_list.head, &room);
    if (live == nullptr) live = FindAdapter(copy.handle, tarvi.iscsi_list.head, &room);
    // If the adapter has left the lists in the meantime, there is no record to update and the
    // state is dropped.
    if (live == nullptr) return;
    // Just these two fields are written back. Copying the whole record would overwrite whatever
    // else changed in it while the lock was not held.
    live->nm_state = copy.nm_state;
    std::memcpy(live->nm_con_uuid, copy.nm_con_uuid, sizeof live->nm_con_uuid);
}

}  // namespace

// Switches an interface off (mode 0), on (1) or off and on again (2). The adapter is copied under
// the lock and the work is done on the copy without it, since the commands and waits can take many
// seconds. The interface state is then stored back under a second lock.
extern "C" TARVI_API uint32_t TarviEnableDevice(uint32_t handle, uint32_t mode) {
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviEnableDevice()");
    ADAPTER copy;
    {
        ApiLock lock;
        if (u32 status = FrameLCheck(lock, "TarviEnableDevice"); status != TARVI_OK) return status;
        if (FindAdapter(handle, tarvi.phy_list.head, &copy) == nullptr &&
            FindAdapter(handle, tarvi.fcoe_list.head, &copy) == nullptr &&
            FindAdapter(handle, tarvi.iscsi_list.head, &copy) == nullptr) {
            lock.release();
            LogMsg(TARVI_LOG_DEBUG, "TarviEnableDevice(): invalid adapter handle");
            return TARVI_INVALID_HANDLE;
        }
    }
    copy.sock_fd = -1;  // the listed record's descriptor is not this call's
    if (!IsNicSupported(&copy)) {
        LogMsg(TARVI_LOG_DEBUG, "TarviEnableDevice() return TARVI_NOT_SUPPORTED_DRV");
        return TARVI_NOT_SUPPORTED_DRV;
    }
    // A refusal returns before anything was switched, so there is no state to write back.
    if (u32 status = BootDeviceGuard(&copy); status != TARVI_OK) return status;
    const u32 status = EnableDevice(&copy, mode);
    // The state is kept whatever the status, because a failed call can change it too: ifdown may
    // have been recorded although IFF_UP is still set, or a failed bring-up may have cleared it.
    KeepInterfaceState(copy);
    if (status == TARVI_OK) LogMsg(TARVI_LOG_INFO, "TarviEnableDevice() return TARVI_OK");
    return status;
}
