/*
 * Checks how a device answers property reads and writes, which of its two address sets it works
 * with, and how it deals with its data blocks. The fixture puts one channel and one device into
 * the tree before a test starts, and gtest builds a new fixture object for each test, so device
 * state does not carry over. A typical check writes a property as a Variant, compares the item
 * code, then reads the value back or looks at InUse(). The second step matters because some writes
 * are answered with OK and still ignored. Tests of defaults write their templates first and
 * construct further devices afterwards, since a device picks its defaults up while it is built.
 */
#include <gtest/gtest.h>

#include "server/engine/tests/config_tree_fixture.h"

namespace qlx::server::testing {
namespace {

class DeviceTest : public ConfigTreeTest {
 protected:
  void SetUp() override {
    ConfigTreeTest::SetUp();
    // The channel has to exist before the device, which is added below it. Both names matter
    // later: the name checks rely on "Line1" being taken by another object.
    channel_ = add_channel("Line1");
    device_ = add_device(*channel_, "Pump1");
  }
  // Returns the item code of the write, not a success flag, so callers compare it with
  // QLX_S_ITEM_OK or with the error they expect.
  int32_t set_text(const char* name, const char* text) {
    return set(*device_, name, Variant(text));
  }

  // Plain pointers to objects in the tree. The fixture does not delete them.
  CChannel* channel_ = nullptr;
  CDevice* device_ = nullptr;
};

TEST_F(DeviceTest, PropertyWritesAnswerTheirItemCodes) {
  struct Row {
    const char* name;
    Variant value;
    int32_t code;
  };
  // All rows write to the same device, in order. The two blank primary addresses are refused as a
  // wrong type, whether empty or only spaces. "Line1" is refused because the channel holds that
  // name, and "Pump;1" because of its content. The selector rows are answered with OK even for
  // "anything", so their effect has to be checked separately after the loop.
  const Row rows[] = {
      {"Colour", Variant("red"), QLX_E_UNKNOWN_PROPERTY},
      {"DataBlockCount", Variant(int32_t{1}), QLX_E_READ_ONLY},
      {"StationInUse", Variant("3"), QLX_E_READ_ONLY},
      {"IpAddressInUse", Variant("10.0.0.1"), E_FAIL},
      {"Name", Variant(int16_t{1}), QLX_E_WRONG_TYPE},
      {"PrimaryRetries", Variant("many"), QLX_E_WRONG_TYPE},
      {"PrimaryIpAddress", Variant(""), QLX_E_WRONG_TYPE},
      {"PrimaryIpAddress", Variant("   "), QLX_E_WRONG_TYPE},
      {"Name", Variant("Line1"), QLX_E_NAME_IN_USE},
      {"Name", Variant("Pump;1"), QLX_E_BAD_VALUE},
      {"TcpOrUdp", Variant(int16_t{1}), QLX_S_ITEM_OK},
      {"PrimaryTcpOrUdp", Variant("anything"), QLX_S_ITEM_OK},
      {"BackupTcpOrUdp", Variant(int16_t{1}), QLX_S_ITEM_OK},
      {"ConnectCount", Variant(int32_t{5}), QLX_S_ITEM_OK},
      {"SendEvents", Variant(int16_t{2}), QLX_S_ITEM_OK},
  };
  // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one bad row does not hide
  // the others.
  for (const Row& row : rows) EXPECT_EQ(set(*device_, row.name, row.value), row.code) << row.name;
  // The transport selectors keep their values.
  EXPECT_EQ(get(*device_, "TcpOrUdp").ref().boolVal, VARIANT_FALSE);
  // The text "anything" was written to this selector, yet it still reads as a Boolean, so the
  // write changed neither value nor type.
  EXPECT_EQ(get(*device_, "PrimaryTcpOrUdp").vt(), VT_BOOL);
  // Shows the contrast with the selectors: here the OK code does mean that the written 2 was
  // stored.
  EXPECT_EQ(get_i2(*device_, "SendEvents"), 2);
}

TEST_F(DeviceTest, DurationsRetriesStationsAndPorts) {
  struct Row {
    const char* name;
    Variant value;
    int32_t code;
    const char* read_back;  // text read afterwards, or null
  };
  // Row order matters, because a refused write must leave the value from before it. Durations are
  // read back with at least two digits in the leading field, so "1:30" gives "01:30" and "2.5"
  // gives "02.5". A reply timeout below 1 is refused, while an empty delay is accepted and becomes
  // "00". Stations accept 254 and refuse 255; an empty text leaves the primary station at 254 but
  // clears the backup station. The last address is cut to its first 20 characters.
  const Row rows[] = {
      {"PrimaryReplyTimeout", Variant("0.5"), QLX_E_BAD_VALUE, "01"},
      {"PrimaryReplyTimeout", Variant("0.9"), QLX_E_BAD_VALUE, "01"},
      {"PrimaryReplyTimeout", Variant("1"), QLX_S_ITEM_OK, "01"},
      {"BackupReplyTimeout", Variant("1:30"), QLX_S_ITEM_OK, "01:30"},
      {"BackupReplyTimeout", Variant("x"), QLX_E_BAD_VALUE, "01:30"},
      {"PrimaryDelay", Variant("2.5"), QLX_S_ITEM_OK, "02.5"},
      {"BackupDelay", Variant("7:00:00:00"), QLX_E_BAD_VALUE, "10"},
      {"BackupDelay", Variant(""), QLX_S_ITEM_OK, "00"},
      {"PrimaryStation", Variant("255"), QLX_E_BAD_VALUE, "0"},
      {"PrimaryStation", Variant("254"), QLX_S_ITEM_OK, "254"},
      {"PrimaryStation", Variant(""), QLX_S_ITEM_OK, "254"},
      {"PrimaryStation", Variant("-1"), QLX_E_BAD_VALUE, "254"},
      {"BackupStation", Variant("12"), QLX_S_ITEM_OK, "12"},
      {"BackupStation", Variant(""), QLX_S_ITEM_OK, ""},
      {"BackupStation", Variant("1x"), QLX_E_BAD_VALUE, ""},
      {"PrimaryIpPort", Variant("65535"), QLX_S_ITEM_OK, "65535"},
      {"PrimaryIpPort", Variant("65536"), QLX_E_BAD_VALUE, "65535"},
      {"PrimaryIpPort", Variant("12abc"), QLX_E_BAD_VALUE, "65535"},
      {"PrimaryIpPort", Variant(int32_t{502}), QLX_S_ITEM_OK, "502"},
      {"BackupIpPort", Variant(""), QLX_S_ITEM_OK, ""},
      {"BackupIpAddress", Variant("  10.0.0.2"), QLX_S_ITEM_OK, "10.0.0.2"},
      {"BackupIpAddress", Variant(""), QLX_S_ITEM_OK, ""},
      {"PrimaryIpAddress", Variant("controller-number-one.plant.local"), QLX_S_ITEM_OK,
       "controller-number-on"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(set(*device_, row.name, row.value), row.code) << row.name;
    if (row.read_back != nullptr) {
      // Read after refused writes too: "65536" is answered with an error and the port must still
      // be the "65535" of the row before.
      EXPECT_EQ(get_text(*device_, row.name), row.read_back) << row.name;
    }
  }
  // Retries are compared as numbers, so they have their own table. The accepted range ends at 0
  // and 9: 10 and -1 are refused and leave the default 3, and the text "0" is converted.
  const struct {
    const char* name;
    Variant value;
    int32_t code;
    int32_t read_back;
  } retries[] = {
      {"PrimaryRetries", Variant(int32_t{10}), QLX_E_BAD_VALUE, 3},
      {"PrimaryRetries", Variant(int32_t{-1}), QLX_E_BAD_VALUE, 3},
      {"PrimaryRetries", Variant(int32_t{9}), QLX_S_ITEM_OK, 9},
      {"BackupRetries", Variant("0"), QLX_S_ITEM_OK, 0},
  };
  for (const auto& row : retries) {
    EXPECT_EQ(set(*device_, row.name, row.value), row.code) << row.name;
    EXPECT_EQ(get_i4(*device_, row.name), row.read_back) << row.name;
  }
}

TEST_F(DeviceTest, ValuesInUseFollowTheSetInUse) {
  // The primary set gets its address before UsePrimarySet is called, so there is an address to put
  // in use.
  ASSERT_EQ(set_text("PrimaryIpAddress", "10.0.0.1"), QLX_S_ITEM_OK);
  device_->UsePrimarySet();
  ASSERT_EQ(set_text("BackupIpAddress", "10.0.0.2"), QLX_S_ITEM_OK);
  // The two sets get different retries and ports, so a value taken from the wrong set shows up at
  // once. The timeout is written only for the primary set and the delay only for the backup set;
  // the other side of each keeps its default.
  ASSERT_EQ(set(*device_, "PrimaryRetries", Variant(int32_t{5})), QLX_S_ITEM_OK);
  ASSERT_EQ(set(*device_, "BackupRetries", Variant(int32_t{1})), QLX_S_ITEM_OK);
  ASSERT_EQ(set_text("PrimaryReplyTimeout", "2"), QLX_S_ITEM_OK);
  ASSERT_EQ(set_text("BackupDelay", "30"), QLX_S_ITEM_OK);
  ASSERT_EQ(set_text("PrimaryIpPort", "600"), QLX_S_ITEM_OK);
  ASSERT_EQ(set_text("BackupIpPort", "700"), QLX_S_ITEM_OK);

  // This is a local copy taken at this moment. Later writes do not show in it, which is why
  // InUse() is called again further down.
  DeviceAddressSet in_use = device_->InUse();
  EXPECT_EQ(get_text(*device_, "IpAddressInUse"), "10.0.0.1");
  EXPECT_EQ(in_use.retries, 5u);
  EXPECT_EQ(in_use.reply_timeout_ms, 2000u);
  // PrimaryDelay was not written, so the default of 10 seconds appears as 10000 ms. The 30 written
  // to BackupDelay must not appear while the primary set is in use.
  EXPECT_EQ(in_use.delay_ms, 10000u);
  EXPECT_EQ(in_use.port, 600u);

  // The primary address changes while in use: the address in use changes with it.
  ASSERT_EQ(set_text("PrimaryIpAddress", "10.0.0.9"), QLX_S_ITEM_OK);
  EXPECT_EQ(get_text(*device_, "IpAddressInUse"), "10.0.0.9");
  // The backup address is not in use: nothing in use changes.
  ASSERT_EQ(set_text("BackupIpAddress", "10.0.0.3"), QLX_S_ITEM_OK);
  EXPECT_EQ(get_text(*device_, "IpAddressInUse"), "10.0.0.9");

  // Writing the address in use as backup address changes nothing in use.
  ASSERT_EQ(set_text("BackupIpAddress", "10.0.0.9"), QLX_S_ITEM_OK);
  ASSERT_EQ(set_text("BackupIpAddress", "10.0.0.4"), QLX_S_ITEM_OK);
  EXPECT_EQ(get_text(*device_, "IpAddressInUse"), "10.0.0.9");
  EXPECT_EQ(device_->InUse().retries, 5u);
  // The station in use follows the primary station while the primary set is in use.
  ASSERT_EQ(set_text("PrimaryStation", "3"), QLX_S_ITEM_OK);
  ASSERT_EQ(set_text("BackupStation", "3"), QLX_S_ITEM_OK);
  // The same trap for stations: both are 3 until this write moves only the backup one to 4, and
  // the station in use must stay 3.
  ASSERT_EQ(set_text("BackupStation", "4"), QLX_S_ITEM_OK);
  EXPECT_EQ(get_text(*device_, "StationInUse"), "3");
  EXPECT_EQ(device_->InUse().port, 600u);

  // With the backup set in use, its values are in use and its writes are followed.
  device_->Switch();
  // A new copy is needed after the switch. The address is the last one written to the backup set,
  // 10.0.0.4.
  in_use = device_->InUse();
  EXPECT_EQ(in_use.address, "10.0.0.4");
  EXPECT_EQ(in_use.retries, 1u);
  // BackupReplyTimeout was not written, so its default of 1 second is expected and not the 2000 ms
  // of the primary set.
  EXPECT_EQ(in_use.reply_timeout_ms, 1000u);
  EXPECT_EQ(in_use.delay_ms, 30000u);
  EXPECT_EQ(in_use.port, 700u);
  EXPECT_EQ(get_text(*device_, "StationInUse"), "4");
  ASSERT_EQ(set_text("BackupIpAddress", "10.0.0.5"), QLX_S_ITEM_OK);
  ASSERT_EQ(set_text("BackupStation", "5"), QLX_S_ITEM_OK);
  // From here the primary set is the idle one, so its new address, station and port must leave the
  // values in use alone.
  ASSERT_EQ(set_text("PrimaryIpAddress", "10.0.0.1"), QLX_S_ITEM_OK);
  ASSERT_EQ(set_text("PrimaryStation", "1"), QLX_S_ITEM_OK);
  ASSERT_EQ(set_text("PrimaryIpPort", "601"), QLX_S_ITEM_OK);
  EXPECT_EQ(get_text(*device_, "IpAddressInUse"), "10.0.0.5");
  EXPECT_EQ(get_text(*device_, "StationInUse"), "5");
  EXPECT_EQ(device_->InUse().port, 700u);
}

// The set in use must not depend on which address was written first.
TEST_F(DeviceTest, ABackupWrittenBeforeThePrimaryLeavesThePrimarySetInUse) {
  // Neither set has an address yet, so the backup write that follows is the first address this
  // device gets.
  ASSERT_EQ(device_->InUse().address, "");
  ASSERT_EQ(set_text("BackupIpAddress", "10.0.0.2"), QLX_S_ITEM_OK);
  ASSERT_EQ(set_text("BackupIpPort", "6000"), QLX_S_ITEM_OK);
  ASSERT_EQ(set_text("BackupStation", "9"), QLX_S_ITEM_OK);
  ASSERT_EQ(set_text("PrimaryIpAddress", "10.0.0.1"), QLX_S_ITEM_OK);
  const DeviceAddressSet in_use = device_->InUse();
  EXPECT_EQ(in_use.address, "10.0.0.1");
  // The default primary port, not the 6000 written to the backup set. Together with station 0
  // instead of 9 it shows that the whole primary set is in use, not just its address.
  EXPECT_EQ(in_use.port, 5050u);
  EXPECT_EQ(in_use.station, 0u);
}

TEST_F(DeviceTest, CountersResetOnEveryBlockAndSumOverThem) {
  CDataBlock* a = add_block(*device_, 4, 0, 1);
  CDataBlock* b = add_block(*device_, 4, 5, 1);
  a->Counters().Increment(MessageCounter::kRetry);
  b->Counters().Increment(MessageCounter::kRetry);
  a->Counters().Increment(MessageCounter::kTimeout);
  b->Counters().Increment(MessageCounter::kTimeout);
  b->Counters().Increment(MessageCounter::kTimeout);
  // The device total is the sum over its blocks: 1 from the first and 2 from the second.
  EXPECT_EQ(get_i4(*device_, "MsgTimeoutCount"), 3);
  EXPECT_EQ(get_i4(*device_, "DataBlockCount"), 2);
  // Writing a counter resets it, whatever value is given: the 1 written here is not stored, and
  // the count reads 0 afterwards.
  EXPECT_EQ(set(*device_, "MsgRetryCount", Variant(int32_t{1})), QLX_S_ITEM_OK);
  EXPECT_EQ(a->Counters().Get(MessageCounter::kRetry), 0u);
  EXPECT_EQ(b->Counters().Get(MessageCounter::kRetry), 0u);
  EXPECT_EQ(get_i4(*device_, "MsgRetryCount"), 0);
  // The reset touches one counter only, so the three timeouts are still there.
  EXPECT_EQ(get_i4(*device_, "MsgTimeoutCount"), 3);
}

TEST_F(DeviceTest, EnabledStartsAndStops) {
  EXPECT_EQ(get_i2(*device_, "Enabled"), 0);
  EXPECT_EQ(set(*device_, "Enabled", Variant(int16_t{1})), QLX_S_ITEM_OK);
  EXPECT_TRUE(device_->Enabled());
  EXPECT_FALSE(device_->Stopping());
  EXPECT_EQ(set(*device_, "Enabled", Variant("0")), QLX_S_ITEM_OK);
  EXPECT_FALSE(device_->Enabled());
  // Clearing Enabled leaves the device in the stopping state when the write returns, so "not
  // enabled" must not be read as "stop finished".
  EXPECT_TRUE(device_->Stopping());
}

TEST_F(DeviceTest, FreshDeviceDefaults) {
  // Built on the driver but not added to a channel. It still takes the next default name, because
  // the number is given on construction.
  CDevice fresh(*driver_);
  EXPECT_EQ(fresh.Name(), "Device1");
  const DeviceAddressSet primary = fresh.PrimarySet();
  EXPECT_EQ(primary.address, "");
  EXPECT_EQ(primary.station, 0u);
  EXPECT_EQ(primary.port, 5050u);
  EXPECT_EQ(primary.retries, 3u);
  EXPECT_EQ(primary.reply_timeout_ms, 1000u);
  EXPECT_EQ(primary.delay_ms, 10000u);
  // The two stations start differently: the primary one is 0, a real station, while the backup one
  // has no value and reads as empty text.
  EXPECT_EQ(fresh.BackupSet().station, kNoneValue);
  EXPECT_EQ(get_text(fresh, "BackupStation"), "");
  EXPECT_EQ(get_text(fresh, "PrimaryDelay"), "10");
}

TEST_F(DeviceTest, DefaultsComeFromTheTemplateAndTheServerSetting) {
  // The templates must be in place before the device below is constructed; a later write reaches
  // only devices built after it.
  write_template("DeviceDefaults", "DeviceName", "Plc");
  write_template("DeviceDefaults", "DeviceDescription", "Press line");
  write_template("DeviceDefaults", "DevicePrimRetries", "5");
  write_template("DeviceDefaults", "DevicePrimStation", "7");
  write_template("DeviceDefaults", "DevicePrimTimeout", "0.5");  // refused, default stays
  write_template("DeviceDefaults", "DeviceBackupIpAddress", "10.1.1.2");
  // An empty backup station in the template means no station, the same as an empty property write.
  write_template("DeviceDefaults", "DeviceBackStation", "");
  write_template("DeviceDefaults", "DevicePrimaryIpPort", "6000");
  driver_->SetDefaultDeviceAddress("192.168.0.10");
  CDevice device(*driver_);
  EXPECT_EQ(device.Name(), "Plc1");  // the fixture's device took number 0
  EXPECT_EQ(device.Description(), "Press line");
  // The primary set is in use straight after construction, without a call to UsePrimarySet. Its
  // address comes from the driver's setting, as the template has given none so far.
  const DeviceAddressSet in_use = device.InUse();
  EXPECT_EQ(in_use.address, "192.168.0.10");
  EXPECT_EQ(in_use.retries, 5u);
  EXPECT_EQ(in_use.station, 7u);
  EXPECT_EQ(in_use.reply_timeout_ms, 1000u);
  EXPECT_EQ(in_use.port, 6000u);
  EXPECT_EQ(device.BackupSet().address, "10.1.1.2");
  EXPECT_EQ(device.BackupSet().station, kNoneValue);

  // A template address is taken before the server setting.
  write_template("DeviceDefaults", "DevicePrimaryIpAddress", "10.1.1.1");
  CDevice second(*driver_);
  EXPECT_EQ(second.InUse().address, "10.1.1.1");
}

TEST_F(DeviceTest, TheDefaultAddressSettingIsReadFromTheRegistry) {
  EXPECT_EQ(driver_->DefaultDeviceAddress(), "");
  write_template("DriverDefaults", "DefaultDeviceAddress", "172.16.0.5");
  // The driver reads this setting when it is made, so it has to be made anew after the registry
  // write. channel_ and device_ came from the earlier driver and are not used after this.
  make_driver();
  EXPECT_EQ(driver_->DefaultDeviceAddress(), "172.16.0.5");
  CDevice device(*driver_);
  EXPECT_EQ(device.PrimarySet().address, "172.16.0.5");
}

TEST_F(DeviceTest, RemovingBlocks) {
  EXPECT_EQ(device_->RemoveDataBlock(nullptr), QLX_E_NO_DATA_BLOCKS);
  CDataBlock* block = add_block(*device_, 4, 0, 1);
  // Shares the driver with the block above but was not added to the device, so it is refused as a
  // stranger even though the device has a block to remove.
  CDataBlock loose(*driver_);
  EXPECT_EQ(device_->RemoveDataBlock(&loose), QLX_E_NOT_A_CHILD);
  EXPECT_EQ(device_->RemoveDataBlock(block), S_OK);
  EXPECT_EQ(device_->DataBlockCount(), 0u);
}

}  // namespace
}  // namespace qlx::server::testing
