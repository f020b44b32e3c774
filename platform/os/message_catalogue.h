#pragma once
// The message catalogue: message identifiers and their texts, read from a text file (data, never
// code). The setting `ErrorDll` names it: "VevErr.dll" is VevErr.cat in the product's library
// folder (the location rule of library.h). File format, one entry a line:
//   0xC1030311<TAB>The value is not acceptable for this property.
// Identifiers are hexadecimal (0x...) or decimal 32-bit numbers; blank lines and lines starting
// with "#" are ignored; a text is taken literally to the end of its line (no escapes), may hold
// numbered inserts ("%1" .. "%99", see expand_inserts) for the caller to fill, and is at most
// kMaxMessageText bytes of UTF-8. Lines that break these rules are skipped.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qlx::os {

inline constexpr size_t kMaxMessageText = 1024;
inline constexpr size_t kMaxCatalogueFile = size_t{4} * 1024 * 1024;

// "VevErr.dll" -> "VevErr.cat"; a name ending in ".cat" stays; any other name X becomes "X.cat".
std::string catalogue_file_name(std::string_view setting);

class MessageCatalogue {
 public:
  // Reads the catalogue that `setting` names. Null when it cannot be found or read (reason in
  // `error`); a file with bad lines still opens, without them.
  static std::unique_ptr<MessageCatalogue> open(std::string_view setting,
                                                std::string* error = nullptr);
  // Reads a catalogue file at `path` without the location rule.
  static std::unique_ptr<MessageCatalogue> open_file(const std::string& path,
                                                     std::string* error = nullptr);
  // Parses catalogue text; each skipped line is described in `problems` ("line 7: ...").
  static MessageCatalogue parse(std::string_view content,
                                std::vector<std::string>* problems = nullptr);

  // The raw text of `id` (inserts not filled), or nullopt.
  std::optional<std::string> text(uint32_t id) const;
  size_t size() const { return texts_.size(); }

 private:
  std::unordered_map<uint32_t, std::string> texts_;
};

// The system's text for a Win32 error number (platform/os/win_error.h), for the same number as an
// HRESULT (0x8007xxxx), and for the standard COM result codes; nullopt for other numbers.
std::optional<std::string> system_message_text(uint32_t id);

// Fills the inserts %1 .. %99 of a message text with `strings` (an insert without a string stays
// as written; "%%" gives "%"). The strings are never scanned for inserts themselves.
std::string expand_inserts(std::string_view text, std::span<const std::string> strings);

}  // namespace qlx::os
