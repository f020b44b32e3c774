// Calls across apartments over a private bus: every type the interfaces carry round-trips
// exactly, out and in/out values, null pointers, error information, identity through proxies,
// interface pointers both ways, IDispatch through a proxy, the caller's credentials and the
// bus introspection data.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "platform/com/bstr_holder.h"
#include "platform/com/object_operations.h"
#include "platform/com/tests/busctl_introspect.h"
#include "platform/com/tests/remoting_fixture.h"
#include "platform/com/tests/variant_compare.h"
#include "platform/com/variant_holder.h"

namespace qlx::com::testing {
namespace {

using Remoting = RemotingFixture;

// --- building values ---

VARIANT scalar(VARTYPE vt, const void* value, size_t size) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  // All payload members of a VARIANT share one address, so copying raw bytes to lVal fills
  // whichever member vt selects. A plain assignment would convert the value; the copy keeps NaN
  // payloads and the sign of zero.
  std::memcpy(&v.lVal, value, size);
  return v;
}

// The caller names T so that its width matches vt, as in of<int16_t>(VT_BOOL, ...). Pointers are
// stored as they are with no AddRef, so an interface put into a value that will be cleared needs
// its own reference first.
template <class T>
VARIANT of(VARTYPE vt, T value) {
  return scalar(vt, &value, sizeof value);  // NOLINT(bugprone-sizeof-expression): pointers too
}

// The size counts bytes, not characters, which allows odd lengths and embedded zeros. The returned
// VARIANT owns the string and must be cleared or handed to an owner.
VARIANT bstr_variant(const void* bytes, uint32_t size) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocStringByteLen(static_cast<const char*>(bytes), size);
  return v;
}

// A one-dimensional array of `vt` with the given lower bound; `fill` sets each element.
template <class Fill>
VARIANT vector_of(VARTYPE vt, int32_t lower, uint32_t count, Fill fill) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | vt;
  v.parray = SafeArrayCreateVector(vt, lower, count);
  for (uint32_t i = 0; i < count; ++i) {
    // The callback gets the raw slot and a position counted from zero, whatever the lower bound
    // is. What it writes is not copied, so the array takes over strings and interface references
    // and frees them when it is destroyed.
    fill(static_cast<char*>(v.parray->pvData) + static_cast<size_t>(i) * v.parray->cbElements, i);
  }
  return v;
}

// Cycles through three element types, ten of each: position 3 holds the long 3000, position 4 the
// double 4/7.
VARIANT thirty_variants() {
  return vector_of(VT_VARIANT, 0, 30, [](void* e, uint32_t i) {
    auto* v = static_cast<VARIANT*>(e);
    if (i % 3 == 0) *v = of<int32_t>(VT_I4, static_cast<int32_t>(i * 1000));
    if (i % 3 == 1) *v = of<double>(VT_R8, i / 7.0);
    // Byte lengths alternate between 4 and 5: position 2 gives 4 and position 5 gives 5. The fifth
    // byte is the literal's own terminator, so the read stays inside the literal.
    if (i % 3 == 2) *v = bstr_variant("tag\0", 4 + (i % 2));
  });
}

// A VARIANT array holding every kind of element: each fixed-size type at an extreme value, null,
// empty and odd BSTRs, empty and null values, null interfaces and an array with its own bounds.
VARIANT every_kind_of_element() {
  // A negative quiet NaN with payload bit 0 set. It is built from its bits because no ordinary
  // float literal can express it.
  const uint32_t nan_bits = 0xFFC00001u;
  float nan = 0;
  std::memcpy(&nan, &nan_bits, sizeof nan);
  const std::vector<VARIANT> elements = {
      of<int32_t>(VT_EMPTY, 0),
      of<int32_t>(VT_NULL, 0),
      of<int8_t>(VT_I1, -128),
      of<uint8_t>(VT_UI1, 255),
      of<int16_t>(VT_I2, -1),
      of<int16_t>(VT_BOOL, VARIANT_FALSE),
      of<uint16_t>(VT_UI2, 0x8001),
      of<int32_t>(VT_I4, std::numeric_limits<int32_t>::min()),
      of<int32_t>(VT_INT, -1),
      of<int32_t>(VT_ERROR, static_cast<int32_t>(E_FAIL)),
      of<uint32_t>(VT_UI4, 0x80000001u),
      of<uint32_t>(VT_UINT, 0xFFFFFFFFu),
      of<float>(VT_R4, nan),
      of<int64_t>(VT_I8, -2),
      of<int64_t>(VT_CY, std::numeric_limits<int64_t>::max()),
      of<uint64_t>(VT_UI8, 0x8000000000000001u),
      of<double>(VT_R8, -0.0),
      of<double>(VT_DATE, -1.5),
      of<BSTR>(VT_BSTR, nullptr),
      bstr_variant("", 0),
      bstr_variant("\0x\0", 3),
      of<IUnknown*>(VT_UNKNOWN, nullptr),
      of<IDispatch*>(VT_DISPATCH, nullptr),
      vector_of(VT_I2, -7, 2,
                [](void* e, uint32_t i) { *static_cast<int16_t*>(e) = static_cast<int16_t>(i); }),
      bstr_variant("last", 4),
  };
  // The 25 elements get indices 100 to 124. They are copied bit by bit, so the array becomes the
  // owner of their strings and of the nested array; clearing the entries of `elements` as well
  // would free them twice.
  return vector_of(VT_VARIANT, 100, static_cast<uint32_t>(elements.size()),
                   [&](void* e, uint32_t i) { *static_cast<VARIANT*>(e) = elements[i]; });
}

