// IDispatch driven by an interface's table, on an object in this apartment: names without
// regard to case, argument mapping and coercion, properties, out values and the DISP_E_* codes.
#include <gtest/gtest.h>

#include <string>

#include "platform/com/tests/counted_object.h"
#include "platform/com/tests/test_objects.h"
#include "platform/com/variant_holder.h"

namespace qlx::com::testing {
namespace {

// Calls a TestObject the way a late-bound client does: a name is turned into a DISPID, arguments
// are packed into DISPPARAMS, and Invoke answers through the result, a reference argument, an
// error index or an EXCEPINFO. The helpers id_of() and long_value() prepare the first two steps.
// Arguments stand in reverse order throughout, so index 0 is the last parameter, and error indexes
// count in that same array. The last test reaches the object through its type information instead.
// Each test gets a fresh object, so a stored Count does not carry over.
class TableDispatch : public ::testing::Test {
 protected:
  DISPID id_of(const char16_t* name) {
    std::u16string n = name;
    LPOLESTR names[] = {n.data()};
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(object_->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    return id;
  }
  static VARIANT long_value(int32_t v) {
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_I4;
    r.lVal = v;
    return r;
  }

  ComPtr<TestObject> object_ = make_object<TestObject>();
};

TEST_F(TableDispatch, PropertyGetAndPutShareTheirName) {
  const DISPID count = id_of(u"count");
  VARIANT value = long_value(12);
  // By Automation convention the new value of a property put is a named argument with this
  // reserved DISPID. The put below it leaves the name out and has to work as well.
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS named{&value, &put, 1, 1};
  EXPECT_EQ(
      object_->Invoke(count, IID_NULL, 0, DISPATCH_PROPERTYPUT, &named, nullptr, nullptr, nullptr),
      S_OK);
  // Without the name too.
  value.lVal = 13;
  DISPPARAMS positional{&value, nullptr, 1, 0};
  EXPECT_EQ(object_->Invoke(count, IID_NULL, 0, DISPATCH_PROPERTYPUT, &positional, nullptr, nullptr,
                            nullptr),
            S_OK);
  Variant result;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(object_->Invoke(count, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, result.get(), nullptr,
                            nullptr),
            S_OK);
  EXPECT_EQ(result.vt(), VT_I4);
  EXPECT_EQ(result.ref().lVal, 13);
}

TEST_F(TableDispatch, OutValuesGoToReferencesOrTheResult) {
  const DISPID add = id_of(u"ADD");
  // The last out value as the result.
  VARIANT args[2] = {long_value(2), long_value(40)};
  // Read backwards, this is Add(40, 2) with its third parameter, the out value, left off; the sum
  // 42 therefore goes to the result.
  DISPPARAMS two{args, nullptr, 2, 0};
  Variant result;
  EXPECT_EQ(
      object_->Invoke(add, IID_NULL, 0, DISPATCH_METHOD, &two, result.get(), nullptr, nullptr),
      S_OK);
  EXPECT_EQ(result.ref().lVal, 42);
  // Into a VARIANT reference.
  Variant target;
  VARIANT with_ref[3];
  VariantInit(&with_ref[0]);
  // Slot 0 is the last parameter, so the out value of Add(2, 1) is written here and no result is
  // needed.
  with_ref[0].vt = VT_BYREF | VT_VARIANT;
  with_ref[0].pvarVal = target.get();
  with_ref[1] = long_value(1);
  with_ref[2] = long_value(2);
  DISPPARAMS three{with_ref, nullptr, 3, 0};
  EXPECT_EQ(object_->Invoke(add, IID_NULL, 0, DISPATCH_METHOD, &three, nullptr, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(target.vt(), VT_I4);
  EXPECT_EQ(target.ref().lVal, 3);
  // A reference of the wrong type.
  int16_t small = 0;
  // DISPPARAMS three still points at this array, so changing slot 0 is enough for the next call.
  // The sum is a VT_I4 and is not narrowed to fit a 16-bit target.
  with_ref[0].vt = VT_BYREF | VT_I2;
  with_ref[0].piVal = &small;
  // Preset to a value no argument index here can have, so that the expected 0 must have been
  // written by the call.
  uint32_t arg_error = 99;
  EXPECT_EQ(
      object_->Invoke(add, IID_NULL, 0, DISPATCH_METHOD, &three, nullptr, nullptr, &arg_error),
      DISP_E_TYPEMISMATCH);
  EXPECT_EQ(arg_error, 0u);
}

TEST_F(TableDispatch, MismatchesAnswerTheirCodes) {
  const DISPID add = id_of(u"Add");
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(object_->Invoke(add, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
            DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(object_->Invoke(999, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  // The same empty argument list gave DISP_E_BADPARAMCOUNT above, so the interface id, which must
  // be IID_NULL, is checked before the arguments are counted.
  EXPECT_EQ(
      object_->Invoke(add, IID_IUnknown, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
      DISP_E_UNKNOWNINTERFACE);
  VARIANT args[2] = {long_value(1), long_value(2)};
  // Named arguments carry parameter positions. Position 0 exists and 5 does not, so the error
  // index is 1, the place of the bad name in the array.
  DISPID named[2] = {0, 5};
  DISPPARAMS bad_name{args, named, 2, 2};
  uint32_t arg_error = 99;
  EXPECT_EQ(
      object_->Invoke(add, IID_NULL, 0, DISPATCH_METHOD, &bad_name, nullptr, nullptr, &arg_error),
      DISP_E_PARAMNOTFOUND);
  EXPECT_EQ(arg_error, 1u);
  // A property cannot be called with the method flag's put counterpart missing.
  const DISPID count = id_of(u"Count");
  VARIANT value = long_value(1);
  DISPPARAMS one{&value, nullptr, 1, 0};
  // Both put flags together are accepted for a property, here with the value unnamed.
  EXPECT_EQ(object_->Invoke(count, IID_NULL, 0, DISPATCH_PROPERTYPUTREF | DISPATCH_PROPERTYPUT,
                            &one, nullptr, nullptr, nullptr),
            S_OK);
  // Names: an unknown member, an unknown parameter.
  std::u16string member = u"EchoLong";
  std::u16string param = u"nope";
  LPOLESTR names[] = {member.data(), param.data()};
  DISPID ids[2] = {};
  // The call fails as a whole, yet the member's id is filled in; only the name that was not found
  // gets DISPID_UNKNOWN.
  EXPECT_EQ(object_->GetIDsOfNames(IID_NULL, names, 2, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_NE(ids[0], DISPID_UNKNOWN);
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);
}

TEST_F(TableDispatch, ObjectArgumentsAreNeverAskedForTheirValue) {
  CountedObject caller;
  const Variant seven(int32_t{7});
  caller.set_value(seven.ref());
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_DISPATCH;
  // Stored without AddRef, and arg is a plain VARIANT that is never cleared, so the count stays
  // balanced. The object would answer 7 if asked, which makes a coercion to Count possible; the
  // test wants a type mismatch and no read at all.
  arg.pdispVal = &caller;
  DISPPARAMS params{&arg, nullptr, 1, 0};
  uint32_t arg_error = 99;
  EXPECT_EQ(object_->Invoke(id_of(u"Count"), IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr,
                            nullptr, &arg_error),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(arg_error, 0u);
  EXPECT_EQ(caller.value_reads(), 0);
}

TEST_F(TableDispatch, FailureBecomesAnException) {
  const DISPID fail = id_of(u"Fail");
  Bstr text("no luck");
  VARIANT args[2];
  VariantInit(&args[0]);
  args[0].vt = VT_BSTR;
  args[0].bstrVal = text.get();
  // The code is the first parameter and the text the second, hence the reverse order. The cast
  // keeps the bit pattern of a value too large for a positive int32_t.
  args[1] = long_value(static_cast<int32_t>(0x80040200u));
  DISPPARAMS params{args, nullptr, 2, 0};
  EXCEPINFO exception{};
  EXPECT_EQ(
      object_->Invoke(fail, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, &exception, nullptr),
      DISP_E_EXCEPTION);
  EXPECT_EQ(static_cast<uint32_t>(exception.scode), 0x80040200u);
  EXPECT_EQ(to_utf8(exception.bstrSource), "Kelvrad.Test");
  EXPECT_EQ(to_utf8(exception.bstrDescription), "no luck");
  // The strings in a filled EXCEPINFO belong to the caller. Freeing one that was left null does
  // nothing.
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  // Without an EXCEPINFO the method's own code comes back.
  EXPECT_EQ(static_cast<uint32_t>(object_->Invoke(fail, IID_NULL, 0, DISPATCH_METHOD, &params,
                                                  nullptr, nullptr, nullptr)),
            0x80040200u);
}

TEST_F(TableDispatch, TypeInformationDescribesTheInterface) {
  uint32_t count = 0;
  EXPECT_EQ(object_->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(object_->GetTypeInfoCount(nullptr), E_INVALIDARG);
  // A non-null start value shows that the failed call clears the pointer. Index 0 is the only
  // valid one, as the count of 1 says.
  ITypeInfo* info = reinterpret_cast<ITypeInfo*>(8);
  EXPECT_EQ(object_->GetTypeInfo(1, 0, &info), DISP_E_BADINDEX);
  EXPECT_EQ(info, nullptr);
  ASSERT_EQ(object_->GetTypeInfo(0, 0, &info), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, IID_IMarshalTest);
  EXPECT_EQ(attr->wTypeFlags & TYPEFLAG_FDUAL, TYPEFLAG_FDUAL);
  // The attributes belong to the type information and have to go back to it before info is
  // released.
  info->ReleaseTypeAttr(attr);
  // The standard dispatch through it.
  std::u16string name = u"count";
  LPOLESTR names[] = {name.data()};
  DISPID id = 0;
  ASSERT_EQ(DispGetIDsOfNames(info, names, 1, &id), S_OK);
  Variant result;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // DispInvoke takes an untyped pointer and calls through the vtable that info describes, so the
  // object must be cast to exactly that interface first.
  EXPECT_EQ(DispInvoke(static_cast<IMarshalTest*>(object_.get()), info, id, DISPATCH_PROPERTYGET,
                       &none, result.get(), nullptr, nullptr),
            S_OK);
  EXPECT_EQ(result.vt(), VT_I4);
  Bstr doc;
  EXPECT_EQ(info->GetDocumentation(id, doc.put(), nullptr, nullptr, nullptr), S_OK);
  // The lookup used "count"; the documentation gives the name as it was declared.
  EXPECT_EQ(doc.utf8(), "Count");
  info->Release();
}

}  // namespace
}  // namespace qlx::com::testing
