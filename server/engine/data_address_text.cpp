/*
 * Takes address texts apart into data points or control addresses and turns points back into text,
 * with no device lookup and no shared state. ParseAddressText drops leading white space, maps the
 * separators to ':' and hands the result to parse_control when it starts with '!', else to
 * parse_point. Both cut the text at its first colon, piece by piece, and give no value as soon as
 * a piece is refused. PackedPointAddress and CanonicalPointText go the other way, from parsed
 * fields to the packed word and from that word to the text shown.
 */
#include "server/engine/data_address_text.h"

#include <algorithm>
#include <utility>

#include "platform/memory30/common_memory_records.h"
#include "platform/memory30/packed_address.h"
#include "platform/os/ascii_case.h"
#include "server/engine/control_word.h"
#include "server/frames/block_address_rules.h"

namespace qlx::server {
namespace {

constexpr int kMinControlWordLength = 2;
constexpr uint32_t kMaxBit = PackedAddress::kBitMask;
// A "K" point's bit above this becomes 0.
constexpr uint64_t kMaxClockBit = 4;
// Numbers are read up to this value; anything larger is refused or cut the same way.
constexpr uint64_t kNumberCap = uint64_t{1} << 32;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool is_separator(char c) {
  return c == ';' || c == ',' || c == '.' || c == '/' || c == '\\' || c == ' ';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The text before the first ":" and, when there is one, the text after it.
std::pair<std::string_view, std::optional<std::string_view>> split_at_colon(std::string_view text) {
  // The returned views point into the caller's text, which has to outlive them. "R:" gives "R" and
  // an empty second part, which callers can tell from a text without a colon.
  const std::size_t at = text.find(':');
  if (at == std::string_view::npos) return {text, std::nullopt};
  return {text.substr(0, at), text.substr(at + 1)};
}

// The decimal number at the start of a text (values above kNumberCap read as kNumberCap);
// nothing when the text does not start with a digit.
std::optional<uint64_t> leading_number(std::string_view text) {
  if (text.empty() || !is_digit(text.front())) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) break;
    // Capping after each digit keeps value * 10 + 9 far below the 64-bit limit, however long the
    // digit run is.
    value = std::min(value * 10 + static_cast<uint64_t>(c - '0'), kNumberCap);
  }
  return value;
}

uint32_t mode_kind_of(int16_t mode) {
  // A mode word of 0x0102 gives 2; the high byte plays no part in address rules.
  return static_cast<uint16_t>(mode) & 0xFFu;
}

// The ModeKinds a point of the area may have: digital for bit areas; analog, digital or text
// for registers; analog or digital for "P"; text for "K".
bool takes_mode_kind(int32_t io_type, uint32_t mode_kind) {
  const auto kind = static_cast<ModeKind>(mode_kind);
  // The range test precedes the cast to unsigned, so a negative type is refused instead of
  // becoming a huge area number.
  if (io_type < 0 || io_type >= kIOTypeCount || !IsKnownModeKind(mode_kind)) return false;
  const auto area = static_cast<uint32_t>(io_type);
  if (IsBitArea(area)) return kind == ModeKind::Digital;
  if (IsRegisterArea(area)) return true;
  if (area == static_cast<uint32_t>(IOTypeCode::P)) return kind != ModeKind::Text;
  return kind == ModeKind::Text;
}

std::optional<ParsedAddressText> parse_control(std::string_view text) {
  const auto [word_part, name] = split_at_colon(text);
  if (!name || name->empty()) return std::nullopt;
  std::string word(word_part);
  int index = 0;
  if (!MatchControlWord(word, kAddressControlWords, kMinControlWordLength, &index)) {
    return std::nullopt;
  }
  ParsedAddressText parsed;
  parsed.kind = ParsedAddressText::Kind::kControl;
  parsed.control.control = index;
  parsed.control.object_name = std::string(*name);
  return parsed;
}

std::optional<ParsedAddressText> parse_point(std::string_view text, int16_t mode) {
  const auto [device, rest] = split_at_colon(text);
  if (!rest || rest->empty()) return std::nullopt;
  // This copy has to stay a named local, because type, remainder and the element and bit texts are
  // views into it. The device was cut off before, so it keeps its letter case.
  const std::string upper = qlx::os::ascii_upper(*rest);
  const auto [type, remainder] = split_at_colon(upper);
  if (!remainder || remainder->empty()) return std::nullopt;
  const int32_t io_type = IOTypeFromLetter(type);
  const uint32_t mode_kind = mode_kind_of(mode);
  if (!takes_mode_kind(io_type, mode_kind)) return std::nullopt;

  const auto area = static_cast<uint32_t>(io_type);
  const bool clock = area == static_cast<uint32_t>(IOTypeCode::K);
  std::string_view element_text = *remainder;
  std::optional<std::string_view> bit_text;
  // In digital mode "R:100:5" gives element 100 and bit 5; in analog mode the 5 is dropped and the
  // bit stays 0. For a bit area "17:3" stays whole, and leading_number stops at the colon with 17.
  if (!IsBitArea(area)) {
    const auto [element_part, bit_part] = split_at_colon(*remainder);
    element_text = element_part;
    if (clock || mode_kind == static_cast<uint32_t>(ModeKind::Digital)) bit_text = bit_part;
  }
  const auto element = leading_number(element_text);
  if (!element || *element > kMaxElementAddress) return std::nullopt;
  uint64_t bit = 0;
  if (bit_text) {
    const auto number = leading_number(*bit_text);
    if (!number) return std::nullopt;
    bit = *number;
    // Has to come before the kMaxBit test: "K:7:40" becomes bit 0 here, while the next line alone
    // would refuse it.
    if (clock && bit > kMaxClockBit) bit = 0;
    if (bit > kMaxBit) return std::nullopt;
  }
  ParsedAddressText parsed;
  parsed.kind = ParsedAddressText::Kind::kDataPoint;
  parsed.point.device = std::string(device);
  parsed.point.io_type = io_type;
  parsed.point.element = static_cast<uint16_t>(*element);
  parsed.point.bit = static_cast<uint32_t>(bit);
  return parsed;
}

}  // namespace

