/*
 * Joins a call's escaped fields into one line and appends it to the log, doing nothing when no
 * path is set.
 */
#include "platform/host/host_call_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace qlx::host {

std::string escape_field(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      // Backslash must be escaped too, or a field holding a backslash and a "t" would read back as
      // a tab.
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void record_call(const std::vector<std::string>& fields) {
  const char* path = std::getenv("QLX_HMX_ALARM_LOG");
  if (path == nullptr || *path == '\0') return;
  std::string line;
  for (const std::string& field : fields) {
    if (!line.empty()) line += '\t';
    line += escape_field(field);
  }
  line += '\n';
  // O_APPEND puts each write at the file's current end.
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) return;
  const ssize_t written = ::write(fd, line.data(), line.size());
  static_cast<void>(written);  // a stand-in's record is best effort
  ::close(fd);
}

}  // namespace qlx::host
