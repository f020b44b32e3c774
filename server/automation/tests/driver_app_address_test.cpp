// The server object's data address methods: SetDataAddress and GetDataAddress as the host calls
// them (refusals with the server's error object and the caller's values untouched, the round
// trip), and RegisterException on the points of live data blocks.
#include <gtest/gtest.h>

#include "platform/com/bstr_holder.h"
#include "platform/com/variant_holder.h"
#include "platform/os/tests/named_object_env.h"
#include "server/automation/tests/driver_app_fixture.h"
#include "server/engine/channel.h"
#include "server/engine/data_block.h"
#include "server/engine/device.h"
#include "server/engine/driver.h"

namespace qlx::server::testing {
namespace {

using qlx::com::Bstr;
using qlx::com::Variant;

// Runs the server object in this process and calls it through its driver interface, as the host
// would. The tests take the expected ids, handles and ranges straight from the channel, device and
// block objects, so an answer is checked against the live tree and not against a second call.
class DriverAppAddressTest : public DriverAppTest {
 protected:
  // The server object with a driver of Line1, Pump1 and an "R" block of elements 0-9.
  void SetUp() override {
    DriverAppTest::SetUp();
    make_server(false);
    server_ = interfaces_->ServerObject();
    DriverServices services;
    services.run_channel_threads = false;
    ASSERT_TRUE(server_->SetDriver(std::make_unique<CDriver>(services)));
    CDriver& driver = *server_->Driver();
    auto channel = std::make_unique<CChannel>(driver);
    auto device = std::make_unique<CDevice>(driver);
    auto block = std::make_unique<CDataBlock>(driver);
    set(*device, "Name", Variant(std::string_view("Pump1")));
    set(*block, "IOType", Variant(int16_t{4}));
    set(*block, "StartAddress", Variant(std::string_view("0")));
    set(*block, "Length", Variant(int32_t{10}));
    // The raw pointers are taken before the moves below, which leave the three locals empty. The
    // tree owns the objects afterwards, so these pointers are good only while the driver keeps
    // them.
    channel_ = channel.get();
    device_ = device.get();
    block_ = block.get();
    // Built from the top down: each object joins its parent before it is given a child of its own.
    ASSERT_EQ(driver.AddChannel(std::move(channel), false), S_OK);
    ASSERT_EQ(channel_->AddDevice(std::move(device), false), S_OK);
    ASSERT_EQ(device_->AddDataBlock(std::move(block), false), S_OK);
    driver_ = create<IQLXDriver>(IID_IQLXDriver);
    ASSERT_TRUE(driver_);
  }

  void TearDown() override {
    // Let go by hand, because the member's own destructor would run only after the base class has
    // torn down.
    driver_.reset();
    DriverAppTest::TearDown();
  }

  template <class Object>
  static void set(Object& object, std::string_view name, const Variant& value) {
    Variant error;
    // Data blocks take their properties through SetPropertyData, the other objects through
    // SetProperty. The choice falls at compile time, so only the call that is used has to compile
    // for the type.
    if constexpr (std::is_same_v<Object, CDataBlock>) {
      EXPECT_EQ(object.SetPropertyData(name, value.ref(), error.get()), S_OK) << name;
    } else {
      EXPECT_EQ(object.SetProperty(name, value.ref(), error.get()), S_OK) << name;
    }
  }

  // The five answers of SetDataAddress, seeded with `seed`.
  struct Answer {
    int32_t device_id, packed, control, block, block_number;
    // Comparing all five members at once catches a call that changed any one of them.
    bool operator==(const Answer&) const = default;
  };
  HRESULT set_address(std::string_view text, int16_t mode, Answer* answer) {
    Bstr bstr = Bstr::attach(qlx::com::to_bstr(text));
    return driver_->SetDataAddress(bstr.get(), mode, &answer->device_id, &answer->packed,
                                   &answer->control, &answer->block, &answer->block_number);
  }
  std::string get_address(int32_t packed, int32_t control, int32_t block, int16_t mode) {
    BSTR text = nullptr;
    // EXPECT and not ASSERT, since ASSERT returns without a value and this function has to return
    // a string.
    EXPECT_EQ(driver_->GetDataAddress(packed, control, block, mode, &text), S_OK);
    std::string utf8 = qlx::com::to_utf8(text);
    SysFreeString(text);
    return utf8;
  }

