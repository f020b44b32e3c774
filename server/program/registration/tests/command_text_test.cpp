// A command as each holder of it writes it: registry text, activation file, systemd unit.
#include "server/program/registration/command_text.h"

#include <gtest/gtest.h>

namespace qlx::server::registration {
namespace {

TEST(CommandText, EachHolderGetsItsOwnEscaping) {
  struct Case {
    std::string program;
    std::string registry;
    std::string activation;
    std::string unit;
  };
  const std::vector<Case> cases = {
      {"/opt/qlx/QLXDrv", "/opt/qlx/QLXDrv /Service", R"("/opt/qlx/QLXDrv" "/Service")",
       R"("/opt/qlx/QLXDrv" "/Service")"},
      {"/opt/a b%c/QLXDrv", R"("/opt/a b%c/QLXDrv" /Service)", R"("/opt/a b%c/QLXDrv" "/Service")",
       R"("/opt/a b%%c/QLXDrv" "/Service")"},
      {R"(/o"p\t$x`y/QLXDrv)", R"("/o\"p\\t$x`y/QLXDrv" /Service)",
       R"("/o\"p\\t\$x\`y/QLXDrv" "/Service")", R"("/o\"p\\t$$x`y/QLXDrv" "/Service")"},
  };
  for (const auto& c : cases) {
    const Command command{c.program, {"/Service"}};
    EXPECT_TRUE(CommandIsWritable(command)) << c.program;
    EXPECT_EQ(RegistryCommandText(command), c.registry);
    EXPECT_EQ(ActivationExecText(command), c.activation);
    EXPECT_EQ(UnitExecText(command), c.unit);
  }
}

TEST(CommandText, PathsThatCannotBeWrittenAreRefused) {
  for (const char* program :
       {"", "QLXDrv", "relative/QLXDrv", "/opt/a\nExecStart=/bin/sh", "/a\rb"}) {
    EXPECT_FALSE(CommandIsWritable({program, {"/Service"}})) << program;
  }
  EXPECT_FALSE(CommandIsWritable({"/opt/QLXDrv", {"/Ser\nvice"}}));
}

}  // namespace
}  // namespace qlx::server::registration
