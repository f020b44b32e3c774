// The File commands: the question before a modified configuration is replaced, the dialogs'
// requests, what each chosen file does, and the recent-file list they keep.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/ui_prompt.h"
#include "server/files/tests/files_fixture.h"
#include "server/window/file_commands.h"
#include "server/window/recent_files.h"
#include "server/window/tests/window_fakes.h"

namespace qlx::server::window {
namespace {

using Paths = std::vector<std::string>;

// Joins FileCommands to the document and log of FilesTest, with scripted answers for the prompt
// and the dialogs. The recent list has no profile path, so it stays in memory. Each test starts
// with plant.qlx saved and current.
class FileCommandsTest : public qlx::server::testing::FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    FileCommandServices services;
    services.document = doc_.get();
    services.log = log_.get();
    services.prompt = &prompt_;
    services.dialogs = &dialogs_;
    services.recent = &recent_;
    services.default_folder = [this] { return folder_.path() + "/"; };
    // Each busy(true) adds one and each busy(false) takes one off, so a depth of 0 at the end of a
    // test shows that the calls were paired, on cancelled and refused commands too.
    services.busy = [this](bool busy) { busy_depth_ += busy ? 1 : -1; };
    commands_ = std::make_unique<FileCommands>(std::move(services));
    saved_ = file("plant.qlx");
    ASSERT_TRUE(doc_->Save(saved_));
  }

  qlx::os::ScriptedUiPrompt prompt_;
  testing::ScriptedDialogs dialogs_;
  RecentFileList recent_;
  // Declared after the prompt, dialogs and recent list it points to, so that it is destroyed
  // before them.
  std::unique_ptr<FileCommands> commands_;
  std::string saved_;
  int busy_depth_ = 0;
};

TEST_F(FileCommandsTest, NewAsksFirstWhenTheConfigurationIsModified) {
  struct Case {
    const char* name;
    bool modified;
    int answer;
    std::optional<std::string> save_as;  // the Save As dialog's answer after Yes
    bool asked;
    bool renewed;
  };
  // The last row is the subtle one: the answer is Yes and a file is chosen, but a log report does
  // not save the configuration. The changes would still be lost, so New must not go on.
  const Case cases[] = {
      {"unmodified: no question", false, 0, std::nullopt, false, true},
      {"Cancel", true, IDCANCEL, std::nullopt, true, false},
      {"No: changes dropped", true, IDNO, std::nullopt, true, true},
      {"Yes: saved first", true, IDYES, file("kept.qlx"), true, true},
      {"Yes, save cancelled: nothing lost", true, IDYES, std::nullopt, true, false},
      {"Yes, saved as a log report only: nothing lost", true, IDYES, file("r.log"), true, false},
  };
  for (const Case& c : cases) {
    // An earlier round may have left an untitled or renamed document, so each round starts again
    // from plant.qlx.
    ASSERT_TRUE(doc_->Open(saved_));
    doc_->SetModified(c.modified);
    // The prompts pile up over the rounds, so only the growth since this point is counted.
    const size_t prompts = prompt_.prompts().size();
    // An answer is queued only where a question is expected, so none is left over for a later
    // round.
    if (c.modified) prompt_.add_answer(c.answer);
    dialogs_.answers = {c.save_as};
    commands_->New();
    EXPECT_EQ(prompt_.prompts().size() - prompts, c.asked ? 1u : 0u) << c.name;
    if (c.asked) {
      EXPECT_EQ(prompt_.prompts().back().text, FileCommands::kSaveChangesQuestion);
      EXPECT_EQ(prompt_.prompts().back().flags, MB_YESNOCANCEL | MB_ICONQUESTION);
    }
    // After "Yes: saved first" the document has been saved as kept.qlx and then replaced, so the
    // title is "Untitled.qlx". In the rounds that stop, it is still "plant.qlx".
    EXPECT_EQ(doc_->Title(), c.renewed ? "Untitled.qlx" : "plant.qlx") << c.name;
    if (c.save_as && c.save_as->ends_with(".qlx")) {
      EXPECT_TRUE(std::filesystem::exists(*c.save_as));
    }
  }
  EXPECT_EQ(busy_depth_, 0);
}

TEST_F(FileCommandsTest, OpenOpensTheChosenConfigurationAndListsIt) {
  // Leaves plant.qlx, so that the path check below can only pass if Open brought it back.
  doc_->New();
  dialogs_.answers = {saved_};
  commands_->Open();
  ASSERT_EQ(dialogs_.requests.size(), 1u);
  const FileDialogRequest& request = dialogs_.requests[0];
  EXPECT_FALSE(request.save);
  ASSERT_EQ(request.types.size(), 2u);
  EXPECT_EQ(request.types[0].label, "Config. Files");
  EXPECT_EQ(request.types[0].extension, "QLX");
  EXPECT_EQ(request.types[1].extension, "CSV");
  EXPECT_EQ(request.folder, folder_.path() + "/");
  EXPECT_EQ(request.default_suffix, "qlx");
  EXPECT_EQ(doc_->PathName(), saved_);
  EXPECT_EQ(last_log(), "Configuration file " + saved_ + " loaded");
  EXPECT_EQ(recent_.Entries(), Paths{saved_});

  // Another extension is refused with the command's name; Cancel does nothing.
  dialogs_.answers = {file("notes.txt"), std::nullopt};
  // The first of these two calls takes "notes.txt" and the second takes the empty answer, which
  // stands for Cancel. With the earlier one that makes three requests, and the document keeps its
  // path throughout.
  commands_->Open();
  EXPECT_EQ(last_log(), "Invalid file extension:  File Open");
  commands_->Open();
  EXPECT_EQ(dialogs_.requests.size(), 3u);
  EXPECT_EQ(doc_->PathName(), saved_);
  EXPECT_EQ(busy_depth_, 0);
}

