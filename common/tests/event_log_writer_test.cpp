// CEventLogWriter: catalogue selection through ErrorDll, message texts, event reports.
#include "common/event_log_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/interfaces/server_hresults.h"
#include "common/registry.h"
#include "platform/os/registry_store.h"
#include "platform/os/tests/temp_registry.h"
#include "platform/os/win_error.h"

namespace {

using qlx::os::MemoryEventLogSink;

// Holds the same path as kDriverRegistryKey in registry_keys.h, written out again here. If the
// path changes there, change it here as well, or set_error_dll writes to another key.
constexpr const char* kDriverKey = "Software\\Kelvrad\\Drivers\\QLX";
// The message of the read-only property code, whose catalogue text the tests read.
constexpr uint32_t kReadOnlyId = static_cast<uint32_t>(QLX_E_READ_ONLY);

// Each test has its own registry store in a private folder.
class EventLogWriter : public ::testing::Test {
 protected:
  // The environment belongs to the whole process, so a path set by one test would still be there
  // for the next one. Unsetting a variable that was never set does no harm.
  void TearDown() override { ::unsetenv("QLX_EVENTLOG"); }

  // Call this before the writer under test is constructed, as the tests below do. The ASSERT
  // macros return from this helper only, so after a failed registry write the calling test still
  // runs on, already marked as failed.
  void set_error_dll(const char* setting) {
    CRegistry registry;
    ASSERT_EQ(registry.OpenKey(kDriverKey, nullptr, KEY_WRITE), ERROR_SUCCESS);
    ASSERT_EQ(registry.WriteValue("ErrorDll", setting), ERROR_SUCCESS);
  }

  // A writer whose reports land in a memory sink that the test keeps looking at.
  CEventLogWriter make_writer(MemoryEventLogSink** sink) {
    // The raw pointer has to be taken before the move, because the writer owns the sink
    // afterwards. The test may use it for as long as the writer lives and must not delete it.
    auto owned = std::make_unique<MemoryEventLogSink>();
    *sink = owned.get();
    return CEventLogWriter("QLX", std::move(owned));
  }

  // Must stay declared before dir_, which is initialised from it.
  qlx::os::testing::TempLocalRegistry registry_;
  const std::string dir_ = registry_.folder().string();
};

// No ErrorDll value is stored here, yet the text of the product's own code is found, so a
// catalogue is loaded without any setting.
TEST_F(EventLogWriter, WithoutErrorDllLoadsTheDefaultCatalogue) {
  CEventLogWriter writer("QLX", std::make_unique<MemoryEventLogSink>());
  EXPECT_TRUE(writer.HasMessageLibrary());
  char text[128] = {};
  ASSERT_EQ(writer.GetMessageText(kReadOnlyId, text, sizeof text), ERROR_SUCCESS);
  EXPECT_STREQ(text, "The property is read-only.");
}

TEST_F(EventLogWriter, ErrorDllNamesTheCatalogue) {
  // The file written below belongs to the user who runs the test, so the condition can be met only
  // when that user is root.
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs a catalogue owned by root";
  }
  std::string path = dir_ + "/Custom.cat";
  // The temporary stream is closed at the end of this statement, so the text is on file before the
  // writer looks for it. A catalogue line is the identifier in hex, a tab, then the text. The
  // identifier has to equal kReadOnlyId, or the lookup below finds nothing.
  std::ofstream(path) << "0xC103030F\tCustom read-only text\n";
  // Sets the mode outright, so that the umask of the test run doesn't decide it.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  // The setting names Custom.dll while the file is Custom.cat: the folder and base name are kept
  // and the extension is exchanged.
  set_error_dll((dir_ + "/Custom.dll").c_str());
  CEventLogWriter writer("QLX", std::make_unique<MemoryEventLogSink>());
  char text[128] = {};
  ASSERT_EQ(writer.GetMessageText(kReadOnlyId, text, sizeof text), ERROR_SUCCESS);
  EXPECT_STREQ(text, "Custom read-only text");
}

