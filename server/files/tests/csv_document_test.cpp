// The CSV report through the document and the real server object: the export's layout, the round
// trip, the bad-file table with its log lines, line numbers and codes, and open and save by
// extension.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/interfaces/server_hresults.h"
#include "platform/os/locale_format.h"
#include "platform/os/tests/named_object_env.h"
#include "platform/os/tests/temp_folder.h"
#include "server/automation/tests/driver_app_fixture.h"
#include "server/automation/tests/property_list_arrays.h"
#include "server/engine/channel.h"
#include "server/engine/device.h"
#include "server/engine/driver.h"
#include "server/files/csv_values.h"
#include "server/files/driver_app_holder.h"
#include "server/files/server_doc.h"

namespace qlx::server::testing {
namespace {

// The fixture gives this same instant to the document's clock and to title(), so an exported title
// can be compared exactly and two exports of one configuration come out byte for byte equal.
constexpr std::time_t kNow = 1700000000;

// Binary mode keeps the CR LF pairs as they are on disk, so comparisons cover the line ends too. A
// file that cannot be opened reads as an empty string.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, destroyed at the end of the statement, so the text is flushed and the
// file closed before the document opens it.
void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The server object as the holder, its new configurations without channel threads.
class ThreadlessHolder final : public ConfigurationHolder {
 public:
  // Must run before the other methods are used, because they go through inner_, which is null
  // until then. The holder is built together with the fixture, before there is a server object to
  // attach.
  void attach(CDriverApp& app) { inner_ = std::make_unique<DriverAppHolder>(app); }
  CDriver* Driver() override { return inner_->Driver(); }
  void ReleaseDriver() override { inner_->ReleaseDriver(); }
  bool SetDriver(std::unique_ptr<CDriver> driver) override {
    // A null driver becomes an empty one made with this class's own Services(), not the inner
    // holder's, which is what turns the channel threads off in it. A driver passed in goes on
    // unchanged.
    if (!driver) driver = std::make_unique<CDriver>(Services());
    return inner_->SetDriver(std::move(driver));
  }
  DriverServices Services() const override {
    // The flag is changed in a copy, so the inner holder's own services stay as they are.
    DriverServices services = inner_->Services();
    services.run_channel_threads = false;
    return services;
  }
  void SetFileNames(const std::string& full, const std::string& name,
                    const std::string& folder) override {
    inner_->SetFileNames(full, name, folder);
  }
  std::string DefaultConfigFilePath() const override { return inner_->DefaultConfigFilePath(); }
  IDriver* Automation() override { return inner_->Automation(); }

 private:
  std::unique_ptr<DriverAppHolder> inner_;
};

// Joins a CServerDoc to the server object through holder_, so that a test can build a tree through
// the automation interface in app_, export or import it with doc_, and check what was logged in
// log_.
class CsvDocumentTest : public DriverAppTest {
 protected:
  // The base set-up runs first because log_ comes from there. The document gets the holder's
  // address before the holder is attached, so nothing that reaches the holder may be asked of it
  // until attach has run.
  void SetUp() override {
    DriverAppTest::SetUp();
    DocumentServices services;
    services.log = log_.get();
    services.holder = &holder_;
    services.now = [] { return kNow; };
    doc_ = std::make_unique<CServerDoc>(services);
    document_ = doc_.get();
    make_server(true);
    holder_.attach(*interfaces_->ServerObject());
    // Null asks the holder for an empty configuration without channel threads, so a test starts
    // with no channels.
    ASSERT_TRUE(holder_.SetDriver(nullptr));
    app_ = holder_.Automation();
  }
  void TearDown() override {
    // The separator is shared state. TearDown also runs after a failed ASSERT in a test body, so a
    // test that set another separator cannot pass it on to the next one.
    qlx::os::locale_formats().list_separator = ",";
    DriverAppTest::TearDown();
  }

