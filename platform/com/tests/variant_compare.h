#pragma once
// Exact comparison of VARIANTs for round-trip tests: same type, same bits (a float's NaN
// payload, a BSTR's bytes including an odd last byte), arrays with the same bounds and equal
// elements, interfaces with the same identity.
#include <cstring>
#include <string>

#include "platform/com/com_ptr.h"
#include "platform/com/safearray.h"
#include "platform/com/variant.h"
#include "platform/com/vartype_info.h"

namespace qlx::com::testing {

inline IUnknown* identity_of(IUnknown* p) {
  if (!p) return nullptr;
  ComPtr<IUnknown> id;
  p->QueryInterface(IID_IUnknown, id.put_void());
  return id.get();
}

bool same_variant(const VARIANT& a, const VARIANT& b);

inline bool same_element(VARTYPE vt, const void* a, const void* b, uint32_t size) {
  switch (vt) {
    case VT_BSTR:
      return bstr_equal(*static_cast<const BSTR*>(a), *static_cast<const BSTR*>(b)) &&
             ((*static_cast<const BSTR*>(a) == nullptr) ==
              (*static_cast<const BSTR*>(b) == nullptr));
    case VT_VARIANT:
      return same_variant(*static_cast<const VARIANT*>(a), *static_cast<const VARIANT*>(b));
    case VT_UNKNOWN:
    case VT_DISPATCH:
      return identity_of(*static_cast<IUnknown* const*>(a)) ==
             identity_of(*static_cast<IUnknown* const*>(b));
    default:
      return std::memcmp(a, b, size) == 0;
  }
}

inline bool same_array(VARTYPE element, SAFEARRAY* a, SAFEARRAY* b) {
  if (!a || !b) return a == b;
  if (a->cDims != b->cDims || a->cbElements != b->cbElements) return false;
  uint64_t count = 1;
  for (uint32_t d = 0; d < a->cDims; ++d) {
    if (a->rgsabound[d].cElements != b->rgsabound[d].cElements ||
        a->rgsabound[d].lLbound != b->rgsabound[d].lLbound) {
      return false;
    }
    count *= a->rgsabound[d].cElements;
  }
  const auto* pa = static_cast<const char*>(a->pvData);
  const auto* pb = static_cast<const char*>(b->pvData);
  for (uint64_t i = 0; i < count; ++i) {
    if (!same_element(element, pa + i * a->cbElements, pb + i * b->cbElements, a->cbElements)) {
      return false;
    }
  }
  return true;
}

inline bool same_variant(const VARIANT& a, const VARIANT& b) {
  if (a.vt != b.vt) return false;
  if (a.vt & VT_ARRAY) return same_array(a.vt & VT_TYPEMASK, a.parray, b.parray);
  if (a.vt == VT_EMPTY || a.vt == VT_NULL) return true;
  if (a.vt == VT_BSTR || a.vt == VT_UNKNOWN || a.vt == VT_DISPATCH) {
    return same_element(a.vt, &a.lVal, &b.lVal, 0);
  }
  // Every other plain value is at most 8 bytes long.
  return std::memcmp(&a.llVal, &b.llVal, element_size(a.vt) < 8 ? element_size(a.vt) : 8) == 0;
}

}  // namespace qlx::com::testing
