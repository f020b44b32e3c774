// The registry template of a new data block and its generated name.
#include <array>

#include "platform/com/variant_holder.h"
#include "server/engine/data_block.h"
#include "server/engine/driver.h"
#include "server/engine/object_name_rules.h"
#include "server/engine/template_values.h"

namespace {

constexpr const char* kDataBlockBaseName = "DataBlock";

enum class TemplateKind { kText, kNumber };

struct TemplateProperty {
  const char* value_name;
  const char* property;
  TemplateKind kind;
};

// IOType resets DataType, BlockWritesEnabled and the range, so the two types come first and
// the other values follow in template order.
constexpr std::array<TemplateProperty, 11> kDataBlockTemplate = {{
    {"DataBlockIOType", "IOType", TemplateKind::kNumber},
    {"DataBlockDataType", "DataType", TemplateKind::kNumber},
    {"DataBlockDescription", "Description", TemplateKind::kText},
    {"DataBlockPrimaryPoll", "PrimaryPollTime", TemplateKind::kText},
    {"DataBlockPhase", "Phase", TemplateKind::kText},
    {"DataBlockSecondaryPoll", "SecondaryPollTime", TemplateKind::kText},
    {"DataBlockAccessTime", "AccessTime", TemplateKind::kText},
    {"DataBlockLatchData", "LatchData", TemplateKind::kNumber},
    {"DataBlockDisableOutputs", "OutputDisabled", TemplateKind::kNumber},
    {"DataBlockEnableBlockWrites", "BlockWritesEnabled", TemplateKind::kNumber},
    {"DataBlockExceptionDeadBand", "DeadBand", TemplateKind::kText},
}};

}  // namespace

void CDataBlock::LoadDefaults(bool generate_name) {
  qlx::server::TemplateValues values(qlx::server::kDataBlockDefaultsKey);
  if (generate_name) {
    std::string base = values.Text("DataBlockName").value_or("");
    if (base.empty()) base = kDataBlockBaseName;
    qlx::server::GenerateObjectName(
        base, kDataBlockBaseName, &driver_.DataBlockNameCounter(),
        qlx::server::NameGenerationAttempts(driver_.ObjectCount()),
        [this](const std::string& candidate) { return set_name(candidate); });
  }
  for (const TemplateProperty& entry : kDataBlockTemplate) {
    qlx::com::Variant value;
    if (entry.kind == TemplateKind::kText) {
      const auto text = values.Text(entry.value_name);
      if (!text) continue;
      value = qlx::com::Variant(*text);
    } else {
      const auto number = values.Number(entry.value_name);
      if (!number) continue;
      value = qlx::com::Variant(*number);
    }
    qlx::com::Variant item;
    SetPropertyData(entry.property, value.ref(), item.get());
  }
}
