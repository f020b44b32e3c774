// Several threads enumerating at once share one cursor: each GetNextSigCond call moves it in one
// indivisible step, so every entry after the first goes to exactly one caller, every answer is a
// whole entry (name and description of the same index) or "no such entry", and the cursor never
// moves past the end.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "sigcond/sig_cond.h"

namespace {

using qlx::sigcond::kSigCondCount;
using qlx::sigcond::kSigCondOk;

constexpr int kThreads = 8;
constexpr int kRounds = 200;

struct Answer {
  std::string name;
  std::string desc;
};

// The entry that DisplaySigCond gives for `type`.
Answer display(uint32_t type) {
  char name[32];
  char desc[256];
  uint32_t name_len = sizeof(name);
  uint32_t desc_len = sizeof(desc);
  EXPECT_EQ(DisplaySigCond(type, name, &name_len, desc, &desc_len), kSigCondOk);
  return {name, desc};
}

// Calls GetNextSigCond until it answers something other than success.
std::vector<Answer> enumerate_rest() {
  std::vector<Answer> answers;
  for (;;) {
    char name[32];
    char desc[256];
    uint32_t name_len = sizeof(name);
    uint32_t desc_len = sizeof(desc);
    if (GetNextSigCond(name, &name_len, desc, &desc_len) != kSigCondOk) break;
    answers.push_back({name, desc});
  }
  return answers;
}

TEST(SigCondEnumeration, ConcurrentCallersShareOneSequence) {
  std::array<Answer, kSigCondCount> table;
  for (uint32_t type = 0; type < kSigCondCount; ++type) table[type] = display(type);

  for (int round = 0; round < kRounds; ++round) {
    char name[32];
    char desc[256];
    uint32_t name_len = sizeof(name);
    uint32_t desc_len = sizeof(desc);
    ASSERT_EQ(GetFirstSigCond(name, &name_len, desc, &desc_len), kSigCondOk);

    std::latch start(kThreads);
    std::vector<std::vector<Answer>> answers(kThreads);
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        answers[t] = enumerate_rest();
      });
    }
    for (std::thread& thread : threads) thread.join();

    std::array<int, kSigCondCount> seen{};
    for (const auto& list : answers) {
      for (const Answer& answer : list) {
        bool whole_entry = false;
        for (uint32_t type = 1; type < kSigCondCount; ++type) {
          if (answer.name == table[type].name) {
            whole_entry = answer.desc == table[type].desc;
            ++seen[type];
          }
        }
        ASSERT_TRUE(whole_entry) << answer.name << " / " << answer.desc;
      }
    }
    for (uint32_t type = 1; type < kSigCondCount; ++type) {
      ASSERT_EQ(seen[type], 1) << "round " << round << ", entry " << type;
    }
  }
}

// Restarts racing with advances never leave the cursor outside the table: afterwards a fresh
// enumeration still runs through every entry exactly once.
TEST(SigCondEnumeration, RestartsRacingWithAdvancesKeepTheCursorSound) {
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int call = 0; call < 2000; ++call) {
        char name[32];
        char desc[256];
        uint32_t name_len = sizeof(name);
        uint32_t desc_len = sizeof(desc);
        if (t == 0 && call % 7 == 0) {
          GetFirstSigCond(name, &name_len, desc, &desc_len);
        } else {
          GetNextSigCond(name, &name_len, desc, &desc_len);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  char name[32];
  char desc[256];
  uint32_t name_len = sizeof(name);
  uint32_t desc_len = sizeof(desc);
  ASSERT_EQ(GetFirstSigCond(name, &name_len, desc, &desc_len), kSigCondOk);
  const std::vector<Answer> rest = enumerate_rest();
  ASSERT_EQ(rest.size(), kSigCondCount - 1);
  for (uint32_t type = 1; type < kSigCondCount; ++type) {
    EXPECT_EQ(rest[type - 1].name, display(type).name);
  }
}

}  // namespace
