// The registry build: part of the roof (see registry_build.cpp).
#pragma once

#include "frame/types.h"

// Builds the registry from the host (handles from 1); on failure the lists are left empty.
[[nodiscard]] u32 InitInternalData();
// The stages of the build, in order; only the first can fail it.
[[nodiscard]] u32 ReadConfigLinux();
// Frees the lists, the PCI and interface lists and the boot table copy.
u32 FreeInternalData();
