/*
 * Checks how SetPriorityLevel turns a level into a process class and a thread priority and applies
 * both through a PrioritySetter. The setter used here only writes down each call and answers what
 * the test chose, so the tests can compare the calls and their order and can let either one fail.
 * A parameterized table covers levels 1 to 15; separate tests cover levels outside it and the two
 * failures.
 */
#include "server/engine/priority_level.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qlx::os::ProcessClass;

class RecordingSetter : public qlx::os::PrioritySetter {
 public:
  // The call is recorded before the result is returned, so a call that is made to fail still shows
  // up in the list.
  bool set_process_class(ProcessClass process_class) override {
    calls.push_back("class " + std::to_string(static_cast<int>(process_class)));
    return class_result;
  }
  bool set_thread_priority(int32_t priority) override {
    calls.push_back("thread " + std::to_string(priority));
    return thread_result;
  }

  std::vector<std::string> calls;
  bool class_result = true;
  bool thread_result = true;
};

std::string class_call(ProcessClass c) {
  return "class " + std::to_string(static_cast<int>(c));
}

struct LevelCase {
  int level;
  ProcessClass process_class;
  int32_t thread_priority;
};

class PriorityLevelTable : public ::testing::TestWithParam<LevelCase> {};

TEST_P(PriorityLevelTable, SetsClassThenThreadPriority) {
  const LevelCase& c = GetParam();
  RecordingSetter setter;
  EXPECT_NE(SetPriorityLevel(c.level, setter), 0);
  EXPECT_EQ(setter.calls,
            (std::vector<std::string>{class_call(c.process_class),
                                      "thread " + std::to_string(c.thread_priority)}));
}

// The class changes after levels 4 and 10, and the thread priority then starts again at -2. Levels
// 9 and 10 expect the same pair, NORMAL with 2.
INSTANTIATE_TEST_SUITE_P(
    Levels, PriorityLevelTable,
    ::testing::Values(LevelCase{1, ProcessClass::IDLE, -15}, LevelCase{2, ProcessClass::IDLE, -2},
                      LevelCase{3, ProcessClass::IDLE, -1}, LevelCase{4, ProcessClass::IDLE, 0},
                      LevelCase{5, ProcessClass::NORMAL, -2},
                      LevelCase{6, ProcessClass::NORMAL, -1}, LevelCase{7, ProcessClass::NORMAL, 0},
                      LevelCase{8, ProcessClass::NORMAL, 1}, LevelCase{9, ProcessClass::NORMAL, 2},
                      LevelCase{10, ProcessClass::NORMAL, 2}, LevelCase{11, ProcessClass::HIGH, -2},
                      LevelCase{12, ProcessClass::HIGH, -1}, LevelCase{13, ProcessClass::HIGH, 0},
                      LevelCase{14, ProcessClass::HIGH, 1}, LevelCase{15, ProcessClass::HIGH, 2}));

TEST(SetPriorityLevel, LevelOutsideTheTableChangesNothing) {
  for (int level : {0, 16, -1, 1000}) {
    RecordingSetter setter;
    EXPECT_EQ(SetPriorityLevel(level, setter), 0) << level;
    EXPECT_TRUE(setter.calls.empty()) << level;
  }
}

TEST(SetPriorityLevel, ClassFailureAnswersZeroAndLeavesTheThread) {
  RecordingSetter setter;
  setter.class_result = false;
  EXPECT_EQ(SetPriorityLevel(8, setter), 0);
  // A list with the class call alone shows that the thread priority is not touched once the class
  // call has failed.
  EXPECT_EQ(setter.calls, std::vector<std::string>{class_call(ProcessClass::NORMAL)});
}

TEST(SetPriorityLevel, AnswersTheThreadCallsResult) {
  RecordingSetter setter;
  setter.thread_result = false;
  EXPECT_EQ(SetPriorityLevel(15, setter), 0);
  // Both calls were made, so the 0 comes from the thread call, and no third call puts the class
  // back.
  EXPECT_EQ(setter.calls.size(), 2u);
}

}  // namespace
