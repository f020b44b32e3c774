#pragma once
// The text of configuration files: UTF-8 on this platform. Text that is not valid UTF-8 comes
// from older files and is read byte for byte as Windows-1252.
#include <string>
#include <string_view>

namespace qlx::server {

// The bytes as UTF-8: unchanged when they are valid UTF-8, else each byte taken as Windows-1252.
std::string FileTextToUtf8(std::string_view bytes);

}  // namespace qlx::server
