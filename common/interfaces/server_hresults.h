#pragma once
// The I/O server's own HRESULTs (customer bit, error severity). Their texts are in the message
// catalogue under the same numbers; the server puts them into the error objects it leaves. The
// configuration tree also answers each property read or write with one of them as its item code
// (QLX_S_ITEM_OK when it succeeded).
#include <cstdint>
#include <string_view>

#include "platform/com/hresult.h"

// ---- Item codes and changes of the configuration tree's lists ------------------------------
// The property was read or written.
inline constexpr HRESULT QLX_S_ITEM_OK = 0;
// Another channel, device or data block already bears the name (letter case aside).
inline constexpr HRESULT QLX_E_NAME_IN_USE = qlx::com::hresult(0xC1030301u);
// The channel cannot work: its events or threads could not be made.
inline constexpr HRESULT QLX_E_CHANNEL_NOT_READY = qlx::com::hresult(0xC1030302u);
// The object is not a child of the given parent.
inline constexpr HRESULT QLX_E_NOT_A_CHILD = qlx::com::hresult(0xC1030305u);
// A list of the tree holds an empty entry.
inline constexpr HRESULT QLX_E_EMPTY_LIST_ENTRY = qlx::com::hresult(0xC1030306u);
// The driver has no channels.
inline constexpr HRESULT QLX_E_NO_CHANNELS = qlx::com::hresult(0xC1030308u);
// The channel has no devices.
inline constexpr HRESULT QLX_E_NO_DEVICES = qlx::com::hresult(0xC1030309u);
// The device has no data blocks.
inline constexpr HRESULT QLX_E_NO_DATA_BLOCKS = qlx::com::hresult(0xC103030Au);
// The data block overlaps another block of its device, or bears its name.
inline constexpr HRESULT QLX_E_BLOCK_OVERLAP = qlx::com::hresult(0xC103030Du);
// The property name is not in the object's table.
inline constexpr HRESULT QLX_E_UNKNOWN_PROPERTY = qlx::com::hresult(0xC103030Eu);
// The property cannot be written.
inline constexpr HRESULT QLX_E_READ_ONLY = qlx::com::hresult(0xC103030Fu);
// The value cannot be converted to the property's type.
inline constexpr HRESULT QLX_E_WRONG_TYPE = qlx::com::hresult(0xC1030310u);
// The value is not acceptable.
inline constexpr HRESULT QLX_E_BAD_VALUE = qlx::com::hresult(0xC1030311u);
// An element of a handle or name list cannot be stored.
inline constexpr HRESULT QLX_E_ARRAY_STORE = qlx::com::hresult(0xC1030312u);

// ---- Files ----------------------------------------------------------------------------------
inline constexpr HRESULT QLX_E_FILE_COMMAND = qlx::com::hresult(0xC1040007u);
inline constexpr HRESULT QLX_E_FILE_OPEN = qlx::com::hresult(0xC1040008u);
inline constexpr HRESULT QLX_E_ARCHIVE = qlx::com::hresult(0xC1040009u);
inline constexpr HRESULT QLX_E_CSV_EXPORT = qlx::com::hresult(0xC104000Au);
inline constexpr HRESULT QLX_E_LOG_REPORT = qlx::com::hresult(0xC104000Bu);
inline constexpr HRESULT QLX_E_CSV_IMPORT = qlx::com::hresult(0xC104000Cu);

// ---- Automation calls -----------------------------------------------------------------------
inline constexpr HRESULT QLX_E_EXCEPTION = qlx::com::hresult(0xC1050400u);
inline constexpr HRESULT QLX_E_ARRAY_CREATE = qlx::com::hresult(0xC1050401u);
inline constexpr HRESULT QLX_E_NAMES_BOUNDS = qlx::com::hresult(0xC1050402u);
inline constexpr HRESULT QLX_E_ARRAY_ELEMENT = qlx::com::hresult(0xC1050403u);
inline constexpr HRESULT QLX_E_ITEM_CODE_STORE = qlx::com::hresult(0xC1050404u);
inline constexpr HRESULT QLX_E_VALUE_STORE = qlx::com::hresult(0xC1050405u);

// Every server code, for looking them all up.
inline constexpr HRESULT kServerHResults[] = {
    QLX_E_NAME_IN_USE,      QLX_E_CHANNEL_NOT_READY, QLX_E_NOT_A_CHILD,    QLX_E_EMPTY_LIST_ENTRY,
    QLX_E_NO_CHANNELS,      QLX_E_NO_DEVICES,        QLX_E_NO_DATA_BLOCKS, QLX_E_BLOCK_OVERLAP,
    QLX_E_UNKNOWN_PROPERTY, QLX_E_READ_ONLY,         QLX_E_WRONG_TYPE,     QLX_E_BAD_VALUE,
    QLX_E_ARRAY_STORE,      QLX_E_FILE_COMMAND,      QLX_E_FILE_OPEN,      QLX_E_ARCHIVE,
    QLX_E_CSV_EXPORT,       QLX_E_LOG_REPORT,        QLX_E_CSV_IMPORT,     QLX_E_EXCEPTION,
    QLX_E_ARRAY_CREATE,     QLX_E_NAMES_BOUNDS,      QLX_E_ARRAY_ELEMENT,  QLX_E_ITEM_CODE_STORE,
    QLX_E_VALUE_STORE};
