// The message catalogue: parsing, locating by setting, system texts and inserts.
#include "platform/os/message_catalogue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/os/tests/temp_folder.h"
#include "platform/os/win_error.h"

namespace {

using qlx::os::MessageCatalogue;

TEST(MessageCatalogue, ParsesGoodLinesAndSkipsBadOnes) {
  std::string long_text(qlx::os::kMaxMessageText + 1, 'x');
  std::string content =
      "# comment\n"
      "\n"
      "   \t\n"
      "0xC1030311\tThe value is not acceptable.\r\n"  // 4: CR of a CR/LF file dropped
      "139\t%s Switching port from %s to %s\n"        // 5: decimal, inserts kept
      "0x41040000   Information: %1\n"                // 6: blanks as separator
      "  # indented comment\n"
      "0xC1030312\n"                               // 8: no text
      "0xC103031G\tbad hex\n"                      // 9
      "4294967296\ttoo large\n"                    // 10
      "0x123456789\ttoo many digits\n"             // 11
      "-5\tnegative\n"                             // 12
      "0xC1030311\tsecond text for the same id\n"  // 13
      "7\tcontrol \x01 character\n"                // 14
      "8\tbad \xC3\x28 utf-8\n"                    // 15
      "9\t" +
      long_text +
      "\n"  // 16
      "10\tlast line without line feed";
  std::vector<std::string> problems;
  MessageCatalogue catalogue = MessageCatalogue::parse(content, &problems);
  EXPECT_EQ(catalogue.size(), 4u);
  EXPECT_EQ(catalogue.text(0xC1030311), "The value is not acceptable.");
  EXPECT_EQ(catalogue.text(139), "%s Switching port from %s to %s");
  EXPECT_EQ(catalogue.text(0x41040000), "Information: %1");
  EXPECT_EQ(catalogue.text(10), "last line without line feed");
  EXPECT_EQ(catalogue.text(0xC1030312), std::nullopt);
  EXPECT_EQ(catalogue.text(7), std::nullopt);
  ASSERT_EQ(problems.size(), 9u);
  EXPECT_EQ(problems.front().rfind("line 8:", 0), 0u) << problems.front();
  EXPECT_EQ(problems.back().rfind("line 16:", 0), 0u) << problems.back();
}

// The limit is inclusive: a text of exactly kMaxMessageText characters is kept whole, and valid
// sequences of two and three bytes pass the UTF-8 check unchanged.
TEST(MessageCatalogue, AcceptsTheLongestTextAndUtf8) {
  std::string longest(qlx::os::kMaxMessageText, 'y');
  MessageCatalogue catalogue =
      MessageCatalogue::parse("1\t" + longest + "\n2\tTemp\xC3\xA9rature \xE2\x82\xAC\n");
  EXPECT_EQ(catalogue.text(1), longest);
  EXPECT_EQ(catalogue.text(2), "Temp\xC3\xA9rature \xE2\x82\xAC");
}

// A .dll ending is replaced whatever its letter case, a .cat ending is kept, and a name without an
// ending gets .cat added.
TEST(MessageCatalogue, FileNameOfASetting) {
  EXPECT_EQ(qlx::os::catalogue_file_name("VevErr.dll"), "VevErr.cat");
  EXPECT_EQ(qlx::os::catalogue_file_name("VevErr.DLL"), "VevErr.cat");
  EXPECT_EQ(qlx::os::catalogue_file_name("Texts.cat"), "Texts.cat");
  EXPECT_EQ(qlx::os::catalogue_file_name("Texts"), "Texts.cat");
}

// Gives just the name of the setting, so the product's VevErr.cat must lie where open() looks for
// catalogues.
TEST(MessageCatalogue, OpensTheProductCatalogue) {
  std::string error;
  auto catalogue = MessageCatalogue::open("VevErr.dll", &error);
  ASSERT_NE(catalogue, nullptr) << error;
  EXPECT_TRUE(catalogue->text(0xC1030311).has_value());
}

TEST(MessageCatalogue, MissingOrRefusedFileOpensNothing) {
  std::string error;
  EXPECT_EQ(MessageCatalogue::open("NoSuchCatalogue.dll", &error), nullptr);
  EXPECT_NE(error.find("NoSuchCatalogue.cat"), std::string::npos) << error;
  // A name that climbs out of its folder gives no catalogue.
  EXPECT_EQ(MessageCatalogue::open("../lib/VevErr.dll", &error), nullptr);
  EXPECT_EQ(MessageCatalogue::open_file("/nonexistent/VevErr.cat", &error), nullptr);
}

TEST(MessageCatalogue, OpensATrustedAbsolutePath) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs a file owned by root";
  }
  qlx::os::testing::TempFolder folder;
  std::string path = folder.file("Texts.cat");
  std::ofstream(path) << "0x10\tten\n";
  // The mode is set explicitly because the one the stream creates the file with depends on the
  // umask.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  // An absolute path goes through the same change of ending, so Texts.dll finds Texts.cat beside
  // it. The id is written as 0x10 and looked up as 16.
  auto catalogue = MessageCatalogue::open(folder.file("Texts.dll"));
  ASSERT_NE(catalogue, nullptr);
  EXPECT_EQ(catalogue->text(16), "ten");
  // Mode 0664 differs from 0644 just in the group's write bit, which is enough to have the same
  // file refused.
  ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
  EXPECT_EQ(MessageCatalogue::open(path), nullptr);
}

TEST(SystemMessageText, KnowsWin32NumbersAndComResults) {
  EXPECT_TRUE(qlx::os::system_message_text(ERROR_MR_MID_NOT_FOUND).has_value());
  EXPECT_TRUE(qlx::os::system_message_text(ERROR_SUCCESS).has_value());
  // E_INVALIDARG is ERROR_INVALID_PARAMETER as an HRESULT.
  EXPECT_EQ(qlx::os::system_message_text(0x80070057),
            qlx::os::system_message_text(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(qlx::os::system_message_text(0x80004005).has_value());  // E_FAIL
  EXPECT_TRUE(qlx::os::system_message_text(0x80040200).has_value());  // CONNECT_E_NOCONNECTION
  // A Win32 HRESULT with code 0 has no text, although ERROR_SUCCESS itself has one.
  EXPECT_EQ(qlx::os::system_message_text(0x80070000), std::nullopt);
  EXPECT_EQ(qlx::os::system_message_text(0xC1030311), std::nullopt);
  EXPECT_EQ(qlx::os::system_message_text(0xDEADBEEF), std::nullopt);
}

// The text is scanned once from left to right. An insert without a matching string stays as
// written, %% becomes a single percent sign, and %10 is not taken as %1 followed by a zero.
TEST(ExpandInserts, FillsNumberedInsertsOnly) {
  std::vector<std::string> strings = {"one", "%2", "three"};
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"Error: %1", "Error: one"},
      {"%3 %1", "three one"},
      {"%2", "%2"},  // the string "%2" is not scanned again
      {"%4 stays", "%4 stays"},
      {"%s and %d stay", "%s and %d stay"},
      {"100%% done", "100% done"},
      {"ends with %", "ends with %"},
      {"%10", "%10"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qlx::os::expand_inserts(c.text, strings), c.expected) << c.text;
  }
}

}  // namespace
