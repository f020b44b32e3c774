// Outages end to end: the engine with its threads and real transports against the qlx-plcsim
// program, whose port refuses connections for a while or drops its link. Writes that a client
// queues meanwhile all reach the controller in order; an outage fails the blocks once, sends a
// handful of texts, and the engine's counters match what the controller saw.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "server/engine/tests/engine_system_fixture.h"
#include "server/engine/tests/plcsim_program.h"
#include "server/log/server_msg.h"
#include "tools/plcsim/tests/plc_client.h"

namespace qlx::server::testing {
namespace {

constexpr int16_t kR = 4;
constexpr uint32_t kWrites = 200;

// True when a connection to 127.0.0.1:port is refused.
bool Refuses(uint16_t port) {
  return !plcsim::testing::PlcClient(port).connected();
}

// The number after "<name>=" in a reply line; 0 when absent.
uint64_t Field(const std::string& reply, const std::string& name) {
  const size_t at = reply.find(" " + name + "=");
  return at == std::string::npos ? 0 : std::stoull(reply.substr(at + name.size() + 2));
}

class OutageSystem : public EngineSystemTest {
 protected:
  void SetUp() override {
    EngineSystemTest::SetUp();
    make_logged_driver();
    port_ = plcsim_.ports().empty() ? 0 : plcsim_.ports()[0];
    ASSERT_NE(port_, 0);
    channel_ = add_channel("Line");
  }
  void TearDown() override {
    EngineSystemTest::TearDown();
    plcsim_.kill();
  }

