#pragma once
// Machine-wide names of shared objects. Every named object (shared memory, named events,
// instance locks) is machine-wide; QLX_INSTANCE keeps separate installations and parallel tests
// apart.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/os/runtime_dir.h"
#include "platform/os/win_error.h"

namespace qlx::os {

// The name under which `name` lives: "qlx." + [escaped $QLX_INSTANCE + "."] + escaped name.
// Letters, digits, "_" and "-" stay as they are; every other byte (including "/", "\", "."
// and "%") becomes "%XX", so the result is a valid single path component and distinct names
// stay distinct: "Global\QLXOPCSYNCREAD" -> "qlx.Global%5CQLXOPCSYNCREAD". Without a leading
// "/": shared memory adds it, lock files live in runtime_dir().
std::string machine_object_name(std::string_view name);

// Gives a named object's file the machine-wide access of this platform: `mode` (0660 for
// objects, 0770 for folders) and group `qlx` when that group exists. Failures are ignored: the
// group may be absent, or another user may own the file.
void apply_object_permissions(int fd, unsigned mode);

// Creates the folder `path` (not its parents) with `mode` and the access of
// apply_object_permissions. True when this call created it; an existing folder is left as it is.
bool create_shared_folder(const std::string& path, unsigned mode);

// The Win32 error number closest to an errno value (ENOENT -> ERROR_FILE_NOT_FOUND, EACCES ->
// ERROR_ACCESS_DENIED, EEXIST -> ERROR_ALREADY_EXISTS, exhaustion (EAGAIN included) ->
// ERROR_NOT_ENOUGH_MEMORY, EINVAL -> ERROR_INVALID_PARAMETER), else `otherwise`.
uint32_t win32_error_from_errno(int error, uint32_t otherwise = ERROR_INVALID_PARAMETER);

}  // namespace qlx::os
