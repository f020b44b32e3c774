#pragma once
// SAFEARRAY, the Automation array: a descriptor with one bound (element count and lower bound)
// per dimension and a block of elements. As on the original platform the bounds are stored
// last dimension first (rgsabound[0] is the last dimension), while every function takes the
// bounds and the indices first dimension first; the first index varies fastest in memory.
// Elements of type BSTR, VARIANT and interface are owned by the array.
#include <cstdint>

#include "platform/com/hresult.h"
#include "platform/com/variant.h"

struct SAFEARRAYBOUND {
  uint32_t cElements;
  int32_t lLbound;
};

struct SAFEARRAY {
  uint16_t cDims;
  uint16_t fFeatures;
  uint32_t cbElements;
  uint32_t cLocks;
  void* pvData;
  SAFEARRAYBOUND rgsabound[1];
};

// fFeatures bits.
inline constexpr uint16_t FADF_AUTO = 0x0001;
inline constexpr uint16_t FADF_STATIC = 0x0002;
inline constexpr uint16_t FADF_EMBEDDED = 0x0004;
inline constexpr uint16_t FADF_FIXEDSIZE = 0x0010;
inline constexpr uint16_t FADF_RECORD = 0x0020;
inline constexpr uint16_t FADF_HAVEIID = 0x0040;
inline constexpr uint16_t FADF_HAVEVARTYPE = 0x0080;
inline constexpr uint16_t FADF_BSTR = 0x0100;
inline constexpr uint16_t FADF_UNKNOWN = 0x0200;
inline constexpr uint16_t FADF_DISPATCH = 0x0400;
inline constexpr uint16_t FADF_VARIANT = 0x0800;

// Largest element block (in bytes) that SafeArrayCreate makes.
inline constexpr uint64_t kSafeArrayMaxBytes = 0x7FFFFFFFu;

// A zero-filled array of `dims` dimensions (1..65535) with element type `vt` (I1, I2, I4, I8, UI1,
// UI2, UI4, UI8, INT, UINT, R4, R8, CY, DATE, BSTR, DISPATCH, ERROR, BOOL, VARIANT, UNKNOWN,
// DECIMAL); `bounds` lists the dimensions first to last. Null for a bad type, no dimensions,
// a block larger than kSafeArrayMaxBytes, or no memory.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, uint32_t dims, const SAFEARRAYBOUND* bounds);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, int32_t lower_bound, uint32_t elements);
// Frees the elements' contents, the elements and the descriptor. Null is S_OK; a locked
// array answers DISP_E_ARRAYISLOCKED and stays as it is.
HRESULT SafeArrayDestroy(SAFEARRAY* array);

uint32_t SafeArrayGetDim(SAFEARRAY* array);
uint32_t SafeArrayGetElemsize(SAFEARRAY* array);
// Bounds of dimension `dim` (1 = first). DISP_E_BADINDEX for a dimension out of range.
HRESULT SafeArrayGetLBound(SAFEARRAY* array, uint32_t dim, int32_t* lower_bound);
HRESULT SafeArrayGetUBound(SAFEARRAY* array, uint32_t dim, int32_t* upper_bound);
// Element type from the features: FADF_HAVEVARTYPE, else FADF_BSTR/UNKNOWN/DISPATCH/VARIANT.
HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);

HRESULT SafeArrayLock(SAFEARRAY* array);
// E_UNEXPECTED when the array is not locked.
HRESULT SafeArrayUnlock(SAFEARRAY* array);
// Locks the array and gives its element block.
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
// Address of one element; `indices` has one index per dimension, first dimension first.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* array, const int32_t* indices, void** element);

// Copies one element out. `value` is taken as uninitialised storage of the element type and
// receives a copy the caller owns (a new BSTR, a VariantCopy, an AddRef'ed interface).
// DISP_E_BADINDEX for an index outside the bounds.
HRESULT SafeArrayGetElement(SAFEARRAY* array, const int32_t* indices, void* value);
// Replaces one element by a copy of `value`, freeing the old contents. `value` points to the
// value, except for BSTR and interface arrays where it is the BSTR or interface pointer itself.
HRESULT SafeArrayPutElement(SAFEARRAY* array, const int32_t* indices, const void* value);

// A deep copy (null copies to null).
HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy);
// Changes the last dimension's bounds, freeing the contents of dropped elements and zero-
// filling added ones. DISP_E_ARRAYISLOCKED for a locked array.
HRESULT SafeArrayRedim(SAFEARRAY* array, const SAFEARRAYBOUND* last_bound);
