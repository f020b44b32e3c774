// qlx-demo-client: a client of the running QLXDrv, for a person to watch. Through the server's
// automation object on the bus it builds a small configuration against a running qlx-plcsim,
// starts the driver and shows:
//   1. the device's statistics growing as the server polls;
//   2. values set in the simulated controller read back through the server with good quality;
//   3. a write through the server reaching the controller;
//   4. the configuration saved to a file in the configuration folder.
//
//   qlx-demo-client --port P --control C --save NAME
//
// P is the simulator's device port (station 0), C its control port, NAME the configuration
// file's name in QLX_CONFIG_ROOT. The bus comes from QLX_BUS and DBUS_SESSION_BUS_ADDRESS.
#include <getopt.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/interfaces/qlx_drv.h"
#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/bstr_holder.h"
#include "platform/com/com_ptr.h"
#include "platform/com/safearray.h"
#include "platform/com/variant_holder.h"
#include "tools/demo/sim_control.h"

namespace {

using qlx::com::ComPtr;
using qlx::com::Variant;
using Clock = std::chrono::steady_clock;

// Every wait of the demo is for a condition, given this long before it is called a failure.
constexpr auto kWaitLimit = std::chrono::seconds(20);

// A one-dimensional VARIANT array of the items.
Variant Array(const std::vector<Variant>& items) {
  // SafeArrayPutElement copies each VARIANT into the array, so the caller keeps its items. The raw
  // VARIANT goes to the returned holder together with the array. An empty list gives an array of
  // no elements.
  VARIANT v{};
  v.vt = VT_ARRAY | VT_VARIANT;
  v.parray = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<uint32_t>(items.size()));
  for (int32_t i = 0; i < static_cast<int32_t>(items.size()); ++i) {
    SafeArrayPutElement(v.parray, &i, items[static_cast<size_t>(i)].get());
  }
  return Variant::attach(v);
}

// Copies one element out of a VARIANT array, so the result does not depend on the array living on.
// A value of another type, or an index outside the array's bounds, gives nothing.
std::optional<Variant> Element(const Variant& array, int32_t index) {
  if (array.vt() != (VT_ARRAY | VT_VARIANT)) return std::nullopt;
  Variant item;
  if (FAILED(SafeArrayGetElement(array.ref().parray, &index, item.put()))) return std::nullopt;
  return item;
}

// Turns a value of whatever type into UTF-8 text by way of a BSTR; "?" stands for a value that
// cannot be converted. The intermediate VARIANT is a raw one, so it has to be cleared by hand once
// its text is copied.
std::string Text(const Variant& value) {
  VARIANT text{};
  if (FAILED(VariantChangeType(&text, &value.ref(), 0, VT_BSTR))) return "?";
  std::string out = qlx::com::to_utf8(text.bstrVal);
  VariantClear(&text);
  return out;
}

// Wraps the server's driver interface so that Run works with plain handles, strings and numbers.
// Failures come back as 0, "?" or an empty optional, which lets the waiting loops simply ask
// again.
class Demo {
 public:
  explicit Demo(ComPtr<IQLXDriver> driver) : driver_(std::move(driver)) {}

  // Adds an object with these properties; 0 when the server refused it.
  int32_t Add(int kind, int32_t parent, const std::vector<std::pair<const char*, Variant>>& set) {
    // The two lists run in parallel: the value at an index belongs to the name at the same index.
    std::vector<Variant> names;
    std::vector<Variant> values;
    for (const auto& [name, value] : set) {
      names.emplace_back(name);
      values.push_back(value);
    }
    const Variant name_array = Array(names);
    const Variant value_array = Array(values);
    Variant errors;
    int32_t handle = 0;
    HRESULT hr = E_FAIL;
    // Kind 0 adds a channel and ignores the parent, 1 adds a device below a channel, and any other
    // kind adds a data block below a device.
    if (kind == 0) {
      hr = driver_->AddChannel(name_array.ref(), value_array.ref(), errors.get(), &handle);
    } else if (kind == 1) {
      hr = driver_->AddDevice(parent, name_array.ref(), value_array.ref(), errors.get(), &handle);
    } else {
      hr =
          driver_->AddDataBlock(parent, name_array.ref(), value_array.ref(), errors.get(), &handle);
    }
    // Only S_OK counts, so another success code such as S_FALSE is a refusal too. The message
    // takes the first property's value as the object's name: the list must not be empty and should
    // start with "Name".
    if (hr != S_OK)
      std::printf("  the server refused %s (0x%08X)\n", Text(set[0].second).c_str(),
                  static_cast<uint32_t>(hr));
    return hr == S_OK ? handle : 0;
  }

  // The property as text, or "?" when the server does not answer S_OK. Callers that parse a number
  // from it get 0 in that case.
  std::string Property(int32_t handle, const char* name) {
    Variant value;
    Variant errors;
    if (driver_->GetPropertyData(handle, Variant(name).ref(), value.get(), errors.get()) != S_OK) {
      return "?";
    }
    return Text(value);
  }

