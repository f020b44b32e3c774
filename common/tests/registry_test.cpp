/*
 * Exercises CRegistry against a temporary registry store that takes the place of the computer's
 * registry. Most tests prepare or inspect the store directly and go through CRegistry for the step
 * under test, so a fault in one of its calls can't hide behind another. An object has to open a
 * key before it can read, write or list, while deleting takes a path from the root. The remote
 * tests add a second store behind a connector and count the references to it, which shows which
 * connections are still open.
 */
#include "common/registry.h"

#include "common/registry_keys.h"
#include "platform/os/registry_store.h"
#include "platform/os/tests/temp_registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using qlx::os::Hive;
using qlx::os::RegistryStore;
using qlx::os::RegistryValue;

// Gives the characters without a terminator, which is how text lies in the store.
std::vector<uint8_t> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}
// Lowest byte first, the order in which a REG_DWORD is stored: 0x1234 becomes 34 12 00 00.
std::vector<uint8_t> dword_bytes(uint32_t n) {
  return {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
          static_cast<uint8_t>(n >> 24)};
}

class CRegistryTest : public ::testing::Test {
 protected:
  RegistryStore& store() { return qlx::os::local_registry(); }

  // Stores a value directly, bypassing CRegistry, under the driver key.
  void store_value(const char* name, uint32_t type, const std::vector<uint8_t>& data) {
    // The tables call this once per row, so creating a key that is already there has to succeed,
    // and set_value replaces both the type and the data of the row before.
    ASSERT_EQ(store().create_key(Hive::LocalMachine, kDriverRegistryKey), ERROR_SUCCESS);
    ASSERT_EQ(store().set_value(Hive::LocalMachine, kDriverRegistryKey, name, type, data),
              ERROR_SUCCESS);
  }

  qlx::os::testing::TempLocalRegistry local_;
};

TEST_F(CRegistryTest, StartsOnTheLocalMachineWithReadAccessAndNoKey) {
  CRegistry registry;
  EXPECT_EQ(registry.GetRootKey(), HKEY_LOCAL_MACHINE);
  EXPECT_EQ(registry.GetAccessLevel(), KEY_READ);
  EXPECT_EQ(registry.GetKeyValue(), nullptr);
}

TEST_F(CRegistryTest, OpeningAMissingKeyCreatesItAlsoWhenOnlyReading) {
  CRegistry registry;
  // Reading access is enough to create the key. Code that only looks for a setting therefore
  // leaves an empty key behind.
  EXPECT_EQ(registry.OpenKey(kDriverDefaultsKey, "", KEY_READ), ERROR_SUCCESS);
  EXPECT_NE(registry.GetKeyValue(), nullptr);
  EXPECT_EQ(store().key_exists(Hive::LocalMachine, kDriverDefaultsKey), ERROR_SUCCESS);
}

