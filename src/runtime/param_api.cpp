// The parameter descriptors and tables, and the parameter API: the key list, one parameter's
// value, description and choices, and setting one parameter.
#include "runtime/param_api.h"

#include <linux/ethtool.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "access/device_ids.h"
#include "access/interface.h"
#include "frame/frames.h"
#include "frame/locks.h"
#include "runtime/ethtool_params.h"
#include "runtime/lookup.h"
#include "tarvi.h"

namespace {

// Describes an adapter's adjustable parameters in static tables and serves them to callers as
// lists of NUL-terminated texts. An exported call copies the adapter record by its handle,
// FindParamList picks the descriptor list from the chip revision, and FindParamInfo finds the key
// in it. GetNicParamInfo turns a descriptor into text, with enum choices from a table or from the
// driver's reported modes. Pieces builds these texts, so a null buffer asks for the needed size
// and a short one gives TARVI_BUFSHORT with that size. Current values go through GetCurrentVal and
// SetCurrentVal.
constexpr const char* kInvalid = "Invalid";

// The kInvalid row ends the table. TableChoices recognises it by its name, not by the 100, and
// without it the scan would run off the array. Row order is the order in which callers see the
// choices.
constexpr EnumMapping EnumMapping_FlowControl_default[] = {
    {0, "Autoneg Tx/Rx Enable"}, {1, "Autoneg Tx Enable"},   {2, "Autoneg Rx Enable"},
    {3, "Autoneg Tx/Rx Disable"}, {4, "Forced Tx/Rx Enable"}, {5, "Forced Tx Enable"},
    {6, "Forced Rx Enable"},     {7, "Forced Tx/Rx Disable"}, {100, kInvalid},
};
// Keeps the numbers of the full table, so 4 means Forced Tx/Rx Enable whether or not the adapter
// can autonegotiate.
constexpr EnumMapping EnumMapping_FlowControl_No_Autoneg_default[] = {
    {4, "Forced Tx/Rx Enable"}, {5, "Forced Tx Enable"},     {6, "Forced Rx Enable"},
    {7, "Forced Tx/Rx Disable"}, {100, kInvalid},
};
constexpr EnumMapping EnumMapping_InterruptModeration_default[] = {
    {0, "Disabled"}, {1, "Enabled"}, {100, kInvalid}};
constexpr EnumMapping EnumMapping_WakeUpCap_default[] = {
    {0, "None"}, {1, "Magic Packet"}, {100, kInvalid}};
constexpr EnumMapping EnumMapping_ChecksumOffload_default[] = {
    {0, "TxRxChecksumDisabled"}, {1, "TxChecksumEnabled"}, {2, "RxChecksumEnabled"},
    {3, "TxRxChecksumEnabled"},  {100, kInvalid},
};
constexpr EnumMapping EnumMapping_TcpSegOffload_default[] = {
    {0, "Disabled"}, {1, "Enabled"}, {100, kInvalid}};
// Not a choice source: it turns the driver's speed-and-duplex choices into a default.
constexpr EnumMapping EnumMapping_SpeedDuplex_default[] = {
    {0, "10BaseT/Half"},   {1, "10BaseT/Full"},   {2, "100BaseT/Half"}, {3, "100BaseT/Full"},
    {4, "1000BaseT/Half"}, {5, "1000BaseT/Full"}, {6, "AutoNeg"},       {12, "10000BaseT/Full"},
    {-1, kInvalid},
};

// The valid mask decides which pieces GetNicParamInfo writes. Neither this mask nor kIntValid
// names PARAM_VALID_OPTIONAL, so the optional field is not reported.
constexpr u32 kEnumValid = PARAM_VALID_DESC | PARAM_VALID_TYPE | PARAM_VALID_DEFAULT;
constexpr u32 kIntValid = kEnumValid | PARAM_VALID_MIN | PARAM_VALID_MAX | PARAM_VALID_STEP |
                          PARAM_VALID_BASE;

// An enum with a null last field has no fixed choices; they are worked out from the driver at each
// call.
constexpr ParamInfo FlowControl_default = {
    kEnumValid, PARAM_FLOW_CONTROL, "Flow Control", "enum", 0, 0, 0, 0, 0, 10, nullptr};
constexpr ParamInfo InterruptModeration_default = {
    kEnumValid, PARAM_INTERRUPT_MODERATION, "Interrupt Moderation", "enum", 0, 0, 0, 0, 0, 10,
    EnumMapping_InterruptModeration_default};
// The numbers are, in order, default 1500, optional 0, minimum 1500, maximum 9000, step 500 and
// base 10; the other descriptors follow the same order.
constexpr ParamInfo JumboPacket_default = {
    kIntValid, PARAM_JUMBO_PACKET, "Jumbo Packet", "int", 1500, 0, 1500, 9000, 500, 10, nullptr};
// 6 is AutoNeg. DefaultText falls back on it when the choices were not asked for or could not be
// built.
constexpr ParamInfo SpeedDuplex_default = {
    kEnumValid, PARAM_SPEED_DUPLEX, "Speed & Duplex", "enum", 6, 0, 0, 0, 0, 10, nullptr};
// The maximum stored here is not what callers see: for both buffer parameters MaxText reports the
// driver's own limit.
constexpr ParamInfo ReceiveBuffer_kr3 = {
    kIntValid, PARAM_RECEIVE_BUFFER, "Receive Buffers", "int", 200, 0, 16, 255, 1, 10, nullptr};
constexpr ParamInfo ReceiveBuffer_vfx2 = {
    kIntValid, PARAM_RECEIVE_BUFFER, "Receive Buffers", "int", 255, 0, 32, 4080, 1, 10, nullptr};
constexpr ParamInfo ReceiveBuffer_vfx2x = {
    kIntValid, PARAM_RECEIVE_BUFFER, "Receive Buffers", "int", 1019, 0, 64, 4078, 1, 10, nullptr};
constexpr ParamInfo TransmitBuffer_kr3 = {
    kIntValid, PARAM_TRANSMIT_BUFFER, "Transmit Buffers", "int", 511, 0, 16, 255, 1, 10, nullptr};
constexpr ParamInfo TransmitBuffer_vfx2 = {
    kIntValid, PARAM_TRANSMIT_BUFFER, "Transmit Buffers", "int", 255, 0, 32, 255, 1, 10, nullptr};
constexpr ParamInfo TransmitBuffer_vfx2x = {
    kIntValid, PARAM_TRANSMIT_BUFFER, "Transmit Buffers", "int", 4078, 0, 64, 4078, 1, 10, nullptr};
constexpr ParamInfo WakeUpCapability_default = {
    kEnumValid, PARAM_WAKE_UP, "Wake Up Capability", "enum", 1, 0, 0, 0, 0, 10,
    EnumMapping_WakeUpCap_default};
constexpr ParamInfo ChecksumOffload_default = {
    kEnumValid, PARAM_CHECKSUM_OFFLOAD, "Checksum Offload", "enum", 3, 0, 0, 0, 0, 10,
    EnumMapping_ChecksumOffload_default};
constexpr ParamInfo TcpSegOffload_default = {
    kEnumValid, PARAM_TCP_SEG_OFFLOAD, "Tcp Segmentation Offload", "enum", 1, 0, 0, 0, 0, 10,
    EnumMapping_TcpSegOffload_default};

// TarviGetVtrlNicParamList returns the keys in this order. The null entry ends the loops that walk
// the list, so it must stay last.
constexpr const ParamInfo* ParamInfoList_kr3[] = {
    &FlowControl_default,     &InterruptModeration_default, &JumboPacket_default,
    &SpeedDuplex_default,     &ReceiveBuffer_kr3,           &TransmitBuffer_kr3,
    &WakeUpCapability_default, &ChecksumOffload_default,     &TcpSegOffload_default,
    nullptr,
};
constexpr const ParamInfo* ParamInfoList_vfx2[] = {
    &FlowControl_default,     &InterruptModeration_default, &JumboPacket_default,
    &SpeedDuplex_default,     &ReceiveBuffer_vfx2,          &TransmitBuffer_vfx2,
    &WakeUpCapability_default, &ChecksumOffload_default,     &TcpSegOffload_default,
    nullptr,
};
// Interrupt moderation is left out, so its key has no descriptor on these adapters.
constexpr const ParamInfo* ParamInfoList_vfx2x[] = {
    &FlowControl_default,  &JumboPacket_default,      &SpeedDuplex_default,
    &ReceiveBuffer_vfx2x,  &TransmitBuffer_vfx2x,     &WakeUpCapability_default,
    &ChecksumOffload_default, &TcpSegOffload_default, nullptr,
};

// The chip keys of DeviceParamList, in its row order: family 2 ASIC revisions, family 4 chip
// numbers, then the family 5 device identifiers.
constexpr u32 kKr3Keys[] = {0x7,    0x0,    0x1,     0x2,     0x3,     0x4,    0x5,    0x6,
                            0x8,    0x9,    0xA,     0xB,     0xC,     0x8395, 0x8359, 0x8381,
                            0x83686, 0x83697, 0x83664, 0x8371, 0x8365, 0x8305, 0x8336, 0x8302};
constexpr u32 kVfx2Keys[] = {0x8364, 0x8329, 0x8396};

template <size_t N>
bool KeyIn(const u32 (&keys)[N], u32 key) {
    for (u32 k : keys) {
        if (k == key) return true;
    }
    return false;
}

// The pieces of one text under the short-buffer rule: a piece is copied only while the running
// total fits the buffer; the total is the size the whole text needs.
class Pieces {
public:
    // room counts only when there is a buffer; for a null one the callers pass 0.
    Pieces(char* buffer, u32 room) : buffer_(buffer), room_(room) {}
    void add(std::string_view piece) {
        // Each piece is counted with its NUL even when it is not copied. Since the total never
        // falls, one piece that does not fit also stops all later ones, and the buffer holds whole
        // pieces from the front without a gap.
        total_ += static_cast<u32>(piece.size()) + 1;
        if (buffer_ == nullptr || total_ > room_) return;
        std::memcpy(buffer_ + at_, piece.data(), piece.size());
        buffer_[at_ + piece.size()] = '\0';
        at_ += static_cast<u32>(piece.size()) + 1;
    }
    void add_number(long long n) { add(std::to_string(n)); }
    // The end NUL; the length becomes the total. 3 when a given buffer is short, else 0.
    u32 finish(u32* length) {
        // The pieces "Type" and "int" take 5 + 4 bytes and the end NUL makes 10. A 9-byte buffer
        // receives both pieces but no end NUL, and the result is TARVI_BUFSHORT with the length
        // 10.
        total_ += 1;
        u32 result = TARVI_OK;
        if (buffer_ != nullptr) {
            if (total_ > room_) {
                result = TARVI_BUFSHORT;
            } else {
                // The total fits, so no piece was skipped and at_ is the last of the total_ bytes.
                buffer_[at_] = '\0';
            }
        }
        *length = total_;
        return result;
    }

private:
    char* buffer_;
    u32 room_;
    // total_ is the size wanted and at_ the size written; they part once a piece does not fit or
    // there is no buffer.
    u32 total_ = 0;
    u32 at_ = 0;
};

using Choices = std::vector<EnumMapping>;

// Copies the rows but not the texts they point to, which are string literals and outlive the list.
void TableChoices(const EnumMapping* table, Choices& out) {
    out.clear();
    for (const EnumMapping* row = table; std::strcmp(row->name, kInvalid) != 0; ++row) {
        out.push_back(*row);
    }
}

// Writes two pieces per choice, the value and the name. The interrupt moderation table gives 0,
// Disabled, 1, Enabled: 2 + 9 + 2 + 8 bytes and the end NUL, 22 in all.
u32 WriteChoices(const Choices& choices, char* text, u32* text_len) {
    // *text_len is read only when there is a buffer, so a length query may pass it unset.
    Pieces pieces(text, text != nullptr ? *text_len : 0);
    for (const EnumMapping& c : choices) {
        pieces.add_number(c.value);
        pieces.add(c.name);
    }
    return pieces.finish(text_len);
}

bool IsFamily4Or5(const ADAPTER* a) {
    return a->adapter.nic_type == NIC_TYPE_8364 || a->adapter.nic_type == NIC_TYPE_83620;
}

// The speed-and-duplex choices from the driver's supported modes; false when they cannot be
// read.
bool SpeedDuplexChoices(const ADAPTER* a, Choices& out) {
    out.clear();
    struct ethtool_cmd cmd {};
    if (EthtoolGetSettingsInfo(a, &cmd) < 0) return false;
    // Each value is the position of its bit in ethtool's supported mask: 0x20 is bit 5 and 0x1000
    // is bit 12. The rows stand in rising order, which DefaultText relies on to meet 6 before 12.
    static constexpr struct {
        u32 bit;
        EnumMapping choice;
        bool gigabit_half_or_full;
    } kModes[] = {
        {0x1, {0, "10BaseT/Half"}, false},    {0x2, {1, "10BaseT/Full"}, false},
        {0x4, {2, "100BaseT/Half"}, false},   {0x8, {3, "100BaseT/Full"}, false},
        {0x10, {4, "1000BaseT/Half"}, true},  {0x20, {5, "1000BaseT/Full"}, true},
        {0x40, {6, "AutoNeg"}, false},        {0x1000, {12, "10000BaseT/Full"}, false},
    };
    // 0x107F combines the eight bits of kModes, so a new row needs its bit here too. On a
    // NIC_TYPE_8311 adapter, supported = 0x2FF leaves 0x7F, and the choices are 0, 1, 2, 3 and 6.
    const u32 supported = cmd.supported & 0x107F;
    for (const auto& m : kModes) {
        if ((supported & m.bit) == 0) continue;
        // A family 2 adapter is not offered the forced gigabit modes.
        if (m.gigabit_half_or_full && !IsFamily4Or5(a)) continue;
        out.push_back(m.choice);
    }
    return true;
}

bool FlowControlChoices(const ADAPTER* a, Choices& out) {
    out.clear();
    struct ethtool_cmd cmd {};
    if (EthtoolGetSettingsInfo(a, &cmd) < 0) return false;
    // 0x40 is ethtool's autonegotiation bit. With it the adapter gets all eight modes, without it
    // just the four forced ones.
    TableChoices((cmd.supported & 0x40) != 0 ? EnumMapping_FlowControl_default
                                             : EnumMapping_FlowControl_No_Autoneg_default,
                 out);
    return true;
}

// NotFromDriver is no error: the key is neither speed nor flow control, and the driver was not
// asked.
enum class DriverChoices { NotFromDriver, Built, Failed };

DriverChoices ChoicesFromDriver(const ADAPTER* a, const ParamInfo* info, Choices& out) {
    const std::string_view key(info->key);
    if (key == PARAM_SPEED_DUPLEX) {
        return SpeedDuplexChoices(a, out) ? DriverChoices::Built : DriverChoices::Failed;
    }
    if (key == PARAM_FLOW_CONTROL) {
        return FlowControlChoices(a, out) ? DriverChoices::Built : DriverChoices::Failed;
    }
    return DriverChoices::NotFromDriver;
}

// The "Default" value piece. complete: the whole choice list of this call was built.
std::string DefaultText(const ParamInfo* d, bool have_info, bool have_choices, bool complete,
                        const Choices& choices) {
    // The descriptor's own number is the fallback; for the two keys whose choices come from the
    // driver, the choices may replace it. have_info and have_choices tell whether the caller gave
    // buffers, so a length query and the call that fetches the text can take different branches.
    const std::string stored = std::to_string(static_cast<int>(d->default_value));
    const std::string_view key(d->key);
    if (key == PARAM_FLOW_CONTROL) {
        if (!have_choices || !complete) return stored;
        // The first match wins: 0 from the table with autonegotiation, 4 from the one without.
        for (const EnumMapping& c : choices) {
            const std::string_view name(c.name);
            if (name == "Autoneg Tx/Rx Enable" || name == "Forced Tx/Rx Enable") {
                return std::to_string(c.value);
            }
        }
        return "";
    }
    if (key == PARAM_SPEED_DUPLEX) {
        // A length query reserves room for the longest default.
        if (!have_info) return "12";
        if (!have_choices || !complete) return stored;
        std::vector<i32> values;
        for (const EnumMapping& c : choices) {
            // This table is ended by the value -1, not by the name as in TableChoices. A choice
            // whose name is not in it takes no part in the default.
            for (const EnumMapping* row = EnumMapping_SpeedDuplex_default; row->value != -1; ++row) {
                if (std::strcmp(row->name, c.name) == 0) {
                    values.push_back(row->value);
                    break;
                }
            }
        }
        if (values.empty()) return stored;
        i32 best = values.front();
        // Takes the highest value, except that 6, AutoNeg, ends the search as soon as it is met.
        // The choices 3, 5, 6 and 12 give 6; 5 and 12 give 12.
        for (i32 v : values) {
            if (v > best) best = v;
            if (best == 6) break;
        }
        return std::to_string(best);
    }
    return stored;
}

// For the two ring sizes the limit is read from the driver at each call. If that fails, the text
// is empty and no error status is raised.
std::string MaxText(const ADAPTER* a, const ParamInfo* d) {
    const std::string_view key(d->key);
    if (key == PARAM_RECEIVE_BUFFER || key == PARAM_TRANSMIT_BUFFER) {
        struct ethtool_ringparam ring {};
        if (EthtoolGetRingBufferInfo(a, &ring) < 0) return "";
        return std::to_string(static_cast<int>(key == PARAM_RECEIVE_BUFFER ? ring.rx_max_pending
                                                                           : ring.tx_max_pending));
    }
    return std::to_string(d->max);
}

bool IsSupportedFamily(const ADAPTER* a) {
    const u32 f = a->adapter.nic_type;
    return f == NIC_TYPE_8311 || f == NIC_TYPE_8364 || f == NIC_TYPE_83620;
}

}  // namespace

