/*
 * Creates, indexes, copies, resizes and frees arrays whose elements may own strings, variants or
 * interface references. Creation records the element type, and the clearing, copying and storing
 * code reads it back to decide whether to free, duplicate, add a reference or just move bytes. The
 * lock count ties the calls together: destroying and resizing refuse while it is above zero, so a
 * data pointer stays good between SafeArrayAccessData and SafeArrayUnaccessData. That count is a
 * plain integer, so threads sharing an array must synchronise themselves.
 */
#include "platform/com/safearray.h"

#include <cstdlib>
#include <cstring>

#include "platform/com/dispatch.h"
#include "platform/com/vartype_info.h"

// Every array is one allocation: a 16-byte prefix whose last four bytes hold the element type
// (FADF_HAVEVARTYPE), then the descriptor with its bounds. The elements are a second block.
namespace {

// Sixteen bytes rather than the four in use, so that the descriptor behind the prefix keeps the
// alignment calloc gives the block.
constexpr size_t kPrefix = 16;
constexpr uint16_t kLockLimit = 0xFFFF;

SAFEARRAYBOUND* bounds_of(SAFEARRAY* a) {
  return a->rgsabound;
}

// Counts from the offset of rgsabound because the struct already declares one bound; sizeof would
// count that one twice.
size_t descriptor_size(uint32_t dims) {
  return offsetof(SAFEARRAY, rgsabound) + size_t{dims} * sizeof(SAFEARRAYBOUND);
}

char* block_of(SAFEARRAY* a) {
  return reinterpret_cast<char*>(a) - kPrefix;
}

// Writes bytes 12 to 15 of the prefix, directly before the descriptor. Only descriptors from
// allocate_descriptor have this space.
void store_vartype(SAFEARRAY* a, VARTYPE vt) {
  const uint32_t value = vt;
  std::memcpy(reinterpret_cast<char*>(a) - sizeof(uint32_t), &value, sizeof(value));
}

// The stored type comes first because it is exact: an integer array has no type bit of its own.
// VT_EMPTY means unknown, and such elements are then treated as plain bytes that own nothing.
VARTYPE element_vartype(SAFEARRAY* a) {
  if (a->fFeatures & FADF_HAVEVARTYPE) {
    uint32_t value = 0;
    std::memcpy(&value, reinterpret_cast<char*>(a) - sizeof(uint32_t), sizeof(value));
    return static_cast<VARTYPE>(value);
  }
  if (a->fFeatures & FADF_BSTR) return VT_BSTR;
  if (a->fFeatures & FADF_UNKNOWN) return VT_UNKNOWN;
  if (a->fFeatures & FADF_DISPATCH) return VT_DISPATCH;
  if (a->fFeatures & FADF_VARIANT) return VT_VARIANT;
  if (a->fFeatures & FADF_RECORD) return VT_RECORD;
  return VT_EMPTY;
}

uint16_t features_for(VARTYPE vt) {
  switch (vt) {
    case VT_BSTR:
      return FADF_HAVEVARTYPE | FADF_BSTR;
    case VT_UNKNOWN:
      return FADF_HAVEVARTYPE | FADF_UNKNOWN;
    case VT_DISPATCH:
      return FADF_HAVEVARTYPE | FADF_DISPATCH;
    case VT_VARIANT:
      return FADF_HAVEVARTYPE | FADF_VARIANT;
    default:
      return FADF_HAVEVARTYPE;
  }
}

// Number of elements over all dimensions; false when the block would exceed the limit.
bool element_count(const SAFEARRAYBOUND* bounds, uint32_t dims, uint32_t element_size,
                   uint64_t* count) {
  uint64_t total = 1;
  for (uint32_t i = 0; i < dims; ++i) {
    const uint64_t n = bounds[i].cElements;
    if (n == 0) {
      total = 0;
      continue;
    }
    // Dividing the limit instead of multiplying first keeps the product from overflowing. With
    // 65536 elements so far and n = 65536, the limit divided by n is 32767, so the bounds are
    // refused.
    if (total != 0 && total > kSafeArrayMaxBytes / n) return false;
    total *= n;
  }
  // Turns the byte limit into an element limit: for 8-byte elements at most 268435455 fit.
  if (total > kSafeArrayMaxBytes / element_size) return false;
  *count = total;
  return true;
}

// Multiplies unchecked, which is enough for bounds that passed the checked overload when the array
// was created or resized.
uint64_t element_count(SAFEARRAY* a) {
  uint64_t total = 1;
  for (uint32_t i = 0; i < a->cDims; ++i) total *= bounds_of(a)[i].cElements;
  return total;
}

// The descriptor and zero-filled prefix for `dims` dimensions; elements not yet allocated.
SAFEARRAY* allocate_descriptor(uint32_t dims) {
  auto* block = static_cast<char*>(std::calloc(1, kPrefix + descriptor_size(dims)));
  if (!block) return nullptr;
  auto* a = reinterpret_cast<SAFEARRAY*>(block + kPrefix);
  a->cDims = static_cast<uint16_t>(dims);
  return a;
}

// The pointer to free is the start of the prefix, not the descriptor itself.
void free_descriptor(SAFEARRAY* a) {
  std::free(block_of(a));
}

// Frees what elements [first, first + count) own.
// The element storage as a value of type T (elements are aligned for their type).
template <class T>
T& slot(void* element) {
  return *static_cast<T*>(element);
}
template <class T>
const T& slot(const void* element) {
  return *static_cast<const T*>(element);
}

bool is_interface_type(VARTYPE vt) {
  return vt == VT_UNKNOWN || vt == VT_DISPATCH;
}

// The interface held by an element of an interface array.
IUnknown* interface_at(VARTYPE vt, const void* element) {
  if (vt == VT_DISPATCH) return slot<IDispatch*>(element);
  return slot<IUnknown*>(element);
}

// For VT_DISPATCH the object must really be an IDispatch, as the downcast is not checked. No
// reference is added or released here; callers do that.
void set_interface_at(VARTYPE vt, void* element, IUnknown* object) {
  if (vt == VT_DISPATCH) {
    slot<IDispatch*>(element) = static_cast<IDispatch*>(object);
  } else {
    slot<IUnknown*>(element) = object;
  }
}

// Frees what elements [first, first + count) own.
void clear_elements(SAFEARRAY* a, uint64_t first, uint64_t count) {
  const VARTYPE vt = element_vartype(a);
  char* data = static_cast<char*>(a->pvData);
  for (uint64_t i = first; i < first + count; ++i) {
    char* element = data + i * a->cbElements;
    if (vt == VT_BSTR) {
      SysFreeString(slot<BSTR>(element));
    } else if (is_interface_type(vt)) {
      if (IUnknown* p = interface_at(vt, element)) p->Release();
    } else if (vt == VT_VARIANT) {
      VariantClear(&slot<VARIANT>(element));
    }
  }
  // Zeroed slots hold null pointers and empty variants, so clearing them again does nothing.
  std::memset(data + first * a->cbElements, 0, count * a->cbElements);
}

// Copies one element of type `vt` from `from` into zero-filled storage `to`.
HRESULT copy_element(VARTYPE vt, uint32_t size, const void* from, void* to) {
  if (vt == VT_BSTR) {
    const BSTR b = slot<BSTR>(from);
    if (b) {
      // Copying by byte length keeps embedded nulls and odd lengths, which a copy up to the
      // terminator would lose.
      BSTR copy = SysAllocStringByteLen(reinterpret_cast<const char*>(b), SysStringByteLen(b));
      if (!copy) return E_OUTOFMEMORY;
      slot<BSTR>(to) = copy;
    }
    return S_OK;
  }
  if (is_interface_type(vt)) {
    IUnknown* p = interface_at(vt, from);
    if (p) p->AddRef();
    set_interface_at(vt, to, p);
    return S_OK;
  }
  // VariantCopy clears its destination first, so `to` must already be a valid variant; zero-filled
  // storage counts as VT_EMPTY.
  if (vt == VT_VARIANT) return VariantCopy(&slot<VARIANT>(to), &slot<VARIANT>(from));
  std::memcpy(to, from, size);
  return S_OK;
}

// Offset in elements of the element at `indices`, or DISP_E_BADINDEX.
HRESULT element_offset(SAFEARRAY* a, const int32_t* indices, uint64_t* offset) {
  uint64_t result = 0;
  uint64_t stride = 1;
  for (uint32_t i = 0; i < a->cDims; ++i) {
    const SAFEARRAYBOUND& bound = bounds_of(a)[a->cDims - 1 - i];
    // 64-bit arithmetic, since an index minus a negative lower bound can exceed 32 bits.
    const int64_t index = int64_t{indices[i]} - bound.lLbound;
    if (index < 0 || index >= int64_t{bound.cElements}) return DISP_E_BADINDEX;
    result += static_cast<uint64_t>(index) * stride;
    stride *= bound.cElements;
  }
  *offset = result;
  return S_OK;
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, uint32_t dims, const SAFEARRAYBOUND* bounds) {
  const uint32_t size = qlx::com::element_size(vt);
  // cDims has 16 bits, so more than 65535 dimensions could not be stored.
  if (size == 0 || dims == 0 || dims > 0xFFFF || !bounds) return nullptr;
  uint64_t count = 0;
  if (!element_count(bounds, dims, size, &count)) return nullptr;
  SAFEARRAY* a = allocate_descriptor(dims);
  if (!a) return nullptr;
  a->fFeatures = features_for(vt);
  a->cbElements = size;
  store_vartype(a, vt);
  // Reverses the caller's order: bounds for dimensions 1, 2, 3 are stored as 3, 2, 1.
  for (uint32_t i = 0; i < dims; ++i) bounds_of(a)[dims - 1 - i] = bounds[i];
  // An empty array still gets room for one element, because calloc may answer null for zero bytes
  // and that would look like a lack of memory.
  a->pvData = std::calloc(count == 0 ? 1 : count, size);
  if (!a->pvData) {
    free_descriptor(a);
    return nullptr;
  }
  return a;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, int32_t lower_bound, uint32_t elements) {
  const SAFEARRAYBOUND bound{elements, lower_bound};
  return SafeArrayCreate(vt, 1, &bound);
}

namespace {
// Releases the elements, the data block and the descriptor of an unlocked array.
void free_array(SAFEARRAY* a) {
  if (a->pvData) {
    clear_elements(a, 0, element_count(a));
    std::free(a->pvData);
  }
  free_descriptor(a);
}
}  // namespace

HRESULT SafeArrayDestroy(SAFEARRAY* a) {
  if (!a) return S_OK;
  if (a->cLocks > 0) return DISP_E_ARRAYISLOCKED;
  free_array(a);
  return S_OK;
}

uint32_t SafeArrayGetDim(SAFEARRAY* a) {
  return a ? a->cDims : 0;
}

uint32_t SafeArrayGetElemsize(SAFEARRAY* a) {
  return a ? a->cbElements : 0;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* a, uint32_t dim, int32_t* lower_bound) {
  if (!a || !lower_bound) return E_INVALIDARG;
  if (dim < 1 || dim > a->cDims) return DISP_E_BADINDEX;
  *lower_bound = bounds_of(a)[a->cDims - dim].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* a, uint32_t dim, int32_t* upper_bound) {
  if (!a || !upper_bound) return E_INVALIDARG;
  if (dim < 1 || dim > a->cDims) return DISP_E_BADINDEX;
  const SAFEARRAYBOUND& bound = bounds_of(a)[a->cDims - dim];
  *upper_bound = static_cast<int32_t>(int64_t{bound.lLbound} + bound.cElements - 1);
  return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* a, VARTYPE* vt) {
  if (!a || !vt) return E_INVALIDARG;
  const VARTYPE type = element_vartype(a);
  if (type == VT_EMPTY) return DISP_E_BADVARTYPE;
  *vt = type;
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* a) {
  if (!a) return E_INVALIDARG;
  if (a->cLocks >= kLockLimit) return E_UNEXPECTED;
  ++a->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* a) {
  if (!a) return E_INVALIDARG;
  if (a->cLocks == 0) return E_UNEXPECTED;
  --a->cLocks;
  return S_OK;
}

// Each success needs a matching SafeArrayUnaccessData, or the array can no longer be resized or
// destroyed. On failure `data` is left untouched.
HRESULT SafeArrayAccessData(SAFEARRAY* a, void** data) {
  if (!a || !data) return E_INVALIDARG;
  const HRESULT hr = SafeArrayLock(a);
  if (FAILED(hr)) return hr;
  *data = a->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* a) {
  return SafeArrayUnlock(a);
}

// Takes no lock, so the address holds only until the array is resized or destroyed; callers that
// need it longer lock the array first.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* a, const int32_t* indices, void** element) {
  if (!a || !indices || !element) return E_INVALIDARG;
  uint64_t offset = 0;
  const HRESULT hr = element_offset(a, indices, &offset);
  if (FAILED(hr)) return hr;
  *element = static_cast<char*>(a->pvData) + offset * a->cbElements;
  return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* a, const int32_t* indices, void* value) {
  if (!a || !indices || !value) return E_INVALIDARG;
  void* element = nullptr;
  HRESULT hr = SafeArrayPtrOfIndex(a, indices, &element);
  if (FAILED(hr)) return hr;
  const VARTYPE vt = element_vartype(a);
  // The caller's storage may hold garbage, and VariantCopy would try to free it.
  if (vt == VT_VARIANT) VariantInit(static_cast<VARIANT*>(value));
  // copy_element writes nothing for a null BSTR, so the result is set to null beforehand.
  if (vt == VT_BSTR) *static_cast<BSTR*>(value) = nullptr;
  SafeArrayLock(a);
  hr = copy_element(vt, a->cbElements, element, value);
  SafeArrayUnlock(a);
  return hr;
}

