// MakeGlobalObjectName: the decision table over the platform facts, size limits, null arguments.
#include "common/global_object_name.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/os/registry_store.h"
#include "platform/os/service_records.h"
#include "platform/os/tests/temp_registry.h"

namespace {

using qlx::os::FixedPlatformFacts;

constexpr const char* kName = "QLXOPCSYNCREAD";
constexpr const char* kService = "QLXDrv";

// Copies the answer into a string, because the buffer ends with this call. A null answer becomes a
// visible text, so that a comparison fails readably instead of building a string from a null
// pointer.
std::string make_name(const qlx::os::PlatformFacts& facts, const char* name = kName) {
  char result[100];
  const char* made = MakeGlobalObjectName(result, name, sizeof result, kService, facts);
  return made != nullptr ? made : "<null>";
}

// A multi-user terminal server with the process in remote session 2.
FixedPlatformFacts remote_terminal_server() {
  // With these values the plain name is expected (row "remote, 6.1 workstation"). The rows built
  // on it change a few facts each, so a row that expects the global name shows which change brings
  // it about.
  FixedPlatformFacts facts;
  facts.terminal = true;
  facts.single_user_terminal = false;
  facts.remote = true;
  facts.process_session = 2;
  facts.console_session = 1;
  return facts;
}

TEST(MakeGlobalObjectName, DecisionTable) {
  struct Case {
    const char* what;
    FixedPlatformFacts facts;
    bool global;
  };
  // Takes the facts by value, so a change made for one row doesn't reach the base object or the
  // other rows.
  auto with = [](FixedPlatformFacts facts, auto change) {
    change(facts);
    return facts;
  };
  FixedPlatformFacts plain_system;  // 6.1, service installed, no terminal server
  FixedPlatformFacts remote = remote_terminal_server();
  // Together the rows say this. The prefix needs an NT-based system of version 6 or later and the
  // installed service. A process in a nonzero remote session of a multi-user terminal server gets
  // it only on a 6.0 or 6.1 server, and only when its session is the console session.
  Case cases[] = {
      {"version 6 with the service", plain_system, true},
      {"version 10", with(plain_system, [](auto& f) { f.major = 10; }), true},
      {"version 5", with(plain_system, [](auto& f) { f.major = 5; }), false},
      {"not NT-based", with(plain_system, [](auto& f) { f.nt = false; }), false},
      {"service not installed",
       with(plain_system, [](auto& f) { f.installed = [](std::string_view) { return false; }; }),
       false},
      {"single-user terminal suite", with(remote, [](auto& f) { f.single_user_terminal = true; }),
       true},
      {"no terminal suite", with(remote, [](auto& f) { f.terminal = false; }), true},
      {"terminal server, no remote-session metric", with(remote, [](auto& f) { f.remote = false; }),
       true},
      {"terminal server, session 0", with(remote, [](auto& f) { f.process_session = 0; }), true},
      {"remote, 6.1 workstation", remote, false},
      {"remote, 6.1 server, not the console session",
       with(remote, [](auto& f) { f.server = true; }), false},
      {"remote, 6.1 server, the console session",
       with(remote,
            [](auto& f) {
              // The process is in session 2, so moving the console session from 1 to 2 makes the
              // two equal.
              f.server = true;
              f.console_session = 2;
            }),
       true},
      {"remote, 6.0 server, the console session",
       with(remote,
            [](auto& f) {
              f.server = true;
              f.minor = 0;
              f.console_session = 2;
            }),
       true},
      {"remote, 6.2 server, the console session",
       with(remote,
            [](auto& f) {
              // The sessions are equal here as well, but from 6.2 on that no longer earns the
              // prefix.
              f.server = true;
              f.minor = 2;
              f.console_session = 2;
            }),
       false},
      {"remote, 10.0 server, the console session",
       with(remote,
            [](auto& f) {
              f.server = true;
              f.major = 10;
              f.minor = 0;
              f.console_session = 2;
            }),
       false},
      // Without the session calls both identifiers come from the session query.
      {"no session calls, queried session 3 on a 6.1 server",
       with(remote,
            [](auto& f) {
              f.server = true;
              // Both identifiers are then 3 and so equal, whatever process_session and
              // console_session hold. That gives the prefix on 6.1; the next row shows that the
              // version limit still holds.
              f.session_calls = false;
              f.queried_session = 3;
            }),
       true},
      {"no session calls, queried session 3 on 6.2",
       with(remote,
            [](auto& f) {
              f.server = true;
              f.minor = 2;
              f.session_calls = false;
              f.queried_session = 3;
            }),
       false},
      {"no session calls, queried session 0",
       with(remote,
            [](auto& f) {
              // Session 0 settles the answer by itself: these facts describe a workstation, which
              // gets the plain name in any other remote session.
              f.session_calls = false;
              f.queried_session = 0;
            }),
       true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(make_name(c.facts), c.global ? std::string("Global\\") + kName : kName) << c.what;
  }
}

TEST(MakeGlobalObjectName, LinuxAnswersGiveTheGlobalNameWhenTheServiceIsInstalled) {
  struct Facts : qlx::os::LinuxPlatformFacts {
    // Replaces the service lookup only; the other answers stay those of LinuxPlatformFacts.
    bool service_installed(std::string_view name) const override { return name == kService; }
  } facts;
  EXPECT_EQ(make_name(facts), std::string("Global\\") + kName);
  char result[100];
  // The facts know kService alone, so another service name leads to the plain name.
  EXPECT_STREQ(MakeGlobalObjectName(result, kName, sizeof result, "OtherSvc", facts), kName);
}

TEST(MakeGlobalObjectName, AsksForTheGivenService) {
  FixedPlatformFacts facts;
  std::string asked;
  // The name is copied into a string, since a view may not outlive the call that passed it.
  facts.installed = [&asked](std::string_view name) {
    asked = name;
    return true;
  };
  make_name(facts);
  EXPECT_EQ(asked, kService);
}

TEST(MakeGlobalObjectName, NameWithBackslashIsCopiedUnchanged) {
  FixedPlatformFacts facts;
  // These facts would give a plain name the prefix. A backslash marks a name that already has its
  // namespace, so "Global\\X" doesn't get a second prefix.
  EXPECT_EQ(make_name(facts, "Local\\QLXOPCSYNCREAD"), "Local\\QLXOPCSYNCREAD");
  EXPECT_EQ(make_name(facts, "Global\\X"), "Global\\X");
}

TEST(MakeGlobalObjectName, NeedsRoomForThePrefixAndTerminator) {
  FixedPlatformFacts facts;
  char result[100];
  std::string name93(93, 'n');
  std::string name92(92, 'n');
  // The prefix takes 7 characters and the terminator 1, so a buffer of 100 has room for a name of
  // 92. A name of 93 would need 101 and is refused, not cut.
  EXPECT_EQ(MakeGlobalObjectName(result, name93.c_str(), 100, kService, facts), nullptr);
  ASSERT_EQ(MakeGlobalObjectName(result, name92.c_str(), 100, kService, facts), result);
  EXPECT_EQ(std::string(result), "Global\\" + name92);
  // The room is needed even when no prefix is put in front.
  facts.installed = [](std::string_view) { return false; };
  EXPECT_EQ(MakeGlobalObjectName(result, name93.c_str(), 100, kService, facts), nullptr);
  // An empty name still needs 7 + 1 = 8 bytes, although the service is not installed and no prefix
  // is written.
  EXPECT_EQ(MakeGlobalObjectName(result, "", 8, kService, facts), result);
  EXPECT_EQ(MakeGlobalObjectName(result, "", 7, kService, facts), nullptr);
  // A negative size is refused like one that is too small; it must not turn into a huge unsigned
  // value.
  EXPECT_EQ(MakeGlobalObjectName(result, "", -1, kService, facts), nullptr);
}

// Each pointer is null in turn while the others are usable, so each one has its own check.
TEST(MakeGlobalObjectName, NullArgumentsGiveNull) {
  FixedPlatformFacts facts;
  char result[100];
  EXPECT_EQ(MakeGlobalObjectName(nullptr, kName, 100, kService, facts), nullptr);
  EXPECT_EQ(MakeGlobalObjectName(result, nullptr, 100, kService, facts), nullptr);
  EXPECT_EQ(MakeGlobalObjectName(result, kName, 100, nullptr, facts), nullptr);
}

TEST(MakeGlobalObjectName, ResultMayBeTheNameItself) {
  FixedPlatformFacts facts;
  // Input and output share one buffer, so the name has to be moved 7 places up, or copied away,
  // before the prefix is written over its start.
  char buffer[100] = "QLXOPCSYNCWRITE";
  ASSERT_EQ(MakeGlobalObjectName(buffer, buffer, sizeof buffer, kService, facts), buffer);
  EXPECT_STREQ(buffer, "Global\\QLXOPCSYNCWRITE");
}

TEST(MakeGlobalObjectName, UsesTheInstalledFacts) {
  // facts is a local object, so the setting has to be taken back before the test ends. The check
  // in between is an EXPECT, which goes on after a failure and so can't skip the reset.
  FixedPlatformFacts facts;
  facts.installed = [](std::string_view) { return false; };
  qlx::os::set_platform_facts(&facts);
  char result[100];
  EXPECT_STREQ(MakeGlobalObjectName(result, kName, sizeof result, kService), kName);
  qlx::os::set_platform_facts(nullptr);
}

// IsServiceInstalled and the platform's own facts read the service records of a test store.
class GlobalNameServiceRecords : public ::testing::Test {
 protected:
  // A store of its own for each test, so a service registered in one test isn't installed in the
  // next.
  qlx::os::testing::TempLocalRegistry registry_;
};

TEST_F(GlobalNameServiceRecords, IsServiceInstalledFollowsTheRecord) {
  EXPECT_FALSE(IsServiceInstalled(kService));
  ASSERT_EQ(qlx::os::register_service_record(kService), 0u);
  EXPECT_TRUE(IsServiceInstalled(kService));
  EXPECT_FALSE(IsServiceInstalled("QLXOther"));
  // Null and empty names count as not installed, even with a record in the store.
  EXPECT_FALSE(IsServiceInstalled(nullptr));
  EXPECT_FALSE(IsServiceInstalled(""));
}

// The same call is made before and after the service is registered. No facts are passed in, so the
// change in the answer comes from the record.
TEST_F(GlobalNameServiceRecords, PlatformNamesAreGlobalOnlyWithTheServiceRecord) {
  char result[100];
  EXPECT_STREQ(MakeGlobalObjectName(result, kName, sizeof result, kService), kName);
  ASSERT_EQ(qlx::os::register_service_record(kService), 0u);
  EXPECT_STREQ(MakeGlobalObjectName(result, kName, sizeof result, kService),
               "Global\\QLXOPCSYNCREAD");
}

}  // namespace
