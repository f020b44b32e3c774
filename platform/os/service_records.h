#pragma once
// Service records: a registered service is the key
// HKEY_LOCAL_MACHINE "SYSTEM\CurrentControlSet\Services\<name>" in the local registry store.
#include <cstdint>
#include <string>
#include <string_view>

namespace qlx::os {

// Path of the service's record key below HKEY_LOCAL_MACHINE.
std::string service_record_key(std::string_view service_name);
// True when the record exists. Names that are empty, too long or contain "\" or "/" never exist.
bool service_exists(std::string_view service_name);
// Creates the record key (0 when it already exists); 87 for an invalid name.
uint32_t register_service_record(std::string_view service_name);
// Deletes the record key with everything below it; 2 when there is none.
uint32_t remove_service_record(std::string_view service_name);

}  // namespace qlx::os
