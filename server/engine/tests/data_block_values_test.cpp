// The automation reads and writes of a block's values: ReadData of every area and value code
// with its refusals, WriteData's records and refusals, and the raw image content.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "common/plc_float.h"
#include "platform/com/bstr.h"
#include "server/engine/tests/engine_fixture.h"

namespace qlx::server::testing {
namespace {

// Checks what a caller gets out of a block's image through ReadData and GetRawDataBlockContent,
// and what WriteData turns a VARIANT into. The fixture starts the driver and enables one device;
// each test then has polled() add a block, send its read and parse a prepared answer, so that the
// image holds known data before anything is read or written. The three arrays of a read are
// unpacked into vectors, and a write is judged by the frame taken from the channel's write queue
// before it is sent. A refusal shows as S_FALSE with no values or no frame.
constexpr int16_t kO = 1;
constexpr int16_t kR = 4;
constexpr int16_t kK = 7;
constexpr int16_t kLinear = 5;

using Bytes = std::vector<uint8_t>;

// The element values of a VARIANT vector.
std::vector<Variant> Elements(const VARIANT& array) {
  std::vector<Variant> values;
  // A refused read leaves its VARIANT empty, so it comes out as an empty vector here; the same
  // holds for an array of any other element type, such as the VT_UI1 array of the raw content.
  if (array.vt != (VT_ARRAY | VT_VARIANT)) return values;
  int32_t lower = 0;
  // With 0 and -1 as starting bounds the loop runs zero times if the bound calls leave them
  // untouched.
  int32_t upper = -1;
  SafeArrayGetLBound(array.parray, 1, &lower);
  SafeArrayGetUBound(array.parray, 1, &upper);
  for (int32_t i = lower; i <= upper; ++i) {
    Variant value;
    SafeArrayGetElement(array.parray, &i, value.get());
    values.push_back(value);
  }
  return values;
}

class DataBlockValues : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    device_ = add_device_at("10.0.0.1");
    ASSERT_EQ(driver_->Start(), S_OK);
    ASSERT_EQ(device_->Enable(false), S_OK);
  }
  // Gives the block an image by one full exchange: poll request, frame sent, payload answered,
  // answer parsed. The check on the answer is an EXPECT because the ASSERT macros can only stand
  // in functions that return void.
  CDataBlock* polled(int16_t io_type, uint32_t start, int32_t length, const Bytes& payload) {
    CDataBlock* block = add_enabled_block(*device_, io_type, start, length);
    block->RequestPoll(false);
    send_queued();
    EXPECT_TRUE(link(*device_)->answer_read(payload));
    parse();
    return block;
  }
  struct Read {
    HRESULT hr;
    std::vector<Variant> times, qualities, values;
  };
  // Calls ReadData and copies the three arrays into vectors, so the result outlives the local
  // VARIANTs. The defaults ask for no conditioning.
  Read read(CDataBlock& block, int16_t code, int32_t start, int16_t bit, int32_t count,
            int16_t sig = 0, float high = 0, float low = 0) {
    Variant times, qualities, values;
    Read result;
    result.hr = block.ReadData(code, start, bit, count, sig, high, low, times.get(),
                               qualities.get(), values.get());
    result.times = Elements(times.ref());
    result.qualities = Elements(qualities.ref());
    result.values = Elements(values.ref());
    return result;
  }
  // The one write message queued since, taken out; its frame.
  Bytes take_write() {
    CProtocolMsg* message = channel_->DequeueMessage(nullptr, CChannel::kWriteQueue);
    // The empty result lets the refusal tests check that nothing was queued. A dequeued message
    // belongs to the caller, hence the delete once its frame is copied.
    if (message == nullptr) return {};
    Bytes frame(message->Frame().begin(), message->Frame().end());
    delete message;
    return frame;
  }

  CDevice* device_ = nullptr;
};

