#pragma once
// Folders reached below a folder of trust without following symbolic links: each name on the way
// is opened from the folder before it with O_NOFOLLOW, so that a link planted anywhere below the
// top folder ends the walk (ELOOP or ENOTDIR) instead of leading elsewhere, also when it was
// planted after the path had been checked. A file is then opened from the folder's descriptor
// (openat with O_NOFOLLOW), so no link is followed from the top folder to the file.
#include <string>
#include <string_view>

namespace qlx::os {

// A descriptor (O_PATH, O_CLOEXEC; the caller closes it) of the folder reached from `top`, which
// is opened as named (links in its own path are followed: it is a setting), through the names of
// `below` ("/" between them; empty names are passed over). -1 with errno on failure; "." and
// ".." among the names give EINVAL.
int open_folder_beneath(const std::string& top, std::string_view below);

}  // namespace qlx::os
