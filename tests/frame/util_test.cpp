// Hexadecimal text, key and value files, small file helpers and the distribution probes.
#include "frame/util.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "sim/machine.h"

// Checks the small text and file helpers against tables of literal inputs and expected results.
// The two hexadecimal tests work on plain buffers, while the others build a sim::Machine, put
// files into it and then call the helper on their paths. Output buffers and numbers often start
// with a filler such as 0xEE, '#' or 99, so that a value the helper wrote can be told from one it
// left alone. The distribution tests cover two steps that share a number: getDistroType gives 0, 1
// or 2, and getOSVersion takes 1 or 2 to choose the release file to parse.
TEST(HexCharToNum, ConvertsHexDigitsAndGivesZeroForOthers) {
    const std::string digits = "0123456789ABCDEFabcdef";
    const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
    for (size_t i = 0; i < digits.size(); ++i) EXPECT_EQ(HexCharToNum(digits[i]), values[i]) << digits[i];
    // Most of these sit right beside a valid range: '/' and ':' around the digits, '@' and 'G'
    // around A to F, '`' and 'g' around a to f. '\xff' is negative where char is signed, so a
    // lookup indexed by plain char would go wrong there.
    for (char c : {'g', 'G', 'x', ' ', '\0', '/', ':', '@', '`', '\xff'}) {
        EXPECT_EQ(HexCharToNum(c), 0) << static_cast<int>(c);
    }
}

TEST(HexStrToNum, PairsCharactersAndTerminatesTheBytes) {
    struct Case {
        const char* text;
        std::vector<u8> bytes;  // what is written, terminating zero included
    };
    // A character that is no hex digit counts as a zero nibble and does not stop the conversion.
    // So "zz9q" gives 0x00 from "zz", 0x90 from '9' and 'q', and then the terminator.
    const Case cases[] = {
        {"0A1b", {0x0A, 0x1B, 0x00}},
        {"001122334455", {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x00}},
        {"ABC", {0xAB, 0xC0, 0x00}},  // the odd last character pairs with the NUL
        {"F", {0xF0, 0x00}},
        {"", {0x00}},
        {"zz9q", {0x00, 0x90, 0x00}},
    };
    for (const Case& c : cases) {
        // Must stay larger than the longest expected result, because the byte just after it is
        // checked too. The longest row here needs 7 bytes plus that one.
        u8 out[16];
        std::memset(out, 0xEE, sizeof out);
        HexStrToNum(c.text, out);
        EXPECT_EQ(std::vector<u8>(out, out + c.bytes.size()), c.bytes) << c.text;
        EXPECT_EQ(out[c.bytes.size()], 0xEE) << c.text;  // nothing past the terminator
    }
}

TEST(ReadKeyValue, FindsTheFirstMatchingKeyLine) {
    struct Case {
        const char* content;
        const char* key;
        char separator;
        int result;
        const char* value;
    };
    // A result of 1 means the key line was found, even when its value is empty, as in "VERSION =".
    // The value ends at white space or '#', so "11 SP4" gives "11" and "13# note" gives "13". The
    // whole key must match: neither VERSIONS nor VER counts as VERSION.
    const Case cases[] = {
        {"VERSION = 11\n", "VERSION", '=', 1, "11"},
        {"# VERSION = 11\n", "VERSION", '=', 0, ""},
        {"   # VERSION = 11\n", "VERSION", '=', 0, ""},
        {"\t VERSION\t=\t12  \n", "VERSION", '=', 1, "12"},
        {"VERSION=13# note\n", "VERSION", '=', 1, "13"},
        {"VERSION = 11 SP4\n", "VERSION", '=', 1, "11"},
        {"VERSIONS = 1\nVERSION = 2\n", "VERSION", '=', 1, "2"},
        {"VER = 1\n", "VERSION", '=', 0, ""},
        {"VERSION 3\nVERSION=4\n", "VERSION", '=', 1, "4"},  // no separator: skipped
        {"VERSION = 5\nVERSION = 6\n", "VERSION", '=', 1, "5"},
        {"\n\n   \nPATCHLEVEL = 4\n", "PATCHLEVEL", '=', 1, "4"},
        {"version = 7\n", "VERSION", '=', 0, ""},  // keys compare exactly
        {"VERSION =\n", "VERSION", '=', 1, ""},
        {"DEVICE:eth0\n", "DEVICE", ':', 1, "eth0"},
        {"DEVICE=eth0\n", "DEVICE", ':', 0, ""},
        {"VERSION = 8", "VERSION", '=', 1, "8"},  // last line without a newline
    };
    for (const Case& c : cases) {
        sim::Machine m;
        m.write_file("/etc/test.conf", c.content);
        char out[32];
        // Rows with result 0 expect "", which holds only if the buffer starts as zeros or the
        // helper empties it.
        std::memset(out, 0, sizeof out);
        EXPECT_EQ(read_key_value("/etc/test.conf", c.key, out, sizeof out, c.separator), c.result)
            << c.content;
        EXPECT_STREQ(out, c.value) << c.content;
        // Holds for found and missing keys alike, so an early return on a match must still close
        // the file.
        EXPECT_EQ(m.open_descriptors(), 0);
    }
}

