#pragma once
// Alarm connections: an outside alarm and events component connects its IAlarmSink through
// IConnectCallback. Each connection (CAlarmMessageObj) keeps the sink, handed to its own
// delivery thread (platform/com/sink_delivery.h), a queue of alarm messages delivered as
// OnAlarm or OnEvent calls, and a per-connection parameter. Connections are named by cookies
// from a counter (never by their addresses) and kept in the server object's list. Disconnecting
// cancels the sink call the thread waits for, so that a sink that stops answering, or one that
// disconnects itself from inside a delivery, never holds up the server's thread. A connection
// whose client process goes away is ended and destroyed; one whose sink calls find the client
// gone stops delivering.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/interfaces/qlx_drv.h"
#include "platform/com/call_context.h"
#include "platform/com/com_ptr.h"
#include "platform/com/sink_delivery.h"
#include "server/automation/driver_app_parts.h"

class CDriverApp;

class CAlarmMessageObj {
 public:
  static constexpr int32_t kDefaultParameter = 3;
  // The only kind of queued message.
  static constexpr int kMessageKind = 1;

  struct AlarmMessage {
    std::string first;
    std::string second;
    int32_t number = 0;
    bool alarm = false;  // OnAlarm when set, OnEvent otherwise
  };

  CAlarmMessageObj();
  // Disconnects first.
  ~CAlarmMessageObj();
  CAlarmMessageObj(const CAlarmMessageObj&) = delete;
  CAlarmMessageObj& operator=(const CAlarmMessageObj&) = delete;

  // Takes IAlarmSink from `sink` and starts the delivery thread. CONNECT_E_ADVISELIMIT when
  // already connected, E_INVALIDARG for parameter 0, the failing step's code otherwise.
  HRESULT ConnectAlarmSink(IUnknown* sink, int32_t parameter);
  // Ends the delivery thread (its sink call cancelled, the thread joined), lets the sink go and
  // drops every queued message.
  void DisconnectAlarmSink();
  bool Connected() const;

  HRESULT SetParameter(int32_t value);
  int32_t Parameter() const;

  // Queues a message of `kind` for delivery; any kind but kMessageKind does nothing, and so does
  // a connection whose delivery has ended.
  void QueueMessage(int kind, AlarmMessage message);
  size_t QueuedCount() const;

 private:
  // One message to the sink, on the delivery thread.
  static HRESULT Deliver(IAlarmSink* sink, AlarmMessage& message);

  qlx::com::ComPtr<IAlarmSink> sink_;
  // Until the connection ends or the sink's process is gone.
  qlx::com::SinkDelivery<IAlarmSink, AlarmMessage> delivery_;
  mutable std::mutex mutex_;
  bool connected_ = false;
  int32_t parameter_ = kDefaultParameter;
};

// IConnectCallback of the server object, with the list of its alarm connections.
class CImpIConnectCallback final : public qlx::server::DelegatingPart<IConnectCallback> {
 public:
  explicit CImpIConnectCallback(CDriverApp* owner);
  // Disconnects and destroys every connection.
  ~CImpIConnectCallback() override;

  HRESULT ConnectAlarmSink(REFIID iid, IUnknown* sink, int32_t parameter, int32_t* cookie) override;
  HRESULT DisconnectAlarmSink(int32_t cookie) override;
  HRESULT SetSinkParameter(int32_t cookie, int32_t value) override;
  HRESULT GetSinkParameter(int32_t cookie, int32_t* value) override;

  size_t ConnectionCount() const;
  // Queues a message on every connection.
  void QueueMessage(int kind, const CAlarmMessageObj::AlarmMessage& message);
  // The client process `peer` went away: the connections it made are ended and destroyed.
  // Called on the thread that serves the object.
  void ClientVanished(const qlx::com::PeerId& peer);

 private:
  struct Connection {
    std::unique_ptr<CAlarmMessageObj> object;
    // The client process that connected (none for a call from within this process).
    std::optional<qlx::com::PeerId> client;
  };

  HRESULT Guarded(const char* method, const std::function<HRESULT()>& body);

  CDriverApp* owner_;
  mutable std::mutex mutex_;
  std::map<int32_t, Connection> connections_;
  int32_t next_cookie_ = 1;
};
