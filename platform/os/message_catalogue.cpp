/*
 * Reads message texts from a catalogue file, supplies built-in texts for system error numbers, and
 * fills numbered inserts. Both open functions obtain a descriptor, read the whole file into memory
 * under a size limit and pass it to parse, which builds the map that text() searches. A bad line
 * costs only itself, while a failed open or read yields no catalogue. The built-in tables and
 * expand_inserts do not depend on a catalogue, so a caller combines the lookups and the filling
 * itself.
 */
#include "platform/os/message_catalogue.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

#include "platform/os/ascii_case.h"
#include "platform/os/library.h"
#include "platform/os/utf8_text.h"
#include "platform/os/win_error.h"

namespace qlx::os {
namespace {

// A message identifier: "0x" and 1 to 8 hexadecimal digits, or a decimal number below 2^32.
std::optional<uint32_t> parse_id(std::string_view token) {
  int base = 10;
  // A bare "0x" is too short for this branch, stays decimal, and is refused below because parsing
  // stops at the "x".
  if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
    token.remove_prefix(2);
    base = 16;
  }
  if (token.empty() || token.front() == '+' || token.front() == '-') {
    return std::nullopt;
  }
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value, base);
  // Both tests are needed: the error code catches values past 32 bits such as 4294967296, and the
  // end pointer catches trailing characters, as in "12ab", where parsing stops after 12.
  if (ec != std::errc() || end != token.data() + token.size()) {
    return std::nullopt;
  }
  return value;
}

// Well-formed UTF-8 without control characters other than tab.
bool is_acceptable_text(std::string_view text) {
  // Bytes of 0x80 and above pass this loop; whether they form proper sequences is left to
  // is_valid_utf8.
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return is_valid_utf8(text);
}

// Reads from the descriptor's current position to the end of the file. The descriptor stays open;
// closing it is the caller's task.
std::optional<std::string> read_catalogue_file(int fd, const std::string& path,
                                               std::string* error) {
  std::string content;
  char chunk[16384];
  for (;;) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    // A signal arrived before any data was read, so the read is simply repeated.
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      if (error != nullptr) {
        *error = "cannot read " + path + ": " +
                 std::error_code(errno, std::generic_category()).message();
      }
      return std::nullopt;
    }
    // End of file. An empty file gives an empty string, not a failure, and so a catalogue without
    // entries.
    if (got == 0) {
      return content;
    }
    content.append(chunk, static_cast<size_t>(got));
    // Checked after each chunk, so a file that grows while it is being read is still stopped, with
    // at most one chunk held beyond the limit.
    if (content.size() > kMaxCatalogueFile) {
      if (error != nullptr) {
        *error = path + " is larger than a message catalogue may be";
      }
      return std::nullopt;
    }
  }
}

struct SystemText {
  uint32_t id;
  const char* text;
};

// Texts of the Win32 error numbers (also reached as HRESULTs 0x8007xxxx).
constexpr SystemText kWin32Texts[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_FILE_NOT_FOUND, "The file was not found."},
    {ERROR_PATH_NOT_FOUND, "The path was not found."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is not valid."},
    {ERROR_NOT_ENOUGH_MEMORY, "There is not enough memory to process this command."},
    {ERROR_INVALID_DATA, "The data is not valid."},
    {ERROR_OUTOFMEMORY, "There is not enough memory to complete this operation."},
    {ERROR_WRITE_FAULT, "The data could not be written."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_BAD_NETPATH, "The network path was not found."},
    {ERROR_INVALID_PARAMETER, "A parameter is not valid."},
    {ERROR_INSUFFICIENT_BUFFER, "The buffer is too small for the data."},
    {ERROR_MOD_NOT_FOUND, "The library was not found."},
    {ERROR_PROC_NOT_FOUND, "The procedure was not found in the library."},
    {ERROR_ALREADY_EXISTS, "The object already exists."},
    {ERROR_MORE_DATA, "More data is available than the buffer holds."},
    {ERROR_WAIT_TIMEOUT, "The wait timed out."},
    {ERROR_NO_MORE_ITEMS, "There are no more items."},
    {ERROR_MR_MID_NOT_FOUND, "No text was found for the message number."},
    {ERROR_BADDB, "The registry database is damaged."},
    {ERROR_BADKEY, "The registry key is not valid."},
    {ERROR_CANTOPEN, "The registry key could not be opened."},
    {ERROR_CANTREAD, "The registry key could not be read."},
    {ERROR_CANTWRITE, "The registry key could not be written."},
    {ERROR_KEY_DELETED, "The registry key has been deleted."},
    {ERROR_KEY_HAS_CHILDREN, "The registry key has subkeys."},
    {ERROR_SERVICE_DOES_NOT_EXIST, "The service is not installed."},
    {ERROR_INVALID_EVENTNAME, "The event name is not valid."},
};

