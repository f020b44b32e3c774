/*
 * Checks how Windows-style process classes and thread priorities become Linux nice values, first
 * as a pure mapping and then on live threads. The live tests change a worker thread and read its
 * nice value from inside it, because the value belongs to the thread and is gone after the join.
 */
#include "platform/os/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace qlx::os;

// A refused pair leaves 99, which is outside the nice range and so matches no table entry.
int32_t nice_of(ProcessClass process_class, int32_t priority) {
  int32_t nice = 99;
  EXPECT_TRUE(nice_value_for(process_class, priority, &nice));
  return nice;
}

// Linux keeps a nice value per thread, and PRIO_PROCESS with a thread id reads just that one.
int current_thread_nice() {
  return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
}

TEST(ThreadPriority, MapsClassAndPriorityOntoNiceValues) {
  const int32_t priorities[] = {THREAD_PRIORITY_IDLE,         THREAD_PRIORITY_LOWEST,
                                THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_NORMAL,
                                THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST,
                                THREAD_PRIORITY_TIME_CRITICAL};
  // The class sets the middle value and each priority step moves it by 2, so NORMAL with LOWEST
  // gives 0 + 2 * 2 = 4. The two end columns are 19 and -20 whatever the class.
  const struct {
    ProcessClass process_class;
    int32_t nice[7];
  } table[] = {
      {ProcessClass::IDLE, {19, 14, 12, 10, 8, 6, -20}},
      {ProcessClass::NORMAL, {19, 4, 2, 0, -2, -4, -20}},
      {ProcessClass::HIGH, {19, -6, -8, -10, -12, -14, -20}},
  };
  for (const auto& row : table) {
    for (int i = 0; i < 7; ++i) {
      EXPECT_EQ(nice_of(row.process_class, priorities[i]), row.nice[i]) << i;
    }
  }
}

TEST(ThreadPriority, RefusesValuesThatAreNotPriorities) {
  int32_t nice = 99;
  // These lie just outside the accepted values: -15, -2 to 2, and 15.
  for (const int32_t bad : {-16, -3, 3, 14, 16}) {
    EXPECT_FALSE(nice_value_for(ProcessClass::NORMAL, bad, &nice)) << bad;
    EXPECT_FALSE(system_priority_setter().set_thread_priority(bad)) << bad;
  }
  EXPECT_EQ(nice, 99);
}

TEST(ThreadPriority, LowersOnlyTheCallingThread) {
  const int main_nice = current_thread_nice();
  int worker_nice = 99;
  bool lowered = false;
  bool raised = false;
  std::thread worker([&] {
    lowered = system_priority_setter().set_thread_priority(THREAD_PRIORITY_LOWEST);
    worker_nice = current_thread_nice();
    // Raising back needs privilege; without it the call still succeeds.
    raised = system_priority_setter().set_thread_priority(THREAD_PRIORITY_HIGHEST);
  });
  worker.join();
  EXPECT_TRUE(lowered);
  EXPECT_TRUE(raised);
  // A thread already nicer than 4 would need privilege to come down to 4, so the exact value is
  // checked only from 4 or below.
  if (main_nice <= 4) {
    EXPECT_EQ(worker_nice, 4);
  }
  EXPECT_EQ(current_thread_nice(), main_nice);
}

TEST(ThreadPriority, ProcessClassAppliesToTheCallingThreadAtOnce) {
  int worker_nice = 99;
  std::thread worker([&] {
    EXPECT_TRUE(system_priority_setter().set_process_class(ProcessClass::IDLE));
    worker_nice = current_thread_nice();
    EXPECT_TRUE(system_priority_setter().set_process_class(ProcessClass::NORMAL));
  });
  worker.join();
  // The same limit applies here, with 10 as the middle value of the IDLE class.
  if (current_thread_nice() <= 10) {
    EXPECT_EQ(worker_nice, 10);
  }
}

}  // namespace
