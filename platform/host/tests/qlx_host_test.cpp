// qlx-host as a program: it loads the NIO library from the product's library folder and runs
// command-line commands, then its script.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/host/tests/fake_stsr_folder.h"
#include "platform/os/tests/child_process.h"

namespace qlx::host {
namespace {

using qlx::os::testing::ChildOptions;
using qlx::os::testing::ChildProcess;

// Without QLX_BIN_DIR the program is looked for in the current directory.
std::string qlx_host_path() {
  const char* bin = std::getenv("QLX_BIN_DIR");
  return std::string(bin != nullptr ? bin : ".") + "/qlx-host";
}

// The code stays -1 unless the child yields an exit code, so a run without one cannot pass for
// success.
struct HostRun {
  int code = -1;
  std::string out;
  std::string err;
};

// Callers pass the arguments alone, since the program's path is put in front as argv[0]. Standard
// input is closed after the input is written, so that a script read from it comes to an end.
HostRun run_host(std::vector<std::string> arguments, const std::string& input) {
  ChildOptions options;
  options.argv = std::move(arguments);
  options.argv.insert(options.argv.begin(), qlx_host_path());
  options.pipe_stdin = true;
  options.pipe_stdout = true;
  options.pipe_stderr = true;
  ChildProcess child(std::move(options));
  HostRun run;
  EXPECT_TRUE(child.running()) << child.error();
  child.write(input);
  child.close_stdin();
  const auto output = child.read_to_end();
  EXPECT_TRUE(output);
  if (output) {
    run.out = output->out;
    run.err = output->err;
  }
  run.code = child.wait().value_or(-1);
  return run;
}

TEST(QlxHost, RunsCommandLineThenScriptAgainstTheLoadedLibrary) {
  testing::FakeStsrFolder folder;
  // The lone semicolon separates two commands on the command line; their output comes before that
  // of the script, which "-" takes from standard input.
  const HostRun run = run_host({"--script", "-", "paddr", "p", "analog", "d:R:1", ";", "read", "p"},
                               "stats\nwrite p 3\n");
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out,
            "paddr p status=0 handle=7 kind=0 text=\"D:R:1\"\n"
            "read p status=0 last=0 quality=0x00C0 time=81985529216486895 vt=4 value=12.5\n"
            "stats status=0 MsgTransmitCount=1 MsgReceiveCount=2 MsgRetryCount=3 "
            "MsgTimeoutCount=4 MsgErrorCount=5 PollOverrunCount=6\n"
            "write p status=0 quality=0x00C0\n");
}

TEST(QlxHost, ExitCodesTellUsageLibraryAndScriptFailures) {
  testing::FakeStsrFolder folder;
  const struct {
    std::vector<std::string> arguments;
    std::string input;
    int code;
    const char* error;
  } cases[] = {
      {{"--script"}, "", 64, "--script needs a value"},
      {{"--library", "hmxalm.dll"}, "", 1, "lacks the export nio_paddr"},
      {{"--library", "NoSuchLibrary.dll"}, "", 1, "NoSuchLibrary"},
      {{"--script", "-"}, "echo fine\nread q\n", 2, "line 2: no point q"},
      {{"--script", "/nonexistent/script"}, "", 2, "cannot read"},
  };
  for (const auto& c : cases) {
    if (c.arguments[0] == "--library" && c.arguments[1] == "hmxalm.dll") {
      // For this case alone the library is looked up in the product folder, where the named file
      // lacks the expected export.
      setenv("QLX_LIB_DIR", folder.product_folder().c_str(), 1);
    }
    const HostRun run = run_host(c.arguments, c.input);
    // Set again after each run, so that the folder chosen for one case does not carry over into
    // the next.
    setenv("QLX_LIB_DIR", folder.path().c_str(), 1);
    EXPECT_EQ(run.code, c.code) << c.arguments[0] << ' ' << run.err;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace qlx::host
