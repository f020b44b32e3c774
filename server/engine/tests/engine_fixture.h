#pragma once
// The polling engine on a fake clock and fake transports: a driver whose channels run no
// threads, so that a test runs the scan, message-process and parse passes itself, delivers
// answers through the fake links and reads the results from the common memory.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/memory30/common_memory.h"
#include "server/engine/protocol_msg.h"
#include "server/engine/tests/config_tree_fixture.h"
#include "server/engine/tests/fake_transport.h"
#include "server/log/server_msg.h"

namespace qlx::server::testing {

class EngineTest : public ConfigTreeTest {
 protected:
  void SetUp() override {
    DriverServices services;
    services.clock = &clock_;
    services.run_channel_threads = false;
    log_ = std::make_unique<CServerMsg>(CServerMsg::Options{});
    log_->attach_view(&log_view_);  // rows are kept while a view is attached
    services.log = log_.get();
    services.settle_ms = settle_ms_;
    services.transport_factory = network_.factory();
    services.alarm_sink = [this](const std::string& text, const std::string& prefix) {
      std::lock_guard<std::mutex> lock(alarm_mutex_);
      alarms_.push_back(prefix + " - " + text);
    };
    driver_ = std::make_unique<CDriver>(services);
    ASSERT_NE(driver_->CommonMemory(), nullptr);
  }

  // An enabled channel with one device at `address` (port 5050, station 0).
  CDevice* add_device_at(const std::string& address, std::string_view name = {}) {
    if (channel_ == nullptr) {
      channel_ = add_channel("Line1");
      EXPECT_EQ(channel_->Enable(false), S_OK);
    }
    CDevice* device = add_device(*channel_, name);
    EXPECT_EQ(set(*device, "PrimaryIpAddress", Variant(address)), QLX_S_ITEM_OK);
    device->UsePrimarySet();
    EXPECT_EQ(device->Enable(false), S_OK);
    return device;
  }
  // An enabled block of the device.
  CDataBlock* add_enabled_block(CDevice& device, int16_t io_type, uint32_t start, int32_t length,
                                std::string_view name = {}) {
    CDataBlock* block = add_block(device, io_type, start, length, name);
    EXPECT_EQ(block->Enable(false), S_OK);
    return block;
  }

  void scan() { channel_->RunScanPass(); }
  void process() { channel_->RunMessagePass(true); }
  void parse() { channel_->RunParsePass(); }
  // Scans and runs message passes until the device's link is connected and the queued
  // requests went out.
  void send_queued() {
    process();
    process();
  }
  std::shared_ptr<FakeLink> link(const CDevice& device) { return network_.link_of(&device); }

  // Polls once: the scan queues what is due, the request goes out and is answered with
  // `payload`, and the answer is parsed.
  void poll_and_answer(CDevice& device, std::span<const uint8_t> payload) {
    scan();
    send_queued();
    ASSERT_NE(link(device), nullptr);
    ASSERT_TRUE(link(device)->answer_read(payload));
    parse();
  }

  std::vector<std::string> alarms() {
    std::lock_guard<std::mutex> lock(alarm_mutex_);
    return alarms_;
  }
  void clear_alarms() {
    std::lock_guard<std::mutex> lock(alarm_mutex_);
    alarms_.clear();
  }
  size_t count_alarms(const std::string& text) {
    std::lock_guard<std::mutex> lock(alarm_mutex_);
    return static_cast<size_t>(std::count(alarms_.begin(), alarms_.end(), "QLX - " + text));
  }

  CCommonMemory& memory() { return *driver_->CommonMemory(); }
  // Rows of the message log with this text.
  size_t count_log(std::string_view text) const {
    size_t count = 0;
    for (const CServerMsg::Row& row : log_->rows()) count += row.text == text ? 1 : 0;
    return count;
  }
  BlockStatusWord store_status(const CDataBlock& block) {
    BlockStatusWord status = 0xFFFF;
    memory().GetDataBlockStatus(block.BlockNumber(), &status, nullptr);
    return status;
  }
  std::vector<uint8_t> image(const CDataBlock& block, uint32_t bytes) {
    std::vector<uint8_t> data(bytes);
    EXPECT_EQ(memory().GetDataBlock(block.BlockNumber(), bytes, data.data(), 0, 1), 0u);
    return data;
  }
  // The exception records queued so far, as tag words.
  std::vector<uint16_t> take_exceptions() {
    std::vector<uint16_t> tags;
    ExceptionRecord record{};
    while (memory().GetExceptionHead(&record) == 0) tags.push_back(record.tagWord);
    return tags;
  }
  uint32_t counter(const CDataBlock& block, MessageCounter which) {
    return block.Counters().Get(which);
  }

  struct LogView : CServerMsg::ViewSink {
    void rows_changed() noexcept override {}
  };
  // The settle wait of the driver SetUp makes (a fixture may set it before).
  uint32_t settle_ms_ = 0;
  LogView log_view_;
  std::unique_ptr<CServerMsg> log_;
  FakeNetwork network_;
  CChannel* channel_ = nullptr;
  std::mutex alarm_mutex_;
  std::vector<std::string> alarms_;
};

// Payload of a register block: 32-bit big-endian elements.
inline std::vector<uint8_t> RegisterPayload(std::initializer_list<uint32_t> values) {
  std::vector<uint8_t> bytes;
  for (uint32_t value : values) {
    const auto element = RegisterElement32(value);
    bytes.insert(bytes.end(), element.begin(), element.end());
  }
  return bytes;
}

}  // namespace qlx::server::testing
