// Library loading under the product's rule: the product folder, or a trusted absolute path.
#include "platform/os/library.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/os/tests/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using qlx::os::Library;

// The setting is the name that a caller passes, and the file below is what it maps to in the
// product folder.
constexpr const char* kPluginSetting = "QlxTestPlugin.dll";
constexpr const char* kPluginFile = "libQlxTestPlugin.so";

int call_plugin(const Library& library) {
  auto answer = reinterpret_cast<int (*)()>(library.symbol("qlx_test_plugin_answer"));
  // A missing symbol becomes -1, which cannot be mistaken for the 42 that the tests expect.
  return answer != nullptr ? answer() : -1;
}

// A private folder holding a copy of the test library, removed afterwards.
class LibraryLoaderCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(qlx::os::product_library_dir() + "/" + kPluginFile, copy_);
  }

  static bool running_as_root() { return ::geteuid() == 0; }

  // Declared first because both paths are built from it; SetUp then copies the library to the
  // second one.
  qlx::os::testing::TempFolder folder_;
  const std::string dir_ = folder_.path();
  const std::string copy_ = folder_.file(kPluginFile);
};

TEST(LibraryFileName, MapsSettingsToSharedObjects) {
  // A ".dll" ending goes in any mix of case, then "lib" is put in front and ".so" behind. A name
  // that already has both stays as it is, and one without an ending gets both.
  struct Case {
    const char* setting;
    const char* file;
  } cases[] = {
      {"VevErr.dll", "libVevErr.so"}, {"QLXSig.Dll", "libQLXSig.so"},
      {"hmxalm.DLL", "libhmxalm.so"}, {"libQLXMemory30.so", "libQLXMemory30.so"},
      {"QLXTcpIp", "libQLXTcpIp.so"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qlx::os::library_file_name(c.setting), c.file) << c.setting;
  }
}

TEST(LibraryLoader, LoadsFromTheProductFolder) {
  std::string error;
  auto library = Library::open(kPluginSetting, &error);
  ASSERT_NE(library, nullptr) << error;
  EXPECT_EQ(library->path(), qlx::os::product_library_dir() + "/" + kPluginFile);
  EXPECT_EQ(call_plugin(*library), 42);
  EXPECT_EQ(library->symbol("no_such_symbol"), nullptr);
}

TEST(LibraryLoader, ReportsAMissingLibrary) {
  std::string error;
  EXPECT_EQ(Library::open("NoSuchLibrary.dll", &error), nullptr);
  // The message carries the mapped file name, not the setting that was passed in.
  EXPECT_NE(error.find("libNoSuchLibrary.so"), std::string::npos) << error;
}

TEST(LibraryLoader, RefusesRelativePathsAndOddNames) {
  // Covers slashes, a backslash, bare dots, the empty name and a doubled dot inside a name; each
  // must give no library and a reason.
  for (const char* setting : {"lib/QlxTestPlugin.dll", "../lib/QlxTestPlugin.dll", "..", ".", "",
                              "./QlxTestPlugin.dll", "a\\QlxTestPlugin.dll", "x..dll"}) {
    // Fresh for each setting, so a message from an earlier one cannot satisfy the check.
    std::string error;
    EXPECT_EQ(Library::open(setting, &error), nullptr) << setting;
    EXPECT_FALSE(error.empty()) << setting;
  }
}

TEST(LibraryLoader, ProductFolderComesFromAnAbsoluteSettingOnly) {
  const char* saved = std::getenv("QLX_LIB_DIR");
  // Copied at once, because the setenv calls below may invalidate the pointer that getenv
  // returned.
  std::string saved_value = saved != nullptr ? saved : "";
  ::setenv("QLX_LIB_DIR", "/opt/somewhere/lib", 1);
  EXPECT_EQ(qlx::os::product_library_dir(), "/opt/somewhere/lib");
  ::setenv("QLX_LIB_DIR", "relative/lib", 1);
  std::string fallback = qlx::os::product_library_dir();
  // The relative value is passed over, and the folder used in its place is absolute.
  EXPECT_TRUE(fallback.starts_with("/")) << fallback;
  EXPECT_TRUE(fallback.ends_with("/lib")) << fallback;
  // Puts the variable back for later tests; one that was not set is removed again, not left as an
  // empty string.
  if (saved != nullptr) {
    ::setenv("QLX_LIB_DIR", saved_value.c_str(), 1);
  } else {
    ::unsetenv("QLX_LIB_DIR");
  }
}

TEST_F(LibraryLoaderCopy, LoadsATrustedAbsolutePath) {
  // Only root can give the file to root, so for other users the test is skipped and not failed.
  if (!running_as_root()) {
    GTEST_SKIP() << "needs a file owned by root";
  }
  // Owned by root with mode 0755, so that only the owner has write permission.
  ASSERT_EQ(::chown(copy_.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(copy_.c_str(), 0755), 0);
  std::string error;
  auto library = Library::open(copy_, &error);
  ASSERT_NE(library, nullptr) << error;
  EXPECT_EQ(library->path(), copy_);
  EXPECT_EQ(call_plugin(*library), 42);
  // A ".dll" name in an absolute path means the library of that name in the same folder.
  auto mapped = Library::open(dir_ + "/" + kPluginSetting, &error);
  ASSERT_NE(mapped, nullptr) << error;
  EXPECT_EQ(mapped->path(), copy_);
}

TEST_F(LibraryLoaderCopy, RefusesAbsolutePathsOthersCouldChange) {
  if (!running_as_root()) {
    GTEST_SKIP() << "needs to change the file's owner";
  }
  // 0775 lets the group write, 0757 lets others write and 0777 both. The last row has the accepted
  // mode 0755 but an owner other than root, so each condition is tested on its own.
  struct Case {
    uid_t owner;
    mode_t mode;
  } cases[] = {{0, 0775}, {0, 0757}, {0, 0777}, {65534, 0755}};
  for (const Case& c : cases) {
    ASSERT_EQ(::chown(copy_.c_str(), c.owner, 0), 0);
    ASSERT_EQ(::chmod(copy_.c_str(), c.mode), 0);
    std::string error;
    EXPECT_EQ(Library::open(copy_, &error), nullptr) << std::oct << c.mode << " " << c.owner;
    EXPECT_NE(error.find("refused"), std::string::npos) << error;
  }
}

TEST_F(LibraryLoaderCopy, RefusesWhatIsNotARegularFile) {
  // Opening a FIFO for reading normally blocks until a writer comes, so a loader that did so would
  // hang here.
  std::string fifo = dir_ + "/libfifo.so";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::string error;
  // A FIFO is refused without waiting for a writer.
  EXPECT_EQ(Library::open(fifo, &error), nullptr);
  // The folder itself is an absolute path that exists, yet it is refused as well.
  EXPECT_EQ(Library::open(dir_, &error), nullptr);
  EXPECT_EQ(Library::open(dir_ + "/missing.so", &error), nullptr);
  // Looks at the message of the last call, which must name the file that is not there.
  EXPECT_NE(error.find("missing.so"), std::string::npos) << error;
}

}  // namespace
