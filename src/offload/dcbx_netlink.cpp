// DCBX over DCB netlink: the CEE translation, the read of the whole state and the commit.
#include "offload/dcbx_netlink.h"

#include <linux/dcbnl.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "offload/dcbx_record.h"
#include "platform/platform.h"

namespace {

// The interface name every request of a sequence carries.
constexpr size_t kIfnameSize = 520;

// The peer's entries come here from struct dcb_app and the local ones from three nested
// attributes, so store() can write both tables to the record in the same way.
struct AppEntry {
    u8 selector;
    u8 priority;
    u16 protocol;
};

// The application entries of one reply, in arrival order; the record holds sixteen.
struct AppTable {
    AppEntry entries[dcbx::APP_ENTRIES] = {};
    // Stays at or below dcbx::APP_ENTRIES because add() drops the surplus. That bounds store():
    // sixteen entries of twelve words from word 159 end at 350, and from word 370 at 561, just
    // before the next named words.
    size_t count = 0;
    // Set by the first dropped entry, so a table logs its overflow once however many entries
    // follow.
    bool overflow_logged = false;
    void add(const AppEntry& entry, const char* fn) {
        if (count < dcbx::APP_ENTRIES) {
            entries[count++] = entry;
        } else if (!overflow_logged) {
            overflow_logged = true;
            LogMsg(TARVI_LOG_DEBUG, "%s: more than %zu application entries, the rest ignored\r\n",
                   fn, dcbx::APP_ENTRIES);
        }
    }
    // Writes the first four words of each filled slot. Entry 1 of the local table goes to words
    // 382 to 385 (370 + 12 * 1). The other eight words of a slot and the slots past count keep
    // what the record held, so a shorter table does not clear older entries.
    void store(DcbxWords& words, size_t first) const {
        for (size_t i = 0; i < count; ++i) {
            const size_t w = first + dcbx::APP_STRIDE * i;
            words.set(w, 1);
            words.set(w + 1, ConvertPriorityToBitmap(entries[i].priority));
            words.set(w + 2, entries[i].selector);
            words.set(w + 3, entries[i].protocol);
        }
    }
};

// Peer priority groups: struct cee_pg, 20 bytes.
void PeerPg(const NlAttr& attr, DcbxWords& words) {
    const ByteReader& p = attr.payload;
    // A payload too short for the struct leaves the peer's words as they were and is not an error:
    // the translation goes on with the next attribute.
    if (!p.Fits(0, sizeof(cee_pg))) return;
    cee_pg pg;
    std::memcpy(&pg, p.data(), sizeof pg);
    words.set(dcbx::PEER_TCS_PG, pg.tcs_supported);
    words.set(dcbx::PEER_ETS_WILLING, pg.willing);
    // One index serves two meanings: pg_bw is by priority group (words 126 to 133), prio_pg by
    // priority (words 134 to 141).
    for (size_t i = 0; i < 8; ++i) {
        words.set(dcbx::PEER_CFG_BW + i, pg.pg_bw[i]);
        words.set(dcbx::PEER_CFG_PG + i, pg.prio_pg[i]);
    }
}

// Peer PFC: struct cee_pfc, 4 bytes.
void PeerPfc(const NlAttr& attr, DcbxWords& words) {
    const ByteReader& p = attr.payload;
    if (!p.Fits(0, sizeof(cee_pfc))) return;
    cee_pfc pfc;
    std::memcpy(&pfc, p.data(), sizeof pfc);
    words.set(dcbx::PEER_TCS_PFC, pfc.tcs_supported);
    words.set(dcbx::PEER_PFC_WILLING, pfc.willing);
    // Bit n stands for priority n, the same form that LocalPfc builds from single attributes for
    // the local side.
    words.set(dcbx::PEER_PFC_BITMAP, pfc.pfc_en);
}

// The peer's application table: its information and its entries (struct dcb_app).
bool PeerApps(const NlAttr& table, AppTable& peer, bool& willing, const char* fn) {
    NlAttrWalk walk(table.payload);
    NlAttr a;
    while (walk.Next(&a)) {
        if (a.type == DCB_ATTR_CEE_PEER_APP_INFO) {
            u8 w = 0;
            // The flag is raised but not lowered here, so an unreadable or zero information
            // attribute leaves it as the caller passed it.
            if (NlU8(&a, &w) && w != 0) willing = true;
        } else if (a.type == DCB_ATTR_CEE_PEER_APP) {
            // A short entry is skipped alone, and the entries after it are still taken.
            if (!a.payload.Fits(0, sizeof(dcb_app))) continue;
            dcb_app app;
            std::memcpy(&app, a.payload.data(), sizeof app);
            peer.add({app.selector, app.priority, app.protocol}, fn);
        } else {
            // An unknown type rejects the whole table. Entries added so far do not reach the
            // record, since the caller returns -5 before it calls store().
            return false;
        }
    }
    return true;
}

// Local transmit priority groups: the groups' bandwidths and each class's group.
void TxPg(const NlAttr& attr, DcbxWords& words) {
    const NlNest pg(attr.payload, 20);
    for (int g = 0; g < 8; ++g) {
        u8 bw = 0;
        // A group without a bandwidth attribute keeps the record's earlier word, unlike LocalPfc,
        // where an absent attribute counts as off.
        if (NlU8(pg.get(DCB_PG_ATTR_BW_ID_0 + g), &bw)) words.set(dcbx::LOCAL_BW + g, bw);
    }
    for (int c = 0; c < 8; ++c) {
        const NlAttr* tc = pg.get(DCB_PG_ATTR_TC_0 + c);
        // The group number sits one nest deeper, inside the class's own attribute, so a class that
        // the reply lacks has to be passed over before its payload is opened.
        if (tc == nullptr) continue;
        const NlNest param(tc->payload, 5);
        u8 pgid = 0;
        if (NlU8(param.get(DCB_TC_ATTR_PARAM_PGID), &pgid)) words.set(dcbx::LOCAL_PG + c, pgid);
    }
}

// Gathers eight on/off attributes into one bitmap: priorities 3 and 4 on give 8 | 16 = 24. The
// word is written even when no attribute was found, so an earlier bitmap does not survive.
void LocalPfc(const NlAttr& attr, DcbxWords& words) {
    const NlNest pfc(attr.payload, 9);
    u32 bitmap = 0;
    for (int p = 0; p < 8; ++p) {
        u8 on = 0;
        if (NlU8(pfc.get(DCB_PFC_UP_ATTR_0 + p), &on) && on != 0) bitmap |= 1u << p;
    }
    words.set(dcbx::LOCAL_PFC_BITMAP, bitmap);
}

// The local application table: DCB_ATTR_APP nests only; an entry lacking one of its three
// attributes is not taken.
bool LocalApps(const NlAttr& table, AppTable& local, const char* fn) {
    NlAttrWalk walk(table.payload);
    NlAttr a;
    while (walk.Next(&a)) {
        if (a.type != DCB_ATTR_APP) return false;
        const NlNest app(a.payload, DCB_APP_ATTR_PRIORITY);
        // Cleared for each nest, so an entry cannot inherit a selector or priority from the one
        // before it.
        AppEntry entry{};
        if (NlU8(app.get(DCB_APP_ATTR_IDTYPE), &entry.selector) &&
            NlU8(app.get(DCB_APP_ATTR_PRIORITY), &entry.priority) &&
            NlU16(app.get(DCB_APP_ATTR_ID), &entry.protocol)) {
            local.add(entry, fn);
        }
    }
    return true;
}

// Splits the three feature bytes into single record words and sums them up in OPER_STATE.
// Application priorities have an error word but no enabled word here; that they are enabled shows
// only in bit 3 of the state.
void Features(const NlAttr& attr, DcbxWords& words) {
    const NlNest feat(attr.payload, DCB_FEATCFG_ATTR_APP);
    u8 pg = 0, pfc = 0, app = 0;
    // A feature that the reply lacks counts as zero, neither enabled nor in error, so its words
    // are cleared instead of left over.
    if (!NlU8(feat.get(DCB_FEATCFG_ATTR_PG), &pg)) pg = 0;
    if (!NlU8(feat.get(DCB_FEATCFG_ATTR_PFC), &pfc)) pfc = 0;
    if (!NlU8(feat.get(DCB_FEATCFG_ATTR_APP), &app)) app = 0;
    // The masked bit is stored as it is, not reduced to 1: an enabled feature reads 2
    // (DCB_FEATCFG_ENABLE), while the error words below read 1.
    words.set(dcbx::LOCAL_ETS_ENABLED, pg & DCB_FEATCFG_ENABLE);
    words.set(dcbx::LOCAL_PFC_ENABLED, pfc & DCB_FEATCFG_ENABLE);
    words.set(dcbx::PFC_ERROR, pfc & DCB_FEATCFG_ERROR);
    words.set(dcbx::APP_ERROR, app & DCB_FEATCFG_ERROR);
    // Bit 0 always; bits 1-3 for PFC, priority groups and application priorities that are
    // enabled without error.
    constexpr u8 kState = DCB_FEATCFG_ERROR | DCB_FEATCFG_ENABLE;
    u32 state = 1;
    // Comparing both bits at once leaves out a feature that is enabled but in error. With pfc and
    // pg at 2 and app at 3, the state is 1 | 2 | 4 = 7. A version 1 record ends before this word,
    // and set() then drops it.
    if ((pfc & kState) == DCB_FEATCFG_ENABLE) state |= 2;
    if ((pg & kState) == DCB_FEATCFG_ENABLE) state |= 4;
    if ((app & kState) == DCB_FEATCFG_ENABLE) state |= 8;
    words.set(dcbx::OPER_STATE, state);
}

// Also the filter for known types: translate_cee_cfg_info gives up with -5 on a null result, so a
// new attribute needs a text here before its case in the switch can be reached.
const char* CeeText(u16 type) {
    switch (type) {
        case DCB_ATTR_CEE_PEER_PG: return "peer PG";
        case DCB_ATTR_CEE_PEER_PFC: return "peer PFC";
        case DCB_ATTR_CEE_PEER_APP_TABLE: return "peer APP table";
        case DCB_ATTR_CEE_TX_PG: return "TX PG";
        case DCB_ATTR_CEE_RX_PG: return "RX PG";
        case DCB_ATTR_CEE_PFC: return "PFC";
        case DCB_ATTR_CEE_APP_TABLE: return "APP table";
        case DCB_ATTR_CEE_FEAT: return "FEAT";
        default: return nullptr;
    }
}

// The interface name of the adapter in the buffer of a sequence; false when it does not fit.
bool CopyIfname(const ADAPTER* adapter, char (&ifname)[kIfnameSize]) {
    std::memset(ifname, 0, sizeof ifname);
    // Bounded by the field, so a name that fills service_name without a terminator is still
    // measured within it.
    const size_t length = strnlen(adapter->service_name, sizeof adapter->service_name);
    // The length must stay below the buffer size to leave a zero behind the name: 519 characters
    // fit, 520 do not.
    if (length >= sizeof ifname) return false;
    std::memcpy(ifname, adapter->service_name, length);
    return true;
}

// The callers apply this to the DCB state step alone and turn a match into -95. Codes from later
// steps are returned unchanged.
bool StateUnsupported(int rc) { return rc == -EINVAL || rc == EOPNOTSUPP || rc == -EOPNOTSUPP; }

// The socket of a sequence, closed on every path that opened it.
class NlSocket {
public:
    // A failed open does not throw; it leaves handle_ null, which OpenSequence tests right after
    // construction.
    explicit NlSocket(const NL_API* api) : api_(api), handle_(vdcb_init_nl_socket(api)) {}
    ~NlSocket() { vdcb_terminate_nl_socket(handle_, api_); }
    // A copy would close the same handle a second time. OpenSequence builds the object in place
    // with emplace, so no copy is needed.
    NlSocket(const NlSocket&) = delete;
    NlSocket& operator=(const NlSocket&) = delete;
    nl_handle* get() const { return handle_; }

private:
    const NL_API* api_;
    nl_handle* handle_;
};

// The interface name and the socket of a sequence: 0, or -1 when the kernel does not know the
// interface or no socket opens (logged with the sequence's name and its separator).
int OpenSequence(const char* fn, const char* separator, const ADAPTER* adapter,
                 char (&ifname)[kIfnameSize], std::optional<NlSocket>& socket, const NL_API* api) {
    // A name that does not fit stops here before the kernel is asked, and is logged with the same
    // text as an unknown interface.
    if (!CopyIfname(adapter, ifname) || plat::if_nametoindex(ifname) == 0) {
        LogMsg(TARVI_LOG_DEBUG, "%s%sif_nametoindex() failed\r\n", fn, separator);
        return -1;
    }
    // The socket lives in the caller's optional, so it stays open for the whole sequence and
    // closes at whichever return the caller takes.
    socket.emplace(api);
    if (socket->get() == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "%s%svdcb_init_nl_socket() failed\r\n", fn, separator);
        return -1;
    }
    return 0;
}

}  // namespace

