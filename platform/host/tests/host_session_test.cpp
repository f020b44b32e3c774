// The commands of qlx-host against a fake NIO library: the calls each command makes and the
// line it prints; script errors; the poll stub's record.
#include "platform/host/host_session.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/host/host_options.h"
#include "platform/host/tests/fake_stsr_folder.h"
#include "platform/os/tests/named_object_env.h"

namespace qlx::host {
namespace {

// Loads the fake library through the real loader. The folder member is built before SetUp runs, so
// the setting already resolves to the fake; being declared before `nio_`, it is also destroyed
// after the library.
class HostSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    nio_ = load_nio_library(kNioLibrarySetting, &error);
    ASSERT_NE(nio_, nullptr) << error;
    // This export belongs to the fake alone and is not in the table of bound exports, so it is
    // looked up separately.
    calls_ = reinterpret_cast<const char* (*)()>(nio_->library->symbol("qlx_fake_stsr_calls"));
    ASSERT_NE(calls_, nullptr);
    // Empties the log, which is a global of the library and may still hold lines from an earlier
    // test if the library stayed loaded.
    calls_();
  }

  testing::FakeStsrFolder folder_;
  std::unique_ptr<LoadedNioLibrary> nio_;
  const char* (*calls_)() = nullptr;
};

// One script line with the exact text it must print and the exact calls it must cause, so an extra
// or missing call fails too.
struct ScriptCase {
  const char* script;
  const char* output;
  const char* calls;
};

// Each row checks both directions: the arguments the host passes on, and how it prints the fake's
// fixed answers.
TEST_F(HostSessionTest, CommandsCallTheExportsAndPrintWhatCameBack) {
  // The rows also pin values the host derives or fills in. "scale p 10 110" reaches the export as
  // low 10 and span 110 - 10 = 100; without it both are 0. A read asks for length 1, or 80 for
  // text, unless the script gives one. The type passed is 4 after the Float option and 0 with no
  // option set. "write a 12.5" sends a double (vt 5) while "abc" goes as a string (vt 8). A plain
  // "fetch" asks for 16 entries.
  const ScriptCase cases[] = {
      {"paddr p analog dev:R:1", "paddr p status=0 handle=7 kind=0 text=\"DEV:R:1\"\n",
       "nio_paddr mode=1 text=dev:R:1\n"},
      {"paddr p digital \"BAD x\"", "paddr p status=514 handle=0 kind=0 text=\"\"\n",
       "nio_paddr mode=2 text=BAD x\n"},
      {"paddr c analog !Sw:blk; daddr c",
       "paddr c status=0 handle=7 kind=1 text=\"!SW:BLK\"\ndaddr c status=0 text=\"D:!SW:BLK\"\n",
       "nio_paddr mode=1 text=!Sw:blk\nnio_daddr length=128\n"},
      {"paddr p analog d:R:1; popt p SInt; popt p word; psig p Lin; psig p nope",
       "paddr p status=0 handle=7 kind=0 text=\"D:R:1\"\npopt p status=0 option=0x80000002\n"
       "popt p status=515 option=0x80000002\npsig p status=0 sigcond=3\n"
       "psig p status=516 sigcond=0\n",
       "nio_paddr mode=1 text=d:R:1\nnio_popt text=SInt\nnio_popt text=word\n"
       "nio_psig text=Lin\nnio_psig text=nope\n"},
      {"paddr p analog d:R:1; popt p Float; scale p 10 110; read p",
       "paddr p status=0 handle=7 kind=0 text=\"D:R:1\"\npopt p status=0 option=0x00000004\n"
       "read p status=0 last=0 quality=0x00C0 time=81985529216486895 vt=4 value=12.5\n",
       "nio_paddr mode=1 text=d:R:1\nnio_popt text=Float\n"
       "nio_readEx text=D:R:1 kind=1 low=10 span=100 length=1 type=4\n"},
      {"paddr t text t:R:2; read t; read t 3; readold t 1",
       "paddr t status=0 handle=7 kind=0 text=\"T:R:2\"\n"
       "read t status=0 last=1 quality=0x0014 time=81985529216486895 vt=8 value=\"TEXT\\\"1\"\n"
       "read t status=0 last=1 quality=0x0014 time=81985529216486895 vt=8 value=\"TEX\"\n"
       "readold t status=0 typesize=0x0000 error=0 value=\"A\"\n",
       "nio_paddr mode=3 text=t:R:2\nnio_readEx text=T:R:2 kind=3 low=0 span=0 length=80 type=0\n"
       "nio_readEx text=T:R:2 kind=3 low=0 span=0 length=3 type=0\nnio_read kind=3 length=1\n"},
      {"paddr d digital d:O:3; read d; readold d",
       "paddr d status=0 handle=7 kind=0 text=\"D:O:3\"\n"
       "read d status=0 last=0 quality=0x00C0 time=81985529216486895 vt=11 value=1\n"
       "readold d status=0 typesize=0x0403 error=4293 value=2.5\n",
       "nio_paddr mode=2 text=d:O:3\nnio_readEx text=D:O:3 kind=2 low=0 span=0 length=1 type=0\n"
       "nio_read kind=2 length=0\n"},
      {"paddr a analog a:R:1; write a 12.5; write a abc; paddr t text t:R:1; write t \"x y\"",
       "paddr a status=0 handle=7 kind=0 text=\"A:R:1\"\nwrite a status=0 quality=0x00C0\n"
       "write a status=510 quality=0x00C0\npaddr t status=0 handle=7 kind=0 text=\"T:R:1\"\n"
       "write t status=0 quality=0x00C0\n",
       "nio_paddr mode=1 text=a:R:1\nnio_sendEx text=A:R:1 vt=5 value=12.5 type=0\n"
       "nio_sendEx text=A:R:1 vt=8 value=abc type=0\nnio_paddr mode=3 text=t:R:1\n"
       "nio_sendEx text=T:R:1 vt=8 value=x y type=0\n"},
      {"paddr a analog a:R:1; on a 3 400 5; off a 3 400",
       "paddr a status=0 handle=7 kind=0 text=\"A:R:1\"\non a status=520 answer=1\n"
       "off a status=0\n",
       "nio_paddr mode=1 text=a:R:1\nnio_on tag=3:400 deadband=5\nnio_off tag=3:400\n"},
      {"fetch; fetch 2; fetch 0; fetch -1",
       "fetch answer=1 count=3 entries=1:10,2:20,3:30\nfetch answer=1 count=2 entries=1:10,2:20\n"
       "fetch answer=0 count=0 entries=\nfetch answer=0 count=0 entries=\n",
       "nio_fetch max=16\nnio_fetch max=2\nnio_fetch max=0\nnio_fetch max=-1\n"},
      {"stats; resetstats; cleanup",
       "stats status=0 MsgTransmitCount=1 MsgReceiveCount=2 MsgRetryCount=3 MsgTimeoutCount=4 "
       "MsgErrorCount=5 PollOverrunCount=6\nresetstats status=0\ncleanup status=0\n",
       "nio_read_stats\nnio_reset_stats\nnio_CleanUp\n"},
      {"echo a \"b c\" # comment; read x", "a b c\n", ""},
  };
  for (const ScriptCase& c : cases) {
    std::ostringstream out;
    // A new session for each row, so points defined by one row are unknown to the next.
    HostSession session(nio_->exports, out);
    std::string error;
    EXPECT_TRUE(session.run_line(c.script, &error)) << c.script << ": " << error;
    EXPECT_EQ(out.str(), c.output) << c.script;
    // Reading the calls also empties the log for the next row. The std::string makes this a
    // comparison of text; two char pointers would be compared by address.
    EXPECT_EQ(calls_(), std::string(c.calls)) << c.script;
  }
}

