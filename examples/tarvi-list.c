/* tarvi-list: initialises the library, lists the adapters it manages with their link state (and
 * the boot code and boot agent versions of family 2 adapters), and uninitialises. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tarvi.h"

/* Prints one text block per adapter from a chain of library calls that share a single status. main
   counts the adapters, allocates arrays for them and fetches the records, and the first failure
   skips the remaining steps. For each record it then asks for PCI, link and firmware details by
   handle, and a failure there costs only that part of the output. The text helpers turn numeric
   codes into words and have a fallback for codes they don't list. */
static const char *family_text(uint32_t nic_type) {
    switch (nic_type) {
    case NIC_TYPE_UNSUPPORTED: return "unsupported";
    case NIC_TYPE_8311: return "8311";
    case NIC_TYPE_INITIAL: return "undecided";
    case NIC_TYPE_8364: return "8364";
    case NIC_TYPE_83620: return "83620";
    case NIC_TYPE_ISCSI: return "iscsi";
    case NIC_TYPE_FCOE: return "fcoe";
    default: return "?";
    }
}

/* The codes are not contiguous: 4 has no case, so it reads "unknown speed" just as 0 does. */
static const char *speed_text(uint32_t speed) {
    switch (speed) {
    case 1: return "10 Mb/s";
    case 2: return "100 Mb/s";
    case 3: return "1 Gb/s";
    case 5: return "10 Gb/s";
    default: return "unknown speed";
    }
}

static const char *duplex_text(uint32_t duplex) {
    switch (duplex) {
    case 1: return "half duplex";
    case 2: return "full duplex";
    default: return "unknown duplex";
    }
}

/* The link as the adapter record of version 4 reports it (a version from 5 on would also probe
 * the diagnostic session, which can wait while another program holds it). */
static void print_link(uint32_t handle) {
    TV_ADAPTER_INFO info;
    memset(&info, 0, sizeof info);
    /* Set after the memset, which would otherwise clear it, and before the call, which takes the
       version from the record. */
    info.version = 4;
    uint32_t rc = TarviGetPhyNic(handle, &info);
    if (rc != TARVI_OK) {
        printf("    link: not available (%u)\n", rc);
        return;
    }
    if (info.adapter.nic_type == NIC_TYPE_UNSUPPORTED) {
        printf("    link: not reported for this adapter\n");
        return;
    }
    /* Link codes other than 4 and 5 print as unknown. Link 4, speed 3 and duplex 2 give "link up
       1 Gb/s  full duplex". */
    printf("    link %s  %s  %s\n", info.link == 4 ? "up" : info.link == 5 ? "down" : "unknown",
           speed_text(info.speed), duplex_text(info.duplex));
}

int main(void) {
    uint32_t major = 0, minor = 0, build = 0;
    TarviGetVersion(&major, &minor, &build);
    printf("libtarvi %u.%u.%u\n", major, minor, build);

    /* A failure here returns at once, with nothing allocated yet; past this point every path
       reaches the frees and TarviUninitialize. */
    uint32_t rc = TarviInitialize();
    if (rc != TARVI_OK) {
        fprintf(stderr, "TarviInitialize failed: %u\n", rc);
        return 1;
    }
    uint32_t count = 0;
    rc = TarviGetNumPhyNicEx(&count);
    uint32_t *handles = NULL;
    uint32_t visible = 0;
    TV_PHY_NIC_INFO *nics = NULL;
    if (rc == TARVI_OK) rc = TarviGetNumPhyNic(&visible);
    if (rc == TARVI_OK && count > 0) {
        handles = calloc(count, sizeof *handles);
        /* At least one element is requested, because calloc may return NULL for a size of zero and
           the check below would take that for a lack of memory. With count 2 and visible 0, one
           unused record is allocated. */
        nics = calloc(visible ? visible : 1, sizeof *nics);
        if (handles == NULL || nics == NULL) rc = TARVI_MEMALLOC;
    }
    if (rc == TARVI_OK && count > 0) rc = TarviGetAllPhyNicHandles(handles, count);
    if (rc == TARVI_OK && visible > 0) rc = TarviGetAllPhyNic(nics, visible);
    if (rc != TARVI_OK) {
        fprintf(stderr, "listing the adapters failed: %u\n", rc);
    } else {
        printf("%u adapter(s)\n", visible);
        for (uint32_t i = 0; i < visible; i++) {
            const TV_PHY_NIC_INFO *n = &nics[i];
            /* The raw number stays beside the text, so a family shown as "?" can still be
               identified. */
            printf("handle %u  family %s (%u)  driver %s %s  title \"%s\"\n", n->handle,
                   family_text(n->nic_type), n->nic_type, n->product_name, n->driver_version,
                   n->title);
            printf("    mac %s  permanent %s  ip %s/%s  gateway %s  up %u\n", n->current_mac_addr,
                   n->permanent_mac_addr, n->ip_address, n->subnet_mask, n->default_gateway,
                   n->driver_loaded);
            TV_NIC_PCI_INFO pci;
            memset(&pci, 0, sizeof pci);
            pci.version = 2;
            /* On failure the line is left out, and rc is untouched. */
            if (TarviGetNicPciInfo(n->handle, &pci) == TARVI_OK) {
                printf("    pci %02x:%02x.%x  %04x:%04x (%04x:%04x) rev %02x  irq %u  slot %d  %s\n",
                       pci.bus, pci.device, pci.function, pci.vendor_id, pci.device_id,
                       pci.subsys_vendor_id, pci.subsys_id, pci.revision, pci.irq_line, pci.slot,
                       pci.vendor_name);
            }
            print_link(n->handle);
            if (n->nic_type == NIC_TYPE_8311) {
                /* Version 2 brings the boot agent's text beside the boot code's. */
                TV_FW_INFO fw;
                memset(&fw, 0, sizeof fw);
                fw.version = 2;
                /* Kept apart from rc, so that one adapter without firmware information doesn't
                   turn the exit status into a failure. */
                uint32_t fw_rc = TarviGetFirmwareInfo(n->handle, &fw);
                if (fw_rc == TARVI_OK) {
                    /* A text that fills its field has no terminator. */
                    printf("    boot code %.16s  boot agent %.16s\n", fw.bootcode_version,
                           fw.bootagent_version[0] != '\0' ? fw.bootagent_version : "none");
                } else {
                    printf("    firmware information not available: %u\n", fw_rc);
                }
            }
        }
    }
    /* Both pointers are still NULL if the counting failed or found nothing, which free accepts. */
    free(handles);
    free(nics);
    TarviUninitialize();
    return rc == TARVI_OK ? 0 : 1;
}
