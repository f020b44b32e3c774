/*
 * Checks the driver at the root of the configuration tree: its properties and settings, the
 * counters it sums from the blocks below, the rules for names and handles, and the status block it
 * publishes in common memory. The tests build small trees of channels, devices and data blocks and
 * then compare what the driver reports with what the objects themselves hold. Counts flow upwards
 * when they are read, and counter resets flow downwards when they are written. Settings are read
 * when a driver is made, so a test that changes the registry has to call make_driver before it
 * looks at the result.
 */
#include <gtest/gtest.h>

#include "platform/com/safearray.h"
#include "platform/memory30/common_memory.h"
#include "server/engine/tests/config_tree_fixture.h"

namespace qlx::server::testing {
namespace {

using DriverTest = ConfigTreeTest;

TEST_F(DriverTest, PropertyWritesAnswerTheirItemCodes) {
  struct Row {
    const char* name;
    Variant value;
    int32_t code;
  };
  // Names match in any letter case, as "devicecount" and "SENDEVENTS" show. SendEvents is a 16-bit
  // value, so 70000 is refused as a wrong type, while the text "7" can be converted. An empty name
  // gets E_FAIL, not the code for an unknown property.
  const Row rows[] = {
      {"NoSuchProperty", Variant(int16_t{1}), QLX_E_UNKNOWN_PROPERTY},
      {"Name", Variant("Other"), QLX_E_READ_ONLY},
      {"ChannelCount", Variant(int32_t{3}), QLX_E_READ_ONLY},
      {"devicecount", Variant(int32_t{3}), QLX_E_READ_ONLY},
      {"DataBlockCount", Variant(int32_t{3}), QLX_E_READ_ONLY},
      {"DriverStatus", Variant("Running"), QLX_S_ITEM_OK},
      {"SendEvents", Variant("abc"), QLX_E_WRONG_TYPE},
      {"SendEvents", Variant(int32_t{70000}), QLX_E_WRONG_TYPE},
      {"SENDEVENTS", Variant("7"), QLX_S_ITEM_OK},
      {"MsgTimeoutCount", Variant(int32_t{42}), QLX_S_ITEM_OK},
      {"", Variant(int16_t{1}), E_FAIL},
  };
  for (const Row& row : rows) EXPECT_EQ(set(*driver_, row.name, row.value), row.code) << row.name;
  // The 7 comes from the row spelled "SENDEVENTS"; the two refused writes before it left nothing
  // behind.
  EXPECT_EQ(get_i2(*driver_, "SendEvents"), 7);
  // Writing "Running" was answered with OK, but the status text is not changed by it.
  EXPECT_EQ(get_text(*driver_, "DriverStatus"), "Driver Stopped");
  EXPECT_EQ(get_code(*driver_, "Nope"), QLX_E_UNKNOWN_PROPERTY);
  EXPECT_EQ(get_code(*driver_, ""), E_FAIL);
}

// Calls the property methods directly, without the fixture helpers, to see both results: the
// return value and the item code.
TEST_F(DriverTest, NamesMayComeAsVariants) {
  Variant value;
  Variant error;
  EXPECT_EQ(driver_->GetProperty(Variant("channelcount").ref(), value.get(), error.get()), S_OK);
  EXPECT_EQ(value.vt(), VT_I4);
  // A name that is a number is treated as an unknown property. The call itself returns S_FALSE,
  // and the reason is found in the scode of the error variant, so a caller has to look at both.
  EXPECT_EQ(driver_->GetProperty(Variant(int32_t{1}).ref(), value.get(), error.get()), S_FALSE);
  EXPECT_EQ(error.ref().scode, QLX_E_UNKNOWN_PROPERTY);
  EXPECT_EQ(driver_->SetProperty(Variant("Name").ref(), Variant("x").ref(), error.get()), S_FALSE);
  EXPECT_EQ(error.ref().scode, QLX_E_READ_ONLY);
}

TEST_F(DriverTest, SettingsComeFromTheDriverKey) {
  // With nothing written to the registry, the defaults are 1 and 2000.
  EXPECT_EQ(driver_->DriverAutoCreate(), 1u);
  EXPECT_EQ(driver_->WriteQueueMaxSize(), 2000u);
  CRegistry registry;
  ASSERT_EQ(registry.OpenKey(kDriverRegistryKey, "", KEY_ALL_ACCESS), ERROR_SUCCESS);
  // The unsigned argument stores a number. The later write under the same name passes text, which
  // is what makes its type wrong.
  ASSERT_EQ(registry.WriteValue("DriverAutoCreate", 0u), ERROR_SUCCESS);
  make_driver();
  EXPECT_EQ(driver_->DriverAutoCreate(), 0u);
  // A value of the wrong type leaves the default.
  ASSERT_EQ(registry.WriteValue("DriverAutoCreate", "0"), ERROR_SUCCESS);
  make_driver();
  // The text "0" replaced the stored number 0, so a 1 can only be the default: neither the text
  // nor the earlier setting was used.
  EXPECT_EQ(driver_->DriverAutoCreate(), 1u);
}

TEST_F(DriverTest, NameIsDescriptionAndVersion) {
  // The version is part of the name, so this text has to change together with the version number.
  EXPECT_EQ(get_text(*driver_, "Name"), "QLX I/O Server, Version 7.20.3");
  EXPECT_EQ(get_i4(*driver_, "ChannelCount"), 0);
}

// The tree has two channels with one device each; "Pump" holds two blocks and "Valve" one. The
// uneven split lets the sums show which branch a count came from.
TEST_F(DriverTest, RollUpSumsTheBlocksCounters) {
  CChannel* first = add_channel("Line1");
  CChannel* second = add_channel("Line2");
  CDevice* pump = add_device(*first, "Pump");
  CDevice* valve = add_device(*second, "Valve");
  CDataBlock* a = add_block(*pump, 4, 0, 10);
  CDataBlock* b = add_block(*pump, 4, 20, 10);
  CDataBlock* c = add_block(*valve, 0, 0, 16);
  // Three timeouts here and one on the next block make 4 for the device, its channel and the
  // driver, while this block alone still reports 3.
  for (int i = 0; i < 3; ++i) a->Counters().Increment(MessageCounter::kTimeout);
  b->Counters().Increment(MessageCounter::kTimeout);
  c->Counters().Increment(MessageCounter::kTransmit);
  c->Counters().Increment(MessageCounter::kPollOverrun);

  EXPECT_EQ(get_i4(*driver_, "ChannelCount"), 2);
  EXPECT_EQ(get_i4(*driver_, "DeviceCount"), 2);
  EXPECT_EQ(get_i4(*driver_, "DataBlockCount"), 3);
  EXPECT_EQ(get_i4(*driver_, "MsgTimeoutCount"), 4);
  EXPECT_EQ(get_i4(*driver_, "MsgTransmitCount"), 1);
  EXPECT_EQ(get_i4(*driver_, "PollOverrunCount"), 1);
  EXPECT_EQ(get_i4(*first, "MsgTimeoutCount"), 4);
  EXPECT_EQ(get_i4(*first, "DataBlockCount"), 2);
  EXPECT_EQ(get_i4(*pump, "MsgTimeoutCount"), 4);
  // The only block under this channel counted no timeouts, so counts from the other channel must
  // not leak in.
  EXPECT_EQ(get_i4(*second, "MsgTimeoutCount"), 0);
  EXPECT_EQ(get_i4(*a, "MsgTimeoutCount"), 3);
}

TEST_F(DriverTest, CounterResetCascadesToEveryLevel) {
  CChannel* channel = add_channel();
  CDevice* device = add_device(*channel);
  CDataBlock* block = add_block(*device, 4, 0, 4);
  CDataBlock* other = add_block(*device, 4, 10, 4);
  block->Counters().Increment(MessageCounter::kTimeout);
  other->Counters().Increment(MessageCounter::kTimeout);
  block->Counters().Increment(MessageCounter::kRetry);
  // The counter must be above zero first, otherwise the zeros checked below would prove nothing
  // about the reset.
  ASSERT_EQ(get_i4(*driver_, "MsgTimeoutCount"), 2);

  // The value 42 is ignored. The write clears this counter in the blocks below, and the sums at
  // each level then read 0.
  EXPECT_EQ(set(*driver_, "MsgTimeoutCount", Variant(int32_t{42})), QLX_S_ITEM_OK);
  EXPECT_EQ(get_i4(*driver_, "MsgTimeoutCount"), 0);
  EXPECT_EQ(get_i4(*channel, "MsgTimeoutCount"), 0);
  EXPECT_EQ(get_i4(*device, "MsgTimeoutCount"), 0);
  EXPECT_EQ(block->Counters().Get(MessageCounter::kTimeout), 0u);
  EXPECT_EQ(other->Counters().Get(MessageCounter::kTimeout), 0u);
  // Only the named counter is reset.
  EXPECT_EQ(get_i4(*driver_, "MsgRetryCount"), 1);
}

TEST_F(DriverTest, NamesAreUniqueAcrossKindsAndLetterCase) {
  CChannel* channel = add_channel("Line1");
  CDevice* device = add_device(*channel, "Pump1");
  // Named before the block exists, added after.
  auto alpha = std::make_unique<CChannel>(*driver_);
  // This channel is not in the tree yet, so its name does not stop the block below from being
  // added as "ALPHA".
  ASSERT_EQ(set(*alpha, "Name", Variant("Alpha")), QLX_S_ITEM_OK);
  add_block(*device, 4, 0, 1, "ALPHA");

  // The channel already has this name, yet writing it again fails, because a block in the tree
  // holds it now. The check looks at the other objects, not at whether the text changes.
  EXPECT_EQ(set(*alpha, "Name", Variant("Alpha")), QLX_E_NAME_IN_USE);
  EXPECT_EQ(set(*device, "Name", Variant("line1")), QLX_E_NAME_IN_USE);
  EXPECT_EQ(set(*channel, "Name", Variant("PUMP1")), QLX_E_NAME_IN_USE);
  // A channel clashes with a data block here, so the kinds share one set of names.
  EXPECT_EQ(set(*channel, "Name", Variant("alpha")), QLX_E_NAME_IN_USE);
  // An object may take its own name in another letter case.
  EXPECT_EQ(set(*device, "Name", Variant("PUMP1")), QLX_S_ITEM_OK);
  EXPECT_EQ(get_text(*device, "Name"), "PUMP1");
  EXPECT_TRUE(driver_->IsNameInUse("alpha", nullptr));
  EXPECT_FALSE(driver_->IsNameInUse("Beta", nullptr));

  // The name is checked again when the channel is added, which catches a clash that arose after it
  // was named. The pointer has been moved from and must not be used after this call.
  EXPECT_EQ(driver_->AddChannel(std::move(alpha), false), QLX_E_NAME_IN_USE);
  EXPECT_EQ(driver_->ChannelCount(), 1u);
}

TEST_F(DriverTest, RemovingChannels) {
  EXPECT_EQ(driver_->RemoveChannel(nullptr), QLX_E_NO_CHANNELS);
  CChannel* channel = add_channel();
  // Taken before the removal, so the handle can be looked up later without touching the channel.
  const uint32_t handle = channel->Handle();
  // Belongs to the same driver but was not added to it. Refusing it must leave the real channel in
  // place, which the next lookup confirms.
  CChannel foreign(*driver_);
  EXPECT_EQ(driver_->RemoveChannel(&foreign), QLX_E_NOT_A_CHILD);
  EXPECT_EQ(driver_->GetObjectKind(handle), ObjectKind::kChannel);
  EXPECT_EQ(driver_->RemoveChannel(channel), S_OK);
  EXPECT_EQ(driver_->GetObjectKind(handle), ObjectKind::kNone);
  EXPECT_EQ(driver_->ChannelCount(), 0u);
}

TEST_F(DriverTest, HandlesNameLiveObjectsOfTheTreeOnly) {
  CChannel* channel = add_channel("Line1");
  CDevice* device = add_device(*channel, "Pump1");
  CDataBlock* block = add_block(*device, 4, 0, 1, "Block1");
  // Handle 0 stands for the driver itself.
  EXPECT_EQ(driver_->GetObjectKind(0), ObjectKind::kDriver);
  EXPECT_EQ(driver_->GetObjectKind(channel->Handle()), ObjectKind::kChannel);
  EXPECT_EQ(driver_->GetObjectKind(device->Handle()), ObjectKind::kDevice);
  EXPECT_EQ(driver_->GetObjectKind(block->Handle()), ObjectKind::kDataBlock);
  // Objects not linked into the tree have no kind.
  CDataBlock loose(*driver_);
  EXPECT_EQ(driver_->GetObjectKind(loose.Handle()), ObjectKind::kNone);
  const uint32_t block_handle = block->Handle();
  ASSERT_EQ(device->RemoveDataBlock(block), S_OK);
  EXPECT_EQ(driver_->GetObjectKind(block_handle), ObjectKind::kNone);

  // 77 is a marker. It shows below that a successful search overwrites the handle and a failed one
  // leaves it alone.
  uint32_t handle = 77;
  EXPECT_TRUE(driver_->FindObjectByName("pump1", &handle));
  EXPECT_EQ(handle, device->Handle());
  // An empty name finds the driver, whose handle is 0. Callers therefore need the return value to
  // tell this from a failed search.
  EXPECT_TRUE(driver_->FindObjectByName("", &handle));
  EXPECT_EQ(handle, 0u);
  handle = 77;
  // The block was removed above, so its name can no longer be found.
  EXPECT_FALSE(driver_->FindObjectByName("Block1", &handle));
  EXPECT_EQ(handle, 77u);
}

TEST_F(DriverTest, ListsFillVariantArrays) {
  CChannel* first = add_channel("Line1");
  CChannel* second = add_channel("Line2");
  // The caller creates both arrays, with one element for each channel; the driver only fills them.
  SAFEARRAY* handles = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  SAFEARRAY* names = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  ASSERT_EQ(driver_->GetChannelList(handles, names), S_OK);
  const CChannel* expected[] = {first, second};
  for (int32_t i = 0; i < 2; ++i) {
    Variant handle;
    Variant name;
    ASSERT_EQ(SafeArrayGetElement(handles, &i, handle.get()), S_OK);
    ASSERT_EQ(SafeArrayGetElement(names, &i, name.get()), S_OK);
    EXPECT_EQ(handle.vt(), VT_I4);
    // Handles travel as signed 32-bit variants, so they are cast back before the comparison.
    // Elements come in the order in which the channels were added.
    EXPECT_EQ(static_cast<uint32_t>(handle.ref().lVal), expected[i]->Handle());
    EXPECT_EQ(qlx::com::to_utf8(name.ref().bstrVal), expected[i]->Name());
  }
  // Too short an array cannot take every element.
  SAFEARRAY* short_names = SafeArrayCreateVector(VT_VARIANT, 0, 1);
  EXPECT_EQ(driver_->GetChannelList(handles, short_names), QLX_E_ARRAY_STORE);

  SAFEARRAY* properties = SafeArrayCreateVector(VT_VARIANT, 0, CDriver::kPropertyCount);
  ASSERT_EQ(CDriver::GetPropertyNames(properties), S_OK);
  Variant last;
  // Indexes start at 0, so the last name sits at the count minus one. Finding it there shows that
  // the list fills the array to its end.
  int32_t index = CDriver::kPropertyCount - 1;
  ASSERT_EQ(SafeArrayGetElement(properties, &index, last.get()), S_OK);
  EXPECT_EQ(qlx::com::to_utf8(last.ref().bstrVal), "SendEvents");
  for (SAFEARRAY* array : {handles, names, short_names, properties}) SafeArrayDestroy(array);
}

TEST_F(DriverTest, StatusBlockCarriesTheConnectionCounts) {
  ASSERT_TRUE(driver_->StatusBlockPresent());
  // The first count is 0x10003, or 65539, and is read back as 3: only its low 16 bits reach the
  // status block. The other three arrive unchanged.
  ASSERT_EQ(driver_->UpdateDriverStatusBlock(0x10003, 2, 3, 4), S_OK);
  // A second common memory object reads the block by its number, as a client would, instead of
  // asking the driver for the values.
  CCommonMemory client(15, "QLX");
  DriverStatusBlock status{};
  ASSERT_EQ(client.GetDataBlock(driver_->StatusBlockNumber(), sizeof(status), &status, 0, 0),
            ERROR_SUCCESS);
  EXPECT_EQ(status.comReferences, 3);
  EXPECT_EQ(status.nioAttachments, 2);
  EXPECT_EQ(status.opcConnections, 3);
  EXPECT_EQ(status.pollStubAttachments, 4);
  // Starts at 99 so that the 0 expected below must have been written by the call.
  uint32_t owner = 99;
  BlockStatusWord word = 0;
  ASSERT_EQ(client.GetDataBlockStatus(driver_->StatusBlockNumber(), &word, &owner), ERROR_SUCCESS);
  EXPECT_EQ(owner, 0u);
  // Past the 16 bytes in use a checked read fails.
  uint8_t byte = 0;
  // Bytes 0 to 15 are in use, so a single byte at offset 16 is the first one outside.
  EXPECT_EQ(client.GetDataBlock(driver_->StatusBlockNumber(), 1, &byte, 16, 0), 8u);
}

}  // namespace
}  // namespace qlx::server::testing
