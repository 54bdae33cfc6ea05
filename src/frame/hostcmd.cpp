// Host commands with their standard output read from a pipe, and the probes built on them.
#include "frame/hostcmd.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "frame/owners.h"
#include "frame/text.h"
#include "platform/platform.h"
#include "tarvi.h"

namespace {

constexpr const char* kNmcliProbe = "nmcli 2>&1 | grep g.eneral\\]";

// 0 until the NetworkManager syntax is known; then kept for the life of the process. Threads of
// the host may probe at once: each finds the same answer.
std::atomic<int> s_nmcliVersion{0};

// Reads a number as scanf's %d would (leading white space, optional sign); advances p.
bool ScanInt(std::string_view& p, int& value) {
    std::string_view rest = p;
    SkipBlanks(rest);
    const bool negative = !rest.empty() && rest.front() == '-';
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) rest.remove_prefix(1);
    unsigned int magnitude = 0;
    // The digits follow the sign at once.
    if (rest.empty() || !IsDigit(rest.front()) || !ScanNumber(rest, magnitude) ||
        magnitude > 2147483647u) {
        return false;
    }
    value = negative ? -static_cast<int>(magnitude) : static_cast<int>(magnitude);
    p = rest;
    return true;
}

// The numbers of a kernel release in the form "%d.%d.%d-%d"; answers how many were read.
int ParseRelease(std::string_view text, int (&n)[4]) {
    static constexpr char kSeparators[] = {'.', '.', '-'};
    int count = 0;
    for (;;) {
        if (!ScanInt(text, n[count])) break;
        ++count;
        if (count == 4 || text.empty() || text.front() != kSeparators[count - 1]) break;
        text.remove_prefix(1);
    }
    return count;
}

// Reads at most size bytes of a command's output into out, then closes the stream after the
// rest: 0, or -1 when the output cannot be read or the close fails.
int ReadOutput(FILE* fp, char* out, u32 size) {
    size_t total = 0;
    bool read_error = false;
    while (total < size) {
        size_t cnt = std::fread(out + total, 1, size - total, fp);
        if (cnt == 0) {
            read_error = std::ferror(fp) != 0;
            break;
        }
        total += cnt;
        // The text is logged from a terminated copy: the caller's buffer need not end in NUL.
        LogMsg(TARVI_LOG_INFO, "ExecCmdString: cnt = %d from fread(), resultBuf = %s.\n",
               static_cast<int>(cnt), std::string(out, total).c_str());
        if (std::ferror(fp) != 0) {
            read_error = true;
            break;
        }
        if (total >= size || std::feof(fp) != 0) {
            LogMsg(TARVI_LOG_INFO, "ExecCmdString: total_cnt = %d from fread(), bufSize = 0x%x.\n",
                   static_cast<int>(total), size);
            break;
        }
    }

    const int ret = DrainAndClose(fp);
    LogMsg(TARVI_LOG_INFO, "ExecCmdString: pclose(), ret = %d\n", ret);
    return (ret == -1 || read_error) ? -1 : 0;
}

// "." and "..", which name no file of their own in a path.
bool IsDotName(const char* name) {
    return name != nullptr && (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0);
}

}  // namespace

bool IsSafeCommandName(const char* name) { return IsSafeName(name, false) || IsDotName(name); }

bool IsSafeName(const char* name, bool allow_colon) {
    // A leading '-' would read as an option to the command.
    if (name == nullptr || *name == '\0' || *name == '-' || IsDotName(name)) return false;
    for (const char* p = name; *p != '\0'; ++p) {
        const char c = *p;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '-' || c == '_' || (allow_colon && c == ':');
        if (!ok) return false;
    }
    return true;
}

bool IsSafeConnectionId(const char* id) {
    // A leading '-' would make the identifier an option of the command.
    if (id == nullptr || *id == '\0' || *id == '-') return false;
    for (const char* p = id; *p != '\0'; ++p) {
        char c = *p;
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                  c == '-';
        if (!ok) return false;
    }
    return true;
}

int isVireon() {
    struct stat st {};
    if (plat::stat("/proc/device-tree/fsps", &st) != 0) return 0;
    return S_ISDIR(st.st_mode) ? 1 : 0;
}

int ExecCmdStr(const char* command, char* out, u32 size) {
    if (command == nullptr || (out == nullptr && size != 0)) return -1;
    LogMsg(TARVI_LOG_WARN, "ExecCmdStr: cmdStr = %s, bufSize = 0x%x\n", command, size);

    FILE* fp = plat::popen(command, "r");
    if (fp == nullptr) {
        LogMsg(TARVI_LOG_INFO, "ExecCmdString: popen() pipe_fp1 failed.\n");
        return -1;
    }
    LogMsg(TARVI_LOG_WARN, "ExecCmdString: pipe_fp1 = 0x%x\n",
           static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(fp)));

    return ReadOutput(fp, out, size);
}

int ExecProgramStr(const char* const argv[], const char* shown, char* out, u32 size,
                   bool join_stderr) {
    if (argv == nullptr || argv[0] == nullptr || (out == nullptr && size != 0)) return -1;
    LogMsg(TARVI_LOG_WARN, "ExecProgram: %s, bufSize = 0x%x\n", shown != nullptr ? shown : argv[0],
           size);
    FILE* fp = plat::popen_program(argv, join_stderr);
    if (fp == nullptr) {
        LogMsg(TARVI_LOG_INFO, "ExecProgram: %s cannot be run, errno %d\n", argv[0], errno);
        return -1;
    }
    return ReadOutput(fp, out, size);
}

int nmcliVersion() {
    if (int known = s_nmcliVersion.load(); known != 0) return known;
    char buf[1024] = {};
    if (ExecCmdStr(kNmcliProbe, buf, sizeof buf - 1) != 0) return 0;
    const int version = std::strstr(buf, "g[eneral]") != nullptr ? 2 : 1;
    s_nmcliVersion.store(version);
    return version;
}

int GetKernelVersion() {
    UniquePipe fp(plat::popen("uname -r", "r"));
    if (!fp.valid()) {
        LogMsg(TARVI_LOG_INFO, "GetKernelVersion: popen() failed.\n");
        return -1;
    }

    char buf[128] = {};
    size_t len = std::fread(buf, 1, sizeof buf - 1, fp.get());
    int n[4] = {};
    int count = ParseRelease(std::string_view(buf, len), n);

    // 256 is the status of a command that exited with 1.
    const int ret = fp.reset();
    if (ret != 0 && ret != 256) LogMsg(TARVI_LOG_INFO, "GetKernelVersion: pclose() failed.\n");

    if (count < 3) return -1;
    // 32-bit arithmetic that wraps instead of overflowing on absurd releases.
    u32 v = static_cast<u32>(n[0]) * 10000u + static_cast<u32>(n[1]) * 1000u + static_cast<u32>(n[2]);
    return static_cast<int>(v);
}
