// The per-adapter settings files: the directory, "advParam" lookups and rewrites byte for byte,
// writes that fail at any step, and the "dcbxParam" file against its key table.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/settings_files.h"
#include "sim/machine.h"
#include "support/log_capture.h"
#include "support/registry.h"

namespace {

// Names the adapter's settings directory. It must be twelve upper-case hexadecimal digits, or the
// library refuses to build a path from it.
constexpr const char* kMac = "001018AABBCC";
const std::string kDir = std::string("/opt/Vantrel/tarvilnx/") + kMac;
const std::string kAdv = kDir + "/advParam";
const std::string kDcbx = kDir + "/dcbxParam";

// The name the writer gives its temporary file: the target, the process id and ".tmp", such as
// advParam.1234.tmp. The injected faults are keyed by this path, so it must match the library's
// pattern for them to strike.
std::string TempOf(const std::string& target) {
    return target + "." + std::to_string(::getpid()) + ".tmp";
}

// Fixture with a simulated machine and one adapter whose permanent address is kMac. The library is
// called directly with the adapter, without a registry. Paths such as kAdv are the ones the
// library uses; host_path gives the place on the real file system where the machine keeps them.
class SettingsFiles : public ::testing::Test {
protected:
    SettingsFiles() {
        std::snprintf(adapter->adapter.permanent_mac_addr,
                      sizeof adapter->adapter.permanent_mac_addr, "%s", kMac);
    }
    // The names in the adapter's settings directory.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        // The iterator throws if the directory does not exist, so a test must have made it,
        // directly or through the library, before calling this.
        for (const auto& e : std::filesystem::directory_iterator(machine.host_path(kDir))) {
            names.push_back(e.path().filename().string());
        }
        // Directory order is unspecified, so the names are sorted to compare equal from run to
        // run.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Returns nothing when the lookup fails for whatever reason: a missing key, a missing file and
    // a path that cannot be made look the same here.
    std::optional<std::string> Get(const char* key) {
        char value[SETTINGS_VALUE_SIZE] = {};
        const int ret = GetAdvKeyInPersistentFile(adapter.get(), key, value);
        if (ret != 0) return std::nullopt;
        return std::string(value);
    }

