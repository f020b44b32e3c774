#pragma once
// The server's one COM object in the test process: a registry database of the test's own with
// the product key, the type library registered, a message log with every level enabled and a
// recording view, the controlling object and its class factory with the objects made.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/interfaces/qlx_drv.h"
#include "common/registry.h"
#include "platform/com/com_ptr.h"
#include "platform/com/error_info.h"
#include "platform/os/tests/temp_registry.h"
#include "server/automation/driver_app.h"
#include "server/automation/driver_app_errors.h"
#include "server/automation/driver_app_factory.h"
#include "server/automation/interfaces.h"
#include "server/log/server_msg.h"

namespace qlx::server::testing {

class RowCountingView : public CServerMsg::ViewSink {
 public:
  void rows_changed() noexcept override {}
};

// Registers the server's type library in the process-wide registry, its file in `folder`.
inline void register_server_type_library(const std::string& folder) {
  const std::string file = folder + "/QLXDrv.TLB";
  std::ofstream(file) << qlx::com::type_library_xml(qlx::com::qlx_drv_type_library());
  qlx::com::ComPtr<ITypeLib> library = qlx::com::ComPtr<ITypeLib>::attach(
      qlx::com::make_type_library(qlx::com::qlx_drv_type_library()));
  const std::u16string path(file.begin(), file.end());
  ASSERT_EQ(RegisterTypeLib(library.get(), path.c_str(), nullptr), S_OK);
}

// Makes the product key and enables every message level.
inline void prepare_product_key() {
  CRegistry registry;
  ASSERT_EQ(registry.OpenKey("Software\\Kelvrad\\Drivers\\QLX\\DriverDefaults", "", KEY_ALL_ACCESS),
            ERROR_SUCCESS);
  for (const char* level :
       {"LogErrors", "LogWarnings", "LogInfo", "LogDebug1", "LogDebug2", "LogDebug3"}) {
    ASSERT_EQ(registry.WriteValue(level, uint32_t{1}), ERROR_SUCCESS);
  }
}

class DriverAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The configuration root (the confinement of clients' file commands) of the test's own.
    config_root_ = registry_.folder().string() + "/config";
    std::filesystem::create_directories(config_root_);
    setenv("QLX_CONFIG_ROOT", config_root_.c_str(), 1);
    prepare_product_key();
    register_server_type_library(registry_.folder().string());
    CServerMsg::Options options;
    auto events = std::make_unique<qlx::os::MemoryEventLogSink>();
    events_ = events.get();
    options.event_log_writer = std::make_unique<CEventLogWriter>("QLX", std::move(events));
    options.prompt = &prompt_;
    log_ = std::make_unique<CServerMsg>(std::move(options));
    log_->attach_view(&view_);
    SetComErrorSink({log_.get(), [this](uint32_t code) { last_error_ = code; }});
  }

  void TearDown() override {
    factory_.reset();
    interfaces_.reset();
    SetComErrorSink({});
    if (log_) log_->detach_view();
    unsetenv("QLX_CONFIG_ROOT");
  }

  // A test's own additions to what start-up hands the server object.
  virtual void prepare_startup(ServerStartup& /*startup*/) {}

  // The controlling object and the factory with the server objects made.
  void make_server(bool started_by_com) {
    ServerStartup startup;
    startup.log = log_.get();
    startup.post_close = [this] { ++close_requests_; };
    startup.import_running = [this] { return import_running_.load(); };
    startup.module_path = "/opt/kelvrad/qlx/QLXDrv";
    startup.started_by_com = started_by_com;
    startup.document = document_;
    prepare_startup(startup);
    interfaces_ = std::make_unique<CInterfaces>(std::move(startup));
    ASSERT_TRUE(interfaces_->LoadServerTypeLib());
    factory_ = qlx::com::make_object<CImpIClassFactory>(interfaces_.get());
    ASSERT_TRUE(factory_->CreateServerObjects());
  }

  template <class Itf>
  qlx::com::ComPtr<Itf> create(REFIID iid) {
    qlx::com::ComPtr<Itf> object;
    EXPECT_EQ(factory_->CreateInstance(nullptr, iid, object.put_void()), S_OK);
    return object;
  }

  // Log rows whose text is `text`.
  int rows_with(const std::string& text, int level) const {
    int n = 0;
    for (const auto& row : log_->rows()) n += row.text == text && row.image == level;
    return n;
  }

  qlx::os::testing::TempLocalRegistry registry_;
  std::string config_root_;
  qlx::os::ScriptedUiPrompt prompt_;
  RowCountingView view_;
  std::unique_ptr<CServerMsg> log_;
  // The configuration document that make_server hands to the object; null keeps no flag.
  IServerDocument* document_ = nullptr;
  qlx::os::MemoryEventLogSink* events_ = nullptr;  // the log's event sink
  std::unique_ptr<CInterfaces> interfaces_;
  qlx::com::ComPtr<CImpIClassFactory> factory_;
  std::atomic<int> close_requests_{0};
  std::atomic<bool> import_running_{false};
  uint32_t last_error_ = 0xFFFFFFFF;
};

}  // namespace qlx::server::testing
