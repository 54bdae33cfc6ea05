// The nine driver parameters through ethtool, kept in the "advParam" settings file.
#include "runtime/ethtool_params.h"

#include <linux/sockios.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "access/request.h"
#include "frame/ioctl.h"
#include "runtime/settings_files.h"
#include "tarvi.h"

namespace {

// Moves the adapter parameters between decimal text, the settings file and the network driver. A
// getter goes through ReadCurrentValue, which tries the file, falls back to QueryDriver and hands
// the text to AnswerText; speed and duplex are the exception and come straight from the driver. A
// setter goes through SetParameter, which checks the number, stores the text and only then calls
// Apply. The ethtool requests end in send_ethtool_ioctl, while the MTU goes through MtuRequest. No
// state is held in memory between calls, so the file and the driver are the only places where a
// value lives.
constexpr u32 kWakeMagic = 0x20;  // WAKE_MAGIC of wolopts and of the supported mask
// The public result codes are cast to int once here, because the setters answer them through the
// same int that carries 0 and -1.
constexpr int kRebootRequired = static_cast<int>(TARVI_REBOOT_REQUIRED);
constexpr int kValueRejected = static_cast<int>(TARVI_VALUE_REJECTED);

// Selects the rule, the query and the set request of a parameter. KeyOf, QueryDriver, Allowed and
// Apply each switch over it, so a new entry needs a case in all four as well as a branch in
// GetCurrentVal and SetCurrentVal.
enum class Param {
    FlowControl,
    InterruptModeration,
    JumboPacket,
    SpeedDuplex,
    ReceiveBuffer,
    TransmitBuffer,
    WakeUp,
    ChecksumOffload,
    TcpSegOffload,
};

const char* KeyOf(Param p) {
    switch (p) {
        case Param::FlowControl: return PARAM_FLOW_CONTROL;
        case Param::InterruptModeration: return PARAM_INTERRUPT_MODERATION;
        case Param::JumboPacket: return PARAM_JUMBO_PACKET;
        case Param::SpeedDuplex: return PARAM_SPEED_DUPLEX;
        case Param::ReceiveBuffer: return PARAM_RECEIVE_BUFFER;
        case Param::TransmitBuffer: return PARAM_TRANSMIT_BUFFER;
        case Param::WakeUp: return PARAM_WAKE_UP;
        case Param::ChecksumOffload: return PARAM_CHECKSUM_OFFLOAD;
        case Param::TcpSegOffload: return PARAM_TCP_SEG_OFFLOAD;
    }
    // Reached only by a value outside the enumeration, since the switch returns for each entry.
    return "";
}

u32 Family(const ADAPTER* a) { return a->adapter.nic_type; }

// One ethtool command block for the adapter.
int SendBlock(const ADAPTER* a, void* block) {
    // The request carries only a pointer to the block, so the driver's reply lands in the caller's
    // own struct. The block must begin with its 32-bit command number and stay alive until the
    // call returns.
    struct ifreq ifr = AdapterRequest(a);
    ifr.ifr_data = static_cast<char*>(block);
    return send_ethtool_ioctl(a, &ifr);
}

int GetValue(const ADAPTER* a, u32 cmd, u32& data) {
    struct ethtool_value v {};
    v.cmd = cmd;
    const int ret = SendBlock(a, &v);
    // data is written only on success, so a caller that has preset it to 0 still reads 0 after a
    // failed request.
    if (ret >= 0) data = v.data;
    return ret;
}

int SetValue(const ADAPTER* a, u32 cmd, u32 data) {
    struct ethtool_value v {};
    v.cmd = cmd;
    v.data = data;
    return SendBlock(a, &v);
}

// The MTU requests go through the logged request without the name retry: they are the
// interface's, not the driver's.
int MtuRequest(const ADAPTER* a, unsigned long request, int& mtu, bool& no_socket) {
    // Cleared first so that the flag is true for a failed socket alone; the setter uses it to log
    // that case apart from a refused request.
    no_socket = false;
    // Cut to the name field, a longer name would name another interface.
    if (strnlen(a->service_name, IFNAMSIZ) >= IFNAMSIZ) {
        errno = ENODEV;
        return -1;
    }
    UniqueFd fd = OpenRequestSocket();
    if (!fd.valid()) {
        no_socket = true;
        return -1;
    }
    struct ifreq ifr = AdapterRequest(a);
    // mtu travels both ways: SIOCSIFMTU takes the new size from here, and SIOCGIFMTU overwrites it
    // with the current one.
    ifr.ifr_mtu = mtu;
    const int ret = Ioctl(fd.get(), request, &ifr, "InitIfiInfo");
    if (ret >= 0) mtu = ifr.ifr_mtu;
    return ret;
}

// ---- Reading a current value --------------------------------------------------------------

int FlowControlNumber(const struct ethtool_pauseparam& p) {
    // Each feature that is off adds its weight, so 0 means all on and 7 all off. With autoneg 1,
    // rx_pause 1 and tx_pause 0 the sum is 0 + 0 + 2 = 2. ApplyFlowControl decodes the same
    // number, so the weights must change in both places together.
    return (p.autoneg != 0 ? 0 : 4) + (p.rx_pause != 0 ? 0 : 1) + (p.tx_pause != 0 ? 0 : 2);
}

// Off means no delay and one frame per interrupt in all eight fields; a single different field
// makes the parameter read as on. These are the values ModerationSet writes when it disables
// NIC_TYPE_8311 and NIC_TYPE_8364.
bool IsModerationOff(const struct ethtool_coalesce& c) {
    return c.rx_coalesce_usecs == 0 && c.tx_coalesce_usecs == 0 &&
           c.rx_max_coalesced_frames == 1 && c.tx_max_coalesced_frames == 1 &&
           c.rx_coalesce_usecs_irq == 0 && c.tx_coalesce_usecs_irq == 0 &&
           c.rx_max_coalesced_frames_irq == 1 && c.tx_max_coalesced_frames_irq == 1;
}

// The driver's current value of a parameter (not speed and duplex); the request's result.
int QueryDriver(const ADAPTER* a, Param p, int& number) {
    // Every case keeps the same contract: number is assigned only when the request succeeded, and
    // a negative result is passed up for ReadCurrentValue to turn into -1.
    switch (p) {
        case Param::FlowControl: {
            struct ethtool_pauseparam pause {};
            const int ret = EthtoolGetFlowControlInfo(a, &pause);
            if (ret >= 0) number = FlowControlNumber(pause);
            return ret;
        }
        case Param::InterruptModeration: {
            struct ethtool_coalesce c {};
            const int ret = EthtoolGetIntCoalesceInfo(a, &c);
            if (ret >= 0) number = IsModerationOff(c) ? 0 : 1;
            return ret;
        }
        case Param::JumboPacket: {
            int mtu = 0;
            bool no_socket = false;
            const int ret = MtuRequest(a, SIOCGIFMTU, mtu, no_socket);
            if (ret >= 0) number = mtu;
            return ret;
        }
        case Param::ReceiveBuffer:
        case Param::TransmitBuffer: {
            struct ethtool_ringparam ring {};
            const int ret = EthtoolGetRingBufferInfo(a, &ring);
            if (ret >= 0) {
                // One request reports both rings, so the two parameters share the case and differ
                // only in the field they pick: the size in use, not the maximum.
                number = static_cast<int>(p == Param::ReceiveBuffer ? ring.rx_pending
                                                                     : ring.tx_pending);
            }
            return ret;
        }
        case Param::WakeUp: {
            struct ethtool_wolinfo wol {};
            const int ret = EthtoolGetWolInfo(a, &wol);
            // Only the magic-packet bit counts; an adapter that wakes on other events alone reads
            // as 0.
            if (ret >= 0) number = (wol.wolopts & kWakeMagic) != 0 ? 1 : 0;
            return ret;
        }
        case Param::ChecksumOffload: {
            u32 rx = 0, tx = 0;
            const int ret = EthtoolGetChecksumOffloadInfo(a, &rx, &tx);
            // Receive weighs 2 and transmit 1, so receive on with transmit off gives 2 and both on
            // give 3. ApplyChecksum takes the number apart in the same way.
            if (ret >= 0) number = (rx != 0 ? 2 : 0) + (tx != 0 ? 1 : 0);
            return ret;
        }
        case Param::TcpSegOffload: {
            u32 tso = 0;
            const int ret = EthtoolGetTcpSegOffloadInfo(a, &tso);
            if (ret >= 0) number = tso != 0 ? 1 : 0;
            return ret;
        }
        // Speed and duplex have no file-backed read; EthtoolGetSpeedDuplexCurVal builds their text
        // itself, and a call with this entry fails with -1.
        case Param::SpeedDuplex: break;
    }
    return -1;
}

// The size check and copy of every getter; answers result, or -2 when the text does not fit.
int AnswerText(std::string_view text, char* value, u32* value_len, int result) {
    // The count includes the terminating NUL: the text 12 needs 3 bytes, so a buffer of 2 gives -2
    // while *value_len becomes 3, and the caller can retry with that size.
    const u32 required = static_cast<u32>(text.size() + 1);
    // A null value is a pure length query and counts as fitting, so it gets the normal result and
    // never -2.
    const bool fits = value == nullptr || required <= *value_len;
    if (value != nullptr && fits) {
        std::memcpy(value, text.data(), text.size());
        value[text.size()] = '\0';
    }
    *value_len = required;
    return fits ? result : -2;
}

int ReadCurrentValue(const ADAPTER* a, Param p, const char* getter, char* value, u32* value_len) {
    // Without a length neither the buffer size nor the answer size can be exchanged, so nothing is
    // read or stored.
    if (value_len == nullptr) return -1;
    // Emptied before anything can fail, so that each later error path leaves a valid empty string.
    // A length of 0 means there is no byte to write even the NUL into.
    if (value != nullptr && *value_len > 0) value[0] = '\0';
    const char* key = KeyOf(p);
    char stored[SETTINGS_VALUE_SIZE] = {};
    const int found = GetAdvKeyInPersistentFile(a, key, stored);
    // A stored text wins over the driver and is returned as it stands, without a request. A change
    // made to the driver by other means therefore stays invisible here while the key is in the
    // file.
    if (found == 0) {
        LogMsg(TARVI_LOG_WARN, "Successfully get value of %s from persistent file, value = %s\n",
               key, stored);
        return AnswerText(stored, value, value_len, 0);
    }
    // Only 1 leads on to the driver query. Another result means the file could not be consulted,
    // and going on could store a driver value over a setting that does exist.
    if (found != 1) {
        LogMsg(TARVI_LOG_INFO,
               "Error encountered when trying to get value of %s from persistent file\n", key);
        return -1;
    }
    int number = 0;
    const int ret = QueryDriver(a, p, number);
    if (ret < 0) return -1;
    // Sixteen bytes hold any 32-bit int: at most a sign, ten digits and the NUL.
    char text[16];
    std::snprintf(text, sizeof text, "%d", number);
    // Stored before the length check in AnswerText, so even a length query or a too short buffer
    // fills the file, and the repeated call is then answered from it. A failed store is only
    // logged, because the value itself is good.
    if (SetAdvKeyInPersistentFile(a, key, text) < 0) {
        LogMsg(TARVI_LOG_INFO, "%s: failed to save key and value into persistent file\n", getter);
    }
    return AnswerText(text, value, value_len, ret);
}

// ---- Setting a value ----------------------------------------------------------------------

// The number of a setter's value text: digits only (none is 0) and no more than 32 bits, so
// that every rule sees the whole number.
bool SetterNumber(const char* value, u32& number) {
    // IsAllDigitsStr must pass before the loop, which subtracts the character 0 without looking; a
    // sign, a space or a decimal point is refused here.
    if (value == nullptr || IsAllDigitsStr(value) == 0) return false;
    unsigned long long n = 0;
    for (const char* c = value; *c != '\0'; ++c) {
        n = n * 10 + static_cast<unsigned>(*c - '0');
        // Tested after each digit, so n is below 2^32 before the next multiplication and the
        // 64-bit sum cannot wrap however long the text is. For 4294967296 the last step gives
        // 429496729 * 10 + 6, one above the limit, and the text is refused.
        if (n > 0xFFFFFFFFull) return false;
    }
    number = static_cast<u32>(n);
    return true;
}

bool Allowed(const ADAPTER* a, Param p, u32 n) {
    switch (p) {
        // Three independent on and off choices give the numbers 0 to 7.
        case Param::FlowControl: return n < 8;
        case Param::InterruptModeration:
        case Param::WakeUp:
        case Param::TcpSegOffload: return n <= 1;
        // Accepts 1500, 2000 and so on up to 9000. 1600 leaves a remainder of 100 and is refused,
        // although it lies in the range.
        case Param::JumboPacket: return n >= 1500 && n <= 9000 && n % 500 == 0;
        case Param::SpeedDuplex: {
            const u32 f = Family(a);
            // The numbers are codes, not speeds: 0 to 3 stand for 10 and 100 Mb/s in half and full
            // duplex, and 6 for autonegotiation. The gigabit codes 4 and 5 and the 10000 code 12
            // depend on the family.
            if (n <= 3 || n == 6) return true;
            if (n == 4 || n == 5) return f == NIC_TYPE_8364 || f == NIC_TYPE_83620;
            if (n == 12) return f == NIC_TYPE_83620;
            return false;
        }
        case Param::ReceiveBuffer:
        case Param::TransmitBuffer: return true;  // the driver judges
        case Param::ChecksumOffload: return n <= 3;
    }
    return false;
}

bool ApplyFlowControl(const ADAPTER* a, u32 n) {
    struct ethtool_pauseparam current {};
    // This read serves the log only. The set request below is built from a fresh block, so a
    // failed read does not stop it.
    if (EthtoolGetFlowControlInfo(a, &current) < 0) {
        LogMsg(TARVI_LOG_INFO, "EthtoolSetFlowControlCurVal: failed to get epause data\n");
    } else {
        LogMsg(TARVI_LOG_WARN, "EthtoolSetFlowControlCurVal: autoneg = %u, rx_pause = %u, tx_pause = %u\n",
               current.autoneg, current.rx_pause, current.tx_pause);
    }
    struct ethtool_pauseparam pause {};
    pause.cmd = ETHTOOL_SPAUSEPARAM;
    // The reverse of FlowControlNumber: n = 2 is below 4, so autoneg is 1; bit 1 is clear, so
    // rx_pause is 1; bit 2 is set, so tx_pause is 0.
    pause.autoneg = n < 4 ? 1 : 0;
    pause.rx_pause = (n & 1) == 0 ? 1 : 0;
    pause.tx_pause = (n & 2) == 0 ? 1 : 0;
    return SendBlock(a, &pause) >= 0;
}

// The coalescing set of a family; false for a family that has none.
bool ModerationSet(u32 family, bool enable, struct ethtool_coalesce& c) {
    // Only the fields named for the family are written and the rest keep what the caller put in.
    // Apply relies on this: it passes a block filled by the driver, so settings outside the set go
    // back unchanged.
    if (enable) {
        switch (family) {
            case NIC_TYPE_8311:
                c.rx_coalesce_usecs = 20;
                c.rx_max_coalesced_frames = 5;
                c.rx_max_coalesced_frames_irq = 5;
                c.tx_coalesce_usecs = 72;
                c.tx_max_coalesced_frames = 53;
                c.tx_max_coalesced_frames_irq = 5;
                return true;
            case NIC_TYPE_8364:
                c.rx_coalesce_usecs = 18;
                c.rx_max_coalesced_frames = 12;
                c.rx_coalesce_usecs_irq = 18;
                c.rx_max_coalesced_frames_irq = 2;
                c.tx_coalesce_usecs = 80;
                c.tx_max_coalesced_frames = 20;
                c.tx_coalesce_usecs_irq = 18;
                c.tx_max_coalesced_frames_irq = 2;
                c.stats_block_coalesce_usecs = 0xF4200;
                return true;
            case NIC_TYPE_83620:
                c.rx_coalesce_usecs = 24;
                c.rx_max_coalesced_frames = 0;
                c.rx_coalesce_usecs_irq = 0;
                c.rx_max_coalesced_frames_irq = 0;
                c.tx_coalesce_usecs = 48;
                c.tx_max_coalesced_frames = 0;
                c.tx_coalesce_usecs_irq = 0;
                c.tx_max_coalesced_frames_irq = 0;
                c.stats_block_coalesce_usecs = 0;
                return true;
            default: return false;
        }
    }
    switch (family) {
        case NIC_TYPE_8311:
        case NIC_TYPE_8364:
            c.rx_coalesce_usecs = 0;
            c.rx_max_coalesced_frames = 1;
            c.rx_coalesce_usecs_irq = 0;
            c.rx_max_coalesced_frames_irq = 1;
            c.tx_coalesce_usecs = 0;
            c.tx_max_coalesced_frames = 1;
            c.tx_coalesce_usecs_irq = 0;
            c.tx_max_coalesced_frames_irq = 1;
            return true;
        case NIC_TYPE_83620:
            c.rx_coalesce_usecs = 1;
            c.tx_coalesce_usecs = 1;
            return true;
        default: return false;
    }
}

bool ApplySpeedDuplex(const ADAPTER* a, u32 n) {
    struct ethtool_cmd cmd {};
    // The driver's settings are read first because the set request carries the whole block; port,
    // transceiver and the other fields must go back as reported. Without them no request is sent.
    if (EthtoolGetSettingsInfo(a, &cmd) < 0) return false;
    cmd.cmd = ETHTOOL_SSET;
    if (n == 6) {
        cmd.autoneg = AUTONEG_ENABLE;
        // Adds to the advertised modes whatever the adapter supports, except the three masked
        // bits; 0x40 is then set in any case, while 0x2000 and 0x4000 stay as the driver reported
        // them. For supported 0x202F this adds 0x2F and 0x40, that is 0x6F.
        cmd.advertising |= (cmd.supported & ~(0x40u | 0x2000u | 0x4000u)) | 0x40u;
    } else {
        // The default covers codes 0 and 1. Allowed has already refused codes without a branch
        // here, so none of them can slip through as 10 Mb/s.
        u32 speed = 10;
        if (n == 2 || n == 3) speed = 100;
        if (n == 4 || n == 5) speed = 1000;
        if (n == 12) speed = 10000;
        cmd.autoneg = AUTONEG_DISABLE;
        // Both halves of the speed: a link that is down reports the unknown speed in both.
        ethtool_cmd_speed_set(&cmd, speed);
        // The half-duplex codes are listed rather than tested for evenness, because 12 is even but
        // means full duplex. Code 4 gives 1000 half, code 5 gives 1000 full.
        cmd.duplex = (n == 0 || n == 2 || n == 4) ? DUPLEX_HALF : DUPLEX_FULL;
    }
    return SendBlock(a, &cmd) >= 0;
}

bool ApplyRing(const ADAPTER* a, bool receive, u32 n) {
    struct ethtool_ringparam ring {};
    // Both ring sizes travel in one block, so the current pair is read and one member replaced; a
    // block without the other size would change that ring too.
    if (EthtoolGetRingBufferInfo(a, &ring) < 0) return false;
    if (receive) {
        ring.rx_pending = n;
    } else {
        ring.tx_pending = n;
    }
    return EthtoolSetRingBufferInfo(a, &ring) >= 0;
}

bool ApplyWake(const ADAPTER* a, u32 n) {
    struct ethtool_wolinfo wol {};
    // The current options are read so that only the magic-packet bit changes and the other wake
    // events stay as they were.
    if (EthtoolGetWolInfo(a, &wol) < 0) return false;
    wol.cmd = ETHTOOL_SWOL;
    if (n != 0) {
        wol.wolopts |= kWakeMagic;
    } else {
        wol.wolopts &= ~kWakeMagic;
    }
    return SendBlock(a, &wol) >= 0;
}

bool ApplyChecksum(const ADAPTER* a, u32 n) {
    u32 rx = 0, tx = 0;
    // The current state decides which requests are needed. Going from 3 to 2 leaves receive alone
    // and sends only the transmit request.
    if (EthtoolGetChecksumOffloadInfo(a, &rx, &tx) < 0) return false;
    const u32 want_rx = (n == 2 || n == 3) ? 1 : 0;
    const u32 want_tx = (n == 1 || n == 3) ? 1 : 0;
    // Reduced to 0 or 1 before the comparison, since the driver may report on as another non-zero
    // number. The result is kept because the failure path below needs to know whether receive was
    // touched.
    const bool rx_changes = (rx != 0 ? 1u : 0u) != want_rx;
    if (rx_changes && SetValue(a, ETHTOOL_SRXCSUM, want_rx) < 0) {
        LogMsg(TARVI_LOG_INFO, "failed to set rx_chksum = 0x%x\n", want_rx);
        return false;
    }
    if ((tx != 0 ? 1u : 0u) != want_tx && SetValue(a, ETHTOOL_STXCSUM, want_tx) < 0) {
        LogMsg(TARVI_LOG_INFO, "failed to set tx_chksum = 0x%x\n", want_tx);
        // Puts receive back to the value read at the start, so that a refused transmit change does
        // not leave half of the pair applied. The outcome is ignored, as the call reports failure
        // either way.
        if (rx_changes) (void)SetValue(a, ETHTOOL_SRXCSUM, rx);
        return false;
    }
    return true;
}

// Step 4 of a setter: the value reaches the driver. 0 applied, 201 not, -1 no set exists.
int Apply(const ADAPTER* a, Param p, u32 n) {
    switch (p) {
        case Param::FlowControl: return ApplyFlowControl(a, n) ? 0 : kRebootRequired;
        case Param::InterruptModeration: {
            // A dry run on an empty block finds out whether the family has a set at all, so -1 is
            // answered before the driver is asked anything.
            struct ethtool_coalesce probe {};
            if (!ModerationSet(Family(a), n != 0, probe)) return -1;
            struct ethtool_coalesce c {};
            // The real block starts from the driver's current values, and ModerationSet then
            // overlays those of the family. The command number is replaced afterwards, as the read
            // left the get command in it.
            if (EthtoolGetIntCoalesceInfo(a, &c) < 0) return kRebootRequired;
            (void)ModerationSet(Family(a), n != 0, c);
            c.cmd = ETHTOOL_SCOALESCE;
            return SendBlock(a, &c) >= 0 ? 0 : kRebootRequired;
        }
        case Param::JumboPacket: {
            // Allowed caps n at 9000, so the cast to int loses nothing.
            int mtu = static_cast<int>(n);
            bool no_socket = false;
            const int ret = MtuRequest(a, SIOCSIFMTU, mtu, no_socket);
            if (no_socket) LogMsg(TARVI_LOG_INFO, "IfcfgSetMtuCurVal: socket() failed - sockfd = %d\n", -1);
            return ret >= 0 ? 0 : kRebootRequired;
        }
        case Param::SpeedDuplex: return ApplySpeedDuplex(a, n) ? 0 : kRebootRequired;
        case Param::ReceiveBuffer: return ApplyRing(a, true, n) ? 0 : kRebootRequired;
        case Param::TransmitBuffer: return ApplyRing(a, false, n) ? 0 : kRebootRequired;
        case Param::WakeUp: return ApplyWake(a, n) ? 0 : kRebootRequired;
        case Param::ChecksumOffload: return ApplyChecksum(a, n) ? 0 : kRebootRequired;
        case Param::TcpSegOffload:
            return SetValue(a, ETHTOOL_STSO, n != 0 ? 1 : 0) >= 0 ? 0 : kRebootRequired;
    }
    return kRebootRequired;
}

int SetParameter(const ADAPTER* a, Param p, const char* value) {
    u32 n = 0;
    // Checked before anything is touched: a malformed or disallowed value changes neither the file
    // nor the driver.
    if (!SetterNumber(value, n) || !Allowed(a, p, n)) return kValueRejected;
    const char* key = KeyOf(p);
    // If the text cannot be stored the driver is left alone, so it never runs with a value the
    // file does not know about.
    if (SetAdvKeyInPersistentFile(a, key, value) < 0) {
        LogMsg(TARVI_LOG_INFO, "Failed to update %s to %s in persistent file\n", key, value);
        return kValueRejected;
    }
    LogMsg(TARVI_LOG_WARN, "Successfully update %s to %s in persistent file\n", key, value);
    // A failure here does not take the stored text back. After a result of 201 the file holds the
    // new value while the driver still has the old one, and the file-backed getters answer the new
    // one.
    return Apply(a, p, n);
}

}  // namespace

