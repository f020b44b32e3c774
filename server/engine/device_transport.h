#pragma once
// The connection of a device to its controller, as the device uses it: the calls of CTcpIp
// (platform/tcpip/tcpip.h) behind a small interface, so that a test can put a fake in its
// place. The real one is a CTcpIp; the driver's services choose the factory.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/os/clock.h"
#include "platform/tcpip/tcpip.h"

namespace qlx::server {

// What a transport is made with.
struct TransportSettings {
  std::string acronym;    // the driver acronym (prefix of the transport's log texts)
  std::string address;    // the device's address in use
  uint32_t selector = 0;  // the device's TcpOrUdp in use
  TcpIpCompletionRoutine completion = nullptr;
  void* context = nullptr;                // handed back in the completion's OVERLAPPED::hEvent
  TcpIpLogCallback log = nullptr;         // texts for the information log and the alarm texts
  const qlx::os::Clock* clock = nullptr;  // times the connect (null: the transport's default)
};

class DeviceTransport {
 public:
  virtual ~DeviceTransport() = default;
  // 1 connected, 2 not connected, 3 connecting, 4 connection failed.
  virtual uint32_t GetConnectState() = 0;
  virtual uint32_t Connect(uint16_t port) = 0;
  // TCPIP_SUCCESS (0x010101FF) when the whole frame was accepted.
  virtual uint32_t Send(uint8_t* data, uint32_t length) = 0;
  // Posts one receive into buffer; it completes through the completion routine.
  virtual uint32_t Receive(uint8_t* buffer, uint32_t size, uint32_t* count) = 0;
  virtual uint32_t DisConnect() = 0;
};

using TransportFactory =
    std::function<std::unique_ptr<DeviceTransport>(const TransportSettings& settings)>;

// A CTcpIp connection.
std::unique_ptr<DeviceTransport> MakeTcpIpTransport(const TransportSettings& settings);

}  // namespace qlx::server
