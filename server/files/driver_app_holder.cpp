// The server object as the document's configuration holder (driver_app_holder.h).
#include "server/files/driver_app_holder.h"

#include "server/automation/driver_app.h"

namespace qlx::server {

CDriver* DriverAppHolder::Driver() {
  return app_.Driver();
}

void DriverAppHolder::ReleaseDriver() {
  app_.ReleaseDriver();
}

bool DriverAppHolder::SetDriver(std::unique_ptr<CDriver> driver) {
  return app_.SetDriver(std::move(driver));
}

DriverServices DriverAppHolder::Services() const {
  return app_.Services();
}

void DriverAppHolder::SetFileNames(const std::string& full_name, const std::string& /*name*/,
                                   const std::string& /*folder*/) {
  // The server object derives the name and folder from the full path the same way.
  app_.SetConfigFileNames(full_name);
}

std::string DriverAppHolder::DefaultConfigFilePath() const {
  return app_.DefaultConfigFilePath();
}

IDriver* DriverAppHolder::Automation() {
  return &app_;
}

}  // namespace qlx::server