// Null means an unsupported family or an unknown chip. The key tables are tried in turn whatever
// the family, so a key standing in two of them would go to the first. For NIC_TYPE_8364, a
// chip_rev_id of 0x83640000 gives the key 0x8364 and with it the vfx2 list.
const ParamInfo* const* FindParamList(const ADAPTER* adapter) {
    const u32 family = adapter->adapter.nic_type;
    u32 key = 0;
    if (family == NIC_TYPE_8311) {
        // This shift keeps four more low bits than the one for the other families, which lets the
        // five-digit keys match: 0x83686000 gives 0x83686.
        key = adapter->chip_rev_id >> 12;
    } else if (family == NIC_TYPE_8364 || family == NIC_TYPE_83620) {
        key = adapter->chip_rev_id >> 16;
    } else {
        return nullptr;
    }
    if (KeyIn(kKr3Keys, key)) return ParamInfoList_kr3;
    if (KeyIn(kVfx2Keys, key)) return ParamInfoList_vfx2;
    // The 12-bit shift can leave a key wider than 16 bits; such a key is not tried as a device
    // identifier.
    if (key <= 0xFFFF && DeviceIdIn(DEVICE_IDS_FAMILY5_PARAMS, key)) return ParamInfoList_vfx2x;
    return nullptr;
}

