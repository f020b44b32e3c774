#include "server/automation/driver_app_parts.h"

#include <algorithm>
#include <string>

#include "platform/com/bstr.h"
#include "server/automation/driver_app.h"
#include "server/automation/interfaces.h"
#include "server/log/server_msg.h"

CImpISupportErrorInfo::CImpISupportErrorInfo(CDriverApp* owner)
    : DelegatingPart<ISupportErrorInfo>(static_cast<IQLXDriver*>(owner)) {}

HRESULT CImpISupportErrorInfo::InterfaceSupportsErrorInfo(REFIID iid) {
  return IsEqualIID(iid, IID_IDriver) ? S_OK : S_FALSE;
}

CImpIDriverMessage::CImpIDriverMessage(CDriverApp* owner)
    : DualPart<IDriverMessage, IDriverMessage>(static_cast<IQLXDriver*>(owner)), owner_(owner) {}

namespace {

// A character that would end a row of the log, of its report or of the window's list: the
// control characters (C0, DEL, C1) and the line and paragraph separators.
bool BreaksARow(char16_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

}  // namespace

HRESULT CImpIDriverMessage::Post(int level, BSTR text) {
  const auto& startup = owner_->Owner()->Startup();
  // Messages of a running CSV import are not logged.
  if (startup.import_running && startup.import_running()) return S_FALSE;
  // A client's text is bounded before it is converted or kept (driver_message.h), and cannot
  // make rows of its own.
  std::u16string kept(qlx::com::utf16_prefix(qlx::com::bstr_view(text), kDriverMessageMaxChars));
  std::replace_if(kept.begin(), kept.end(), BreaksARow, u' ');
  owner_->Log(level, qlx::com::utf16_to_utf8(kept));
  return S_OK;
}

HRESULT CImpIDriverMessage::PostInfo(BSTR text) {
  return Post(CServerMsg::kInformation, text);
}
HRESULT CImpIDriverMessage::PostWarning(BSTR text) {
  return Post(CServerMsg::kWarning, text);
}
HRESULT CImpIDriverMessage::PostError(BSTR text) {
  return Post(CServerMsg::kError, text);
}
HRESULT CImpIDriverMessage::PostDebug(BSTR text) {
  return Post(CServerMsg::kDebug3, text);
}

CImpIOPCConnections::CImpIOPCConnections(CDriverApp* owner)
    : DelegatingPart<IOPCConnections>(static_cast<IQLXDriver*>(owner)), owner_(owner) {}

HRESULT CImpIOPCConnections::AddConnection(int32_t* count) {
  if (!count) return E_POINTER;
  *count = static_cast<int32_t>(
      owner_->Ledger().Attach(qlx::server::CallerProcess(), qlx::server::Attachment::kOpc));
  owner_->Log(CServerMsg::kDebug3, "OPC client connected");
  owner_->ClientCountsChanged();
  return S_OK;
}

HRESULT CImpIOPCConnections::RemoveConnection(int32_t* count) {
  if (!count) return E_POINTER;
  owner_->Ledger().Detach(qlx::server::CallerProcess(), qlx::server::Attachment::kOpc);
  *count = static_cast<int32_t>(owner_->Ledger().Sum(qlx::server::Attachment::kOpc));
  owner_->Log(CServerMsg::kDebug3, "OPC client disconnected");
  owner_->ClientCountsChanged();
  return S_OK;
}

HRESULT CImpIOPCConnections::GetConnectionCount(int32_t* count) {
  if (!count) return E_POINTER;
  *count = static_cast<int32_t>(owner_->Ledger().Sum(qlx::server::Attachment::kOpc));
  return S_OK;
}
