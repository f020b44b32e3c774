/*
 * Translates between the command line's texts and the store's binary forms, in both directions.
 * Two constant tables, one for hives and one for types, serve parsing as well as display, so a new
 * entry takes effect both ways. Parsers answer nullopt for text they cannot take in full and leave
 * the message to the caller. Formatters accept whatever the store holds, including unknown types
 * and data of unexpected length, and pass texts through printable.
 */
#include "tools/qlx-reg/reg_text.h"

#include "platform/os/ascii_case.h"
#include "platform/os/registry_path.h"

#include <charconv>
#include <cstdio>

namespace qlx::reg {
namespace {

struct HiveName {
  std::string_view short_name;
  std::string_view long_name;
  os::Hive hive;
};
// Either name is accepted on input; the long one is used for display. A hive absent from this
// table, such as HKCU, cannot be addressed.
constexpr HiveName kHives[] = {
    {"HKLM", "HKEY_LOCAL_MACHINE", os::Hive::LocalMachine},
    {"HKCR", "HKEY_CLASSES_ROOT", os::Hive::ClassesRoot},
};

struct TypeName {
  std::string_view name;
  uint32_t type;
};
constexpr TypeName kTypes[] = {
    {"REG_NONE", REG_NONE},     {"REG_SZ", REG_SZ},       {"REG_EXPAND_SZ", REG_EXPAND_SZ},
    {"REG_BINARY", REG_BINARY}, {"REG_DWORD", REG_DWORD}, {"REG_MULTI_SZ", REG_MULTI_SZ},
};

// Gives -1 for a character that is no hexadecimal digit; callers must test for a negative result
// before using it.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<uint32_t> parse_number(std::string_view text) {
  int base = 10;
  // The prefix is removed by hand because from_chars does not accept it. A bare "0x" is too short
  // to match, is read as decimal and fails at the "x".
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  uint32_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number, base);
  // The whole text must be consumed: "12x" stops early and is refused. So are "-1", as an unsigned
  // parse takes no sign, and 4294967296, which overflows 32 bits.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

std::string without_trailing_nuls(std::string text) {
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

}  // namespace

std::optional<KeyName> parse_key_name(std::string_view text) {
  const size_t separator = text.find('\\');
  // Without a backslash the separator is npos and the whole text is the hive name; the path then
  // stays empty and means the hive itself.
  const std::string_view hive_text = text.substr(0, separator);
  const std::string_view rest =
      separator == std::string_view::npos ? std::string_view() : text.substr(separator + 1);
  for (const auto& hive : kHives) {
    if (os::ascii_equal_no_case(hive_text, hive.short_name) ||
        os::ascii_equal_no_case(hive_text, hive.long_name)) {
      std::vector<std::string_view> names;
      if (os::split_registry_path(rest, &names) != 0) return std::nullopt;
      KeyName key{hive.hive, {}};
      // Joining the components again gives one normal form, whatever separators were typed.
      for (const auto& name : names) key.path = os::join_registry_path(key.path, name);
      return key;
    }
  }
  return std::nullopt;
}

std::string key_display_name(const KeyName& key) {
  for (const auto& hive : kHives) {
    if (hive.hive == key.hive) return printable(os::join_registry_path(hive.long_name, key.path));
  }
  return printable(key.path);
}

std::optional<uint32_t> parse_type_name(std::string_view text) {
  for (const auto& type : kTypes) {
    if (os::ascii_equal_no_case(text, type.name)) return type.type;
  }
  return std::nullopt;
}

std::string type_name(uint32_t type) {
  for (const auto& known : kTypes) {
    if (known.type == type) return std::string(known.name);
  }
  // A stored type outside the table still gets a text: type 11 shows as "REG_UNKNOWN(11)".
  // parse_type_name does not read this form back.
  return "REG_UNKNOWN(" + std::to_string(type) + ")";
}

std::optional<std::vector<uint8_t>> parse_value_data(uint32_t type, std::string_view text) {
  std::vector<uint8_t> data;
  switch (type) {
    case REG_DWORD: {
      const auto number = text.empty() ? std::optional<uint32_t>(0) : parse_number(text);
      if (!number) return std::nullopt;
      // Lowest byte first, whatever the machine's byte order: 0x1A becomes 1A 00 00 00.
      for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(*number >> (8 * i)));
      return data;
    }
    case REG_BINARY:
    case REG_NONE:
      // Checked first because the loop reads two characters at a time; an odd length would make
      // text[i + 1] run past the end.
      if (text.size() % 2 != 0) return std::nullopt;
      for (size_t i = 0; i < text.size(); i += 2) {
        const int high = hex_digit(text[i]);
        const int low = hex_digit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        data.push_back(static_cast<uint8_t>(high * 16 + low));
      }
      return data;
    case REG_MULTI_SZ:
      while (!text.empty()) {
        // Without a further separator, find gives npos and min turns it into the rest of the text.
        const size_t separator = std::min(text.find("\\0"), text.size());
        data.insert(data.end(), text.begin(), text.begin() + static_cast<ptrdiff_t>(separator));
        data.push_back(0);
        // Skips the two separator characters, limited to what is left after the last text.
        text.remove_prefix(std::min(separator + 2, text.size()));
      }
      // An extra NUL closes the list: "a\0b" is stored as a, NUL, b, NUL, NUL, and empty text as a
      // single NUL.
      data.push_back(0);
      return data;
    default:
      // The bytes are taken as they are, with no terminating NUL added.
      return std::vector<uint8_t>(text.begin(), text.end());
  }
}

std::string format_value_data(const os::RegistryValue& value) {
  const std::string text(value.data.begin(), value.data.end());
  switch (value.type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      // Shows the text up to its first NUL, or all of it when there is none, so data stored with
      // or without a terminator looks the same.
      return printable(text.substr(0, text.find('\0')));
    case REG_DWORD: {
      uint32_t number = 0;
      // Data shorter than four bytes is read as if padded with zeros, and bytes after the fourth
      // are ignored.
      for (size_t i = 0; i < value.data.size() && i < 4; ++i) {
        number |= static_cast<uint32_t>(value.data[i]) << (8 * i);
      }
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%x", number);
      return hex;
    }
    case REG_MULTI_SZ: {
      std::string shown;
      // The closing NULs are dropped first, so that only separators between texts appear as "\0"
      // and the result matches what was typed.
      for (const char c : without_trailing_nuls(text)) {
        shown += c == '\0' ? std::string("\\0") : printable(std::string_view(&c, 1));
      }
      return shown;
    }
    default: {
      std::string shown;
      char pair[3];
      for (const uint8_t byte : value.data) {
        std::snprintf(pair, sizeof pair, "%02X", byte);
        shown += pair;
      }
      return shown;
    }
  }
}

std::string printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    // Made unsigned so that bytes from 0x80 up do not compare as negative where char is signed.
    // They pass unchanged, which keeps UTF-8 text readable.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0x0F];
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace qlx::reg
