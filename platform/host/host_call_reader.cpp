/*
 * Splits each recorded line at its unescaped tabs and undoes the escapes in the same pass.
 */
#include "platform/host/host_call_reader.h"

#include <fstream>

namespace qlx::host {

RecordedCall parse_call_line(const std::string& line) {
  RecordedCall fields(1);
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\t') {
      fields.emplace_back();
    } else if (c == '\\' && i + 1 < line.size()) {
      const char next = line[++i];
      // An escaped backslash falls to the last branch and stands for itself. A lone backslash at
      // the line's end is kept.
      fields.back() += next == 't' ? '\t' : next == 'n' ? '\n' : next;
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

std::vector<RecordedCall> read_call_record(const std::string& path) {
  std::vector<RecordedCall> calls;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) calls.push_back(parse_call_line(line));
  return calls;
}

}  // namespace qlx::host
