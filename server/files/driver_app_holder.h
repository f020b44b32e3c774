#pragma once
// The server object as the document's configuration holder: the document loads into and
// saves from the server object's driver, and the configuration's file names are the server
// object's. Main thread only.
#include <memory>
#include <string>

#include "server/files/server_doc.h"

class CDriverApp;

namespace qlx::server {

class DriverAppHolder final : public ConfigurationHolder {
 public:
  explicit DriverAppHolder(CDriverApp& app) : app_(app) {}

  CDriver* Driver() override;
  void ReleaseDriver() override;
  bool SetDriver(std::unique_ptr<CDriver> driver) override;
  DriverServices Services() const override;
  void SetFileNames(const std::string& full_name, const std::string& name,
                    const std::string& folder) override;
  std::string DefaultConfigFilePath() const override;
  IDriver* Automation() override;

 private:
  CDriverApp& app_;
};

}  // namespace qlx::server