  // Adds an object with the given properties; its handle (0 when refused).
  int32_t add(int kind, int32_t parent, std::initializer_list<const char*> names,
              std::initializer_list<const char*> values) {
    // Names and values are paired by position, so a caller gives both lists in the same order and
    // of the same length.
    const Variant name_array = variant_array(texts(names));
    const Variant value_array = variant_array(texts(values));
    Variant errors;
    int32_t handle = 0;
    // Kind 0 adds a channel and ignores the parent, 1 adds a device under a channel, and any other
    // number adds a block under a device.
    const HRESULT hr =
        kind == 0 ? app_->AddChannel(name_array.ref(), value_array.ref(), errors.get(), &handle)
        : kind == 1
            ? app_->AddDevice(parent, name_array.ref(), value_array.ref(), errors.get(), &handle)
            : app_->AddDataBlock(parent, name_array.ref(), value_array.ref(), errors.get(),
                                 &handle);
    EXPECT_EQ(hr, S_OK) << *names.begin();
    return hr == S_OK ? handle : 0;
  }

  // Two channels; only the second has a device, with a register block and a bit block.
  void make_plant(const char* description) {
    add(0, 0, {"Name", "Description", "Enabled"}, {"Idle", "", "0"});
    const int32_t line = add(0, 0, {"Name", "Description"}, {"Line2", description});
    const int32_t press =
        add(1, line, {"Name", "PrimaryIpAddress", "PrimaryStation"}, {"Press", "127.0.0.1", "3"});
    add(2, press, {"Name", "IOType", "StartAddress", "Length"}, {"Regs", "4", "0", "10"});
    add(2, press, {"Name", "Description", "IOType", "StartAddress", "Length"},
        {"Bits", "x", "0", "100", "16"});
  }

  CDriver& tree() { return *holder_.Driver(); }
  std::string file(const std::string& name) const { return folder_.file(name); }
  // The texts logged after the mark at the information, warning and error levels, oldest first.
  std::vector<std::string> logged_since(uint64_t mark) const {
    std::vector<std::string> texts;
    for (const auto& row : log_->rows()) {
      // The rows come newest first, so inserting at the front turns them round. The comparison is
      // strict and leaves out the marked row itself; logged_since(mark() - 1) therefore returns
      // the newest row alone.
      if (row.sequence > mark && row.image <= CServerMsg::kError) {
        texts.insert(texts.begin(), row.text);
      }
    }
    return texts;
  }
  int rows_at(int level, uint64_t mark) const {
    int n = 0;
    for (const auto& row : log_->rows()) n += row.sequence > mark && row.image == level ? 1 : 0;
    return n;
  }
  uint64_t mark() const {
    // The front row is the newest and has the highest sequence. An empty log gives 0, from which
    // mark() - 1 would wrap round, so that form is for use once something has been logged.
    const auto rows = log_->rows();
    return rows.empty() ? 0 : rows.front().sequence;
  }
  std::string title() const {
    // The title shows local time, so converting the same instant here lets the comparison hold in
    // any time zone.
    std::tm local{};
    localtime_r(&kNow, &local);
    return CsvReportTitle("QLX", local);
  }
  std::vector<std::string> channel_names() {
    std::vector<std::string> names;
    // The names are kept in the tree's own order, so comparing the list checks the order too.
    tree().ForEachChannel([&](CChannel& channel) { names.push_back(channel.Name()); });
    return names;
  }

