/*
 * Formats applied writes as text and keeps a bounded history of them that is read by absolute
 * index. kept_ and total_ change together under the mutex, so total_ - kept_.size() is the index
 * of the oldest entry still held.
 */
#include "tools/plcsim/write_record.h"

#include <algorithm>

namespace qlx::plcsim {

std::string AppliedWriteText(const AppliedWrite& write) {
  static constexpr char kLetters[] = "IOFCRTPK";
  std::string text;
  if (write.station != 0) text = std::to_string(write.station) + ":";
  // An area outside 0 to 7 has no letter and is left out, which keeps the index inside kLetters.
  if (write.area >= 0 && write.area < 8) text += kLetters[write.area];
  return text + std::to_string(write.address) + "=" + std::to_string(write.value);
}

void WriteRecord::add(std::span<const AppliedWrite> writes) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const AppliedWrite& write : writes) {
    kept_.push_back(write);
    if (kept_.size() > kKept) kept_.pop_front();
  }
  total_ += writes.size();
}

std::vector<AppliedWrite> WriteRecord::entries(uint64_t first, size_t count, uint64_t* total,
                                               uint64_t* from) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t oldest = total_ - kept_.size();
  // With 70000 added and 65536 kept, oldest is 4464. Asking for 10 from index 0 starts at 4464 and
  // ends at 4474, which are deque positions 0 to 10. A first beyond the total gives an empty
  // result.
  const uint64_t start = std::clamp(first, oldest, total_);
  const uint64_t end = std::min<uint64_t>(total_, start + count);
  *total = total_;
  *from = start;
  return std::vector<AppliedWrite>(kept_.begin() + static_cast<std::ptrdiff_t>(start - oldest),
                                   kept_.begin() + static_cast<std::ptrdiff_t>(end - oldest));
}

}  // namespace qlx::plcsim
