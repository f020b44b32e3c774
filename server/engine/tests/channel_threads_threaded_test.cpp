// The priorities the channel's three threads give themselves when they start.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/thread_priority.h"
#include "server/engine/tests/config_tree_fixture.h"

namespace qlx::server::testing {
namespace {

using qlx::os::ProcessClass;

// Records each thread's calls, in the order that thread made them.
class RecordingSetter : public qlx::os::PrioritySetter {
 public:
  bool set_process_class(ProcessClass process_class) override {
    record("class " + std::to_string(static_cast<int>(process_class)));
    return true;
  }
  bool set_thread_priority(int32_t priority) override {
    record("thread " + std::to_string(priority));
    return true;
  }
  // The call sequences of the threads, sorted.
  std::vector<std::vector<std::string>> sequences() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::vector<std::string>> result;
    for (const auto& entry : calls_) result.push_back(entry.second);
    std::sort(result.begin(), result.end());
    return result;
  }

 private:
  void record(std::string call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_[std::this_thread::get_id()].push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  std::map<std::thread::id, std::vector<std::string>> calls_;
};

class ChannelThreads : public ConfigTreeTest {
 protected:
  // A channel made and destroyed on a driver that sets priorities through `setter_`: its
  // threads have started (and set their priorities) once its destruction joined them.
  void run_channel() {
    DriverServices services;
    services.clock = &clock_;
    services.priority_setter = &setter_;
    driver_ = std::make_unique<CDriver>(services);
    ASSERT_EQ(driver_->AddChannel(std::make_unique<CChannel>(*driver_), true), S_OK);
    ASSERT_EQ(driver_->RemoveChannel(nullptr), S_OK);
  }
  RecordingSetter setter_;
};

const std::vector<std::string> kAboveNormal = {"thread 1"};

TEST_F(ChannelThreads, AtTheDefaultLevelEachThreadRunsAboveNormal) {
  run_channel();
  EXPECT_EQ(setter_.sequences(),
            (std::vector<std::vector<std::string>>{kAboveNormal, kAboveNormal, kAboveNormal}));
}

TEST_F(ChannelThreads, AnotherLevelIsAppliedAfterTheRaise) {
  write_template("ChannelDefaults", "ChannelDeviceScanThreadPriority", 5u);
  run_channel();
  const std::vector<std::string> level5 = {"thread 1", "class 1", "thread -2"};
  EXPECT_EQ(setter_.sequences(),
            (std::vector<std::vector<std::string>>{kAboveNormal, kAboveNormal, level5}));
}

}  // namespace
}  // namespace qlx::server::testing