// The name and the CEE nest are checked before the record is touched. The DCBX mode is looked up
// only after the nest was translated, so a reply without it returns -5 with the CEE words already
// written.
int translate_cee_cfg_info(const unsigned char* reply, TV_DCBX_PARAMS* record) {
    const char* fn = "translate_cee_cfg_info";
    const ByteReader top = DcbReplyAttrs(reply);
    NlAttr name;
    if (!FindNlAttr(top, DCB_ATTR_IFNAME, &name) || name.payload.size() == 0) {
        LogMsg(TARVI_LOG_DEBUG, "%s: vdcb_nlmsg_find_attr, DCB_ATTR_IFNAME attribute not found.\r\n",
               fn);
        return -5;
    }
    NlAttr cee;
    if (!FindNlAttr(top, DCB_ATTR_CEE, &cee)) {
        LogMsg(TARVI_LOG_DEBUG, "%s: DCB_ATTR_CEE attribute not found.\r\n", fn);
        return -5;
    }
    // The tables outlive the loop: if a table attribute came twice, its entries would be appended
    // to the earlier ones and the whole table stored again.
    AppTable local;
    AppTable peer;
    bool peer_willing = false;
    const auto* text = reinterpret_cast<const char*>(name.payload.data());
    // The precision keeps the output within the payload even when the name in it has no
    // terminating zero.
    LogMsg(TARVI_LOG_INFO, "CEE cfg info: %.*s\r\n",
           static_cast<int>(strnlen(text, name.payload.size())), text);

    DcbxWords words(record);
    NlAttrWalk walk(cee.payload);
    NlAttr a;
    while (walk.Next(&a)) {
        const char* what = CeeText(a.type);
        if (what == nullptr) return -5;
        LogMsg(TARVI_LOG_INFO, "%s: CEE cfg info: got %s %lu\r\n", fn, what,
               static_cast<unsigned long>(a.payload.size()));
        switch (a.type) {
            case DCB_ATTR_CEE_PEER_PG: PeerPg(a, words); break;
            case DCB_ATTR_CEE_PEER_PFC: PeerPfc(a, words); break;
            case DCB_ATTR_CEE_PEER_APP_TABLE:
                if (!PeerApps(a, peer, peer_willing, fn)) return -5;
                // Willing is stored as 4, not 1, and the word is written only when the reply has a
                // peer application table.
                words.set(dcbx::PEER_APP_WILLING, peer_willing ? 4 : 0);
                peer.store(words, dcbx::PEER_APP);
                break;
            case DCB_ATTR_CEE_TX_PG: TxPg(a, words); break;
            case DCB_ATTR_CEE_PFC: LocalPfc(a, words); break;
            case DCB_ATTR_CEE_APP_TABLE:
                if (!LocalApps(a, local, fn)) return -5;
                local.store(words, dcbx::LOCAL_APP);
                break;
            case DCB_ATTR_CEE_FEAT: Features(a, words); break;
            default: break;  // the receive groups are not used
        }
    }
    NlAttr mode;
    u8 dcbx_mode = 0;
    if (!FindNlAttr(top, DCB_ATTR_DCBX, &mode) || !NlU8(&mode, &dcbx_mode)) {
        LogMsg(TARVI_LOG_DEBUG, "%s: vdcb_nlmsg_find_attr, DCB_ATTR_DCBX attribute not found.\n", fn);
        return -5;
    }
    // 2 stands when neither the host nor the static bit is set. The host bit is tested first and
    // wins: 0x11 gives 0, 0x10 gives 1, and 0x06 gives 2.
    u32 admin_mode = 2;
    if (dcbx_mode & DCB_CAP_DCBX_HOST) {
        admin_mode = 0;
    } else if (dcbx_mode & DCB_CAP_DCBX_STATIC) {
        admin_mode = 1;
    }
    words.set(dcbx::DCBX_MODE, admin_mode);
    // This translation takes no recommendation from the reply, so the valid word and words 142 to
    // 157 are zeroed, lest older values look current.
    words.set(dcbx::PEER_ETS_RECO_VALID, 0);
    for (size_t w = dcbx::PEER_RECO_BW; w < dcbx::PEER_PFC_BITMAP; ++w) words.set(w, 0);
    // The six counter words are filled with ones because this path has no values for them. In a
    // version 1 record they lie past the end and set() ignores them.
    for (size_t w = dcbx::DRIVER_COUNTERS; w < dcbx::OPER_STATE; ++w) words.set(w, 0xFFFFFFFFu);
    return 0;
}

