// The document: new, open and save by extension with their codes, log lines and modified flag;
// the configuration built from a file; the safe save; the message-log report.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/interfaces/server_hresults.h"
#include "platform/com/call_scope.h"
#include "platform/memory30/common_memory.h"
#include "platform/memory30/common_memory_records.h"
#include "server/engine/channel.h"
#include "server/engine/data_block.h"
#include "server/engine/device.h"
#include "server/files/config_archive.h"
#include "server/files/config_build.h"
#include "server/files/log_report.h"
#include "server/files/tests/files_fixture.h"

namespace qlx::server::testing {
namespace {

// Two channels: the worked example's, and a disabled one with a device of two blocks.
ConfigDescription TwoChannels() {
  ConfigDescription config = WorkedExample();
  // A full copy, so whatever is not overwritten below stays as in the worked example; the first
  // block of this channel therefore has the same internal address, 0x00800000, as the block of the
  // first channel.
  ChannelDescription second = config.channels[0];
  second.fields = {"Line2", "the \"second\", line", false};
  DeviceDescription& device = second.devices[0];
  device.fields.name = "Press";
  device.fields.enabled = false;
  device.fields.device_id = 7;
  device.fields.primary.address = "10.0.0.2";
  device.fields.backup = {"10.0.0.3", 4, 5051, 2, 2000, 20000, 1};
  // Copied before the original is renamed to Registers, and added only after that, so the
  // push_back cannot disturb a block still being edited.
  DataBlockDescription bits = device.blocks[0];
  bits.fields.name = "Inputs";
  bits.fields.io_type = 0;
  bits.fields.data_type = 0;
  bits.fields.start_address = 100;
  // Inclusive again: 100 + 128 - 1 = 227.
  bits.fields.end_address = 227;
  bits.fields.length = 128;
  bits.fields.internal_address = MakeInternalAddress(0, 100);
  bits.fields.latch_data = true;
  bits.fields.block_writes_enabled = true;
  bits.fields.dead_band = 0.25f;
  device.blocks[0].fields.name = "Registers";
  device.blocks.push_back(bits);
  config.channels.push_back(second);
  // Every record of a kind carries the driver's counter of the kind.
  for (auto& channel : config.channels) {
    // DescribeDriver gives back one counter per kind for the whole driver, so a description with
    // differing counters within a kind would not compare equal after a round trip. The values 7, 3
    // and 9 differ, so a mix-up between kinds shows.
    channel.name_counter = 7;
    for (auto& d : channel.devices) {
      d.name_counter = 3;
      for (auto& block : d.blocks) block.name_counter = 9;
    }
  }
  return config;
}

class ServerDocTest : public FilesTest {
 protected:
  void take(const ConfigDescription& config) {
    // Adds one to the holder's release count, so tests that check the count sample it after this
    // call.
    holder_->ReleaseDriver();
    holder_->SetDriver(BuildDriver(config, holder_->Services()));
  }
  ConfigDescription running() { return DescribeDriver(*holder_->Driver()); }
};

TEST_F(ServerDocTest, SavesAndOpensATwoChannelTree) {
  const ConfigDescription config = TwoChannels();
  take(config);
  // Building and describing must be inverse to each other before files come into play; otherwise
  // the comparison after Open would prove nothing about the file.
  EXPECT_EQ(running(), config);
  doc_->SetModified(true);
  const std::string path = file("plant.qlx");
  ASSERT_TRUE(doc_->Save(path));
  EXPECT_FALSE(doc_->IsModified());
  const std::string bytes = read_text(path);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), *WriteArchive(config));

  // Empties the tree, so the channels found after Open can only have come from the file.
  ASSERT_TRUE(doc_->New());
  EXPECT_EQ(holder_->Driver()->ChannelCount(), 0u);
  ASSERT_TRUE(doc_->Open(path));
  EXPECT_EQ(running(), config);
  EXPECT_FALSE(doc_->IsModified());
  EXPECT_EQ(last_log(), "Configuration file " + path + " loaded");
  // The name counters are those of the last object of each kind; enabled channels run.
  CDriver& driver = *holder_->Driver();
  EXPECT_EQ(driver.ChannelNameCounter(), 7);
  EXPECT_EQ(driver.DeviceNameCounter(), 3);
  EXPECT_EQ(driver.DataBlockNameCounter(), 9);
  std::vector<bool> enabled;
  driver.ForEachChannel([&](CChannel& channel) { enabled.push_back(channel.Enabled()); });
  EXPECT_EQ(enabled, (std::vector<bool>{true, false}));
}

