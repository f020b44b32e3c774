// The library is found by its setting name in the product library folder and exports the eight
// functions by their C names, as its users bind them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "platform/os/library.h"
#include "sigcond/sig_cond.h"

namespace {

TEST(SigCondLibrary, LoadsBySettingNameAndExportsEveryFunction) {
  std::string error;
  const std::unique_ptr<qlx::os::Library> library = qlx::os::Library::open("QLXSig.Dll", &error);
  ASSERT_NE(library, nullptr) << error;
  EXPECT_EQ(library->path(), qlx::os::product_library_dir() + "/libQLXSig.so");

  for (const char* name :
       {"GetFirstSigCond", "GetNextSigCond", "ParseSigCond", "DisplaySigCond", "InputSigCond32",
        "OutputSigCond32", "InputSigCond64", "OutputSigCond64"}) {
    EXPECT_NE(library->symbol(name), nullptr) << name;
  }

  // Bound by name, the functions work.
  auto parse = reinterpret_cast<ParseSigCondFn>(library->symbol("ParseSigCond"));
  auto display = reinterpret_cast<DisplaySigCondFn>(library->symbol("DisplaySigCond"));
  auto input = reinterpret_cast<InputSigCond32Fn>(library->symbol("InputSigCond32"));
  auto output = reinterpret_cast<OutputSigCond64Fn>(library->symbol("OutputSigCond64"));
  ASSERT_TRUE(parse && display && input && output);

  uint32_t type = 0;
  EXPECT_EQ(parse("div4", &type), qlx::sigcond::kSigCondOk);
  char name[8];
  char desc[64];
  uint32_t name_len = sizeof(name);
  uint32_t desc_len = sizeof(desc);
  ASSERT_EQ(display(type, name, &name_len, desc, &desc_len), qlx::sigcond::kSigCondOk);
  EXPECT_STREQ(name, "DIV4");

  float value = 0;
  uint16_t quality = 0;
  input(1, 0.0f, 100.0f, 0x1FFF, &value, 0, &quality);
  EXPECT_EQ(value, 100.0f);
  EXPECT_EQ(quality, 0xC0);

  long long raw = 0;
  output(12, 0.0, 0.0, -25.0, &raw, 0, &quality);
  EXPECT_EQ(raw, -3);
}

// Only the eight exports are visible: the library's internals stay private to it.
TEST(SigCondLibrary, ExportsNothingElse) {
  const std::unique_ptr<qlx::os::Library> library = qlx::os::Library::open("QLXSig.Dll");
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(library->symbol("_ZN3qlx7sigcond10copy_entryEjPcPjS1_S2_"), nullptr);
  EXPECT_EQ(library->symbol("_ZN3qlx7sigcond18enumeration_cursorEv"), nullptr);
}

}  // namespace
