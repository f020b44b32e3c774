// The shipped catalogue parses without a bad line and holds a text for every identifier the
// programs report or look up.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/os/library.h"
#include "platform/os/message_catalogue.h"

namespace {

using qlx::os::MessageCatalogue;

TEST(VevErrCatalogue, ParsesWithoutBadLines) {
  std::string path = qlx::os::product_library_dir() + "/VevErr.cat";
  std::string error;
  auto file = MessageCatalogue::open_file(path, &error);
  ASSERT_NE(file, nullptr) << error;
  // Parse again to see the problems.
  std::vector<std::string> problems;
  std::string content;
  {
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
      content.append(chunk, got);
    }
    std::fclose(f);
  }
  MessageCatalogue::parse(content, &problems);
  EXPECT_TRUE(problems.empty()) << problems.front();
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
  EXPECT_EQ(catalogue->text(139), "%s Switching port from %s to %s");
  EXPECT_EQ(catalogue->text(137), "Write Queue 75% Full");
  EXPECT_EQ(catalogue->text(40002), "Error reading system registry:  %s");
  EXPECT_EQ(catalogue->text(0xC1040002), "Error: %1");
}

}  // namespace