TEST(ReadKeyValue, CutsTheValueToTheBufferAndReportsBadArguments) {
    sim::Machine m;
    m.write_file("/etc/test.conf", "KEY = 123456789\n");
    char out[8];
    // With a size of 4, three characters and the NUL fit: out becomes '1', '2', '3', NUL, and
    // out[4] must still be '#'. The expected string is given its length of 5 because the literal
    // contains a NUL.
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(read_key_value("/etc/test.conf", "KEY", out, 4, '='), 1);
    EXPECT_EQ(std::string(out, 5), std::string("123\0#", 5));

    // Null arguments give -1, while a file that cannot be opened gives -2, whether it is missing
    // or refused with EACCES. Neither is the 0 of a readable file without the key.
    EXPECT_EQ(read_key_value(nullptr, "KEY", out, 4, '='), -1);
    EXPECT_EQ(read_key_value("/etc/test.conf", nullptr, out, 4, '='), -1);
    EXPECT_EQ(read_key_value("/etc/test.conf", "KEY", nullptr, 4, '='), -1);
    EXPECT_EQ(read_key_value("/etc/missing.conf", "KEY", out, 4, '='), -2);
    m.inject("fopen:/etc/test.conf", EACCES);
    EXPECT_EQ(read_key_value("/etc/test.conf", "KEY", out, 4, '='), -2);
    EXPECT_EQ(m.open_descriptors(), 0);
}

TEST(IsPathFileExists, TestsTheJoinedPath) {
    sim::Machine m;
    m.write_file("/etc/redhat-release", "x\n");
    // A directory counts as existing, just as a regular file does.
    m.make_dir("/sys/class/net/eth0");
    EXPECT_EQ(IsPathFileExists("/etc", "redhat-release"), 1);
    EXPECT_EQ(IsPathFileExists("/sys/class/net", "eth0"), 1);
    EXPECT_EQ(IsPathFileExists("/etc", "SuSE-release"), 0);
    EXPECT_EQ(IsPathFileExists(nullptr, "redhat-release"), 0);
    EXPECT_EQ(IsPathFileExists("/etc", nullptr), 0);

    // A path of 4095 characters is tested; a longer one is not tested in its cut form, which
    // here names an existing file. (Relative to the work directory, so the host path is as long.)
    m.write_file("/work/target7", "");
    std::string name;
    // 2043 rounds of "./" make 4086 characters, "target7" adds 7, and the leading "." with its
    // joining slash adds 2, which gives 4095. With "-absent" the path has 4102 characters, and its
    // first 4095 are exactly the path of the existing file.
    for (int i = 0; i < 2043; ++i) name += "./";
    name += "target7";
    ASSERT_EQ(std::strlen("./") + name.size(), 4095u);
    EXPECT_EQ(IsPathFileExists(".", name.c_str()), 1);
    EXPECT_EQ(IsPathFileExists(".", (name + "-absent").c_str()), 0);
}

