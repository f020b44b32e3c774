/*
 * Sorts the start of the program by the first known switch word found in its arguments.
 */
#include "server/program/command_line.h"

#include <array>
#include <utility>

#include "platform/os/ascii_case.h"

CommandSwitch ClassifyCommandLine(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) {
    // The blank keeps two arguments such as REG and SERVER from joining into a switch.
    if (!text.empty()) text += ' ';
    text += argument;
  }
  text = qlx::os::ascii_upper(text);
  static constexpr std::array<std::pair<const char*, CommandSwitch>, 5> kSwitches = {{
      {"UNREGSERVER", CommandSwitch::kUnregServer},
      {"REGSERVER", CommandSwitch::kRegServer},
      {"REGSERVICE", CommandSwitch::kRegService},
      {"AUTOMATION", CommandSwitch::kAutomation},
      {"EMBEDDING", CommandSwitch::kAutomation},
  }};
  // Table order matters: /unregserver also contains REGSERVER, so UNREGSERVER must be tried first.
  for (const auto& [word, which] : kSwitches) {
    if (text.find(word) != std::string::npos) return which;
  }
  return CommandSwitch::kNone;
}
