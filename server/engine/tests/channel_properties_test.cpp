/*
 * Checks a channel's configuration through its property interface and its place in the tree of
 * driver, channels, devices and blocks. Property writes answer with item codes, and the tests read
 * the values back to see what was kept. Names are shared across the tree, so a channel's name can
 * clash with a device or a block. New channels take their defaults from a registry template, which
 * a test must write before it creates the channel, and their numbered names from a counter held by
 * the driver.
 */
#include <gtest/gtest.h>

#include <set>

#include "server/engine/tests/config_tree_fixture.h"

namespace qlx::server::testing {
namespace {

using ChannelTest = ConfigTreeTest;

TEST_F(ChannelTest, PropertyWritesAnswerTheirItemCodes) {
  CChannel* channel = add_channel("Line1");
  // The device and the block exist only to occupy their names for the two name clashes in the
  // table.
  add_block(*add_device(*channel, "Pump1"), 4, 0, 1, "Block1");
  struct Row {
    const char* name;
    Variant value;
    int32_t code;
  };
  // The rows run in order against the same channel. "PUMP1" and "block1" clash with names in
  // another letter case, the property name "name" is found in lower case as well, and an empty
  // property name is accepted without effect.
  const Row rows[] = {
      {"Speed", Variant(int16_t{1}), QLX_E_UNKNOWN_PROPERTY},
      {"DeviceCount", Variant(int32_t{1}), QLX_E_READ_ONLY},
      {"DataBlockCount", Variant(int32_t{1}), QLX_E_READ_ONLY},
      {"ReadQueueCount", Variant(int32_t{1}), QLX_E_READ_ONLY},
      {"WriteQueueCount", Variant(int32_t{1}), QLX_E_READ_ONLY},
      {"ActiveQueueCount", Variant(int32_t{1}), QLX_E_READ_ONLY},
      {"ParseQueueCount", Variant(int32_t{1}), QLX_E_READ_ONLY},
      {"Name", Variant(int32_t{5}), QLX_E_WRONG_TYPE},
      {"Description", Variant(int32_t{5}), QLX_E_WRONG_TYPE},
      {"Enabled", Variant("yes"), QLX_E_WRONG_TYPE},
      {"SendEvents", Variant("x"), QLX_E_WRONG_TYPE},
      {"Name", Variant("Line 1"), QLX_E_BAD_VALUE},
      {"Name", Variant(""), QLX_E_BAD_VALUE},
      {"Name", Variant("a.b"), QLX_E_BAD_VALUE},
      {"Name", Variant("PUMP1"), QLX_E_NAME_IN_USE},
      {"name", Variant("block1"), QLX_E_NAME_IN_USE},
      {"Description", Variant("Main line"), QLX_S_ITEM_OK},
      {"", Variant(int16_t{1}), QLX_S_ITEM_OK},
  };
  for (const Row& row : rows) EXPECT_EQ(set(*channel, row.name, row.value), row.code) << row.name;
  // The refused names left the old one in place; only the accepted description was stored.
  EXPECT_EQ(get_text(*channel, "Name"), "Line1");
  EXPECT_EQ(get_text(*channel, "Description"), "Main line");
  EXPECT_EQ(get_code(*channel, "Speed"), QLX_E_UNKNOWN_PROPERTY);
}

TEST_F(ChannelTest, NamesAreTrimmedAndCut) {
  CChannel* channel = add_channel();
  EXPECT_EQ(set(*channel, "Name", Variant("   Line2")), QLX_S_ITEM_OK);
  EXPECT_EQ(get_text(*channel, "Name"), "Line2");
  // A name that is too long is cut, not refused: 40 letters are stored as the first 30.
  EXPECT_EQ(set(*channel, "Name", Variant(std::string(40, 'L'))), QLX_S_ITEM_OK);
  EXPECT_EQ(get_text(*channel, "Name"), std::string(30, 'L'));
}

TEST_F(ChannelTest, HighWaterMarksAndCountersResetOnThisChannelOnly) {
  CChannel* first = add_channel("Line1");
  CChannel* second = add_channel("Line2");
  CDataBlock* a = add_block(*add_device(*first), 4, 0, 1);
  CDataBlock* b = add_block(*add_device(*second), 4, 0, 1);
  a->Counters().Increment(MessageCounter::kError);
  b->Counters().Increment(MessageCounter::kError);
  // The written value does not matter, only the write itself: 99 resets the mark to 0, and the
  // error counter below accepts even a text.
  EXPECT_EQ(set(*first, "ReadCountMax", Variant(int32_t{99})), QLX_S_ITEM_OK);
  EXPECT_EQ(get_i4(*first, "ReadCountMax"), 0);
  EXPECT_EQ(set(*first, "MsgErrorCount", Variant("anything")), QLX_S_ITEM_OK);
  EXPECT_EQ(get_i4(*first, "MsgErrorCount"), 0);
  EXPECT_EQ(get_i4(*second, "MsgErrorCount"), 1);
  // The driver's figure adds up its channels. It would be 2 before the reset and is 1 now, the
  // error of the second channel.
  EXPECT_EQ(get_i4(*driver_, "MsgErrorCount"), 1);
}

TEST_F(ChannelTest, EnabledStartsAndStopsTheDevices) {
  CChannel* channel = add_channel("Line1");
  CDevice* device = add_device(*channel, "Pump1");
  EXPECT_EQ(get_i2(*channel, "Enabled"), 0);
  // A nonzero number enables and is read back as 1, not as the 5 that was written.
  EXPECT_EQ(set(*channel, "Enabled", Variant(int32_t{5})), QLX_S_ITEM_OK);
  EXPECT_EQ(get_i2(*channel, "Enabled"), 1);
  EXPECT_FALSE(device->Stopping());
  EXPECT_EQ(set(*channel, "Enabled", Variant(int16_t{0})), QLX_S_ITEM_OK);
  EXPECT_EQ(get_i2(*channel, "Enabled"), 0);
  EXPECT_TRUE(device->Stopping());
}

TEST_F(ChannelTest, GeneratedNamesSkipNamesInUse) {
  CChannel* first = add_channel();
  EXPECT_EQ(first->Name(), "Channel0");
  // The counter holds the next number to try. "CHANNEL1" is then taken by a device, letter case
  // aside, so the next channel skips 1, becomes Channel2 and leaves the counter at 3.
  EXPECT_EQ(driver_->ChannelNameCounter(), 1);
  // A device already bears the next name.
  add_device(*first, "CHANNEL1");
  CChannel* second = add_channel();
  EXPECT_EQ(second->Name(), "Channel2");
  EXPECT_EQ(driver_->ChannelNameCounter(), 3);
}

TEST_F(ChannelTest, DefaultsComeFromTheTemplate) {
  write_template("ChannelDefaults", "ChannelName", "Line");
  write_template("ChannelDefaults", "ChannelDescription", "From the template");
  write_template("ChannelDefaults", "ChannelMaxMessages", 7u);
  write_template("ChannelDefaults", "ChannelDeviceScanThreadPriority", 12u);
  // 12 is accepted as a priority but 16 is not and falls back to the default, as does the process
  // priority, for which the template has no value.
  write_template("ChannelDefaults", "ChannelMessageParseThreadPriority", 16u);
  CChannel channel(*driver_);
  EXPECT_EQ(channel.Name(), "Line0");
  EXPECT_EQ(channel.Description(), "From the template");
  EXPECT_EQ(channel.ActiveLimit(), 7u);
  EXPECT_EQ(channel.DeviceScanPriority(), 12u);
  EXPECT_EQ(channel.MessageParsePriority(), CChannel::kDefaultPriority);
  EXPECT_EQ(channel.MessageProcessPriority(), CChannel::kDefaultPriority);
}

TEST_F(ChannelTest, BadTemplateNameFallsBackToTheKindsName) {
  write_template("ChannelDefaults", "ChannelName", "Line A");
  // "Line A" is no valid name because of its blank, so the built-in "Channel" is used with the
  // current number 4, and the counter moves on to 5.
  driver_->ChannelNameCounter() = 4;
  CChannel channel(*driver_);
  EXPECT_EQ(channel.Name(), "Channel4");
  EXPECT_EQ(driver_->ChannelNameCounter(), 5);
}

TEST_F(ChannelTest, ThirtyCharacterTemplateNameGivesDistinctNames) {
  write_template("ChannelDefaults", "ChannelName", std::string(30, 'W').c_str());
  std::set<std::string> names;
  // The template fills all 30 characters, so the text is shortened to make room for the number: 29
  // letters plus "9", 28 letters plus "11". Cutting the finished name instead would give the same
  // name twelve times.
  for (int i = 0; i < 12; ++i) names.insert(add_channel()->Name());
  EXPECT_EQ(names.size(), 12u);
  EXPECT_TRUE(names.count(std::string(29, 'W') + "9"));
  EXPECT_TRUE(names.count(std::string(28, 'W') + "11"));
}

TEST_F(ChannelTest, RemovingDevices) {
  CChannel* channel = add_channel();
  // The channel is still empty, and this is reported ahead of anything about the null pointer.
  EXPECT_EQ(channel->RemoveDevice(nullptr), QLX_E_NO_DEVICES);
  CDevice* device = add_device(*channel);
  CChannel* other = add_channel();
  CDevice* foreign = add_device(*other);
  // A device of another channel is refused by its parent, so the channel's own device is untouched
  // and can still be removed.
  EXPECT_EQ(channel->RemoveDevice(foreign), QLX_E_NOT_A_CHILD);
  EXPECT_EQ(channel->RemoveDevice(device), S_OK);
  EXPECT_EQ(channel->DeviceCount(), 0u);
}

}  // namespace
}  // namespace qlx::server::testing
