// The nine driver parameters of an adapter, read and set through ethtool (and the interface MTU
// requests) and kept in its "advParam" settings file. A key names each parameter, its value
// travels as a decimal text. Getters answer from the file when it holds the key; on a miss
// they ask the driver and store the answer. Setters store the value first, then apply it.
#pragma once

#include <linux/ethtool.h>
#include <net/if.h>

#include "frame/adapter.h"
#include "frame/types.h"

// The keys, as the file and the parameter API name them.
inline constexpr const char* PARAM_FLOW_CONTROL = "FlowControl";
inline constexpr const char* PARAM_INTERRUPT_MODERATION = "InterruptModeration";
inline constexpr const char* PARAM_JUMBO_PACKET = "JumboPacket";
inline constexpr const char* PARAM_SPEED_DUPLEX = "SpeedDuplex";
inline constexpr const char* PARAM_RECEIVE_BUFFER = "ReceiveBuffer";
inline constexpr const char* PARAM_TRANSMIT_BUFFER = "TransmitBuffer";
inline constexpr const char* PARAM_WAKE_UP = "WakeUpCapability";
inline constexpr const char* PARAM_CHECKSUM_OFFLOAD = "ChecksumOffload";
inline constexpr const char* PARAM_TCP_SEG_OFFLOAD = "TcpSegOffload";

// One ethtool request: ifr (named by the caller, data set) goes out under the adapter's
// interface name on a socket of its own, and once more under "p" and the name when the driver
// refuses the name with EOPNOTSUPP. The request's result (non-negative on success), or -1 when
// no socket could be opened.
int send_ethtool_ioctl(const ADAPTER* adapter, struct ifreq* ifr);

// 1 when every character is a decimal digit (the empty text too), else 0.
int IsAllDigitsStr(const char* text);

// Queries of the driver; each answers the request's result.
int EthtoolGetSettingsInfo(const ADAPTER* adapter, struct ethtool_cmd* cmd);
int EthtoolGetLinkStatus(const ADAPTER* adapter, u32* link_up);
int EthtoolGetChecksumOffloadInfo(const ADAPTER* adapter, u32* rx, u32* tx);
int EthtoolGetScatterGatherInfo(const ADAPTER* adapter, u32* sg);
int EthtoolGetTcpSegOffloadInfo(const ADAPTER* adapter, u32* tso);
int EthtoolGetWolInfo(const ADAPTER* adapter, struct ethtool_wolinfo* wol);
int EthtoolGetIntCoalesceInfo(const ADAPTER* adapter, struct ethtool_coalesce* coalesce);
int EthtoolGetFlowControlInfo(const ADAPTER* adapter, struct ethtool_pauseparam* pause);
int EthtoolGetRingBufferInfo(const ADAPTER* adapter, struct ethtool_ringparam* ring);
int EthtoolSetRingBufferInfo(const ADAPTER* adapter, struct ethtool_ringparam* ring);
// supported becomes 1 when the driver offers magic-packet wake, else 0.
int NicSupportedWolMagic(const ADAPTER* adapter, u32* supported);

// Getters: value (may be NULL for a length query) receives the value text; *value_len holds the
// buffer's size in and the size the text needs (with its NUL) out. 0 or another non-negative
// number; -2 when value is too short (it then holds the empty text); -1 when no value could be
// had (*value_len unchanged).
int EthtoolGetFlowControlCurVal(const ADAPTER* adapter, char* value, u32* value_len);
int EthtoolGetIntModerationCurVal(const ADAPTER* adapter, char* value, u32* value_len);
int IfcfgGetMtuCurVal(const ADAPTER* adapter, char* value, u32* value_len);
int EthtoolGetSpeedDuplexCurVal(const ADAPTER* adapter, char* value, u32* value_len);
int EthtoolGetReceiveBufferCurVal(const ADAPTER* adapter, char* value, u32* value_len);
int EthtoolGetTransmitBufferCurVal(const ADAPTER* adapter, char* value, u32* value_len);
int EthtoolGetWOLMagicCurVal(const ADAPTER* adapter, char* value, u32* value_len);
int EthtoolGetChecksumOffloadCurVal(const ADAPTER* adapter, char* value, u32* value_len);
int EthtoolGetTcpSegOffloadCurVal(const ADAPTER* adapter, char* value, u32* value_len);

// Setters: 0 stored and applied; 16 refused or not stored; 201 stored, but the driver did not
// take it; -1 (interrupt moderation) stored, but the family has no coalescing set.
int EthtoolSetFlowControlCurVal(const ADAPTER* adapter, const char* value);
int EthtoolSetIntModerationCurVal(const ADAPTER* adapter, const char* value);
int IfcfgSetMtuCurVal(const ADAPTER* adapter, const char* value);
int EthtoolSetSpeedDuplexCurVal(const ADAPTER* adapter, const char* value);
int EthtoolSetRingBufferRxCurVal(const ADAPTER* adapter, const char* value);
int EthtoolSetRingBufferTxCurVal(const ADAPTER* adapter, const char* value);
int EthtoolSetWOLMagicCurVal(const ADAPTER* adapter, const char* value);
int EthtoolSetChecksumOffloadCurVal(const ADAPTER* adapter, const char* value);
int EthtoolSetTcpSegOffloadCurVal(const ADAPTER* adapter, const char* value);

// The getter or setter of a key; -1 for a key that is none of the nine.
int GetCurrentVal(const ADAPTER* adapter, const char* key, char* value, u32* value_len);
int SetCurrentVal(const ADAPTER* adapter, const char* key, const char* value);

// Forces the link speed to max_bw percent of the current one, everything else as the driver
// reported it. The failed settings request's result, else the set request's.
int EthtoolSetSpeedWithBW(const ADAPTER* adapter, u16 max_bw);
