/*
 * Turns script words into calls on the NIO exports and prints what the calls left in their output
 * records. A script is read line by line, each line is split into commands, and the first word of
 * a command picks its handler. Points are kept by name between commands: paddr makes them, and the
 * other point commands fail until it has. The poll commands work on a shared memory record
 * instead, which "poll open" must set up first. A script error returns false and stops the run,
 * while a failing library status is just printed.
 */
#include "platform/host/host_session.h"

#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/variant_holder.h"

namespace qlx::host {

namespace {

// A status record as the host hands it over: both words preset, so that a word the library
// leaves alone shows.
constexpr NioStatusRecord kUnsetStatus = {0xFFFF, 0xFFFF};

// Parses into 64 bits first, so that the range check sees the value before it is narrowed: 70000
// for a uint16_t is refused, not wrapped. The whole text must be a number, so "12x" and an empty
// word fail, and *value is written on success alone.
template <typename Int>
bool parse_int(const std::string& text, Int min, Int max, Int* value) {
  int64_t v = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || ptr != end || v < min || v > max) return false;
  *value = static_cast<Int>(v);
  return true;
}

// The whole word must be consumed: "1.5" passes, "1.5V" does not. write relies on this to tell a
// number from text.
bool parse_double(const std::string& text, double* value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return ec == std::errc() && ptr == end && !text.empty();
}

// Returns false so that a handler can set the reason and fail in one return statement.
bool bad_argument(const std::string& what, std::string* error) {
  *error = "bad " + what;
  return false;
}

// Keeps the output on one line whatever the text holds: a line feed comes out as \x0A. Bytes from
// 0x80 up pass unchanged, which keeps UTF-8 intact.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // Plain char may be signed; without the cast a byte such as 0xC3 could compare as negative and
    // be escaped as a control character.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Nine significant digits tell any two floats apart, so a float 0.1 prints as 0.100000001. A
// double is rounded to the same nine.
std::string number_text(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

// `digits` is a minimum width filled with zeros: 0xC0 with 4 gives "0x00C0".
std::string hex_text(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*" PRIX32, digits, value);
  return text;
}

// The text of a bounded character field, up to its first zero.
std::string field_text(const char* field, size_t size) {
  return std::string(field, strnlen(field, size));
}

// The type number is printed first, so a type without a case here still shows which one came back,
// with "-" as its value.
std::string variant_text(const VARIANT& v) {
  std::string out = "vt=" + std::to_string(v.vt) + " value=";
  switch (v.vt) {
    case VT_R4:
      return out + number_text(v.fltVal);
    case VT_R8:
      return out + number_text(v.dblVal);
    case VT_I2:
      return out + std::to_string(v.iVal);
    case VT_UI2:
      return out + std::to_string(v.uiVal);
    case VT_I4:
      return out + std::to_string(v.lVal);
    case VT_UI4:
      return out + std::to_string(v.ulVal);
    case VT_BOOL:
      // A true VARIANT_BOOL is -1, and it is printed as that number.
      return out + std::to_string(v.boolVal);
    case VT_BSTR:
      return out + quoted(com::to_utf8(v.bstrVal));
    default:
      return out + "-";
  }
}

bool mode_kind(const std::string& word, uint8_t* kind) {
  if (word == "analog") {
    *kind = kNioModeAnalog;
  } else if (word == "digital") {
    *kind = kNioModeDigital;
  } else if (word == "text") {
    *kind = kNioModeText;
  } else {
    return false;
  }
  return true;
}

// The counts include the command word itself: "read NAME" is 2 and "read NAME LENGTH" is 3.
// Handlers index the words without further checks, so the minimum must cover each word they use
// unconditionally.
bool want_words(const ScriptCommand& c, size_t min, size_t max, std::string* error) {
  if (c.size() >= min && c.size() <= max) return true;
  *error = c[0] + ": wrong number of arguments";
  return false;
}

}  // namespace

HostSession::Point* HostSession::find(const std::string& name, std::string* error) {
  const auto it = points_.find(name);
  if (it != points_.end()) return it->second.get();
  *error = "no point " + name;
  return nullptr;
}

// The line is split in full before anything runs, so a line that cannot be split has no effect. If
// a later command fails, the earlier ones have already run and keep their effects.
bool HostSession::run_line(std::string_view line, std::string* error) {
  std::vector<ScriptCommand> commands;
  if (!split_script_line(line, &commands, error)) return false;
  for (const ScriptCommand& command : commands) {
    if (!run(command, error)) return false;
  }
  return true;
}

bool HostSession::run_script(std::istream& in, std::string* error) {
  std::string line;
  for (size_t number = 1; std::getline(in, line); ++number) {
    if (!run_line(line, error)) {
      *error = "line " + std::to_string(number) + ": " + *error;
      return false;
    }
  }
  return true;
}

bool HostSession::run(const ScriptCommand& c, std::string* error) {
  // at() throws on an empty command, so callers must pass at least one word.
  const std::string& verb = c.at(0);
  NioStatusRecord status = kUnsetStatus;
  if (verb == "paddr") return want_words(c, 4, 4, error) && paddr(c, error);
  if (verb == "read") return want_words(c, 2, 3, error) && read(c, error);
  if (verb == "readold") return want_words(c, 2, 3, error) && read_old(c, error);
  if (verb == "write") return want_words(c, 3, 3, error) && write(c, error);
  if (verb == "on") return want_words(c, 4, 5, error) && exception_on_off(c, error);
  if (verb == "off") return want_words(c, 4, 4, error) && exception_on_off(c, error);
  if (verb == "fetch") return want_words(c, 1, 2, error) && fetch(c, error);
  if (verb == "stats") return want_words(c, 1, 1, error) && stats();
  if (verb == "poll") return want_words(c, 2, 4, error) && poll(c, error);
  if (verb == "echo") {
    std::string line;
    for (size_t i = 1; i < c.size(); ++i) line += (i > 1 ? " " : "") + c[i];
    out_ << line << '\n';
    return true;
  }
  if (verb == "resetstats" || verb == "cleanup") {
    if (!want_words(c, 1, 1, error)) return false;
    (verb == "resetstats" ? nio_.resetStats : nio_.cleanUp)(&status);
    out_ << verb << " status=" << status.status << '\n';
    return true;
  }
  if (verb == "daddr") {
    if (!want_words(c, 2, 2, error)) return false;
    Point* p = find(c[1], error);
    if (p == nullptr) return false;
    // One byte longer than the size passed to the library and zeroed, so a text that fills the
    // whole size is still terminated.
    char text[kNioAddressTextSize + 1] = {};
    nio_.daddr(&status, &p->record, &p->mode, text, static_cast<int16_t>(kNioAddressTextSize));
    out_ << "daddr " << c[1] << " status=" << status.status
         << " text=" << quoted(field_text(text, kNioAddressTextSize)) << '\n';
    return true;
  }
  if (verb == "popt" || verb == "psig") {
    if (!want_words(c, 3, 3, error)) return false;
    Point* p = find(c[1], error);
    if (p == nullptr) return false;
    if (verb == "popt") {
      // The option is read back from the point's driver part, which its address record points to,
      // and not from the call itself.
      nio_.popt(&status, &p->record, nullptr, c[2].c_str());
      out_ << "popt " << c[1] << " status=" << status.status
           << " option=" << hex_text(p->driver.optionWord, 8) << '\n';
    } else {
      nio_.psig(&status, &p->record, nullptr, c[2].c_str());
      out_ << "psig " << c[1] << " status=" << status.status << " sigcond=" << p->driver.sigCondType
           << '\n';
    }
    return true;
  }
  if (verb == "scale") {
    if (!want_words(c, 4, 4, error)) return false;
    Point* p = find(c[1], error);
    double low = 0;
    double high = 0;
    if (p == nullptr) return false;
    if (!parse_double(c[2], &low) || !parse_double(c[3], &high)) {
      return bad_argument("engineering range", error);
    }
    // The mode record holds the low end and the width of the range: 10 to 50 is stored as low 10
    // and span 40. Later calls that pass this record carry the range to the library.
    p->mode.low = static_cast<float>(low);
    p->mode.span = static_cast<float>(high - low);
    return true;
  }
  *error = "unknown command " + verb;
  return false;
}

bool HostSession::paddr(const ScriptCommand& c, std::string* error) {
  uint8_t kind = 0;
  // Checked before the map is touched, so a wrong kind neither makes a point nor changes one.
  if (!mode_kind(c[2], &kind)) return bad_argument("point kind " + c[2], error);
  auto& slot = points_[c[1]];
  if (slot == nullptr) {
    // The lookup above has already added the empty slot, so it counts here: with 1024 points kept,
    // the new name makes 1025 and is taken out again. Leaving it would put a null point in the
    // map, which find would return as if it were missing but with no reason set.
    if (points_.size() > kMaxPoints) {
      points_.erase(c[1]);
      *error = "too many points";
      return false;
    }
    // Points live on the heap because the record holds pointers into its own Point; the parts must
    // keep their addresses for as long as the point exists.
    slot = std::make_unique<Point>();
    slot->record.driver = &slot->driver;
    slot->record.text = &slot->text;
  }
  Point& p = *slot;
  // Resolving an existing name again reuses its records, so a range set by scale stays. The point
  // also stays when the library reports a failure.
  p.mode.kind = kind;
  NioStatusRecord status = kUnsetStatus;
  nio_.paddr(&status, &p.record, &p.mode, c[3].c_str());
  out_ << "paddr " << c[1] << " status=" << status.status << " handle=" << p.driver.blockHandle
       << " kind=" << p.text.addressKind
       << " text=" << quoted(field_text(p.text.addressText, kNioAddressTextSize)) << '\n';
  return true;
}

HostSession::Point* HostSession::read_point(const ScriptCommand& c, uint32_t other_length,
                                            uint32_t* length, std::string* error) {
  Point* p = find(c[1], error);
  if (p == nullptr) return nullptr;
  *length = p->mode.kind == kNioModeText ? kDefaultTextLength : other_length;
  // An explicit length replaces the default for whichever kind of point this is, and 0 is refused.
  if (c.size() > 2 && !parse_int<uint32_t>(c[2], 1, kMaxTextLength, length)) {
    bad_argument("length", error);
    return nullptr;
  }
  return p;
}

bool HostSession::read(const ScriptCommand& c, std::string* error) {
  uint32_t length = 1;
  Point* p = read_point(c, 1, &length, error);
  if (p == nullptr) return false;
  NioStatusRecord status = kUnsetStatus;
  FILETIME time{};
  uint16_t quality = 0;
  com::Variant value;
  nio_.readEx(&status, &p->record, &p->mode, &time, &quality, length, value.get(),
              static_cast<int16_t>(p->driver.optionWord & 0xFFFF));
  // A FILETIME is two 32-bit halves of one count of 100-nanosecond ticks; widening the high half
  // before the shift keeps its bits.
  const uint64_t ticks = (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
  out_ << "read " << c[1] << " status=" << status.status << " last=" << status.lastKnown
       << " quality=" << hex_text(quality, 4) << " time=" << ticks << ' '
       << variant_text(value.ref()) << '\n';
  return true;
}

bool HostSession::read_old(const ScriptCommand& c, std::string* error) {
  uint32_t length = 0;
  Point* p = read_point(c, 0, &length, error);
  if (p == nullptr) return false;
  // Room for the longest text, its terminator and a double.
  alignas(8) char storage[kMaxTextLength + 9] = {};
  // The high byte carries the length and the low byte the type, so a length of 80 goes in as
  // 0x5000. kMaxTextLength is 255, the most that byte can hold.
  NioValueRecord value{static_cast<uint16_t>(length << 8), 0xFFFF, storage};
  NioStatusRecord status = kUnsetStatus;
  nio_.read(&status, &p->record, &p->mode, &value);
  std::string text;
  // The low byte is looked at again after the call, and it decides how the storage is read: 3 as a
  // float, 8 as a double, 4 as one unsigned byte and 0 as text. The numbers are copied out with
  // memcpy because the storage is a char array.
  switch (value.typeSize & 0xFF) {
    case 3: {
      float f = 0;
      std::memcpy(&f, storage, sizeof f);
      text = number_text(f);
      break;
    }
    case 8: {
      double d = 0;
      std::memcpy(&d, storage, sizeof d);
      text = number_text(d);
      break;
    }
    case 4:
      text = std::to_string(static_cast<uint8_t>(storage[0]));
      break;
    case 0:
      text = quoted(field_text(storage, sizeof storage));
      break;
    default:
      text = "-";
  }
  out_ << "readold " << c[1] << " status=" << status.status
       << " typesize=" << hex_text(value.typeSize, 4) << " error=" << value.hostError
       << " value=" << text << '\n';
  return true;
}

bool HostSession::write(const ScriptCommand& c, std::string* error) {
  Point* p = find(c[1], error);
  if (p == nullptr) return false;
  double number = 0;
  // For a text point "12" goes out as a string, for an analog or digital one as the double 12. A
  // word that is not a number is sent as a string to those as well.
  com::Variant value = p->mode.kind != kNioModeText && parse_double(c[2], &number)
                           ? com::Variant(number)
                           : com::Variant(std::string_view(c[2]));
  NioStatusRecord status = kUnsetStatus;
  uint16_t quality = 0;
  nio_.sendEx(&status, &p->record, &p->mode, &quality, nullptr, value.get(),
              static_cast<int16_t>(p->driver.optionWord & 0xFFFF));
  out_ << "write " << c[1] << " status=" << status.status << " quality=" << hex_text(quality, 4)
       << '\n';
  return true;
}

bool HostSession::exception_on_off(const ScriptCommand& c, std::string* error) {
  Point* p = find(c[1], error);
  if (p == nullptr) return false;
  ExceptionEntry reference{};
  int16_t deadband = 0;
  // The tag byte and tag word are the caller's own reference for the point; fetch prints entries
  // in the same byte:word form, so the two can be matched in the output.
  if (!parse_int<uint8_t>(c[2], 0, 255, &reference.tagByte) ||
      !parse_int<uint16_t>(c[3], 0, 65535, &reference.tagWord)) {
    return bad_argument("exception reference", error);
  }
  if (c.size() > 4 && !parse_int<int16_t>(c[4], -32768, 32767, &deadband)) {
    return bad_argument("deadband", error);
  }
  NioStatusRecord status = kUnsetStatus;
  if (c[0] == "on") {
    const int32_t answer = nio_.on(&status, &p->record, &p->mode, &reference, deadband);
    out_ << "on " << c[1] << " status=" << status.status << " answer=" << answer << '\n';
  } else {
    nio_.off(&status, &p->record, &p->mode, &reference);
    out_ << "off " << c[1] << " status=" << status.status << '\n';
  }
  return true;
}

bool HostSession::fetch(const ScriptCommand& c, std::string* error) {
  int16_t max = 16;
  if (c.size() > 1 && !parse_int<int16_t>(c[1], -32768, kMaxFetch, &max)) {
    return bad_argument("count", error);
  }
  // Zero and negative counts are allowed and reach the library unchanged, but the buffer still has
  // one entry so that its pointer is valid.
  std::vector<ExceptionEntry> entries(static_cast<size_t>(std::max<int16_t>(max, 1)));
  int16_t count = -1;
  const int32_t answer = nio_.fetch(nullptr, nullptr, entries.data(), max, &count);
  out_ << "fetch answer=" << answer << " count=" << count << " entries=";
  // The library's count is checked before the entries are read.
  const int16_t shown = std::clamp<int16_t>(count, 0, std::max<int16_t>(max, 0));
  for (int16_t i = 0; i < shown; ++i) {
    const ExceptionEntry& e = entries[static_cast<size_t>(i)];
    out_ << (i > 0 ? "," : "") << int{e.tagByte} << ':' << e.tagWord;
  }
  out_ << '\n';
  return true;
}

bool HostSession::stats() {
  static constexpr const char* kNames[6] = {"MsgTransmitCount", "MsgReceiveCount",
                                            "MsgRetryCount",    "MsgTimeoutCount",
                                            "MsgErrorCount",    "PollOverrunCount"};
  NioStatusRecord status = kUnsetStatus;
  NioStatsRecord record;
  // Fills the counters with ones, so that a counter the library does not write stands out from a
  // real zero.
  std::memset(&record, 0xFF, sizeof record);
  nio_.readStats(&status, nullptr, nullptr, nullptr, &record);
  out_ << "stats status=" << status.status;
  for (size_t i = 0; i < 6; ++i) out_ << ' ' << kNames[i] << '=' << record.counters[i];
  out_ << '\n';
  return true;
}

bool HostSession::poll(const ScriptCommand& c, std::string* error) {
  if (c[1] == "open") {
    const std::string name = ioc_record_name(c.size() > 2 ? c[2] : "QLXPollStub");
    uint32_t code = 0;
    // The record works on the mapped memory, so it is dropped before the assignment below releases
    // the old mapping. If opening fails, both are empty and later poll commands report that the
    // record is not open.
    poll_record_.reset();
    poll_memory_ = os::SharedMemory::create(name, sizeof(IocSharedState), false, {}, &code);
    if (poll_memory_ == nullptr) {
      *error = "cannot open the record " + name + " (error " + std::to_string(code) + ")";
      return false;
    }
    poll_record_.emplace(poll_memory_->data());
    out_ << "poll open name=" << name << " created=" << (poll_memory_->created() ? 1 : 0) << '\n';
    return true;
  }
  // All poll commands but open need the mapping. This test comes before the subcommand is looked
  // at, so even an unknown one gets this answer first.
  if (!poll_record_) {
    *error = "poll record not open";
    return false;
  }
  IocRecord& record = *poll_record_;
  if (c[1] == "command" && c.size() == 3) {
    uint16_t command = 0;
    if (!parse_int<uint16_t>(c[2], 0, 65535, &command)) return bad_argument("command", error);
    record.set_command(command);
    out_ << "poll command=" << command << '\n';
    return true;
  }
  if (c[1] == "show" && c.size() == 2) {
    out_ << "poll marker=" << record.marker() << " command=" << record.command()
         << " state=" << record.state() << '\n';
    return true;
  }
  if (c[1] == "wait" && c.size() >= 3) {
    uint16_t state = 0;
    int timeout_ms = 10000;
    if (!parse_int<uint16_t>(c[2], 0, 65535, &state) ||
        (c.size() > 3 && !parse_int<int>(c[3], 0, kMaxPollWaitMs, &timeout_ms))) {
      return bad_argument("poll wait", error);
    }
    // The stub reports by writing the word; the host can only look again.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The state is looked at before the deadline, so a timeout of 0 still succeeds when the state
    // is already there. The steady clock keeps changes to the system time from stretching or
    // cutting the wait.
    while (record.state() != state) {
      if (std::chrono::steady_clock::now() >= deadline) {
        *error = "poll state " + std::to_string(state) + " not reached (state " +
                 std::to_string(record.state()) + ", command " + std::to_string(record.command()) +
                 ")";
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    out_ << "poll state=" << state << '\n';
    return true;
  }
  *error = "unknown poll command";
  return false;
}

}  // namespace qlx::host
