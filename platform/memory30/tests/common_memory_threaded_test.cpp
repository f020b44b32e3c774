#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "platform/memory30/common_memory.h"
#include "platform/memory30/tests/store_test_environment.h"
#include "platform/os/win_error.h"

namespace {

using qlx::memory30::testing::fork_child;
using qlx::memory30::testing::kAcronym;
using qlx::memory30::testing::wait_child;

constexpr uint32_t kRecordsPerProducer = 20000;  // several times the output queue's capacity
constexpr auto kLimit = std::chrono::seconds(120);

// Producer p sends records numbered 0..kRecordsPerProducer-1: outputs carry p as owner and the
// number as data, exceptions p as tag byte and the number as tag word. A full queue is retried.
bool produce(CCommonMemory& memory, uint8_t producer) {
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  for (uint32_t n = 0; n < kRecordsPerProducer; ++n) {
    const OutputRecord output =
        OutputRecord::Analog32(PackedAddress::Make(4, 1, 0), producer, n, ValueCode::I4);
    const ExceptionRecord exception{0, producer, 0, static_cast<uint16_t>(n)};
    bool output_queued = false;
    bool exception_queued = false;
    while (!output_queued || !exception_queued) {
      if (!output_queued) {
        const uint32_t rc = memory.AddOutput(&output);
        if (rc != ERROR_SUCCESS && rc != ERROR_OUTOFMEMORY) return false;
        output_queued = rc == ERROR_SUCCESS;
      }
      if (!exception_queued) {
        const uint32_t rc = memory.AddException(&exception);
        if (rc != ERROR_SUCCESS && rc != ERROR_OUTOFMEMORY) return false;
        exception_queued = rc == ERROR_SUCCESS;
      }
      if (!output_queued || !exception_queued) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        sched_yield();  // a full queue: let the consumer drain it
      }
    }
  }
  return true;
}

// Every producer's records arrive complete and in order.
struct Tally {
  explicit Tally(size_t producers) : next(producers + 1, 0) {}
  bool accept(uint32_t producer, uint32_t number) {
    if (producer == 0 || producer >= next.size() || next[producer] != number) return false;
    ++next[producer];
    ++total;
    return true;
  }
  std::vector<uint32_t> next;
  uint32_t total = 0;
};

TEST(CommonMemoryConcurrency, ProducerProcessesAndThreadsLoseNothing) {
  qlx::memory30::testing::StoreTestEnvironment environment;
  CCommonMemory server(15, kAcronym);
  ASSERT_EQ(server.CreateStore(), ERROR_SUCCESS);

  // Two producer processes (forked before any thread starts) and two producer threads.
  std::vector<pid_t> children;
  for (uint8_t producer : {1, 2}) {
    children.push_back(fork_child([producer] {
      CCommonMemory client(15, kAcronym);
      return produce(client, producer) ? 0 : 1;
    }));
    ASSERT_GT(children.back(), 0);
  }
  CCommonMemory client(15, kAcronym);
  std::vector<std::thread> producers;
  bool thread_ok[2] = {false, false};
  producers.emplace_back([&] { thread_ok[0] = produce(server, 3); });
  producers.emplace_back([&] { thread_ok[1] = produce(client, 4); });

  constexpr uint32_t kExpected = 4 * kRecordsPerProducer;
  Tally outputs(4);
  Tally exceptions(4);
  bool in_order = true;
  std::thread exception_consumer([&] {
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    ExceptionRecord record{};
    while (exceptions.total < kExpected && in_order &&
           std::chrono::steady_clock::now() < deadline) {
      const uint32_t rc = client.GetExceptionHead(&record);
      if (rc == ERROR_NO_MORE_ITEMS) {
        sched_yield();
      } else if (rc != ERROR_SUCCESS || !exceptions.accept(record.tagByte, record.tagWord)) {
        in_order = false;
      }
    }
  });

  // The output thread's way: wait for the event, then take what is queued.
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  OutputRecord record{};
  bool outputs_in_order = true;
  while (outputs.total < kExpected && outputs_in_order &&
         std::chrono::steady_clock::now() < deadline) {
    const uint32_t rc = server.GetOutputHead(&record);
    if (rc == ERROR_NO_MORE_ITEMS) {
      server.WaitOutputEvent(100);
    } else if (rc != ERROR_SUCCESS || !outputs.accept(record.owner, record.Raw32())) {
      outputs_in_order = false;
    }
  }

  for (std::thread& t : producers) t.join();
  exception_consumer.join();
  for (pid_t child : children) EXPECT_EQ(wait_child(child), 0);
  EXPECT_TRUE(thread_ok[0]);
  EXPECT_TRUE(thread_ok[1]);
  EXPECT_TRUE(outputs_in_order);
  EXPECT_TRUE(in_order);
  EXPECT_EQ(outputs.total, kExpected);
  EXPECT_EQ(exceptions.total, kExpected);
  uint32_t count = 1;
  EXPECT_EQ(server.GetOutputCount(&count), ERROR_SUCCESS);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(server.GetExceptionCount(&count), ERROR_SUCCESS);
  EXPECT_EQ(count, 0u);
}

