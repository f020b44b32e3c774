/*
 * Carries out registration requests through the registration library and logs what it reports.
 * Each request builds a fresh context from the program path, runs one library step and hands the
 * result to Report, which maps it to the program's own result type. Only the service form needs
 * more: an account must be settled first, from the arguments or from the dialog.
 */
#include "server/main/server_registrar.h"

#include <optional>
#include <utility>

#include "platform/os/ui_prompt.h"
#include "server/log/server_msg.h"
#include "server/program/registration/server_registration.h"
#include "server/program/registration/service_account.h"
#include "server/program/registration/service_account_dialog.h"

namespace registration = qlx::server::registration;

ServerRegistrar::ServerRegistrar(CServerMsg* log, std::string program_path, bool interactive,
                                 std::function<void()> help)
    : log_(log),
      program_path_(std::move(program_path)),
      interactive_(interactive),
      help_(std::move(help)) {}

// The text goes to the log twice, as the message and as the last argument. Without a log it is
// dropped.
void ServerRegistrar::Log(int level, const std::string& text, bool report) const {
  if (log_ != nullptr) log_->Log(level, text, report, 0, text);
}

// Messages are logged before the result is judged, so successes and failures both leave their
// trace. Missing rights are tested before ok, since the caller treats kNoRights differently from
// kFailed.
RegistrationResult ServerRegistrar::Report(const registration::RegistrationResult& result) const {
  for (const registration::RegistrationMessage& message : result.messages) {
    Log(message.level, message.text, message.report_to_event_log);
  }
  if (result.lacks_rights) return RegistrationResult::kNoRights;
  return result.ok ? RegistrationResult::kDone : RegistrationResult::kFailed;
}

RegistrationResult ServerRegistrar::RegisterServer(bool as_service,
                                                   const std::vector<std::string>& arguments) {
  const registration::RegistrationContext context =
      registration::DefaultRegistrationContext(program_path_);
  // The local-server form ignores the arguments.
  if (!as_service) return Report(registration::RegisterServer(context));

  registration::AccountDirectory& directory = registration::SystemAccountDirectory();
  std::optional<registration::ServiceAccountChoice> account;
  // Account arguments win over the dialog, even in an interactive run.
  if (const auto request = registration::ParseAccountArguments(arguments)) {
    const registration::AccountDecision decision =
        registration::ChooseServiceAccountNonInteractive(*request, directory);
    // A refused request leaves the account empty and so ends in kFailed below; it does not fall
    // back to the dialog.
    if (!decision.choice) Log(CServerMsg::kError, decision.message, true);
    account = decision.choice;
  } else if (interactive_) {
    // The account of the installed service is passed in along with the directory, the prompt and
    // the help callback.
    account = registration::ChooseServiceAccount(registration::InstalledServiceAccount(), directory,
                                                 qlx::os::ui_prompt(), help_);
  } else {
    // Nobody to ask and nothing given: the service form needs its account named.
    Log(CServerMsg::kError,
        "Service registration needs an account: /AccountMode=<0|1|2> and /Account=<name>", true);
  }
  // Reached without an account after a refused request, a dialog that gave no choice, or a run
  // with nobody to ask. Nothing has been registered by then.
  if (!account) return RegistrationResult::kFailed;
  return Report(registration::RegisterService(context, *account));
}

RegistrationResult ServerRegistrar::SelfRegisterServer() {
  return Report(
      registration::SelfRegisterServer(registration::DefaultRegistrationContext(program_path_)));
}

RegistrationResult ServerRegistrar::UnregisterServer() {
  return Report(
      registration::UnregisterServer(registration::DefaultRegistrationContext(program_path_)));
}