// One named value for the round-trip test. The VARIANT is raw and has no destructor, so whoever
// walks the cases must call VariantClear on each.
struct Case {
  const char* name;
  VARIANT value;
};

// Builds the values that EchoVariant must return unchanged. Each case owns its contents, including
// the references taken on local_object, and the caller clears them.
std::vector<Case> variant_cases(IUnknown* local_object) {
  // Bit 22 is clear, which makes this NaN a signalling one. Arithmetic or a conversion to double
  // could set that bit, so the value is only ever moved as a float.
  const float nan_bits = [] {
    uint32_t bits = 0x7FA00001;  // a signalling NaN with a payload
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }();
  // Some contents are computed per position. "bytes with zeros" holds A0 00 A2 00 A4 at indices 3
  // to 7. "bstr array" holds a 3-byte text, a null and a 2-byte text. The "empty and odd texts"
  // array has lengths 0, 1 and 3, so an empty string sits next to odd ones.
  std::vector<Case> cases = {
      {"empty", of<int32_t>(VT_EMPTY, 0)},
      {"null", of<int32_t>(VT_NULL, 0)},
      {"short", of<int16_t>(VT_I2, -32768)},
      {"long", of<int32_t>(VT_I4, std::numeric_limits<int32_t>::max())},
      {"float nan payload", of<float>(VT_R4, nan_bits)},
      {"double negative zero", of<double>(VT_R8, -0.0)},
      {"currency", of<int64_t>(VT_CY, -123456789012345)},
      {"date", of<double>(VT_DATE, 45000.25)},
      {"bstr odd bytes with zeros", bstr_variant("a\0b\0c", 5)},
      {"bstr null", of<BSTR>(VT_BSTR, nullptr)},
      {"error", of<int32_t>(VT_ERROR, static_cast<int32_t>(DISP_E_PARAMNOTFOUND))},
      {"bool", of<int16_t>(VT_BOOL, VARIANT_TRUE)},
      {"char", of<int8_t>(VT_I1, -5)},
      {"byte", of<uint8_t>(VT_UI1, 200)},
      {"ushort", of<uint16_t>(VT_UI2, 65535)},
      {"ulong", of<uint32_t>(VT_UI4, 0xFFFFFFFFu)},
      {"hyper", of<int64_t>(VT_I8, std::numeric_limits<int64_t>::min())},
      {"uhyper", of<uint64_t>(VT_UI8, std::numeric_limits<uint64_t>::max())},
      {"int", of<int32_t>(VT_INT, -7)},
      {"uint", of<uint32_t>(VT_UINT, 7)},
      {"dispatch null", of<IDispatch*>(VT_DISPATCH, nullptr)},
      {"bytes with zeros",
       vector_of(VT_UI1, 3, 5,
                 [](void* e, uint32_t i) { *static_cast<uint8_t*>(e) = i % 2 ? 0 : 0xA0 + i; })},
      {"bstr array", vector_of(VT_BSTR, 0, 3,
                               [](void* e, uint32_t i) {
                                 *static_cast<BSTR*>(e) =
                                     i == 1 ? nullptr : SysAllocStringByteLen("x\0y", 3 - i / 2);
                               })},
      {"thirty variants", thirty_variants()},
      {"every kind of element", every_kind_of_element()},
      {"empty variant array", vector_of(VT_VARIANT, 0, 0, [](void*, uint32_t) {})},
      {"bstr array with empty and odd texts",
       vector_of(VT_BSTR, -1, 3,
                 [](void* e, uint32_t i) {
                   *static_cast<BSTR*>(e) = SysAllocStringByteLen("\0\0\0", i == 0 ? 0 : 2 * i - 1);
                 })},
      {"nested arrays",
       vector_of(VT_VARIANT, -2, 2,
                 [](void* e, uint32_t i) {
                   // Three levels deep: indices -2 and -1 outside, 1 and 2 in the middle, 0 to 2
                   // in the byte array. The second outer element is a plain short, so reading has
                   // to carry on correctly after a nested array ends.
                   auto* v = static_cast<VARIANT*>(e);
                   *v = i == 0 ? vector_of(VT_VARIANT, 1, 2,
                                           [](void* inner, uint32_t k) {
                                             *static_cast<VARIANT*>(inner) =
                                                 k == 0 ? vector_of(VT_UI1, 0, 3,
                                                                    [](void* b, uint32_t n) {
                                                                      *static_cast<uint8_t*>(b) =
                                                                          static_cast<uint8_t>(n);
                                                                    })
                                                        : bstr_variant("deep\0", 5);
                                           })
                               : of<int16_t>(VT_I2, 9);
                 })},
      {"decimal array", vector_of(VT_DECIMAL, 0, 2,
                                  [](void* e, uint32_t i) {
                                    // Decimals fill their 16-byte slots directly. With Hi32 at 1
                                    // the number needs more than 64 bits: the elements are (2^64 +
                                    // 123456789) / 10^4 and -(2^64 + 123456790) / 10^4, so scale,
                                    // sign and both parts of the magnitude must all survive.
                                    auto* d = static_cast<DECIMAL*>(e);
                                    d->scale = 4;
                                    d->sign = i ? 0x80 : 0;
                                    d->Hi32 = 1;
                                    d->Lo64 = 123456789 + i;
                                  })},
      {"empty array", vector_of(VT_R8, 0, 0, [](void*, uint32_t) {})},
      {"null array",
       [] {
         // Here the type says array but there is no descriptor at all, which must stay distinct
         // from the "empty array" case, where a descriptor exists with zero elements.
         VARIANT v;
         VariantInit(&v);
         v.vt = VT_ARRAY | VT_I2;
         v.parray = nullptr;
         return v;
       }()},
  };
  // Two dimensions with their own lower bounds.
  VARIANT matrix;
  VariantInit(&matrix);
  // Each bound is a count followed by a lower bound, so the first dimension runs from -1 to 0 and
  // the second from 5 to 7, six elements in all.
  const SAFEARRAYBOUND bounds[2] = {{2, -1}, {3, 5}};
  matrix.vt = VT_ARRAY | VT_I4;
  matrix.parray = SafeArrayCreate(VT_I4, 2, bounds);
  // Writes in memory order without going through indices: -3, -2, 1, 6, 13, 22.
  for (int32_t i = 0; i < 6; ++i) static_cast<int32_t*>(matrix.parray->pvData)[i] = i * i - 3;
  cases.push_back({"matrix", matrix});
  // Interfaces inside values.
  local_object->AddRef();
  // The value owns the reference taken just above, and clearing the case gives it back.
  cases.push_back({"unknown", of<IUnknown*>(VT_UNKNOWN, local_object)});
  cases.push_back({"unknown array", vector_of(VT_UNKNOWN, 0, 2, [&](void* e, uint32_t i) {
                     // Only slot 0 holds the object, so only that slot needs a reference; slot 1
                     // stays null to show that a null interface keeps its place in an array.
                     if (i == 0) local_object->AddRef();
                     *static_cast<IUnknown**>(e) = i == 0 ? local_object : nullptr;
                   })});
  return cases;
}

