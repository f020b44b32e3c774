// Which keys the remote registry offers: the product key of HKLM and its subkeys only.
#include <gtest/gtest.h>

#include "server/automation/remote_registry.h"

namespace qlx::server {
namespace {

TEST(RemoteRegistry, OffersOnlyTheProductKeyAndItsSubkeys) {
  struct Case {
    qlx::os::Hive hive;
    const char* path;
    bool offered;
  };
  // Matching ignores case and tolerates leading, doubled and trailing backslashes. It goes by
  // whole key names: QLXOther begins with QLX yet is no subkey, and QL is only part of the name.
  // The right path under another hive is refused too.
  const Case cases[] = {
      {qlx::os::Hive::LocalMachine, "Software\\Kelvrad\\Drivers\\QLX", true},
      {qlx::os::Hive::LocalMachine, "software\\KELVRAD\\drivers\\qlx\\DriverDefaults", true},
      {qlx::os::Hive::LocalMachine, "\\Software\\\\Kelvrad\\Drivers\\QLX\\", true},
      {qlx::os::Hive::LocalMachine, "Software\\Kelvrad\\Drivers", false},
      {qlx::os::Hive::LocalMachine, "Software\\Kelvrad\\Drivers\\QLXOther", false},
      {qlx::os::Hive::LocalMachine, "Software\\Kelvrad\\Drivers\\QL", false},
      {qlx::os::Hive::LocalMachine, "", false},
      {qlx::os::Hive::ClassesRoot, "Software\\Kelvrad\\Drivers\\QLX", false},
  };
  // Printing the path points to the failing row.
  for (const Case& c : cases) EXPECT_EQ(IsProductKeyPath(c.hive, c.path), c.offered) << c.path;
}

}  // namespace
}  // namespace qlx::server
