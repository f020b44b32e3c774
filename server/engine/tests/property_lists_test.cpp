// The property lists: what is made from them at compile time, the configurable lists in their
// own order, and that each kind reads every row as the list's type and refuses the writes its
// list refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "server/engine/property_list.h"
#include "server/engine/tests/config_tree_fixture.h"

namespace qlx::server::testing {
namespace {

// The last column is the row's place in the configurable list, and 0 keeps the row out of it.
// Gamma has place 1 and beta place 2, so the configurable order differs from the order of the
// rows.
#define QLX_TEST_PROPERTIES(P)               \
  P(Alpha, VT_I4, kAny, kReadOnly, 0)        \
  P(beta, VT_BSTR, kTextOnly, kReadWrite, 2) \
  P(Gamma, VT_I2, kI2, kReadWrite, 1)

// The enumerators and the rows below are expanded from the same list, so an enumerator's value is
// also the index of its row.
enum class TestProperty : std::size_t { QLX_TEST_PROPERTIES(QLX_PROPERTY_ROW) };
constexpr std::array kTestRows{QLX_TEST_PROPERTIES(QLX_PROPERTY_INFO)};
using TestProperties = PropertyKind<TestProperty, kTestRows, EmptyName::kFails>;

static_assert(TestProperties::kCount == 3);
// Alpha has place 0 and is not counted, which leaves two of the three rows.
static_assert(TestProperties::kConfigurableCount == 2);
static_assert(TestProperties::Name(TestProperty::kbeta) == "beta");
// Gamma is the last row but comes first here, because the names are ordered by place.
static_assert(TestProperties::kConfigurableNames[0] == "Gamma");
static_assert(TestProperties::kConfigurableNames[1] == "beta");
static_assert(TestProperties::Info(TestProperty::kAlpha).access == PropertyAccess::kReadOnly);
// Places must run from 1 without gaps or twins.
static_assert(!property_list::places_complete(std::array{
    PropertyInfo{"A", VT_I4, WriteAs::kAny, PropertyAccess::kReadWrite, 1},
    PropertyInfo{"B", VT_I4, WriteAs::kAny, PropertyAccess::kReadWrite, 3}}));
// Two rows need the places 1 and 2. The pair above leaves a gap with 1 and 3; this pair uses 1
// twice, so 2 is missing.
static_assert(!property_list::places_complete(std::array{
    PropertyInfo{"A", VT_I4, WriteAs::kAny, PropertyAccess::kReadWrite, 1},
    PropertyInfo{"B", VT_I4, WriteAs::kAny, PropertyAccess::kReadWrite, 1}}));

using ::testing::ElementsAre;

// ElementsAre compares the order and the number of names too, so a new, moved or dropped
// configurable property has to be changed here as well.
TEST(PropertyLists, ConfigurableListsKeepTheirOrder) {
  EXPECT_EQ(CDriver::kConfigurableCount, 0u);
  EXPECT_THAT(CChannel::ConfigurableNames(), ElementsAre("Name", "Description", "Enabled"));
  EXPECT_THAT(CDevice::ConfigurableNames(),
              ElementsAre("Name", "Description", "Enabled", "PrimaryIpAddress", "PrimaryIpPort",
                          "PrimaryStation", "PrimaryReplyTimeout", "PrimaryRetries", "PrimaryDelay",
                          "BackupIpAddress", "BackupIpPort", "BackupStation", "BackupReplyTimeout",
                          "BackupRetries", "BackupDelay"));
  EXPECT_THAT(
      CDataBlock::ConfigurableNames(),
      ElementsAre("Name", "Description", "IOType", "StartAddress", "Length", "PrimaryPollTime",
                  "SecondaryPollTime", "Phase", "AccessTime", "DeadBand", "Enabled", "LatchData",
                  "OutputDisabled", "BlockWritesEnabled", "DataType"));
}

class PropertyRows : public ConfigTreeTest {
 protected:
  // Reads every row of the object's list and writes back what may not be written.
  template <class Object>
  void check_every_row(Object& object) {
    // The rows come from the object's own list, so a property added to that list is covered
    // without a change here.
    for (const PropertyInfo& row : Object::Properties::Rows()) {
      Variant value;
      Variant error;
      // A failed ASSERT leaves only this helper: the remaining rows of this object are skipped,
      // and the calling test goes on with its next object.
      ASSERT_EQ(read(object, row.name, &value, &error), S_OK) << row.name;
      EXPECT_EQ(value.vt(), row.type) << row.name;
      if (row.access == PropertyAccess::kReadOnly) {
        // The value written back is the one just read, so it already has the type of the row. The
        // two kinds of refusal differ in their code: QLX_E_READ_ONLY for kReadOnly and E_FAIL for
        // kNoWrite. Rows with other access are read but not written.
        EXPECT_EQ(set(object, row.name, value), QLX_E_READ_ONLY) << row.name;
      } else if (row.access == PropertyAccess::kNoWrite) {
        EXPECT_EQ(set(object, row.name, value), E_FAIL) << row.name;
      }
    }
  }
};

// One object of each kind is needed, and each is added below its parent: the block in the device,
// the device in the channel. The driver comes from the fixture.
TEST_F(PropertyRows, EveryRowReadsAsItsTypeAndRefusesTheWritesItsAccessRefuses) {
  CChannel* channel = add_channel("C");
  CDevice* device = add_device(*channel, "D");
  CDataBlock* block = add_block(*device, 1, 0, 8, "B");
  check_every_row(*driver_);
  check_every_row(*channel);
  check_every_row(*device);
  check_every_row(*block);
}

}  // namespace
}  // namespace qlx::server::testing
