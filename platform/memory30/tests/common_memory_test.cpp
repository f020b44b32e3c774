/*
 * Exercises a store in shared memory through CCommonMemory objects: one makes the store with
 * CreateStore and acts as its server, others attach to it by the same name as clients. Blocks
 * carry a status, an owner and an image from server to client, outputs are queued by clients for
 * the server, and exceptions go the other way. Most tests share a fixture that makes the store
 * before the body runs; the last ones build their own servers, some in child processes, to show
 * what clients see when a server is killed, absent or of another layout. Some tests also map the
 * store directly to change its shared words behind the objects' backs.
 */
#include "platform/memory30/common_memory.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "platform/memory30/store_layout.h"
#include "platform/memory30/tests/store_test_environment.h"
#include "platform/os/shared_memory.h"
#include "platform/os/win_error.h"

namespace {

using qlx::memory30::testing::fork_child;
using qlx::memory30::testing::kAcronym;
using qlx::memory30::testing::wait_child;

// An upper bound for steps that should end almost at once, so a passing test does not spend it; it
// only turns a hang into a failure.
constexpr uint32_t kWaitLimitMs = 30000;

// Looks at `done` until it holds or the limit is spent.
template <typename Condition>
bool wait_until(Condition&& done) {
  // The steady clock is not moved by changes of the system time, so the limit holds even if the
  // clock is set during a test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitLimitMs);
  while (!done()) {
    // The deadline is looked at only after `done` has failed, so the condition is tried at least
    // once, and one that came true during the last sleep still counts.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Members are destroyed in reverse order, so the mapping, the client and the server all go before
// environment_. server_ is a pointer so that a test can end the server midway with reset() and put
// a new one in its place. client_ is built before SetUp makes the store, so it has to find the
// store in a later call and not in its constructor.
class CommonMemoryTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps googletest from running the test body, so the tests can rely on an
  // existing store.
  void SetUp() override { ASSERT_EQ(server_->CreateStore(), ERROR_SUCCESS); }

  // Uses EXPECT because googletest's ASSERT macros need a function that returns void. If the call
  // fails without writing a number the result is 0, which the store refuses as a block number.
  uint16_t create_block(uint32_t owner, uint32_t size = 260) {
    uint16_t number = 0;
    EXPECT_EQ(server_->CreateDataBlock(&number, size, owner), ERROR_SUCCESS);
    return number;
  }

  // A mapping of the store for tests that look at or spoil its shared state.
  qlx::memory30::StoreView map_store() {
    // mapping_ keeps the memory mapped for as long as the returned view is used. A second call in
    // the same test would replace the mapping and leave the earlier view pointing at unmapped
    // memory.
    mapping_ = qlx::os::SharedMemory::open(kAcronym);
    EXPECT_NE(mapping_, nullptr);
    return qlx::memory30::view_store(mapping_->data());
  }

  qlx::memory30::testing::StoreTestEnvironment environment_;
  std::unique_ptr<CCommonMemory> server_ = std::make_unique<CCommonMemory>(15, kAcronym);
  CCommonMemory client_{15, kAcronym};
  std::unique_ptr<qlx::os::SharedMemory> mapping_;
};

// All these records have the same address, so the payload n, read back with Raw32(), is what tells
// one from another.
OutputRecord numbered_output(uint32_t n) {
  return OutputRecord::Analog32(PackedAddress::Make(4, 100, 0), 0x5000, n);
}

// Spreads the low 24 bits of n over two fields: 1000 is 0x3E8, which gives 0xE8 in tagByte and
// 0x03 in tagWord. Higher bits of n are lost.
ExceptionRecord numbered_exception(uint32_t n) {
  return ExceptionRecord{0, static_cast<uint8_t>(n), 0, static_cast<uint16_t>(n >> 8)};
}

// The inverse of numbered_exception for numbers up to 0xFFFFFF: 0xE8 | (0x03 << 8) is 1000 again.
uint32_t exception_number(const ExceptionRecord& record) {
  return record.tagByte | (uint32_t{record.tagWord} << 8);
}

TEST_F(CommonMemoryTest, BlocksGetNumbersAndKeepTheirOwners) {
  const uint16_t driver = create_block(0, 250);
  const uint16_t first = create_block(0x1001);
  const uint16_t second = create_block(0x1002);
  EXPECT_NE(driver, 0);
  EXPECT_NE(first, driver);
  EXPECT_NE(second, first);

  struct Expect {
    uint16_t number;
    uint32_t owner;
  };
  for (const Expect& e : {Expect{driver, 0}, Expect{first, 0x1001}, Expect{second, 0x1002}}) {
    // Both variables start with values no expected result has, so a call that reports success
    // without writing them is caught.
    BlockStatusWord status = 0xFFFF;
    uint32_t owner = 0xFFFFFFFF;
    ASSERT_EQ(client_.GetDataBlockStatus(e.number, &status, &owner), ERROR_SUCCESS);
    EXPECT_EQ(owner, e.owner);
    EXPECT_EQ(status, kBlockStatusBad);
  }
  BlockStatusWord status = 0;
  // The owner is optional: a null pointer for it is accepted and the status is still delivered.
  EXPECT_EQ(client_.GetDataBlockStatus(first, &status, nullptr), ERROR_SUCCESS);

  // 77 is a marker: none of the three refused calls may write a number. The sizes 0 and 261 lie
  // just outside what a block can have, 260 being the largest.
  uint16_t number = 77;
  EXPECT_EQ(server_->CreateDataBlock(&number, 0, 1), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(server_->CreateDataBlock(&number, 261, 1), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(server_->CreateDataBlock(nullptr, 260, 1), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(number, 77);
  // 0 is no block's number, and 999 was not handed out in this test; both are reported as bad
  // handles, not as bad parameters.
  EXPECT_EQ(client_.GetDataBlockStatus(0, &status, nullptr), ERROR_INVALID_HANDLE);
  EXPECT_EQ(client_.GetDataBlockStatus(999, &status, nullptr), ERROR_INVALID_HANDLE);
}

// The neighbours on both sides stay in use, so destroying the middle block leaves a single gap
// among the numbers and the next block has to fill it.
TEST_F(CommonMemoryTest, ReusedNumberShowsTheNewOwner) {
  create_block(0x2001);
  const uint16_t reused = create_block(0x2002);
  create_block(0x2003);
  // The status is made good first; otherwise the bad status seen at the end could not be told from
  // one left over by the old block.
  ASSERT_EQ(server_->SetDataBlockStatus(reused, kBlockStatusGood), ERROR_SUCCESS);
  ASSERT_EQ(server_->DestroyDataBlock(reused), ERROR_SUCCESS);

  BlockStatusWord status = 0;
  uint32_t owner = 0;
  EXPECT_EQ(client_.GetDataBlockStatus(reused, &status, &owner), ERROR_INVALID_HANDLE);
  // A second destroy of the same number is refused, so it cannot harm a block that someone else
  // might get under that number.
  EXPECT_EQ(server_->DestroyDataBlock(reused), ERROR_INVALID_HANDLE);

  EXPECT_EQ(create_block(0x2004), reused);
  ASSERT_EQ(client_.GetDataBlockStatus(reused, &status, &owner), ERROR_SUCCESS);
  EXPECT_EQ(owner, 0x2004u);
  EXPECT_EQ(status, kBlockStatusBad);  // nothing of the old block survives
}

TEST_F(CommonMemoryTest, CheckedReadPastBytesInUseFails) {
  const uint16_t block = create_block(1);
  const uint8_t element[4] = {0x80, 0, 0, 0x41};
  ASSERT_EQ(server_->SetDataBlock(block, 4, element, 0), ERROR_SUCCESS);
  ASSERT_EQ(server_->SetBytesInUse(block, 4), ERROR_SUCCESS);

  // The nines show that a refused read copies nothing, not even the part that would have been
  // allowed.
  std::array<uint8_t, 4> buffer{9, 9, 9, 9};
  // With 0 as the last argument a read must end within the bytes in use: offset 4 plus length 4 is
  // 8, past the 4 in use. The next refused read needs just one byte, but it ends at 5.
  EXPECT_EQ(client_.GetDataBlock(block, 4, buffer.data(), 4, 0), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(buffer, (std::array<uint8_t, 4>{9, 9, 9, 9}));
  EXPECT_EQ(client_.GetDataBlock(block, 1, buffer.data(), 4, 0), ERROR_NOT_ENOUGH_MEMORY);
  ASSERT_EQ(client_.GetDataBlock(block, 4, buffer.data(), 0, 0), ERROR_SUCCESS);
  EXPECT_EQ(std::memcmp(buffer.data(), element, 4), 0);
  // The same range that was refused above is read when the last argument is 1, since then the size
  // of the block is the limit and 8 is well within 260.
  EXPECT_EQ(client_.GetDataBlock(block, 4, buffer.data(), 4, 1), ERROR_SUCCESS);
}

// The time stamp lies at a fixed offset that the bytes in use need not cover, so its readers have
// to pass 1 as the last argument.
TEST_F(CommonMemoryTest, UncheckedReadOfTheTimeStampAlwaysWorks) {
  const uint16_t block = create_block(1);
  const FILETIME stamp{0x89ABCDEFu, 0x01D9A1B2u};
  ASSERT_EQ(server_->SetDataBlock(block, sizeof stamp, &stamp, kImageTimeStampOffset),
            ERROR_SUCCESS);
  FILETIME read{};
  // A new block has no bytes in use, and writing the stamp did not change that, so the checked
  // read fails although the data is there.
  EXPECT_EQ(client_.GetDataBlock(block, sizeof read, &read, kImageTimeStampOffset, 0),
            ERROR_NOT_ENOUGH_MEMORY);
  ASSERT_EQ(client_.GetDataBlock(block, sizeof read, &read, kImageTimeStampOffset, 1),
            ERROR_SUCCESS);
  EXPECT_EQ(read.dwLowDateTime, stamp.dwLowDateTime);
  EXPECT_EQ(read.dwHighDateTime, stamp.dwHighDateTime);
}

// Writes and unchecked reads are bounded by the size the block was made with, not by its bytes in
// use, which are still zero here.
TEST_F(CommonMemoryTest, WritesAndReadsPastTheBlockAreRefused) {
  const uint16_t block = create_block(1);
  const uint16_t driver = create_block(0, kDriverStatusBlockSize);
  std::array<uint8_t, 16> bytes{};
  bytes.fill(0xAB);

  struct Case {
    uint16_t number;
    uint32_t length;
    uint32_t offset;
    uint32_t expected;
  };
  // The limit is offset plus length: 250 + 10 is exactly 260, while 250 + 11 is one too many. For
  // offset 0xFFFFFFFF and length 2 the sum wraps to 1 in 32 bits, so a plain comparison of the sum
  // would let it through. The driver block ends at 250, so 249 + 1 fits and 249 + 2 does not.
  const Case writes[] = {
      {block, 10, 250, ERROR_SUCCESS},          {block, 11, 250, ERROR_INVALID_PARAMETER},
      {block, 1, 260, ERROR_INVALID_PARAMETER}, {block, 2, 0xFFFFFFFF, ERROR_INVALID_PARAMETER},
      {driver, 1, 249, ERROR_SUCCESS},          {driver, 2, 249, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : writes) {
    EXPECT_EQ(server_->SetDataBlock(c.number, c.length, bytes.data(), c.offset), c.expected)
        << c.number << " " << c.length << "@" << c.offset;
  }
  // 8 bytes at 250 end at 258: that would fit a block of 260 but not the driver block, so each
  // block's own size has to be checked and not the largest one.
  const Case unchecked_reads[] = {
      {block, 10, 250, ERROR_SUCCESS},
      {block, 11, 250, ERROR_INVALID_PARAMETER},
      {driver, 8, 242, ERROR_SUCCESS},
      {driver, 8, 250, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : unchecked_reads) {
    EXPECT_EQ(client_.GetDataBlock(c.number, c.length, bytes.data(), c.offset, 1), c.expected)
        << c.number << " " << c.length << "@" << c.offset;
  }
  EXPECT_EQ(server_->SetDataBlock(block, 4, nullptr, 0), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(client_.GetDataBlock(block, 4, nullptr, 0, 1), ERROR_INVALID_PARAMETER);
}

// A count that is too large is accepted and cut down to the size of the block, 260 or 250 here.
// The checked reads then show the cut value from both sides: exactly the size succeeds, one byte
// more fails.
TEST_F(CommonMemoryTest, BytesInUseAreClampedToTheBlockSize) {
  const uint16_t block = create_block(1);
  const uint16_t driver = create_block(0, kDriverStatusBlockSize);
  ASSERT_EQ(server_->SetBytesInUse(block, 1000), ERROR_SUCCESS);
  ASSERT_EQ(server_->SetBytesInUse(driver, 1000), ERROR_SUCCESS);
  // One byte larger than the largest block, so even the longest request has room if it were
  // wrongly granted.
  std::array<uint8_t, 261> buffer{};
  EXPECT_EQ(client_.GetDataBlock(block, 260, buffer.data(), 0, 0), ERROR_SUCCESS);
  EXPECT_EQ(client_.GetDataBlock(block, 261, buffer.data(), 0, 0), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(client_.GetDataBlock(driver, 250, buffer.data(), 0, 0), ERROR_SUCCESS);
  EXPECT_EQ(client_.GetDataBlock(driver, 251, buffer.data(), 0, 0), ERROR_NOT_ENOUGH_MEMORY);
}

TEST_F(CommonMemoryTest, InternalAddressStatusAndAccessFlagAreKept) {
  const uint16_t block = create_block(1);
  // The first address sets all bits of the lower part, which would show any overlap with the upper
  // part: 7 shifted left by 21 is 0xE00000, and with 0xFFFF it makes 0x00E0FFFF.
  for (uint32_t address : {MakeInternalAddress(7, 0xFFFF), MakeInternalAddress(4, 100)}) {
    ASSERT_EQ(server_->SetInternalAddress(block, address, 0), ERROR_SUCCESS);
    uint32_t read = 0;
    // Starts at 55 so that the 0 expected below must have been written by the call.
    uint32_t second = 55;
    ASSERT_EQ(client_.GetInternalAddress(block, &read, &second), ERROR_SUCCESS);
    EXPECT_EQ(read, address);
    EXPECT_EQ(second, 0u);
  }
  EXPECT_EQ(MakeInternalAddress(7, 0xFFFF), 0x00E0FFFFu);

  ASSERT_EQ(server_->SetDataBlockStatus(block, kBlockStatusGood), ERROR_SUCCESS);
  BlockStatusWord status = 0;
  ASSERT_EQ(client_.GetDataBlockStatus(block, &status, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(status, kBlockStatusGood);

  // The flag is 0 on a new block. It is set by the client and read by the server, the opposite
  // direction to the status above.
  int32_t access = -1;
  ASSERT_EQ(server_->GetNIOAccess(block, &access, 0), ERROR_SUCCESS);
  EXPECT_EQ(access, 0);
  ASSERT_EQ(client_.SetNIOAccess(block, 1), ERROR_SUCCESS);
  ASSERT_EQ(server_->GetNIOAccess(block, &access, 0), ERROR_SUCCESS);
  EXPECT_EQ(access, 1);
}

TEST_F(CommonMemoryTest, BlockViewShowsTheBlockInOneLook) {
  const uint16_t block = create_block(0x77, 250);
  ASSERT_EQ(server_->SetInternalAddress(block, MakeInternalAddress(4, 10), 0), ERROR_SUCCESS);
  ASSERT_EQ(server_->SetBytesInUse(block, 8), ERROR_SUCCESS);
  ASSERT_EQ(server_->SetDataBlockStatus(block, kBlockStatusLastKnown), ERROR_SUCCESS);
  const uint8_t bytes[3] = {1, 2, 3};
  ASSERT_EQ(server_->SetDataBlock(block, 3, bytes, 5), ERROR_SUCCESS);

  CCommonMemory::BlockLook view{};
  uint8_t data[kDataBlockSize] = {};
  // Copies the bytes while the callback runs, so the test does not depend on look.data staying
  // valid after ReadBlock returns. Copying look.size bytes into `data` relies on that size being
  // at most kDataBlockSize.
  const auto take = [&](const CCommonMemory::BlockLook& look) {
    view = look;
    std::memcpy(data, look.data, look.size);
  };
  // The second argument names the reader's owner number. 0x78 is not the owner of this block, so
  // the look is delivered in full but leaves no trace in the access flag.
  ASSERT_EQ(client_.ReadBlock(block, 0x78, take), ERROR_SUCCESS);
  EXPECT_EQ(view.status, kBlockStatusLastKnown);
  EXPECT_EQ(view.owner, 0x77u);
  EXPECT_EQ(view.internalAddress, MakeInternalAddress(4, 10));
  EXPECT_EQ(view.bytesInUse, 8u);
  EXPECT_EQ(view.size, 250u);
  // The look carries the run it was taken from, so a reader can tell whether a later call still
  // talks to the same store.
  EXPECT_EQ(view.runGeneration, client_.GetRunGeneration());
  EXPECT_EQ(std::memcmp(data + 5, bytes, 3), 0);
  int32_t access = -1;
  ASSERT_EQ(server_->GetNIOAccess(block, &access, 0), ERROR_SUCCESS);
  EXPECT_EQ(access, 0);  // another owner: the flag stays

  // Now the number matches the block's owner, and the same look sets the access flag as well.
  ASSERT_EQ(client_.ReadBlock(block, 0x77, take), ERROR_SUCCESS);
  ASSERT_EQ(server_->GetNIOAccess(block, &access, 0), ERROR_SUCCESS);
  EXPECT_EQ(access, 1);
  bool called = false;
  EXPECT_EQ(
      client_.ReadBlock(block + 1, 0, [&](const CCommonMemory::BlockLook&) { called = true; }),
      ERROR_INVALID_HANDLE);
  EXPECT_FALSE(called);
}

// A look at a block is taken without the store lock: a holder of the lock (here another
// thread, for another process) does not hold it up. A block whose change was left unfinished (a
// writer died inside it) is looked at once under the lock, which ends that state.
TEST_F(CommonMemoryTest, BlockLookNeedsNoLockUnlessAChangeWasLeftUnfinished) {
  const uint16_t block = create_block(0x51);
  const uint8_t first[2] = {7, 8};
  ASSERT_EQ(server_->SetDataBlock(block, 2, first, 0), ERROR_SUCCESS);
  const qlx::memory30::StoreView view = map_store();
  // Block numbers start at 1 and the slots at 0, hence the minus one. The word is even while the
  // block is at rest and odd while a change is under way.
  std::atomic_ref<uint32_t> sequence(view.blocks[block - 1].sequence);
  int calls = 0;
  uint8_t seen[2] = {};
  // Counts its calls because ReadBlock may run the reader more than once; `seen` then holds the
  // result of the last one.
  const auto take = [&](const CCommonMemory::BlockLook& look) {
    ++calls;
    std::memcpy(seen, look.data, sizeof seen);
  };
  // True when a look was taken while another thread held the store lock (which it lets go at
  // the latest after the wait limit, so a look that waits for it ends the test too).
  const auto look_while_locked = [&] {
    std::atomic<bool> locked{false};
    std::atomic<bool> looked{false};
    bool looked_in_time = false;
    // The lock is taken by a second thread so that the look has to compete with another holder.
    // The holder lets go once the look is finished; if the look needed the lock, it would stay
    // blocked until wait_until gives up, and looked_in_time would be false.
    std::thread holder([&] {
      pthread_mutex_lock(&view.header->mutex);
      locked.store(true);
      looked_in_time = wait_until([&] { return looked.load(); });
      pthread_mutex_unlock(&view.header->mutex);
    });
    while (!locked.load()) std::this_thread::yield();
    const uint32_t rc = client_.ReadBlock(block, 0, take);
    looked.store(true);
    // The join comes before looked_in_time is read: it is a plain bool written by the other
    // thread, and the join is what makes reading it free of a data race.
    holder.join();
    return rc == ERROR_SUCCESS && looked_in_time;
  };
  EXPECT_TRUE(look_while_locked());
  EXPECT_EQ(seen[0], 7);
  EXPECT_EQ(seen[1], 8);

  sequence.fetch_or(1);  // as a writer that died inside a change leaves it
  calls = 0;
  ASSERT_EQ(client_.ReadBlock(block, 0, take), ERROR_SUCCESS);
  EXPECT_EQ(calls, 1);  // once, under the lock
  EXPECT_EQ(seen[0], 7);
  // A lock-free look works again, which shows that the look under the lock did not just get past
  // the odd word but put it back to even.
  EXPECT_TRUE(look_while_locked());

  // A change over an unfinished one leaves the word even as well.
  sequence.fetch_or(1);
  const uint8_t second[1] = {9};
  ASSERT_EQ(server_->SetDataBlock(block, 1, second, 0), ERROR_SUCCESS);
  // Adding one before and one after a change would not be enough here: a word left at 5 would go
  // to 6 and then 7, and readers would take the finished change for an open one.
  EXPECT_EQ(sequence.load() % 2, 0u);
  EXPECT_TRUE(look_while_locked());
  EXPECT_EQ(seen[0], 9);
  // Only the first byte was written, so the second still comes from the image set at the start.
  EXPECT_EQ(seen[1], 8);
}

// A change of the block made by another process during a look (here the server object, while
// the reader runs) makes the look taken again: the last look shows the change.
TEST_F(CommonMemoryTest, LookOverlappedByAChangeIsTakenAgain) {
  // Each case makes one change during the first look. `calls` is 2 where the block still exists
  // afterwards, one overlapped look and one steady one, and 1 where the block is gone and no
  // second look can be taken.
  struct Case {
    const char* name;
    std::function<uint32_t(CCommonMemory&, uint16_t)> change;
    uint32_t result;  // of the read
    int calls;        // of the reader
    std::function<bool(const CCommonMemory::BlockLook&, uint8_t)> shows;
  };
  const Case cases[] = {
      {"image",
       [](CCommonMemory& s, uint16_t b) {
         const uint8_t byte = 0x5A;
         return s.SetDataBlock(b, 1, &byte, 0);
       },
       ERROR_SUCCESS, 2,
       [](const CCommonMemory::BlockLook&, uint8_t first) { return first == 0x5A; }},
      {"bytes in use", [](CCommonMemory& s, uint16_t b) { return s.SetBytesInUse(b, 16); },
       ERROR_SUCCESS, 2,
       [](const CCommonMemory::BlockLook& look, uint8_t) { return look.bytesInUse == 16; }},
      {"internal address",
       [](CCommonMemory& s, uint16_t b) { return s.SetInternalAddress(b, 0x1234, 0); },
       ERROR_SUCCESS, 2,
       [](const CCommonMemory::BlockLook& look, uint8_t) {
         return look.internalAddress == 0x1234;
       }},
      {"made again for another owner",
       [](CCommonMemory& s, uint16_t b) {
         // The block is remade under the number just freed, so the reader's number is valid again
         // but stands for another block.
         uint16_t number = 0;
         const uint32_t rc = s.DestroyDataBlock(b);
         return rc != ERROR_SUCCESS ? rc : s.CreateDataBlock(&number, 260, 0x99);
       },
       ERROR_SUCCESS, 2,
       [](const CCommonMemory::BlockLook& look, uint8_t first) {
         // A remade block starts with a zeroed image: the 7 written before the change must not
         // show through under the new owner.
         return look.owner == 0x99 && first == 0;
       }},
      {"destroyed", [](CCommonMemory& s, uint16_t b) { return s.DestroyDataBlock(b); },
       ERROR_INVALID_HANDLE, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t block = create_block(0x51);
    const uint8_t first = 7;
    ASSERT_EQ(server_->SetDataBlock(block, 1, &first, 0), ERROR_SUCCESS);
    int calls = 0;
    uint32_t changed = ERROR_SUCCESS;
    CCommonMemory::BlockLook last{};
    uint8_t last_first = 0;
    const uint32_t rc = client_.ReadBlock(block, 0, [&](const CCommonMemory::BlockLook& look) {
      // The change is made in the first call alone. Made in each one, it would overlap every look,
      // and the read could not settle.
      if (++calls == 1) changed = c.change(*server_, block);
      last = look;
      last_first = look.data[0];
    });
    ASSERT_EQ(changed, ERROR_SUCCESS);
    EXPECT_EQ(rc, c.result);
    EXPECT_EQ(calls, c.calls);
    if (c.shows) {
      EXPECT_TRUE(c.shows(last, last_first));
    }
    // Gives the slot back before the next case. In the last case the block is already gone, so the
    // result is not checked.
    server_->DestroyDataBlock(block);
  }
}

TEST_F(CommonMemoryTest, OutputQueueIsFirstInFirstOut) {
  // 999 is a marker: taking from an empty queue reports that there is nothing and leaves the
  // caller's record alone.
  OutputRecord record = numbered_output(999);
  EXPECT_EQ(server_->GetOutputHead(&record), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(record.Raw32(), 999u);  // untouched

  for (uint32_t n = 1; n <= 3; ++n) {
    const OutputRecord out = numbered_output(n);
    ASSERT_EQ(client_.AddOutput(&out), ERROR_SUCCESS);
  }
  uint32_t count = 0;
  ASSERT_EQ(server_->GetOutputCount(&count), ERROR_SUCCESS);
  EXPECT_EQ(count, 3u);
  for (uint32_t n = 1; n <= 3; ++n) {
    ASSERT_EQ(server_->GetOutputHead(&record), ERROR_SUCCESS);
    // Compares whole records, so the address and the other fields have to survive the queue as
    // well as the number. The temporary made by numbered_output lives until the end of the full
    // expression, long enough for its address to be used here.
    EXPECT_EQ(
        std::memcmp(&record, &static_cast<const OutputRecord&>(numbered_output(n)), sizeof record),
        0);
  }
  EXPECT_EQ(server_->GetOutputHead(&record), ERROR_NO_MORE_ITEMS);
  ASSERT_EQ(server_->GetOutputCount(&count), ERROR_SUCCESS);
  EXPECT_EQ(count, 0u);
}

TEST_F(CommonMemoryTest, ExceptionQueueIsFirstInFirstOut) {
  ExceptionRecord record{1, 2, 3, 4};
  EXPECT_EQ(client_.GetExceptionHead(&record), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(record.tagWord, 4);
  for (uint32_t n = 1; n <= 3; ++n) {
    // Multiples of 1000 need both tag fields: 3000 is 0xBB8, so a record that lost either field
    // would give a wrong number.
    const ExceptionRecord e = numbered_exception(n * 1000);
    ASSERT_EQ(server_->AddException(&e), ERROR_SUCCESS);
  }
  uint32_t count = 0;
  ASSERT_EQ(client_.GetExceptionCount(&count), ERROR_SUCCESS);
  EXPECT_EQ(count, 3u);
  for (uint32_t n = 1; n <= 3; ++n) {
    ASSERT_EQ(client_.GetExceptionHead(&record), ERROR_SUCCESS);
    EXPECT_EQ(exception_number(record), n * 1000);
  }
  EXPECT_EQ(client_.GetExceptionHead(&record), ERROR_NO_MORE_ITEMS);
}

TEST_F(CommonMemoryTest, FullQueuesRefuseWithoutLosingRecords) {
  uint32_t added = 0;
  // The break skips the increment, so `added` ends as the number of records that were accepted.
  for (;; ++added) {
    const OutputRecord out = numbered_output(added);
    const uint32_t rc = client_.AddOutput(&out);
    if (rc != ERROR_SUCCESS) {
      EXPECT_EQ(rc, ERROR_OUTOFMEMORY);
      break;
    }
    // Ends the loop after about a million records if the queue never reports that it is full.
    ASSERT_LT(added, 1u << 20) << "the output queue never filled";
  }
  // The full capacity can be used; no slot is held back to tell a full queue from an empty one.
  EXPECT_EQ(added, qlx::memory30::kOutputQueueCapacity);
  uint32_t count = 0;
  ASSERT_EQ(server_->GetOutputCount(&count), ERROR_SUCCESS);
  EXPECT_EQ(count, added);
  OutputRecord record{};
  // The records come out from 0 without a gap, so the refused one has neither overwritten the
  // oldest nor slipped in at the end.
  for (uint32_t n = 0; n < added; ++n) {
    ASSERT_EQ(server_->GetOutputHead(&record), ERROR_SUCCESS);
    ASSERT_EQ(record.Raw32(), n);
  }
  EXPECT_EQ(server_->GetOutputHead(&record), ERROR_NO_MORE_ITEMS);

  for (added = 0;; ++added) {
    const ExceptionRecord e = numbered_exception(added);
    const uint32_t rc = server_->AddException(&e);
    if (rc != ERROR_SUCCESS) {
      EXPECT_EQ(rc, ERROR_OUTOFMEMORY);
      break;
    }
    ASSERT_LT(added, 1u << 20) << "the exception queue never filled";
  }
  EXPECT_EQ(added, qlx::memory30::kExceptionQueueCapacity);
  ExceptionRecord e{};
  for (uint32_t n = 0; n < added; ++n) {
    ASSERT_EQ(client_.GetExceptionHead(&e), ERROR_SUCCESS);
    // The exception record keeps 24 bits of the number, so the expected value is cut to the same
    // width.
    ASSERT_EQ(exception_number(e), n & 0xFFFFFFu);
  }
  EXPECT_EQ(client_.GetExceptionHead(&e), ERROR_NO_MORE_ITEMS);
}

TEST_F(CommonMemoryTest, AddOutputWakesAWaiterInAForkedChild) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // The child makes its own object after the fork and attaches as a separate process. Each step
  // that can fail has its own exit code from 10 to 14, so the value reported by wait_child names
  // the failed one.
  const pid_t child = fork_child([&] {
    close(ready[0]);
    CCommonMemory memory(15, kAcronym);
    // Makes the child attach before it reports ready; otherwise the parent could go on while the
    // child has no store yet.
    if (memory.GetRunGeneration() == 0) return 10;
    const char byte = 'r';
    if (write(ready[1], &byte, 1) != 1) return 11;
    // The parent may add the output before the child gets here. The test holds in either order
    // only because a set event stays set until a wait takes it.
    if (!memory.WaitOutputEvent(kWaitLimitMs)) return 12;
    OutputRecord record{};
    if (memory.GetOutputHead(&record) != ERROR_SUCCESS) return 13;
    return record.Raw32() == 4242 ? 0 : 14;
  });
  ASSERT_GT(child, 0);
  // The parent gives up its write end so that its read returns 0 if the child dies early, instead
  // of blocking for good.
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  const OutputRecord out = numbered_output(4242);
  ASSERT_EQ(server_->AddOutput(&out), ERROR_SUCCESS);
  EXPECT_EQ(wait_child(child), 0);
}

TEST_F(CommonMemoryTest, SetOutputEventWakesTheWaiterOnce) {
  // Set while nobody waits: the event has to be kept for the wait that follows.
  server_->SetOutputEvent();
  EXPECT_TRUE(server_->WaitOutputEvent(kWaitLimitMs));
  EXPECT_FALSE(server_->WaitOutputEvent(0));  // auto-reset
}

TEST_F(CommonMemoryTest, ClientMovesToTheStoreOfANewRun) {
  const uint16_t old_block = create_block(0x3001);
  const uint64_t first_run = client_.GetRunGeneration();
  ASSERT_NE(first_run, 0u);
  // Server and client must name the same run; a change of this number is how a client notices a
  // new server.
  EXPECT_EQ(server_->GetRunGeneration(), first_run);

  // A server that dies without cleaning up leaves its store behind: the client, which finds it
  // when it attaches again, sees that its server is gone and does not use it.
  server_.reset();
  const pid_t crashed = fork_child([] {
    CCommonMemory memory(15, kAcronym);
    uint16_t number = 0;
    if (memory.CreateStore() != ERROR_SUCCESS) return 20;
    if (memory.CreateDataBlock(&number, 260, 0x4001) != ERROR_SUCCESS) return 21;
    _exit(0);  // no destructors: as if it crashed
  });
  ASSERT_EQ(wait_child(crashed), 0);
  BlockStatusWord status = 0;
  uint32_t owner = 0;
  // The store left behind can still be found by name, but its server is dead, so it is treated
  // like no store at all and the run number is 0.
  EXPECT_EQ(client_.GetDataBlockStatus(old_block, &status, &owner), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(client_.GetRunGeneration(), 0u);

  // The next server replaces it; the client follows.
  server_ = std::make_unique<CCommonMemory>(15, kAcronym);
  // A leftover store of a dead server must not stand in the way of the next one.
  ASSERT_EQ(server_->CreateStore(), ERROR_SUCCESS);
  const uint64_t new_run = client_.GetRunGeneration();
  EXPECT_NE(new_run, first_run);
  EXPECT_EQ(new_run, server_->GetRunGeneration());
  // The new store starts without blocks, so a number from the old run is invalid there until it is
  // handed out again.
  EXPECT_EQ(client_.GetDataBlockStatus(old_block, &status, &owner), ERROR_INVALID_HANDLE);
  const uint16_t block = create_block(0x5001);
  ASSERT_EQ(client_.GetDataBlockStatus(block, &status, &owner), ERROR_SUCCESS);
  EXPECT_EQ(owner, 0x5001u);
}

TEST_F(CommonMemoryTest, AClosedStoreRefusesWritesAndItsServerTakesTheOnesBefore) {
  const uint16_t block = create_block(1);
  for (uint32_t n = 1; n <= 2; ++n) {
    const OutputRecord out = numbered_output(n);
    ASSERT_EQ(client_.AddOutput(&out), ERROR_SUCCESS);
  }
  // Closing separates the two sides: clients are refused from now on, while the server can still
  // drain the queue without new records arriving behind it.
  ASSERT_EQ(server_->CloseStore(), ERROR_SUCCESS);
  const OutputRecord late = numbered_output(3);
  EXPECT_EQ(client_.AddOutput(&late), ERROR_FILE_NOT_FOUND);
  BlockStatusWord status = 0;
  EXPECT_EQ(client_.GetDataBlockStatus(block, &status, nullptr), ERROR_FILE_NOT_FOUND);
  // The server's own calls go on: it takes what was queued before the close.
  OutputRecord record{};
  for (uint32_t n = 1; n <= 2; ++n) {
    ASSERT_EQ(server_->GetOutputHead(&record), ERROR_SUCCESS);
    EXPECT_EQ(record.Raw32(), n);
  }
  EXPECT_EQ(server_->GetOutputHead(&record), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(client_.CloseStore(), ERROR_INVALID_DATA);  // a client has no store to close
}

TEST_F(CommonMemoryTest, AWriteForAnotherRunIsRefused) {
  const uint64_t run = client_.GetRunGeneration();
  ASSERT_NE(run, 0u);
  const OutputRecord out = numbered_output(1);
  // The second argument ties a write to the run its caller has in mind, so that an output meant
  // for an earlier server does not reach a later one.
  EXPECT_EQ(client_.AddOutput(&out, run + 1), ERROR_FILE_NOT_FOUND);
  // 0 is the answer for no store, and it is refused like any other wrong run rather than standing
  // for whichever run is current.
  EXPECT_EQ(client_.AddOutput(&out, 0), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(client_.AddOutput(&out, run), ERROR_SUCCESS);
  uint32_t count = 0;
  ASSERT_EQ(server_->GetOutputCount(&count), ERROR_SUCCESS);
  // One record, from the last call: the refused writes left nothing in the queue.
  EXPECT_EQ(count, 1u);
}

TEST_F(CommonMemoryTest, StoreOfAnEndedServerIsNotUsed) {
  const uint16_t block = create_block(1);
  BlockStatusWord status = 0;
  // Makes the client attach while the server is alive, so the calls below test a client that
  // already has the store mapped.
  ASSERT_EQ(client_.GetDataBlockStatus(block, &status, nullptr), ERROR_SUCCESS);
  server_.reset();
  EXPECT_EQ(client_.GetDataBlockStatus(block, &status, nullptr), ERROR_FILE_NOT_FOUND);
  const OutputRecord out = numbered_output(1);
  EXPECT_EQ(client_.AddOutput(&out), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(client_.GetRunGeneration(), 0u);
}

TEST_F(CommonMemoryTest, StoreIsReadableAndWritableByOwnerAndGroupOnly) {
  map_store();
  struct stat info {};
  // On Linux, shared memory objects appear as files under /dev/shm. The object's system name
  // brings its own leading slash.
  ASSERT_EQ(stat(("/dev/shm" + mapping_->system_name()).c_str(), &info), 0);
  // The mask drops the file type bits. The comparison is exact, so a group write bit taken away by
  // the umask would fail the test too.
  EXPECT_EQ(info.st_mode & 0777, 0660u);
}

TEST_F(CommonMemoryTest, StoreIsMadeOnlyOnce) {
  EXPECT_EQ(server_->CreateStore(), ERROR_ALREADY_EXISTS);
  // Without a name no store can be made, which is reported as a bad parameter.
  EXPECT_EQ(CCommonMemory(15, nullptr).CreateStore(), ERROR_INVALID_PARAMETER);
}

TEST_F(CommonMemoryTest, MutexOfADeadHolderIsRecovered) {
  const uint16_t block = create_block(1);
  const qlx::memory30::StoreView view = map_store();
  // The child inherits the shared mapping over the fork, so it locks the very mutex that the
  // server and the client use, and ends without unlocking it. With an ordinary mutex the next one
  // to lock it would wait forever.
  const pid_t holder = fork_child([&] {
    return pthread_mutex_lock(&view.header->mutex) == 0 ? 0 : 1;  // exits holding it
  });
  ASSERT_EQ(wait_child(holder), 0);
  EXPECT_EQ(client_.SetDataBlockStatus(block, kBlockStatusGood), ERROR_SUCCESS);
  BlockStatusWord status = 0;
  EXPECT_EQ(server_->GetDataBlockStatus(block, &status, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(status, kBlockStatusGood);
}

TEST_F(CommonMemoryTest, CorruptedSharedStateNeverLeadsOutsideTheStore) {
  const uint16_t block = create_block(1);
  const qlx::memory30::StoreView view = map_store();
  qlx::memory30::BlockSlot& slot = view.blocks[block - 1];
  // These words are shared with other processes, so the code that uses them has to bound them at
  // each use and cannot rely on what was checked when they were set.
  slot.size = 0xFFFFFFFFu;
  slot.bytes_in_use = 0xFFFFFFFFu;
  std::array<uint8_t, 300> buffer{};
  // Both spoiled values are brought down to 260, the room of a block, so 260 bytes can be read and
  // 261 cannot, neither checked nor unchecked.
  EXPECT_EQ(client_.GetDataBlock(block, 260, buffer.data(), 0, 0), ERROR_SUCCESS);
  EXPECT_EQ(client_.GetDataBlock(block, 261, buffer.data(), 0, 0), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(client_.GetDataBlock(block, 261, buffer.data(), 0, 1), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(client_.SetDataBlock(block, 1, buffer.data(), 260), ERROR_INVALID_PARAMETER);
  // A reader is shown the size and bytes in use bounded by the block's room.
  uint32_t seen_size = 0;
  uint32_t seen_in_use = 0;
  EXPECT_EQ(client_.ReadBlock(block, 0,
                              [&](const CCommonMemory::BlockLook& look) {
                                seen_size = look.size;
                                seen_in_use = look.bytesInUse;
                              }),
            ERROR_SUCCESS);
  EXPECT_EQ(seen_size, kDataBlockSize);
  EXPECT_EQ(seen_in_use, kDataBlockSize);

  // An index far past the last slot: creating a block must fail as if the store were full, not use
  // the hint to reach a slot.
  view.header->free_slot_hint = 0xFFFFFFF0u;
  uint16_t number = 0;
  EXPECT_EQ(server_->CreateDataBlock(&number, 260, 2), ERROR_OUTOFMEMORY);

  // A queue that claims more records than it holds is reported and emptied.
  const OutputRecord out = numbered_output(1);
  ASSERT_EQ(client_.AddOutput(&out), ERROR_SUCCESS);
  // One record is queued, but the counter now stands 100000 higher, more than the queue can hold.
  view.header->output_ring.added += 100000;
  uint32_t count = 0;
  // The first call finds the damage, reports it and empties the queue, so the same call right
  // after succeeds with 0. The records are given up, but the queue works again.
  EXPECT_EQ(server_->GetOutputCount(&count), ERROR_INVALID_DATA);
  ASSERT_EQ(server_->GetOutputCount(&count), ERROR_SUCCESS);
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(client_.AddOutput(&out), ERROR_SUCCESS);
  OutputRecord record{};
  EXPECT_EQ(server_->GetOutputHead(&record), ERROR_SUCCESS);
}

// A server in a child process: makes the store with one block holding a good image, tells its
// number and waits to be killed. The child is killed and reaped at the latest with the object.
class ServerProcess {
 public:
  ServerProcess() {
    int ready[2];
    // On failure pid_ and block_ stay 0, so block() tells the caller and the destructor has no
    // child to kill.
    if (pipe(ready) != 0) return;
    pid_ = fork_child([&] {
      close(ready[0]);
      CCommonMemory server(15, kAcronym);
      uint16_t number = 0;
      const uint8_t image[4] = {1, 2, 3, 4};
      if (server.CreateStore() != ERROR_SUCCESS ||
          server.CreateDataBlock(&number, 260, 0x6001) != ERROR_SUCCESS ||
          server.SetDataBlock(number, sizeof image, image, 0) != ERROR_SUCCESS ||
          server.SetBytesInUse(number, sizeof image) != ERROR_SUCCESS ||
          server.SetDataBlockStatus(number, kBlockStatusGood) != ERROR_SUCCESS) {
        return 1;
      }
      // Sent as the last step, so a parent that has read the number finds the block complete, with
      // its image, length and status.
      if (write(ready[1], &number, sizeof number) != sizeof number) return 2;
      // pause() returns after a handled signal, hence the loop. The child stays in it, so its
      // server object is not destroyed and the store is left as it is when the kill comes.
      for (;;) pause();
    });
    close(ready[1]);
    // A child that failed closes the pipe by ending, and the short read then gives 0 as the block
    // number. This needs the parent's own write end closed first, as above.
    if (pid_ <= 0 || read(ready[0], &block_, sizeof block_) != sizeof block_) block_ = 0;
    close(ready[0]);
  }
  ~ServerProcess() { kill(); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // The block's number; 0 when the server did not start.
  uint16_t block() const { return block_; }
  // Kills the server with SIGKILL; true when it ended by it.
  bool kill() {
    // kill() with a pid of 0 or -1 would signal the whole process group or every process it may
    // reach, so a missing child has to be caught here.
    if (pid_ <= 0) return false;
    ::kill(pid_, SIGKILL);
    int status = 0;
    pid_t rc = 0;
    // A signal can interrupt the wait; it is taken up again so that the child is reaped and not
    // left as a zombie.
    while ((rc = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    // Makes a second call, such as the one from the destructor, do nothing; once reaped, the pid
    // may belong to another process.
    pid_ = 0;
    // False if the child had ended by itself, for example after a failed setup, so a test does not
    // take that for a kill.
    return rc > 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

 private:
  pid_t pid_ = 0;
  uint16_t block_ = 0;
};

TEST(CommonMemoryDeadServer, ClientsLeaveTheStoreOfAKilledServer) {
  qlx::memory30::testing::StoreTestEnvironment environment;
  // A while that spans several of the clients' intervals between looks at the server.
  constexpr auto kSeveralIntervals = std::chrono::milliseconds(350);
  const OutputRecord out = numbered_output(1);
  const uint8_t byte = 0x5A;
  // The store is found dead once by a write and once by a read, since either may be the first call
  // after the kill.
  for (const bool write_first : {true, false}) {
    SCOPED_TRACE(write_first ? "write after the kill" : "reads after the kill");
    ServerProcess server;
    const uint16_t block = server.block();
    ASSERT_NE(block, 0);
    CCommonMemory client(15, kAcronym);
    CCommonMemory other(15, kAcronym);

    // A live server's store is never taken for a dead one, however often it is looked at.
    BlockStatusWord status = 0;
    uint8_t image[4] = {};
    const auto until = std::chrono::steady_clock::now() + kSeveralIntervals;
    // Reads and writes from two clients are mixed for the whole while, so the server is looked at
    // several times between them. The writes go to offset 8, past the 4 bytes in use, and leave
    // the image alone.
    do {
      ASSERT_EQ(client.GetDataBlockStatus(block, &status, nullptr), ERROR_SUCCESS);
      ASSERT_EQ(status, kBlockStatusGood);
      ASSERT_EQ(other.GetDataBlock(block, sizeof image, image, 0, 0), ERROR_SUCCESS);
      ASSERT_EQ(client.SetDataBlock(block, 1, &byte, 8), ERROR_SUCCESS);
    } while (std::chrono::steady_clock::now() < until);
    // Left in the queue on purpose: these records must be lost with the run and not turn up in the
    // next server's queue.
    for (int n = 0; n < 100; ++n) ASSERT_EQ(client.AddOutput(&out), ERROR_SUCCESS);

    ASSERT_TRUE(server.kill());
    // Refused at once, however recent the last look: the frozen image is never read.
    if (write_first) {
      // The client used this store successfully just before the kill, so a remembered good result
      // must not be enough to let the call through.
      EXPECT_EQ(client.AddOutput(&out), ERROR_FILE_NOT_FOUND);
    } else {
      EXPECT_EQ(client.GetDataBlock(block, sizeof image, image, 0, 0), ERROR_FILE_NOT_FOUND);
    }
    // Retired for every client: the other one leaves it at its next call.
    EXPECT_EQ(other.GetDataBlock(block, sizeof image, image, 0, 0), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(other.AddOutput(&out), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(client.SetDataBlock(block, 1, &byte, 8), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(client.GetDataBlockStatus(block, &status, nullptr), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(client.GetRunGeneration(), 0u);

    // A new server's store is attached and works; nothing of the dead run's queue is in it.
    CCommonMemory next(15, kAcronym);
    // Succeeds although the dead server's store was not cleaned up. `next` is destroyed at the end
    // of the round, before the second round starts its own server.
    ASSERT_EQ(next.CreateStore(), ERROR_SUCCESS);
    EXPECT_EQ(client.GetRunGeneration(), next.GetRunGeneration());
    uint16_t number = 0;
    ASSERT_EQ(next.CreateDataBlock(&number, 260, 0x7001), ERROR_SUCCESS);
    uint32_t owner = 0;
    ASSERT_EQ(other.GetDataBlockStatus(number, &status, &owner), ERROR_SUCCESS);
    EXPECT_EQ(owner, 0x7001u);
    const OutputRecord fresh = numbered_output(2);
    ASSERT_EQ(client.AddOutput(&fresh), ERROR_SUCCESS);
    OutputRecord record{};
    ASSERT_EQ(next.GetOutputHead(&record), ERROR_SUCCESS);
    // The first record is number 2, while those of the dead run were all number 1; the empty queue
    // after it shows that none of them came along.
    EXPECT_EQ(record.Raw32(), 2u);
    EXPECT_EQ(next.GetOutputHead(&record), ERROR_NO_MORE_ITEMS);
  }
}

TEST(CommonMemoryAttach, ClientWithoutServerFindsNoStore) {
  qlx::memory30::testing::StoreTestEnvironment environment;
  CCommonMemory client(15, kAcronym);
  uint32_t count = 7;
  EXPECT_EQ(client.GetOutputCount(&count), ERROR_FILE_NOT_FOUND);
  // A failed call leaves the count as it was, so callers must look at the result and not at the
  // value.
  EXPECT_EQ(count, 7u);
  EXPECT_EQ(client.GetRunGeneration(), 0u);
  EXPECT_FALSE(client.WaitOutputEvent(0));
}

TEST(CommonMemoryAttach, ClientRefusesAStoreOfAnotherLayout) {
  qlx::memory30::testing::StoreTestEnvironment environment;
  // One header field to overwrite: its offset in the header and the 32-bit value put there.
  struct Spoil {
    const char* what;
    size_t offset;
    uint32_t value;
  };
  const Spoil spoils[] = {
      {"magic", offsetof(qlx::memory30::StoreHeader, magic), 0x12345678u},
      {"version", offsetof(qlx::memory30::StoreHeader, version), 99},
      {"block capacity", offsetof(qlx::memory30::StoreHeader, block_capacity), 70000},
      {"output record size", offsetof(qlx::memory30::StoreHeader, output_record_size), 300},
  };
  for (const Spoil& spoil : spoils) {
    // A fresh server for each case, destroyed at the end of the round, so each client meets
    // exactly one wrong field.
    CCommonMemory server(15, kAcronym);
    ASSERT_EQ(server.CreateStore(), ERROR_SUCCESS);
    auto mapping = qlx::os::SharedMemory::open(kAcronym);
    ASSERT_NE(mapping, nullptr);
    std::memcpy(static_cast<uint8_t*>(mapping->data()) + spoil.offset, &spoil.value, 4);
    // Made after the header is spoiled, so it sees the wrong value when it first attaches. The
    // store does exist, hence ERROR_INVALID_DATA and not ERROR_FILE_NOT_FOUND.
    CCommonMemory client(15, kAcronym);
    uint32_t count = 0;
    EXPECT_EQ(client.GetOutputCount(&count), ERROR_INVALID_DATA) << spoil.what;
  }
  // An object of the store's name that is too small.
  auto small = qlx::os::SharedMemory::create(kAcronym, 4096, true);
  ASSERT_NE(small, nullptr);
  // Touching memory past the end of a mapped object raises SIGBUS on Linux, so the size has to be
  // judged before the client reaches for anything further in.
  CCommonMemory client(15, kAcronym);
  uint32_t count = 0;
  EXPECT_EQ(client.GetOutputCount(&count), ERROR_INVALID_DATA);
}

}  // namespace
