#pragma once
// A library folder of the test's own with links to the SCADA host stand-ins, and the file in
// which they record their calls.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/os/library.h"

namespace qlx::server::testing {

namespace fs = std::filesystem;

inline std::vector<std::string> split(const std::string& line, char separator) {
  // Starting with one empty field keeps empty values in place: "a", two tabs and "b" give three
  // fields, and an empty line gives one.
  std::vector<std::string> fields(1);
  for (char c : line) {
    if (c == separator) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

class AlarmTextFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before QLX_LIB_DIR names the test's own folder, because provide needs this one as the
    // target of its links.
    stand_ins_ = qlx::os::product_library_dir();
    ASSERT_TRUE(fs::exists(fs::path(stand_ins_) / "libhmxalm.so")) << stand_ins_;
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array.
    char pattern[] = "/tmp/qlx-alarm-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_EQ(setenv("QLX_LIB_DIR", dir_.c_str(), 1), 0);
    ASSERT_EQ(setenv("QLX_HMX_ALARM_LOG", (dir_ / "calls.log").c_str(), 1), 0);
    ASSERT_EQ(setenv("QLX_HMX_NODE_NAME", "NODE7", 1), 0);
    unsetenv("QLX_HMX_NODE_STATUS");
  }

  void TearDown() override {
    unsetenv("QLX_LIB_DIR");
    unsetenv("QLX_HMX_ALARM_LOG");
    unsetenv("QLX_HMX_NODE_NAME");
    unsetenv("QLX_HMX_NODE_STATUS");
    fs::remove_all(dir_);
  }

  // Makes `name` in the test's library folder stand for the stand-in `target`.
  void provide(const char* name, const char* target) {
    fs::create_symlink(fs::path(stand_ins_) / target, dir_ / name);
  }
  void provide_both() {
    provide("libhmxalm.so", "libhmxalm.so");
    provide("libhmxnode.so", "libhmxnode.so");
  }

  // Without a log file the stream fails at once and the list is empty, which tests read as no call
  // made.
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> result;
    std::ifstream in(dir_ / "calls.log");
    std::string line;
    while (std::getline(in, line)) result.push_back(split(line, '\t'));
    return result;
  }
  std::vector<std::vector<std::string>> sends() const {
    std::vector<std::vector<std::string>> result;
    for (auto& call : calls()) {
      if (call.at(0) == "alm_send_text") result.push_back(call);
    }
    return result;
  }

  // A library that is still loaded appears by its path in the process's memory map.
  static bool node_library_mapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
      if (line.find("libhmxnode.so") != std::string::npos) return true;
    }
    return false;
  }

  std::string stand_ins_;
  fs::path dir_;
};

}  // namespace qlx::server::testing
