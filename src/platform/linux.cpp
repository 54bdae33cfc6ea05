// The Linux implementation of the seam: a thin pass-through to the kernel and the C library.
#include "platform/platform.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <syslog.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace plat {

int open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t read(int fd, void* buf, size_t count) { return ::read(fd, buf, count); }
ssize_t write(int fd, const void* buf, size_t count) { return ::write(fd, buf, count); }
int close(int fd) { return ::close(fd); }
FILE* fopen(const char* path, const char* mode) { return ::fopen(path, mode); }
int fclose(FILE* stream) { return ::fclose(stream); }
int stat(const char* path, struct stat* st) { return ::stat(path, st); }
int unlink(const char* path) { return ::unlink(path); }
DIR* opendir(const char* path) { return ::opendir(path); }
struct dirent* readdir(DIR* dir) { return ::readdir(dir); }
int closedir(DIR* dir) { return ::closedir(dir); }

int run_shell(const char* cmdline, int out_fd) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    if (out_fd >= 0 && out_fd != STDOUT_FILENO &&
        posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    char sh[] = "sh";
    char dash_c[] = "-c";
    char* argv[] = {sh, dash_c, const_cast<char*>(cmdline), nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

FILE* popen(const char* cmdline, const char* mode) { return ::popen(cmdline, mode); }
int pclose(FILE* stream) { return ::pclose(stream); }

int socket(int domain, int type, int protocol) { return ::socket(domain, type, protocol); }
int ioctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }

int semget(key_t key, int nsems, int flags) { return ::semget(key, nsems, flags); }
int semop(int semid, struct sembuf* ops, size_t nops) { return ::semop(semid, ops, nops); }
int semctl(int semid, int semnum, int cmd, int value) {
    // The fourth argument is a union semun, which the caller must define.
    union semun {
        int val;
        struct semid_ds* buf;
        unsigned short* array;
    } arg{};
    arg.val = value;
    return ::semctl(semid, semnum, cmd, arg);
}
key_t ftok(const char* path, int proj_id) { return ::ftok(path, proj_id); }

int gettimeofday(struct timeval* tv) { return ::gettimeofday(tv, nullptr); }
unsigned int sleep(unsigned int seconds) { return ::sleep(seconds); }
int usleep(useconds_t usec) { return ::usleep(usec); }

const char* getenv(const char* name) { return ::getenv(name); }
pid_t getpid() { return ::getpid(); }

void openlog(const char* ident, int option, int facility) { ::openlog(ident, option, facility); }
void closelog() { ::closelog(); }

}  // namespace plat
