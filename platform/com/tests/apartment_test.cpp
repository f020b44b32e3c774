// Apartments and in-process activation, without a bus: entering and leaving, class objects of
// this process, a registered library that cannot serve, handing interfaces between threads and
// type libraries found through their registration.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "platform/com/marshal_stream.h"
#include "platform/com/tests/test_objects.h"
#include "platform/os/registry_store.h"
#include "platform/os/tests/temp_folder.h"

namespace qlx::com::testing {
namespace {

const CLSID kInprocClass = {0x0BADF00D, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};

// Gives each test its own registry file in a temporary folder, so registrations made by one test
// are not seen by the next.
class InProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    qlx::os::set_local_registry(qlx::os::open_registry_store(folder_.file("registry.db")));
  }
  // Runs before the fixture's members are destroyed, so the store is replaced while folder_ still
  // exists.
  void TearDown() override { qlx::os::set_local_registry(nullptr); }

  // Writes the key's default value (the empty value name). An ASSERT that fails here returns only
  // from this helper; the calling test goes on with its failure recorded.
  void set_class_text(const std::string& key, const std::string& text) {
    auto& store = qlx::os::local_registry();
    ASSERT_EQ(store.create_key(qlx::os::Hive::ClassesRoot, key), 0u);
    ASSERT_EQ(store.set_value(qlx::os::Hive::ClassesRoot, key, "", REG_SZ,
                              {reinterpret_cast<const uint8_t*>(text.data()), text.size()}),
              0u);
  }

  qlx::os::testing::TempFolder folder_;
};

TEST_F(InProcess, ThreadEntersOneKindOfApartment) {
  // Apartment membership belongs to a thread, so a new thread gives a known start: no apartment
  // entered yet.
  std::thread t([] {
    EXPECT_EQ(current_apartment_kind(), ApartmentKind::None);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    // S_FALSE still counts as an entry and needs its own CoUninitialize.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    // The refused change of kind counts for nothing: two entries stand at this point, so the first
    // CoUninitialize below leaves the thread in its apartment and the second takes it out.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    EXPECT_EQ(current_apartment_kind(), ApartmentKind::SingleThreaded);
    CoUninitialize();
    EXPECT_EQ(current_apartment_kind(), ApartmentKind::SingleThreaded);
    CoUninitialize();
    EXPECT_EQ(current_apartment_kind(), ApartmentKind::None);
    // Having left completely, the same thread may enter the other kind.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(current_apartment_kind(), ApartmentKind::MultiThreaded);
    CoUninitialize();
    // The thread is outside every apartment again, so activation must fail with this code before
    // the question of whether the class is registered matters; kInprocClass is not registered in
    // this test.
    ComPtr<IUnknown> object;
    EXPECT_EQ(CoCreateInstance(kInprocClass, nullptr, CLSCTX_ALL, IID_IUnknown, object.put_void()),
              CO_E_NOTINITIALIZED);
  });
  t.join();
}

