// Exception registration and collection, statistics, the host's attach and detach, the type
// table and the shared connection's life.
#include <vector>

#include "nio/tests/nio_test_fixture.h"

namespace qlx::nio::testing {
namespace {

constexpr uint32_t R = 4;

class NioExceptionTest : public NioTest {
 protected:
  // Gives each record its own tags, so a test can see the order of a fetch: n = 3 queues the bytes
  // 1, 2, 3 with the words 100, 101, 102.
  void queue_exceptions(int n) {
    for (int i = 0; i < n; ++i) {
      ExceptionRecord record{0, static_cast<uint8_t>(i + 1), 0, static_cast<uint16_t>(100 + i)};
      ASSERT_EQ(server_store_.AddException(&record), ERROR_SUCCESS);
    }
  }
};

// Fetching consumes the queue in order: of three records a limit of 2 takes the words 100 and 101,
// and 102 waits for a later call.
TEST_F(NioExceptionTest, FetchTakesAtMostMaxAndCountsWhatItTook) {
  queue_exceptions(3);
  ExceptionEntry entries[4] = {};
  int16_t count = -1;
  EXPECT_EQ(nio_fetch(nullptr, nullptr, entries, 2, &count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(entries[0].tagByte, 1);
  EXPECT_EQ(entries[0].tagWord, 100);
  EXPECT_EQ(entries[1].tagWord, 101);
  // A limit of zero or below takes nothing and sets the count to 0. Record 102 must survive both
  // calls, which the next fetch proves.
  for (int16_t max : {0, -1}) {
    nio_fetch(nullptr, nullptr, entries, max, &count);
    EXPECT_EQ(count, 0);
  }
  nio_fetch(nullptr, nullptr, entries, 4, &count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(entries[0].tagWord, 102);
  nio_fetch(nullptr, nullptr, entries, 4, &count);
  EXPECT_EQ(count, 0);
}

TEST_F(NioExceptionTest, RegistrationResolvesARecreatedBlockFirst) {
  const BlockSpec block{0x700, R, 0, 4, BlockTypeCode::UInt};
  const uint16_t number = add_block(block);
  resolve_to("R2", block, number, 2);
  HostPoint point;
  NioModeRecord mode = Mode(1);
  ASSERT_EQ(parse(point, "R2", mode), 0);

  // The block is recreated under another owner.
  ASSERT_EQ(server_store_.DestroyDataBlock(number), ERROR_SUCCESS);
  // The same address text now leads to owner 0x701, while the point's record still carries 0x700
  // from the parse above.
  const BlockSpec again{0x701, R, 0, 4, BlockTypeCode::UInt};
  resolve_to("R2", again, add_block(again), 2);

  const ExceptionEntry ref{7, 0, 0x1234};
  NioStatusRecord status{};
  // The code 520 comes back both as the result and in the status, yet the registration has reached
  // the server, with the new owner 0x701 as its block.
  EXPECT_EQ(nio_on(&status, &point.rec, &mode, &ref, 5), 520);
  EXPECT_EQ(status.status, 520);
  ASSERT_EQ(fake_->registrations.size(), 1u);
  const Registration& r = fake_->registrations[0];
  EXPECT_EQ(r.on, 1);
  EXPECT_EQ(r.block, 0x701);
  EXPECT_EQ(r.packed, static_cast<int32_t>(PackedAddress::Make(R, 2, 0).value));
  EXPECT_EQ(r.tag_byte, 7);
  EXPECT_EQ(r.tag_word, 0x1234);
  EXPECT_EQ(r.mode_kind, 1);
  EXPECT_EQ(r.deadband, 5);

  // The record already holds the new owner after nio_on, so switching off answers 0. It sends the
  // same reference with on = 0 and a deadband of 0.
  nio_off(&status, &point.rec, &mode, &ref);
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(fake_->registrations.back().on, 0);
  EXPECT_EQ(fake_->registrations.back().deadband, 0);

  // The fake still records the call but refuses it, and the library turns the refusal into 510.
  fake_->register_answer = E_INVALIDARG;
  EXPECT_EQ(nio_on(&status, &point.rec, &mode, &ref, 0), 510);
  // A null reference does nothing.
  EXPECT_EQ(nio_on(&status, &point.rec, &mode, nullptr, 0), 0);
  // The 510 left by the refused call is overwritten, so a null reference still resets the status.
  EXPECT_EQ(status.status, 0);
}

TEST_F(NioExceptionTest, StatisticsAreReadUntilTheFirstItemError) {
  for (int i = 0; i < 6; ++i) fake_->counters[i] = 0x10000 + i + 1;  // low 16 bits taken
  NioStatsRecord stats;
  // The filler shows which bytes nio_read_stats writes: the first and last checked below, 0 and
  // 39, must change from 0xEE to 0.
  std::memset(&stats, 0xEE, sizeof stats);
  NioStatusRecord status{};
  nio_read_stats(&status, nullptr, nullptr, nullptr, &stats);
  EXPECT_EQ(status.status, 0);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&stats);
  // The unary plus makes a copy of the field, so that EXPECT_EQ does not bind a reference to a
  // member of the record itself. Counter 0x10001 arrives as 1, 0x10006 as 6.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(+stats.counters[i], i + 1);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[39], 0);

  // An item error at index 5 fails the call with 510, but the five counters before it are still
  // delivered and the sixth stays 0.
  fake_->failing_counter = 5;
  nio_read_stats(&status, nullptr, nullptr, nullptr, &stats);
  EXPECT_EQ(status.status, 510);
  EXPECT_EQ(+stats.counters[4], 5);
  EXPECT_EQ(+stats.counters[5], 0);

  nio_reset_stats(&status);
  EXPECT_EQ(status.status, 510);  // the item error again
  fake_->failing_counter = -1;
  nio_reset_stats(&status);
  EXPECT_EQ(status.status, 0);
  // The failed reset counts too, because the fake counts the call before it builds the item
  // errors.
  EXPECT_EQ(fake_->reset_calls, 2);
}

// Separates a server that refuses a call from one that no longer exists. Both answer 510 to the
// host, but only the second may cost the connection.
TEST_F(NioExceptionTest, OnlyAGoneServerDropsTheConnection) {
  const BlockSpec block{0x702, R, 0, 4, BlockTypeCode::UInt};
  resolve_to("R1", block, add_block(block), 1);
  HostPoint point;
  NioModeRecord mode = Mode(1);
  ASSERT_EQ(parse(point, "R1", mode), 0);
  const ExceptionEntry ref{1, 0, 2};
  struct Case {
    HRESULT answer;
    bool gone;
  };
  for (const Case& c :
       {Case{E_INVALIDARG, false}, Case{E_ACCESSDENIED, false}, Case{E_OUTOFMEMORY, false},
        Case{RPC_E_SERVER_DIED, true}, Case{HRESULT_FROM_WIN32(1722), true}}) {
    ASSERT_TRUE(NioProcess::get().shared_server());
    // Taken after shared_server(), so the attachment of the current connection is already in the
    // number.
    const int32_t attachments = fake_->nio_refs;
    fake_->register_answer = c.answer;
    NioStatusRecord status{};
    EXPECT_EQ(nio_on(&status, &point.rec, &mode, &ref, 0), 510);
    EXPECT_EQ(NioProcess::get().connected(), !c.gone) << std::hex << c.answer;
    // A live server that refused a call keeps the connection and counts this process once; a
    // gone one is connected to again once the pace allows.
    clock_.advance_ms(kReconnectPauseMs);
    // With the pause over, a dropped connection is made again here. That attaches once more, so
    // the count grows by one; a kept connection leaves it as it was.
    ASSERT_TRUE(NioProcess::get().shared_server());
    EXPECT_EQ(fake_->nio_refs, attachments + (c.gone ? 1 : 0)) << std::hex << c.answer;
  }
}

// Arrays of the statistics answer: six VARIANTs (the expected form), six 32-bit numbers, or
// six VARIANTs as a 6 x 1 matrix.
enum class Shape { kVariants, kNumbers, kMatrix };

// Builds one answer array with the same item in all six places. The array passes to the caller
// inside the returned VARIANT, which must be cleared to free it.
VARIANT StatisticsArray(Shape shape, int32_t item) {
  SAFEARRAY* array = nullptr;
  if (shape == Shape::kMatrix) {
    const SAFEARRAYBOUND bounds[2] = {{6, 0}, {1, 0}};
    array = SafeArrayCreate(VT_VARIANT, 2, bounds);
  } else {
    array = SafeArrayCreateVector(shape == Shape::kNumbers ? VT_I4 : VT_VARIANT, 0, 6);
  }
  for (int32_t i = 0; i < 6; ++i) {
    // The two indices serve all shapes: a vector reads only the first, the matrix reads row i and
    // column 0.
    const int32_t at[2] = {i, 0};
    qlx::com::Variant v(item);
    if (shape == Shape::kNumbers) {
      // SafeArrayPutElement wants a pointer to the element type: the plain number for VT_I4, a
      // VARIANT otherwise. It copies the element, so v may end with each round.
      SafeArrayPutElement(array, at, &item);
    } else {
      SafeArrayPutElement(array, at, v.get());
    }
  }
  VARIANT out;
  VariantInit(&out);
  out.vt = static_cast<VARTYPE>(VT_ARRAY | (shape == Shape::kNumbers ? VT_I4 : VT_VARIANT));
  out.parray = array;
  return out;
}

// One of the two arrays has an unexpected form in each case. Where the item error is 0, the 510
// can come only from the form, not from a failed item.
TEST_F(NioExceptionTest, StatisticsOfAnotherFormAnswer510) {
  struct Case {
    const char* name;
    Shape values;
    Shape errors;
    int32_t error_item;
  };
  for (const Case& c : {Case{"item errors as numbers", Shape::kVariants, Shape::kNumbers, -1},
                        Case{"item errors as a matrix", Shape::kVariants, Shape::kMatrix, 0},
                        Case{"values as numbers", Shape::kNumbers, Shape::kVariants, 0},
                        Case{"values as a matrix", Shape::kMatrix, Shape::kVariants, 0}}) {
    fake_->statistics_answer = [&c](VARIANT* values, VARIANT* errors) {
      *values = StatisticsArray(c.values, 7);
      *errors = StatisticsArray(c.errors, c.error_item);
    };
    NioStatsRecord stats{};
    NioStatusRecord status{};
    nio_read_stats(&status, nullptr, nullptr, nullptr, &stats);
    EXPECT_EQ(status.status, 510) << c.name;
  }
  // The function holds a reference to the case of the loop that just ended, so it must not stay in
  // the fake.
  fake_->statistics_answer = nullptr;
}

TEST_F(NioExceptionTest, AttachAndDetachCountOnTheServer) {
  NioStatusRecord status{0xFFFF, 0};
  EXPECT_EQ(nio_enable_options(&status), S_OK);
  EXPECT_EQ(status.status, 0xFFFF);  // unchanged on success
  // One nio_enable_options attaches twice, under two caller codes, which makes the fake's count 2.
  EXPECT_EQ(fake_->nio_ref_callers, (std::vector<int32_t>{1, kScanAlarmCallerCode}));
  EXPECT_TRUE(NioProcess::get().connected());
  nio_CleanUp(&status);
  EXPECT_EQ(status.status, 0);
  EXPECT_FALSE(NioProcess::get().connected());
  // The clean-up gives back one of the two attachments: 2 becomes 1.
  EXPECT_EQ(fake_->nio_refs, 1);
  nio_CleanUp(nullptr);  // not connected: nothing to do
  EXPECT_EQ(fake_->nio_refs, 1);
}

TEST_F(NioExceptionTest, FailedConnectionIsTriedAgain) {
  int created = 0;
  FakeDriver* fake = fake_.get();
  NioProcess::get().reset_for_testing(
      [&created, fake](IQLXDriver** out) {
        // Only the first creation fails, so the counter tells whether a later call really tried
        // again.
        if (++created == 1) return E_FAIL;
        // The pointer handed out carries a reference of its own, which the receiver releases; the
        // fixture keeps its own.
        fake->AddRef();
        *out = fake;
        return S_OK;
      },
      0, &clock_);
  NioStatusRecord status{};
  nio_reset_stats(&status);
  EXPECT_EQ(status.status, 510);
  // What the product showed in a message box is in the event log.
  const auto reports = events_->reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].strings,
            (std::vector<std::string>{"QLXSTSR", "CoCreateInstance() failed."}));
  // Tried again once the pace allows, not before.
  clock_.advance_ms(kReconnectPauseMs - 1);
  // One millisecond before the pause ends the call answers 510 without a new attempt, so created
  // stays 1. The next millisecond completes the pause and the second attempt succeeds.
  nio_reset_stats(&status);
  EXPECT_EQ(status.status, 510);
  EXPECT_EQ(created, 1);
  clock_.advance_ms(1);
  nio_reset_stats(&status);
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(created, 2);
}

// Numbers outside the table, such as 9 and 0xFFFFFFFF, fall back to VT_I2 with the sign flag 0,
// and the function still answers 0.
TEST(NioTypeTable, ConvertsBlockTypesToVariantTypes) {
  struct Case {
    uint32_t type;
    VARTYPE vt;
    int32_t is_signed;
  };
  for (const Case& c :
       {Case{0, VT_I2, 0}, Case{1, VT_I2, 1}, Case{2, VT_UI2, 0}, Case{3, VT_R4, 0},
        Case{4, VT_BOOL, 0}, Case{5, VT_BSTR, 0}, Case{6, VT_UI4, 0}, Case{7, VT_I4, 1},
        Case{8, VT_R4, 0}, Case{9, VT_I2, 0}, Case{0xFFFFFFFF, VT_I2, 0}}) {
    // Neither start value is an expected answer, so an output that was not written fails the
    // checks.
    VARTYPE vt = VT_EMPTY;
    int32_t is_signed = -1;
    EXPECT_EQ(ConvertHMXTypeToOLEType(c.type, &vt, &is_signed), 0);
    EXPECT_EQ(vt, c.vt) << c.type;
    EXPECT_EQ(is_signed, c.is_signed) << c.type;
  }
}

// The status is reset from 0xFFFF to 0 where one is given, and the tick switches also accept a
// null status.
TEST(NioNoOps, SucceedAndDoNothing) {
  NioStatusRecord status{0xFFFF, 0};
  EXPECT_EQ(nio_reset(&status), 0);
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(nio_tick_enable(nullptr), 0);
  EXPECT_EQ(nio_tick_disable(nullptr), 0);
  nio_getsub();
  nio_tick();
  nio_reload_dit();
}

}  // namespace
}  // namespace qlx::nio::testing
