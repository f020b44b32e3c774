// qlx-bench-nio-read: point reads per second from the common memory through nio_readEx
// (16-bit, 32-bit float and text points, with and without signal conditioning), and in the same
// run the least work of a reader that locks: lock the store, copy the same bytes, unlock
// (GetDataBlock; nio_readEx itself looks at the block without the lock unless a change overlaps
// its look). Prints both and their ratio; asserts nothing. Each is measured in several rounds taken
// in turn and the best round of each is printed.
//
//   qlx-bench-nio-read [--reads N] [--rounds N]
//
// Runs on a store of its own (its own QLX_INSTANCE and runtime folder, removed at the end); the
// points are set up as resolved records, so no server is needed.
#include <dirent.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/number_options.h"
#include "nio/qlx_stsr_exports.h"
#include "platform/com/variant_holder.h"
#include "platform/memory30/common_memory.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Case {
  const char* name;
  BlockTypeCode type;
  uint8_t kind;
  const char* sigcond;  // nullptr: none
  uint32_t bytes;       // the bytes one read copies
  uint32_t length;      // characters of a text point
};

// A resolved host point on block `number`.
struct Point {
  NioDriverPart driver{};
  NioTextPart text{};
  NioAddressRecord rec{0, &driver, &text};
};

double PerSecond(uint32_t reads, Clock::duration elapsed) {
  return reads / std::chrono::duration<double>(elapsed).count();
}

// The instance's shared-memory objects, removed at the end.
void RemoveSharedMemory(const std::string& instance) {
  const std::string prefix = "qlx." + instance + ".";
  std::vector<std::string> names;
  if (DIR* dir = opendir("/dev/shm")) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    closedir(dir);
  }
  for (const std::string& name : names) shm_unlink(("/" + name).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t reads = 200000;
  uint32_t rounds = 5;
  const qlx::bench::NumberOption options[] = {{"reads", &reads, 1000, 100000000},
                                              {"rounds", &rounds, 1, 1000}};
  if (!qlx::bench::ParseNumberOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: qlx-bench-nio-read [--reads N] [--rounds N]\n");
    return 2;
  }
  const std::string instance = "bench-nio-" + std::to_string(getpid());
  char folder_template[] = "/tmp/qlx-bench-nio-XXXXXX";
  const char* folder = mkdtemp(folder_template);
  if (folder == nullptr) return 1;
  setenv("QLX_INSTANCE", instance.c_str(), 1);
  setenv("QLX_RUNTIME_DIR", folder, 1);
  setenv("QLX_REGISTRY", (std::string(folder) + "/registry.db").c_str(), 1);

  int result = 0;
  {
    CCommonMemory server(15, "QLX");
    if (server.CreateStore() != 0) {
      std::fprintf(stderr, "cannot create the store\n");
      result = 1;
    }
    const std::array<Case, 5> cases = {{
        {"16-bit", BlockTypeCode::UInt, 1, nullptr, 4, 1},
        {"16-bit 12BN", BlockTypeCode::UInt, 1, "12BN", 4, 1},
        {"float", BlockTypeCode::IEEE32, 1, nullptr, 4, 1},
        {"32-bit LIN", BlockTypeCode::SLong, 1, "LIN", 4, 1},
        {"text 16", BlockTypeCode::Ascii, 3, nullptr, 16, 16},
    }};
    std::printf("%-14s %14s %14s %8s\n", "point", "nio_readEx/s", "lock-copy/s", "ratio");
    uint32_t owner = 0x4000;
    for (const Case& c : cases) {
      if (result != 0) break;
      uint16_t number = 0;
      server.CreateDataBlock(&number, kDataBlockSize, ++owner);
      server.SetInternalAddress(number, MakeInternalAddress(4, 0), 0);
      server.SetBytesInUse(number, 128);
      // A number (1.0 as a float) or, for a text point, sixteen characters.
      const uint8_t number_image[4] = {0x3F, 0x80, 0, 0};
      const char text_image[17] = "LINE 4 PUMP 12 A";
      if (c.kind == 3) {
        server.SetDataBlock(number, 16, text_image, 0);
      } else {
        server.SetDataBlock(number, sizeof number_image, number_image, 0);
      }
      const auto type = static_cast<uint16_t>(c.type);
      server.SetDataBlock(number, 2, &type, kImageTypeCodeOffset);
      server.SetDataBlockStatus(number, kBlockStatusGood);

      Point point;
      point.driver.blockHandle = owner;
      point.driver.packedAddress = PackedAddress::Make(4, 0, 0).value;
      point.text.blockNumber = number;
      point.text.addressKind = 0;
      std::snprintf(point.text.addressText, sizeof point.text.addressText, "R0");
      NioStatusRecord status{};
      if (c.sigcond != nullptr) nio_psig(&status, &point.rec, nullptr, c.sigcond);
      NioModeRecord mode{};
      mode.kind = c.kind;
      mode.scaled.low = 0;
      mode.scaled.span = 100;

      VARIANT value;
      VariantInit(&value);
      uint16_t quality = 0;
      nio_readEx(&status, &point.rec, &mode, nullptr, &quality, c.length, &value, 0);
      if (status.status != 0) {
        std::fprintf(stderr, "%s: read answered %u\n", c.name, status.status);
        result = 1;
        break;
      }
      // Rounds of both loops in turn; the best round of each counts, so that a moment of other
      // work on the machine weighs on neither.
      double library = 0;
      double bare = 0;
      uint8_t copy[16];
      for (uint32_t round = 0; round < rounds; ++round) {
        Clock::time_point start = Clock::now();
        for (uint32_t i = 0; i < reads; ++i) {
          nio_readEx(&status, &point.rec, &mode, nullptr, &quality, c.length, &value, 0);
        }
        library = std::max(library, PerSecond(reads, Clock::now() - start));
        // The least work: lock, copy the same bytes, unlock.
        start = Clock::now();
        for (uint32_t i = 0; i < reads; ++i) server.GetDataBlock(number, c.bytes, copy, 0, 0);
        bare = std::max(bare, PerSecond(reads, Clock::now() - start));
      }
      VariantClear(&value);
      std::printf("%-14s %14.0f %14.0f %8.2f\n", c.name, library, bare, bare / library);
    }
  }
  RemoveSharedMemory(instance);
  std::filesystem::remove_all(folder);
  return result;
}
