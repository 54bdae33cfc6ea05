// The simulated machine: a second implementation of the platform seam that stands in for the
// host, its files, commands, clock and semaphores in the test binaries. A test builds one
// Machine; while it lives, every plat:: call of the library is answered by it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sim/iscsi.h"
#include "sim/net.h"
#include "sim/netmanager.h"

namespace sim {

class Hardware;
class Drivers;
class Wire;
class Loader;
class DcbNetlink;
class Adapters;
class Port;
struct PortPlan;

struct TraceEvent {
    std::string kind;    // "cmd", "sleep", "semget", "semop", "semctl", "semstat", "ftok", "open", ...
    std::string detail;  // the call's arguments as text
};

// NetworkManager as the host has it: absent, the older command syntax, or the newer one.
enum class Nmcli { Missing, Old, New };

class Machine {
public:
    Machine();
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // The machine that answers plat:: calls now; aborts the test binary when there is none.
    static Machine& current();

    // The one lock of the machine's state. Every plat:: call holds it while it runs (a blocking
    // semaphore operation excepted, which holds nothing of the machine's), so that several
    // threads of the library may call the seam at once. A test that changes the machine while
    // the library's threads run takes it too.
    [[nodiscard]] std::recursive_mutex& hold() { return mutex_; }

    // Files. Machine paths are absolute ("/etc/tarvi.conf"); each lives under the root directory.
    const std::string& root() const { return root_; }
    std::string host_path(std::string_view path) const;
    void write_file(std::string_view path, std::string_view content);
    void make_dir(std::string_view path);
    void make_symlink(std::string_view target, std::string_view path);
    void remove(std::string_view path);
    bool exists(std::string_view path) const;
    std::string read_file(std::string_view path) const;
    // Order in which readdir delivers the entries of a directory; unnamed entries follow by name.
    void set_dir_order(std::string_view dir, std::vector<std::string> names);
    std::vector<std::string> dir_order(std::string_view dir, std::vector<std::string> names) const;
    static constexpr const char* kWorkDir = "/work";

    // Files that the machine's models publish from their state (the network stack's, the PCI
    // functions'). A model republishes everything after a change; only what differs from what it
    // published last reaches the disk, so a change costs what it changed. Whatever else writes or
    // removes a published path (a test through write_file or remove, the library through
    // plat::) makes the next publish write it again.
    void publish_file(std::string_view path, std::string_view content);
    void publish_absent(std::string_view path);  // removes the file or directory
    void publish_symlink(std::string_view target, std::string_view path);
    // Forgets what was published at path and below it (and where path leads through links).
    void forget_published(std::string_view path);

    // Environment of the process.
    void set_env(const std::string& name, const std::string& value);
    void unset_env(const std::string& name);
    const char* env(const std::string& name) const;

    // Virtual clock: sleeps advance it instead of waiting.
    std::uint64_t now_us() const { return now_us_; }
    std::uint64_t slept_us() const { return slept_us_; }
    void advance_us(std::uint64_t us);
    // Runs fn once, when the time slept reaches slept_us: what another process does while the
    // library sleeps (fn may talk to a forked child and wait for it).
    void when_slept(std::uint64_t slept_us, std::function<void()> fn);
    void set_clock_broken(bool broken) { clock_broken_ = broken; }
    bool clock_broken() const { return clock_broken_; }
    // Called with the time after every advance of the clock, in the order they came: the models
    // whose state changes with time (a link that comes up, a timer) follow it there.
    void on_clock(std::function<void(std::uint64_t now_us)> listener) {
        clock_listeners_.push_back(std::move(listener));
    }

    // Host commands: the machine answers exact command lines from its state; a line it does not
    // know answers as a missing program (status 127, no output). Each model that stands in for
    // a program adds a responder under the program's name, the first word of a line (the
    // network stack for ifconfig, netstat and grep, NetworkManager for nmcli, ifup, ifdown and
    // dir, the kernel for uname; a chip model for its own tools). The responders of a program
    // are asked in the order they came until one knows the line. A handler that a test sets for
    // an exact line answers before them.
    using Responder = std::function<bool(const std::string& line, std::string& out, int& status)>;
    void add_program(const std::string& program, Responder responder);
    using CommandHandler = std::function<int(Machine&, std::string& out)>;
    void on_command(const std::string& line, CommandHandler handler);
    void set_kernel_release(std::string release) { kernel_release_ = std::move(release); }
    const std::string& kernel_release() const { return kernel_release_; }
    void set_nmcli(Nmcli nmcli) { nmcli_ = nmcli; }
    Nmcli nmcli() const { return nmcli_; }
    // Runs a line as the shell would; returns the exit status and fills out with standard output.
    int run_command(const std::string& line, std::string& out);
    const std::vector<std::string>& commands() const { return commands_; }

