// The server object's registry defaults, its driver, and the small services that registration
// and the property methods use.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/registry.h"
#include "common/registry_keys.h"
#include "platform/com/bstr.h"
#include "platform/memory30/common_memory.h"
#include "platform/memory30/common_memory_records.h"
#include "platform/os/registry_handle.h"
#include "platform/os/registry_store.h"
#include "server/automation/server_utilities.h"
#include "server/automation/tests/driver_app_fixture.h"
#include "server/engine/driver.h"

namespace qlx::server::testing {
namespace {

void write_defaults(const char* path, const char* name, uint32_t save) {
  CRegistry registry;
  ASSERT_EQ(registry.OpenKey(kDriverDefaultsKey, "", KEY_ALL_ACCESS), ERROR_SUCCESS);
  ASSERT_EQ(registry.WriteValue("DriverDefaultConfigFilePath", path), ERROR_SUCCESS);
  ASSERT_EQ(registry.WriteValue("DriverDefaultConfigFileName", name), ERROR_SUCCESS);
  ASSERT_EQ(registry.WriteValue("FileSaveOnHMXExit", save), ERROR_SUCCESS);
}

std::string read_text(const char* name) {
  CRegistry registry;
  char text[256] = {};
  uint32_t length = sizeof text;
  if (registry.OpenKey(kDriverDefaultsKey, "", KEY_READ) != ERROR_SUCCESS ||
      registry.ReadValue(name, text, &length) != ERROR_SUCCESS) {
    return "<none>";
  }
  return text;
}

// The defaults come from a store that members of group qlx may write: a folder or file outside
// the configuration root (named so, or through a link in the root) is not used, and a warning
// names it; the folder is then the root and no file is opened.
TEST_F(DriverAppTest, DefaultsAreCompletedAndConfinedWhenRead) {
  const std::string root = config_root_;
  const std::string elsewhere = registry_.folder().string() + "/elsewhere";
  std::filesystem::create_directories(elsewhere);
  std::filesystem::create_symlink(elsewhere, root + "/escape");
  struct Case {
    std::string path;
    const char* name;
    std::string full;     // the full default name afterwards
    std::string folder;   // the default folder afterwards
    std::string refused;  // what the warning names; empty: none
  };
  const Case cases[] = {
      {root + "/plant", "plant", root + "/plant/plant.qlx", root + "/plant/", ""},
      {"plants/", "line.cfg", root + "/plants/line.cfg", root + "/plants/", ""},
      // An empty path keeps the configuration root; an empty name names no file.
      {"", "", root + "/", root + "/", ""},
      {elsewhere, "plant", "", root + "/", elsewhere + "/plant.qlx"},
      {root + "/escape/", "plant.qlx", "", root + "/", root + "/escape/plant.qlx"},
      {root, "../elsewhere/plant.qlx", "", root + "/", root + "/../elsewhere/plant.qlx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    write_defaults(c.path.c_str(), c.name, 0);
    make_server(false);
    CDriverApp* server = interfaces_->ServerObject();
    EXPECT_EQ(server->FullDefaultConfigFileName(), c.full);
    EXPECT_EQ(server->FullConfigFileName(), c.full);
    EXPECT_EQ(server->DefaultConfigFilePath(), c.folder);
    EXPECT_EQ(server->SaveOnRelease(), 0u);
    EXPECT_EQ(rows_with("Error reading system registry:  DriverApp", CServerMsg::kError), 0);
    const std::string warning = "Default configuration " + c.refused +
                                " lies outside the configuration root " + root + ": not used";
    EXPECT_EQ(rows_with(warning, CServerMsg::kWarning), c.refused.empty() ? 0 : 1);
    factory_.reset();
    interfaces_.reset();
  }
}

TEST_F(DriverAppTest, MissingDefaultsAreLoggedAndWrittenBackAtTheEnd) {
  make_server(false);
  CDriverApp* server = interfaces_->ServerObject();
  EXPECT_EQ(rows_with("Error reading system registry:  DriverApp", CServerMsg::kError), 1);
  EXPECT_EQ(server->DefaultConfigFilePath(), config_root_ + "/");
  EXPECT_EQ(server->SaveOnRelease(), 1u);
  EXPECT_EQ(read_text("DriverDefaultConfigFilePath"), "<none>");
  interfaces_->DestroyServerObjects();
  EXPECT_EQ(read_text("DriverDefaultConfigFilePath"), config_root_ + "/");
  EXPECT_EQ(read_text("DriverDefaultConfigFileName"), "");
  EXPECT_EQ(read_text("FileSaveOnHMXExit"), "1");
}

TEST_F(DriverAppTest, SetDriverWithoutOneMakesAnEmptyDriver) {
  make_server(false);
  CDriverApp* server = interfaces_->ServerObject();
  ASSERT_TRUE(server->SetDriver());
  CDriver* first = server->Driver();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->ChannelCount(), 0u);
  auto object = create<IOPCConnections>(IID_IOPCConnections);
  // The new driver's status block mirrors the counts.
  DriverStatusBlock status{};
  ASSERT_EQ(
      first->CommonMemory()->GetDataBlock(first->StatusBlockNumber(), sizeof status, &status, 0, 0),
      0u);
  EXPECT_EQ(status.comReferences, 1u);
  ASSERT_TRUE(server->SetDriver(std::make_unique<CDriver>()));
  EXPECT_NE(server->Driver(), nullptr);
}

TEST(ServerUtilities, VariantArrayIsZeroBasedAndEmpty) {
  SAFEARRAY* array = nullptr;
  ASSERT_EQ(CreateVariantArray(3, &array), S_OK);
  int32_t lower = -1, upper = -1;
  SafeArrayGetLBound(array, 1, &lower);
  SafeArrayGetUBound(array, 1, &upper);
  EXPECT_EQ(lower, 0);
  EXPECT_EQ(upper, 2);
  VARTYPE vt = VT_EMPTY;
  SafeArrayGetVartype(array, &vt);
  EXPECT_EQ(vt, VT_VARIANT);
  SafeArrayDestroy(array);
  EXPECT_EQ(CreateVariantArray(1, nullptr), E_INVALIDARG);
  EXPECT_EQ(CreateVariantArray(0xFFFFFFFF, &array), E_OUTOFMEMORY);
}

TEST(ServerUtilities, ClassesRootKeyIsTrueOnlyWhenItsValueIsWritten) {
  qlx::os::testing::TempLocalRegistry registry;
  EXPECT_TRUE(SetClassesRootKey("Kelvrad.QLXDrv", "CLSID", "{0}"));
  EXPECT_FALSE(SetClassesRootKey("Kelvrad.QLXDrv", nullptr, nullptr));
  EXPECT_FALSE(SetClassesRootKey(nullptr, nullptr, "x"));
  qlx::os::RegistryValue value;
  ASSERT_EQ(qlx::os::local_registry().query_value(qlx::os::Hive::ClassesRoot,
                                                  "Kelvrad.QLXDrv\\CLSID", "", &value),
            0u);
  EXPECT_EQ(value.type, REG_SZ);
  EXPECT_EQ(value.data, (std::vector<uint8_t>{'{', '0', '}', 0}));
  // The key without a value exists all the same.
  EXPECT_EQ(qlx::os::local_registry().key_exists(qlx::os::Hive::ClassesRoot, "Kelvrad.QLXDrv"), 0u);
}

TEST(ServerUtilities, TextConversionsReturnOwnedStrings) {
  std::string narrow;
  ASSERT_EQ(WideToAnsi(u"Ventil \u00e4 \U0001F600", &narrow), S_OK);
  EXPECT_EQ(narrow, "Ventil \xC3\xA4 \xF0\x9F\x98\x80");
  EXPECT_EQ(AnsiToWide(narrow), u"Ventil \u00e4 \U0001F600");
  const char16_t unpaired[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(WideToAnsi(unpaired, &narrow), E_FAIL);
  EXPECT_EQ(WideToAnsi(nullptr, &narrow), E_FAIL);
  // Two results live side by side: no shared buffer.
  const std::u16string first = AnsiToWide("one");
  const std::u16string second = AnsiToWide("two");
  EXPECT_EQ(first, u"one");
  EXPECT_EQ(second, u"two");
}

}  // namespace
}  // namespace qlx::server::testing
