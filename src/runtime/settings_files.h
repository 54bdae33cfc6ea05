// The per-adapter settings files: "advParam" (the driver parameters, one "key=value" line each)
// and "dcbxParam" (the DCBX settings, one line per row of dcbxCfgKeyList), in a directory named
// after the adapter's permanent MAC address. Every write goes to a temporary file beside the
// target, is flushed to disk and renamed over it, so a failed write leaves the old file whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "frame/adapter.h"
#include "frame/types.h"

// Buffers of the paths, and of the values a getter copies out (at most 127 characters).
constexpr size_t SETTINGS_PATH_SIZE = 256;
constexpr size_t SETTINGS_VALUE_SIZE = 128;
// The longest line "key=value\n" that is stored.
constexpr size_t SETTINGS_MAX_LINE = 255;

// The DCBX configuration words that the DCBX settings file holds: the words of the DCBX
// settings record after its version; the highest one a key selects is word 96.
constexpr size_t DCBX_CFG_WORD_COUNT = 97;
constexpr u32 DCBX_CFG_KEY_COUNT = 65;

// 1 when the path opens as a directory, else 0.
int FindDir(const char* path);

// Makes sure that the three directory levels exist (each made with mode 0700) and writes the
// file's path into path, a buffer of SETTINGS_PATH_SIZE bytes. 0, or -1 when a level cannot be
// made or the adapter's permanent address names no settings directory (not 12 upper-case
// hexadecimal digits, or all zero).
[[nodiscard]] int PrepareFileToOpen(const ADAPTER* adapter, const char* file_name, char* path);

// The value of key in "advParam", copied without a terminator into value (SETTINGS_VALUE_SIZE
// bytes that the caller zeroed). 0 found; 1 no such key, or the file or its directory cannot
// be opened or prepared; -1 the file cannot be read whole.
[[nodiscard]] int GetAdvKeyInPersistentFile(const ADAPTER* adapter, const char* key, char* value);

// Stores key and value in "advParam": the value of the key's first line is replaced, or a new
// line is added at the end. 0, or -1 when the file cannot be read or written, or the key or
// value cannot be stored (a key that is empty or holds "=" or a line feed, a value over 127
// characters or holding a line feed, a line over SETTINGS_MAX_LINE characters).
[[nodiscard]] int SetAdvKeyInPersistentFile(const ADAPTER* adapter, const char* key,
                                            const char* value);

// The array word that a DCBX key id selects, or -1 for an id that selects none.
int DcbxCfgWordOfId(u32 id);

// Reads "dcbxParam" into words (DCBX_CFG_WORD_COUNT of them): each line whose name is a key of
// dcbxCfgKeyList sets the word of its id; other words keep their values. 0, or -1 when the
// path cannot be prepared or the file cannot be opened, is empty or cannot be read whole.
[[nodiscard]] int GetDcbxCfgInfoFromPersistentFile(const ADAPTER* adapter, u32* words);

// Writes "dcbxParam" afresh from words: 65 lines in the order of dcbxCfgKeyList. 0, or -1 when
// the path cannot be prepared or the file cannot be written whole.
[[nodiscard]] int SetDcbxCfgInfoToPersistentFile(const ADAPTER* adapter, const u32* words);

// The file formats alone, on an image of a file's bytes.
// The value of the first line whose key is key; false when none has it.
bool FindAdvValue(std::string_view image, std::string_view key, std::string_view& value);
// The image with key's first line holding value, or with the line "key=value" added at the
// end (after a line feed that a last line lacked).
std::string RewriteAdvImage(std::string_view image, std::string_view key, std::string_view value);
// Each line whose name is a key of dcbxCfgKeyList sets the word of its id (DCBX_CFG_WORD_COUNT
// words); other words keep their values.
void ParseDcbxImage(std::string_view image, u32* words);
// The 65 lines "name=value" of the words.
std::string FormatDcbxImage(const u32* words);
