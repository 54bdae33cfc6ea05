// The statistics API: adapter statistics (from the driver's ethtool counters, or from the legacy
// driver's counter file), their versioned wrapper, the version-3 and 64-bit pairs, the counters
// of iSCSI sessions through iscsiadm, and two entry points that are not supported.
#include "runtime/stats_api.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "access/chip.h"
#include "frame/driver.h"
#include "frame/frames.h"
#include "frame/hostcmd.h"
#include "frame/owners.h"
#include "frame/text.h"
#include "runtime/ethtool_stats.h"
#include "runtime/lookup.h"

namespace {

// Serves adapter and iSCSI session counters through C entry points. The adapter calls look the
// handle up into a local ADAPTER copy and fill the caller's record through ethtool, or, for the
// plain call, from a text file under /proc/net/nicinfo when ethtool cannot be used. The session
// call prepares the caller's records in one pass and then runs iscsiadm through the shell once per
// counter, parsing the text it prints. Version fields are input: callers set them first, and
// several calls refuse a record on them. On failure a record can be partly filled, so the returned
// status has to be read before the counters.
constexpr u64 kAllOnes = ~0ULL;

// Ties a key of the counter file to an index into the record's slots array. Slot 0 holds the
// version, so the counters start at 1.
struct LegacyKey {
    const char* key;
    u32 slot;
};

// ReadLegacyCounterLine compares these names without regard to case and stops at the first match,
// so a name listed twice would only ever reach its first slot.
constexpr LegacyKey kLegacyCounters[] = {
    {"Tx_Bytes", 1},           {"Rx_Bytes", 2},
    {"Tx_Packets", 3},         {"Rx_Packets", 4},
    {"Rx_Align_Errors", 5},    {"Rx_CRC_Errors", 6},
    {"Tx_Single_Coll_Ok", 7},  {"Tx_Multi_Coll_Ok", 8},
    {"Tx_Deferred_Ok", 9},     {"Tx_Abort_Late_Coll", 10},
    {"Tx_Abort_Excess_Coll", 11}, {"Tx_MAC_Errors", 12},
    {"Rx_MAC_Errors", 13},     {"Tx_Carrier_Errors", 14},
    {"Rx_Long_Length_Errors", 15},
};

// The reading buffer is declared one byte longer, 1041 bytes, and ReadLine is given that full
// size.
constexpr size_t kLegacyLine = 1040;

// The next token between tabs, as strtok with "\t" takes one; false when none is left.
bool NextTabToken(std::string_view& p, std::string_view& token) {
    while (!p.empty() && p.front() == '\t') p.remove_prefix(1);
    // A rest made up of tabs alone counts as no token, so empty fields are not reported.
    if (p.empty()) return false;
    size_t n = p.find('\t');
    // The last token runs to the end of the text and takes a closing line feed with it, which is
    // why ReadLegacyCounterLine strips one from the value.
    if (n == std::string_view::npos) n = p.size();
    token = p.substr(0, n);
    // The tab that ended the token stays in p and is skipped by the next call, so a run of tabs
    // separates like one: "a", two tabs and "b" give "a" and then "b".
    p.remove_prefix(n);
    return true;
}

// The legacy driver's counter file into a version-1 record.
u32 ReadLegacyCounters(const ADAPTER& a, TV_VTRL_STATISTICS* stats) {
    // A service name of eth0 gives /proc/net/nicinfo/eth0.info.
    const std::string path =
        "/proc/net/nicinfo/" + std::string(FieldText(a.service_name)) + ".info";
    UniqueFile file(plat::fopen(path.c_str(), "r"));
    if (!file.valid()) {
        // errno is copied at once, because the calls that follow, logging included, may change it
        // before it is printed.
        const int err = errno;
        LogMsg(TARVI_LOG_DEBUG, "TarviGetVTRLNicStatistics() fopen() %s failed! %d, %s",
               path.c_str(), err, std::strerror(err));
        return TARVI_NOT_SUPPORTED_NIC;
    }
    // The version is tested after the file has been opened, so an absent file is reported first
    // whatever the version. A record marked version 2, as TarviGetVTRLNicStatisticsEx prepares it,
    // is turned down here.
    if (stats->slots[0] != 1) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGetVTRLNicStatistics(): unsupported version");
        return TARVI_UNSUPPORTED_VERSION;
    }
    char line[kLegacyLine + 1];
    // The record is not cleared beforehand: a slot whose key does not occur in the file keeps the
    // value the caller left there, and a key that occurs twice ends with its later value.
    while (ReadLine(file.get(), line, sizeof line)) {
        ReadLegacyCounterLine(std::string_view(line, std::strlen(line)), stats);
    }
    LogMsg(TARVI_LOG_INFO, "TarviGetVTRLNicStatistics() return TARVI_OK");
    return TARVI_OK;
}