TEST_F(FileCommandsTest, SaveAsWritesByTheChosenExtension) {
  struct Case {
    const char* name;
    bool modified_after;  // the modified flag after the command (it is set before)
    const char* logged;   // the last log line, "%s" for the path
    bool listed;          // the path joins the recent files
  };
  // Only saving as a configuration clears the modified flag and lists the path; the upper-case
  // extension of "copy.QLX" counts as well. A report or a refused name leaves the changes marked
  // as unsaved.
  const Case cases[] = {
      {"copy.QLX", false, "Configuration file saved as %s", true},
      {"report.log", true, "Log file %s written", false},
      {"notes.txt", true, "Invalid file extension:  File SaveAs", false},
  };
  // The rounds build on one another: the first renames the document to copy.QLX and the other two
  // leave that name alone, which the check after the loop relies on.
  for (const Case& c : cases) {
    const std::string path = file(c.name);
    doc_->SetModified(true);
    dialogs_.answers = {path};
    commands_->SaveAs();
    const FileDialogRequest& request = dialogs_.requests.back();
    EXPECT_TRUE(request.save);
    ASSERT_EQ(request.types.size(), 3u);
    EXPECT_EQ(request.types[2].extension, "LOG");
    EXPECT_EQ(doc_->IsModified(), c.modified_after) << c.name;
    std::string logged = c.logged;
    if (const size_t at = logged.find("%s"); at != std::string::npos) logged.replace(at, 2, path);
    EXPECT_EQ(last_log(), logged) << c.name;
    // The front entry is compared, not the list's size: in the second and third rounds the list
    // still holds copy.QLX from the first.
    EXPECT_EQ(!recent_.Entries().empty() && recent_.Entries().front() == path, c.listed) << c.name;
  }
  // The dialog starts with the configuration's file name in the default folder.
  EXPECT_EQ(dialogs_.requests.back().file_name, "copy.QLX");
  EXPECT_EQ(dialogs_.requests.back().folder, folder_.path() + "/");
}

TEST_F(FileCommandsTest, SaveAsksForANameOnlyWhenTheFileCannotBeWritten) {
  // An existing, writable file: saved in place.
  doc_->SetModified(true);
  commands_->Save();
  EXPECT_TRUE(dialogs_.requests.empty());
  EXPECT_FALSE(doc_->IsModified());
  EXPECT_EQ(recent_.Entries(), Paths{saved_});

  // A new configuration's file does not exist yet: Save As.
  doc_->New();
  dialogs_.answers = {file("first.qlx")};
  commands_->Save();
  EXPECT_EQ(dialogs_.requests.size(), 1u);
  EXPECT_EQ(doc_->PathName(), file("first.qlx"));

  // A read-only file (root may write anyway).
  if (::geteuid() != 0) {
    ::chmod(file("first.qlx").c_str(), 0444);
    // The document's path is now first.qlx, the file just made read-only, so Save has to ask and
    // the count goes from 1 to 2.
    commands_->Save();
    EXPECT_EQ(dialogs_.requests.size(), 2u);
  }
}

TEST_F(FileCommandsTest, ARecentFileOpensAndOneThatCannotLeavesTheList) {
  // Saving under this name makes other.qlx the current document, so opening plant.qlx below is a
  // real change.
  const std::string other = file("other.qlx");
  ASSERT_TRUE(doc_->Save(other));
  recent_.Add(saved_);
  recent_.Add(other);
  // The last one added is on top, so index 1 is plant.qlx. Opening it moves it to the front and
  // other.qlx down to index 1.
  commands_->OpenRecent(1);
  EXPECT_EQ(doc_->PathName(), saved_);
  EXPECT_EQ(recent_.Entries(), (Paths{saved_, other}));

  std::filesystem::remove(other);
  // Index 1 is now the deleted other.qlx. The open fails, the entry goes, and the current document
  // stays.
  commands_->OpenRecent(1);
  EXPECT_EQ(doc_->PathName(), saved_);
  EXPECT_EQ(recent_.Entries(), Paths{saved_});
  commands_->OpenRecent(5);  // beyond the list: nothing

  // A modified configuration is asked about first, as with Open.
  doc_->SetModified(true);
  prompt_.add_answer(IDCANCEL);
  commands_->OpenRecent(0);
  EXPECT_TRUE(doc_->IsModified());
  // This one prompt is the only one of the whole test, so the earlier opens, made with nothing
  // modified, asked no question.
  EXPECT_EQ(prompt_.prompts().size(), 1u);
}

}  // namespace
}  // namespace qlx::server::window
