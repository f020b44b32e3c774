/*
 * Implements the ownership rules of VARIANT: clearing frees what the value owns, and copying
 * duplicates or adds a reference. VariantCopy and VariantCopyInd check the type first and share
 * copy_value, which expects an empty destination; they differ in how they treat a VT_BYREF source.
 */
#include "platform/com/variant.h"

#include <cstring>

#include "platform/com/dispatch.h"
#include "platform/com/safearray.h"
#include "platform/com/vartype_info.h"

void VariantInit(VARIANTARG* v) {
  if (v) std::memset(v, 0, sizeof(VARIANT));
}

HRESULT VariantClear(VARIANTARG* v) {
  if (!v) return E_INVALIDARG;
  if (!qlx::com::is_valid_variant_type(v->vt)) return DISP_E_BADVARTYPE;
  if ((v->vt & VT_BYREF) == 0) {
    // Tested before the plain types because an array of BSTR has VT_ARRAY | VT_BSTR and owns the
    // array, not a string.
    if (v->vt & VT_ARRAY) {
      const HRESULT hr = SafeArrayDestroy(v->parray);
      if (FAILED(hr)) return hr;
    } else if (v->vt == VT_BSTR) {
      SysFreeString(v->bstrVal);
    } else if (v->vt == VT_UNKNOWN) {
      if (v->punkVal) v->punkVal->Release();
    } else if (v->vt == VT_DISPATCH) {
      if (v->pdispVal) v->pdispVal->Release();
    }
  }
  VariantInit(v);
  return S_OK;
}

namespace {

// Copies the value of `src` (not VT_BYREF) into `dest`, which is VT_EMPTY and stays so on
// failure.
HRESULT copy_value(VARIANT* dest, const VARIANT* src) {
  if (src->vt & VT_ARRAY) {
    SAFEARRAY* copy = nullptr;
    const HRESULT hr = SafeArrayCopy(src->parray, &copy);
    if (FAILED(hr)) return hr;
    *dest = *src;
    dest->parray = copy;
    return S_OK;
  }
  if (src->vt == VT_BSTR && src->bstrVal) {
    // Copying by byte length keeps embedded zeros and an odd last byte. A null BSTR skips this
    // branch and stays null.
    BSTR copy = SysAllocStringByteLen(reinterpret_cast<const char*>(src->bstrVal),
                                      SysStringByteLen(src->bstrVal));
    if (!copy) return E_OUTOFMEMORY;
    *dest = *src;
    dest->bstrVal = copy;
    return S_OK;
  }
  if (src->vt == VT_UNKNOWN && src->punkVal) src->punkVal->AddRef();
  if (src->vt == VT_DISPATCH && src->pdispVal) src->pdispVal->AddRef();
  *dest = *src;
  return S_OK;
}

// Copies the value that a VT_BYREF variant refers to into `dest` (VT_EMPTY).
HRESULT copy_referenced(VARIANT* dest, const VARIANT* src) {
  const VARTYPE vt = src->vt & ~VT_BYREF;
  if (!src->byref) return E_INVALIDARG;
  if (vt == VT_VARIANT) {
    const VARIANT* inner = src->pvarVal;
    // Only one level of reference is followed.
    if (inner->vt & VT_BYREF) return E_INVALIDARG;
    if (!qlx::com::is_valid_variant_type(inner->vt)) return DISP_E_BADVARTYPE;
    return copy_value(dest, inner);
  }
  if (vt == VT_DECIMAL) return DISP_E_BADVARTYPE;
  // A borrowed view of the referenced value: it owns nothing and must not be cleared. copy_value
  // makes the owned copy from it.
  VARIANT value;
  VariantInit(&value);
  value.vt = vt;
  if (vt & VT_ARRAY) {
    value.parray = *src->pparray;
  } else {
    std::memcpy(&value.llVal, src->byref, qlx::com::element_size(vt));
  }
  return copy_value(dest, &value);
}

}  // namespace

HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* src) {
  if (!dest || !src) return E_INVALIDARG;
  if (!qlx::com::is_valid_variant_type(src->vt)) return DISP_E_BADVARTYPE;
  if (dest == src) return S_OK;
  // The old value goes first, so if the copy then fails, dest is left VT_EMPTY.
  const HRESULT hr = VariantClear(dest);
  if (FAILED(hr)) return hr;
  if (src->vt & VT_BYREF) {
    *dest = *src;
    return S_OK;
  }
  return copy_value(dest, src);
}

HRESULT VariantCopyInd(VARIANT* dest, const VARIANTARG* src) {
  if (!dest || !src) return E_INVALIDARG;
  if (!qlx::com::is_valid_variant_type(src->vt)) return DISP_E_BADVARTYPE;
  if ((src->vt & VT_BYREF) == 0) return VariantCopy(dest, src);
  VARIANT value;
  VariantInit(&value);
  // Copied into a temporary before dest is cleared, since src may be dest itself or refer to
  // something dest owns. A failed copy also leaves dest untouched.
  HRESULT hr = copy_referenced(&value, src);
  if (FAILED(hr)) return hr;
  hr = VariantClear(dest);
  if (FAILED(hr)) {
    // dest could not be cleared, for example because its array is locked, so the finished copy is
    // freed here.
    VariantClear(&value);
    return hr;
  }
  *dest = value;
  return S_OK;
}
