#pragma once
// CServerDoc: the server's one document, the configuration that the driver holds. It makes a
// new configuration and opens and saves files by their extension: the acronym (the
// configuration archive, config_archive.h), "CSV" (the CSV report, csv_export.cpp and
// csv_import.cpp), and, when saving only, "LOG" (the message-log report, log_report.h). Every
// failure is logged at the error level with an event-log entry and leaves its code in LastError.
//
// An archive is read into a plain description first. Only when at least its driver record was
// read is the running tree destroyed and replaced by one built from it; otherwise the running
// configuration stays and the open fails with QLX_E_ARCHIVE. An empty archive file is an empty
// configuration. Saves go through a temporary file (safe_save.h); every file is reached as
// config_file_access.h says (within the configuration root, no link followed).
//
// Main thread only.
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/interfaces/qlx_drv.h"
#include "server/automation/server_document.h"
#include "server/engine/driver.h"
#include "server/files/config_description.h"

class CServerMsg;

namespace qlx::server {

// Where the document's configuration lives: the server object, which holds the one driver and
// the configuration's file names.
class ConfigurationHolder {
 public:
  virtual ~ConfigurationHolder() = default;
  // The running driver; null while there is none.
  virtual CDriver* Driver() = 0;
  // Destroys the running tree (its threads stopped and joined).
  virtual void ReleaseDriver() = 0;
  // Takes over the driver; null makes a new, empty one. False when none could be made.
  virtual bool SetDriver(std::unique_ptr<CDriver> driver) = 0;
  // The services a driver built for the holder gets.
  virtual DriverServices Services() const = 0;
  // The configuration's full path, its file name and its folder (with the final "/").
  virtual void SetFileNames(const std::string& full_name, const std::string& name,
                            const std::string& folder) = 0;
  // The folder of the default configuration file, ending with "/".
  virtual std::string DefaultConfigFilePath() const = 0;
  // The server's automation object, through which a CSV import adds objects and an export
  // reads their properties; null when there is none.
  virtual IDriver* Automation() { return nullptr; }
};

struct DocumentServices {
  CServerMsg* log = nullptr;
  // Required for New and for opening archives; without it they fail with E_FAIL.
  ConfigurationHolder* holder = nullptr;
  std::string acronym = "QLX";
  // The time of a log report; null: now.
  std::function<std::time_t()> now;
};

class CServerDoc final : public IServerDocument {
 public:
  explicit CServerDoc(DocumentServices services);
  // The holder, when it is made after the document (the server object is made by its class
  // factory, after start-up handed it the document).
  void SetHolder(ConfigurationHolder* holder) { services_.holder = holder; }

  bool IsModified() const override { return modified_; }
  void SetModified(bool modified) override { modified_ = modified; }
  bool New() override;
  bool Open(const std::string& path) override;
  bool Save(const std::string& path) override;
  uint32_t LastError() const override { return last_error_; }
  void ClearLastError() { last_error_ = 0; }

  // The configuration's path, and its title (the file name) with the folder before it.
  void SetPathName(const std::string& path);
  const std::string& PathName() const { return path_; }
  const std::string& Title() const { return title_; }
  // "Untitled." and the acronym in lower case.
  std::string DefaultName() const;

  bool WriteLogReport(const std::string& path);
  // The CSV report (csv_line.h). The export reads every object's configurable properties with
  // the holder's automation object's GetPropertyData; a failure is logged ("CSV file error:  "
  // and the step) and the old file stays. The import takes the whole file or nothing: a file
  // that cannot be read (QLX_E_FILE_COMMAND), without a usable list separator or holder
  // (E_FAIL), or with a line that cannot be planned or whose object the add protocol of the
  // server object refuses (QLX_E_CSV_IMPORT; the line and its refused values logged) leaves the
  // running configuration, its file names and the modified flag as they were. Every line is
  // checked on a tree built apart; then the running configuration is replaced by it (a new
  // configuration, as New makes, holding the file's objects), marked modified.
  bool ImportCsv(const std::string& path);
  bool ExportCsv(const std::string& path);
  // True while ImportCsv runs (the server object then does not log its clients' messages).
  bool IsImporting() const { return importing_; }

 private:
  enum class FileKind { kInvalid, kArchive, kCsv, kLog, kOther };
  FileKind kind_of(const std::string& path) const;
  bool fail(HRESULT code);
  bool open_archive(const std::string& path);
  bool save_archive(const std::string& path);
  bool take_empty_configuration();
  // The running tree destroyed (its threads joined, its common-memory blocks given back), then
  // one built from the description put in its place; false, with an empty configuration in its
  // place, when that could not be built.
  bool replace_configuration(const ConfigDescription& config);
  // Logs a line that the add protocol refused: its failure, then each refused property with
  // its value.
  void report_refused_line(uint32_t line, HRESULT hr, const VARIANT& errors,
                           const std::vector<std::string>& names,
                           const std::vector<std::string>& values) const;
  void log_error(const std::string& text) const;
  void log_info(const std::string& text) const;

  DocumentServices services_;
  bool modified_ = false;
  bool importing_ = false;
  uint32_t last_error_ = 0;
  std::string path_;
  std::string title_;
};

}  // namespace qlx::server
