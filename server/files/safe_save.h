#pragma once
// Saving a file safely: the bytes go to a temporary file in the target's folder, which is
// flushed and then renamed over the target. An existing target's mode and group carry over (of
// a regular file only); a new file gets the mode the process's umask gives. The rename replaces
// the name in the folder: a symbolic link there is replaced, never written through. When
// anything fails the temporary file is removed and the target stays as it was.
#include <string>
#include <string_view>

namespace qlx::server {

enum class SaveFailure { kNone, kCreate, kWrite };

struct SaveResult {
  SaveFailure failure = SaveFailure::kNone;
  int error = 0;  // errno of the failure
  explicit operator bool() const { return failure == SaveFailure::kNone; }
};

// Saves to `path`, its folder opened as named.
SaveResult SafeSave(const std::string& path, std::string_view bytes);
// Saves to the file `name` in the open folder `folder` (a descriptor, O_PATH will do).
SaveResult SafeSaveAt(int folder, const std::string& name, std::string_view bytes);

}  // namespace qlx::server
