// The dialogs' file types: the file-name field after a type is chosen, and a path's extension.
#include <gtest/gtest.h>

#include <string>

#include "server/window/file_type_extension.h"

namespace qlx::server::window {
namespace {

struct HookCase {
  const char* field;
  int type;
  const char* expected;
};

TEST(FileTypeExtension, ChoosingATypeReplacesOnlyTheFileNamesExtension) {
  const HookCase cases[] = {
      {"plant.qlx", 1, "plant.csv"},
      {"plant.v2.qlx", 1, "plant.v2.csv"},  // only the extension of the name
      {"plant.v2.qlx", 2, "plant.v2.log"},
      {"plant.csv", 0, "plant.qlx"},  // the acronym, in lower case
      {"plant.LOG", 7, "plant.log"},  // every type beyond CSV is the log report
      {"plant", 1, "plant.csv"},      // no extension: appended
      {"plant.", 1, "plant.csv"},
      {".plant", 1, ".plant.csv"},  // a leading "." starts no extension
      {"/var/lib/qlx/config.d/plant", 2, "/var/lib/qlx/config.d/plant.log"},
      {"/var/lib/qlx/config.d/plant.v2.qlx", 1, "/var/lib/qlx/config.d/plant.v2.csv"},
      {"", 1, ""},                                          // an empty field stays empty
      {"/var/lib/qlx/config/", 1, "/var/lib/qlx/config/"},  // a folder stays as it is
      {"plant.qlx", -1, "plant.qlx"},
  };
  for (const HookCase& c : cases) {
    EXPECT_EQ(ApplyTypeExtension(c.field, c.type, "QLX"), c.expected)
        << c.field << " type " << c.type;
  }
}

TEST(FileTypeExtension, APathsExtensionIsAfterTheLastDotOfItsName) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/plant.v2.QLX", "QLX"}, {"/a/plant", ""},   {"/a/.plant", ""},
      {"/a/plant.", ""},          {"/a.b/plant", ""}, {"plant.csv", "csv"},
  };
  for (const auto& [path, extension] : cases) EXPECT_EQ(PathExtension(path), extension) << path;
}

}  // namespace
}  // namespace qlx::server::window
