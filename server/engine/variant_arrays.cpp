/*
 * Copies C++ lists into one-dimensional SAFEARRAYs that the caller provides. Each item is wrapped
 * in a Variant and stored at its place in the list. The first failure ends the walk, and the
 * elements stored before it stay in the array.
 */
#include "server/engine/variant_arrays.h"

#include "common/interfaces/server_hresults.h"
#include "platform/com/variant_holder.h"

namespace qlx::server {
namespace {

HRESULT put_element(SAFEARRAY* array, std::size_t position, const qlx::com::Variant& value) {
  int32_t lower = 0;
  if (array == nullptr || FAILED(SafeArrayGetLBound(array, 1, &lower))) return QLX_E_ARRAY_STORE;
  // With a lower bound of 1, position 0 goes to index 1 and position 4 to index 5.
  const int32_t index = lower + static_cast<int32_t>(position);
  if (FAILED(SafeArrayPutElement(array, &index, value.get()))) return QLX_E_ARRAY_STORE;
  return S_OK;
}

HRESULT put_text(SAFEARRAY* array, std::size_t position, std::string_view text) {
  const qlx::com::Variant value(text);
  // A text that did not become a BSTR is an error, so no other type is stored in its place.
  if (value.vt() != VT_BSTR) return QLX_E_ARRAY_STORE;
  return put_element(array, position, value);
}

}  // namespace

HRESULT PutHandlesAndNames(SAFEARRAY* handles, SAFEARRAY* names,
                           const std::vector<std::pair<uint32_t, std::string>>& children) {
  for (std::size_t i = 0; i < children.size(); ++i) {
    HRESULT hr =
        put_element(handles, i, qlx::com::Variant(static_cast<int32_t>(children[i].first)));
    if (FAILED(hr)) return hr;
    hr = put_text(names, i, children[i].second);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT PutNames(SAFEARRAY* array, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    const HRESULT hr = put_text(array, i, names[i]);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace qlx::server
