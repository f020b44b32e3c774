// The simulator's control commands (see plc_simulator.h).
#include <charconv>
#include <string>
#include <vector>

#include "tools/plcsim/plc_simulator.h"

namespace qlx::plcsim {
namespace {

// A value takes at most ten digits and a space, so a full reply is at most 45058 bytes, which fits
// the 64 KiB that SimControl accepts.
constexpr uint32_t kMaxGetCount = 4096;
constexpr size_t kMaxWritesListed = 256;

// The words are views into line and stay valid only as long as its text does. Runs of blanks and
// tabs yield no empty words.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const size_t begin = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    if (at > begin) words.push_back(line.substr(begin, at - begin));
  }
  return words;
}

// Decimal, or hexadecimal after "0x"; negative decimals wrap into 32 bits.
std::optional<uint32_t> Number(std::string_view word) {
  int base = 10;
  bool negative = false;
  // A bare "0x" is too short for this branch; it is parsed as decimal, stops at the "x" and is
  // refused by the end check below.
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    base = 16;
    word.remove_prefix(2);
  } else if (word.size() > 1 && word[0] == '-') {
    negative = true;
    word.remove_prefix(1);
  }
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value, base);
  if (error != std::errc() || end != word.data() + word.size() || word.empty()) {
    return std::nullopt;
  }
  if (negative) {
    // The lowest value taken is -2147483648, which becomes 0x80000000; -1 becomes 0xFFFFFFFF.
    if (value > 0x80000000ull) return std::nullopt;
    return static_cast<uint32_t>(0x100000000ull - value);
  }
  if (value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<uint32_t>(value);
}

struct Target {
  uint8_t station = 0;
  int32_t area = 0;
};

// "[<station>:]<area>"
std::optional<Target> ParseTarget(std::string_view word) {
  Target target;
  // Without a colon the station stays 0. A negative station such as -1 has wrapped to a large
  // number by the time it is compared, so the limit of 255 refuses it.
  if (const size_t colon = word.find(':'); colon != std::string_view::npos) {
    const auto station = Number(word.substr(0, colon));
    if (!station || *station > 255) return std::nullopt;
    target.station = static_cast<uint8_t>(*station);
    word.remove_prefix(colon + 1);
  }
  if (word.size() != 1) return std::nullopt;
  const auto area = AreaFromLetter(word[0]);
  if (!area) return std::nullopt;
  target.area = *area;
  return target;
}

std::optional<uint16_t> Port(std::string_view word) {
  const auto port = Number(word);
  if (!port || *port == 0 || *port > 0xFFFF) return std::nullopt;
  return static_cast<uint16_t>(*port);
}

}  // namespace

