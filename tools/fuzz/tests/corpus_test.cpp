// Runs the seed corpus of every fuzz target, and a few thousand inputs made from it by
// mutation (flipped bytes, cuts, insertions, rewritten length fields, random bytes), through
// the fuzz entry functions. An entry traps when a parser disagrees with its model. The random
// source has a fixed seed, so a failure repeats.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tools/fuzz/fuzz_entries.h"

namespace qlx::fuzz {
namespace {

using Bytes = std::vector<uint8_t>;
using Entry = int (*)(const uint8_t*, size_t);

std::vector<Bytes> Seeds(const std::string& target) {
  std::vector<Bytes> seeds;
  const std::filesystem::path folder = std::filesystem::path(QLX_FUZZ_CORPUS_DIR) / target;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream file(entry.path(), std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  return seeds;
}

// One mutation of input; field_at is where the input's first length field starts.
Bytes Mutate(Bytes input, size_t field_at, std::mt19937& random) {
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  switch (pick(6)) {
    case 0:  // flip a few bytes
      for (size_t i = 0, n = 1 + pick(4); i < n && !input.empty(); ++i) {
        input[pick(input.size())] ^= static_cast<uint8_t>(1 + pick(255));
      }
      break;
    case 1:  // cut
      input.resize(input.empty() ? 0 : pick(input.size()));
      break;
    case 2:  // insert bytes
      input.insert(input.begin() + static_cast<std::ptrdiff_t>(pick(input.size() + 1)),
                   1 + pick(16), static_cast<uint8_t>(pick(256)));
      break;
    case 3: {  // a length field that lies, or is out of range
      const uint32_t lengths[] = {
          0,    10,   11,         12,
          1460, 1461, 0xFFFFFFFF, static_cast<uint32_t>(input.size() - field_at + pick(3) - 1)};
      const uint32_t length = lengths[pick(std::size(lengths))];
      if (input.size() >= field_at + 4) {
        for (int i = 0; i < 4; ++i)
          input[field_at + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
      }
      break;
    }
    case 4:  // two inputs joined
      input.insert(input.end(),
                   input.begin() + static_cast<std::ptrdiff_t>(std::min(field_at, input.size())),
                   input.end());
      break;
    default: {  // random bytes
      input.resize(pick(64));
      for (uint8_t& byte : input) byte = static_cast<uint8_t>(pick(256));
      break;
    }
  }
  return input;
}

void RunTarget(const std::string& target, Entry entry, size_t field_at) {
  const std::vector<Bytes> seeds = Seeds(target);
  ASSERT_FALSE(seeds.empty()) << target;
  std::mt19937 random(20240611);
  entry(nullptr, 0);
  size_t runs = 0;
  for (const Bytes& seed : seeds) {
    entry(seed.data(), seed.size());
    Bytes input = seed;
    for (int i = 0; i < 600; ++i, ++runs) {
      // Mostly fresh mutations of the seed, sometimes a mutation of the last mutation.
      input = Mutate(i % 4 == 3 ? input : seed, field_at, random);
      entry(input.data(), input.size());
    }
  }
  EXPECT_GE(runs, 2000u) << target;
}

TEST(FuzzCorpus, FrameAssembly) {
  RunTarget("frame_assembly", &FuzzFrameAssembly, 1);
}

TEST(FuzzCorpus, AnswerCheck) {
  RunTarget("answer_check", &FuzzAnswerCheck, 2);
}

TEST(FuzzCorpus, ControllerRequest) {
  RunTarget("controller_request", &FuzzControllerRequest, 0);
}

TEST(FuzzCorpus, OutputRecord) {
  RunTarget("output_record", &FuzzOutputRecord, 24);
}

TEST(FuzzCorpus, ConfigArchive) {
  RunTarget("config_archive", &FuzzConfigArchive, 27);
}

TEST(FuzzCorpus, CsvImport) {
  RunTarget("csv_import", &FuzzCsvImport, 1);
}

}  // namespace
}  // namespace qlx::fuzz
