/*
 * Checks whether a command can be written at all and renders it for the registry, a bus activation
 * file or a systemd unit. The three texts share one quoting helper and differ in which characters
 * they escape or double. The checks are separate from the writers, which don't repeat them, so
 * callers must check first.
 */
#include "server/program/registration/command_text.h"

#include <algorithm>

#include "platform/os/utf8_text.h"

namespace qlx::server::registration {
namespace {

bool is_control(char c) {
  // Without the cast, bytes of UTF-8 text from 0x80 up would be negative where char is signed and
  // count as control characters.
  return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

// `word` in double quotes; `escapes` lists the characters that get a '\' before them, and `twice`
// those written twice instead.
std::string quoted(std::string_view word, std::string_view escapes, std::string_view twice) {
  std::string out = "\"";
  for (char c : word) {
    if (escapes.find(c) != std::string_view::npos) {
      out += '\\';
    } else if (twice.find(c) != std::string_view::npos) {
      out += c;
    }
    out += c;
  }
  return out + '"';
}

template <class Quote>
std::string joined(const Command& command, Quote quote) {
  std::string out = quote(command.program);
  for (const auto& argument : command.arguments) out += ' ' + quote(argument);
  return out;
}

}  // namespace

// The program must be an absolute path; arguments may be empty.
bool CommandIsWritable(const Command& command) {
  // The bus daemon refuses a whole activation file that is not UTF-8.
  auto writable = [](const std::string& word) {
    return std::none_of(word.begin(), word.end(), is_control) && qlx::os::is_valid_utf8(word);
  };
  return !command.program.empty() && command.program.front() == '/' && writable(command.program) &&
         std::all_of(command.arguments.begin(), command.arguments.end(), writable);
}

std::string RegistryCommandText(const Command& command) {
  return joined(command, [](std::string_view word) {
    return word.find_first_of(" \t\"") == std::string_view::npos ? std::string(word)
                                                                 : quoted(word, "\"\\", "");
  });
}

bool UnitCanRun(const Command& command) {
  return CommandIsWritable(command) && command.program.find_first_of("\"'\\") == std::string::npos;
}

std::string ActivationExecText(const Command& command) {
  // Two layers, and the order counts: the argument a"b first becomes "a\"b", then the doubling
  // gives "a\\"b". The file's reader undoes the second layer and the word splitter the first.
  const std::string words =
      joined(command, [](std::string_view word) { return quoted(word, "\"\\$`", ""); });
  std::string text;
  for (char c : words) text += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return text;
}

std::string UnitExecText(const Command& command) {
  // Quotes and backslashes in the program path are left as they are, so this relies on UnitCanRun
  // having accepted it. An argument 5%$x becomes "5%%$$x".
  std::string text = quoted(command.program, "", "%");
  for (const auto& argument : command.arguments) text += ' ' + quoted(argument, "\"\\", "%$");
  return text;
}

}  // namespace qlx::server::registration
