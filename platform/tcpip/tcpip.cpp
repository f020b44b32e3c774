/*
 * Turns a host address text and a port into a connection held by a Link, and passes every later
 * call on to that Link. Connect drops the old link, parses the address, checks the arguments and
 * then stores either a live link or a failed one, so link_ is null only before the first Connect
 * and after DisConnect. Sending, receiving and the connection state belong to the Link. The
 * process-wide default options are guarded by a mutex and copied into each object as it is
 * constructed.
 */
#include "platform/tcpip/tcpip.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <mutex>

#include "platform/tcpip/tcp_link.h"

namespace qlx::tcpip {
namespace {

std::mutex& defaults_mutex() {
  static std::mutex mutex;
  return mutex;
}

TcpIpOptions& defaults() {
  static TcpIpOptions options;
  return options;
}

constexpr size_t kMaxAddressText = 255;

}  // namespace

void set_default_options(const TcpIpOptions& options) {
  std::lock_guard<std::mutex> lock(defaults_mutex());
  defaults() = options;
}

// Returns a copy made under the lock, so a caller never reads the options while
// set_default_options is writing them.
TcpIpOptions default_options() {
  std::lock_guard<std::mutex> lock(defaults_mutex());
  return defaults();
}

}  // namespace qlx::tcpip

using qlx::tcpip::Link;
using qlx::tcpip::LinkCallbacks;

CTcpIp::CTcpIp(const char* acronym, const char* host_address, uint32_t /*client*/,
               uint32_t tcp_or_udp, TcpIpCompletionRoutine completion, void* context,
               TcpIpLogCallback log, TcpIpDataCallback /*data_callback*/,
               TcpIpDatagramCallback /*datagram_callback*/, uint32_t /*reserved*/,
               unsigned char* /*reserved_buffer*/, uint32_t /*reserved_length*/)
    : acronym_(acronym != nullptr ? acronym : ""),
      host_address_(host_address != nullptr ? host_address : ""),
      tcp_or_udp_(tcp_or_udp),
      completion_(completion),
      context_(context),
      log_(log),
      options_(qlx::tcpip::default_options()) {
  // No numeric address comes near 255 characters, so the cut cannot turn a valid address into
  // another one; it only bounds the text that reaches the log.
  if (host_address_.size() > qlx::tcpip::kMaxAddressText) {
    host_address_.resize(qlx::tcpip::kMaxAddressText);
  }
}

CTcpIp::~CTcpIp() {
  DisConnect();
}

// The copy takes the clock pointer, not the clock, so the caller keeps the clock alive while
// connections use it.
void CTcpIp::SetOptions(const qlx::tcpip::TcpIpOptions& options) {
  options_ = options;
}

void CTcpIp::log_text(const std::string& text) const {
  if (log_ != nullptr) log_((acronym_ + " TcpIp: " + text).c_str());
}

uint32_t CTcpIp::GetConnectState() {
  return link_ ? link_->connect_state() : TCPIP_NOT_CONNECTED;
}

uint32_t CTcpIp::Connect(unsigned short port) {
  DisConnect();
  LinkCallbacks callbacks{completion_, context_, log_, acronym_ + " TcpIp: "};
  const std::string peer = host_address_ + " port " + std::to_string(port);

  sockaddr_storage address{};
  socklen_t address_size = 0;
  // Both pointers view the same storage; the family written below tells which layout holds.
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (inet_pton(AF_INET, host_address_.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    address_size = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, host_address_.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    address_size = sizeof(sockaddr_in6);
  }

  std::string refusal;
  // The first reason that applies wins: selector 1 with port 0 is reported as an unsupported
  // selector.
  if (completion_ == nullptr) {
    refusal = "no completion routine";
  } else if (tcp_or_udp_ != 0) {
    refusal = "transport selector " + std::to_string(tcp_or_udp_) + " is not supported";
  } else if (address_size == 0) {
    refusal = "\"" + host_address_ + "\" is not a numeric IP address";
  } else if (port == 0) {
    refusal = "port 0 cannot be connected";
  }
  if (!refusal.empty()) {
    log_text("connection to " + peer + " not started: " + refusal);
    // A failed link is kept rather than none, so that GetConnectState answers 4 (failed) and not 2
    // (not connected).
    link_ = Link::failed(std::move(callbacks));
    return TCPIP_ERROR_ARGUMENT;
  }
  link_ = Link::connect(address, address_size, options_, std::move(callbacks), peer);
  switch (link_->connect_state()) {
    case TCPIP_CONNECTED:
      return TCPIP_SUCCESS;
    case TCPIP_CONNECTING:
      return TCPIP_PENDING;
    default:
      return TCPIP_ERROR_SOCKET;
  }
}

uint32_t CTcpIp::Send(unsigned char* data, uint32_t length) {
  if (!link_) return TCPIP_ERROR_NOT_CONNECTED;
  return link_->send(data, length);
}

uint32_t CTcpIp::Receive(unsigned char* buffer, uint32_t size, uint32_t* count) {
  // Cleared before the link check, so a refused receive also leaves 0 in the caller's count.
  if (count != nullptr) *count = 0;
  if (!link_) return TCPIP_ERROR_NOT_CONNECTED;
  return link_->post_receive(buffer, size);
}

uint32_t CTcpIp::DisConnect() {
  if (link_) {
    // The link is shared, so dropping this reference alone need not end it; cancel has to come
    // first.
    link_->cancel();
    link_.reset();
  }
  return TCPIP_SUCCESS;
}
