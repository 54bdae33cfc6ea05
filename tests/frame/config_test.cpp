// The configuration file's rules and where it is found.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "frame/adapter.h"
#include "frame/config.h"
#include "sim/machine.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs Table() {
    Pairs out;
    for (u32 i = 0; i < tarvi.param_count; ++i) out.emplace_back(tarvi.params[i].key, tarvi.params[i].value);
    return out;
}

class Config : public ::testing::Test {
protected:
    void SetUp() override {
        machine.make_dir("/home/u");
        machine.set_env("HOME", "/home/u");
    }
    void TearDown() override { UnInitializeParams(); }
    Pairs Load(const std::string& text) {
        machine.write_file("/home/u/.tarvi.conf", text);
        UnInitializeParams();
        InitializeParams();
        return Table();
    }
    sim::Machine machine;
};

}  // namespace

TEST_F(Config, LinesBecomeEntriesByTheFileRules) {
    struct Case {
        const char* what;
        std::string text;
        Pairs want;
    };
    const Case cases[] = {
        {"blanks before the key", "  key=value\n", {{"key", "value"}}},
        {"hash in column one is a comment", "#key=value\n", {}},
        {"an indented hash is part of the key", "  #key=value\n", {{"#key", "value"}}},
        {"equals in column one is a comment", "=key=value\n", {}},
        {"three characters at the end without newline", "x=yz\na=b", {{"x", "yz"}}},
        {"three characters with a newline", "a=b\n", {{"a", "b"}}},
        {"empty value", "key=\n", {}},
        {"empty value at the end", "key=", {}},
        {"no equals sign", "keyvalue\n", {}},
        {"blanks around the equals sign", "key = value\n", {{"key ", " value"}}},
        {"only the first equals splits", "k=a=b\n", {{"k", "a=b"}}},
        {"blank lines", "\n\n   \n\t\n", {}},
        {"carriage return stays in the value", "k=v\r\n", {{"k", "v\r"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(Load(c.text), c.want) << c.what;
}

TEST_F(Config, LongValuesAndTheFirstOfTwoKeysWin) {
    std::string long_value(1000, 'v');
    EXPECT_EQ(Load("a=" + long_value + "\nbb=2\na=second\n"),
              (Pairs{{"a", long_value}, {"bb", "2"}, {"a", "second"}}));
    EXPECT_EQ(std::string(GetTarviParameter("a")), long_value);
    EXPECT_STREQ(GetTarviParameter("bb"), "2");
    EXPECT_EQ(GetTarviParameter("BB"), nullptr) << "keys compare with case";
    EXPECT_EQ(GetTarviParameter(nullptr), nullptr);
    // Keys and values share one block, each value followed by the next key.
    EXPECT_EQ(tarvi.params[1].key, tarvi.params[0].value + long_value.size() + 1);
}

TEST_F(Config, AnEmptyHomeFileHidesTheSystemFile) {
    machine.write_file("/etc/tarvi.conf", "sys=1\n");
    EXPECT_EQ(Load(""), Pairs{});
    machine.remove("/home/u/.tarvi.conf");
    UnInitializeParams();
    InitializeParams();
    EXPECT_EQ(Table(), (Pairs{{"sys", "1"}}));
    machine.unset_env("HOME");
    UnInitializeParams();
    InitializeParams();
    EXPECT_EQ(Table(), (Pairs{{"sys", "1"}}));
    // A HOME path too long for the name buffer is not tried.
    machine.set_env("HOME", "/" + std::string(300, 'h'));
    machine.inject("fopen:/etc/tarvi.conf", EACCES);
    UnInitializeParams();
    InitializeParams();
    EXPECT_EQ(Table(), Pairs{});
    EXPECT_EQ(machine.trace_of("fopen").back(), "/etc/tarvi.conf");
    EXPECT_EQ(machine.open_descriptors(), 0);
}

TEST_F(Config, TheRestOfALineLongerThanAPieceIsSkipped) {
    // A piece holds 1039 characters: the line's first piece is the entry, and what follows it,
    // here a second assignment smuggled in at the end of a long value, is no line of its own.
    const std::string key(1030, 'k');
    const std::string smuggled = key + "=12345678TARVI_PCI_FAKE=1\n";
    EXPECT_EQ(Load(smuggled + "next=1\n"), (Pairs{{key, "12345678"}, {"next", "1"}}));
    EXPECT_EQ(GetTarviParameter("TARVI_PCI_FAKE"), nullptr);
    // Far longer than a piece: every further piece is skipped too.
    EXPECT_EQ(Load("a=" + std::string(5000, 'v') + "b=2\nc=3\n"),
              (Pairs{{"a", std::string(1037, 'v')}, {"c", "3"}}));
}
