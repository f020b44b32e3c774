#pragma once
// The writes a port of the simulator applied to its memory, in the order applied: one entry per
// element written (a bit, or a whole register element as it stands after the write). The newest
// kKept entries are kept; each keeps its index in the whole order. Clock writes are not
// recorded. Safe from any thread.
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace qlx::plcsim {

struct AppliedWrite {
  uint8_t station = 0;
  int32_t area = 0;
  uint32_t address = 0;
  uint32_t value = 0;

  friend bool operator==(const AppliedWrite&, const AppliedWrite&) = default;
};

// "[<station>:]<area letter><address>=<value>", the station only when it is not 0.
std::string AppliedWriteText(const AppliedWrite& write);

class WriteRecord {
 public:
  static constexpr size_t kKept = 65536;

  void add(std::span<const AppliedWrite> writes);
  // Entries from index `first` on (or from the oldest kept one), at most `count`; *total is the
  // number of entries ever added and *from the index of the first one returned.
  std::vector<AppliedWrite> entries(uint64_t first, size_t count, uint64_t* total,
                                    uint64_t* from) const;

 private:
  mutable std::mutex mutex_;
  std::deque<AppliedWrite> kept_;
  uint64_t total_ = 0;
};

}  // namespace qlx::plcsim
