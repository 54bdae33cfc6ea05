// The seam answered by the simulated machine. Files are real files under the machine's root,
// commands are answered by the machine, time is virtual and semaphores are the kernel's own
// under per-machine keys.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/chip.h"
#include "sim/loader.h"
#include "sim/machine.h"
#include "sim/wire.h"

using sim::Machine;

namespace {

// Asks for the current machine on each call and keeps no reference, so the seam follows whichever
// machine is current.
Machine& M() { return Machine::current(); }

// Every call of the seam holds the machine's one lock for its whole run, so that the library's
// threads may call it at once. Under ThreadSanitizer the lock orders no memory of the library:
// a real kernel does not make two threads' calls wait for each other, and a lock taken by every
// call would hide the races of the library between them. The machine's own accesses while it is
// held are not watched.
#if defined(__SANITIZE_THREAD__)
#define SIM_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// The test is nested because a compiler without __has_feature could not parse its call form in the
// same condition.
#define SIM_UNDER_TSAN 1
#endif
#endif
#if defined(SIM_UNDER_TSAN)
extern "C" {
// Provided by the ThreadSanitizer runtime, hence the C linkage. Each Begin needs its End on the
// same thread, as the ignore state belongs to the thread.
void AnnotateIgnoreReadsBegin(const char* file, int line);
void AnnotateIgnoreReadsEnd(const char* file, int line);
void AnnotateIgnoreWritesBegin(const char* file, int line);
void AnnotateIgnoreWritesEnd(const char* file, int line);
void AnnotateIgnoreSyncBegin(const char* file, int line);
void AnnotateIgnoreSyncEnd(const char* file, int line);
}
#endif

// Scope guard that each locking function of the seam creates first. The mutex is recursive, so
// code that already runs under the lock, such as a scandir filter, may call the seam again on the
// same thread.
class Held {
public:
    // The lock is deferred so that taking it happens in the constructor body, where the sanitizer
    // can be told to ignore it.
    Held() : lock_(M().hold(), std::defer_lock) {
#if defined(SIM_UNDER_TSAN)
        AnnotateIgnoreSyncBegin(__FILE__, __LINE__);
        lock_.lock();
        // Sync is ignored only around the lock operation itself. Left on, it would also hide
        // synchronisation done later in the call.
        AnnotateIgnoreSyncEnd(__FILE__, __LINE__);
        AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
        AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
#else
        lock_.lock();
#endif
    }
    ~Held() {
#if defined(SIM_UNDER_TSAN)
        // Undoes the constructor's steps in reverse, while the lock is still held.
        AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
        AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
        AnnotateIgnoreSyncBegin(__FILE__, __LINE__);
        // Unlocks by hand inside the ignored stretch. Left to the member's destructor, the unlock
        // would come after it and show the sanitizer an ordering between threads. After this the
        // member owns nothing and its destructor does nothing.
        lock_.unlock();
        AnnotateIgnoreSyncEnd(__FILE__, __LINE__);
#else
        lock_.unlock();
#endif
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    std::unique_lock<std::recursive_mutex> lock_;
};


// Fails the call with an injected error when the test asked for one.
bool faulted(const std::string& op) {
    // Zero means that no fault is due; any other value is the errno to report.
    int err = M().take_fault(op);
    if (err == 0) return false;
    M().record("fault", op);
    // Set after the trace entry, so that nothing done while recording can overwrite it.
    errno = err;
    return true;
}

// Keeps the low 32 bits in eight digits: the semaphore flag SEM_UNDO, 0x1000, reads 0x00001000 and
// -1 reads 0xffffffff.
std::string hex(long v) {
    char b[32];
    std::snprintf(b, sizeof b, "0x%08lx", static_cast<unsigned long>(v) & 0xFFFFFFFFul);
    return b;
}

// Entries of an open directory in the order the machine delivers them.
struct DirState {
    std::string path;  // machine path, for faults injected as "readdir:<path>"
    // names and types run in parallel, and next indexes both.
    std::vector<std::string> names;
    std::vector<unsigned char> types;
    size_t next = 0;
    // The one buffer that readdir returns for this stream. The next readdir overwrites it and
    // closedir destroys it.
    struct dirent entry {};
};
// Keyed by the host's stream pointer. The entry must go when the stream is closed, as the host may
// use the same pointer again.
std::map<DIR*, DirState> g_dirs;

// The machine path of each file descriptor that plat::open gave out, for faults by path.
std::map<int, std::string> g_fd_paths;

// Gives an empty string for descriptors that open did not enter here, among them /dev/mem and
// sockets. Callers take that as having no path to fault.
std::string PathOf(int fd) {
    auto it = g_fd_paths.find(fd);
    return it == g_fd_paths.end() ? std::string() : it->second;
}

// The mask drops the file type bits, so only permissions and the set-id and sticky bits are shown:
// 0755 gives "0755".
std::string OctalMode(mode_t mode) {
    char b[16];
    std::snprintf(b, sizeof b, "%04o", static_cast<unsigned>(mode & 07777));
    return b;
}

// /dev/mem: the machine's physical memory. A real descriptor stands for it, so that leaks and
// reuse look as they would.
int OpenDevMem(int flags) {
    Machine& m = M();
    if (!m.hardware().privileged()) {
        errno = EACCES;
        return -1;
    }
    int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) return -1;
    m.note_fd(fd);
    m.hardware().note_devmem(fd, flags);
    return fd;
}

const char* ProtText(int prot) {
    // PROT_EXEC is masked out and does not show in the text.
    switch (prot & (PROT_READ | PROT_WRITE)) {
        case PROT_READ: return "r";
        case PROT_WRITE: return "w";
        case PROT_READ | PROT_WRITE: return "rw";
        default: return "none";
    }
}

// What the real process would die of (a fault on the mapping) ends the test binary loudly.
[[noreturn]] void MappingFault(const char* what) {
    std::fprintf(stderr, "sim: %s\n", what);
    std::abort();
}

}  // namespace

