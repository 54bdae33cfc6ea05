// Counted lists, buffers and directory listings.
#include "frame/list.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "sim/machine.h"

namespace {

// Tests the counted list, its buffers and the directory listings built on it. InitList makes a
// sentinel, AddNode puts each new node right behind it, and a walk starts with GetNextNode on
// nullptr and ends when that answers nullptr. ListFixture wraps its tests in InitList and
// DeleteList, while DirListing places entries on a simulated machine and sets the order in which
// they are delivered. A listing handed out with result 0 belongs to the caller until FreeDirList,
// and the count of open descriptors shows that the directory was closed again.
std::vector<std::string> Texts(LIST* list) {
    std::vector<std::string> out;
    for (LIST_NODE* n = GetNextNode(list, nullptr); n != nullptr; n = GetNextNode(list, n)) {
        // The length comes from the node, so the bytes need no terminator. A node without data
        // must not reach this line, because a string cannot be built from a null pointer with a
        // length.
        out.emplace_back(static_cast<const char*>(GetNodeData(n)), n->len);
    }
    return out;
}

// A list initialised for the test and deleted at its end.
struct ListFixture : ::testing::Test {
    LIST list{};
    void SetUp() override { ASSERT_EQ(InitList(&list), 0); }
    void TearDown() override { EXPECT_EQ(DeleteList(&list), 0); }
    // The new node is fetched as the first one, which is right only because AddNode inserts at the
    // front.
    LIST_NODE* Add(const std::string& s) {
        EXPECT_EQ(AddNode(&list, s.data(), static_cast<u32>(s.size())), 0);
        return GetNextNode(&list, nullptr);
    }
};

}  // namespace

TEST(Buffers, AreZeroFilledAndResetClearsThePointer) {
    auto* p = static_cast<unsigned char*>(AllocBuffer(64));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(p[i], 0) << i;
    FreeBuffer(p);
    FreeBuffer(nullptr);

    void* q = AllocBufWrapper(12345, 16);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(std::memcmp(q, std::string(16, '\0').data(), 16), 0);
    // ResetBuffer takes the address of the pointer so that it can clear it; FreeBuffer gets only
    // the value, which leaves p above dangling.
    ResetBuffer(&q);
    EXPECT_EQ(q, nullptr);
    ResetBuffer(&q);  // nothing left to free
    EXPECT_EQ(q, nullptr);
}