TEST(CommonMemoryConcurrency, BlockWritesAndReadsFromManyThreadsStayWhole) {
  qlx::memory30::testing::StoreTestEnvironment environment;
  CCommonMemory server(15, kAcronym);
  ASSERT_EQ(server.CreateStore(), ERROR_SUCCESS);
  uint16_t block = 0;
  ASSERT_EQ(server.CreateDataBlock(&block, 260, 9), ERROR_SUCCESS);
  ASSERT_EQ(server.SetBytesInUse(block, 128), ERROR_SUCCESS);
  CCommonMemory client(15, kAcronym);

  // Writers fill the whole image with one byte value; a reader never sees two values mixed,
  // neither a checked copy under the lock nor a look taken without it.
  constexpr int kRounds = 5000;
  bool torn = false;
  bool torn_look = false;
  std::vector<std::thread> threads;
  for (uint8_t value : {0x11, 0x22}) {
    threads.emplace_back([&server, block, value] {
      uint8_t image[128];
      std::fill(std::begin(image), std::end(image), value);
      for (int i = 0; i < kRounds; ++i) server.SetDataBlock(block, sizeof image, image, 0);
    });
  }
  threads.emplace_back([&] {
    uint8_t image[128];
    for (int i = 0; i < kRounds && !torn; ++i) {
      if (client.GetDataBlock(block, sizeof image, image, 0, 0) != ERROR_SUCCESS) torn = true;
      for (uint8_t byte : image) torn = torn || byte != image[0];
    }
  });
  threads.emplace_back([&] {
    uint8_t image[128];
    for (int i = 0; i < kRounds && !torn_look; ++i) {
      const uint32_t rc = client.ReadBlock(block, 0, [&](const CCommonMemory::BlockLook& look) {
        std::memcpy(image, look.data, sizeof image);
      });
      if (rc != ERROR_SUCCESS) torn_look = true;
      for (uint8_t byte : image) torn_look = torn_look || byte != image[0];
    }
  });
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(torn);
  EXPECT_FALSE(torn_look);
}

// A server with its store and one data block of `owner`; null when either cannot be made.
std::unique_ptr<CCommonMemory> ServerWithBlock(uint32_t owner, uint16_t* block) {
  auto server = std::make_unique<CCommonMemory>(15, kAcronym);
  if (server->CreateStore() != ERROR_SUCCESS ||
      server->CreateDataBlock(block, 260, owner) != ERROR_SUCCESS) {
    return nullptr;
  }
  return server;
}