int GetGetCeeInfo(nl_handle* handle, const char* ifname, TV_DCBX_PARAMS* record,
                  const NL_API* api) {
    DcbReply reply;
    const int rc = vdcb_simple_get(handle, ifname, DCB_CMD_CEE_GET, &reply, api);
    if (rc != 0) {
        LogMsg(TARVI_LOG_DEBUG, "%s: vdcb_simple_get() failed: %d\r\n", "GetGetCeeInfo", rc);
        return rc;
    }
    // The record is touched only from here on, so a failed request leaves it as it was.
    return translate_cee_cfg_info(reply.get(), record);
}

int GetDCBXFromDCBNL(const ADAPTER* adapter, TV_DCBX_PARAMS* record, const NL_API* api) {
    const char* fn = "GetDCBXFromDCBNL";
    if (api == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "%s: pNLApi is NULL\r\n", fn);
        return 5;
    }
    char ifname[kIfnameSize];
    std::optional<NlSocket> socket;
    if (OpenSequence(fn, ": ", adapter, ifname, socket, api) != 0) return -1;
    nl_handle* const handle = socket->get();
    u8 state = 0;
    int rc = GetDcbState(handle, ifname, &state, api);
    if (rc != 0) {
        LogMsg(TARVI_LOG_DEBUG, "%s: GetDcbState() failed with error: %d\r\n", fn, rc);
        return StateUnsupported(rc) ? -95 : rc;
    }
    LogMsg(TARVI_LOG_INFO, "%s: DCB State for %s: %s\r\n", fn, ifname, state != 0 ? "on" : "off");
    // The constructor reads the version from word 0 to learn the record's size, so the caller must
    // have set the version beforehand.
    DcbxWords words(record);
    // Stored before the CEE read, so it stays in the record even when a later step fails.
    words.set(dcbx::DCB_ENABLE, state);
    rc = GetGetCeeInfo(handle, ifname, record, api);
    if (rc != 0) {
        LogMsg(TARVI_LOG_DEBUG, "%s: GetGetCeeInfo() failed with error: %d\r\n", fn, rc);
        return rc;
    }
    // Zeroed first, so both words read 0 when DCB is off and also when GetNumTCS fails.
    words.set(dcbx::LOCAL_TCS_PG, 0);
    words.set(dcbx::LOCAL_TCS_PFC, 0);
    if (state != 0) {
        u8 count = 0;
        rc = GetNumTCS(handle, ifname, &count, api);
        if (rc != 0) {
            LogMsg(TARVI_LOG_DEBUG, "%s: GetNumTCS() failed with error: %d\r\n", fn, rc);
            return rc;
        }
        words.set(dcbx::LOCAL_TCS_PG, count);
        words.set(dcbx::LOCAL_TCS_PFC, count);
    }
    return 0;
}

