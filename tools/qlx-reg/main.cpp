// qlx-reg: reads and changes the registry store of this computer.
//
//   qlx-reg [--registry <file>] query  <KEY> [/v <name> | /ve | /s]
//   qlx-reg [--registry <file>] add    <KEY> [/v <name> | /ve] [/t <type>] [/d <data>] [/f]
//   qlx-reg [--registry <file>] delete <KEY> [/v <name> | /ve | /va] [/f]
//
// KEY is HKLM\... or HKEY_LOCAL_MACHINE\..., HKCR\... or HKEY_CLASSES_ROOT\.... The store is the
// file given with --registry, else $QLX_REGISTRY, else /var/lib/qlx/registry.db.
#include "platform/os/ascii_case.h"
#include "platform/os/registry_path.h"
#include "platform/os/registry_store.h"
#include "tools/qlx-reg/reg_commands.h"
#include "tools/qlx-reg/reg_text.h"

#include <unistd.h>

#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Goes to standard output for help and to the error stream after a syntax error. allowed() decides
// which switches are really taken, so change the two together.
constexpr const char* kUsage =
    "Usage:\n"
    "  qlx-reg [--registry <file>] query  <KEY> [/v <name> | /ve | /s]\n"
    "  qlx-reg [--registry <file>] add    <KEY> [/v <name> | /ve] [/t <type>] [/d <data>] [/f]\n"
    "  qlx-reg [--registry <file>] delete <KEY> [/v <name> | /ve | /va] [/f]\n"
    "\n"
    "  KEY   HKLM\\<path> or HKEY_LOCAL_MACHINE\\<path>, HKCR\\<path> or "
    "HKEY_CLASSES_ROOT\\<path>\n"
    "  /v    the value <name>;  /ve  the default (unnamed) value;  /va  every value of the key\n"
    "  /s    the key and every key below it\n"
    "  /t    REG_SZ (default), REG_EXPAND_SZ, REG_DWORD, REG_BINARY, REG_MULTI_SZ, REG_NONE\n"
    "  /d    the data: REG_DWORD decimal or 0x hexadecimal, REG_BINARY hexadecimal digits,\n"
    "        REG_MULTI_SZ texts separated by \\0\n"
    "  /f    overwrite or delete without asking\n"
    "The store is --registry <file>, else $QLX_REGISTRY, else /var/lib/qlx/registry.db.\n";

// When help is set the other fields may be half filled, and main does not look at them.
struct Arguments {
  std::string registry;
  qlx::reg::Command command;
  bool help = false;
};

// Which switches each operation takes.
bool allowed(std::string_view operation, std::string_view option) {
  // The caller passes both words in lower case. An operation that is not known allows no switch.
  if (operation == "delete") {
    return option == "v" || option == "ve" || option == "va" || option == "f";
  }
  if (operation == "query") return option == "v" || option == "ve" || option == "s";
  if (operation == "add") {
    return option == "v" || option == "ve" || option == "t" || option == "d" || option == "f";
  }
  return false;  // no operation (yet): switches come after the key
}

