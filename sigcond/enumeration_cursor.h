#pragma once
// The process-wide position of the table enumeration. Each move is one atomic step under a lock,
// so callers on several threads share one sequence: every position is handed to exactly one
// caller, and the position never runs past the end however often it is advanced.
#include <cstdint>
#include <mutex>

namespace qlx::sigcond {

class EnumerationCursor {
 public:
  explicit EnumerationCursor(uint32_t end) : end_(end) {}

  // Back to the first position; returns it.
  uint32_t restart();
  // One position further (staying at the end once there); returns the new position.
  uint32_t advance();

 private:
  std::mutex mutex_;
  const uint32_t end_;
  uint32_t position_ = 0;
};

// The cursor of GetFirstSigCond / GetNextSigCond.
EnumerationCursor& enumeration_cursor();

}  // namespace qlx::sigcond
