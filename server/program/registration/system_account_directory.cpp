// The account check's real seam: the user and group databases and PAM's account management.
#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>

#include <cerrno>

#include "server/program/registration/service_account.h"

namespace qlx::server::registration {
namespace {

// PAM service whose account stack checks the service account ("other" when not installed).
constexpr const char* kPamService = "qlx";

// Account management asks nobody anything: a module that wants a conversation gets none.
int no_conversation(int, const pam_message**, pam_response** response, void*) {
  *response = nullptr;
  // A module that asks something sees its conversation fail, and the null response leaves it
  // nothing to read or free.
  return PAM_CONV_ERR;
}

class SystemDirectory : public AccountDirectory {
 public:
  std::optional<User> FindUser(const std::string& name) override {
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    // ERANGE means the buffer is too small. It doubles from 4096 bytes up to 1 MiB, eight steps,
    // and the last size is still tried. Another error leaves `found` null, so it reads the same as
    // an absent user.
    while (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
    }
    if (!found) return std::nullopt;
    return User{static_cast<uint32_t>(found->pw_uid), static_cast<uint32_t>(found->pw_gid)};
  }

  std::optional<uint32_t> FindGroup(const std::string& name) override {
    std::vector<char> buffer(4096);
    group entry{};
    group* found = nullptr;
    // Grows as in FindUser, since a group with many members needs a large buffer.
    while (getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
    }
    if (!found) return std::nullopt;
    return static_cast<uint32_t>(found->gr_gid);
  }

  std::vector<uint32_t> GroupsOf(const std::string& name, uint32_t gid) override {
    std::vector<gid_t> groups(32);
    int count = static_cast<int>(groups.size());
    while (getgrouplist(name.c_str(), gid, groups.data(), &count) < 0) {
      // On a short buffer getgrouplist puts the needed number in `count`: with 40 groups it
      // returns -1 and 40, and the second call has room. A count that did not grow would loop
      // forever, so that case, like one above 65536, falls back to the primary group alone.
      if (count <= static_cast<int>(groups.size()) || count > 65536) return {gid};
      groups.resize(static_cast<size_t>(count));
    }
    // `count` now holds the number filled in, often fewer than the 32 slots.
    return {groups.begin(), groups.begin() + count};
  }

  Management ManageAccount(const std::string& name) override {
    const pam_conv conversation{no_conversation, nullptr};
    pam_handle_t* handle = nullptr;
    int result = pam_start(kPamService, name.c_str(), &conversation, &handle);
    if (result != PAM_SUCCESS) {
      if (handle) pam_end(handle, result);
      // Failing to start PAM is kept apart from a refusal, because the caller accepts the account
      // in this case.
      return {Management::Outcome::kCannotCheck, {}};
    }
    result = pam_acct_mgmt(handle, PAM_SILENT);
    Management management;
    if (result != PAM_SUCCESS) {
      management.outcome = Management::Outcome::kRefused;
      const char* text = pam_strerror(handle, result);
      // The text is copied before pam_end closes the handle.
      management.text = text ? text : "Account management refused the account";
    }
    pam_end(handle, result);
    return management;
  }
};

}  // namespace

AccountDirectory& SystemAccountDirectory() {
  // Created on first use and never deleted, so the reference stays valid even while other statics
  // are destroyed at exit.
  static SystemDirectory* directory = new SystemDirectory;
  return *directory;
}

}  // namespace qlx::server::registration