TEST_F(ServerDocTest, LoadedBlocksWriteTheirAddressAndTypeIntoTheCommonMemory) {
  const std::string path = file("plant.qlx");
  write_bytes(path, *WriteArchive(TwoChannels()));
  ASSERT_TRUE(doc_->Open(path));
  // Fetched after Open, because opening puts a new driver into the holder.
  CCommonMemory& memory = *holder_->Driver()->CommonMemory();
  std::vector<uint32_t> addresses;
  std::vector<uint16_t> types;
  holder_->Driver()->ForEachChannel([&](CChannel& channel) {
    channel.ForEachDevice([&](CDevice& device) {
      device.ForEachDataBlock([&](CDataBlock& block) {
        uint32_t address = 0;
        EXPECT_EQ(memory.GetInternalAddress(block.BlockNumber(), &address, nullptr), 0u);
        addresses.push_back(address);
        // Starts at a value that no block here has as its type: the last block's type is 0, so a
        // read that stored nothing could otherwise pass for a right answer.
        uint16_t type = 0xFFFF;
        EXPECT_EQ(
            memory.GetDataBlock(block.BlockNumber(), sizeof type, &type, kImageTypeCodeOffset, 1),
            0u);
        types.push_back(type);
        // A block's flag is its own: the second channel and its device are disabled, yet their two
        // blocks, copied from the worked example, still report enabled.
        EXPECT_TRUE(block.Enabled());
      });
    });
  });
  EXPECT_EQ(addresses,
            (std::vector<uint32_t>{0x00800000, 0x00800000, MakeInternalAddress(0, 100)}));
  EXPECT_EQ(types, (std::vector<uint16_t>{2, 2, 0}));
}

TEST_F(ServerDocTest, OpenAndSaveByExtension) {
  write_bytes(file("notes.qlx"), {'C', 'C', 'h', 'a', 'n'});  // no driver record
  struct Case {
    bool open;
    std::string name;  // in the test's folder
    bool done;
    uint32_t code;
    std::string log;  // the last log line; empty: nothing logged
    bool modified;    // after the command (it is set before)
  };
  const std::string folder = file("");
  // The cases run in order on one document. A name without a usable extension fails with a code
  // but no log line, and a dot in a folder name or at the start or end of the file name does not
  // count as one. Extensions match in either case. Only saving the configuration itself clears the
  // modified flag; writing a log report leaves it set.
  const Case cases[] = {
      {true, "noext", false, 0xC1040007, "", true},
      {true, "dir.d/name", false, 0xC1040007, "", true},
      {true, ".qlx", false, 0xC1040007, "", true},
      {true, "name.", false, 0xC1040007, "", true},
      {true, "report.log", false, 0xC1040007, "Invalid file extension:  File Open", true},
      {true, "other.txt", false, 0xC1040007, "Invalid file extension:  File Open", true},
      {true, "plant.csv", false, 0xC1040007, "CSV file error:  Invalid file name", true},
      {true, "missing.qlx", false, 0xC1040008,
       "No such file or directory  " + folder + "missing.qlx", true},
      {true, "notes.qlx", false, 0xC1040009, "Unexpected file format.  " + folder + "notes.qlx",
       true},
      {false, "report.LOG", true, 0, "Log file " + folder + "report.LOG written", true},
      {false, "plant.QlX", true, 0, "Configuration file saved as " + folder + "plant.QlX", false},
      {false, "other.txt", false, 0xC1040007, "Invalid file extension:  File Save", true},
      // Without the server object the properties cannot be read.
      {false, "plant.CSV", false, 0xC104000A, "CSV file error:  Write channel", true},
      {false, "no/such/plant.qlx", false, 0xC1040007,
       "No such file or directory  " + folder + "no/such/plant.qlx", true},
  };
  take(WorkedExample());
  for (const Case& c : cases) {
    const std::string path = folder + c.name;
    doc_->SetModified(true);
    // Cleared so that a code left by the case before cannot be taken for this one's; the
    // successful saves expect 0.
    doc_->ClearLastError();
    const uint64_t mark = log_mark();
    const size_t reports = events_->reports().size();
    const int releases = holder_->releases;
    EXPECT_EQ(c.open ? doc_->Open(path) : doc_->Save(path), c.done) << c.name;
    EXPECT_EQ(doc_->LastError(), c.code) << c.name;
    EXPECT_EQ(logged_since(mark), c.log) << c.name;
    EXPECT_EQ(doc_->IsModified(), c.modified) << c.name;
    // Failures are reported to the event log too.
    EXPECT_EQ(events_->reports().size() - reports, !c.done && !c.log.empty() ? 1u : 0u) << c.name;
    // A failed open keeps the running configuration.
    if (!c.done) {
      // An unchanged count shows that the file was turned down before the running driver was let
      // go, not that the old tree was rebuilt afterwards.
      EXPECT_EQ(holder_->releases, releases) << c.name;
      EXPECT_EQ(holder_->Driver()->ChannelCount(), 1u) << c.name;
    }
  }
}