TEST_F(EventLogWriter, MissingCatalogueLeavesSystemTextsAndStillReports) {
  set_error_dll("NoSuchCatalogue.dll");
  MemoryEventLogSink* sink = nullptr;
  CEventLogWriter writer = make_writer(&sink);
  EXPECT_FALSE(writer.HasMessageLibrary());
  char text[128] = "unchanged";
  // Without a catalogue a product identifier has no text, while ERROR_ACCESS_DENIED below is still
  // answered from the system texts. The failed lookup must not touch the buffer.
  EXPECT_EQ(writer.GetMessageText(kReadOnlyId, text, sizeof text), ERROR_MR_MID_NOT_FOUND);
  EXPECT_STREQ(text, "unchanged");
  ASSERT_EQ(writer.GetMessageText(ERROR_ACCESS_DENIED, text, sizeof text), ERROR_SUCCESS);
  EXPECT_STREQ(text, "Access is denied.");
  // The null pointer ends the insert list, so one string arrives. Reporting succeeds although no
  // text is known for the identifier.
  EXPECT_EQ(writer.Report(0xC1040002, EVENTLOG_ERROR_TYPE, 0, nullptr, {"boom", nullptr}),
            ERROR_SUCCESS);
  ASSERT_EQ(sink->reports().size(), 1u);
  EXPECT_EQ(sink->reports()[0].strings, std::vector<std::string>{"boom"});
}

