/*
 * Maps a service name to one key in the local registry store and checks, creates or deletes that
 * key. Each of these operations validates the name first, because service_record_key appends it
 * unchecked.
 */
#include "platform/os/service_records.h"

#include "platform/os/registry_store.h"
#include "platform/os/win_error.h"

namespace qlx::os {
namespace {

constexpr std::string_view kServicesKey = "SYSTEM\\CurrentControlSet\\Services";
// Longest service name the service manager accepts.
constexpr size_t kMaxServiceNameLength = 256;

// A name is one key name: it may not reach into another key.
bool valid_service_name(std::string_view name) {
  // An empty name would address the Services key itself, so a removal would delete every record.
  // The explicit length 3 keeps the zero byte in the searched set; without it the view would end
  // at the slash.
  return !name.empty() && name.size() <= kMaxServiceNameLength &&
         name.find_first_of(std::string_view("\\/\0", 3)) == std::string_view::npos;
}

}  // namespace

std::string service_record_key(std::string_view service_name) {
  std::string key(kServicesKey);
  key += '\\';
  key += service_name;
  return key;
}

bool service_exists(std::string_view service_name) {
  return valid_service_name(service_name) &&
         local_registry().key_exists(Hive::LocalMachine, service_record_key(service_name)) ==
             ERROR_SUCCESS;
}

uint32_t register_service_record(std::string_view service_name) {
  if (!valid_service_name(service_name)) return ERROR_INVALID_PARAMETER;
  return local_registry().create_key(Hive::LocalMachine, service_record_key(service_name));
}

uint32_t remove_service_record(std::string_view service_name) {
  if (!valid_service_name(service_name)) return ERROR_INVALID_PARAMETER;
  return local_registry().delete_tree(Hive::LocalMachine, service_record_key(service_name));
}

}  // namespace qlx::os
