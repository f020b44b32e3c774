// Several processes and threads writing the same registry database at once lose nothing.
#include "platform/os/registry_store.h"

#include "platform/os/registry_handle.h"

#include "platform/os/tests/child_process.h"
#include "platform/os/tests/temp_registry.h"
#include "platform/os/win_error.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace qlx::os {
namespace {

// Shared by the writers and the final check, which must agree on what was written.
constexpr int kWritesPerWriter = 200;

// The writer's number is part of the name, so writers share keys but never a value: writer 1 at
// step 7 sets w1_7.
std::string value_name(int writer, int n) {
  return "w" + std::to_string(writer) + "_" + std::to_string(n);
}

// One writer's work: for each n, a key created with its parents (shared with the other writers)
// and a value set; each step is its own transaction. Answers the first failure.
uint32_t write_values(RegistryStore& store, int writer) {
  for (int n = 0; n < kWritesPerWriter; ++n) {
    // Ten keys serve all writers, so they race to create the same key and its parents. Creating a
    // key that exists already must count as success.
    const std::string key = "Software\\Shared\\Group" + std::to_string(n % 10);
    if (const uint32_t rc = store.create_key(Hive::LocalMachine, key)) return rc;
    // The number differs for each writer and step, so a value stored under the wrong name would
    // show. Writer 1 at step 5 gives 100005, or 0x186A5, stored low byte first as A5 86 01 00.
    const auto number = static_cast<uint32_t>(writer * 100000 + n);
    const uint8_t data[4] = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
                             static_cast<uint8_t>(number >> 16),
                             static_cast<uint8_t>(number >> 24)};
    if (const uint32_t rc =
            store.set_value(Hive::LocalMachine, key, value_name(writer, n), REG_DWORD, data)) {
      return rc;
    }
  }
  return ERROR_SUCCESS;
}

// Rebuilds each name and number as write_values made them. A failed ASSERT leaves just this
// function, at the first value that is missing.
void expect_every_value(RegistryStore& store, int writers) {
  for (int writer = 0; writer < writers; ++writer) {
    for (int n = 0; n < kWritesPerWriter; ++n) {
      const std::string key = "Software\\Shared\\Group" + std::to_string(n % 10);
      RegistryValue value;
      ASSERT_EQ(store.query_value(Hive::LocalMachine, key, value_name(writer, n), &value),
                ERROR_SUCCESS)
          << value_name(writer, n);
      const auto number = static_cast<uint32_t>(writer * 100000 + n);
      EXPECT_EQ(value.type, REG_DWORD);
      EXPECT_EQ(value.data,
                (std::vector<uint8_t>{
                    static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
                    static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)}));
    }
  }
  // Counts by asking for index 0, 1, 2 and so on until the listing ends. Exactly ten groups means
  // that racing creations of one key left no duplicates.
  std::string name;
  uint32_t groups = 0;
  while (store.enum_subkey(Hive::LocalMachine, "Software\\Shared", groups, &name) ==
         ERROR_SUCCESS) {
    ++groups;
  }
  EXPECT_EQ(groups, 10u);
}

