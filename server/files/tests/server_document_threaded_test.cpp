// The document on the real server object: files saved and opened through the automation
// methods while the channels' threads run, the stored properties of every kind coming back as
// they were set, and the modified flag following changes.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/variant.h"
#include "platform/os/tests/named_object_env.h"
#include "server/automation/tests/driver_app_fixture.h"
#include "server/automation/tests/property_list_arrays.h"
#include "server/engine/driver.h"
#include "server/files/driver_app_holder.h"
#include "server/files/server_doc.h"

namespace qlx::server::testing {
namespace {

using Properties = std::vector<std::pair<const char*, Variant>>;

// The stored properties of each kind, set to values that are not the defaults.
Properties channel_properties() {
  return {{"Description", Variant("Presses")}, {"Enabled", Variant(true)}};
}
Properties device_properties() {
  // Each primary value differs from its backup counterpart, so fields swapped on the way through
  // the file would show. The addresses are loopback ones because the channel's threads really run
  // and may try to connect.
  return {{"Description", Variant("Press 1")},        {"Enabled", Variant(true)},
          {"PrimaryIpAddress", Variant("127.0.0.1")}, {"PrimaryIpPort", Variant("5051")},
          {"PrimaryStation", Variant(int32_t{7})},    {"PrimaryReplyTimeout", Variant("2.5")},
          {"PrimaryRetries", Variant(int32_t{4})},    {"PrimaryDelay", Variant("12")},
          {"BackupIpAddress", Variant("127.0.0.2")},  {"BackupIpPort", Variant("5052")},
          {"BackupStation", Variant(int32_t{9})},     {"BackupReplyTimeout", Variant("1.5")},
          {"BackupRetries", Variant(int32_t{2})},     {"BackupDelay", Variant("20")}};
}
Properties block_properties() {
  // The helper set applies these one call at a time, in the order listed.
  return {{"Description", Variant("Counts")},
          {"IOType", Variant(int16_t{4})},
          {"StartAddress", Variant("100")},
          {"Length", Variant(int32_t{20})},
          {"PrimaryPollTime", Variant("2")},
          {"SecondaryPollTime", Variant("30")},
          {"Phase", Variant("1")},
          {"AccessTime", Variant("05:00")},
          {"DeadBand", Variant("0.5")},
          {"Enabled", Variant(true)},
          {"LatchData", Variant(true)},
          {"OutputDisabled", Variant(true)},
          {"BlockWritesEnabled", Variant(true)},
          {"DataType", Variant(int16_t{3})}};
}

std::string text_of(const Variant& value) {
  VARIANT text{};
  // The variant type becomes part of the text, so a value that returns as another type fails the
  // comparison: the integer 7 reads as 3:7, the string 7 as 8:7. A value that cannot be turned
  // into a string gives its type alone, in angle brackets.
  if (FAILED(VariantChangeType(&text, &value.ref(), 0, VT_BSTR)))
    return "<" + std::to_string(value.vt()) + ">";
  const std::string out = qlx::com::to_utf8(text.bstrVal);
  // Frees the converted string, which has been copied into out by now.
  VariantClear(&text);
  return std::to_string(value.vt()) + ":" + out;
}

class ServerDocumentTest : public DriverAppTest {
 protected:
  // The steps depend on each other: the document exists before make_server, the holder needs the
  // server object which that call creates, and New needs the holder to put its driver into.
  void SetUp() override {
    DriverAppTest::SetUp();
    DocumentServices services;
    services.log = log_.get();
    doc_ = std::make_unique<CServerDoc>(services);
    document_ = doc_.get();
    make_server(false);
    holder_ = std::make_unique<DriverAppHolder>(*interfaces_->ServerObject());
    doc_->SetHolder(holder_.get());
    // Start-up's new configuration: a driver whose channels run their threads.
    ASSERT_TRUE(doc_->New());
    driver_ = create<IQLXDriver>(IID_IQLXDriver);
    ASSERT_TRUE(driver_);
  }
  void TearDown() override {
    // The automation object is let go before the base takes the server down; doc_ and holder_ live
    // on until the fixture itself is destroyed.
    driver_.reset();
    DriverAppTest::TearDown();
  }

  CDriverApp* server() const { return interfaces_->ServerObject(); }

