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
    std::string unit;  // empty: systemd cannot run the program
  };
  // The registry text quotes a program only when it needs it, while the other two always quote. In
  // the activation file a "$" or backtick gets two backslashes. The unit doubles "%", since
  // systemd expands specifiers there, and the last path, with a quote and a backslash, has no unit
  // form at all.
  const std::vector<Case> cases = {
      {"/opt/qlx/QLXDrv", "/opt/qlx/QLXDrv /Service", R"("/opt/qlx/QLXDrv" "/Service")",
       R"("/opt/qlx/QLXDrv" "/Service")"},
      {"/opt/a b%c/QLXDrv", R"("/opt/a b%c/QLXDrv" /Service)", R"("/opt/a b%c/QLXDrv" "/Service")",
       R"("/opt/a b%%c/QLXDrv" "/Service")"},
      {"/opt/d$x`y/QLXDrv", "/opt/d$x`y/QLXDrv /Service", R"("/opt/d\\$x\\`y/QLXDrv" "/Service")",
       R"("/opt/d$x`y/QLXDrv" "/Service")"},
      {R"(/o"p\t/QLXDrv)", R"("/o\"p\\t/QLXDrv" /Service)", R"("/o\\"p\\\\t/QLXDrv" "/Service")",
       ""},
  };
  for (const auto& c : cases) {
    const Command command{c.program, {"/Service"}};
    EXPECT_TRUE(CommandIsWritable(command)) << c.program;
    EXPECT_EQ(RegistryCommandText(command), c.registry);
    EXPECT_EQ(ActivationExecText(command), c.activation);
    EXPECT_EQ(UnitCanRun(command), !c.unit.empty()) << c.program;
    if (!c.unit.empty()) {
      EXPECT_EQ(UnitExecText(command), c.unit);
    }
  }
  // In an argument "$" is doubled too, unlike in the program path above, where "d$x" stays as it
  // is.
  EXPECT_EQ(UnitExecText({"/opt/QLXDrv", {"a%b$c\"d"}}), R"("/opt/QLXDrv" "a%%b$$c\"d")");
}

TEST(CommandText, PathsThatCannotBeWrittenAreRefused) {
  // Refused are an empty path, paths that are not absolute, line breaks, which would begin a new
  // line in the written file, and a lone byte E9, which is not valid UTF-8.
  for (const char* program : {"", "QLXDrv", "relative/QLXDrv", "/opt/a\nExecStart=/bin/sh", "/a\rb",
                              "/opt/caf\xE9/QLXDrv"}) {
    EXPECT_FALSE(CommandIsWritable({program, {"/Service"}})) << program;
  }
  EXPECT_FALSE(CommandIsWritable({"/opt/QLXDrv", {"/Ser\nvice"}}));
}

}  // namespace
}  // namespace qlx::server::registration