TEST_F(ListFixture, NewNodesGoToTheFrontWithLinksBothWays) {
    EXPECT_EQ(IsEmptyList(&list), 1);
    EXPECT_EQ(GetNodeCount(&list), 0u);
    EXPECT_EQ(GetNextNode(&list, nullptr), nullptr);  // the sentinel exists, yet no node

    LIST_NODE* a = Add("a");
    LIST_NODE* b = Add("b");
    LIST_NODE* c = Add("c");
    EXPECT_EQ(Texts(&list), (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(GetNodeCount(&list), 3u);
    EXPECT_EQ(IsEmptyList(&list), 0);
    // The node before the first one is reported as nullptr, so a caller never gets to see the
    // sentinel.
    EXPECT_EQ(GetPrevNode(&list, c), nullptr);
    EXPECT_EQ(GetPrevNode(&list, b), c);
    EXPECT_EQ(GetPrevNode(&list, a), b);
    // Here nullptr does not mean "start at the end": a backward walk needs a node to begin from.
    EXPECT_EQ(GetPrevNode(&list, nullptr), nullptr);
    EXPECT_EQ(GetNextNode(&list, a), nullptr);

    EXPECT_EQ(RemoveNode(&list, b), 0);
    EXPECT_EQ(GetNodeCount(&list), 2u);
    // Both directions are checked after the removal, since a walk forward alone would not notice a
    // stale link back from a to b.
    EXPECT_EQ(c->next, a);
    EXPECT_EQ(GetPrevNode(&list, a), c);

    EXPECT_EQ(RemoveNode(&list, c), 0);  // the first node: the sentinel now leads to a
    EXPECT_EQ(GetNextNode(&list, nullptr), a);
    EXPECT_EQ(GetPrevNode(&list, a), nullptr);
    EXPECT_EQ(GetNodeCount(&list), 1u);
}

TEST_F(ListFixture, NodesOwnACopyOfTheirBytes) {
    char bytes[] = "hello";
    ASSERT_EQ(AddNode(&list, bytes, 5), 0);
    // Had the node kept the caller's pointer, it would now read "Jello".
    bytes[0] = 'J';
    LIST_NODE* n = GetNextNode(&list, nullptr);
    ASSERT_NE(n, nullptr);
    EXPECT_NE(GetNodeData(n), static_cast<void*>(bytes));
    EXPECT_EQ(std::string(static_cast<const char*>(GetNodeData(n)), n->len), "hello");
}

TEST_F(ListFixture, NoDataOrZeroLengthGivesANodeWithoutData) {
    ASSERT_EQ(AddNode(&list, nullptr, 7), 0);
    LIST_NODE* n = GetNextNode(&list, nullptr);
    EXPECT_EQ(GetNodeData(n), nullptr);
    // The length is kept although there are no bytes, so code that reads a node has to check the
    // data pointer and not just len.
    EXPECT_EQ(n->len, 7u);

    ASSERT_EQ(AddNode(&list, "xyz", 0), 0);
    n = GetNextNode(&list, nullptr);
    EXPECT_EQ(GetNodeData(n), nullptr);
    EXPECT_EQ(n->len, 0u);
    EXPECT_EQ(GetNodeCount(&list), 2u);

    // A key of the same length does not match the node that holds no bytes.
    EXPECT_EQ(FindNode(&list, "1234567", 7), nullptr);
}

TEST_F(ListFixture, FindNodeNeedsTheSameLengthAndBytesAndTakesTheFrontmost) {
    LIST_NODE* first_abc = Add("abc");
    Add("abcd");
    LIST_NODE* second_abc = Add("abc");
    EXPECT_NE(first_abc, second_abc);
    // The list now runs abc, abcd, abc. The older abc stays hidden from FindNode as long as the
    // newer one is in front of it.
    EXPECT_EQ(FindNode(&list, "abc", 3), second_abc);
    EXPECT_EQ(FindNode(&list, "abcd", 4), GetNextNode(&list, second_abc));
    EXPECT_EQ(FindNode(&list, "abc", 2), nullptr);      // right bytes, other length
    EXPECT_EQ(FindNode(&list, "abx", 3), nullptr);
}

TEST_F(ListFixture, RemovingANodeOfAnotherListChangesNothing) {
    Add("a");
    Add("b");
    LIST other{};
    ASSERT_EQ(InitList(&other), 0);
    ASSERT_EQ(AddNode(&other, "a", 1), 0);
    LIST_NODE* foreign = GetNextNode(&other, nullptr);

    // The foreign node holds the same byte as a node of this list, so membership goes by the node
    // itself and not by its content. The answer is 0 all the same; a caller cannot tell from it
    // whether anything was removed.
    EXPECT_EQ(RemoveNode(&list, foreign), 0);
    EXPECT_EQ(Texts(&list), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(GetNodeCount(&list), 2u);
    EXPECT_EQ(Texts(&other), (std::vector<std::string>{"a"}));
    EXPECT_EQ(DeleteList(&other), 0);
}

TEST(Lists, DeleteListEmptiesAndFreesTheSentinel) {
    LIST list{};
    ASSERT_EQ(InitList(&list), 0);
    for (const char* s : {"a", "b", "c"}) ASSERT_EQ(AddNode(&list, s, 1), 0);
    EXPECT_EQ(DeleteList(&list), 0);
    // The cleared sentinel and count are what let the calls below work on a deleted list and make
    // a second DeleteList harmless.
    EXPECT_EQ(list.sentinel, nullptr);
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(IsEmptyList(&list), 1);
    EXPECT_EQ(GetNextNode(&list, nullptr), nullptr);
    EXPECT_EQ(DeleteList(&list), 0);  // again: nothing left
    EXPECT_EQ(DeleteList(nullptr), 0);

    // FreeList also frees the header, so it needs a list that came from AllocBuffer; a LIST on the
    // stack is ended with DeleteList.
    auto* heap = static_cast<LIST*>(AllocBuffer(sizeof(LIST)));
    ASSERT_NE(heap, nullptr);
    ASSERT_EQ(InitList(heap), 0);
    ASSERT_EQ(AddNode(heap, "x", 1), 0);
    EXPECT_EQ(FreeList(heap), 0);  // nodes, sentinel and header: the sanitizer build sees leaks
    EXPECT_EQ(FreeDirList(nullptr), 0);
}

// Directory listings on the simulated machine's files.
class DirListing : public ::testing::Test {
protected:
    sim::Machine m;
    static constexpr const char* kDir = "/sys/test/entries";

    // Names are read up to their terminator, because every node has the fixed length DIR_NAME_SIZE
    // however short its name is.
    std::vector<std::string> Names(LIST* list) {
        std::vector<std::string> out;
        for (LIST_NODE* n = GetNextNode(list, nullptr); n != nullptr; n = GetNextNode(list, n)) {
            EXPECT_EQ(n->len, DIR_NAME_SIZE);
            out.emplace_back(static_cast<const char*>(GetNodeData(n)));
        }
        return out;
    }
};

TEST_F(DirListing, PrefixIsCaseInsensitiveAndListRunsInReverseOfDelivery) {
    for (const char* f : {"b1", "B2", "c3", "Bx", "ab"}) m.write_file(std::string(kDir) + "/" + f, "");
    m.make_dir(std::string(kDir) + "/b_dir");
    m.make_symlink("b1", std::string(kDir) + "/b_link");
    m.set_dir_order(kDir, {"B2", "c3", "b_link", "b1", "ab", "b_dir", "Bx"});
    const int before = m.open_descriptors();

    LIST* list = nullptr;
    // Of the seven entries c3 and ab fail the prefix, b_link and b_dir the type. B2, b1 and Bx
    // remain in order of delivery, and inserting at the front turns them into Bx, b1, B2.
    ASSERT_EQ(EnumerateDirectories(kDir, "b", ENTRY_FILE, &list), 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"Bx", "b1", "B2"}));
    EXPECT_EQ(GetNodeCount(list), 3u);
    EXPECT_EQ(FreeDirList(list), 0);

    ASSERT_EQ(EnumerateDirectories(kDir, "B", ENTRY_DIR, &list), 0);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"b_dir"}));  // "." and ".." skipped
    EXPECT_EQ(FreeDirList(list), 0);

    // The link points to a regular file, yet it is listed as a link and was absent from the files
    // above: the type is that of the entry, not of its target.
    ASSERT_EQ(EnumerateDirectories(kDir, "b_", ENTRY_LINK, &list), 0);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"b_link"}));
    EXPECT_EQ(FreeDirList(list), 0);

    ASSERT_EQ(EnumerateDirectories(kDir, "", ENTRY_FILE, &list), 0);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"Bx", "ab", "b1", "c3", "B2"}));
    EXPECT_EQ(FreeDirList(list), 0);

    // No match is a success with an empty list, which still has to be freed.
    ASSERT_EQ(EnumerateDirectories(kDir, "zz", ENTRY_FILE, &list), 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(IsEmptyList(list), 1);
    EXPECT_EQ(FreeDirList(list), 0);
    EXPECT_EQ(m.open_descriptors(), before);
}

