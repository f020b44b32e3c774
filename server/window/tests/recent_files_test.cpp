// The recent-file list: four entries, the most recent first, each once; kept in the profile
// file, which is read as outside input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "platform/os/tests/temp_folder.h"
#include "server/window/recent_files.h"

namespace qlx::server::window {
namespace {

using Paths = std::vector<std::string>;

// Checks RecentFileList in memory and against real profile files in a temporary folder.
// write_profile first lets the class save an empty list and then replaces the file with raw text,
// so Load can be fed content that the class would not write itself. The tests then compare
// Entries() with the paths that should have survived.
class RecentFilesTest : public ::testing::Test {
 protected:
  std::string profile() const { return folder_.file("config/qlx/QLXDrv.ini"); }
  void write_profile(const std::string& text) const {
    RecentFileList(profile()).Save();  // makes the folders
    // Binary mode keeps CR LF and NUL bytes as given. The temporary stream closes at the end of
    // the statement, so the text is in the file before a test loads it.
    std::ofstream(profile(), std::ios::binary | std::ios::trunc) << text;
  }
  qlx::os::testing::TempFolder folder_;
};

TEST_F(RecentFilesTest, KeepsFourMostRecentFirstEachOnce) {
  RecentFileList list;
  for (const char* path :
       {"/c/a.qlx", "/c/b.qlx", "/c/c.qlx", "/c/d.qlx", "/c/b.qlx", "/c/e.qlx"}) {
    list.Add(path);
  }
  // After a to d the list is d, c, b, a. Adding b again moves it to the front, and e then pushes
  // out a, the oldest.
  EXPECT_EQ(list.Entries(), (Paths{"/c/e.qlx", "/c/b.qlx", "/c/d.qlx", "/c/c.qlx"}));
  list.Remove("/c/d.qlx");
  // Removing a path that is not listed changes nothing.
  list.Remove("/c/unknown.qlx");
  EXPECT_EQ(list.Entries(), (Paths{"/c/e.qlx", "/c/b.qlx", "/c/c.qlx"}));
  // Only absolute paths of printable text stand in the list.
  for (const std::string& path :
       {std::string("relative.qlx"), std::string(), std::string("/c/a\nFile1=/x.qlx"),
        "/" + std::string(RecentFileList::kMaxPathLength, 'a')}) {
    list.Add(path);
  }
  // All four were refused: a relative path, an empty one, one whose line break would start a new
  // profile line, and one a single character over the limit.
  EXPECT_EQ(list.Entries().size(), 3u);
}

TEST_F(RecentFilesTest, TheProfileKeepsTheListAcrossRuns) {
  {
    // No Save is called here, so the entries must have reached the profile by the end of this
    // block.
    RecentFileList list(profile());
    list.Add("/c/old plant.qlx");
    list.Add("/c/new&plant.qlx");
  }
  RecentFileList again(profile());
  EXPECT_TRUE(again.Load());
  EXPECT_EQ(again.Entries(), (Paths{"/c/new&plant.qlx", "/c/old plant.qlx"}));
}

TEST_F(RecentFilesTest, AProfileIsReadAsOutsideInput) {
  struct Case {
    const char* name;
    std::string text;
    Paths expected;
  };
  // Slot numbers decide the order, not the position in the file, and slots 0 and 9 are ignored.
  // The binary case passes its length, 36, because a plain literal would end at its leading NUL.
  // The last text exceeds the limit, so even its valid first entry is dropped.
  const Case cases[] = {
      {"slots in order, CR LF, other sections and lines passed over",
       "[Other]\r\nFile1=/x/other.qlx\r\n[Recent File List]\r\nFile2=/c/b.qlx\r\n"
       "File1=/c/a.qlx\r\nnoise\r\nFile9=/c/nine.qlx\r\nFile0=/c/zero.qlx\r\n",
       {"/c/a.qlx", "/c/b.qlx"}},
      {"relative paths and duplicates dropped",
       "[Recent File List]\nFile1=a.qlx\nFile2=/c/b.qlx\nFile3=/c/b.qlx\nFile4=\n",
       {"/c/b.qlx"}},
      {"no section", "File1=/c/a.qlx\n", {}},
      {"binary bytes", std::string("\0\xff[Recent File List]\nFile1=/c/\x01.qlx\n", 36), {}},
      {"too big",
       "[Recent File List]\nFile1=/c/a.qlx\n" + std::string(RecentFileList::kMaxProfileBytes, '#'),
       {}},
  };
  for (const Case& c : cases) {
    write_profile(c.text);
    RecentFileList list(profile());
    list.Load();
    EXPECT_EQ(list.Entries(), c.expected) << c.name;
  }
  RecentFileList missing(folder_.file("none/QLXDrv.ini"));
  EXPECT_FALSE(missing.Load());
  EXPECT_TRUE(missing.Entries().empty());
}

TEST_F(RecentFilesTest, AProfileThatIsNoFileIsNotWaitedFor) {
  write_profile("");
  ASSERT_EQ(unlink(profile().c_str()), 0);
  ASSERT_EQ(mkfifo(profile().c_str(), 0600), 0);
  RecentFileList list(profile());
  // Opening a FIFO for reading can block until a writer comes, so Load runs on another thread
  // while this one keeps the time.
  std::future<bool> loaded = std::async(std::launch::async, [&] { return list.Load(); });
  if (loaded.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    // Release the reader that waits for a writer, so that the test ends.
    close(open(profile().c_str(), O_WRONLY | O_NONBLOCK));
    // This failure is not fatal, so the test still goes on to collect the result of the released
    // thread.
    ADD_FAILURE() << "Load waited for a writer of the FIFO";
  }
  EXPECT_FALSE(loaded.get());
  EXPECT_TRUE(list.Entries().empty());
}

}  // namespace
}  // namespace qlx::server::window
