#pragma once
// A TestSink published on a private bus by a thread of its own (the callee) that holds every call
// in a gate: for tests of a caller that must not wait for a callee that never answers. The gate
// opens, the sink is withdrawn and the callee stops when the object goes.
#include <string>

#include "platform/com/publishing.h"
#include "platform/com/tests/call_gate.h"
#include "platform/com/tests/private_bus.h"
#include "platform/com/tests/sta_thread.h"
#include "platform/com/tests/test_objects.h"

namespace qlx::com::testing {

class HeldSink {
 public:
  static constexpr const char* kPath = "/test/sink";

  HeldSink() {
    if (!bus.ok()) return;
    bus.use();
    sink->reaction = [this](const std::string&) {
      gate.hold();
      return 1;
    };
    callee.run([&] { published_ = publish_object(sink->identity(), kPath) == S_OK; });
    if (published_) callee_name_ = callee.bus_name();
  }
  ~HeldSink() {
    gate.open();
    if (published_) callee.run([&] { withdraw_object(sink->identity()); });
    callee.stop();
  }
  HeldSink(const HeldSink&) = delete;
  HeldSink& operator=(const HeldSink&) = delete;

  // Whether the bus runs and the sink is published; then the callee's unique bus name.
  bool ok() const { return published_; }
  const std::string& callee_name() const { return callee_name_; }

  PrivateBus bus;
  CallGate gate;
  ComPtr<TestSink> sink = make_object<TestSink>();
  StaThread callee;

 private:
  bool published_ = false;
  std::string callee_name_;
};

}  // namespace qlx::com::testing
