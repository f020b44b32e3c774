// CServerDoc::ImportCsv: a configuration from the CSV report (server_doc.h). The whole file is
// read and planned first (csv_plan.h). Then every object line is added, with the add protocol of
// the server object's AddChannel, AddDevice and AddDataBlock (object_adds.h), to a tree built
// apart from the running one (without common memory, threads, log or alarm texts), so that every
// value goes through the checks a client's value goes through. Only when every line was taken
// does the running tree make way for one built from that tree's description, as an archive load
// does; a line refused on the way leaves the running configuration, its file names and its
// modified flag as they were.
#include <array>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/interfaces/server_hresults.h"
#include "platform/com/bstr.h"
#include "platform/com/safearray.h"
#include "platform/os/locale_format.h"
#include "server/automation/object_adds.h"
#include "server/engine/channel.h"
#include "server/engine/device.h"
#include "server/engine/driver.h"
#include "server/files/config_build.h"
#include "server/files/config_file_access.h"
#include "server/files/csv_line.h"
#include "server/files/csv_plan.h"
#include "server/files/csv_values.h"
#include "server/files/file_text.h"
#include "server/files/server_doc.h"
#include "server/log/server_msg.h"

namespace qlx::server {
namespace {

// Larger files are refused: a configuration report is far smaller.
constexpr size_t kMaxCsvFileBytes = size_t{16} << 20;

// The message-table text of a code, trailing white space removed; empty when there is none.
std::string message_text(const CServerMsg* log, HRESULT code) {
  if (log == nullptr || log->event_log_writer() == nullptr) return {};
  std::array<char, size_t{CServerMsg::kMessageTextSize} * 4> text{};
  if (log->event_log_writer()->GetMessageText(static_cast<uint32_t>(code), text.data(),
                                              static_cast<uint32_t>(text.size())) != 0) {
    return {};
  }
  std::string result(text.data());
  while (!result.empty() && std::string_view(" \t\r\n").find(result.back()) != std::string::npos) {
    result.pop_back();
  }
  return result;
}

std::string line_lead(uint32_t line) {
  return "CSV Line " + std::to_string(line) + ", ";
}

// Sets the flag for as long as it lives.
class FlagScope {
 public:
  explicit FlagScope(bool* flag) : flag_(flag) { *flag_ = true; }
  ~FlagScope() { *flag_ = false; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  bool* flag_;
};

// The services of a tree built apart: no common memory, no threads, nothing logged or announced.
DriverServices apart_from(DriverServices services) {
  services.log = nullptr;
  services.run_channel_threads = false;
  services.common_memory = false;
  services.alarm_sink = [](const std::string&, const std::string&) {};
  services.latency_observer = nullptr;
  services.configuration_modified = nullptr;
  return services;
}

// Adds the object of a line to the tree built apart; its parent is the object of an earlier
// line (devices and data blocks).
HRESULT add_object(CDriver& tree, CsvSection section, uint32_t parent, const VARIANT& names,
                   const VARIANT& values, VARIANT* errors, uint32_t* handle) {
  switch (section) {
    case CsvSection::kChannels:
      return AddChannelTo(tree, names, values, errors, handle);
    case CsvSection::kDevices: {
      CChannel* channel = tree.Handles().FindChannel(parent);
      return channel == nullptr ? E_INVALIDARG
                                : AddDeviceTo(tree, *channel, names, values, errors, handle);
    }
    case CsvSection::kDataBlocks: {
      CDevice* device = tree.Handles().FindDevice(parent);
      return device == nullptr ? E_INVALIDARG
                               : AddDataBlockTo(tree, *device, names, values, errors, handle);
    }
  }
  return E_INVALIDARG;
}

std::vector<std::string_view> views(const std::vector<std::string>& texts) {
  return {texts.begin(), texts.end()};
}

}  // namespace

bool CServerDoc::ImportCsv(const std::string& path) {
  const FlagScope importing(&importing_);
  const auto import_failed = [&] {
    log_error("CSV file error:  Import object");
    return fail(QLX_E_CSV_IMPORT);
  };
  std::string bytes;
  switch (ReadConfigFile(path, kMaxCsvFileBytes, &bytes)) {
    case 0:
      break;
    case EFBIG:
      log_error("CSV file error:  File too large");
      return fail(QLX_E_FILE_COMMAND);
    default:
      log_error("CSV file error:  Invalid file name");
      return fail(QLX_E_FILE_COMMAND);
  }
  const std::string separator = qlx::os::locale_formats().list_separator;
  if (!UsableCsvSeparator(separator) || services_.holder == nullptr) {
    log_error("CSV file error:  ");
    return fail(E_FAIL);
  }

  const std::string text = FileTextToUtf8(bytes);
  const CsvImportPlan plan = PlanCsvImport(text, separator);
  switch (plan.fault) {
    case CsvPlanFault::kNone:
      break;
    case CsvPlanFault::kBeforeHeader:
      return import_failed();
    case CsvPlanFault::kParentNotFound:
      log_error(line_lead(plan.fault_line) + plan.missing_parent + " Not Found");
      return import_failed();
    case CsvPlanFault::kTooFewValues:
      // What the add method would answer for the line.
      log_error(line_lead(plan.fault_line) + message_text(services_.log, QLX_E_ARRAY_ELEMENT));
      return import_failed();
    case CsvPlanFault::kOpenQuote:
      log_error(line_lead(plan.fault_line) + "Quoted field not closed");
      return import_failed();
  }

  ConfigDescription config;
  try {
    CDriver apart(apart_from(services_.holder->Services()));
    apart.SetCsvImportRunning(true);
    std::vector<uint32_t> handles(plan.objects.size(), 0);
    for (size_t i = 0; i < plan.objects.size(); ++i) {
      const CsvObjectLine& object = plan.objects[i];
      const std::vector<std::string>& names = plan.headers[object.header].names;
      const std::vector<std::string> values = CsvObjectValues(object, separator);
      const qlx::com::Variant name_array = CsvTextArray(views(names));
      const qlx::com::Variant value_array = CsvTextArray(views(values));
      qlx::com::Variant errors;
      const HRESULT hr =
          name_array.vt() == VT_EMPTY || value_array.vt() == VT_EMPTY
              ? E_OUTOFMEMORY
              : add_object(apart, object.section,
                           object.section == CsvSection::kChannels ? 0 : handles[object.parent],
                           name_array.ref(), value_array.ref(), errors.get(), &handles[i]);
      if (hr == S_OK) continue;
      report_refused_line(object.line, hr, errors.ref(), names, values);
      return import_failed();
    }
    config = DescribeDriver(apart);
  } catch (const std::exception&) {
    return import_failed();
  }

  // Every line was taken: the running configuration makes way for the new one.
  if (!replace_configuration(config)) return import_failed();
  SetPathName(services_.holder->DefaultConfigFilePath() + DefaultName());
  log_info("New configuration created");
  modified_ = true;
  log_info("CSV file " + path + " loaded");
  return true;
}

void CServerDoc::report_refused_line(uint32_t line, HRESULT hr, const VARIANT& errors,
                                     const std::vector<std::string>& names,
                                     const std::vector<std::string>& values) const {
  const std::string lead = line_lead(line);
  if (FAILED(hr)) log_error(lead + message_text(services_.log, hr));
  if (errors.vt != (VT_ARRAY | VT_VARIANT)) return;
  for (int32_t k = 0; k < static_cast<int32_t>(names.size()); ++k) {
    qlx::com::Variant code;
    if (FAILED(SafeArrayGetElement(errors.parray, &k, code.put())) || code.vt() != VT_ERROR ||
        !FAILED(code.ref().scode) || static_cast<size_t>(k) >= values.size()) {
      continue;
    }
    log_error(lead + names[static_cast<size_t>(k)] + " = " + values[static_cast<size_t>(k)] + ", " +
              message_text(services_.log, code.ref().scode));
  }
}

}  // namespace qlx::server