// --- tests ---

TEST_F(Remoting, ScalarsAndIdentifiersRoundTrip) {
  int16_t s = 0;
  EXPECT_EQ(proxy_->EchoShort(-12345, &s), S_OK);
  EXPECT_EQ(s, -12345);
  int32_t l = 0;
  EXPECT_EQ(proxy_->EchoLong(std::numeric_limits<int32_t>::min(), &l), S_OK);
  EXPECT_EQ(l, std::numeric_limits<int32_t>::min());
  // In order: a signalling NaN, negative zero, the smallest denormal and 1.0. The results are
  // compared as bits because a NaN never equals itself and -0.0 equals 0.0, so a float comparison
  // would reject a correct NaN and miss a lost sign.
  for (const uint32_t bits : {0x7F800001u, 0x80000000u, 0x00000001u, 0x3F800000u}) {
    float in = 0;
    float out = 0;
    std::memcpy(&in, &bits, sizeof in);
    EXPECT_EQ(proxy_->EchoFloat(in, &out), S_OK);
    uint32_t back = 0;
    std::memcpy(&back, &out, sizeof back);
    EXPECT_EQ(back, bits);
  }
  // All bits set shows whether the single byte is widened or narrowed wrongly on the way.
  char c = 0;
  EXPECT_EQ(proxy_->EchoChar('\xFF', &c), S_OK);
  EXPECT_EQ(c, '\xFF');
  GUID g{};
  EXPECT_EQ(proxy_->EchoGuid(IID_IMarshalTest, &g), S_OK);
  EXPECT_EQ(g, IID_IMarshalTest);
}

