#pragma once
// A message log on a registry store and an event-log sink of the test's own, with a scripted
// prompt, a fake clock and a recording view.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "common/registry_keys.h"
#include "platform/os/clock.h"
#include "platform/os/event_log_sink.h"
#include "platform/os/registry_store.h"
#include "platform/os/ui_prompt.h"
#include "platform/os/win_error.h"
#include "server/log/server_msg.h"

namespace qlx::server::testing {

class RecordingView : public CServerMsg::ViewSink {
 public:
  void rows_changed() noexcept override { ++changes; }
  std::atomic<int> changes{0};
};

class ServerMsgFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qlx-servermsg-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    store_ = qlx::os::open_registry_store((dir_ / "registry.db").string());
    qlx::os::set_local_registry(store_);
  }

  void TearDown() override {
    qlx::os::set_local_registry(nullptr);
    store_.reset();
    std::filesystem::remove_all(dir_);
  }

  // A log whose writer reports into sink_ (valid while the log lives).
  std::unique_ptr<CServerMsg> make_log() {
    auto sink = std::make_unique<qlx::os::MemoryEventLogSink>();
    sink_ = sink.get();
    CServerMsg::Options options;
    options.event_log_writer = std::make_unique<CEventLogWriter>("QLX", std::move(sink));
    options.prompt = &prompt_;
    options.clock = &clock_;
    return std::make_unique<CServerMsg>(std::move(options));
  }

  // The same with view_ attached.
  std::unique_ptr<CServerMsg> make_viewed_log() {
    auto log = make_log();
    log->attach_view(&view_);
    return log;
  }

  void set_number(const char* name, uint32_t value) {
    ASSERT_EQ(store_->create_key(qlx::os::Hive::LocalMachine, kDriverDefaultsKey), 0u);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&value);
    ASSERT_EQ(store_->set_value(qlx::os::Hive::LocalMachine, kDriverDefaultsKey, name, REG_DWORD,
                                std::span<const uint8_t>(bytes, sizeof value)),
              0u);
  }

  std::filesystem::path dir_;
  std::shared_ptr<qlx::os::RegistryStore> store_;
  qlx::os::MemoryEventLogSink* sink_ = nullptr;
  qlx::os::ScriptedUiPrompt prompt_;
  qlx::os::FakeClock clock_;
  RecordingView view_;  // outlives every log of a test
};

}  // namespace qlx::server::testing