// Splits the command into words and picks the branch by the first. Every reply starts with "ok" or
// "error", which SimControl::command_ok() relies on, and arguments are checked before anything is
// changed.
std::string PlcSimulator::execute(std::string_view command) {
  const std::vector<std::string_view> words = Words(command);
  if (words.empty()) return "error empty command";
  const std::string_view verb = words[0];

  if (verb == "set" || verb == "get") {
    if (words.size() < 3) return "error usage: " + std::string(verb) + " [station:]area address";
    const auto target = ParseTarget(words[1]);
    if (!target) return "error unknown area " + std::string(words[1]);
    const auto address = Number(words[2]);
    if (!address) return "error bad address " + std::string(words[2]);
    if (verb == "set") {
      if (words.size() < 4) return "error no values";
      // All values are parsed before memory_ is touched, so one bad word in the list leaves the
      // memory as it was.
      std::vector<uint32_t> values;
      for (size_t i = 3; i < words.size(); ++i) {
        const auto value = Number(words[i]);
        if (!value) return "error bad value " + std::string(words[i]);
        values.push_back(*value);
      }
      if (!memory_.set(target->station, target->area, *address, values)) {
        return "error out of range";
      }
      return "ok";
    }
    uint32_t count = 1;
    if (words.size() == 4) {
      const auto parsed = Number(words[3]);
      if (!parsed || *parsed == 0 || *parsed > kMaxGetCount) return "error bad count";
      count = *parsed;
    } else if (words.size() > 4) {
      return "error too many words";
    }
    std::vector<uint32_t> values;
    if (!memory_.get(target->station, target->area, *address, count, &values)) {
      return "error out of range";
    }
    std::string reply = "ok";
    for (const uint32_t value : values) reply += " " + std::to_string(value);
    return reply;
  }

  if (verb == "fault") {
    if (words.size() < 3) return "error usage: fault port|* kind [argument] [count]";
    uint16_t port = FaultTable::kEveryPort;
    if (words[1] != "*") {
      const auto parsed = Port(words[1]);
      // A well-formed number is not enough: the port must also have an entry in counters_.
      if (!parsed || counters_.count(*parsed) == 0) return "error unknown port";
      port = *parsed;
    }
    const auto fault = ParseFault(std::vector<std::string_view>(words.begin() + 2, words.end()));
    if (!fault) return "error bad fault";
    faults_.set(port, *fault);
    return "ok";
  }

  if (verb == "clear") {
    if (words.size() == 1) {
      faults_.clear(std::nullopt);
      return "ok";
    }
    const auto port = words.size() == 2 ? Port(words[1]) : std::nullopt;
    // A word that is no port must stop here, or its nullopt would make the same call as a bare
    // "clear". "*" is not accepted by this command.
    if (!port) return "error bad port";
    faults_.clear(*port);
    return "ok";
  }

  if (verb == "stats") {
    // A missing, surplus or malformed port word ends in the same reply as a port without counters.
    const auto port = words.size() == 2 ? Port(words[1]) : std::nullopt;
    const auto counts = port ? stats(*port) : std::nullopt;
    if (!counts) return "error unknown port";
    return "ok requests=" + std::to_string(counts->requests) +
           " answers=" + std::to_string(counts->answers) +
           " connections=" + std::to_string(counts->connections);
  }

  if (verb == "refuse") {
    if (words.size() != 3) return "error usage: refuse port|* ms|on|off";
    // "*" keeps this copy of all bound ports; a named port replaces the list with itself.
    std::vector<uint16_t> ports = bound_ports_;
    if (words[1] != "*") {
      const auto parsed = Port(words[1]);
      if (!parsed || counters_.count(*parsed) == 0) return "error unknown port";
      ports = {*parsed};
    }
    // All three forms become a point in time: "off" is the earliest possible, "on" the latest, and
    // a number lies that many milliseconds from now.
    SteadyClock::time_point until = SteadyClock::time_point::min();
    if (words[2] == "on") {
      until = SteadyClock::time_point::max();
    } else if (words[2] != "off") {
      const auto ms = Number(words[2]);
      // Number() would wrap -1 to 4294967295 ms, nearly 50 days, so a leading minus is refused
      // separately.
      if (!ms || words[2][0] == '-') return "error bad time";
      until = SteadyClock::now() + std::chrono::milliseconds(*ms);
    }
    for (const uint16_t port : ports) refuse(port, until);
    return "ok";
  }

  if (verb == "writes") {
    if (words.size() < 2 || words.size() > 3) return "error usage: writes port [first]";
    const auto port = Port(words[1]);
    const WriteRecord* record = port ? applied_writes(*port) : nullptr;
    if (record == nullptr) return "error unknown port";
    uint64_t first = 0;
    if (words.size() == 3) {
      const auto parsed = Number(words[2]);
      // As with "refuse", a minus sign would otherwise wrap into a huge index.
      if (!parsed || words[2][0] == '-') return "error bad index";
      first = *parsed;
    }
    uint64_t total = 0;
    uint64_t from = 0;
    const std::vector<AppliedWrite> writes =
        record->entries(first, kMaxWritesListed, &total, &from);
    // Reports the start that entries() filled in, not the one asked for, so the caller can number
    // the listed writes and compare them with the total.
    std::string reply = "ok total=" + std::to_string(total) + " first=" + std::to_string(from);
    for (const AppliedWrite& write : writes) reply += " " + AppliedWriteText(write);
    return reply;
  }

  if (verb == "ports" && words.size() == 1) {
    std::string reply = "ok";
    for (const uint16_t port : bound_ports_) reply += " " + std::to_string(port);
    return reply;
  }

  if (verb == "quit" && words.size() == 1) {
    // Only raises the event; the program's main loop waits on quit_event() and calls stop() itself
    // once it wakes.
    quit_.set();
    return "ok";
  }
  // Also reached by "ports" and "quit" with extra words, since both must stand alone.
  return "error unknown command";
}

}  // namespace qlx::plcsim
