// CServerDoc::ExportCsv: the configuration as the CSV report (server_doc.h). Every object's
// configurable properties are read through the server object's GetPropertyData, as a client
// reads them; the whole text is then saved through a temporary file (safe_save.h).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/locale_format.h"
#include "server/engine/channel.h"
#include "server/engine/data_block.h"
#include "server/engine/device.h"
#include "server/engine/driver.h"
#include "server/files/config_file_access.h"
#include "server/files/csv_line.h"
#include "server/files/csv_values.h"
#include "server/files/safe_save.h"
#include "server/files/server_doc.h"

namespace qlx::server {
namespace {

// One line of a section: the object's handle, and the name of its parent for devices and data
// blocks (the line's leading column).
struct CsvRow {
  uint32_t handle = 0;
  std::string parent;
};

struct CsvTree {
  std::vector<CsvRow> channels;
  std::vector<CsvRow> devices;
  std::vector<CsvRow> blocks;
};

CsvTree collect(const CDriver& driver) {
  CsvTree tree;
  driver.ForEachChannel([&](CChannel& channel) {
    tree.channels.push_back({channel.Handle(), {}});
    const std::string channel_name = channel.Name();
    channel.ForEachDevice([&](CDevice& device) {
      tree.devices.push_back({device.Handle(), channel_name});
      const std::string device_name = device.Name();
      device.ForEachDataBlock([&](CDataBlock& block) {
        tree.blocks.push_back({block.Handle(), device_name});
      });
    });
  });
  return tree;
}

// Appends a section: its header (`lead`, then the names), then one line per row. False when the
// names cannot be made into an array, the separator is unusable or a row's properties cannot all
// be read or written out.
bool append_section(std::string* text, IDriver* automation, std::string_view lead,
                    std::span<const std::string_view> names, const std::vector<CsvRow>& rows,
                    std::string_view separator) {
  if (automation == nullptr || !UsableCsvSeparator(separator)) return false;
  qlx::com::Variant name_array = CsvTextArray(names);
  if (name_array.vt() == VT_EMPTY) return false;
  const bool prefixed = lead != "!";
  std::string header(lead);
  JoinCsvFields(&header, std::vector<std::string>(names.begin(), names.end()), separator, prefixed);
  text->append(header);
  for (const CsvRow& row : rows) {
    qlx::com::Variant values;
    qlx::com::Variant errors;
    if (automation->GetPropertyData(static_cast<int32_t>(row.handle), name_array.ref(),
                                    values.get(), errors.get()) != S_OK) {
      return false;
    }
    std::string line = prefixed ? QuoteCsvField(row.parent, separator, true) : std::string();
    if (!JoinCsvValues(&line, values.ref(), prefixed, separator)) return false;
    text->append(line);
  }
  return true;
}

}  // namespace

bool CServerDoc::ExportCsv(const std::string& path) {
  const auto failure = [&](const char* what) {
    log_error(std::string("CSV file error:  ") + what);
    return false;
  };
  const std::time_t now = services_.now ? services_.now() : std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::string text = CsvReportTitle(services_.acronym, local);

  const CDriver* driver = services_.holder != nullptr ? services_.holder->Driver() : nullptr;
  IDriver* automation = services_.holder != nullptr ? services_.holder->Automation() : nullptr;
  const CsvTree tree = driver != nullptr ? collect(*driver) : CsvTree();
  const std::string separator = qlx::os::locale_formats().list_separator;
  if (!tree.channels.empty() &&
      !append_section(&text, automation, "!", CChannel::ConfigurableNames(), tree.channels,
                      separator)) {
    return failure("Write channel");
  }
  if (!tree.devices.empty()) {
    text.append("\r\n");
    if (!append_section(&text, automation, "@Channel", CDevice::ConfigurableNames(), tree.devices,
                        separator)) {
      return failure("Write device");
    }
  }
  if (!tree.blocks.empty()) {
    text.append("\r\n");
    if (!append_section(&text, automation, "#Device", CDataBlock::ConfigurableNames(), tree.blocks,
                        separator)) {
      return failure("Write datablock");
    }
  }
  // The text is written in one piece, title first: a failed write is reported as the title's.
  const SaveResult saved = SaveConfigFile(path, text);
  if (!saved) return failure(saved.failure == SaveFailure::kCreate ? "Creation" : "Write header");
  log_info("CSV file " + path + " written");
  return true;
}

}  // namespace qlx::server
