/*
 * Holds the driver pointer between the apartment's set-up in connect and its end in the
 * destructor; without a driver, the forwarded calls answer RPC_E_DISCONNECTED.
 */
#include "pollstub/com_poll_server.h"

#include "platform/com/apartment.h"

namespace qlx::pollstub {

std::unique_ptr<ComPollServer> ComPollServer::connect() {
  if (CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) != S_OK) return nullptr;
  std::unique_ptr<ComPollServer> server(new ComPollServer);
  server->com_initialised_ = true;
  // com_initialised_ is already set, so the destructor run by this return also undoes the
  // initialisation.
  if (FAILED(server->attach())) return nullptr;
  return server;
}

ComPollServer::~ComPollServer() {
  // The interface must be released while the apartment still exists, so before CoUninitialize.
  driver_.reset();
  if (com_initialised_) CoUninitialize();
}

HRESULT ComPollServer::attach() {
  driver_.reset();
  com::ComPtr<IQLXDriver> driver;
  HRESULT hr =
      CoCreateInstance(CLSID_QLXDrv, nullptr, CLSCTX_SERVER, IID_IQLXDriver, driver.put_void());
  if (SUCCEEDED(hr) && !driver) hr = E_NOINTERFACE;
  if (SUCCEEDED(hr)) hr = driver->put_PollRef(1);
  // Stored only after PollRef was accepted: a failed attach leaves driver_ empty.
  if (SUCCEEDED(hr)) driver_ = std::move(driver);
  return hr;
}

HRESULT ComPollServer::get_running(int16_t* running) {
  return driver_ ? driver_->get_Running(running) : RPC_E_DISCONNECTED;
}

HRESULT ComPollServer::start() {
  return driver_ ? driver_->Start() : RPC_E_DISCONNECTED;
}

HRESULT ComPollServer::stop() {
  return driver_ ? driver_->Stop() : RPC_E_DISCONNECTED;
}

void ComPollServer::detach() {
  if (driver_) {
    int32_t count = 0;
    driver_->get_PollRef(&count);
  }
  driver_.reset();
}

}  // namespace qlx::pollstub
