// An in-process server library for the runtime's tests: DllGetClassObject hands out a class
// factory whose objects are test objects.
#include "platform/com/tests/test_objects.h"

// A class only this library serves.
inline constexpr CLSID CLSID_QlxInprocTestServer = {
    0x7C4D6A51, 0x3E2B, 0x4F19, {0xA0, 0x8C, 0x52, 0x6E, 0x91, 0x3D, 0xB7, 0x04}};

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid,
                                                                            REFIID iid,
                                                                            void** object) {
  if (!object) return E_INVALIDARG;
  *object = nullptr;
  if (!IsEqualCLSID(clsid, CLSID_QlxInprocTestServer)) return CLASS_E_CLASSNOTAVAILABLE;
  auto factory = qlx::com::make_object<qlx::com::testing::TestFactory>();
  return factory->QueryInterface(iid, object);
}