int SetDCBNLCfgParams(const ADAPTER* adapter, TV_DCBX_PARAMS* record, const NL_API* api) {
    const char* fn = "SetDCBNLCfgParams";
    if (api == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "%s: pNLApi is NULL\r\n", fn);
        return 5;
    }
    const DcbxWords words(record);
    // Tested before a socket is opened. A record of an unknown version has only word 0, so this
    // word reads as 0 and the call ends here too.
    if (words.get(dcbx::OVERWRITE_SETTINGS) == 0) {
        LogMsg(TARVI_LOG_INFO, "%s: overwrite_settings is 0(NO)\r\n", fn);
        return TARVI_REBOOT_REQUIRED;
    }
    char ifname[kIfnameSize];
    std::optional<NlSocket> socket;
    if (OpenSequence(fn, ":", adapter, ifname, socket, api) != 0) return -1;
    nl_handle* const handle = socket->get();
    // Only the low byte of the word is sent and tested below.
    const u8 state = static_cast<u8>(words.get(dcbx::DCB_ENABLE));
    int rc = SetDcbState(handle, ifname, state, api);
    if (rc != 0) {
        LogMsg(TARVI_LOG_DEBUG, "%s:SetDcbState() Failed with error: %d\r\n", fn, rc);
        return StateUnsupported(rc) ? -95 : rc;
    }
    // Switching DCB off is a complete commit: it returns 0 without a read-back, so the record
    // keeps the caller's values.
    if (state == 0) {
        LogMsg(TARVI_LOG_INFO, "%s:DCB State is disabled, cannot set any params\r\n", fn);
        return 0;
    }
    u8 flags = 0;
    rc = GetDCBXCapabilitiesFlags(handle, ifname, &flags, api);
    if (rc != 0) {
        LogMsg(TARVI_LOG_DEBUG, "%s:GetDCBXCapabilitiesFlags() Failed with error: %d\r\n", fn, rc);
        return rc;
    }
    // This mode has neither the host nor the static bit; an interface that keeps it reads back as
    // 2 in DCBX_MODE.
    rc = SetDCBXCapabilitiesFlags(handle, ifname, DCB_CAP_DCBX_LLD_MANAGED | DCB_CAP_DCBX_VER_CEE,
                                  api);
    if (rc != 0) {
        LogMsg(TARVI_LOG_DEBUG, "%s:SetDCBXCapabilitiesFlags() Failed with error: %d\r\n", fn, rc);
        return rc;
    }
    if (rc = SetPFCConfiguration(handle, ifname, record, api); rc != 0) {
        LogMsg(TARVI_LOG_DEBUG, "%s:SetPFCConfiguration() Failed with error: %d\r\n", fn, rc);
        return rc;
    }
    if (rc = SetBandwidthAndPriorityGroup(handle, ifname, record, api); rc != 0) {
        LogMsg(TARVI_LOG_DEBUG, "%s:SetBandwidthAndPriorityGroup() Failed with error: %d\r\n", fn,
               rc);
        return rc;
    }
    if (rc = SetFeatureFlags(handle, ifname, record, api); rc != 0) {
        LogMsg(TARVI_LOG_DEBUG, "%s:SetFeatureFlags() Failed with error: %d\r\n", fn, rc);
        return rc;
    }
    if (rc = SetAPPPriority(handle, ifname, record, api); rc != 0) {
        LogMsg(TARVI_LOG_DEBUG, "%s:SetAPPPriority() Failed with error: %d\r\n", fn, rc);
        return rc;
    }
    LogMsg(TARVI_LOG_INFO, "Set new configuration:\n");
    // Comes after the four setters, so a setter added later belongs above it.
    if (rc = SetDcbAll(handle, ifname, api); rc != 0) {
        LogMsg(TARVI_LOG_INFO, "%s:SetDcbAll() failed returned: %d\n", fn, rc);
        return rc;
    }
    (void)plat::sleep(1);
    // The read-back overwrites the caller's word 2 along with the operational and peer words. The
    // traffic class counts in words 118 and 119 are not refreshed here, unlike in
    // GetDCBXFromDCBNL.
    if (rc = GetGetCeeInfo(handle, ifname, record, api); rc != 0) {
        LogMsg(TARVI_LOG_DEBUG, "%s: failed, error: %d\r\n", fn, rc);
        return rc;
    }
    return 0;
}
