// The simulated machine's state: root directory, environment, clock, commands, trace, faults.
#include "sim/machine.h"

#include "sim/adapter.h"
#include "sim/chip.h"
#include "sim/dcbnl.h"
#include "sim/driver.h"
#include "sim/loader.h"
#include "sim/wire.h"

#include <regex.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <sstream>

namespace fs = std::filesystem;

namespace sim {

namespace {
// Keeps a whole simulated host in one object: a temporary directory as the root of its files, a
// virtual clock, tables of commands and programs, armed faults and a trace. Machine paths become
// host paths under that root. Models publish their files through a cache that skips unchanged
// writes and is dropped when a counter shared between processes has moved. A command line or
// argument vector goes to a test's handler first, then to the models, and ends at status 127 when
// none answers. One Machine lives at a time, reached through g_current.
Machine* g_current = nullptr;
int g_machine_count = 0;

// grep over the machine's files, as GNU grep answers the options it models (machine.h).
int Grep(Machine& m, const std::vector<std::string>& argv, std::string& out) {
    std::vector<std::string> patterns;
    std::vector<std::string> operands;
    bool numbers = false, icase = false, invert = false, count = false, quiet = false;
    bool fixed = false;
    bool options_end = false;
    for (size_t i = 1; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        if (options_end || a.size() < 2 || a[0] != '-') {
            operands.push_back(a);  // GNU grep takes options after operands too
            continue;
        }
        if (a == "--") {
            options_end = true;
            continue;
        }
        if (a[1] == '-') return 2;  // long options are not modelled: a usage error
        // Letters may be bundled: "-nefoo" turns line numbers on and then takes "foo" as a
        // pattern, while "-ne" takes the whole next argument, even one that begins with a dash.
        for (size_t k = 1; k < a.size(); ++k) {
            switch (a[k]) {
                case 'n': numbers = true; break;
                case 'i': icase = true; break;
                case 'v': invert = true; break;
                case 'c': count = true; break;
                case 'q': quiet = true; break;
                case 's': break;  // messages go to standard error, which is not kept
                case 'F': fixed = true; break;
                case 'e':
                    if (k + 1 < a.size()) {
                        patterns.push_back(a.substr(k + 1));
                    } else if (i + 1 < argv.size()) {
                        patterns.push_back(argv[++i]);
                    } else {
                        return 2;  // "option requires an argument"
                    }
                    k = a.size();
                    break;
                default: return 2;  // "invalid option"
            }
        }
    }
    // This waits until all arguments are read, because a -e may follow an operand. Without one,
    // "grep foo /etc/hosts" takes foo as the pattern and leaves the file as the operand.
    if (patterns.empty()) {
        if (operands.empty()) return 2;  // usage
        patterns.push_back(operands.front());
        operands.erase(operands.begin());
    }

    // With -F the vector stays empty, so the compile loop and the regfree loop at the end do
    // nothing. Otherwise the patterns are basic regular expressions, as REG_EXTENDED is not set,
    // and a failed compile frees just the ones before it.
    std::vector<regex_t> compiled(fixed ? 0 : patterns.size());
    for (size_t i = 0; i < compiled.size(); ++i) {
        if (::regcomp(&compiled[i], patterns[i].c_str(), REG_NOSUB | (icase ? REG_ICASE : 0)) != 0) {
            for (size_t j = 0; j < i; ++j) ::regfree(&compiled[j]);
            return 2;  // an invalid expression
        }
    }
    auto lower = [](std::string t) {
        for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return t;
    };
    // One matching pattern is enough, and -v turns round the result for the line as a whole: with
    // patterns a and b, the line "b" is a hit and -v drops it.
    auto selected = [&](const std::string& line) {
        bool hit = false;
        for (size_t i = 0; i < patterns.size() && !hit; ++i) {
            if (fixed) {
                hit = icase ? lower(line).find(lower(patterns[i])) != std::string::npos
                            : line.find(patterns[i]) != std::string::npos;
            } else {
                hit = ::regexec(&compiled[i], line.c_str(), 0, nullptr, 0) == 0;
            }
        }
        return hit != invert;
    };

    bool any = false;
    bool error = false;
    // Without a file operand grep reads its standard input, which is empty here.
    if (operands.empty()) operands.push_back("-");
    // Taken from the operands as given, so a missing file counts too: one readable and one missing
    // file still print with the name in front.
    const bool prefix_names = operands.size() > 1;
    for (const std::string& path : operands) {
        std::string text;
        if (path != "-") {
            std::error_code ec;
            const fs::path host = m.host_path(path);
            if (!fs::exists(host, ec) || fs::is_directory(host, ec)) {
                error = true;  // "No such file or directory" / "Is a directory" on stderr
                continue;
            }
            std::ifstream in(host, std::ios::binary);
            if (!in) {
                error = true;
                continue;
            }
            std::ostringstream s;
            s << in.rdbuf();
            text = s.str();
        }
        const std::string name = path == "-" ? "(standard input)" : path;
        unsigned long number = 0;
        unsigned long hits = 0;
        size_t at = 0;
        // The test on at keeps a final line end from producing an extra empty line: "a\n" is one
        // line, while "a\n\nb" is three, the second of them empty.
        while (at < text.size()) {
            size_t nl = text.find('\n', at);
            std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
            at = nl == std::string::npos ? text.size() : nl + 1;
            ++number;
            if (!selected(line)) continue;
            ++hits;
            any = true;
            if (quiet || count) continue;
            if (prefix_names) out += name + ":";
            if (numbers) out += std::to_string(number) + ":";
            out += line + "\n";  // a last line without its end gets one
        }
        if (count && !quiet) out += (prefix_names ? name + ":" : std::string()) + std::to_string(hits) + "\n";
    }
    for (regex_t& r : compiled) ::regfree(&r);
    // Under -q a hit outweighs an unreadable file. Without it the error wins, so one match and one
    // missing file together give 2.
    if (quiet && any) return 0;
    if (error) return 2;
    return any ? 0 : 1;
}

}  // namespace

Machine::Machine() : owner_pid_(::getpid()), now_us_(1767225600ull * 1000000ull) {
    if (g_current != nullptr) {
        std::cerr << "sim: only one Machine may live at a time\n";
        std::abort();
    }
    char tmpl[] = "/tmp/tarvi-sim-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
        std::perror("sim: mkdtemp");
        std::abort();
    }
    root_ = tmpl;
    canonical_root_ = fs::canonical(root_).string();
    // MAP_SHARED keeps this page common to parent and child after a fork, where an ordinary member
    // would become a private copy. The atomic is built in place and its page is given back by the
    // munmap in the destructor.
    void* shared = ::mmap(nullptr, sizeof(std::atomic<std::uint64_t>), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        std::perror("sim: mmap");
        std::abort();
    }
    path_changes_ = new (shared) std::atomic<std::uint64_t>(0);
    make_dir(kWorkDir);
    make_dir("/etc");
    make_dir("/opt");
    make_dir("/proc");
    make_dir("/sys");
    make_dir("/tmp");
    // Read before the change of directory, since the destructor has to return there before it
    // deletes the root.
    old_cwd_ = fs::current_path().string();
    fs::current_path(host_path(kWorkDir));
    env_["PWD"] = kWorkDir;
    ++g_machine_count;
    // The process id goes in from bit 12 up and the machine count from bit 4 up, so machines built
    // one after another in a process get different salts (counts 1 and 2 differ in bits 4 and 5).
    key_salt_ = static_cast<int>((static_cast<unsigned>(owner_pid_) << 12) ^
                                 (static_cast<unsigned>(g_machine_count) << 4) ^ 0x5A000000u);
    add_program("uname", [this](const std::string& line, std::string& out, int& status) {
        if (line != "uname -r") return false;
        out = kernel_release_ + "\n";
        status = 0;
        return true;
    });
    g_current = this;
    hardware_ = std::make_unique<Hardware>(*this);
    drivers_ = std::make_unique<Drivers>(*this);
    adapters_ = std::make_unique<Adapters>(*this);
    wire_ = std::make_unique<Wire>(*this);
    loader_ = std::make_unique<Loader>(*this);
    dcbnl_ = std::make_unique<DcbNetlink>(*this);
    // net_ is a member with an initializer, so it was built before this body ran, when root_ was
    // empty and path_changes_ null. Publishing needs both and therefore waits until here.
    net_.publish();
}