// Accepts a null list, so the result of FindParamList can be passed on directly. Keys are compared
// exactly, case included.
const ParamInfo* FindParamInfo(const ParamInfo* const* list, const char* key) {
    if (list == nullptr || key == nullptr) return nullptr;
    for (const ParamInfo* const* p = list; *p != nullptr; ++p) {
        if (std::strcmp((*p)->key, key) == 0) return *p;
    }
    return nullptr;
}

u32 GetNicParamEnumInfo(const EnumMapping* table, char* text, u32* text_len) {
    Choices choices;
    TableChoices(table, choices);
    return WriteChoices(choices, text, text_len);
}

// If the driver cannot be asked, this returns before WriteChoices, and text and *text_len keep
// what the caller put there.
u32 GetSpeedDuplexEnumFromEthtool(const ADAPTER* adapter, char* text, u32* text_len) {
    Choices choices;
    if (!SpeedDuplexChoices(adapter, choices)) return TARVI_QUERY_FAILED;
    return WriteChoices(choices, text, text_len);
}

u32 GetFlowControlEnumFromEthtool(const ADAPTER* adapter, char* text, u32* text_len) {
    Choices choices;
    if (!FlowControlChoices(adapter, choices)) return TARVI_QUERY_FAILED;
    return WriteChoices(choices, text, text_len);
}