int send_ethtool_ioctl(const ADAPTER* adapter, struct ifreq* ifr) {
    UniqueFd fd = OpenRequestSocket();
    if (!fd.valid()) {
        LogMsg(TARVI_LOG_INFO, "send_ethtool_ioctl: socket() failed! %s", std::strerror(errno));
        return -1;
    }
    u32 cmd = 0;
    // Copied out before the request for the log lines below. A request without a block is logged
    // as command 0.
    if (ifr->ifr_data != nullptr) std::memcpy(&cmd, ifr->ifr_data, sizeof cmd);
    const int ret = IoctlNameRetry(fd.get(), SIOCETHTOOL, ifr, adapter->service_name);
    // Saved at once because the string and log calls that follow may change errno; it is restored
    // before returning, so callers see the reason of the request itself.
    const int err = errno;
    char name[IFNAMSIZ];
    std::memcpy(name, ifr->ifr_name, IFNAMSIZ);
    // An interface name may fill the whole field without a NUL, so the copy is terminated before
    // it is printed.
    name[IFNAMSIZ - 1] = '\0';
    if (ret < 0) {
        LogMsg(TARVI_LOG_DEBUG, "send_ethtool_ioctl: %s cmd 0x%x failed! %s\n", name, cmd,
               std::strerror(err));
    } else {
        LogMsg(TARVI_LOG_WARN, "send_ethtool_ioctl: %s cmd 0x%x succeeded\n", name, cmd);
    }
    errno = err;
    return ret;
}