    // Programs run without a shell (plat::popen_program): the machine answers an argument vector
    // from its state. Each run is recorded as "exec <argv joined by blanks>" in the command log
    // and as an "exec" event (detail: the joined vector) in the trace. argv[0] is a program name
    // or a path to one ("grep", "/usr/bin/grep"). Known programs: grep, with the options -n,
    // -e, -i, -v, -c, -q, -s, -F and "--", over the machine's files, answering as GNU grep
    // does (line numbers, a line end after a last line that has none, status 0 when a line
    // was selected, 1 when none, 2 on an error such as a missing file). An unknown program
    // answers as a missing one: status 127, no output, and plat::popen_program then fails as
    // a program that cannot be started does. A handler replaces the built-in answer of a
    // program name (for instance to make grep missing, with 127). A program of the command
    // table (add_program) answers its vector as the line of its name and arguments joined by
    // blanks.
    using ProgramHandler =
        std::function<int(Machine&, const std::vector<std::string>& argv, std::string& out)>;
    void on_program(const std::string& name, ProgramHandler handler);
    // A program that a model of the machine stands in for (iscsiadm by the iSCSI host): it
    // writes its standard output and its standard error apart, and a run that joins standard
    // error to the pipe reads both, the error text after the output. A test's handler for the
    // name answers before it.
    using ProgramModel = std::function<int(Machine&, const std::vector<std::string>& argv,
                                           std::string& out, std::string& err)>;
    void add_program_model(const std::string& name, ProgramModel model);
    int run_program(const std::vector<std::string>& argv, std::string& out,
                    bool join_stderr = false);

    // Ordered trace of what the library did.
    void record(std::string kind, std::string detail);
    const std::vector<TraceEvent>& trace() const { return trace_; }
    std::vector<std::string> trace_of(std::string_view kind) const;
    void clear_trace() { trace_.clear(); commands_.clear(); }
    // Leaves events of a kind out of the trace from now on (a long download's requests), or
    // records them again.
    void mute(const std::string& kind, bool muted = true);
    bool recording(std::string_view kind) const { return muted_.find(kind) == muted_.end(); }
    // While false, nothing is added to the trace (for a run of millions of requests whose
    // counts a test reads instead).
    void set_tracing(bool on) { tracing_ = on; }

    // Faults on demand: the next `times` calls of an operation fail with err. Operations are
    // "socket", "semget", "semop", "semctl", "semstat" (IPC_STAT), "ftok", "popen" (a command
    // or a program that cannot be started), or a call and a machine path, such as
    // "fopen:/etc/tarvi.conf", "open:/dev/mem", "opendir:/sys/class/net",
    // "readdir:/sys/class/net" (a read of that open directory fails), "readlink:<path>",
    // "glob:<pattern>" (the
    // expansion fails: GLOB_NOSPACE for ENOMEM, else GLOB_ABORTED), "mmap:/dev/mem" (a window
    // of physical memory cannot be mapped).
    // With after, that many calls succeed first (a map of /dev/mem windows is made for each
    // register read, so "mmap:/dev/mem" after n fails the read that follows n others).
    // Settings files: "mkdir:<path>", "write:<path>" (nothing of the write is stored),
    // "fsync:<path>" and "rename:<target path>".
    void inject(const std::string& op, int err, int times = 1, int after = 0);
    // Consumes one injected fault of op; 0 when there is none.
    int take_fault(const std::string& op);
    // A disk that fills up while the file at path is written: writes to it store `room` more
    // bytes in all; the write that reaches the end stores what fits (a short count) and every
    // later one fails with ENOSPC.
    void fill_disk(const std::string& path, std::size_t room) { disk_room_[path] = room; }
    // The bytes a write of count bytes to path may store now; ENOSPC in err when none.
    std::size_t disk_room(const std::string& path, std::size_t count, int& err);

    // Descriptors, streams and directory handles that the library opened and has not closed.
    int open_descriptors() const;
    void note_fd(int fd) { fds_.insert(fd); }
    void note_fd_closed(int fd) { fds_.erase(fd); }
    void note_stream(FILE* f) { streams_.insert(f); }
    void note_stream_closed(FILE* f) { streams_.erase(f); }
    void note_dir(void* d) { dirs_.insert(d); }
    void note_dir_closed(void* d) { dirs_.erase(d); }
    bool is_socket(int fd) const { return sockets_.count(fd) != 0; }
    void note_socket(int fd) { sockets_.insert(fd); fds_.insert(fd); }
    void note_socket_closed(int fd) { sockets_.erase(fd); }

    // Requests on sockets that the library opened, answered by the machine's network stack.
    int socket_ioctl(int fd, unsigned long request, void* arg);

