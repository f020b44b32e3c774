#pragma once
// CServiceAccount, the dialog "Logon Account for Running As A Service": the system account, the
// SCADA host's I/O account ".\ZovODIviv", or an account typed in. There is no password field: a
// service needs none. OK checks the account (service_account.h); a refused account is taken only
// when the person answers Yes to the verification question. Messages go through the UI prompt
// seam, so the dialog runs offscreen in tests.
#include <QDialog>
#include <functional>
#include <optional>
#include <string>

#include "platform/os/ui_prompt.h"
#include "server/program/registration/service_account.h"

class QLabel;
class QLineEdit;
class QRadioButton;

namespace qlx::server::registration {

class CServiceAccount : public QDialog {
 public:
  // `help` runs for the Help button and F1.
  CServiceAccount(AccountDirectory& directory, qlx::os::UiPrompt& prompt,
                  const std::function<void()>& help, QWidget* parent = nullptr);

  // Puts the dialog in the mode of an installed service's account (none: mode 0).
  void SetInstalledAccount(const std::optional<std::string>& account);
  void SetMode(AccountMode mode);
  AccountMode Mode() const;
  // After OK: the chosen account.
  const std::optional<ServiceAccountChoice>& Choice() const { return choice_; }

  void accept() override;

  QRadioButton* ModeButton(AccountMode mode) const;
  QLineEdit* UserNameEdit() const { return user_name_; }
  QLabel* UserNameLabel() const { return user_label_; }

 private:
  void ModeChanged();

  AccountDirectory& directory_;
  qlx::os::UiPrompt& prompt_;
  QRadioButton* system_ = nullptr;
  QRadioButton* fixed_ = nullptr;
  QRadioButton* this_account_ = nullptr;
  QLabel* user_label_ = nullptr;
  QLineEdit* user_name_ = nullptr;
  std::optional<ServiceAccountChoice> choice_;
};

// Runs the dialog modally; nothing when it is cancelled.
std::optional<ServiceAccountChoice> ChooseServiceAccount(
    const std::optional<std::string>& installed_account, AccountDirectory& directory,
    qlx::os::UiPrompt& prompt, const std::function<void()>& help);

}  // namespace qlx::server::registration