// The index of a name here is also the index SessionCounter takes, so both lists must keep the
// same order and length. The names serve as the grep pattern and as the text ParseSessionCounter
// looks for.
const char* const kSessionCounters[] = {"txdata_octets", "rxdata_octets", "scsicmd_pdus",
                                        "scsirsp_pdus",  "digest_err",    "timeout_err"};

// Maps an index of kSessionCounters to the matching field, so that one loop can preset or read all
// six. i must be below 6.
u64* SessionCounter(TV_ISCSI_SESSION_STATS* r, size_t i) {
    u64* const counters[] = {&r->txdata_octets, &r->rxdata_octets, &r->scsicmd_pdus,
                             &r->scsirsp_pdus,  &r->digest_err,    &r->timeout_err};
    return counters[i];
}

}  // namespace

void ReadLegacyCounterLine(std::string_view line, TV_VTRL_STATISTICS* stats) {
    std::string_view key, value;
    if (!NextTabToken(line, key) || !NextTabToken(line, value)) return;
    // A line "Tx_Bytes", tab, line feed has the line feed as its value token. Once it is stripped
    // the value is empty, and slot 1 becomes 0.
    if (!value.empty() && value.back() == '\n') value.remove_suffix(1);
    for (const LegacyKey& k : kLegacyCounters) {
        if (!EqualsIgnoringCase(k.key, key)) continue;
        // strtoull needs a terminated string, which a view into the line does not give, hence the
        // copy.
        const std::string text(value);
        // Base 0 lets the prefix choose the base: "16" and "0x10" both store 16, while "010"
        // stores 8. Text without a leading number stores 0, and a number too large stores the
        // highest 64-bit value.
        stats->slots[k.slot] = std::strtoull(text.c_str(), nullptr, 0);
        return;
    }
}

// Tries the name at each position, ignoring case, until one is followed directly by a colon.
// "txdata_octets: 1234" sets value to 1234. On false, value is left as it was.
bool ParseSessionCounter(std::string_view output, std::string_view counter, u64& value) {
    // An empty name would match at every position, so it is refused first.
    if (counter.empty()) return false;
    // Adding on the left avoids the unsigned wrap that output.size() - counter.size() would have
    // when the output is shorter than the name.
    for (size_t at = 0; at + counter.size() <= output.size(); ++at) {
        if (!EqualsIgnoringCase(output.substr(at, counter.size()), counter)) continue;
        std::string_view rest = output.substr(at + counter.size());
        // A name without a colon right behind it does not end the search; the scan goes on one
        // character further.
        if (!Expect(rest, ':')) continue;
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
        u64 v = 0;
        std::string_view digits = rest;
        // Once name and colon are found the answer is final: a value that does not start with a
        // digit, such as "-1", gives false and later matches are not tried.
        if (digits.empty() || !IsDigit(digits.front()) || !ScanNumber(digits, v)) return false;
        value = v;
        return true;
    }
    return false;
}

// The counter name becomes a word of a shell command, so it has to be a plain name like those in
// kSessionCounters. All failures share one status, and the log tells them apart.
u32 GetLnxSessionStats(u64 session_id, const char* counter, u64* value) {
    char command[1024];
    const int n = std::snprintf(command, sizeof command,
                                "iscsiadm -m session -r %llu -s | grep -i %s 2>&1",
                                static_cast<unsigned long long>(session_id), counter);
    // snprintf returns the length it needed, so 1024 or more means the command was cut short; a
    // cut command must not be run.
    if (n < 0 || static_cast<size_t>(n) >= sizeof command) return TARVI_INVALID_PARAMETER;
    // The zeroed buffer, offered with one byte less than its size, keeps a terminator behind
    // whatever the command prints.
    char output[1024] = {};
    if (ExecCmdStr(command, output, sizeof output - 1) != 0) {
        LogMsg(TARVI_LOG_DEBUG, "GetLnxSessionStats() Failed to execute the cmd: %s\r\n", command);
        return TARVI_INVALID_PARAMETER;
    }
    const std::string_view text(output, strnlen(output, sizeof output));
    // With start position 0, rfind tests only the beginning of the text. Output that starts with
    // the tool's own name is taken as its error message, even though the command itself succeeded.
    if (text.rfind("iscsiadm:", 0) == 0) {
        LogMsg(TARVI_LOG_DEBUG, "GetLnxSessionStats() Failed to execute the cmd: %s\r\nError: %s\r\n",
               command, output);
        return TARVI_INVALID_PARAMETER;
    }
    // Parsing goes into a local, so the caller's value changes only on success.
    u64 v = 0;
    if (!ParseSessionCounter(text, counter, v)) {
        LogMsg(TARVI_LOG_DEBUG, "GetLnxSessionStats() no value of %s in: %s\r\n", counter, output);
        return TARVI_INVALID_PARAMETER;
    }
    *value = v;
    return TARVI_OK;
}