HRESULT SafeArrayPutElement(SAFEARRAY* a, const int32_t* indices, const void* value) {
  if (!a || !indices) return E_INVALIDARG;
  const VARTYPE vt = element_vartype(a);
  // For these types `value` is the element itself, so null is a legitimate value that empties the
  // slot.
  const bool value_is_pointer = vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH;
  if (!value && !value_is_pointer) return E_INVALIDARG;
  void* element = nullptr;
  HRESULT hr = SafeArrayPtrOfIndex(a, indices, &element);
  if (FAILED(hr)) return hr;
  SafeArrayLock(a);
  if (vt == VT_BSTR) {
    auto b = static_cast<BSTR>(const_cast<void*>(value));
    BSTR copy = nullptr;
    if (b) copy = SysAllocStringByteLen(reinterpret_cast<const char*>(b), SysStringByteLen(b));
    if (b && !copy) {
      hr = E_OUTOFMEMORY;
    } else {
      // The old string goes only after the copy succeeded, so running out of memory leaves the
      // element intact, and storing an element's own string back into it works.
      SysFreeString(slot<BSTR>(element));
      slot<BSTR>(element) = copy;
    }
  } else if (is_interface_type(vt)) {
    // The new reference is taken before the old one goes, in case they are the same object.
    IUnknown* p = vt == VT_DISPATCH ? static_cast<IDispatch*>(const_cast<void*>(value))
                                    : static_cast<IUnknown*>(const_cast<void*>(value));
    if (p) p->AddRef();
    IUnknown* old = interface_at(vt, element);
    // The slot is updated before the old object's Release, which can run that object's code; the
    // array then already shows the new element.
    set_interface_at(vt, element, p);
    if (old) old->Release();
  } else if (vt == VT_VARIANT) {
    hr = VariantCopy(&slot<VARIANT>(element), static_cast<const VARIANT*>(value));
  } else {
    std::memcpy(element, value, a->cbElements);
  }
  SafeArrayUnlock(a);
  return hr;
}

