#pragma once
// Reads back the call record of the SCADA host stand-ins (host_call_record.h): one entry per
// line, each the list of its fields with \\, \t and \n turned back into their characters.
#include <string>
#include <vector>

namespace qlx::host {

using RecordedCall = std::vector<std::string>;

// The calls recorded in the file at `path` (none when it is absent).
std::vector<RecordedCall> read_call_record(const std::string& path);

// The fields of one recorded line.
RecordedCall parse_call_line(const std::string& line);

}  // namespace qlx::host
