/*
 * Pins the internal name and the product version to exact strings.
 */
#include "platform/os/version.h"

#include <gtest/gtest.h>

#include <string>

TEST(Version, InternalNameIsTheDriverAcronym) {
  EXPECT_EQ(std::string(qlx::os::kInternalName), "QLX");
  EXPECT_EQ(std::string(qlx::os::kProductVersion), "7.20.3");
}
