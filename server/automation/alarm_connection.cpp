/*
 * Passes alarm and event messages on to the sinks of connected clients. CImpIConnectCallback maps
 * cookies to CAlarmMessageObj objects; a queued message is offered to each of them, posted to that
 * object's own delivery_ and turned into a sink call by Deliver. A connection ends by its cookie,
 * when its client vanishes or when the map's owner is destroyed. In all three cases it leaves the
 * map under the lock but is stopped after the lock is released, so a slow stop does not hold up
 * calls for other connections.
 */
#include "server/automation/alarm_connection.h"

#include <vector>

#include "platform/com/bstr_holder.h"
#include "server/automation/driver_app.h"
#include "server/automation/driver_app_errors.h"
#include "server/log/server_msg.h"

// ---- One connection -----------------------------------------------------------------------

CAlarmMessageObj::CAlarmMessageObj() : delivery_(Deliver) {}

// Destroying the object is enough to disconnect it; ClientVanished and the destructor of
// CImpIConnectCallback rely on this.
CAlarmMessageObj::~CAlarmMessageObj() {
  DisconnectAlarmSink();
}

HRESULT CAlarmMessageObj::ConnectAlarmSink(IUnknown* sink, int32_t parameter) {
  if (Connected()) return CONNECT_E_ADVISELIMIT;
  if (!sink) return E_POINTER;
  if (FAILED(SetParameter(parameter))) return E_INVALIDARG;
  qlx::com::ComPtr<IAlarmSink> typed;
  HRESULT hr = sink->QueryInterface(IID_IAlarmSink, typed.put_void());
  if (FAILED(hr)) return hr;
  // A sink may report success and still hand back no pointer, which would leave the delivery
  // nothing to call.
  if (!typed) return E_NOINTERFACE;
  hr = delivery_.start(typed.get());
  if (FAILED(hr)) return hr;
  {
    // Set only after the delivery has started, so after a failed attempt Connected() is still
    // false and a new attempt passes the first check.
    std::lock_guard lock(mutex_);
    connected_ = true;
  }
  sink_ = std::move(typed);
  return S_OK;
}

// After an explicit disconnect this runs again from the destructor, so it must stay repeatable.
void CAlarmMessageObj::DisconnectAlarmSink() {
  {
    std::lock_guard lock(mutex_);
    connected_ = false;
  }
  // The sink call in progress fails at once: the sink may never answer, or its client may be
  // the caller this thread is serving.
  delivery_.stop();
  sink_.reset();
}

bool CAlarmMessageObj::Connected() const {
  std::lock_guard lock(mutex_);
  return connected_;
}

HRESULT CAlarmMessageObj::SetParameter(int32_t value) {
  // 0 is refused here, and therefore also as the parameter of a new connection.
  if (value == 0) return E_INVALIDARG;
  std::lock_guard lock(mutex_);
  parameter_ = value;
  return S_OK;
}

int32_t CAlarmMessageObj::Parameter() const {
  std::lock_guard lock(mutex_);
  return parameter_;
}

void CAlarmMessageObj::QueueMessage(int kind, AlarmMessage message) {
  // A message of another kind is dropped without an error.
  if (kind != kMessageKind) return;
  delivery_.post(std::move(message));
}

size_t CAlarmMessageObj::QueuedCount() const {
  return delivery_.queued();
}

HRESULT CAlarmMessageObj::Deliver(IAlarmSink* sink, AlarmMessage& message) {
  // Both strings must live until the sink call returns, because it gets their raw pointers.
  const qlx::com::Bstr first(std::string_view(message.first));
  const qlx::com::Bstr second(std::string_view(message.second));
  return message.alarm ? sink->OnAlarm(first.get(), message.number, second.get())
                       : sink->OnEvent(first.get(), message.number, second.get());
}

// ---- IConnectCallback ---------------------------------------------------------------------

CImpIConnectCallback::CImpIConnectCallback(CDriverApp* owner)
    : DelegatingPart<IConnectCallback>(static_cast<IQLXDriver*>(owner)), owner_(owner) {}

CImpIConnectCallback::~CImpIConnectCallback() {
  std::map<int32_t, Connection> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  connections.clear();
}

HRESULT CImpIConnectCallback::Guarded(const char* method, const std::function<HRESULT()>& body) {
  return qlx::server::GuardedCallLogging(
      std::string("IConnectCallback::") + method + "():  Exception generated", [&] {
        // Failures returned early by a body also pass through SetComError; success codes go back
        // unchanged.
        const HRESULT hr = body();
        return FAILED(hr) ? SetComError(hr) : hr;
      });
}