TEST_F(DataBlockValues, RegisterValuesByValueCode) {
  const uint32_t plc = IeeeToPlcFloat(-2.5f);
  // Element 0 is 0x18000, with a bit set above the low 16, so that a 16-bit read differs from a
  // 32-bit one: the low half is 0x8000 = 32768, the whole register 98304. Element 2 carries the
  // PLC's float pattern and element 4 has only bit 4 set.
  CDataBlock* block = polled(kR, 0, 5, RegisterPayload({0x00010000u | 0x8000u, 7, plc, 9, 0x10}));
  const Read ints = read(*block, 3, 1, 0, 2);
  ASSERT_EQ(ints.hr, S_OK);
  ASSERT_EQ(ints.values.size(), 2u);
  EXPECT_EQ(ints.values[0].ref().lVal, 7);
  EXPECT_EQ(ints.qualities[1].ref().iVal, kBlockStatusGood);
  EXPECT_EQ(ints.times[0].vt(), VT_DATE);
  EXPECT_NE(ints.times[0].ref().date, 0.0);
  // The time stamp of the values is ReadTime as the property gives it, to two seconds.
  EXPECT_DOUBLE_EQ(ints.times[0].ref().date, get(*block, "ReadTime").ref().date);

  const Read floats = read(*block, 4, 2, 0, 1);
  ASSERT_EQ(floats.values.size(), 1u);
  EXPECT_EQ(floats.values[0].ref().fltVal, -2.5f);

  // 16-bit values through linear conditioning with the 16-bit raw flag: full scale 65535.
  const Read scaled = read(*block, 2, 0, 0, 1, kLinear, 65535.0f, 0.0f);
  ASSERT_EQ(scaled.hr, S_OK);
  ASSERT_EQ(scaled.values.size(), 1u);
  EXPECT_EQ(scaled.values[0].vt(), VT_R4);
  EXPECT_NEAR(scaled.values[0].ref().fltVal, 32768.0f, 0.5f);

  const Read bit = read(*block, 11, 4, 4, 1);
  ASSERT_EQ(bit.values.size(), 1u);
  EXPECT_EQ(bit.values[0].vt(), VT_BOOL);
  EXPECT_EQ(bit.values[0].ref().boolVal, VARIANT_TRUE);
  EXPECT_EQ(read(*block, 11, 4, 3, 1).values[0].ref().boolVal, VARIANT_FALSE);

  // Count -1 from start 2 of Length 5 gives 3 elements; a count beyond the end is cut.
  EXPECT_EQ(read(*block, 3, 2, 0, -1).values.size(), 3u);
  EXPECT_EQ(read(*block, 3, 3, 0, 100).values.size(), 2u);
  // Any other code: S_OK with the arrays as made.
  const Read other = read(*block, 17, 0, 0, 2);
  EXPECT_EQ(other.hr, S_OK);
  EXPECT_EQ(other.values.size(), 2u);
  EXPECT_EQ(other.values[0].vt(), VT_EMPTY);
}