namespace plat {

// The fault check comes before the /dev/mem branch, so "open:/dev/mem" can be failed like a file.
// A /dev/mem descriptor gets no entry in g_fd_paths, which keeps path faults of write and fsync
// away from it.
int open(const char* path, int flags, mode_t mode) {
    const Held held;
    M().record("open", path);
    if (faulted(std::string("open:") + path)) return -1;
    if (std::strcmp(path, "/dev/mem") == 0) return OpenDevMem(flags);
    // Applies to flags that may create or change the file, and runs before the host call, so it
    // takes effect even if that call fails.
    if ((flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0) M().forget_published(path);
    int fd = ::open(M().host_path(path).c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) {
        M().note_fd(fd);
        // Assignment replaces whatever an earlier use of the same descriptor number left behind.
        g_fd_paths[fd] = path;
    }
    return fd;
}

ssize_t read(int fd, void* buf, size_t count) { return ::read(fd, buf, count); }

ssize_t write(int fd, const void* buf, size_t count) {
    const Held held;
    const std::string path = PathOf(fd);
    if (!path.empty()) {
        if (faulted("write:" + path)) return -1;
        int err = 0;
        // The machine may grant fewer bytes than asked, which gives the caller a short write as on
        // a nearly full disk. A nonzero err fails the call instead. Descriptors without a path
        // skip this limit.
        count = M().disk_room(path, count, err);
        if (err != 0) {
            M().record("fault", "write:" + path + " ENOSPC");
            errno = err;
            return -1;
        }
    }
    return ::write(fd, buf, count);
}

int fsync(int fd) {
    const Held held;
    const std::string path = PathOf(fd);
    // Recorded even when the descriptor has no known path; the text is then empty.
    M().record("fsync", path);
    if (!path.empty() && faulted("fsync:" + path)) return -1;
    return ::fsync(fd);
}

int mkdir(const char* path, mode_t mode) {
    const Held held;
    // The trace shows the mode asked for, before the host's umask takes bits away.
    M().record("mkdir", std::string(path) + " " + OctalMode(mode));
    if (faulted(std::string("mkdir:") + path)) return -1;
    M().forget_published(path);
    return ::mkdir(M().host_path(path).c_str(), mode);
}

int rename(const char* from, const char* to) {
    const Held held;
    M().record("rename", std::string(from) + " " + to);
    // The fault is keyed by the target name alone, though the trace entry holds both names.
    if (faulted(std::string("rename:") + to)) return -1;
    // Both names change meaning: the old one goes away and the new one gets other content.
    M().forget_published(from);
    M().forget_published(to);
    return ::rename(M().host_path(from).c_str(), M().host_path(to).c_str());
}

// All notes about the number are dropped before the host closes it, because the kernel may hand
// out the same number again at once. No fault can be injected here.
int close(int fd) {
    const Held held;
    Machine& m = M();
    if (m.is_socket(fd)) m.record("close-socket", std::to_string(fd));
    if (m.hardware().is_devmem(fd)) {
        m.record("close", "/dev/mem");
        m.hardware().note_devmem_closed(fd);
    }
    // Told of every descriptor, not only of packet sockets.
    m.wire().closed(fd);
    m.note_socket_closed(fd);
    m.note_fd_closed(fd);
    g_fd_paths.erase(fd);
    return ::close(fd);
}

FILE* fopen(const char* path, const char* mode) {
    const Held held;
    M().record("fopen", path);
    if (faulted(std::string("fopen:") + path)) return nullptr;
    // Only modes with w, a or + can change the file; a plain "r" leaves the published state alone.
    if (std::strpbrk(mode, "wa+") != nullptr) M().forget_published(path);
    std::string m = mode;
    // The e flag asks glibc for close-on-exec, as O_CLOEXEC does in open: "r" becomes "re".
    // Streams are not entered in g_fd_paths, so "write:<path>" faults do not reach stdio writes.
    if (m.find('e') == std::string::npos) m += 'e';
    FILE* f = ::fopen(M().host_path(path).c_str(), m.c_str());
    if (f != nullptr) M().note_stream(f);
    return f;
}

int fclose(FILE* stream) {
    const Held held;
    M().note_stream_closed(stream);
    return ::fclose(stream);
}

// Leaves no trace entry, unlike most path calls here, but can still be failed by path.
int stat(const char* path, struct stat* st) {
    const Held held;
    if (faulted(std::string("stat:") + path)) return -1;
    return ::stat(M().host_path(path).c_str(), st);
}

int unlink(const char* path) {
    const Held held;
    M().record("unlink", path);
    if (faulted(std::string("unlink:") + path)) return -1;
    M().forget_published(path);
    return ::unlink(M().host_path(path).c_str());
}

// Reads the whole directory at once and fixes its order. Files created or removed afterwards do
// not change what readdir gives for this stream.
DIR* opendir(const char* path) {
    const Held held;
    M().record("opendir", path);
    if (faulted(std::string("opendir:") + path)) return nullptr;
    DIR* d = ::opendir(M().host_path(path).c_str());
    if (d == nullptr) return nullptr;
    std::vector<std::string> names;
    std::map<std::string, unsigned char> types;
    // The dot entries are put in by hand and skipped in the loop, so they come first whatever
    // order the host uses.
    names.push_back(".");
    names.push_back("..");
    types["."] = DT_DIR;
    types[".."] = DT_DIR;
    while (struct dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        names.push_back(n);
        // Kept by name, so that each type finds its entry again after the reordering.
        types[n] = e->d_type;
    }
    std::vector<std::string> rest(names.begin() + 2, names.end());
    // Only the real entries are handed over for ordering.
    rest = M().dir_order(path, rest);
    DirState st;
    st.path = path;
    st.names = {".", ".."};
    st.names.insert(st.names.end(), rest.begin(), rest.end());
    // A name without a recorded type would get 0, which is DT_UNKNOWN.
    for (const auto& n : st.names) st.types.push_back(types[n]);
    // The host stream has been read to its end and now serves only as the handle and for closedir.
    g_dirs[d] = std::move(st);
    M().note_dir(d);
    return d;
}

struct dirent* readdir(DIR* dir) {
    const Held held;
    auto it = g_dirs.find(dir);
    // A stream that opendir did not register is read from the host directly.
    if (it == g_dirs.end()) return ::readdir(dir);
    DirState& st = it->second;
    if (faulted("readdir:" + st.path)) return nullptr;
    // The end of the list returns null and leaves errno alone, while an injected fault sets it. A
    // caller that clears errno first can tell the two apart.
    if (st.next >= st.names.size()) return nullptr;
    // Clears what the last entry left. Only name and type are filled in, so fields such as d_ino
    // read as zero.
    std::memset(&st.entry, 0, sizeof st.entry);
    std::snprintf(st.entry.d_name, sizeof st.entry.d_name, "%s", st.names[st.next].c_str());
    st.entry.d_type = st.types[st.next];
    ++st.next;
    return &st.entry;
}

int closedir(DIR* dir) {
    const Held held;
    g_dirs.erase(dir);
    M().note_dir_closed(dir);
    return ::closedir(dir);
}

// Expands the pattern under the machine's root and hands back machine paths. An unsorted
// expansion comes in the order in which readdir delivers each directory's entries.
int glob(const char* pattern, int flags, glob_t* result) {
    const Held held;
    Machine& m = M();
    m.record("glob", pattern);
    // Takes the fault directly instead of through faulted, because glob reports failure by its
    // return code and may have to prepare the result.
    if (int err = m.take_fault(std::string("glob:") + pattern); err != 0) {
        m.record("fault", std::string("glob:") + pattern);
        // Without GLOB_APPEND the caller's structure may be uninitialised, so it is made empty.
        // With it, the earlier matches must survive.
        if (!(flags & GLOB_APPEND)) {
            result->gl_pathc = 0;
            result->gl_pathv = nullptr;
        }
        errno = err;
        return err == ENOMEM ? GLOB_NOSPACE : GLOB_ABORTED;
    }
    const bool absolute = pattern[0] == '/';
    std::string host = pattern;
    if (absolute) {
        std::string root;
        for (char c : m.root()) {
            // Characters that are special in a pattern are escaped in the root, so that it matches
            // only itself: /tmp/a[1] becomes /tmp/a\[1\]. The caller's pattern stays as it is.
            if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') root.push_back('\\');
            root.push_back(c);
        }
        host = root + pattern;
    }
    // Matches of earlier appended calls lie before this index. They have lost their root already
    // and must keep their places.
    const size_t first = (flags & GLOB_APPEND) ? result->gl_pathc : 0;
    int rc = ::glob(host.c_str(), flags, nullptr, result);
    if (result->gl_pathv == nullptr) return rc;
    const size_t cut = absolute ? m.root().size() : 0;
    for (size_t i = first; i < result->gl_pathc; ++i) {
        // gl_offs counts the slots that the caller reserved in front of the matches.
        char* p = result->gl_pathv[result->gl_offs + i];
        if (cut != 0 && std::strncmp(p, m.root().c_str(), cut) == 0) {
            // Shortens the string within its own allocation, so that globfree still gets the
            // pointer the host made. The ranges overlap, hence memmove, and the + 1 brings the
            // terminator along. With root /tmp/m, /tmp/m/sys/a becomes /sys/a.
            std::memmove(p, p + cut, std::strlen(p + cut) + 1);
        }
    }
    if (flags & GLOB_NOSORT) {
        // Splits at the last slash: "/sys/x/y" gives "/sys/x" and "y", "/a" gives "/" and "a", and
        // a bare "a" gives "." and "a".
        auto split = [](const std::string& path) {
            size_t slash = path.rfind('/');
            if (slash == std::string::npos) return std::make_pair(std::string("."), path);
            return std::make_pair(slash == 0 ? std::string("/") : path.substr(0, slash),
                                  path.substr(slash + 1));
        };
        char** begin = result->gl_pathv + result->gl_offs + first;
        char** end = result->gl_pathv + result->gl_offs + result->gl_pathc;
        std::map<std::string, std::vector<std::string>> by_dir;
        for (char** p = begin; p != end; ++p) {
            auto [dir, name] = split(*p);
            by_dir[dir].push_back(name);
        }
        std::map<std::string, std::vector<std::string>> order;
        // The order is asked for once per directory, before sorting, so that every comparison sees
        // the same one.
        for (auto& [dir, names] : by_dir) order[dir] = m.dir_order(dir, names);
        // Ranks by directory name first, then by position in that directory's order. A name
        // missing from the order ranks behind the others.
        auto rank = [&](const char* path) {
            auto [dir, name] = split(path);
            const auto& o = order[dir];
            return std::make_pair(dir, std::find(o.begin(), o.end(), name) - o.begin());
        };
        // Only the pointers of this call's matches move.
        std::stable_sort(begin, end, [&](const char* a, const char* b) { return rank(a) < rank(b); });
    }
    return rc;
}

// The host can free the result itself, as glob changed its strings only in place and reordered
// only its pointers.
void globfree(glob_t* result) { ::globfree(result); }

// Lists the directory under the machine's root; the entries are the host's own allocations, so
// the library frees them as it would on the real system.
int scandir(const char* path, struct dirent*** namelist, int (*filter)(const struct dirent*),
            int (*compar)(const struct dirent**, const struct dirent**)) {
    const Held held;
    M().record("scandir", path);
    if (faulted(std::string("scandir:") + path)) return -1;
    // Entry order comes from compar or the host; the machine's dir_order is not asked. Both
    // callbacks run while the lock is held.
    return ::scandir(M().host_path(path).c_str(), namelist, filter, compar);
}

// The link's target under the machine's root as it was made (a relative target stays as it
// stands). Faults: "readlink:<path>".
ssize_t readlink(const char* path, char* buf, size_t size) {
    const Held held;
    M().record("readlink", path);
    if (faulted(std::string("readlink:") + path)) return -1;
    // The result is not terminated by a zero byte, so the caller has to use the returned length.
    return ::readlink(M().host_path(path).c_str(), buf, size);
}

namespace {

// A stream that reads a command's output as a pipe would: the output was made when the command
// ran, and the stream gives it back; pclose answers the command's wait status.
FILE* PipeOf(const std::string& out, int status) {
    FILE* f = ::tmpfile();
    if (f == nullptr) return nullptr;
    if (!out.empty()) (void)std::fwrite(out.data(), 1, out.size(), f);
    // Without this the reader would start at the end of what was just written and see no output.
    std::rewind(f);
    M().note_stream(f);
    // Puts the exit code where wait status macros look for it: code 1 becomes 0x100, and
    // WEXITSTATUS gives 1 again. Only the low eight bits count.
    M().note_pipe(f, (status & 0xFF) << 8);
    return f;
}

}  // namespace

FILE* popen(const char* cmdline, const char* mode) {
    const Held held;
    if (faulted("popen")) return nullptr;
    // Only reading is supported, with or without close-on-exec.
    if (std::strcmp(mode, "r") != 0 && std::strcmp(mode, "re") != 0) {
        errno = EINVAL;
        return nullptr;
    }
    std::string out;
    // The command has run to its end before the caller gets the stream.
    int status = M().run_command(cmdline, out);
    return PipeOf(out, status);
}

FILE* popen_program(const char* const argv[], bool join_stderr) {
    const Held held;
    if (argv == nullptr || argv[0] == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    // Shares the fault name "popen" with the shell form, so one injected fault meets whichever is
    // called first.
    if (faulted("popen")) return nullptr;
    std::vector<std::string> args;
    for (const char* const* a = argv; *a != nullptr; ++a) args.emplace_back(*a);
    std::string out;
    int status = M().run_program(args, out, join_stderr);
    // Without a shell, a program that is not there never starts.
    if (status == 127) {
        // With popen the same 127 reaches the caller only through pclose, as status 0x7F00.
        errno = ENOENT;
        return nullptr;
    }
    return PipeOf(out, status);
}

int pclose(FILE* stream) {
    const Held held;
    int status = -1;
    // A stream that did not come from PipeOf fails here with ECHILD and is left open.
    if (!M().take_pipe(stream, status)) {
        errno = ECHILD;
        return -1;
    }
    M().note_stream_closed(stream);
    ::fclose(stream);
    return status;
}

int socket(int domain, int type, int protocol) {
    const Held held;
    M().record("socket", std::to_string(domain) + " " + std::to_string(type) + " " +
                             std::to_string(protocol));
    if (faulted("socket")) return -1;
    // Raw packet sockets want CAP_NET_RAW.
    if (domain == AF_PACKET && !M().hardware().privileged()) {
        errno = EPERM;
        return -1;
    }
    // A real descriptor stands for the socket, so that leaks and reuse look as they would.
    int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    // Sockets of every family are noted, so that ioctl accepts them. Only packet sockets are also
    // opened on the wire.
    if (fd >= 0) M().note_socket(fd);
    if (fd >= 0 && domain == AF_PACKET) M().wire().opened(fd, type, protocol);
    return fd;
}

int ioctl(int fd, unsigned long request, void* arg) {
    const Held held;
    if (faulted("ioctl")) return -1;
    // Other descriptors, /dev/mem included, get the error a real kernel gives for a request that
    // does not fit the file.
    if (!M().is_socket(fd)) {
        errno = ENOTTY;
        return -1;
    }
    return M().socket_ioctl(fd, request, arg);
}

namespace {

// A call on a packet socket: EBADF for a descriptor the library has not open, ENOTSOCK for
// one that is no socket, EOPNOTSUPP for a socket of another family (not modelled).
bool PacketSocket(int fd) {
    if (!M().is_socket(fd)) {
        // F_GETFD fails only when the descriptor is not open, which separates the two errors.
        errno = fcntl(fd, F_GETFD) < 0 ? EBADF : ENOTSOCK;
        return false;
    }
    if (!M().wire().is_packet(fd)) {
        errno = EOPNOTSUPP;
        return false;
    }
    return true;
}

// Forms the fault key, such as "setsockopt:SO_RCVTIMEO". The option level is not looked at, and
// every other option shares "setsockopt:other".
const char* OptionName(int name) {
    switch (name) {
        case SO_RCVTIMEO: return "SO_RCVTIMEO";
        case SO_SNDTIMEO: return "SO_SNDTIMEO";
        default: return "other";
    }
}

}  // namespace

int bind(int fd, const struct sockaddr* address, socklen_t length) {
    const Held held;
    if (faulted("bind")) return -1;
    if (!PacketSocket(fd)) return -1;
    return M().wire().bind(fd, address, length);
}

int setsockopt(int fd, int level, int name, const void* value, socklen_t length) {
    const Held held;
    if (faulted(std::string("setsockopt:") + OptionName(name))) return -1;
    if (!PacketSocket(fd)) return -1;
    return M().wire().setsockopt(fd, level, name, value, length);
}

ssize_t send(int fd, const void* buf, size_t length, int flags) {
    const Held held;
    (void)flags;
    if (faulted("send")) return -1;
    if (!PacketSocket(fd)) return -1;
    return M().wire().send(fd, buf, length);
}

ssize_t recvfrom(int fd, void* buf, size_t length, int flags, struct sockaddr* from,
                 socklen_t* from_length) {
    const Held held;
    (void)flags;
    if (faulted("recvfrom")) return -1;
    if (!PacketSocket(fd)) return -1;
    // A length of 0 tells the caller that no sender address was stored; the address buffer is left
    // untouched.
    if (from_length != nullptr) *from_length = 0;
    (void)from;
    return M().wire().recvfrom(fd, buf, length);
}

int semget(key_t key, int nsems, int flags) {
    const Held held;
    char d[96];
    std::snprintf(d, sizeof d, "key=0x%08x nsems=%d flags=0%o", static_cast<unsigned>(key),
                  nsems, static_cast<unsigned>(flags));
    M().record("semget", d);
    if (faulted("semget")) return -1;
    // The trace shows the key the library asked for, while the kernel sees the machine's own, so
    // that machines do not meet in one semaphore set.
    int id = ::semget(M().kernel_key(key), nsems, flags);
    if (id >= 0) M().note_semaphore_set(id);
    return id;
}

int semop(int semid, struct sembuf* ops, size_t nops) {
    {
        // The inner scope ends the lock before the blocking call below.
        const Held held;
        std::string d = std::to_string(semid);
        for (size_t i = 0; i < nops; ++i) {
            // One group per operation, holding number, change and flags: taking semaphore 0 with
            // SEM_UNDO on set 5 reads "5 [0 -1 0x00001000]". The entry is made before the
            // operation, so a thread that blocks has already left its request in the trace.
            d += " [" + std::to_string(ops[i].sem_num) + " " + std::to_string(ops[i].sem_op) +
                 " " + hex(ops[i].sem_flg) + "]";
        }
        M().record("semop", d);
        if (faulted("semop")) return -1;
    }
    // The kernel's own operation may block (the library lock): the machine is not held meanwhile,
    // or the thread that holds the semaphore could never give it back.
    return ::semop(semid, ops, nops);
}

int semctl(int semid, int semnum, int cmd, int value) {
    const Held held;
    M().record("semctl", std::to_string(semid) + " " + std::to_string(semnum) + " " +
                             std::to_string(cmd) + " " + std::to_string(value));
    if (faulted("semctl")) return -1;
    // On Linux the caller has to define this union itself, as the system headers do not.
    union semun {
        int val;
        struct semid_ds* buf;
        unsigned short* array;
    } arg{};
    // Only the integer member is set, so this call suits commands that take a value or nothing.
    // Reading the set's state needs a buffer and goes through semstat.
    arg.val = value;
    return ::semctl(semid, semnum, cmd, arg);
}

int semstat(int semid, struct semid_ds* ds) {
    const Held held;
    M().record("semstat", std::to_string(semid));
    if (faulted("semstat")) return -1;
    union semun {
        int val;
        struct semid_ds* buf;
        unsigned short* array;
    } arg{};
    arg.buf = ds;
    return ::semctl(semid, 0, IPC_STAT, arg);
}

key_t ftok(const char* path, int proj_id) {
    const Held held;
    M().record("ftok", std::string(path) + " " + std::to_string(proj_id));
    if (faulted("ftok")) return -1;
    // The host derives the key from the file's inode and device, so the file must exist under the
    // machine's root.
    return ::ftok(M().host_path(path).c_str(), proj_id);
}

int gettimeofday(struct timeval* tv) {
    const Held held;
    if (M().clock_broken()) {
        errno = EFAULT;
        return -1;
    }
    std::uint64_t now = M().now_us();
    // Splits the virtual microseconds: 1500000 gives 1 second and 500000 microseconds.
    tv->tv_sec = static_cast<time_t>(now / 1000000);
    tv->tv_usec = static_cast<suseconds_t>(now % 1000000);
    return 0;
}

unsigned int sleep(unsigned int seconds) {
    const Held held;
    // Recorded in microseconds, so that sleep and usleep read alike in the trace: sleep(2) gives
    // "2000000".
    M().record("sleep", std::to_string(static_cast<unsigned long>(seconds) * 1000000ul));
    // Widened before the multiplication, as 5000 seconds already exceed 32 bits in microseconds.
    // The call returns at once, and 0 means that no time was left over.
    M().advance_us(static_cast<std::uint64_t>(seconds) * 1000000u);
    return 0;
}

int usleep(useconds_t usec) {
    const Held held;
    M().record("sleep", std::to_string(usec));
    M().advance_us(usec);
    return 0;
}

const char* getenv(const char* name) {
    const Held held;
    // Answers from the machine's environment, not from that of the test process.
    return M().env(name);
}
pid_t getpid() { return ::getpid(); }
// The host's real user. It does not follow the machine's privileged() state, which decides on
// /dev/mem and packet sockets.
uid_t geteuid() { return ::geteuid(); }
long page_size() {
    const Held held;
    return static_cast<long>(M().hardware().page_size());
}

void* dlopen(const char* path, int flags) {
    const Held held;
    return M().loader().open(path, flags);
}
void* dlsym(void* handle, const char* name) {
    const Held held;
    return M().loader().symbol(handle, name);
}
int dlclose(void* handle) {
    const Held held;
    return M().loader().close(handle);
}
const char* dlerror() {
    const Held held;
    return M().loader().error();
}

// The interfaces of the machine's network stack, by their index.
unsigned int if_nametoindex(const char* name) {
    const Held held;
    // A null name is recorded as an empty string and then fails like an unknown one; std::string
    // must not be built from null.
    M().record("if_nametoindex", name != nullptr ? name : "");
    const sim::Interface* iface = name != nullptr ? M().net().find(name) : nullptr;
    if (iface == nullptr) {
        errno = ENODEV;
        return 0;
    }
    return static_cast<unsigned int>(iface->ifindex);
}

void openlog(const char* ident, int option, int facility) {
    const Held held;
    // Only the trace gets this; nothing reaches the host's log.
    M().record("openlog", std::string(ident) + " " + std::to_string(option) + " " +
                              std::to_string(facility));
}

void closelog() {
    const Held held;
    M().record("closelog", "");
}

// The machine keeps what the process wrote to its standard error stream, in order.
void write_stderr(const char* text) {
    const Held held;
    M().record("stderr", text);
}

// Physical memory: a window remembers where it maps; every access goes to the machine's
// hardware by physical address and is recorded in the trace ("phys": "rd32 0x<addr> = 0x<v>",
// "wr32 0x<addr> 0x<v>", "copy-from 0x<addr> 0x<count>", "copy-to 0x<addr> 0x<count>").
struct PhysWindow {
    // Always a multiple of the page size, as map_physical refuses other addresses. Accesses add
    // their offset to it.
    std::uint64_t phys;
    std::size_t length;
    int prot;
};

// The attempt is recorded before any check, so refused mappings show up too. The first check that
// fails decides errno.
PhysWindow* map_physical(int fd, std::uint64_t phys, std::size_t length, int prot) {
    const Held held;
    Machine& m = M();
    sim::Hardware& hw = m.hardware();
    char d[96];
    std::snprintf(d, sizeof d, "0x%llx 0x%zx %s", static_cast<unsigned long long>(phys), length,
                  ProtText(prot));
    m.record("map", d);
    if (faulted("mmap:/dev/mem")) return nullptr;
    if (!hw.is_devmem(fd)) {
        errno = ENODEV;
        return nullptr;
    }
    int mode = hw.devmem_flags(fd) & O_ACCMODE;
    // Writing needs O_RDWR, and O_WRONLY is not enough, because mmap wants a readable descriptor
    // for any mapping.
    if (((prot & PROT_WRITE) && mode != O_RDWR) || ((prot & PROT_READ) && mode == O_WRONLY)) {
        errno = EACCES;
        return nullptr;
    }
    if (length == 0 || phys % hw.page_size() != 0) {
        errno = EINVAL;
        return nullptr;
    }
    // What no device or region holds is refused, as a kernel that restricts /dev/mem does.
    if (!hw.covered(phys, length)) {
        errno = EPERM;
        return nullptr;
    }
    // The caller holds the window until unmap_physical deletes it. Its address is also how the
    // hardware recognises a live mapping.
    auto* w = new PhysWindow{phys, length, prot};
    hw.note_mapping(w);
    return w;
}

int unmap_physical(PhysWindow* window) {
    const Held held;
    if (window == nullptr) return 0;
    Machine& m = M();
    // Asked before any field is read, so an unknown or already unmapped pointer fails with EINVAL
    // without being followed.
    if (!m.hardware().note_unmapping(window)) {
        errno = EINVAL;
        return -1;
    }
    char d[64];
    std::snprintf(d, sizeof d, "0x%llx 0x%zx", static_cast<unsigned long long>(window->phys),
                  window->length);
    m.record("unmap", d);
    delete window;
    return 0;
}

namespace {

bool Inside(const PhysWindow* w, std::size_t offset, std::size_t count) {
    if (w == nullptr) return false;
    // Must come before the length is read, since the memory of an unmapped window has been
    // deleted.
    if (!M().hardware().is_mapped(w)) MappingFault("access through a window that is not mapped");
    // Compares by subtraction, so that a huge offset or count cannot wrap around. With length
    // 0x1000, 4 bytes at 0xFFC fit, while 4 bytes at 0x1000 do not.
    return offset <= w->length && count <= w->length - offset;
}

void NeedAccess(const PhysWindow* w, bool write) {
    // Reading is accepted with either right, so a mapping made with PROT_WRITE alone can still be
    // read.
    if (write ? (w->prot & PROT_WRITE) == 0 : (w->prot & (PROT_READ | PROT_WRITE)) == 0) {
        MappingFault(write ? "write through a mapping without write access"
                           : "read through a mapping without read access");
    }
}

std::uint32_t Read(const PhysWindow* w, std::size_t offset, int width) {
    // Width 4 is handled apart because shifting a 32-bit value by 32 is undefined. Width 2 gives
    // 0xFFFF.
    std::uint32_t ones = width == 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1);
    // Null or out of range reads as all ones, without touching the hardware or the trace.
    if (!Inside(w, offset, static_cast<std::size_t>(width))) return ones;
    NeedAccess(w, false);
    std::uint64_t phys = w->phys + offset;
    std::uint32_t v = M().hardware().read(phys, width);
    char d[64];
    std::snprintf(d, sizeof d, "rd%d 0x%llx = 0x%0*x", 8 * width, static_cast<unsigned long long>(phys),
                  2 * width, v);
    M().record("phys", d);
    return v;
}

void Write(PhysWindow* w, std::size_t offset, int width, std::uint32_t v) {
    // A write outside the window is dropped without a trace entry.
    if (!Inside(w, offset, static_cast<std::size_t>(width))) return;
    NeedAccess(w, true);
    std::uint64_t phys = w->phys + offset;
    char d[64];
    std::snprintf(d, sizeof d, "wr%d 0x%llx 0x%0*x", 8 * width, static_cast<unsigned long long>(phys),
                  2 * width, v);
    // Recorded before the write takes place, so whatever the hardware records in response comes
    // after it.
    M().record("phys", d);
    M().hardware().write(phys, width, v);
}

// A block copy gets a single entry with its start and byte count, not one per word.
void RecordCopy(const char* what, std::uint64_t phys, std::size_t count) {
    char d[64];
    std::snprintf(d, sizeof d, "%s 0x%llx 0x%zx", what, static_cast<unsigned long long>(phys), count);
    M().record("phys", d);
}

}  // namespace

std::uint8_t read8(const PhysWindow* w, std::size_t offset) {
    const Held held;
    return static_cast<std::uint8_t>(Read(w, offset, 1));
}
std::uint16_t read16(const PhysWindow* w, std::size_t offset) {
    const Held held;
    return static_cast<std::uint16_t>(Read(w, offset, 2));
}
std::uint32_t read32(const PhysWindow* w, std::size_t offset) {
    const Held held;
    return Read(w, offset, 4);
}
void write8(PhysWindow* w, std::size_t offset, std::uint8_t v) {
    const Held held;
    Write(w, offset, 1, v);
}
void write16(PhysWindow* w, std::size_t offset, std::uint16_t v) {
    const Held held;
    Write(w, offset, 2, v);
}
void write32(PhysWindow* w, std::size_t offset, std::uint32_t v) {
    const Held held;
    Write(w, offset, 4, v);
}

// Block copies go word by word where the address is aligned, byte by byte elsewhere.
bool copy_from(const PhysWindow* w, std::size_t offset, void* dst, std::size_t count) {
    const Held held;
    // A count of 0 passes as long as the offset is not beyond the window's end.
    if (!Inside(w, offset, count)) return false;
    NeedAccess(w, false);
    sim::Hardware& hw = M().hardware();
    RecordCopy("copy-from", w->phys + offset, count);
    auto* out = static_cast<std::uint8_t*>(dst);
    for (std::size_t i = 0; i < count;) {
        std::uint64_t phys = w->phys + offset + i;
        // Alignment is judged by physical address, not by the buffer. For 7 bytes at 0x1002 this
        // gives two byte reads, one word at 0x1004 and a last byte at 0x1008.
        if (phys % 4 == 0 && count - i >= 4) {
            std::uint32_t v = hw.read(phys, 4);
            // memcpy because the buffer may be unaligned. The word lands in the host's byte order.
            std::memcpy(out + i, &v, 4);
            i += 4;
        } else {
            out[i++] = static_cast<std::uint8_t>(hw.read(phys, 1));
        }
    }
    return true;
}

bool copy_to(PhysWindow* w, std::size_t offset, const void* src, std::size_t count) {
    const Held held;
    if (!Inside(w, offset, count)) return false;
    // Range and access are settled for the whole block before the first write, so neither check
    // can stop a copy halfway.
    NeedAccess(w, true);
    sim::Hardware& hw = M().hardware();
    RecordCopy("copy-to", w->phys + offset, count);
    const auto* in = static_cast<const std::uint8_t*>(src);
    for (std::size_t i = 0; i < count;) {
        std::uint64_t phys = w->phys + offset + i;
        if (phys % 4 == 0 && count - i >= 4) {
            std::uint32_t v;
            std::memcpy(&v, in + i, 4);
            hw.write(phys, 4, v);
            i += 4;
        } else {
            hw.write(phys, 1, in[i++]);
        }
    }
    return true;
}

}  // namespace plat
