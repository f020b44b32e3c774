#pragma once
// The registry templates of new channels, devices and data blocks: the subkeys
// ChannelDefaults, DeviceDefaults and DataBlockDefaults of the driver key.
#include <cstdint>
#include <optional>
#include <string>

#include "common/registry.h"

namespace qlx::server {

inline constexpr const char* kChannelDefaultsKey = "ChannelDefaults";
inline constexpr const char* kDeviceDefaultsKey = "DeviceDefaults";
inline constexpr const char* kDataBlockDefaultsKey = "DataBlockDefaults";
inline constexpr const char* kDriverDefaultsSubkey = "DriverDefaults";

// Longest template text, in bytes, terminator included.
inline constexpr uint32_t kTemplateTextSize = 128;

// The values of one subkey of the driver key (HKEY_LOCAL_MACHINE). A value that is missing,
// of the wrong type or too long reads as nothing.
class TemplateValues {
 public:
  explicit TemplateValues(const char* subkey);
  TemplateValues(const TemplateValues&) = delete;
  TemplateValues& operator=(const TemplateValues&) = delete;

  // A text of at most 127 bytes (REG_SZ; a REG_DWORD reads as lower-case hexadecimal text).
  std::optional<std::string> Text(const char* name);
  // A REG_DWORD.
  std::optional<uint32_t> Number(const char* name);

 private:
  CRegistry registry_;
  bool open_ = false;
};

}  // namespace qlx::server
