#include "platform/host/ioc_shared_state.h"

namespace qlx::host {

std::string ioc_record_name(std::string_view stub_file_name) {
  const size_t slash = stub_file_name.find_last_of('/');
  if (slash != std::string_view::npos) stub_file_name.remove_prefix(slash + 1);
  std::string name(stub_file_name.substr(0, 3));
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name + "_TO_IOC";
}

}  // namespace qlx::host
