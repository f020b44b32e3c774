// Runs the built qlx-reg program against a temporary registry database.
#include "platform/os/registry_store.h"
#include "platform/os/tests/child_process.h"
#include "platform/os/tests/temp_registry.h"
#include "platform/os/win_error.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using qlx::os::Hive;
using qlx::os::RegistryValue;

struct Result {
  // Stays -1 when the program could not be started or read, so such a run matches neither the
  // expected 0 nor the expected 1.
  int exit_code = -1;
  std::string out;
  std::string err;
};

// $QLX_BIN_DIR, else the build's bin folder beside this test program's folder.
std::string bin_dir() {
  // An empty variable counts as unset.
  if (const char* dir = std::getenv("QLX_BIN_DIR"); dir != nullptr && *dir != '\0') return dir;
  std::error_code error;
  // The overload with an error code does not throw. For a test program at /b/tests/t the result is
  // /b/bin.
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return (self.parent_path().parent_path() / "bin").string();
}

// GoogleTest builds a new fixture for each test, so every test has its own temp_ and sees no keys
// from another.
class QlxRegTest : public ::testing::Test {
 protected:
  // Runs qlx-reg with `args` (no shell; stdin is /dev/null, so nothing can be asked).
  Result run(std::vector<std::string> args, bool with_registry_option = true) {
    const std::string program = bin_dir() + "/qlx-reg";
    // Both insertions go to the front, so the program must come second to end up first: qlx-reg,
    // --registry, path, then the test's arguments.
    if (with_registry_option) args.insert(args.begin(), {"--registry", temp_.path()});
    args.insert(args.begin(), program);
    qlx::os::testing::ChildOptions options;
    options.argv = std::move(args);
    options.pipe_stdout = true;
    options.pipe_stderr = true;
    qlx::os::testing::ChildProcess child(std::move(options));
    Result result;
    if (!child.running()) {
      result.err = child.error();
      return result;
    }
    // Output is drained before waiting. A child that filled a pipe nobody reads would block, and
    // wait would then not return.
    auto output = child.read_to_end();
    const auto code = child.wait();
    if (!output || !code) return result;
    result.exit_code = *code;
    result.out = std::move(output->out);
    result.err = std::move(output->err);
    return result;
  }

  // Reads the value through the store library, not through qlx-reg, so the stored type and bytes
  // are checked apart from the program's own formatting.
  RegistryValue stored(const std::string& path, const std::string& name) {
    RegistryValue value;
    // EXPECT and not ASSERT, because the ASSERT macros cannot be used in a function that returns a
    // value. On failure the caller gets a default value.
    EXPECT_EQ(temp_.open()->query_value(Hive::LocalMachine, path, name, &value), ERROR_SUCCESS);
    return value;
  }

  qlx::os::testing::TempRegistry temp_;
};

// The same key twice: with its hive for the command line, and below the hive for direct store
// calls. Change both together.
constexpr const char* kKey = "HKLM\\Software\\Kelvrad\\Drivers\\QLX";
constexpr const char* kPath = "Software\\Kelvrad\\Drivers\\QLX";