  qlx::os::testing::NamedObjectEnv names_;
  CDriverApp* server_ = nullptr;
  CChannel* channel_ = nullptr;
  CDevice* device_ = nullptr;
  CDataBlock* block_ = nullptr;
  qlx::com::ComPtr<IQLXDriver> driver_;
};

TEST_F(DriverAppAddressTest, AResolvedPointRoundTripsThroughItsCanonicalText) {
  // In the packed address 0x00850004 the low digits 0004 are element 4 and the digit 5 is bit 5;
  // the 8 belongs to the area, here "R". Together with the block's device this gives
  // "Pump1:R:4:5".
  const std::string text = get_address(0x00850004, 0, static_cast<int32_t>(block_->Handle()), 2);
  EXPECT_EQ(text, "Pump1:R:4:5");
  Answer answer{};
  ASSERT_EQ(set_address(text, 2, &answer), S_OK);
  // The first answer is the device's id and not its handle, while the block is answered twice, by
  // handle and by number.
  EXPECT_EQ(answer, (Answer{static_cast<int32_t>(device_->DeviceId()), 0x00850004, 0,
                            static_cast<int32_t>(block_->Handle()), block_->BlockNumber()}));
  // Growing answers the same block; the null text names nothing.
  ASSERT_EQ(set_address("Pump1:R:12", 1, &answer), S_OK);
  EXPECT_EQ(answer.block, static_cast<int32_t>(block_->Handle()));
  // The block held elements 0-9, so mode 1 had to grow it to reach 12. The end of the range is the
  // last element itself, not one past it.
  EXPECT_EQ(block_->Range().end, 12u);
  EXPECT_EQ(driver_->SetDataAddress(nullptr, 2, &answer.device_id, &answer.packed, &answer.control,
                                    &answer.block, &answer.block_number),
            S_OK);
  // Success with a null text writes zeros over the answers left by the growth above; a refusal, in
  // contrast, writes nothing.
  EXPECT_EQ(answer, (Answer{0, 0, 0, 0, 0}));
  EXPECT_EQ(get_address(0, 0, 0, 2), "Device:Type:Address[:Bit]");
  EXPECT_EQ(get_address(0, 2, static_cast<int32_t>(channel_->Handle()), 2),
            "!Poll:" + channel_->Name());
}

TEST_F(DriverAppAddressTest, RefusalsLeaveTheCallersValuesAndTheServersErrorObject) {
  // Five different values other than zero, so that a cleared answer shows up as well as two
  // exchanged ones.
  const Answer seed{11, 12, 13, 14, 15};
  // In turn an unknown type, an element outside 0-9 with bit 40, a device that is not there and a
  // channel that is not there.
  for (const char* text : {"Pump1:X:5", "Pump1:R:100:40", "Nobody:R:1", "!Poll:Nobody"}) {
    Answer answer = seed;
    EXPECT_EQ(set_address(text, 2, &answer), E_FAIL) << text;
    EXPECT_EQ(answer, seed) << text;
    qlx::com::ComPtr<IErrorInfo> info;
    // GetErrorInfo also clears the thread's error object, so each round sees the one its own
    // refusal left.
    ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK) << text;
    BSTR source = nullptr;
    info->GetSource(&source);
    EXPECT_EQ(qlx::com::to_utf8(source), "Kelvrad.QLXDrv");
    SysFreeString(source);
  }
  Answer answer = seed;
  Bstr text = Bstr::attach(qlx::com::to_bstr(std::string_view("Pump1:R:1")));
  // The text would resolve, so the refusal comes from the null pointer alone.
  EXPECT_EQ(driver_->SetDataAddress(text.get(), 2, &answer.device_id, nullptr, &answer.control,
                                    &answer.block, &answer.block_number),
            E_INVALIDARG);
  BSTR out = nullptr;
  const auto handle = static_cast<int32_t>(device_->Handle());
  EXPECT_EQ(driver_->GetDataAddress(0, 2, handle, 2, nullptr), E_INVALIDARG);
  // The three calls differ in one argument each: no place for the text, a control of 5, and a new
  // handle that belongs to no object.
  EXPECT_EQ(driver_->GetDataAddress(0, 5, handle, 2, &out), E_INVALIDARG);
  EXPECT_EQ(driver_->GetDataAddress(0, 2, static_cast<int32_t>(NewObjectHandle()), 2, &out),
            E_INVALIDARG);
  EXPECT_EQ(out, nullptr);
}

TEST_F(DriverAppAddressTest, ExceptionsAreRegisteredOnPointsOfLiveDataBlocks) {
  // It has a handle like any block but was never added to a device, so a registration on it must
  // be refused.
  CDataBlock loose(*server_->Driver());  // not in the tree
  const auto block = static_cast<int32_t>(block_->Handle());
  struct Case {
    int16_t on;
    int32_t block;
    int32_t packed;
    char tag_byte;
    HRESULT hr;
    std::size_t registrations;  // afterwards
  };
  // The rows run in order on the same block, so the counts carry over: 0x00850001 is registered
  // and gives 1, removing 0x0080000A succeeds but finds nothing and leaves 1, and removing
  // 0x00850001 gives 0. With tag byte 26 the point itself lies in the block, so the code is E_FAIL
  // and not E_INVALIDARG.
  const Case cases[] = {
      {1, static_cast<int32_t>(device_->Handle()), 0x00800001, 1, E_INVALIDARG, 0},
      {1, static_cast<int32_t>(loose.Handle()), 0x00800001, 1, E_INVALIDARG, 0},
      {1, 0, 0x00800001, 1, E_INVALIDARG, 0},
      {1, block, 0x0080000A, 1, E_INVALIDARG, 0},  // element outside
      {1, block, 0x00600001, 1, E_INVALIDARG, 0},  // another area
      {1, block, 0x01800001, 1, E_INVALIDARG, 0},  // bits 24-31 set
      {1, block, 0x00800001, 26, E_FAIL, 0},
      {1, block, 0x00850001, 1, S_OK, 1},
      {0, block, 0x0080000A, 1, S_OK, 1},  // removing takes any address
      {0, block, 0x00850001, 1, S_OK, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(driver_->RegisterException(c.on, c.block, c.packed, 2, c.tag_byte, 7, 1, 0), c.hr)
        << std::hex << c.packed;
    EXPECT_EQ(block_->Registrations().size(), c.registrations) << std::hex << c.packed;
  }
}

}  // namespace
}  // namespace qlx::server::testing
