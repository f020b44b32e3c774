#pragma once
// Facts about VARTYPE numbers shared by VARIANT and SAFEARRAY code.
#include <cstdint>

#include "platform/com/variant.h"

namespace qlx::com {

// Size in bytes of a value of base type `vt` as a SAFEARRAY element (or behind VT_BYREF);
// 0 for a type that cannot be an element.
uint32_t element_size(VARTYPE vt);

// True when `vt` may be a SAFEARRAY's element type.
inline bool is_array_element_type(VARTYPE vt) {
  return element_size(vt) != 0;
}

}  // namespace qlx::com