// A BSTR is compared by length and bytes, never as terminated text, since it may hold zeros and an
// odd number of bytes.
TEST_F(Remoting, BstrKeepsItsExactBytes) {
  const std::string big(100001, 'q');
  const struct {
    const char* name;
    const char* bytes;
    uint32_t size;
    // Null and empty both report length 0, so the length cannot tell them apart and the table says
    // which is meant.
    bool null;
  } cases[] = {
      {"null", nullptr, 0, true},
      {"empty", "", 0, false},
      {"text", "text", 4, false},
      {"odd length with zeros", "a\0b\0c", 5, false},
      {"large odd", big.data(), static_cast<uint32_t>(big.size()), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bstr in = c.null ? Bstr() : Bstr::from_bytes(c.bytes, c.size);
    Bstr out;
    ASSERT_EQ(proxy_->EchoBstr(in.get(), out.put()), S_OK);
    // A null must come back null and an empty string must come back as an allocated one.
    EXPECT_EQ(out.get() == nullptr, c.null);
    EXPECT_EQ(out.byte_length(), c.size);
    // Skipped for the null and empty rows, where there are no bytes to compare and the pointers
    // may be null.
    if (c.size) {
      EXPECT_EQ(std::memcmp(out.get(), c.bytes, c.size), 0);
    }
  }
}

// Sends each case through EchoVariant and compares the result with the original, which the client
// still owns after the call. The sink is a client-side object, so the interface cases also cover a
// local object going out and coming back.
TEST_F(Remoting, EveryVariantTypeRoundTripsExactly) {
  auto sink = make_object<TestSink>();
  auto cases = variant_cases(sink->identity());
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Variant out;
    ASSERT_EQ(proxy_->EchoVariant(c.value, out.put()), S_OK);
    EXPECT_TRUE(same_variant(c.value, out.ref()));
    // The cases are raw VARIANTs; this frees their strings and arrays and drops the references
    // they hold on the sink.
    VariantClear(&c.value);
  }
}

// Sends one array of thirty mixed values and gets an equal one back. `values` is a raw VARIANT and
// is cleared by hand, while `result` cleans up after itself.
TEST_F(Remoting, ThirtyVariantsTravelEachWay) {
  VARIANT values = thirty_variants();
  Variant result;
  ASSERT_EQ(proxy_->Exchange(values, result.put()), S_OK);
  EXPECT_TRUE(same_variant(values, result.ref()));
  VariantClear(&values);
}

TEST_F(Remoting, ByReferenceValueTravelsAsItsValue) {
  int32_t number = 42;
  VARIANT ref;
  VariantInit(&ref);
  // The VARIANT only points at `number`, which must outlive the call. It owns nothing, so it is
  // not cleared.
  ref.vt = VT_BYREF | VT_I4;
  ref.plVal = &number;
  Variant out;
  ASSERT_EQ(proxy_->EchoVariant(ref, out.put()), S_OK);
  // The by-reference flag is gone: the result carries the number itself, not a pointer into the
  // caller's memory.
  EXPECT_EQ(out.vt(), VT_I4);
  EXPECT_EQ(out.ref().lVal, 42);
}

// Passes each argument by address with a starting value, and checks that the callee both read it
// and replaced it: 17 becomes -17 and "abc" becomes "abc+".
TEST_F(Remoting, InOutValuesComeBackChanged) {
  int32_t number = 17;
  BSTR text = to_bstr(std::string_view("abc"));
  Variant value(int32_t{5});
  ASSERT_EQ(proxy_->Swap(&number, &text, value.get()), S_OK);
  EXPECT_EQ(number, -17);
  EXPECT_EQ(to_utf8(text), "abc+");
  // After the call `text` holds the string that came back, so that is the one to free; the string
  // passed in is no longer the caller's.
  SysFreeString(text);
  // An in/out VARIANT may change its type as well as its value: it went in as the long 5.
  ASSERT_EQ(value.vt(), VT_BSTR);
  EXPECT_EQ(to_utf8(value.ref().bstrVal), "swapped");
}