HRESULT SafeArrayCopy(SAFEARRAY* a, SAFEARRAY** copy) {
  if (!copy) return E_INVALIDARG;
  *copy = nullptr;
  if (!a) return S_OK;
  if (a->cDims == 0 || a->cbElements == 0) return E_INVALIDARG;
  const uint64_t count = element_count(a);
  if (count > kSafeArrayMaxBytes / a->cbElements) return E_OUTOFMEMORY;
  SAFEARRAY* result = allocate_descriptor(a->cDims);
  if (!result) return E_OUTOFMEMORY;
  const VARTYPE vt = element_vartype(a);
  // Allocation flags such as FADF_FIXEDSIZE are not carried over, so the copy of a fixed-size
  // array can be resized. Its lock count starts at zero as well.
  result->fFeatures = static_cast<uint16_t>(
      a->fFeatures & (FADF_HAVEVARTYPE | FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_VARIANT));
  if (result->fFeatures & FADF_HAVEVARTYPE) store_vartype(result, vt);
  result->cbElements = a->cbElements;
  std::memcpy(bounds_of(result), bounds_of(a), a->cDims * sizeof(SAFEARRAYBOUND));
  result->pvData = std::calloc(count == 0 ? 1 : count, a->cbElements);
  if (!result->pvData) {
    free_descriptor(result);
    return E_OUTOFMEMORY;
  }
  const char* from = static_cast<const char*>(a->pvData);
  char* to = static_cast<char*>(result->pvData);
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t at = i * a->cbElements;
    const HRESULT hr = copy_element(vt, a->cbElements, from + at, to + at);
    if (FAILED(hr)) {
      // Elements not yet copied are still zero, so freeing the whole partial array releases just
      // what was copied.
      free_array(result);
      return hr;
    }
  }
  *copy = result;
  return S_OK;
}

