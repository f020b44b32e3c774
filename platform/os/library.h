#pragma once
// Loading a library named by a setting. A setting "X.dll" (any letter case of the extension) names
// libX.so in the product's library folder; an absolute path names that file, which is loaded only
// when it is a regular file owned by root and not writable by group or others. A relative path
// ("sub/X.dll", "../X.dll") is refused. dlopen always receives an absolute path, so neither the
// library search path nor the working directory is ever consulted.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qlx::os {

// $QLX_LIB_DIR when it is an absolute path, else <folder of the running program>/../lib.
std::string product_library_dir();

// "VevErr.dll" -> "libVevErr.so", "QLXSig.Dll" -> "libQLXSig.so"; a name that already ends in
// ".so" stays as it is; any other name X becomes "libX.so".
std::string library_file_name(std::string_view setting);

// The file a setting names, under the rule above: a bare name is mapped by `file_name_for` and
// looked up in product_library_dir(); an absolute path is taken as it is when it passes the
// ownership check. Returns the absolute path, or nullopt with the reason in `error`.
// Shared by the library loader and the message catalogue.
std::optional<std::string> locate_product_file(std::string_view setting,
                                               std::string (*file_name_for)(std::string_view),
                                               std::string* error = nullptr);

// True when the open file `fd` is a regular file owned by root and not writable by group or others.
bool is_trusted_file(int fd);

class Library {
 public:
  // Loads the library that `setting` names (RTLD_NOW | RTLD_LOCAL). Null on failure, with the
  // reason in `error` when given.
  static std::unique_ptr<Library> open(std::string_view setting, std::string* error = nullptr);

  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // The address of an exported symbol, or null.
  void* symbol(const char* name) const;

  // The absolute path the library was loaded from.
  const std::string& path() const { return path_; }

 private:
  Library(void* handle, std::string path);

  void* handle_;
  std::string path_;
};

}  // namespace qlx::os
