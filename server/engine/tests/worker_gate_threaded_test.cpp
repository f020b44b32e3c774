/*
 * Runs a real thread against a WorkerGate to check pausing, nested holds and a hold taken by the
 * worker itself. The worker passes the gate's checkpoint before each pass and waits on an event
 * between passes, and the gate can set that event through its callback. The tests watch the number
 * of passes to see whether the worker is running or stopped.
 */
#include "server/engine/worker_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/os/event.h"
#include "server/engine/tests/engine_system_fixture.h"

namespace qlx::server {
namespace {

// A worker that counts its passes and waits on its event between them.
class Worker {
 public:
  Worker() : gate_([this] { wake_.set(); }) {
    thread_ = std::thread([this] {
      gate_.Started();
      while (stop_.load() == 0) {
        gate_.Checkpoint(stop_);
        if (stop_.load() != 0) break;
        // The exchange clears the request, so the worker holds its own gate once per request.
        if (hold_itself_.exchange(false)) {
          gate_.Hold();  // on the worker itself: returns at once
          gate_.Release();
        }
        // The flag is set only during a pass, so a test can see whether Hold returned while a pass
        // was still going on.
        working_.store(true);
        passes_.fetch_add(1);
        working_.store(false);
        wake_.wait(20);
      }
      gate_.Ended();
    });
  }
  ~Worker() {
    // The stop flag must be set before the wake calls; otherwise a woken worker could still read 0
    // and wait again. WakeForStop is for a worker at the gate, the event for one between passes.
    // The join comes last, before the members that the thread uses are destroyed.
    stop_.store(1);
    gate_.WakeForStop();
    wake_.set();
    thread_.join();
  }

  WorkerGate& gate() { return gate_; }
  int passes() const { return passes_.load(); }
  bool working() const { return working_.load(); }
  void hold_itself() { hold_itself_.store(true); }

 private:
  qlx::os::Event wake_{false, false};
  WorkerGate gate_;
  std::atomic<uint32_t> stop_{0};
  std::atomic<int> passes_{0};
  std::atomic<bool> working_{false};
  std::atomic<bool> hold_itself_{false};
  std::thread thread_;
};

TEST(WorkerGate, TheWorkerStartsPausedAndRunsOnceResumed) {
  Worker worker;
  worker.gate().Pause();
  EXPECT_EQ(worker.passes(), 0);
  worker.gate().Resume();
  EXPECT_TRUE(testing::WaitFor([&] { return worker.passes() > 2; }));
}

TEST(WorkerGate, HoldsNestAndStopTheWorkerAtItsGate) {
  Worker worker;
  worker.gate().Resume();
  ASSERT_TRUE(testing::WaitFor([&] { return worker.passes() > 0; }));
  worker.gate().Hold();
  EXPECT_FALSE(worker.working());
  // Hold has returned, so the worker is stopped at its gate and this count stays exact for the
  // comparisons below.
  const int held = worker.passes();
  worker.gate().Hold();
  worker.gate().Release();
  EXPECT_EQ(worker.passes(), held);  // still held once
  worker.gate().Pause();             // paused while held: returns at once
  worker.gate().Release();
  EXPECT_EQ(worker.passes(), held);  // still paused
  worker.gate().Resume();
  EXPECT_TRUE(testing::WaitFor([&] { return worker.passes() > held; }));
}

// A hold that waited for the worker to reach its gate would wait for itself here. Further passes
// show that it does not.
TEST(WorkerGate, AWorkerHoldingItsOwnGateGoesOn) {
  Worker worker;
  worker.gate().Resume();
  worker.hold_itself();
  ASSERT_TRUE(testing::WaitFor([&] { return worker.passes() > 3; }));
}

TEST(WorkerGate, AGateWithoutWorkerNeverWaits) {
  // No thread has called Started on this gate, so there is nobody to wait for, and neither Running
  // nor OnWorker is true.
  WorkerGate gate([] {});
  gate.Pause();
  gate.Hold();
  gate.Release();
  gate.Resume();
  EXPECT_FALSE(gate.Running());
  EXPECT_FALSE(gate.OnWorker());
}

}  // namespace
}  // namespace qlx::server