int IsAllDigitsStr(const char* text) {
    if (text == nullptr) return 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return 0;
    }
    return 1;
}

int EthtoolGetSettingsInfo(const ADAPTER* adapter, struct ethtool_cmd* cmd) {
    cmd->cmd = ETHTOOL_GSET;
    return SendBlock(adapter, cmd);
}

int EthtoolGetLinkStatus(const ADAPTER* adapter, u32* link_up) {
    u32 data = 0;
    // A failed query also leaves link_up at 0; only the result tells a link that is down from one
    // that could not be asked about.
    const int ret = GetValue(adapter, ETHTOOL_GLINK, data);
    *link_up = (ret >= 0 && data != 0) ? 1 : 0;
    return ret;
}

int EthtoolGetChecksumOffloadInfo(const ADAPTER* adapter, u32* rx, u32* tx) {
    *rx = 0;
    *tx = 0;
    // The two states need separate requests, receive first. If the transmit one fails, rx already
    // holds its answer but the result is -1, so callers must check the result before using either.
    if (GetValue(adapter, ETHTOOL_GRXCSUM, *rx) < 0) return -1;
    const int ret = GetValue(adapter, ETHTOOL_GTXCSUM, *tx);
    return ret < 0 ? -1 : ret;
}

int EthtoolGetScatterGatherInfo(const ADAPTER* adapter, u32* sg) {
    *sg = 0;
    // sg was cleared beforehand, so 0 after a failure does not prove the feature is off; the
    // negative result does the telling.
    const int ret = GetValue(adapter, ETHTOOL_GSG, *sg);
    return ret < 0 ? -1 : ret;
}

