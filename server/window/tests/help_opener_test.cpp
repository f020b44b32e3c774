// The help document opens through the desktop opener, from an argument vector of absolute
// paths, only for a person at a desktop; every other case is logged.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/os/tests/temp_folder.h"
#include "platform/os/win_error.h"
#include "server/files/tests/files_fixture.h"
#include "server/window/help_opener.h"

namespace qlx::server::window {
namespace {

// Puts a help document and an executable script named xdg-open in the test's folder. The script is
// not run: the tests pass OpenHelp a spawn function that records the arguments.
class HelpOpenerTest : public qlx::server::testing::FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    document_ = file("QLXDrv.html");
    std::ofstream(document_) << "<html></html>";
    opener_ = file("xdg-open");
    std::ofstream(opener_) << "#!/bin/sh\n";
    ::chmod(opener_.c_str(), 0755);
  }
  std::string document_;
  std::string opener_;
};

TEST_F(HelpOpenerTest, OpensOnlyForAPersonAtADesktop) {
  struct Case {
    bool display, service, root, document, opener;
    uint32_t spawn_result;
    HelpOutcome outcome;
    const char* logged;  // the warning's reason; null: nothing logged
  };
  // The first row meets every condition, and each later row changes just one of them, so a failing
  // row points to one check in OpenHelp.
  const Case cases[] = {
      {true, false, false, true, true, ERROR_SUCCESS, HelpOutcome::kOpened, nullptr},
      {false, false, false, true, true, ERROR_SUCCESS, HelpOutcome::kNoDisplay, "no display"},
      {true, true, false, true, true, ERROR_SUCCESS, HelpOutcome::kService,
       "the server runs as a service"},
      {true, false, true, true, true, ERROR_SUCCESS, HelpOutcome::kRoot, "the server runs as root"},
      {true, false, false, false, true, ERROR_SUCCESS, HelpOutcome::kNoDocument,
       "no help document"},
      {true, false, false, true, false, ERROR_SUCCESS, HelpOutcome::kNoOpener, "no desktop opener"},
      {true, false, false, true, true, ERROR_ACCESS_DENIED, HelpOutcome::kStartFailed, "error 5"},
  };
  for (const Case& c : cases) {
    HelpContext context{c.document ? document_ : file("missing.html"), c.display, c.service,
                        c.root};
    std::vector<std::vector<std::string>> started;
    // All rounds share one log; the mark limits logged_since to the lines of this round.
    const uint64_t mark = log_mark();
    // Where an opener is available it is the third candidate, behind a relative path and a missing
    // file, so the row also shows that both are passed over.
    const HelpOutcome outcome = OpenHelp(
        context, log_.get(),
        [&](const std::vector<std::string>& argv) {
          started.push_back(argv);
          return c.spawn_result;
        },
        c.opener ? std::vector<std::string>{"relative/xdg-open", file("none"), opener_}
                 : std::vector<std::string>{file("none")});
    // gtest prints a null character pointer as "(null)", so the first row's reason can be streamed
    // too.
    EXPECT_EQ(outcome, c.outcome) << c.logged;
    if (c.logged == nullptr) {
      EXPECT_EQ(logged_since(mark), "");
    } else {
      // A failed start gives its error number as the reason: ERROR_ACCESS_DENIED is 5, hence "Help
      // not opened (error 5):  " and the document's path.
      EXPECT_EQ(logged_since(mark),
                std::string("Help not opened (") + c.logged + "):  " + context.document);
      EXPECT_EQ(log_->rows().front().image, CServerMsg::kWarning);
    }
    const bool reached_spawn =
        c.outcome == HelpOutcome::kOpened || c.outcome == HelpOutcome::kStartFailed;
    using Started = std::vector<std::vector<std::string>>;
    // A failed start is recorded once, so no second try is made. In the refused cases the list
    // must be empty: the refusal comes before anything is spawned.
    const Started expected = reached_spawn ? Started{{opener_, document_}} : Started{};
    EXPECT_EQ(started, expected);
  }
}

TEST(HelpDocument, LiesBesideTheProgram) {
  EXPECT_EQ(HelpDocumentPath("/opt/kelvrad/qlx/bin/QLXDrv"), "/opt/kelvrad/qlx/bin/QLXDrv.html");
  // The space stays as it is, with no quoting, since the path travels as one element of the
  // argument vector.
  EXPECT_EQ(HelpDocumentPath("/opt/my qlx/bin/QLXDrv"), "/opt/my qlx/bin/QLXDrv.html");
}

}  // namespace
}  // namespace qlx::server::window
