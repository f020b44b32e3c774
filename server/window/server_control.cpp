/*
 * Passes the window's questions and commands on to the server through CInterfaces. Apart from
 * CanShutdown, each call fetches the server object afresh and tests it for null, so no pointer is
 * kept between calls.
 */
#include "server/window/server_control.h"

#include "server/automation/driver_app.h"
#include "server/automation/interfaces.h"

namespace qlx::server::window {

bool InterfacesControl::CanShutdown() const {
  return interfaces_.CanShutdown();
}

bool InterfacesControl::Running() const {
  const CDriverApp* server = interfaces_.ServerObject();
  // The driver is tested as well as the server object; with either one absent the answer is "not
  // running".
  return server != nullptr && server->Driver() != nullptr && server->Driver()->Running();
}

void InterfacesControl::Start() {
  if (CDriverApp* server = interfaces_.ServerObject(); server != nullptr) server->Start();
}

void InterfacesControl::Stop() {
  if (CDriverApp* server = interfaces_.ServerObject(); server != nullptr) server->Stop();
}

bool InterfacesControl::SaveOnHmxExit() const {
  const CDriverApp* server = interfaces_.ServerObject();
  return server != nullptr && server->SaveOnRelease() != 0;
}

void InterfacesControl::SetSaveOnHmxExit(bool save) {
  if (CDriverApp* server = interfaces_.ServerObject(); server != nullptr) {
    // The flag is an integer on the server's side: true is stored as 1, and any nonzero value
    // reads back as true.
    server->SetSaveOnRelease(save ? 1 : 0);
  }
}

std::string InterfacesControl::DefaultConfigFilePath() const {
  const CDriverApp* server = interfaces_.ServerObject();
  return server != nullptr ? server->DefaultConfigFilePath() : std::string();
}

}  // namespace qlx::server::window
