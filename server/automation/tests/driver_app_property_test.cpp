// Properties by name through the server object: single and array mode, the checks of the
// VARIANT types, the conversions of written values, the object named instead of given by handle,
// the names of each kind's table and a block's raw content.
#include <gtest/gtest.h>

#include <functional>

#include "server/automation/tests/driver_app_tree_fixture.h"

namespace qlx::server::testing {
namespace {

// Runs property reads, writes and name listings through the driver interface against a tree of one
// channel, one device and one block. A call takes either one name with one value, where the
// HRESULT alone tells the outcome, or arrays of names and values, where each item also gets a code
// in the errors array. SetUp builds the tree and clears the modified mark, so modified() in a test
// reflects that test's calls alone. The table-driven tests keep one tree for all their rows, so a
// row starts from what the rows before it wrote.
class DriverAppPropertyTest : public ServerTreeTest {
 protected:
  void SetUp() override {
    // The override hides the base set-up, which would not run without this call; the objects below
    // are added to what it prepares.
    ServerTreeTest::SetUp();
    channel_ = add_channel("Line1");
    // The name matters to WrittenValuesAreConverted: a block may not be renamed "pump" while this
    // device is called "Pump".
    device_ = add_device(channel_, "Pump");
    // The 10 is the block's length, which ArrayModeReads gets back as Length; ObjectsByName finds
    // the block by "rEGS".
    block_ = add_block(device_, "Regs", 0, 10);
    clear_modified();
  }

  // A single-mode write; its answer.
  HRESULT set(int32_t handle, const char* name, const Variant& value) {
    // Passed only because the call refuses a null errors pointer with E_INVALIDARG; for a single
    // name the code is the return value, so the content is dropped.
    Variant errors;
    return driver_->SetPropertyData(handle, Variant(name).ref(), value.ref(), errors.get());
  }