// Runs one command per counter, six for each record, and stops at the first failure. Records and
// counters read before that point keep their new values.
u32 GetISCSISessionStatistics(TV_ISCSI_SESSION_STATS** records, u32 count) {
    for (u32 i = 0; i < count; ++i) {
        TV_ISCSI_SESSION_STATS* r = records[i];
        if (r == nullptr) {
            LogMsg(TARVI_LOG_DEBUG, "TarviGetISCSISessionStatistics() ppStats[%lu] == NULL\r\n", Ul(i));
            return TARVI_INVALID_PARAMETER;
        }
        for (size_t c = 0; c < 6; ++c) {
            if (u32 status = GetLnxSessionStats(r->session_id, kSessionCounters[c], SessionCounter(r, c));
                status != TARVI_OK) {
                return status;
            }
        }
        // Set after all six counters have been read, so a failure part way through does not set
        // it.
        r->valid = kAllOnes;
    }
    return TARVI_OK;
}

extern "C" {

// Checks run from the general to the specific: handle, driver present, driver supported. The
// counter file is read only for a supported driver on which ethtool cannot be used.
TARVI_API u32 TarviGetVTRLNicStatistics(u32 handle, TV_VTRL_STATISTICS* stats) {
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviGetVTRLNicStatistics()");
    if (stats == nullptr) return TARVI_INVALID_PARAMETER;
    ADAPTER copy;
    if (u32 status = LookupAdapter(handle, LIST_PHY, &copy, nullptr,
                                   "TarviGetVTRLNicStatistics() return TARVI_TARVI_NOT_INITIALIZED",
                                   "TarviGetVTRLNicStatistics(): invald adapter handle");
        status != TARVI_OK) {
        return status;
    }
    if ((copy.nic_flags & NIC_FLAG_DRIVER_NOT_INSTALLED) != 0) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGetVTRLNicStatistics(): miniport driver is not installed");
        return TARVI_DRIVER_NOT_INSTALLED;
    }
    if (IsNicSupported(&copy) == 0) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGetVTRLNicStatistics(): return TARVI_NOT_SUPPORTED_DRV");
        return TARVI_NOT_SUPPORTED_DRV;
    }
    if (CanDoEthtool(&copy) != 0) {
        // EthtoolGetStats answers nonzero for success, the opposite of the status codes, so its
        // result has to be translated.
        return EthtoolGetStats(&copy, stats) != 0 ? TARVI_OK : TARVI_NOT_SUPPORTED_NIC;
    }
    return ReadLegacyCounters(copy, stats);
}