int EthtoolGetTcpSegOffloadInfo(const ADAPTER* adapter, u32* tso) {
    *tso = 0;
    const int ret = GetValue(adapter, ETHTOOL_GTSO, *tso);
    return ret < 0 ? -1 : ret;
}

int EthtoolGetWolInfo(const ADAPTER* adapter, struct ethtool_wolinfo* wol) {
    wol->cmd = ETHTOOL_GWOL;
    return SendBlock(adapter, wol);
}

int EthtoolGetIntCoalesceInfo(const ADAPTER* adapter, struct ethtool_coalesce* coalesce) {
    coalesce->cmd = ETHTOOL_GCOALESCE;
    return SendBlock(adapter, coalesce);
}

int EthtoolGetFlowControlInfo(const ADAPTER* adapter, struct ethtool_pauseparam* pause) {
    pause->cmd = ETHTOOL_GPAUSEPARAM;
    return SendBlock(adapter, pause);
}

int EthtoolGetRingBufferInfo(const ADAPTER* adapter, struct ethtool_ringparam* ring) {
    // Clears the caller's whole struct, which the other block queries leave to the caller. Pending
    // sizes must therefore be filled in after this call, as ApplyRing does.
    std::memset(ring, 0, sizeof *ring);
    ring->cmd = ETHTOOL_GRINGPARAM;
    const int ret = SendBlock(adapter, ring);
    if (ret >= 0) {
        LogMsg(TARVI_LOG_WARN,
               "EthtoolGetRingBufferInfo: rx_max_pending = %u, tx_max_pending = %u, rx_pending = "
               "%u, tx_pending = %u\n",
               ring->rx_max_pending, ring->tx_max_pending, ring->rx_pending, ring->tx_pending);
    }
    return ret;
}