// Members are destroyed after this body, so once g_current is null a platform call from a member's
// destructor would abort in current(). The process id is compared because a forked child holds a
// copy of this object and would otherwise delete semaphore sets and files that its parent still
// uses.
Machine::~Machine() {
    g_current = nullptr;
    if (::getpid() != owner_pid_) return;  // a forked child leaves the machine to its parent
    for (int id : sem_sets_) (void)::semctl(id, 0, IPC_RMID);
    std::error_code ec;
    fs::current_path(old_cwd_, ec);
    fs::remove_all(root_, ec);
    ::munmap(path_changes_, sizeof(std::atomic<std::uint64_t>));
}

Machine& Machine::current() {
    if (g_current == nullptr) {
        std::cerr << "sim: a platform call ran with no simulated machine\n";
        std::abort();
    }
    return *g_current;
}

// "/etc/hosts" becomes root_ + "/etc/hosts". An empty or relative path comes back unchanged and
// resolves against the process's working directory, which the constructor moved to the machine's
// work directory.
std::string Machine::host_path(std::string_view path) const {
    if (path.empty() || path.front() != '/') return std::string(path);
    return root_ + std::string(path);
}

void Machine::write_file(std::string_view path, std::string_view content) {
    // Without this a later publish of the same content as last time would find its old entry, skip
    // the write and leave the text written here in place.
    forget_published(path);
    fs::path p = host_path(path);
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

void Machine::make_dir(std::string_view path) { fs::create_directories(host_path(path)); }

void Machine::make_symlink(std::string_view target, std::string_view path) {
    forget_published(path);
    fs::path p = host_path(path);
    fs::create_directories(p.parent_path());
    fs::create_symlink(std::string(target), p);
}

void Machine::remove(std::string_view path) {
    forget_published(path);
    std::error_code ec;
    fs::remove_all(host_path(path), ec);
}

void Machine::publish_file(std::string_view path, std::string_view content) {
    publish(path, {PublishedPath::Kind::File, std::string(content)});
}

void Machine::publish_symlink(std::string_view target, std::string_view path) {
    publish(path, {PublishedPath::Kind::Link, std::string(target)});
}

void Machine::publish_absent(std::string_view path) {
    publish(path, {PublishedPath::Kind::Absent, {}});
}

void Machine::publish(std::string_view path, PublishedPath entry) {
    // Stale entries must go before the comparison, or a file that another process changed would
    // pass as already published. Absent entries are compared as well, so publishing an absence
    // twice removes only once.
    catch_up_published();
    auto it = published_.find(path);
    if (it != published_.end() && it->second.kind == entry.kind && it->second.data == entry.data) {
        return;
    }
    write_published(path, std::move(entry));
}

void Machine::note_path_change() {
    // fetch_add answers the old count, so adding one gives the new count. Storing it as seen keeps
    // this process from dropping its own cache: from 7 the counter goes to 8 and 8 is seen here,
    // while a process that last saw 7 clears its cache.
    path_changes_seen_ = path_changes_->fetch_add(1) + 1;
}

void Machine::catch_up_published() {
    const std::uint64_t now = path_changes_->load();
    if (now == path_changes_seen_) return;
    // The counter does not say which path changed, so the whole cache goes.
    published_.clear();
    path_changes_seen_ = now;
}

void Machine::write_published(std::string_view path, PublishedPath entry) {
    note_path_change();
    const fs::path p = host_path(path);
    std::error_code ec;
    if (entry.kind == PublishedPath::Kind::Absent) {
        // This has to come before the emplace, which would keep an existing entry for path, and
        // before the removal, while links on the way to path can still be resolved.
        forget_published(path);  // what was below it goes too
        fs::remove_all(p, ec);
        published_.emplace(std::string(path), std::move(entry));
        return;
    }
    // A directory above that was published absent exists again.
    for (size_t slash = path.find('/', 1); slash != std::string_view::npos;
         slash = path.find('/', slash + 1)) {
        // For "/sys/class/net/eth0" the prefixes tried are "/sys", "/sys/class" and
        // "/sys/class/net". An Absent entry left on one of them would make a later publish_absent
        // of that directory do nothing although it exists again.
        auto above = published_.find(path.substr(0, slash));
        if (above != published_.end() && above->second.kind == PublishedPath::Kind::Absent) {
            published_.erase(above);
        }
    }
    fs::create_directories(p.parent_path());
    if (entry.kind == PublishedPath::Kind::Link) {
        // create_symlink fails when something already stands at the path, so the old entry is
        // cleared first.
        fs::remove_all(p, ec);
        fs::create_symlink(entry.data, p);
    } else {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(entry.data.data(), static_cast<std::streamsize>(entry.data.size()));
    }
    published_.insert_or_assign(std::string(path), std::move(entry));
}

void Machine::forget_published(std::string_view path) {
    catch_up_published();
    if (published_.empty()) return;
    note_path_change();
    // Keys that share a prefix are neighbours in the ordered map, but a shared prefix is not
    // enough to be below p: for "/sys/net" the entries "/sys/net" and "/sys/net/eth0" go, while
    // "/sys/net2" stays.
    auto forget = [this](std::string_view p) {
        for (auto it = published_.lower_bound(p);
             it != published_.end() && it->first.compare(0, p.size(), p) == 0;) {
            const bool below = it->first.size() == p.size() || it->first[p.size()] == '/';
            it = below ? published_.erase(it) : std::next(it);
        }
    };
    std::string machine_path(path);
    // The keys of published_ are machine paths, so a relative path is first completed with the
    // work directory.
    if (machine_path.empty() || machine_path.front() != '/') {
        machine_path = std::string(kWorkDir) + "/" + machine_path;
    }
    forget(machine_path);
    // The same file reached through a link (/sys/bus/pci/devices/... into /sys/devices/...).
    std::error_code ec;
    // weakly_canonical resolves the part of the path that exists, so this also works for a file
    // not yet made. The result is compared with canonical_root_ rather than root_, because the
    // temporary directory may itself be reached through a link.
    const std::string real = fs::weakly_canonical(host_path(machine_path), ec).string();
    if (!ec && real.compare(0, canonical_root_.size(), canonical_root_) == 0 &&
        real.size() > canonical_root_.size()) {
        const std::string resolved = real.substr(canonical_root_.size());
        if (resolved != machine_path) forget(resolved);
    }
}

bool Machine::exists(std::string_view path) const {
    std::error_code ec;
    // symlink_status does not follow a final link, so a link whose target is missing still counts
    // as existing.
    return fs::exists(fs::symlink_status(host_path(path), ec));
}

// A file that cannot be opened gives an empty string, the same as an empty file; exists tells the
// two apart when the file is missing.
std::string Machine::read_file(std::string_view path) const {
    std::ifstream in(host_path(path), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void Machine::set_dir_order(std::string_view dir, std::vector<std::string> names) {
    dir_orders_[std::string(dir)] = std::move(names);
}

std::vector<std::string> Machine::dir_order(std::string_view dir,
                                            std::vector<std::string> names) const {
    // Sorting first makes the result independent of the order the caller found the names in. With
    // names c, a, b and a set order of c, x the answer is c, a, b: x is skipped because the
    // directory does not hold it.
    std::sort(names.begin(), names.end());
    auto it = dir_orders_.find(std::string(dir));
    if (it == dir_orders_.end()) return names;
    std::vector<std::string> ordered;
    for (const auto& n : it->second) {
        if (std::find(names.begin(), names.end(), n) != names.end()) ordered.push_back(n);
    }
    for (const auto& n : names) {
        if (std::find(ordered.begin(), ordered.end(), n) == ordered.end()) ordered.push_back(n);
    }
    return ordered;
}

void Machine::set_env(const std::string& name, const std::string& value) { env_[name] = value; }
void Machine::unset_env(const std::string& name) { env_.erase(name); }

const char* Machine::env(const std::string& name) const {
    auto it = env_.find(name);
    return it == env_.end() ? nullptr : it->second.c_str();
}

void Machine::advance_us(std::uint64_t us) {
    now_us_ += us;
    slept_us_ += us;
    for (std::size_t i = 0; i < clock_listeners_.size(); ++i) clock_listeners_[i](now_us_);
    // Events are due by total time slept and run after the whole step: with 300 slept, a sleep of
    // 400 runs an event set for 500 when slept_us_ is already 700. Each is taken out of the map
    // before it runs, so an event that sleeps itself does not start again.
    while (!sleep_events_.empty() && sleep_events_.begin()->first <= slept_us_) {
        auto fn = std::move(sleep_events_.begin()->second);
        sleep_events_.erase(sleep_events_.begin());
        fn();
    }
}

void Machine::when_slept(std::uint64_t slept_us, std::function<void()> fn) {
    // Nothing runs here even when the time has already passed; such an event waits for the next
    // advance_us. Events for the same time run in the order they were added.
    sleep_events_.emplace(slept_us, std::move(fn));
}

void Machine::on_command(const std::string& line, CommandHandler handler) {
    handlers_[line] = std::move(handler);
}

int Machine::run_command(const std::string& line, std::string& out) {
    commands_.push_back(line);
    record("cmd", line);
    out.clear();
    if (auto it = handlers_.find(line); it != handlers_.end()) return it->second(*this, out);
    // A line without a blank makes find answer npos, and substr then takes the whole line as the
    // program name.
    auto program = programs_.find(line.substr(0, line.find(' ')));
    if (program == programs_.end()) return 127;
    for (const Responder& responder : program->second) {
        int status = 0;
        // Cleared for each responder, so that text left by one that declined the line does not
        // reach the answer of the next.
        out.clear();
        if (responder(line, out, status)) return status;
    }
    out.clear();
    return 127;
}

void Machine::add_program(const std::string& program, Responder responder) {
    programs_[program].push_back(std::move(responder));
}

void Machine::on_program(const std::string& name, ProgramHandler handler) {
    program_handlers_[name] = std::move(handler);
}

void Machine::add_program_model(const std::string& name, ProgramModel model) {
    program_models_[name] = std::move(model);
}

int Machine::run_program(const std::vector<std::string>& argv, std::string& out,
                         bool join_stderr) {
    std::string joined;
    for (const std::string& a : argv) joined += (joined.empty() ? "" : " ") + a;
    commands_.push_back("exec " + joined);
    record("exec", joined);
    out.clear();
    if (argv.empty()) return 127;
    const std::string& program = argv.front();
    // Without a slash rfind answers npos, and npos + 1 wraps to 0, so "grep" stays whole while
    // "/usr/bin/grep" becomes "grep".
    const std::string name = program.substr(program.rfind('/') + 1);
    // A path names the program only where the machine keeps it.
    const bool found = program.find('/') == std::string::npos || program == "/bin/" + name ||
                       program == "/usr/bin/" + name;
    if (!found) return 127;
    // The order matters: a test's handler replaces a model, the built-in grep and the command
    // table alike. Handlers set with on_command for an exact line are not asked for an argument
    // vector.
    if (auto it = program_handlers_.find(name); it != program_handlers_.end()) {
        return it->second(*this, argv, out);
    }
    if (auto it = program_models_.find(name); it != program_models_.end()) {
        std::string err;
        const int status = it->second(*this, argv, out, err);
        if (join_stderr) out += err;
        return status;
    }
    if (name == "grep") return Grep(*this, argv, out);
    // A program of the command table answers its vector as the line it would make.
    if (auto p = programs_.find(name); p != programs_.end()) {
        // The line starts with the bare name and not with argv[0], so "/bin/uname" with "-r" is
        // asked as "uname -r", the form the responders compare with.
        std::string line = name;
        for (std::size_t i = 1; i < argv.size(); ++i) line += " " + argv[i];
        for (const Responder& responder : p->second) {
            int status = 0;
            out.clear();
            if (responder(line, out, status)) return status;
        }
        out.clear();
    }
    return 127;
}

void Machine::record(std::string kind, std::string detail) {
    // Only the trace is held back: run_command and run_program still add to commands_ when tracing
    // is off or the kind is muted.
    if (!tracing_ || (!muted_.empty() && muted_.count(kind) != 0)) return;
    trace_.push_back({std::move(kind), std::move(detail)});
}

void Machine::mute(const std::string& kind, bool muted) {
    if (muted) {
        muted_.insert(kind);
    } else {
        muted_.erase(kind);
    }
}

std::vector<std::string> Machine::trace_of(std::string_view kind) const {
    std::vector<std::string> out;
    for (const auto& e : trace_) {
        if (e.kind == kind) out.push_back(e.detail);
    }
    return out;
}

void Machine::inject(const std::string& op, int err, int times, int after) {
    // A second inject for the same operation replaces the first, with whatever it had left.
    faults_[op] = {err, times, after};
}

int Machine::take_fault(const std::string& op) {
    auto it = faults_.find(op);
    if (it == faults_.end() || it->second.times <= 0) return 0;
    // The successes are used up before the failures: after inject(op, EIO, 2, 1) four calls answer
    // 0, EIO, EIO and 0.
    if (it->second.after > 0) {
        --it->second.after;
        return 0;
    }
    --it->second.times;
    return it->second.err;
}

std::size_t Machine::disk_room(const std::string& path, std::size_t count, int& err) {
    err = 0;
    auto it = disk_room_.find(path);
    if (it == disk_room_.end()) return count;
    if (it->second == 0) {
        err = ENOSPC;
        return 0;
    }
    // With room for 10 bytes, two writes of 6 store 6 and then 4, and the next one gets 0 with
    // ENOSPC.
    const std::size_t n = std::min(count, it->second);
    it->second -= n;
    return n;
}

int Machine::open_descriptors() const {
    // sockets_ is left out because note_socket also enters the descriptor in fds_, and adding it
    // would count a socket twice.
    return static_cast<int>(fds_.size() + streams_.size() + dirs_.size());
}

int Machine::socket_ioctl(int, unsigned long request, void* arg) { return net_.ioctl(request, arg); }

Port& Machine::add_port(const PortPlan& plan) { return adapters_->add(plan); }

int Machine::open_mappings() const { return hardware_->open_mappings(); }

int Machine::kernel_key(int library_key) const {
    if (library_key == IPC_PRIVATE) return IPC_PRIVATE;
    // The salt is fixed for a machine, so equal library keys stay equal. A result of IPC_PRIVATE
    // would make a new set at each semget, and -1 is what ftok answers on failure, so either has
    // one bit flipped: 0 becomes 0x100.
    int k = library_key ^ key_salt_;
    return (k == IPC_PRIVATE || k == -1) ? (k ^ 0x100) : k;
}

std::vector<int> Machine::library_sem_keys() const {
    std::vector<int> keys;
    for (const auto& e : trace_) {
        if (e.kind != "semget") continue;
        // The first four characters of the detail are skipped and the rest is read as hexadecimal.
        // The value is parsed unsigned because a key with its top bit set exceeds the range of
        // int; the cast turns it back into the negative key.
        keys.push_back(static_cast<int>(std::strtoul(e.detail.c_str() + 4, nullptr, 16)));
    }
    return keys;
}

bool Machine::take_pipe(FILE* f, int& status) {
    auto it = pipes_.find(f);
    if (it == pipes_.end()) return false;
    status = it->second;
    // The entry goes with the first take, since the C library may give a later stream the same
    // address. An answer of false means that f has no status noted.
    pipes_.erase(it);
    return true;
}

}  // namespace sim
