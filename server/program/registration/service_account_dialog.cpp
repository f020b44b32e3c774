/*
 * Turns radio buttons and a name field into a checked account choice. Every change of button runs
 * ModeChanged, which opens the name field only in the typed mode. OK sends the mode and the text
 * through AccountOfMode and CheckServiceAccount, and only a passed or confirmed account reaches
 * choice_ and closes the dialog. ChooseServiceAccount wraps the sequence: construct, preset from
 * the installed account, run modally, hand back the choice.
 */
#include "server/program/registration/service_account_dialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace qlx::server::registration {
namespace {

constexpr const char* kCaption = "QLXDrv";

}  // namespace

// The directory and the prompt are kept by reference and must outlive the dialog. The help
// function is copied into the two lambdas, so it need not outlive the call, and an empty one makes
// Help and F1 do nothing.
CServiceAccount::CServiceAccount(AccountDirectory& directory, qlx::os::UiPrompt& prompt,
                                 const std::function<void()>& help, QWidget* parent)
    : QDialog(parent), directory_(directory), prompt_(prompt) {
  setWindowTitle(QStringLiteral("Logon Account for Running As A Service"));
  system_ = new QRadioButton(QStringLiteral("Use &System Account"), this);
  fixed_ = new QRadioButton(QStringLiteral("Use &ZOVODIviv Account"), this);
  this_account_ = new QRadioButton(QStringLiteral("Use &This Account"), this);
  user_label_ = new QLabel(QStringLiteral("User &Name:"), this);
  user_name_ = new QLineEdit(this);
  user_label_->setBuddy(user_name_);
  auto* buttons = new QDialogButtonBox(
      QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);

  auto* account = new QGridLayout;
  account->addWidget(user_label_, 0, 0);
  account->addWidget(user_name_, 0, 1);
  auto* layout = new QVBoxLayout(this);
  for (QRadioButton* button : {system_, fixed_, this_account_}) {
    layout->addWidget(button);
    // A switch toggles two buttons, one off and one on. Reacting only to the one going on runs
    // ModeChanged once, after the new button is checked.
    connect(button, &QRadioButton::toggled, this, [this](bool on) {
      if (on) ModeChanged();
    });
  }
  layout->addLayout(account);
  layout->addWidget(buttons);

  connect(buttons, &QDialogButtonBox::accepted, this, &CServiceAccount::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CServiceAccount::reject);
  connect(buttons, &QDialogButtonBox::helpRequested, this, [help] {
    if (help) help();
  });
  auto* f1 = new QShortcut(QKeySequence::HelpContents, this);
  connect(f1, &QShortcut::activated, this, [help] {
    if (help) help();
  });
  system_->setChecked(true);
  ModeChanged();
}

QRadioButton* CServiceAccount::ModeButton(AccountMode mode) const {
  switch (mode) {
    case AccountMode::kSystem:
      return system_;
    case AccountMode::kFixed:
      return fixed_;
    case AccountMode::kThisAccount:
      return this_account_;
  }
  // Reached only by a value outside the enumerators, such as a cast integer, which falls back to
  // the system account.
  return system_;
}

void CServiceAccount::SetMode(AccountMode mode) {
  ModeButton(mode)->setChecked(true);
  // Needed when the button was already checked: setChecked then emits no toggled signal, and the
  // field would not be refreshed.
  ModeChanged();
}

AccountMode CServiceAccount::Mode() const {
  if (this_account_->isChecked()) return AccountMode::kThisAccount;
  return fixed_->isChecked() ? AccountMode::kFixed : AccountMode::kSystem;
}

void CServiceAccount::SetInstalledAccount(const std::optional<std::string>& account) {
  const AccountMode mode = ModeOfInstalledAccount(account.value_or(std::string()));
  // Dereferencing is sound here because a missing account was passed on as empty text, which maps
  // to mode 0.
  if (mode == AccountMode::kThisAccount) user_name_->setText(QString::fromStdString(*account));
  SetMode(mode);
}

void CServiceAccount::ModeChanged() {
  const bool typed = Mode() == AccountMode::kThisAccount;
  user_label_->setEnabled(typed);
  user_name_->setEnabled(typed);
  if (typed) user_name_->setFocus();
}

void CServiceAccount::accept() {
  const auto account = AccountOfMode(Mode(), user_name_->text().toStdString());
  if (!account) {
    prompt_.message_box(kUserNameBlankText, kCaption, MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  AccountCheck check = CheckServiceAccount(*account, directory_);
  // No is the default button, and any answer but Yes keeps the dialog open for another try. After
  // Yes the choice is taken as the check left it, so its uid may be 0 for an account that was not
  // found.
  if (!check.accepted &&
      prompt_.message_box(VerificationQuestion(check.reason), kCaption,
                          MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2) != IDYES) {
    return;
  }
  choice_ = std::move(check.choice);
  QDialog::accept();
}

std::optional<ServiceAccountChoice> ChooseServiceAccount(
    const std::optional<std::string>& installed_account, AccountDirectory& directory,
    qlx::os::UiPrompt& prompt, const std::function<void()>& help) {
  CServiceAccount dialog(directory, prompt, help);
  dialog.SetInstalledAccount(installed_account);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  // The result is copied out before the dialog is destroyed.
  return dialog.Choice();
}

}  // namespace qlx::server::registration
