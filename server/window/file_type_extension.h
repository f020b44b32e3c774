#pragma once
// The save and open dialogs' file types and what choosing one does to the file-name field.
#include <string>
#include <string_view>

namespace qlx::server::window {

// The extension of the dialog's file type `type_index`: 0 the configuration file (the driver
// acronym), 1 "csv", 2 or more "log"; in lower case.
std::string TypeExtension(int type_index, std::string_view acronym);

// The file-name field after the user picked file type `type_index`: the extension of the field's
// file-name part (the text after its last "/") is replaced by the type's, so "plant.v2.qlx"
// becomes "plant.v2.csv"; a name without one gets it appended ("plant" becomes "plant.csv"; a
// name whose only "." leads it, like ".plant", has no extension). An empty field, an empty
// file-name part (a folder ending in "/") and a negative index leave the field as it is.
std::string ApplyTypeExtension(std::string_view field, int type_index, std::string_view acronym);

// The extension of a path's file-name part (the text after its last "."), empty when the name
// has none (no ".", a "." only in the first place, or nothing after the last ".").
std::string_view PathExtension(std::string_view path);

}  // namespace qlx::server::window
