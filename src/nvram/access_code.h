// The access codes that gate the raw NVRAM, register, memory and PHY access of service tools:
// the grant code, which permits it, and the withdraw code, which is known and refused. Both are
// settings of the configuration file with built-in defaults; neither is ever logged.
#pragma once

// Configuration keys of the two codes.
inline constexpr const char* kGrantCodeKey = "RawAccessGrantCode";
inline constexpr const char* kWithdrawCodeKey = "RawAccessWithdrawCode";

// What a code a host passed matches, compared without regard to case, first with the grant
// code: only Grant permits access. NULL matches nothing.
enum class AccessCode { Grant, Withdraw, Other };
AccessCode MatchAccessCode(const char* code);

// The grant code in force (configured, else the default), for the library's own calls of the
// raw NVRAM read.
const char* GrantAccessCode();
