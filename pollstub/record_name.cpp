/*
 * Derives the record's name from the stub's path, opens the shared memory under that name and
 * finds the program's own path through /proc.
 */
#include "pollstub/record_name.h"

#include <unistd.h>

#include <vector>

#include "common/global_object_name.h"
#include "platform/host/ioc_shared_state.h"

namespace qlx::pollstub {

std::string record_name(std::string_view stub_path, const os::PlatformFacts& facts) {
  std::string service = host::upper_file_name(stub_path);
  service += "Drv";
  std::string name = host::ioc_record_name(stub_path);
  std::vector<char> result(name.size() + 16);
  if (MakeGlobalObjectName(result.data(), name.c_str(), static_cast<int32_t>(result.size()),
                           service.c_str(), facts) == nullptr) {
    return name;
  }
  return result.data();
}

std::unique_ptr<os::SharedMemory> open_record(const std::string& name) {
  // The initialiser sets the marker only in a record made by this call.
  return os::SharedMemory::create(
      name, sizeof(host::IocSharedState), false,
      [](void* data, size_t) { host::IocRecord(data).set_marker(host::kIocMarker); });
}

std::string own_program_path() {
  std::string path(4096, '\0');
  // readlink writes no terminator and returns the length, so the string is cut to it; a failure,
  // -1, gives an empty path.
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  path.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return path;
}

}  // namespace qlx::pollstub
