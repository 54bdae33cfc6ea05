// The seam between the library and the operating system. Every system call the library makes
// goes through these functions, which have the meaning of the call they replace (results and
// errno included), with one addition: every descriptor they open (files, streams, sockets,
// pipes, /dev/mem) is close-on-exec, so that neither the commands the library runs nor the
// host's own children inherit one. The shared object links the Linux implementation; the test
// binaries link the simulated machine instead.
#pragma once

#include <dirent.h>
#include <glob.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace plat {

// Files and directories.
int open(const char* path, int flags, mode_t mode = 0);
ssize_t read(int fd, void* buf, size_t count);
ssize_t write(int fd, const void* buf, size_t count);
int close(int fd);
FILE* fopen(const char* path, const char* mode);
int fclose(FILE* stream);
int stat(const char* path, struct stat* st);
int unlink(const char* path);
int mkdir(const char* path, mode_t mode);
int rename(const char* from, const char* to);
int fsync(int fd);
DIR* opendir(const char* path);
struct dirent* readdir(DIR* dir);
int closedir(DIR* dir);
// Expands a file pattern as glob() does, with no error callback; globfree releases the result
// (also after a failed or empty expansion of a zero-initialised glob_t).
int glob(const char* pattern, int flags, glob_t* result);
void globfree(glob_t* result);
// The entries of a directory as scandir(3) lists them; the caller frees each entry and the
// array with free().
int scandir(const char* path, struct dirent*** namelist, int (*filter)(const struct dirent*),
            int (*compar)(const struct dirent**, const struct dirent**));
// The target of a symbolic link, as readlink(2) gives it: at most size bytes, not terminated;
// the number of bytes placed, or -1 with errno.
ssize_t readlink(const char* path, char* buf, size_t size);

// Host commands, their standard output read from a pipe. popen runs the line with /bin/sh -c;
// popen_program runs a program without a shell: argv[0] names it (a name with a '/' is used as
// it stands, any other is searched in PATH as execvp does), argv ends with nullptr, and no
// argument is ever interpreted by a command interpreter; nullptr (errno set) when it cannot be
// started, which is how a missing program shows. pclose closes either kind of stream and
// answers the wait status of its command (-1 for a stream that is neither). With join_stderr
// the program's standard error goes into the same pipe as its standard output.
FILE* popen(const char* cmdline, const char* mode);
FILE* popen_program(const char* const argv[], bool join_stderr = false);
int pclose(FILE* stream);

// Sockets and requests on them.
int socket(int domain, int type, int protocol);
int ioctl(int fd, unsigned long request, void* arg);
// Packet sockets (AF_PACKET): bound to an interface and protocol, with time-outs, frames sent
// and received whole.
int bind(int fd, const struct sockaddr* address, socklen_t length);
int setsockopt(int fd, int level, int name, const void* value, socklen_t length);
ssize_t send(int fd, const void* buf, size_t length, int flags);
ssize_t recvfrom(int fd, void* buf, size_t length, int flags, struct sockaddr* from,
                 socklen_t* from_length);

// System V semaphores.
int semget(key_t key, int nsems, int flags);
int semop(int semid, struct sembuf* ops, size_t nops);
int semctl(int semid, int semnum, int cmd, int value = 0);
// semctl(semid, 0, IPC_STAT) into *ds.
int semstat(int semid, struct semid_ds* ds);
key_t ftok(const char* path, int proj_id);

// Time.
int gettimeofday(struct timeval* tv);
unsigned int sleep(unsigned int seconds);
int usleep(useconds_t usec);

// Process.
const char* getenv(const char* name);
pid_t getpid();
uid_t geteuid();
// The system's page size in bytes, as sysconf(_SC_PAGESIZE) gives it: the grain of physical
// memory mappings.
long page_size();

// Physical memory. A window maps length bytes at a physical address through a descriptor of
// "/dev/mem" (opened with plat::open); every register, memory and BIOS-area access goes through
// the window, never through a raw pointer. Accesses outside the window read as all ones and
// write nothing; block copies outside it fail.
struct PhysWindow;
PhysWindow* map_physical(int fd, std::uint64_t phys, std::size_t length, int prot);
int unmap_physical(PhysWindow* window);
std::uint8_t read8(const PhysWindow* window, std::size_t offset);
std::uint16_t read16(const PhysWindow* window, std::size_t offset);
std::uint32_t read32(const PhysWindow* window, std::size_t offset);
void write8(PhysWindow* window, std::size_t offset, std::uint8_t value);
void write16(PhysWindow* window, std::size_t offset, std::uint16_t value);
void write32(PhysWindow* window, std::size_t offset, std::uint32_t value);
bool copy_from(const PhysWindow* window, std::size_t offset, void* dst, std::size_t count);
bool copy_to(PhysWindow* window, std::size_t offset, const void* src, std::size_t count);

// Shared objects loaded at run time, as dlopen(3), dlsym, dlclose and dlerror: dlerror answers
// the text of the last failure once (nullptr when there was none since the last call).
void* dlopen(const char* path, int flags);
void* dlsym(void* handle, const char* name);
int dlclose(void* handle);
const char* dlerror();

// The index of the named network interface, as if_nametoindex(3): 0 (errno set) for none.
unsigned int if_nametoindex(const char* name);

// System log.
void openlog(const char* ident, int option, int facility);
void closelog();

// Writes the text to the process's standard error stream, as fputs(text, stderr) does.
void write_stderr(const char* text);

}  // namespace plat
