// What registration leaves behind, as a whole, after each change of form: HKCR, the service
// record and the files, compared with golden texts (QLX_UPDATE_GOLDEN=1 rewrites them).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "server/program/registration/server_registration.h"
#include "server/program/registration/tests/registration_fixture.h"

namespace qlx::server::registration::testing {
namespace {

// The folder comes from a macro set at build time, so "local" becomes <folder>/local.txt.
std::string golden_path(const std::string& name) {
  return std::string(QLX_REGISTRATION_GOLDEN_DIR) + "/" + name + ".txt";
}

// With QLX_UPDATE_GOLDEN exactly "1" the dump replaces the golden file and the function returns
// before comparing, so such a run shows no difference. Unset or with another value, the dump must
// equal the file character for character.
void expect_golden(const std::string& name, const std::string& dump, const std::string& step) {
  if (const char* update = std::getenv("QLX_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    std::ofstream(golden_path(name)) << dump;
    return;
  }
  // A golden file that cannot be opened reads as empty text, so a missing one fails the comparison
  // for a dump with content.
  std::ifstream in(golden_path(name));
  std::ostringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(dump, golden.str()) << step;
}

using Golden = RegistrationFixture;

// The steps share one context_ and build on each other, so their order matters. "local", "service"
// and "unregistered" are each reached from two different forms and compared with the same text,
// which shows that nothing of the previous form stays behind.
TEST_F(Golden, EveryChangeOfFormLeavesItsWholeRegistration) {
  const ServiceAccountChoice account{".\\qlxsvc", "qlxsvc", 1234};
  enum class Action { kLocal, kService, kUnregister };
  struct Step {
    const char* what;
    Action action;
    const char* golden;
    const char* last_message;
  };
  const Step steps[] = {
      {"none -> local", Action::kLocal, "local", "Server registration was successful"},
      {"local -> service", Action::kService, "service", "Server registration was successful"},
      {"service -> local", Action::kLocal, "local", "Server registration was successful"},
      {"local -> unregistered", Action::kUnregister, "unregistered",
       "Server unregistration was successful"},
      {"none -> service", Action::kService, "service", "Server registration was successful"},
      {"service -> unregistered", Action::kUnregister, "unregistered",
       "Server unregistration was successful"},
  };
  for (const auto& step : steps) {
    const RegistrationResult result = step.action == Action::kLocal ? RegisterServer(context_)
                                      : step.action == Action::kService
                                          ? RegisterService(context_, account)
                                          : UnregisterServer(context_);
    // ASSERT ends the whole test here, because the next step would start from a form that was
    // never reached. The message count is asserted as well, since back() below needs an entry.
    ASSERT_TRUE(result.ok) << step.what << ": "
                           << (result.messages.empty() ? "" : result.messages.back().text);
    ASSERT_EQ(result.messages.size(), 1u) << step.what;
    EXPECT_EQ(result.messages.back().level, 0);
    EXPECT_EQ(result.messages.back().text, step.last_message);
    EXPECT_EQ(IsServiceInstalled(), step.action == Action::kService) << step.what;
    expect_golden(step.golden, Dump(), step.what);
  }
}

}  // namespace
}  // namespace qlx::server::registration::testing
