/*
 * Parses leading options first, then groups the remaining words into commands. The first word that
 * is not an option ends the option part, so "--script" after a command word belongs to that
 * command.
 */
#include "platform/host/host_options.h"

#include "platform/host/nio_exports.h"

namespace qlx::host {

std::optional<HostOptions> parse_host_options(const std::vector<std::string>& arguments,
                                              std::string* error) {
  HostOptions options;
  options.library = kNioLibrarySetting;
  size_t i = 0;
  for (; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    // "--" is skipped, letting the first command word itself begin with "--".
    if (a == "--") {
      ++i;
      break;
    }
    if (a != "--library" && a != "--script") {
      if (a.starts_with("--")) {
        *error = "unknown option " + a;
        return std::nullopt;
      }
      break;
    }
    if (i + 1 >= arguments.size()) {
      *error = a + " needs a value";
      return std::nullopt;
    }
    (a == "--library" ? options.library : options.script.emplace()) = arguments[++i];
  }
  ScriptCommand command;
  for (; i < arguments.size(); ++i) {
    if (arguments[i] == ";") {
      // Empty groups are dropped: "a ; ; b" gives two commands.
      if (!command.empty()) options.commands.push_back(std::move(command));
      command.clear();
    } else {
      command.push_back(arguments[i]);
    }
  }
  if (!command.empty()) options.commands.push_back(std::move(command));
  return options;
}

}  // namespace qlx::host
