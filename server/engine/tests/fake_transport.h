#pragma once
// A transport that a test drives: it records connects and sent frames, and delivers answers
// (or the loss of the link) through the device's completion routine when the test says so.
#include <algorithm>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/os/win_error.h"
#include "server/engine/device_transport.h"
#include "server/frames/plc_frames.h"

namespace qlx::server::testing {

struct FakeLink {
  TransportSettings settings;
  uint32_t state = TCPIP_NOT_CONNECTED;
  uint32_t state_after_connect = TCPIP_CONNECTED;  // what Connect leads to
  uint32_t send_result = TCPIP_SUCCESS;
  std::vector<uint16_t> connects;  // ports
  std::vector<std::vector<uint8_t>> sent;
  uint32_t receives_posted = 0;
  bool posted = false;
  uint8_t* buffer = nullptr;
  uint32_t size = 0;
  uint32_t disconnects = 0;
  uint32_t state_queries = 0;  // calls of GetConnectState
  bool destroyed = false;
  // Logged through the settings' log callback when the state is first found failed.
  std::string failure_text;
  bool failure_logged = false;

  // The last frame sent, its sequence number.
  const std::vector<uint8_t>& last_sent() const { return sent.back(); }
  uint16_t last_sequence() const { return FrameSequenceNumber(sent.back()); }

  // Completes the posted receive with these bytes; false when none is posted.
  bool deliver(std::span<const uint8_t> bytes) {
    if (!posted || destroyed) return false;
    posted = false;
    const uint32_t count = static_cast<uint32_t>(std::min<std::size_t>(bytes.size(), size));
    std::copy_n(bytes.begin(), count, buffer);
    OVERLAPPED overlapped{};
    overlapped.hEvent = settings.context;
    settings.completion(0, count, &overlapped, 0);
    return true;
  }
  // Completes the posted receive with the loss of the connection.
  bool lose() {
    if (!posted || destroyed) return false;
    posted = false;
    state = TCPIP_NOT_CONNECTED;
    OVERLAPPED overlapped{};
    overlapped.hEvent = settings.context;
    settings.completion(WSAECONNRESET, 0, &overlapped, 0);
    return true;
  }
  // Answers the last sent read request with this payload (a whole, sound answer frame).
  bool answer_read(std::span<const uint8_t> payload, int32_t sequence_offset = 0) {
    std::vector<uint8_t> frame(kMaxFrameLength);
    const uint32_t length =
        BuildReadAnswer(frame, static_cast<uint16_t>(last_sequence() + sequence_offset), payload);
    frame.resize(length);
    return deliver(frame);
  }
  bool answer_write() {
    std::vector<uint8_t> frame(kMaxFrameLength);
    frame.resize(BuildWriteAnswer(frame, last_sequence()));
    return deliver(frame);
  }
};

class FakeTransport : public DeviceTransport {
 public:
  explicit FakeTransport(std::shared_ptr<FakeLink> link) : link_(std::move(link)) {}
  ~FakeTransport() override {
    link_->destroyed = true;
    link_->posted = false;
  }
  uint32_t GetConnectState() override {
    ++link_->state_queries;
    if (link_->state == TCPIP_CONNECT_FAILED && !link_->failure_text.empty() &&
        !link_->failure_logged && link_->settings.log != nullptr) {
      link_->failure_logged = true;
      link_->settings.log(link_->failure_text.c_str());
    }
    return link_->state;
  }
  uint32_t Connect(uint16_t port) override {
    link_->connects.push_back(port);
    link_->state = port == 0 ? TCPIP_CONNECT_FAILED : link_->state_after_connect;
    return TCPIP_PENDING;
  }
  uint32_t Send(uint8_t* data, uint32_t length) override {
    if (link_->state != TCPIP_CONNECTED) return TCPIP_ERROR_NOT_CONNECTED;
    if (link_->send_result == TCPIP_SUCCESS) link_->sent.emplace_back(data, data + length);
    return link_->send_result;
  }
  uint32_t Receive(uint8_t* buffer, uint32_t size, uint32_t* count) override {
    if (count != nullptr) *count = 0;
    if (link_->posted) return TCPIP_ERROR_BUSY;
    link_->posted = true;
    link_->buffer = buffer;
    link_->size = size;
    ++link_->receives_posted;
    return TCPIP_PENDING;
  }
  uint32_t DisConnect() override {
    ++link_->disconnects;
    link_->posted = false;
    link_->state = TCPIP_NOT_CONNECTED;
    return TCPIP_SUCCESS;
  }

 private:
  std::shared_ptr<FakeLink> link_;
};

// Every transport made, in order; links are kept after their transport is gone.
class FakeNetwork {
 public:
  TransportFactory factory() {
    return [this](const TransportSettings& settings) -> std::unique_ptr<DeviceTransport> {
      auto link = std::make_shared<FakeLink>();
      link->settings = settings;
      link->state_after_connect = state_after_connect_for(settings.address);
      std::lock_guard<std::mutex> lock(mutex_);
      link->failure_text = failure_text_;
      links_.push_back(link);
      return std::make_unique<FakeTransport>(link);
    };
  }
  // Connects to this address fail (TCPIP_CONNECT_FAILED) from now on.
  void refuse(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    refused_.push_back(address);
  }
  // Connects to this address succeed again (for links made from now on).
  void accept(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase(refused_, address);
  }
  // The transport's text for a failed connection (none when empty).
  void set_failure_text(std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    failure_text_ = std::move(text);
  }
  // The newest link of the device (context); null when none was made.
  std::shared_ptr<FakeLink> link_of(const void* context) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = links_.rbegin(); it != links_.rend(); ++it) {
      if ((*it)->settings.context == context) return *it;
    }
    return nullptr;
  }
  std::vector<std::shared_ptr<FakeLink>> links() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return links_;
  }

 private:
  uint32_t state_after_connect_for(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::find(refused_.begin(), refused_.end(), address) != refused_.end()
               ? TCPIP_CONNECT_FAILED
               : TCPIP_CONNECTED;
  }

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<FakeLink>> links_;
  std::vector<std::string> refused_;
  std::string failure_text_;
};

}  // namespace qlx::server::testing