// Makes one pass over the arguments, then checks what needs the whole line. An empty result means
// the message is already written to err. Switches are judged by the operation, so it has to come
// before them: "query /s KEY" works and "/s query KEY" does not, while --registry may stand
// anywhere.
std::optional<Arguments> parse_arguments(const std::vector<std::string_view>& args,
                                         std::ostream& err) {
  Arguments parsed;
  // Set first, so that --registry replaces it; given twice, the last one counts.
  parsed.registry = qlx::os::local_registry_path();
  std::vector<std::string_view> positional;
  int value_choices = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Moves i past the operand, so the loop never sees it as an argument of its own. That is why
    // "/d -1" takes -1 as data and not as a switch.
    const auto next = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (arg == "--registry") {
      const auto path = next();
      if (!path || path->empty()) {
        err << "ERROR: --registry needs a file name.\n";
        return std::nullopt;
      }
      parsed.registry = std::string(*path);
      continue;
    }
    // Ends the parsing at once: mistakes further on are not reported, earlier ones already were.
    if (arg == "--help" || arg == "/?" || arg == "-?") {
      parsed.help = true;
      return parsed;
    }
    // The size test comes first because an empty argument has no arg[0]. A lone "/" or "-" counts
    // as positional.
    if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) {
      positional.push_back(arg);
      continue;
    }
    // Slash and dash are equal and case does not matter: -VE is /ve.
    const std::string option = qlx::os::ascii_lower(arg.substr(1));
    const std::string operation = positional.empty() ? "" : qlx::os::ascii_lower(positional[0]);
    if (!allowed(operation, option)) {
      err << "ERROR: Invalid syntax: " << arg << " is not an option of this operation.\n";
      return std::nullopt;
    }
    auto& command = parsed.command;
    if (option == "v" || option == "t" || option == "d") {
      const auto operand = next();
      if (!operand) {
        err << "ERROR: Invalid syntax: " << arg << " needs an operand.\n";
        return std::nullopt;
      }
      if (option == "v") {
        command.value = std::string(*operand);
        ++value_choices;
      } else if (option == "d") {
        // Only /t is left at this point, so the operand has to be a type name.
        command.data = std::string(*operand);
      } else if (const auto type = qlx::reg::parse_type_name(*operand)) {
        command.type = *type;
      } else {
        err << "ERROR: Invalid type " << *operand << ".\n";
        return std::nullopt;
      }
    } else if (option == "ve") {
      command.value = std::string();
      ++value_choices;
    } else if (option == "va") {
      command.all_values = true;
      ++value_choices;
    } else if (option == "s") {
      command.recursive = true;
      ++value_choices;
    } else if (option == "f") {
      command.force = true;
    }
  }
  // Exactly the operation and the key. A key with blanks has to be quoted, or its parts count as
  // extra arguments.
  if (positional.size() != 2) {
    err << "ERROR: Invalid syntax.\n" << kUsage;
    return std::nullopt;
  }
  parsed.command.operation = qlx::os::ascii_lower(positional[0]);
  // Needed although allowed() knows the operations: without a switch, a wrong operation has met no
  // check so far.
  if (parsed.command.operation != "query" && parsed.command.operation != "add" &&
      parsed.command.operation != "delete") {
    err << "ERROR: Invalid operation " << positional[0] << ".\n" << kUsage;
    return std::nullopt;
  }
  // Also catches a repeat: "/v a /v b" counts 2. /t, /d and /f are not counted, so a repeated /t
  // or /d keeps the last operand.
  if (value_choices > 1) {
    err << "ERROR: Invalid syntax: /v, /ve, /va and /s exclude each other.\n";
    return std::nullopt;
  }
  const auto key = qlx::reg::parse_key_name(positional[1]);
  if (!key) {
    err << "ERROR: Invalid key name " << positional[1] << ".\n";
    return std::nullopt;
  }
  parsed.command.key = *key;
  return parsed;
}

// Asks on the terminal; without one there is nobody to ask, and nothing is changed.
bool confirm_on_terminal(const std::string& question) {
  // A piped answer does not count: "echo y | qlx-reg delete ..." is refused here, and a script has
  // to give /f.
  if (isatty(STDIN_FILENO) == 0) {
    std::cerr << "ERROR: Confirmation needed but there is no terminal; give /f to go ahead.\n";
    return false;
  }
  std::cout << question << std::flush;
  std::string answer;
  // End of input at the prompt means no.
  if (!std::getline(std::cin, answer)) return false;
  const std::string reply = qlx::os::ascii_lower(answer);
  // The whole line is compared, so an empty line or "y " with a blank is a no as well.
  return reply == "y" || reply == "yes";
}

}  // namespace

int main(int argc, char** argv) {
  // The views point into argv, which lasts as long as the program does.
  std::vector<std::string_view> args(argv + 1, argv + argc);
  const auto parsed = parse_arguments(args, std::cerr);
  if (!parsed) return 1;
  // Answered before the store is opened, so help does not depend on a store.
  if (parsed->help) {
    std::cout << kUsage;
    return 0;
  }
  auto store = qlx::os::open_registry_store(parsed->registry);
  const auto& command = parsed->command;
  if (command.operation == "query")
    return qlx::reg::run_query(*store, command, std::cout, std::cerr);
  if (command.operation == "add") {
    // The question is handed over as a function, so the command decides whether to ask at all.
    return qlx::reg::run_add(*store, command, confirm_on_terminal, std::cout, std::cerr);
  }
  // Only delete is left, because parse_arguments lets no operation through but the three. The
  // result is the exit status.
  return qlx::reg::run_delete(*store, command, confirm_on_terminal, std::cout, std::cerr);
}
