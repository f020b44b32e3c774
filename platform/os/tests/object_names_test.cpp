/*
 * Checks how object names are built from instance and name, how the runtime folder is made, and
 * how errno values map to Win32 errors. The names depend on QLX_INSTANCE at the time of the call,
 * so these tests override it inside a NamedObjectEnv, which unsets it at the end.
 */
#include "platform/os/object_names.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/os/tests/named_object_env.h"

namespace {

using qlx::os::machine_object_name;

TEST(MachineObjectName, PrefixesTheInstanceAndEscapesWhatIsNotAPlainCharacter) {
  qlx::os::testing::NamedObjectEnv env;
  setenv("QLX_INSTANCE", "t1", 1);
  // The percent sign is escaped too, which keeps different names apart. Characters beyond ASCII
  // are escaped byte by byte, so one accented letter gives two escapes.
  const struct {
    const char* name;
    const char* expected;
  } cases[] = {
      {"QLXDriver", "qlx.t1.QLXDriver"},
      {"QLX_OutputEvent", "qlx.t1.QLX_OutputEvent"},
      {"Global\\QLXOPCSYNCREAD", "qlx.t1.Global%5CQLXOPCSYNCREAD"},
      {"a/b", "qlx.t1.a%2Fb"},
      {"a%2Fb", "qlx.t1.a%252Fb"},  // distinct from "a/b"
      {"..", "qlx.t1.%2E%2E"},
      {"a b", "qlx.t1.a%20b"},
      {"\xC3\xA9", "qlx.t1.%C3%A9"},
  };
  for (const auto& c : cases) EXPECT_EQ(machine_object_name(c.name), c.expected) << c.name;
}

// The dot separates the parts. Unescaped, instance "a.b" with name "c" and instance "a" with name
// "b.c" would both give qlx.a.b.c.
TEST(MachineObjectName, InstanceIsEscapedSoItCannotBorrowFromTheName) {
  qlx::os::testing::NamedObjectEnv env;
  setenv("QLX_INSTANCE", "a.b", 1);
  EXPECT_EQ(machine_object_name("c"), "qlx.a%2Eb.c");
  setenv("QLX_INSTANCE", "a", 1);
  EXPECT_EQ(machine_object_name("b.c"), "qlx.a.b%2Ec");
  unsetenv("QLX_INSTANCE");
  // Without an instance its part is left out together with its dot.
  EXPECT_EQ(machine_object_name("QLXDriver"), "qlx.QLXDriver");
}

TEST(RuntimeDir, IsCreatedWhenMissing) {
  qlx::os::testing::NamedObjectEnv env;
  const std::string dir = env.runtime_dir() + "/run";
  setenv("QLX_RUNTIME_DIR", dir.c_str(), 1);
  EXPECT_EQ(qlx::os::runtime_dir(), dir);
  struct stat info {};
  ASSERT_EQ(stat(dir.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0770u);
}

TEST(Win32ErrorFromErrno, MapsTheCommonCausesAndElseTheCallersChoice) {
  struct Case {
    int error;
    uint32_t expected;
  };
  const Case cases[] = {
      {0, ERROR_SUCCESS},
      {ENOENT, ERROR_FILE_NOT_FOUND},
      {EACCES, ERROR_ACCESS_DENIED},
      {EEXIST, ERROR_ALREADY_EXISTS},
      {EAGAIN, ERROR_NOT_ENOUGH_MEMORY},
      {EMFILE, ERROR_NOT_ENOUGH_MEMORY},
      {EINVAL, ERROR_INVALID_PARAMETER},
      {EIO, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qlx::os::win32_error_from_errno(c.error), c.expected) << c.error;
  }
  // The second argument applies just to causes without a mapping of their own: EIO takes it, while
  // EINVAL keeps ERROR_INVALID_PARAMETER.
  EXPECT_EQ(qlx::os::win32_error_from_errno(EIO, ERROR_WRITE_FAULT), ERROR_WRITE_FAULT);
  EXPECT_EQ(qlx::os::win32_error_from_errno(EINVAL, ERROR_WRITE_FAULT), ERROR_INVALID_PARAMETER);
}

}  // namespace
