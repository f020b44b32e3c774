// qlx-demo-poll: the I/O server's polling engine at work, for a person to watch. It builds a
// small configuration tree against a running qlx-plcsim, starts the driver and shows, through a
// client's own attachment to the common memory:
//   1. values set in the simulated controller arriving in the block images with good quality;
//   2. a client's write records reaching the controller and coming back in the next poll;
//   3. a device that stops answering: its blocks turn bad, then recover when it answers again;
//   4. the driver stopped, with the alarm texts it sent and the rows of its message log.
//
//   qlx-demo-poll --ports P1,P2 --control C
//
// P1 and P2 are the simulator's device ports (PLC1 at station 0, PLC2 at station 1), C its
// control port. The names, runtime folder and registry come from QLX_INSTANCE, QLX_RUNTIME_DIR
// and QLX_REGISTRY, which must be set (scripts/demo.sh points them at a temporary folder).
#include <getopt.h>

#include <bit>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/plc_float.h"
#include "platform/com/variant_holder.h"
#include "platform/memory30/common_memory.h"
#include "platform/os/win_error.h"
#include "server/engine/channel.h"
#include "server/engine/data_block.h"
#include "server/engine/device.h"
#include "server/engine/driver.h"
#include "server/log/server_msg.h"
#include "tools/demo/block_view.h"
#include "tools/demo/sim_control.h"

