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
#include <utility>

namespace qlx::os {

// $QLX_LIB_DIR when it is an absolute path, else <folder of the running program>/../lib.
std::string product_library_dir();

// "VevErr.dll" -> "libVevErr.so", "QLXSig.Dll" -> "libQLXSig.so"; a name that already ends in
// ".so" stays as it is; any other name X becomes "libX.so".
std::string library_file_name(std::string_view setting);

// An open, checked file that a setting names (see open_product_file).
class ProductFile {
 public:
  ProductFile(std::string path, int fd, bool outside_product_folder)
      : path_(std::move(path)), fd_(fd), outside_(outside_product_folder) {}
  ~ProductFile();
  ProductFile(ProductFile&& other) noexcept;
  ProductFile& operator=(ProductFile&&) = delete;
  ProductFile(const ProductFile&) = delete;
  ProductFile& operator=(const ProductFile&) = delete;

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }
  // Whether the file came from an absolute path in the setting (not the product folder).
  bool outside_product_folder() const { return outside_; }

 private:
  std::string path_;
  int fd_;
  bool outside_;
};

// Opens the regular file that `setting` names, read-only. A bare name is mapped by
// `file_name_for` and looked up in product_library_dir(). An absolute path is taken as it is
// (a last component ending in ".dll" is mapped by `file_name_for` in the same folder) and must
// pass is_trusted_file. Any other setting is refused. Nullopt on failure, reason in `error`.
// Shared by the library loader and the message catalogue.
std::optional<ProductFile> open_product_file(std::string_view setting,
                                             std::string (*file_name_for)(std::string_view),
                                             std::string* error = nullptr);

// Opens `path` read-only when it is a regular file (never waiting on a FIFO): the descriptor, or
// -1 with the reason in `error`.
int open_regular_file(const std::string& path, std::string* error = nullptr);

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
