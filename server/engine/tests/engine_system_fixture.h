#pragma once
// The polling engine with its threads and real transports against the PLC simulator on
// loopback. Time runs five times faster for the engine (time-outs, poll periods, delays), so
// that failures and recoveries take a fraction of a second; the tests wait for conditions.
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory30/common_memory.h"
#include "server/engine/tests/config_tree_fixture.h"
#include "server/log/server_msg.h"

namespace qlx::server::testing {

// A clock whose tick runs `factor` times faster than the monotonic clock.
class ScaledClock : public qlx::os::Clock {
 public:
  explicit ScaledClock(uint32_t factor)
      : factor_(factor), start_(std::chrono::steady_clock::now()) {}
  uint32_t tick_ms() const override {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start_);
    return 1000u + static_cast<uint32_t>(elapsed.count()) * factor_;
  }
  FILETIME now_utc() const override { return qlx::os::system_clock().now_utc(); }

 private:
  const uint32_t factor_;
  const std::chrono::steady_clock::time_point start_;
};

// Polls a condition until it holds or `limit_ms` of real time passed.
inline bool WaitFor(const std::function<bool()>& condition, uint32_t limit_ms = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Threads of this process.
inline size_t ThreadCount() {
  size_t count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
  }
  return count;
}

class EngineSystemTest : public ConfigTreeTest {
 protected:
  static constexpr uint32_t kTimeFactor = 5;

  void SetUp() override {
    DriverServices services;
    services.clock = &scaled_clock_;
    services.settle_ms = 10;
    services.alarm_sink = [this](const std::string& text, const std::string&) {
      std::lock_guard<std::mutex> lock(alarm_mutex_);
      alarms_.push_back(text);
    };
    driver_ = std::make_unique<CDriver>(services);
    ASSERT_NE(driver_->CommonMemory(), nullptr);
  }

  void TearDown() override {
    ConfigTreeTest::TearDown();
    log_.reset();
  }

  // Makes the driver again with a message log that keeps its rows (log_), holding up to
  // `rows` rows.
  void make_logged_driver(uint32_t rows = 10000) {
    driver_.reset();
    log_ = std::make_unique<CServerMsg>(CServerMsg::Options{});
    log_->attach_view(&log_view_);
    log_->set_setting(CServerMsg::Setting::DriverMaximumMessages, rows);
    DriverServices services;
    services.clock = &scaled_clock_;
    services.settle_ms = 10;
    services.log = log_.get();
    services.alarm_sink = [this](const std::string& text, const std::string&) {
      std::lock_guard<std::mutex> lock(alarm_mutex_);
      alarms_.push_back(text);
    };
    driver_ = std::make_unique<CDriver>(services);
    ASSERT_NE(driver_->CommonMemory(), nullptr);
  }

  // An enabled device of an enabled channel, at 127.0.0.1:port. Reply time-out and delay are
  // given in engine seconds.
  CDevice* add_plc(CChannel& channel, uint16_t port, const char* retries = "0") {
    CDevice* device = add_device(channel);
    EXPECT_EQ(set(*device, "PrimaryIpAddress", Variant("127.0.0.1")), QLX_S_ITEM_OK);
    EXPECT_EQ(set(*device, "PrimaryIpPort", Variant(std::to_string(port))), QLX_S_ITEM_OK);
    EXPECT_EQ(set(*device, "PrimaryReplyTimeout", Variant("1")), QLX_S_ITEM_OK);
    EXPECT_EQ(set(*device, "PrimaryDelay", Variant("1")), QLX_S_ITEM_OK);
    EXPECT_EQ(set(*device, "PrimaryRetries", Variant(int32_t{std::stoi(retries)})), QLX_S_ITEM_OK);
    device->UsePrimarySet();
    EXPECT_EQ(set(*device, "Enabled", Variant(int16_t{1})), QLX_S_ITEM_OK);
    return device;
  }
  CDataBlock* add_polled_block(CDevice& device, int16_t io_type, uint32_t start, int32_t length,
                               const char* poll_time = "1") {
    CDataBlock* block = add_block(device, io_type, start, length);
    EXPECT_EQ(set(*block, "PrimaryPollTime", Variant(poll_time)), QLX_S_ITEM_OK);
    EXPECT_EQ(set(*block, "Enabled", Variant(int16_t{1})), QLX_S_ITEM_OK);
    return block;
  }

  BlockStatusWord store_status(const CDataBlock& block) {
    BlockStatusWord status = 0xFFFF;
    driver_->CommonMemory()->GetDataBlockStatus(block.BlockNumber(), &status, nullptr);
    return status;
  }
  std::vector<uint8_t> image(const CDataBlock& block, uint32_t bytes) {
    std::vector<uint8_t> data(bytes);
    driver_->CommonMemory()->GetDataBlock(block.BlockNumber(), bytes, data.data(), 0, 1);
    return data;
  }
  bool wait_status(const CDataBlock& block, BlockStatusWord status) {
    return WaitFor([&] { return store_status(block) == status; });
  }
  size_t count_alarms(const std::string& text) {
    std::lock_guard<std::mutex> lock(alarm_mutex_);
    return static_cast<size_t>(std::count(alarms_.begin(), alarms_.end(), text));
  }

  ScaledClock scaled_clock_{kTimeFactor};
  std::mutex alarm_mutex_;
  std::vector<std::string> alarms_;
  struct LogView : CServerMsg::ViewSink {
    void rows_changed() noexcept override {}
  } log_view_;
  std::unique_ptr<CServerMsg> log_;
};

}  // namespace qlx::server::testing
