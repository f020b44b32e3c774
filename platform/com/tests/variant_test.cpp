/*
 * Checks who owns what when VARIANTs are cleared, copied, moved and read through references, and
 * does the same for ComPtr. CountedObject lives on the stack and reports its reference count, so
 * the tests can follow AddRef and Release as numbers and expect 0 at the end. For strings and
 * arrays a copy must have a different pointer but equal contents. Where a test fills in a raw
 * VARIANT, the test itself is responsible for what it holds.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/com/com_ptr.h"
#include "platform/com/safearray.h"
#include "platform/com/tests/counted_object.h"
#include "platform/com/variant.h"
#include "platform/com/variant_holder.h"

namespace qlx::com {
namespace {

// 24 bytes are 8 for the type and reserved words plus a 16-byte union, the size that goes with
// 64-bit pointers. Code built separately finds the value by these offsets.
TEST(Variant, LayoutKeepsTypeAndValueOffsets) {
  EXPECT_EQ(sizeof(VARIANT), 24u);
  EXPECT_EQ(offsetof(VARIANT, vt), 0u);
  EXPECT_EQ(offsetof(VARIANT, dblVal), 8u);
  EXPECT_EQ(offsetof(VARIANT, bstrVal), 8u);
}

TEST(Variant, ClearFreesWhatItOwns) {
  testing::CountedObject object;
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UNKNOWN;
  v.punkVal = &object;
  // Setting punkVal by hand adds no reference, so the one that VariantClear will release is added
  // here.
  object.AddRef();
  ASSERT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(object.references(), 0);

  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(u"freed by clear");
  ASSERT_EQ(VariantClear(&v), S_OK);

  // Nothing behind a reference is freed.
  BSTR kept = SysAllocString(u"kept");
  v.vt = VT_BYREF | VT_BSTR;
  v.pbstrVal = &kept;
  ASSERT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(to_utf8(kept), "kept");
  SysFreeString(kept);

  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

// With an invalid type there is no telling which member to free, so VariantClear must fail and
// leave vt alone. VT_VARIANT is on the list because it is valid only combined with VT_BYREF or
// VT_ARRAY.
TEST(Variant, InvalidTypesAreRefused) {
  const VARTYPE invalid[] = {15,
                             0x0FFF,
                             VT_VARIANT,
                             VT_DECIMAL,
                             VT_RECORD,
                             VT_VECTOR | VT_I4,
                             VT_ARRAY | VT_EMPTY,
                             VT_BYREF | VT_NULL};
  for (VARTYPE vt : invalid) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    Variant copy;
    EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE) << vt;
    EXPECT_EQ(v.vt, vt);
    EXPECT_EQ(VariantCopy(copy.get(), &v), DISP_E_BADVARTYPE) << vt;
  }
}

TEST(Variant, CopyDuplicatesStringsArraysAndReferences) {
  testing::CountedObject object;
  {
    const Variant text("text");
    Variant copy(text);
    EXPECT_NE(copy.get()->bstrVal, text.get()->bstrVal);
    EXPECT_TRUE(bstr_equal(copy.get()->bstrVal, text.get()->bstrVal));

    VARIANT dispatch;
    VariantInit(&dispatch);
    dispatch.vt = VT_DISPATCH;
    dispatch.pdispVal = &object;
    Variant held;
    ASSERT_EQ(VariantCopy(held.get(), &dispatch), S_OK);
    EXPECT_EQ(object.references(), 1);
    Variant again = held;
    EXPECT_EQ(object.references(), 2);

    // Copying over a value frees the old one; copying onto itself changes nothing.
    ASSERT_EQ(VariantCopy(again.get(), text.get()), S_OK);
    EXPECT_EQ(object.references(), 1);
    ASSERT_EQ(VariantCopy(again.get(), again.get()), S_OK);
    EXPECT_EQ(to_utf8(again.get()->bstrVal), "text");

    SAFEARRAY* names = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    const int32_t zero = 0;
    SafeArrayPutElement(names, &zero, text.get());
    // Wraps an empty VARIANT and then fills it in, so list takes over names without copying it.
    // The array must not be destroyed separately.
    Variant list = Variant::attach(VARIANT{});
    list.get()->vt = VT_ARRAY | VT_VARIANT;
    list.get()->parray = names;
    const Variant list_copy = list;
    EXPECT_NE(list_copy.get()->parray, names);
    Variant element;
    ASSERT_EQ(SafeArrayGetElement(list_copy.get()->parray, &zero, element.get()), S_OK);
    EXPECT_EQ(to_utf8(element.get()->bstrVal), "text");
  }
  EXPECT_EQ(object.references(), 0);
}

TEST(Variant, CopyIndReadsThroughReferences) {
  // Three bytes are one and a half UTF-16 units. A copy that counted characters would lose the
  // last byte, which the length check below would catch.
  BSTR text = SysAllocStringByteLen("abc", 3);
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BYREF | VT_BSTR;
  ref.pbstrVal = &text;
  Variant copy;
  ASSERT_EQ(VariantCopyInd(copy.get(), &ref), S_OK);
  ASSERT_EQ(copy.vt(), VT_BSTR);
  EXPECT_NE(copy.get()->bstrVal, text);
  EXPECT_EQ(SysStringByteLen(copy.get()->bstrVal), 3u);

  // VariantCopy keeps the reference as it is.
  Variant shallow;
  ASSERT_EQ(VariantCopy(shallow.get(), &ref), S_OK);
  EXPECT_EQ(shallow.vt(), VT_BYREF | VT_BSTR);
  EXPECT_EQ(shallow.get()->pbstrVal, &text);

  double number = 2.5;
  VARIANT number_ref;
  VariantInit(&number_ref);
  number_ref.vt = VT_BYREF | VT_R8;
  number_ref.pdblVal = &number;
  // The result overwrites the pointer it is read through, so the number must be fetched first.
  ASSERT_EQ(VariantCopyInd(&number_ref, &number_ref), S_OK);  // in place
  EXPECT_EQ(number_ref.vt, VT_R8);
  EXPECT_EQ(number_ref.dblVal, 2.5);

  SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, 1);
  VARIANT array_ref;
  VariantInit(&array_ref);
  array_ref.vt = VT_BYREF | VT_ARRAY | VT_I4;
  array_ref.pparray = &array;
  ASSERT_EQ(VariantCopyInd(copy.get(), &array_ref), S_OK);
  EXPECT_EQ(copy.vt(), VT_ARRAY | VT_I4);
  EXPECT_NE(copy.get()->parray, array);
  SafeArrayDestroy(array);

  VARIANT dangling;
  VariantInit(&dangling);
  dangling.vt = VT_BYREF | VT_I4;
  EXPECT_EQ(VariantCopyInd(copy.get(), &dangling), E_INVALIDARG);
  SysFreeString(text);
}

// Overloads can easily pick the wrong type: a string literal converts to bool by a standard
// conversion, which C++ prefers to building a string_view, so "x" would become VT_BOOL without a
// constructor of its own.
TEST(Variant, HolderConstructorsPickTheType) {
  EXPECT_EQ(Variant(true).get()->boolVal, VARIANT_TRUE);
  EXPECT_EQ(Variant(int16_t{3}).vt(), VT_I2);
  EXPECT_EQ(Variant(3).vt(), VT_I4);
  EXPECT_EQ(Variant(3u).vt(), VT_UI4);
  EXPECT_EQ(Variant(1.5f).vt(), VT_R4);
  EXPECT_EQ(Variant(1.5).vt(), VT_R8);
  EXPECT_EQ(Variant("x").vt(), VT_BSTR);
  EXPECT_EQ(Variant::date(1.0).vt(), VT_DATE);
  EXPECT_EQ(Variant::error(5).get()->scode, 5);

  Variant moved = Variant("moved");
  Variant target = std::move(moved);
  // The source must end up empty, or both destructors would free the same BSTR.
  EXPECT_EQ(moved.vt(), VT_EMPTY);  // NOLINT(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
  // detach hands the string to raw, which has no destructor, hence the VariantClear below.
  VARIANT raw = target.detach();
  EXPECT_EQ(target.vt(), VT_EMPTY);
  VariantClear(&raw);
}

TEST(ComPtr, BalancesReferences) {
  testing::CountedObject object;
  {
    ComPtr<IDispatch> a(&object);
    EXPECT_EQ(object.references(), 1);
    ComPtr<IDispatch> b = a;
    EXPECT_EQ(object.references(), 2);
    ComPtr<IDispatch> c = std::move(b);
    EXPECT_FALSE(b);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(object.references(), 2);
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(a.query(IID_IUnknown, &unknown), S_OK);
    EXPECT_EQ(object.references(), 3);
    // attach takes over a reference without adding one, so it is supplied by hand: 3 becomes 4
    // here and stays 4 after attach. The four remaining pointers then release one each.
    object.AddRef();
    ComPtr<IUnknown> adopted = ComPtr<IUnknown>::attach(&object);
    EXPECT_EQ(object.references(), 4);
  }
  EXPECT_EQ(object.references(), 0);
}

}  // namespace
}  // namespace qlx::com