int EthtoolSetRingBufferInfo(const ADAPTER* adapter, struct ethtool_ringparam* ring) {
    // Only the command number is set here, so both pending sizes must already be valid; ApplyRing
    // passes the block it has just read.
    ring->cmd = ETHTOOL_SRINGPARAM;
    return SendBlock(adapter, ring);
}

int NicSupportedWolMagic(const ADAPTER* adapter, u32* supported) {
    *supported = 0;
    struct ethtool_wolinfo wol {};
    const int ret = EthtoolGetWolInfo(adapter, &wol);
    // Looks at what the adapter can do, not at wolopts, which says what is switched on now;
    // QueryDriver reads the latter.
    if (ret >= 0) *supported = (wol.supported & kWakeMagic) != 0 ? 1 : 0;
    return ret;
}

int EthtoolGetFlowControlCurVal(const ADAPTER* adapter, char* value, u32* value_len) {
    // The name passed along is used only in the log line for a failed store. The other file-backed
    // getters differ from this one just in that name and the parameter.
    return ReadCurrentValue(adapter, Param::FlowControl, "EthtoolGetFlowControlCurVal", value,
                            value_len);
}

int EthtoolGetIntModerationCurVal(const ADAPTER* adapter, char* value, u32* value_len) {
    return ReadCurrentValue(adapter, Param::InterruptModeration, "EthtoolGetIntModerationCurVal",
                            value, value_len);
}

