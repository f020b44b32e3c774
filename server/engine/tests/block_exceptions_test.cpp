// A block's exception registrations and reports, its synchronous read, and the driver's start,
// stop and poll, on fake transports.
#include <gtest/gtest.h>

#include "platform/os/named_event.h"
#include "server/engine/tests/engine_fixture.h"

namespace qlx::server::testing {
namespace {

using BlockExceptions = EngineTest;

constexpr int16_t kR = 4;

// Bit 0 is the default because most points here are whole elements; the register type is fixed to
// kR, so two points differ by element alone.
uint32_t Packed(uint16_t element, uint32_t bit = 0) {
  return PackedAddress::Make(kR, element, bit).value;
}

// The list is sorted by address, and at an equal address the later registration goes in front.
// Tags 30 (element 3), 10 (element 1) and 31 (element 3) therefore read back as 10, 31, 30.
TEST_F(BlockExceptions, RegistrationsAreKeptInAddressOrderNewestFirst) {
  CDevice* device = add_device_at("10.0.0.1");
  CDataBlock* block = add_enabled_block(*device, kR, 0, 4);
  EXPECT_EQ(block->RegisterBlockException(1, Packed(3), 0, 1, 30, 1, 0), S_OK);
  EXPECT_EQ(block->RegisterBlockException(1, Packed(1), 0, 1, 10, 1, 0), S_OK);
  EXPECT_EQ(block->RegisterBlockException(1, Packed(3), 0, 1, 31, 1, 0), S_OK);
  std::vector<uint16_t> tags;
  for (const ExceptionRegistration& r : block->Registrations()) tags.push_back(r.tagWord);
  EXPECT_EQ(tags, (std::vector<uint16_t>{10, 31, 30}));

  // A fourth argument of 26 is refused whether the first argument is 1 or 0. The two S_OK calls
  // after it change nothing either: removing a point that has no registration succeeds, and a
  // first argument of 7 adds none, so the count stays at 3.
  EXPECT_EQ(block->RegisterBlockException(1, Packed(2), 0, 26, 5, 1, 0), E_FAIL);
  EXPECT_EQ(block->RegisterBlockException(0, Packed(2), 0, 26, 5, 1, 0), E_FAIL);
  EXPECT_EQ(block->RegisterBlockException(0, Packed(2), 0, 1, 99, 1, 0), S_OK);  // none
  EXPECT_EQ(block->RegisterBlockException(7, Packed(2), 0, 1, 99, 1, 0), S_OK);
  EXPECT_EQ(block->Registrations().size(), 3u);
  // Element 3 carries two registrations, tags 31 and 30. Removing with tag 31 must take out just
  // one of them, which leaves 2.
  EXPECT_EQ(block->RegisterBlockException(0, Packed(3), 0, 1, 31, 1, 0), S_OK);
  EXPECT_EQ(block->Registrations().size(), 2u);
}

TEST_F(BlockExceptions, ChangedPointsAreReportedInRegistrationOrder) {
  CDevice* device = add_device_at("10.0.0.1");
  CDataBlock* block = add_enabled_block(*device, kR, 0, 4);
  EXPECT_EQ(set(*block, "DataType", Variant(int16_t{2})), QLX_S_ITEM_OK);  // UInt
  block->RegisterBlockException(1, Packed(3), 0, 1, 3, 1, 0);
  block->RegisterBlockException(1, Packed(1), 0, 1, 1, 1, 0);
  poll_and_answer(*device, RegisterPayload({0, 0, 0, 0}));
  // 0x00 to good: every registration hears of the status change (the points did not change).
  EXPECT_EQ(take_exceptions(), (std::vector<uint16_t>{1, 3}));
  // A block is due again 1000 ms after its last poll by default, so the clock has to move before
  // the next scan queues a read.
  clock_.advance_ms(1000);
  // Elements 1 and 3 move from 0 to 5 and 6. Tag 3 was registered first, yet tag 1 is reported
  // first, because reports follow the address order of the list.
  poll_and_answer(*device, RegisterPayload({0, 5, 0, 6}));
  EXPECT_EQ(take_exceptions(), (std::vector<uint16_t>{1, 3}));
  clock_.advance_ms(1000);
  // Only element 3 differs from the previous answer (6 to 7), so the registration on element 1
  // stays silent.
  poll_and_answer(*device, RegisterPayload({0, 5, 0, 7}));
  EXPECT_EQ(take_exceptions(), (std::vector<uint16_t>{3}));
}

TEST_F(BlockExceptions, TheImageOfARegisteredPointMovesOnlyByTheDeadBand) {
  CDevice* device = add_device_at("10.0.0.1");
  CDataBlock* block = add_enabled_block(*device, kR, 0, 2);
  EXPECT_EQ(set(*block, "DataType", Variant(int16_t{2})), QLX_S_ITEM_OK);  // UInt
  EXPECT_EQ(set(*block, "DeadBand", Variant(5.0f)), QLX_S_ITEM_OK);
  block->RegisterBlockException(1, Packed(0), 0, 1, 1, 1, 0);
  poll_and_answer(*device, RegisterPayload({100, 7}));
  // The first good answer reports the status change. Those reports are drained here so that the
  // next check sees only what the second poll caused.
  take_exceptions();
  clock_.advance_ms(1000);
  // 103 is 3 away from the stored 100, inside the dead band of 5: no report, and the image keeps
  // 100. Element 1 has no registration, so its 8 is stored at once.
  poll_and_answer(*device, RegisterPayload({103, 8}));
  EXPECT_TRUE(take_exceptions().empty());
  // The registered element holds 100; the other element takes the new value.
  EXPECT_EQ(image(*block, 8), RegisterPayload({100, 8}));
  clock_.advance_ms(1000);
  // The comparison is with the stored 100, not with the 103 that was read last. The difference is
  // exactly 5, which is enough to report and to store the new value.
  poll_and_answer(*device, RegisterPayload({105, 8}));
  EXPECT_EQ(take_exceptions(), std::vector<uint16_t>{1});
  EXPECT_EQ(image(*block, 8), RegisterPayload({105, 8}));
}

TEST_F(BlockExceptions, EveryStatusChangeReportsEveryRegistration) {
  CDevice* device = add_device_at("10.0.0.1");
  // With no retries the first time-out already fails the block; otherwise the frame would be sent
  // again and the status would not change yet.
  EXPECT_EQ(set(*device, "PrimaryRetries", Variant(int32_t{0})), QLX_S_ITEM_OK);
  CDataBlock* block = add_enabled_block(*device, kR, 0, 4);
  for (uint16_t tag = 1; tag <= 3; ++tag)
    block->RegisterBlockException(1, Packed(tag), 0, 1, tag, 1, 5);
  poll_and_answer(*device, RegisterPayload({0, 0, 0, 0}));
  EXPECT_EQ(take_exceptions().size(), 3u);
  // A time-out: 0x18, three records.
  clock_.advance_ms(1000);
  scan();
  send_queued();
  // A message expires only after more than its 1000 ms have passed, hence the extra millisecond.
  clock_.advance_ms(1001);
  process();
  EXPECT_EQ(store_status(*block), kBlockStatusCommFailure);
  EXPECT_EQ(take_exceptions(), (std::vector<uint16_t>{1, 2, 3}));
  // Disabling: 0x00, three records.
  EXPECT_EQ(block->Disable(false, false), S_OK);
  EXPECT_EQ(take_exceptions(), (std::vector<uint16_t>{1, 2, 3}));
}

TEST_F(BlockExceptions, PollingStopsOutsideTheAccessWindowWithStatusBad) {
  CDevice* device = add_device_at("10.0.0.1");
  CDataBlock* block = add_enabled_block(*device, kR, 0, 1);
  EXPECT_EQ(set(*block, "AccessTime", Variant("2")), QLX_S_ITEM_OK);
  block->RegisterBlockException(1, Packed(0), 0, 1, 1, 1, 0);
  poll_and_answer(*device, RegisterPayload({1}));  // t: window t..t+2000
  clock_.advance_ms(1000);
  poll_and_answer(*device, RegisterPayload({1}));
  clock_.advance_ms(1000);
  poll_and_answer(*device, RegisterPayload({1}));  // t+2000, still inside
  // Empties the reports collected so far, so that the one found below can only come from leaving
  // the window.
  take_exceptions();
  clock_.advance_ms(1000);
  // This scan runs at t+3000, past the two-second window. It queues one last read and sets the
  // status to bad in the same pass, without waiting for the answer.
  scan();  // due, outside the window without a secondary rate: the last read, then stop
  EXPECT_EQ(store_status(*block), kBlockStatusBad);
  EXPECT_EQ(take_exceptions(), std::vector<uint16_t>{1});
  EXPECT_EQ(block->Timers().last, kNoTime);
  send_queued();
  ASSERT_TRUE(link(*device)->answer_read(RegisterPayload({2})));
  parse();
  // Five primary periods go by and nothing is queued: the last read has been answered and the
  // block stays idle until the host touches it.
  clock_.advance_ms(5000);
  scan();
  EXPECT_EQ(channel_->QueueCount(CChannel::kReadQueue), 0u);
  // The host reads the block: it polls at once.
  memory().SetNIOAccess(block->BlockNumber(), 1);
  // The clock has not moved since the idle scan, so it is the host's access alone that makes the
  // block due.
  scan();
  EXPECT_EQ(channel_->QueueCount(CChannel::kReadQueue), 1u);
}

TEST_F(BlockExceptions, SyncIoReadPollsAtOnceAndSignalsTheAnswer) {
  CDevice* device = add_device_at("10.0.0.1");
  CDataBlock* block = add_enabled_block(*device, kR, 0, 1);
  poll_and_answer(*device, RegisterPayload({1}));
  // The waiter opens the event by the name the driver side uses, so both ends share one event
  // without passing a handle.
  auto waiter = qlx::os::NamedEvent::open_or_create(
      CProtocolMsg::SyncEventName("QLX", "OPCSYNCREAD"), false, false);
  ASSERT_NE(waiter, nullptr);
  EXPECT_EQ(set(*block, "SyncIORead", Variant(int16_t{1})), QLX_S_ITEM_OK);
  // The block was polled at this very clock time and is not due, so the queued read comes from the
  // property write. The event must stay unset until parse() has handled the answer.
  EXPECT_EQ(channel_->QueueCount(CChannel::kReadQueue), 1u);
  EXPECT_FALSE(waiter->wait(0));
  send_queued();
  ASSERT_TRUE(link(*device)->answer_read(RegisterPayload({2})));
  parse();
  EXPECT_TRUE(waiter->wait(0));
  EXPECT_EQ(image(*block, 4), RegisterPayload({2}));
}

TEST_F(BlockExceptions, DisabledDevicesAndBlocksAreNotPolledOnRequest) {
  auto waiter = qlx::os::NamedEvent::open_or_create(
      CProtocolMsg::SyncEventName("QLX", "OPCSYNCREAD"), false, false);
  ASSERT_NE(waiter, nullptr);
  struct Case {
    const char* what;
    const char* address;
    bool device_enabled;
    bool block_enabled;
  };
  const Case cases[] = {{"disabled device", "10.0.0.1", false, true},
                        {"disabled block", "10.0.0.2", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CDevice* device = add_device_at(c.address);
    CDataBlock* block = add_enabled_block(*device, kR, 0, 1);
    if (!c.device_enabled) device->Disable(false, false);
    if (!c.block_enabled) block->Disable(false, false);
    ASSERT_EQ(driver_->Start(), S_OK);  // starts every device, enabled or not
    // The result is ignored on purpose: this only uses up a signal left from an earlier round,
    // which could otherwise satisfy the check further down.
    waiter->wait(0);
    block->RequestPoll(false);
    EXPECT_EQ(channel_->QueueCount(CChannel::kReadQueue), 0u);
    // A synchronous read is answered at once, as a poll that failed.
    EXPECT_EQ(set(*block, "SyncIORead", Variant(int16_t{1})), QLX_S_ITEM_OK);
    EXPECT_EQ(channel_->QueueCount(CChannel::kReadQueue), 0u);
    EXPECT_TRUE(waiter->wait(0));
    send_queued();
    // A disabled device may have no link, so the loop goes over the links made and demands an
    // empty send list only from those with this case's address.
    for (const auto& made : network_.links()) {
      EXPECT_TRUE(made->settings.address != c.address || made->sent.empty());
    }
    ASSERT_EQ(driver_->Stop(), S_OK);
    // The device goes away before the next case, so that its block and queue entries cannot
    // influence the counts of the following round.
    ASSERT_EQ(channel_->RemoveDevice(device), S_OK);
  }
}

TEST_F(BlockExceptions, DriverStartStopAndPollAll) {
  CDevice* device = add_device_at("10.0.0.1");
  CDataBlock* block = add_enabled_block(*device, kR, 0, 1);
  // PollAll fails while the driver is not started, whereas Stop in the same state succeeds and
  // raises no alarm.
  EXPECT_EQ(driver_->PollAll(), E_FAIL);
  EXPECT_EQ(driver_->Stop(), S_OK);
  EXPECT_TRUE(alarms().empty());
  EXPECT_EQ(driver_->Start(), S_OK);
  // A second Start succeeds but does no new work that would show: the alarm list still holds a
  // single start entry.
  EXPECT_EQ(driver_->Start(), S_OK);
  EXPECT_EQ(alarms(), std::vector<std::string>{"QLX - Driver Started"});
  EXPECT_EQ(driver_->PollAll(), S_OK);
  EXPECT_EQ(channel_->QueueCount(CChannel::kReadQueue), 1u);
  send_queued();
  ASSERT_TRUE(link(*device)->answer_read(RegisterPayload({3})));
  parse();
  EXPECT_EQ(store_status(*block), kBlockStatusGood);
  EXPECT_EQ(driver_->Stop(), S_OK);
  EXPECT_EQ(alarms(), (std::vector<std::string>{"QLX - Driver Started", "QLX - Driver Stopped"}));
  EXPECT_TRUE(device->Stopping());
  EXPECT_EQ(store_status(*block), kBlockStatusBad);
  // The fake link can still be looked up after Stop, which is how the test can see that the
  // transport was torn down.
  EXPECT_FALSE(link(*device) == nullptr);
  EXPECT_TRUE(link(*device)->destroyed);
}

}  // namespace
}  // namespace qlx::server::testing
