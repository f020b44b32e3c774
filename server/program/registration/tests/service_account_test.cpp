// The service account: the names the modes give, the check (exists, in group qlx, PAM), the
// non-interactive form's arguments, and the real user database for what a test can reach.
#include "server/program/registration/service_account.h"

#include <gtest/gtest.h>

#include "server/program/registration/tests/fake_account_directory.h"

namespace qlx::server::registration {
namespace {

using testing::account_table_directory;

TEST(ServiceAccount, ModesGiveTheirAccounts) {
  struct Case {
    AccountMode mode;
    const char* typed;
    std::optional<std::string> account;
  };
  const Case cases[] = {
      {AccountMode::kSystem, "ignored", "LocalSystem"},
      {AccountMode::kFixed, "", ".\\ZovODIviv"},
      {AccountMode::kThisAccount, "member", ".\\member"},
      {AccountMode::kThisAccount, " \t\\member\\ ", ".\\member"},
      {AccountMode::kThisAccount, "CORP\\ann", "CORP\\ann"},
      {AccountMode::kThisAccount, ".\\member", ".\\member"},
      {AccountMode::kThisAccount, " \\\\ \t", std::nullopt},
      {AccountMode::kThisAccount, "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(AccountOfMode(c.mode, c.typed), c.account) << c.typed;
}

// The check has an order that pam_asked makes visible. LocalSystem, in any of the spellings here,
// and root pass without PAM and with an empty unix_user. A missing user or one outside the group
// is refused before PAM is asked. Only then does PAM decide, and for "expired" its own text, line
// end included, becomes the reason. A refused account still has its unix_user filled in.
TEST(ServiceAccount, TheCheckTable) {
  struct Case {
    const char* account;
    bool accepted;
    const char* reason;
    const char* unix_user;  // for the unit's User=
    bool pam_asked;
  };
  const Case cases[] = {
      {"LocalSystem", true, "", "", false},
      {".\\LocalSystem", true, "", "", false},
      {".\\localsystem", true, "", "", false},
      {".\\root", true, "", "", false},
      {".\\member", true, "", "member", true},
      {"CORP\\ann", true, "", "CORP\\ann", true},
      {".\\outsider", false, kNotGrantedText, "outsider", false},
      {".\\missing", false, kNoSuchAccountText, "missing", false},
      {".\\expired", false, "User account has expired\n", "expired", true},
      {".\\unchecked", true, "", "unchecked", true},
  };
  for (const auto& c : cases) {
    // The directory records the accounts PAM was asked about in `managed`, so each row needs a
    // fresh one; an entry left over would make later rows look as if PAM had been asked.
    auto directory = account_table_directory();
    const AccountCheck check = CheckServiceAccount(c.account, directory);
    EXPECT_EQ(check.accepted, c.accepted) << c.account;
    EXPECT_EQ(check.reason, c.reason) << c.account;
    EXPECT_EQ(check.choice.unix_user, c.unix_user) << c.account;
    EXPECT_EQ(!directory.managed.empty(), c.pam_asked) << c.account;
  }
  // Without a group qlx no account but root passes.
  auto directory = account_table_directory();
  // "member" passes in the table above. With the group id gone it is refused with the same text as
  // a user outside the group, so a missing group closes the check instead of opening it.
  directory.product_gid.reset();
  EXPECT_EQ(CheckServiceAccount(".\\member", directory).reason, kNotGrantedText);
}

// This is the way back from AccountOfMode: the stored account gives the mode. Case is ignored for
// the system and the fixed account, and any other name here falls to kThisAccount.
TEST(ServiceAccount, InstalledAccountsChooseTheDialogMode) {
  EXPECT_EQ(ModeOfInstalledAccount(""), AccountMode::kSystem);
  EXPECT_EQ(ModeOfInstalledAccount("localsystem"), AccountMode::kSystem);
  EXPECT_EQ(ModeOfInstalledAccount(".\\zovodiviv"), AccountMode::kFixed);
  EXPECT_EQ(ModeOfInstalledAccount(".\\member"), AccountMode::kThisAccount);
}

TEST(ServiceAccount, TheNonInteractiveFormTakesModeAndAccountFromItsArguments) {
  struct Case {
    std::vector<std::string> arguments;
    bool chosen;
    // Holds the account when `chosen` is true, otherwise the whole message.
    const char* account_or_message;
  };
  const Case cases[] = {
      {{"/RegService", "/AccountMode=0"}, true, "LocalSystem"},
      {{"-accountmode=2", "-ACCOUNT=member"}, true, ".\\member"},
      {{"/Account=member"}, true, ".\\member"},
      {{"/AccountMode=2", "/Account=outsider"},
       false,
       "Account verification failed.\n\nLog On As a Service privilege is needed but not granted to "
       "the account at this computer.\n"},
      {{"/AccountMode=1"},
       false,
       "Account verification failed.\n\nThe specified account does not exist.\n"},
      {{"/AccountMode=2", "/Account= \\ "}, false, kUserNameBlankText},
      {{"/AccountMode=3"},
       false,
       "Invalid service account arguments: /AccountMode=<0|1|2> /Account=<name>"},
      {{"/AccountMode=2"},
       false,
       "Invalid service account arguments: /AccountMode=<0|1|2> /Account=<name>"},
  };
  for (const auto& c : cases) {
    // Nobody can be asked in this form, so a refused account ends in a message and no choice,
    // where the dialog would put a question.
    auto directory = account_table_directory();
    const auto request = ParseAccountArguments(c.arguments);
    ASSERT_TRUE(request) << c.arguments.back();
    const auto decision = ChooseServiceAccountNonInteractive(*request, directory);
    EXPECT_EQ(decision.choice.has_value(), c.chosen) << c.arguments.back();
    EXPECT_EQ(c.chosen ? decision.choice->account : decision.message, c.account_or_message);
  }
  // "/Accountant=x" only begins like the option and "Account=y" has no switch character, so
  // neither counts. Without an account argument there is no request at all, which differs from a
  // request that is then refused.
  EXPECT_FALSE(ParseAccountArguments({"/RegService", "/Accountant=x", "Account=y"}));
}

// This runs against the machine's own user database, so it relies only on root, which every such
// system has, and on a name made up to be absent.
TEST(ServiceAccount, TheSystemDirectoryKnowsRootAndNoMissingUser) {
  auto& directory = SystemAccountDirectory();
  EXPECT_TRUE(CheckServiceAccount(".\\root", directory).accepted);
  const auto missing = CheckServiceAccount(".\\qlx-no-such-user-4711", directory);
  EXPECT_FALSE(missing.accepted);
  EXPECT_EQ(missing.reason, kNoSuchAccountText);
  const auto root = directory.FindUser("root");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->uid, 0u);
  // The primary group is passed in and must come back in the list, so that a user whose primary
  // group is the wanted one counts as a member.
  const auto groups = directory.GroupsOf("root", root->gid);
  EXPECT_NE(std::find(groups.begin(), groups.end(), root->gid), groups.end());
}

}  // namespace
}  // namespace qlx::server::registration