  qlx::os::testing::NamedObjectEnv names_;
  qlx::os::testing::TempFolder folder_;
  ThreadlessHolder holder_;
  // Declared after holder_ and so destroyed before it: the holder the document points to outlives
  // it.
  std::unique_ptr<CServerDoc> doc_;
  IDriver* app_ = nullptr;
};

// One comparison of the whole file fixes the column order, the values of properties make_plant
// leaves out, and the blank line that stands between sections but not after the last.
TEST_F(CsvDocumentTest, ExportLayout) {
  make_plant("a, \"quoted\" one");
  const std::string path = file("plant.csv");
  ASSERT_TRUE(doc_->ExportCsv(path));
  EXPECT_EQ(logged_since(mark() - 1), std::vector<std::string>{"CSV file " + path + " written"});
  const std::string expected =
      title() +
      "!Name,Description,Enabled\r\n"
      "Idle,,0\r\n"
      "Line2,\"a, \"\"quoted\"\" one\",0\r\n"
      "\r\n"
      "@Channel,Name,Description,Enabled,PrimaryIpAddress,PrimaryIpPort,PrimaryStation,"
      "PrimaryReplyTimeout,PrimaryRetries,PrimaryDelay,BackupIpAddress,BackupIpPort,"
      "BackupStation,BackupReplyTimeout,BackupRetries,BackupDelay\r\n"
      "Line2,Press,,0,127.0.0.1,5050,3,01,3,10,,5050,,01,3,10\r\n"
      "\r\n"
      "#Device,Name,Description,IOType,StartAddress,Length,PrimaryPollTime,SecondaryPollTime,"
      "Phase,AccessTime,DeadBand,Enabled,LatchData,OutputDisabled,BlockWritesEnabled,DataType\r\n"
      "Press,Regs,,4,0,10,01,,00,05:00,1,0,0,0,0,6\r\n"
      "Press,Bits,x,0,100,16,01,,00,05:00,1,0,0,0,0,4\r\n";
  EXPECT_EQ(read_text(path), expected);
}

}  // namespace
}  // namespace qlx::server::testing