// The return value is a bit mask of the pointers that arrived null: 1 for the first, 2 for the
// second, 3 for both. These are positive codes, so they also show that success codes other than
// S_OK come back unchanged.
TEST_F(Remoting, NullPointersReachTheCalleeAsNull) {
  EXPECT_EQ(proxy_->NullPointers(nullptr, nullptr), 3);
  int32_t number = 0;
  EXPECT_EQ(proxy_->NullPointers(&number, nullptr), 2);
  // A pointer that is not null still works as an output next to one that is.
  EXPECT_EQ(number, 7);
  Variant value;
  EXPECT_EQ(proxy_->NullPointers(nullptr, value.get()), 1);
  EXPECT_EQ(value.ref().lVal, 8);
}

// A failed call must leave an error object on the calling thread, with the source, description and
// interface the callee set, and return the callee's exact HRESULT.
TEST_F(Remoting, ErrorInformationTravelsWithTheFailure) {
  Bstr description("it broke");
  EXPECT_EQ(proxy_->Fail(static_cast<int32_t>(0xC1050400u), description.get()),
            static_cast<HRESULT>(0xC1050400u));
  ComPtr<IErrorInfo> info;
  // Fetching the error object also removes it from the thread, which is why the next part has to
  // set it again.
  ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
  Bstr source;
  Bstr text;
  GUID guid{};
  info->GetSource(source.put());
  info->GetDescription(text.put());
  info->GetGUID(&guid);
  EXPECT_EQ(source.utf8(), "Kelvrad.Test");
  EXPECT_EQ(text.utf8(), "it broke");
  EXPECT_EQ(guid, IID_IMarshalTest);
  // A call without error information leaves none behind.
  int32_t l = 0;
  // Plants a stale error object before a call that succeeds. The S_FALSE below then proves that
  // the call cleared it, not merely that nothing was set.
  SetErrorInfo(0, info.get());
  EXPECT_EQ(proxy_->EchoLong(1, &l), S_OK);
  ComPtr<IErrorInfo> none;
  EXPECT_EQ(GetErrorInfo(0, none.put()), S_FALSE);

  ComPtr<ISupportErrorInfo> support;
  ASSERT_EQ(proxy_.query(IID_ISupportErrorInfo, &support), S_OK);
  // S_FALSE is a success code too, so the two answers are compared exactly rather than with
  // SUCCEEDED.
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IMarshalTest), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_ICallbackTest), S_FALSE);
}

// COM compares objects by their IUnknown pointer, so every interface proxy for one remote object
// must lead to the same IUnknown, and asking for an interface again must give the same pointer.
TEST_F(Remoting, QueryInterfaceKeepsIdentityThroughProxies) {
  ComPtr<ICallbackTest> callback;
  ASSERT_EQ(proxy_.query(IID_ICallbackTest, &callback), S_OK);
  ComPtr<IUnknown> a;
  ComPtr<IUnknown> b;
  ASSERT_EQ(proxy_.query(IID_IUnknown, &a), S_OK);
  ASSERT_EQ(callback.query(IID_IUnknown, &b), S_OK);
  EXPECT_EQ(a.get(), b.get());
  ComPtr<IMarshalTest> again;
  ASSERT_EQ(callback.query(IID_IMarshalTest, &again), S_OK);
  EXPECT_EQ(again.get(), proxy_.get());
  ComPtr<IDispatch> dispatch;
  EXPECT_EQ(proxy_.query(IID_IDispatch, &dispatch), S_OK);
  ComPtr<ITestSink> missing;
  // Starts as a non-null value so that the null check below proves the failed query wrote to it.
  void* raw = reinterpret_cast<void*>(1);
  EXPECT_EQ(proxy_->QueryInterface(IID_ITestSink, &raw), E_NOINTERFACE);
  EXPECT_EQ(raw, nullptr);
  EXPECT_EQ(proxy_.query(IID_IClassFactory, &missing), E_NOINTERFACE);
}

// Covers both directions of marshaling: a proxy sent to its own server and a local object sent
// out. In both cases the pointer must resolve to the existing object or proxy instead of gaining
// another layer.
TEST_F(Remoting, InterfacePointersTravelBothWays) {
  // The server's own object comes back as the same proxy.
  ComPtr<IUnknown> echoed;
  ASSERT_EQ(proxy_->EchoUnknown(proxy_.get(), echoed.put()), S_OK);
  // The two pointers are different interfaces of one object, so their identities are compared
  // rather than the pointers.
  EXPECT_EQ(identity_of(echoed.get()), identity_of(proxy_.get()));
  // A client object travels to the server and comes back as itself.
  auto sink = make_object<TestSink>();
  ComPtr<IUnknown> back;
  ASSERT_EQ(proxy_->EchoUnknown(sink->identity(), back.put()), S_OK);
  // The very same pointer, not a proxy that leads back to the sink.
  EXPECT_EQ(back.get(), sink->identity());
  ComPtr<IDispatch> dispatch;
  ASSERT_EQ(proxy_.query(IID_IDispatch, &dispatch), S_OK);
  ComPtr<IDispatch> dispatch_back;
  ASSERT_EQ(proxy_->EchoDispatch(dispatch.get(), dispatch_back.put()), S_OK);
  EXPECT_EQ(identity_of(dispatch_back.get()), identity_of(proxy_.get()));
  ComPtr<IUnknown> null_back;
  EXPECT_EQ(proxy_->EchoUnknown(nullptr, null_back.put()), S_OK);
  EXPECT_EQ(null_back.get(), nullptr);
}