TEST_F(DataBlockValues, ReadRefusals) {
  CDataBlock* block = polled(kR, 0, 5, RegisterPayload({1, 2, 3, 4, 5}));
  struct Case {
    const char* what;
    int16_t code;
    int32_t start;
    int16_t bit;
    int32_t count;
  };
  // The block has 5 elements, so starts 0 to 4 are valid and 5 is the first one refused. Of the
  // negative counts only -1 has a meaning, the rest of the block.
  const Case cases[] = {
      {"start at Length", 3, 5, 0, 1}, {"negative start", 3, -1, 0, 1},
      {"count below -1", 3, 0, 0, -2}, {"bit above 31", 11, 0, 32, 1},
      {"negative bit", 11, 0, -1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Variant times, qualities, values;
    // ReadData is called directly, since the read() helper would turn both an untouched VARIANT
    // and an empty array into an empty vector.
    EXPECT_EQ(block->ReadData(c.code, c.start, c.bit, c.count, 0, 0, 0, times.get(),
                              qualities.get(), values.get()),
              S_FALSE);
    EXPECT_EQ(values.vt(), VT_EMPTY);
  }
}

TEST_F(DataBlockValues, BitAndClockValues) {
  // Ten bits take two bytes, lowest bit first: 0x05 sets elements 0 and 2, and 0x02 in the second
  // byte sets element 8 + 1 = 9. VARIANT_TRUE is -1, which is why the expected flags are not 1.
  CDataBlock* bits = polled(kO, 0, 10, Bytes{0x05, 0x02});
  const Read read_bits = read(*bits, 11, 0, 0, -1);
  ASSERT_EQ(read_bits.values.size(), 10u);
  std::vector<int16_t> flags;
  for (const Variant& v : read_bits.values) flags.push_back(v.ref().boolVal);
  EXPECT_EQ(flags, (std::vector<int16_t>{-1, 0, -1, 0, 0, 0, 0, 0, 0, -1}));
  // A value code that does not suit the area is refused: a float code on bits here, a 32-bit code
  // on the clock below.
  EXPECT_EQ(read(*bits, 4, 0, 0, 1).hr, S_FALSE);

  // Each clock byte shows as its two hex digits, in the order received: 0x10 0x02, then 24-03-05,
  // then 10:20:31.
  CDataBlock* clock = polled(kK, 0, 1, Bytes{0x10, 0x02, 0x24, 0x03, 0x05, 0x10, 0x20, 0x31});
  const Read text = read(*clock, 8, 0, 0, 1);
  ASSERT_EQ(text.hr, S_OK);
  ASSERT_EQ(text.values.at(0).vt(), VT_BSTR);
  EXPECT_EQ(qlx::com::to_utf8(text.values[0].ref().bstrVal), "10,02 24-03-05 10:20:31");
  EXPECT_EQ(read(*clock, 3, 0, 0, 1).hr, S_FALSE);
}

TEST_F(DataBlockValues, WriteDataQueuesTheRecordOfItsValue) {
  CDataBlock* block = polled(kR, 20, 4, RegisterPayload({0, 0, 0, 0x100}));
  // DataType 8 makes float writes IEEE, so 1.5 must appear as 3F C0 00 00 in the VT_R4 case.
  ASSERT_EQ(set(*block, "DataType", Variant(int16_t{8})), 0);
  struct Case {
    const char* what;
    int32_t index;
    int16_t bit;
    Variant value;
    Bytes body;  // function code and body
  };
  // The index counts from the block's start, so index 1 is element 20 + 1 = 21. The second body
  // byte is the number of data bytes plus one, 4 + 1 = 5. The VT_BOOL case sets bit 1 on the
  // polled 0x100 and so writes 0x102.
  const Case cases[] = {
      {"VT_I4", 1, 0, Variant(int32_t{0x01020304}), {14, 5, 0, 21, 1, 2, 3, 4}},
      {"VT_R4", 2, 0, Variant(1.5f), {14, 5, 0, 22, 0x3F, 0xC0, 0, 0}},
      {"VT_BOOL on the register copy", 3, 1, Variant(true), {14, 5, 0, 23, 0, 0, 1, 2}},
      {"VT_I2 without conditioning keeps a negative value's 16 bits",
       1,
       0,
       Variant(int16_t{-5}),
       {14, 5, 0, 21, 0, 0, 0xFF, 0xFB}},
      {"VT_I2 through linear conditioning",
       0,
       0,
       Variant(int16_t{50}),
       {14, 5, 0, 20, 0, 0, 0x7F, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Index 0 marks the one case with conditioning: 50 on a scale of 0 to 100 is half of 65535, or
    // 32767.5, which may round either way.
    const HRESULT hr = c.index == 0
                           ? block->WriteData(c.index, c.bit, kLinear, 100.0f, 0.0f, c.value.ref())
                           : block->WriteData(c.index, c.bit, 0, 0, 0, c.value.ref());
    EXPECT_EQ(hr, S_OK);
    const Bytes frame = take_write();
    ASSERT_GE(frame.size(), 13u);
    // Ten bytes come before the function code and two close the frame; the size check above keeps
    // both iterators in range.
    const Bytes body(frame.begin() + 10, frame.end() - 2);
    if (c.index == 0) {
      // Half of the scale is 0x7FFF or 0x8000 after rounding.
      EXPECT_TRUE(body == c.body || body == (Bytes{14, 5, 0, 20, 0, 0, 0x80, 0x00}));
    } else {
      EXPECT_EQ(body, c.body);
    }
  }
}

TEST_F(DataBlockValues, WriteDataRefusals) {
  CDataBlock* block = polled(kR, 0, 4, RegisterPayload({0, 0, 0, 0}));
  struct Case {
    const char* what;
    int32_t index;
    int16_t bit;
    Variant value;
  };
  const Case cases[] = {
      {"index at Length", 4, 0, Variant(int32_t{1})},
      {"negative index", -1, 0, Variant(int32_t{1})},
      {"bit 32", 0, 32, Variant(true)},
      {"negative bit", 0, -1, Variant(true)},
      {"VT_BSTR", 0, 0, Variant("1")},
      {"VT_R8", 0, 0, Variant(1.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(block->WriteData(c.index, c.bit, 0, 0, 0, c.value.ref()), S_FALSE);
    EXPECT_TRUE(take_write().empty());
  }
  // The same write must be accepted but for the one obstacle, so OutputDisabled is cleared again
  // before Stop; otherwise the last refusal would prove nothing about the stopped driver.
  ASSERT_EQ(set(*block, "OutputDisabled", Variant(int16_t{1})), 0);
  EXPECT_EQ(block->WriteData(0, 0, 0, 0, 0, Variant(int32_t{1}).ref()), S_FALSE);
  ASSERT_EQ(set(*block, "OutputDisabled", Variant(int16_t{0})), 0);
  ASSERT_EQ(driver_->Stop(), S_OK);
  EXPECT_EQ(block->WriteData(0, 0, 0, 0, 0, Variant(int32_t{1}).ref()), S_FALSE);
  EXPECT_TRUE(take_write().empty());
}

TEST_F(DataBlockValues, RawContentIsTheImageInUse) {
  CDataBlock* block = polled(kR, 0, 3, RegisterPayload({1, 2, 3}));
  Variant content;
  ASSERT_EQ(block->GetRawDataBlockContent(content.get()), S_OK);
  ASSERT_EQ(content.vt(), VT_ARRAY | VT_UI1);
  int32_t upper = -1;
  SafeArrayGetUBound(content.ref().parray, 1, &upper);
  // Three registers of four bytes make 12 bytes, indexed 0 to 11.
  EXPECT_EQ(upper, 11);
  uint8_t* bytes = nullptr;
  ASSERT_EQ(SafeArrayAccessData(content.ref().parray, reinterpret_cast<void**>(&bytes)), S_OK);
  EXPECT_EQ(Bytes(bytes, bytes + 12), RegisterPayload({1, 2, 3}));
  // The access above locks the array, and a locked SAFEARRAY cannot be destroyed, so it is
  // released before the VARIANT goes out of scope.
  SafeArrayUnaccessData(content.ref().parray);
}

}  // namespace
}  // namespace qlx::server::testing
