#pragma once
// Starting a program from an argument vector: never through a shell, never searching PATH.
#include <cstdint>
#include <string>
#include <vector>

namespace qlx::os {

// argv[0] is the program's absolute path; every element reaches the program verbatim (blanks,
// quotes and the like included). The child gets only descriptors 0-2, an empty signal mask and
// default SIGPIPE handling.
// wait_for_exit: waits for the program and stores its exit code (128 + signal number when a
// signal ended it) in *exit_code. Otherwise the program runs detached (it is not this process's
// child, so it never lingers as a zombie).
// Returns ERROR_SUCCESS, ERROR_INVALID_PARAMETER (empty argv, relative path, embedded NUL),
// ERROR_FILE_NOT_FOUND / ERROR_ACCESS_DENIED (the program could not be executed) or another
// Win32 error number.
uint32_t spawn(const std::vector<std::string>& argv, bool wait_for_exit,
               uint32_t* exit_code = nullptr);

}  // namespace qlx::os
