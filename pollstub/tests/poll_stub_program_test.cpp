// The poll stub's record as the program makes it, and its silent end when the server cannot be
// reached.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/host/ioc_shared_state.h"
#include "platform/os/tests/child_process.h"
#include "platform/os/tests/named_object_env.h"
#include "platform/os/tests/temp_folder.h"
#include "pollstub/record_name.h"

namespace qlx::pollstub {
namespace {

using namespace qlx::host;

TEST(PollStubRecord, CreatedWithTheMarkerAndMode0660OrKeptAsTheHostWroteIt) {
  qlx::os::testing::NamedObjectEnv names;
  {
    // This handle ends with the block: the second half expects marker 0, so it needs a record that
    // no longer carries the marker written here.
    const auto memory = open_record("QLX_TO_IOC");
    ASSERT_NE(memory, nullptr);
    EXPECT_TRUE(memory->created());
    IocRecord record(memory->data());
    EXPECT_EQ(record.marker(), kIocMarker);
    EXPECT_EQ(record.command(), 0);
    EXPECT_EQ(record.state(), 0);
    struct stat info {};
    ASSERT_EQ(stat(("/dev/shm" + memory->system_name()).c_str(), &info), 0);
    // The mask leaves the permission bits alone. With a umask of 022, a mode merely passed to the
    // creating call would come out as 0640.
    EXPECT_EQ(info.st_mode & 0777, 0660u);
  }
  // The host made the record first and wrote its command: the stub keeps it.
  const auto host = os::SharedMemory::create("QLX_TO_IOC", sizeof(IocSharedState), false);
  ASSERT_NE(host, nullptr);
  IocRecord(host->data()).set_command(kIocCommandStart);
  const auto stub = open_record("QLX_TO_IOC");
  ASSERT_NE(stub, nullptr);
  EXPECT_FALSE(stub->created());
  // The host's create had no initialiser, so 0 shows that open_record did not run its own on a
  // record that already existed.
  EXPECT_EQ(IocRecord(stub->data()).marker(), 0);
  EXPECT_EQ(IocRecord(stub->data()).command(), kIocCommandStart);
}

TEST(PollStubProgram, EndsSilentlyWithCodeZeroWhenTheServerCannotBeCreated) {
  qlx::os::testing::NamedObjectEnv names;
  qlx::os::testing::TempFolder folder;
  const char* bin = std::getenv("QLX_BIN_DIR");
  qlx::os::testing::ChildOptions options;
  options.argv = {std::string(bin != nullptr ? bin : ".") + "/QLXPollStub"};
  // Nothing here creates no-bus, so the session bus address leads to no listening socket and the
  // server stays out of reach.
  options.env = {"QLX_BUS=session", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + folder.file("no-bus"),
                 "QLX_REGISTRY=" + folder.file("registry.db")};
  options.pipe_stdout = true;
  options.pipe_stderr = true;
  qlx::os::testing::ChildProcess child(std::move(options));
  ASSERT_TRUE(child.running()) << child.error();
  // Both pipes are drained before the wait below: a child blocked on a full pipe would never exit.
  const auto output = child.read_to_end();
  ASSERT_TRUE(output);
  EXPECT_EQ(output->out, "");
  EXPECT_EQ(output->err, "");
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
}  // namespace qlx::pollstub
