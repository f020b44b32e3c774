// The device's message exchange on fake transports: sequence numbers, FnCTS, answer matching,
// switching between address sets, and the device id.
#include <gtest/gtest.h>

#include "server/engine/tests/engine_fixture.h"
#include "server/frames/crc16.h"

namespace qlx::server::testing {
namespace {

using DeviceExchange = EngineTest;

// The number starts at 1, and after 65535 comes 0, then 1 again, so a device uses 0 only after a
// wrap.
TEST_F(DeviceExchange, SequenceNumbersRunFromOneAndWrapThroughZero) {
  CDevice* device = add_device_at("10.0.0.1");
  EXPECT_EQ(device->NextSequenceNumber(), 1);
  EXPECT_EQ(device->NextSequenceNumber(), 2);
  // Uses up 3 to 65534, so that the next call is the one that returns 65535.
  for (uint32_t n = 3; n < 65535; ++n) device->NextSequenceNumber();
  EXPECT_EQ(device->NextSequenceNumber(), 65535);
  EXPECT_EQ(device->NextSequenceNumber(), 0);
  EXPECT_EQ(device->NextSequenceNumber(), 1);
}

// The name is the template's default followed by the counter, PLC and 1, so both are set before
// the device is built. The id is fixed at that point and goes on reflecting the first name.
TEST_F(DeviceExchange, DeviceIdUpperHalfIsTheCrcOfItsName) {
  write_template("DeviceDefaults", "DeviceName", "PLC");
  driver_->DeviceNameCounter() = 1;
  CDevice device(*driver_);
  ASSERT_EQ(device.Name(), "PLC1");
  EXPECT_EQ(device.DeviceId() >> 16, 0x3320u);
  // Renaming keeps the id.
  const uint32_t id = device.DeviceId();
  EXPECT_EQ(set(device, "Name", Variant("Other")), QLX_S_ITEM_OK);
  EXPECT_EQ(device.DeviceId(), id);
}

// FnCTS does more than tell whether a frame may go: it makes the transport and connects, announces
// a new connection once, and drops a failed transport. The failed flag separates a connection that
// failed, where the caller has to switch, from a device that is merely not ready yet.
TEST_F(DeviceExchange, FnCtsFollowsTheConnectionState) {
  CDevice* device = add_device_at("10.0.0.1");
  EXPECT_EQ(set(*device, "PrimaryIpPort", Variant("5060")), QLX_S_ITEM_OK);
  bool failed = false;
  // No transport yet: made, not connected, so it connects.
  EXPECT_FALSE(device->FnCTS(MessageKind::kRead, 0, &failed));
  auto fake = link(*device);
  ASSERT_NE(fake, nullptr);
  EXPECT_EQ(fake->settings.address, "10.0.0.1");
  EXPECT_EQ(fake->connects, std::vector<uint16_t>{5060});
  EXPECT_EQ(device->ConnectCount(), 1u);

  struct Row {
    uint32_t state;
    bool ready;
    bool may_send;
    LinkState link_state;
  };
  // The rows run in order on one device and build on each other. State 9 follows the connected row
  // to show that the announced link state stays, and the busy row is last because its Send leaves
  // the device waiting.
  const Row rows[] = {
      {TCPIP_CONNECTING, true, false, LinkState::kNotAnnounced},
      {TCPIP_CONNECTED, true, true, LinkState::kConnected},    // announced once
      {9, true, false, LinkState::kConnected},                 // not a state
      {TCPIP_CONNECTED, false, false, LinkState::kConnected},  // waiting for an answer
  };
  for (const Row& row : rows) {
    fake->state = row.state;
    CProtocolMsg message;
    if (!row.ready) {
      message.frame_length = 13;
      message.device = device;
      ASSERT_EQ(device->Send(&message, MessageKind::kRead), S_OK);
    }
    EXPECT_EQ(device->FnCTS(MessageKind::kRead, 0, &failed), row.may_send)
        << row.state << " " << row.ready;
    EXPECT_FALSE(failed);
    EXPECT_EQ(device->LinkState(), row.link_state);
  }

  // A failed connection: the transport goes and the caller switches.
  fake->state = TCPIP_CONNECT_FAILED;
  EXPECT_FALSE(device->FnCTS(MessageKind::kRead, 0, &failed));
  EXPECT_TRUE(failed);
  EXPECT_TRUE(fake->destroyed);
  EXPECT_FALSE(device->HasTransport());
  // The last row left the device waiting for an answer. Losing the transport ends that wait, or
  // the device could not send on the next one.
  EXPECT_TRUE(device->ReadyToSend());
  device->Switch();

  // A stopping device never sends.
  device->Stop(false);
  EXPECT_FALSE(device->FnCTS(MessageKind::kRead, 0, &failed));
}

// Both devices share one channel and its active queue, but each counts its own sequence numbers.
// With two frames numbered 1 outstanding, the number alone can't tell the messages apart, so the
// match needs the device too.
TEST_F(DeviceExchange, AnswersMatchByDeviceAndSequenceNumber) {
  CDevice* first = add_device_at("10.0.0.1", "First");
  CDevice* second = add_device_at("10.0.0.2", "Second");
  CDataBlock* a = add_enabled_block(*first, 4, 0, 1);
  CDataBlock* b = add_enabled_block(*second, 4, 0, 1);
  scan();
  send_queued();
  ASSERT_EQ(channel_->QueueCount(CChannel::kActiveQueue), 2u);
  // Both devices numbered their first frame 1.
  EXPECT_EQ(link(*first)->last_sequence(), 1);
  EXPECT_EQ(link(*second)->last_sequence(), 1);

  // A wrong sequence number matches nothing: the message stays.
  ASSERT_TRUE(link(*second)->answer_read(RegisterPayload({9}), 1));
  parse();
  EXPECT_EQ(channel_->QueueCount(CChannel::kActiveQueue), 2u);
  EXPECT_EQ(store_status(*b), kBlockStatusBad);

  // The first device's answer takes the first device's message only.
  ASSERT_TRUE(link(*first)->answer_read(RegisterPayload({7})));
  parse();
  EXPECT_EQ(store_status(*a), kBlockStatusGood);
  EXPECT_EQ(store_status(*b), kBlockStatusBad);
  EXPECT_EQ(image(*a, 4), RegisterPayload({7}));
  EXPECT_EQ(channel_->QueueCount(CChannel::kActiveQueue), 1u);

  ASSERT_TRUE(link(*second)->answer_read(RegisterPayload({8})));
  parse();
  EXPECT_EQ(store_status(*b), kBlockStatusGood);
  EXPECT_EQ(image(*b, 4), RegisterPayload({8}));
}

// A truncated frame must cost neither the outstanding message nor the receive: the device stays
// busy with a new receive posted, so the whole frame, delivered next, still finds its message.
TEST_F(DeviceExchange, AFrameShorterThanAnAnswerHeaderIsIgnored) {
  CDevice* device = add_device_at("10.0.0.1");
  CDataBlock* block = add_enabled_block(*device, 4, 0, 1);
  scan();
  send_queued();
  auto fake = link(*device);
  std::vector<uint8_t> frame(kMaxFrameLength);
  frame.resize(BuildReadAnswer(frame, fake->last_sequence(), RegisterPayload({1})));
  const uint32_t posted = fake->receives_posted;
  ASSERT_TRUE(fake->deliver(std::span<const uint8_t>(frame).first(10)));
  parse();
  EXPECT_EQ(channel_->QueueCount(CChannel::kActiveQueue), 1u);
  EXPECT_EQ(fake->receives_posted, posted + 1);  // the next receive is posted
  EXPECT_FALSE(device->ReadyToSend());
  ASSERT_TRUE(fake->deliver(frame));
  parse();
  EXPECT_EQ(store_status(*block), kBlockStatusGood);
  EXPECT_TRUE(device->ReadyToSend());
}

// An answer that arrives with nothing outstanding uses up the posted receive without replacing it,
// so the device listens again only once it has sent its next request.
TEST_F(DeviceExchange, AnAnswerWithNothingOutstandingIsDroppedAndPostsNoReceive) {
  CDevice* device = add_device_at("10.0.0.1");
  add_enabled_block(*device, 4, 0, 1);
  poll_and_answer(*device, RegisterPayload({1}));
  auto fake = link(*device);
  ASSERT_TRUE(fake->posted);  // the next receive, posted after the match
  const uint32_t posted = fake->receives_posted;
  ASSERT_TRUE(fake->answer_read(RegisterPayload({2})));
  parse();
  EXPECT_FALSE(fake->posted);
  EXPECT_EQ(fake->receives_posted, posted);
  // The next send posts one again.
  clock_.advance_ms(1000);
  // The block is due again after the second, so this pass queues a read and process sends it.
  scan();
  process();
  EXPECT_TRUE(fake->posted);
}

// Both addresses refuse, so each round needs one pass to connect and a second to see the failure
// and switch. Address, station and port change together, and only the first switch of the outage
// raises an alarm.
TEST_F(DeviceExchange, ConnectionFailuresSwitchToTheBackupAndBack) {
  CDevice* device = add_device_at("10.0.0.1", "PLC7");
  EXPECT_EQ(set(*device, "BackupIpAddress", Variant("10.0.0.2")), QLX_S_ITEM_OK);
  EXPECT_EQ(set(*device, "BackupStation", Variant("9")), QLX_S_ITEM_OK);
  EXPECT_EQ(set(*device, "BackupIpPort", Variant("6000")), QLX_S_ITEM_OK);
  add_enabled_block(*device, 4, 0, 1);
  network_.refuse("10.0.0.1");
  network_.refuse("10.0.0.2");
  log_->set_setting(CServerMsg::Setting::LogDebug1, 1);

  scan();
  process();  // connects to the primary address: refused
  process();  // FnCTS sees the failure and switches
  EXPECT_EQ(alarms(),
            std::vector<std::string>{"QLX - PLC7 Switching port from 10.0.0.1 to 10.0.0.2"});
  EXPECT_EQ(device->InUse().address, "10.0.0.2");
  EXPECT_EQ(device->InUse().station, 9u);
  EXPECT_EQ(device->InUse().port, 6000u);
  // The switch withdrew the queued read; the block, failed, polls again after the delay.
  EXPECT_EQ(channel_->QueueCount(CChannel::kReadQueue), 0u);

  clock_.advance_ms(10000);
  scan();
  process();
  EXPECT_EQ(link(*device)->settings.address, "10.0.0.2");
  EXPECT_EQ(link(*device)->connects, std::vector<uint16_t>{6000});
  process();
  // The second switch of the same outage is logged at debug level 1 only.
  EXPECT_EQ(alarms(),
            std::vector<std::string>{"QLX - PLC7 Switching port from 10.0.0.1 to 10.0.0.2"});
  EXPECT_EQ(count_log("PLC7 Switching port from 10.0.0.2 to 10.0.0.1"), 1u);
  EXPECT_EQ(device->InUse().address, "10.0.0.1");
  EXPECT_EQ(device->InUse().station, 0u);
}

// The two sets share an address, so the address can't tell which one is in use. Each round
// connects, fails and switches: the ports tried are 5050, 6000 and 5050, and the third switch
// leaves 6000 in use.
TEST_F(DeviceExchange, ABackupThatDiffersOnlyInItsPortSwitchesBackToThePrimary) {
  CDevice* device = add_device_at("10.0.0.1", "PLC7");
  EXPECT_EQ(set(*device, "BackupIpAddress", Variant("10.0.0.1")), QLX_S_ITEM_OK);
  EXPECT_EQ(set(*device, "BackupIpPort", Variant("6000")), QLX_S_ITEM_OK);
  add_enabled_block(*device, 4, 0, 1);
  network_.refuse("10.0.0.1");

  std::vector<uint16_t> ports;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // A failed connection fails the block, which polls again after the delay in use.
    clock_.advance_ms(10000);
    scan();
    process();  // connects: refused
    ports.push_back(link(*device)->connects.back());
    process();  // the failure switches to the other set
    // Checked after the first switch, while the backup set is in use: writing a primary property
    // must not bring the primary set back.
    if (attempt == 0) {
      // A property write keeps the backup's port in use.
      EXPECT_EQ(set(*device, "PrimaryRetries", Variant(int32_t{2})), QLX_S_ITEM_OK);
      EXPECT_EQ(device->InUse().port, 6000u);
    }
  }
  EXPECT_EQ(ports, (std::vector<uint16_t>{5050, 6000, 5050}));
  EXPECT_EQ(device->InUse().port, 6000u);
}

// With no backup the failure raises no switching alarm and the set in use stays. The transport is
// still replaced: two attempts make two links to the same address.
TEST_F(DeviceExchange, WithoutBackupAFailedConnectionKeepsThePrimaryAddress) {
  CDevice* device = add_device_at("10.0.0.1");
  add_enabled_block(*device, 4, 0, 1);
  network_.refuse("10.0.0.1");
  scan();
  process();
  process();
  EXPECT_TRUE(alarms().empty());
  EXPECT_EQ(device->InUse().address, "10.0.0.1");
  clock_.advance_ms(10000);
  scan();
  process();
  EXPECT_EQ(network_.links().size(), 2u);
  EXPECT_EQ(link(*device)->settings.address, "10.0.0.1");
}

TEST_F(DeviceExchange, APortOfNoneIsNotConnectable) {
  CDevice* device = add_device_at("10.0.0.1");
  EXPECT_EQ(set(*device, "PrimaryIpPort", Variant("")), QLX_S_ITEM_OK);
  bool failed = false;
  // This call makes the transport and connects with port 0; the failure is reported by the next
  // call.
  device->FnCTS(MessageKind::kRead, 0, &failed);
  EXPECT_EQ(link(*device)->connects, std::vector<uint16_t>{0});
  EXPECT_FALSE(device->FnCTS(MessageKind::kRead, 0, &failed));
  EXPECT_TRUE(failed);
}

// Only one message is outstanding, yet losing the link fails both blocks of the device, not just
// the one being read, and each raises its alarm once.
TEST_F(DeviceExchange, ALostLinkFailsTheOutstandingMessage) {
  CDevice* device = add_device_at("10.0.0.1");
  CDataBlock* block = add_enabled_block(*device, 4, 0, 1);
  CDataBlock* other = add_enabled_block(*device, 4, 10, 1);
  // The device has one request outstanding at a time, so reading two blocks takes two rounds.
  poll_and_answer(*device, RegisterPayload({1}));
  poll_and_answer(*device, RegisterPayload({2}));
  ASSERT_EQ(store_status(*block), kBlockStatusGood);
  ASSERT_EQ(store_status(*other), kBlockStatusGood);
  clock_.advance_ms(1000);
  scan();
  process();
  ASSERT_EQ(channel_->QueueCount(CChannel::kActiveQueue), 1u);
  auto fake = link(*device);
  ASSERT_TRUE(fake->lose());
  process();
  EXPECT_EQ(channel_->QueueCount(CChannel::kActiveQueue), 0u);
  EXPECT_TRUE(fake->destroyed);
  EXPECT_EQ(store_status(*block), kBlockStatusCommFailure);
  EXPECT_EQ(store_status(*other), kBlockStatusCommFailure);
  EXPECT_EQ(count_alarms(block->Name() + " Communications failed"), 1u);
  EXPECT_EQ(count_alarms(other->Name() + " Communications failed"), 1u);
}

}  // namespace
}  // namespace qlx::server::testing
