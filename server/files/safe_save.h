#pragma once
// Saving a file safely: the bytes go to a temporary file in the target's folder, which is
// flushed and then renamed over the target. An existing target's mode and group carry over; a
// new file gets the mode the process's umask gives. When anything fails the temporary file is
// removed and the target stays as it was.
#include <string>
#include <string_view>

namespace qlx::server {

enum class SaveFailure { kNone, kCreate, kWrite };

struct SaveResult {
  SaveFailure failure = SaveFailure::kNone;
  int error = 0;  // errno of the failure
  explicit operator bool() const { return failure == SaveFailure::kNone; }
};

SaveResult SafeSave(const std::string& path, std::string_view bytes);

}  // namespace qlx::server