  // Kind 0 adds a channel and ignores the parent, kind 1 adds a device to a channel, and kind 2
  // adds a block to a device.
  int32_t add(int32_t parent, int kind, const char* name) {
    const Variant names = variant_array(texts({"Name"}));
    const Variant values = variant_array(texts({name}));
    Variant errors;
    int32_t handle = 0;
    // Stays in place for a kind other than 0, 1 or 2, so a wrong argument fails the expectation
    // below.
    HRESULT hr = E_FAIL;
    if (kind == 0) hr = driver_->AddChannel(names.ref(), values.ref(), errors.get(), &handle);
    if (kind == 1)
      hr = driver_->AddDevice(parent, names.ref(), values.ref(), errors.get(), &handle);
    if (kind == 2) {
      hr = driver_->AddDataBlock(parent, names.ref(), values.ref(), errors.get(), &handle);
    }
    EXPECT_EQ(hr, S_OK) << name;
    return handle;
  }
  void set(int32_t handle, const Properties& properties) {
    for (const auto& [name, value] : properties) {
      Variant errors;
      // A refused property is recorded as a failure with its name, and the remaining ones are
      // still tried.
      EXPECT_EQ(driver_->SetPropertyData(handle, Variant(name).ref(), value.ref(), errors.get()),
                S_OK)
          << name;
    }
  }
  // The properties' values as "type:text", read through the automation object.
  std::map<std::string, std::string> read(int32_t handle, const Properties& properties) {
    std::map<std::string, std::string> values;
    // Only the names are used; the values in the list are what was set, not what is expected back.
    for (const auto& [name, unused] : properties) {
      Variant value;
      Variant errors;
      EXPECT_EQ(driver_->GetPropertyData(handle, Variant(name).ref(), value.get(), errors.get()),
                S_OK)
          << name;
      values[name] = text_of(value);
    }
    return values;
  }
  int32_t handle_of(const char* name) const {
    // Stays -1 if the name is not found, so later calls do not go to some other object by
    // accident.
    int32_t handle = -1;
    EXPECT_TRUE(server()->FindObjectByName(name, &handle)) << name;
    return handle;
  }

  qlx::os::testing::NamedObjectEnv names_;
  std::unique_ptr<CServerDoc> doc_;
  std::unique_ptr<DriverAppHolder> holder_;
  qlx::com::ComPtr<IQLXDriver> driver_;
};

TEST_F(ServerDocumentTest, StoredPropertiesComeBackAfterSaveAndOpenWhileChannelsRun) {
  const int32_t channel = add(0, 0, "Presses");
  const int32_t device = add(channel, 1, "Press1");
  const int32_t block = add(device, 2, "Counts");
  set(channel, channel_properties());
  set(device, device_properties());
  set(block, block_properties());
  ASSERT_TRUE(doc_->IsModified());
  // Taken from the server rather than from the lists above, because a property may come back in
  // another type or spelling than it was set in; what counts is that it reads the same before and
  // after.
  const auto channel_values = read(channel, channel_properties());
  const auto device_values = read(device, device_properties());
  const auto block_values = read(block, block_properties());

  const std::string path = config_root_ + "/plant.qlx";
  ASSERT_EQ(driver_->FileSaveAs(bstr(path).get()), S_OK);
  EXPECT_FALSE(doc_->IsModified());
  ASSERT_EQ(driver_->FileNew(), S_OK);
  // With the tree emptied, the objects found by name later must come from the file.
  EXPECT_EQ(server()->Driver()->ChannelCount(), 0u);

  // The tree that the file replaces runs its channel's threads.
  add(0, 0, "Running");
  ASSERT_EQ(driver_->FileOpen(bstr(path).get()), S_OK);
  EXPECT_FALSE(doc_->IsModified());
  EXPECT_EQ(server()->FullConfigFileName(), path);
  // The file replaces the tree instead of adding to it: Running is gone and Presses is the one
  // channel left.
  EXPECT_EQ(server()->Driver()->ChannelCount(), 1u);
  // Handles are looked up anew by name, since those returned by add belong to the tree that was
  // replaced.
  EXPECT_EQ(read(handle_of("Presses"), channel_properties()), channel_values);
  EXPECT_EQ(read(handle_of("Press1"), device_properties()), device_values);
  EXPECT_EQ(read(handle_of("Counts"), block_properties()), block_values);

  // A change after the load marks the document, as does the driver's own call.
  set(handle_of("Counts"), {{"Description", Variant("Changed")}});
  EXPECT_TRUE(doc_->IsModified());
  // Cleared again, so that the last expectation depends on the driver's call and not on the
  // property change before it.
  doc_->SetModified(false);
  server()->Driver()->SetConfigurationModified();
  EXPECT_TRUE(doc_->IsModified());
}

}  // namespace
}  // namespace qlx::server::testing
