/*
 * Reads text and number values from one subkey of the driver's registry key, opened once by the
 * constructor. If it did not open, reads return nothing, just as for a missing value.
 */
#include "server/engine/template_values.h"

#include <string>

#include "common/registry_keys.h"

namespace qlx::server {

TemplateValues::TemplateValues(const char* subkey) {
  const std::string key = std::string(kDriverRegistryKey) + "\\" + subkey;
  open_ = registry_.OpenKey(key.c_str(), "", KEY_READ) == ERROR_SUCCESS;
}

std::optional<std::string> TemplateValues::Text(const char* name) {
  if (!open_) return std::nullopt;
  char buffer[kTemplateTextSize] = {};
  uint32_t length = sizeof(buffer);
  if (registry_.ReadValue(name, buffer, &length) != ERROR_SUCCESS) return std::nullopt;
  // Ends the text even when the value filled the whole buffer.
  buffer[sizeof(buffer) - 1] = '\0';
  return std::string(buffer);
}

std::optional<uint32_t> TemplateValues::Number(const char* name) {
  if (!open_) return std::nullopt;
  uint32_t value = 0;
  if (registry_.ReadValue(name, &value) != ERROR_SUCCESS) return std::nullopt;
  return value;
}

}  // namespace qlx::server