namespace {

using qlx::com::Variant;
using qlx::demo::BlockInfo;
using Clock = std::chrono::steady_clock;

// Every wait of the demo is for a condition, given this long before it is called a failure.
constexpr auto kWaitLimit = std::chrono::seconds(20);
// The pause between two tests of a condition; it keeps the loop from spinning and bounds how late
// a change is noticed.
constexpr auto kWaitPause = std::chrono::milliseconds(20);

// The order of the ports matters: the first is PLC1's and the second PLC2's. A control port of 0
// means none was given, which is unambiguous because ParsePort refuses 0.
struct Options {
  std::vector<uint16_t> ports;
  uint16_t control = 0;
};

std::optional<uint16_t> ParsePort(std::string_view text) {
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the whole text: "5020x" stops early and is refused, as are an empty text,
  // a sign or a leading blank. 70000 parses but exceeds 65535, and a number too big for 32 bits
  // comes back as an error.
  if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
    return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

bool ParseOptions(int argc, char** argv, Options* options) {
  // Values from 256 up cannot collide with the characters getopt_long itself returns, such as '?'
  // and ':'.
  enum : int { kPorts = 256, kControl };
  static constexpr option kOptions[] = {{"ports", required_argument, nullptr, kPorts},
                                        {"control", required_argument, nullptr, kControl},
                                        {nullptr, 0, nullptr, 0}};
  opterr = 0;  // main prints the usage
  int chosen = 0;
  // The '+' stops at the first argument that is not an option, and the ':' makes a missing option
  // value come back as ':'. That, like an unknown option, ends in the last branch.
  while ((chosen = getopt_long(argc, argv, "+:", kOptions, nullptr)) != -1) {
    std::string_view text = optarg != nullptr ? optarg : "";
    if (chosen == kPorts) {
      // A repeated --ports replaces the earlier list and does not add to it.
      options->ports.clear();
      while (!text.empty()) {
        // With "5020,5021" the first pass takes "5020" and leaves "5021"; the second finds no
        // comma, takes the rest and empties the text. An empty piece between two commas is refused
        // by ParsePort, while a single comma at the end is passed over.
        const size_t comma = text.find(',');
        const auto port = ParsePort(text.substr(0, comma));
        if (!port) return false;
        options->ports.push_back(*port);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
      }
    } else if (chosen == kControl) {
      const auto port = ParsePort(text);
      if (!port) return false;
      options->control = *port;
    } else {
      return false;
    }
  }
  // Arguments left over after the options are an error, and so is any number of ports other than
  // two; the later steps index ports 0 and 1 without a check.
  return optind == argc && options->ports.size() == 2 && options->control != 0;
}

// A variable that is set but empty counts as not set.
bool EnvironmentSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// The bit pattern of the float, not its rounded value: 21.5 gives 0x41AC0000, sent to the
// simulator as the decimal number 1101791232.
uint32_t IeeeBits(float value) {
  return std::bit_cast<uint32_t>(value);
}

std::string Join(const std::vector<uint32_t>& values) {
  std::string text;
  // Each number brings its own leading blank, so the result can be appended straight to a command:
  // "set R 100" and " 11 22".
  for (const uint32_t value : values) text += " " + std::to_string(value);
  return text;
}

// Keeps the message log's rows: the log keeps rows only while a view is attached.
struct KeepRows : CServerMsg::ViewSink {
  // Nothing to do on a change: stop() fetches the rows once, at the end.
  void rows_changed() noexcept override {}
};

// The alarm texts the driver sends to the SCADA host, kept for the end of the demo.
class AlarmTexts {
 public:
  // The lock lets the driver call this from a thread of its own while the demo's thread reads the
  // list.
  void add(const std::string& text, const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex_);
    texts_.push_back(prefix + " - " + text);
  }
  // Returns a copy, so the caller can walk through it without holding the lock.
  std::vector<std::string> texts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

// Owns the log, the driver and the client's attachment, and runs the steps in a fixed order. Steps
// report through problem_, and later ones rely on the five blocks in the order build_tree added
// them.
class Demo {
 public:
  explicit Demo(const Options& options) : options_(options) {}
  ~Demo() {
    // The driver logs into the log and joins its threads: it goes first.
    if (driver_ != nullptr) driver_->Stop();
    driver_.reset();
    // The log holds a pointer to keep_rows_, so the view is taken off while both still exist.
    if (log_ != nullptr) log_->detach_view();
  }
  Demo(const Demo&) = delete;
  Demo& operator=(const Demo&) = delete;

  // The whole demo; false with problem() set when a step fails.
  bool run() {
    // The && chain ends at the first step that fails; the steps after it do not run, and the
    // destructor does the cleaning up.
    return connect_simulator() && build_tree() && start() && show_polled_values() &&
           write_as_client() && fail_and_recover() && stop();
  }
  const std::string& problem() const { return problem_; }

 private:
  // ---- Steps --------------------------------------------------------------------------------

  bool connect_simulator() {
    if (!control_.connect(options_.control)) {
      return fail("the simulator's control port " + std::to_string(options_.control) +
                  " does not answer");
    }
    return true;
  }

  bool build_tree() {
    Section("The configuration tree");
    // The log comes before the driver, which gets only a raw pointer to it. The view is attached
    // at once so that rows written while the driver is being built are kept too.
    log_ = std::make_unique<CServerMsg>(CServerMsg::Options{});
    log_->attach_view(&keep_rows_);
    log_->set_setting(CServerMsg::Setting::LogInfo, 1);
    log_->set_setting(CServerMsg::Setting::LogDebug1, 1);
    DriverServices services;
    services.log = log_.get();
    // The sink captures this object, which is one reason why Demo must not be copied. The driver
    // must not call it once alarms_ is gone, and the destructor's order sees to that.
    services.alarm_sink = [this](const std::string& text, const std::string& prefix) {
      alarms_.add(text, prefix);
    };
    driver_ = std::make_unique<CDriver>(services);
    if (driver_->CommonMemory() == nullptr) return fail("the common memory could not be created");

    auto channel = std::make_unique<CChannel>(*driver_);
    // The driver takes over the channel below; this plain pointer stays usable because the object
    // itself does not move. It is valid only as long as the driver keeps the channel.
    CChannel* line = channel.get();
    set(*line, "Name", Variant("Line1"));
    if (driver_->AddChannel(std::move(channel), false) != S_OK) return fail("channel Line1");
    CDevice* plc1 = add_device(*line, "PLC1", options_.ports[0], 0);
    CDevice* plc2 = add_device(*line, "PLC2", options_.ports[1], 1);
    if (plc1 == nullptr || plc2 == nullptr) return false;
    // The order of these calls fixes the indexes used later: 0 Counts1, 1 Lamps1, 2 Temps1, 3
    // Counts2, 4 Levels2. A block added in between shifts them, and `expected` in
    // show_polled_values has to follow. The devices and the channel are enabled only after their
    // blocks are in place.
    add_block(*plc1, "Counts1", IOTypeCode::R, 100, 8, BlockTypeCode::UInt);
    add_block(*plc1, "Lamps1", IOTypeCode::O, 0, 16, BlockTypeCode::Digital);
    add_block(*plc1, "Temps1", IOTypeCode::R, 200, 4, BlockTypeCode::IEEE32);
    add_block(*plc2, "Counts2", IOTypeCode::R, 100, 8, BlockTypeCode::UInt);
    add_block(*plc2, "Levels2", IOTypeCode::R, 300, 4, BlockTypeCode::Float);
    set(*plc1, "Enabled", Variant(int16_t{1}));
    set(*plc2, "Enabled", Variant(int16_t{1}));
    set(*line, "Enabled", Variant(int16_t{1}));
    // set() and add_block() return nothing and only note a problem, so this is where their
    // failures stop the demo. Past this point all five blocks are in blocks_.
    if (!problem_.empty()) return false;

    std::printf("  %s\n", driver_->Name().c_str());
    std::printf("  channel Line1\n");
    std::printf("    device PLC1  127.0.0.1:%u station 0\n", options_.ports[0]);
    std::printf("    device PLC2  127.0.0.1:%u station 1\n", options_.ports[1]);
    // Fixed text: it repeats the values that add_device and add_block set, so change both
    // together.
    std::printf("    reply time-out 1 s, no retries, 1 s before a failed device is tried again\n");
    std::printf("    %zu data blocks, each polled every 0.5 s\n", blocks_.size());
    return true;
  }

  bool start() {
    if (driver_->Start() != S_OK) return fail("the driver did not start");
    return true;
  }

  bool show_polled_values() {
    Section("1. Values set in the controller appear in the block images");
    // Each list has as many values as its block has elements, because shows() compares whole
    // vectors, length included.
    const std::vector<uint32_t> counts1 = {11, 22, 33, 44, 55, 66, 77, 88};
    const std::vector<uint32_t> lamps1 = {1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 1, 1};
    // Temps1 and Levels2 both hold floating-point values, but in different formats: IEEE singles
    // here, the controller's own floats below. The comparison is made on the raw 32-bit patterns
    // and is therefore exact.
    const std::vector<uint32_t> temps1 = {IeeeBits(21.5f), IeeeBits(-3.25f), IeeeBits(100.125f),
                                          IeeeBits(0.0f)};
    const std::vector<uint32_t> counts2 = {1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008};
    const std::vector<uint32_t> levels2 = {IeeeToPlcFloat(1.5f), IeeeToPlcFloat(250.0f),
                                           IeeeToPlcFloat(-0.75f), IeeeToPlcFloat(12.25f)};
    // The pointers refer to the lists above, which outlive both loops. The "1:" prefix addresses
    // station 1; without it the command goes to station 0.
    const std::vector<std::pair<std::string, const std::vector<uint32_t>*>> commands = {
        {"R 100", &counts1},
        {"O 0", &lamps1},
        {"R 200", &temps1},
        {"1:R 100", &counts2},
        {"1:R 300", &levels2}};
    for (const auto& [target, values] : commands) {
      if (!simulator("set " + target + Join(*values))) return false;
    }
    std::printf("  simulator: set R 100..107, O 0..15, R 200..203 (IEEE singles) on station 0\n");
    std::printf("  simulator: set R 100..107, R 300..303 (controller floats) on station 1\n");
    // Must stand in the same order as blocks_, since the wait below pairs the two by index.
    const std::vector<const std::vector<uint32_t>*> expected = {&counts1, &lamps1, &temps1,
                                                                &counts2, &levels2};
    const auto start = Clock::now();
    if (!wait("every block shows the controller's values with quality 0xC0", [&] {
          // All blocks have to match within the same pass; one that is not ready yet starts the
          // whole check again after the pause.
          for (size_t i = 0; i < blocks_.size(); ++i) {
            if (!shows(blocks_[i], kBlockStatusGood, *expected[i])) return false;
          }
          return true;
        })) {
      return false;
    }
    std::printf(
        "  every block good after %.1f s, as a client reads them from the common memory\n"
        "  (bits from the first address on, left to right):\n",
        Seconds(start));
    qlx::demo::PrintBlockTable(client_, blocks_);
    return true;
  }

  bool write_as_client() {
    Section("2. A client writes through the common memory");
    // References into blocks_ are fine here, because nothing is added to it after build_tree.
    const BlockInfo& counts1 = blocks_[0];
    const BlockInfo& lamps1 = blocks_[1];
    // Both targets hold other values before the write: R 102 is the third register of Counts1 (100
    // + 2) and was set to 33, and O 1 is the second bit of Lamps1 and was 0. The waits below can
    // thus not be met by old data. Each record also carries the handle of the block it is meant
    // for.
    const OutputRecord records[] = {
        OutputRecord::Analog32(PackedAddress::Make(static_cast<uint32_t>(IOTypeCode::R), 102, 0),
                               counts1.handle, 4242),
        OutputRecord::Digital(PackedAddress::Make(static_cast<uint32_t>(IOTypeCode::O), 1, 0),
                              lamps1.handle, true)};
    for (const OutputRecord& record : records) {
      // Success means only that the record was taken into the queue; whether it reached the
      // controller is found out by the next wait.
      const uint32_t rc = client_.AddOutput(&record);
      if (rc != ERROR_SUCCESS) {
        return fail("the common memory refused the write record (error " + std::to_string(rc) +
                    ")");
      }
    }
    std::printf(
        "  client: queued write records R 102 = 4242 (block Counts1), O 1 = 1 (block "
        "Lamps1)\n");
    std::string r102;
    std::string o1;
    if (!wait("the controller holds R 102 = 4242 and O 1 = 1", [&] {
          // A failed "get" gives an empty text, which matches neither value, so the wait just
          // tries again.
          r102 = simulator_value("get R 102 1");
          o1 = simulator_value("get O 1 1");
          return r102 == "4242" && o1 == "1";
        })) {
      return false;
    }
    std::printf("  simulator: get R 102 -> %s, get O 1 -> %s\n", r102.c_str(), o1.c_str());
    // A second wait is needed because the controller holds the values before a later poll has
    // brought them into the images. The size checks cover a refused read, for which Elements
    // returns an empty list.
    if (!wait("the next polls show the written values", [&] {
          const auto registers = Elements(counts1);
          const auto bits = Elements(lamps1);
          return registers.size() > 2 && registers[2] == 4242 && bits.size() > 1 && bits[1] == 1;
        })) {
      return false;
    }
    std::printf("  the next polls bring them back into the images:\n");
    qlx::demo::PrintBlockTable(client_, {counts1, lamps1});
    return true;
  }

  bool fail_and_recover() {
    Section("3. PLC2 stops answering, then answers again");
    const std::vector<BlockInfo> plc2 = {blocks_[3], blocks_[4]};
    const std::string port = std::to_string(options_.ports[1]);
    // The fault is set by port number, so it hits PLC2 alone and PLC1 goes on answering.
    if (!simulator("fault " + port + " noanswer")) return false;
    std::printf("  simulator: fault %s noanswer (PLC2's requests are taken, never answered)\n",
                port.c_str());
    auto start = Clock::now();
    if (!wait("PLC2's blocks show quality 0x18 (communication failure)", [&] {
          // No values are passed, so only the status counts here; what the image holds during the
          // failure is not tested.
          return shows(plc2[0], kBlockStatusCommFailure) && shows(plc2[1], kBlockStatusCommFailure);
        })) {
      return false;
    }
    std::printf("  PLC2's blocks bad after %.1f s; PLC1 polls on:\n", Seconds(start));
    // Prints all blocks, not just PLC2's, so that PLC1's good ones can be seen beside the bad
    // ones.
    qlx::demo::PrintBlockTable(client_, blocks_);

    if (!simulator("clear")) return false;
    std::printf("  simulator: clear\n");
    // The clock starts again, so the time printed below is that of the recovery alone.
    start = Clock::now();
    if (!wait("PLC2's blocks are good again", [&] {
          return shows(plc2[0], kBlockStatusGood) && shows(plc2[1], kBlockStatusGood);
        })) {
      return false;
    }
    std::printf("  PLC2's blocks good again after %.1f s:\n", Seconds(start));
    qlx::demo::PrintBlockTable(client_, plc2);
    return true;
  }

  bool stop() {
    Section("4. The driver stops");
    // Stopping comes before the alarms and rows are read, so that what the driver reports while
    // stopping is in the lists as well.
    if (driver_->Stop() != S_OK) return fail("the driver did not stop");
    std::printf("  alarm texts sent to the SCADA host:\n");
    for (const std::string& text : alarms_.texts()) std::printf("    %s\n", text.c_str());
    std::printf("  message log, levels information and debug 1 (oldest first):\n");
    const std::vector<CServerMsg::Row> rows = log_->rows();
    // The log hands out its newest row first, so walking backwards prints the oldest first.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
      std::printf("    %s %s  %-11s %s\n", row->date.c_str(), row->time.c_str(),
                  CServerMsg::kLevels[static_cast<size_t>(row->image)].name, row->text.c_str());
    }
    return true;
  }

  // ---- Helpers ------------------------------------------------------------------------------

  static void Section(const char* title) { std::printf("\n-- %s\n", title); }
  static double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
  }

