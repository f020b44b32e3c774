/*
 * Keeps a request's time-out arithmetic, the sequence and check fields of its frame, and the named
 * events of synchronous reads and writes. ArmSyncReadEvent opens the read event and SignalSyncRead
 * sets it once per arming. The write event is opened by the constructor and set by the destructor,
 * so destroying a write message is what releases its waiter. SetChecksum finds its place from
 * frame_length, which must be set before.
 */
#include "server/engine/protocol_msg.h"

#include <algorithm>

#include "common/global_object_name.h"
#include "platform/os/big_endian.h"
#include "server/frames/crc16.h"

namespace {

// Size of the buffer MakeGlobalObjectName fills.
constexpr int32_t kEventNameSize = 100;

std::unique_ptr<qlx::os::NamedEvent> OpenSyncEvent(const std::string& acronym, const char* suffix) {
  const std::string name = CProtocolMsg::SyncEventName(acronym, suffix);
  if (name.empty()) return nullptr;
  // Auto-reset, initially clear; the OPC server may have created it first.
  return qlx::os::NamedEvent::open_or_create(name, false, false);
}

}  // namespace

std::string CProtocolMsg::SyncEventName(const std::string& acronym, const char* suffix) {
  const std::string name = acronym + suffix;
  const std::string service = acronym + "Drv";
  char result[kEventNameSize] = {};
  if (MakeGlobalObjectName(result, name.c_str(), kEventNameSize, service.c_str()) == nullptr) {
    return {};
  }
  return result;
}

CProtocolMsg::CProtocolMsg(std::string acronym, bool syncWrite) : acronym_(std::move(acronym)) {
  // Uses the member because the parameter acronym has already been moved from.
  if (syncWrite) sync_write_event_ = OpenSyncEvent(acronym_, "OPCSYNCWRITE");
}

CProtocolMsg::~CProtocolMsg() {
  // A waiting OPC server learns that its synchronous write is over.
  if (sync_write_event_ != nullptr) sync_write_event_->set();
  sync_write_event_.reset();
  sync_read_event_.reset();
  sync_read_armed_ = 0;
}

void CProtocolMsg::StartTimer(uint32_t now) {
  timer_start = now;
  deadline = now + timeout_ms;
}

bool CProtocolMsg::IsTimedOut(uint32_t now) const {
  // With start 1000 and time-out 500, tick 1500 is still in time and 1501 is late; a tick below
  // 1000 means the counter has wrapped, so it is late too.
  if (timer_start <= deadline) return now > deadline || now < timer_start;
  // The deadline wrapped: not yet while the tick has not wrapped itself.
  if (now >= timer_start) return false;
  // With start 4294967000 and time-out 1000 the deadline wraps to 704: tick 704 is in time, 705 is
  // late.
  return now > deadline;
}

void CProtocolMsg::SetSequenceNumber(uint16_t n) {
  sequence_ = n;
  qlx::os::write_be16(std::span(frame).subspan(qlx::server::kFrameSequenceOffset), n);
}

void CProtocolMsg::SetChecksum(uint16_t v) {
  // A length below 2 would make the unsigned frame_length - 2 wrap to a huge offset.
  if (frame_length < 2 || frame_length > frame.size()) return;
  qlx::os::write_be16(std::span(frame).subspan(frame_length - 2), v);
}

bool CProtocolMsg::CalcChecksum(const uint8_t* bytes, uint32_t length, uint16_t* value,
                                uint32_t kind) {
  return qlx::server::CalcChecksum(bytes, length, value, kind);
}

void CProtocolMsg::ArmSyncReadEvent() {
  if (sync_read_event_ == nullptr) sync_read_event_ = OpenSyncEvent(acronym_, "OPCSYNCREAD");
  // Armed even when the event could not be opened; SignalSyncRead checks for both.
  sync_read_armed_ = 1;
}

void CProtocolMsg::SignalSyncRead() {
  if (sync_read_armed_ != 0 && sync_read_event_ != nullptr) {
    sync_read_event_->set();
    sync_read_armed_ = 0;
  }
}

void CProtocolMsg::SetSyncReadEvent(const std::string& acronym) {
  if (const auto event = OpenSyncEvent(acronym, "OPCSYNCREAD")) event->set();
}

void CProtocolMsg::SetAnswer(const uint8_t* bytes, uint32_t count) {
  answer_length = std::min<uint32_t>(count, static_cast<uint32_t>(answer.size()));
  if (bytes != nullptr) std::copy_n(bytes, answer_length, answer.begin());
}
