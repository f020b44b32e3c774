#pragma once
// The program's registration (server/program/registrar.h) done by the registration library:
// the local-server and service forms in the registry store, the bus activation file and the
// systemd unit. The service form's account comes from the command line ("/AccountMode=",
// "/Account=") or, where a person can answer, from the account dialog. Every message of the
// registration goes to the server's log.
#include <functional>
#include <string>
#include <vector>

#include "server/program/registrar.h"
#include "server/program/registration/registration_context.h"

class CServerMsg;

class ServerRegistrar final : public Registrar {
 public:
  ServerRegistrar(CServerMsg* log, std::string program_path, bool interactive,
                  std::function<void()> help);

  RegistrationResult RegisterServer(bool as_service,
                                    const std::vector<std::string>& arguments) override;
  RegistrationResult UnregisterServer() override;
  RegistrationResult SelfRegisterServer() override;

 private:
  RegistrationResult Report(const qlx::server::registration::RegistrationResult& result) const;
  void Log(int level, const std::string& text, bool report) const;

  CServerMsg* log_;
  std::string program_path_;
  bool interactive_;
  std::function<void()> help_;
};