// The "line N: " prefix comes from run_script, which counts the lines it reads; the poll test
// below shows run_line's message without it.
TEST_F(HostSessionTest, ScriptErrorsStopTheScriptAndNameTheLine) {
  const struct {
    std::string script;
    const char* error;
  } cases[] = {
      {"bogus", "line 1: unknown command bogus"},
      {"echo ok\nread nothing", "line 2: no point nothing"},
      {"paddr p pressure x:R:1", "line 1: bad point kind pressure"},
      {"paddr p analog", "line 1: paddr: wrong number of arguments"},
      {"paddr p analog a:R:1\nread p 0", "line 2: bad length"},
      {"paddr p text a:R:1\nread p 256", "line 2: bad length"},
      {"paddr p analog a:R:1\non p 256 1", "line 2: bad exception reference"},
      {"paddr p analog a:R:1\nscale p 0 x", "line 2: bad engineering range"},
      {"fetch 1025", "line 1: bad count"},
      {"echo \"open", "line 1: unterminated quote"},
      {"poll show", "line 1: poll record not open"},
      {std::string(kMaxScriptLine + 1, 'x'), "line 1: line longer than 4096 characters"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    HostSession session(nio_->exports, out);
    std::istringstream script(c.script);
    std::string error;
    EXPECT_FALSE(session.run_script(script, &error)) << c.script;
    EXPECT_EQ(error, c.error) << c.script;
  }
}

// Plays both sides of the record in one process: the session is the host, and a second mapping of
// the same object stands for the stub.
TEST_F(HostSessionTest, PollCommandsDriveTheStubsRecord) {
  qlx::os::testing::NamedObjectEnv names;
  std::ostringstream out;
  HostSession host(nio_->exports, out);
  std::string error;
  // The name uses only the first three letters of the file name, so /opt/x/QLXPollStub gives
  // QLX_TO_IOC. The marker prints as 0 here and below because setting it is the stub's part, which
  // this test leaves out.
  ASSERT_TRUE(host.run_line("poll open /opt/x/QLXPollStub; poll show; poll command 1", &error))
      << error;
  EXPECT_EQ(out.str(),
            "poll open name=QLX_TO_IOC created=1\npoll marker=0 command=0 state=0\n"
            "poll command=1\n");

  // The stub's side of the same record.
  auto stub = os::SharedMemory::open("QLX_TO_IOC", sizeof(IocSharedState));
  ASSERT_NE(stub, nullptr);
  IocRecord record(stub->data());
  // The 1 written by "poll command 1" arrives through the second mapping as the start command.
  EXPECT_EQ(record.command(), kIocCommandStart);
  record.set_state(kIocStateStarted);
  // Drops the output checked so far, so the next comparison covers only the new lines.
  out.str("");
  // The state is already 1, so this wait succeeds. The wait for 2 below fails, and its message
  // gives the state and command found.
  ASSERT_TRUE(host.run_line("poll wait 1 0; poll show", &error)) << error;
  EXPECT_EQ(out.str(), "poll state=1\npoll marker=0 command=1 state=1\n");
  EXPECT_FALSE(host.run_line("poll wait 2 0", &error));
  EXPECT_EQ(error, "poll state 2 not reached (state 1, command 1)");
  // 70000 exceeds 65535, the largest 16-bit word; cut to 16 bits it would become 4464, so it has
  // to be refused.
  EXPECT_FALSE(host.run_line("poll command 70000", &error));
}

// In the argument list a ";" stands as a word of its own, and a trailing one adds no empty
// command. "a b" stays one word, since the arguments arrive already split. After "--" even
// "--library" is a command word.
TEST(HostOptions, ParsesOptionsAndCommandWords) {
  // A null `error` marks a row that must parse; the rows that must fail leave the other
  // expectations empty.
  const struct {
    std::vector<std::string> arguments;
    const char* library;
    const char* script;
    std::vector<ScriptCommand> commands;
    const char* error;
  } cases[] = {
      {{}, "QLXSTSR.dll", nullptr, {}, nullptr},
      {{"--library", "/opt/x/libQLXSTSR.so", "--script", "-"},
       "/opt/x/libQLXSTSR.so",
       "-",
       {},
       nullptr},
      {{"paddr", "p", "analog", "a b", ";", "read", "p", ";"},
       "QLXSTSR.dll",
       nullptr,
       {{"paddr", "p", "analog", "a b"}, {"read", "p"}},
       nullptr},
      {{"--", "--library"}, "QLXSTSR.dll", nullptr, {{"--library"}}, nullptr},
      {{"--script"}, nullptr, nullptr, {}, "--script needs a value"},
      {{"--verbose"}, nullptr, nullptr, {}, "unknown option --verbose"},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto options = parse_host_options(c.arguments, &error);
    if (c.error != nullptr) {
      EXPECT_FALSE(options);
      EXPECT_EQ(error, c.error);
      // A failed parse returns no options, so there is nothing further to compare.
      continue;
    }
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->library, c.library);
    // A null script means the option was not given. "-" is passed through as it is, and main reads
    // standard input for it.
    EXPECT_EQ(options->script.has_value(), c.script != nullptr);
    if (c.script != nullptr) {
      EXPECT_EQ(*options->script, c.script);
    }
    EXPECT_EQ(options->commands, c.commands);
  }
}