// Servers come and go while client threads go on reading through one client object: each new
// store retires the one before, and a retired store's mapping is let go only once no call of any
// thread can still be using it (under the address sanitizer a read of a mapping let go too
// early ends the test).
TEST(CommonMemoryConcurrency, ClientThreadsReadOnWhileServersComeAndGo) {
  qlx::memory30::testing::StoreTestEnvironment environment;
  uint16_t block = 0;
  auto server = ServerWithBlock(1, &block);
  ASSERT_NE(server, nullptr);
  CCommonMemory client(15, kAcronym);

  constexpr int kReaders = 3;
  constexpr int kRuns = 40;
  constexpr int kPasses = 400;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> run{server->GetRunGeneration()};
  std::atomic<int> readers_in_run{0};  // readers that have read the current run's block
  std::atomic<bool> wrong{false};      // a block's bytes not those of its run
  std::vector<std::thread> readers;
  // The readers stop and are joined however the test ends.
  struct Joiner {
    std::atomic<bool>& stop;
    std::vector<std::thread>& threads;
    ~Joiner() {
      stop.store(true);
      for (std::thread& t : threads) t.join();
    }
  } joiner{stop, readers};
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      uint64_t seen_run = 0;
      while (!stop.load()) {
        uint32_t owner = 0;
        uint64_t generation = 0;
        uint8_t first = 0;
        // A long look, about as long as a server takes to make its store, so that calls of
        // other threads often begin and end during it; the block's bytes are read throughout.
        const uint32_t rc = client.ReadBlock(block, 0, [&](const CCommonMemory::BlockLook& look) {
          owner = look.owner;
          generation = look.runGeneration;
          uint32_t sum = 0;
          for (int pass = 0; pass < kPasses; ++pass) {
            for (uint32_t i = 0; i < look.size; ++i) sum += look.data[i];
          }
          first = static_cast<uint8_t>(sum % 1 + look.data[0]);
        });
        if (rc == ERROR_SUCCESS && generation == run.load() && generation != seen_run) {
          seen_run = generation;
          readers_in_run.fetch_add(1);
        }
        // Run n's block has owner n and holds n once the server has written it.
        if (rc == ERROR_SUCCESS && first != 0 && first != static_cast<uint8_t>(owner)) {
          wrong.store(true);
        }
        sched_yield();
      }
    });
  }
  const auto wait_for_readers = [&] {
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (readers_in_run.load() < kReaders && std::chrono::steady_clock::now() < deadline) {
      sched_yield();
    }
    return readers_in_run.load() >= kReaders;
  };
  for (int n = 1; n <= kRuns; ++n) {
    const auto mark = static_cast<uint8_t>(n);
    ASSERT_EQ(server->SetDataBlock(block, 1, &mark, 0), ERROR_SUCCESS);
    ASSERT_TRUE(wait_for_readers()) << "run " << n;
    // The next server: the old object retires its store as it goes.
    readers_in_run.store(0);
    server.reset();
    server = std::make_unique<CCommonMemory>(15, kAcronym);
    ASSERT_EQ(server->CreateStore(), ERROR_SUCCESS);
    uint16_t number = 0;
    ASSERT_EQ(server->CreateDataBlock(&number, 260, n + 1u), ERROR_SUCCESS);
    ASSERT_EQ(number, block);
    run.store(server->GetRunGeneration());
  }
  EXPECT_FALSE(wrong.load());
}

// A call made while a thread ends, from the destructor of a thread-local object made before the
// thread's first call (so destroyed after the thread's own count), is counted as any other: the
// store it reads is retired and replaced meanwhile, and another thread's call that re-attaches
// must not unmap it under the late call.
struct LateRead {
  static inline CCommonMemory* client = nullptr;
  static inline uint16_t block = 0;
  static inline std::atomic<bool> reading{false};   // the late call holds the store
  static inline std::atomic<bool> replaced{false};  // the store was replaced meanwhile
  static inline std::atomic<uint32_t> rc{0xFFFFFFFFu};
  static inline std::atomic<uint32_t> first{0xFFFFFFFFu};
  ~LateRead() {
    rc.store(client->ReadBlock(block, 0, [](const CCommonMemory::BlockLook& look) {
      reading.store(true);
      const auto deadline = std::chrono::steady_clock::now() + kLimit;
      while (!replaced.load() && std::chrono::steady_clock::now() < deadline) sched_yield();
      uint32_t sum = 0;
      for (uint32_t i = 1; i < look.size; ++i) sum += look.data[i];
      first.store(look.data[0] + sum % 1);
    }));
  }
};

TEST(CommonMemoryConcurrency, CallAtThreadEndKeepsItsStoreMapped) {
  qlx::memory30::testing::StoreTestEnvironment environment;
  uint16_t block = 0;
  auto server = ServerWithBlock(1, &block);
  ASSERT_NE(server, nullptr);
  const uint8_t mark = 0x5A;
  ASSERT_EQ(server->SetDataBlock(block, 1, &mark, 0), ERROR_SUCCESS);
  CCommonMemory client(15, kAcronym);
  LateRead::client = &client;
  LateRead::block = block;
  std::thread reader([&] {
    thread_local LateRead late;
    (void)&late;
    (void)client.GetRunGeneration();  // the thread's first call, after `late` was made
  });
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (!LateRead::reading.load() && std::chrono::steady_clock::now() < deadline) sched_yield();
  EXPECT_TRUE(LateRead::reading.load());
  // A new server retires the store; this thread's next call re-attaches.
  server.reset();
  server = std::make_unique<CCommonMemory>(15, kAcronym);
  EXPECT_EQ(server->CreateStore(), ERROR_SUCCESS);
  EXPECT_EQ(client.GetRunGeneration(), server->GetRunGeneration());
  LateRead::replaced.store(true);
  reader.join();
  EXPECT_EQ(LateRead::rc.load(), ERROR_SUCCESS);
  EXPECT_EQ(LateRead::first.load(), mark);
  LateRead::client = nullptr;
}

}  // namespace
