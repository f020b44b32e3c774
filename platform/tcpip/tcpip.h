#pragma once
// CTcpIp: one client connection to a controller over TCP with overlapped receives.
//
// - Sockets are non-blocking, with TCP_NODELAY, keepalive with short times and
//   TCP_USER_TIMEOUT, so that a dead peer is noticed; every connect is bounded by a time-out
//   of our own (TcpIpOptions), checked by GetConnectState.
// - Receive posts one receive. Its completion routine runs later on the thread that posted it,
//   and only inside an alertable wait of that thread (platform/os/alertable_wait.h). One
//   completion delivers exactly one whole frame, cut from the stream by the 4-byte length
//   field at the start of each frame; a field below 11 or above 1460 drops the connection.
// - A completion with an error, or with 0 bytes (the peer closed), means the connection is
//   lost; GetConnectState then answers 2 (not connected).
// - DisConnect and destruction cancel a posted receive: its routine is never called, and a
//   completion already queued for this object is dropped. Both may run on another thread
//   than the one that posted the receive (that thread then closes the socket in its next
//   alertable wait, or when it ends). Every other call comes from one thread at a time.
// - All receives of one connection are posted from the same thread.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/os/clock.h"

// The record handed to the completion routine; hEvent carries the constructor's context.
struct OVERLAPPED {
  uintptr_t Internal;
  uintptr_t InternalHigh;
  uint32_t Offset;
  uint32_t OffsetHigh;
  void* hEvent;
};

// (error, bytes received, the record, flags): error 0 with bytes > 0 is one whole frame in the
// buffer given to Receive; error 0 with 0 bytes is a close by the peer; any other error a lost
// connection (Win32/Winsock numbers of platform/os/win_error.h).
using TcpIpCompletionRoutine = void (*)(uint32_t error, uint32_t bytes, OVERLAPPED* overlapped,
                                        uint32_t flags);
// A text for the information log and the alarm texts.
using TcpIpLogCallback = void (*)(const char* text);
// Stream and datagram data callbacks: not used by a client connection; pass null.
using TcpIpDataCallback = void (*)(void* context, const unsigned char* data, uint32_t length);
using TcpIpDatagramCallback = void (*)(void* context, const unsigned char* data, uint32_t length,
                                       const char* peer_address);

// GetConnectState.
inline constexpr uint32_t TCPIP_CONNECTED = 1;
inline constexpr uint32_t TCPIP_NOT_CONNECTED = 2;
inline constexpr uint32_t TCPIP_CONNECTING = 3;
inline constexpr uint32_t TCPIP_CONNECT_FAILED = 4;

// Results of Connect, Send, Receive and DisConnect.
inline constexpr uint32_t TCPIP_SUCCESS = 0x010101FF;  // done (Send: the frame was accepted)
inline constexpr uint32_t TCPIP_PENDING = 0x01010200;  // Connect in progress, Receive posted
inline constexpr uint32_t TCPIP_ERROR_NOT_CONNECTED = 0x01010201;
inline constexpr uint32_t TCPIP_ERROR_BUSY = 0x01010202;  // a receive is already posted
inline constexpr uint32_t TCPIP_ERROR_ARGUMENT = 0x01010203;
inline constexpr uint32_t TCPIP_ERROR_SOCKET = 0x01010204;        // the system refused
inline constexpr uint32_t TCPIP_ERROR_WRONG_THREAD = 0x01010205;  // receives on two threads

namespace qlx::tcpip {

struct TcpIpOptions {
  uint32_t connect_timeout_ms = 3000;
  uint32_t keepalive_idle_s = 5;          // idle time before the first keepalive probe
  uint32_t keepalive_interval_s = 1;      // between probes
  uint32_t keepalive_count = 3;           // unanswered probes that end the connection
  uint32_t user_timeout_ms = 5000;        // unacknowledged data that ends the connection
  uint32_t send_buffer_bytes = 0;         // the socket's send buffer; 0 leaves the system's
  const qlx::os::Clock* clock = nullptr;  // connect time-out; the system clock when null
};

// Options that every CTcpIp constructed afterwards starts with (tests shorten or drive them).
void set_default_options(const TcpIpOptions& options);
TcpIpOptions default_options();

class Link;

}  // namespace qlx::tcpip

class CTcpIp {
 public:
  // acronym: the driver acronym (prefix of log texts); host_address: numeric IPv4 or IPv6
  // address; client: 1; tcp_or_udp: the transport selector, 0 (TCP, the only one supported);
  // completion, context: see above; log: may be null; the rest are not used (null, 0).
  CTcpIp(const char* acronym, const char* host_address, uint32_t client, uint32_t tcp_or_udp,
         TcpIpCompletionRoutine completion, void* context, TcpIpLogCallback log,
         TcpIpDataCallback data_callback = nullptr,
         TcpIpDatagramCallback datagram_callback = nullptr, uint32_t reserved = 0,
         unsigned char* reserved_buffer = nullptr, uint32_t reserved_length = 0);
  ~CTcpIp();
  CTcpIp(const CTcpIp&) = delete;
  CTcpIp& operator=(const CTcpIp&) = delete;

  // 1 connected, 2 not connected, 3 connecting, 4 connection failed (refused, unreachable,
  // timed out, or an address, port or selector that cannot be connected).
  uint32_t GetConnectState();
  // Starts a connection to the host address and port; a previous connection is dropped.
  uint32_t Connect(unsigned short port);
  // Queues one whole frame for sending: TCPIP_SUCCESS when it was accepted.
  uint32_t Send(unsigned char* data, uint32_t length);
  // Posts a receive into buffer (size bytes, which must hold the largest frame expected).
  // *count (when given) is set to 0: the bytes arrive through the completion routine.
  uint32_t Receive(unsigned char* buffer, uint32_t size, uint32_t* count);
  // Closes the connection; a posted receive is cancelled without completion.
  uint32_t DisConnect();

  // Replaces the options for the next Connect.
  void SetOptions(const qlx::tcpip::TcpIpOptions& options);

 private:
  void log_text(const std::string& text) const;

  std::string acronym_;
  std::string host_address_;
  uint32_t tcp_or_udp_;
  TcpIpCompletionRoutine completion_;
  void* context_;
  TcpIpLogCallback log_;
  qlx::tcpip::TcpIpOptions options_;
  std::shared_ptr<qlx::tcpip::Link> link_;
};
