// The management processor of the family 2 chips that carry one, reached through the adapter's
// second memory window: word access, the running and halted tests, the hardware mutexes, events
// for the firmware, and halting, starting, resetting and shutting the processor down.
//
// Nothing here keeps state: every answer is read from the hardware. Callers hold the adapter's
// diagnostic session for everything that changes the processor's state.
#pragma once

#include "frame/adapter.h"

// Offsets in the second memory window. Below 0x4000 are registers; the firmware's shared
// memory starts at 0x4000.
constexpr u32 APE_CTRL_REG = 0x0000;
constexpr u32 APE_EVENT_REG = 0x000C;
constexpr u32 APE_OTP_KEY0_REG = 0x00C0;
constexpr u32 APE_OTP_KEY1_REG = 0x00C4;
constexpr u32 APE_SHARED_MEM = 0x4000;
constexpr u32 APE_SHARED_MEM_SIZE = 4096;
constexpr u32 APE_FW_SIG_REG = 0x4000;
constexpr u32 APE_FW_STATUS_REG = 0x400C;
constexpr u32 APE_MSG_OFFSET_REG = 0x401C;
constexpr u32 APE_MSG_LEN_REG = 0x4020;
constexpr u32 APE_EVENT_STATUS_REG = 0x4300;
constexpr u32 APE_EVENT_MSG_LEN_REG = 0x4304;

constexpr u32 APE_CTRL_HALT = 0x2;
constexpr u32 APE_CTRL_RUN = 0x1;
constexpr u32 APE_CTRL_HALT_NEWER = 0x2000;  // set with the halt bit on the newer parts
constexpr u32 APE_SIGNATURE = 0x41504521;    // "APE!"
constexpr u32 APE_EVENT_PENDING = 0x80000000;
constexpr u32 APE_EVENT_SHUTDOWN = 1;
constexpr u32 APE_EVENT_RESET = 2;
constexpr u32 APE_MUTEX_EVENT = 4;  // guards the event mailbox

// The internal-memory word whose bit 7 says that the management firmware is enabled.
constexpr u32 FW_OPTION_WORD = 0xB58;
constexpr u32 FW_OPTION_ENABLED = 0x80;

// Reads the word at offset: a register that reads 0 is read again, up to 10 reads in all;
// shared memory is read once. 0, or 8 when the window read fails; value holds the last word read.
[[nodiscard]] u32 ReadAPE(ADAPTER* adapter, u32 offset, u32* value);
// 0, or 8 when the window write fails.
[[nodiscard]] u32 WriteAPE(ADAPTER* adapter, u32 offset, u32 value);

// Not halted and, except on the 8371, 8365 and 8305 parts, its firmware signed and ready.
// A failed read answers false.
bool IsAPERunning(ADAPTER* adapter);
// Halted by its control register or by its firmware status. A failed read answers false.
bool IsAPEHalted(ADAPTER* adapter);

// Hardware mutex 0-7: requested and polled up to 1000 times 1 ms apart; a request that is not
// granted is withdrawn.
bool OBTAIN_APE_MUTEX(ADAPTER* adapter, u32 mutex);
void RELEASE_APE_MUTEX(ADAPTER* adapter, u32 mutex);
// Every grant register of the newer parts' mutex table, for the 8371, 8365 and 8305 parts.
void RELEASE_ALL_APE_MUTEX_8334(ADAPTER* adapter);

// Posts an event for the firmware, with a message of length bytes (0: none) in its message
// area: up to 10 attempts 250 ms apart. 0, 232 when no attempt posted it, 233 when the message
// does not fit the area (after one attempt).
[[nodiscard]] u32 SendApeEvent(ADAPTER* adapter, u8 code, u8 p1, u8 p2, const u8* message,
                               u32 length);

// 0, or the code of the failing access.
[[nodiscard]] u32 HaltAPE(ADAPTER* adapter);
// Releases the halt and, with the firmware enabled, waits up to 30 s for it to run: 0, 232,
// 1 when the option word cannot be read, or the code of the failing access.
[[nodiscard]] u32 RunAPE(ADAPTER* adapter);
// Port 0 only (other ports answer 0 untouched): a reset event to running firmware, else or when
// it is not taken a halt and a start.
[[nodiscard]] u32 ResetAPE(ADAPTER* adapter);
// Port 0 only: a shutdown event to running firmware and a wait for it to halt, else or when it
// does not halt a halt.
[[nodiscard]] u32 ShutdownAPE(ADAPTER* adapter);
