#pragma once
// Codes with which the configuration tree answers property reads and writes (item codes) and
// changes of its lists. They carry the customer bit and error severity; the message catalogue
// holds their texts under the same numbers.
#include <cstdint>

// The property was read or written.
inline constexpr int32_t QLX_S_ITEM_OK = 0;
// Another channel, device or data block already bears the name (letter case aside).
inline constexpr int32_t QLX_E_NAME_IN_USE = static_cast<int32_t>(0xC1030301u);
// The channel cannot work: its events or threads could not be made.
inline constexpr int32_t QLX_E_CHANNEL_NOT_READY = static_cast<int32_t>(0xC1030302u);
// The object is not a child of the given parent.
inline constexpr int32_t QLX_E_NOT_A_CHILD = static_cast<int32_t>(0xC1030305u);
// A list of the tree holds an empty entry.
inline constexpr int32_t QLX_E_EMPTY_ENTRY = static_cast<int32_t>(0xC1030306u);
// The driver has no channels.
inline constexpr int32_t QLX_E_NO_CHANNELS = static_cast<int32_t>(0xC1030308u);
// The channel has no devices.
inline constexpr int32_t QLX_E_NO_DEVICES = static_cast<int32_t>(0xC1030309u);
// The device has no data blocks.
inline constexpr int32_t QLX_E_NO_DATA_BLOCKS = static_cast<int32_t>(0xC103030Au);
// The data block overlaps another block of its device, or bears its name.
inline constexpr int32_t QLX_E_BLOCK_OVERLAP = static_cast<int32_t>(0xC103030Du);
// The property name is not in the object's table.
inline constexpr int32_t QLX_E_UNKNOWN_PROPERTY = static_cast<int32_t>(0xC103030Eu);
// The property cannot be written.
inline constexpr int32_t QLX_E_READ_ONLY = static_cast<int32_t>(0xC103030Fu);
// The value cannot be converted to the property's type.
inline constexpr int32_t QLX_E_WRONG_TYPE = static_cast<int32_t>(0xC1030310u);
// The value is not acceptable.
inline constexpr int32_t QLX_E_BAD_VALUE = static_cast<int32_t>(0xC1030311u);
// An element of a handle or name list cannot be stored.
inline constexpr int32_t QLX_E_ARRAY_STORE = static_cast<int32_t>(0xC1030312u);
