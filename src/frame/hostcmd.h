// Host commands with their output read from a pipe, and the probes built on them. No command's
// output ever passes through a file: two callers in one directory would read each other's,
// and a link planted at the file's name would redirect it.
#pragma once

#include "frame/types.h"

int isVireon();
// Runs the command through the shell and reads at most size bytes of its standard output
// from a pipe.
[[nodiscard]] int ExecCmdStr(const char* command, char* out, u32 size);
int nmcliVersion();
int GetKernelVersion();

// True when the name may be placed in a command line: letters, digits, '.', '-' and '_', and
// not beginning with '-'.
bool IsSafeCommandName(const char* name);
// True when the text may be placed in a command line as a NetworkManager connection identifier:
// not empty, hexadecimal digits and '-' only.
bool IsSafeConnectionId(const char* id);
