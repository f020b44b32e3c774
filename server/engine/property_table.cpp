/*
 * Bisects the half-open range [low, high) of the sorted names, so a table that is not strictly
 * ascending under CompareNamesNoCase can hide names it holds.
 */
#include "server/engine/property_table.h"

namespace qlx::server {

std::optional<std::size_t> PropertyTable::Find(std::string_view name) const {
  std::size_t low = 0;
  std::size_t high = names_.size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    const int order = CompareNamesNoCase(name, names_[middle]);
    if (order == 0) return middle;
    if (order < 0) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return std::nullopt;
}

}  // namespace qlx::server