  // The block's first `count` register values and the quality of the first.
  std::optional<std::pair<std::vector<int32_t>, int32_t>> Read(int32_t block, int32_t count) {
    Variant times;
    Variant qualities;
    Variant values;
    if (driver_->ReadData(block, VT_I4, 0, 0, count, 0, 0.0f, 0.0f, times.get(), qualities.get(),
                          values.get()) != S_OK) {
      return std::nullopt;
    }
    std::vector<int32_t> numbers;
    // One missing element, or one that is not VT_I4, fails the whole read. A result therefore
    // holds exactly `count` numbers, and callers may index up to count - 1.
    for (int32_t i = 0; i < count; ++i) {
      const auto item = Element(values, i);
      if (!item || item->vt() != VT_I4) return std::nullopt;
      numbers.push_back(item->ref().lVal);
    }
    const auto quality = Element(qualities, 0);
    if (!quality || quality->vt() != VT_I2) return std::nullopt;
    // The quality comes as a signed 16-bit value. The mask undoes sign extension: -1 becomes
    // 0xFFFF and not 0xFFFFFFFF, while 0x00C0 stays 0x00C0.
    return std::make_pair(numbers, static_cast<int32_t>(quality->ref().iVal) & 0xFFFF);
  }

  // Gives Run direct access to the calls that need no conversion here, such as Start, WriteData
  // and FileSaveAs.
  IQLXDriver* operator->() const { return driver_.get(); }

 private:
  ComPtr<IQLXDriver> driver_;
};

