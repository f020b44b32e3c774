#pragma once
// A registry database in a fresh temporary folder, removed with everything in it at the end.
#include "platform/os/registry_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace qlx::os::testing {

class TempRegistry {
 public:
  TempRegistry() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qlx-registry-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    folder_ = pattern;
  }
  ~TempRegistry() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  TempRegistry(const TempRegistry&) = delete;
  TempRegistry& operator=(const TempRegistry&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  std::string path() const { return (folder_ / "registry.db").string(); }
  std::unique_ptr<RegistryStore> open() const { return open_registry_store(path()); }

 private:
  std::filesystem::path folder_;
};

// Makes a temporary database the process-wide store for the lifetime of the object.
class TempLocalRegistry : public TempRegistry {
 public:
  TempLocalRegistry() { set_local_registry(open()); }
  ~TempLocalRegistry() {
    set_local_registry(nullptr);
    set_remote_registry_connector(nullptr);
  }
};

}  // namespace qlx::os::testing
