#pragma once
// How the document reaches the files it reads and writes. A path within the configuration root
// (server/automation/config_confinement.h) is reached from the root name by name, none of which
// may be a symbolic link (platform/os/folder_beneath.h): a link planted in the root, also after
// the path was checked, leads nowhere; a read through it fails, and a save replaces the link
// itself, never the file it names. A path outside the root is used as named, and only for a
// caller who may go there; for anyone else it fails with EACCES. A relative path is taken in the
// root. Only regular files are read (a FIFO or a device is never waited for or read).
#include <cstddef>
#include <string>
#include <string_view>

#include "server/files/safe_save.h"

namespace qlx::server {

// The bytes of the file at `path` into *bytes: 0, else the errno of the failure (EFBIG when the
// file holds more than `limit` bytes, EINVAL when it is no regular file).
int ReadConfigFile(const std::string& path, size_t limit, std::string* bytes);

// Saves `bytes` to `path` through a temporary file (safe_save.h).
SaveResult SaveConfigFile(const std::string& path, std::string_view bytes);

}  // namespace qlx::server
