#pragma once
// The registry database file and its folder, shared by every user of the product and treated as
// the named shared objects are: the folder is created when missing (setgid, so that files made
// in it take its group), and the database with SQLite's side files (its write-ahead log "-wal"
// and shared-memory index "-shm") is created when missing, mode 0660 with group `qlx` (the
// creator's group when there is no such group), as the write-ahead log needs write access even
// for readers. A store that users outside the owner and the group could have written is not
// trusted, and a final symbolic link is never followed.
#include <cstdint>
#include <string>

namespace qlx::os {

// Creates the folder and the three files where they are missing; existing ones are left as they
// are. ERROR_ACCESS_DENIED when the folder or one of the files can be written by users outside
// its owner and group, or a file is a symbolic link or not a regular file; else 0 (other
// failures are left for the database open to report).
uint32_t prepare_registry_file(const std::string& path);

}  // namespace qlx::os