TEST_F(ServerDocTest, AnEmptyFileIsAnEmptyConfiguration) {
  take(WorkedExample());
  const std::string path = file("empty.qlx");
  // Zero bytes load as a configuration without channels, whereas the five bytes of notes.qlx
  // above, which lack a driver record, are refused.
  write_bytes(path, {});
  ASSERT_TRUE(doc_->Open(path));
  EXPECT_EQ(holder_->Driver()->ChannelCount(), 0u);
  EXPECT_EQ(doc_->PathName(), path);
  EXPECT_EQ(last_log(), "Configuration file " + path + " loaded");
  EXPECT_FALSE(doc_->IsModified());
}

TEST_F(ServerDocTest, ADamagedFileLoadsWhatCameBeforeTheDamage) {
  ConfigDescription config = WorkedExample();
  // The block starts at 0 with I/O type 4, for which 0x00800000 is right, so 0x00800005
  // contradicts its other fields. The channel and device come earlier in the archive and survive;
  // Open still reports success.
  config.channels[0].devices[0].blocks[0].fields.internal_address = 0x00800005;
  const std::string path = file("damaged.qlx");
  write_bytes(path, *WriteArchive(config));
  ASSERT_TRUE(doc_->Open(path));
  const std::vector<std::string> texts = log_texts();
  // Keeps the index below from wrapping around: the damage message is the second newest row, and
  // size() - 2 is unsigned.
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[texts.size() - 2],
            "Configuration file " + path +
                " damaged at byte 141 (the internal address does not match IOType and "
                "StartAddress); the objects before it were loaded");
  const ConfigDescription loaded = running();
  ASSERT_EQ(loaded.channels.size(), 1u);
  ASSERT_EQ(loaded.channels[0].devices.size(), 1u);
  EXPECT_TRUE(loaded.channels[0].devices[0].blocks.empty());
}

TEST_F(ServerDocTest, NewGivesTheDefaultNameAndAnEmptyTree) {
  take(WorkedExample());
  doc_->SetModified(true);
  ASSERT_TRUE(doc_->New());
  EXPECT_EQ(holder_->Driver()->ChannelCount(), 0u);
  EXPECT_FALSE(doc_->IsModified());
  // The holder's default folder followed by the name Untitled.qlx.
  EXPECT_EQ(doc_->PathName(), "/var/lib/qlx/config/Untitled.qlx");
  EXPECT_EQ(last_log(), "New configuration created");
}

TEST_F(ServerDocTest, TheTitleIsCutAtTheLastSeparator) {
  // The dots in the folder and in the middle of the name must not be taken for a place to cut; the
  // folder handed to the holder keeps its trailing slash.
  doc_->SetPathName("/srv/a.b/plant.v2.qlx");
  EXPECT_EQ(doc_->Title(), "plant.v2.qlx");
  EXPECT_EQ(holder_->full_name, "/srv/a.b/plant.v2.qlx");
  EXPECT_EQ(holder_->file_name, "plant.v2.qlx");
  EXPECT_EQ(holder_->file_path, "/srv/a.b/");
}

