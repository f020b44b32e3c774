// The CSV report's values (csv_values.h).
#include "server/files/csv_values.h"

#include <array>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/safearray.h"
#include "server/engine/variant_arrays.h"
#include "server/files/csv_line.h"

namespace qlx::server {

// Moves text between UTF-8 strings and the VARIANT arrays that automation methods use, and makes
// the report's title line. CsvTextArray packs texts into an array; JoinCsvValues goes the other
// way, converting each element to text before JoinCsvFields appends them to the line. Neither
// throws away a failure: one answers with an empty variant, the other with false.
qlx::com::Variant CsvTextArray(std::span<const std::string_view> texts) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<uint32_t>(texts.size()));
  if (array == nullptr) return {};
  if (FAILED(PutNames(array, texts))) {
    SafeArrayDestroy(array);
    return {};
  }
  VARIANT held{};
  held.vt = VT_ARRAY | VT_VARIANT;
  held.parray = array;
  return qlx::com::Variant::attach(held);
}

bool JoinCsvValues(std::string* line, const VARIANT& values, bool prefixed,
                   std::string_view separator) {
  if (!UsableCsvSeparator(separator)) return false;
  if (values.vt != (VT_ARRAY | VT_VARIANT) || values.parray == nullptr ||
      SafeArrayGetDim(values.parray) != 1) {
    return false;
  }
  int32_t lower = 0;
  // An array without elements has an upper bound one below its lower bound, so the loop then runs
  // zero times.
  int32_t upper = -1;
  if (FAILED(SafeArrayGetLBound(values.parray, 1, &lower)) ||
      FAILED(SafeArrayGetUBound(values.parray, 1, &upper))) {
    return false;
  }
  // Gathered apart from the line, so that a bad element in the middle returns before the line is
  // touched.
  std::vector<std::string> fields;
  for (int32_t i = lower; i <= upper; ++i) {
    qlx::com::Variant element;
    if (FAILED(SafeArrayGetElement(values.parray, &i, element.put())) ||
        FAILED(element.change_type(VT_BSTR))) {
      return false;
    }
    fields.push_back(qlx::com::to_utf8(element.ref().bstrVal));
  }
  JoinCsvFields(line, fields, separator, prefixed);
  return true;
}

std::string CsvReportTitle(std::string_view acronym, const std::tm& local_time) {
  std::array<char, 128> when{};
  // When the text does not fit, strftime returns 0 and leaves the buffer's contents unspecified,
  // hence the reset to an empty string.
  if (std::strftime(when.data(), when.size(), "%A %B %d %Y, %I:%M %p", &local_time) == 0) {
    when[0] = '\0';
  }
  std::string title = "[";
  title.append(acronym);
  title.append(" I/O Driver Configuration Report, ");
  title.append(when.data());
  title.append("]\r\n\r\n");
  return title;
}

}  // namespace qlx::server
