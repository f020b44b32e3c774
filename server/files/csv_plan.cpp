// The plan of a CSV import (csv_plan.h).
#include "server/files/csv_plan.h"

#include <unordered_map>

#include "common/interfaces/server_hresults.h"
#include "platform/os/ascii_case.h"
#include "server/engine/object_name_rules.h"
#include "server/files/csv_line.h"

namespace qlx::server {
namespace {

// Where a header gives objects their name: the last "Name" column (the values are applied in
// order, so the last one wins).
std::optional<size_t> name_column(const std::vector<std::string>& names) {
  std::optional<size_t> column;
  for (size_t i = 0; i < names.size(); ++i) {
    if (qlx::os::ascii_equal_no_case(names[i], "Name")) column = i;
  }
  return column;
}

class Planner {
 public:
  Planner(std::string_view separator, CsvImportPlan* plan) : separator_(separator), plan_(*plan) {}

  // False when the line ends the plan (its fault set).
  bool take(const CsvLine& line) {
    if (line.open_quote) return fail(CsvPlanFault::kOpenQuote, line.number);
    const std::string_view text = line.text;
    if (text.empty() || text[0] == '[') return true;
    if (text[0] == '!')
      return header(CsvSection::kChannels, SplitCsvLine(text.substr(1), separator_));
    if (text[0] == '@' || text[0] == '#') {
      std::vector<std::string> names = SplitCsvLine(text, separator_);
      names.erase(names.begin());
      return header(text[0] == '@' ? CsvSection::kDevices : CsvSection::kDataBlocks,
                    std::move(names));
    }
    if (plan_.headers.empty()) return fail(CsvPlanFault::kBeforeHeader, line.number);
    return object(line);
  }

 private:
  bool fail(CsvPlanFault fault, uint32_t line) {
    plan_.fault = fault;
    plan_.fault_line = line;
    return false;
  }

  bool header(CsvSection section, std::vector<std::string> names) {
    name_column_ = name_column(names);
    // A header that no object line followed is replaced, so that headers never outnumber
    // objects.
    if (!plan_.headers.empty() &&
        (plan_.objects.empty() || plan_.objects.back().header + 1 != plan_.headers.size())) {
      plan_.headers.pop_back();
    }
    plan_.headers.push_back({section, std::move(names)});
    return true;
  }

  bool object(const CsvLine& line) {
    const CsvHeader& header = plan_.headers.back();
    CsvObjectLine object{header.section, line.number, plan_.headers.size() - 1, line.text, 0};
    std::vector<std::string> fields = SplitCsvLine(line.text, separator_);
    if (header.section != CsvSection::kChannels) {
      const auto& parents = header.section == CsvSection::kDevices ? channels_ : devices_;
      const auto found = parents.find(qlx::os::ascii_lower(fields[0]));
      if (found == parents.end()) {
        plan_.missing_parent = fields[0];
        return fail(CsvPlanFault::kParentNotFound, line.number);
      }
      object.parent = found->second;
      fields.erase(fields.begin());
    }
    if (fields.size() < header.names.size()) return fail(CsvPlanFault::kTooFewValues, line.number);
    // Only a name that the name rules accept can become an object's name.
    std::string name;
    if (name_column_ && *name_column_ < fields.size() &&
        NormalizeObjectName(fields[*name_column_], &name) == QLX_S_ITEM_OK &&
        header.section != CsvSection::kDataBlocks) {
      auto& names = header.section == CsvSection::kChannels ? channels_ : devices_;
      names.emplace(qlx::os::ascii_lower(name), plan_.objects.size());
    }
    plan_.objects.push_back(object);
    return true;
  }

  std::string_view separator_;
  CsvImportPlan& plan_;
  std::optional<size_t> name_column_;
  // The first channel and device of each name (in lower case), by index into the objects.
  std::unordered_map<std::string, size_t> channels_;
  std::unordered_map<std::string, size_t> devices_;
};

}  // namespace

CsvImportPlan PlanCsvImport(std::string_view text, std::string_view separator) {
  CsvImportPlan plan;
  Planner planner(separator, &plan);
  CsvLineReader reader(text, separator);
  CsvLine line;
  while (reader.Next(&line)) {
    if (!planner.take(line)) break;
  }
  return plan;
}

std::vector<std::string> CsvObjectValues(const CsvObjectLine& object, std::string_view separator) {
  std::vector<std::string> fields = SplitCsvLine(object.text, separator);
  if (object.section != CsvSection::kChannels) fields.erase(fields.begin());
  return fields;
}

}  // namespace qlx::server
