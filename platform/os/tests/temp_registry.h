#pragma once
// A registry database in a fresh temporary folder, removed with everything in it at the end.
#include "platform/os/registry_store.h"
#include "platform/os/tests/temp_folder.h"

#include <filesystem>
#include <memory>
#include <string>

namespace qlx::os::testing {

class TempRegistry {
 public:
  std::filesystem::path folder() const { return folder_.path(); }
  std::string path() const { return folder_.file("registry.db"); }
  std::unique_ptr<RegistryStore> open() const { return open_registry_store(path()); }

 private:
  TempFolder folder_;
};

// Makes a temporary database the process-wide store for the lifetime of the object.
class TempLocalRegistry : public TempRegistry {
 public:
  TempLocalRegistry() { set_local_registry(open()); }
  ~TempLocalRegistry() {
    set_local_registry(nullptr);
    set_remote_registry_connector(nullptr);
  }
  TempLocalRegistry(const TempLocalRegistry&) = delete;
  TempLocalRegistry& operator=(const TempLocalRegistry&) = delete;
};

}  // namespace qlx::os::testing
