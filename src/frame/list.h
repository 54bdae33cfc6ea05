// Counted lists with a sentinel node, zero-filled buffers and directory listings.
#pragma once

#include "frame/types.h"

struct LIST_NODE {
    void* data;
    u32 len;
    LIST_NODE* next;
    LIST_NODE* prev;
};

struct LIST {
    LIST_NODE* sentinel;
    u32 count;
};

constexpr u32 DIR_NAME_SIZE = 255;  // bytes of each directory listing node

void* AllocBuffer(u32 size);
void* AllocBufWrapper(u32 unused, u32 size);
void FreeBuffer(void* buffer);
void ResetBuffer(void** buffer);

[[nodiscard]] int InitList(LIST* list);
[[nodiscard]] int AddNode(LIST* list, const void* data, u32 len);
int RemoveNode(LIST* list, LIST_NODE* node);
int DeleteList(LIST* list);
int FreeList(LIST* list);
int FreeDirList(LIST* list);
LIST_NODE* FindNode(LIST* list, const void* key, u32 len);
LIST_NODE* GetNextNode(LIST* list, LIST_NODE* node);
LIST_NODE* GetPrevNode(LIST* list, LIST_NODE* node);
void* GetNodeData(LIST_NODE* node);
int IsEmptyList(LIST* list);
u32 GetNodeCount(LIST* list);

// Directory entry types as directory entries give them.
constexpr u8 ENTRY_DIR = 4;
constexpr u8 ENTRY_FILE = 8;
constexpr u8 ENTRY_LINK = 10;

[[nodiscard]] int EnumerateDirectories(const char* dir, const char* prefix, u8 type, LIST** out);
[[nodiscard]] int EnumerateDirectories_type(const char* dir, u8 type, LIST** out);
[[nodiscard]] int ReadDir(const char* dir, char* out, u32 size);
