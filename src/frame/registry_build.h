// The registry build: part of the roof (see registry_build.cpp).
#pragma once

#include "frame/types.h"

struct ADAPTER;

// Builds the registry from the host (handles from 1); on failure the lists are left empty.
[[nodiscard]] u32 InitInternalData();
// The stages of the build, in order; only the first can fail it.
[[nodiscard]] u32 ReadConfigLinux();
// Frees the lists, the PCI and interface lists and the boot table copy.
u32 FreeInternalData();
// Frees the records of a list from first along next, as FreeAdapterList does, after giving back
// the diagnostic session each still holds: left claimed, no process could open one on the
// adapter until this one exits.
void FreeRegistryList(ADAPTER* first);
