// Counted lists with a sentinel node, zero-filled buffers and directory listings into lists.
#include "frame/list.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "frame/owners.h"
#include "platform/platform.h"
#include "tarvi.h"

// Provides zero-filled heap buffers, doubly linked lists built on them, and directory scans that
// return their results as such lists. The sentinel holds no data; its next points to the newest
// node, because nodes are added at the front. Each node owns a private copy of its bytes, released
// when the node is removed. Nothing here locks, so a list shared between threads needs a lock held
// by the caller.
void* AllocBuffer(u32 size) { return std::calloc(1, size); }

void* AllocBufWrapper(u32 /*unused*/, u32 size) { return AllocBuffer(size); }

void FreeBuffer(void* buffer) {
    if (buffer != nullptr) std::free(buffer);
}

// Clears the caller's pointer as well, so a second call on the same variable frees nothing.
void ResetBuffer(void** buffer) {
    if (buffer == nullptr) return;
    FreeBuffer(*buffer);
    *buffer = nullptr;
}

// Returns 0 on success and 1 on failure. The old sentinel pointer is overwritten unfreed, so a
// list in use must go through DeleteList() first.
int InitList(LIST* list) {
    if (list == nullptr) return 1;
    list->count = 0;
    list->sentinel = static_cast<LIST_NODE*>(AllocBuffer(sizeof(LIST_NODE)));
    return list->sentinel == nullptr ? 1 : 0;
}

// Adds at the front: adding A, B and C gives the order C, B, A. The bytes are copied, so the
// caller may pass a local buffer. On failure (1) the list is unchanged.
int AddNode(LIST* list, const void* data, u32 len) {
    if (list == nullptr || list->sentinel == nullptr) return 1;
    auto* node = static_cast<LIST_NODE*>(AllocBuffer(sizeof(LIST_NODE)));
    if (node == nullptr) return 1;
    if (data != nullptr && len != 0) {
        node->data = std::malloc(len);
        if (node->data == nullptr) {
            FreeBuffer(node);
            return 1;
        }
        std::memcpy(node->data, data, len);
    }
    // The length is kept even when data was null, so a node can have a non-zero len and no bytes;
    // readers must check data too.
    node->len = len;
    LIST_NODE* first = list->sentinel->next;
    node->next = first;
    // The first node's prev is null rather than the sentinel, so a backward walk ends without ever
    // reaching the sentinel.
    node->prev = nullptr;
    if (first != nullptr) first->prev = node;
    list->sentinel->next = node;
    ++list->count;
    return 0;
}

// Searches for the node by address, so a pointer that is not in this list is never dereferenced
// and nothing is freed. The result is 0 either way.
int RemoveNode(LIST* list, LIST_NODE* node) {
    if (list == nullptr || list->sentinel == nullptr || node == nullptr) return 0;
    LIST_NODE* prev = nullptr;
    for (LIST_NODE* n = list->sentinel->next; n != nullptr; prev = n, n = n->next) {
        if (n != node) continue;
        if (prev == nullptr) {
            list->sentinel->next = n->next;
        } else {
            prev->next = n->next;
        }
        if (n->next != nullptr) n->next->prev = prev;
        FreeBuffer(n->data);
        FreeBuffer(n);
        if (list->count > 0) --list->count;
        break;
    }
    return 0;
}

// Empties the list from the front, where each RemoveNode() search ends at once. The LIST itself
// stays with the caller and needs InitList() before nodes can be added again.
int DeleteList(LIST* list) {
    if (list == nullptr) return 0;
    if (list->sentinel != nullptr) {
        while (list->sentinel->next != nullptr) (void)RemoveNode(list, list->sentinel->next);
        FreeBuffer(list->sentinel);
        list->sentinel = nullptr;
    }
    list->count = 0;
    return 0;
}

// Frees the LIST structure too, so it must come from AllocBuffer(); a LIST that is a local or a
// member takes DeleteList() instead.
int FreeList(LIST* list) {
    (void)DeleteList(list);
    FreeBuffer(list);
    return 0;
}

int FreeDirList(LIST* list) { return FreeList(list); }

// Returns the newest match, and both length and bytes must agree. Nodes of a directory listing are
// all 255 bytes, so looking up "eth0" needs a zero-padded key of DIR_NAME_SIZE bytes; a length of
// 4 finds nothing.
LIST_NODE* FindNode(LIST* list, const void* key, u32 len) {
    if (list == nullptr || list->sentinel == nullptr) return nullptr;
    for (LIST_NODE* n = list->sentinel->next; n != nullptr; n = n->next) {
        if (n->len != len) continue;
        if (len == 0) return n;
        // A node added without data holds no bytes to compare.
        if (n->data != nullptr && key != nullptr && std::memcmp(n->data, key, len) == 0) return n;
    }
    return nullptr;
}