  // Keeps the first problem only, since later ones are often its consequences. It returns false so
  // that a step can end with "return fail(...)".
  bool fail(const std::string& problem) {
    if (problem_.empty()) problem_ = problem;
    return false;
  }

  // Writes one property; a refused value is the demo's problem.
  template <class Object>
  void set(Object& object, std::string_view name, const Variant& value) {
    Variant error;
    HRESULT hr;
    // Data blocks take their properties through a differently named method. The choice is made at
    // compile time, so each type needs only the method it is called with.
    if constexpr (std::is_same_v<Object, CDataBlock>) {
      hr = object.SetPropertyData(name, value.ref(), error.get());
    } else {
      hr = object.SetProperty(name, value.ref(), error.get());
    }
    // The caller is not stopped: the remaining properties are still tried, and build_tree looks at
    // problem_ at the end.
    if (hr != S_OK) fail("property " + std::string(name) + " was refused");
  }

  CDevice* add_device(CChannel& channel, const char* name, uint16_t port, int station) {
    auto device = std::make_unique<CDevice>(*driver_);
    // Kept because the device is moved into the channel below. If the channel refuses it, the
    // object may be gone, so nullptr is returned in place of this pointer.
    CDevice* raw = device.get();
    set(*raw, "Name", Variant(name));
    set(*raw, "PrimaryIpAddress", Variant("127.0.0.1"));
    set(*raw, "PrimaryIpPort", Variant(std::to_string(port)));
    set(*raw, "PrimaryStation", Variant(std::to_string(station)));
    set(*raw, "PrimaryReplyTimeout", Variant("1"));
    set(*raw, "PrimaryRetries", Variant(int32_t{0}));
    set(*raw, "PrimaryDelay", Variant("1"));
    // Called once the Primary* values above are in place.
    raw->UsePrimarySet();
    if (channel.AddDevice(std::move(device), false) != S_OK) {
      fail(std::string("device ") + name);
      return nullptr;
    }
    return raw;
  }

