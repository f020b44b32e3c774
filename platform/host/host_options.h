#pragma once
// The command line of qlx-host:
//   qlx-host [--library SETTING] [--script FILE] [COMMAND WORDS...]
// SETTING names the NIO library as a setting does ("QLXSTSR.dll" when not given). The command
// words run first (a word ";" separates commands), then the script (FILE "-": standard input).
#include <optional>
#include <string>
#include <vector>

#include "platform/host/script_words.h"

namespace qlx::host {

struct HostOptions {
  std::string library;
  std::optional<std::string> script;
  std::vector<ScriptCommand> commands;
};

// Nullopt, with the reason in `error`, for an option without its value or an unknown option.
std::optional<HostOptions> parse_host_options(const std::vector<std::string>& arguments,
                                              std::string* error);

inline constexpr const char* kHostUsage =
    "usage: qlx-host [--library SETTING] [--script FILE|-] [COMMAND WORDS... [; COMMAND...]]";

}  // namespace qlx::host
