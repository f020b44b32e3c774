/*
 * Finds and swaps the extension of a path by text search alone, without touching the disk.
 * ApplyTypeExtension and PathExtension both look for the last "." behind the last "/", so they
 * agree on which names have an extension, and a "." in a folder's name is not taken for one.
 */
#include "server/window/file_type_extension.h"

#include "platform/os/ascii_case.h"

namespace qlx::server::window {
namespace {

size_t name_start(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

}  // namespace

std::string TypeExtension(int type_index, std::string_view acronym) {
  if (type_index <= 0) return qlx::os::ascii_lower(acronym);
  return type_index == 1 ? "csv" : "log";
}

std::string ApplyTypeExtension(std::string_view field, int type_index, std::string_view acronym) {
  const size_t start = name_start(field);
  // This also catches the empty field, where both numbers are 0; for "/data/" both are 6.
  if (type_index < 0 || start == field.size()) return std::string(field);
  const std::string_view name = field.substr(start);
  const size_t dot = name.rfind('.');
  // The stem keeps everything up to the extension's "."; a name without an extension keeps all
  // of itself and gets the "." appended.
  std::string result(field.substr(0, start));
  if (dot == std::string_view::npos || dot == 0) {
    result.append(name).push_back('.');
  } else {
    result.append(name.substr(0, dot + 1));
  }
  return result + TypeExtension(type_index, acronym);
}

std::string_view PathExtension(std::string_view path) {
  const std::string_view name = path.substr(name_start(path));
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  // The result is a view into the caller's text and must not outlive it.
  return name.substr(dot + 1);
}

}  // namespace qlx::server::window