TEST_F(Remoting, ReleasesReachTheServer) {
  auto sink = make_object<TestSink>();
  {
    ComPtr<IUnknown> back;
    ASSERT_EQ(proxy_->EchoUnknown(sink->identity(), back.put()), S_OK);
  }
  // The server's proxy to the sink went with the call; the sink is ours alone again.
  EXPECT_TRUE(run_apartment_until(
      [&] {
        // Release returns the count that is left, so taking and dropping a reference reads the
        // count without changing it. A result of 1 means only `sink` still holds the object. The
        // condition is tried repeatedly because the server's release may arrive after the call has
        // returned.
        sink->AddRef();
        return sink->Release() == 1;
      },
      10000));
  // Unpublished, the server object stays exported only for the client's proxy.
  server_->run([&] { withdraw_object(object_->identity()); });
  // One reference is the test's own; anything above it is held for the client's proxy, since
  // publication has just been withdrawn.
  EXPECT_GT(server_references(), 1u);
  proxy_.reset();
  uint32_t count = 0;
  // The release reaches the server some time after reset() returns, so the count is polled. The
  // limit turns a lost release into a failed check below rather than an endless loop.
  for (int i = 0; i < 10000 && (count = server_references()) > 1; ++i) {
  }
  EXPECT_EQ(count, 1u);
}

TEST_F(Remoting, ReferenceToAThirdProcessesObjectIsCountedByItsOwner) {
  // A second server apartment with an object of its own.
  StaThread other;
  // Declared here but filled and emptied only inside other.run, so the object is created and
  // released in the apartment it belongs to.
  ComPtr<TestObject> relay;
  other.run([&] {
    relay = make_object<TestObject>();
    publish_object(relay->identity(), "/test/relay");
  });
  ComPtr<IMarshalTest> relay_proxy;
  ASSERT_EQ(
      connect_object(other.bus_name(), "/test/relay", IID_IMarshalTest, relay_proxy.put_void()),
      S_OK);
  // The relay receives a reference to the first server's object and hands it back.
  ComPtr<IUnknown> echoed;
  ASSERT_EQ(relay_proxy->EchoUnknown(proxy_.get(), echoed.put()), S_OK);
  EXPECT_EQ(identity_of(echoed.get()), identity_of(proxy_.get()));
  // Both client references go before the relay's apartment stops, while it can still take the
  // releases.
  echoed.reset();
  relay_proxy.reset();
  other.run([&] {
    // Withdrawal and the last release run on the relay's own thread, and stop() comes only after
    // them.
    withdraw_object(relay->identity());
    relay.reset();
  });
  other.stop();
  // Every reference counted for the relay (and for us) is given back: unpublished, the object
  // ends up held by the test alone.
  server_->run([&] { withdraw_object(object_->identity()); });
  // The client's proxy is the last outside holder. If a reference handed on to the relay had been
  // lost or counted twice, the count would not settle at 1.
  proxy_.reset();
  uint32_t count = 0;
  for (int i = 0; i < 10000 && (count = server_references()) > 1; ++i) {
  }
  EXPECT_EQ(count, 1u);
}

