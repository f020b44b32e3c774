// Registration where something refuses or is already there: the registry store or a folder
// refusing, a service that cannot be deleted, a service that exists, a path systemd cannot run,
// permission values already set.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/com/app_security.h"
#include "server/program/registration/app_permission_values.h"
#include "server/program/registration/registration_names.h"
#include "server/program/registration/server_registration.h"
#include "server/program/registration/tests/registration_fixture.h"

namespace qlx::server::registration::testing {
namespace {

using RegistrationFailures = RegistrationFixture;

// The Unix name "qlxsvc" is what the account change test later searches for in the dump, as
// "User=qlxsvc".
const ServiceAccountChoice kAccount{".\\qlxsvc", "qlxsvc", 1234};

// Gives empty text when there are no messages, so a comparison fails cleanly where back() on an
// empty vector would be undefined.
std::string last_text(const RegistrationResult& r) {
  return r.messages.empty() ? std::string() : r.messages.back().text;
}

TEST_F(RegistrationFailures, ARefusedRegistryStoreIsALackOfRightsThatAPlainStartGoesOnWithout) {
  // The store refuses a database folder that anyone may write.
  ASSERT_EQ(chmod(registry_.folder().c_str(), 0777), 0);
  // An explicit registration reports the refusal as a failure: level 3, with lacks_rights set so
  // that the caller can tell it from other errors.
  const RegistrationResult result = RegisterServer(context_);
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.lacks_rights);
  EXPECT_EQ(result.messages.back().level, 3);
  EXPECT_EQ(last_text(result),
            "Error encountered with registry during Server registration:\nAccess is denied.\n");
  // The same refusal met through SelfRegisterServer is no failure: the result is ok and the only
  // message drops to level 1, still carrying the cause.
  const RegistrationResult start = SelfRegisterServer(context_);
  EXPECT_TRUE(start.ok);
  ASSERT_EQ(start.messages.size(), 1u);
  EXPECT_EQ(start.messages[0].level, 1);
  EXPECT_NE(start.messages[0].text.find("Access is denied."), std::string::npos);
}

TEST_F(RegistrationFailures, AnActivationFolderThatCannotBeMadeEndsTheRegistration) {
  // A plain file at the folder's path makes creating the folder fail. The temporary stream is
  // closed at the end of the statement, so the file exists before either registration runs.
  std::ofstream(context_.activation_dir) << "a file where the folder should be";
  for (const auto& result : {RegisterServer(context_), SelfRegisterServer(context_)}) {
    EXPECT_FALSE(result.ok);
    // Unlike a refusing store, this is not a lack of rights, so SelfRegisterServer fails here as
    // well.
    EXPECT_FALSE(result.lacks_rights);
    // rfind with position 0 tests for a prefix; the text after it is left open.
    EXPECT_EQ(
        last_text(result).rfind("Error encountered with registry during Server registration:\n", 0),
        0u);
  }
}

TEST_F(RegistrationFailures, AServiceThatCannotBeDeletedIsLoggedAtUnregistration) {
  ASSERT_TRUE(RegisterService(context_, kAccount).ok);
  const std::string unit = UnitFilePath(context_);
  std::filesystem::remove(unit);
  // A directory in place of the unit file makes its deletion fail with "Is a directory". The entry
  // inside also defeats a removal that would accept an empty directory, as std::filesystem::remove
  // does.
  std::filesystem::create_directories(unit + "/in-the-way");
  const RegistrationResult result = UnregisterServer(context_);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.messages.back().level, 3);
  EXPECT_EQ(last_text(result), "Error deleting service QLXDrv during Server unregistration:\n" +
                                   unit + ": Is a directory\n");
  // The service must still count as installed after the failed deletion, so it can be unregistered
  // again later.
  EXPECT_TRUE(IsServiceInstalled());
}

