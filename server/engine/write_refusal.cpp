/*
 * Turns a run of refused writes into at most two log texts, one at its start and one with the
 * count at its end. NotSent opens, continues or replaces the episode, and End closes it and resets
 * the state. The texts are only returned, so the caller has to log them.
 */
#include "server/engine/write_refusal.h"

namespace qlx::server {

std::string_view WriteRefusalText(WriteRefusal refusal) {
  switch (refusal) {
    case WriteRefusal::kChannelDisabled:
      return "channel disabled";
    case WriteRefusal::kDeviceDisabled:
      return "device disabled";
    case WriteRefusal::kBlockDisabled:
      return "data block disabled";
    case WriteRefusal::kDeviceStopped:
      return "device stopped";
    case WriteRefusal::kDriverStopped:
      return "driver stopped";
    case WriteRefusal::kDriverClosed:
      return "driver closed";
    case WriteRefusal::kNone:
      break;
  }
  return {};
}

std::vector<std::string> WriteRefusalEpisode::NotSent(std::string_view block, uint32_t address,
                                                      WriteRefusal refusal) {
  std::vector<std::string> texts;
  if (refusal == WriteRefusal::kNone) return texts;
  // For block B1, three writes refused for a disabled device give one text and then two empty
  // lists. A fourth, refused for a disabled channel, gives "DataBlock B1: 3 writes not sent
  // (device disabled)" and then its own first-write text.
  if (refusal_ == refusal) {
    ++count_;
    return texts;
  }
  // End has to run before the new reason is stored, because it builds its text from the old reason
  // and count.
  if (std::string end = End(block); !end.empty()) texts.push_back(std::move(end));
  refusal_ = refusal;
  count_ = 1;
  texts.push_back("DataBlock " + std::string(block) + ": write to address " +
                  std::to_string(address) + " not sent (" + std::string(WriteRefusalText(refusal)) +
                  ")");
  return texts;
}

std::string WriteRefusalEpisode::End(std::string_view block) {
  if (refusal_ == WriteRefusal::kNone) return {};
  std::string text = "DataBlock " + std::string(block) + ": " + std::to_string(count_) +
                     (count_ == 1 ? " write" : " writes") + " not sent (" +
                     std::string(WriteRefusalText(refusal_)) + ")";
  refusal_ = WriteRefusal::kNone;
  count_ = 0;
  return text;
}

}  // namespace qlx::server
