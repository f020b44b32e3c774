// The server object's registry defaults: the default configuration file and save-on-release.
#include "common/registry.h"
#include "common/registry_keys.h"
#include "platform/os/ascii_case.h"
#include "platform/os/win_error.h"
#include "server/automation/config_confinement.h"
#include "server/automation/driver_app.h"
#include "server/automation/interfaces.h"
#include "server/log/server_msg.h"

namespace {

// Texts of the defaults are at most this many bytes with their terminator.
constexpr uint32_t kDefaultTextSize = 128;

constexpr const char* kPathValue = "DriverDefaultConfigFilePath";
constexpr const char* kNameValue = "DriverDefaultConfigFileName";
constexpr const char* kSaveValue = "FileSaveOnHMXExit";

// The acronym is a key level of its own, so drivers with different acronyms keep separate
// defaults.
std::string defaults_key(const std::string& acronym) {
  return "Software\\Kelvrad\\Drivers\\" + acronym + "\\DriverDefaults";
}

}  // namespace

// Confinement runs even when reading stopped early, so whatever folder and name the object then
// holds are checked before use.
void CDriverApp::ReadDriverDefaults() {
  ReadDefaultValues();
  ConfineDefaults();
}

// Reads folder, name and save flag in that order. The first value that cannot be read is logged
// and ends the reading, and the members not yet reached keep what they had.
void CDriverApp::ReadDefaultValues() {
  auto failed = [this] {
    if (CServerMsg* log = owner_->Startup().log) {
      log->LogNumbered(CServerMsg::kError, 40002, "Error reading system registry:  ", "DriverApp");
    }
  };
  CRegistry registry;
  if (registry.OpenKey(defaults_key(acronym_).c_str(), "", KEY_READ) != ERROR_SUCCESS) {
    return failed();
  }
  char text[kDefaultTextSize] = {};
  uint32_t length = sizeof text;
  if (registry.ReadValue(kPathValue, text, &length) != ERROR_SUCCESS) return failed();
  // A stored text may fill the buffer without a terminator; this caps it at 127 characters.
  text[sizeof text - 1] = '\0';
  if (text[0] != '\0') {
    default_config_path_ = text;
    if (default_config_path_.back() != '/') default_config_path_ += '/';
  }
  // ReadValue gets the length by pointer and may have changed it, so the full buffer size is set
  // again.
  length = sizeof text;
  if (registry.ReadValue(kNameValue, text, &length) != ERROR_SUCCESS) return failed();
  text[sizeof text - 1] = '\0';
  if (text[0] != '\0') {
    default_config_name_ = text;
    // A name without any dot gets the acronym in lower case as its extension: with the acronym
    // "ABC", "line1" becomes "line1.abc", while "line1.cfg" stays.
    if (default_config_name_.find('.') == std::string::npos) {
      default_config_name_ += "." + qlx::os::ascii_lower(acronym_);
    }
  }
  full_default_config_name_ = default_config_path_ + default_config_name_;
  if (registry.ReadValue(kSaveValue, &save_on_release_) != ERROR_SUCCESS) return failed();
}

void CDriverApp::ConfineDefaults() {
  const std::string root = qlx::server::ConfigurationRoot();
  const auto outside = [&](const std::string& what) {
    Warn("Default configuration " + what + " lies outside the configuration root " + root +
         ": not used");
  };
  std::string resolved;
  // A refused folder is replaced by the root, and the full name is dropped so that no file is
  // taken from the old place.
  if (FAILED(qlx::server::ConfineStoredPath(default_config_path_, &resolved))) {
    outside(full_default_config_name_.empty() ? default_config_path_ : full_default_config_name_);
    default_config_path_ = root.back() == '/' ? root : root + "/";
    full_default_config_name_.clear();
    return;
  }
  default_config_path_ = resolved.back() == '/' ? resolved : resolved + "/";
  if (full_default_config_name_.empty()) return;  // not read
  if (default_config_name_.empty()) {
    full_default_config_name_ = default_config_path_;  // only the folder: no file
    return;
  }
  // A folder within the root is not enough, since the name can lead out again: "/cfg/" with
  // "../a.abc" gives "/cfg/../a.abc".
  if (FAILED(qlx::server::ConfineStoredPath(full_default_config_name_, &resolved))) {
    outside(full_default_config_name_);
    full_default_config_name_.clear();
    return;
  }
  full_default_config_name_ = resolved;
}

// Stores folder and name separately, as ReadDefaultValues expects them. The folder is the one left
// by ConfineDefaults or set since, so a refused folder is overwritten by the root. Writing stops
// at the first failure, and values already written stay.
void CDriverApp::WriteDriverDefaults() const {
  // Nothing was read (the object never initialised): nothing is written over the stored values.
  if (acronym_.empty()) return;
  auto failed = [this] {
    if (CServerMsg* log = owner_->Startup().log) {
      log->LogNumbered(CServerMsg::kError, 40003,
                       "Error writing to system registry:  ", "DriverApp");
    }
  };
  CRegistry registry;
  if (registry.OpenKey(defaults_key(acronym_).c_str(), "", KEY_WRITE) != ERROR_SUCCESS ||
      registry.WriteValue(kPathValue, default_config_path_.c_str()) != ERROR_SUCCESS ||
      registry.WriteValue(kNameValue, default_config_name_.c_str()) != ERROR_SUCCESS ||
      registry.WriteValue(kSaveValue, save_on_release_) != ERROR_SUCCESS) {
    failed();
  }
}
