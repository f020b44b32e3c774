// The order of the start, run against steps that record their calls and fail on request.
#include "server/program/startup_steps.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Stands in for the real start. Most methods append a name to calls and succeed unless that name
// is in failing; the public fields supply the answers that are more than success or failure. A
// test sets the fields, calls RunStartup and compares calls with the expected order.
class RecordingSteps final : public StartupSteps {
 public:
  std::vector<std::string> calls;
  // Holds names exactly as recorded, suffixes included: "object" fails a start by hand, but a
  // start by a client records "object by-com" and would pass.
  std::set<std::string> failing;
  bool service_installed = false;
  RegistrationResult registration = RegistrationResult::kDone;
  // The answer of OpenConfiguration, which is not a success flag: true leads to "started new" and
  // false to "started loaded", and the start goes on in both cases.
  bool configuration_missing = true;

  bool InitializeCom() override { return step("com"); }
  LockOutcome lock = LockOutcome::kTaken;
  bool lock_by_com = false;

  // A failing "lock" gives kDenied whatever the lock field holds; otherwise the field decides. The
  // argument is kept in lock_by_com because the recorded name does not show it.
  LockOutcome TakeSingleInstanceLock(bool started_by_com) override {
    lock_by_com = started_by_com;
    return step("lock") ? lock : LockOutcome::kDenied;
  }
  // The registration methods do not go through step(), because their result has more than two
  // values. Set registration to make them fail; a name in failing has no effect on them.
  RegistrationResult Register(bool as_service, const std::vector<std::string>&) override {
    calls.push_back(as_service ? "register service" : "register local");
    return registration;
  }
  RegistrationResult Unregister() override {
    calls.push_back("unregister");
    return registration;
  }
  RegistrationResult SelfRegister() override {
    calls.push_back("self-register");
    return registration;
  }
  bool ServiceInstalled() override {
    calls.push_back("service installed?");
    return service_installed;
  }
  // The suffixes show which flags RunStartup passed: by_com false and installed true record
  // "object service".
  bool CreateServerObject(bool by_com, bool installed) override {
    return step(std::string("object") + (by_com ? " by-com" : "") + (installed ? " service" : ""));
  }
  bool LoadTypeLibrary() override { return step("type library"); }
  bool CreateClassFactory() override { return step("factory"); }
  bool RegisterClassObject() override { return step("class object suspended"); }
  bool HoldOwnReference() override { return step("own reference"); }
  void StartServiceDispatcher() override { calls.push_back("dispatcher"); }
  bool OpenConfiguration() override {
    calls.push_back("configuration");
    return configuration_missing;
  }
  bool AttachMainWindow() override { return step("window"); }
  bool ResumeClassObjects() override { return step("resume"); }
  void LogStarted(bool new_configuration) override {
    calls.push_back(new_configuration ? "started new" : "started loaded");
  }
  void AutoStartDriver() override { calls.push_back("auto start"); }
  void ReportRunning() override { calls.push_back("running"); }

 private:
  // Records the name before looking it up, so a failing step still appears in calls as the last
  // one tried.
  bool step(const std::string& name) {
    calls.push_back(name);
    return failing.count(name) == 0;
  }
};

using Calls = std::vector<std::string>;