TEST_F(DirListing, TypeFormListsEveryEntryOfTheType) {
    for (const char* f : {"one", "two"}) m.write_file(std::string(kDir) + "/" + f, "");
    for (const char* d : {"d1", "d2"}) m.make_dir(std::string(kDir) + "/" + d);
    m.set_dir_order(kDir, {"d2", "one", "d1", "two"});

    LIST* list = nullptr;
    ASSERT_EQ(EnumerateDirectories_type(kDir, ENTRY_DIR, &list), 0);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"d1", "d2"}));
    EXPECT_EQ(FreeDirList(list), 0);
    ASSERT_EQ(EnumerateDirectories_type(kDir, ENTRY_FILE, &list), 0);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"two", "one"}));
    EXPECT_EQ(FreeDirList(list), 0);
    EXPECT_EQ(m.open_descriptors(), 0);
}

TEST_F(DirListing, LongNamesAreCutTo254Characters) {
    const std::string longest(255, 'n');  // the longest name a Linux file system holds
    m.write_file(std::string(kDir) + "/" + longest, "");
    LIST* list = nullptr;
    ASSERT_EQ(EnumerateDirectories(kDir, "n", ENTRY_FILE, &list), 0);
    LIST_NODE* n = GetNextNode(list, nullptr);
    ASSERT_NE(n, nullptr);
    const char* name = static_cast<const char*>(GetNodeData(n));
    // The 255th character gives way to the terminator at index 254. Such a cut name no longer
    // leads to the file, and two names that differ only in their last character would look the
    // same.
    EXPECT_EQ(std::string(name), std::string(254, 'n'));
    EXPECT_EQ(name[254], '\0');
    EXPECT_EQ(FreeDirList(list), 0);
}

