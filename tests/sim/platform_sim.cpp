// The seam answered by the simulated machine. Files are real files under the machine's root,
// commands are answered by the machine, time is virtual and semaphores are the kernel's own
// under per-machine keys.
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/machine.h"

using sim::Machine;

namespace {

Machine& M() { return Machine::current(); }

// Fails the call with an injected error when the test asked for one.
bool faulted(const std::string& op) {
    int err = M().take_fault(op);
    if (err == 0) return false;
    M().record("fault", op);
    errno = err;
    return true;
}

std::string hex(long v) {
    char b[32];
    std::snprintf(b, sizeof b, "0x%08lx", static_cast<unsigned long>(v) & 0xFFFFFFFFul);
    return b;
}

// Entries of an open directory in the order the machine delivers them.
struct DirState {
    std::string path;  // machine path, for faults injected as "readdir:<path>"
    std::vector<std::string> names;
    std::vector<unsigned char> types;
    size_t next = 0;
    struct dirent entry {};
};
std::map<DIR*, DirState> g_dirs;

}  // namespace

namespace plat {

int open(const char* path, int flags, mode_t mode) {
    M().record("open", path);
    if (faulted(std::string("open:") + path)) return -1;
    int fd = ::open(M().host_path(path).c_str(), flags, mode);
    if (fd >= 0) M().note_fd(fd);
    return fd;
}

ssize_t read(int fd, void* buf, size_t count) { return ::read(fd, buf, count); }
ssize_t write(int fd, const void* buf, size_t count) { return ::write(fd, buf, count); }

int close(int fd) {
    Machine& m = M();
    if (m.is_socket(fd)) m.record("close-socket", std::to_string(fd));
    m.note_socket_closed(fd);
    m.note_fd_closed(fd);
    return ::close(fd);
}

FILE* fopen(const char* path, const char* mode) {
    M().record("fopen", path);
    if (faulted(std::string("fopen:") + path)) return nullptr;
    FILE* f = ::fopen(M().host_path(path).c_str(), mode);
    if (f != nullptr) M().note_stream(f);
    return f;
}

int fclose(FILE* stream) {
    M().note_stream_closed(stream);
    return ::fclose(stream);
}

int stat(const char* path, struct stat* st) {
    if (faulted(std::string("stat:") + path)) return -1;
    return ::stat(M().host_path(path).c_str(), st);
}

int unlink(const char* path) {
    M().record("unlink", path);
    if (faulted(std::string("unlink:") + path)) return -1;
    return ::unlink(M().host_path(path).c_str());
}

DIR* opendir(const char* path) {
    M().record("opendir", path);
    if (faulted(std::string("opendir:") + path)) return nullptr;
    DIR* d = ::opendir(M().host_path(path).c_str());
    if (d == nullptr) return nullptr;
    std::vector<std::string> names;
    std::map<std::string, unsigned char> types;
    names.push_back(".");
    names.push_back("..");
    types["."] = DT_DIR;
    types[".."] = DT_DIR;
    while (struct dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        names.push_back(n);
        types[n] = e->d_type;
    }
    std::vector<std::string> rest(names.begin() + 2, names.end());
    rest = M().dir_order(path, rest);
    DirState st;
    st.path = path;
    st.names = {".", ".."};
    st.names.insert(st.names.end(), rest.begin(), rest.end());
    for (const auto& n : st.names) st.types.push_back(types[n]);
    g_dirs[d] = std::move(st);
    M().note_dir(d);
    return d;
}

struct dirent* readdir(DIR* dir) {
    auto it = g_dirs.find(dir);
    if (it == g_dirs.end()) return ::readdir(dir);
    DirState& st = it->second;
    if (faulted("readdir:" + st.path)) return nullptr;
    if (st.next >= st.names.size()) return nullptr;
    std::memset(&st.entry, 0, sizeof st.entry);
    std::snprintf(st.entry.d_name, sizeof st.entry.d_name, "%s", st.names[st.next].c_str());
    st.entry.d_type = st.types[st.next];
    ++st.next;
    return &st.entry;
}

int closedir(DIR* dir) {
    g_dirs.erase(dir);
    M().note_dir_closed(dir);
    return ::closedir(dir);
}

int run_shell(const char* cmdline, int out_fd) {
    std::string out;
    int status = M().run_command(cmdline, out);
    if (out_fd >= 0 && !out.empty()) {
        if (::write(out_fd, out.data(), out.size()) < 0) return -1;
    }
    return (status & 0xFF) << 8;
}

FILE* popen(const char* cmdline, const char* mode) {
    if (faulted("popen")) return nullptr;
    if (std::strcmp(mode, "r") != 0) {
        errno = EINVAL;
        return nullptr;
    }
    std::string out;
    int status = M().run_command(cmdline, out);
    FILE* f = ::tmpfile();
    if (f == nullptr) return nullptr;
    if (!out.empty()) (void)std::fwrite(out.data(), 1, out.size(), f);
    std::rewind(f);
    M().note_stream(f);
    M().note_pipe(f, (status & 0xFF) << 8);
    return f;
}

int pclose(FILE* stream) {
    int status = -1;
    if (!M().take_pipe(stream, status)) {
        errno = ECHILD;
        return -1;
    }
    M().note_stream_closed(stream);
    ::fclose(stream);
    return status;
}

int socket(int domain, int type, int protocol) {
    M().record("socket", std::to_string(domain) + " " + std::to_string(type) + " " +
                             std::to_string(protocol));
    if (faulted("socket")) return -1;
    // A real descriptor stands for the socket, so that leaks and reuse look as they would.
    int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd >= 0) M().note_socket(fd);
    return fd;
}

