/*
 * Checks how the message log reads its seven settings from the registry when it is built and
 * writes them back when it is destroyed or told to save. Both directions go value by value in one
 * fixed order and stop at the first failure. The tests either fill the fixture's store and compare
 * the settings of a new log, or change a log and list what reached the store. Since a log writes
 * as it dies, the registry installed at that moment decides what is stored.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/registry_keys.h"
#include "server/log/server_msg.h"
#include "server/log/tests/server_msg_fixture.h"

namespace {

using qlx::os::Hive;
using qlx::os::RegistryStore;
using qlx::os::RegistryValue;
using qlx::server::testing::ServerMsgFixture;
using Setting = CServerMsg::Setting;

// Indexed by Setting: errors and warnings on, information and the three debug levels off, 200
// rows.
constexpr uint32_t kDefaults[] = {1, 1, 0, 0, 0, 0, 200};

// Reads by casting the index, so it relies on the Setting values running from 0 to kSettingCount -
// 1 without gaps.
std::vector<uint32_t> settings_of(const CServerMsg& log) {
  std::vector<uint32_t> values;
  values.reserve(CServerMsg::kSettingCount);
  for (int i = 0; i < CServerMsg::kSettingCount; ++i) {
    values.push_back(log.setting(static_cast<Setting>(i)));
  }
  return values;
}

// A store that refuses to write one value name.
class RefusingStore : public RegistryStore {
 public:
  RefusingStore(std::shared_ptr<RegistryStore> inner, std::string refused)
      : inner_(std::move(inner)), refused_(std::move(refused)) {}
  uint32_t create_key(Hive hive, std::string_view path, bool* created) override {
    return inner_->create_key(hive, path, created);
  }
  uint32_t key_exists(Hive hive, std::string_view path) override {
    return inner_->key_exists(hive, path);
  }
  uint32_t delete_key(Hive hive, std::string_view path) override {
    return inner_->delete_key(hive, path);
  }
  uint32_t enum_subkey(Hive hive, std::string_view path, uint32_t index,
                       std::string* name) override {
    return inner_->enum_subkey(hive, path, index, name);
  }
  uint32_t query_value(Hive hive, std::string_view path, std::string_view name,
                       RegistryValue* value) override {
    return inner_->query_value(hive, path, name, value);
  }
  uint32_t set_value(Hive hive, std::string_view path, std::string_view name, uint32_t type,
                     std::span<const uint8_t> data) override {
    // The refusal comes before the inner store is reached, so nothing of the refused value is
    // stored; other names pass through and land in the fixture's own store, where stored_values()
    // finds them.
    if (name == refused_) return ERROR_CANTWRITE;
    return inner_->set_value(hive, path, name, type, data);
  }
  uint32_t delete_value(Hive hive, std::string_view path, std::string_view name) override {
    return inner_->delete_value(hive, path, name);
  }
  uint32_t enum_value(Hive hive, std::string_view path, uint32_t index, std::string* name,
                      RegistryValue* value) override {
    return inner_->enum_value(hive, path, index, name, value);
  }

 private:
  std::shared_ptr<RegistryStore> inner_;
  std::string refused_;
};

class ServerMsgSettings : public ServerMsgFixture {
 protected:
  // The values under DriverDefaults in the order they were first written.
  std::vector<std::pair<std::string, uint32_t>> stored_values() {
    std::vector<std::pair<std::string, uint32_t>> values;
    for (uint32_t i = 0;; ++i) {
      std::string name;
      RegistryValue value;
      // Any error ends the list, the end of the values as well as a missing key, which therefore
      // gives an empty list.
      if (store_->enum_value(Hive::LocalMachine, kDriverDefaultsKey, i, &name, &value) != 0) break;
      uint32_t number = 0;
      // A value of another type or size is still listed, with the number 0.
      if (value.type == REG_DWORD && value.data.size() == 4) {
        std::memcpy(&number, value.data.data(), 4);
      }
      values.emplace_back(name, number);
    }
    return values;
  }
};

struct ReadCase {
  const char* what;
  std::vector<std::pair<const char*, uint32_t>> numbers;  // written as REG_DWORD
  const char* text_value;                                 // written as REG_SZ, or null
  std::vector<uint32_t> expected;
};

// Once a value can't be read, it and those after it keep their defaults even when they are stored.
// With warnings missing, LogErrors is already read as 0, but the stored LogInfo 1 and row limit 10
// are passed over for 0 and 200.
TEST_F(ServerMsgSettings, ReadingStopsAtTheFirstUnreadableValue) {
  const ReadCase cases[] = {
      {"no key", {}, nullptr, {1, 1, 0, 0, 0, 0, 200}},
      {"all present",
       {{"LogErrors", 0},
        {"LogWarnings", 0},
        {"LogInfo", 1},
        {"LogDebug1", 1},
        {"LogDebug2", 2},
        {"LogDebug3", 3},
        {"DriverMaximumMessages", 50}},
       nullptr,
       {0, 0, 1, 1, 2, 3, 50}},
      {"row limit missing",
       {{"LogErrors", 0},
        {"LogWarnings", 1},
        {"LogInfo", 1},
        {"LogDebug1", 1},
        {"LogDebug2", 1},
        {"LogDebug3", 1}},
       nullptr,
       {0, 1, 1, 1, 1, 1, 200}},
      {"warnings missing",
       {{"LogErrors", 0},
        {"LogInfo", 1},
        {"LogDebug1", 1},
        {"LogDebug2", 1},
        {"LogDebug3", 1},
        {"DriverMaximumMessages", 10}},
       nullptr,
       {0, 1, 0, 0, 0, 0, 200}},
      {"information of the wrong type",
       {{"LogErrors", 0}, {"LogWarnings", 0}, {"LogDebug1", 1}, {"DriverMaximumMessages", 10}},
       "LogInfo",
       {0, 0, 0, 0, 0, 0, 200}},
      {"names in other letter case",
       {{"logerrors", 0}, {"LOGWARNINGS", 0}},
       nullptr,
       {0, 0, 0, 0, 0, 0, 200}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case's log wrote all its settings back when it was destroyed, so the key must
    // go or this case would read them. The first pass may find no key, hence no check of the
    // result.
    store_->delete_key(Hive::LocalMachine, kDriverDefaultsKey);
    for (const auto& [name, value] : c.numbers) set_number(name, value);
    if (c.text_value != nullptr) {
      // The digit 1 with its terminating zero: text that could be parsed as a number, yet has to
      // be refused for its type.
      const uint8_t text[] = {'1', 0};
      ASSERT_EQ(
          store_->set_value(Hive::LocalMachine, kDriverDefaultsKey, c.text_value, REG_SZ, text),
          0u);
    }
    auto log = make_log();
    EXPECT_EQ(settings_of(*log), c.expected);
  }
}

TEST_F(ServerMsgSettings, DestructionWritesTheSettingsInOrder) {
  {
    auto log = make_log();
    EXPECT_EQ(settings_of(*log), std::vector<uint32_t>(std::begin(kDefaults), std::end(kDefaults)));
    // LogWarnings, LogDebug1 and LogDebug3 are given their default values, and the expected list
    // shows that they are stored all the same.
    const uint32_t values[] = {0, 1, 1, 0, 1, 0, 77};
    for (int i = 0; i < CServerMsg::kSettingCount; ++i) {
      log->set_setting(static_cast<Setting>(i), values[i]);
    }
  }
  const std::vector<std::pair<std::string, uint32_t>> expected = {{"LogErrors", 0},
                                                                  {"LogWarnings", 1},
                                                                  {"LogInfo", 1},
                                                                  {"LogDebug1", 0},
                                                                  {"LogDebug2", 1},
                                                                  {"LogDebug3", 0},
                                                                  {"DriverMaximumMessages", 77}};
  EXPECT_EQ(stored_values(), expected);

  auto again = make_log();
  EXPECT_EQ(settings_of(*again), (std::vector<uint32_t>{0, 1, 1, 0, 1, 0, 77}));
}

TEST_F(ServerMsgSettings, FirstWriteFailureStopsAndIsLoggedAndReported) {
  auto log = make_viewed_log();
  // Installed after the log has read its defaults, so only the writing meets the refusal. The save
  // uses the registry in place when it runs, stores LogErrors and LogWarnings, fails on LogInfo
  // and doesn't try the other four.
  qlx::os::set_local_registry(std::make_shared<RefusingStore>(store_, "LogInfo"));

  EXPECT_FALSE(log->save_settings());

  const std::vector<std::pair<std::string, uint32_t>> written = {{"LogErrors", 1},
                                                                 {"LogWarnings", 1}};
  EXPECT_EQ(stored_values(), written);
  const auto rows = log->rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text, "Error writing to system registry:  ServerMsg");
  EXPECT_EQ(rows[0].image, CServerMsg::kError);
  // Read before the log is reset, because the log's writer owns the sink that sink_ points to.
  const auto reports = sink_->reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].type, EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(reports[0].event_id, 0xC1040002u);
  EXPECT_EQ(reports[0].strings,
            std::vector<std::string>{"Error writing to system registry:  ServerMsg"});
  log->detach_view();
  log.reset();  // the destructor's write fails the same way
  // Put back only after the log is gone; with the plain store in place earlier, the destructor
  // would have written all seven values.
  qlx::os::set_local_registry(store_);
  EXPECT_EQ(stored_values(), written);
}

}  // namespace
