#pragma once
// The server's registration as the program's start-up uses it: the command line's registration
// switches and the self-registration of a start by hand call it. Each function logs its own
// failures.
#include <string>
#include <vector>

enum class RegistrationResult {
  kDone,
  kFailed,
  // The registration could not be written for lack of rights: a start by hand goes on without.
  kNoRights,
};

class Registrar {
 public:
  virtual ~Registrar() = default;
  // As a local server, or as a service; `arguments` are the command line after the program path
  // (the service form takes its account there when it runs without anyone to ask).
  virtual RegistrationResult RegisterServer(bool as_service,
                                            const std::vector<std::string>& arguments) = 0;
  virtual RegistrationResult UnregisterServer() = 0;
  // The local-server registration of a start by hand: without the rights to write it, one
  // warning says so (and why) and the answer is kNoRights; the start goes on.
  virtual RegistrationResult SelfRegisterServer() = 0;
};
