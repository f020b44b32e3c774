#pragma once
// The words of a qlx-host script line. Blanks and tabs separate words; ";" separates commands;
// "#" outside quotes starts a comment that runs to the end of the line. A word in double quotes
// may hold blanks, ";" and "#"; inside quotes \" and \\ stand for " and \.
#include <string>
#include <string_view>
#include <vector>

namespace qlx::host {

using ScriptCommand = std::vector<std::string>;

// Longest script line accepted.
inline constexpr size_t kMaxScriptLine = 4096;

// The commands of `line` (empty ones left out). False, with the reason in `error`, for an
// unterminated quote or a line longer than kMaxScriptLine.
bool split_script_line(std::string_view line, std::vector<ScriptCommand>* commands,
                       std::string* error);

}  // namespace qlx::host
