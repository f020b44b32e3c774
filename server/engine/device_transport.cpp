/*
 * Puts a CTcpIp connection behind the DeviceTransport interface: the factory builds the adapter
 * from the settings, and each call goes straight to the connection it owns, with the result handed
 * back unchanged.
 */
#include "server/engine/device_transport.h"

namespace qlx::server {
namespace {

class TcpIpTransport : public DeviceTransport {
 public:
  explicit TcpIpTransport(const TransportSettings& settings)
      : tcpip_(settings.acronym.c_str(), settings.address.c_str(), 1, settings.selector,
               settings.completion, settings.context, settings.log) {
    // Without a clock the connection keeps its own options. With one, the defaults are taken first
    // so that only the clock differs.
    if (settings.clock != nullptr) {
      qlx::tcpip::TcpIpOptions options = qlx::tcpip::default_options();
      options.clock = settings.clock;
      tcpip_.SetOptions(options);
    }
  }

  uint32_t GetConnectState() override { return tcpip_.GetConnectState(); }
  uint32_t Connect(uint16_t port) override { return tcpip_.Connect(port); }
  uint32_t Send(uint8_t* data, uint32_t length) override { return tcpip_.Send(data, length); }
  uint32_t Receive(uint8_t* buffer, uint32_t size, uint32_t* count) override {
    return tcpip_.Receive(buffer, size, count);
  }
  uint32_t DisConnect() override { return tcpip_.DisConnect(); }

 private:
  CTcpIp tcpip_;
};

}  // namespace

std::unique_ptr<DeviceTransport> MakeTcpIpTransport(const TransportSettings& settings) {
  return std::make_unique<TcpIpTransport>(settings);
}

}  // namespace qlx::server
