// The logon-account dialog, offscreen: its modes and controls, OK with the account check and its
// questions, the installed account's mode, help.
#include "server/program/registration/service_account_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <cstdlib>

#include "server/program/registration/tests/fake_account_directory.h"

namespace qlx::server::registration {
namespace {

// Qt allows one application object per process, so it is created on the first call and never
// deleted. It keeps references to argc and argv, which is why they are static, and it picks its
// platform when constructed, so the variable must be set before that.
QApplication& application() {
  static int argc = 1;
  static char name[] = "service_account_dialog_test";
  static char* argv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static auto* app = new QApplication(argc, argv);
  return *app;
}

class AccountDialog : public ::testing::Test {
 protected:
  // Widgets need the application object first; tests after the first get the same one back.
  void SetUp() override { application(); }
  // The button box is found by its type, so the dialog needs no accessor for it. click() runs the
  // OK handler before it returns, and the result can be read straight away.
  void ClickOk(CServiceAccount& dialog) {
    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  }
  testing::FakeAccountDirectory directory_ = testing::account_table_directory();
  qlx::os::ScriptedUiPrompt prompt_;
};

TEST_F(AccountDialog, OkChecksTheAccountAndAsksAboutARefusedOne) {
  struct Case {
    AccountMode mode;
    const char* typed;
    std::vector<int> answers;
    const char* account;  // nullptr: the dialog stays open
    std::vector<std::string> prompts;
  };
  const std::string outsider_question = VerificationQuestion(kNotGrantedText);
  const Case cases[] = {
      {AccountMode::kSystem, "", {}, "LocalSystem", {}},
      {AccountMode::kThisAccount, " member ", {}, ".\\member", {}},
      {AccountMode::kThisAccount, " \\ ", {}, nullptr, {kUserNameBlankText}},
      {AccountMode::kThisAccount, "outsider", {IDNO}, nullptr, {outsider_question}},
      {AccountMode::kThisAccount, "outsider", {IDYES}, ".\\outsider", {outsider_question}},
      // Nobody answers: the question's default button is No.
      {AccountMode::kFixed, "", {}, nullptr, {VerificationQuestion(kNoSuchAccountText)}},
  };
  for (const auto& c : cases) {
    // A prompt of its own per row keeps recorded texts and unused answers from reaching the next
    // row.
    qlx::os::ScriptedUiPrompt prompt;
    for (int answer : c.answers) prompt.add_answer(answer);
    CServiceAccount dialog(directory_, prompt, nullptr);
    dialog.SetMode(c.mode);
    dialog.UserNameEdit()->setText(QString::fromUtf8(c.typed));
    ClickOk(dialog);
    // A QDialog has the result Rejected until it is accepted, so a refused OK shows up as "not
    // accepted" even though these dialogs are never shown.
    EXPECT_EQ(dialog.result() == QDialog::Accepted, c.account != nullptr) << c.typed;
    if (c.account) {
      ASSERT_TRUE(dialog.Choice());
      EXPECT_EQ(dialog.Choice()->account, c.account);
    }
    std::vector<std::string> texts;
    for (const auto& p : prompt.prompts()) texts.push_back(p.text);
    EXPECT_EQ(texts, c.prompts) << c.typed;
    // Only the "outsider" row answered with IDNO meets all three conditions. There the flags must
    // make No the default button, so that pressing Enter does not accept a refused account.
    if (!c.prompts.empty() && c.account == nullptr && !c.answers.empty()) {
      EXPECT_EQ(prompt.prompts()[0].flags, MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2);
    }
  }
}

// A single QLineEdit among the children, the user name, proves that there is no password field.
// The modes are clicked in an order that starts away from the initial kSystem, so each click is a
// real change and the name field goes from disabled to enabled and back.
TEST_F(AccountDialog, TheAccountControlsFollowTheModeAndThereIsNoPassword) {
  CServiceAccount dialog(directory_, prompt_, nullptr);
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), "Logon Account for Running As A Service");
  EXPECT_EQ(dialog.findChildren<QLineEdit*>().size(), 1);
  EXPECT_EQ(dialog.Mode(), AccountMode::kSystem);
  for (AccountMode mode : {AccountMode::kFixed, AccountMode::kThisAccount, AccountMode::kSystem}) {
    dialog.ModeButton(mode)->click();
    const bool typed = mode == AccountMode::kThisAccount;
    EXPECT_EQ(dialog.Mode(), mode);
    EXPECT_EQ(dialog.UserNameEdit()->isEnabled(), typed);
    EXPECT_EQ(dialog.UserNameLabel()->isEnabled(), typed);
    if (typed) {
      // For a window, focusWidget() gives the child that last took the focus, so this holds
      // whether or not the window is active.
      EXPECT_EQ(dialog.focusWidget(), dialog.UserNameEdit());
    }
  }
}

// No installed account and LocalSystem both select kSystem. The fixed account is recognised
// although its case differs here from the one AccountOfMode gives. Only kThisAccount puts the
// installed name into the edit field; for the other modes the field stays empty.
TEST_F(AccountDialog, TheInstalledAccountChoosesTheMode) {
  struct Case {
    std::optional<std::string> installed;
    AccountMode mode;
    const char* shown;
  };
  const Case cases[] = {
      {std::nullopt, AccountMode::kSystem, ""},
      {"LocalSystem", AccountMode::kSystem, ""},
      {".\\zovodiviv", AccountMode::kFixed, ""},
      {"CORP\\ann", AccountMode::kThisAccount, "CORP\\ann"},
  };
  for (const auto& c : cases) {
    CServiceAccount dialog(directory_, prompt_, nullptr);
    dialog.SetInstalledAccount(c.installed);
    EXPECT_EQ(dialog.Mode(), c.mode);
    EXPECT_EQ(dialog.UserNameEdit()->text().toStdString(), c.shown);
  }
}

// The callback only counts, so going from 0 to 1 to 2 shows that the button and the key each call
// it exactly once.
TEST_F(AccountDialog, HelpButtonAndF1OpenTheHelp) {
  int helps = 0;
  CServiceAccount dialog(directory_, prompt_, [&] { ++helps; });
  dialog.show();
  dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Help)->click();
  EXPECT_EQ(helps, 1);
  QApplication::setActiveWindow(&dialog);
  // Activation is asynchronous and shortcuts work only in the active window, so the test waits for
  // it before sending F1 and stops if it never comes.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  QTest::keyClick(&dialog, Qt::Key_F1);
  EXPECT_EQ(helps, 2);
  EXPECT_TRUE(dialog.isVisible()) << "help leaves the dialog open";
}

}  // namespace
}  // namespace qlx::server::registration