  std::string command(const std::string& line) { return plcsim_.command(line).value_or(""); }
  uint32_t controller_register(uint32_t address) {
    const std::string reply = command("get R " + std::to_string(address));
    return reply.rfind("ok ", 0) == 0 ? static_cast<uint32_t>(std::stoul(reply.substr(3))) : 0;
  }
  // The values the controller applied to register `address`, in order.
  std::vector<uint32_t> applied_to(uint32_t address) {
    std::vector<uint32_t> values;
    const std::string prefix = "R" + std::to_string(address) + "=";
    for (uint64_t first = 0;;) {
      const std::string reply =
          command("writes " + std::to_string(port_) + " " + std::to_string(first));
      std::istringstream words(reply);
      std::string word;
      uint64_t listed = 0;
      while (words >> word) {
        if (word.rfind(prefix, 0) == 0) values.push_back(std::stoul(word.substr(prefix.size())));
        if (word.find('=') != std::string::npos && word.rfind("total=", 0) != 0 &&
            word.rfind("first=", 0) != 0) {
          ++listed;
        }
      }
      first = Field(reply, "first") + listed;
      if (listed == 0 || first >= Field(reply, "total")) return values;
    }
  }
  // Writes not sent, as the log counts them.
  size_t rows_containing(const std::string& text) const {
    size_t count = 0;
    for (const CServerMsg::Row& row : log_->rows()) {
      count += row.text.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
  }
  uint32_t device_counter(CDevice& device, MessageCounter which) {
    uint32_t sum = 0;
    device.ForEachDataBlock([&](CDataBlock& block) { sum += block.Counters().Get(which); });
    return sum;
  }

  // One write record every 20 ms from the client's side of the common memory; `between` runs
  // before the write of that number.
  void write_paced(CDataBlock& block, const std::function<void(uint32_t)>& between) {
    for (uint32_t value = 1; value <= kWrites; ++value) {
      between(value);
      const OutputRecord record =
          OutputRecord::Analog32(PackedAddress::Make(kR, 100, 0), block.Handle(), value);
      ASSERT_EQ(driver_->CommonMemory()->AddOutput(&record), 0u);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the client's pace
    }
  }

  void expect_every_write_applied_in_order() {
    EXPECT_TRUE(WaitFor([&] { return controller_register(100) == kWrites; }));
    const std::vector<uint32_t> applied = applied_to(100);
    const std::set<uint32_t> values(applied.begin(), applied.end());
    std::vector<uint32_t> missing;
    for (uint32_t value = 1; value <= kWrites; ++value) {
      if (values.count(value) == 0) missing.push_back(value);
    }
    EXPECT_TRUE(missing.empty()) << missing.size() << " writes missing, first " << missing[0];
    EXPECT_EQ(rows_containing("not sent"), 0u);  // nothing was refused
    ASSERT_FALSE(applied.empty());
    EXPECT_EQ(applied.back(), kWrites);
    // No write is applied after a later one: neither one kept through an outage nor one that
    // waited for the link. On failure, the values around the first that was.
    const auto late = std::is_sorted_until(applied.begin(), applied.end());
    EXPECT_TRUE(late == applied.end()) << "applied:" << [&] {
      std::ostringstream text;
      const size_t at = static_cast<size_t>(late - applied.begin());
      for (size_t i = at < 8 ? 0 : at - 8; i < std::min(applied.size(), at + 8); ++i) {
        text << (i == at ? " [" : " ") << applied[i] << (i == at ? "]" : "");
      }
      return text.str();
    }();
  }

  // A device with one polled block whose controller refuses connections for the first 2 s
  // (10 s of the engine's time); the driver started.
  CDataBlock* start_behind_a_refusal() {
    EXPECT_EQ(command("refuse " + std::to_string(port_) + " 2000"), "ok");
    CDevice* device = add_plc(*channel_, port_, "3");
    CDataBlock* block = add_polled_block(*device, kR, 100, 4);
    EXPECT_EQ(set(*channel_, "Enabled", Variant(int16_t{1})), QLX_S_ITEM_OK);
    EXPECT_EQ(driver_->Start(), S_OK);
    return block;
  }

  PlcsimProgram plcsim_{{"--port", "0", "--stdin", "--no-control"}, 1};
  uint16_t port_ = 0;
  CChannel* channel_ = nullptr;
};

TEST_F(OutageSystem, WritesQueuedWhileConnectionsAreRefusedAllReachTheController) {
  write_paced(*start_behind_a_refusal(), [](uint32_t) {});
  expect_every_write_applied_in_order();
}

TEST_F(OutageSystem, WritesSurviveARefusedStartAndThreeLinkResets) {
  write_paced(*start_behind_a_refusal(), [&](uint32_t value) {
    // The controller drops the link instead of answering its next request.
    if (value == 120 || value == 150 || value == 180) {
      ASSERT_EQ(command("fault " + std::to_string(port_) + " close 1"), "ok");
    }
  });
  expect_every_write_applied_in_order();
  EXPECT_GE(Field(command("stats " + std::to_string(port_)), "connections"), 4u);
}

TEST_F(OutageSystem, AnOutageFailsTheBlocksOnceAndTheCountersMatchTheController) {
  CDevice* device = add_plc(*channel_, port_);
  CDataBlock* first = add_polled_block(*device, kR, 100, 4);
  CDataBlock* second = add_polled_block(*device, kR, 200, 4);
  ASSERT_EQ(set(*channel_, "Enabled", Variant(int16_t{1})), QLX_S_ITEM_OK);
  ASSERT_EQ(driver_->Start(), S_OK);
  ASSERT_TRUE(wait_status(*first, kBlockStatusGood));
  ASSERT_TRUE(wait_status(*second, kBlockStatusGood));
  {
    std::lock_guard<std::mutex> lock(alarm_mutex_);
    alarms_.clear();
  }
  {
    // The link goes while nothing is in flight, so that both sides count the same frames.
    std::optional<CChannel::ThreadHold> hold;
    ASSERT_TRUE(WaitFor([&] {
      hold.reset();
      hold.emplace(*channel_, false);
      return channel_->QueueCount(CChannel::kActiveQueue) == 0;
    }));
    // Ten seconds of the engine's time.
    ASSERT_EQ(command("refuse " + std::to_string(port_) + " 2000"), "ok");
    ASSERT_TRUE(WaitFor([&] { return Refuses(port_); }));
  }
  EXPECT_TRUE(wait_status(*first, kBlockStatusCommFailure));
  EXPECT_TRUE(wait_status(*second, kBlockStatusCommFailure));
  EXPECT_TRUE(wait_status(*first, kBlockStatusGood));
  EXPECT_TRUE(wait_status(*second, kBlockStatusGood));

  std::vector<std::string> texts;
  {
    std::lock_guard<std::mutex> lock(alarm_mutex_);
    texts = alarms_;
  }
  // The lost link and the first refusal at most, one failure and one recovery per block.
  EXPECT_LE(texts.size(), 6u) << ::testing::PrintToString(texts);
  for (const CDataBlock* block : {first, second}) {
    EXPECT_EQ(count_alarms(block->Name() + " Communications failed"), 1u);
    EXPECT_EQ(count_alarms(block->Name() + " Communications Recovered"), 1u);
  }

  const std::string stats = "stats " + std::to_string(port_);
  EXPECT_TRUE(WaitFor([&] {
    const std::string reply = command(stats);
    return device_counter(*device, MessageCounter::kTransmit) == Field(reply, "requests") &&
           device_counter(*device, MessageCounter::kReceive) == Field(reply, "answers");
  })) << command(stats)
      << " transmits " << device_counter(*device, MessageCounter::kTransmit) << " receives "
      << device_counter(*device, MessageCounter::kReceive);
  const uint64_t refused = device->ConnectCount() - Field(command(stats), "connections");
  EXPECT_GE(refused, 1u);
  EXPECT_GE(device_counter(*device, MessageCounter::kError), refused);
}

}  // namespace
}  // namespace qlx::server::testing