TEST_F(QlxRegTest, RoundTripsATextAndANumber) {
  Result added = run({"add", kKey, "/v", "ErrorDll", "/t", "REG_SZ", "/d", "VevErr.dll", "/f"});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  EXPECT_EQ(added.out, "The operation completed successfully.\n");
  added = run({"add", kKey, "/v", "DriverAutoStart", "/t", "REG_DWORD", "/d", "0x1A", "/f"});
  ASSERT_EQ(added.exit_code, 0) << added.err;

  const RegistryValue text = stored(kPath, "ErrorDll");
  EXPECT_EQ(text.type, REG_SZ);
  EXPECT_EQ(std::string(text.data.begin(), text.data.end()), "VevErr.dll");
  const RegistryValue number = stored(kPath, "DriverAutoStart");
  EXPECT_EQ(number.type, REG_DWORD);
  // 0x1A is 26, held in four bytes with the lowest first.
  EXPECT_EQ(number.data, (std::vector<uint8_t>{0x1a, 0, 0, 0}));

  // Lookup ignores letter case, but the heading and the value name repeat what was typed, as
  // run_query prints the command's names. Only the hive is replaced by its long form.
  const Result one =
      run({"query", "hkey_local_machine\\software\\kelvrad\\drivers\\qlx", "/v", "errordll"});
  ASSERT_EQ(one.exit_code, 0) << one.err;
  EXPECT_EQ(one.out,
            "\nHKEY_LOCAL_MACHINE\\software\\kelvrad\\drivers\\qlx\n"
            "    errordll    REG_SZ    VevErr.dll\n\n");

  // Without /v only the key is created, which gives the next query a subkey to list.
  ASSERT_EQ(run({"add", std::string(kKey) + "\\DriverDefaults"}).exit_code, 0);
  const Result all = run({"query", kKey});
  ASSERT_EQ(all.exit_code, 0) << all.err;
  // Names now come from enumeration and so have their stored spelling. The blank line before the
  // subkey is written only because there is one.
  EXPECT_EQ(all.out,
            "\nHKEY_LOCAL_MACHINE\\Software\\Kelvrad\\Drivers\\QLX\n"
            "    ErrorDll    REG_SZ    VevErr.dll\n"
            "    DriverAutoStart    REG_DWORD    0x1a\n"
            "\nHKEY_LOCAL_MACHINE\\Software\\Kelvrad\\Drivers\\QLX\\DriverDefaults\n");
}

TEST_F(QlxRegTest, UsesTheStoreNamedByQlxRegistryWithoutTheOption) {
  // The variable is set in this process and reaches qlx-reg through the inherited environment.
  setenv("QLX_REGISTRY", temp_.path().c_str(), 1);
  const Result added = run({"add", "HKCR\\Kelvrad.QLXDrv", "/ve", "/d", "QLX I/O Server"}, false);
  // Removed before the assertion, which would leave the test on failure and keep the variable set
  // for later tests.
  unsetenv("QLX_REGISTRY");
  ASSERT_EQ(added.exit_code, 0) << added.err;
  RegistryValue value;
  // No /t was given, so the type is the default REG_SZ; the empty name addresses the default
  // value.
  ASSERT_EQ(temp_.open()->query_value(Hive::ClassesRoot, "Kelvrad.QLXDrv", "", &value),
            ERROR_SUCCESS);
  EXPECT_EQ(std::string(value.data.begin(), value.data.end()), "QLX I/O Server");
  const Result shown = run({"query", "HKEY_CLASSES_ROOT\\Kelvrad.QLXDrv", "/ve"});
  EXPECT_EQ(shown.out,
            "\nHKEY_CLASSES_ROOT\\Kelvrad.QLXDrv\n    (Default)    REG_SZ    QLX I/O Server\n\n");
}

// Each row is added and then queried under the same value name, so the type changes from row to
// row as well as the data.
TEST_F(QlxRegTest, ShowsEveryTypeAsItWasGiven) {
  struct Row {
    const char* type;
    const char* data;
    const char* shown;
  };
  // 4294967295 is the largest number that fits 32 bits. Binary digits come back in upper case, and
  // "\\0" is a backslash and a zero in the argument, not a NUL.
  const Row rows[] = {
      {"REG_SZ", "plain text", "plain text"},
      {"REG_EXPAND_SZ", "%PATH%", "%PATH%"},
      {"REG_DWORD", "4294967295", "0xffffffff"},
      {"REG_BINARY", "00ff10", "00FF10"},
      {"REG_MULTI_SZ", "first\\0second", "first\\0second"},
      {"REG_NONE", "", ""},
  };
  for (const auto& row : rows) {
    // From the second row on the value already exists, so /f is needed: without it the question
    // would be refused and the add would fail.
    const Result added = run({"add", kKey, "/v", "Value", "/t", row.type, "/d", row.data, "/f"});
    ASSERT_EQ(added.exit_code, 0) << row.type << ": " << added.err;
    const Result shown = run({"query", kKey, "/v", "Value"});
    ASSERT_EQ(shown.exit_code, 0) << row.type;
    EXPECT_EQ(shown.out, std::string("\nHKEY_LOCAL_MACHINE\\Software\\Kelvrad\\Drivers\\QLX\n") +
                             "    Value    " + row.type + "    " + row.shown + "\n\n");
  }
}

