#pragma once
// The call record of the SCADA host stand-ins: one line per call, fields separated by tabs,
// appended with a single write to the file named by QLX_HMX_ALARM_LOG (nothing when unset).
// Backslash, tab and line feed inside a field are written as \\, \t and \n.
#include <string>
#include <string_view>
#include <vector>

namespace qlx::host {

void record_call(const std::vector<std::string>& fields);

std::string escape_field(std::string_view text);

}  // namespace qlx::host
