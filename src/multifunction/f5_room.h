// Room for a new image in a family 5 NVRAM: the estimate of what every listed image needs, and
// the first-fit search from the start of the image area that slides the images in its way down
// to close the gaps, re-pointing each one before the next moves.
#pragma once

#include <span>

#include "frame/adapter.h"
#include "multifunction/f5_nvram.h"

constexpr u32 F5_IMAGE_AREA_M1X = 2024;
constexpr u32 F5_EXT_DIR_CODE = 0xE100030C;
constexpr u32 F5_EXT_DIR_COUNT = 0;
constexpr u32 F5_EXT_DIR_TOTAL = 4;
constexpr u32 F5_NO_ROOM = 0xFFFFFFFF;

// Where images may lie: from 2024 on M1 and M1_5, 3112 on the other chips.
u32 F5ImageAreaStart(const ADAPTER* adapter);

// One image to be placed: its type and the bytes it needs (headroom included).
struct RoomRequest {
    u32 type;
    u64 need;
};

// Whether the images listed now and the requested ones fit the NVRAM (eedump_len): 0, 241, 235
// when the listed extended directory cannot be located, 58 when its checksum fails, or a read
// code. extra is further room counted as occupied (a directory still to be made). Reads only.
[[nodiscard]] u32 F5EnoughRoomFor(ADAPTER* adapter, std::span<const RoomRequest> requests,
                                  u64 extra);
// The same for one image of size bytes (headroom included).
[[nodiscard]] u32 enough_room(ADAPTER* adapter, u32 type, u32 size);

// A place for size bytes (and 4 of headroom) of an image of type (0xE0000000 for a new extended
// directory) into *offset. Extended-directory images of the type count as free. directory is
// the caller's 776-byte working copy of the extended directory: afterwards it holds the
// directory as the NVRAM now lists it, whenever main entry 15 names one. A listing whose
// checksums fail, or whose blocks overlap, leave the image area's bounds or reach past the
// NVRAM size, answers 58 before anything moves. 0, 1, 58, 235, 241 (*offset all ones when the
// estimate fails) or the code of a read or a verified write; moves made before a failure stay,
// each fully re-pointed.
[[nodiscard]] u32 common_nvm_find_room(ADAPTER* adapter, u32 type, u32 size, u8* directory,
                                       u32* offset);
