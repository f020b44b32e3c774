#pragma once
// A command written as text for each place that holds one:
// - the registry (REG_SZ, for people and tools that show it): the program path in double quotes
//   when it holds a blank, a tab or a double quote (inside, '"' and '\' get a '\' before them),
//   the arguments after single blanks, treated alike;
// - a bus activation file's Exec=: every word in double quotes, '"', '\', '$' and '`' escaped with
//   '\' for the bus daemon's word splitting, and then every '\' doubled, as the file's key-value
//   syntax reads "\\" as one '\';
// - a systemd unit's ExecStart=: every word in double quotes, '%' written "%%" (no specifier
//   expansion); in the arguments also '"' and '\' escaped with '\' and '$' written "$$" (no
//   variable expansion), which systemd does not apply to the program path.
// A word holding a control character (a line break, say) cannot be written into a line-based
// file, nor one that is not UTF-8 into an activation file: CommandIsWritable says so, and the
// registration refuses such a program path. systemd runs
// no program whose path holds '"', "'" or '\': UnitCanRun says so, and the service form refuses
// such a path.
#include <string>
#include <string_view>

#include "server/program/registration/registration_names.h"

namespace qlx::server::registration {

bool CommandIsWritable(const Command& command);
bool UnitCanRun(const Command& command);
std::string RegistryCommandText(const Command& command);
std::string ActivationExecText(const Command& command);
std::string UnitExecText(const Command& command);

}  // namespace qlx::server::registration