    sim::Machine machine;
    support::AdapterPtr adapter{MakeAdapter({"eth0", 1})};
};

TEST_F(SettingsFiles, FirstUseMakesThreeLevelsPrivateToTheOwner) {
    // Looking up a key is enough to create the directories, even though the lookup itself fails
    // because there is no file.
    EXPECT_FALSE(Get("FlowControl").has_value());
    for (const std::string dir : {"/opt/Vantrel", "/opt/Vantrel/tarvilnx", kDir.c_str()}) {
        struct stat st {};
        ASSERT_EQ(::stat(machine.host_path(dir).c_str(), &st), 0) << dir;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << dir;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
    }
    // Parents come first, since each level needs the one above it.
    EXPECT_EQ(machine.trace_of("mkdir"),
              (std::vector<std::string>{"/opt/Vantrel 0700", "/opt/Vantrel/tarvilnx 0700",
                                        kDir + " 0700"}));
    u32 words[DCBX_CFG_WORD_COUNT] = {};
    EXPECT_EQ(GetDcbxCfgInfoFromPersistentFile(adapter.get(), words), -1) << "no dcbxParam yet";
    EXPECT_EQ(Entries(), std::vector<std::string>{}) << "readers create no file";
}

// Each case starts from a file (or none), stores one key and reads keys back.
TEST_F(SettingsFiles, AdvParamStoresAndFindsKeysByteForByte) {
    struct Case {
        const char* name;
        std::optional<std::string> start;
        const char* key;
        const char* value;
        std::string after;
    };
    // The rules behind the rows: a line's key is the text before its first "=" and must match
    // exactly, case included. The first matching line is replaced and the others stay as they are.
    // A new key goes at the end, after a line feed is added to a last line that lacks one.
    const Case cases[] = {
        {"missing file", std::nullopt, "FlowControl", "4", "FlowControl=4\n"},
        {"empty file", "", "FlowControl", "4", "FlowControl=4\n"},
        {"key first", "A=1\nB=2\nC=3\n", "A", "9", "A=9\nB=2\nC=3\n"},
        {"key in the middle", "A=1\nB=2\nC=3\n", "B", "9", "A=1\nB=9\nC=3\n"},
        {"key last", "A=1\nB=2\nC=3\n", "C", "9", "A=1\nB=2\nC=9\n"},
        {"longer value", "A=1\nB=2\nC=3\n", "B", "12345", "A=1\nB=12345\nC=3\n"},
        {"shorter value", "A=1\nB=2222\nC=3\n", "B", "7", "A=1\nB=7\nC=3\n"},
        {"empty value", "A=1\nB=2\n", "A", "", "A=\nB=2\n"},
        {"repeated key: the first line", "B=1\nA=2\nB=3\n", "B", "9", "B=9\nA=2\nB=3\n"},
        {"a prefix is another key", "FlowControl=1\n", "Flow", "2", "FlowControl=1\nFlow=2\n"},
        {"a longer key is another key", "Flow=1\n", "FlowControl", "2",
         "Flow=1\nFlowControl=2\n"},
        {"case differs", "flowcontrol=1\n", "FlowControl", "2", "flowcontrol=1\nFlowControl=2\n"},
        {"new key after a last line without line feed", "A=1\nB=2", "C", "3", "A=1\nB=2\nC=3\n"},
        {"last line without line feed replaced", "A=1\nB=2", "B", "5", "A=1\nB=5\n"},
        {"a line without = holds no key", "junk\nA=1\n", "junk", "2", "junk\nA=1\njunk=2\n"},
        {"value with = in it", "A=x=y\n", "A", "1=2", "A=1=2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the whole tree, so a case with no start file also begins without directories.
        machine.remove("/opt/Vantrel");
        // An absent start means no file at all, while an empty string makes an empty file; the two
        // are separate cases.
        if (c.start) {
            machine.make_dir(kDir);
            machine.write_file(kAdv, *c.start);
        }
        ASSERT_EQ(SetAdvKeyInPersistentFile(adapter.get(), c.key, c.value), 0);
        EXPECT_EQ(machine.read_file(kAdv), c.after);
        EXPECT_EQ(Get(c.key), std::string(c.value));
        // The temporary file used for the rewrite must be gone once the call succeeds.
        EXPECT_EQ(Entries(), std::vector<std::string>{"advParam"});
    }

    machine.write_file(kAdv, "B=1\nA=x=y\nB=3\nlast=9");
    EXPECT_EQ(Get("B"), "1") << "the first of two lines";
    EXPECT_EQ(Get("A"), "x=y");
    EXPECT_EQ(Get("last"), "9") << "the file's end ends the last line";
    EXPECT_FALSE(Get("b").has_value());
    EXPECT_FALSE(Get("C").has_value());
    // The setter refuses a value this long, so it is written by hand. Reading cuts it to what the
    // value buffer holds besides its NUL instead of failing.
    machine.write_file(kAdv, "A=" + std::string(200, '7') + "\n");
    EXPECT_EQ(Get("A"), std::string(127, '7')) << "a hand-made long value is cut to 127";
}

TEST_F(SettingsFiles, WhatTheFormatCannotHoldIsNotStored) {
    machine.make_dir(kDir);
    machine.write_file(kAdv, "A=1\n");
    const std::string long_key(200, 'k');
    struct Case {
        std::string key;
        std::string value;
    };
    // Each row would break the line format or a size limit: no key, a "=" or line feed that would
    // split the line wrongly, a value of 128 characters, and a line of 256.
    const Case refused[] = {
        {"", "1"},
        {"A=B", "1"},
        {"A\nB", "1"},
        {"A", "1\n2"},
        {"A", std::string(128, '1')},
        {long_key, std::string(54, '1')},  // 200 + 1 + 54 + 1 = 256 characters
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.key.substr(0, 8) + "/" + c.value.substr(0, 8));
        EXPECT_EQ(SetAdvKeyInPersistentFile(adapter.get(), c.key.c_str(), c.value.c_str()), -1);
        EXPECT_EQ(machine.read_file(kAdv), "A=1\n");
    }
    // One character less than the last refused row: 200 + 1 + 53 + 1 = 255 with the "=" and the
    // line feed.
    EXPECT_EQ(SetAdvKeyInPersistentFile(adapter.get(), long_key.c_str(),
                                        std::string(53, '1').c_str()),
              0)
        << "a line of 255 characters fits";
    // 127 characters is the longest value accepted, the same limit at which reading cuts.
    EXPECT_EQ(SetAdvKeyInPersistentFile(adapter.get(), "A", std::string(127, '2').c_str()), 0);
}

// A failure at any step of a write leaves the old file exactly and no temporary file.
TEST_F(SettingsFiles, AFailedWriteLeavesTheOldFileWhole) {
    const std::string old_text = "FlowControl=1\nJumboPacket=1500\n";
    const std::string temp = TempOf(kAdv);
    // stderr_text is the one message the failure prints, or null when it must print nothing.
    struct Case {
        const char* name;
        std::function<void()> fault;
        const char* stderr_text;
    };
    // The rows follow the order of a write: create the temporary file, fill it, flush it to disk,
    // then rename it over the target. The old file is replaced only by that last step, so a
    // failure before it cannot damage the old text.
    const Case cases[] = {
        {"temporary file not created", [&] { machine.inject("open:" + temp, EACCES); }, nullptr},
        {"write fails", [&] { machine.inject("write:" + temp, EIO); }, "Writing error"},
        {"disk full part-way", [&] { machine.fill_disk(temp, 5); }, "Writing error"},
        {"flush fails", [&] { machine.inject("fsync:" + temp, EIO); }, "Flushing error"},
        {"rename fails", [&] { machine.inject("rename:" + kAdv, EXDEV); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        machine.make_dir(kDir);
        machine.write_file(kAdv, old_text);
        // Clears messages from the previous case, so the stderr check sees this one alone.
        machine.clear_trace();
        c.fault();
        EXPECT_EQ(SetAdvKeyInPersistentFile(adapter.get(), "FlowControl", "12345678"), -1);
        EXPECT_EQ(machine.read_file(kAdv), old_text);
        EXPECT_EQ(Entries(), std::vector<std::string>{"advParam"});
        EXPECT_EQ(machine.trace_of("stderr"),
                  c.stderr_text ? std::vector<std::string>{c.stderr_text}
                                : std::vector<std::string>{});
        // Lifts the limit to 1 MiB, so the 5 bytes allowed by the disk-full case do not make later
        // cases fail.
        machine.fill_disk(temp, 1 << 20);
    }

    // The first line of a new file fails the same way.
    machine.remove(kAdv);
    machine.inject("fsync:" + temp, EIO);
    EXPECT_EQ(SetAdvKeyInPersistentFile(adapter.get(), "FlowControl", "1"), -1);
    // Neither an empty advParam nor the temporary file may remain when there was no old file to
    // keep.
    EXPECT_EQ(Entries(), std::vector<std::string>{});
    // And so does the DCBX file.
    u32 words[DCBX_CFG_WORD_COUNT] = {};
    machine.write_file(kDcbx, "DcbEnable=1\n");
    // The DCBX writer uses the same temporary name pattern, so the fault is set on the name built
    // from its own target.
    machine.inject("write:" + TempOf(kDcbx), ENOSPC);
    EXPECT_EQ(SetDcbxCfgInfoToPersistentFile(adapter.get(), words), -1);
    EXPECT_EQ(machine.read_file(kDcbx), "DcbEnable=1\n");
}

TEST_F(SettingsFiles, AStaleTemporaryFileIsReplacedAndALinkThereIsNotFollowed) {
    machine.make_dir(kDir);
    machine.write_file(kAdv, "A=1\n");
    machine.write_file("/tmp/victim", "keep me");
    // The link sits at exactly the name the writer will use. If it were opened through the link,
    // the new settings would overwrite the victim's text.
    machine.make_symlink(machine.host_path("/tmp/victim"), TempOf(kAdv));
    ASSERT_EQ(SetAdvKeyInPersistentFile(adapter.get(), "A", "2"), 0);
    EXPECT_EQ(machine.read_file(kAdv), "A=2\n");
    EXPECT_EQ(machine.read_file("/tmp/victim"), "keep me");
    EXPECT_EQ(Entries(), std::vector<std::string>{"advParam"});
}

TEST_F(SettingsFiles, OnlyAPermanentAddressOfTwelveUpperCaseDigitsNamesADirectory) {
    // Two entries have the right length and fail for other reasons: "../../../etc" is also twelve
    // characters but not digits, and twelve zeros are refused as an address. "001018AABBCG" ends
    // in a letter beyond F.
    for (const char* mac : {"", "001018aabbcc", "000000000000", "001018AABBC", "001018AABBCCD",
                            "../../../etc", "00:10:18:AA:BB:CC", "001018AABBCG"}) {
        SCOPED_TRACE(mac);
        std::snprintf(adapter->adapter.permanent_mac_addr,
                      sizeof adapter->adapter.permanent_mac_addr, "%s", mac);
        machine.clear_trace();
        char path[SETTINGS_PATH_SIZE] = {};
        EXPECT_EQ(PrepareFileToOpen(adapter.get(), "advParam", path), -1);
        EXPECT_FALSE(Get("A").has_value());
        EXPECT_EQ(SetAdvKeyInPersistentFile(adapter.get(), "A", "1"), -1);
        u32 words[DCBX_CFG_WORD_COUNT] = {};
        EXPECT_EQ(GetDcbxCfgInfoFromPersistentFile(adapter.get(), words), -1);
        EXPECT_EQ(SetDcbxCfgInfoToPersistentFile(adapter.get(), words), -1);
        // No mkdir and no open: the address is checked before the file system is touched.
        EXPECT_EQ(machine.trace_of("mkdir"), std::vector<std::string>{});
        EXPECT_EQ(machine.trace_of("open"), std::vector<std::string>{});
        EXPECT_FALSE(machine.exists("/opt/Vantrel"));
    }
}

TEST_F(SettingsFiles, ADirectoryThatCannotBeMadeFailsThePath) {
    LogCapture log;
    // An injected fault strikes once. This lookup makes /opt/Vantrel and stops at the second
    // level.
    machine.inject("mkdir:/opt/Vantrel/tarvilnx", EACCES);
    EXPECT_FALSE(Get("A").has_value());
    EXPECT_TRUE(log.has("Failed to create directory /opt/Vantrel/tarvilnx"));
    EXPECT_TRUE(log.has("Failed to create the path"));
    // The second level can now be made, so this store gets as far as the adapter's own directory
    // before it fails.
    machine.inject("mkdir:" + kDir, ENOSPC);
    EXPECT_EQ(SetAdvKeyInPersistentFile(adapter.get(), "A", "1"), -1);
    EXPECT_FALSE(machine.exists(kAdv));
    // With both faults used up, the same call makes the missing directory and stores the key.
    EXPECT_EQ(SetAdvKeyInPersistentFile(adapter.get(), "A", "1"), 0) << "nothing is remembered";
}

// ---- dcbxParam --------------------------------------------------------------------------------

// The array word of each id: ids 1-48 the words before them, the four keys of application
// entry t at 48 + 12t, and the default priority at 96.
int WordOfId(u32 id) {
    if (id <= 48) return static_cast<int>(id) - 1;
    // Four ids belong to each entry, but entries lie twelve words apart. Id 53 gives t = (53 - 49)
    // / 4 = 1 and offset 0, so word 60; id 64 gives t = 3 and offset 3, so word 87.
    if (id <= 64) return static_cast<int>(48 + 12 * ((id - 49) / 4) + (id - 49) % 4);
    return 96;
}

TEST_F(SettingsFiles, DcbxKeyTableRunsOneToSixtyFiveAndEndsWithItsTerminator) {
    for (u32 row = 0; row < 65; ++row) {
        EXPECT_EQ(dcbxCfgKeyList[row].id, row + 1);
        ASSERT_NE(dcbxCfgKeyList[row].name, nullptr);
        // Checks the library's mapping against WordOfId, which works the word out separately.
        EXPECT_EQ(DcbxCfgWordOfId(row + 1), WordOfId(row + 1)) << row + 1;
    }
    // The row after the last key has id 66 and no name, and that id must not map to a word.
    EXPECT_EQ(dcbxCfgKeyList[65].id, 66u);
    EXPECT_EQ(dcbxCfgKeyList[65].name, nullptr);
    EXPECT_EQ(DcbxCfgWordOfId(0), -1);
    EXPECT_EQ(DcbxCfgWordOfId(66), -1);
    // Spot checks that tie names to rows. A key inserted or moved in the table would shift the
    // rows after it and give stored values to the wrong words.
    EXPECT_STREQ(dcbxCfgKeyList[12].name, "AdminEtxRecoValid");
    EXPECT_STREQ(dcbxCfgKeyList[47].name, "AdminPfcBitmap");
    EXPECT_STREQ(dcbxCfgKeyList[50].name, "AdminPriorityAppTable0TrafficType");
    EXPECT_STREQ(dcbxCfgKeyList[63].name, "AdminPriorityAppTable3AppId");
    EXPECT_STREQ(dcbxCfgKeyList[64].name, "AdminDefaultPriority");
    EXPECT_STREQ(OptVtrlDir, "/opt/Vantrel");
    EXPECT_STREQ(OptVtrlTarvilnxDir, "/opt/Vantrel/tarvilnx");
    EXPECT_STREQ(AdvParamPersistFile, "advParam");
    EXPECT_STREQ(DcbxParamPersistFile, "dcbxParam");
}

TEST_F(SettingsFiles, DcbxFileHoldsSixtyFiveLinesAndRestoresEveryWord) {
    // Room past the words the keys select, to see that nothing there is touched.
    constexpr u32 kSentinel = 0x5EEDF00Du;
    std::vector<u32> words(DCBX_CFG_WORD_COUNT + 8, kSentinel);
    std::string expected;
    for (u32 id = 1; id <= 65; ++id) {
        // Runs from -193 for id 1 to 255 for id 65, turning positive at id 29 with 3. Each id gets
        // its own value, so two swapped words would show.
        const i32 value = static_cast<i32>(id * 7) - 200;  // negative ones too
        words[static_cast<size_t>(WordOfId(id))] = static_cast<u32>(value);
        // The words are unsigned, but the file holds them as signed decimal numbers, in the order
        // of the ids.
        expected += std::string(dcbxCfgKeyList[id - 1].name) + "=" + std::to_string(value) + "\n";
    }
    machine.make_dir(kDir);
    // The stale line must vanish: the DCBX file is written anew and not merged with its old
    // content.
    machine.write_file(kDcbx, "stale=1\n");
    ASSERT_EQ(SetDcbxCfgInfoToPersistentFile(adapter.get(), words.data()), 0);
    EXPECT_EQ(machine.read_file(kDcbx), expected);

    // Starts as the same fill that words had, so the two compare equal only if reading leaves the
    // unselected words alone.
    std::vector<u32> back(words.size(), kSentinel);
    ASSERT_EQ(GetDcbxCfgInfoFromPersistentFile(adapter.get(), back.data()), 0);
    EXPECT_EQ(back, words) << "selected words restored, the others still the sentinel";
    // The first and last word of each gap between application entries, such as 52 to 59 between
    // the entries at 48 and 60, then words past the default priority at 96.
    for (size_t w : {52u, 59u, 64u, 71u, 76u, 83u, 88u, 95u, 97u, 104u}) {
        EXPECT_EQ(back[w], kSentinel) << w;
    }
}

TEST_F(SettingsFiles, DcbxValuesReadAsTheCLibraryReadsANumber) {
    machine.make_dir(kDir);
    machine.write_file(kDcbx,
                       "DcbEnable=12abc\n"
                       "AdminDcbxEnable=-1\n"
                       "OverwriteSettings= 7\n"
                       "AdminDcbxVersion=\n"
                       "AdminEtsEnable=99999999999999999999\n"
                       "dcbenable=5\n"
                       "NoSuchKey=3\n"
                       "no line of a key\n"
                       "AdminDefaultPriority=+6");
    std::vector<u32> words(DCBX_CFG_WORD_COUNT, 0xAAAAAAAAu);
    ASSERT_EQ(GetDcbxCfgInfoFromPersistentFile(adapter.get(), words.data()), 0);
    // Reading stops at the first character that is not a digit. The later "dcbenable=5" differs in
    // case, so it does not replace this value.
    EXPECT_EQ(words[0], 12u);
    EXPECT_EQ(words[1], 0xFFFFFFFFu);
    EXPECT_EQ(words[2], 7u);
    // An empty value reads as 0; only a missing key leaves its word alone.
    EXPECT_EQ(words[3], 0u);
    // The number is too large for a 64-bit long and becomes the largest one, 0x7FFFFFFFFFFFFFFF,
    // whose low 32 bits are all ones.
    EXPECT_EQ(words[4], 0xFFFFFFFFu) << "saturated, then cut to 32 bits";
    EXPECT_EQ(words[5], 0xAAAAAAAAu) << "a key that is absent keeps the word";
    EXPECT_EQ(words[96], 6u);

    // An empty file counts as a failure, just like a missing one, and the words keep what they
    // held, as the last check shows.
    machine.write_file(kDcbx, "");
    EXPECT_EQ(GetDcbxCfgInfoFromPersistentFile(adapter.get(), words.data()), -1);
    machine.remove(kDcbx);
    EXPECT_EQ(GetDcbxCfgInfoFromPersistentFile(adapter.get(), words.data()), -1);
    EXPECT_EQ(words[0], 12u);
}

// Two threads that store a key each in one adapter's file take turns: every write succeeds,
// neither loses the other's key, and no temporary file is left.
class RaceSettingsFiles : public SettingsFiles {};

// Both threads share one process id, so by the pattern in TempOf their temporary files have the
// same name. Without taking turns, one could rename or remove the other's file, or write back an
// old copy of the other's key.
TEST_F(RaceSettingsFiles, TwoThreadsStoreTwoKeysOfOneAdapter) {
    constexpr int kRounds = 40;
    machine.make_dir(kDir);
    // Both keys exist from the start, so each store replaces a line in place and the final order
    // of the lines is fixed.
    machine.write_file(kAdv, "FlowControl=0\nJumboPacket=0\n");
    // Each thread counts into its own integer, which is read only after the join, so the counters
    // need no lock.
    auto store = [this](const char* key, int* failures) {
        for (int i = 1; i <= kRounds; ++i) {
            if (SetAdvKeyInPersistentFile(adapter.get(), key, std::to_string(i).c_str()) != 0) {
                ++*failures;
            }
            // What this thread stored last is there, whatever the other stored meanwhile.
            if (Get(key) != std::to_string(i)) ++*failures;
        }
    };
    int flow_failures = 0, jumbo_failures = 0;
    std::thread flow(store, "FlowControl", &flow_failures);
    std::thread jumbo(store, "JumboPacket", &jumbo_failures);
    flow.join();
    jumbo.join();
    EXPECT_EQ(flow_failures, 0);
    EXPECT_EQ(jumbo_failures, 0);
    const std::string last = std::to_string(kRounds);
    // Both keys must hold their last value: a lost update would leave an earlier number on one of
    // the lines.
    EXPECT_EQ(machine.read_file(kAdv), "FlowControl=" + last + "\nJumboPacket=" + last + "\n");
    EXPECT_EQ(Entries(), std::vector<std::string>{"advParam"});
}

}  // namespace
