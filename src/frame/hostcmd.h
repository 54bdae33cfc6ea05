// Host commands with captured output, and the probes built on them.
#pragma once

#include <cstdio>

#include "frame/types.h"

int isVireon();
// Runs the command through the shell and captures at most size bytes of its standard output.
[[nodiscard]] int ExecCmdStr(const char* command, char* out, u32 size);
int nmcliVersion();
int GetKernelVersion();

// Creates a capture file for a command's standard output: a stale entry of that name is
// removed, the file is created exclusively, without following links, mode 0600. Answers the
// descriptor or -1.
[[nodiscard]] int CreateCaptureFile(const char* name);

// Runs the command through the shell with its standard output in the named capture file (made
// by CreateCaptureFile) and opens that file for reading; nullptr when it cannot be created or
// opened. The caller closes the stream and removes the file where its command's file goes.
[[nodiscard]] FILE* CaptureToFile(const char* command, const char* name);

// True when the name may be placed in a command line: letters, digits, '.', '-' and '_', and
// not beginning with '-'.
bool IsSafeCommandName(const char* name);
// True when the text may be placed in a command line as a NetworkManager connection identifier:
// not empty, hexadecimal digits and '-' only.
bool IsSafeConnectionId(const char* id);