TEST_F(CRegistryTest, AccessLevelIsStickyAcrossReadOpens) {
  struct Step {
    const char* what;
    bool set_all_access_first;
    uint32_t open_access;
    uint32_t level_after;
    uint32_t write_result;
    uint32_t read_result;
  };
  // KEY_READ is the one level that doesn't replace what the object already has. In the second row
  // SetAccessLevel gives KEY_ALL_ACCESS, the open asks for KEY_READ, and the write still succeeds.
  // KEY_WRITE does replace the level, and reading is then denied.
  const Step steps[] = {
      {"plain read", false, KEY_READ, KEY_READ, ERROR_ACCESS_DENIED, ERROR_SUCCESS},
      {"all access set, then read", true, KEY_READ, KEY_ALL_ACCESS, ERROR_SUCCESS, ERROR_SUCCESS},
      {"write access", false, KEY_WRITE, KEY_WRITE, ERROR_SUCCESS, ERROR_ACCESS_DENIED},
      {"all access", false, KEY_ALL_ACCESS, KEY_ALL_ACCESS, ERROR_SUCCESS, ERROR_SUCCESS},
  };
  // The value has to exist before the loop, so that a refused read answers ERROR_ACCESS_DENIED and
  // not that the value isn't found.
  store_value("Probe", REG_DWORD, dword_bytes(1));
  for (const auto& step : steps) {
    CRegistry registry;
    if (step.set_all_access_first) registry.SetAccessLevel(KEY_ALL_ACCESS);
    ASSERT_EQ(registry.OpenKey(kDriverRegistryKey, "", step.open_access), ERROR_SUCCESS)
        << step.what;
    EXPECT_EQ(registry.GetAccessLevel(), step.level_after) << step.what;
    EXPECT_EQ(registry.WriteValue("Probe", 1u), step.write_result) << step.what;
    uint32_t value = 0;
    EXPECT_EQ(registry.ReadValue("Probe", &value), step.read_result) << step.what;
  }
  // A level given by an earlier OpenKey stays for later reading opens of the same object.
  CRegistry registry;
  ASSERT_EQ(registry.OpenKey(kDriverRegistryKey, "", KEY_ALL_ACCESS), ERROR_SUCCESS);
  // Asks for reading only, yet the write below works, because the level of the first open is kept.
  // Use a new object where writing must be impossible.
  ASSERT_EQ(registry.OpenKey(kDriverDefaultsKey, "", KEY_READ), ERROR_SUCCESS);
  EXPECT_EQ(registry.GetAccessLevel(), KEY_ALL_ACCESS);
  EXPECT_EQ(registry.WriteValue("LogInfo", 1u), ERROR_SUCCESS);
}

TEST_F(CRegistryTest, NextKeyNameListsSubkeysSortedThenEndsWith259AndStartsAgain) {
  // Created out of order and with one lower-case initial. The list below has channelDefaults
  // before DataBlockDefaults, so the sorting ignores case; by character codes it would come last.
  for (const char* name : {"OPC", "DataBlockDefaults", "channelDefaults", "DriverDefaults"}) {
    ASSERT_EQ(store().create_key(Hive::LocalMachine, std::string(kDriverRegistryKey) + "\\" + name),
              ERROR_SUCCESS);
  }
  CRegistry registry;
  ASSERT_EQ(registry.OpenKey(kDriverRegistryKey, "", KEY_READ), ERROR_SUCCESS);
  char name[CRegistry::kKeyNameBufferSize];
  std::vector<std::string> listed;
  while (registry.NextKeyName(name) == ERROR_SUCCESS) listed.emplace_back(name);
  EXPECT_EQ(listed, (std::vector<std::string>{"channelDefaults", "DataBlockDefaults",
                                              "DriverDefaults", "OPC"}));
  // The loop ended on the end code with an empty name; the next call starts again.
  std::strcpy(name, "stale");
  // Filled with a stale text first, so the name found afterwards must come from this call.
  // Reaching the end once doesn't need a new OpenKey to list again.
  EXPECT_EQ(registry.NextKeyName(name), ERROR_SUCCESS);
  EXPECT_STREQ(name, "channelDefaults");
  EXPECT_EQ(registry.NextKeyName(name), ERROR_SUCCESS);
  EXPECT_STREQ(name, "DataBlockDefaults");

  // Opening a key starts the enumeration from the first subkey.
  ASSERT_EQ(registry.OpenKey(kDriverRegistryKey, "", KEY_READ), ERROR_SUCCESS);
  // Two names were read before the key was opened again, so the third would have been
  // DriverDefaults; getting the first shows that the position was reset.
  EXPECT_EQ(registry.NextKeyName(name), ERROR_SUCCESS);
  EXPECT_STREQ(name, "channelDefaults");

  // This key has no subkeys, so the first call already ends the list, and it clears the name as it
  // does so.
  ASSERT_EQ(registry.OpenKey(kDriverDefaultsKey, "", KEY_READ), ERROR_SUCCESS);
  std::strcpy(name, "stale");
  EXPECT_EQ(registry.NextKeyName(name), ERROR_NO_MORE_ITEMS);
  EXPECT_STREQ(name, "");
}

