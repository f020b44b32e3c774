#pragma once
// The fixed, sorted table of property names of one kind of configuration object, searched by
// bisection without regard to letter case.
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "platform/os/ascii_case.h"

namespace qlx::server {

// Compares two names as the tables sort them: ASCII letters without regard to case.
constexpr int CompareNamesNoCase(std::string_view a, std::string_view b) {
  return qlx::os::ascii_compare_no_case(a, b);
}

// True when the names are in strictly ascending order (checked at compile time for each
// table).
constexpr bool NamesSortedNoCase(std::span<const std::string_view> names) {
  for (std::size_t i = 1; i < names.size(); ++i) {
    if (CompareNamesNoCase(names[i - 1], names[i]) >= 0) return false;
  }
  return true;
}

class PropertyTable {
 public:
  constexpr explicit PropertyTable(std::span<const std::string_view> names) : names_(names) {}

  // The row of a name (letter case aside), or nothing when the table does not hold it.
  std::optional<std::size_t> Find(std::string_view name) const;

  std::size_t size() const { return names_.size(); }
  std::string_view name(std::size_t row) const { return names_[row]; }
  std::span<const std::string_view> names() const { return names_; }

 private:
  std::span<const std::string_view> names_;
};

}  // namespace qlx::server