TARVI_API u32 TarviGetVTRLNicStatisticsEx(u32 handle, TV_VTRL_STATISTICS_EX* stats) {
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviGetVTRLNicStatisticsEx()\r\n");
    if (stats == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGetVTRLNicStatisticsEx() pVtrlStatisticsEx == NULL\r\n");
        return TARVI_INVALID_PARAMETER;
    }
    ADAPTER copy;
    if (u32 status = LookupAdapter(handle, LIST_PHY, &copy, nullptr,
                                   "TarviGetVTRLNicStatisticsEx() return TARVI_TARVI_NOT_INITIALIZED\r\n",
                                   "TarviGetVTRLNicStatisticsEx(): invald adapter handle\r\n");
        status != TARVI_OK) {
        return status;
    }
    if ((copy.nic_flags & NIC_FLAG_DRIVER_NOT_INSTALLED) != 0) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGetVTRLNicStatisticsEx(): miniport driver is not installed\r\n");
        return TARVI_DRIVER_NOT_INSTALLED;
    }
    const u32 family = copy.adapter.nic_type;
    // The 8316 exclusion applies within the 8311 family alone; the two other families are accepted
    // whole.
    const bool served = (family == NIC_TYPE_8311 && Is8316(&copy) == 0) ||
                        family == NIC_TYPE_8364 || family == NIC_TYPE_83620;
    if (!served) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGetVTRLNicStatisticsEx() not supported NIC card\r\n");
        return TARVI_NOT_SUPPORTED_NIC;
    }
    if (stats->version != 1 && stats->version != 2) {
        LogMsg(TARVI_LOG_DEBUG,
               "TarviGetVTRLNicStatisticsEx() unsupported TV_VTRL_STATISTICS_EX version %u\r\n",
               static_cast<unsigned>(stats->version));
        return TARVI_UNSUPPORTED_VERSION;
    }
    // The inner record's version is overwritten with 2, so callers need not set it. This must come
    // before the inner call, which takes its version from slot 0. Wrapper versions 1 and 2 are
    // treated alike.
    stats->statistics.slots[0] = 2;
    // Passes the handle on, not the copy, so the lookup and driver checks run a second time and a
    // second ExportedCall is opened inside this one.
    const u32 status = TarviGetVTRLNicStatistics(handle, &stats->statistics);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGetVTRLNicStatisticsEx() return %lu\r\n", Ul(status));
        return status;
    }
    stats->valid = kAllOnes;
    LogMsg(TARVI_LOG_INFO, "TarviGetVTRLNicStatisticsEx() return TARVI_OK\r\n");
    return TARVI_OK;
}

TARVI_API u32 TarviGetNicStatisticsV3(u32 handle, TV_GEN_STATISTICS* general,
                                      TV_ETH_STATISTICS* ethernet) {
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviGetNicStatisticsV3()\r\n");
    if (general == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGetNicStatisticsV3() pGenStatistics == NULL\r\n");
        return TARVI_INVALID_PARAMETER;
    }
    if (ethernet == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGetNicStatisticsV3() pEthStatistics == NULL\r\n");
        return TARVI_INVALID_PARAMETER;
    }
    ADAPTER copy;
    if (u32 status = LookupAdapter(handle, LIST_PHY | LIST_AUX, &copy, nullptr,
                                   "TarviGetNicStatisticsV3() return TARVI_TARVI_NOT_INITIALIZED\r\n",
                                   "TarviGetNicStatisticsV3(): invald adapter handle\r\n");
        status != TARVI_OK) {
        return status;
    }
    if (general->version != 1) {
        LogMsg(TARVI_LOG_DEBUG,
               "TarviGetNicStatisticsV3() unsupported version, pGenStatistics->version %lu\r\n",
               Ul(general->version));
        return TARVI_UNSUPPORTED_VERSION;
    }
    // The two records are filled in separate calls, each with null for the other. The general
    // record is therefore already filled when an ethernet version other than 1 is refused below.
    if (EthtoolGetNicStatisticsV3(&copy, general, nullptr) == 0) return TARVI_NOT_SUPPORTED_NIC;
    if (ethernet->version != 1) {
        LogMsg(TARVI_LOG_DEBUG,
               "TarviGetNicStatisticsV3() unsupported version, pEthStatistics->version %lu\r\n",
               Ul(ethernet->version));
        return TARVI_UNSUPPORTED_VERSION;
    }
    if (EthtoolGetNicStatisticsV3(&copy, nullptr, ethernet) == 0) return TARVI_NOT_SUPPORTED_NIC;
    LogMsg(TARVI_LOG_INFO, "TarviGetNicStatisticsV3() return TARVI_OK\r\n");
    return TARVI_OK;
}

