/*
 * Describes each interface once, as a list of methods with typed parameters, and hands that list
 * to QLX_COM_INTERFACE together with the base, the bus name and the IID. Calls run in two
 * directions: a client calls IMarshalTest and ICallbackTest on the server's object, and that
 * object calls Notify on an ITestSink the client passed in. The class id and ProgID at the end are
 * what the server process registers and clients activate.
 */
#pragma once
// Interfaces for the runtime's tests and the call benchmark, defined like the product's: one
// that carries every type the product's interfaces carry (IMarshalTest, dual), a sink that a
// server calls back (ITestSink), and one that makes those callbacks (ICallbackTest).
#include <cstdint>

#include "platform/com/standard_interfaces.h"

// In, Out and InOut decide the C++ signature an implementation overrides: In<BSTR> is a BSTR,
// Out<BSTR> and InOut<BSTR> are a BSTR*, and In<GUID> arrives as a REFIID. A changed entry needs
// the same change in TestObject.
#define QLX_IMARSHALTEST_METHODS(M)                                               \
  M(EchoShort, (In<int16_t>, value), (Out<int16_t>, echo))                        \
  M(EchoLong, (In<int32_t>, value), (Out<int32_t>, echo))                         \
  M(EchoFloat, (In<float>, value), (Out<float>, echo))                            \
  M(EchoChar, (In<char>, value), (Out<char>, echo))                               \
  M(EchoGuid, (In<GUID>, value), (Out<GUID>, echo))                               \
  M(EchoBstr, (In<BSTR>, value), (Out<BSTR>, echo))                               \
  M(EchoVariant, (In<VARIANT>, value), (Out<VARIANT>, echo))                      \
  M(EchoUnknown, (In<IUnknown*>, value), (Out<IUnknown*>, echo))                  \
  M(EchoDispatch, (In<IDispatch*>, value), (Out<IDispatch*>, echo))               \
  M(Exchange, (In<VARIANT>, values), (Out<VARIANT>, result))                      \
  M(Swap, (InOut<int32_t>, number), (InOut<BSTR>, text), (InOut<VARIANT>, value)) \
  M(Fail, (In<int32_t>, code), (In<BSTR>, description))                           \
  M(NullPointers, (Out<int32_t>, number), (InOut<VARIANT>, value))                \
  M(get_Count, (Out<int32_t>, count))                                             \
  M(put_Count, (In<int32_t>, count))                                              \
  M(Add, (In<int32_t>, first), (In<int32_t>, second), (Out<int32_t>, sum))        \
  M(GetCaller, (Out<int32_t>, uid))

// The bus name and the method name EchoUnknown are also written out as strings in the silent peer
// test, which builds its call by hand, so they must change together.
QLX_COM_INTERFACE(IMarshalTest, IDispatch, "Kelvrad.Test.IMarshalTest", 0x45A3B2B1, 0x5515, 0x4B88,
                  0xB3, 0xCD, 0x72, 0x47, 0x2A, 0x20, 0x51, 0xA8, QLX_IMARSHALTEST_METHODS)

#define QLX_ITESTSINK_METHODS(M) M(Notify, (In<BSTR>, text), (Out<int32_t>, answer))

QLX_COM_INTERFACE(ITestSink, IUnknown, "Kelvrad.Test.ITestSink", 0xE8A5FA83, 0x8A95, 0x4B2B, 0x89,
                  0x57, 0x3E, 0x28, 0x11, 0xAD, 0x96, 0xC8, QLX_ITESTSINK_METHODS)

#define QLX_ICALLBACKTEST_METHODS(M)                                              \
  M(CallSinkNow, (In<IUnknown*>, sink), (In<BSTR>, text), (Out<int32_t>, answer)) \
  M(CallSinkFromWorker, (In<IUnknown*>, sink), (In<BSTR>, text))                  \
  M(JoinWorker, (Out<int32_t>, answer))

QLX_COM_INTERFACE(ICallbackTest, IUnknown, "Kelvrad.Test.ICallbackTest", 0x4F0D2A6C, 0x1B7E, 0x4E4B,
                  0x9C, 0x31, 0x5A, 0x0E, 0x8D, 0x61, 0x27, 0xF3, QLX_ICALLBACKTEST_METHODS)

// The test server's class.
inline constexpr CLSID CLSID_QlxTestServer = {
    0xD918F4B3, 0x928B, 0x4DEB, {0x9F, 0xA1, 0x60, 0x6C, 0x67, 0x70, 0x54, 0x76}};
// The server registers this name for the class id before it registers its class object.
inline constexpr const char* kTestServerProgId = "Kelvrad.QlxTestServer";