// Drives the object as a late-bound client would: names become ids, arguments are passed as
// VARIANTs in reverse order, and failures show up as dispatch codes. The results are checked
// against the same object's vtable calls where possible.
TEST_F(Remoting, DispatchResolvesNamesAndCoercesArguments) {
  ComPtr<IDispatch> d;
  ASSERT_EQ(proxy_.query(IID_IDispatch, &d), S_OK);
  uint32_t count = 0;
  EXPECT_EQ(d->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  ITypeInfo* info = reinterpret_cast<ITypeInfo*>(1);
  // With a count of 1 only index 0 is valid. The pointer starts non-null so that the check shows
  // it is nulled on failure.
  EXPECT_EQ(d->GetTypeInfo(1, 0, &info), DISP_E_BADINDEX);
  EXPECT_EQ(info, nullptr);
  ASSERT_EQ(d->GetTypeInfo(0, 0, &info), S_OK);
  ASSERT_NE(info, nullptr);
  info->Release();

  // Capitals differ from the member's own spelling, so this also checks that lookup ignores case.
  std::u16string count_name = u"COUNT";
  LPOLESTR names[] = {count_name.data()};
  DISPID count_id = 0;
  ASSERT_EQ(d->GetIDsOfNames(IID_NULL, names, 1, 0, &count_id), S_OK);
  // Put 7, read it back through the vtable.
  VARIANT seven = of<int32_t>(VT_I4, 7);
  // A property put has to pass its value as a named argument with this special id, hence one
  // argument of which one is named.
  DISPID put_id = DISPID_PROPERTYPUT;
  DISPPARAMS put{&seven, &put_id, 1, 1};
  EXPECT_EQ(d->Invoke(count_id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr),
            S_OK);
  int32_t value = 0;
  EXPECT_EQ(proxy_->get_Count(&value), S_OK);
  EXPECT_EQ(value, 7);

  std::u16string add = u"add";
  std::u16string second = u"Second";
  // The first entry is the member and the rest are its parameters. Parameter ids are positions
  // counted from zero, so "Second" gives 1.
  LPOLESTR add_names[] = {add.data(), second.data()};
  DISPID add_ids[2] = {};
  ASSERT_EQ(d->GetIDsOfNames(IID_NULL, add_names, 2, 0, add_ids), S_OK);
  EXPECT_EQ(add_ids[1], 1);
  // Arguments last first: "2" (text) and 3 (short) are coerced to long.
  VARIANT args[2] = {of<int16_t>(VT_I2, 3), bstr_variant(u"2", 2)};
  // args[1] is the first parameter and args[0] the second, so the call adds 2 and 3.
  DISPPARAMS params{args, nullptr, 2, 0};
  Variant result;
  EXPECT_EQ(
      d->Invoke(add_ids[0], IID_NULL, 0, DISPATCH_METHOD, &params, result.get(), nullptr, nullptr),
      S_OK);
  EXPECT_EQ(result.vt(), VT_I4);
  EXPECT_EQ(result.ref().lVal, 5);
  // A named argument and a by-reference out value.
  int32_t sum = 0;
  VARIANT named_args[3] = {of<int32_t*>(VT_BYREF | VT_I4, &sum), of<int32_t>(VT_I4, 10),
                           of<int32_t>(VT_I4, 20)};
  // Named arguments come first in the array and pair up with these ids: the address of `sum` goes
  // to parameter 2 and 10 to parameter 1. The remaining 20 is positional and becomes parameter 0,
  // so `sum` receives 30.
  DISPID named_ids[2] = {2, 1};
  DISPPARAMS named{named_args, named_ids, 3, 2};
  EXPECT_EQ(d->Invoke(add_ids[0], IID_NULL, 0, DISPATCH_METHOD, &named, nullptr, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(sum, 30);

  uint32_t arg_error = 99;
  // The text "x" is the first parameter and cannot become a long. The error index refers to the
  // argument array, so it is 1 here, not parameter position 0.
  VARIANT bad[2] = {of<int32_t>(VT_I4, 1), bstr_variant(u"x", 2)};
  DISPPARAMS bad_params{bad, nullptr, 2, 0};
  EXPECT_EQ(d->Invoke(add_ids[0], IID_NULL, 0, DISPATCH_METHOD, &bad_params, nullptr, nullptr,
                      &arg_error),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(arg_error, 1u);
  // Reuses the same array but announces only its first entry, leaving a required parameter without
  // a value.
  DISPPARAMS one{bad, nullptr, 1, 0};
  EXPECT_EQ(d->Invoke(add_ids[0], IID_NULL, 0, DISPATCH_METHOD, &one, nullptr, nullptr, nullptr),
            DISP_E_BADPARAMCOUNT);
  // Only these two entries own a string. The caller keeps ownership of its arguments, so Invoke
  // has not freed them.
  VariantClear(&args[1]);
  VariantClear(&bad[1]);

  std::u16string unknown = u"NoSuchMember";
  LPOLESTR unknown_names[] = {unknown.data()};
  DISPID unknown_id = 0;
  EXPECT_EQ(d->GetIDsOfNames(IID_NULL, unknown_names, 1, 0, &unknown_id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(unknown_id, DISPID_UNKNOWN);

  // A failing method becomes an exception with its error information.
  std::u16string fail = u"Fail";
  LPOLESTR fail_names[] = {fail.data()};
  DISPID fail_id = 0;
  ASSERT_EQ(d->GetIDsOfNames(IID_NULL, fail_names, 1, 0, &fail_id), S_OK);
  // In reverse order again: the description is the second parameter and the code the first. The
  // size of 16 is eight UTF-16 characters of two bytes each.
  VARIANT fail_args[2] = {bstr_variant(u"bad luck", 16), of<int32_t>(VT_I4, E_FAIL)};
  DISPPARAMS fail_params{fail_args, nullptr, 2, 0};
  EXCEPINFO exception{};
  EXPECT_EQ(
      d->Invoke(fail_id, IID_NULL, 0, DISPATCH_METHOD, &fail_params, nullptr, &exception, nullptr),
      DISP_E_EXCEPTION);
  EXPECT_EQ(exception.scode, E_FAIL);
  EXPECT_EQ(to_utf8(exception.bstrDescription), "bad luck");
  // The caller owns the strings in EXCEPINFO. Any that were not filled are still null from the
  // initialization, which SysFreeString accepts.
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  VariantClear(&fail_args[0]);
}

TEST_F(Remoting, CalleeSeesTheCallersCredentials) {
  // Starts at a value that differs from the expected id, so a call that returns S_OK without
  // writing would be noticed.
  int32_t uid = -2;
  EXPECT_EQ(proxy_->GetCaller(&uid), S_OK);
  EXPECT_EQ(uid, static_cast<int32_t>(getuid()));
}

// A proxy belongs to the apartment that obtained it. A call from another thread must be turned
// away with an error instead of being sent.
TEST_F(Remoting, ProxyRefusesOtherThreads) {
  HRESULT hr = S_OK;
  std::thread other([&] {
    int32_t l = 0;
    hr = proxy_->EchoLong(1, &l);
  });
  // The join comes before `hr` is read, so the two threads never touch it at the same time.
  other.join();
  EXPECT_EQ(hr, RPC_E_WRONG_THREAD);
}

TEST_F(Remoting, CallsFailOnceTheServerApartmentIsGone) {
  // The object is withdrawn and released on the server's own thread before that thread stops, so
  // nothing is left to answer the call. The test accepts any failure code but requires that the
  // call returns.
  server_->run([&] {
    withdraw_object(object_->identity());
    object_.reset();
  });
  server_->stop();
  int32_t l = 0;
  EXPECT_TRUE(FAILED(proxy_->EchoLong(1, &l)));
}

TEST_F(Remoting, IntrospectionListsInterfacesAndMembers) {
  const auto output = busctl_introspect(bus_.address(), server_name_, kTestObjectPath);
  // Without the tool there is nothing to check, so the test is reported as skipped and ends here.
  if (!output) GTEST_SKIP() << "busctl is not installed";
  const std::string& text = *output;
  EXPECT_NE(text.find("Kelvrad.Test.IMarshalTest"), std::string::npos) << text;
  EXPECT_NE(text.find(".EchoVariant"), std::string::npos) << text;
  EXPECT_NE(text.find("Kelvrad.Test.ICallbackTest"), std::string::npos) << text;
  EXPECT_NE(text.find("Kelvrad.Com.ISupportErrorInfo"), std::string::npos) << text;
}

// Compares the table of object operations with what the bus reports, so an operation that is added
// or changed without matching introspection data fails here.
TEST_F(Remoting, IntrospectionListsEveryObjectOperation) {
  const auto output = busctl_introspect(bus_.address(), server_name_, kTestObjectPath);
  if (!output) GTEST_SKIP() << "busctl is not installed";
  // busctl lists an interface's line, then a line per member: ".Name method in out flags".
  const std::string& text = *output;
  // Dots in the interface name are escaped, since an unescaped dot would match any character.
  const std::string interface_name =
      std::regex_replace(std::string(kObjectInterface), std::regex("\\."), "\\.");
  std::smatch block;
  // Finds the interface's own line and captures the run of lines after it that start with a dot.
  // The run ends at the next interface, so a member with the same name elsewhere cannot satisfy
  // the check.
  ASSERT_TRUE(std::regex_search(
      text, block, std::regex("\n" + interface_name + " +interface[^\n]*((\n\\.[^\n]*)*)")))
      << text;
  const std::string members = block[1].str();
  for (const auto& operation : kObjectOperations) {
    // Columns are separated by a varying number of spaces. An answered operation must show the
    // result signature iay and no flags; one without an answer shows no result and the no-reply
    // flag.
    const std::string row = std::string("\n\\.") + operation.name + " +method +" +
                            operation.in_signature() + " +" +
                            (operation.answered ? "iay +-" : "- +no-reply");
    EXPECT_TRUE(std::regex_search(members, std::regex(row))) << operation.name << " in\n" << text;
  }
}

}  // namespace
}  // namespace qlx::com::testing
