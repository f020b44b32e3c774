/*
 * Splits, checks and joins registry paths as plain text, without looking at any store.
 */
#include "platform/os/registry_path.h"

#include "platform/os/registry_store.h"
#include "platform/os/win_error.h"

#include <algorithm>

namespace qlx::os {

// The names are views into `path`, so its text must outlive them. On failure `names` may hold the
// components accepted so far.
uint32_t split_registry_path(std::string_view path, std::vector<std::string_view>* names) {
  names->clear();
  while (!path.empty()) {
    const size_t end = std::min(path.find('\\'), path.size());
    const std::string_view name = path.substr(0, end);
    if (name.size() > kMaxKeyNameLength || name.find('\0') != std::string_view::npos) {
      return ERROR_INVALID_PARAMETER;
    }
    if (!name.empty()) {
      if (names->size() == kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
      names->push_back(name);
    }
    // Skips the name and its separator. The last name has no separator, so the count is capped:
    // for "AB", end is 2 and 2 characters are removed, not 3.
    path.remove_prefix(std::min(end + 1, path.size()));
  }
  return ERROR_SUCCESS;
}

uint32_t check_value_name(std::string_view name) {
  if (name.size() > kMaxValueNameLength || name.find('\0') != std::string_view::npos) {
    return ERROR_INVALID_PARAMETER;
  }
  return ERROR_SUCCESS;
}

std::string join_registry_path(std::string_view base, std::string_view sub) {
  std::string joined(base);
  if (!joined.empty() && !sub.empty()) joined += '\\';
  joined += sub;
  return joined;
}

}  // namespace qlx::os