TEST_F(EventLogWriter, UnknownIdentifierAnswersTheSystemErrorAndLeavesTheBuffer) {
  CEventLogWriter writer("QLX", std::make_unique<MemoryEventLogSink>());
  char text[16] = "unchanged";
  EXPECT_EQ(writer.GetMessageText(0xC10FFFFF, text, sizeof text), ERROR_MR_MID_NOT_FOUND);
  EXPECT_STREQ(text, "unchanged");
  // This identifier does have a text, so the error comes from the size of zero alone. With no room
  // even for a terminator, nothing is written.
  EXPECT_EQ(writer.GetMessageText(kReadOnlyId, text, 0), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_STREQ(text, "unchanged");
}

TEST_F(EventLogWriter, TextIsCutToTheBuffer) {
  CEventLogWriter writer("QLX", std::make_unique<MemoryEventLogSink>());
  char text[10];
  // Filled with a letter, so that the terminator found below must have been written by the call.
  std::memset(text, 'z', sizeof text);
  ASSERT_EQ(writer.GetMessageText(kReadOnlyId, text, 10), ERROR_SUCCESS);
  // Ten bytes hold nine characters and the terminator. Cutting the text counts as success, so a
  // caller can't tell from the result that it was shortened.
  EXPECT_STREQ(text, "The prope");
  // With a size of 1 only the terminator fits.
  ASSERT_EQ(writer.GetMessageText(kReadOnlyId, text, 1), ERROR_SUCCESS);
  EXPECT_STREQ(text, "");
  // Inserts are left for the caller.
  char inserts[64];
  ASSERT_EQ(writer.GetMessageText(139, inserts, sizeof inserts), ERROR_SUCCESS);
  EXPECT_STREQ(inserts, "%1 Switching port from %2 to %3");
}

// A numbered message reads the same in every sink: the file's line carries the identifier and
// the inserts, the journal and syslog show the catalogue text with the inserts filled.
TEST_F(EventLogWriter, EverySinkShowsANumberedMessageWithItsInserts) {
  set_error_dll("VevErr.dll");
  MemoryEventLogSink* memory = nullptr;
  CEventLogWriter writer = make_writer(&memory);
  ASSERT_TRUE(writer.HasMessageLibrary());
  auto file = qlx::os::open_file_event_log_sink(dir_ + "/events.jsonl");
  ASSERT_NE(file, nullptr);
  struct Case {
    uint32_t id;
    std::vector<const char*> inserts;
    std::string shown;
  };
  // Each row gives the inserts and the text expected once they are filled in. For 139 the
  // catalogue text is "%1 Switching port from %2 to %3", so PLC7 replaces %1 and the two addresses
  // replace %2 and %3.
  const std::vector<Case> cases = {
      {40002, {"DriverApp"}, "Error reading system registry:  DriverApp"},
      {40003, {"DriverApp"}, "Error writing to system registry:  DriverApp"},
      {40004, {"DataScopeConnect"}, "Server object creation error:  DataScopeConnect"},
      {40005, {"IDriverMessage"}, "Server object initialization error:  IDriverMessage"},
      {40023, {"IDriver"}, "Failed to load type information for interface IDriver"},
      {139, {"PLC7", "10.0.0.1", "10.0.0.2"}, "PLC7 Switching port from 10.0.0.1 to 10.0.0.2"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(writer.Report(c.id, EVENTLOG_ERROR_TYPE, 0, nullptr, c.inserts), ERROR_SUCCESS);
    // The same event goes on to the file sink, so report n in memory and line n of the file
    // describe one event. The comparison after the loop depends on this order.
    const qlx::os::EventReport event = memory->reports().back();
    ASSERT_EQ(file->report(event), ERROR_SUCCESS);
    std::string strings;
    for (const char* insert : c.inserts) {
      strings += (strings.empty() ? "\"" : ",\"") + std::string(insert) + "\"";
    }
    const std::string json = qlx::os::event_report_json(event);
    EXPECT_NE(json.find("\"id\":" + std::to_string(c.id) + ","), std::string::npos) << json;
    EXPECT_NE(json.find("\"strings\":[" + strings + "]"), std::string::npos) << json;
    EXPECT_EQ(qlx::os::event_journal_fields(event).front(), "MESSAGE=" + c.shown);
    char id[16];
    // Syslog shows the identifier as eight hex digits, while the JSON above has it in decimal:
    // 40002 becomes 0x00009C42.
    std::snprintf(id, sizeof id, "0x%08X", c.id);
    EXPECT_EQ(qlx::os::event_syslog_text(event), "QLX: [" + std::string(id) + "] " + c.shown);
  }
  // Destroys the file sink before its file is read back.
  file.reset();
  std::ifstream lines(dir_ + "/events.jsonl");
  size_t count = 0;
  for (std::string line; std::getline(lines, line);) {
    // Stops at a surplus line, which would otherwise index past the end of the reports.
    ASSERT_LT(count, memory->reports().size());
    EXPECT_EQ(line, qlx::os::event_report_json(memory->reports()[count++]));
  }
  // Catches lines that were never written; the loop alone would pass on an empty file.
  EXPECT_EQ(count, cases.size());
}

TEST_F(EventLogWriter, ReportCarriesTypeIdentifierStringsAndRawData) {
  MemoryEventLogSink* sink = nullptr;
  CEventLogWriter writer = make_writer(&sink);
  const uint8_t raw[] = {1, 2, 0xFE};
  // The list ends at the null pointer, so the string behind it must not appear in the report.
  EXPECT_EQ(writer.Report(0xC1040002, EVENTLOG_ERROR_TYPE, sizeof raw, raw,
                          {"first", "second", nullptr, "after the end"}),
            ERROR_SUCCESS);
  ASSERT_EQ(sink->reports().size(), 1u);
  const qlx::os::EventReport event = sink->reports()[0];
  EXPECT_EQ(event.source, "QLX");
  EXPECT_EQ(event.type, EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(event.event_id, 0xC1040002u);
  EXPECT_EQ(event.category, 0u);
  EXPECT_EQ(event.strings, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(event.raw, (std::vector<uint8_t>{1, 2, 0xFE}));
  // The text for this identifier shows the first string only; the second is still carried in
  // event.strings.
  EXPECT_EQ(event.message, "Error: first");
}

TEST_F(EventLogWriter, ReportTakesAtMostOneHundredStrings) {
  MemoryEventLogSink* sink = nullptr;
  CEventLogWriter writer = make_writer(&sink);
  std::vector<std::string> texts;
  texts.reserve(101);
  for (int i = 0; i < 101; ++i) {
    texts.push_back("s" + std::to_string(i));
  }
  std::vector<const char*> strings;
  strings.reserve(texts.size());
  // The pointers lead into texts, which must stay alive and unchanged until Report has returned.
  for (const std::string& text : texts) {
    strings.push_back(text.c_str());
  }
  EXPECT_EQ(writer.Report(0x41040000, EVENTLOG_INFORMATION_TYPE, 0, nullptr, strings),
            ERROR_SUCCESS);
  ASSERT_EQ(sink->reports().size(), 1u);
  ASSERT_EQ(sink->reports()[0].strings.size(), 100u);
  // Strings s0 to s99 make one hundred, so the one left out is the last, s100, and the call still
  // succeeds.
  EXPECT_EQ(sink->reports()[0].strings.back(), "s99");
}

TEST_F(EventLogWriter, ReportPassesOnTheSinksFailure) {
  MemoryEventLogSink* sink = nullptr;
  CEventLogWriter writer = make_writer(&sink);
  sink->set_result(ERROR_WRITE_FAULT);
  EXPECT_EQ(writer.Report(0x41040000, EVENTLOG_INFORMATION_TYPE, 0, nullptr, {"x"}),
            ERROR_WRITE_FAULT);
}

TEST_F(EventLogWriter, WithoutEventSourceNothingIsReported) {
  // A writer without a sink treats reporting as done, not as an error, so callers need no check of
  // their own.
  CEventLogWriter writer("QLX", nullptr);
  EXPECT_FALSE(writer.HasEventSource());
  EXPECT_EQ(writer.Report(0xC1040003, EVENTLOG_ERROR_TYPE, 0, nullptr, {"fatal"}), ERROR_SUCCESS);
  // A null name leaves the writer with neither an event source nor a catalogue.
  CEventLogWriter nameless(nullptr);
  EXPECT_FALSE(nameless.HasEventSource());
  EXPECT_FALSE(nameless.HasMessageLibrary());
}

TEST_F(EventLogWriter, RegistryThatCannotBeOpenedLoadsNoCatalogue) {
  // A database below a regular file can never be opened.
  std::ofstream(dir_ + "/file") << "not a folder";
  qlx::os::set_local_registry(qlx::os::open_registry_store(dir_ + "/file/registry.db"));
  MemoryEventLogSink* sink = nullptr;
  CEventLogWriter writer = make_writer(&sink);
  EXPECT_FALSE(writer.HasMessageLibrary());
  // A registry that can't be opened costs the message texts but not the reports.
  EXPECT_EQ(writer.Report(0xC1040002, EVENTLOG_ERROR_TYPE, 0, nullptr, {"x"}), ERROR_SUCCESS);
  EXPECT_EQ(sink->reports().size(), 1u);
}

TEST_F(EventLogWriter, ProcessSinkWritesTheEventLogFile) {
  std::string path = dir_ + "/events.jsonl";
  ::setenv("QLX_EVENTLOG", path.c_str(), 1);
  {
    // The inner scope destroys the writer, and with it its hold on the sink, before the file is
    // read. The variable is set before this constructor runs.
    CEventLogWriter writer("QLX");
    ASSERT_TRUE(writer.HasEventSource());
    EXPECT_EQ(writer.Report(0x81040001, EVENTLOG_WARNING_TYPE, 0, nullptr, {"Write Queue is Full"}),
              ERROR_SUCCESS);
  }
  std::ifstream in(path);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  // The identifier is written in decimal: 0x81040001 is 2164523009. Type 2 is
  // EVENTLOG_WARNING_TYPE, and a report without raw data has an empty string there.
  EXPECT_EQ(line,
            "{\"source\":\"QLX\",\"type\":2,\"id\":2164523009,\"category\":0,"
            "\"strings\":[\"Write Queue is Full\"],\"raw\":\"\"}");
}

}  // namespace
