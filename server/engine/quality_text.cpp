/*
 * Builds the text of an OPC quality word from its bit fields. The major status selects which
 * substatus table applies, because the same substatus number has a different meaning under each;
 * codes without a text add nothing. The limit text comes last, and copy_out cuts the result to the
 * buffer.
 */
#include "server/engine/quality_text.h"

#include <cstring>
#include <string>

namespace {

const char* good_substatus(uint32_t sub) {
  return sub == 6 ? ", Local override" : "";
}

const char* uncertain_substatus(uint32_t sub) {
  switch (sub) {
    case 1:
      return ", Last usable value";
    case 4:
      return ", Sensor not accurate";
    case 5:
      return ", EGU units exceeded";
    case 6:
      return ", Sub-normal";
    default:
      return "";
  }
}

const char* bad_substatus(uint32_t sub) {
  switch (sub) {
    case 1:
      return ", Config error";
    case 2:
      return ", Input not connected";
    case 3:
      return ", Device failure";
    case 4:
      return ", Sensor failure";
    case 5:
      return ", Data latched";
    case 6:
      return ", Comm failure";
    case 7:
      return ", Out of service";
    default:
      return "";
  }
}

const char* limit_text(uint32_t limit) {
  switch (limit) {
    case 1:
      return ", Pegged to low limit";
    case 2:
      return ", Pegged to high limit";
    case 3:
      return ", Limit cannot move";
    default:
      return "";
  }
}

void copy_out(const std::string& value, char* text) {
  // One byte is kept for the terminator: 52 characters fit whole, and anything longer is cut to
  // 52.
  const std::size_t n = value.size() < kQualityTextSize ? value.size() : kQualityTextSize - 1;
  std::memcpy(text, value.data(), n);
  text[n] = '\0';
}

}  // namespace

int QualityToText(const uint16_t* quality, char* text) {
  if (text == nullptr) return 0;
  if (quality == nullptr) {
    copy_out("Unknown", text);
    return 0;
  }
  // Bits 6-7 are the major status, bits 2-5 the substatus, bits 0-1 the limit. 0x56 gives 1, 5 and
  // 2: "Uncertain, EGU units exceeded, Pegged to high limit".
  const uint32_t major = (*quality >> 6) & 0x3u;
  const uint32_t sub = (*quality >> 2) & 0xFu;
  std::string out;
  switch (major) {
    case 3:
      out = std::string("Good") + good_substatus(sub);
      break;
    case 1:
      out = std::string("Uncertain") + uncertain_substatus(sub);
      break;
    case 0:
      out = std::string("Bad") + bad_substatus(sub);
      break;
    default:
      // The buffer keeps its old bytes here, so a caller must check the result before using the
      // text.
      return 0;
  }
  out += limit_text(*quality & 0x3u);
  copy_out(out, text);
  return 1;
}
