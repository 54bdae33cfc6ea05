// Adapter information from outside the driver and the PCI list: slot numbers from the system
// firmware's PCI IRQ routing table, and how the adapter's interrupts are delivered.
#pragma once

#include "frame/adapter.h"
#include "frame/types.h"

// How an adapter's interrupts are delivered.
struct MSI_INFO {
    u32 enabled;            // 1 when MSI or MSI-X is enabled
    u8 kind;                // 1 MSI, 2 MSI-X when enabled; otherwise the interrupt pin
    u8 irq_line;            // interrupt line (configuration byte 0x3C)
    u32 enabled_vectors;    // MSI: from multiple-message enable; MSI-X: kernel interrupt lines
    u32 available_vectors;  // MSI: from multiple-message capable; MSI-X: table size + 1
};

constexpr u8 MSI_KIND_MSI = 1;
constexpr u8 MSI_KIND_MSIX = 2;

// Sets slot of every phy_list record from the PCI IRQ routing table in the BIOS area
// (0xF0000-0xFFFFF): the slot number of the last entry at the record's bus and device, -1
// for none or a built-in device. Answers 1 when a valid table was found and applied, else 0;
// without a table the records keep their slots.
int GetSlotNumber();

// Reads "/proc/interrupts" whole into a new NUL-terminated buffer that the caller frees with
// FreeBuffer. 1, or 0 on failure (then there is nothing to free).
[[nodiscard]] int readProcInterruptsFile(char** buffer_out);

// The lines of the kernel's interrupt list (text) for an interface's MSI-X vectors: those of
// the MSI-X type with a name that is the interface's, or has it as a '-'-separated part.
u32 CountMsixLines(const char* text, const char* service_name);

// Fills record_out from the adapter's PCI configuration-space copy (MSI and MSI-X capabilities,
// interrupt pin and line) and, for MSI-X, the kernel's interrupt list. 0;
// TARVI_REG_READ_FAILED when the adapter has no PCI device record or the interrupt list of an
// MSI-X adapter cannot be read.
[[nodiscard]] u32 GetMsiInfo(const ADAPTER* adapter, MSI_INFO* record_out);