TEST(ReadLine, ReadsTheFirstLineWithoutTrailingWhiteSpace) {
    sim::Machine m;
    m.write_file("/etc/first", "  Red Hat 7.9 \t\r\n second line\n");
    m.write_file("/etc/empty", "");
    m.write_file("/etc/blank", " \t\n");
    m.write_file("/etc/ff", "value\f\v \n");

    char buf[64];
    // Only trailing white space is removed; the two leading spaces stay in the result.
    EXPECT_EQ(readLine("/etc", "first", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "  Red Hat 7.9");
    EXPECT_EQ(readLine("/etc", "ff", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "value");
    // A blank first line is still a line and gives 1 with an empty string, whereas the empty file
    // below gives 0.
    EXPECT_EQ(readLine("/etc", "blank", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(readLine("/etc", "first", buf, 6), 1);  // at most size - 1 characters
    EXPECT_STREQ(buf, "  Red");

    // A marker for the five failing calls that follow: each must return 0 without writing to the
    // buffer.
    std::strcpy(buf, "untouched");
    EXPECT_EQ(readLine("/etc", "empty", buf, sizeof buf), 0);
    EXPECT_EQ(readLine("/etc", "missing", buf, sizeof buf), 0);
    EXPECT_EQ(readLine(nullptr, "first", buf, sizeof buf), 0);
    EXPECT_EQ(readLine("/etc", nullptr, buf, sizeof buf), 0);
    EXPECT_EQ(readLine("/etc", "first", nullptr, 10), 0);
    EXPECT_STREQ(buf, "untouched");
    EXPECT_EQ(m.open_descriptors(), 0);
}

TEST(Distribution, TypeComesFromTheReleaseFiles) {
    sim::Machine m;
    EXPECT_EQ(getDistroType(), 0u);
    m.write_file("/etc/SuSE-release", "VERSION = 11\n");
    EXPECT_EQ(getDistroType(), 2u);
    m.write_file("/etc/redhat-release", "CentOS Linux release 7.9.2009 (Core)\n");
    EXPECT_EQ(getDistroType(), 1u);  // Red Hat wins when both are present
}

TEST(Distribution, RedHatVersionComesFromTheFirstLine) {
    struct Case {
        const char* first_line;
        u32 major;
        u32 minor;
    };
    // The minor number is 0 when no digits follow the dot or there is no dot, and a third part
    // such as 2009 is ignored. The second "release 1.2" row shows that later lines play no part.
    const Case cases[] = {
        {"CentOS Linux release 7.9.2009 (Core)\n", 7, 9},
        {"Red Hat Enterprise Linux Server release 6.10 (Santiago)\n", 6, 10},
        {"Rocky Linux release 8 (Green Obsidian)\n", 8, 0},
        {"Red Hat Enterprise Linux release 9.3 (Plow)\nrelease 1.2\n", 9, 3},
        {"Fedora release 39 (Thirty Nine)\n", 39, 0},
        {"release 10.(beta)\n", 10, 0},
        {"no version here\n", 0, 0},
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        sim::Machine m;
        m.write_file("/etc/redhat-release", c.first_line);
        // Starting at 99 proves that the zeros expected for unparsable text are really stored.
        u32 major = 99, minor = 99;
        getOSVersion(1, &major, &minor);
        EXPECT_EQ(major, c.major) << c.first_line;
        EXPECT_EQ(minor, c.minor) << c.first_line;
    }
}

TEST(Distribution, SuseVersionComesFromTheKeyLines) {
    struct Case {
        const char* content;
        u32 major;
        u32 minor;
    };
    // The minor number comes from PATCHLEVEL and not from the fraction of VERSION: "13.2" without
    // a PATCHLEVEL line gives 13 and 0.
    const Case cases[] = {
        {"SUSE Linux Enterprise Server 11 (x86_64)\nVERSION = 11\nPATCHLEVEL = 4\n", 11, 4},
        {"SUSE Linux Enterprise Server 12 (x86_64)\nVERSION = 12\n# This file is deprecated\n", 12, 0},
        {"openSUSE 13.2 (x86_64)\nVERSION = 13.2\nCODENAME = Harlequin\n", 13, 0},
        {"nothing useful\n", 0, 0},
    };
    for (const Case& c : cases) {
        sim::Machine m;
        m.write_file("/etc/SuSE-release", c.content);
        u32 major = 99, minor = 99;
        getOSVersion(2, &major, &minor);
        EXPECT_EQ(major, c.major) << c.content;
        EXPECT_EQ(minor, c.minor) << c.content;
        EXPECT_EQ(m.open_descriptors(), 0);
    }
}

TEST(Distribution, UnknownKindsAndUnreadableFilesGiveZero) {
    sim::Machine m;
    m.write_file("/etc/redhat-release", "CentOS Linux release 7.9.2009 (Core)\n");
    m.write_file("/etc/SuSE-release", "VERSION = 11\nPATCHLEVEL = 4\n");
    // Both release files are present and valid here, so the zeros come from the kind alone, with
    // no fallback to either file.
    for (u32 kind : {0u, 3u, 0xFFFFFFFFu}) {
        u32 major = 99, minor = 99;
        getOSVersion(kind, &major, &minor);
        EXPECT_EQ(major, 0u) << kind;
        EXPECT_EQ(minor, 0u) << kind;
    }
    m.inject("fopen:/etc/SuSE-release", EACCES, 2);
    u32 major = 99, minor = 99;
    // The file holds 11 and 4, but when it cannot be opened both outputs are set to 0 and the 99s
    // do not survive.
    getOSVersion(2, &major, &minor);
    EXPECT_EQ(major, 0u);
    EXPECT_EQ(minor, 0u);
    m.inject("fopen:/etc/redhat-release", EACCES);
    getOSVersion(1, &major, &minor);
    EXPECT_EQ(major, 0u);
    EXPECT_EQ(minor, 0u);
}
