// The registry template of a new data block and its generated name.
#include <array>

#include "platform/com/variant_holder.h"
#include "server/engine/data_block.h"
#include "server/engine/driver.h"
#include "server/engine/object_name_rules.h"
#include "server/engine/template_values.h"

namespace {

// Serves twice: as the base when the template gives no name, and as the second name handed to the
// generator.
constexpr const char* kDataBlockBaseName = "DataBlock";

// Selects the reader in LoadDefaults: kText goes through values.Text, kNumber through
// values.Number.
enum class TemplateKind { kText, kNumber };

using enum qlx::server::DataBlockProperty;

struct TemplateProperty {
  const char* value_name;
  qlx::server::DataBlockProperty property;
  TemplateKind kind;
};

// IOType resets DataType, BlockWritesEnabled and the range, so the two types come first and
// the other values follow in template order.
constexpr std::array<TemplateProperty, 11> kDataBlockTemplate = {{
    {"DataBlockIOType", kIOType, TemplateKind::kNumber},
    {"DataBlockDataType", kDataType, TemplateKind::kNumber},
    {"DataBlockDescription", kDescription, TemplateKind::kText},
    {"DataBlockPrimaryPoll", kPrimaryPollTime, TemplateKind::kText},
    {"DataBlockPhase", kPhase, TemplateKind::kText},
    {"DataBlockSecondaryPoll", kSecondaryPollTime, TemplateKind::kText},
    {"DataBlockAccessTime", kAccessTime, TemplateKind::kText},
    {"DataBlockLatchData", kLatchData, TemplateKind::kNumber},
    {"DataBlockDisableOutputs", kOutputDisabled, TemplateKind::kNumber},
    {"DataBlockEnableBlockWrites", kBlockWritesEnabled, TemplateKind::kNumber},
    {"DataBlockExceptionDeadBand", kDeadBand, TemplateKind::kText},
}};

}  // namespace

// Fills the block from the registry template by passing the values through SetPropertyData, one
// table row after another. With generate_name false the current name is left alone.
void CDataBlock::LoadDefaults(bool generate_name) {
  qlx::server::TemplateValues values(qlx::server::kDataBlockDefaultsKey);
  if (generate_name) {
    // A missing name and an empty one are treated alike: both end as kDataBlockBaseName.
    std::string base = values.Text("DataBlockName").value_or("");
    if (base.empty()) base = kDataBlockBaseName;
    // The callback hands set_name's result back to the generator for each candidate it tries. The
    // number of attempts is derived from the driver's object count.
    qlx::server::GenerateObjectName(
        base, kDataBlockBaseName, &driver_.DataBlockNameCounter(),
        qlx::server::NameGenerationAttempts(driver_.ObjectCount()),
        [this](const std::string& candidate) { return set_name(candidate); });
  }
  for (const TemplateProperty& entry : kDataBlockTemplate) {
    qlx::com::Variant value;
    if (entry.kind == TemplateKind::kText) {
      const auto text = values.Text(entry.value_name);
      // A value missing from the template leaves the property as it was, and the loop goes on with
      // the next row.
      if (!text) continue;
      value = qlx::com::Variant(*text);
    } else {
      const auto number = values.Number(entry.value_name);
      if (!number) continue;
      value = qlx::com::Variant(*number);
    }
    qlx::com::Variant item;
    SetPropertyData(Properties::Name(entry.property), value.ref(), item.get());
  }
}
