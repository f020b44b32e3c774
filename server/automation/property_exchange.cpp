/*
 * Walks COM arrays of property names, writing or reading one property per name through a callback
 * and storing one item code per name. ResultArray or ResultArrayOf first settles which array takes
 * the results; WriteItems or ReadItems then steps from index 0 until the names have no such index.
 * A refused item is recorded and the walk goes on, ending in S_FALSE. A failed callback, an
 * unreadable element or a failed store ends the walk at once and leaves the earlier items done.
 */
#include "server/automation/property_exchange.h"

#include <algorithm>

#include "common/interfaces/server_hresults.h"
#include "platform/com/variant_holder.h"
#include "server/automation/server_utilities.h"

namespace qlx::server {
namespace {

// True for a one-dimensional array of VARIANTs: the only arrays whose elements are read or
// written here.
bool walkable(SAFEARRAY* array) {
  VARTYPE vt = VT_EMPTY;
  return array != nullptr && SafeArrayGetDim(array) == 1 &&
         SUCCEEDED(SafeArrayGetVartype(array, &vt)) && vt == VT_VARIANT;
}

SAFEARRAY* array_of(const VARIANT& v) {
  // A VT_BYREF array does not match and gives null, so names and values must arrive already
  // dereferenced.
  return v.vt == (VT_ARRAY | VT_VARIANT) ? v.parray : nullptr;
}

// Element `index` of the array that `v` holds; DISP_E_BADINDEX past its bounds.
HRESULT read_element(const VARIANT& v, int32_t index, qlx::com::Variant* element) {
  SAFEARRAY* array = array_of(v);
  if (!walkable(array)) return E_INVALIDARG;
  return SafeArrayGetElement(array, &index, element->put());
}

HRESULT store_element(SAFEARRAY* array, int32_t index, const VARIANT& element) {
  if (!walkable(array)) return E_INVALIDARG;
  return SafeArrayPutElement(array, &index, &element);
}

// The names' next element, or the end of the walk: S_FALSE at the end, QLX_E_ARRAY_ELEMENT when
// it cannot be read.
HRESULT next_name(const VARIANT& names, int32_t index, qlx::com::Variant* name) {
  const HRESULT hr = read_element(names, index, name);
  // An index outside the bounds is the normal end, not an error: three names from index 0 end the
  // walk at i = 3. An array whose lower bound is 1 has no index 0, so its walk ends before the
  // first item.
  if (hr == DISP_E_BADINDEX) return S_FALSE;
  return FAILED(hr) ? QLX_E_ARRAY_ELEMENT : S_OK;
}

// Stores the item code of item `index` (*failed: the item failed); QLX_E_ITEM_CODE_STORE when
// it cannot be stored.
HRESULT store_item_code(SAFEARRAY* errors, int32_t index, HRESULT result, const VARIANT& error,
                        bool* failed) {
  const SCODE code = error.vt == VT_ERROR ? error.scode : QLX_S_ITEM_OK;
  *failed = result != S_OK || code != QLX_S_ITEM_OK;
  const qlx::com::Variant stored = qlx::com::Variant::error(code);
  return FAILED(store_element(errors, index, stored.ref())) ? QLX_E_ITEM_CODE_STORE : S_OK;
}

}  // namespace

bool IsResultArrayType(VARTYPE vt) {
  return vt == VT_EMPTY || vt == (VT_ARRAY | VT_VARIANT) ||
         vt == (VT_BYREF | VT_ARRAY | VT_VARIANT);
}

HRESULT ResultArrayOf(uint32_t count, VARIANT* target, SAFEARRAY** array) {
  // The array stays owned by *target or by whoever *target refers to, so it must not be destroyed
  // through *array. An existing array is taken at its own size; count matters only for VT_EMPTY.
  if (target->vt == (VT_BYREF | VT_ARRAY | VT_VARIANT)) {
    *array = target->pparray != nullptr ? *target->pparray : nullptr;
    return S_OK;
  }
  if (target->vt != VT_EMPTY) {
    *array = target->parray;
    return S_OK;
  }
  SAFEARRAY* made = nullptr;
  if (FAILED(CreateVariantArray(count, &made))) return QLX_E_ARRAY_CREATE;
  target->vt = VT_ARRAY | VT_VARIANT;
  target->parray = made;
  *array = made;
  return S_OK;
}

HRESULT ResultArray(const VARIANT& names, VARIANT* target, SAFEARRAY** array) {
  if (target->vt != VT_EMPTY) return ResultArrayOf(0, target, array);
  SAFEARRAY* source = array_of(names);
  int32_t upper = 0;
  if (source == nullptr || FAILED(SafeArrayGetUBound(source, 1, &upper))) {
    return QLX_E_NAMES_BOUNDS;
  }
  // Never more elements than the names hold: a names array far from index 0 makes no huge array.
  const int64_t wanted = std::min<int64_t>(int64_t{upper} + 1, source->rgsabound[0].cElements);
  // Names at 0 to 2 give min(3, 3) = 3 elements; names at 1000 to 1002 give min(1003, 3) = 3. An
  // upper bound below -1 makes wanted negative, hence the clamp to 0 before the unsigned cast.
  return ResultArrayOf(static_cast<uint32_t>(std::max<int64_t>(wanted, 0)), target, array);
}

WalkResult WriteItems(const VARIANT& names, const VARIANT& values, SAFEARRAY* errors,
                      const PropertyWrite& write) {
  WalkResult walk;
  bool any_failed = false;
  for (int32_t i = 0;; ++i) {
    qlx::com::Variant name;
    qlx::com::Variant value;
    HRESULT hr = next_name(names, i, &name);
    if (hr == S_FALSE) break;
    // A values array shorter than the names fails here, after the earlier items have been written.
    if (SUCCEEDED(hr) && FAILED(read_element(values, i, &value))) hr = QLX_E_ARRAY_ELEMENT;
    qlx::com::Variant error = qlx::com::Variant::error(QLX_S_ITEM_OK);
    if (SUCCEEDED(hr)) hr = write(name.ref(), value.ref(), error.get());
    if (FAILED(hr)) {
      walk.hr = hr;
      return walk;
    }
    bool failed = false;
    const HRESULT stored = store_item_code(errors, i, hr, error.ref(), &failed);
    // Set before the store is checked: the property is already written even if its code cannot be
    // stored.
    walk.any_done = walk.any_done || !failed;
    if (FAILED(stored)) {
      walk.hr = stored;
      return walk;
    }
    any_failed = any_failed || failed;
  }
  walk.hr = any_failed ? S_FALSE : S_OK;
  return walk;
}

WalkResult ReadItems(const VARIANT& names, SAFEARRAY* values, SAFEARRAY* errors,
                     const PropertyRead& read) {
  WalkResult walk;
  bool any_failed = false;
  for (int32_t i = 0;; ++i) {
    qlx::com::Variant name;
    HRESULT hr = next_name(names, i, &name);
    if (hr == S_FALSE) break;
    qlx::com::Variant value;
    qlx::com::Variant error = qlx::com::Variant::error(QLX_S_ITEM_OK);
    if (SUCCEEDED(hr)) hr = read(name.ref(), value.get(), error.get());
    if (FAILED(hr)) {
      walk.hr = hr;
      return walk;
    }
    const bool read_ok = hr == S_OK && error.ref().scode == QLX_S_ITEM_OK;
    // The value is stored before the item code; if that fails, the walk ends and errors[i] is not
    // written.
    if (read_ok && FAILED(store_element(values, i, value.ref()))) {
      walk.hr = QLX_E_VALUE_STORE;
      return walk;
    }
    bool failed = false;
    if (const HRESULT stored = store_item_code(errors, i, hr, error.ref(), &failed);
        FAILED(stored)) {
      walk.hr = stored;
      return walk;
    }
    // Counted only once both the value and its code are stored, unlike in WriteItems.
    walk.any_done = walk.any_done || read_ok;
    any_failed = any_failed || failed;
  }
  walk.hr = any_failed ? S_FALSE : S_OK;
  return walk;
}

}  // namespace qlx::server