  // Handles of the objects made in SetUp. Handle 0 stands for the driver itself, as in the
  // ChannelCount and SendEvents calls.
  int32_t channel_ = 0;
  int32_t device_ = 0;
  int32_t block_ = 0;
};

TEST_F(DriverAppPropertyTest, SingleMode) {
  // The errors VARIANT is not written and the configuration is marked.
  Variant errors = Variant::error(5);
  EXPECT_EQ(driver_->SetPropertyData(channel_, Variant("Description").ref(),
                                     Variant("west side").ref(), errors.get()),
            S_OK);
  // The 5 was put there as a marker: had the call stored a code of its own, such as 0 for success,
  // it would be gone.
  EXPECT_EQ(errors.ref().scode, 5);
  EXPECT_TRUE(modified());
  // Written as "Description" and read as "description": property names match without regard to
  // case.
  EXPECT_EQ(text_of(property(channel_, "description")), "west side");
  // A refused item is the answer, with its error object.
  clear_modified();
  // The fixture's error sink overwrites last_error_ with the code it is given, so the 0 expected
  // after the call proves that the sink ran during this write and that no older value was left.
  last_error_ = 99;
  EXPECT_EQ(set(0, "ChannelCount", Variant(int32_t{3})), QLX_E_READ_ONLY);
  EXPECT_EQ(last_error_, 0u);
  qlx::com::ComPtr<IErrorInfo> info;
  // GetErrorInfo takes the error object off the calling thread, so it is fetched here, before the
  // next refused call can replace it.
  ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
  BSTR description = nullptr;
  info->GetDescription(&description);
  EXPECT_EQ(qlx::com::to_utf8(description), ServerErrorText(QLX_E_READ_ONLY));
  // GetDescription hands the string over to the caller, who has to free it.
  SysFreeString(description);
  EXPECT_EQ(set(block_, "NoSuchProperty", Variant(int16_t{1})), QLX_E_UNKNOWN_PROPERTY);
  // Covers both refused writes, since the mark was cleared before the first of them.
  EXPECT_FALSE(modified());
  // A read gives the value and releases what *values held.
  Variant value("old");
  Variant read_errors;
  EXPECT_EQ(
      driver_->GetPropertyData(0, Variant("ChannelCount").ref(), value.get(), read_errors.get()),
      S_OK);
  EXPECT_EQ(value.vt(), VT_I4);
  // The one channel is "Line1" from SetUp.
  EXPECT_EQ(value.ref().lVal, 1);
  EXPECT_EQ(driver_->GetPropertyData(0, Variant("Nope").ref(), value.get(), read_errors.get()),
            QLX_E_UNKNOWN_PROPERTY);
  EXPECT_FALSE(modified());
}

TEST_F(DriverAppPropertyTest, ArrayModeWrites) {
  struct Case {
    const char* what;
    std::vector<Variant> names;
    std::vector<Variant> values;
    // Lower bound of both the names and the values array.
    int32_t lower;
    // S_OK when no item was refused, S_FALSE when at least one was but the call went through all
    // of them, an error code when the call broke off.
    HRESULT hr;
    // One code per name: 0 for an item that was set, the item's own error for a refused one, -1
    // where no result was stored. With three names and two values the third name has no value to
    // take, which gives 0, 0, -1.
    std::vector<int32_t> codes;
    // One item set is enough to mark the configuration, even when the call as a whole answers
    // S_FALSE or an error.
    bool marks;
    const char* description;  // afterwards
  };
  // The order of the rows matters. A row that sets no description expects the one left by an
  // earlier row: "none set" still finds "two" from the row above it, and the last row finds
  // "three".
  const std::vector<Case> cases = {
      {"all set",
       texts({"Description", "SendEvents"}),
       {Variant("one"), Variant("1")},
       0,
       S_OK,
       {0, 0},
       true,
       "one"},
      {"the second unknown",
       texts({"Description", "Nope", "SendEvents"}),
       {Variant("two"), Variant(int16_t{1}), Variant(int16_t{0})},
       0,
       S_FALSE,
       {0, QLX_E_UNKNOWN_PROPERTY, 0},
       true,
       "two"},
      {"none set",
       texts({"Nope"}),
       {Variant(int16_t{1})},
       0,
       S_FALSE,
       {QLX_E_UNKNOWN_PROPERTY},
       false,
       "two"},
      // Items before a failure stay set and mark the configuration.
      {"three names, two values",
       texts({"Description", "SendEvents", "Name"}),
       {Variant("three"), Variant(int16_t{1})},
       0,
       QLX_E_ARRAY_ELEMENT,
       {0, 0, -1},
       true,
       "three"},
      {"names from index 1",
       texts({"Description"}),
       {Variant("four")},
       1,
       S_OK,
       {-1},
       false,
       "three"},
  };
  for (const Case& c : cases) {
    clear_modified();
    const Variant names = variant_array(c.names, c.lower);
    const Variant values = variant_array(c.values, c.lower);
    // Left empty, so the server makes the array of codes itself; a given array would be filled in
    // place instead.
    Variant errors;
    EXPECT_EQ(driver_->SetPropertyData(channel_, names.ref(), values.ref(), errors.get()), c.hr)
        << c.what;
    EXPECT_EQ(item_codes(errors), c.codes) << c.what;
    EXPECT_EQ(modified(), c.marks) << c.what;
    EXPECT_EQ(text_of(property(channel_, "Description")), c.description) << c.what;
  }
}

TEST_F(DriverAppPropertyTest, ArrayModeReads) {
  const Variant names = variant_array(texts({"Name", "Nope", "Length"}));
  Variant values;
  Variant errors;
  // The unknown name stands in the middle on purpose: Length after it is still read, so a refused
  // item does not end the call.
  EXPECT_EQ(driver_->GetPropertyData(block_, names.ref(), values.get(), errors.get()), S_FALSE);
  ASSERT_EQ(element_count(values), 3);
  EXPECT_EQ(text_of(element(values, 0)), "Regs");
  // In an array made by the server the slot of a failed item stays empty; in the given array
  // further down it keeps its "b".
  EXPECT_EQ(element(values, 1).vt(), VT_EMPTY);
  EXPECT_EQ(element(values, 2).ref().lVal, 10);
  EXPECT_EQ(item_codes(errors), (std::vector<int32_t>{0, QLX_E_UNKNOWN_PROPERTY, 0}));
  // Given arrays are filled in place, also through a reference; a failed item keeps its value.
  Variant given_values = variant_array({Variant("a"), Variant("b"), Variant("c")});
  // A second pointer to the array that given_values owns. The plain VARIANT below only refers to
  // it and releases nothing, so the array is freed once, and the results can be read through
  // given_values because its elements are filled in place.
  SAFEARRAY* referenced = given_values.ref().parray;
  VARIANT values_by_ref{};
  values_by_ref.vt = VT_BYREF | VT_ARRAY | VT_VARIANT;
  values_by_ref.pparray = &referenced;
  Variant given_errors = variant_array({Variant(), Variant(), Variant()});
  EXPECT_EQ(driver_->GetPropertyData(block_, names.ref(), &values_by_ref, given_errors.get()),
            S_FALSE);
  EXPECT_EQ(text_of(element(given_values, 0)), "Regs");
  EXPECT_EQ(text_of(element(given_values, 1)), "b");
  EXPECT_EQ(item_codes(given_errors), (std::vector<int32_t>{0, QLX_E_UNKNOWN_PROPERTY, 0}));
  // A values array too short for the names.
  Variant short_values = variant_array({Variant()});
  // One slot for three names.
  EXPECT_EQ(driver_->GetPropertyData(block_, names.ref(), short_values.get(), errors.put()),
            QLX_E_VALUE_STORE);
  EXPECT_FALSE(modified());
}

// Every call has one argument that does not fit and is otherwise valid, so the E_INVALIDARG can be
// traced to that argument.
TEST_F(DriverAppPropertyTest, VariantTypesAreChecked) {
  const Variant one_name("Description");
  const Variant array_names = variant_array(texts({"Description"}));
  const Variant text("x");
  const Variant array_values = variant_array(texts({"x"}));
  Variant scratch;
  // A VARIANT of this type is accepted for a single name, as SingleMode shows; with an array of
  // names it is refused.
  Variant error_code = Variant::error(0);
  Variant error_array = variant_array({Variant()});
  Variant value_array = variant_array({Variant()});
  struct Case {
    const char* what;
    // Held as a function so that the calls run one by one in the loop below, while the locals they
    // capture by reference still exist.
    std::function<HRESULT()> call;
  };
  const Case cases[] = {
      {"write: names of a number",
       [&] {
         return driver_->SetPropertyData(channel_, Variant(int32_t{1}).ref(), text.ref(),
                                         scratch.put());
       }},
      {"write: no names",
       [&] {
         return driver_->SetPropertyData(channel_, Variant().ref(), text.ref(), scratch.put());
       }},
      {"write: no value",
       [&] {
         return driver_->SetPropertyData(channel_, one_name.ref(), Variant().ref(), scratch.put());
       }},
      {"write: an array for one name",
       [&] {
         return driver_->SetPropertyData(channel_, one_name.ref(), array_values.ref(),
                                         scratch.put());
       }},
      {"write: an errors array for one name",
       [&] {
         return driver_->SetPropertyData(channel_, one_name.ref(), text.ref(), error_array.get());
       }},
      {"write: an item code for an array",
       [&] {
         return driver_->SetPropertyData(channel_, array_names.ref(), array_values.ref(),
                                         error_code.get());
       }},
      {"write: errors of a number",
       [&] {
         Variant number(int32_t{0});
         return driver_->SetPropertyData(channel_, one_name.ref(), text.ref(), number.get());
       }},
      {"write: no errors",
       [&] { return driver_->SetPropertyData(channel_, one_name.ref(), text.ref(), nullptr); }},
      {"read: an array for one name",
       [&] {
         return driver_->GetPropertyData(channel_, one_name.ref(), value_array.get(),
                                         scratch.put());
       }},
      {"read: an errors array for one name",
       [&] {
         return driver_->GetPropertyData(channel_, one_name.ref(), scratch.put(),
                                         error_array.get());
       }},
      {"read: values of a number for an array",
       [&] {
         Variant number(int32_t{0});
         return driver_->GetPropertyData(channel_, array_names.ref(), number.get(), scratch.put());
       }},
      {"read: no values",
       [&] { return driver_->GetPropertyData(channel_, one_name.ref(), nullptr, scratch.put()); }},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), E_INVALIDARG) << c.what;
  EXPECT_FALSE(modified());
  // Several of the refused writes carry a valid name and the value "x", so a description that is
  // still empty shows that the types are checked before any item is set.
  EXPECT_EQ(text_of(property(channel_, "Description")), "");
}

TEST_F(DriverAppPropertyTest, WrittenValuesAreConverted) {
  struct Case {
    const char* property;
    Variant value;
    // QLX_E_WRONG_TYPE means the value could not be turned into the property's type,
    // QLX_E_BAD_VALUE that the type fits but the property refuses the value: "wide" is no number,
    // while -1.0 is one that DeadBand does not take.
    HRESULT hr;
  };
  // Rows build on each other, and a refused row leaves the last accepted value. LatchData goes
  // from 1 to 0 and stays there through "abc" and 70000, which is above the 32767 a VT_I2 can
  // hold; DeadBand goes from 0.5 to 2.
  const Case cases[] = {
      // A VT_I2 property.
      {"LatchData", Variant("1"), S_OK},
      {"LatchData", Variant(int32_t{0}), S_OK},
      {"LatchData", Variant("abc"), QLX_E_WRONG_TYPE},
      {"LatchData", Variant(int32_t{70000}), QLX_E_WRONG_TYPE},
      // A text property that takes text only.
      {"Description", Variant("tank"), S_OK},
      {"Description", Variant(int32_t{5}), QLX_E_WRONG_TYPE},
      // A VT_R4 property.
      {"DeadBand", Variant("0.5"), S_OK},
      {"DeadBand", Variant(int16_t{2}), S_OK},
      {"DeadBand", Variant("wide"), QLX_E_WRONG_TYPE},
      {"DeadBand", Variant(-1.0f), QLX_E_BAD_VALUE},
      // Refused values.
      {"Name", Variant("a;b"), QLX_E_BAD_VALUE},
      {"Name", Variant("pump"), QLX_E_NAME_IN_USE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(set(block_, c.property, c.value), c.hr) << c.property << " " << c.value.vt();
  }
  EXPECT_EQ(property(block_, "LatchData").ref().iVal, 0);
  // An exact comparison is sound here, as 2 has an exact float form.
  EXPECT_EQ(property(block_, "DeadBand").ref().fltVal, 2.0f);
}

TEST_F(DriverAppPropertyTest, ObjectsByName) {
  // The Bstr objects own their strings for the whole test; the calls get only the raw pointer.
  Bstr empty = bstr("");
  Bstr block_name = bstr("rEGS");
  Bstr unknown = bstr("Nowhere");
  Variant values;
  Variant errors;
  // The empty name is the driver.
  EXPECT_EQ(driver_->SetPropertyData2(empty.get(), Variant("SendEvents").ref(),
                                      Variant(int16_t{3}).ref(), errors.put()),
            S_OK);
  // Read back by handle 0, which shows that the empty name and that handle reach the same object.
  EXPECT_EQ(property(0, "SendEvents").ref().iVal, 3);
  EXPECT_TRUE(modified());
  // A block's name in another case.
  const Variant names = variant_array(texts({"Description", "Length"}));
  // The temporary values array lives until the end of the full expression, and so through the call
  // that reads it.
  EXPECT_EQ(driver_->SetPropertyData2(
                block_name.get(), names.ref(),
                variant_array({Variant("by name"), Variant(int32_t{5})}).ref(), errors.put()),
            S_OK);
  EXPECT_EQ(driver_->GetPropertyData2(block_name.get(), names.ref(), values.put(), errors.put()),
            S_OK);
  EXPECT_EQ(text_of(element(values, 0)), "by name");
  EXPECT_EQ(element(values, 1).ref().lVal, 5);
  // Unknown names and missing pointers.
  EXPECT_EQ(driver_->SetPropertyData2(unknown.get(), Variant("Description").ref(),
                                      Variant("x").ref(), errors.put()),
            E_INVALIDARG);
  EXPECT_EQ(driver_->GetPropertyData2(unknown.get(), names.ref(), values.put(), errors.put()),
            E_INVALIDARG);
  // Here a missing pointer gives E_POINTER, whereas the calls by handle answer E_INVALIDARG. The
  // names array doubles as the values so that the null is the only thing wrong.
  EXPECT_EQ(driver_->SetPropertyData2(nullptr, names.ref(), names.ref(), errors.put()), E_POINTER);
  EXPECT_EQ(driver_->SetPropertyData2(empty.get(), names.ref(), names.ref(), nullptr), E_POINTER);
  EXPECT_EQ(driver_->GetPropertyData2(empty.get(), names.ref(), nullptr, errors.put()), E_POINTER);
  EXPECT_EQ(driver_->GetPropertyData2(empty.get(), names.ref(), values.put(), nullptr), E_POINTER);
}

TEST_F(DriverAppPropertyTest, PropertyNamesOfEachKind) {
  // Taken before the first GetProperties call, to be compared after the loop.
  const int32_t channel_names = tree().ChannelNameCounter();
  const int32_t device_names = tree().DeviceNameCounter();
  const int32_t block_names = tree().DataBlockNameCounter();
  const std::size_t objects = tree().ObjectCount();
  struct Case {
    // 1 is the driver, 2 a channel, 3 a device and 4 a data block.
    int16_t kind;
    uint32_t rows;
    // Compared as a C string, so the text in the name table has to end in a null character.
    const char* first;
  };
  const Case cases[] = {
      {1, CDriver::kPropertyCount, CDriver::PropertyNames().names()[0].data()},
      {2, CChannel::kPropertyCount, CChannel::PropertyNames().names()[0].data()},
      {3, CDevice::kPropertyCount, CDevice::PropertyNames().names()[0].data()},
      {4, CDataBlock::kPropertyCount, CDataBlock::PropertyNames().names()[0].data()},
  };
  for (const Case& c : cases) {
    Variant names;
    // No table has -1 rows, so a count that the call did not write fails the comparison.
    int32_t count = -1;
    ASSERT_EQ(driver_->GetProperties(c.kind, names.get(), &count), S_OK) << c.kind;
    EXPECT_EQ(count, static_cast<int32_t>(c.rows)) << c.kind;
    EXPECT_EQ(element_count(names), count) << c.kind;
    EXPECT_EQ(text_of(element(names, 0)), c.first) << c.kind;
  }
  // No prototype advances a name counter or takes an object's place.
  EXPECT_EQ(tree().ChannelNameCounter(), channel_names);
  EXPECT_EQ(tree().DeviceNameCounter(), device_names);
  EXPECT_EQ(tree().DataBlockNameCounter(), block_names);
  EXPECT_EQ(tree().ObjectCount(), objects);
  // A given array is filled in place; wrong kinds and types are refused.
  Variant given = variant_array(std::vector<Variant>(CDevice::kPropertyCount));
  int32_t count = 0;
  EXPECT_EQ(driver_->GetProperties(3, given.get(), &count), S_OK);
  EXPECT_EQ(text_of(element(given, 0)), CDevice::PropertyNames().names()[0]);
  Variant number(int32_t{1});
  EXPECT_EQ(driver_->GetProperties(0, given.get(), &count), E_INVALIDARG);
  EXPECT_EQ(driver_->GetProperties(3, number.get(), &count), E_INVALIDARG);
  EXPECT_EQ(driver_->GetProperties(3, given.get(), nullptr), E_INVALIDARG);
  // A kind above the range gets E_FAIL, unlike kind 0 above, which gets E_INVALIDARG.
  EXPECT_EQ(driver_->GetProperties(5, given.get(), &count), E_FAIL);
}

TEST_F(DriverAppPropertyTest, RawBlockContent) {
  Variant content;
  EXPECT_EQ(driver_->GetRawDataBlockContent(block_, content.get()), S_OK);
  EXPECT_EQ(content.vt(), VT_ARRAY | VT_UI1);
  // The channel's handle is valid, but only a block has raw content, which comes as an array of
  // bytes.
  EXPECT_EQ(driver_->GetRawDataBlockContent(channel_, content.put()), E_INVALIDARG);
  EXPECT_EQ(driver_->GetRawDataBlockContent(block_, nullptr), E_INVALIDARG);
}

}  // namespace
}  // namespace qlx::server::testing