TEST_F(CRegistryTest, NextKeyNameWithoutAnOpenKeyFailsWithAnEmptyName) {
  CRegistry registry;
  char name[CRegistry::kKeyNameBufferSize] = "stale";
  EXPECT_EQ(registry.NextKeyName(name), ERROR_INVALID_HANDLE);
  // The name is cleared on this error as well, so a caller that ignores the result sees an empty
  // text and not the last name.
  EXPECT_STREQ(name, "");
}

TEST_F(CRegistryTest, DeleteKeyWorksRelativeToTheRootAndOnlyOnLeaves) {
  const std::string parent = std::string(kDriverRegistryKey) + "\\ChannelDefaults";
  ASSERT_EQ(store().create_key(Hive::LocalMachine, parent + "\\Leaf"), ERROR_SUCCESS);
  CRegistry registry;
  ASSERT_EQ(registry.OpenKey(kDriverRegistryKey, "", KEY_ALL_ACCESS), ERROR_SUCCESS);
  // Relative to the open key this would name an existing key; relative to the root it does not.
  EXPECT_EQ(registry.DeleteKey("ChannelDefaults\\Leaf"), ERROR_FILE_NOT_FOUND);
  // A key with subkeys is refused and not deleted along with them. To remove a tree, delete from
  // the leaves upwards.
  EXPECT_EQ(registry.DeleteKey(parent.c_str()), ERROR_ACCESS_DENIED);
  // The key was created as Leaf and is deleted as leaf: key names are matched without regard to
  // case.
  EXPECT_EQ(registry.DeleteKey((parent + "\\leaf").c_str()), ERROR_SUCCESS);
  EXPECT_EQ(store().key_exists(Hive::LocalMachine, parent + "\\Leaf"), ERROR_FILE_NOT_FOUND);
  // With its last subkey gone, the parent is now a leaf itself and can be deleted.
  EXPECT_EQ(registry.DeleteKey(parent.c_str()), ERROR_SUCCESS);
  EXPECT_EQ(registry.DeleteKey(parent.c_str()), ERROR_FILE_NOT_FOUND);
}

TEST_F(CRegistryTest, TextReadFollowsTheTable) {
  struct Row {
    const char* what;
    uint32_t type;
    std::vector<uint8_t> data;
    uint32_t length;
    uint32_t result;
    std::string text;
    uint32_t length_after;
  };
  const std::string long_text(2000, 'a');
  const std::string largest(1024, 'b');
  // Going in, length is the size of the buffer; after success it is the size of the stored data,
  // and after an error it is unchanged. Text needs one byte more than its characters, so "hello"
  // needs 6. A number is given as lower-case hex without leading zeros, and its length is 4
  // whatever the text: 255 gives "ff" and 4. Its 4 data bytes plus a terminator must fit too, so a
  // buffer of 4 is refused even for the number 1.
  const Row rows[] = {
      {"text", REG_SZ, bytes("VevErr.dll"), 64, ERROR_SUCCESS, "VevErr.dll", 10},
      {"text that just fits", REG_SZ, bytes("hello"), 6, ERROR_SUCCESS, "hello", 5},
      {"text one byte too long", REG_SZ, bytes("hello"), 5, ERROR_MORE_DATA, "", 5},
      {"no type", REG_NONE, bytes("abc"), 64, ERROR_SUCCESS, "abc", 3},
      {"number 255", REG_DWORD, dword_bytes(255), 64, ERROR_SUCCESS, "ff", 4},
      {"number 26", REG_DWORD, dword_bytes(26), 64, ERROR_SUCCESS, "1a", 4},
      {"largest number", REG_DWORD, dword_bytes(0xFFFFFFFFu), 9, ERROR_SUCCESS, "ffffffff", 4},
      {"hex text does not fit", REG_DWORD, dword_bytes(0xFFFFFFFFu), 8, ERROR_MORE_DATA, "", 8},
      {"number data does not fit", REG_DWORD, dword_bytes(1), 4, ERROR_MORE_DATA, "", 4},
      {"number text fits exactly", REG_DWORD, dword_bytes(0x1234), 5, ERROR_SUCCESS, "1234", 4},
      {"binary", REG_BINARY, {1, 2}, 64, ERROR_INVALID_PARAMETER, "", 64},
      {"multi text", REG_MULTI_SZ, {'a', 0, 0}, 64, ERROR_INVALID_PARAMETER, "", 64},
      {"expandable text", REG_EXPAND_SZ, bytes("x"), 64, ERROR_INVALID_PARAMETER, "", 64},
      {"zero length", REG_SZ, bytes("x"), 0, ERROR_MORE_DATA, "", 0},
      {"longer than the work buffer", REG_SZ, bytes(long_text), 4096, ERROR_MORE_DATA, "", 4096},
      {"as long as the work buffer", REG_SZ, bytes(largest), 1025, ERROR_SUCCESS, largest, 1024},
  };
  // The last two rows show a limit that doesn't depend on the caller's buffer: 1024 bytes of data
  // are read, while 2000 give ERROR_MORE_DATA although 4096 bytes were offered.
  for (const auto& row : rows) {
    store_value("Value", row.type, row.data);
    CRegistry registry;
    ASSERT_EQ(registry.OpenKey(kDriverRegistryKey, "", KEY_READ), ERROR_SUCCESS);
    // The buffer has a guard behind the length given, which must stay untouched.
    std::vector<char> buffer(row.length + 16, 'x');
    // A copy, because ReadValue writes to it and the checks below still need the size that was
    // passed in.
    uint32_t length = row.length;
    EXPECT_EQ(registry.ReadValue("Value", buffer.data(), &length), row.result) << row.what;
    EXPECT_EQ(length, row.length_after) << row.what;
    // With a length of 0 the buffer is all guard and has no terminator, so reading it as text
    // would run past its end.
    if (row.length > 0) {
      EXPECT_EQ(std::string(buffer.data()), row.text) << row.what;
      // Cleared up to the length given, untouched behind it.
      for (uint32_t i = static_cast<uint32_t>(row.text.size()); i < row.length; ++i) {
        ASSERT_EQ(buffer[i], '\0') << row.what << " at " << i;
      }
    }
    for (size_t i = row.length; i < buffer.size(); ++i) {
      ASSERT_EQ(buffer[i], 'x') << row.what << " at " << i;
    }
  }
}

