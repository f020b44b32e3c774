#pragma once
// Cuts a TCP byte stream into frames. Every frame starts with its total length as a 4-byte
// big-endian field; a field below 11 or above 1460 means the stream is not made of frames and
// the connection must be dropped. Frames complete before the bad field are still delivered.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qlx::tcpip {

inline constexpr uint32_t kMinFrameLength = 11;
inline constexpr uint32_t kMaxFrameLength = 1460;
inline constexpr uint32_t kLengthFieldBytes = 4;

class FrameAssembler {
 public:
  enum class Head {
    kNeedMore,  // the first frame is not complete yet
    kFrame,     // front() is a whole frame
    kInvalid,   // the first frame's length field is out of range
  };

  // Appends received bytes and checks every length field that is complete. False once any
  // field is out of range (from then on, further bytes are not taken).
  bool append(std::span<const uint8_t> bytes);

  // State of the first frame.
  Head head() const;
  // The first whole frame (empty unless head() is kFrame); valid until pop() or append().
  std::span<const uint8_t> front() const;
  // Drops the first whole frame.
  void pop();

  // False once an out-of-range length field was seen anywhere in the buffer.
  bool stream_valid() const { return invalid_at_ == kNone; }
  // The offending length field (0 while the stream is valid).
  uint32_t invalid_length() const { return invalid_length_; }
  size_t buffered() const { return buffer_.size() - begin_; }
  void clear();

 private:
  static constexpr size_t kNone = SIZE_MAX;
  uint32_t length_at(size_t offset) const;
  void scan();

  std::vector<uint8_t> buffer_;
  size_t begin_ = 0;           // start of the first frame
  size_t scanned_ = 0;         // start of the first frame whose length field is unchecked
  size_t invalid_at_ = kNone;  // start of the frame with the bad field
  uint32_t invalid_length_ = 0;
};

}  // namespace qlx::tcpip
