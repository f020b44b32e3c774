#pragma once
// One TCP connection of a CTcpIp: the socket, the frames received so far, the bytes not yet
// sent and the posted receive. Shared between the CTcpIp that made it, the socket handler
// registered on the thread that posted receives, and completions queued to that thread, so
// that whichever lets go last closes the socket; a cancelled link never calls back.
#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/alertable_wait.h"
#include "platform/tcpip/frame_assembler.h"
#include "platform/tcpip/tcpip.h"

namespace qlx::tcpip {

struct LinkCallbacks {
  TcpIpCompletionRoutine completion = nullptr;
  void* context = nullptr;
  TcpIpLogCallback log = nullptr;
  std::string log_prefix;  // "<acronym> TcpIp: "
};

class Link : public std::enable_shared_from_this<Link> {
 public:
  // A link whose connect failed before it started (the reason is logged by the caller).
  static std::shared_ptr<Link> failed(LinkCallbacks callbacks);
  // Starts a non-blocking connect to address. peer names it in log texts.
  static std::shared_ptr<Link> connect(const sockaddr_storage& address, socklen_t address_size,
                                       const TcpIpOptions& options, LinkCallbacks callbacks,
                                       std::string peer);
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  uint32_t connect_state();
  uint32_t send(const uint8_t* data, uint32_t length);
  uint32_t post_receive(uint8_t* buffer, uint32_t size);
  // Closes the connection for good; no completion runs afterwards.
  void cancel();

 private:
  enum class State { kConnecting, kConnected, kLost, kFailed, kCancelled };
  static constexpr size_t kMaxOutgoing = size_t{64} * 1024;
  static constexpr size_t kReadChunk = 4096;

  explicit Link(LinkCallbacks callbacks);

  // Socket handler, on the thread that watches the socket.
  void on_ready(uint32_t events);
  // Runs the posted receive's completion when a frame or the loss is there (posting thread).
  void deliver_if_ready();
  void queue_delivery();

  // With mutex_ held.
  bool watch_locked(uint32_t events);
  void unwatch_locked();
  void close_socket_locked();
  void lose_locked(uint32_t error, const std::string& text);
  void read_locked();
  void flush_locked();
  bool deliverable_locked() const;

  void log_pending();

  std::mutex mutex_;
  LinkCallbacks callbacks_;
  std::string peer_;
  const qlx::os::Clock* clock_ = nullptr;
  uint32_t connect_timeout_ms_ = 0;
  uint32_t connect_start_ = 0;

  int fd_ = -1;
  State state_ = State::kFailed;
  uint32_t lost_error_ = 0;
  bool loss_delivered_ = false;
  FrameAssembler assembler_;
  std::vector<uint8_t> outgoing_;

  bool posted_ = false;
  uint8_t* buffer_ = nullptr;
  uint32_t size_ = 0;
  qlx::os::ThreadToken owner_;

  bool watching_ = false;
  uint32_t watch_events_ = 0;
  std::thread::id watch_thread_;

  std::vector<std::string> pending_logs_;  // logged once mutex_ is released
  OVERLAPPED overlapped_{};
};

}  // namespace qlx::tcpip