  void add_block(CDevice& device, const char* name, IOTypeCode area, uint16_t start,
                 uint32_t length, BlockTypeCode type) {
    auto block = std::make_unique<CDataBlock>(*driver_);
    CDataBlock* raw = block.get();
    set(*raw, "Name", Variant(name));
    set(*raw, "IOType", Variant(static_cast<int16_t>(area)));
    set(*raw, "StartAddress", Variant(std::to_string(start)));
    set(*raw, "Length", Variant(static_cast<int32_t>(length)));
    set(*raw, "DataType", Variant(static_cast<int16_t>(type)));
    set(*raw, "PrimaryPollTime", Variant("0.5"));
    // After a refusal the raw pointer must not be used any more, hence the return before the block
    // is enabled and recorded.
    if (device.AddDataBlock(std::move(block), false) != S_OK) {
      fail(std::string("data block ") + name);
      return;
    }
    set(*raw, "Enabled", Variant(int16_t{1}));
    // Number and handle are read after the block has joined the device. ReadBlock needs both: the
    // number finds the block in the common memory, and the handle shows that it still belongs to
    // this owner.
    blocks_.push_back(BlockInfo{name, device.Name(), area, start, length, type, raw->BlockNumber(),
                                raw->Handle()});
  }

  bool simulator(const std::string& command) {
    if (!control_.command_ok(command)) return fail("the simulator refused \"" + command + "\"");
    return true;
  }
  // The reply of a "get" command without "ok"; empty when it failed.
  std::string simulator_value(const std::string& command) {
    return control_.command_ok(command).value_or("");
  }