TARVI_API u32 TarviGetNicStatistics64Ex(u32 handle, TV_GEN_STATISTICS64* general,
                                        TV_ETH_STATISTICS64* ethernet) {
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviGetNicStatistics64Ex()\r\n");
    // The casts keep the low 32 bits to suit %x: a pointer 0x7F0012345678 is logged as 0x12345678.
    LogMsg(TARVI_LOG_INFO, "pGenStatistics = 0x%x, pEthStatistics = 0x%x\r\n",
           static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(general)),
           static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(ethernet)));
    if (general == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGetNicStatistics64Ex() pGenStatistics == NULL\r\n");
        return TARVI_INVALID_PARAMETER;
    }
    if (ethernet == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGetNicStatistics64Ex() pEthStatistics == NULL\r\n");
        return TARVI_INVALID_PARAMETER;
    }
    ADAPTER copy;
    if (u32 status = LookupAdapter(handle, LIST_PHY | LIST_AUX, &copy, nullptr,
                                   "TarviGetNicStatistics64Ex() return TARVI_TARVI_NOT_INITIALIZED\r\n",
                                   "TarviGetNicStatistics64Ex(): invald adapter handle\r\n");
        status != TARVI_OK) {
        return status;
    }
    // A zero answer is logged and the status stays TARVI_OK, unlike in TarviGetNicStatisticsV3.
    // Record versions are not tested here either.
    if (EthtoolGetNicStatistics64(&copy, general, ethernet) == 0) {
        LogMsg(TARVI_LOG_DEBUG,
               "TarviGetNicStatistics64Ex(): Ethtool did not get statistics successfully\r\n");
    }
    LogMsg(TARVI_LOG_INFO, "TarviGetNicStatistics64Ex() return TARVI_OK\r\n");
    return TARVI_OK;
}

// The first pass touches only the caller's memory; iscsiadm runs after all records have been
// prepared. A null entry ends the first pass, so no command has run by then, though earlier
// records are already changed.
TARVI_API u32 TarviGetISCSISessionStatistics(TV_ISCSI_SESSION_STATS** records, u32 count) {
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviGetISCSISessionStatistics()\r\n");
    if (CheckInitialised("TarviGetISCSISessionStatistics() return TARVI_TARVI_NOT_INITIALIZED\r\n") != TARVI_OK) {
        return TARVI_TARVI_NOT_INITIALIZED;
    }
    if (records == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGetISCSISessionStatistics() ppStats == NULL\r\n");
        return TARVI_INVALID_PARAMETER;
    }
    // The null test comes first, so a null array with a count of 0 is still an invalid parameter.
    if (count == 0) {
        LogMsg(TARVI_LOG_INFO, "TarviGetISCSISessionStatistics() no bufferprovided\r\n");
        return TARVI_OK;
    }
    for (u32 i = 0; i < count; ++i) {
        TV_ISCSI_SESSION_STATS* r = records[i];
        if (r == nullptr) {
            LogMsg(TARVI_LOG_DEBUG, "TarviGetISCSISessionStatistics() ppStats[%lu] == NULL\r\n", Ul(i));
            return TARVI_INVALID_PARAMETER;
        }
        // A wrong version is noted in the record's own status, and the pass goes on to the next
        // one without applying its flags.
        if (r->version != 1) {
            r->status = TARVI_UNSUPPORTED_VERSION;
            LogMsg(TARVI_LOG_DEBUG, "TarviGetISCSISessionStatistics() version not supported [uIdx]%lu\r\n",
                   Ul(i));
            continue;
        }
        r->status = TARVI_OK;
        // The clearing stays within the length the caller gave, whatever flag 0x2 makes of it.
        const u32 length = r->buffer_length;
        if ((r->flags & 0x4) != 0 && r->buffer != nullptr && length != 0) {
            std::memset(r->buffer, 0, length);
        }
        // Must follow the clearing above, which needs the caller's length before it is replaced
        // here.
        if ((r->flags & 0x2) != 0) r->buffer_length = 0xFFFFFFFFu;
        // Presets the counters to all ones ahead of the read. If the read then fails, the counters
        // it did not reach still show all ones.
        if ((r->flags & 0x8) != 0) {
            for (size_t c = 0; c < 6; ++c) *SessionCounter(r, c) = kAllOnes;
            r->valid = kAllOnes;
        }
    }
    const u32 status = GetISCSISessionStatistics(records, count);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG,
               "TarviGetISCSISessionStatistics() GetISCSISessionStatistics() failed %lu\r\n",
               Ul(status));
        return status;
    }
    LogMsg(TARVI_LOG_INFO, "TarviGetISCSISessionStatistics() return TARVI_OK\r\n");
    return TARVI_OK;
}

// Neither stub looks at anything, so both answer before initialisation too.
TARVI_API u32 TarviGetISCSIRuntimeStatistics(void* stats, u32 length) {
    const ExportedCall call;
    (void)stats;
    (void)length;
    return TARVI_NOT_SUPPORTED;
}

TARVI_API u32 TarviGetOffloadStackInfo(u32 handle, u32 kind, void* info) {
    const ExportedCall call;
    (void)handle;
    (void)kind;
    (void)info;
    return TARVI_NOT_SUPPORTED;
}

}  // extern "C"
