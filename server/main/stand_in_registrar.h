#pragma once
// The server's registration until it is built into the program: it writes nothing and says so
// in the log, so that the registration switches fail and a start by hand runs on without it.
#include "server/program/registrar.h"

class CServerMsg;

class StandInRegistrar final : public Registrar {
 public:
  explicit StandInRegistrar(CServerMsg* log) : log_(log) {}
  RegistrationResult RegisterServer(bool as_service,
                                    const std::vector<std::string>& arguments) override;
  RegistrationResult UnregisterServer() override;

 private:
  RegistrationResult NotBuilt(const char* what) const;
  CServerMsg* log_;
};
