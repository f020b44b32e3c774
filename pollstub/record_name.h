#pragma once
// The name of the poll stub's shared record, as the stub and the SCADA host both use it.
#include <memory>
#include <string>
#include <string_view>

#include "platform/os/platform_facts.h"
#include "platform/os/shared_memory.h"

namespace qlx::pollstub {

// The record's name ("QLX_TO_IOC" for the file "QLXPollStub") passed through
// MakeGlobalObjectName with the service name: the stub's whole upper-cased file name followed by
// "Drv". No service has such a name, so the record keeps its plain name, which is the one the
// SCADA host opens.
std::string record_name(std::string_view stub_path, const os::PlatformFacts& facts);

// Creates the record (mode 0660, group qlx; marker 5, command and state 0) or opens the existing
// one, which keeps what the host wrote. Null on failure.
std::unique_ptr<os::SharedMemory> open_record(const std::string& name);

// The path of the running program.
std::string own_program_path();

}  // namespace qlx::pollstub