TEST_F(CRegistryTest, TextReadOfAMissingValueLeavesAnEmptyBuffer) {
  CRegistry registry;
  ASSERT_EQ(registry.OpenKey(kDriverRegistryKey, "", KEY_READ), ERROR_SUCCESS);
  char buffer[16] = "stale";
  uint32_t length = sizeof buffer;
  EXPECT_EQ(registry.ReadValue("Missing", buffer, &length), ERROR_FILE_NOT_FOUND);
  EXPECT_STREQ(buffer, "");
  // The length still holds the buffer size of 16 after the error, so it says nothing about the
  // data; check the result before using it.
  EXPECT_EQ(length, sizeof buffer);
}

TEST_F(CRegistryTest, NumberReadChecksTheTypeBeforeTheSize) {
  struct Row {
    const char* what;
    uint32_t type;
    std::vector<uint8_t> data;
    uint32_t result;
    uint32_t value_after;
  };
  // An unlikely value placed in the output beforehand. Finding it afterwards shows that a failed
  // read wrote nothing.
  constexpr uint32_t kDefault = 0xD5D5D5D5u;
  // The 8-byte binary value is both of the wrong type and too long, and it answers
  // ERROR_INVALID_PARAMETER, so the type is looked at first. A number of 8 bytes gets past that
  // check and fails on its size. In the short number the two bytes not stored come out as zero,
  // giving 0x1234 and not a mix with the preset value.
  const Row rows[] = {
      {"number", REG_DWORD, dword_bytes(200), ERROR_SUCCESS, 200},
      {"text", REG_SZ, bytes("7"), ERROR_INVALID_PARAMETER, kDefault},
      {"long binary", REG_BINARY, {1, 2, 3, 4, 5, 6, 7, 8}, ERROR_INVALID_PARAMETER, kDefault},
      {"number longer than 4 bytes",
       REG_DWORD,
       {1, 0, 0, 0, 0, 0, 0, 0},
       ERROR_MORE_DATA,
       kDefault},
      {"short number", REG_DWORD, {0x34, 0x12}, ERROR_SUCCESS, 0x1234},
  };
  for (const auto& row : rows) {
    store_value("Value", row.type, row.data);
    CRegistry registry;
    ASSERT_EQ(registry.OpenKey(kDriverRegistryKey, "", KEY_READ), ERROR_SUCCESS);
    uint32_t value = kDefault;
    EXPECT_EQ(registry.ReadValue("Value", &value), row.result) << row.what;
    EXPECT_EQ(value, row.value_after) << row.what;
  }
  CRegistry registry;
  ASSERT_EQ(registry.OpenKey(kDriverRegistryKey, "", KEY_READ), ERROR_SUCCESS);
  uint32_t value = kDefault;
  // A value that doesn't exist leaves the variable as it was, so a caller can put its default
  // there first and ignore this error.
  EXPECT_EQ(registry.ReadValue("Missing", &value), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(value, kDefault);
}

TEST_F(CRegistryTest, WritesStoreTextWithoutTerminatorAndNumbersAsFourBytes) {
  CRegistry registry;
  ASSERT_EQ(registry.OpenKey(kDriverDefaultsKey, "", KEY_ALL_ACCESS), ERROR_SUCCESS);
  ASSERT_EQ(registry.WriteValue("DriverDefaultConfigFileName", "plant.QLX"), ERROR_SUCCESS);
  ASSERT_EQ(registry.WriteValue("DriverMaximumMessages", 200u), ERROR_SUCCESS);
  RegistryValue value;
  // Asked for in lower case although it was written in mixed case: value names are matched without
  // regard to case.
  ASSERT_EQ(store().query_value(Hive::LocalMachine, kDriverDefaultsKey,
                                "driverdefaultconfigfilename", &value),
            ERROR_SUCCESS);
  EXPECT_EQ(value.type, REG_SZ);
  // Nine bytes for nine characters; the terminator isn't stored. ReadValue adds it again when the
  // text is read back below.
  EXPECT_EQ(value.data, bytes("plant.QLX"));
  ASSERT_EQ(
      store().query_value(Hive::LocalMachine, kDriverDefaultsKey, "DriverMaximumMessages", &value),
      ERROR_SUCCESS);
  EXPECT_EQ(value.type, REG_DWORD);
  // 200 is stored as C8 00 00 00.
  EXPECT_EQ(value.data, dword_bytes(200));

  char text[16];
  uint32_t length = sizeof text;
  EXPECT_EQ(registry.ReadValue("DriverDefaultConfigFileName", text, &length), ERROR_SUCCESS);
  EXPECT_STREQ(text, "plant.QLX");
  uint32_t number = 0;
  EXPECT_EQ(registry.ReadValue("DriverMaximumMessages", &number), ERROR_SUCCESS);
  EXPECT_EQ(number, 200u);
}

TEST_F(CRegistryTest, OperationsWithoutAnOpenKeyAnswerInvalidHandle) {
  CRegistry registry;
  uint32_t number = 0;
  char text[8];
  uint32_t length = sizeof text;
  // The access level is KEY_READ at this point, yet the writes below answer ERROR_INVALID_HANDLE
  // and not ERROR_ACCESS_DENIED: having no key open comes before the question of access.
  EXPECT_EQ(registry.ReadValue("x", &number), ERROR_INVALID_HANDLE);
  EXPECT_EQ(registry.ReadValue("x", text, &length), ERROR_INVALID_HANDLE);
  EXPECT_EQ(registry.WriteValue("x", 1u), ERROR_INVALID_HANDLE);
  EXPECT_EQ(registry.WriteValue("x", "t"), ERROR_INVALID_HANDLE);
}

TEST_F(CRegistryTest, OpenKeyClosesThePreviousKey) {
  CRegistry registry;
  ASSERT_EQ(registry.OpenKey(kDriverRegistryKey, "", KEY_READ), ERROR_SUCCESS);
  // Kept so that the old handle can be used without CRegistry after the second open. A key that
  // was merely forgotten would still answer; this one must be closed. Handles from GetKeyValue are
  // therefore good only until the next OpenKey or CloseKey.
  HKEY first = registry.GetKeyValue();
  ASSERT_EQ(registry.OpenKey(kDriverDefaultsKey, "", KEY_READ), ERROR_SUCCESS);
  RegistryValue value;
  EXPECT_EQ(qlx::os::reg_query_value(first, "x", &value), ERROR_INVALID_HANDLE);
  registry.CloseKey();
  EXPECT_EQ(registry.GetKeyValue(), nullptr);
}

TEST_F(CRegistryTest, RootKeyChoosesTheHive) {
  CRegistry registry;
  // The root has to be chosen before OpenKey, which creates the key below it. The two checks at
  // the end show that the key went to one hive and not to both.
  registry.SetRootKey(HKEY_CLASSES_ROOT);
  EXPECT_EQ(registry.GetRootKey(), HKEY_CLASSES_ROOT);
  ASSERT_EQ(registry.OpenKey("Kelvrad.QLXDrv", "", KEY_ALL_ACCESS), ERROR_SUCCESS);
  EXPECT_EQ(store().key_exists(Hive::ClassesRoot, "Kelvrad.QLXDrv"), ERROR_SUCCESS);
  EXPECT_EQ(store().key_exists(Hive::LocalMachine, "Kelvrad.QLXDrv"), ERROR_FILE_NOT_FOUND);
}

// Another computer's registry, reached through a connector that hands out a second store.
class CRegistryRemoteTest : public CRegistryTest {
 protected:
  void SetUp() override {
    qlx::os::set_remote_registry_connector(
        [this](std::string_view computer, std::shared_ptr<RegistryStore>* out) {
          // Noted before the decision, so refused computers are recorded as well, and an empty
          // list means that the connector was never asked.
          asked_.emplace_back(computer);
          // One computer is reachable; any other name stands for a failed connection.
          if (computer != "plant-pc") return ERROR_BAD_NETPATH;
          *out = remote_;
          return ERROR_SUCCESS;
        });
  }
  // Connections that are still open: the remote store is held by each of them.
  long open_connections() const { return remote_.use_count() - 1; }

  // Must stay declared before remote_, which is opened from it. Members are destroyed in reverse
  // order, so the fixture lets go of the store first.
  qlx::os::testing::TempRegistry remote_db_;
  // The fixture's own reference is the one that open_connections subtracts. Keeping another copy
  // in a test would make that count too high.
  std::shared_ptr<RegistryStore> remote_ = remote_db_.open();
  std::vector<std::string> asked_;
};

TEST_F(CRegistryRemoteTest, AfterOpeningOnAComputerLaterCallsWorkThereUntilCloseKey) {
  CRegistry registry;
  ASSERT_EQ(registry.OpenKey(kDriverRegistryKey, "plant-pc", KEY_ALL_ACCESS), ERROR_SUCCESS);
  EXPECT_EQ(asked_, std::vector<std::string>{"plant-pc"});
  EXPECT_EQ(registry.GetRootKey(), HKEY_LOCAL_MACHINE);  // the connection is kept apart
  // Writing takes no computer name; it follows the open key. The checks below find the key in the
  // remote store and not in the local one.
  ASSERT_EQ(registry.WriteValue("SimulationMode", 1u), ERROR_SUCCESS);
  EXPECT_EQ(remote_->key_exists(Hive::LocalMachine, kDriverRegistryKey), ERROR_SUCCESS);
  EXPECT_EQ(store().key_exists(Hive::LocalMachine, kDriverRegistryKey), ERROR_FILE_NOT_FOUND);

  // Without a computer name the same object stays on that computer.
  ASSERT_EQ(registry.OpenKey(kDriverDefaultsKey, "", KEY_READ), ERROR_SUCCESS);
  EXPECT_EQ(remote_->key_exists(Hive::LocalMachine, kDriverDefaultsKey), ERROR_SUCCESS);
  // DeleteKey starts from the root, and the root is still the remote one, so the key is removed
  // there. The key is also the one open at this moment, which doesn't prevent the deletion.
  EXPECT_EQ(registry.DeleteKey(kDriverDefaultsKey), ERROR_SUCCESS);
  EXPECT_EQ(remote_->key_exists(Hive::LocalMachine, kDriverDefaultsKey), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(open_connections(), 2);  // the remote root and the open key

  // Gives up both the key and the remote root. An empty computer name therefore means this
  // computer again in the OpenKey that follows.
  registry.CloseKey();
  EXPECT_EQ(open_connections(), 0);
  ASSERT_EQ(registry.OpenKey(kDriverDefaultsKey, "", KEY_READ), ERROR_SUCCESS);
  EXPECT_EQ(store().key_exists(Hive::LocalMachine, kDriverDefaultsKey), ERROR_SUCCESS);
  EXPECT_EQ(remote_->key_exists(Hive::LocalMachine, kDriverDefaultsKey), ERROR_FILE_NOT_FOUND);
}

TEST_F(CRegistryRemoteTest, TheDestructorClosesTheConnection) {
  {
    CRegistry registry;
    ASSERT_EQ(registry.OpenKey(kDriverRegistryKey, "plant-pc", KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(open_connections(), 2);
  }
  // The inner scope ended without a CloseKey, so both references were released by the destructor.
  EXPECT_EQ(open_connections(), 0);
}

TEST_F(CRegistryRemoteTest, ConnectingAgainReplacesTheConnection) {
  CRegistry registry;
  ASSERT_EQ(registry.OpenKey(kDriverRegistryKey, "plant-pc", KEY_READ), ERROR_SUCCESS);
  ASSERT_EQ(registry.OpenKey(kDriverRegistryKey, "plant-pc", KEY_READ), ERROR_SUCCESS);
  // Still one root and one key; had the first connection been kept, the count would be higher.
  EXPECT_EQ(open_connections(), 2);
  // The connector is asked again even for the same computer, so naming it in each OpenKey costs a
  // new connection each time. Passing an empty name stays on the present one.
  EXPECT_EQ(asked_.size(), 2u);
}

TEST_F(CRegistryRemoteTest, AFailedConnectionReturnsItsErrorWithNoKeyOpen) {
  CRegistry registry;
  ASSERT_EQ(registry.OpenKey(kDriverRegistryKey, "", KEY_READ), ERROR_SUCCESS);
  EXPECT_EQ(registry.OpenKey(kDriverRegistryKey, "office-pc", KEY_READ), ERROR_BAD_NETPATH);
  // The local key opened first is gone too: it is closed although the new open fails. After an
  // error the object has no key to fall back on.
  EXPECT_EQ(registry.GetKeyValue(), nullptr);
  EXPECT_EQ(open_connections(), 0);
}

TEST_F(CRegistryRemoteTest, SetRootKeyDropsTheConnection) {
  CRegistry registry;
  ASSERT_EQ(registry.OpenKey(kDriverRegistryKey, "plant-pc", KEY_READ), ERROR_SUCCESS);
  registry.CloseKey();
  ASSERT_EQ(registry.OpenKey(kDriverRegistryKey, "plant-pc", KEY_READ), ERROR_SUCCESS);
  // The root is set to the value GetRootKey already gives, and the connection is dropped all the
  // same. The open key holds its own reference to the remote store, so it outlives the root until
  // CloseKey.
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  EXPECT_EQ(open_connections(), 1);  // only the open key, until it is closed
  registry.CloseKey();
  EXPECT_EQ(open_connections(), 0);
}

TEST_F(CRegistryRemoteTest, ThisComputersOwnNamesNeedNoConnector) {
  CRegistry registry;
  // The name is recognised before a connection is tried, so the key is created in the local store,
  // as with an empty name.
  ASSERT_EQ(registry.OpenKey(kDriverRegistryKey, "localhost", KEY_READ), ERROR_SUCCESS);
  EXPECT_TRUE(asked_.empty());
  EXPECT_EQ(store().key_exists(Hive::LocalMachine, kDriverRegistryKey), ERROR_SUCCESS);
}

}  // namespace
