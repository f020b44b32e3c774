#include "platform/tcpip/frame_assembler.h"

#include <algorithm>

#include "platform/os/big_endian.h"

namespace qlx::tcpip {

uint32_t FrameAssembler::length_at(size_t offset) const {
  return qlx::os::read_be32(std::span(buffer_).subspan(offset));
}

void FrameAssembler::scan() {
  while (invalid_at_ == kNone && buffer_.size() - scanned_ >= kLengthFieldBytes) {
    const uint32_t length = length_at(scanned_);
    if (length < kMinFrameLength || length > kMaxFrameLength) {
      invalid_at_ = scanned_;
      invalid_length_ = length;
      return;
    }
    if (buffer_.size() - scanned_ < length) return;  // this frame is not complete yet
    scanned_ += length;
  }
}

bool FrameAssembler::append(std::span<const uint8_t> bytes) {
  if (invalid_at_ != kNone) return false;
  // Move the unread rest to the front once the consumed part dominates.
  if (begin_ > 0 && begin_ >= buffer_.size() - begin_) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(begin_));
    scanned_ -= begin_;
    begin_ = 0;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  scan();
  return invalid_at_ == kNone;
}

FrameAssembler::Head FrameAssembler::head() const {
  if (invalid_at_ == begin_) return Head::kInvalid;
  if (buffer_.size() - begin_ < kLengthFieldBytes) return Head::kNeedMore;
  // Every field before invalid_at_ and scanned_ was checked; a frame ending at or before
  // scanned_ is complete.
  const uint32_t length = length_at(begin_);
  return begin_ + length <= scanned_ ? Head::kFrame : Head::kNeedMore;
}

std::span<const uint8_t> FrameAssembler::front() const {
  if (head() != Head::kFrame) return {};
  return std::span<const uint8_t>(buffer_).subspan(begin_, length_at(begin_));
}

void FrameAssembler::pop() {
  if (head() != Head::kFrame) return;
  begin_ += length_at(begin_);
  if (begin_ == buffer_.size()) {
    buffer_.clear();
    begin_ = 0;
    scanned_ = 0;  // a bad field always leaves bytes behind, so invalid_at_ is kNone here
  }
}

void FrameAssembler::clear() {
  buffer_.clear();
  begin_ = 0;
  scanned_ = 0;
  invalid_at_ = kNone;
  invalid_length_ = 0;
}

}  // namespace qlx::tcpip
