// The Linux implementation of the seam: a thin pass-through to the kernel and the C library.
#include "platform/platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <net/if.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <syslog.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <string>

// Handed to posix_spawnp below, so that a started program gets this process's environment.
extern char** environ;

namespace plat {

int open(const char* path, int flags, mode_t mode) {
    // The flag is set by the open itself. Setting it afterwards with fcntl would leave a moment in
    // which another thread could start a program that inherits the descriptor.
    return ::open(path, flags | O_CLOEXEC, mode);
}
ssize_t read(int fd, void* buf, size_t count) { return ::read(fd, buf, count); }
ssize_t write(int fd, const void* buf, size_t count) { return ::write(fd, buf, count); }
int close(int fd) { return ::close(fd); }
FILE* fopen(const char* path, const char* mode) {
    // "e": the stream's descriptor is close-on-exec.
    std::string m = mode != nullptr ? mode : "";
    // For example "r" becomes "re", while a mode that already has an 'e' is left alone.
    if (m.find('e') == std::string::npos) m += 'e';
    return ::fopen(path, m.c_str());
}
int fclose(FILE* stream) { return ::fclose(stream); }
int stat(const char* path, struct stat* st) { return ::stat(path, st); }
int unlink(const char* path) { return ::unlink(path); }
int mkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }
int rename(const char* from, const char* to) { return ::rename(from, to); }
int fsync(int fd) { return ::fsync(fd); }
DIR* opendir(const char* path) { return ::opendir(path); }
struct dirent* readdir(DIR* dir) { return ::readdir(dir); }
int closedir(DIR* dir) { return ::closedir(dir); }
int glob(const char* pattern, int flags, glob_t* result) {
    // With no error callback, a directory that can't be read is skipped unless flags contains
    // GLOB_ERR.
    return ::glob(pattern, flags, nullptr, result);
}
void globfree(glob_t* result) { ::globfree(result); }
int scandir(const char* path, struct dirent*** namelist, int (*filter)(const struct dirent*),
            int (*compar)(const struct dirent**, const struct dirent**)) {
    return ::scandir(path, namelist, filter, compar);
}
ssize_t readlink(const char* path, char* buf, size_t size) { return ::readlink(path, buf, size); }

namespace {

// The streams of popen_program and their programs, to be waited for at pclose.
std::mutex g_programs_lock;
// An entry lives from popen_program to pclose. Such a stream must be closed with pclose: a plain
// fclose would leave the entry behind and the ended program unreaped.
std::map<FILE*, pid_t> g_programs;

}  // namespace

FILE* popen(const char* cmdline, const char* mode) {
    std::string m = mode != nullptr ? mode : "";
    if (m.find('e') == std::string::npos) m += 'e';
    return ::popen(cmdline, m.c_str());
}

FILE* popen_program(const char* const argv[], bool join_stderr) {
    if (argv == nullptr || argv[0] == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    int fds[2];
    // fds[0] is the reading end and fds[1] the writing end. pipe2 marks both at creation, so no
    // other thread's child can inherit them in between.
    if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return nullptr;
    }
    // The child's standard output is the pipe's writing end; both ends of it are close-on-exec,
    // so the program keeps only the copy on its standard output.
    int rc = posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    // Both outputs then share one pipe, and the reader can't tell which stream a line came from.
    if (rc == 0 && join_stderr) {
        rc = posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    }
    pid_t pid = -1;
    if (rc == 0) {
        // posix_spawnp takes the vector as char* const[]; it does not change the strings.
        rc = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv),
                          environ);
    }
    // The parent's writing end is closed next, whether or not the program started. While it stayed
    // open, a reader would never see end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        // posix_spawn functions return the error number instead of setting errno. It is stored
        // after the close, which could itself change errno; a missing program thus shows as
        // ENOENT.
        errno = rc;
        return nullptr;
    }
    FILE* stream = ::fdopen(fds[0], "r");
    if (stream == nullptr) {
        // The program is already running here, so it must be waited for or it would stay a zombie.
        // The error of fdopen is saved first, because close and waitpid may overwrite errno.
        const int err = errno;
        ::close(fds[0]);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        errno = err;
        return nullptr;
    }
    const std::lock_guard<std::mutex> held(g_programs_lock);
    // Recorded before the stream is handed out, so pclose can always find the program.
    g_programs[stream] = pid;
    return stream;
}

