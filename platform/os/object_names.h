#pragma once
// Machine-wide names of shared objects. Every named object (shared memory, named events,
// instance locks) is machine-wide; QLX_INSTANCE keeps separate installations and parallel tests
// apart.
#include <string>
#include <string_view>

#include "platform/os/runtime_dir.h"

namespace qlx::os {

// The name under which `name` lives: "qlx." + [escaped $QLX_INSTANCE + "."] + escaped name.
// Letters, digits, "_" and "-" stay as they are; every other byte (including "/", "\", "."
// and "%") becomes "%XX", so the result is a valid single path component and distinct names
// stay distinct: "Global\QLXOPCSYNCREAD" -> "qlx.Global%5CQLXOPCSYNCREAD". Without a leading
// "/": shared memory adds it, lock files live in runtime_dir().
std::string machine_object_name(std::string_view name);

}  // namespace qlx::os