// Covers the splitter on its own, without a session or library.
TEST(ScriptWords, SplitsCommandsWordsQuotesAndComments) {
  const struct {
    const char* line;
    std::vector<ScriptCommand> commands;
  } cases[] = {
      {"", {}},
      {"  # only a comment", {}},
      {"read p", {{"read", "p"}}},
      {"a;b c ;; d", {{"a"}, {"b", "c"}, {"d"}}},
      {"write t \"x; #y\" # z", {{"write", "t", "x; #y"}}},
      {"write t \"q\\\"b\\\\\" \"\"", {{"write", "t", "q\"b\\", ""}}},
      {"a\tb\r", {{"a", "b"}}},
  };
  for (const auto& c : cases) {
    std::vector<ScriptCommand> commands;
    std::string error;
    EXPECT_TRUE(split_script_line(c.line, &commands, &error)) << c.line;
    EXPECT_EQ(commands, c.commands) << c.line;
  }
}

// Needs no fake: hmxalm.dll does load, but the lookup fails at nio_paddr, the first name in the
// chain, so that is the name reported.
TEST(NioLibrary, ALibraryWithoutTheExportsIsRefusedByName) {
  std::string error;
  EXPECT_EQ(load_nio_library("hmxalm.dll", &error), nullptr);
  EXPECT_NE(error.find("lacks the export nio_paddr"), std::string::npos) << error;
  // A setting that climbs out of the library folder gives null as well; the wording of that error
  // is left open.
  EXPECT_EQ(load_nio_library("../QLXSTSR.dll", &error), nullptr);
}

}  // namespace
}  // namespace qlx::host
