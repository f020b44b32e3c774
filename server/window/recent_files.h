#pragma once
// The File menu's list of recently used configuration files: at most four, the most recent
// first, each path once. It is kept in the program's profile file (an INI file, section
// "Recent File List", values "File1" to "File4"), which is read as outside input: only absolute
// paths of printable text up to kMaxPathLength bytes are taken, from a file of at most
// kMaxProfileBytes that is a regular file (a FIFO in its place is never waited for). Main thread
// only.
#include <cstddef>
#include <string>
#include <vector>

namespace qlx::server::window {

class RecentFileList {
 public:
  static constexpr size_t kMaxEntries = 4;
  static constexpr size_t kMaxPathLength = 4096;
  static constexpr size_t kMaxProfileBytes = size_t{64} * 1024;

  // `profile`: the profile file's path; empty keeps the list in memory only.
  explicit RecentFileList(std::string profile = {});

  // Puts `path` at the top (moving it there when listed; the fifth entry drops out) and writes
  // the profile. A path that is not acceptable (above) is ignored.
  void Add(const std::string& path);
  // Takes `path` off the list (a recent file that could not be opened) and writes the profile.
  void Remove(const std::string& path);
  const std::vector<std::string>& Entries() const { return entries_; }

  // Reads the list from the profile; a missing or unreadable profile leaves it empty. Answers
  // whether the profile was read.
  bool Load();
  // Writes the list to the profile (safely, through a temporary file); false when it could not.
  bool Save() const;

  // Whether `path` may stand in the list.
  static bool Acceptable(const std::string& path);

 private:
  std::string profile_;
  std::vector<std::string> entries_;
};

// The profile file of the program: $XDG_CONFIG_HOME/qlx/QLXDrv.ini, or ~/.config/qlx/QLXDrv.ini;
// empty when neither variable names an absolute folder.
std::string DefaultProfilePath();

}  // namespace qlx::server::window