TEST_F(QlxRegTest, ControlCharactersFromTheStoreAreShownEscaped) {
  auto store = temp_.open();
  // The hexadecimal escape ends at K, which is no hexadecimal digit. A name going on with a letter
  // from A to F would be taken into the escape.
  const std::string key = std::string(kPath) + "\\Odd\x07Key";
  ASSERT_EQ(store->create_key(Hive::LocalMachine, key), ERROR_SUCCESS);
  const std::string text = "a\x1B[2Jb\x7F";
  // Written through the store directly, so the raw bytes are known to be there before the program
  // shows them.
  ASSERT_EQ(store->set_value(Hive::LocalMachine, key, "n\r", REG_SZ,
                             std::vector<uint8_t>(text.begin(), text.end())),
            ERROR_SUCCESS);
  const Result shown = run({"query", kKey, "/s"});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  // Key name, value name and text are escaped separately: 0x07, carriage return, escape and 0x7F
  // each become \x and two digits. The "[2J" after the escape byte is ordinary text and stays.
  EXPECT_EQ(shown.out,
            "\nHKEY_LOCAL_MACHINE\\Software\\Kelvrad\\Drivers\\QLX\n"
            "\nHKEY_LOCAL_MACHINE\\Software\\Kelvrad\\Drivers\\QLX\\Odd\\x07Key\n"
            "    n\\x0D    REG_SZ    a\\x1B[2Jb\\x7F\n");
}

TEST_F(QlxRegTest, RefusesBadInputWithAMessageAndChangesNothing) {
  // The rows fail at different points: an unlisted hive, numbers too large, signed or with a rest,
  // an odd count of digits, an unlisted type, and then options or operations that do not fit
  // together.
  const std::vector<std::vector<std::string>> bad = {
      {"add", "HKCU\\Software\\X", "/v", "a", "/d", "1"},
      {"add", kKey, "/v", "a", "/t", "REG_DWORD", "/d", "4294967296"},
      {"add", kKey, "/v", "a", "/t", "REG_DWORD", "/d", "-1"},
      {"add", kKey, "/v", "a", "/t", "REG_DWORD", "/d", "12x"},
      {"add", kKey, "/v", "a", "/t", "REG_BINARY", "/d", "ABC"},
      {"add", kKey, "/v", "a", "/t", "REG_QWORD", "/d", "1"},
      {"add", kKey, "/v"},
      {"query", kKey, "/v", "a", "/s"},
      {"query", kKey, "/f"},
      {"rename", kKey},
      {"query"},
  };
  for (const auto& args : bad) {
    const Result result = run(args);
    std::string joined;
    for (const auto& arg : args) joined += arg + " ";
    // The joined arguments name the failing row, since all rows share these two checks.
    EXPECT_EQ(result.exit_code, 1) << joined;
    EXPECT_NE(result.err.find("ERROR"), std::string::npos) << joined;
  }
  // Several rows are well-formed adds except for their data or type. The key must still be
  // missing, which holds only while the data is checked before create_key.
  EXPECT_EQ(temp_.open()->key_exists(Hive::LocalMachine, kPath), ERROR_FILE_NOT_FOUND);
  // The same missing key, now through the program, to pin the exact text for ERROR_FILE_NOT_FOUND.
  const Result missing = run({"query", kKey});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err,
            "ERROR: The system was unable to find the specified registry key or value.\n");
}

