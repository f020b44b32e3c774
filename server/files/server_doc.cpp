// The server's document (server_doc.h).
#include "server/files/server_doc.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "common/interfaces/server_hresults.h"
#include "server/files/config_archive.h"
#include "server/files/config_build.h"
#include "server/files/config_file_access.h"
#include "server/files/log_report.h"
#include "server/files/safe_save.h"
#include "server/log/server_msg.h"

namespace qlx::server {
namespace {

// Makes, opens and saves the one configuration, choosing the way by the file name's extension.
// Opening an archive reads and parses the file before the running driver is touched, then releases
// that driver, builds the new one and hands it to the holder. Saving goes the other way: the
// driver is described, encoded and written out. A failing step stores its code for LastError
// through fail(), whose false result the step can return directly.
constexpr uint32_t kInvalidExtensionEvent = 40027;
constexpr uint32_t kLogFileErrorEvent = 40028;
constexpr const char* kFailedToOpen = "Failed to open document.";
constexpr const char* kFailedToSave = "Failed to save document.";
constexpr const char* kInvalidFormat = "Unexpected file format.";

// Compares byte by byte without regard to case. The casts matter: std::tolower is undefined for
// negative values other than EOF, which a plain char above 0x7F can give.
bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string file_error_text(int error, const std::string& path) {
  return std::string(std::strerror(error)) + "  " + path;
}

}  // namespace

CServerDoc::CServerDoc(DocumentServices services) : services_(std::move(services)) {}

std::string CServerDoc::DefaultName() const {
  // The default acronym "QLX" gives "Untitled.qlx", a name that kind_of takes for an archive, so a
  // new configuration can be saved under it.
  std::string name = "Untitled.";
  for (const char c : services_.acronym) {
    name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return name;
}

void CServerDoc::log_error(const std::string& text) const {
  if (services_.log != nullptr) services_.log->Log(CServerMsg::kError, text, true, 0, text);
}

void CServerDoc::log_info(const std::string& text) const {
  if (services_.log != nullptr) services_.log->Log(CServerMsg::kInformation, text, false, 0, text);
}

// The code stays until another failure overwrites it or ClearLastError is called. The success
// paths of New, Save and open_archive do not reset it, so a caller must look at the bool first.
bool CServerDoc::fail(HRESULT code) {
  last_error_ = static_cast<uint32_t>(code);
  return false;
}

CServerDoc::FileKind CServerDoc::kind_of(const std::string& path) const {
  const auto slash = path.rfind('/');
  const std::string_view name =
      std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  const auto dot = name.rfind('.');
  // The last dot needs text on both sides: "plant", ".csv" and "plant." are invalid, while
  // "a.b.csv" is a CSV file.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
    return FileKind::kInvalid;
  }
  const std::string_view extension = name.substr(dot + 1);
  // Tested first, so an acronym of "CSV" or "LOG" would make such files archives.
  if (same_letters(extension, services_.acronym)) return FileKind::kArchive;
  if (same_letters(extension, "CSV")) return FileKind::kCsv;
  if (same_letters(extension, "LOG")) return FileKind::kLog;
  return FileKind::kOther;
}

void CServerDoc::SetPathName(const std::string& path) {
  path_ = path;
  const auto slash = path.rfind('/');
  // "/a/b.qlx" gives the title "b.qlx" and the folder "/a/"; a path without a slash is all title,
  // with an empty folder.
  title_ = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  if (services_.holder != nullptr) services_.holder->SetFileNames(path, title_, folder);
}

bool CServerDoc::take_empty_configuration() {
  if (services_.holder == nullptr) return false;
  services_.holder->ReleaseDriver();
  return services_.holder->SetDriver(nullptr);
}

bool CServerDoc::replace_configuration(const ConfigDescription& config) {
  // The caller must have checked that there is a holder, as open_archive does at its start.
  ConfigurationHolder& holder = *services_.holder;
  // Released before the build, so that the old tree's threads have ended and its common memory is
  // given back before the new tree is made.
  holder.ReleaseDriver();
  std::unique_ptr<CDriver> driver;
  try {
    driver = BuildDriver(config, holder.Services());
  } catch (const std::exception&) {
    // There is no way back to the old tree by now; the holder gets an empty driver rather than
    // none.
    holder.SetDriver(nullptr);
    return false;
  }
  return holder.SetDriver(std::move(driver));
}

bool CServerDoc::New() {
  if (!take_empty_configuration()) return fail(E_FAIL);
  modified_ = false;
  // Comes after take_empty_configuration, whose success also proves that the holder used here
  // exists.
  SetPathName(services_.holder->DefaultConfigFilePath() + DefaultName());
  log_info("New configuration created");
  return true;
}

bool CServerDoc::Open(const std::string& path) {
  switch (kind_of(path)) {
    case FileKind::kInvalid:
      return fail(QLX_E_FILE_COMMAND);
    case FileKind::kArchive:
      return open_archive(path);
    case FileKind::kCsv:
      return ImportCsv(path);
    // A log report can be written but not read back, so opening one ends like an unknown
    // extension.
    case FileKind::kLog:
    case FileKind::kOther:
      break;
  }
  if (services_.log != nullptr) {
    services_.log->LogNumbered(CServerMsg::kError, kInvalidExtensionEvent,
                               "Invalid file extension:  ", "File Open");
  }
  return fail(QLX_E_FILE_COMMAND);
}

bool CServerDoc::open_archive(const std::string& path) {
  if (services_.holder == nullptr) return fail(E_FAIL);
  // The archive is read whole.
  std::string text;
  if (const int error = ReadConfigFile(path, SIZE_MAX, &text); error != 0) {
    log_error(file_error_text(error, path));
    return fail(QLX_E_FILE_OPEN);
  }
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  // Handled apart because ReadArchive finds no driver record in zero bytes, which would make the
  // open fail below.
  if (bytes.empty()) {
    if (!take_empty_configuration()) return fail(E_FAIL);
  } else {
    const ArchiveLoad load = ReadArchive(bytes);
    if (!load.driver_read) {
      log_error(std::string(kInvalidFormat) + "  " + path);
      return fail(QLX_E_ARCHIVE);
    }
    // Damage after the driver record does not fail the open: it is logged, and the objects read
    // before it become the configuration.
    if (load.fault) {
      log_error("Configuration file " + path + " damaged at byte " +
                std::to_string(load.fault->offset) + " (" + load.fault->reason +
                "); the objects before it were loaded");
    }
    // Raised before the old tree goes. If the replacement fails, the flag stays up over whatever
    // configuration is left; on success it is cleared below.
    modified_ = true;
    if (!replace_configuration(load.config)) {
      log_error(std::string(kFailedToOpen) + "  " + path);
      return fail(QLX_E_ARCHIVE);
    }
  }
  modified_ = false;
  log_info("Configuration file " + path + " loaded");
  SetPathName(path);
  return true;
}

bool CServerDoc::Save(const std::string& path) {
  switch (kind_of(path)) {
    case FileKind::kInvalid:
      return fail(QLX_E_FILE_COMMAND);
    case FileKind::kArchive:
      if (!save_archive(path)) return false;
      break;
    case FileKind::kCsv:
      if (!ExportCsv(path)) return fail(QLX_E_CSV_EXPORT);
      break;
    case FileKind::kLog:
      // Returns instead of breaking out, because a written report saves nothing of the
      // configuration and must leave the modified flag as it is.
      return WriteLogReport(path) || fail(QLX_E_LOG_REPORT);
    case FileKind::kOther:
      if (services_.log != nullptr) {
        services_.log->LogNumbered(CServerMsg::kError, kInvalidExtensionEvent,
                                   "Invalid file extension:  ", "File Save");
      }
      return fail(QLX_E_FILE_COMMAND);
  }
  modified_ = false;
  log_info("Configuration file saved as " + path);
  return true;
}

bool CServerDoc::save_archive(const std::string& path) {
  CDriver* driver = services_.holder != nullptr ? services_.holder->Driver() : nullptr;
  const std::optional<std::vector<uint8_t>> bytes =
      WriteArchive(driver != nullptr ? DescribeDriver(*driver) : ConfigDescription());
  if (!bytes) {
    log_error(std::string(kFailedToSave) + "  " + path);
    return fail(QLX_E_ARCHIVE);
  }
  const SaveResult saved = SaveConfigFile(
      path, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (saved) {
    SetPathName(path);
    return true;
  }
  log_error(file_error_text(saved.error, path));
  return fail(saved.failure == SaveFailure::kCreate ? QLX_E_FILE_COMMAND : QLX_E_ARCHIVE);
}

bool CServerDoc::WriteLogReport(const std::string& path) {
  const auto log_file_error = [&](const char* what) {
    if (services_.log != nullptr) {
      services_.log->LogNumbered(CServerMsg::kError, kLogFileErrorEvent, "Log file error:  ", what);
    }
    return false;
  };
  const std::time_t now = services_.now ? services_.now() : std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Without a log the report is still written, with its title and heading but no rows.
  const std::vector<CServerMsg::Row> rows =
      services_.log != nullptr ? services_.log->rows() : std::vector<CServerMsg::Row>();
  const std::optional<std::string> report = FormatLogReport(services_.acronym, rows, local);
  if (!report) return false;
  const SaveResult saved = SaveConfigFile(path, *report);
  if (!saved) return log_file_error(saved.failure == SaveFailure::kCreate ? "Creation" : "Writing");
  log_info("Log file " + path + " written");
  return true;
}

}  // namespace qlx::server