    // The network stack: interfaces, drivers, addresses, routes and what the host shows of them.
    Network& net() { return net_; }
    const Network& net() const { return net_; }
    // NetworkManager with nmcli, and the distribution's ifup/ifdown (sim/netmanager.h).
    NetManager& netmanager() { return netmanager_; }
    // The host's iSCSI sessions behind iscsiadm (sim/iscsi.h).
    IscsiHost& iscsi() { return iscsi_; }

    // System V keys: the library's key as seen by the kernel, offset per machine so that test
    // binaries running in parallel never meet. Sets the machine saw are removed at its end.
    int kernel_key(int library_key) const;
    void note_semaphore_set(int id) { sem_sets_.insert(id); }
    std::vector<int> library_sem_keys() const;  // keys (as the library gave them) in call order

    // PCI functions, chips, PHYs and the physical address space (sim/chip.h).
    Hardware& hardware() { return *hardware_; }
    // Windows of physical memory that the library mapped and has not unmapped.
    int open_mappings() const;
    // The drivers' side of adapter requests: NVRAM, permanent addresses, private requests
    // (sim/driver.h).
    Drivers& drivers() { return *drivers_; }
    // The links as packet sockets see them (sim/wire.h).
    Wire& wire() { return *wire_; }
    // A port of an adapter, wired whole from a kind of sim/adapter.h (include it):
    // m.add(sim::Kr3Adapter{.name = "eth0", .mac = "00:10:18:4a:2c:10"}).
    template <typename Kind>
    Port& add(const Kind& kind) {
        return add_port(kind.plan());
    }
    Port& add_port(const PortPlan& plan);
    Adapters& adapters() { return *adapters_; }

    // The run-time loader's shared objects, by path (sim/loader.h), and the kernel's DCB netlink
    // interface that the libnl stand-in's sockets reach (sim/dcbnl.h).
    Loader& loader() { return *loader_; }
    DcbNetlink& dcbnl() { return *dcbnl_; }

    // Streams of popen and their exit statuses.
    void note_pipe(FILE* f, int status) { pipes_[f] = status; }
    bool take_pipe(FILE* f, int& status);

private:
    std::recursive_mutex mutex_;
    std::string root_;
    std::string canonical_root_;
    // What each published path holds as the machine last published it.
    struct PublishedPath {
        enum class Kind { File, Link, Absent } kind;
        std::string data;  // the content or the link target
    };
    std::map<std::string, PublishedPath, std::less<>> published_;
    // Writes and removals of published paths by every process of the machine (a forked child
    // shares the files, not the memory), counted in a page they share: a process that sees
    // another's count forgets what it published and writes everything once more.
    std::atomic<std::uint64_t>* path_changes_ = nullptr;
    std::uint64_t path_changes_seen_ = 0;
    void note_path_change();
    void catch_up_published();
    void publish(std::string_view path, PublishedPath entry);
    void write_published(std::string_view path, PublishedPath entry);
    std::string old_cwd_;
    pid_t owner_pid_;
    std::map<std::string, std::string> env_;
    std::uint64_t now_us_;
    std::uint64_t slept_us_ = 0;
    bool clock_broken_ = false;
    std::vector<std::function<void(std::uint64_t)>> clock_listeners_;
    bool tracing_ = true;
    std::multimap<std::uint64_t, std::function<void()>> sleep_events_;
    std::map<std::string, CommandHandler> handlers_;
    std::map<std::string, std::vector<Responder>> programs_;  // the models add theirs at start
    std::map<std::string, ProgramHandler> program_handlers_;
    std::map<std::string, ProgramModel> program_models_;
    std::string kernel_release_ = "6.1.0-18-amd64";
    Nmcli nmcli_ = Nmcli::New;
    std::vector<std::string> commands_;
    std::vector<TraceEvent> trace_;
    std::set<std::string, std::less<>> muted_;
    struct Fault {
        int err;
        int times;
        int after;
    };
    std::map<std::string, Fault> faults_;
    std::map<std::string, std::size_t> disk_room_;
    std::set<int> fds_;
    std::set<int> sockets_;
    std::set<FILE*> streams_;
    std::set<void*> dirs_;
    std::map<FILE*, int> pipes_;
    std::set<int> sem_sets_;
    int key_salt_;
    std::map<std::string, std::vector<std::string>> dir_orders_;
    std::unique_ptr<Hardware> hardware_;
    std::unique_ptr<Drivers> drivers_;
    std::unique_ptr<Adapters> adapters_;  // before the hardware it wires goes
    std::unique_ptr<Wire> wire_;
    std::unique_ptr<Loader> loader_;
    std::unique_ptr<DcbNetlink> dcbnl_;
    Network net_{*this};  // it publishes into the root made above
    NetManager netmanager_{*this};
    IscsiHost iscsi_{*this};
};

}  // namespace sim
