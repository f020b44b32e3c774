#pragma once
// The first step of a CSV import: the whole file's text is read into a plan (no live objects)
// and checked before anything of the running configuration changes. A line's kind is its first
// character once leading blanks are removed: "[" the title (skipped), "!" the channel header
// (its names follow the "!"), "@" the device header and "#" the data-block header (their names
// follow the first field), an empty line (skipped), anything else an object of the section of
// the last header. A device line's first field names its channel, a data block's its device: the
// first object of that kind before it in the file whose name (as the name rules store it) equals
// the field, letter case aside.
//
// The plan stops at the first line that cannot be imported: an object line before any header,
// a parent that no earlier line names, fewer values than its header has names, or a quoted field
// left open at the end of the file.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qlx::server {

enum class CsvSection { kChannels, kDevices, kDataBlocks };

struct CsvHeader {
  CsvSection section = CsvSection::kChannels;
  std::vector<std::string> names;
};

// One object line; its text stays in the file's text.
struct CsvObjectLine {
  CsvSection section = CsvSection::kChannels;
  uint32_t line = 0;
  size_t header = 0;  // index into CsvImportPlan::headers
  // The whole line; for devices and data blocks its first field is the parent's name.
  std::string_view text;
  // Index into CsvImportPlan::objects of the parent (devices and data blocks).
  size_t parent = 0;
};

enum class CsvPlanFault { kNone, kBeforeHeader, kParentNotFound, kTooFewValues, kOpenQuote };

struct CsvImportPlan {
  std::vector<CsvHeader> headers;
  std::vector<CsvObjectLine> objects;
  CsvPlanFault fault = CsvPlanFault::kNone;
  uint32_t fault_line = 0;
  std::string missing_parent;  // kParentNotFound: the name no earlier line gives
};

// The separator must be usable (UsableCsvSeparator).
CsvImportPlan PlanCsvImport(std::string_view text, std::string_view separator);

// The values of an object line: its fields, without the parent's name for devices and blocks.
std::vector<std::string> CsvObjectValues(const CsvObjectLine& object, std::string_view separator);

}  // namespace qlx::server
