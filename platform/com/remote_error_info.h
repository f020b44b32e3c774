#pragma once
// Error information in a reply (internal): the callee's thread error object travels at the end
// of every reply ("a(ay(bay)(bay)(bay)u)": none or one entry of interface, source, description,
// help file, help context) and becomes the caller's thread error object.
#include "platform/com/wire.h"

namespace qlx::com {

// Takes the calling thread's error object (clearing it) and writes it.
HRESULT write_thread_error_info(wire::Writer& writer);
// Reads the error information and makes it the calling thread's (none clears it).
HRESULT read_error_info_to_thread(wire::Reader& reader);

}  // namespace qlx::com
