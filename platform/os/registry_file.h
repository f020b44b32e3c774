#pragma once
// The registry database file and its folder, shared by every user of the product: the folder is
// created when missing (setgid, so the database's side files inherit its group) and a new
// database file is made readable and writable by group `qlx` (or the creator's group when there
// is no such group), as SQLite's write-ahead log needs write access even for readers.
#include <string>

namespace qlx::os {

// Creates the folder and an empty database file when they are missing. An existing file is
// left as it is. Failures are left for the database open to report.
void prepare_registry_file(const std::string& path);

}  // namespace qlx::os
