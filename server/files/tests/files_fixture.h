/*
 * Gives each test a CServerDoc wired to a message log, a fixed time and a holder that owns the
 * driver. SetUp builds the log, then the holder with an empty driver, then the document, because
 * the document is handed raw pointers to the other two. A test drives doc_ and then checks the
 * outcome from outside: the driver and file names kept by the holder, the rows of the log, the
 * reports in events_ and the bytes on disk.
 */
#pragma once
// A configuration document on a registry, a common memory and a folder of the test's own: a
// holder standing in for the server object (it owns the driver, whose channels run no threads),
// a message log whose rows and event reports the test can read, and helpers for files.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/event_log_writer.h"
#include "platform/os/clock.h"
#include "platform/os/event_log_sink.h"
#include "platform/os/tests/named_object_env.h"
#include "platform/os/tests/temp_folder.h"
#include "platform/os/tests/temp_registry.h"
#include "server/engine/driver.h"
#include "server/files/config_description.h"
#include "server/files/server_doc.h"
#include "server/log/server_msg.h"

namespace qlx::server::testing {

// Counts releases and records the names passed to it, so a test can tell whether an operation let
// go of the running driver and what names the document announced.
class FakeHolder final : public ConfigurationHolder {
 public:
  explicit FakeHolder(DriverServices services) : services_(std::move(services)) {}
  CDriver* Driver() override { return driver_.get(); }
  void ReleaseDriver() override {
    ++releases;
    driver_.reset();
  }
  bool SetDriver(std::unique_ptr<CDriver> driver) override {
    // A null driver asks for an empty one built from the holder's own services; SetUp relies on
    // this to have a driver in place before the test body runs.
    driver_ = driver ? std::move(driver) : std::make_unique<CDriver>(services_);
    return true;
  }
  DriverServices Services() const override { return services_; }
  void SetFileNames(const std::string& full, const std::string& name,
                    const std::string& folder) override {
    full_name = full;
    file_name = name;
    file_path = folder;
  }
  std::string DefaultConfigFilePath() const override { return "/var/lib/qlx/config/"; }

  int releases = 0;
  std::string full_name;
  std::string file_name;
  std::string file_path;

 private:
  DriverServices services_;
  std::unique_ptr<CDriver> driver_;
};

// The configuration of the worked example: one channel, one device, one register block.
inline ConfigDescription WorkedExample() {
  DataBlockDescription block;
  block.name_counter = 2;
  block.fields.name = "DataBlock1";
  // The end address is inclusive: a length of 10 ending at 9 means a block that starts at 0. The
  // internal address must agree with the I/O type and the start address, or the block is rejected
  // on loading, so change these fields together.
  block.fields.end_address = 9;
  block.fields.length = 10;
  block.fields.internal_address = 0x00800000;
  block.fields.primary_poll_time = 1000;
  block.fields.secondary_poll_time = 0xFFFFFFFF;
  block.fields.access_time = 300000;
  block.fields.enabled = true;
  block.fields.dead_band = 1.0f;
  block.fields.data_type = 2;
  block.fields.io_type = 4;
  DeviceDescription device;
  device.name_counter = 2;
  device.fields.name = "Device1";
  device.fields.primary = {"192.168.1.10", 0, 5050, 3, 1000, 10000, 0};
  device.fields.backup = {"", 0xFFFFFFFF, 0xFFFFFFFF, 3, 1000, 10000, 0};
  device.fields.enabled = true;
  device.fields.device_id = 0x12345678;
  device.blocks.push_back(block);
  ChannelDescription channel;
  channel.name_counter = 2;
  channel.fields = {"Channel1", "", true};
  channel.devices.push_back(device);
  ConfigDescription config;
  config.channels.push_back(channel);
  return config;
}

// A window's view: the log keeps rows only while one is attached.
class SilentView final : public CServerMsg::ViewSink {
 public:
  void rows_changed() noexcept override {}
};

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CServerMsg::Options options;
    auto events = std::make_unique<qlx::os::MemoryEventLogSink>();
    // The sink is moved into the writer on the next line, so its address is taken first; the
    // pointer is good only while log_ lives.
    events_ = events.get();
    options.event_log_writer = std::make_unique<CEventLogWriter>("QLX", std::move(events));
    options.clock = &clock_;
    log_ = std::make_unique<CServerMsg>(std::move(options));
    log_->attach_view(&view_);
    for (const auto setting : {CServerMsg::Setting::LogErrors, CServerMsg::Setting::LogWarnings,
                               CServerMsg::Setting::LogInfo}) {
      log_->set_setting(setting, 1);
    }
    DriverServices services;
    services.clock = &clock_;
    services.run_channel_threads = false;
    holder_ = std::make_unique<FakeHolder>(services);
    ASSERT_TRUE(holder_->SetDriver(nullptr));
    DocumentServices document;
    document.log = log_.get();
    document.holder = holder_.get();
    document.now = [] { return std::time_t{1700000000}; };
    doc_ = std::make_unique<CServerDoc>(document);
  }
  void TearDown() override {
    // The document goes first because it was given pointers to the holder and the log; the view is
    // detached while the log still exists.
    doc_.reset();
    holder_.reset();
    log_->detach_view();
    log_.reset();
  }

  std::string file(const std::string& name) const { return folder_.file(name); }
  static void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  static std::string read_text(const std::string& path) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The log's texts, oldest first.
  std::vector<std::string> log_texts() const {
    std::vector<std::string> texts;
    // The log hands out its newest row first, so inserting each text at the front turns C, B, A
    // into A, B, C.
    for (const CServerMsg::Row& row : log_->rows()) texts.insert(texts.begin(), row.text);
    return texts;
  }
  // The sequence number of the newest row (0 for none), and the newest text after it.
  uint64_t log_mark() const {
    const auto rows = log_->rows();
    return rows.empty() ? 0 : rows.front().sequence;
  }
  std::string logged_since(uint64_t mark) const {
    const auto rows = log_->rows();
    // Looks at the newest row alone. With a mark of 5, a newest row numbered 5 gives an empty
    // string and one numbered 7 gives its text, even if row 6 was logged as well.
    return rows.empty() || rows.front().sequence <= mark ? std::string() : rows.front().text;
  }
  std::string last_log() const {
    const auto rows = log_->rows();
    return rows.empty() ? std::string() : rows.front().text;
  }

  qlx::os::testing::NamedObjectEnv names_;
  qlx::os::testing::TempLocalRegistry registry_;
  qlx::os::testing::TempFolder folder_;
  // Declared before log_ and holder_, which are given its address, so that it outlives them.
  qlx::os::FakeClock clock_{5000, 133541076315000000ull};
  qlx::os::MemoryEventLogSink* events_ = nullptr;
  SilentView view_;
  std::unique_ptr<CServerMsg> log_;
  std::unique_ptr<FakeHolder> holder_;
  std::unique_ptr<CServerDoc> doc_;
};

}  // namespace qlx::server::testing
