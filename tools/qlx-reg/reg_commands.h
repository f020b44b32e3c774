#pragma once
// The editor's commands on a registry store. Each answers the program's exit code: 0 success,
// 1 failure (with a message on `err`).
#include "platform/os/registry_store.h"
#include "tools/qlx-reg/reg_text.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace qlx::reg {

struct Command {
  std::string operation;  // "query", "add" or "delete"
  KeyName key;
  std::optional<std::string> value;  // /v name, or "" for /ve
  bool all_values = false;           // /va
  bool recursive = false;            // /s
  uint32_t type = REG_SZ;            // /t
  std::string data;                  // /d
  bool force = false;                // /f
};

// Asked before overwriting or deleting without /f; answers whether to go on.
using Confirm = std::function<bool(const std::string& question)>;

int run_query(os::RegistryStore& store, const Command& command, std::ostream& out,
              std::ostream& err);
int run_add(os::RegistryStore& store, const Command& command, const Confirm& confirm,
            std::ostream& out, std::ostream& err);
int run_delete(os::RegistryStore& store, const Command& command, const Confirm& confirm,
               std::ostream& out, std::ostream& err);

}  // namespace qlx::reg
