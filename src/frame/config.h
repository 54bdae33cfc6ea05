// The configuration table loaded from ".tarvi.conf" in HOME or "/etc/tarvi.conf".
#pragma once

void InitializeParams();
void UnInitializeParams();

// The value of the first entry whose key is name exactly, or nullptr: for the library's own
// settings, which it reads while an exported call holds the registry (the table lives as long).
const char* FindTarviParam(const char* name);