TEST(RegistryConcurrency, TwoProcessesWritingWhileAThirdReadsLoseNothing) {
  testing::TempRegistry temp;
  // The parent's store is in use before the fork, so a child using it needs a connection of its
  // own.
  auto reader = temp.open();
  // Makes the database and puts the connection to use. The children create the rest of the path
  // themselves.
  ASSERT_EQ(reader->create_key(Hive::LocalMachine, "Software"), ERROR_SUCCESS);

  std::vector<pid_t> children;
  for (int writer = 0; writer < 2; ++writer) {
    const pid_t pid = testing::fork_child([&, writer] {
      // One child goes on with the store it inherited, the other opens its own.
      auto own = writer == 0 ? nullptr : temp.open();
      RegistryStore& store = own ? *own : *reader;
      return write_values(store, writer) == ERROR_SUCCESS ? 0 : 1;
    });
    ASSERT_GE(pid, 0);
    children.push_back(pid);
  }

  // Read while the children write: every read succeeds or finds a value not yet written.
  std::vector<int> statuses(children.size(), -1);
  size_t running = children.size();
  while (running > 0) {
    RegistryValue value;
    // Asks for the first value of writer 0. ERROR_FILE_NOT_FOUND covers both a key and a value
    // that are not there yet, while a busy or locked database must not show as an error.
    const uint32_t rc = reader->query_value(Hive::LocalMachine, "Software\\Shared\\Group0",
                                            value_name(0, 0), &value);
    EXPECT_TRUE(rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) << rc;
    for (size_t i = 0; i < children.size(); ++i) {
      int status = 0;
      // WNOHANG returns at once while the child still runs, which keeps the reads going alongside
      // the writes.
      if (statuses[i] == -1 && waitpid(children[i], &status, WNOHANG) == children[i]) {
        statuses[i] = status;
        --running;
      }
    }
  }
  for (const int status : statuses) {
    // A child killed by a signal fails the first half, one whose write failed returns 1 and fails
    // the second.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  // Uses the connection that was open all along, so it must also see what the other processes
  // committed.
  expect_every_value(*reader, 2);
}

TEST(RegistryConcurrency, ThreadsSharingOneStoreAndThreadsWithTheirOwnLoseNothing) {
  testing::TempRegistry temp;
  auto shared = temp.open();
  std::vector<std::thread> threads;
  threads.reserve(4);
  // Sized before the threads start. Each thread writes just its own element, so the vector needs
  // no lock.
  std::vector<uint32_t> results(4, ERROR_SUCCESS);
  for (int writer = 0; writer < 4; ++writer) {
    threads.emplace_back([&, writer] {
      // Writers 0 and 2 share one store and so test its use from several threads, while 1 and 3
      // compete with it through connections of their own.
      if (writer % 2 == 0) {
        results[static_cast<size_t>(writer)] = write_values(*shared, writer);
      } else {
        auto own = temp.open();
        results[static_cast<size_t>(writer)] = write_values(*own, writer);
      }
    });
  }
  // The results may be read only after the joins, which also make the threads' writes visible
  // here.
  for (auto& thread : threads) thread.join();
  for (const uint32_t rc : results) EXPECT_EQ(rc, ERROR_SUCCESS);
  expect_every_value(*shared, 4);
}

// The threads work on separate keys but draw their handles from the same process-wide registry
// functions, so a mix-up of handles would show as another thread's data.
TEST(RegistryConcurrency, KeyHandlesOpenedOnManyThreadsStayApart) {
  testing::TempLocalRegistry registry;
  std::vector<std::thread> threads;
  threads.reserve(4);
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const std::string key = "Software\\Thread" + std::to_string(t);
      for (uint32_t n = 0; n < 100; ++n) {
        HKEY opened = nullptr;
        RegistryValue value;
        // The thread and the round are both in the data, so a value from another thread or an
        // earlier round does not pass.
        const uint8_t data[4] = {static_cast<uint8_t>(t), static_cast<uint8_t>(n), 0, 0};
        // The order matters: the key is opened, written, read back and closed, and then the closed
        // handle must be refused. That last step also needs a closed handle not to be given
        // straight to another thread, whose open key would answer instead.
        const bool ok =
            reg_create_key(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS, &opened) == ERROR_SUCCESS &&
            reg_set_value(opened, "n", REG_DWORD, data) == ERROR_SUCCESS &&
            reg_query_value(opened, "n", &value) == ERROR_SUCCESS &&
            value.data == std::vector<uint8_t>(data, data + 4) &&
            reg_close_key(opened) == ERROR_SUCCESS &&
            reg_query_value(opened, "n", &value) == ERROR_INVALID_HANDLE;
        if (!ok) ++failures[static_cast<size_t>(t)];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace qlx::os
