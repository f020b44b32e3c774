#pragma once
// The configuration document as the server object sees it. The server program's document
// implements it; the server object asks and sets whether the configuration differs from its
// file, and runs the file commands of its clients through it. Called on the server's main
// thread.
#include <cstdint>
#include <string>

#include "common/interfaces/server_hresults.h"

class IServerDocument {
 public:
  virtual ~IServerDocument() = default;
  // True when the configuration was changed since it was last loaded or saved.
  virtual bool IsModified() const = 0;
  virtual void SetModified(bool modified) = 0;

  // The file commands; each answers false when it failed, with LastError telling why. A path's
  // extension chooses what is read or written (the acronym: the archive; "CSV"; "LOG", when
  // saving: the message-log report). A document without file commands refuses them.
  // A new, empty configuration.
  virtual bool New() { return false; }
  virtual bool Save(const std::string& /*path*/) { return false; }
  virtual bool Open(const std::string& /*path*/) { return false; }
  // The code of the last failed file command (0xC1040007 to 0xC104000C, or E_FAIL); 0 when
  // none failed since the code was last cleared (by SetComError, driver_app_errors.h).
  virtual uint32_t LastError() const { return static_cast<uint32_t>(QLX_E_FILE_COMMAND); }
};
