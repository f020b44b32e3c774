#pragma once
// An account directory given as plain tables: users, the group "qlx" and PAM's answers.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "server/program/registration/service_account.h"

namespace qlx::server::registration::testing {

struct FakeAccountDirectory : AccountDirectory {
  std::map<std::string, User> users;
  std::map<std::string, std::vector<uint32_t>> memberships;
  std::optional<uint32_t> product_gid = 900;
  std::map<std::string, Management> management;  // missing: passed
  std::vector<std::string> managed;              // who PAM was asked about

  std::optional<User> FindUser(const std::string& name) override {
    const auto it = users.find(name);
    return it == users.end() ? std::nullopt : std::optional<User>(it->second);
  }
  std::optional<uint32_t> FindGroup(const std::string& name) override {
    return name == kProductGroup ? product_gid : std::nullopt;
  }
  std::vector<uint32_t> GroupsOf(const std::string& name, uint32_t gid) override {
    auto groups = memberships[name];
    groups.push_back(gid);
    return groups;
  }
  Management ManageAccount(const std::string& name) override {
    managed.push_back(name);
    const auto it = management.find(name);
    return it == management.end() ? Management{} : it->second;
  }
};

// The directory of the account tables: "member" in group qlx, "outsider" not, "expired" in the
// group but refused by PAM, "unchecked" where PAM cannot run, "root" with uid 0.
inline FakeAccountDirectory account_table_directory() {
  FakeAccountDirectory d;
  d.users = {{"member", {1001, 1001}},    {"outsider", {1002, 1002}}, {"expired", {1003, 1003}},
             {"unchecked", {1004, 1004}}, {"root", {0, 0}},           {"CORP\\ann", {5001, 5001}}};
  d.memberships = {
      {"member", {900}}, {"expired", {900}}, {"unchecked", {900}}, {"CORP\\ann", {900}}};
  using Outcome = AccountDirectory::Management::Outcome;
  d.management = {{"expired", {Outcome::kRefused, "User account has expired"}},
                  {"unchecked", {Outcome::kCannotCheck, ""}}};
  return d;
}

}  // namespace qlx::server::registration::testing