HRESULT CImpIConnectCallback::ConnectAlarmSink(REFIID iid, IUnknown* sink, int32_t parameter,
                                               int32_t* cookie) {
  return Guarded("ConnectAlarmSink", [&]() -> HRESULT {
    if (!sink || !cookie) return E_POINTER;
    *cookie = 0;
    // The cookie already reads 0 here, so a caller that overlooks the error holds a value no
    // connection has.
    if (!IsEqualIID(iid, IID_IAlarmSink)) return CONNECT_E_NOCONNECTION;
    auto connection = std::make_unique<CAlarmMessageObj>();
    // A connection that fails to connect is destroyed here.
    const HRESULT hr = connection->ConnectAlarmSink(sink, parameter);
    if (FAILED(hr)) return hr;
    // Without a known caller the client stays empty and matches no peer in ClientVanished; such a
    // connection ends by its cookie or with this object.
    const auto caller = qlx::com::current_caller();
    {
      std::lock_guard lock(mutex_);
      // With next_cookie_ at 5 and cookies 5 and 6 in use, id becomes 7 and next_cookie_ 8. After
      // INT32_MAX the count goes on at 1.
      int32_t id = next_cookie_;
      // Cookies are never 0 and never reused while their connection lives.
      while (id == 0 || connections_.count(id)) id = id == INT32_MAX ? 1 : id + 1;
      next_cookie_ = id == INT32_MAX ? 1 : id + 1;
      connections_.emplace(id, Connection{std::move(connection),
                                          caller ? std::optional(caller->peer) : std::nullopt});
      *cookie = id;
    }
    owner_->Log(CServerMsg::kDebug1, "Alarm & Event server component connected");
    return S_OK;
  });
}

HRESULT CImpIConnectCallback::DisconnectAlarmSink(int32_t cookie) {
  return Guarded("DisconnectAlarmSink", [&]() -> HRESULT {
    std::unique_ptr<CAlarmMessageObj> connection;
    {
      std::lock_guard lock(mutex_);
      auto it = connections_.find(cookie);
      if (it == connections_.end()) return CONNECT_E_NOCONNECTION;
      if (!it->second.object->Connected()) return CONNECT_E_NOCONNECTION;
      // Taken out of the map under the lock, so of two calls with the same cookie only one
      // disconnects and the other finds no connection.
      connection = std::move(it->second.object);
      connections_.erase(it);
    }
    connection->DisconnectAlarmSink();
    owner_->Log(CServerMsg::kDebug1, "Alarm & Event server component disconnected");
    return S_OK;
  });
}

HRESULT CImpIConnectCallback::SetSinkParameter(int32_t cookie, int32_t value) {
  return Guarded("SetSinkParameter", [&]() -> HRESULT {
    // Held during the call on the object, which another thread could otherwise disconnect and
    // destroy. The lock order is this mutex first, then the object's own.
    std::lock_guard lock(mutex_);
    auto it = connections_.find(cookie);
    if (it == connections_.end()) return CONNECT_E_NOCONNECTION;
    return it->second.object->SetParameter(value);
  });
}

HRESULT CImpIConnectCallback::GetSinkParameter(int32_t cookie, int32_t* value) {
  return Guarded("GetSinkParameter", [&]() -> HRESULT {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(cookie);
    if (it == connections_.end()) return CONNECT_E_NOCONNECTION;
    // The cookie is checked first: an unknown cookie with a null value answers
    // CONNECT_E_NOCONNECTION.
    if (!value) return E_POINTER;
    *value = it->second.object->Parameter();
    return S_OK;
  });
}

size_t CImpIConnectCallback::ConnectionCount() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

void CImpIConnectCallback::QueueMessage(int kind, const CAlarmMessageObj::AlarmMessage& message) {
  std::lock_guard lock(mutex_);
  // QueueMessage takes its message by value, so each connection posts a copy of its own.
  for (auto& [cookie, connection] : connections_) connection.object->QueueMessage(kind, message);
}

void CImpIConnectCallback::ClientVanished(const qlx::com::PeerId& peer) {
  std::vector<std::unique_ptr<CAlarmMessageObj>> gone;
  {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      // One client may hold several connections, so the search goes on after a match; erase
      // returns the next valid position.
      if (it->second.client == peer) {
        gone.push_back(std::move(it->second.object));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& connection : gone) {
    // The reset disconnects through the destructor, so the log line follows the actual end of the
    // connection.
    connection.reset();
    owner_->Log(CServerMsg::kDebug1, "Alarm & Event server component disconnected");
  }
}
