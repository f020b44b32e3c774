// VariantChangeType(Ex): the OLE Automation conversion rules that variant.h states.
#include <cmath>
#include <cstring>
#include <string>

#include "platform/com/date_text.h"
#include "platform/com/dispatch.h"
#include "platform/com/number_text.h"
#include "platform/com/variant.h"
#include "platform/os/ascii_case.h"

namespace qlx::com {
namespace {

// A flag outside this set makes VariantChangeTypeEx return E_INVALIDARG before the source is
// looked at.
constexpr uint16_t kKnownFlags = VARIANT_NOVALUEPROP | VARIANT_ALPHABOOL | VARIANT_NOUSEROVERRIDE;

// Smallest magnitude that a double must reach to round to infinity as a float.
constexpr double kFloatOverflow = 0x1.ffffffp+127;
// 2^64 is exact as a double, which UINT64_MAX is not, so comparing against it tells exactly
// whether a magnitude can be cast to uint64_t.
constexpr double kTwoTo64 = 18446744073709551616.0;

// An integer as sign and magnitude, so that every I8 and UI8 value fits.
struct Integer {
  // May be set together with a zero magnitude; the functions that store or print the value treat
  // that as plain 0.
  bool negative = false;
  uint64_t magnitude = 0;
};

Integer from_signed(int64_t value) {
  Integer i;
  i.negative = value < 0;
  // Negating in unsigned arithmetic avoids the signed overflow that INT64_MIN would cause: its
  // magnitude comes out as 2^63.
  i.magnitude = i.negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  return i;
}

Integer from_unsigned(uint64_t value) {
  return Integer{false, value};
}

bool is_integer_type(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
      return true;
    default:
      return false;
  }
}

bool is_real_type(VARTYPE vt) {
  return vt == VT_R4 || vt == VT_R8 || vt == VT_DATE;
}

// The value of an integer-typed VARIANT.
Integer integer_of(const VARIANT& v) {
  // Callers check is_integer_type first, because the default branch reads every other tag as
  // VT_UI8.
  switch (v.vt) {
    case VT_I1:
      return from_signed(v.cVal);
    case VT_I2:
      return from_signed(v.iVal);
    case VT_I4:
      return from_signed(v.lVal);
    case VT_INT:
      return from_signed(v.intVal);
    case VT_I8:
      return from_signed(v.llVal);
    case VT_UI1:
      return from_unsigned(v.bVal);
    case VT_UI2:
      return from_unsigned(v.uiVal);
    case VT_UI4:
      return from_unsigned(v.ulVal);
    case VT_UINT:
      return from_unsigned(v.uintVal);
    default:  // VT_UI8
      return from_unsigned(v.ullVal);
  }
}

double real_of(const VARIANT& v) {
  // Needs a type that is_real_type accepts; any other tag would be read as a date.
  switch (v.vt) {
    case VT_R4:
      return v.fltVal;
    case VT_R8:
      return v.dblVal;
    default:  // VT_DATE
      return v.date;
  }
}

double integer_to_double(const Integer& i) {
  const auto magnitude = static_cast<double>(i.magnitude);
  return i.negative ? -magnitude : magnitude;
}

float integer_to_float(const Integer& i) {
  // Going through double would round twice. For 2^60 + 2^36 + 1 the double drops the final 1,
  // leaving a tie that rounds down to 2^60, while the direct cast sees a value above the midpoint
  // and gives 2^60 + 2^37.
  const auto magnitude = static_cast<float>(i.magnitude);
  return i.negative ? -magnitude : magnitude;
}

// Stores `value` as integer type `vt`, or DISP_E_OVERFLOW when it does not fit.
HRESULT store_integer(const Integer& value, VARTYPE vt, VARIANT* out) {
  uint64_t max_positive = 0;
  // Stays 0 for the unsigned targets, so a negative value with a nonzero magnitude overflows them.
  uint64_t max_negative = 0;
  switch (vt) {
    case VT_I1:
      max_positive = INT8_MAX, max_negative = 128;
      break;
    case VT_I2:
      max_positive = INT16_MAX, max_negative = 32768;
      break;
    case VT_I4:
    case VT_INT:
      max_positive = INT32_MAX, max_negative = 2147483648u;
      break;
    case VT_I8:
      max_positive = INT64_MAX, max_negative = uint64_t{1} << 63;
      break;
    case VT_UI1:
      max_positive = UINT8_MAX;
      break;
    case VT_UI2:
      max_positive = UINT16_MAX;
      break;
    case VT_UI4:
    case VT_UINT:
      max_positive = UINT32_MAX;
      break;
    default:  // VT_UI8
      max_positive = UINT64_MAX;
      break;
  }
  const bool negative = value.negative && value.magnitude != 0;
  // The negative limit is one larger than the positive one. For VT_I1, -128 passes and its bits
  // 0xFFFFFFFFFFFFFF80 narrow to 0x80, which is -128 again, while +128 exceeds 127 and overflows.
  if (negative ? value.magnitude > max_negative : value.magnitude > max_positive) {
    return DISP_E_OVERFLOW;
  }
  // Two's complement of the magnitude, then narrowed: exact for every value that fits.
  const uint64_t bits = negative ? 0 - value.magnitude : value.magnitude;
  // The output is written only after the range check, so an overflow leaves it untouched.
  out->vt = vt;
  switch (vt) {
    case VT_I1:
      out->cVal = static_cast<int8_t>(bits);
      break;
    case VT_I2:
      out->iVal = static_cast<int16_t>(bits);
      break;
    case VT_I4:
      out->lVal = static_cast<int32_t>(bits);
      break;
    case VT_INT:
      out->intVal = static_cast<int32_t>(bits);
      break;
    case VT_I8:
      out->llVal = static_cast<int64_t>(bits);
      break;
    case VT_UI1:
      out->bVal = static_cast<uint8_t>(bits);
      break;
    case VT_UI2:
      out->uiVal = static_cast<uint16_t>(bits);
      break;
    case VT_UI4:
      out->ulVal = static_cast<uint32_t>(bits);
      break;
    case VT_UINT:
      out->uintVal = static_cast<uint32_t>(bits);
      break;
    default:
      out->ullVal = bits;
      break;
  }
  return S_OK;
}

// Rounds half to even, independently of the floating-point environment's rounding mode.
double round_half_even(double x) {
  const double floor = std::floor(x);
  const double fraction = x - floor;  // exact
  if (fraction > 0.5) return floor + 1;
  if (fraction < 0.5) return floor;
  // Exactly halfway, so the even neighbour wins: 2.5 gives 2 and 3.5 gives 4. For -2.5 the floor
  // is -3, which is odd, so the result is -2.
  return std::fmod(floor, 2.0) == 0 ? floor : floor + 1;
}

// Rounds before checking the range, so 255.4 fits VT_UI1 as 255, 255.5 becomes 256 and overflows,
// and -0.5 becomes 0 and fits an unsigned target.
HRESULT real_to_integer(double x, VARTYPE vt, VARIANT* out) {
  if (std::isnan(x)) return DISP_E_OVERFLOW;
  const double r = round_half_even(x);
  // Infinity passes through the rounding unchanged and stops here. Casting a magnitude of 2^64 or
  // more to uint64_t would be undefined; the narrower limits of the target are left to
  // store_integer.
  if (!(std::fabs(r) < kTwoTo64)) return DISP_E_OVERFLOW;
  const Integer value{r < 0, static_cast<uint64_t>(std::fabs(r))};
  return store_integer(value, vt, out);
}

HRESULT store_float(double x, VARIANT* out) {
  // Infinity and NaN are carried over as they are. A finite value slightly above FLT_MAX but under
  // the limit still rounds down to FLT_MAX.
  if (std::isfinite(x) && std::fabs(x) >= kFloatOverflow) return DISP_E_OVERFLOW;
  out->vt = VT_R4;
  out->fltVal = static_cast<float>(x);
  return S_OK;
}

HRESULT store_date(double x, VARIANT* out) {
  if (!is_valid_date(x)) return DISP_E_OVERFLOW;
  out->vt = VT_DATE;
  out->date = x;
  return S_OK;
}

HRESULT store_text(std::string_view utf8, VARIANT* out) {
  // The new string belongs to the output VARIANT, and VariantClear on that VARIANT frees it.
  BSTR b = to_bstr(utf8);
  if (!b) return E_OUTOFMEMORY;
  out->vt = VT_BSTR;
  out->bstrVal = b;
  return S_OK;
}

HRESULT status_to_hresult(TextNumberStatus status) {
  switch (status) {
    case TextNumberStatus::ok:
      return S_OK;
    case TextNumberStatus::overflow:
      return DISP_E_OVERFLOW;
    // Anything that is neither ok nor overflow counts as text that is not a number.
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

// --- conversions by target; `src` is a plain (not VT_BYREF, not array) value ---

HRESULT to_integer(const VARIANT& src, VARTYPE vt, VARIANT* out) {
  // VT_EMPTY converts as 0. VT_NULL and VT_ERROR do not get this far, because coerce turns them
  // away.
  if (src.vt == VT_EMPTY) return store_integer(Integer{}, vt, out);
  if (is_integer_type(src.vt)) return store_integer(integer_of(src), vt, out);
  if (is_real_type(src.vt)) return real_to_integer(real_of(src), vt, out);
  if (src.vt == VT_BOOL) {
    // The 16-bit value, sign-extended and then narrowed to the target's width.
    const uint64_t bits = static_cast<uint64_t>(int64_t{src.boolVal});
    Integer value = from_signed(src.boolVal);
    // Wraps to the target's width where store_integer alone would report overflow for a negative
    // value. VARIANT_TRUE is -1, so it becomes 255 as VT_UI1, 65535 as VT_UI2 and 4294967295 as
    // VT_UI4, and stays -1 in the signed types.
    switch (vt) {
      case VT_UI1:
        value = from_unsigned(static_cast<uint8_t>(bits));
        break;
      case VT_UI2:
        value = from_unsigned(static_cast<uint16_t>(bits));
        break;
      case VT_UI4:
      case VT_UINT:
        value = from_unsigned(static_cast<uint32_t>(bits));
        break;
      case VT_UI8:
        value = from_unsigned(bits);
        break;
      case VT_I1:
        value = from_signed(static_cast<int8_t>(bits));
        break;
      // The remaining signed targets hold any 16-bit value, so no wrapping is needed.
      default:
        break;
    }
    return store_integer(value, vt, out);
  }
  if (src.vt == VT_BSTR) {
    DecimalNumber number;
    TextNumberStatus status = scan_decimal(bstr_view(src.bstrVal), &number);
    Integer value;
    // The text is scanned first and then reduced to sign and magnitude. Those are used only when
    // both stages succeed, and the limits of the target type are applied afterwards by
    // store_integer.
    if (status == TextNumberStatus::ok) {
      status = decimal_to_integer(number, &value.negative, &value.magnitude);
    }
    if (status != TextNumberStatus::ok) return status_to_hresult(status);
    return store_integer(value, vt, out);
  }
  return DISP_E_TYPEMISMATCH;
}

// R4, R8 or DATE.
HRESULT to_real(const VARIANT& src, VARTYPE vt, VARIANT* out) {
  double value = 0;
  if (src.vt == VT_EMPTY) {
    value = 0;
  } else if (is_integer_type(src.vt)) {
    const Integer i = integer_of(src);
    // Returns early because the common end of the function would narrow from a double. No overflow
    // check is needed: even UINT64_MAX, about 1.8e19, is far below FLT_MAX.
    if (vt == VT_R4) {
      out->vt = VT_R4;
      out->fltVal = integer_to_float(i);  // rounded once, from the exact integer
      return S_OK;
    }
    value = integer_to_double(i);
  } else if (is_real_type(src.vt)) {
    value = real_of(src);
  } else if (src.vt == VT_BOOL) {
    // VARIANT_TRUE becomes -1.0, not 1.0.
    value = src.boolVal;
  } else if (src.vt == VT_BSTR) {
    const std::u16string_view text = bstr_view(src.bstrVal);
    if (vt == VT_DATE) {
      DATE date = 0;
      const DateTextStatus status = text_to_date(text, &date);
      if (status == DateTextStatus::overflow) return DISP_E_OVERFLOW;
      if (status != DateTextStatus::ok) return DISP_E_TYPEMISMATCH;
      return store_date(date, out);
    }
    // Parsed straight to float, so the value is not narrowed from a double by store_float;
    // overflow is reported through the parser's status.
    if (vt == VT_R4) {
      float f = 0;
      const HRESULT hr = status_to_hresult(text_to_float(text, &f));
      if (FAILED(hr)) return hr;
      out->vt = VT_R4;
      out->fltVal = f;
      return S_OK;
    }
    const HRESULT hr = status_to_hresult(text_to_double(text, &value));
    if (FAILED(hr)) return hr;
  } else {
    return DISP_E_TYPEMISMATCH;
  }
  // Narrowing to float and storing as a date can both fail on range, while VT_R8 takes the double
  // unchanged, infinity and NaN included.
  if (vt == VT_R4) return store_float(value, out);
  if (vt == VT_DATE) return store_date(value, out);
  out->vt = VT_R8;
  out->dblVal = value;
  return S_OK;
}

HRESULT to_bool(const VARIANT& src, VARIANT* out) {
  bool value = false;
  if (src.vt == VT_EMPTY) {
    value = false;
  } else if (is_integer_type(src.vt)) {
    value = integer_of(src).magnitude != 0;
  } else if (is_real_type(src.vt)) {
    value = real_of(src) != 0;  // NaN is true
  } else if (src.vt == VT_BSTR) {
    const std::u16string_view text = trim_blanks(bstr_view(src.bstrVal));
    // The words are tried before the number scan, ignoring ASCII case and surrounding blanks.
    if (qlx::os::ascii_equal_no_case(text, "true")) {
      value = true;
    } else if (qlx::os::ascii_equal_no_case(text, "false")) {
      value = false;
    } else {
      DecimalNumber number;
      const HRESULT hr = status_to_hresult(scan_decimal(text, &number));
      if (FAILED(hr)) return hr;
      // Truth is read from the scanned digits without converting them, so the range of the integer
      // and floating types plays no part.
      value = !number.digits.empty();
    }
  } else {
    return DISP_E_TYPEMISMATCH;
  }
  out->vt = VT_BOOL;
  // Nonzero sources all become VARIANT_TRUE: the integer 5 turns into -1, not 5.
  out->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT to_text(const VARIANT& src, uint16_t flags, VARIANT* out) {
  if (src.vt == VT_EMPTY) return store_text("", out);
  if (is_integer_type(src.vt)) {
    const Integer i = integer_of(src);
    const bool negative = i.negative && i.magnitude != 0;
    // Printing the magnitude with a separate sign handles INT64_MIN without negating it.
    return store_text((negative ? "-" : "") + std::to_string(i.magnitude), out);
  }
  switch (src.vt) {
    case VT_R4:
      return store_text(float_to_text(src.fltVal), out);
    case VT_R8:
      return store_text(double_to_text(src.dblVal), out);
    case VT_DATE: {
      std::string text;
      // The source is a number, not text, so each failure to format it is reported as overflow.
      if (date_to_text(src.date, &text) != DateTextStatus::ok) return DISP_E_OVERFLOW;
      return store_text(text, out);
    }
    case VT_BOOL: {
      const bool value = src.boolVal != VARIANT_FALSE;
      // Without the flag the text is the numeric value of the boolean, so true reads "-1".
      if (flags & VARIANT_ALPHABOOL) return store_text(value ? "True" : "False", out);
      return store_text(value ? "-1" : "0", out);
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

HRESULT to_interface(const VARIANT& src, VARTYPE vt, VARIANT* out) {
  IUnknown* object = nullptr;
  if (src.vt == VT_UNKNOWN) {
    object = src.punkVal;
  } else if (src.vt == VT_DISPATCH) {
    object = src.pdispVal;
  } else {
    return DISP_E_TYPEMISMATCH;
  }
  void* result = nullptr;
  // A null pointer converts to a null pointer of the target type and succeeds.
  if (object) {
    // QueryInterface returns a reference of its own for the output; the source keeps its reference
    // and still has to be cleared by its owner.
    const HRESULT hr =
        object->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &result);
    if (FAILED(hr)) return hr;
  }
  out->vt = vt;
  if (vt == VT_DISPATCH) {
    out->pdispVal = static_cast<IDispatch*>(result);
  } else {
    out->punkVal = static_cast<IUnknown*>(result);
  }
  return S_OK;
}

// The types that take part in conversions (as source and as target).
bool is_convertible_type(VARTYPE vt) {
  return vt == VT_EMPTY || vt == VT_NULL || vt == VT_ERROR || vt == VT_BOOL || vt == VT_BSTR ||
         vt == VT_UNKNOWN || vt == VT_DISPATCH || is_integer_type(vt) || is_real_type(vt);
}

// Declared early because coerce and coerce_value_property call each other.
HRESULT coerce(const VARIANT& src, LCID lcid, uint16_t flags, VARTYPE vt, VARIANT* out);

// The value property of an object, converted to `vt`.
HRESULT coerce_value_property(const VARIANT& src, LCID lcid, uint16_t flags, VARTYPE vt,
                              VARIANT* out) {
  if ((flags & VARIANT_NOVALUEPROP) || !src.pdispVal) return DISP_E_TYPEMISMATCH;
  DISPPARAMS no_arguments{nullptr, nullptr, 0, 0};
  VARIANT value;
  VariantInit(&value);
  HRESULT hr = src.pdispVal->Invoke(DISPID_VALUE, IID_NULL, lcid, DISPATCH_PROPERTYGET,
                                    &no_arguments, &value, nullptr, nullptr);
  if (FAILED(hr)) return hr;
  VARIANT plain;
  VariantInit(&plain);
  hr = VariantCopyInd(&plain, &value);
  // Cleared before the copy's result is tested, so the object's value is released on both
  // outcomes. The copy is independent and has any reference already followed.
  VariantClear(&value);
  if (FAILED(hr)) return hr;
  // An object whose value is again an object is not followed further.
  if (plain.vt == vt) {
    *out = plain;
    // Ownership has moved to the output, so plain must not be cleared on this path.
    return S_OK;
  }
  // Arrays are caught here because coerce would answer DISP_E_BADVARTYPE for them. The added flag
  // makes a second VT_DISPATCH fail at the first test of this function, which limits the recursion
  // to one level.
  hr = (plain.vt & VT_ARRAY) ? DISP_E_TYPEMISMATCH
                             : coerce(plain, lcid, flags | VARIANT_NOVALUEPROP, vt, out);
  VariantClear(&plain);
  return hr;
}

HRESULT coerce(const VARIANT& src, LCID lcid, uint16_t flags, VARTYPE vt, VARIANT* out) {
  if (!is_convertible_type(vt) || !is_convertible_type(src.vt)) return DISP_E_BADVARTYPE;
  if (vt == VT_EMPTY || vt == VT_NULL) {
    // VT_EMPTY can become VT_NULL, but VT_NULL cannot become VT_EMPTY. VT_ERROR converts to
    // neither.
    if (src.vt == VT_ERROR || (vt == VT_EMPTY && src.vt == VT_NULL)) return DISP_E_TYPEMISMATCH;
    out->vt = vt;
    return S_OK;
  }
  if (src.vt == VT_NULL || src.vt == VT_ERROR || vt == VT_ERROR) return DISP_E_TYPEMISMATCH;
  // Interface targets are tested before VT_DISPATCH sources, so asking an object for VT_UNKNOWN
  // queries the interface instead of reading its value property.
  if (vt == VT_UNKNOWN || vt == VT_DISPATCH) return to_interface(src, vt, out);
  if (src.vt == VT_DISPATCH) return coerce_value_property(src, lcid, flags, vt, out);
  // A VT_UNKNOWN source can still arrive here; each of the converters below ends in
  // DISP_E_TYPEMISMATCH for it.
  if (is_integer_type(vt)) return to_integer(src, vt, out);
  if (is_real_type(vt)) return to_real(src, vt, out);
  if (vt == VT_BOOL) return to_bool(src, out);
  return to_text(src, flags, out);  // VT_BSTR
}

}  // namespace
}  // namespace qlx::com

// Works on a local copy and replaces the destination last, so source and destination may be the
// same VARIANT and a failed conversion leaves the destination's value in place.
HRESULT VariantChangeTypeEx(VARIANTARG* dest, const VARIANTARG* src, LCID lcid, uint16_t flags,
                            VARTYPE vt) {
  if (!dest || !src) return E_INVALIDARG;
  if (flags & ~qlx::com::kKnownFlags) return E_INVALIDARG;
  if (!qlx::com::is_valid_variant_type(src->vt)) return DISP_E_BADVARTYPE;
  if (!qlx::com::is_valid_variant_type(vt)) return DISP_E_BADVARTYPE;
  if (vt & VT_BYREF) return DISP_E_TYPEMISMATCH;

  VARIANT value;
  VariantInit(&value);
  // Follows VT_BYREF, so from here on the value is an owned copy with a plain type.
  HRESULT hr = VariantCopyInd(&value, src);
  if (FAILED(hr)) return hr;

  VARIANT result;
  VariantInit(&result);
  if (value.vt == vt) {
    result = value;
    // The value has moved to result; resetting it keeps the VariantClear below from freeing what
    // result now owns.
    VariantInit(&value);
  } else if ((value.vt & VT_ARRAY) || (vt & VT_ARRAY)) {
    // An array is accepted only when its type already equals the target: VT_ARRAY | VT_I4 does not
    // convert to VT_ARRAY | VT_I8.
    hr = DISP_E_TYPEMISMATCH;
  } else {
    hr = qlx::com::coerce(value, lcid, flags, vt, &result);
  }
  VariantClear(&value);
  if (FAILED(hr)) return hr;

  hr = VariantClear(dest);
  if (FAILED(hr)) {
    // The destination could not be cleared, so nothing takes over the result and it is released
    // here.
    VariantClear(&result);
    return hr;
  }
  *dest = result;
  return S_OK;
}

HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, uint16_t flags, VARTYPE vt) {
  // Here the locale only reaches an object's Invoke when its value property is read; the text
  // conversions take no locale.
  return VariantChangeTypeEx(dest, src, LOCALE_USER_DEFAULT, flags, vt);
}