// Texts of the standard COM result codes.
constexpr SystemText kComTexts[] = {
    {0x80004001, "The method is not implemented."},
    {0x80004002, "The object does not support the requested interface."},
    {0x80004003, "A pointer is not valid."},
    {0x80004004, "The operation was aborted."},
    {0x80004005, "Unspecified failure."},
    {0x8000FFFF, "Unexpected failure."},
    {0x80010108, "The object has disconnected from its clients."},
    {0x8001010D,
     "An outgoing call cannot be made while the application is handling an input-synchronous "
     "call."},
    {0x80020005, "The types do not match."},
    {0x80020008, "The variable type is not valid."},
    {0x8002000A, "The value is out of range."},
    {0x8002000B, "The index is not valid."},
    {0x80040004, "There is no connection for this connection identifier."},
    {0x80040064, "The data format is not valid."},
    {0x80040110, "The class does not support aggregation."},
    {0x80040111, "The class factory cannot supply the requested class."},
    {0x80040154, "The class is not registered."},
    {0x80040200, "There is no connection for this connection identifier."},
    {0x80040201, "The connection point has reached its limit of connections."},
    {0x80040202, "The connection cannot be made."},
    {0x80080005, "The server could not be started."},
};

// Linear search; the tables are short and need no particular order. Null means no entry.
const char* find_text(std::span<const SystemText> table, uint32_t id) {
  for (const SystemText& entry : table) {
    if (entry.id == id) {
      return entry.text;
    }
  }
  return nullptr;
}

}  // namespace

std::string catalogue_file_name(std::string_view setting) {
  if (ascii_ends_with_no_case(setting, ".dll")) {
    return std::string(setting.substr(0, setting.size() - 4)) + ".cat";
  }
  // The extension matches in any letter case and is kept as written: "X.CAT" stays "X.CAT".
  if (ascii_ends_with_no_case(setting, ".cat")) {
    return std::string(setting);
  }
  return std::string(setting) + ".cat";
}

MessageCatalogue MessageCatalogue::parse(std::string_view content,
                                         std::vector<std::string>* problems) {
  MessageCatalogue catalogue;
  auto problem = [problems](size_t line, const char* what) {
    if (problems != nullptr) {
      problems->push_back("line " + std::to_string(line) + ": " + what);
    }
  };
  size_t line_number = 0;
  // Each round cuts one line off the front of `content`. Every `continue` below relies on that
  // having happened already, or the loop would not end.
  while (!content.empty()) {
    ++line_number;
    size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    // The last line may lack a newline; then everything left is the line and nothing remains. For
    // "a\nb" the first round removes two characters, the second one.
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
    // Accepts files with CRLF line ends; otherwise the carriage return would count as a control
    // character and the line would be skipped.
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    size_t first = line.find_first_not_of(" \t");
    // Leading blanks are passed over first, so an indented "#" also starts a comment.
    if (first == std::string_view::npos || line[first] == '#') {
      continue;
    }
    line.remove_prefix(first);
    // The line now starts with a non-blank character, so the identifier before the separator has
    // at least one character.
    size_t separator = line.find_first_of(" \t");
    if (separator == std::string_view::npos) {
      problem(line_number, "no text after the identifier");
      continue;
    }
    std::optional<uint32_t> id = parse_id(line.substr(0, separator));
    if (!id) {
      problem(line_number, "the identifier is not a 32-bit number");
      continue;
    }
    // A run of spaces and tabs counts as one separator. Blanks at the end of the text are kept.
    size_t text_start = line.find_first_not_of(" \t", separator);
    if (text_start == std::string_view::npos) {
      problem(line_number, "no text after the identifier");
      continue;
    }
    std::string_view text = line.substr(text_start);
    // The length is in bytes, so a text with multi-byte characters reaches the limit with fewer
    // characters.
    if (text.size() > kMaxMessageText) {
      problem(line_number, "the text is too long");
      continue;
    }
    if (!is_acceptable_text(text)) {
      problem(line_number, "the text holds control characters or is not UTF-8");
      continue;
    }
    // emplace leaves an existing entry alone. Duplicates are found by value, not spelling: "0x10"
    // and "16" are the same identifier.
    if (!catalogue.texts_.emplace(*id, std::string(text)).second) {
      problem(line_number, "the identifier appears twice; the first text is kept");
    }
  }
  return catalogue;
}

