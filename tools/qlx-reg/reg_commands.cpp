/*
 * Carries out a parsed Command against a registry store: it shows keys and values, writes one
 * value or deletes. Control runs from the three run_ functions down to helpers that walk the store
 * by index and hand back its error codes untouched. Only the run_ functions turn a code into a
 * message and an exit code, through fail. Existence of a key is tested before a query or a delete
 * goes further, and questions are put through the Confirm callback before the change they guard.
 * The helpers hold no state between calls.
 */
#include "tools/qlx-reg/reg_commands.h"

#include "platform/os/registry_path.h"
#include "platform/os/win_error.h"

#include <vector>

namespace qlx::reg {
namespace {

constexpr const char* kDone = "The operation completed successfully.";

// Returns the exit code as well as writing the message, so that callers can leave with a single
// return statement.
int fail(std::ostream& err, uint32_t rc) {
  switch (rc) {
    case ERROR_FILE_NOT_FOUND:
      err << "ERROR: The system was unable to find the specified registry key or value.\n";
      break;
    case ERROR_ACCESS_DENIED:
      err << "ERROR: Access is denied.\n";
      break;
    case ERROR_INVALID_PARAMETER:
      err << "ERROR: Invalid key or value name.\n";
      break;
    // Codes without a text of their own still show their number, so the cause can be looked up.
    default:
      err << "ERROR: The registry operation failed (error " << rc << ").\n";
      break;
  }
  return 1;
}

// A refused question counts as a failure, so a script does not take it for a completed change.
int cancelled(std::ostream& err) {
  err << "ERROR: The operation was cancelled.\n";
  return 1;
}

void print_value(std::ostream& out, const std::string& name, const os::RegistryValue& value) {
  // The default value is the one whose name is empty. Names are escaped here, while
  // format_value_data escapes the texts it returns.
  out << "    " << (name.empty() ? "(Default)" : printable(name)) << "    " << type_name(value.type)
      << "    " << format_value_data(value) << '\n';
}

// Walks the indexes upwards from 0. Running out of items is the normal end and becomes
// ERROR_SUCCESS; other codes stop the walk, with the values before them already printed.
uint32_t print_values(os::RegistryStore& store, const KeyName& key, std::ostream& out) {
  for (uint32_t i = 0;; ++i) {
    std::string name;
    os::RegistryValue value;
    const uint32_t rc = store.enum_value(key.hive, key.path, i, &name, &value);
    if (rc == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS) return rc;
    print_value(out, name, value);
  }
}

// Appends full key names, not bare subkey names, so each entry can be passed straight back to the
// store or to print_tree.
uint32_t subkeys(os::RegistryStore& store, const KeyName& key, std::vector<KeyName>* children) {
  for (uint32_t i = 0;; ++i) {
    std::string name;
    const uint32_t rc = store.enum_subkey(key.hive, key.path, i, &name);
    if (rc == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS) return rc;
    children->push_back({key.hive, os::join_registry_path(key.path, name)});
  }
}

// The key with its values, then each subkey in the same way.
uint32_t print_tree(os::RegistryStore& store, const KeyName& key, std::ostream& out) {
  out << '\n' << key_display_name(key) << '\n';
  // These conditions rely on ERROR_SUCCESS being 0: the body runs only for an error.
  if (const uint32_t rc = print_values(store, key, out)) return rc;
  std::vector<KeyName> children;
  if (const uint32_t rc = subkeys(store, key, &children)) return rc;
  // Depth first: for a key with subkeys A and B, where A holds C, the order is the key, A, A\C, B.
  for (const auto& child : children) {
    if (const uint32_t rc = print_tree(store, child, out)) return rc;
  }
  return ERROR_SUCCESS;
}

std::string shown_value_name(const std::string& name) {
  return name.empty() ? "(Default)" : name;
}

}  // namespace

// A named value takes precedence over the recursive listing. Without either, the key's values are
// followed by the names of its direct subkeys.
int run_query(os::RegistryStore& store, const Command& command, std::ostream& out,
              std::ostream& err) {
  const KeyName& key = command.key;
  if (const uint32_t rc = store.key_exists(key.hive, key.path)) return fail(err, rc);
  if (command.value) {
    os::RegistryValue value;
    // Read before the heading is written, so a missing value leaves `out` empty.
    if (const uint32_t rc = store.query_value(key.hive, key.path, *command.value, &value)) {
      return fail(err, rc);
    }
    out << '\n' << key_display_name(key) << '\n';
    print_value(out, *command.value, value);
    out << '\n';
    return 0;
  }
  if (command.recursive) {
    // An error deep in the tree still gives exit code 1, although the keys before it have been
    // printed.
    const uint32_t rc = print_tree(store, key, out);
    return rc == ERROR_SUCCESS ? 0 : fail(err, rc);
  }
  out << '\n' << key_display_name(key) << '\n';
  if (const uint32_t rc = print_values(store, key, out)) return fail(err, rc);
  std::vector<KeyName> children;
  if (const uint32_t rc = subkeys(store, key, &children)) return fail(err, rc);
  if (!children.empty()) out << '\n';
  for (const auto& child : children) out << key_display_name(child) << '\n';
  return 0;
}

int run_add(os::RegistryStore& store, const Command& command, const Confirm& confirm,
            std::ostream& out, std::ostream& err) {
  const KeyName& key = command.key;
  // Parsed before the store is touched, so data that does not fit the type creates no key.
  const auto data = parse_value_data(command.type, command.data);
  if (!data) {
    err << "ERROR: Invalid data for type " << type_name(command.type) << ".\n";
    return 1;
  }
  if (const uint32_t rc = store.create_key(key.hive, key.path)) return fail(err, rc);
  // Without a value name the command only makes sure that the key exists.
  if (command.value) {
    os::RegistryValue existing;
    // The order of the tests matters: with /f the store is not queried, and the question comes up
    // only when the value is already there.
    if (!command.force &&
        store.query_value(key.hive, key.path, *command.value, &existing) == ERROR_SUCCESS &&
        !confirm("Value " + shown_value_name(*command.value) + " exists, overwrite(Yes/No)? ")) {
      return cancelled(err);
    }
    if (const uint32_t rc =
            store.set_value(key.hive, key.path, *command.value, command.type, *data)) {
      return fail(err, rc);
    }
  }
  out << kDone << '\n';
  return 0;
}

// Picks one target: a named value first, then all values, else the key with everything below it.
// The branches leave their result in `rc`, which is reported once at the end.
int run_delete(os::RegistryStore& store, const Command& command, const Confirm& confirm,
               std::ostream& out, std::ostream& err) {
  const KeyName& key = command.key;
  if (const uint32_t rc = store.key_exists(key.hive, key.path)) return fail(err, rc);
  const std::string shown_key = key_display_name(key);
  uint32_t rc = ERROR_SUCCESS;
  if (command.value) {
    if (!command.force &&
        !confirm("Delete the registry value " + shown_value_name(*command.value) + " (Yes/No)? ")) {
      return cancelled(err);
    }
    rc = store.delete_value(key.hive, key.path, *command.value);
  } else if (command.all_values) {
    if (!command.force &&
        !confirm("Delete all values under the registry key " + shown_key + " (Yes/No)? ")) {
      return cancelled(err);
    }
    std::string name;
    // Index 0 is asked for each time because a deletion moves the later values down. With values b
    // and c, a rising index would delete b, then look at index 1 and miss c.
    while (rc == ERROR_SUCCESS &&
           (rc = store.enum_value(key.hive, key.path, 0, &name, nullptr)) == ERROR_SUCCESS) {
      rc = store.delete_value(key.hive, key.path, name);
    }
    // Having nothing left to enumerate is the goal, so a key that had no values also succeeds.
    if (rc == ERROR_NO_MORE_ITEMS) rc = ERROR_SUCCESS;
  } else {
    if (!command.force &&
        !confirm("Permanently delete the registry key " + shown_key + " (Yes/No)? ")) {
      return cancelled(err);
    }
    rc = store.delete_tree(key.hive, key.path);
  }
  if (rc != ERROR_SUCCESS) return fail(err, rc);
  out << kDone << '\n';
  return 0;
}

}  // namespace qlx::reg
