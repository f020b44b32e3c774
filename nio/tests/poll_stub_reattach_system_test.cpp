// The poll stub across servers that die (host_server_fixture.h): the stub reports a killed
// server as stopped, attaches to the next one, started by hand or by the bus, is counted there
// once, and starts it on the host's next command 1.
#include <optional>
#include <string>

#include "nio/tests/host_server_fixture.h"

namespace qlx::nio::testing {
namespace {

class PollStubReattachSystemTest : public HostServerFixture {
 protected:
  // The poll-stub attachments of the server whose store is there now; -1 while there is none.
  int stub_attachments() {
    const std::optional<DriverStatusBlock> block = status_block();
    return block ? block->pollStubAttachments : -1;
  }

  // The stub, attached to the server that runs now (counted there once), starts it on the
  // host's command 1.
  void stub_starts_the_server() {
    EXPECT_TRUE(WaitFor([&] { return stub_attachments() == 1; })) << stub_attachments();
    EXPECT_EQ(host("poll command 1"), "poll command=1");
    EXPECT_EQ(host("poll wait 1 60000"), "poll state=1");
    EXPECT_EQ(stub_attachments(), 1);
  }

  // The server started by hand is killed: the stub reports it stopped.
  void server_dies() {
    kill_server();
    EXPECT_EQ(host("poll wait 2 60000"), "poll state=2");
    const std::string shown = host("poll show");
    EXPECT_EQ(Field(shown, "command") + " " + Field(shown, "state"), "2 2") << shown;
  }
};

TEST_F(PollStubReattachSystemTest, TheStubAttachesToEachNewServerAndStartsItOnTheNextCommand) {
  ASSERT_NO_FATAL_FAILURE(start_server(false));
  resolve("level", 5);  // the server is on the bus before the stub starts
  EXPECT_EQ(host("poll open"), "poll open name=QLX_TO_IOC created=1");
  ASSERT_NO_FATAL_FAILURE(start_stub());
  stub_starts_the_server();

  // Killed, then started again by hand.
  server_dies();
  ASSERT_NO_FATAL_FAILURE(start_server(false));
  stub_starts_the_server();

  // Killed again, with the server's activation file on the bus: the stub's attach has the bus
  // start the next one.
  ASSERT_NO_FATAL_FAILURE(install_activation());
  server_dies();
  EXPECT_TRUE(WaitFor([&] { return activated().size() == 1; }));
  stub_starts_the_server();

  // The host ends the stub, which lets the started server go (it then ends by itself).
  EXPECT_EQ(host("poll command 3"), "poll command=3");
  EXPECT_EQ(host("poll wait 3 60000"), "poll state=3");
  EXPECT_EQ(stub_.wait(kPatience), 0);
}

}  // namespace
}  // namespace qlx::nio::testing
