#pragma once
// Texts of the registry editor: key names with their hive, value types and value data.
#include "platform/os/registry_store.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qlx::reg {

struct KeyName {
  os::Hive hive;
  std::string path;  // below the hive, empty components removed
};

// "HKLM\Software\X", "HKEY_LOCAL_MACHINE\Software\X", "HKCR\..." (hive names in any letter case).
std::optional<KeyName> parse_key_name(std::string_view text);
// "HKEY_LOCAL_MACHINE\Software\X", printable.
std::string key_display_name(const KeyName& key);

std::optional<uint32_t> parse_type_name(std::string_view text);
std::string type_name(uint32_t type);

// Data of a value of `type` from the text given on the command line: REG_DWORD decimal or
// "0x" hexadecimal within 32 bits, REG_BINARY and REG_NONE hexadecimal digit pairs,
// REG_MULTI_SZ texts separated by the two characters "\0", other types the text itself.
std::optional<std::vector<uint8_t>> parse_value_data(uint32_t type, std::string_view text);
// The data as the editor shows it.
std::string format_value_data(const os::RegistryValue& value);
// `text` with its control characters (below 0x20, and 0x7F) written as \xHH: names and texts
// from the store never reach the terminal as control sequences.
std::string printable(std::string_view text);

}  // namespace qlx::reg