  std::vector<uint32_t> Elements(const BlockInfo& block) {
    const auto snapshot = qlx::demo::ReadBlock(client_, block);
    return snapshot ? qlx::demo::ImageElements(block, snapshot->image) : std::vector<uint32_t>();
  }
  // The block's status is `status` (and, when given, its image holds `values`).
  bool shows(const BlockInfo& block, BlockStatusWord status,
             const std::vector<uint32_t>& values = {}) {
    // A refused read counts as not shown, so a wait goes on through it. An empty `values` means
    // that only the status is compared.
    const auto snapshot = qlx::demo::ReadBlock(client_, block);
    if (!snapshot || snapshot->status != status) return false;
    return values.empty() || qlx::demo::ImageElements(block, snapshot->image) == values;
  }

  bool wait(const std::string& what, const std::function<bool()>& condition) {
    const auto end = Clock::now() + kWaitLimit;
    while (!condition()) {
      // Looked at only after the condition has failed, so a condition that holds at once never
      // times out. The table printed here shows the state the demo got stuck in.
      if (Clock::now() > end) {
        std::printf("  what a client sees now:\n");
        qlx::demo::PrintBlockTable(client_, blocks_);
        return fail(
            "timed out after " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kWaitLimit).count()) +
            " s waiting until " + what);
      }
      std::this_thread::sleep_for(kWaitPause);
    }
    return true;
  }

  const Options options_;
  qlx::demo::SimControl control_;
  KeepRows keep_rows_;
  AlarmTexts alarms_;
  std::unique_ptr<CServerMsg> log_;
  // Declared after the log, the alarms and the row sink it depends on, so it would be destroyed
  // before them even without the destructor's explicit reset.
  std::unique_ptr<CDriver> driver_;
  // The client's own attachment to the driver's common memory.
  CCommonMemory client_{15, "QLX"};
  std::vector<BlockInfo> blocks_;
  // Empty as long as nothing has failed; build_tree relies on this.
  std::string problem_;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr, "usage: qlx-demo-poll --ports P1,P2 --control C\n");
    return 2;
  }
  // Checked before Demo is constructed, because its client_ member attaches to the common memory
  // right in the constructor.
  if (!EnvironmentSet("QLX_INSTANCE") || !EnvironmentSet("QLX_RUNTIME_DIR") ||
      !EnvironmentSet("QLX_REGISTRY")) {
    std::fprintf(stderr,
                 "qlx-demo-poll: QLX_INSTANCE, QLX_RUNTIME_DIR and QLX_REGISTRY must name the "
                 "demo's own instance,\nruntime folder and registry (scripts/demo.sh sets them)\n");
    return 2;
  }
  // Line buffering shows each step as it happens, even when the output goes into a pipe or a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Demo demo(options);
  // A failed demo returns 1, while wrong arguments or a missing environment return 2, so a script
  // can tell them apart.
  if (!demo.run()) {
    std::fprintf(stderr, "qlx-demo-poll: %s\n", demo.problem().c_str());
    return 1;
  }
  return 0;
}
