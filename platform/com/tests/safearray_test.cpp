/*
 * Exercises the SAFEARRAY functions directly: creation, bounds, element access, locking, copying,
 * resizing and destruction. Arrays are built with known contents, then read back through indices
 * or through the raw data pointer. Ownership is the common thread: putting an element stores a
 * copy, getting one returns a copy the caller must free, and destroying the array frees what it
 * holds. CountedObject makes interface references visible as numbers, while strings are checked by
 * comparing pointers or by reading a copy after its source is gone.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/com/bstr_holder.h"
#include "platform/com/safearray.h"
#include "platform/com/tests/counted_object.h"
#include "platform/com/variant_holder.h"

namespace qlx::com {
namespace {

TEST(SafeArray, VectorBoundsAndElements) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_I2, 0, 3);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(SafeArrayGetDim(a), 1u);
  EXPECT_EQ(SafeArrayGetElemsize(a), 2u);
  int32_t lower = -1, upper = -1;
  ASSERT_EQ(SafeArrayGetLBound(a, 1, &lower), S_OK);
  ASSERT_EQ(SafeArrayGetUBound(a, 1, &upper), S_OK);
  EXPECT_EQ(lower, 0);
  // The upper bound is the last valid index, lower + count - 1, so 0 + 3 - 1.
  EXPECT_EQ(upper, 2);
  VARTYPE vt = 0;
  ASSERT_EQ(SafeArrayGetVartype(a, &vt), S_OK);
  EXPECT_EQ(vt, VT_I2);

  for (int32_t i = 0; i < 3; ++i) {
    const int16_t value = static_cast<int16_t>(100 + i);
    ASSERT_EQ(SafeArrayPutElement(a, &i, &value), S_OK);
  }
  const int32_t middle = 1;
  int16_t got = 0;
  ASSERT_EQ(SafeArrayGetElement(a, &middle, &got), S_OK);
  EXPECT_EQ(got, 101);
  EXPECT_EQ(SafeArrayDestroy(a), S_OK);
}

TEST(SafeArray, AccessPastTheBoundsIsBadIndex) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_VARIANT, 5, 2);  // indices 5 and 6
  ASSERT_NE(a, nullptr);
  VARIANT v;
  VariantInit(&v);
  // One below and one above the valid range, then the extremes, where subtracting the lower bound
  // in 32 bits could overflow: INT32_MIN - 5 does not fit.
  const int32_t bad[] = {4, 7, -1, INT32_MAX, INT32_MIN};
  for (int32_t index : bad) {
    EXPECT_EQ(SafeArrayGetElement(a, &index, &v), DISP_E_BADINDEX) << index;
    EXPECT_EQ(SafeArrayPutElement(a, &index, &v), DISP_E_BADINDEX) << index;
    void* p = nullptr;
    EXPECT_EQ(SafeArrayPtrOfIndex(a, &index, &p), DISP_E_BADINDEX) << index;
  }
  const int32_t last = 6;
  EXPECT_EQ(SafeArrayGetElement(a, &last, &v), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);  // elements start empty

  // Dimensions are numbered from 1, so for a vector both 0 and 2 are out of range.
  int32_t bound = 0;
  EXPECT_EQ(SafeArrayGetLBound(a, 0, &bound), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetUBound(a, 2, &bound), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetLBound(nullptr, 1, &bound), E_INVALIDARG);
  EXPECT_EQ(SafeArrayGetElement(a, nullptr, &v), E_INVALIDARG);
  SafeArrayDestroy(a);
}

TEST(SafeArray, MultipleDimensionsWithLowerBounds) {
  // Dimension 1: -1..1 (3 elements), dimension 2: 10..11 (2 elements).
  const SAFEARRAYBOUND bounds[] = {{3, -1}, {2, 10}};
  SAFEARRAY* a = SafeArrayCreate(VT_I4, 2, bounds);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(SafeArrayGetDim(a), 2u);
  int32_t lower = 0, upper = 0;
  SafeArrayGetLBound(a, 1, &lower);
  SafeArrayGetUBound(a, 1, &upper);
  EXPECT_EQ(lower, -1);
  EXPECT_EQ(upper, 1);
  SafeArrayGetLBound(a, 2, &lower);
  SafeArrayGetUBound(a, 2, &upper);
  EXPECT_EQ(lower, 10);
  EXPECT_EQ(upper, 11);
  // Stored last dimension first, as the platform's descriptor has it.
  EXPECT_EQ(a->rgsabound[0].lLbound, 10);

  for (int32_t j = 10; j <= 11; ++j) {
    for (int32_t i = -1; i <= 1; ++i) {
      // Callers list indices with the first dimension first, the opposite of the order in which
      // the descriptor stores the bounds.
      const int32_t indices[] = {i, j};
      const int32_t value = i * 100 + j;
      ASSERT_EQ(SafeArrayPutElement(a, indices, &value), S_OK);
    }
  }
  // The first index varies fastest in memory.
  int32_t* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(a, reinterpret_cast<void**>(&data)), S_OK);
  // Three values for j = 10, then three for j = 11: -1 * 100 + 10 is -90, followed by 10 and 110.
  const int32_t expected[] = {-90, 10, 110, -89, 11, 111};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(data[k], expected[k]) << k;
  // Ends the lock taken by SafeArrayAccessData; the destroy below would be refused while it is
  // held.
  ASSERT_EQ(SafeArrayUnaccessData(a), S_OK);

  // Each of the two probes has one index just past its upper bound and the other one valid, so
  // both dimensions are checked on their own.
  const int32_t outside[] = {2, 10};
  int32_t value = 0;
  EXPECT_EQ(SafeArrayGetElement(a, outside, &value), DISP_E_BADINDEX);
  const int32_t outside2[] = {0, 12};
  EXPECT_EQ(SafeArrayGetElement(a, outside2, &value), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayDestroy(a), S_OK);
}

TEST(SafeArray, RefusesBadCreation) {
  const SAFEARRAYBOUND one{1, 0};
  EXPECT_EQ(SafeArrayCreate(VT_EMPTY, 1, &one), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_NULL, 1, &one), nullptr);
  EXPECT_EQ(SafeArrayCreate(15, 1, &one), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_I4, 0, &one), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_I4, 1, nullptr), nullptr);
  // The counts multiply to 2^32, which wraps to 0 in 32 bits. Creation has to notice this rather
  // than allocate a tiny block for a huge array.
  const SAFEARRAYBOUND huge[] = {{0x10000, 0}, {0x10000, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_I4, 2, huge), nullptr);
  // Zero elements is allowed, and the upper bound then lies one below the lower bound.
  SAFEARRAY* empty = SafeArrayCreateVector(VT_BSTR, 0, 0);
  ASSERT_NE(empty, nullptr);
  int32_t upper = 0;
  SafeArrayGetUBound(empty, 1, &upper);
  EXPECT_EQ(upper, -1);
  SafeArrayDestroy(empty);
}

// Follows one object's count through two arrays: 1 after the VARIANT element, 2 after the
// interface array, back to 1 and then 0 as each array is destroyed.
TEST(SafeArray, DestroyFreesContents) {
  testing::CountedObject object;
  {
    SAFEARRAY* variants = SafeArrayCreateVector(VT_VARIANT, 0, 3);
    const Variant text("a text that must be freed");
    VARIANT with_object;
    VariantInit(&with_object);
    with_object.vt = VT_UNKNOWN;
    // Borrowed without AddRef, so with_object must not be cleared. The array adds its own
    // reference when it copies the value.
    with_object.punkVal = &object;
    int32_t i = 0;
    ASSERT_EQ(SafeArrayPutElement(variants, &i, text.get()), S_OK);
    i = 1;
    ASSERT_EQ(SafeArrayPutElement(variants, &i, &with_object), S_OK);
    EXPECT_EQ(object.references(), 1);

    SAFEARRAY* texts = SafeArrayCreateVector(VT_BSTR, 0, 2);
    Bstr b("text");
    i = 0;
    // For strings and interfaces the pointer itself is passed, not the address of a variable
    // holding it as for numbers and VARIANTs.
    ASSERT_EQ(SafeArrayPutElement(texts, &i, b.get()), S_OK);
    ASSERT_EQ(SafeArrayPutElement(texts, &i, b.get()), S_OK);  // replaces, freeing the old

    SAFEARRAY* objects = SafeArrayCreateVector(VT_UNKNOWN, 0, 1);
    i = 0;
    ASSERT_EQ(SafeArrayPutElement(objects, &i, static_cast<IUnknown*>(&object)), S_OK);
    EXPECT_EQ(object.references(), 2);

    // A nested array inside a VARIANT element.
    VARIANT nested;
    VariantInit(&nested);
    nested.vt = VT_ARRAY | VT_BSTR;
    // `nested` only refers to `texts` and does not own it. The put below copies the whole array,
    // so `texts` is still destroyed separately and `nested` is never cleared.
    nested.parray = texts;
    i = 2;
    ASSERT_EQ(SafeArrayPutElement(variants, &i, &nested), S_OK);  // a copy
    EXPECT_EQ(SafeArrayDestroy(texts), S_OK);

    EXPECT_EQ(SafeArrayDestroy(objects), S_OK);
    EXPECT_EQ(object.references(), 1);
    EXPECT_EQ(SafeArrayDestroy(variants), S_OK);
  }
  EXPECT_EQ(object.references(), 0);
  // Leaks of the texts show under the address sanitizer.
}

TEST(SafeArray, GetElementGivesCopies) {
  testing::CountedObject object;
  SAFEARRAY* a = SafeArrayCreateVector(VT_VARIANT, 1, 1);
  const int32_t i = 1;
  const Variant text("element");
  ASSERT_EQ(SafeArrayPutElement(a, &i, text.get()), S_OK);
  Variant got;
  ASSERT_EQ(SafeArrayGetElement(a, &i, got.get()), S_OK);
  ASSERT_EQ(got.vt(), VT_BSTR);
  EXPECT_EQ(to_utf8(got.get()->bstrVal), "element");
  void* stored = nullptr;
  SafeArrayPtrOfIndex(a, &i, &stored);
  // Equal text at different addresses: the caller can free its string without harming the stored
  // element.
  EXPECT_NE(static_cast<VARIANT*>(stored)->bstrVal, got.get()->bstrVal);
  SafeArrayDestroy(a);

  SAFEARRAY* objects = SafeArrayCreateVector(VT_DISPATCH, 0, 1);
  const int32_t zero = 0;
  ASSERT_EQ(SafeArrayPutElement(objects, &zero, static_cast<IDispatch*>(&object)), S_OK);
  IDispatch* out = nullptr;
  ASSERT_EQ(SafeArrayGetElement(objects, &zero, &out), S_OK);
  EXPECT_EQ(out, static_cast<IDispatch*>(&object));
  // One reference for the array and one for `out`, which the caller has to release.
  EXPECT_EQ(object.references(), 2);
  out->Release();
  SafeArrayDestroy(objects);
  EXPECT_EQ(object.references(), 0);
}

// Accessing the data raises the lock count, and while it is above zero nothing may free or move
// the elements, whether the request comes directly or through a VARIANT.
TEST(SafeArray, LockedArrayCannotBeDestroyed) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, 4);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(a, &data), S_OK);
  EXPECT_EQ(a->cLocks, 1u);
  EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
  const SAFEARRAYBOUND bigger{8, 0};
  EXPECT_EQ(SafeArrayRedim(a, &bigger), DISP_E_ARRAYISLOCKED);

  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_UI1;
  v.parray = a;
  EXPECT_EQ(VariantClear(&v), DISP_E_ARRAYISLOCKED);
  // A refused clear leaves the type in place, so the VARIANT still owns the array and can be
  // cleared later.
  EXPECT_EQ(v.vt, VT_ARRAY | VT_UI1);

  ASSERT_EQ(SafeArrayUnaccessData(a), S_OK);
  // One unlock per lock: with the count already at 0, another is an error.
  EXPECT_EQ(SafeArrayUnaccessData(a), E_UNEXPECTED);
  // This clear destroys the array, so there is no separate SafeArrayDestroy.
  EXPECT_EQ(VariantClear(&v), S_OK);
}

TEST(SafeArray, CopyIsDeep) {
  const SAFEARRAYBOUND bounds[] = {{2, 1}, {2, -3}};
  SAFEARRAY* a = SafeArrayCreate(VT_BSTR, 2, bounds);
  // The first and last elements of a 2 by 2 array whose indices run over 1..2 and -3..-2.
  const int32_t first[] = {1, -3};
  const int32_t last[] = {2, -2};
  Bstr one("one"), four("four");
  SafeArrayPutElement(a, first, one.get());
  SafeArrayPutElement(a, last, four.get());
  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(a, &copy), S_OK);
  ASSERT_NE(copy, nullptr);
  // The source goes before the copy is read, so a shared string would show up as a use of freed
  // memory.
  EXPECT_EQ(SafeArrayDestroy(a), S_OK);  // the copy does not share the strings

  EXPECT_EQ(SafeArrayGetDim(copy), 2u);
  int32_t lower = 0;
  SafeArrayGetLBound(copy, 2, &lower);
  EXPECT_EQ(lower, -3);
  VARTYPE vt = 0;
  SafeArrayGetVartype(copy, &vt);
  EXPECT_EQ(vt, VT_BSTR);
  BSTR got = nullptr;
  ASSERT_EQ(SafeArrayGetElement(copy, last, &got), S_OK);
  EXPECT_EQ(to_utf8(got), "four");
  SysFreeString(got);
  SafeArrayDestroy(copy);

  // Copying a null array succeeds and gives null; the non-null start shows that the result was
  // really written.
  SAFEARRAY* null_copy = reinterpret_cast<SAFEARRAY*>(1);
  EXPECT_EQ(SafeArrayCopy(nullptr, &null_copy), S_OK);
  EXPECT_EQ(null_copy, nullptr);
}

// A vector has one dimension, which is therefore also the last. Shrinking to one element keeps
// "0", and growing to four adds empty slots.
TEST(SafeArray, RedimChangesTheLastDimension) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 0, 3);
  for (int32_t i = 0; i < 3; ++i) {
    Bstr b(std::to_string(i));
    SafeArrayPutElement(a, &i, b.get());
  }
  const SAFEARRAYBOUND smaller{1, 0};
  ASSERT_EQ(SafeArrayRedim(a, &smaller), S_OK);  // frees elements 1 and 2
  int32_t upper = 0;
  SafeArrayGetUBound(a, 1, &upper);
  EXPECT_EQ(upper, 0);
  const SAFEARRAYBOUND larger{4, 0};
  ASSERT_EQ(SafeArrayRedim(a, &larger), S_OK);
  BSTR got = nullptr;
  int32_t i = 0;
  SafeArrayGetElement(a, &i, &got);
  EXPECT_EQ(to_utf8(got), "0");
  SysFreeString(got);
  // Index 3 exists only since the array grew, so it must hold a null string and not leftover
  // memory.
  i = 3;
  SafeArrayGetElement(a, &i, &got);
  EXPECT_EQ(got, nullptr);
  SafeArrayDestroy(a);
}

TEST(SafeArray, BytesInAVariant) {
  SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, 4);
  uint8_t* data = nullptr;
  SafeArrayAccessData(bytes, reinterpret_cast<void**>(&data));
  const uint8_t values[] = {1, 2, 3, 4};
  std::memcpy(data, values, sizeof(values));
  SafeArrayUnaccessData(bytes);
  Variant v;
  // The VARIANT now owns the array and destroys it at the end of the test.
  v.get()->vt = VT_ARRAY | VT_UI1;
  v.get()->parray = bytes;
  const Variant copy = v;
  // Copying a Variant copies the array too, so each of the two destroys its own.
  ASSERT_NE(copy.get()->parray, bytes);
  uint8_t third = 0;
  const int32_t index = 2;
  ASSERT_EQ(SafeArrayGetElement(copy.get()->parray, &index, &third), S_OK);
  EXPECT_EQ(third, 3);
}

}  // namespace
}  // namespace qlx::com
