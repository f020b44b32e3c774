#include "platform/com/vartype_info.h"

namespace qlx::com {

uint32_t element_size(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
      return 8;
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH:
      return sizeof(void*);
    case VT_DECIMAL:
      return sizeof(DECIMAL);
    case VT_VARIANT:
      return sizeof(VARIANT);
    default:
      return 0;
  }
}

bool is_valid_variant_type(VARTYPE vt) {
  const VARTYPE base = vt & VT_TYPEMASK;
  const VARTYPE modifiers = vt & ~VT_TYPEMASK;
  if ((modifiers & ~(VT_ARRAY | VT_BYREF)) != 0) return false;
  if (modifiers != 0) return is_array_element_type(base);
  // A plain value: every element type but VARIANT and DECIMAL (which has no slot in this
  // layout), plus EMPTY and NULL.
  return base == VT_EMPTY || base == VT_NULL ||
         (is_array_element_type(base) && base != VT_VARIANT && base != VT_DECIMAL);
}

}  // namespace qlx::com