// Serves the thread's apartment while waiting, until `done` or the limit.
bool WaitFor(const std::function<bool()>& done) {
  // The condition is tested before the clock, so it runs at least once. The limit is looked at
  // only between two tests, so a slow call inside the condition can make the wait longer than the
  // limit.
  const auto limit = Clock::now() + kWaitLimit;
  while (!done()) {
    if (Clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::string Join(const std::vector<int32_t>& values) {
  std::string text;
  // The blank goes in front of each number but the first: 11 and 22 give "11 22".
  for (const int32_t v : values) text += (text.empty() ? "" : " ") + std::to_string(v);
  return text;
}

// Each step needs what the one before it left behind, so the first failure prints its reason and
// returns 1. The simulator is tried first, so that nothing is configured in the server when there
// is no controller to poll.
int Run(uint16_t port, uint16_t control_port, const std::string& save_name) {
  qlx::demo::SimControl sim;
  if (!sim.connect(control_port)) {
    std::puts("the simulator's control port does not answer");
    return 1;
  }
  ComPtr<IQLXDriver> object;
  // CLSCTX_LOCAL_SERVER asks for the object in the server's own process, so the calls made through
  // it cross a process boundary.
  const HRESULT created = CoCreateInstance(CLSID_QLXDrv, nullptr, CLSCTX_LOCAL_SERVER,
                                           IID_IQLXDriver, object.put_void());
  if (FAILED(created)) {
    std::printf("the server object could not be reached (0x%08X)\n",
                static_cast<uint32_t>(created));
    return 1;
  }
  Demo demo(std::move(object));

  std::puts("Configuration built through the server object:");
  // Each handle is the parent of the next object: channel, then device, then block.
  const int32_t channel = demo.Add(0, 0, {{"Name", Variant("Line1")}, {"Enabled", Variant(true)}});
  const int32_t device = demo.Add(1, channel,
                                  {{"Name", Variant("PLC1")},
                                   {"PrimaryIpAddress", Variant("127.0.0.1")},
                                   {"PrimaryIpPort", Variant(std::to_string(port))},
                                   {"PrimaryStation", Variant(int32_t{0})},
                                   {"Enabled", Variant(true)}});
  // Eight elements from address 0 are R0 to R7, the same count that Read asks for further down.
  const int32_t block = demo.Add(2, device,
                                 {{"Name", Variant("Counters")},
                                  {"IOType", Variant(int16_t{4})},
                                  {"StartAddress", Variant("0")},
                                  {"Length", Variant(int32_t{8})},
                                  {"PrimaryPollTime", Variant("0.5")},
                                  {"Enabled", Variant(true)}});
  // Tested after all three calls, so each refusal has been printed by then. A refused parent
  // passes 0 on as the parent handle of the next object.
  if (channel == 0 || device == 0 || block == 0) return 1;
  for (const char* name : {"Line1", "PLC1", "Counters"}) std::printf("  %s\n", name);
  demo->Start();

  std::puts("\nThe server polls the controller (device statistics read through the bus):");
  // Starting at 0 makes the first round wait for at least one transmitted message. A property that
  // cannot be read comes back as "?", which strtoul turns into 0, so it never counts as growth.
  uint32_t previous = 0;
  for (int round = 0; round < 3; ++round) {
    if (!WaitFor([&] {
          return std::strtoul(demo.Property(device, "MsgTransmitCount").c_str(), nullptr, 10) >
                 previous;
        })) {
      std::printf(
          "  the statistics do not grow (channel Enabled=%s, device Enabled=%s, block "
          "Enabled=%s, MsgTransmitCount=%s)\n",
          demo.Property(channel, "Enabled").c_str(), demo.Property(device, "Enabled").c_str(),
          demo.Property(block, "Enabled").c_str(),
          demo.Property(device, "MsgTransmitCount").c_str());
      return 1;
    }
    // Read afresh, since the counter may have moved on after the wait ended. The next round must
    // exceed this newer value, so it proves that polling still goes on.
    previous = static_cast<uint32_t>(
        std::strtoul(demo.Property(device, "MsgTransmitCount").c_str(), nullptr, 10));
    std::printf("  PLC1: MsgTransmitCount=%s MsgReceiveCount=%s MsgErrorCount=%s\n",
                demo.Property(device, "MsgTransmitCount").c_str(),
                demo.Property(device, "MsgReceiveCount").c_str(),
                demo.Property(device, "MsgErrorCount").c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // for the person watching
  }

  std::puts("\nValues set in the controller, read back through the server:");
  sim.command_ok("set R 0 11 22 33 44 55 66 77 88");
  std::optional<std::pair<std::vector<int32_t>, int32_t>> read;
  // The lambda stores each read in the outer variable, so the values printed below are the very
  // ones that passed. Only the last register is compared, with the 88 set above; the quality is
  // shown but not tested.
  if (!WaitFor([&] {
        read = demo.Read(block, 8);
        return read && read->first[7] == 88;
      })) {
    std::puts("  the values did not arrive");
    return 1;
  }
  std::printf("  Counters R0-R7: %s  quality 0x%04X\n", Join(read->first).c_str(),
              static_cast<uint32_t>(read->second));

  std::puts("\nA write through the server reaches the controller:");
  // The 3 selects the element within the block; as the block starts at address 0, this is the
  // controller's R 3. That register was set to 44 above, so finding 4242 there shows that this
  // write arrived.
  demo->WriteData(block, 3, 0, 0, 0.0f, 0.0f, Variant(int32_t{4242}).ref());
  std::optional<std::string> answer;
  if (!WaitFor([&] {
        // The wait ends only with an answer present, which is why it can be dereferenced in the
        // print below.
        answer = sim.command_ok("get R 3");
        return answer && *answer == "4242";
      })) {
    std::puts("  the write did not arrive");
    return 1;
  }
  std::printf("  WriteData(Counters, 3, 4242) -> controller R3 = %s\n", answer->c_str());

  const char* root = std::getenv("QLX_CONFIG_ROOT");
  // The path is put together from this client's environment, but the server does the saving. Both
  // must therefore see the same folder under this name.
  const std::string path =
      std::string(root != nullptr ? root : "/var/lib/qlx/config") + "/" + save_name;
  // The temporary string holder lives until the end of the full expression, so the BSTR stays
  // valid throughout the call.
  const HRESULT saved = demo->FileSaveAs(qlx::com::Bstr::attach(qlx::com::to_bstr(path)).get());
  std::printf("\nConfiguration saved by the server: %s (0x%08X)\n", path.c_str(),
              static_cast<uint32_t>(saved));
  return saved == S_OK ? 0 : 1;
}

std::optional<uint16_t> Port(const char* text) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  // Refuses text without digits, text with something after the number ("80x"), 0 and values above
  // 65535. A "-1" wraps round to a huge unsigned number and fails the upper limit.
  if (end == text || *end != '\0' || value == 0 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

}  // namespace

int main(int argc, char** argv) {
  static constexpr option kOptions[] = {{"port", required_argument, nullptr, 'p'},
                                        {"control", required_argument, nullptr, 'c'},
                                        {"save", required_argument, nullptr, 's'},
                                        {nullptr, 0, nullptr, 0}};
  std::optional<uint16_t> port;
  std::optional<uint16_t> control;
  std::string save = "demo.qlx";
  int chosen = 0;
  while ((chosen = getopt_long(argc, argv, "", kOptions, nullptr)) != -1) {
    // A port that does not parse empties the optional, even if an earlier option had filled it,
    // and so ends in the usage message below.
    if (chosen == 'p') port = Port(optarg);
    if (chosen == 'c') control = Port(optarg);
    if (chosen == 's') save = optarg;
  }
  // The name must be a bare file name, because it is appended to the configuration folder; a slash
  // could lead to another folder.
  if (!port || !control || save.empty() || save.find('/') != std::string::npos) {
    std::fputs("usage: qlx-demo-client --port P --control C [--save NAME]\n", stderr);
    return 64;
  }
  // COM has to be set up on this thread before Run makes its first call. Run's interface pointers
  // are locals, so they are released before CoUninitialize.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  const int result = Run(*port, *control, save);
  CoUninitialize();
  return result;
}