// The steps that follow the creation of the server object in the successful starts below, whoever
// asked for the start.
const Calls kTail = {"type library", "factory", "class object suspended"};
Calls Join(std::initializer_list<Calls> parts) {
  Calls all;
  for (const Calls& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}
// Has "started new" because configuration_missing is true by default; a test that sets it to false
// has to spell out its own list.
const Calls kRunning = {"configuration", "window",     "resume",
                        "started new",   "auto start", "running"};

TEST(StartupOrder, ByHandRegistersHoldsItsOwnReferenceThenOpensAndResumes) {
  RecordingSteps steps;
  const StartOutcome outcome = RunStartup(steps, {});
  EXPECT_TRUE(outcome.run);
  EXPECT_EQ(steps.calls, Join({{"com", "lock", "service installed?", "self-register", "object"},
                               kTail,
                               {"own reference"},
                               kRunning}));
}

// Against a start by hand, "service installed?", "self-register" and "own reference" are absent,
// and the object is created with by_com set.
TEST(StartupOrder, ByAClientNeitherRegistersNorHoldsAReference) {
  RecordingSteps steps;
  EXPECT_TRUE(RunStartup(steps, {"/Automation"}).run);
  EXPECT_TRUE(steps.lock_by_com);
  EXPECT_EQ(steps.calls, Join({{"com", "lock", "object by-com"}, kTail, kRunning}));
}

// Exit code 0 sets this end apart from a denied lock, which ends with 1. In both cases nothing
// after the lock is run.
TEST(StartupOrder, ByAClientThatMeetsAServerStartingItEndsQuietlyOnceThatOneServes) {
  RecordingSteps steps;
  steps.lock = LockOutcome::kAnotherServes;
  const StartOutcome outcome = RunStartup(steps, {"/Automation"});
  EXPECT_FALSE(outcome.run);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(steps.calls, Calls({"com", "lock"}));

  // The counterpart without arguments: the lock step must be told that no client asked for the
  // start.
  RecordingSteps by_hand;
  EXPECT_TRUE(RunStartup(by_hand, {}).run);
  EXPECT_FALSE(by_hand.lock_by_com);
}

// An installed service replaces self-registration with the dispatcher, which starts after the own
// reference is held and before the configuration is opened.
TEST(StartupOrder, WithTheServiceInstalledTheDispatcherStartsAndNothingIsRegistered) {
  RecordingSteps steps;
  steps.service_installed = true;
  steps.configuration_missing = false;
  EXPECT_TRUE(RunStartup(steps, {"/Service"}).run);
  EXPECT_EQ(steps.calls, Join({{"com", "lock", "service installed?", "object service"},
                               kTail,
                               {"own reference", "dispatcher", "configuration", "window", "resume",
                                "started loaded", "auto start", "running"}}));
}

// A switch acts after COM and the lock and ends the program without creating the server object.
// Here kNoRights gives exit code 1, unlike in self-registration, where the start goes on.
TEST(StartupOrder, RegistrationSwitchesRunTheirRegistrationAndEnd) {
  struct Case {
    const char* argument;
    RegistrationResult result;
    const char* call;
    int exit_code;
  };
  const Case cases[] = {
      {"/RegServer", RegistrationResult::kDone, "register local", 0},
      {"/RegServer", RegistrationResult::kFailed, "register local", 1},
      {"/RegService", RegistrationResult::kDone, "register service", 0},
      {"/RegService", RegistrationResult::kNoRights, "register service", 1},
      {"/UnregServer", RegistrationResult::kDone, "unregister", 0},
      {"/UnregServer", RegistrationResult::kFailed, "unregister", 1},
  };
  for (const Case& c : cases) {
    RecordingSteps steps;
    steps.registration = c.result;
    const StartOutcome outcome = RunStartup(steps, {c.argument});
    EXPECT_FALSE(outcome.run) << c.argument;
    EXPECT_EQ(outcome.exit_code, c.exit_code) << c.argument;
    EXPECT_EQ(steps.calls, Calls({"com", "lock", c.call})) << c.argument;
  }
}

// Three calls come before it ("com", "lock", "service installed?"), so self-registration is at
// index 3 and the object at index 4 when the start goes on.
TEST(StartupOrder, SelfRegistrationWithoutRightsGoesOnAndAFailureEnds) {
  RecordingSteps skipped;
  skipped.registration = RegistrationResult::kNoRights;
  EXPECT_TRUE(RunStartup(skipped, {}).run);
  EXPECT_EQ(skipped.calls[3], "self-register");
  EXPECT_EQ(skipped.calls[4], "object");

  RecordingSteps failed;
  failed.registration = RegistrationResult::kFailed;
  const StartOutcome outcome = RunStartup(failed, {});
  EXPECT_FALSE(outcome.run);
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(failed.calls, Calls({"com", "lock", "service installed?", "self-register"}));
}

// Runs without arguments and without an installed service, hence the plain "object".
// "configuration" is left out because its false means a loaded configuration, and the
// registrations because they fail through their own result.
TEST(StartupOrder, AFailingStepEndsTheStartThere) {
  const std::vector<std::string> steps_that_fail = {
      "com",           "lock",   "object", "type library", "factory", "class object suspended",
      "own reference", "window", "resume"};
  for (const std::string& failing : steps_that_fail) {
    RecordingSteps steps;
    steps.failing = {failing};
    const StartOutcome outcome = RunStartup(steps, {});
    EXPECT_FALSE(outcome.run) << failing;
    EXPECT_EQ(outcome.exit_code, 1) << failing;
    ASSERT_FALSE(steps.calls.empty());
    // The failing step being the last call proves that no later step ran.
    EXPECT_EQ(steps.calls.back(), failing);
  }
}

}  // namespace