// For a key whose choices do not come from the driver the answer is TARVI_OK with nothing written,
// not even the length.
u32 GetNicParamEnumInfoFromEthtool(const ADAPTER* adapter, const ParamInfo* info, char* text,
                                   u32* text_len) {
    Choices choices;
    switch (ChoicesFromDriver(adapter, info, choices)) {
        case DriverChoices::NotFromDriver: return TARVI_OK;
        case DriverChoices::Failed: return TARVI_QUERY_FAILED;
        case DriverChoices::Built: break;
    }
    return WriteChoices(choices, text, text_len);
}

// Writes info as pairs of name and value, one pair per valid bit, and the choices as a second text
// with its own length; neither length pointer may be null. For interrupt moderation, info holds
// ParamDesc, Interrupt Moderation, Type, enum, Default, 0: 10 + 21 + 5 + 5 + 8 + 2 bytes and the
// end NUL, 52.
u32 GetNicParamInfo(const ADAPTER* adapter, const ParamInfo* d, char* info, u32* info_len,
                    char* choices, u32* choices_len) {
    Pieces pieces(info, info != nullptr ? *info_len : 0);
    u32 result = TARVI_OK;
    Choices list;
    bool complete = false;
    // The order of the bits fixes the order of the pieces. PARAM_VALID_TYPE has to come before
    // PARAM_VALID_DEFAULT, because DefaultText works on the list that the type step builds.
    for (u32 bit = PARAM_VALID_DESC; bit <= PARAM_VALID_BASE; bit <<= 1) {
        if ((d->valid & bit) == 0) continue;
        switch (bit) {
            case PARAM_VALID_DESC:
                pieces.add("ParamDesc");
                pieces.add(d->desc);
                break;
            case PARAM_VALID_TYPE:
                pieces.add("Type");
                pieces.add(d->type);
                if (std::strcmp(d->type, "enum") != 0) {
                    *choices_len = 0;
                    break;
                }
                if (d->enumeration != nullptr) {
                    TableChoices(d->enumeration, list);
                    complete = true;
                    // A short choices buffer is noted in result and the loop goes on, so info is
                    // still completed and both lengths come back from one call.
                    result = WriteChoices(list, choices, choices_len);
                    break;
                }
                switch (ChoicesFromDriver(adapter, d, list)) {
                    case DriverChoices::NotFromDriver: break;
                    // The choices length stays as it was, and with complete still false the
                    // default falls back on the stored number.
                    case DriverChoices::Failed: result = TARVI_QUERY_FAILED; break;
                    case DriverChoices::Built:
                        complete = true;
                        result = WriteChoices(list, choices, choices_len);
                        break;
                }
                break;
            case PARAM_VALID_DEFAULT:
                pieces.add("Default");
                pieces.add(DefaultText(d, info != nullptr, choices != nullptr, complete, list));
                break;
            case PARAM_VALID_OPTIONAL:
                pieces.add("Optional");
                pieces.add_number(d->optional);
                break;
            case PARAM_VALID_MIN:
                pieces.add("Min");
                pieces.add_number(d->min);
                break;
            case PARAM_VALID_MAX:
                pieces.add("Max");
                pieces.add(MaxText(adapter, d));
                break;
            case PARAM_VALID_STEP:
                pieces.add("Step");
                pieces.add_number(d->step);
                break;
            case PARAM_VALID_BASE:
                pieces.add("Base");
                pieces.add_number(d->base);
                break;
            default: break;
        }
    }
    // Runs whatever happened to the choices, so *info_len is set in any case. If both texts have a
    // problem, the status of info is the one returned.
    const u32 info_result = pieces.finish(info_len);
    return info_result != TARVI_OK ? info_result : result;
}

