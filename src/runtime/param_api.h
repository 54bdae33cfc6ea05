// The descriptors of the driver parameters, their choice tables, the per-chip parameter lists
// and the three texts of the parameter API (key list, information, choices). Every text is a
// sequence of pieces, each followed by a NUL, with one more NUL at the end, sized by an
// in/out length under one short-buffer rule.
#pragma once

#include "frame/adapter.h"
#include "frame/types.h"

// A choice of an "enum" parameter; a table ends with the row named "Invalid".
struct EnumMapping {
    i32 value;
    const char* name;
};

// Which descriptor fields are reported.
constexpr u32 PARAM_VALID_DESC = 0x01;
constexpr u32 PARAM_VALID_TYPE = 0x02;
constexpr u32 PARAM_VALID_DEFAULT = 0x04;
constexpr u32 PARAM_VALID_OPTIONAL = 0x08;
constexpr u32 PARAM_VALID_MIN = 0x10;
constexpr u32 PARAM_VALID_MAX = 0x20;
constexpr u32 PARAM_VALID_STEP = 0x40;
constexpr u32 PARAM_VALID_BASE = 0x80;

struct ParamInfo {
    u32 valid;
    const char* key;
    const char* desc;
    const char* type;  // "enum" or "int"
    u32 default_value;
    u32 optional;
    i32 min;
    i32 max;
    i32 step;
    i32 base;
    const EnumMapping* enumeration;  // none for numbers and for choices the driver gives
};

// The parameter list of the adapter's chip (null-ended), or nullptr when none serves it or the
// family is not 2, 4 or 5.
const ParamInfo* const* FindParamList(const ADAPTER* adapter);
// The descriptor of a key in a list, or nullptr.
const ParamInfo* FindParamInfo(const ParamInfo* const* list, const char* key);

// The choices text of a table: 0, or 3 (TARVI_BUFSHORT).
[[nodiscard]] u32 GetNicParamEnumInfo(const EnumMapping* table, char* text, u32* text_len);
// The choices texts built from the driver's supported link modes: 0, 3, or 8 when the driver's
// settings cannot be read (text_len then unchanged).
[[nodiscard]] u32 GetSpeedDuplexEnumFromEthtool(const ADAPTER* adapter, char* text, u32* text_len);
[[nodiscard]] u32 GetFlowControlEnumFromEthtool(const ADAPTER* adapter, char* text, u32* text_len);
// One of the two above by the descriptor's key; any other key gives 0, text_len unchanged.
[[nodiscard]] u32 GetNicParamEnumInfoFromEthtool(const ADAPTER* adapter, const ParamInfo* info,
                                                 char* text, u32* text_len);
// The information text and, for a choice parameter, the choices text; choices_len is required.
// 0, 3 or 8.
[[nodiscard]] u32 GetNicParamInfo(const ADAPTER* adapter, const ParamInfo* desc, char* info,
                                  u32* info_len, char* choices, u32* choices_len);
