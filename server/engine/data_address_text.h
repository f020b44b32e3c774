#pragma once
// Data-point address texts of the SCADA host: "Device:Type:Address[:Bit]" naming one element
// (and bit) of a device's memory area, or a control address ("!Poll:Pump1") naming an object of
// the tree. Taking a text apart, the packed address of a point and the canonical texts that the
// host shows. Pure text rules; finding the device and the block is the resolver's job.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qlx::server {

// The template text, which stands for no address at all.
inline constexpr std::string_view kAddressTemplateText = "Device:Type:Address[:Bit]";
// The control words, each behind a blank; a word's control number is its position, 1 to 4.
inline constexpr std::string_view kAddressControlWords = " !Switch !Poll !Mode !Send";
inline constexpr int32_t kControlWordCount = 4;

// A data point as its text names it.
struct DataPointText {
  std::string device;  // the device part as written
  int32_t io_type = 0;
  uint16_t element = 0;
  uint32_t bit = 0;
};

// A control address as its text names it.
struct ControlAddressText {
  int32_t control = 0;  // 1 to 4
  std::string object_name;
};

// What an address text names: nothing (empty or template text), a data point or a control
// address.
struct ParsedAddressText {
  enum class Kind { kNone, kDataPoint, kControl };
  Kind kind = Kind::kNone;
  DataPointText point;
  ControlAddressText control;
};

// Takes an address text apart for a point of the mode word's ModeKind (its low byte). Leading
// white space is ignored; ";", ",", ".", "/", "\" and blank separate like ":"; letters may be in
// any case. Refused (no value): a text without device, type or element part; a letter that
// names no area or does not take that ModeKind; an element or bit text that does not start with
// a digit (characters after the digits are ignored); an element above 65535; a bit above 31 of
// a "C", "R", "T" or "P" point; an unknown or too short control word or an empty object name.
// A "K" bit above 4 becomes 0; a bit text is read only where a bit is taken ("C", "R", "T", "P"
// with ModeKind 2, and "K").
std::optional<ParsedAddressText> ParseAddressText(std::string_view text, int16_t mode);

// The packed address of a point: element | bit << 16 | IOType << 21.
uint32_t PackedPointAddress(const DataPointText& point);

// The canonical text of a point of `packed` on the device named `device` for the mode word's
// ModeKind: "Device:R:100:5" or "Device:R:100" (the bit shown for "C", "R", "T", "P" unless
// ModeKind is 1 or 3; for "K" only when it is).
std::string CanonicalPointText(std::string_view device, uint32_t packed, int16_t mode);

// The control word of a control number 1 to 4 ("!Poll"); empty for any other number.
std::string_view ControlWord(int32_t control);

}  // namespace qlx::server
