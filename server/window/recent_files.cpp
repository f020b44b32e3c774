#include "server/window/recent_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "server/files/safe_save.h"

namespace qlx::server::window {
namespace {

constexpr const char* kSection = "[Recent File List]";

// A line without the carriage return of a CR LF line end.
std::string without_cr(std::string text) {
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

// The folder of `path` and the folders above it, made when missing (mode 0700).
void make_folders(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0700);
  }
}

}  // namespace

RecentFileList::RecentFileList(std::string profile) : profile_(std::move(profile)) {}

bool RecentFileList::Acceptable(const std::string& path) {
  if (path.empty() || path.front() != '/' || path.size() > kMaxPathLength) return false;
  return std::none_of(path.begin(), path.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

void RecentFileList::Add(const std::string& path) {
  if (!Acceptable(path)) return;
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
  std::ifstream in(profile_, std::ios::binary);
  if (!in) return false;
  std::string text;
  text.resize(kMaxProfileBytes + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (static_cast<size_t>(in.gcount()) > kMaxProfileBytes) return false;  // not ours: too big
  text.resize(static_cast<size_t>(in.gcount()));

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
    if (!in_section || line.size() < 7 || line.compare(0, 4, "File") != 0 || line[5] != '=') {
      continue;
    }
    const int slot = line[4] - '1';
    if (slot >= 0 && slot < static_cast<int>(kMaxEntries)) slots[slot] = line.substr(6);
  }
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
  if (config != nullptr && config[0] == '/') return std::string(config) + "/qlx/QLXDrv.ini";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.config/qlx/QLXDrv.ini";
  return {};
}

}  // namespace qlx::server::window
