// The running object table: weak registrations hold no reference, strong ones do; lookups by
// class; revocation.
#include <gtest/gtest.h>

#include "platform/com/com_ptr.h"
#include "platform/com/running_object_table.h"
#include "platform/com/tests/counted_object.h"

namespace qlx::com::testing {
namespace {

const CLSID kClass = {0xA1, 0xB2, 0xC3, {1, 1, 2, 3, 5, 8, 13, 21}};

// The table outlives a single test, and the exact entry counts rely on it being empty at the
// start, so each test revokes whatever it registers.
TEST(RunningObjectTable, WeakRegistrationHoldsNoReference) {
  CountedObject object;
  uint32_t cookie = 0;
  ASSERT_EQ(RegisterActiveObject(&object, kClass, ACTIVEOBJECT_WEAK, &cookie), S_OK);
  EXPECT_EQ(object.references(), 0);
  const auto entries = running_objects();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].weak);
  EXPECT_EQ(entries[0].object, static_cast<IUnknown*>(&object));
  ComPtr<IUnknown> found;
  ASSERT_EQ(GetActiveObject(kClass, nullptr, found.put()), S_OK);
  EXPECT_EQ(found.get(), static_cast<IUnknown*>(&object));
  // The lookup returned a counted reference even though the entry is weak; it has to go before the
  // final count can be 0.
  found.reset();
  EXPECT_EQ(RevokeActiveObject(cookie, nullptr), S_OK);
  EXPECT_EQ(GetActiveObject(kClass, nullptr, found.put()), MK_E_UNAVAILABLE);
  // A cookie works once; revoking it again is an error.
  EXPECT_EQ(RevokeActiveObject(cookie, nullptr), E_INVALIDARG);
  EXPECT_EQ(object.references(), 0);
}

TEST(RunningObjectTable, StrongRegistrationHoldsOneReference) {
  CountedObject object;
  uint32_t first = 0;
  uint32_t second = 0;
  ASSERT_EQ(RegisterActiveObject(&object, kClass, ACTIVEOBJECT_STRONG, &first), S_OK);
  EXPECT_EQ(object.references(), 1);
  // A second registration of the same class succeeds with a different success code and gets its
  // own cookie, so both entries must be revoked separately.
  EXPECT_EQ(RegisterActiveObject(&object, kClass, ACTIVEOBJECT_WEAK, &second),
            MK_S_MONIKERALREADYREGISTERED);
  EXPECT_NE(first, second);
  EXPECT_EQ(running_objects().size(), 2u);
  EXPECT_EQ(RevokeActiveObject(first, nullptr), S_OK);
  // The remaining entry is weak and holds nothing.
  EXPECT_EQ(object.references(), 0);
  EXPECT_EQ(RevokeActiveObject(second, nullptr), S_OK);
  EXPECT_TRUE(running_objects().empty());
}

}  // namespace
}  // namespace qlx::com::testing
