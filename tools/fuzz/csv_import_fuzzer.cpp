// libFuzzer target: see fuzz_entries.h.
#include "tools/fuzz/fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return qlx::fuzz::FuzzCsvImport(data, size);
}
