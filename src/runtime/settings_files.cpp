// The per-adapter settings files "advParam" and "dcbxParam".
#include "runtime/settings_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "frame/owners.h"
#include "frame/text.h"
#include "platform/platform.h"
#include "tarvi.h"

extern "C" {

// Stores adapter settings as lines of key, "=" and value in two text files, kept in a directory
// per adapter. An entry function first builds the path, making missing directories, and then works
// on the whole file in memory. A change to "advParam" reads the image, replaces or appends one
// line and writes everything back, while "dcbxParam" is written afresh from an array of words. The
// key table and DcbxCfgWordOfId tie each DCBX name to its place in that array, in both directions.
// Writers hold one process-wide mutex; the reading entry points do not take it.
const char* const OptVtrlDir = "/opt/Vantrel";
const char* const OptVtrlTarvilnxDir = "/opt/Vantrel/tarvilnx";
const char* const AdvParamPersistFile = "advParam";
const char* const DcbxParamPersistFile = "dcbxParam";

// The names are the keys as they stand in the file, so a renamed row no longer matches lines
// already stored. The ids select the word through DcbxCfgWordOfId and need not equal the word
// index. FormatDcbxImage stops at the null name, which therefore has to stay in the last row.
const DCBX_CFG_KEY dcbxCfgKeyList[66] = {
    {1, "DcbEnable"},
    {2, "AdminDcbxEnable"},
    {3, "OverwriteSettings"},
    {4, "AdminDcbxVersion"},
    {5, "AdminEtsEnable"},
    {6, "AdminPfcEnable"},
    {7, "AdminTcSupportedTxEnable"},
    {8, "AdminEtsConfigurationTxEnable"},
    {9, "AdminEtsRecommendationTxEnable"},
    {10, "AdminPfcTxEnable"},
    {11, "AdminApplicationPriorityTxEnable"},
    {12, "AdminEtsWilling"},
    {13, "AdminEtxRecoValid"},
    {14, "AdminPfcWilling"},
    {15, "AppPriorityWilling"},
    {16, "AdminConfigurationBwPercentage0"},
    {17, "AdminConfigurationBwPercentage1"},
    {18, "AdminConfigurationBwPercentage2"},
    {19, "AdminConfigurationBwPercentage3"},
    {20, "AdminConfigurationBwPercentage4"},
    {21, "AdminConfigurationBwPercentage5"},
    {22, "AdminConfigurationBwPercentage6"},
    {23, "AdminConfigurationBwPercentage7"},
    {24, "AdminConfigurationEtsPg0"},
    {25, "AdminConfigurationEtsPg1"},
    {26, "AdminConfigurationEtsPg2"},
    {27, "AdminConfigurationEtsPg3"},
    {28, "AdminConfigurationEtsPg4"},
    {29, "AdminConfigurationEtsPg5"},
    {30, "AdminConfigurationEtsPg6"},
    {31, "AdminConfigurationEtsPg7"},
    {32, "AdminRecommendationBwPercentage0"},
    {33, "AdminRecommendationBwPercentage1"},
    {34, "AdminRecommendationBwPercentage2"},
    {35, "AdminRecommendationBwPercentage3"},
    {36, "AdminRecommendationBwPercentage4"},
    {37, "AdminRecommendationBwPercentage5"},
    {38, "AdminRecommendationBwPercentage6"},
    {39, "AdminRecommendationBwPercentage7"},
    {40, "AdminRecommendationEtsPg0"},
    {41, "AdminRecommendationEtsPg1"},
    {42, "AdminRecommendationEtsPg2"},
    {43, "AdminRecommendationEtsPg3"},
    {44, "AdminRecommendationEtsPg4"},
    {45, "AdminRecommendationEtsPg5"},
    {46, "AdminRecommendationEtsPg6"},
    {47, "AdminRecommendationEtsPg7"},
    {48, "AdminPfcBitmap"},
    {49, "AdminPriorityAppTable0Valid"},
    {50, "AdminPriorityAppTable0Priority"},
    {51, "AdminPriorityAppTable0TrafficType"},
    {52, "AdminPriorityAppTable0AppId"},
    {53, "AdminPriorityAppTable1Valid"},
    {54, "AdminPriorityAppTable1Priority"},
    {55, "AdminPriorityAppTable1TrafficType"},
    {56, "AdminPriorityAppTable1AppId"},
    {57, "AdminPriorityAppTable2Valid"},
    {58, "AdminPriorityAppTable2Priority"},
    {59, "AdminPriorityAppTable2TrafficType"},
    {60, "AdminPriorityAppTable2AppId"},
    {61, "AdminPriorityAppTable3Valid"},
    {62, "AdminPriorityAppTable3Priority"},
    {63, "AdminPriorityAppTable3TrafficType"},
    {64, "AdminPriorityAppTable3AppId"},
    {65, "AdminDefaultPriority"},
    {66, nullptr},
};

}  // extern "C"

