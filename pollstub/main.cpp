// QLXPollStub: starts and stops the I/O server on the commands that the SCADA host writes into
// the shared record, and reports the server's state there. It shows no messages: a failure at
// start-up ends it silently, failures of Start and Stop show only in the state word. It always
// exits with code 0.
#include <chrono>
#include <thread>

#include "platform/host/ioc_shared_state.h"
#include "platform/os/platform_facts.h"
#include "pollstub/com_poll_server.h"
#include "pollstub/poll_stub.h"
#include "pollstub/record_name.h"

int main() {
  using namespace qlx;
  const std::string name =
      pollstub::record_name(pollstub::own_program_path(), os::platform_facts());
  const auto memory = pollstub::open_record(name);
  if (memory == nullptr) return 0;
  const auto server = pollstub::ComPollServer::connect();
  if (server == nullptr) return 0;
  pollstub::PollStub stub(host::IocRecord(memory->data()), *server, [](int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  });
  stub.run();
  return 0;
}