TEST_F(QlxRegTest, WithoutForceAndWithoutATerminalNothingIsOverwrittenOrDeleted) {
  // Succeeds without /f because the value does not exist yet and no question is asked.
  ASSERT_EQ(run({"add", kKey, "/v", "LogInfo", "/t", "REG_DWORD", "/d", "0"}).exit_code, 0);
  // Now the value exists. With stdin at /dev/null no yes can be given, so the command ends as
  // cancelled and the old 0 must remain.
  EXPECT_EQ(run({"add", kKey, "/v", "LogInfo", "/t", "REG_DWORD", "/d", "1"}).exit_code, 1);
  EXPECT_EQ(stored(kPath, "LogInfo").data, (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(run({"delete", kKey, "/v", "LogInfo"}).exit_code, 1);
  EXPECT_EQ(run({"delete", kKey}).exit_code, 1);
  // One read covers both refused deletions, as the value would be gone after either of them.
  EXPECT_EQ(stored(kPath, "LogInfo").type, REG_DWORD);
}

TEST_F(QlxRegTest, DeletesValuesAndWholeKeys) {
  // Only the deepest key is named, so ChannelDefaults has to be created on the way; the tree below
  // lists it without values.
  const std::string sub = std::string(kKey) + "\\ChannelDefaults\\Deeper";
  ASSERT_EQ(run({"add", sub, "/v", "a", "/d", "1"}).exit_code, 0);
  ASSERT_EQ(run({"add", kKey, "/v", "b", "/d", "2"}).exit_code, 0);
  ASSERT_EQ(run({"add", kKey, "/v", "c", "/d", "3"}).exit_code, 0);

  const Result tree = run({"query", kKey, "/s"});
  ASSERT_EQ(tree.exit_code, 0);
  // A key's values come before its subkeys, and each key starts with a blank line.
  EXPECT_EQ(tree.out,
            "\nHKEY_LOCAL_MACHINE\\Software\\Kelvrad\\Drivers\\QLX\n"
            "    b    REG_SZ    2\n"
            "    c    REG_SZ    3\n"
            "\nHKEY_LOCAL_MACHINE\\Software\\Kelvrad\\Drivers\\QLX\\ChannelDefaults\n"
            "\nHKEY_LOCAL_MACHINE\\Software\\Kelvrad\\Drivers\\QLX\\ChannelDefaults\\Deeper\n"
            "    a    REG_SZ    1\n");

  // "B" removes the value b, as value names ignore letter case. The second delete then finds
  // nothing and fails even with /f, which only suppresses the question.
  EXPECT_EQ(run({"delete", kKey, "/v", "B", "/f"}).exit_code, 0);
  EXPECT_EQ(run({"delete", kKey, "/v", "b", "/f"}).exit_code, 1);
  // Takes the remaining value c but leaves the key and its subkeys, as the checks below show.
  EXPECT_EQ(run({"delete", kKey, "/va", "/f"}).exit_code, 0);
  auto store = temp_.open();
  std::string name;
  EXPECT_EQ(store->enum_value(Hive::LocalMachine, kPath, 0, &name, nullptr), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(store->key_exists(Hive::LocalMachine, std::string(kPath) + "\\ChannelDefaults\\Deeper"),
            ERROR_SUCCESS);
  // Removes a key that still has a subkey. The store opened above must see this change made by
  // another process.
  EXPECT_EQ(run({"delete", std::string(kKey) + "\\ChannelDefaults", "/f"}).exit_code, 0);
  EXPECT_EQ(store->key_exists(Hive::LocalMachine, std::string(kPath) + "\\ChannelDefaults"),
            ERROR_FILE_NOT_FOUND);
  // Deleting a subkey leaves its parent in place.
  EXPECT_EQ(store->key_exists(Hive::LocalMachine, kPath), ERROR_SUCCESS);
  // A hive alone cannot be deleted. With /f there is no question to fail, so the exit code comes
  // from a refusal and not from a cancelled prompt.
  EXPECT_EQ(run({"delete", "HKLM", "/f"}).exit_code, 1);
}

}  // namespace