namespace {

// A settings file larger than this was not written by the library; it is not read.
constexpr size_t kMaxSettingsFile = 64 * 1024;

// The writers of one process share the temporary file's name and read, change and write a
// whole file: they take turns, so that no thread removes another's temporary file or loses
// another's change.
std::mutex& SettingsWriters() {
    // A function-local static is constructed at the first call, and the language makes that
    // construction thread-safe. The mutex is not recursive: WriteWhole relies on its callers to
    // hold it and must not lock it again.
    static std::mutex writers;
    return writers;
}

// Only a permanent address of 12 upper-case hexadecimal digits, not all zero, names a settings
// directory: anything else could lead out of the settings tree, and adapters whose address
// could not be read (all zero) would share one file.
bool NamesSettingsDirectory(const ADAPTER* adapter) {
    // The adapter is dereferenced unchecked; PrepareFileToOpen rejects a null one before calling.
    // Lower-case digits and separators are refused, so "0123456789AB" passes while "0123456789ab"
    // and "01:23:45:67:89:AB" do not.
    const std::string_view mac = FieldText(adapter->adapter.permanent_mac_addr);
    if (mac.size() != 12) return false;
    bool non_zero = false;
    for (char c : mac) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
        if (c != '0') non_zero = true;
    }
    return non_zero;
}

// One level of the settings path: found, or made with mode 0700.
bool EnsureDirectory(const char* path) {
    // FindDir reports success as non-zero, unlike mkdir below. Only the last component can be
    // created here, so the parent level has to be ensured first.
    if (FindDir(path) != 0) {
        LogMsg(TARVI_LOG_WARN, "Found %s directory\n", path);
        return true;
    }
    LogMsg(TARVI_LOG_WARN, "need to mkdir %s\n", path);
    if (plat::mkdir(path, 0700) != 0) {
        // Another process may have made it in the meantime.
        if (errno != EEXIST || FindDir(path) == 0) {
            LogMsg(TARVI_LOG_INFO, "Failed to create directory %s\n", path);
            return false;
        }
    }
    // This point is also reached when mkdir failed with EEXIST but the second FindDir could open
    // the directory, so the message does not prove that this process made it.
    LogMsg(TARVI_LOG_WARN, "Directory %s is created\n", path);
    return true;
}

// The descriptor as the stream pointer of the close-failure texts shows it.
const void* ShownStream(int fd) {
    // The result is only printed with %p; it is a number in pointer form and must not be
    // dereferenced.
    return reinterpret_cast<const void*>(static_cast<std::intptr_t>(fd));
}

// OpenFailed is kept apart from Failed because only then does open_error hold an errno, which lets
// a caller tell a file that does not exist yet from one that could not be read.
enum class ReadResult { Ok, OpenFailed, Failed };

