#pragma once
// The CSV report's values as the automation methods take and give them: VARIANT arrays of
// property names and texts, and a line's values appended from the array that GetPropertyData
// filled.
#include <ctime>
#include <span>
#include <string>
#include <string_view>

#include "platform/com/variant_holder.h"

namespace qlx::server {

// A one-dimensional VARIANT array (lower bound 0) holding the texts as VT_BSTR; VT_EMPTY when it
// cannot be made.
qlx::com::Variant CsvTextArray(std::span<const std::string_view> texts);

// Appends the elements of a one-dimensional VARIANT array, each converted to text, to the line
// (after a separator when it already holds a prefix) and ends it with CR LF (JoinCsvFields).
// False, the line unchanged, when the separator is unusable, `values` holds no such array or an
// element cannot be read or converted.
bool JoinCsvValues(std::string* line, const VARIANT& values, bool prefixed,
                   std::string_view separator);

// The report's title and the empty line after it: "[<acronym> I/O Driver Configuration Report,
// <time>]" with the time formatted as "%A %B %d %Y, %I:%M %p" (empty when it cannot be).
std::string CsvReportTitle(std::string_view acronym, const std::tm& local_time);

}  // namespace qlx::server
