/*
 * Moves and reads the position under one lock; the shared cursor starts at 0, so advancing without
 * a restart first returns 1.
 */
#include "sigcond/enumeration_cursor.h"

#include "sigcond/sig_cond.h"

namespace qlx::sigcond {

uint32_t EnumerationCursor::restart() {
  std::lock_guard lock(mutex_);
  position_ = 0;
  return position_;
}

uint32_t EnumerationCursor::advance() {
  std::lock_guard lock(mutex_);
  if (position_ < end_) ++position_;
  return position_;
}

EnumerationCursor& enumeration_cursor() {
  static EnumerationCursor cursor(kSigCondCount);
  return cursor;
}

}  // namespace qlx::sigcond
