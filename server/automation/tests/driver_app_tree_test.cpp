// The configuration tree by handle through the server object: the add protocol, refused links,
// handle checks, removal, copy and move of devices, listing, and the modified flag.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "server/automation/tests/driver_app_tree_fixture.h"

namespace qlx::server::testing {
namespace {

using DriverAppTreeTest = ServerTreeTest;

// Put into the handle variable before a call that may be refused. If it is still 77 afterwards,
// the server left the out parameter untouched, which the tests require of a refused add.
constexpr int32_t kUnwritten = 77;

// Runs a table of AddChannel calls on one growing tree, then checks a caller's errors array, null
// out pointers and the log. Channels that were added stay, so a name that was accepted cannot be
// used again in a later case. "Line3" can recur because each case that uses it is refused.
TEST_F(DriverAppTreeTest, AddProtocol) {
  // Must exist before the table runs, because the case with "TAKEN" relies on this name being
  // occupied.
  ASSERT_NE(add_channel("Taken"), 0);
  Variant names_ref_target = variant_array(texts({"Name"}));
  // A VARIANT that only points at names_ref_target, so the target has to outlive the case that
  // uses it. Its element count is checked after the loop to show that the call did not consume it.
  VARIANT names_by_ref{};
  names_by_ref.vt = VT_BYREF | VT_VARIANT;
  names_by_ref.pvarVal = names_ref_target.get();
  // Two empty slots, one for each property of the "Line6" add below.
  Variant given_errors = variant_array({Variant(), Variant()});
  VARIANT errors_by_ref{};
  errors_by_ref.vt = VT_BYREF | VT_ARRAY | VT_VARIANT;
  // The by-reference VARIANT holds the address of this pointer, so the variable must live until
  // the call that uses errors_by_ref. The array itself still belongs to given_errors.
  SAFEARRAY* referenced = given_errors.ref().parray;
  errors_by_ref.pparray = &referenced;
  struct Case {
    const char* what;
    Variant names;
    Variant values;
    Variant errors;
    // The two kinds of refusal differ here. A refused property gives S_FALSE with one code per
    // item, while malformed arguments give a failure code for the whole call.
    HRESULT hr;
    bool added;
    // With nullopt the errors VARIANT is not looked at for that case.
    std::optional<std::vector<int32_t>> codes;  // of the errors VARIANT afterwards
  };
  // Not const, because each call writes into the errors member of its own case.
  std::vector<Case> cases;
  // Empty names together with empty values are a valid request: the channel is added without any
  // given property. Names with empty values, further down, are refused.
  cases.push_back({"defaults only", Variant(), Variant(), Variant(), S_OK, true, std::nullopt});
  cases.push_back({"a name", variant_array(texts({"Name"})), variant_array(texts({"Line1"})),
                   Variant(), S_OK, true, std::vector<int32_t>{0}});
  // One bad item is enough to drop the whole add, although "Name" itself gets code 0. S_FALSE
  // passes SUCCEEDED, so a caller has to compare with S_OK to know that a channel exists.
  cases.push_back({"an unknown property", variant_array(texts({"Name", "NoSuchProperty"})),
                   variant_array({Variant("D1"), Variant(int32_t{5})}), Variant(), S_FALSE, false,
                   std::vector<int32_t>{0, QLX_E_UNKNOWN_PROPERTY}});
  // Names are compared without regard to case, so "TAKEN" collides with "Taken".
  cases.push_back({"a name in use, in another case", variant_array(texts({"Name"})),
                   variant_array(texts({"TAKEN"})), Variant(), S_FALSE, false,
                   std::vector<int32_t>{QLX_E_NAME_IN_USE}});
  cases.push_back({"a forbidden character", variant_array(texts({"Name"})),
                   variant_array(texts({"a.b"})), Variant(), S_FALSE, false,
                   std::vector<int32_t>{QLX_E_BAD_VALUE}});
  // Three names against two values is refused as a whole, not reported as a code for the third
  // item.
  cases.push_back({"three names, two values",
                   variant_array(texts({"Name", "Description", "Enabled"})),
                   variant_array(texts({"Line2", "two"})), Variant(), QLX_E_ARRAY_ELEMENT, false,
                   std::nullopt});
  cases.push_back({"names without values", variant_array(texts({"Name"})), Variant(), Variant(),
                   E_INVALIDARG, false, std::nullopt});
  cases.push_back({"names as text", Variant("Name"), Variant("Line3"), Variant(), E_INVALIDARG,
                   false, std::nullopt});
  cases.push_back({"errors of a wrong type", variant_array(texts({"Name"})),
                   variant_array(texts({"Line3"})), Variant(int32_t{1}), E_INVALIDARG, false,
                   std::nullopt});
  // Two names need two codes and the given array has room for one. The add is refused even though
  // both properties could be valid, so no channel appears without its codes being reported.
  cases.push_back({"errors shorter than the names", variant_array(texts({"Name", "Description"})),
                   variant_array(texts({"Line3", "three"})), variant_array({Variant()}),
                   QLX_E_ITEM_CODE_STORE, false, std::nullopt});
  // Nothing is read; the errors array made keeps its one element empty.
  cases.push_back({"names from index 1", variant_array(texts({"Name"}), 1),
                   variant_array(texts({"Line4"}), 1), Variant(), S_OK, true,
                   std::vector<int32_t>{-1}});
  cases.push_back({"names by reference", Variant::attach(names_by_ref),
                   variant_array(texts({"Line5"})), Variant(), S_OK, true,
                   std::vector<int32_t>{0}});
  for (Case& c : cases) {
    // Read anew for each case, since the accepted cases before it have already raised the count.
    const uint32_t before = tree().ChannelCount();
    int32_t handle = kUnwritten;
    EXPECT_EQ(driver_->AddChannel(c.names.ref(), c.values.ref(), c.errors.get(), &handle), c.hr)
        << c.what;
    EXPECT_EQ(tree().ChannelCount(), before + (c.added ? 1 : 0)) << c.what;
    // Checks both directions: an added channel must hand back a handle, and a refused one must not
    // write to it.
    EXPECT_EQ(handle != kUnwritten, c.added) << c.what;
    if (c.added) {
      EXPECT_EQ(server()->GetObjectKind(handle), ObjectKind::kChannel) << c.what;
    }
    if (c.codes) {
      EXPECT_EQ(item_codes(c.errors), *c.codes) << c.what;
    }
  }
  // A names VARIANT held by reference stays the caller's.
  EXPECT_EQ(element_count(names_ref_target), 1);
  // A given errors array is filled in place, also through a reference.
  int32_t handle = 0;
  // The name is acceptable but the number 9 is not a valid type for "Description", so the expected
  // codes are 0 and QLX_E_WRONG_TYPE.
  const Variant names = variant_array(texts({"Name", "Description"}));
  const Variant values = variant_array({Variant("Line6"), Variant(int32_t{9})});
  EXPECT_EQ(driver_->AddChannel(names.ref(), values.ref(), &errors_by_ref, &handle), S_FALSE);
  // Read from given_errors and not from errors_by_ref, which proves that the codes landed in the
  // caller's own array and not in a replacement.
  EXPECT_EQ(item_codes(given_errors), (std::vector<int32_t>{0, QLX_E_WRONG_TYPE}));
  // Both out pointers are required. The arrays are the same as in the call before, which got
  // S_FALSE, so the different result comes from the null pointer.
  EXPECT_EQ(driver_->AddChannel(names.ref(), values.ref(), nullptr, &handle), E_INVALIDARG);
  Variant errors;
  EXPECT_EQ(driver_->AddChannel(names.ref(), values.ref(), errors.get(), nullptr), E_INVALIDARG);
  // The object is added with its given properties and logged.
  const int32_t line = add_channel("Line7");
  EXPECT_EQ(text_of(property(line, "Name")), "Line7");
  EXPECT_EQ(rows_with("Channel added - Handle:  " + std::to_string(line), CServerMsg::kDebug1), 1);
}

// Checks the step after the properties are accepted, when the new block is linked to its device.
// The first block takes elements 0 to 9, and the others are placed around it.
TEST_F(DriverAppTreeTest, LinksRefuseOverlappingBlocks) {
  const int32_t device = add_device(add_channel("Line1"), "Pump");
  ASSERT_NE(add_block(device, "Regs", 0, 10), 0);
  // "Name" is left out, so the cases differ only in area and range.
  const Variant names = variant_array(texts({"IOType", "StartAddress", "Length"}));
  struct Case {
    int16_t io_type;
    const char* start;
    int32_t length;
    HRESULT hr;
  };
  // A block covers start to start + length - 1. Start 5 with length 10 is 5..14 and meets 0..9,
  // while start 10 with length 5 is 10..14 and does not. Accepted blocks stay for the cases that
  // follow.
  const Case cases[] = {
      {4, "5", 10, QLX_E_BLOCK_OVERLAP},  // shares 5..9
      {4, "9", 1, QLX_E_BLOCK_OVERLAP},   // the last element
      {4, "10", 5, S_OK},                 // next to it
      {0, "0", 10, S_OK},                 // another area
  };
  for (const Case& c : cases) {
    // Counts the objects of the whole tree, so a refused block that stayed behind anywhere would
    // show.
    const uint32_t before = tree().ObjectCount();
    const Variant values = variant_array({Variant(c.io_type), Variant(c.start), Variant(c.length)});
    Variant errors;
    int32_t handle = kUnwritten;
    // A value other than 0, so that a reset to 0 can be told from no change at all.
    last_error_ = 99;
    // A refused link is a failure code, unlike a refused property, which gives S_FALSE.
    EXPECT_EQ(driver_->AddDataBlock(device, names.ref(), values.ref(), errors.get(), &handle), c.hr)
        << c.start;
    EXPECT_EQ(tree().ObjectCount(), before + (c.hr == S_OK ? 1 : 0)) << c.start;
    EXPECT_EQ(handle == kUnwritten, c.hr != S_OK) << c.start;
    // A refused link leaves an error object (which clears the document's last error).
    EXPECT_EQ(last_error_ == 0, c.hr != S_OK) << c.start;
  }
}

// Gives each method handles of the wrong kind, of the wrong parent or of removed objects. A wrong
// parent gives E_INVALIDARG, a parent without children has its own code, and a parent with other
// children gives QLX_E_NOT_A_CHILD.
TEST_F(DriverAppTreeTest, HandlesAreChecked) {
  const int32_t channel = add_channel("Line1");
  const int32_t empty_channel = add_channel("Line2");
  const int32_t device = add_device(channel, "Pump");
  const int32_t empty_device = add_device(channel, "Valve");
  const int32_t other_device = add_device(empty_channel, "Fan");
  const int32_t block = add_block(device, "Regs", 0, 10);
  // This channel and the device "Fan" are removed again, but their handle values are kept to stand
  // for stale handles in the table.
  const int32_t dead = add_channel("Gone");
  ASSERT_EQ(driver_->RemoveChannel(dead), S_OK);
  ASSERT_EQ(driver_->RemoveDevice(empty_channel, other_device), S_OK);
  struct Case {
    const char* what;
    std::function<HRESULT()> call;
    HRESULT hr;
  };
  Variant a, b, e;
  int32_t count = 0, handle = 0;
  const Variant none;
  // The order matters: the empty channel must be tried before the case that adds "Moved" to it.
  // Object kinds are cast to HRESULT to fit the same table; a removed object gives 0, whereas
  // handle 0 gives 1.
  const Case cases[] = {
      {"kind of 0", [&] { return HRESULT(server()->GetObjectKind(0)); }, 1},
      {"kind of a block", [&] { return HRESULT(server()->GetObjectKind(block)); }, 4},
      {"kind of a removed channel", [&] { return HRESULT(server()->GetObjectKind(dead)); }, 0},
      {"kind of a removed device", [&] { return HRESULT(server()->GetObjectKind(other_device)); },
       0},
      {"device in no channel",
       [&] { return driver_->AddDevice(0, none.ref(), none.ref(), a.get(), &handle); },
       E_INVALIDARG},
      {"device in a device",
       [&] { return driver_->AddDevice(device, none.ref(), none.ref(), a.get(), &handle); },
       E_INVALIDARG},
      {"device in a removed channel",
       [&] { return driver_->AddDevice(dead, none.ref(), none.ref(), a.get(), &handle); },
       E_INVALIDARG},
      {"block in a channel",
       [&] { return driver_->AddDataBlock(channel, none.ref(), none.ref(), a.get(), &handle); },
       E_INVALIDARG},
      {"remove channel 0", [&] { return driver_->RemoveChannel(0); }, E_INVALIDARG},
      {"remove a device as channel", [&] { return driver_->RemoveChannel(device); }, E_INVALIDARG},
      {"remove a removed channel", [&] { return driver_->RemoveChannel(dead); }, E_INVALIDARG},
      {"remove device 0", [&] { return driver_->RemoveDevice(channel, 0); }, E_INVALIDARG},
      {"remove from a device", [&] { return driver_->RemoveDevice(device, device); }, E_INVALIDARG},
      {"remove from an empty channel", [&] { return driver_->RemoveDevice(empty_channel, device); },
       QLX_E_NO_DEVICES},
      {"remove another channel's device",
       [&] {
         // Gives empty_channel a device, so the call can name a live device that sits under
         // another channel. The stale handle of "Fan" is used after this add and must still be
         // refused, so it may not be given out again.
         const int32_t moved = add_device(empty_channel, "Moved");
         return driver_->RemoveDevice(channel, moved);
       },
       QLX_E_NOT_A_CHILD},
      {"remove a block as device", [&] { return driver_->RemoveDevice(channel, block); },
       QLX_E_NOT_A_CHILD},
      {"remove a block of no blocks", [&] { return driver_->RemoveDataBlock(empty_device, block); },
       QLX_E_NO_DATA_BLOCKS},
      {"remove a device as block", [&] { return driver_->RemoveDataBlock(device, device); },
       QLX_E_NOT_A_CHILD},
      {"remove a block from a channel", [&] { return driver_->RemoveDataBlock(channel, block); },
       E_INVALIDARG},
      {"devices of 0", [&] { return driver_->GetDevices(0, a.get(), b.get(), &count); },
       E_INVALIDARG},
      {"blocks of a channel",
       [&] { return driver_->GetDataBlocks(channel, a.get(), b.get(), &count); }, E_INVALIDARG},
      {"devices of a removed channel",
       [&] { return driver_->GetDevices(dead, a.get(), b.get(), &count); }, E_INVALIDARG},
      {"listing without count", [&] { return driver_->GetChannels(a.get(), b.get(), nullptr); },
       E_INVALIDARG},
      {"properties of a removed device",
       [&] {
         return driver_->GetPropertyData(other_device, Variant("Name").ref(), a.get(), b.get());
       },
       E_INVALIDARG},
      {"properties of a removed channel",
       [&] {
         return driver_->SetPropertyData(dead, Variant("Name").ref(), Variant("X").ref(), e.get());
       },
       E_INVALIDARG},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.hr) << c.what;
  // Line1, Line2, Pump, Valve, Regs and the "Moved" device added by the table make six. None of
  // the refused calls added or removed an object.
  EXPECT_EQ(tree().ObjectCount(), 6u);
}

// Removes one block alone, then the channel with the device and second block still in it. Handles
// of objects that went along with their parent must become invalid too.
TEST_F(DriverAppTreeTest, RemovalTakesEverythingBelow) {
  const int32_t channel = add_channel("Line1");
  const int32_t device = add_device(channel, "Pump");
  const int32_t block = add_block(device, "Regs", 0, 10);
  // Starts at 10, right after the 0..9 of "Regs", because an overlap would refuse the add.
  const int32_t second = add_block(device, "More", 10, 10);
  EXPECT_EQ(driver_->RemoveDataBlock(device, block), S_OK);
  EXPECT_EQ(server()->GetObjectKind(block), ObjectKind::kNone);
  EXPECT_EQ(driver_->RemoveChannel(channel), S_OK);
  for (int32_t handle : {channel, device, second}) {
    EXPECT_EQ(server()->GetObjectKind(handle), ObjectKind::kNone) << handle;
  }
  // The driver itself is not counted, so an empty tree gives 0.
  EXPECT_EQ(tree().ObjectCount(), 0u);
  EXPECT_EQ(rows_with("Channel removed - Handle:  " + std::to_string(channel), CServerMsg::kDebug1),
            1);
}

TEST_F(DriverAppTreeTest, Listing) {
  // Old content on purpose: an empty listing has to succeed and reset both VARIANTS to VT_EMPTY,
  // not leave 5 and "stale" in place.
  Variant handles(int32_t{5});
  Variant names("stale");
  int32_t count = -1;
  EXPECT_EQ(driver_->GetChannels(handles.get(), names.get(), &count), S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(handles.vt(), VT_EMPTY);
  EXPECT_EQ(names.vt(), VT_EMPTY);
  const int32_t first = add_channel("Line1");
  const int32_t second = add_channel("Line2");
  const int32_t device = add_device(second, "Pump");
  const int32_t block = add_block(device, "Regs", 0, 10);
  struct Case {
    std::function<HRESULT()> call;
    std::vector<int32_t> handles;
    std::vector<std::string> names;
  };
  // The calls share handles, names and count. The channel without devices comes after a filled
  // listing, so it also shows that an earlier array is cleared.
  const Case cases[] = {
      {[&] { return driver_->GetChannels(handles.get(), names.get(), &count); },
       {first, second},
       {"Line1", "Line2"}},
      {[&] { return driver_->GetDevices(second, handles.get(), names.get(), &count); },
       {device},
       {"Pump"}},
      {[&] { return driver_->GetDevices(first, handles.get(), names.get(), &count); }, {}, {}},
      {[&] { return driver_->GetDataBlocks(device, handles.get(), names.get(), &count); },
       {block},
       {"Regs"}},
  };
  for (const Case& c : cases) {
    count = -1;
    ASSERT_EQ(c.call(), S_OK);
    // Stops the test on a wrong count, because the loop below uses it to index both the arrays and
    // the expected lists.
    ASSERT_EQ(count, static_cast<int32_t>(c.handles.size()));
    if (count == 0) {
      EXPECT_EQ(handles.vt(), VT_EMPTY);
      EXPECT_EQ(names.vt(), VT_EMPTY);
    }
    for (int32_t i = 0; i < count; ++i) {
      const Variant h = element(handles, i);
      EXPECT_EQ(h.vt(), VT_I4);
      EXPECT_EQ(h.ref().lVal, c.handles[static_cast<size_t>(i)]);
      EXPECT_EQ(text_of(element(names, i)), c.names[static_cast<size_t>(i)]);
    }
  }
}

// CopyDevice copies when its last argument is 0 and moves when it is -1. A copy gets new handles
// for the device and its blocks, while a move keeps the existing ones.
TEST_F(DriverAppTreeTest, CopyAndMoveADevice) {
  const int32_t from = add_channel("Line1");
  const int32_t to = add_channel("Line2");
  const int32_t device = add_device(from, "Pump");
  const int32_t block = add_block(device, "Regs", 0, 10);
  Variant errors;
  // Gives the device a property that was set after it was added, to be looked for on the copy.
  ASSERT_EQ(driver_->SetPropertyData(device, Variant("PrimaryIpAddress").ref(),
                                     Variant("127.0.0.1").ref(), errors.get()),
            S_OK);
  // The adds above have set the flag, so it must be cleared before the refusals can be shown to
  // leave it alone.
  clear_modified();
  Bstr copy_name = bstr("PumpCopy");
  // The name of a block, in another case. Its refusal as a device name shows that devices and
  // blocks draw on the same set of names.
  Bstr taken = bstr("REGS");
  Bstr moved_name = bstr("Pump2");
  // Refusals change nothing.
  EXPECT_EQ(driver_->CopyDevice(device, taken.get(), to, 0), QLX_E_NAME_IN_USE);
  EXPECT_EQ(driver_->CopyDevice(device, nullptr, to, 0), E_INVALIDARG);
  // The first handle must be a device and the third argument a channel; this call and the next
  // break one of these rules each.
  EXPECT_EQ(driver_->CopyDevice(to, copy_name.get(), to, 0), E_INVALIDARG);
  EXPECT_EQ(driver_->CopyDevice(device, copy_name.get(), device, 1), E_INVALIDARG);
  // Two channels, one device and one block.
  EXPECT_EQ(tree().ObjectCount(), 4u);
  EXPECT_FALSE(modified());

  // A copy: the configuration with new names; the original stays.
  ASSERT_EQ(driver_->CopyDevice(device, copy_name.get(), to, 0), S_OK);
  EXPECT_TRUE(modified());
  Variant handles, names;
  int32_t count = 0;
  ASSERT_EQ(driver_->GetDevices(to, handles.get(), names.get(), &count), S_OK);
  ASSERT_EQ(count, 1);
  const int32_t copy = element(handles, 0).ref().lVal;
  EXPECT_NE(copy, device);
  EXPECT_EQ(text_of(element(names, 0)), "PumpCopy");
  EXPECT_EQ(text_of(property(copy, "PrimaryIpAddress")), "127.0.0.1");
  ASSERT_EQ(driver_->GetDataBlocks(copy, handles.get(), names.get(), &count), S_OK);
  ASSERT_EQ(count, 1);
  const int32_t block_copy = element(handles, 0).ref().lVal;
  EXPECT_NE(block_copy, block);
  // "Regs" is still held by the original block, so the copied block has to get another name. The
  // test does not fix which one.
  EXPECT_NE(text_of(element(names, 0)), "Regs");
  EXPECT_EQ(property(block_copy, "Length").ref().lVal, 10);
  EXPECT_EQ(text_of(property(block_copy, "StartAddress")), "0");
  EXPECT_EQ(
      rows_with("Device " + std::to_string(device) + " copied to channel " + std::to_string(to),
                CServerMsg::kDebug1),
      1);

  // A move: the same device and blocks, renamed, in the other channel.
  ASSERT_EQ(driver_->CopyDevice(device, moved_name.get(), to, -1), S_OK);
  ASSERT_EQ(driver_->GetDevices(to, handles.get(), names.get(), &count), S_OK);
  ASSERT_EQ(count, 2);
  // The moved device comes after the copy, which was in this channel first, and keeps its handle.
  EXPECT_EQ(element(handles, 1).ref().lVal, device);
  EXPECT_EQ(text_of(element(names, 1)), "Pump2");
  EXPECT_EQ(driver_->GetDevices(from, handles.get(), names.get(), &count), S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(server()->GetObjectKind(block), ObjectKind::kDataBlock);
  // Two channels, two devices and two blocks. The copy added two objects and the move none.
  EXPECT_EQ(tree().ObjectCount(), 6u);
  EXPECT_EQ(
      rows_with("Device " + std::to_string(device) + " moved to channel " + std::to_string(to),
                CServerMsg::kDebug1),
      1);
}

TEST_F(DriverAppTreeTest, ShapingMarksTheConfigurationModifiedAndReadingNever) {
  const int32_t channel = add_channel("Line1");
  const int32_t device = add_device(channel, "Pump");
  const int32_t block = add_block(device, "Regs", 0, 10);
  Bstr copy_name = bstr("PumpCopy");
  Variant a, b;
  int32_t count = 0, handle = 0;
  struct Case {
    const char* what;
    std::function<HRESULT()> call;
    bool marks;
  };
  // The cases run in order on one tree. Reads come first, then the copy while the device still has
  // its block, then removal from the block up to the channel, so each handle is still valid when
  // its call needs it.
  const Case cases[] = {
      {"list channels", [&] { return driver_->GetChannels(a.get(), b.get(), &count); }, false},
      {"list devices", [&] { return driver_->GetDevices(channel, a.get(), b.get(), &count); },
       false},
      {"list blocks", [&] { return driver_->GetDataBlocks(device, a.get(), b.get(), &count); },
       false},
      {"read a property",
       [&] { return driver_->GetPropertyData(block, Variant("Name").ref(), a.put(), b.put()); },
       false},
      {"list property names", [&] { return driver_->GetProperties(4, a.put(), &count); }, false},
      {"refused add",
       [&] {
         // Refused with S_FALSE because of the unknown property, so the flag must stay clear
         // although the call counts as succeeded.
         const Variant names = variant_array(texts({"Nope"}));
         const Variant values = variant_array(texts({"x"}));
         return driver_->AddChannel(names.ref(), values.ref(), a.put(), &handle);
       },
       false},
      {"add",
       [&] { return driver_->AddChannel(Variant().ref(), Variant().ref(), a.put(), &handle); },
       true},
      {"copy", [&] { return driver_->CopyDevice(device, copy_name.get(), channel, 0); }, true},
      {"remove block", [&] { return driver_->RemoveDataBlock(device, block); }, true},
      {"remove device", [&] { return driver_->RemoveDevice(channel, device); }, true},
      {"remove channel", [&] { return driver_->RemoveChannel(channel); }, true},
  };
  for (const Case& c : cases) {
    // Cleared before each call, so that a mark left by the setup or by an earlier case is not
    // taken for this one's.
    clear_modified();
    const HRESULT hr = c.call();
    // Tests SUCCEEDED and not S_OK, because the refused add in the table returns S_FALSE.
    EXPECT_TRUE(SUCCEEDED(hr)) << c.what << std::hex << " " << hr;
    EXPECT_EQ(modified(), c.marks) << c.what;
  }
}

}  // namespace
}  // namespace qlx::server::testing
