/*
 * Decides which account the service runs under and whether it may be used. AccountOfMode turns a
 * mode and a typed name into an account, and CheckServiceAccount tests that against the account
 * directory and fills in the choice that registration uses. ChooseServiceAccountNonInteractive
 * chains the two for a request read by ParseAccountArguments. Throughout, an empty unix_user means
 * root, so it must stay empty only for the system account.
 */
#include "server/program/registration/service_account.h"

#include <algorithm>

#include "platform/os/ascii_case.h"

namespace qlx::server::registration {
namespace {

// An empty account counts as the system account, and so does ".\" with nothing after it.
bool is_local_system(std::string_view account) {
  if (account.starts_with(".\\")) account.remove_prefix(2);
  return account.empty() ||
         qlx::os::ascii_equal_no_case(account, std::string_view(kLocalSystemAccount));
}

// The user database's name of an account: a local account without its ".\", any other as typed.
std::string unix_name(const std::string& account) {
  return account.starts_with(".\\") ? account.substr(2) : account;
}

// The value of "/key=value" (or "-key=value") when `argument` is that key.
std::optional<std::string> option_value(std::string_view argument, std::string_view key) {
  if (argument.empty() || (argument[0] != '/' && argument[0] != '-')) return std::nullopt;
  argument.remove_prefix(1);
  // The length test comes first because it keeps the index in range. The '=' must follow the key
  // directly, so "/AccountMode=1" is not taken for "Account": the character at index 7 is 'M'.
  if (argument.size() <= key.size() || argument[key.size()] != '=' ||
      !qlx::os::ascii_equal_no_case(argument.substr(0, key.size()), key)) {
    return std::nullopt;
  }
  return std::string(argument.substr(key.size() + 1));
}

}  // namespace

std::optional<std::string> AccountOfMode(AccountMode mode, std::string_view typed_name) {
  if (mode == AccountMode::kSystem) return std::string(kLocalSystemAccount);
  if (mode == AccountMode::kFixed) return std::string(kFixedServiceAccount);
  const auto trimmed = [](char c) { return c == ' ' || c == '\t' || c == '\\'; };
  while (!typed_name.empty() && trimmed(typed_name.front())) typed_name.remove_prefix(1);
  while (!typed_name.empty() && trimmed(typed_name.back())) typed_name.remove_suffix(1);
  if (typed_name.empty()) return std::nullopt;
  std::string account(typed_name);
  if (account.find('\\') == std::string::npos) account = ".\\" + account;
  return account;
}

// The tests run from existence to group membership to management, and the first that fails sets
// the reason. The choice is filled in even on refusal, for a caller that uses the account anyway.
AccountCheck CheckServiceAccount(const std::string& account, AccountDirectory& directory) {
  AccountCheck check;
  if (is_local_system(account)) {
    check.accepted = true;
    check.choice.account = kLocalSystemAccount;
    return check;
  }
  check.choice.account = account;
  const std::string name = unix_name(account);
  // Kept when the account is refused, so that a person who uses it anyway gets that account
  // (and a service that fails to start), never root.
  check.choice.unix_user = name;
  const auto user = directory.FindUser(name);
  if (!user) {
    check.reason = kNoSuchAccountText;
    return check;
  }
  check.choice.uid = user->uid;
  if (user->uid == 0) {
    // root is the system account, whatever it is called.
    check.accepted = true;
    // install_service reads the empty name as root; `account` keeps the name as given. The group
    // test below is skipped for this user.
    check.choice.unix_user.clear();
    return check;
  }
  const auto group = directory.FindGroup(kProductGroup);
  const auto groups = directory.GroupsOf(name, user->gid);
  // The account must belong to the product group; if that group does not exist, every account that
  // reaches this point is refused.
  if (!group || std::find(groups.begin(), groups.end(), *group) == groups.end()) {
    check.reason = kNotGrantedText;
    return check;
  }
  // Comes last, so accounts refused above never reach it. Only kRefused rejects the account; other
  // outcomes are accepted.
  const auto managed = directory.ManageAccount(name);
  if (managed.outcome == AccountDirectory::Management::Outcome::kRefused) {
    check.reason = managed.text + "\n";
    return check;
  }
  check.accepted = true;
  return check;
}

std::string VerificationQuestion(const std::string& reason) {
  return "Account verification failed.\n\n" + reason +
         "\nRegistration or startup may fail.  Use this account anyway?";
}

AccountMode ModeOfInstalledAccount(const std::string& account) {
  if (is_local_system(account)) return AccountMode::kSystem;
  if (qlx::os::ascii_equal_no_case(std::string_view(account),
                                   std::string_view(kFixedServiceAccount))) {
    return AccountMode::kFixed;
  }
  return AccountMode::kThisAccount;
}

// Nothing is returned when neither key is given, which differs from a request marked invalid. If a
// key is repeated, the last one wins.
std::optional<AccountRequest> ParseAccountArguments(const std::vector<std::string>& arguments) {
  std::optional<std::string> mode;
  std::optional<std::string> account;
  for (const auto& argument : arguments) {
    if (auto value = option_value(argument, "AccountMode")) mode = std::move(value);
    if (auto value = option_value(argument, "Account")) account = std::move(value);
  }
  if (!mode && !account) return std::nullopt;
  AccountRequest request;
  request.account = account.value_or(std::string());
  if (!mode) {
    // A name alone implies this mode, so "/Account=svc" is enough; "/Account=" gives an empty name
    // and is marked invalid below.
    request.mode = AccountMode::kThisAccount;
  } else if (*mode == "0" || *mode == "1" || *mode == "2") {
    request.mode = static_cast<AccountMode>((*mode)[0] - '0');
  } else {
    request.valid = false;
  }
  if (request.mode == AccountMode::kThisAccount && request.account.empty()) request.valid = false;
  return request;
}

// With nobody to ask, a refused account ends in a message and no choice is set, where
// VerificationQuestion would let a person use it anyway.
AccountDecision ChooseServiceAccountNonInteractive(const AccountRequest& request,
                                                   AccountDirectory& directory) {
  AccountDecision decision;
  if (!request.valid) {
    decision.message = "Invalid service account arguments: /AccountMode=<0|1|2> /Account=<name>";
    return decision;
  }
  const auto account = AccountOfMode(request.mode, request.account);
  if (!account) {
    decision.message = kUserNameBlankText;
    return decision;
  }
  auto check = CheckServiceAccount(*account, directory);
  if (!check.accepted) {
    decision.message = "Account verification failed.\n\n" + check.reason;
    return decision;
  }
  decision.choice = std::move(check.choice);
  return decision;
}

}  // namespace qlx::server::registration