namespace qlx::server::testing {
namespace {

TEST_F(CsvDocumentTest, RoundTripThroughTheDocument) {
  // Names that begin like a header or the title, and a description with the separator, a quote
  // and a line break; with a one-character and a longer separator.
  for (const std::string separator : {",", ";", "::"}) {
    SCOPED_TRACE(separator);
    // Export and import both use this setting, so it is changed before either runs and stays the
    // same for the whole pass.
    qlx::os::locale_formats().list_separator = separator;
    ASSERT_TRUE(doc_->New());
    make_plant(("a" + separator + " \"quoted\"\r\nsecond line").c_str());
    // This name starts its own channel row and also the row of its device, two places where an
    // unquoted # would make the line look like a block header.
    const int32_t hash = add(0, 0, {"Name"}, {"#Hash"});
    const int32_t at = add(1, hash, {"Name", "PrimaryIpAddress"}, {"@At", "127.0.0.2"});
    add(2, at, {"Name", "IOType", "StartAddress", "Length"}, {"!Bang", "4", "20", "5"});
    add(0, 0, {"Name"}, {"\"Quote"});
    const std::string first = file("first.csv");
    const std::string second = file("second.csv");
    ASSERT_TRUE(doc_->ExportCsv(first));
    // Taken before New, which empties the configuration.
    const std::vector<std::string> before = channel_names();

    ASSERT_TRUE(doc_->New());
    doc_->ClearLastError();
    const uint64_t start = mark();
    ASSERT_TRUE(doc_->ImportCsv(first));
    // The objects' own announcements come between; nothing is refused.
    const std::vector<std::string> logged = logged_since(start);
    // The import makes a fresh configuration before it adds objects and logs its success at the
    // end, which fixes the first and last rows whatever the objects log between them.
    EXPECT_EQ(logged.front(), "New configuration created");
    EXPECT_EQ(logged.back(), "CSV file " + first + " loaded");
    EXPECT_EQ(rows_at(CServerMsg::kError, start), 0);
    EXPECT_TRUE(doc_->IsModified());
    EXPECT_FALSE(doc_->IsImporting());
    EXPECT_EQ(doc_->LastError(), 0u);
    EXPECT_EQ(channel_names(), before);
    ASSERT_TRUE(doc_->ExportCsv(second));
    // Comparing the files covers every exported property, where the check above covers just the
    // channel names.
    EXPECT_EQ(read_text(second), read_text(first));
  }
}

TEST_F(CsvDocumentTest, AnEmptyConfigurationIsTheTitleOnly) {
  const std::string path = file("empty.csv");
  ASSERT_TRUE(doc_->ExportCsv(path));
  EXPECT_EQ(read_text(path), title());
  add(0, 0, {"Name"}, {"Keep"});
  // Cleared so that finding the flag set afterwards shows that the import set it.
  doc_->SetModified(false);
  // A title without sections is a valid file: the import succeeds and replaces Keep with an empty
  // configuration.
  ASSERT_TRUE(doc_->ImportCsv(path));
  EXPECT_TRUE(channel_names().empty());
  EXPECT_TRUE(doc_->IsModified());
}

TEST_F(CsvDocumentTest, BadFiles) {
  const std::string station_refused = ServerErrorText(QLX_E_BAD_VALUE);
  struct Case {
    std::string name;
    std::string text;  // written to the file unless empty
    std::vector<std::string> log;
    uint32_t code;
    std::vector<std::string> channels;  // afterwards
    bool modified;                      // afterwards (set before)
  };
  const std::vector<std::string> kept = {"Keep"};
  const std::string import_object = "CSV file error:  Import object";
  const Case cases[] = {
      {"missing.csv", "", {"CSV file error:  Invalid file name"}, 0xC1040007, kept, true},
      {"before.csv", "[t]\r\n\r\nA,x,1\r\n", {import_object}, 0xC104000C, kept, true},
      {"parent.csv",
       "[t]\r\n\r\n!Name\r\nA\r\n\r\n@Channel,Name\r\nB,Dev\r\n",
       {"CSV Line 7, B Not Found", import_object},
       0xC104000C,
       kept,
       true},
      {"few.csv",
       "!Name,Description,Enabled\r\nA,x\r\n",
       {"CSV Line 2, " + ServerErrorText(QLX_E_ARRAY_ELEMENT), import_object},
       0xC104000C,
       kept,
       true},
      {"quote.csv",
       "!Name,Description\r\nA,\"x\r\nB,y\r\n",
       {"CSV Line 2, Quoted field not closed", import_object},
       0xC104000C,
       kept,
       true},
      // A refused value ends the import at its physical line; nothing of the file is taken.
      {"station.csv",
       "!Name,Description\r\nA,\"two\r\nlines\"\r\n\r\n@Channel,Name,PrimaryStation\r\n"
       "A,D1,3\r\nA,D2,300\r\n",
       {"CSV Line 7, PrimaryStation = 300, " + station_refused, import_object},
       0xC104000C,
       kept,
       true},
      {"unknown.csv",
       "!Name,Colour\r\nA,red\r\n",
       {"CSV Line 2, Colour = red, " + ServerErrorText(QLX_E_UNKNOWN_PROPERTY), import_object},
       0xC104000C,
       kept,
       true},
      {"twice.csv",
       "!Name\r\nA\r\na\r\n",
       {"CSV Line 3, Name = a, " + ServerErrorText(QLX_E_NAME_IN_USE), import_object},
       0xC104000C,
       kept,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what the previous case left, so Keep can be added again without a name clash.
    ASSERT_TRUE(doc_->New());
    add(0, 0, {"Name"}, {"Keep"});
    const std::string path = file(c.name);
    // missing.csv has no text, so it is not written and the import meets a path that does not
    // exist.
    if (!c.text.empty()) write_text(path, c.text);
    doc_->SetModified(true);
    doc_->ClearLastError();
    const uint64_t start = mark();
    const size_t reports = events_->reports().size();
    EXPECT_FALSE(doc_->ImportCsv(path));
    // The lists must match exactly, so this also shows that the import gave up without announcing
    // a new configuration.
    EXPECT_EQ(logged_since(start), c.log);
    EXPECT_EQ(doc_->LastError(), c.code);
    EXPECT_EQ(channel_names(), c.channels);
    EXPECT_EQ(doc_->IsModified(), c.modified);
    EXPECT_FALSE(doc_->IsImporting());
    // Every error line is reported to the event log too.
    EXPECT_EQ(events_->reports().size() - reports, c.log.size());
  }
}

// FileOpen of a file whose structure is sound but one line's value the objects' rules refuse:
// the configuration (its CSV export), its file names and its modified flag stay as they were,
// whichever line it is; the line and the value are logged. The same file mended loads whole.
TEST_F(CsvDocumentTest, ARefusedLineLeavesTheConfigurationItsNamesAndFlagAsTheyWere) {
  const std::string good =
      "!Name,Description,Enabled\r\n"
      "A,,1\r\n"
      "C,,0\r\n"
      "\r\n"
      "@Channel,Name,PrimaryIpAddress,PrimaryIpPort,PrimaryStation,PrimaryReplyTimeout,"
      "PrimaryRetries\r\n"
      "A,D1,127.0.0.1,5050,3,01,3\r\n"
      "A,D2,127.0.0.2,5050,4,01,3\r\n"
      "\r\n"
      "#Device,Name,IOType,StartAddress,Length,PrimaryPollTime\r\n"
      "D1,B1,4,0,10,01\r\n"
      "D2,B2,4,0,10,01\r\n";
  const std::string bad_value = ServerErrorText(QLX_E_BAD_VALUE);
  struct Case {
    const char* what;
    std::string line;     // of the good file
    std::string instead;  // what the case writes in its place
    std::string logged;   // the refusal, before "CSV file error:  Import object"
  };
  const Case cases[] = {
      {"station 255", "A,D2,127.0.0.2,5050,4,01,3", "A,D2,127.0.0.2,5050,255,01,3",
       "CSV Line 7, PrimaryStation = 255, " + bad_value},
      {"duplicate name", "C,,0", "a,,0",
       "CSV Line 3, Name = a, " + ServerErrorText(QLX_E_NAME_IN_USE)},
      {"unknown column", "Enabled\r\nA,,1\r\nC,,0", "Enabled,Colour\r\nA,,1,red\r\nC,,0,red",
       "CSV Line 2, Colour = red, " + ServerErrorText(QLX_E_UNKNOWN_PROPERTY)},
      {"IOType", "D2,B2,4,0,10,01", "D2,B2,9,0,10,01", "CSV Line 11, IOType = 9, " + bad_value},
      {"Length", "D2,B2,4,0,10,01", "D2,B2,4,0,99999,01",
       "CSV Line 11, Length = 99999, " + bad_value},
      {"StartAddress", "D2,B2,4,0,10,01", "D2,B2,4,70000,10,01",
       "CSV Line 11, StartAddress = 70000, " + bad_value},
      {"poll time", "D2,B2,4,0,10,01", "D2,B2,4,0,10,fast",
       "CSV Line 11, PrimaryPollTime = fast, " + bad_value},
      {"reply time-out", "A,D2,127.0.0.2,5050,4,01,3", "A,D2,127.0.0.2,5050,4,00.5,3",
       "CSV Line 7, PrimaryReplyTimeout = 00.5, " + bad_value},
      {"retries", "A,D2,127.0.0.2,5050,4,01,3", "A,D2,127.0.0.2,5050,4,01,10",
       "CSV Line 7, PrimaryRetries = 10, " + bad_value},
      {"port", "A,D2,127.0.0.2,5050,4,01,3", "A,D2,127.0.0.2,65536,4,01,3",
       "CSV Line 7, PrimaryIpPort = 65536, " + bad_value},
      {"NUL in a name", "C,,0", std::string("C\0x,,0", 6),
       "CSV Line 3, Name = " + std::string("C\0x", 3) + ", " + bad_value},
  };
  const auto full_name = [&] {
    BSTR name = nullptr;
    EXPECT_EQ(app_->get_FullConfigFileName(&name), S_OK);
    std::string text = qlx::com::to_utf8(name);
    // The returned string belongs to the caller, so it is freed once its text has been converted.
    SysFreeString(name);
    return text;
  };
  const auto file_open = [&](const std::string& path) {
    BSTR text = qlx::com::to_bstr(std::string_view(path));
    const HRESULT hr = app_->FileOpen(text);
    SysFreeString(text);
    return hr;
  };
  make_plant("running");
  const std::string running = file("running.qlx");
  // Saving gives the configuration a file name, so the loop can tell a kept name from one taken
  // over from refused.csv.
  ASSERT_TRUE(doc_->Save(running));
  bool modified = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The flag alternates, set for the first case and clear for the second, so a refusal that
    // forced it either way would fail in some case.
    modified = !modified;
    doc_->SetModified(modified);
    const std::string before = file("before.csv");
    ASSERT_TRUE(doc_->ExportCsv(before));
    std::string text = good;
    const size_t at = text.find(c.line);
    // A case whose line does not occur in the good file stops here, before replace is given a
    // position outside the text.
    ASSERT_NE(at, std::string::npos);
    text.replace(at, c.line.size(), c.instead);
    const std::string path = file("refused.csv");
    write_text(path, text);
    // Taken after the export, whose own "written" row would otherwise be among those compared.
    const uint64_t start = mark();

    EXPECT_EQ(file_open(path), QLX_E_CSV_IMPORT);
    EXPECT_EQ(logged_since(start),
              (std::vector<std::string>{c.logged, "CSV file error:  Import object"}));
    const std::string after = file("after.csv");
    ASSERT_TRUE(doc_->ExportCsv(after));
    EXPECT_EQ(read_text(after), read_text(before));
    EXPECT_EQ(full_name(), running);
    EXPECT_EQ(doc_->PathName(), running);
    EXPECT_EQ(doc_->IsModified(), modified);
  }
  const std::string path = file("good.csv");
  write_text(path, good);
  EXPECT_EQ(file_open(path), S_OK);
  // Idle and Line2 are gone: a successful open replaces the running configuration and does not
  // merge into it.
  EXPECT_EQ(channel_names(), (std::vector<std::string>{"A", "C"}));
  EXPECT_TRUE(doc_->IsModified());
  const std::string loaded = file("loaded.csv");
  ASSERT_TRUE(doc_->ExportCsv(loaded));
  // The empty field after B1 is Description, a column the file does not have; the export writes
  // its full set of columns in its own order.
  EXPECT_NE(read_text(loaded).find("D1,B1,,4,0,10,01,"), std::string::npos) << read_text(loaded);
  EXPECT_NE(read_text(loaded).find("A,D2,,0,127.0.0.2,5050,4,01,3,"), std::string::npos);
}

TEST_F(CsvDocumentTest, WithoutAListSeparatorNothingChanges) {
  add(0, 0, {"Name"}, {"Keep"});
  const std::string path = file("plant.csv");
  // The file itself is sound, so the failure below comes from the missing separator.
  write_text(path, "!Name\r\nA\r\n");
  qlx::os::locale_formats().list_separator = "";
  const uint64_t start = mark();
  EXPECT_FALSE(doc_->ImportCsv(path));
  EXPECT_EQ(logged_since(start), std::vector<std::string>{"CSV file error:  "});
  EXPECT_EQ(doc_->LastError(), 0x80004005u);
  EXPECT_EQ(channel_names(), std::vector<std::string>{"Keep"});
  // The export needs it only for a section.
  EXPECT_FALSE(doc_->ExportCsv(path));
  // Keep gives the export a channel section to write, which is where it fails. The failed import's
  // row also lies after start, so the newest row is picked.
  EXPECT_EQ(logged_since(start).back(), "CSV file error:  Write channel");
  // The failed export was aimed at the file the import had read, and its old contents must
  // survive.
  EXPECT_EQ(read_text(path), "!Name\r\nA\r\n");
}

TEST_F(CsvDocumentTest, TheImportFlagIsSetWhileTheObjectsAreAdded) {
  // The view is told of every row as it is logged (attaching it clears the rows).
  struct FlagView final : CServerMsg::ViewSink {
    // Records the flag at the moment a row is logged; after the import it is already clear again.
    void rows_changed() noexcept override { seen.push_back(doc->IsImporting()); }
    CServerDoc* doc = nullptr;
    std::vector<bool> seen;
  } view;
  view.doc = doc_.get();
  const std::string path = file("plant.csv");
  write_text(path, "!Name\r\nA\r\n");
  log_->attach_view(&view);
  ASSERT_TRUE(doc_->ImportCsv(path));
  // Copied before the next attach, which clears the rows.
  const std::vector<CServerMsg::Row> rows = log_->rows();
  // The local view must not stay attached after it goes out of scope, so the log gets the
  // fixture's view back.
  log_->attach_view(&view_);
  uint32_t handle = 0;
  EXPECT_TRUE(tree().FindObjectByName("A", &handle));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].text, "New configuration created");
  EXPECT_EQ(rows[0].text, "CSV file " + path + " loaded");
  // One entry for each of the two rows: the flag is already set when the new configuration is
  // announced and still set when the success is logged.
  EXPECT_EQ(view.seen, std::vector<bool>(2, true));
  EXPECT_FALSE(doc_->IsImporting());
}

