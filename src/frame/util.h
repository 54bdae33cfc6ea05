// Hexadecimal text, small file helpers and the distribution probes.
#pragma once

#include "frame/types.h"

int HexCharToNum(char c);
void HexStrToNum(const char* text, u8* out);
int read_key_value(const char* path, const char* key, char* out, u32 size, char separator);
int IsPathFileExists(const char* dir, const char* name);
int readLine(const char* dir, const char* name, char* buffer, int size);
u32 getDistroType();
void getOSVersion(u32 distro, u32* major, u32* minor);