int pclose(FILE* stream) {
    pid_t pid = -1;
    {
        // The entry is removed before the stream is closed, because the C library may reuse the
        // address of a closed FILE for a new stream. The lock covers only the map, so waiting for
        // a slow program doesn't block other threads.
        const std::lock_guard<std::mutex> held(g_programs_lock);
        auto it = g_programs.find(stream);
        if (it != g_programs.end()) {
            pid = it->second;
            g_programs.erase(it);
        }
    }
    // A stream that isn't in the map is taken to come from popen, whose program only the C library
    // knows.
    if (pid == -1) return ::pclose(stream);
    ::fclose(stream);
    // The reading end is closed before the wait, so a program still writing gets a broken pipe
    // instead of blocking on a full one. The result is a raw wait status: exit code 3 comes back
    // as 768 (3 * 256), to be read with WEXITSTATUS.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

int socket(int domain, int type, int protocol) {
    // The flag goes in with the type, so the socket is close-on-exec from its creation, as with
    // open.
    return ::socket(domain, type | SOCK_CLOEXEC, protocol);
}
int ioctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }
int bind(int fd, const struct sockaddr* address, socklen_t length) {
    return ::bind(fd, address, length);
}
int setsockopt(int fd, int level, int name, const void* value, socklen_t length) {
    return ::setsockopt(fd, level, name, value, length);
}
ssize_t send(int fd, const void* buf, size_t length, int flags) {
    return ::send(fd, buf, length, flags);
}
ssize_t recvfrom(int fd, void* buf, size_t length, int flags, struct sockaddr* from,
                 socklen_t* from_length) {
    return ::recvfrom(fd, buf, length, flags, from, from_length);
}

int semget(key_t key, int nsems, int flags) { return ::semget(key, nsems, flags); }
int semop(int semid, struct sembuf* ops, size_t nops) { return ::semop(semid, ops, nops); }
int semctl(int semid, int semnum, int cmd, int value) {
    // The fourth argument is a union semun, which the caller must define.
    union semun {
        int val;
        struct semid_ds* buf;
        unsigned short* array;
    } arg{};
    // Only the integer member is filled, which suits commands such as SETVAL; those that need a
    // buffer go through semstat.
    arg.val = value;
    return ::semctl(semid, semnum, cmd, arg);
}
int semstat(int semid, struct semid_ds* ds) {
    union semun {
        int val;
        struct semid_ds* buf;
        unsigned short* array;
    } arg{};
    arg.buf = ds;
    // The semaphore number is ignored for IPC_STAT, so 0 serves for any set.
    return ::semctl(semid, 0, IPC_STAT, arg);
}
key_t ftok(const char* path, int proj_id) { return ::ftok(path, proj_id); }

int gettimeofday(struct timeval* tv) { return ::gettimeofday(tv, nullptr); }
unsigned int sleep(unsigned int seconds) { return ::sleep(seconds); }
int usleep(useconds_t usec) { return ::usleep(usec); }

const char* getenv(const char* name) { return ::getenv(name); }

void* dlopen(const char* path, int flags) { return ::dlopen(path, flags); }
void* dlsym(void* handle, const char* name) { return ::dlsym(handle, name); }
int dlclose(void* handle) { return ::dlclose(handle); }
const char* dlerror() { return ::dlerror(); }

unsigned int if_nametoindex(const char* name) { return ::if_nametoindex(name); }
pid_t getpid() { return ::getpid(); }
uid_t geteuid() { return ::geteuid(); }
long page_size() { return ::sysconf(_SC_PAGESIZE); }

// The header only declares this type, so code outside this file can't reach base and must use the
// checked functions. The pointer is volatile so that each access really happens.
struct PhysWindow {
    volatile std::uint8_t* base;
    std::size_t length;
};