int IfcfgGetMtuCurVal(const ADAPTER* adapter, char* value, u32* value_len) {
    return ReadCurrentValue(adapter, Param::JumboPacket, "IfcfgGetMtuCurVal", value, value_len);
}

int EthtoolGetReceiveBufferCurVal(const ADAPTER* adapter, char* value, u32* value_len) {
    return ReadCurrentValue(adapter, Param::ReceiveBuffer, "EthtoolGetReceiveBufferCurVal", value,
                            value_len);
}

int EthtoolGetTransmitBufferCurVal(const ADAPTER* adapter, char* value, u32* value_len) {
    return ReadCurrentValue(adapter, Param::TransmitBuffer, "EthtoolGetTransmitBufferCurVal",
                            value, value_len);
}

int EthtoolGetWOLMagicCurVal(const ADAPTER* adapter, char* value, u32* value_len) {
    return ReadCurrentValue(adapter, Param::WakeUp, "EthtoolGetWOLMagicCurVal", value, value_len);
}

int EthtoolGetChecksumOffloadCurVal(const ADAPTER* adapter, char* value, u32* value_len) {
    return ReadCurrentValue(adapter, Param::ChecksumOffload, "EthtoolGetChecksumOffloadCurVal",
                            value, value_len);
}

int EthtoolGetTcpSegOffloadCurVal(const ADAPTER* adapter, char* value, u32* value_len) {
    return ReadCurrentValue(adapter, Param::TcpSegOffload, "EthtoolGetTcpSegOffloadCurVal", value,
                            value_len);
}

