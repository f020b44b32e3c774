/*
 * Keeps a short most-recent-first list of paths in memory and mirrors it to a profile file. Add
 * and Remove change the list and then call Save, which writes the section out from the entries;
 * Load goes the other way, parsing the file into numbered slots and then into entries. Paths pass
 * Acceptable on both ways in, so the entries hold one-line absolute paths.
 */
#include "server/window/recent_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include "server/files/safe_save.h"

namespace qlx::server::window {
namespace {

constexpr const char* kSection = "[Recent File List]";

// A line without the carriage return of a CR LF line end.
std::string without_cr(std::string text) {
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

// Up to `limit` bytes of the regular file at `path`; nothing when it is no regular file (a FIFO
// is never waited for) or cannot be read.
std::optional<std::string> read_regular_file(const std::string& path, size_t limit) {
  // O_NONBLOCK lets the open of a FIFO return without a writer. The type is then checked on the
  // open descriptor, so the file checked is the file read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> text;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    text.emplace(limit, '\0');
    size_t got = 0;
    while (got < limit) {
      const ssize_t n = ::read(fd, text->data() + got, limit - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    text->resize(got);
  }
  ::close(fd);
  return text;
}

// The folder of `path` and the folders above it, made when missing (mode 0700).
void make_folders(const std::string& path) {
  // The search starts at 1 to skip the root, and the last name is not made, as no slash follows
  // it: "/a/b/c.ini" makes "/a" and "/a/b". An existing folder makes mkdir fail, so its result is
  // not looked at.
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0700);
  }
}

}  // namespace

RecentFileList::RecentFileList(std::string profile) : profile_(std::move(profile)) {}

bool RecentFileList::Acceptable(const std::string& path) {
  if (path.empty() || path.front() != '/' || path.size() > kMaxPathLength) return false;
  // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and be
  // refused. Refusing line feeds keeps each entry on one line of the profile.
  return std::none_of(path.begin(), path.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

void RecentFileList::Add(const std::string& path) {
  if (!Acceptable(path)) return;
  // Erasing first keeps each path single: with a, b, c, d listed, adding c gives c, a, b, d, and
  // adding e to that gives e, c, a, b.
  std::erase(entries_, path);
  entries_.insert(entries_.begin(), path);
  if (entries_.size() > kMaxEntries) entries_.resize(kMaxEntries);
  Save();
}

void RecentFileList::Remove(const std::string& path) {
  if (std::erase(entries_, path) > 0) Save();
}

bool RecentFileList::Load() {
  entries_.clear();
  if (profile_.empty()) return false;
  // One byte more than allowed is asked for, so that a file over the limit can be told from one
  // that just fills it.
  const std::optional<std::string> read = read_regular_file(profile_, kMaxProfileBytes + 1);
  if (!read || read->size() > kMaxProfileBytes) return false;  // not ours: too big
  const std::string& text = *read;

  // "FileN=path" lines of the section, in the order of N; other lines are passed over.
  std::vector<std::string> slots(kMaxEntries);
  bool in_section = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = without_cr(text.substr(start, end - start));
    start = end + 1;
    if (!line.empty() && line.front() == '[') {
      in_section = line == kSection;
      continue;
    }
    // "File1=" has six characters, so seven is the shortest line with a path. The length test
    // comes first, as line[5] needs it. "File12=x" is passed over because its sixth character is
    // '2'.
    if (!in_section || line.size() < 7 || line.compare(0, 4, "File") != 0 || line[5] != '=') {
      continue;
    }
    // '1' gives slot 0 and '4' slot 3; '0' gives -1 and '5' gives 4, both dropped. When a number
    // occurs twice, the later line wins.
    const int slot = line[4] - '1';
    if (slot >= 0 && slot < static_cast<int>(kMaxEntries)) slots[slot] = line.substr(6);
  }
  // Unfilled slots are empty strings, which Acceptable refuses, so gaps close: File1 and File3
  // alone become entries 0 and 1.
  for (const std::string& path : slots) {
    if (Acceptable(path) && std::find(entries_.begin(), entries_.end(), path) == entries_.end()) {
      entries_.push_back(path);
    }
  }
  return true;
}

bool RecentFileList::Save() const {
  if (profile_.empty()) return false;
  std::string text = std::string(kSection) + "\n";
  for (size_t i = 0; i < entries_.size(); ++i) {
    text += "File" + std::to_string(i + 1) + "=" + entries_[i] + "\n";
  }
  make_folders(profile_);
  return static_cast<bool>(SafeSave(profile_, text));
}

std::string DefaultProfilePath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // An unset, empty or relative value falls through to HOME.
  if (config != nullptr && config[0] == '/') return std::string(config) + "/qlx/QLXDrv.ini";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.config/qlx/QLXDrv.ini";
  return {};
}

}  // namespace qlx::server::window