TEST_F(DirListing, FailuresAnswerTheErrorAndLeaveNothingOpen) {
    m.write_file(std::string(kDir) + "/b1", "");
    LIST sentinel_value{};
    // The address of a local object serves as a marker that no allocation can return, so any write
    // to list shows.
    LIST* const untouched = &sentinel_value;
    LIST* list = untouched;

    EXPECT_EQ(EnumerateDirectories(nullptr, "b", ENTRY_FILE, &list), -1);
    EXPECT_EQ(EnumerateDirectories(kDir, nullptr, ENTRY_FILE, &list), -1);
    EXPECT_EQ(EnumerateDirectories_type(nullptr, ENTRY_FILE, &list), -1);
    EXPECT_EQ(list, untouched);

    m.inject(std::string("opendir:") + kDir, EACCES);
    EXPECT_EQ(EnumerateDirectories(kDir, "b", ENTRY_FILE, &list), EACCES);
    EXPECT_EQ(list, untouched);
    // An injected error is used up by the call it hits, so the second form needs its own.
    m.inject(std::string("opendir:") + kDir, EACCES);
    EXPECT_EQ(EnumerateDirectories_type(kDir, ENTRY_FILE, &list), EACCES);
    EXPECT_EQ(list, untouched);
    EXPECT_EQ(EnumerateDirectories("/sys/test/missing", "b", ENTRY_FILE, &list), ENOENT);
    EXPECT_EQ(list, untouched);

    // A read that fails part way answers its error; the partial list is not handed out.
    m.inject(std::string("readdir:") + kDir, EIO);
    EXPECT_EQ(EnumerateDirectories(kDir, "b", ENTRY_FILE, &list), EIO);
    // A failed open leaves the caller's pointer as it was, a failed read clears it. Only the
    // return value tells whether there is a list to use.
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(m.open_descriptors(), 0);
}

TEST_F(DirListing, ReadDirGivesTheFirstSubdirectoryDelivered) {
    m.write_file(std::string(kDir) + "/afile", "");
    m.make_dir(std::string(kDir) + "/zeta");
    m.make_dir(std::string(kDir) + "/alpha");
    m.set_dir_order(kDir, {"afile", "zeta", "alpha"});

    char out[16];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(ReadDir(kDir, out, sizeof out), 0);
    // The file delivered first is passed over, and zeta wins over alpha because the order of
    // delivery counts, not the alphabet.
    EXPECT_STREQ(out, "zeta");

    std::memset(out, '#', sizeof out);
    EXPECT_EQ(ReadDir(kDir, out, 3), 0);  // at most size - 1 characters, terminated inside
    // With size 3 the buffer gets 'z', 'e' and the terminator, and the fourth byte keeps its
    // filler. The explicit length of 4 makes the comparison go past the terminator.
    EXPECT_EQ(std::string(out, 4), std::string("ze\0#", 4));
    EXPECT_EQ(m.open_descriptors(), 0);
}

TEST_F(DirListing, ReadDirWithoutSubdirectoryOrOnFailure) {
    m.write_file(std::string(kDir) + "/only-a-file", "");
    char out[8] = "keepme";
    // Finding no subdirectory also answers 0 and leaves the buffer alone, so a caller has to
    // preset the buffer to notice it.
    EXPECT_EQ(ReadDir(kDir, out, sizeof out), 0);
    EXPECT_STREQ(out, "keepme");

    EXPECT_EQ(ReadDir(nullptr, out, sizeof out), -1);
    m.inject(std::string("opendir:") + kDir, EACCES);
    EXPECT_EQ(ReadDir(kDir, out, sizeof out), EACCES);
    EXPECT_EQ(ReadDir("/sys/test/missing", out, sizeof out), ENOENT);
    EXPECT_STREQ(out, "keepme");
    EXPECT_EQ(m.open_descriptors(), 0);
}