TEST_F(RegistrationFailures, AnExistingServiceKeepsItsStartTypeAndTakesTheNewAccount) {
  ASSERT_TRUE(RegisterService(context_, kAccount).ok);
  auto& store = qlx::os::local_registry();
  const std::string key = qlx::os::service_record_key("QLXDrv");
  // The bytes are a little-endian 2. Writing them between the two registrations shows whether the
  // second one overwrites the start type.
  const uint8_t automatic[4] = {2, 0, 0, 0};
  ASSERT_EQ(store.set_value(qlx::os::Hive::LocalMachine, key, "Start", REG_DWORD, automatic), 0u);
  // The second registration goes over the existing service with root, whose Unix name is empty.
  ASSERT_TRUE(RegisterService(context_, {"LocalSystem", "", 0}).ok);
  qlx::os::RegistryValue start;
  ASSERT_EQ(store.query_value(qlx::os::Hive::LocalMachine, key, "Start", &start), 0u);
  EXPECT_EQ(start.data[0], 2);
  EXPECT_EQ(InstalledServiceAccount(), "LocalSystem");
  const std::string dump = Dump();
  // The dump joins the service record, the activation files and the units, so this finds the old
  // user left in any of them. The next check pins the line before "SystemdService=", a key of
  // activation files, which must name root outright although the choice has an empty Unix name.
  EXPECT_EQ(dump.find("User=qlxsvc"), std::string::npos) << dump;
  EXPECT_NE(dump.find("User=root\nSystemdService="), std::string::npos)
      << "the system bus needs a User=";
}

TEST_F(RegistrationFailures, TheServiceFormRefusesAPathSystemdCannotRun) {
  // The quote in the folder name rules out a unit, so the service form must fail and leave no
  // service behind. The activation file can escape a quote, so the local server form accepts the
  // same path.
  context_.program_path = MakeProgram("q\"d");
  const RegistrationResult result = RegisterService(context_, kAccount);
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(IsServiceInstalled());
  EXPECT_TRUE(RegisterServer(context_).ok) << "the bus runs it as a local server";
}

TEST_F(RegistrationFailures, ALocalServerAccountTheActivationFileCannotNameIsRefused) {
  // The line feed would add a second key to the activation file, the backslash belongs to a
  // directory account's form, and the last name is empty. In each case the registration must fail
  // without leaving an activation file.
  for (const char* account : {"qlx\nSystemdService=other.service", "dom\\qlx", ""}) {
    context_.service_account = account;
    const RegistrationResult result = RegisterServer(context_);
    EXPECT_FALSE(result.ok) << account;
    EXPECT_FALSE(std::filesystem::exists(ActivationFilePath(context_))) << Dump();
  }
}

TEST(AppPermissionValues, TheProductGroupIsSetAndEverythingElseKept) {
  using qlx::com::AppPrincipal;
  // The numbers 7 and 8 differ from the 100 and 200 passed in below, so the test can tell kept
  // values from new ones. The product group stands in the middle with rights 0; the update must
  // drop that entry and append one with rights 1, leaving user 42 and group 5 in their order.
  const qlx::com::AppPermissions custom{7,
                                        8,
                                        {{AppPrincipal::kUser, 42, 1},
                                         {AppPrincipal::kProductGroup, 0, 0},
                                         {AppPrincipal::kGroup, 5, 1}}};
  const auto bytes = qlx::com::encode_app_permissions(custom);
  // Three bytes that do not decode are treated like a missing value: the result is the fresh set.
  const std::vector<uint8_t> junk = {1, 2, 3};
  struct Case {
    std::optional<std::span<const uint8_t>> existing;
    qlx::com::AppPermissions expected;
  };
  const qlx::com::AppPermissions fresh{100,
                                       200,
                                       {{AppPrincipal::kUser, 100, 1},
                                        {AppPrincipal::kSystem, 0, 1},
                                        {AppPrincipal::kInteractive, 0, 1},
                                        {AppPrincipal::kProductGroup, 0, 1}}};
  // The spans only point into `junk` and `bytes`, so both must live as long as this table.
  const Case cases[] = {
      {std::nullopt, fresh},
      {std::span<const uint8_t>(junk), fresh},
      {std::span<const uint8_t>(bytes),
       {7,
        8,
        {{AppPrincipal::kUser, 42, 1},
         {AppPrincipal::kGroup, 5, 1},
         {AppPrincipal::kProductGroup, 0, 1}}}},
  };
  for (const auto& c : cases) {
    // Comparing decoded values keeps the test independent of the byte layout.
    EXPECT_EQ(qlx::com::decode_app_permissions(UpdatedAppPermissions(c.existing, 100, 200)),
              c.expected);
  }
}

}  // namespace
}  // namespace qlx::server::registration::testing
