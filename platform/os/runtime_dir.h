#pragma once
#include <string>

namespace qlx::os {

// The machine-wide folder of runtime files (locks): $QLX_RUNTIME_DIR, else /run/qlx. Created
// (mode 0770, group `qlx` when it exists) when missing; the path is returned even when it could
// not be created, so the caller's own file operation reports the failure.
std::string runtime_dir();

}  // namespace qlx::os
