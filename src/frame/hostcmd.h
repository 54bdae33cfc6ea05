// Host commands with their output read from a pipe, and the probes built on them. No command's
// output ever passes through a file: two callers in one directory would read each other's,
// and a link planted at the file's name would redirect it.
#pragma once

#include "frame/types.h"

int isVireon();
// Runs the command through the shell and reads at most size bytes of its standard output
// from a pipe.
[[nodiscard]] int ExecCmdStr(const char* command, char* out, u32 size);
// Runs a program without a shell (argv ends with nullptr; no argument is ever interpreted) and
// reads at most size bytes of its standard output, with standard error too when join_stderr is
// set. shown is the command's text for the log. 0, or -1 when the program cannot be started or
// its output read: a program that is not there is a failed command.
[[nodiscard]] int ExecProgramStr(const char* const argv[], const char* shown, char* out, u32 size,
                                 bool join_stderr);
int nmcliVersion();
int GetKernelVersion();

// True when the name may be placed in a command line: letters, digits, '.', '-' and '_', and
// not beginning with '-'.
bool IsSafeCommandName(const char* name);
// IsSafeCommandName for a name that also becomes a path or a program's argument: "." and ".."
// refused, and with allow_colon ':' admitted (inert without a shell, part of iSCSI names).
bool IsSafeName(const char* name, bool allow_colon);
// True when the text may be placed in a command line as a NetworkManager connection identifier:
// not empty, hexadecimal digits and '-' only.
bool IsSafeConnectionId(const char* id);