// Elements keep their positions because the last dimension varies slowest. Growing a 2 by 3 array
// to 2 by 4 leaves offsets 0 to 5 alone and adds 6 and 7.
HRESULT SafeArrayRedim(SAFEARRAY* a, const SAFEARRAYBOUND* last_bound) {
  if (!a || !last_bound || a->cDims == 0) return E_INVALIDARG;
  if (a->fFeatures & FADF_FIXEDSIZE) return E_INVALIDARG;
  if (a->cLocks > 0) return DISP_E_ARRAYISLOCKED;
  const uint64_t old_count = element_count(a);
  const SAFEARRAYBOUND old_bound = bounds_of(a)[0];
  // The new bound is stored first so that element_count can check the whole array with it; the old
  // one is put back if the size is refused.
  bounds_of(a)[0] = *last_bound;
  uint64_t new_count = 0;
  if (!element_count(bounds_of(a), a->cDims, a->cbElements, &new_count)) {
    bounds_of(a)[0] = old_bound;
    return E_OUTOFMEMORY;
  }
  // Dropped elements are cleared before realloc, which would otherwise discard their pointers and
  // leak what they own.
  if (new_count < old_count) clear_elements(a, new_count, old_count - new_count);
  void* data = std::realloc(a->pvData, new_count == 0 ? 1 : new_count * a->cbElements);
  // A failed realloc leaves the old block valid, so shrinking can still succeed with a block
  // larger than needed.
  if (!data) {
    // The contents of dropped elements are already freed; keep the smaller extent.
    bounds_of(a)[0] = new_count < old_count ? *last_bound : old_bound;
    return new_count < old_count ? S_OK : E_OUTOFMEMORY;
  }
  a->pvData = data;
  if (new_count > old_count) {
    // realloc does not clear added memory, and stray bytes there would later be freed as strings
    // or interfaces.
    std::memset(static_cast<char*>(data) + old_count * a->cbElements, 0,
                (new_count - old_count) * a->cbElements);
  }
  return S_OK;
}
