// The registry template of a new device, its generated name and its first values in use.
#include <array>

#include "platform/com/variant_holder.h"
#include "server/engine/device.h"
#include "server/engine/driver.h"
#include "server/engine/object_name_rules.h"
#include "server/engine/template_values.h"

namespace {

// Serves twice: as the base when the template has no DeviceName or an empty one, and as the second
// name handed to GenerateObjectName.
constexpr const char* kDeviceBaseName = "Device";

using enum qlx::server::DeviceProperty;

struct TemplateProperty {
  const char* value_name;
  qlx::server::DeviceProperty property;
};

// Template values written through the property beside them, in this order.
constexpr std::array<TemplateProperty, 13> kDeviceTemplate = {{
    {"DeviceDescription", kDescription},
    {"DevicePrimDelay", kPrimaryDelay},
    {"DevicePrimRetries", kPrimaryRetries},
    {"DevicePrimaryIpAddress", kPrimaryIpAddress},
    {"DevicePrimStation", kPrimaryStation},
    {"DevicePrimTimeout", kPrimaryReplyTimeout},
    {"DeviceBackDelay", kBackupDelay},
    {"DeviceBackRetries", kBackupRetries},
    {"DeviceBackupIpAddress", kBackupIpAddress},
    {"DeviceBackStation", kBackupStation},
    {"DeviceBackTimeout", kBackupReplyTimeout},
    {"DevicePrimaryIpPort", kPrimaryIpPort},
    {"DeviceBackupIpPort", kBackupIpPort},
}};

}  // namespace

// The template loop runs without fields_lock_, because setters such as set_port take it themselves
// and a std::mutex cannot be locked twice by one thread. UsePrimarySet comes last, once the
// primary set has its template values and its fallback address.
void CDevice::LoadDefaults() {
  qlx::server::TemplateValues values(qlx::server::kDeviceDefaultsKey);
  std::string base = values.Text("DeviceName").value_or("");
  if (base.empty()) base = kDeviceBaseName;
  // Candidates are tried through set_name, the same path as a written Name, so a generated name
  // meets the same rules.
  qlx::server::GenerateObjectName(
      base, kDeviceBaseName, &driver_.DeviceNameCounter(),
      qlx::server::NameGenerationAttempts(driver_.ObjectCount()),
      [this](const std::string& candidate) { return set_name(candidate); });
  for (const TemplateProperty& entry : kDeviceTemplate) {
    const auto text = values.Text(entry.value_name);
    // A value absent from the template leaves the field as it was.
    if (!text) continue;
    const qlx::com::Variant value(*text);
    qlx::com::Variant item;
    // The item code is not looked at: a refused value, such as port 70000, keeps the old setting
    // and the loop goes on.
    SetProperty(Properties::Name(entry.property), value.ref(), item.get());
  }
  {
    std::lock_guard<std::mutex> lock(fields_lock_);
    if (primary_.address.empty()) primary_.address = driver_.DefaultDeviceAddress();
  }
  UsePrimarySet();
}
