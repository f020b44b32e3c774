// The running object table: weak registrations hold no reference, strong ones do; lookups by
// class; revocation.
#include <gtest/gtest.h>

#include "platform/com/com_ptr.h"
#include "platform/com/running_object_table.h"
#include "platform/com/tests/test_objects.h"

namespace qlx::com::testing {
namespace {

const CLSID kClass = {0xA1, 0xB2, 0xC3, {1, 1, 2, 3, 5, 8, 13, 21}};

uint32_t references(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

TEST(RunningObjectTable, WeakRegistrationHoldsNoReference) {
  auto object = make_object<TestObject>();
  IUnknown* identity = object->identity();
  uint32_t cookie = 0;
  ASSERT_EQ(RegisterActiveObject(identity, kClass, ACTIVEOBJECT_WEAK, &cookie), S_OK);
  EXPECT_EQ(references(identity), 1u);
  const auto entries = running_objects();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].weak);
  EXPECT_EQ(entries[0].object, identity);
  ComPtr<IUnknown> found;
  ASSERT_EQ(GetActiveObject(kClass, nullptr, found.put()), S_OK);
  EXPECT_EQ(found.get(), identity);
  found.reset();
  EXPECT_EQ(RevokeActiveObject(cookie, nullptr), S_OK);
  EXPECT_EQ(GetActiveObject(kClass, nullptr, found.put()), MK_E_UNAVAILABLE);
  EXPECT_EQ(RevokeActiveObject(cookie, nullptr), E_INVALIDARG);
}

TEST(RunningObjectTable, StrongRegistrationHoldsOneReference) {
  auto object = make_object<TestObject>();
  IUnknown* identity = object->identity();
  uint32_t first = 0;
  uint32_t second = 0;
  ASSERT_EQ(RegisterActiveObject(identity, kClass, ACTIVEOBJECT_STRONG, &first), S_OK);
  EXPECT_EQ(references(identity), 2u);
  EXPECT_EQ(RegisterActiveObject(identity, kClass, ACTIVEOBJECT_WEAK, &second),
            MK_S_MONIKERALREADYREGISTERED);
  EXPECT_NE(first, second);
  EXPECT_EQ(running_objects().size(), 2u);
  EXPECT_EQ(RevokeActiveObject(first, nullptr), S_OK);
  EXPECT_EQ(references(identity), 1u);
  EXPECT_EQ(RevokeActiveObject(second, nullptr), S_OK);
  EXPECT_TRUE(running_objects().empty());
}

}  // namespace
}  // namespace qlx::com::testing
