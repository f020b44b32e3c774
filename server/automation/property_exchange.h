#pragma once
// The property-list protocol of the server object's methods. Names and values travel in single
// mode (one VT_BSTR name, one value; the item code becomes the method's answer) or in array mode
// (one-dimensional VT_ARRAY | VT_VARIANT arrays read from index 0 until the first index that the
// names array does not hold, with the item code of name i stored as VT_ERROR in errors[i]). This
// file walks the arrays; the methods check the VARIANT types and decide what the walk means.
#include <cstdint>
#include <functional>

#include "platform/com/hresult.h"
#include "platform/com/safearray.h"
#include "platform/com/variant.h"

namespace qlx::server {

// One property write or read on an object: S_OK, S_FALSE with the item code in *error
// (VT_ERROR), or a failure that ends the call.
using PropertyWrite =
    std::function<HRESULT(const VARIANT& name, const VARIANT& value, VARIANT* error)>;
using PropertyRead = std::function<HRESULT(const VARIANT& name, VARIANT* value, VARIANT* error)>;

// Types that a VARIANT receiving a result array may have: VT_EMPTY (a new array is made),
// VT_ARRAY | VT_VARIANT (filled in place) or VT_BYREF | VT_ARRAY | VT_VARIANT (the referenced
// array is filled).
bool IsResultArrayType(VARTYPE vt);

// The array that *target holds (directly or through VT_BYREF) or, when *target is VT_EMPTY, a new
// array of `count` elements that *target then holds (QLX_E_ARRAY_CREATE when it cannot be made).
HRESULT ResultArrayOf(uint32_t count, VARIANT* target, SAFEARRAY** array);

// The array into which a walk stores its results: the array that *target holds (directly or
// through VT_BYREF; the caller has checked its type) or, when *target is VT_EMPTY, a new array
// with as many elements as `names` (its upper bound + 1, at most the number of elements it holds)
// that *target then holds. QLX_E_NAMES_BOUNDS when the bounds of `names` cannot be read,
// QLX_E_ARRAY_CREATE when the array cannot be made.
HRESULT ResultArray(const VARIANT& names, VARIANT* target, SAFEARRAY** array);

// How an array-mode walk ended.
struct WalkResult {
  // S_OK; S_FALSE when some item failed; or the failure that ended the walk: the access's
  // failure, QLX_E_ARRAY_ELEMENT (a name or value unreadable before the end of the names),
  // QLX_E_ITEM_CODE_STORE or QLX_E_VALUE_STORE. Items before a failure stay done.
  HRESULT hr = S_OK;
  // At least one item was done (written, or read and stored).
  bool any_done = false;
};

// For i = 0, 1, ...: write(names[i], values[i]) and errors[i] = its item code.
WalkResult WriteItems(const VARIANT& names, const VARIANT& values, SAFEARRAY* errors,
                      const PropertyWrite& write);
// For i = 0, 1, ...: read(names[i]); a read item's value into values[i] (a failed item leaves
// values[i] as it was) and errors[i] = its item code.
WalkResult ReadItems(const VARIANT& names, SAFEARRAY* values, SAFEARRAY* errors,
                     const PropertyRead& read);

}  // namespace qlx::server
