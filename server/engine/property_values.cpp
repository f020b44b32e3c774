/*
 * Moves property values between VARIANTs and plain C++ types and turns item codes into call
 * results. A written value goes through TakeWrittenValue, which picks one converter by WriteAs; a
 * converter copies a value that already has the wanted type and leaves other types to
 * VariantChangeType. A read value is stored by one of the Put functions, whose HRESULT FinishRead
 * can turn into the error VARIANT and the result of the call. Targets are cleared before they are
 * filled, so they must be initialized VARIANTs.
 */
#include "server/engine/property_values.h"

#include "common/interfaces/server_hresults.h"
#include "platform/com/bstr.h"
#include "platform/os/locale_format.h"
#include "platform/os/time_convert.h"
#include "server/engine/duration_text.h"

namespace qlx::server {
namespace {

// Converts value to vt into *converted; false when it does not convert.
bool convert(const VARIANT& value, VARTYPE vt, VARIANT* converted) {
  // VariantChangeType clears its target before storing, so the target must be a valid VARIANT
  // first.
  VariantInit(converted);
  return SUCCEEDED(VariantChangeType(converted, &value, 0, vt));
}

DurationSeparators locale_separators() {
  const qlx::os::LocaleFormats& formats = qlx::os::locale_formats();
  return DurationSeparators{formats.time_separator, formats.decimal_separator};
}

void put_type(VARIANT* value, VARTYPE vt) {
  // Clearing frees a string or object that the VARIANT still owns; overwriting the tag alone would
  // leak it. The caller then sets the member that matches vt.
  VariantClear(value);
  value->vt = vt;
}

}  // namespace

HRESULT FinishItem(int32_t code, VARIANT* error) {
  if (error != nullptr) {
    VariantClear(error);
    error->vt = VT_ERROR;
    error->scode = code;
  }
  // S_FALSE is still a success code: a refused item does not fail the call, and the reason is only
  // in *error.
  return code == QLX_S_ITEM_OK ? S_OK : S_FALSE;
}

HRESULT FinishRead(HRESULT hr, VARIANT* error) {
  return FAILED(hr) ? FailItem(hr, error) : FinishItem(QLX_S_ITEM_OK, error);
}

HRESULT FailItem(HRESULT code, VARIANT* error) {
  FinishItem(code, error);
  return code;
}

std::optional<std::string> PropertyNameText(const VARIANT& name) {
  if (name.vt != VT_BSTR) return std::nullopt;
  return qlx::com::to_utf8(name.bstrVal);
}

int32_t ValueAsI2(const VARIANT& value, int16_t* out) {
  if (value.vt == VT_I2) {
    *out = value.iVal;
    return QLX_S_ITEM_OK;
  }
  VARIANT converted;
  // A number owns no memory, so converted needs no VariantClear. A VT_I4 of 40000 overflows 16
  // bits, fails to convert and leaves *out alone.
  if (!convert(value, VT_I2, &converted)) return QLX_E_WRONG_TYPE;
  *out = converted.iVal;
  return QLX_S_ITEM_OK;
}

int32_t ValueAsI4(const VARIANT& value, int32_t* out) {
  if (value.vt == VT_I4) {
    *out = value.lVal;
    return QLX_S_ITEM_OK;
  }
  VARIANT converted;
  if (!convert(value, VT_I4, &converted)) return QLX_E_WRONG_TYPE;
  *out = converted.lVal;
  return QLX_S_ITEM_OK;
}

int32_t ValueAsR4(const VARIANT& value, float* out) {
  if (value.vt == VT_R4) {
    *out = value.fltVal;
    return QLX_S_ITEM_OK;
  }
  VARIANT converted;
  if (!convert(value, VT_R4, &converted)) return QLX_E_WRONG_TYPE;
  *out = converted.fltVal;
  return QLX_S_ITEM_OK;
}

int32_t ValueAsText(const VARIANT& value, std::string* out) {
  if (value.vt == VT_BSTR) return TextOnlyValue(value, out);
  VARIANT converted;
  if (!convert(value, VT_BSTR, &converted)) return QLX_E_WRONG_TYPE;
  *out = qlx::com::to_utf8(converted.bstrVal);
  // Unlike the numeric conversions, this one made a BSTR that belongs to this function and has to
  // be freed.
  VariantClear(&converted);
  return QLX_S_ITEM_OK;
}

int32_t TextOnlyValue(const VARIANT& value, std::string* out) {
  if (value.vt != VT_BSTR) return QLX_E_WRONG_TYPE;
  *out = qlx::com::to_utf8(value.bstrVal);
  return QLX_S_ITEM_OK;
}

int32_t TakeWrittenValue(WriteAs write_as, const VARIANT& value, WrittenValue* out) {
  switch (write_as) {
    case WriteAs::kAny:
      return QLX_S_ITEM_OK;
    case WriteAs::kI2:
      return ValueAsI2(value, &out->i2);
    case WriteAs::kI4:
      return ValueAsI4(value, &out->i4);
    case WriteAs::kR4:
      return ValueAsR4(value, &out->r4);
    case WriteAs::kText:
      return ValueAsText(value, &out->text);
    case WriteAs::kTextOnly:
      return TextOnlyValue(value, &out->text);
  }
  return QLX_E_WRONG_TYPE;
}

std::optional<uint32_t> ParseDurationText(const std::string& text) {
  uint32_t milliseconds = 0;
  if (!ParseDuration(text.c_str(), &milliseconds, locale_separators())) return std::nullopt;
  return milliseconds;
}

std::string DurationText(uint32_t milliseconds) {
  return FormatDurationText(milliseconds, locale_separators());
}

HRESULT PutI2(VARIANT* value, int16_t number) {
  put_type(value, VT_I2);
  value->iVal = number;
  return S_OK;
}

HRESULT PutI4(VARIANT* value, int32_t number) {
  put_type(value, VT_I4);
  value->lVal = number;
  return S_OK;
}

HRESULT PutCount(VARIANT* value, uint32_t count) {
  // Counts from 2147483648 up read as negative numbers: 4294967295 becomes -1.
  return PutI4(value, static_cast<int32_t>(count));
}

HRESULT PutR4(VARIANT* value, float number) {
  put_type(value, VT_R4);
  value->fltVal = number;
  return S_OK;
}

HRESULT PutBool(VARIANT* value, bool flag) {
  put_type(value, VT_BOOL);
  // VARIANT_TRUE is -1, not 1, so the flag cannot be stored as it is.
  value->boolVal = flag ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT PutText(VARIANT* value, std::string_view text) {
  VariantClear(value);
  BSTR bstr = qlx::com::to_bstr(text);
  if (bstr == nullptr) return E_OUTOFMEMORY;
  // The tag is set only once the BSTR exists; set earlier, a failed allocation would leave a
  // VT_BSTR without its string. From here the VARIANT owns bstr.
  value->vt = VT_BSTR;
  value->bstrVal = bstr;
  return S_OK;
}

DATE DosDate(const FILETIME& time) {
  DATE date = 0;
  uint16_t dos_date = 0;
  uint16_t dos_time = 0;
  FILETIME rounded{};
  SYSTEMTIME system_time{};
  // The first step fails for times before 1980 or after 2107, and any failed step leaves date at
  // 0. MS-DOS time counts seconds in twos, so an odd second does not survive the round trip.
  if (FileTimeToDosDateTime(&time, &dos_date, &dos_time) &&
      DosDateTimeToFileTime(dos_date, dos_time, &rounded) &&
      FileTimeToSystemTime(&rounded, &system_time)) {
    SystemTimeToVariantTime(&system_time, &date);
  }
  return date;
}

HRESULT PutDosDate(VARIANT* value, const FILETIME& time) {
  put_type(value, VT_DATE);
  value->date = DosDate(time);
  return S_OK;
}

}  // namespace qlx::server
