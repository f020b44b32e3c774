/*
 * Takes the runtime folder from the environment, treating an empty variable as unset, and attempts
 * its creation on every call.
 */
#include "platform/os/runtime_dir.h"

#include <cstdlib>

#include "platform/os/object_names.h"

namespace qlx::os {

std::string runtime_dir() {
  const char* configured = std::getenv("QLX_RUNTIME_DIR");
  std::string dir = configured != nullptr && *configured != '\0' ? configured : "/run/qlx";
  create_shared_folder(dir, 0770);
  return dir;
}

}  // namespace qlx::os
