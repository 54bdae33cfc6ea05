// The shared object on this machine's real kernel, used through its header only.
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tarvi.h"
#include "tarvi_version.h"

namespace {

// Private one-semaphore sets of this user, as the kernel lists them.
std::set<int> PrivateSingleSets() {
    std::set<int> ids;
    std::ifstream in("/proc/sysvipc/sem");
    std::string header;
    std::getline(in, header);
    long key, id, perms, nsems, uid;
    while (in >> key >> id >> perms >> nsems >> uid) {
        std::string rest;
        std::getline(in, rest);
        if (key == 0 && nsems == 1 && uid == static_cast<long>(getuid())) ids.insert(static_cast<int>(id));
    }
    return ids;
}

std::string ReadAll(FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
}

// Runs a body in a child process, so that the library's process-wide logging state starts
// fresh; the child's exit code carries the verdict.
template <class Body>
void InFreshProcess(Body body) {
    EXPECT_EXIT(
        {
            body();
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace

TEST(HostLifecycle, ReferenceCountedInitialisationAndTheLibraryLock) {
    ASSERT_EQ(TarviIsInitialized(), TARVI_TARVI_NOT_INITIALIZED);
    std::set<int> before = PrivateSingleSets();

    ASSERT_EQ(TarviInitialize(), TARVI_OK);
    ASSERT_EQ(TarviInitializeEx(12345), TARVI_OK);
    std::set<int> during = PrivateSingleSets();
    ASSERT_EQ(during.size(), before.size() + 1);
    int lock = -1;
    for (int id : during) {
        if (!before.count(id)) lock = id;
    }
    EXPECT_EQ(semctl(lock, 0, GETVAL), 1) << "the lock is free between calls";

    EXPECT_EQ(TarviUninitialize(), TARVI_OK);
    EXPECT_EQ(TarviIsInitialized(), TARVI_OK);
    EXPECT_EQ(PrivateSingleSets(), during) << "the lock stays while the count is above 0";

    EXPECT_EQ(TarviUninitialize(), TARVI_OK);
    EXPECT_EQ(TarviIsInitialized(), TARVI_TARVI_NOT_INITIALIZED);
    EXPECT_EQ(PrivateSingleSets(), before) << "the last uninitialise removes the lock";

    EXPECT_EQ(TarviUninitialize(), TARVI_OK);
    EXPECT_EQ(TarviIsInitialized(), TARVI_TARVI_NOT_INITIALIZED);
}

TEST(HostLifecycle, VersionIsStoredAndNullPointersAreLeftAlone) {
    uint32_t major = 0, minor = 9, build = 0;
    TarviGetVersion(&major, &minor, &build);
    EXPECT_EQ(major, TARVI_VERSION_MAJOR);
    EXPECT_EQ(minor, TARVI_VERSION_MINOR);
    EXPECT_EQ(build, TARVI_VERSION_BUILD);
    TarviGetVersion(nullptr, nullptr, nullptr);
}

TEST(HostLifecycle, FramesAnswerNotInitialisedThenInvalidHandle) {
    uint32_t count = 99;
    uint32_t handles[1] = {0};
    EXPECT_EQ(TarviGetNumPhyNic(&count), TARVI_TARVI_NOT_INITIALIZED);
    EXPECT_EQ(count, 99u);
    EXPECT_EQ(TarviGetAllPhyNicHandles(handles, 1), TARVI_TARVI_NOT_INITIALIZED);
    EXPECT_EQ(TarviRefreshData(), TARVI_TARVI_NOT_INITIALIZED);
    EXPECT_EQ(TarviInitDiag(1), TARVI_TARVI_NOT_INITIALIZED);
    EXPECT_EQ(TarviUnInitDiag(1), TARVI_TARVI_NOT_INITIALIZED);

    ASSERT_EQ(TarviInitialize(), TARVI_OK);
    EXPECT_EQ(TarviInitDiag(4242), TARVI_INVALID_HANDLE);
    EXPECT_EQ(TarviUnInitDiag(0), TARVI_INVALID_HANDLE);
    EXPECT_EQ(TarviRefreshData(), TARVI_OK);
    EXPECT_EQ(TarviUninitialize(), TARVI_OK);
}

TEST(HostLogging, LinesOnTheHostStreamFollowTheLineFormat) {
    InFreshProcess([] {
        setenv("DEBUG_LEVEL", "0x5", 1);
        FILE* log = tmpfile();
        pLogFile = log;
        InitializeLogFile();
        EXPECT_EQ(enable_debug, 1);
        uint32_t a, b, c;
        TarviGetVersion(&a, &b, &c);
        LogMsg(2, "a warning is not in the mask");
        LogMsg(6, "debug %d", 42);
        std::string text = ReadAll(log);
        std::regex line(
            "TARVI\\[" + std::to_string(getpid()) +
            "\\]: INFORMATION [0-9A-F]{8}:[0-9A-F]{8} TarviGetVersion\\(\\): MajorVersion\\(" +
            std::to_string(TARVI_VERSION_MAJOR) + "\\), MinorVersion\\(" +
            std::to_string(TARVI_VERSION_MINOR) + "\\), BuildVersion\\(" +
            std::to_string(TARVI_VERSION_BUILD) + "\\)\r\n\n"
            "TARVI\\[[0-9]+\\]: WARNING     [0-9A-F]{8}:[0-9A-F]{8} debug 42\n");
        EXPECT_TRUE(std::regex_match(text, line)) << text;
    });
}

TEST(HostLogging, LevelOneWritesNothingAndTheLastUninitialiseStopsLogging) {
    InFreshProcess([] {
        setenv("DEBUG_LEVEL", "1", 1);
        FILE* log = tmpfile();
        pLogFile = log;
        InitializeLogFile();
        EXPECT_EQ(enable_debug, 0);
        LogMsg(1, "not written");
        EXPECT_EQ(ReadAll(log), "");

        setenv("DEBUG_LEVEL", "7", 1);
        InitializeLogFile();
        ASSERT_EQ(TarviInitialize(), TARVI_OK);
        ASSERT_EQ(TarviUninitialize(), TARVI_OK);
        std::string upto = ReadAll(log);
        EXPECT_NE(upto.find("TarviUninitialize() return TARVI_OK"), std::string::npos) << upto;
        std::fseek(log, 0, SEEK_END);
        LogMsg(1, "after the end");
        EXPECT_EQ(ReadAll(log), upto);
        InitializeLogFile();
        LogMsg(1, "logging again");
        EXPECT_NE(ReadAll(log).find("logging again"), std::string::npos);
    });
}

TEST(HostConfiguration, TheHomeFileIsLoadedAtInitialisation) {
    InFreshProcess([] {
        namespace fs = std::filesystem;
        char tmpl[] = "/tmp/tarvi-home-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        std::ofstream(fs::path(tmpl) / ".tarvi.conf") << "# a comment\n  color=blue\nsize = 10\ncolor=red\n";
        setenv("HOME", tmpl, 1);
        EXPECT_EQ(GetTarviParameter("color"), nullptr);
        ASSERT_EQ(TarviInitialize(), TARVI_OK);
        ASSERT_NE(GetTarviParameter("color"), nullptr);
        EXPECT_STREQ(GetTarviParameter("color"), "blue");
        ASSERT_NE(GetTarviParameter("size "), nullptr);
        EXPECT_STREQ(GetTarviParameter("size "), " 10");
        EXPECT_EQ(GetTarviParameter("size"), nullptr);
        ASSERT_EQ(TarviUninitialize(), TARVI_OK);
        EXPECT_EQ(GetTarviParameter("color"), nullptr);
        fs::remove_all(tmpl);
    });
}