// A null node starts the walk. When removing during a walk, fetch the next node first, since
// RemoveNode() frees the current one.
LIST_NODE* GetNextNode(LIST* list, LIST_NODE* node) {
    if (list == nullptr || list->count == 0 || list->sentinel == nullptr) return nullptr;
    if (node == nullptr) return list->sentinel->next;
    return node->next;
}

LIST_NODE* GetPrevNode(LIST* /*list*/, LIST_NODE* node) {
    return node == nullptr ? nullptr : node->prev;
}

void* GetNodeData(LIST_NODE* node) { return node == nullptr ? nullptr : node->data; }

int IsEmptyList(LIST* list) {
    if (list == nullptr || list->sentinel == nullptr) return 1;
    return (list->count == 0 || list->sentinel->next == nullptr) ? 1 : 0;
}

u32 GetNodeCount(LIST* list) { return IsEmptyList(list) != 0 ? 0 : list->count; }

namespace {

bool IsDotEntry(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

// ASCII prefix test without regard to case, independent of the host's locale.
bool HasPrefixNoCase(std::string_view name, std::string_view prefix) {
    if (name.size() < prefix.size()) return false;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (lower(name[i]) != lower(prefix[i])) return false;
    }
    return true;
}

// Lists the entries of one type, filtered by a name prefix when by_prefix is set (the two
// public forms differ only in that and in their opendir log text).
int ListEntries(const char* dir, const char* prefix, u8 type, LIST** out, bool by_prefix) {
    if (dir == nullptr || (by_prefix && prefix == nullptr) || out == nullptr) return -1;

    UniqueDir d(plat::opendir(dir));
    if (d.get() == nullptr) {
        // Saved at once, because logging may change errno before it is returned.
        int err = errno;
        if (by_prefix) {
            LogMsg(TARVI_LOG_DEBUG, "EnumerateDirectories: opendir failed error: %d\r\n", err);
        } else {
            LogMsg(TARVI_LOG_DEBUG, "EnumerateDirectories(): opendir failed error: %d\r\n", err);
        }
        return err;
    }

    auto* list = static_cast<LIST*>(AllocBuffer(sizeof(LIST)));
    if (list == nullptr || InitList(list) != 0) {
        LogMsg(TARVI_LOG_INFO, "EnumerateDirectories: pDirList out of memory\r\n");
        // Only the structure can be left to free here: when InitList() fails there is no sentinel.
        FreeBuffer(list);
        *out = nullptr;
        return -1;
    }

    for (;;) {
        // readdir returns null both at the end and on error; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        struct dirent* e = plat::readdir(d.get());
        if (e == nullptr) {
            int err = errno;
            if (err == 0) break;
            // A listing cut short by a failed read is not handed out as complete.
            (void)FreeDirList(list);
            *out = nullptr;
            return err;
        }
        // The type is the entry's own: a symbolic link to a directory counts as ENTRY_LINK, not
        // ENTRY_DIR.
        if (IsDotEntry(e->d_name) || e->d_type != type) continue;
        if (by_prefix && !HasPrefixNoCase(e->d_name, prefix)) continue;
        char name[DIR_NAME_SIZE] = {};
        std::string_view full(e->d_name);
        // Copies at most 254 bytes, so the zeroed array always keeps a terminator; a 255-byte name
        // loses its last character.
        std::memcpy(name, full.data(), full.size() < DIR_NAME_SIZE - 1 ? full.size() : DIR_NAME_SIZE - 1);
        if (AddNode(list, name, DIR_NAME_SIZE) != 0) {
            LogMsg(TARVI_LOG_INFO, "EnumerateDirectories: pDir out of memory\r\n");
            (void)FreeDirList(list);
            *out = nullptr;
            return -1;
        }
    }
    *out = list;
    return 0;
}

}  // namespace

// Returns 0, -1 for bad arguments or lack of memory, or a positive errno. On 0 the caller owns the
// list, which may be empty, and frees it with FreeDirList().
int EnumerateDirectories(const char* dir, const char* prefix, u8 type, LIST** out) {
    return ListEntries(dir, prefix, type, out, true);
}

int EnumerateDirectories_type(const char* dir, u8 type, LIST** out) {
    return ListEntries(dir, nullptr, type, out, false);
}

// Gives the name of the first subdirectory in readdir order. It returns 0 with out untouched when
// there is none, so callers should preset out to tell the cases apart.
int ReadDir(const char* dir, char* out, u32 size) {
    if (dir == nullptr || out == nullptr) return -1;
    UniqueDir d(plat::opendir(dir));
    if (d.get() == nullptr) return errno;
    while (struct dirent* e = plat::readdir(d.get())) {
        if (IsDotEntry(e->d_name) || e->d_type != ENTRY_DIR) continue;
        // Must precede the length computation, where size - 1 would wrap round to 4294967295.
        if (size == 0) break;
        std::string_view name(e->d_name);
        // With size 4, "eth0" is cut to "eth" plus the terminator.
        size_t n = name.size() < size - 1 ? name.size() : size - 1;
        std::memcpy(out, name.data(), n);
        out[n] = '\0';
        break;
    }
    return 0;
}
