// Choosing the bus: QLX_BUS, another computer through the opener, and bus names of an instance.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/com/bus_open.h"

namespace qlx::com {
namespace {

// Sets an environment variable for one test and restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied at once, because setenv and unsetenv may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // An empty optional means the variable was unset, which differs from set to an empty text.
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(BusOpen, InstanceGivesBusNamesANamespaceOfTheirOwn) {
  {
    ScopedEnv instance("QLX_INSTANCE", nullptr);
    EXPECT_EQ(bus_name_for("Kelvrad.QLXDrv"), "Kelvrad.QLXDrv");
  }
  ScopedEnv instance("QLX_INSTANCE", "test 1.a_b");
  // Space, dot and underscore become _20, _2E and _5F; escaping the underscore too keeps "a_20"
  // distinct from "a ".
  EXPECT_EQ(bus_name_for("Kelvrad.QLXDrv"), "I_test_201_2Ea_5Fb.Kelvrad.QLXDrv");
}

TEST(BusOpen, UnknownBusSelectionIsRefused) {
  ScopedEnv bus("QLX_BUS", "tcp");
  // Starts non-null to show that a refused call resets the out pointer.
  sd_bus* opened = reinterpret_cast<sd_bus*>(1);
  EXPECT_EQ(open_bus("", &opened), E_INVALIDARG);
  EXPECT_EQ(opened, nullptr);
}

TEST(BusOpen, OtherComputersGoThroughTheOpener) {
  std::string asked;
  set_remote_bus_opener([&](const std::string& host, sd_bus**) {
    asked = host;
    return -EHOSTUNREACH;
  });
  sd_bus* opened = nullptr;
  EXPECT_EQ(open_bus("\\\\plant-7", &opened), HRESULT_FROM_WIN32(1722));
  EXPECT_EQ(asked, "plant-7");
  EXPECT_EQ(opened, nullptr);
  // The opener outlives this test unless removed, and it refers to the local variable asked.
  set_remote_bus_opener(nullptr);
}

}  // namespace
}  // namespace qlx::com
