// The host's end command, written while the stub rewrites the command word for a server that
// keeps starting and stopping by itself, is never lost: the stub always ends.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pollstub/poll_stub.h"

namespace qlx::pollstub {
namespace {

using namespace qlx::host;

// Answers running and stopped in turn, so that the stub writes command 1 and command 2 in turn.
class FlickeringServer : public PollServer {
 public:
  HRESULT attach() override { return S_OK; }
  HRESULT get_running(int16_t* running) override {
    *running = (++asks_ % 2) != 0 ? -1 : 0;
    return S_OK;
  }
  HRESULT start() override { return S_OK; }
  HRESULT stop() override { return S_OK; }
  void detach() override {}

 private:
  unsigned asks_ = 0;
};

TEST(PollStubThreaded, AnEndCommandWrittenMeanwhileIsNeverLost) {
  // Once the stub can see the end command it needs three waits at most to end.
  constexpr int kWaitsAfterEnd = 1000;
  for (int round = 0; round < 50; ++round) {
    alignas(8) uint8_t bytes[6] = {};
    IocRecord record(bytes);
    FlickeringServer server;
    std::atomic<int> waits{0};
    std::atomic<bool> written{false};
    int waits_after_end = 0;
    bool lost = false;
    std::thread stub_thread([&] {
      PollStub stub(record, server, [&](int) {
        waits.fetch_add(1);
        if (written.load() && ++waits_after_end == kWaitsAfterEnd) {
          lost = true;
          record.set_command(kIocCommandEnd);  // let the stub end so the test can report
        }
      });
      stub.run();
    });
    while (waits.load() < round * 5) std::this_thread::yield();
    record.set_command(kIocCommandEnd);
    written.store(true);
    stub_thread.join();
    ASSERT_FALSE(lost) << "round " << round;
    EXPECT_EQ(record.state(), kIocStateEnded);
  }
}

}  // namespace
}  // namespace qlx::pollstub
