#pragma once
// A library folder of the test's own in which libQLXSTSR.so is the tests' fake NIO library;
// QLX_LIB_DIR points at it while the object lives.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/os/tests/temp_folder.h"

namespace qlx::host::testing {

class FakeStsrFolder {
 public:
  FakeStsrFolder() {
    const char* previous = std::getenv("QLX_LIB_DIR");
    previous_ = previous != nullptr ? previous : "";
    std::filesystem::create_symlink(QLX_FAKE_STSR_PATH, folder_.file("libQLXSTSR.so"));
    setenv("QLX_LIB_DIR", folder_.path().c_str(), 1);
  }
  ~FakeStsrFolder() { setenv("QLX_LIB_DIR", previous_.c_str(), 1); }
  FakeStsrFolder(const FakeStsrFolder&) = delete;
  FakeStsrFolder& operator=(const FakeStsrFolder&) = delete;

  const std::string& path() const { return folder_.path(); }
  // The product's library folder of the build.
  const std::string& product_folder() const { return previous_; }

 private:
  qlx::os::testing::TempFolder folder_;
  std::string previous_;
};

}  // namespace qlx::host::testing
