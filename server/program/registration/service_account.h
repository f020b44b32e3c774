#pragma once
// The account a service runs under, and its check. No password is asked for, checked, stored or
// logged: a systemd service needs none.
//
// Accounts are written as the service record keeps them: ".\name" a local account, "LocalSystem"
// (or ".\LocalSystem") root, "domain\name" an account of a directory service as the user
// database names it. The check: root passes; any other account must exist, be a member of the
// group "qlx" and pass PAM's account management (service "qlx"). When the check cannot run at
// all (PAM cannot be started) the account is accepted, as the registering user cannot check it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qlx::server::registration {

inline constexpr const char* kFixedServiceAccount = ".\\ZovODIviv";
inline constexpr const char* kLocalSystemAccount = "LocalSystem";
inline constexpr const char* kProductGroup = "qlx";

// The user database, the group database and PAM, behind a seam for tests.
class AccountDirectory {
 public:
  struct User {
    uint32_t uid = 0;
    uint32_t gid = 0;
  };
  struct Management {
    enum class Outcome { kPassed, kRefused, kCannotCheck } outcome = Outcome::kPassed;
    std::string text;  // why it was refused
  };
  virtual ~AccountDirectory() = default;
  virtual std::optional<User> FindUser(const std::string& name) = 0;
  virtual std::optional<uint32_t> FindGroup(const std::string& name) = 0;
  // Every group of the user (getgrouplist), its primary group included.
  virtual std::vector<uint32_t> GroupsOf(const std::string& name, uint32_t gid) = 0;
  virtual Management ManageAccount(const std::string& name) = 0;
};

// getpwnam_r, getgrnam_r, getgrouplist and libpam.
AccountDirectory& SystemAccountDirectory();

// The account chosen for the service.
struct ServiceAccountChoice {
  std::string account;    // "LocalSystem", ".\name" or "domain\name"
  std::string unix_user;  // the user database's name; empty for root
  uint32_t uid = 0;       // 0 also when the account was not found
};

enum class AccountMode { kSystem = 0, kFixed = 1, kThisAccount = 2 };

struct AccountCheck {
  bool accepted = false;
  ServiceAccountChoice choice;
  // When refused: the reason, one line ending in a line feed.
  std::string reason;
};

// The account text of a mode: mode 0 "LocalSystem", mode 1 ".\ZovODIviv", mode 2 the typed name
// with blanks, tabs and backslashes taken off both ends and ".\" put in front when it holds no
// backslash. Nothing for mode 2 with a name that is then empty.
std::optional<std::string> AccountOfMode(AccountMode mode, std::string_view typed_name);

AccountCheck CheckServiceAccount(const std::string& account, AccountDirectory& directory);

// The texts of the product for a refused account.
inline constexpr const char* kUserNameBlankText = "User name cannot be blank.";
inline constexpr const char* kNotGrantedText =
    "Log On As a Service privilege is needed but not granted to the account at this computer.\n";
inline constexpr const char* kNoSuchAccountText = "The specified account does not exist.\n";
// "Account verification failed.\n\n" + reason + "\nRegistration or startup may fail.  Use this
// account anyway?"
std::string VerificationQuestion(const std::string& reason);

// Where an installed service's account puts the dialog: none or "LocalSystem" (either letter
// case, with or without ".\") mode 0, ".\ZovODIviv" mode 1, anything else mode 2 with that name.
AccountMode ModeOfInstalledAccount(const std::string& account);

// The non-interactive form, from the program's arguments: "/AccountMode=<0|1|2>" and
// "/Account=<name>" ('-' in place of '/' and any letter case accepted; the account alone means
// mode 2). Nothing when neither is given.
struct AccountRequest {
  AccountMode mode = AccountMode::kSystem;
  std::string account;
  bool valid = true;  // false: a mode other than 0-2, or mode 2 without an account
};
std::optional<AccountRequest> ParseAccountArguments(const std::vector<std::string>& arguments);

// Decides without asking anyone: an account whose check fails is refused (the question's default
// answer). `message` tells why when nothing was chosen.
struct AccountDecision {
  std::optional<ServiceAccountChoice> choice;
  std::string message;
};
AccountDecision ChooseServiceAccountNonInteractive(const AccountRequest& request,
                                                   AccountDirectory& directory);

}  // namespace qlx::server::registration
