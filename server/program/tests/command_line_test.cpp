// The command line's switches: substrings of the upper-cased arguments, in a fixed order, never
// taken from the program path.
#include "server/program/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
  std::vector<std::string> arguments;
  CommandSwitch expected;
};

TEST(CommandLine, SwitchesAreSubstringsOfTheUpperCasedArgumentsInOrder) {
  const Case cases[] = {
      {{}, CommandSwitch::kNone},
      {{"/Service"}, CommandSwitch::kNone},
      {{"/RegServer"}, CommandSwitch::kRegServer},
      {{"-regserver"}, CommandSwitch::kRegServer},
      {{"/UnregServer"}, CommandSwitch::kUnregServer},
      // The unregister switch holds the register one: it wins and never registers.
      {{"please", "unregserverNOW"}, CommandSwitch::kUnregServer},
      {{"/RegServer", "/UnregServer"}, CommandSwitch::kUnregServer},
      {{"/regservice"}, CommandSwitch::kRegService},
      {{"/RegServer", "/RegService"}, CommandSwitch::kRegServer},
      {{"/Automation"}, CommandSwitch::kAutomation},
      {{"-Embedding"}, CommandSwitch::kAutomation},
      {{"xAUTOMATIONx"}, CommandSwitch::kAutomation},
      {{"/RegService", "/Automation"}, CommandSwitch::kRegService},
      // Found across the blank that joins two arguments only as written: "REG" + "SERVER" is not.
      {{"REG", "SERVER"}, CommandSwitch::kNone},
      {{"/Reg Server"}, CommandSwitch::kNone},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.arguments) shown += "[" + a + "]";
    EXPECT_EQ(ClassifyCommandLine(c.arguments), c.expected) << shown;
  }
}

TEST(CommandLine, OnlyTheRegistrationSwitchesEndTheProgram) {
  EXPECT_TRUE(IsRegistrationSwitch(CommandSwitch::kUnregServer));
  EXPECT_TRUE(IsRegistrationSwitch(CommandSwitch::kRegServer));
  EXPECT_TRUE(IsRegistrationSwitch(CommandSwitch::kRegService));
  EXPECT_FALSE(IsRegistrationSwitch(CommandSwitch::kAutomation));
  EXPECT_FALSE(IsRegistrationSwitch(CommandSwitch::kNone));
}

}  // namespace