TEST_F(ServerDocTest, SavingReplacesTheFileAndKeepsItsMode) {
  const std::string path = file("plant.qlx");
  write_bytes(path, {1, 2, 3});
  // Set explicitly, as the mode of a newly created file depends on the umask of the process.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  take(WorkedExample());
  ASSERT_TRUE(doc_->Save(path));
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_gid, before.st_gid);
  // The old file still exists while its replacement is written, so the two cannot share an inode
  // number.
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed over the old one
  EXPECT_EQ(read_text(path).size(), 233u);
  // Nothing else is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file("")),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(ServerDocTest, ASaveWithoutItsTemporaryFileFailsAndKeepsTheOldFile) {
  // The name is allowed, the temporary file's longer name is not.
  const std::string path = file(std::string(246, 'p') + ".qlx");
  // The name has 246 + 4 = 250 characters, within the usual limit of 255 for one path component;
  // the temporary name exceeds it. The save thus fails before the old file is touched, and its
  // three bytes must remain.
  write_bytes(path, {1, 2, 3});
  take(WorkedExample());
  doc_->SetModified(true);
  EXPECT_FALSE(doc_->Save(path));
  EXPECT_EQ(doc_->LastError(), 0xC1040007u);
  EXPECT_EQ(last_log(), "File name too long  " + path);
  EXPECT_TRUE(doc_->IsModified());
  EXPECT_EQ(read_text(path), std::string("\x01\x02\x03"));
}

// A document whose files lie in a configuration root of the test's own, in which a member of
// group qlx has planted links to files and folders outside it.
class ConfinedDocTest : public ServerDocTest {
 protected:
  void SetUp() override {
    ServerDocTest::SetUp();
    root_ = file("root");
    outside_ = file("outside");
    std::filesystem::create_directories(root_ + "/real");
    std::filesystem::create_directories(outside_);
    // The base SetUp has already built the document, so these tests depend on the variable being
    // looked up when a file is used. It holds for the whole process, which is why TearDown removes
    // it.
    setenv("QLX_CONFIG_ROOT", root_.c_str(), 1);
    write_bytes(outside_ + "/secret.qlx", *WriteArchive(TwoChannels()));
    write_bytes(outside_ + "/secret.csv", {'!', 'N', 'a', 'm', 'e', '\r', '\n', 'S', '\r', '\n'});
    // No secret.log exists outside, so link.log points at nothing; a save that followed it would
    // create that file, which the test checks for.
    for (const char* extension : {"qlx", "csv", "log"}) {
      std::filesystem::create_symlink(outside_ + "/secret." + extension,
                                      root_ + "/link." + extension);
    }
    // Here the link is a folder in the middle of the path, so checking the last component alone
    // would not catch it.
    std::filesystem::create_directory_symlink(outside_, root_ + "/sub");
    // Opening a FIFO for reading normally waits for a writer, and there is none; the open has to
    // be refused without hanging the test.
    ASSERT_EQ(::mkfifo((root_ + "/fifo.qlx").c_str(), 0600), 0);
  }
  void TearDown() override {
    unsetenv("QLX_CONFIG_ROOT");
    ServerDocTest::TearDown();
  }

  std::string root_;
  std::string outside_;
};

