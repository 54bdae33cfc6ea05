// The configuration table loaded from ".tarvi.conf" in HOME or "/etc/tarvi.conf".
#pragma once

void InitializeParams();
void UnInitializeParams();