PhysWindow* map_physical(int fd, std::uint64_t phys, std::size_t length, int prot) {
    // phys must be a multiple of the page size or mmap fails. MAP_SHARED lets writes reach the
    // memory itself and not a private copy.
    void* p = ::mmap(nullptr, length, prot, MAP_SHARED, fd, static_cast<off_t>(phys));
    if (p == MAP_FAILED) return nullptr;
    // If the record can't be allocated the mapping is undone, so nullptr always means that nothing
    // stays mapped. The caller owns the window and ends it with unmap_physical.
    auto* w = new (std::nothrow) PhysWindow{static_cast<volatile std::uint8_t*>(p), length};
    if (w == nullptr) ::munmap(p, length);
    return w;
}

// A null window counts as success. The record is deleted even when munmap fails, so the pointer
// must not be used again whatever the result.
int unmap_physical(PhysWindow* window) {
    if (window == nullptr) return 0;
    int rc = ::munmap(const_cast<std::uint8_t*>(window->base), window->length);
    delete window;
    return rc;
}

namespace {
// Subtracting instead of adding offset and count avoids wrap-around with huge values. With length
// 0x1000, offset 0xFFE and count 4, only 2 bytes remain and the test fails. A null window contains
// nothing, not even an empty range.
bool Inside(const PhysWindow* w, std::size_t offset, std::size_t count) {
    return w != nullptr && offset <= w->length && count <= w->length - offset;
}
// Does one access of the width of T. The cast matters for narrow types: ~ works on an int, and
// casting back gives 0xFF or 0xFFFF. A caller can't tell a refused read from a register that
// really holds all ones.
template <class T>
T Read(const PhysWindow* w, std::size_t offset) {
    if (!Inside(w, offset, sizeof(T))) return static_cast<T>(~T{});
    return *reinterpret_cast<volatile const T*>(w->base + offset);
}
// A write outside the window is dropped without a sign to the caller.
template <class T>
void Write(PhysWindow* w, std::size_t offset, T value) {
    if (Inside(w, offset, sizeof(T))) *reinterpret_cast<volatile T*>(w->base + offset) = value;
}
}  // namespace

std::uint8_t read8(const PhysWindow* w, std::size_t offset) { return Read<std::uint8_t>(w, offset); }
std::uint16_t read16(const PhysWindow* w, std::size_t offset) { return Read<std::uint16_t>(w, offset); }
std::uint32_t read32(const PhysWindow* w, std::size_t offset) { return Read<std::uint32_t>(w, offset); }
void write8(PhysWindow* w, std::size_t offset, std::uint8_t v) { Write(w, offset, v); }
void write16(PhysWindow* w, std::size_t offset, std::uint16_t v) { Write(w, offset, v); }
void write32(PhysWindow* w, std::size_t offset, std::uint32_t v) { Write(w, offset, v); }

// Device memory is copied byte by byte through volatile accesses, never with memcpy.
bool copy_from(const PhysWindow* w, std::size_t offset, void* dst, std::size_t count) {
    // The whole range is checked before the first byte, so a failed copy leaves dst untouched.
    if (!Inside(w, offset, count)) return false;
    auto* out = static_cast<std::uint8_t*>(dst);
    for (std::size_t i = 0; i < count; ++i) out[i] = w->base[offset + i];
    return true;
}

bool copy_to(PhysWindow* w, std::size_t offset, const void* src, std::size_t count) {
    // As in copy_from, the check covers the full range first, so the device never receives part of
    // a refused block.
    if (!Inside(w, offset, count)) return false;
    const auto* in = static_cast<const std::uint8_t*>(src);
    for (std::size_t i = 0; i < count; ++i) w->base[offset + i] = in[i];
    return true;
}

void openlog(const char* ident, int option, int facility) { ::openlog(ident, option, facility); }
void closelog() { ::closelog(); }

// The text is written as it stands, so a '%' in it has no special meaning, and no newline is
// added.
void write_stderr(const char* text) { (void)std::fputs(text, stderr); }

}  // namespace plat