TEST_F(ConfinedDocTest, FilesAreOpenedAndReplacedWithoutFollowingALinkInTheRoot) {
  take(WorkedExample());
  const std::string secret_archive = read_text(outside_ + "/secret.qlx");
  struct Case {
    bool open;
    std::string name;  // in the root
    bool done;
  };
  // The order matters: real/plant.qlx is saved before it is opened, and link.qlx, refused at
  // first, opens at the end because the save in between has put a regular file in its place. Both
  // saved files hold the one-channel tree, so the channel count stays 1 throughout, while the file
  // outside would give 2.
  const Case cases[] = {
      {true, "link.qlx", false},
      {true, "link.csv", false},
      {true, "sub/secret.qlx", false},
      {true, "sub/secret.csv", false},
      {true, "fifo.qlx", false},
      {false, "sub/new.qlx", false},
      {false, "sub/new.log", false},
      // A save replaces the link itself, never the file it names.
      {false, "link.qlx", true},
      {false, "link.log", true},
      // Real folders and files in the root are reached as ever.
      {false, "real/plant.qlx", true},
      {true, "real/plant.qlx", true},
      {true, "link.qlx", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = root_ + "/" + c.name;
    EXPECT_EQ(c.open ? doc_->Open(path) : doc_->Save(path), c.done);
    // The configuration outside was never loaded: one channel, as before.
    EXPECT_EQ(holder_->Driver()->ChannelCount(), 1u);
  }
  EXPECT_EQ(read_text(outside_ + "/secret.qlx"), secret_archive);
  EXPECT_FALSE(std::filesystem::exists(outside_ + "/secret.log"));
  EXPECT_FALSE(std::filesystem::exists(outside_ + "/new.qlx"));
  EXPECT_FALSE(std::filesystem::exists(outside_ + "/new.log"));
  // Asks about the entry itself; a plain status call would follow a link and report a regular file
  // either way.
  EXPECT_TRUE(
      std::filesystem::is_regular_file(std::filesystem::symlink_status(root_ + "/link.qlx")));
}

TEST_F(ConfinedDocTest, OnlyACallerWhoMayLeaveTheRootReachesFilesOutsideIt) {
  qlx::com::CallerCredentials member;
  member.peer = {7, ":1.90"};
  // Picks a user other than the one running the test: 1 when that is root, otherwise the next
  // number up.
  member.uid = geteuid() == 0 ? 1 : geteuid() + 1;
  const std::string secret = outside_ + "/secret.qlx";
  {
    // The member counts as the caller until the end of this block; after it the same document acts
    // for the server's own process.
    qlx::com::CallScope scope(member);
    EXPECT_FALSE(doc_->Open(secret));
    EXPECT_EQ(logged_since(0), "Permission denied  " + secret);
    EXPECT_FALSE(doc_->Save(outside_ + "/new.qlx"));
    // The empty driver from SetUp is still in place, since this test never calls take.
    EXPECT_EQ(holder_->Driver()->ChannelCount(), 0u);
  }
  EXPECT_FALSE(std::filesystem::exists(outside_ + "/new.qlx"));
  // The server's own process may.
  EXPECT_TRUE(doc_->Open(secret));
  EXPECT_EQ(holder_->Driver()->ChannelCount(), 2u);
}

TEST(LogReport, Format) {
  std::tm when{};
  // The fields of std::tm count years from 1900, months from 0 and weekdays from Sunday as 0, so
  // these stand for Tuesday, March 5, 2024. Nothing here derives the weekday from the date, so it
  // is set by hand.
  when.tm_year = 2024 - 1900;
  when.tm_mon = 2;
  when.tm_mday = 5;
  when.tm_hour = 14;
  when.tm_min = 7;
  when.tm_wday = 2;
  // One character longer than the message column, so the final L must be cut off in the report.
  const std::string message48 = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKL";
  ASSERT_EQ(message48.size(), 48u);
  std::vector<CServerMsg::Row> rows;
  rows.push_back({2, message48, CServerMsg::kError, "03/05/24", "02:07:01 PM"});
  rows.push_back({1, "Started", CServerMsg::kDebug3, "03/05/24", "02:06:59 PM"});
  const std::string header =
      "\r\n\tQLX I/O Driver Server Message Log Report, Tuesday March 05 2024, 02:07 PM\r\n\r\n"
      " No.  Message                                              Date     Time\r\n" +
      std::string(79, '-') + "\r\n";
  EXPECT_EQ(FormatLogReport("QLX", {}, when), header);
  // The message column is 47 wide: Started has 7 characters and is padded with 40 spaces. Lines
  // are numbered by position, so the rows built with 2 and 1 print as 1 and 2. Each line is 11 +
  // 47 + 1 + 8 + 1 + 11 = 79 characters long, the length of the rule in the header.
  EXPECT_EQ(FormatLogReport("QLX", rows, when),
            header + "    1 ERR  " + message48.substr(0, 47) + " 03/05/24 02:07:01 PM\r\n" +
                "    2 DBG3 Started" + std::string(40, ' ') + " 03/05/24 02:06:59 PM\r\n");
  // A single row with an image the formatter does not accept yields no report at all, rather than
  // one lacking that row.
  rows[1].image = 7;
  EXPECT_FALSE(FormatLogReport("QLX", rows, when));
}

}  // namespace
}  // namespace qlx::server::testing
