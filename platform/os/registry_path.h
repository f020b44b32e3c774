#pragma once
// Registry key paths: components separated by "\", compared without regard to ASCII letter case.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qlx::os {

// Splits `path` into its key names, skipping empty components. 87 when a name is longer than
// kMaxKeyNameLength or contains a NUL character, or when there are more than kMaxKeyDepth names.
uint32_t split_registry_path(std::string_view path, std::vector<std::string_view>* names);
// 87 when a value name is longer than kMaxValueNameLength or contains a NUL character.
uint32_t check_value_name(std::string_view name);
// `base` + "\" + `sub`, leaving out the separator when either side is empty.
std::string join_registry_path(std::string_view base, std::string_view sub);

}  // namespace qlx::os