TEST_F(CsvDocumentTest, OldFilesInWindows1252) {
  const std::string path = file("old.csv");
  // In Windows-1252, E9 is an accented e and 80 the euro sign. The export writes UTF-8, so they
  // become C3 A9 and E2 82 AC.
  write_text(path, "!Name,Description\r\nA,caf\xE9 \x80\r\n");
  ASSERT_TRUE(doc_->ImportCsv(path));
  const std::string exported = file("new.csv");
  ASSERT_TRUE(doc_->ExportCsv(exported));
  EXPECT_NE(read_text(exported).find("A,caf\xC3\xA9 \xE2\x82\xAC,0\r\n"), std::string::npos);
}

TEST_F(CsvDocumentTest, OpenAndSaveByExtension) {
  make_plant("d");
  doc_->SetModified(true);
  // The mixed case shows that Save and Open recognise the extension whatever its case.
  const std::string path = file("plant.CsV");
  const uint64_t start = mark();
  ASSERT_TRUE(doc_->Save(path));
  EXPECT_FALSE(doc_->IsModified());
  EXPECT_EQ(logged_since(start), (std::vector<std::string>{"CSV file " + path + " written",
                                                           "Configuration file saved as " + path}));
  ASSERT_TRUE(doc_->New());
  ASSERT_TRUE(doc_->Open(path));
  // Save cleared the flag, but opening a CSV file sets it, as an import does.
  EXPECT_TRUE(doc_->IsModified());
  EXPECT_EQ(channel_names(), (std::vector<std::string>{"Idle", "Line2"}));

  // A folder cannot be read as a file.
  std::filesystem::create_directory(file("folder.csv"));
  EXPECT_FALSE(doc_->Open(file("folder.csv")));
  // The same code as for the missing file in BadFiles.
  EXPECT_EQ(doc_->LastError(), 0xC1040007u);
  EXPECT_EQ(channel_names(), (std::vector<std::string>{"Idle", "Line2"}));

  // A file that cannot be made fails with the export's code; a failed save keeps the old file.
  doc_->ClearLastError();
  EXPECT_FALSE(doc_->Save(file("no/such/plant.csv")));
  EXPECT_EQ(doc_->LastError(), 0xC104000Au);
  EXPECT_EQ(logged_since(mark() - 1), std::vector<std::string>{"CSV file error:  Creation"});
  EXPECT_TRUE(doc_->IsModified());
  // With its extension the name has 250 characters, under the usual limit of 255, so write_text
  // can create the file although the document's save to it fails.
  const std::string long_name = file(std::string(246, 'p') + ".csv");
  write_text(long_name, "old");
  EXPECT_FALSE(doc_->Save(long_name));
  EXPECT_EQ(read_text(long_name), "old");
  EXPECT_EQ(doc_->LastError(), 0xC104000Au);
}

}  // namespace
}  // namespace qlx::server::testing