std::unique_ptr<MessageCatalogue> MessageCatalogue::open(std::string_view setting,
                                                         std::string* error) {
  std::optional<ProductFile> file = open_product_file(setting, &catalogue_file_name, error);
  if (!file) {
    return nullptr;
  }
  std::optional<std::string> content = read_catalogue_file(file->fd(), file->path(), error);
  if (!content) {
    return nullptr;
  }
  // No problem list is passed, so skipped lines go unreported here; call parse directly to see
  // them. The ProductFile closes its descriptor on return.
  return std::make_unique<MessageCatalogue>(parse(*content));
}

std::unique_ptr<MessageCatalogue> MessageCatalogue::open_file(const std::string& path,
                                                              std::string* error) {
  int fd = open_regular_file(path, error);
  if (fd < 0) {
    return nullptr;
  }
  // This descriptor has no owning object, unlike the one in open, so it is closed by hand before
  // the result is tested.
  std::optional<std::string> content = read_catalogue_file(fd, path, error);
  ::close(fd);
  if (!content) {
    return nullptr;
  }
  return std::make_unique<MessageCatalogue>(parse(*content));
}

std::optional<std::string> MessageCatalogue::text(uint32_t id) const {
  // Looks up the full 32-bit number as stored; an HRESULT is not reduced to its Win32 number here.
  auto found = texts_.find(id);
  if (found == texts_.end()) {
    return std::nullopt;
  }
  return found->second;
}

std::optional<std::string> system_message_text(uint32_t id) {
  constexpr uint32_t kWin32Facility = 0x80070000;
  uint32_t win32 = id;
  // 0x80070005 is reduced to 5 and finds "Access is denied." A zero low half is left alone, since
  // 0x80070000 would otherwise get the text for success.
  if ((id & 0xFFFF0000) == kWin32Facility && (id & 0xFFFF) != 0) {
    win32 = id & 0xFFFF;
  }
  if (const char* text = find_text(kWin32Texts, win32)) {
    return std::string(text);
  }
  // Uses the unreduced `id`, because the COM table is keyed on whole result codes.
  if (const char* text = find_text(kComTexts, id)) {
    return std::string(text);
  }
  return std::nullopt;
}

std::string expand_inserts(std::string_view text, std::span<const std::string> strings) {
  std::string out;
  // Only a starting size; the text grows past it when the strings are longer than their inserts.
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    // A "%" at the very end has nothing to introduce and is copied as it is.
    if (c != '%' || i + 1 >= text.size()) {
      out += c;
      ++i;
      continue;
    }
    char next = text[i + 1];
    // Both characters are consumed, so "%%1" gives the literal "%1" and not the first string.
    if (next == '%') {
      out += '%';
      i += 2;
      continue;
    }
    // Only the "%" is copied; the next round handles the character after it. "%0" and "%s"
    // therefore come out unchanged.
    if (next < '1' || next > '9') {
      out += c;
      ++i;
      continue;
    }
    size_t number = static_cast<size_t>(next - '0');
    size_t length = 2;
    // A second digit always belongs to the number: "%12" is insert 12, not insert 1 followed by
    // "2", however many strings there are.
    if (i + 2 < text.size() && text[i + 2] >= '0' && text[i + 2] <= '9') {
      number = number * 10 + static_cast<size_t>(text[i + 2] - '0');
      length = 3;
    }
    // The first digit is at least 1, so number - 1 cannot wrap. With three strings, "%3" takes the
    // last one and "%12" is copied as written.
    if (number <= strings.size()) {
      out += strings[number - 1];
    } else {
      out.append(text.substr(i, length));
    }
    // Moves past the whole insert in the source text, 2 or 3 characters, whatever the length of
    // the string put in its place.
    i += length;
  }
  return out;
}

}  // namespace qlx::os