int EthtoolGetSpeedDuplexCurVal(const ADAPTER* adapter, char* value, u32* value_len) {
    // Follows the same buffer rules as ReadCurrentValue but never looks at the file, so a speed
    // stored by the setter is not echoed back; the answer is the present link.
    if (value_len == nullptr) return -1;
    if (value != nullptr && *value_len > 0) value[0] = '\0';
    struct ethtool_cmd cmd {};
    const int ret = EthtoolGetSettingsInfo(adapter, &cmd);
    if (ret < 0) return -1;
    // The current link as the driver reports it; the 16-bit speed field alone.
    const u32 speed = cmd.speed;
    // Stays 6, the autonegotiation code, when the driver reports neither full nor half duplex.
    char text[16] = "6";
    if (cmd.duplex == DUPLEX_FULL || cmd.duplex == DUPLEX_HALF) {
        const bool full = cmd.duplex == DUPLEX_FULL;
        const char* mode = nullptr;
        if (speed == 10) mode = full ? "1" : "0";
        if (speed == 100) mode = full ? "3" : "2";
        if (speed == 1000) mode = full ? "5" : "4";
        // Code 12 exists for full duplex only; 10000 with half duplex finds no mode and falls to
        // the plain number below.
        if (speed == 10000 && full) mode = "12";
        if (mode != nullptr) {
            std::snprintf(text, sizeof text, "%s", mode);
        } else {
            // A speed without a code is given as the number itself, such as 2500. This is not a
            // code, and passing it to the setter would be refused.
            std::snprintf(text, sizeof text, "%u", speed);
        }
    }
    return AnswerText(text, value, value_len, ret);
}

int EthtoolSetFlowControlCurVal(const ADAPTER* adapter, const char* value) {
    return SetParameter(adapter, Param::FlowControl, value);
}

int EthtoolSetIntModerationCurVal(const ADAPTER* adapter, const char* value) {
    return SetParameter(adapter, Param::InterruptModeration, value);
}

int IfcfgSetMtuCurVal(const ADAPTER* adapter, const char* value) {
    return SetParameter(adapter, Param::JumboPacket, value);
}

int EthtoolSetSpeedDuplexCurVal(const ADAPTER* adapter, const char* value) {
    return SetParameter(adapter, Param::SpeedDuplex, value);
}

int EthtoolSetRingBufferRxCurVal(const ADAPTER* adapter, const char* value) {
    return SetParameter(adapter, Param::ReceiveBuffer, value);
}

int EthtoolSetRingBufferTxCurVal(const ADAPTER* adapter, const char* value) {
    return SetParameter(adapter, Param::TransmitBuffer, value);
}

int EthtoolSetWOLMagicCurVal(const ADAPTER* adapter, const char* value) {
    return SetParameter(adapter, Param::WakeUp, value);
}