TEST_F(InProcess, ClassObjectOfThisProcessServesActivations) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  auto factory = make_object<TestFactory>();
  uint32_t cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(kInprocClass, factory->identity(), CLSCTX_INPROC_SERVER,
                                  REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  // A second registration of the same class is refused while the first one stands, so only the
  // first cookie is revoked below.
  uint32_t again = 0;
  EXPECT_EQ(CoRegisterClassObject(kInprocClass, factory->identity(), CLSCTX_INPROC_SERVER,
                                  REGCLS_MULTIPLEUSE, &again),
            CO_E_OBJISREG);
  ComPtr<IMarshalTest> a;
  ComPtr<IMarshalTest> b;
  ASSERT_EQ(
      CoCreateInstance(kInprocClass, nullptr, CLSCTX_INPROC_SERVER, IID_IMarshalTest, a.put_void()),
      S_OK);
  ASSERT_EQ(
      CoCreateInstance(kInprocClass, nullptr, CLSCTX_INPROC_SERVER, IID_IMarshalTest, b.put_void()),
      S_OK);
  // Two activations give the same pointer because TestFactory hands out one shared object, not a
  // new one for each call.
  EXPECT_EQ(a.get(), b.get());
  auto outer = make_object<TestSink>();
  ComPtr<IUnknown> aggregated;
  EXPECT_EQ(CoCreateInstance(kInprocClass, outer->identity(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                             aggregated.put_void()),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  // A cookie is good for one revocation. With the class object gone and no registry entry for the
  // class, activation has nowhere left to look.
  EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
  ComPtr<IUnknown> gone;
  EXPECT_EQ(
      CoCreateInstance(kInprocClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, gone.put_void()),
      REGDB_E_CLASSNOTREG);
  // Released by hand because the destructors would run only at the end of the scope, after
  // CoUninitialize.
  a.reset();
  b.reset();
  CoUninitialize();
}

// Covers two ways a registered library can fail: the file cannot be found, or it is found but
// offers no class objects. Each activation reads the InprocServer32 value that was written just
// before it.
TEST_F(InProcess, RegisteredLibraryMustExistAndServe) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  const std::string key = "CLSID\\" + guid_to_string(kInprocClass) + "\\InprocServer32";
  set_class_text(key, "QlxNoSuchServer.dll");
  ComPtr<IUnknown> object;
  EXPECT_EQ(CoCreateInstance(kInprocClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             object.put_void()),
            CO_E_DLLNOTFOUND);
  // A library without DllGetClassObject (the loader tests' plugin, when it is built).
  set_class_text(key, "QlxTestPlugin.dll");
  const HRESULT hr = CoCreateInstance(kInprocClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                      object.put_void());
  // Both codes are accepted because the result depends on the build: CO_E_ERRORINDLL when the
  // plugin is there, CO_E_DLLNOTFOUND when it is not.
  EXPECT_TRUE(hr == CO_E_ERRORINDLL || hr == CO_E_DLLNOTFOUND) << std::hex << hr;
  CoUninitialize();
}

TEST_F(InProcess, RegisteredLibraryServesThroughDllGetClassObject) {
  const CLSID served = {
      0x7C4D6A51, 0x3E2B, 0x4F19, {0xA0, 0x8C, 0x52, 0x6E, 0x91, 0x3D, 0xB7, 0x04}};
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  set_class_text("CLSID\\" + guid_to_string(served) + "\\InprocServer32", "QlxComTestServer.dll");
  ComPtr<IMarshalTest> object;
  const HRESULT hr =
      CoCreateInstance(served, nullptr, CLSCTX_INPROC_SERVER, IID_IMarshalTest, object.put_void());
  // GTEST_SKIP returns from the test at once, so the apartment has to be left first to balance the
  // CoInitializeEx above.
  if (hr == CO_E_DLLNOTFOUND) {
    CoUninitialize();
    GTEST_SKIP() << "the test server library is not built";
  }
  ASSERT_EQ(hr, S_OK);
  int32_t sum = 0;
  EXPECT_EQ(object->Add(40, 2, &sum), S_OK);
  EXPECT_EQ(sum, 42);
  object.reset();
  CoUninitialize();
}

TEST_F(InProcess, ObjectOfThisProcessCrossesThreadsAsItself) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  auto object = make_object<TestObject>();
  // A raw pointer, since CoGetInterfaceAndReleaseStream takes over the stream's reference;
  // releasing it here as well would be one release too many.
  IStream* stream = nullptr;
  ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IMarshalTest, object->identity(), &stream),
            S_OK);
  // Declared outside the thread so that the reference outlives it. The join comes before the
  // pointer is read, so the two threads do not race on it.
  IMarshalTest* received = nullptr;
  std::thread t([&] {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    EXPECT_EQ(CoGetInterfaceAndReleaseStream(stream, IID_IMarshalTest,
                                             reinterpret_cast<void**>(&received)),
              S_OK);
    CoUninitialize();
  });
  t.join();
  // Both threads are single-threaded apartments of their own, yet the receiver gets the object's
  // own pointer and not a proxy.
  EXPECT_EQ(received, static_cast<IMarshalTest*>(object.get()));
  if (received) received->Release();
  // Release answers the remaining count, so this pair reads it: 1 means that only `object` still
  // holds a reference and that the stream left none behind.
  object->AddRef();
  EXPECT_EQ(object->Release(), 1u);
  CoUninitialize();
}

TEST_F(InProcess, TypeLibraryLoadsOnceRegistered) {
  TypeLibraryInfo library;
  library.libid = {0x5EED, 0x1, 0x2, {9, 9, 9, 9, 9, 9, 9, 9}};
  library.name = "QlxTest";
  library.major = 7;
  library.minor = 0;
  library.lcid = 9;
  library.interfaces = {&InterfaceTraits<IMarshalTest>::info()};
  register_type_library(library);
  ComPtr<ITypeLib> lib;
  // register_type_library alone does not satisfy LoadRegTypeLib; the library is found only after
  // RegisterTypeLib has recorded its file below.
  EXPECT_EQ(LoadRegTypeLib(library.libid, 7, 0, 9, lib.put()), TYPE_E_LIBNOTREGISTERED);
  const std::string file = folder_.file("QlxTest.tlb");
  // The temporary stream is closed at the end of this statement, so the whole text is in the file
  // before anything loads it.
  std::ofstream(file) << type_library_xml(library);
  ComPtr<ITypeLib> made = ComPtr<ITypeLib>::attach(make_type_library(library));
  const std::u16string path = utf8_to_utf16(file);
  ASSERT_EQ(RegisterTypeLib(made.get(), path.c_str(), nullptr), S_OK);
  ASSERT_EQ(LoadRegTypeLib(library.libid, 7, 0, 9, lib.put()), S_OK);
  ComPtr<ITypeInfo> info;
  EXPECT_EQ(lib->GetTypeInfoOfGuid(IID_IMarshalTest, info.put()), S_OK);
  EXPECT_EQ(lib->GetTypeInfoCount(), 1u);
  // Version 7.0 is registered, so a request for major version 8 finds no match.
  EXPECT_EQ(LoadRegTypeLib(library.libid, 8, 0, 9, lib.put()), TYPE_E_LIBNOTREGISTERED);
  // A registration whose file is gone does not load.
  std::filesystem::remove(file);
  // The registration itself remains, so the error differs from that of an unknown library: the
  // entry is found, but its file cannot be loaded.
  EXPECT_EQ(LoadRegTypeLib(library.libid, 7, 0, 9, lib.put()), TYPE_E_CANTLOADLIBRARY);
}

}  // namespace
}  // namespace qlx::com::testing