int ioctl(int fd, unsigned long request, void* arg) {
    if (faulted("ioctl")) return -1;
    if (!M().is_socket(fd)) {
        errno = ENOTTY;
        return -1;
    }
    return M().socket_ioctl(fd, request, arg);
}

int semget(key_t key, int nsems, int flags) {
    char d[96];
    std::snprintf(d, sizeof d, "key=0x%08x nsems=%d flags=0%o", static_cast<unsigned>(key),
                  nsems, static_cast<unsigned>(flags));
    M().record("semget", d);
    if (faulted("semget")) return -1;
    int id = ::semget(M().kernel_key(key), nsems, flags);
    if (id >= 0) M().note_semaphore_set(id);
    return id;
}

int semop(int semid, struct sembuf* ops, size_t nops) {
    std::string d = std::to_string(semid);
    for (size_t i = 0; i < nops; ++i) {
        d += " [" + std::to_string(ops[i].sem_num) + " " + std::to_string(ops[i].sem_op) + " " +
             hex(ops[i].sem_flg) + "]";
    }
    M().record("semop", d);
    if (faulted("semop")) return -1;
    return ::semop(semid, ops, nops);
}

int semctl(int semid, int semnum, int cmd, int value) {
    M().record("semctl", std::to_string(semid) + " " + std::to_string(semnum) + " " +
                             std::to_string(cmd) + " " + std::to_string(value));
    if (faulted("semctl")) return -1;
    union semun {
        int val;
        struct semid_ds* buf;
        unsigned short* array;
    } arg{};
    arg.val = value;
    return ::semctl(semid, semnum, cmd, arg);
}

key_t ftok(const char* path, int proj_id) {
    M().record("ftok", std::string(path) + " " + std::to_string(proj_id));
    if (faulted("ftok")) return -1;
    return ::ftok(M().host_path(path).c_str(), proj_id);
}

int gettimeofday(struct timeval* tv) {
    if (M().clock_broken()) {
        errno = EFAULT;
        return -1;
    }
    std::uint64_t now = M().now_us();
    tv->tv_sec = static_cast<time_t>(now / 1000000);
    tv->tv_usec = static_cast<suseconds_t>(now % 1000000);
    return 0;
}

unsigned int sleep(unsigned int seconds) {
    M().record("sleep", std::to_string(static_cast<unsigned long>(seconds) * 1000000ul));
    M().advance_us(static_cast<std::uint64_t>(seconds) * 1000000u);
    return 0;
}

int usleep(useconds_t usec) {
    M().record("sleep", std::to_string(usec));
    M().advance_us(usec);
    return 0;
}

const char* getenv(const char* name) { return M().env(name); }
pid_t getpid() { return ::getpid(); }

void openlog(const char* ident, int option, int facility) {
    M().record("openlog", std::string(ident) + " " + std::to_string(option) + " " +
                              std::to_string(facility));
}

void closelog() { M().record("closelog", ""); }

}  // namespace plat
