/*
 * Works on the text of the path alone: the folder is cut at the last '/', and the record's name
 * follows from the first three letters.
 */
#include "platform/host/ioc_shared_state.h"

namespace qlx::host {

std::string upper_file_name(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  std::string name(path);
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

std::string ioc_record_name(std::string_view stub_file_name) {
  // A shorter file name is used whole.
  return upper_file_name(stub_file_name).substr(0, 3) + "_TO_IOC";
}

}  // namespace qlx::host
