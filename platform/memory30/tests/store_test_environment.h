#pragma once
// Per-test names for the common-memory tests: the platform tests' own instance and runtime
// folder (removed again with the store's shared-memory object) and their forked children.
#include "platform/os/tests/child_process.h"
#include "platform/os/tests/named_object_env.h"

namespace qlx::memory30::testing {

inline constexpr const char* kAcronym = "QLX";

using StoreTestEnvironment = qlx::os::testing::NamedObjectEnv;
using qlx::os::testing::fork_child;

// The child's exit code, or -1 when it did not exit normally.
inline int wait_child(pid_t pid) {
  return qlx::os::testing::child_exit_code(pid);
}

}  // namespace qlx::memory30::testing