extern "C" {

// Besides listing the keys, this refreshes the adapter's driver_loaded state. listLen is checked
// after the driver and family tests, so an adapter that is down gives TARVI_DEVICE_NOT_UP even
// when listLen is null.
TARVI_API u32 TarviGetVtrlNicParamList(u32 handle, char* list, u32* listLen) {
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviGetVtrlNicParamList()\r\n");
    ADAPTER copy;
    if (u32 status = LookupAdapter(handle, LIST_PHY, &copy, nullptr,
                                   "TarviGetVtrlNicParamList() return TARVI_TARVI_NOT_INITIALIZED\r\n",
                                   "TarviGetVtrlNicParamList(): invald adapter handle\r\n");
        status != TARVI_OK) {
        return status;
    }
    // Starts at 0, and the status of the query is dropped: a query that leaves it alone counts as
    // a driver that is not up.
    u32 up = 0;
    (void)GetIfconfigInfo(copy.service_name, &up);
    copy.adapter.driver_loaded = up;
    {
        ApiLock lock;
        // LookupAdapter has released the lock, so the entry may be gone by now. The list is
        // searched again by handle instead of keeping a pointer, and no match changes nothing.
        for (ADAPTER* a = tarvi.phy_list.head; a != nullptr; a = a->next) {
            if (a->handle == handle) a->adapter.driver_loaded = up;
        }
    }
    if (up == 0) {
        LogMsg(TARVI_LOG_INFO, "driver is not up\n");
        return TARVI_DEVICE_NOT_UP;
    }
    if (!IsSupportedFamily(&copy)) {
        LogMsg(TARVI_LOG_INFO, "TarviGetVtrlNicParamList() not supported NIC card\r\n");
        return TARVI_NOT_SUPPORTED_NIC;
    }
    if (listLen == nullptr) return TARVI_INVALID_PARAMETER;
    const ParamInfo* const* params = FindParamList(&copy);
    if (params == nullptr) {
        LogMsg(TARVI_LOG_INFO, "TarviGetVtrlNicParamList: Unsupported NIC\r\n");
        return TARVI_NOT_SUPPORTED_NIC;
    }
    u32 magic = 0;
    // The wake-up key is left out only when the query succeeded and reported no magic packet
    // support; a failed query keeps it in the list.
    const bool no_magic = NicSupportedWolMagic(&copy, &magic) >= 0 && magic == 0;
    Pieces pieces(list, list != nullptr ? *listLen : 0);
    for (const ParamInfo* const* p = params; *p != nullptr; ++p) {
        if (no_magic && std::strcmp((*p)->key, PARAM_WAKE_UP) == 0) continue;
        pieces.add((*p)->key);
    }
    const u32 result = pieces.finish(listLen);
    LogMsg(TARVI_LOG_INFO, "TarviGetVtrlNicParamList() return %lu\r\n", Ul(result));
    return result;
}

// Delivers the current value, the description and the choices. A null curVal asks for the value's
// length, and a null infoLen ends the call after the value.
TARVI_API u32 TarviGetVtrlNicParamInfo(u32 handle, const char* key, char* curVal, u32* curValLen,
                                       char* info, u32* infoLen, char* choices, u32* choicesLen) {
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviGetVtrlNicParamInfo()\r\n");
    ADAPTER copy;
    if (u32 status = LookupAdapter(handle, LIST_PHY, &copy, nullptr,
                                   "TarviGetVtrlNicParamInfo() return TARVI_TARVI_NOT_INITIALIZED\r\n",
                                   "TarviGetVtrlNicParamInfo(): invald adapter handle\r\n");
        status != TARVI_OK) {
        return status;
    }
    if (!IsSupportedFamily(&copy)) {
        LogMsg(TARVI_LOG_INFO, "TarviGetVtrlNicParamInfo(): not supported NIC card\r\n");
        return TARVI_NOT_SUPPORTED_NIC;
    }
    if (key == nullptr) {
        LogMsg(TARVI_LOG_INFO, "pParam == NULL");
        return TARVI_INVALID_PARAMETER;
    }
    if (*key == '\0') {
        LogMsg(TARVI_LOG_INFO, "pParam is empty");
        return TARVI_INVALID_PARAMETER;
    }
    // The information step writes the choices length.
    if (curValLen == nullptr || (infoLen != nullptr && choicesLen == nullptr)) {
        return TARVI_INVALID_PARAMETER;
    }
    const ParamInfo* const* params = FindParamList(&copy);
    if (params == nullptr) {
        LogMsg(TARVI_LOG_INFO, "TarviGetVtrlNicParamInfo: Unsupported NIC\r\n");
        return TARVI_NOT_SUPPORTED_NIC;
    }
    // A missing descriptor is not yet an error: the current value can still be read, and only a
    // request for the description fails on it.
    const ParamInfo* desc = FindParamInfo(params, key);

    u32 result = TARVI_OK;
    // GetCurrentVal works on a local length. The caller's *curValLen changes for a short buffer or
    // a length query, not when the value was delivered.
    u32 length = *curValLen;
    const int current = GetCurrentVal(&copy, key, curVal, &length);
    // -2 stands for a short buffer. The call still goes on to the description, so the caller can
    // learn all the lengths at once; other negative results end it.
    if (current == -2) {
        result = TARVI_BUFSHORT;
        *curValLen = length;
    } else if (current < 0) {
        LogMsg(TARVI_LOG_INFO, "NO CURRENT VALUE RETURNED\n");
        return TARVI_VALUE_UNAVAILABLE;
    } else if (curVal == nullptr) {
        *curValLen = length;
    }
    if (infoLen == nullptr) {
        LogMsg(TARVI_LOG_INFO, "TarviGetVtrlNicParamInfo() return %lu\r\n", Ul(result));
        return result;
    }
    // One of the nine keys that the adapter's list lacks has no description.
    if (desc == nullptr) {
        LogMsg(TARVI_LOG_INFO, "TarviGetVtrlNicParamInfo(): no descriptor of %s\r\n", key);
        return TARVI_VALUE_UNAVAILABLE;
    }
    const u32 described = GetNicParamInfo(&copy, desc, info, infoLen, choices, choicesLen);
    // A failed description replaces a TARVI_BUFSHORT noted for the value; a good one leaves it
    // standing.
    if (described != TARVI_OK) result = described;
    LogMsg(TARVI_LOG_INFO, "TarviGetVtrlNicParamInfo() return %lu\r\n", Ul(result));
    return result;
}

// Handle, family and key are checked before newVal, so a call with a null newVal changes nothing
// but still reports a bad handle or an empty key.
TARVI_API u32 TarviSetVtrlNicParam2(u32 handle, const char* key, const char* newVal) {
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviSetVtrlNicParam2()\r\n");
    ADAPTER copy;
    if (u32 status = LookupAdapter(handle, LIST_PHY, &copy, nullptr,
                                   "TarviSetVtrlNicParam2() return TARVI_TARVI_NOT_INITIALIZED\r\n",
                                   "TarviSetVtrlNicParam2(): invald adapter handle\r\n");
        status != TARVI_OK) {
        return status;
    }
    if (!IsSupportedFamily(&copy)) {
        LogMsg(TARVI_LOG_INFO, "TarviSetVtrlNicParam2() not supported NIC card\r\n");
        return TARVI_NOT_SUPPORTED_NIC;
    }
    if (key == nullptr || *key == '\0') return TARVI_INVALID_PARAMETER;
    if (newVal == nullptr) return TARVI_OK;
    const int ret = SetCurrentVal(&copy, key, newVal);
    if (ret != 0) {
        LogMsg(TARVI_LOG_INFO, "FAILED TO SET NEW VALUE, iRet = 0x%x\n", static_cast<unsigned>(ret));
        // Passed on unchanged, so a negative result becomes a large unsigned one: -1 gives
        // 0xFFFFFFFF.
        return static_cast<u32>(ret);
    }
    LogMsg(TARVI_LOG_INFO, "New Value = %s was set\n", newVal);
    return TARVI_OK;
}

}  // extern "C"
