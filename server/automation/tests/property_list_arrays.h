#pragma once
// The VARIANT arrays of the property-list protocol as tests build and read them.
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/bstr_holder.h"
#include "platform/com/safearray.h"
#include "platform/com/variant_holder.h"

namespace qlx::server::testing {

using qlx::com::Bstr;
using qlx::com::Variant;

inline Bstr bstr(std::string_view text) {
  return Bstr::attach(qlx::com::to_bstr(text));
}

// A one-dimensional VARIANT array of the items, lower bound `lower`.
inline Variant variant_array(const std::vector<Variant>& items, int32_t lower = 0) {
  VARIANT v{};
  v.vt = VT_ARRAY | VT_VARIANT;
  v.parray = SafeArrayCreateVector(VT_VARIANT, lower, static_cast<uint32_t>(items.size()));
  for (int32_t i = 0; i < static_cast<int32_t>(items.size()); ++i) {
    const int32_t index = lower + i;
    SafeArrayPutElement(v.parray, &index, items[static_cast<size_t>(i)].get());
  }
  return Variant::attach(v);
}

// Element `index` of the array that `array` holds (VT_EMPTY when there is none).
inline Variant element(const Variant& array, int32_t index) {
  Variant item;
  if (array.vt() == (VT_ARRAY | VT_VARIANT))
    SafeArrayGetElement(array.ref().parray, &index, item.put());
  return item;
}

inline int32_t element_count(const Variant& array) {
  return array.vt() == (VT_ARRAY | VT_VARIANT)
             ? static_cast<int32_t>(array.ref().parray->rgsabound[0].cElements)
             : -1;
}

// The item codes of an errors array.
inline std::vector<int32_t> item_codes(const Variant& errors) {
  std::vector<int32_t> codes;
  for (int32_t i = 0; i < element_count(errors); ++i) {
    const Variant code = element(errors, i);
    codes.push_back(code.vt() == VT_ERROR ? code.ref().scode : -1);
  }
  return codes;
}

inline std::vector<Variant> texts(std::initializer_list<const char*> items) {
  std::vector<Variant> out;
  for (const char* item : items) out.emplace_back(item);
  return out;
}

inline std::string text_of(const Variant& value) {
  return value.vt() == VT_BSTR ? qlx::com::to_utf8(value.ref().bstrVal) : std::string("<not text>");
}

}  // namespace qlx::server::testing