std::optional<ParsedAddressText> ParseAddressText(std::string_view text, int16_t mode) {
  if (text.empty() || text == kAddressTemplateText) return ParsedAddressText{};
  const auto first = std::find_if_not(text.begin(), text.end(), is_space);
  // Working on a copy lets the separators be replaced in place: "  Pump1 r/100" becomes
  // "Pump1:r:100". White space alone leaves an empty copy, which parse_point refuses, whereas an
  // empty text is accepted as kNone.
  std::string cleaned(first, text.end());
  std::replace_if(cleaned.begin(), cleaned.end(), is_separator, ':');
  if (!cleaned.empty() && cleaned.front() == '!') return parse_control(cleaned);
  return parse_point(cleaned, mode);
}

uint32_t PackedPointAddress(const DataPointText& point) {
  return PackedAddress::Make(static_cast<uint32_t>(point.io_type), point.element, point.bit).value;
}

std::string CanonicalPointText(std::string_view device, uint32_t packed, int16_t mode) {
  const PackedAddress address{packed};
  const uint32_t area = address.IOType();
  const uint32_t mode_kind = mode_kind_of(mode);
  const bool with_bit = mode_kind == static_cast<uint32_t>(ModeKind::Analog) ||
                                mode_kind == static_cast<uint32_t>(ModeKind::Text)
                            ? area == static_cast<uint32_t>(IOTypeCode::K)
                            : IsRegisterArea(area) || area == static_cast<uint32_t>(IOTypeCode::P);
  std::string text(device);
  text += ':';
  text += IOTypeLetter(static_cast<int32_t>(area));
  text += ':';
  text += std::to_string(address.Element());
  if (with_bit) {
    text += ':';
    text += std::to_string(address.Bit());
  }
  return text;
}

std::string_view ControlWord(int32_t control) {
  if (control < 1 || control > kControlWordCount) return {};
  std::string_view words = kAddressControlWords;
  for (int32_t position = 1;; ++position) {
    words.remove_prefix(1);  // the blank before the word
    const std::size_t end = words.find(' ');
    // For control 2 the first pass skips "!Switch" and the second returns "!Poll". Behind the last
    // word find gives npos, which substr takes as "the rest"; remove_prefix could not take it, so
    // the range check above has to stay.
    if (position == control) return words.substr(0, end);
    words.remove_prefix(end);
  }
}

}  // namespace qlx::server
