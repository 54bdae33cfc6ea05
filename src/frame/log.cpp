// Logging to the host's stream, enabled through DEBUG_LEVEL.
#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "frame/adapter.h"
#include "frame/frames.h"
#include "platform/platform.h"

extern "C" {
TARVI_API FILE* pLogFile = nullptr;
// LogMsg writes nothing while this is 0. InitializeLogFile sets it but never clears it, and
// UnInitializeLogFile resets only the level mask.
TARVI_API int enable_debug = 0;
}

namespace {
// Either bit in debug_level makes InitializeLogFile open syslog and UnInitializeLogFile close it.
constexpr u32 SYSLOG_LEVEL_BITS = 0x8 | 0x20;
constexpr size_t LOG_BUFFER_SIZE = 8192;

// The label of the lowest level bit that is set, each eleven characters wide.
const char* LevelLabel(u32 level) {
    if (level & TARVI_LOG_INFO) return "INFORMATION";
    if (level & TARVI_LOG_WARN) return "WARNING    ";
    if (level & TARVI_LOG_DEBUG) return "DEBUG      ";
    if (level & TARVI_LOG_DIAG) return "DIAG_ERROR ";
    return "";
}
}  // namespace

extern "C" TARVI_API void InitializeLogFile(void) {
    const ExportedCall call;
    const char* text = plat::getenv("DEBUG_LEVEL");
    if (text == nullptr) return;
    // Base 0 lets the prefix choose the radix: "16" and "0x10" both give 16, "010" gives 8, and
    // text without a number gives 0.
    unsigned long value = std::strtoul(text, nullptr, 0);
    // A value of 1 is stored as the level but does not raise enable_debug.
    if (value > 1) enable_debug = 1;
    tarvi.debug_level = static_cast<u32>(value);
    if (tarvi.debug_level & SYSLOG_LEVEL_BITS) plat::openlog("TARVI", LOG_PID | LOG_CONS, LOG_USER);
}

extern "C" TARVI_API void UnInitializeLogFile(void) {
    const ExportedCall call;
    // The level is tested before it is cleared, because its bits tell whether syslog was opened.
    if (tarvi.debug_level & SYSLOG_LEVEL_BITS) plat::closelog();
    tarvi.debug_level = 0;
}

extern "C" TARVI_API void LogMsg(uint32_t level, const char* format, ...) {
    const ExportedCall call;
    if (enable_debug == 0) return;
    if ((level & tarvi.debug_level) == 0 || pLogFile == nullptr || format == nullptr ||
        format[0] == '\0') {
        return;
    }
    char message[LOG_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    // A message longer than 8191 characters is cut here and still terminated.
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    struct timeval now {};
    if (plat::gettimeofday(&now) != 0) return;
    std::fprintf(pLogFile, "TARVI[%d]: %s %08lX:%08lX %s\n", static_cast<int>(plat::getpid()),
                 LevelLabel(level), static_cast<unsigned long>(now.tv_sec),
                 static_cast<unsigned long>(now.tv_usec), message);
}