int EthtoolSetChecksumOffloadCurVal(const ADAPTER* adapter, const char* value) {
    return SetParameter(adapter, Param::ChecksumOffload, value);
}

int EthtoolSetTcpSegOffloadCurVal(const ADAPTER* adapter, const char* value) {
    // Segmentation offload needs scatter-gather, which needs transmit checksumming: both are
    // switched on first, whatever the value.
    u32 rx = 0, tx = 0, sg = 0;
    // A failure in any of these four preparing steps ends the call before SetParameter, so nothing
    // has been stored. Calling SetParameter directly for this parameter would skip them.
    if (EthtoolGetChecksumOffloadInfo(adapter, &rx, &tx) < 0) return kValueRejected;
    if (EthtoolGetScatterGatherInfo(adapter, &sg) < 0) return kValueRejected;
    // Transmit checksumming comes before scatter-gather because the latter depends on it. Each is
    // sent only when it is off now.
    if (tx == 0 && SetValue(adapter, ETHTOOL_STXCSUM, 1) < 0) return kValueRejected;
    if (sg == 0 && SetValue(adapter, ETHTOOL_SSG, 1) < 0) return kValueRejected;
    return SetParameter(adapter, Param::TcpSegOffload, value);
}

int GetCurrentVal(const ADAPTER* adapter, const char* key, char* value, u32* value_len) {
    // Tested first because building a string_view from a null pointer is undefined. The
    // comparisons below match the text exactly, including case.
    if (key == nullptr) return -1;
    const std::string_view k(key);
    if (k == PARAM_FLOW_CONTROL) return EthtoolGetFlowControlCurVal(adapter, value, value_len);
    if (k == PARAM_RECEIVE_BUFFER) return EthtoolGetReceiveBufferCurVal(adapter, value, value_len);
    if (k == PARAM_TRANSMIT_BUFFER) return EthtoolGetTransmitBufferCurVal(adapter, value, value_len);
    if (k == PARAM_SPEED_DUPLEX) return EthtoolGetSpeedDuplexCurVal(adapter, value, value_len);
    if (k == PARAM_WAKE_UP) return EthtoolGetWOLMagicCurVal(adapter, value, value_len);
    if (k == PARAM_JUMBO_PACKET) return IfcfgGetMtuCurVal(adapter, value, value_len);
    if (k == PARAM_INTERRUPT_MODERATION) return EthtoolGetIntModerationCurVal(adapter, value, value_len);
    if (k == PARAM_CHECKSUM_OFFLOAD) return EthtoolGetChecksumOffloadCurVal(adapter, value, value_len);
    if (k == PARAM_TCP_SEG_OFFLOAD) return EthtoolGetTcpSegOffloadCurVal(adapter, value, value_len);
    return -1;
}

int SetCurrentVal(const ADAPTER* adapter, const char* key, const char* value) {
    // -1 is also the answer of interrupt moderation for a family without a coalescing set, so the
    // result alone does not prove that the key was unknown.
    if (key == nullptr) return -1;
    const std::string_view k(key);
    if (k == PARAM_FLOW_CONTROL) return EthtoolSetFlowControlCurVal(adapter, value);
    if (k == PARAM_RECEIVE_BUFFER) return EthtoolSetRingBufferRxCurVal(adapter, value);
    if (k == PARAM_TRANSMIT_BUFFER) return EthtoolSetRingBufferTxCurVal(adapter, value);
    if (k == PARAM_SPEED_DUPLEX) return EthtoolSetSpeedDuplexCurVal(adapter, value);
    if (k == PARAM_WAKE_UP) return EthtoolSetWOLMagicCurVal(adapter, value);
    if (k == PARAM_JUMBO_PACKET) return IfcfgSetMtuCurVal(adapter, value);
    if (k == PARAM_INTERRUPT_MODERATION) return EthtoolSetIntModerationCurVal(adapter, value);
    if (k == PARAM_CHECKSUM_OFFLOAD) return EthtoolSetChecksumOffloadCurVal(adapter, value);
    if (k == PARAM_TCP_SEG_OFFLOAD) return EthtoolSetTcpSegOffloadCurVal(adapter, value);
    return -1;
}

int EthtoolSetSpeedWithBW(const ADAPTER* adapter, u16 max_bw) {
    struct ethtool_cmd cmd {};
    const int ret = EthtoolGetSettingsInfo(adapter, &cmd);
    // Passes the request's own negative result on and sends no set request, as there is no current
    // speed to scale.
    if (ret < 0) return ret;
    cmd.cmd = ETHTOOL_SSET;
    // In 64 bits, so that no speed and percentage overflow; the 16-bit field takes the result.
    const u64 scaled = static_cast<u64>(cmd.speed) * max_bw / 100;
    // A speed of 10000 and max_bw 25 give 2500. The division drops the fraction, so 10 and 25 give
    // 2. The settings file is not involved, so the stored speed code stays as it was.
    cmd.speed = static_cast<u16>(scaled);
    return SendBlock(adapter, &cmd);
}
