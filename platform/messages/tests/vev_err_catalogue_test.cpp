// The shipped catalogue parses without a bad line and holds a text for every identifier the
// programs report or look up.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/library.h"
#include "platform/os/message_catalogue.h"

namespace {

using qlx::os::MessageCatalogue;

std::string catalogue_path() {
  return qlx::os::product_library_dir() + "/VevErr.cat";
}

std::string catalogue_content() {
  std::ifstream in(catalogue_path(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(VevErrCatalogue, ParsesWithoutBadLines) {
  std::string error;
  auto file = MessageCatalogue::open_file(catalogue_path(), &error);
  ASSERT_NE(file, nullptr) << error;
  // Parse again to see the problems.
  std::vector<std::string> problems;
  MessageCatalogue::parse(catalogue_content(), &problems);
  EXPECT_TRUE(problems.empty()) << problems.front();
}

// Inserts are numbered (%1 .. %99), as the event writer fills them; a printf-style insert such
// as "%s" would be shown literally.
TEST(VevErrCatalogue, InsertsAreNumbered) {
  const std::string content = catalogue_content();
  ASSERT_FALSE(content.empty());
  std::istringstream lines(content);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    for (size_t i = line.find('%'); i != std::string::npos; i = line.find('%', i + 2)) {
      const char next = i + 1 < line.size() ? line[i + 1] : ' ';
      EXPECT_FALSE(std::isalpha(static_cast<unsigned char>(next))) << line;
    }
  }
}

TEST(VevErrCatalogue, HoldsEveryReportedIdentifier) {
  auto catalogue = MessageCatalogue::open("VevErr.dll");
  ASSERT_NE(catalogue, nullptr);
  const uint32_t ids[] = {
      // Event identifiers of the message levels and of a block the store refuses.
      0x41040000, 0x81040001, 0xC1040002, 0xC1040003, 0x41040004, 0x41040005, 0x41040006,
      0xC1060501,
      // Server result codes and item codes.
      0xC1030301, 0xC1030302, 0xC1030305, 0xC1030306, 0xC1030308, 0xC1030309, 0xC103030A,
      0xC103030D, 0xC103030E, 0xC103030F, 0xC1030310, 0xC1030311, 0xC1030312, 0xC1040007,
      0xC1040008, 0xC1040009, 0xC104000A, 0xC104000B, 0xC104000C, 0xC1050400, 0xC1050401,
      0xC1050402, 0xC1050403, 0xC1050404, 0xC1050405,
      // OPC results the OPC server answers.
      0xC0040001, 0xC0040004, 0xC0040007, 0xC0040008, 0xC004000C, 0xC0040010, 0x0004000D,
      0x0004000F,
      // Log messages and alarm texts of the server.
      137, 138, 139, 141, 142, 40002, 40003, 40004, 40005, 40019, 40023, 40026, 40205};
  for (uint32_t id : ids) {
    EXPECT_TRUE(catalogue->text(id).has_value()) << std::hex << id;
  }
}

TEST(VevErrCatalogue, KeepsTheServersTextsAndInserts) {
  auto catalogue = MessageCatalogue::open("VevErr.dll");
  ASSERT_NE(catalogue, nullptr);
  EXPECT_EQ(catalogue->text(139), "%1 Switching port from %2 to %3");
  EXPECT_EQ(catalogue->text(137), "Write Queue 75% Full");
  EXPECT_EQ(catalogue->text(40002), "Error reading system registry:  %1");
  EXPECT_EQ(catalogue->text(0xC1040002), "Error: %1");
}

}  // namespace
