#pragma once
// Reading and writing the VARIANT values of the configuration tree's properties, and the item
// codes with which each property read or write answers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/interfaces/server_hresults.h"
#include "platform/com/hresult.h"
#include "platform/com/variant.h"
#include "platform/os/time_types.h"
#include "server/engine/property_list.h"

namespace qlx::server {

// Finishes one item: *error = VT_ERROR code; S_OK for code 0, S_FALSE otherwise.
HRESULT FinishItem(int32_t code, VARIANT* error);
// Finishes a read: a failure to make the value fails the whole call, else the item is done.
HRESULT FinishRead(HRESULT hr, VARIANT* error);
// Fails the whole call: *error = VT_ERROR code and code is the result.
HRESULT FailItem(HRESULT code, VARIANT* error);

// The text of a property name given as VT_BSTR (nothing for another type).
std::optional<std::string> PropertyNameText(const VARIANT& name);

// Runs access(text of name) for a name given as a VARIANT; a name that is not VT_BSTR is not
// in any table.
template <class Access>
HRESULT WithPropertyName(const VARIANT& name, VARIANT* error, Access&& access) {
  const std::optional<std::string> text = PropertyNameText(name);
  if (!text) return FinishItem(QLX_E_UNKNOWN_PROPERTY, error);
  return access(std::string_view(*text));
}

// Conversions of a written value to the property's type: the value itself when it has that
// type, else VariantChangeType. QLX_S_ITEM_OK, or QLX_E_WRONG_TYPE when it does not convert
// (*out then stays as it was).
int32_t ValueAsI2(const VARIANT& value, int16_t* out);
int32_t ValueAsI4(const VARIANT& value, int32_t* out);
int32_t ValueAsR4(const VARIANT& value, float* out);
int32_t ValueAsText(const VARIANT& value, std::string* out);
// Text-only properties: VT_BSTR, else QLX_E_WRONG_TYPE.
int32_t TextOnlyValue(const VARIANT& value, std::string* out);

// A written value as its property takes it: the field that its WriteAs names.
struct WrittenValue {
  int16_t i2 = 0;
  int32_t i4 = 0;
  float r4 = 0;
  std::string text;
};
// Takes value into the field of *out that write_as names (nothing for WriteAs::kAny), with the
// conversions above; their item code.
int32_t TakeWrittenValue(WriteAs write_as, const VARIANT& value, WrittenValue* out);

// Duration texts with the locale's separators: the milliseconds of a text (nothing when it
// does not parse), and the text of milliseconds.
std::optional<uint32_t> ParseDurationText(const std::string& text);
std::string DurationText(uint32_t milliseconds);

// Read results. *value is cleared first. PutText answers E_OUTOFMEMORY when the BSTR cannot be
// made (then *value stays VT_EMPTY); the others answer S_OK.
HRESULT PutI2(VARIANT* value, int16_t number);
HRESULT PutI4(VARIANT* value, int32_t number);
// A 32-bit counter or count as VT_I4 (the same 32 bits).
HRESULT PutCount(VARIANT* value, uint32_t count);
HRESULT PutR4(VARIANT* value, float number);
HRESULT PutBool(VARIANT* value, bool flag);
HRESULT PutText(VARIANT* value, std::string_view text);
// A UTC time as an automation date, through MS-DOS date and time: two-second resolution, no
// conversion to local time. Times outside the MS-DOS range read as 0.
DATE DosDate(const FILETIME& time);
HRESULT PutDosDate(VARIANT* value, const FILETIME& time);

}  // namespace qlx::server
