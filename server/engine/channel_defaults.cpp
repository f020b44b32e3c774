// The registry template of a new channel and its generated name.
#include "server/engine/channel.h"
#include "server/engine/driver.h"
#include "server/engine/object_name_rules.h"
#include "server/engine/template_values.h"

namespace {

constexpr const char* kChannelBaseName = "Channel";

// A DWORD template value, when it lies in [low, high].
void take_in_range(qlx::server::TemplateValues& values, const char* name, uint32_t low,
                   uint32_t high, uint32_t* field) {
  // A value that is absent or out of range leaves the field as it was: a priority of 20 against
  // the range 1 to 15 keeps the default 8.
  const auto value = values.Number(name);
  if (value && *value >= low && *value <= high) *field = *value;
}

}  // namespace

void CChannel::LoadDefaults() {
  qlx::server::TemplateValues values(qlx::server::kChannelDefaultsKey);
  std::string base = values.Text("ChannelName").value_or("");
  // An empty template name counts as a missing one.
  if (base.empty()) base = kChannelBaseName;
  // Each candidate is offered to set_name, whose result tells the generator whether it was
  // accepted; the number of attempts is derived from the driver's object count.
  qlx::server::GenerateObjectName(
      base, kChannelBaseName, &driver_.ChannelNameCounter(),
      qlx::server::NameGenerationAttempts(driver_.ObjectCount()),
      [this](const std::string& candidate) { return set_name(candidate); });
  if (const auto description = values.Text("ChannelDescription")) {
    std::lock_guard<std::mutex> lock(text_lock_);
    description_ = *description;
  }
  // The field is atomic and take_in_range writes through a plain pointer, so the check works on a
  // copy that is stored back.
  uint32_t active_limit = active_limit_.load();
  take_in_range(values, "ChannelMaxMessages", 1, 255, &active_limit);
  active_limit_.store(active_limit);
  take_in_range(values, "ChannelMessageProcessThreadPriority", 1, 15, &message_process_priority_);
  take_in_range(values, "ChannelDeviceScanThreadPriority", 1, 15, &device_scan_priority_);
  take_in_range(values, "ChannelMessageParseThreadPriority", 1, 15, &message_parse_priority_);
}