// The whole file as the library wrote it, read through one descriptor. open_error receives the
// errno of a failed open. A failed close fails the read when close_counts is set.
ReadResult ReadImage(const char* path, std::string& image, int& open_error, bool close_counts,
                     const char* size_text) {
    // Cleared first, so it stays 0 on every result but OpenFailed. The image is assigned only just
    // before Ok, so a failed read leaves the caller's string as it was.
    open_error = 0;
    UniqueFd fd(plat::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        // errno is saved at once, because a later call, logging included, may overwrite it.
        open_error = errno;
        return ReadResult::OpenFailed;
    }
    struct stat st {};
    if (plat::stat(path, &st) != 0 || st.st_size < 0 ||
        static_cast<unsigned long long>(st.st_size) > kMaxSettingsFile) {
        plat::write_stderr("Reading error");
        return ReadResult::Failed;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    // The text is used as a format and must take exactly one int. The size limit checked above,
    // 65536, keeps the cast from overflowing.
    LogMsg(TARVI_LOG_WARN, size_text, static_cast<int>(size));
    // The extra byte keeps the allocation non-empty for a file of size 0. No terminator is stored
    // in it; the image is later built from the explicit size, so NUL bytes in the file survive.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size + 1]);
    if (buffer == nullptr) {
        plat::write_stderr("Memory error");
        return ReadResult::Failed;
    }
    size_t total = 0;
    // A read may deliver fewer bytes than asked, so the loop continues from total. An interrupted
    // read is repeated; end of file or another error leaves total short, which the check below
    // turns into a failure instead of a partial image.
    while (total < size) {
        const ssize_t n = plat::read(fd.get(), buffer.get() + total, size - total);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += static_cast<size_t>(n);
    }
    if (total < size) {
        plat::write_stderr("Reading error");
        return ReadResult::Failed;
    }
    // The number is taken before reset, since the owner no longer holds the descriptor afterwards
    // and the message still needs it.
    const int raw = fd.get();
    if (fd.reset() != 0) {
        LogMsg(TARVI_LOG_INFO, "Failed to close READ file, pFile = %p\n", ShownStream(raw));
        if (close_counts) return ReadResult::Failed;
    }
    image.assign(buffer.get(), size);
    return ReadResult::Ok;
}

// With CreateFailed nothing has been written and create_error says why. With Failed create_error
// stays 0, so callers print an errno only in the first case.
enum class WriteResult { Ok, CreateFailed, Failed };

// Writes data as the whole new content of target: into a temporary file beside it (named after
// it and the process; a stale one is removed first), flushed to disk and renamed over the
// target. Every failure removes the temporary file and leaves the target as it was.
// create_error receives the errno of a failed creation.
WriteResult WriteWhole(const char* target, std::string_view data, int& create_error) {
    create_error = 0;
    // The 32 spare bytes cover the suffix: a dot, up to 20 characters for a 64-bit number, ".tmp"
    // and the NUL make 26. A target that fits SETTINGS_PATH_SIZE therefore always fits here too.
    char temp[SETTINGS_PATH_SIZE + 32];
    const int n = std::snprintf(temp, sizeof temp, "%s.%ld.tmp", target,
                                static_cast<long>(plat::getpid()));
    if (n < 0 || static_cast<size_t>(n) >= sizeof temp) {
        create_error = ENAMETOOLONG;
        return WriteResult::CreateFailed;
    }
    // A leftover from an earlier process with the same id would make the O_EXCL open below fail.
    // ENOENT is the normal case, with nothing to remove.
    if (plat::unlink(temp) != 0 && errno != ENOENT) {
        create_error = errno;
        return WriteResult::CreateFailed;
    }
    // O_EXCL guarantees a newly made file, and O_NOFOLLOW refuses a symbolic link in its place.
    // The mode 0666 is reduced by the process umask.
    UniqueFd fd(plat::open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.valid()) {
        create_error = errno;
        return WriteResult::CreateFailed;
    }
    // Shared exit for failures between creation and close: it closes the descriptor, removes the
    // temporary file and yields Failed, so the target is never touched on this path.
    auto fail = [&](const char* text) {
        if (text != nullptr) plat::write_stderr(text);
        fd.reset();
        (void)plat::unlink(temp);
        return WriteResult::Failed;
    };
    size_t done = 0;
    // A short write is continued from done. A result of 0 counts as an error, because retrying it
    // could loop forever. Empty data skips the loop and yields an empty file.
    while (done < data.size()) {
        const ssize_t w = plat::write(fd.get(), data.data() + done, data.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return fail("Writing error");
        done += static_cast<size_t>(w);
    }
    // The flush has to come before the rename; otherwise a crash could leave the target's name on
    // a file whose bytes never reached the disk.
    if (plat::fsync(fd.get()) != 0) return fail("Flushing error");
    const int raw = fd.get();
    if (fd.reset() != 0) {
        // The bytes are on the disk already.
        LogMsg(TARVI_LOG_INFO, "Failed to close WRITE file, pFile = %p\n", ShownStream(raw));
    }
    // The temporary file lies in the target's own directory, so the rename stays within one file
    // system and replaces the old file in a single step.
    if (plat::rename(temp, target) != 0) {
        LogMsg(TARVI_LOG_INFO, "Failed to rename %s to %s, errno = %d\n", temp, target, errno);
        (void)plat::unlink(temp);
        return WriteResult::Failed;
    }
    return WriteResult::Ok;
}

// One line of an "advParam" image: its key is the text before the first "=", its value the
// rest of the line. A line without "=" holds no key; the last line may lack its line feed.
struct AdvLine {
    // Both views point into the scanned image and are valid only while that image exists
    // unchanged.
    std::string_view key;
    std::string_view value;
    size_t value_at;  // offset of the value in the image
    size_t next;      // offset after the line's line feed (or the image's end)
};

// The first line at or after pos that holds a key; false at the end of the image.
bool NextAdvLine(std::string_view image, size_t pos, AdvLine& line) {
    // Callers walk the image by passing line.next as the next pos. In "a=1\nbb=22\n" with pos 4
    // the line ends at 9 and "=" is its third character, so the key is "bb", value_at is 4 + 2 + 1
    // = 7 and next is 10.
    while (pos < image.size()) {
        size_t end = image.find('\n', pos);
        const size_t next = end == std::string_view::npos ? image.size() : end + 1;
        if (end == std::string_view::npos) end = image.size();
        const std::string_view text = image.substr(pos, end - pos);
        // Only the first "=" splits the line, so "a=b=c" gives key "a" and value "b=c". Nothing is
        // trimmed, and a line starting with "=" yields an empty key.
        const size_t eq = text.find('=');
        if (eq != std::string_view::npos) {
            line = {text.substr(0, eq), text.substr(eq + 1), pos + eq + 1, next};
            return true;
        }
        // A line without "=" is skipped here, yet it stays in the image, so RewriteAdvImage
        // carries it over.
        pos = next;
    }
    return false;
}

// The value of a decimal text as the C library's strtol reads it, cut to 32 bits: blanks and a
// sign first, digits up to the first other character, none giving 0, saturating at the long
// range.
u32 DecimalWord(std::string_view text) {
    SkipBlanks(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    unsigned long long magnitude = 0;
    // The negative range reaches one further than the positive one, hence the extra 1, added in
    // unsigned arithmetic because LONG_MAX + 1 would overflow a long.
    const unsigned long long limit =
        negative ? static_cast<unsigned long long>(LONG_MAX) + 1 : LONG_MAX;
    bool saturated = false;
    for (char c : text) {
        if (!IsDigit(c)) break;
        const unsigned d = static_cast<unsigned>(c - '0');
        // Tests magnitude * 10 + d <= limit without computing a product that could overflow. With
        // a limit of 9223372036854775807 and a magnitude of 922337203685477580, the digit 7 still
        // fits, while 8 saturates.
        if (saturated || magnitude > (limit - d) / 10) {
            saturated = true;
            continue;
        }
        magnitude = magnitude * 10 + d;
    }
    const unsigned long long value = saturated ? limit : magnitude;
    // Negation is done unsigned, where wrap-around is defined. "-1" becomes 0xFFFFFFFF after the
    // cut to 32 bits, and "4294967297" becomes 1.
    const unsigned long long word = negative ? (0ULL - value) : value;
    return static_cast<u32>(word);
}

}  // namespace

// Returns 1 when the path can be opened as a directory and 0 for any failure, including missing
// permission or a plain file, although the message speaks only of absence.
int FindDir(const char* path) {
    DIR* dir = plat::opendir(path);
    if (dir == nullptr) {
        LogMsg(TARVI_LOG_WARN, "FindDir: %s is not existing\n", path);
        return 0;
    }
    (void)plat::closedir(dir);
    return 1;
}

// Gives 0 with the full path, or -1. The buffer at path must hold SETTINGS_PATH_SIZE bytes, and
// its content is not to be used after a failure. Directories are created even when the caller only
// wants to read.
int PrepareFileToOpen(const ADAPTER* adapter, const char* file_name, char* path) {
    if (adapter == nullptr || file_name == nullptr || path == nullptr) return -1;
    // Checked before anything is created, so an unusable address leaves no directories behind.
    if (!NamesSettingsDirectory(adapter)) return -1;
    // Parent before child: mkdir makes one level at a time, and the adapter's own directory
    // follows below.
    for (const char* level : {OptVtrlDir, OptVtrlTarvilnxDir}) {
        if (!EnsureDirectory(level)) return -1;
    }
    char dev_dir[SETTINGS_PATH_SIZE];
    // A view need not end in a NUL, so the address is copied into a string before it is printed
    // with %s.
    const std::string mac(FieldText(adapter->adapter.permanent_mac_addr));
    int n = std::snprintf(dev_dir, sizeof dev_dir, "%s/%s", OptVtrlTarvilnxDir, mac.c_str());
    if (n < 0 || static_cast<size_t>(n) >= sizeof dev_dir) return -1;
    LogMsg(TARVI_LOG_WARN, "PrepareFileToOpen: MAC address = %s, OptVtrlTarvilnxDevDir = %s\n",
           mac.c_str(), dev_dir);
    if (!EnsureDirectory(dev_dir)) return -1;
    n = std::snprintf(path, SETTINGS_PATH_SIZE, "%s/%s", dev_dir, file_name);
    if (n < 0 || static_cast<size_t>(n) >= SETTINGS_PATH_SIZE) return -1;
    LogMsg(TARVI_LOG_WARN, "PrepareFileToOpen: exit, FileToOpen = %s\n", path);
    return 0;
}

// Gives 0 when the key was found, 1 when there is nothing to give (a null argument, no usable
// path, a file that cannot be opened, an absent key) and -1 when the opened file could not be read
// or closed.
int GetAdvKeyInPersistentFile(const ADAPTER* adapter, const char* key, char* value) {
    LogMsg(TARVI_LOG_WARN, "GetAdvKeyInPersistentFile: enter\n");
    if (key == nullptr || value == nullptr) return 1;
    char path[SETTINGS_PATH_SIZE];
    if (PrepareFileToOpen(adapter, AdvParamPersistFile, path) != 0) {
        LogMsg(TARVI_LOG_INFO, "Failed to create the path\n");
        return 1;
    }
    std::string image;
    int open_error = 0;
    switch (ReadImage(path, image, open_error, true, "Allocate buffer with size = %d\n")) {
        case ReadResult::OpenFailed:
            LogMsg(TARVI_LOG_WARN, "Failed to open %s, errno = %d\n", path, open_error);
            return 1;
        case ReadResult::Failed: return -1;
        case ReadResult::Ok: break;
    }
    std::string_view found;
    if (!FindAdvValue(image, key, found)) return 1;
    const std::string_view v = found.substr(0, SETTINGS_VALUE_SIZE - 1);
    std::memcpy(value, v.data(), v.size());
    LogMsg(TARVI_LOG_WARN, "pParamVal = %s from persistent file\n", std::string(v).c_str());
    return 0;
}

int SetAdvKeyInPersistentFile(const ADAPTER* adapter, const char* key, const char* value) {
    LogMsg(TARVI_LOG_WARN, "===== SetAdvKeyInPersistentFile =====\n");
    if (key == nullptr || value == nullptr) return -1;
    // The value may contain "=", because reading splits at the first one; the key may not. The 2
    // in the length check below stands for the "=" and the line feed that are added.
    const std::string_view k(key);
    const std::string_view v(value);
    // What the file format cannot hold, or what would not be read back as stored.
    if (k.empty() || k.find_first_of("=\n") != std::string_view::npos ||
        v.size() > SETTINGS_VALUE_SIZE - 1 || v.find('\n') != std::string_view::npos ||
        k.size() + v.size() + 2 > SETTINGS_MAX_LINE) {
        LogMsg(TARVI_LOG_INFO, "SetAdvKeyInPersistentFile: %s cannot be stored\n", key);
        return -1;
    }
    char path[SETTINGS_PATH_SIZE];
    if (PrepareFileToOpen(adapter, AdvParamPersistFile, path) != 0) {
        LogMsg(TARVI_LOG_INFO, "Failed to create the path\n");
        return -1;
    }
    std::string new_line;
    new_line.append(k).append("=").append(v).append("\n");
    // Taken before the read and held until the write is done: if it were taken only for the write,
    // two threads could start from the same old image and one change would vanish.
    const std::lock_guard<std::mutex> turn(SettingsWriters());

    std::string image;
    int error = 0;
    const ReadResult read = ReadImage(path, image, error, true, "Allocate buffer with size = %d\n");
    if (read == ReadResult::OpenFailed) {
        LogMsg(TARVI_LOG_INFO, "Failed to open %s, errno = %d, error = %s\n", path, error,
               std::strerror(error));
        // Only a file that does not exist is started anew. After any other open error, going on
        // would replace a file whose other keys were never read.
        if (error != ENOENT) return -1;
        const WriteResult w = WriteWhole(path, new_line, error);
        if (w == WriteResult::CreateFailed) {
            LogMsg(TARVI_LOG_INFO, "Failed to create %s, errno = %d\n", path, error);
            return -1;
        }
        if (w != WriteResult::Ok) return -1;
        LogMsg(TARVI_LOG_WARN, "%s is created successfully\n", path);
        LogMsg(TARVI_LOG_WARN, "fputs() return successfully...\n");
        return 0;
    }
    if (read != ReadResult::Ok) return -1;

    AdvLine line{};
    // This pass only logs the lines up to the wanted key; RewriteAdvImage searches the image again
    // from its start.
    for (size_t pos = 0; NextAdvLine(image, pos, line); pos = line.next) {
        LogMsg(TARVI_LOG_WARN, "pKey = %s, pValue = %s, pStr = %p, pKey = %p, pValue = %p, lCnt = %d\n",
               std::string(line.key).c_str(), std::string(line.value).c_str(),
               static_cast<const void*>(image.data()), static_cast<const void*>(line.key.data()),
               static_cast<const void*>(line.value.data()), static_cast<int>(line.next));
        if (line.key == k) break;
    }
    const std::string output = RewriteAdvImage(image, k, v);
    const WriteResult w = WriteWhole(path, output, error);
    if (w == WriteResult::CreateFailed) {
        LogMsg(TARVI_LOG_INFO, "Failed to open %s with write, errno = %d\n", path, error);
        return -1;
    }
    if (w != WriteResult::Ok) return -1;
    LogMsg(TARVI_LOG_WARN, "buffer is written successfully to the file\n");
    return 0;
}

// Ids 1 to 48 map to words 0 to 47. Ids 49 to 64 form four groups of four, each group starting 12
// words after the last: id 53 gives t = 1 and word 60, id 64 gives 48 + 36 + 3 = 87. Id 65 gives
// word 96, so a caller's array needs at least 97 words. Any other id, 0 and 66 included, gives -1.
int DcbxCfgWordOfId(u32 id) {
    if (id >= 1 && id <= 48) return static_cast<int>(id - 1);
    if (id >= 49 && id <= 64) {
        const u32 t = (id - 49) / 4;
        return static_cast<int>(48 + 12 * t + (id - 49) % 4);
    }
    if (id == 65) return 96;
    return -1;
}

// Gives 0 or -1. Words whose key is not in the file keep the caller's values, as do those no id
// maps to, such as 52 to 59, so the array should be filled beforehand. Unlike the "advParam"
// reader, a failed close is only logged.
int GetDcbxCfgInfoFromPersistentFile(const ADAPTER* adapter, u32* words) {
    LogMsg(TARVI_LOG_WARN, "===== GetDcbxKeysInPersistentFile =====\n");
    if (words == nullptr) return -1;
    char path[SETTINGS_PATH_SIZE];
    if (PrepareFileToOpen(adapter, DcbxParamPersistFile, path) != 0) {
        LogMsg(TARVI_LOG_INFO, "Failed to create the path\n");
        return -1;
    }
    std::string image;
    int error = 0;
    switch (ReadImage(path, image, error, false,
                      "GetDcbxCfgInfoFromPersistentFile: buffer with size = %d\n")) {
        case ReadResult::OpenFailed:
            LogMsg(TARVI_LOG_INFO, "Failed to open %s, errno = %d, error = %s\n", path, error,
                   std::strerror(error));
            return -1;
        case ReadResult::Failed: return -1;
        case ReadResult::Ok: break;
    }
    // An empty file is a failure, but one without any known key still gives 0 and leaves the words
    // unchanged.
    if (image.empty()) {
        LogMsg(TARVI_LOG_INFO, "GetDcbxCfgInfoFromPersistentFile: empty file\n");
        return -1;
    }
    ParseDcbxImage(image, words);
    return 0;
}

int SetDcbxCfgInfoToPersistentFile(const ADAPTER* adapter, const u32* words) {
    LogMsg(TARVI_LOG_WARN, "===== SetDcbxCfgInfoToPersistentFile =====\n");
    if (words == nullptr) return -1;
    char path[SETTINGS_PATH_SIZE];
    if (PrepareFileToOpen(adapter, DcbxParamPersistFile, path) != 0) {
        LogMsg(TARVI_LOG_INFO, "Failed to create the path\n");
        return -1;
    }
    // Ids 32 to 39 stand in words 31 to 38; going through DcbxCfgWordOfId keeps this log in step
    // with the mapping.
    for (u32 id = 32; id <= 39; ++id) {
        LogMsg(TARVI_LOG_WARN, "pDcbxCfgParams->admin_recommendation_bw_percentage[%d] = %d",
               static_cast<int>(id - 32), static_cast<int>(words[DcbxCfgWordOfId(id)]));
    }
    const std::string text = FormatDcbxImage(words);
    // The old file is not read, yet the turn is still needed, because all threads of the process
    // use the same temporary name for this target.
    const std::lock_guard<std::mutex> turn(SettingsWriters());
    int error = 0;
    const WriteResult w = WriteWhole(path, text, error);
    if (w == WriteResult::CreateFailed) {
        LogMsg(TARVI_LOG_INFO, "Failed to open/create %s, errno = %d, error = %s\n", path, error,
               std::strerror(error));
        return -1;
    }
    if (w != WriteResult::Ok) return -1;
    LogMsg(TARVI_LOG_WARN, "%s is created successfully\n", path);
    return 0;
}

// The first matching line wins, by exact, case-sensitive comparison. The value is a view into
// image, so the image must outlive it; it is left untouched when the key is absent.
bool FindAdvValue(std::string_view image, std::string_view key, std::string_view& value) {
    AdvLine line{};
    for (size_t pos = 0; NextAdvLine(image, pos, line); pos = line.next) {
        if (line.key == key) {
            value = line.value;
            return true;
        }
    }
    return false;
}

std::string RewriteAdvImage(std::string_view image, std::string_view key, std::string_view value) {
    std::string output;
    AdvLine line{};
    for (size_t pos = 0; NextAdvLine(image, pos, line); pos = line.next) {
        // Only the first match is replaced, the same line FindAdvValue would return; later
        // duplicates stay as they are. Setting "a" to "10" in "a=1\nb=2\n" joins "a=", "10\n" and
        // "b=2\n".
        if (line.key != key) continue;
        // Everything up to the old value, the new value, then what followed the old line.
        output.append(image.substr(0, line.value_at)).append(value).append("\n");
        output.append(image.substr(line.next));
        return output;
    }
    output.assign(image);
    // Without this line feed the new key would run on from an unterminated last line and become
    // part of its value.
    if (!output.empty() && output.back() != '\n') output += '\n';
    output.append(key).append("=").append(value).append("\n");
    return output;
}

// A key that occurs twice takes its last value, because each matching line overwrites the word.
// Lines with unknown keys are passed over silently.
void ParseDcbxImage(std::string_view image, u32* words) {
    AdvLine line{};
    for (size_t pos = 0; NextAdvLine(image, pos, line); pos = line.next) {
        // The row with the null name must stay outside this count, since comparing a view with a
        // null character pointer is undefined.
        for (u32 row = 0; row < DCBX_CFG_KEY_COUNT; ++row) {
            if (line.key != dcbxCfgKeyList[row].name) continue;
            const int word = DcbxCfgWordOfId(dcbxCfgKeyList[row].id);
            if (word < 0) {
                LogMsg(TARVI_LOG_INFO, "Unknown DCBX key\n");
            } else {
                words[word] = DecimalWord(line.value);
            }
            break;
        }
    }
}

std::string FormatDcbxImage(const u32* words) {
    std::string text;
    for (const DCBX_CFG_KEY* row = dcbxCfgKeyList; row->name != nullptr; ++row) {
        const int word = DcbxCfgWordOfId(row->id);
        if (word < 0) {
            LogMsg(TARVI_LOG_INFO, "Unknown DCBX key\n");
            continue;
        }
        char line[SETTINGS_MAX_LINE + 1];
        // Words are printed as signed numbers: 0xFFFFFFFF is stored as "-1", which DecimalWord
        // turns back into the same 32 bits.
        const int n = std::snprintf(line, sizeof line, "%s=%d\n", row->name,
                                    static_cast<int>(static_cast<i32>(words[word])));
        // snprintf returns the length the full line would need, so a line that did not fit is left
        // out instead of being stored cut off.
        if (n > 0 && static_cast<size_t>(n) < sizeof line) text.append(line, static_cast<size_t>(n));
    }
    return text;
}
