// The diagnostics engine of family 2 adapters on the legacy driver: the library runs each test
// itself through register, internal-memory and PHY access and the driver's private requests.
// Every function takes the caller's private copy of the adapter record and answers a status
// (0 passed) unless it says otherwise; failing steps are logged at the diagnostic level.
//
// The register, MII, internal-memory, CPU, LED and ASF tests want the driver suspended (diag
// mode) and answer 64 otherwise; the external-memory, interrupt, loopback and NVRAM tests do
// not ask.
#pragma once

#include <span>

#include "frame/adapter.h"

// ---- Control ------------------------------------------------------------------------------

// 1 when the driver's information file says it is suspended, else 0.
int InDiagMode(ADAPTER* adapter);

// Halting the two internal CPUs: 0 halted (or its clock is off), 28 a register access failed,
// 70 or 71 when the CPU did not halt within 100 tries 1 ms apart.
[[nodiscard]] u32 HaltCPURx(ADAPTER* adapter);
[[nodiscard]] u32 HaltCPUTx(ADAPTER* adapter);
// Resets and halts the receive CPU: 0, or 70 when it did not halt. Accesses are not checked.
[[nodiscard]] u32 ResetCPURx(ADAPTER* adapter);
// Halts the transmit CPU (but on 8327-class chips, which have none) and the receive CPU, after
// waiting briefly for autonegotiation on 8362 fibre parts; 0 or the failing halt's code.
[[nodiscard]] u32 StopCPU(ADAPTER* adapter);

// ---- Tests of the first half ----------------------------------------------------------------

[[nodiscard]] u32 K3diagTestRegisters(ADAPTER* adapter);
[[nodiscard]] u32 K3diagTestMii(ADAPTER* adapter);
// The six patterns over the words of [base, base + length) of internal memory.
[[nodiscard]] u32 MemoryTest(ADAPTER* adapter, u32 base, u32 length);
[[nodiscard]] u32 K3diagTestIntMemory(ADAPTER* adapter);
// size bytes of external memory from 0x20000 (0: 0x800000), in 4096-byte blocks; 5 when the
// range would run past the 32-bit address space.
[[nodiscard]] u32 K3diagTestExtMemory(ADAPTER* adapter, u32 size);
[[nodiscard]] u32 K3diagTestInterrupt(ADAPTER* adapter);

// ---- Tests of the second half ---------------------------------------------------------------

// type 0 MAC, 1 PHY, 3 external loopback.
[[nodiscard]] u32 K3diagTestLoopBack(ADAPTER* adapter, u32 type);
// Sends one test frame from mac on the adapter's interface and waits for it: 1 when it came
// back, else 0. Every socket it opens is closed again.
int LoopbackTest(ADAPTER* adapter, const u8 mac[6]);
[[nodiscard]] u32 K3diagTestCPU(ADAPTER* adapter);
// The CPU test with the given image in place of the chip's (69 for an image whose magic is not
// right or whose loaded sections do not lie inside it in whole words).
[[nodiscard]] u32 TestCpuImage(ADAPTER* adapter, std::span<const u32> image);
// Writes the words to consecutive addresses of register space (WriteCpuMemBlk) or internal
// memory (WriteCpuMemBlk8327) from start: 1 all written, 0 at the first failure.
int WriteCpuMemBlk(ADAPTER* adapter, std::span<const u32> words, u32 start);
int WriteCpuMemBlk8327(ADAPTER* adapter, std::span<const u32> words, u32 start);
// Blinks the LEDs for seconds (at most 120) and restores them.
[[nodiscard]] u32 K3diagTestLEDs(ADAPTER* adapter, u32 seconds);
// The standard CRC-32 of the bytes.
u32 EepromCrc32(std::span<const u8> bytes);
[[nodiscard]] u32 K3diagTestEEPROM(ADAPTER* adapter);

// ---- ASF ------------------------------------------------------------------------------------

// Raises one ASF event and checks that it sets its bit: 0, 85, 98 or 99.
[[nodiscard]] u32 AsfTestLoc(ADAPTER* adapter, u32 event, u32 bit);
[[nodiscard]] u32 K3DiagTestASF(ADAPTER* adapter);

// ---- Ethtool path ---------------------------------------------------------------------------

// The test kinds of the ethtool path.
enum EthtoolTestType : u32 {
    ETHTOOL_TEST_REGISTERS = 1,
    ETHTOOL_TEST_MII = 2,
    ETHTOOL_TEST_NVRAM = 3,
    ETHTOOL_TEST_MEMORY = 4,
    ETHTOOL_TEST_INTERRUPT = 5,
    ETHTOOL_TEST_MAC_LOOPBACK = 6,
    ETHTOOL_TEST_PHY_LOOPBACK = 7,
    ETHTOOL_TEST_LEDS = 10,
};

// Runs a test kind by the driver's own means; argument is the LED blink time in seconds. 1 when
// the test ran and *result holds its outcome (0 passed), 0 when there is no outcome. *result is
// 1 until a test passes.
int PerformEthtoolTest(ADAPTER* adapter, u32 kind, u32 argument, u64* result);
// 1 when the PHY's control register reads with its reset bit clear, else 0.
int EthtoolTestThinMIIReg(ADAPTER* adapter);
// Asks the driver to blink the adapter's LED for seconds (0: 2) over the socket; 1 or 0.
int PerformEthLEDTest(ADAPTER* adapter, u32 seconds, int socket);
