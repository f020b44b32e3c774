// CDriverApp: Control methods: names and files, visibility, attachments, file commands, start,
// stop, poll and switch, and the data block operations behind ReadData and WriteData.
#include <string>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/os/ascii_case.h"
#include "server/automation/config_confinement.h"
#include "server/automation/driver_app.h"
#include "server/automation/driver_app_errors.h"
#include "server/automation/interfaces.h"
#include "server/automation/server_document.h"
#include "server/automation/server_window.h"
#include "server/engine/channel.h"
#include "server/engine/data_block.h"
#include "server/engine/device.h"
#include "server/engine/driver.h"
#include "server/log/alarm_text.h"
#include "server/log/server_msg.h"

using qlx::server::Attachment;
using qlx::server::CallerProcess;
using qlx::server::GuardedCall;

namespace {

// An automation boolean has all bits set for true, so true is -1 and not 1. flag_out writes only
// these two values, and put_Visible compares its argument with the first.
constexpr int16_t kTrue = -1;
constexpr int16_t kFalse = 0;

// Hands a text out as a new BSTR, which the caller owns and must free, as COM asks of an out
// parameter. The copy is made before *out is touched, so a call that fails leaves the caller's
// pointer as it was.
HRESULT text_out(const std::string& text, BSTR* out) {
  if (out == nullptr) return SetComError(E_INVALIDARG);
  BSTR copy = qlx::com::to_bstr(std::string_view(text));
  if (copy == nullptr) return SetComError(E_OUTOFMEMORY);
  *out = copy;
  return S_OK;
}

HRESULT flag_out(bool value, int16_t* out) {
  if (out == nullptr) return SetComError(E_INVALIDARG);
  *out = value ? kTrue : kFalse;
  return S_OK;
}

// The text after the last "." names what the document reads or writes; "LOG" is the log report.
bool names_log_report(const std::string& path) {
  // Only the part after the last dot counts: "/cfg/day.log" gives "log" and matches in either
  // case, while "/cfg.log/day" gives "log/day" and does not. A path without a dot is no log
  // report.
  const auto dot = path.rfind('.');
  return dot != std::string::npos &&
         qlx::os::ascii_equal_no_case(std::string_view(path).substr(dot + 1), "LOG");
}

// The live data block of a handle, or null.
CDataBlock* live_block(CDriver* driver, int32_t handle) {
  // Automation passes handles as signed numbers, and the cast keeps their bits: -1 becomes
  // 0xFFFFFFFF. Asking for the kind first makes a channel or device handle end as null just like
  // an unknown one, so ReadData and WriteData need a single check.
  const auto h = static_cast<uint32_t>(handle);
  if (driver == nullptr || driver->GetObjectKind(h) != qlx::server::ObjectKind::kDataBlock) {
    return nullptr;
  }
  return driver->Handles().FindDataBlock(h);
}

}  // namespace

// ---- Names and files ----------------------------------------------------------------------------

HRESULT CDriverApp::get_Application(IDispatch** application) {
  return GuardedCall("get_Application", [&]() -> HRESULT {
    if (application == nullptr) return SetComError(E_INVALIDARG);
    // A successful QueryInterface takes a reference on the caller's behalf, which the caller has
    // to release.
    return QueryInterface(IID_IDispatch, reinterpret_cast<void**>(application));
  });
}

HRESULT CDriverApp::get_Name(BSTR* name) {
  return GuardedCall("get_Name", [&] { return text_out(name_, name); });
}

HRESULT CDriverApp::get_Path(BSTR* path) {
  return GuardedCall("get_Path", [&] { return text_out(path_, path); });
}

HRESULT CDriverApp::get_FullName(BSTR* full_name) {
  return GuardedCall("get_FullName", [&] { return text_out(full_name_, full_name); });
}

HRESULT CDriverApp::get_ConfigFileName(BSTR* name) {
  return GuardedCall("get_ConfigFileName", [&] { return text_out(config_name_, name); });
}

HRESULT CDriverApp::get_ConfigFilePath(BSTR* path) {
  return GuardedCall("get_ConfigFilePath", [&] { return text_out(config_path_, path); });
}

HRESULT CDriverApp::get_FullConfigFileName(BSTR* name) {
  return GuardedCall("get_FullConfigFileName", [&] { return text_out(full_config_name_, name); });
}

// The default file's name and folder take effect at the next start (they are written to the
// registry at shut-down); the full default name stays as it was formed at this start. Both are
// confined like the file commands: the name where it will be used, in the default folder.
HRESULT CDriverApp::put_DefaultConfigFileName(BSTR name) {
  return GuardedCall("put_DefaultConfigFileName", [&]() -> HRESULT {
    if (name == nullptr) return SetComError(E_INVALIDARG);
    std::string text = qlx::com::to_utf8(name);
    if (text.empty()) {
      default_config_name_.clear();
      return SetComError(E_OUTOFMEMORY);
    }
    std::string resolved;
    // The check runs on folder and name joined, because a name alone does not show where it leads:
    // with the folder "/cfg/", the name "../a.cfg" is judged as "/cfg/../a.cfg".
    const HRESULT hr = qlx::server::ConfineClientPath(default_config_path_ + text, {}, &resolved);
    if (FAILED(hr)) return SetComError(hr);
    // The name is kept as given and not in its resolved form, since the folder is held separately
    // and can be replaced on its own. The joined path is checked again when ReadDriverDefaults
    // runs.
    default_config_name_ = std::move(text);
    return S_OK;
  });
}

HRESULT CDriverApp::get_DefaultConfigFileName(BSTR* name) {
  return GuardedCall("get_DefaultConfigFileName",
                     [&] { return text_out(default_config_name_, name); });
}

HRESULT CDriverApp::put_DefaultConfigFilePath(BSTR path) {
  return GuardedCall("put_DefaultConfigFilePath", [&]() -> HRESULT {
    if (path == nullptr) return SetComError(E_INVALIDARG);
    const std::string text = qlx::com::to_utf8(path);
    if (text.empty()) {
      default_config_path_.clear();
      return SetComError(E_OUTOFMEMORY);
    }
    std::string resolved;
    const HRESULT hr = qlx::server::ConfineClientPath(text, {}, &resolved);
    if (FAILED(hr)) return SetComError(hr);
    // Names are appended straight to this folder, so it has to end in a slash: "/cfg" is kept as
    // "/cfg/", and adding "a.cfg" then gives "/cfg/a.cfg".
    if (resolved.back() != '/') resolved += '/';
    default_config_path_ = std::move(resolved);
    return S_OK;
  });
}

HRESULT CDriverApp::get_DefaultConfigFilePath(BSTR* path) {
  return GuardedCall("get_DefaultConfigFilePath",
                     [&] { return text_out(default_config_path_, path); });
}

// The answer is empty when ConfineDefaults refused the folder or the file, and it is the bare
// folder when no default name was stored.
HRESULT CDriverApp::get_FullDefaultConfigFileName(BSTR* name) {
  return GuardedCall("get_FullDefaultConfigFileName",
                     [&] { return text_out(full_default_config_name_, name); });
}

HRESULT CDriverApp::get_FileSaved(int16_t* saved) {
  return GuardedCall("get_FileSaved", [&] {
    const IServerDocument* document = owner_->Startup().document;
    // Without a document there is nothing that could be lost, so the answer is "saved".
    return flag_out(document == nullptr || !document->IsModified(), saved);
  });
}

// ---- Window and driver state --------------------------------------------------------------------

HRESULT CDriverApp::put_Visible(int16_t visible) {
  return GuardedCall("put_Visible", [&]() -> HRESULT {
    IServerWindow* window = owner_->Startup().window;
    if (window == nullptr) return SetComError(E_FAIL);
    // Only -1 shows the window. Every other value, 1 included, is passed on as false.
    window->Show(visible == kTrue);
    return S_OK;
  });
}

HRESULT CDriverApp::get_Visible(int16_t* visible) {
  return GuardedCall("get_Visible", [&] {
    const IServerWindow* window = owner_->Startup().window;
    // A server without a window answers "not visible" here, whereas put_Visible reports a failure
    // for it.
    return flag_out(window != nullptr && window->IsVisible(), visible);
  });
}

HRESULT CDriverApp::get_Running(int16_t* running) {
  return GuardedCall("get_Running",
                     [&] { return flag_out(driver_ != nullptr && driver_->Running(), running); });
}

// ---- Attachments of the SCADA host --------------------------------------------------------------
// Each client process's attachments are kept in the ledger; the counts are its sums.

HRESULT CDriverApp::put_NioRef(int32_t caller) {
  // Writing the property attaches the calling process; the value written only tells which
  // component it is. The scan alarm code additionally marks the process in the ledger, and
  // ReleaseHost later logs that mark. Both kinds are counted as NIO attachments, so both make Quit
  // refuse.
  return GuardedCall("put_NioRef", [&] {
    const qlx::com::PeerId process = CallerProcess();
    if (caller == kScanAlarmCallerCode) {
      Log(CServerMsg::kDebug3, "HMX SAC connected");
      ledger_.SetScanAlarm(process);
    } else {
      Log(CServerMsg::kDebug3, "HMX NIO component connected");
    }
    ledger_.Attach(process, Attachment::kNio);
    ClientCountsChanged();
    return S_OK;
  });
}

// Reading the property is the counterpart of put_NioRef: it detaches the calling process and then
// returns the sum over all processes. A read is therefore not free of effects and must not be used
// merely to look at the count.
HRESULT CDriverApp::get_NioRef(int32_t* count) {
  return GuardedCall("get_NioRef", [&]() -> HRESULT {
    // Tested before the ledger is touched, so a refused call does not cost the process its
    // attachment.
    if (count == nullptr) return SetComError(E_INVALIDARG);
    Log(CServerMsg::kDebug3, "HMX NIO component disconnected");
    ledger_.Detach(CallerProcess(), Attachment::kNio);
    ClientCountsChanged();
    *count = static_cast<int32_t>(ledger_.Sum(Attachment::kNio));
    return S_OK;
  });
}

HRESULT CDriverApp::put_PollRef(int32_t) {
  return GuardedCall("put_PollRef", [&] {
    Log(CServerMsg::kDebug3, "HMX poll stub connected");
    // The host's alarm library is loaded while a poll stub is attached.
    if (ledger_.Attach(CallerProcess(), Attachment::kPoll) == 1) LoadAlarmLibrary(true);
    ClientCountsChanged();
    return S_OK;
  });
}

// Like get_NioRef, a read that detaches. PollStubsDetached does the follow-up work and reports the
// changed counts itself, which is why ClientCountsChanged is not called here.
HRESULT CDriverApp::get_PollRef(int32_t* count) {
  return GuardedCall("get_PollRef", [&]() -> HRESULT {
    if (count == nullptr) return SetComError(E_INVALIDARG);
    Log(CServerMsg::kDebug3, "HMX poll stub disconnected");
    // The sum has to be taken before Detach, because PollStubsDetached recognises the last stub by
    // the step from above zero to zero.
    const uint32_t before = ledger_.Sum(Attachment::kPoll);
    ledger_.Detach(CallerProcess(), Attachment::kPoll);
    PollStubsDetached(before);
    *count = static_cast<int32_t>(ledger_.Sum(Attachment::kPoll));
    return S_OK;
  });
}

// Takes back in one go whatever a process still held when it went away without detaching. One line
// is logged per attachment, so the log reads as if each had been given back singly, and the poll
// stubs then go through the same last-stub handling as in get_PollRef.
void CDriverApp::AttachmentsVanished(const qlx::com::PeerId& peer) {
  // Drop removes the process from the sums, so the earlier poll count must be read first.
  const uint32_t polls_before = ledger_.Sum(Attachment::kPoll);
  const qlx::server::ClientAttachments held = ledger_.Drop(peer);
  for (uint32_t i = 0; i < held.opc; ++i) Log(CServerMsg::kDebug3, "OPC client disconnected");
  for (uint32_t i = 0; i < held.nio; ++i) {
    Log(CServerMsg::kDebug3, "HMX NIO component disconnected");
  }
  for (uint32_t i = 0; i < held.poll; ++i) Log(CServerMsg::kDebug3, "HMX poll stub disconnected");
  PollStubsDetached(polls_before);
}

// Acts only when the last stub goes. From 2 to 1 just the counts are reported; from 1 to 0 the
// alarm library is unloaded and the host released as well; from 0 to 0, as when a process without
// poll stubs vanishes, the host is not released a second time.
void CDriverApp::PollStubsDetached(uint32_t before) {
  if (before > 0 && ledger_.Sum(Attachment::kPoll) == 0) {
    LoadAlarmLibrary(false);
    ReleaseHost();
  }
  ClientCountsChanged();
}

// The last poll stub is gone, so the SCADA host is taken as gone: the attachments its
// components did not take back are retired (one NIO attachment per OPC client connection
// stays), the references of its processes are let go, and the configuration is saved for it.
void CDriverApp::ReleaseHost() {
  // The ledger is cleared first and hands back what it retired, so the logging and the release of
  // references below work on this list and no longer on the ledger.
  const std::vector<qlx::server::RetiredHost> retired = ledger_.RetireHost();
  for (const qlx::server::RetiredHost& host : retired) {
    if (host.scan_alarm) Log(CServerMsg::kDebug3, "Releasing HMX SAC reference");
    for (uint32_t i = 0; i < host.nio; ++i) Log(CServerMsg::kDebug3, "Releasing HMX NIO reference");
  }
  ClientCountsChanged();
  // A process without OPC connections is gone with the host: the references it holds go too
  // (the last of them lets a server started by COM end). A process listed twice has none left
  // the second time.
  for (const qlx::server::RetiredHost& host : retired) {
    if (host.gone) qlx::com::release_peer_references(host.peer);
  }
  IServerDocument* document = owner_->Startup().document;
  // The save needs all three: the registry default FileSaveOnHMXExit not zero, a document, and
  // unsaved changes in it.
  if (save_on_release_ != 0 && document != nullptr && document->IsModified()) {
    // Nobody asked for this save: its file must lie within the root, whoever named it.
    std::string resolved;
    if (FAILED(qlx::server::ConfineStoredPath(full_config_name_, &resolved))) {
      Warn("Configuration not saved on HMX app. release: " + full_config_name_ +
           " lies outside the configuration root " + qlx::server::ConfigurationRoot());
      // A refused path costs only the save: the attachments and references are already dealt with,
      // and the warning is the sole trace.
      return;
    }
    Log(CServerMsg::kDebug1, "Saving config file on HMX app. release");
    document->Save(resolved);
  }
}

// ---- File commands ------------------------------------------------------------------------------

HRESULT CDriverApp::DocumentFailure() const {
  // Call this only after a document command has failed. The document's own error code is passed on
  // when it has one. A code of 0 would reach the client as S_OK, so QLX_E_FILE_COMMAND takes its
  // place.
  const IServerDocument* document = owner_->Startup().document;
  const uint32_t code = document != nullptr ? document->LastError() : 0;
  return SetComError(code != 0 ? static_cast<HRESULT>(code) : QLX_E_FILE_COMMAND);
}

// Splits at the last slash and leaves that slash with the folder: "/cfg/a.cfg" becomes the name
// "a.cfg" and the path "/cfg/". Without a slash only the full name changes, and the other two keep
// their former values.
void CDriverApp::SetConfigFileNames(const std::string& full_name) {
  full_config_name_ = full_name;
  if (const auto slash = full_name.rfind('/'); slash != std::string::npos) {
    config_name_ = full_name.substr(slash + 1);
    config_path_ = full_name.substr(0, slash + 1);
  }
}

// Shared body of FileSaveAs and FileOpen. The path is confined before the document sees it, and
// the document gets the resolved form, so what was checked is what is used. The current file names
// change only after the command has succeeded. Saving to "/cfg/day.log" leaves them alone, while
// opening a file of that name sets them.
HRESULT CDriverApp::SaveOrOpen(BSTR path, bool open) {
  IServerDocument* document = owner_->Startup().document;
  if (path == nullptr) return SetComError(E_INVALIDARG);
  std::string resolved;
  const HRESULT hr = qlx::server::ConfineClientPath(qlx::com::to_utf8(path), {}, &resolved);
  if (FAILED(hr)) return SetComError(hr);
  if (document == nullptr) return SetComError(QLX_E_FILE_COMMAND);
  if (!(open ? document->Open(resolved) : document->Save(resolved))) return DocumentFailure();
  // The log report is no configuration file: the names stay.
  if (open || !names_log_report(resolved)) SetConfigFileNames(resolved);
  return S_OK;
}

HRESULT CDriverApp::FileNew() {
  return GuardedCall("FileNew", [&]() -> HRESULT {
    IServerDocument* document = owner_->Startup().document;
    if (document == nullptr) return SetComError(QLX_E_FILE_COMMAND);
    return document->New() ? S_OK : DocumentFailure();
  });
}

HRESULT CDriverApp::FileSave() {
  return GuardedCall("FileSave", [&]() -> HRESULT {
    IServerDocument* document = owner_->Startup().document;
    // The current file is confined like a client's path: the caller asks for the write.
    std::string resolved;
    // The document is given the resolved path, but the stored names stay as they are, unlike after
    // FileSaveAs.
    const HRESULT hr = qlx::server::ConfineClientPath(full_config_name_, {}, &resolved);
    if (FAILED(hr)) return SetComError(hr);
    if (document == nullptr) return SetComError(QLX_E_FILE_COMMAND);
    return document->Save(resolved) ? S_OK : DocumentFailure();
  });
}

HRESULT CDriverApp::FileSaveAs(BSTR path) {
  return GuardedCall("FileSaveAs", [&] { return SaveOrOpen(path, false); });
}

HRESULT CDriverApp::FileOpen(BSTR path) {
  return GuardedCall("FileOpen", [&] { return SaveOrOpen(path, true); });
}

// ---- Quit, poll, switch, start, stop ------------------------------------------------------------

HRESULT CDriverApp::Quit() {
  return GuardedCall("Quit", [&]() -> HRESULT {
    // NIO and poll attachments hold the server open against this call. OPC client connections are
    // not asked about and do not stop it.
    if (ledger_.Sum(Attachment::kNio) != 0 || ledger_.Sum(Attachment::kPoll) != 0) {
      Log(CServerMsg::kWarning, "IDriver::Quit():  Denied, HMX app. connected");
      return SetComError(QLX_E_EXCEPTION);
    }
    IServerWindow* window = owner_->Startup().window;
    if (window == nullptr || !window->PostClose()) return SetComError(E_FAIL);
    return S_OK;
  });
}

// Polls whatever the handle names: the whole driver, one channel, one device or one block.
HRESULT CDriverApp::Poll(int32_t handle) {
  return GuardedCall("Poll", [&]() -> HRESULT {
    if (driver_ == nullptr) return SetComError(E_INVALIDARG);
    const auto h = static_cast<uint32_t>(handle);
    HRESULT hr = S_OK;
    // The kind was just read for this same handle, so the Find calls below are used without a null
    // check. There is no default branch: a kind added to ObjectKind without a case here would poll
    // nothing and still return S_OK.
    switch (driver_->GetObjectKind(h)) {
      case qlx::server::ObjectKind::kDriver:
        hr = driver_->PollAll();
        break;
      case qlx::server::ObjectKind::kChannel:
        hr = driver_->Handles().FindChannel(h)->PollAll();
        break;
      case qlx::server::ObjectKind::kDevice:
        hr = driver_->Handles().FindDevice(h)->PollAll();
        break;
      case qlx::server::ObjectKind::kDataBlock:
        // A block gives no result to pass on, so hr stays S_OK and the call succeeds once the
        // request is made.
        driver_->Handles().FindDataBlock(h)->RequestPoll(false);
        break;
      case qlx::server::ObjectKind::kNone:
        return SetComError(E_INVALIDARG);
    }
    return FAILED(hr) ? SetComError(hr) : S_OK;
  });
}

HRESULT CDriverApp::Switch(int32_t handle) {
  return GuardedCall("Switch", [&]() -> HRESULT {
    const auto h = static_cast<uint32_t>(handle);
    // A missing driver is treated as an unknown handle, so both end in the refusal below. Driver
    // and data block handles are refused too: only channels, which restart, and devices, which
    // switch, are accepted.
    const auto kind =
        driver_ != nullptr ? driver_->GetObjectKind(h) : qlx::server::ObjectKind::kNone;
    if (kind == qlx::server::ObjectKind::kChannel) {
      driver_->Handles().FindChannel(h)->Restart();
    } else if (kind == qlx::server::ObjectKind::kDevice) {
      driver_->Handles().FindDevice(h)->Switch();
    } else {
      return SetComError(E_INVALIDARG);
    }
    return S_OK;
  });
}

HRESULT CDriverApp::Start() {
  return GuardedCall("Start", [&]() -> HRESULT {
    if (driver_ == nullptr) return SetComError(E_FAIL);
    // The start is logged only when it succeeded; a failure goes back to the client with the
    // driver's own code.
    if (const HRESULT hr = driver_->Start(); FAILED(hr)) return SetComError(hr);
    Log(CServerMsg::kInformation, "Driver started");
    return S_OK;
  });
}

HRESULT CDriverApp::Stop() {
  return GuardedCall("Stop", [&]() -> HRESULT {
    if (driver_ == nullptr) return SetComError(E_FAIL);
    driver_->Stop();
    Log(CServerMsg::kInformation, "Driver stopped");
    return S_OK;
  });
}

// ---- Data block operations ----------------------------------------------------------------------

HRESULT CDriverApp::ReadData(int32_t block, int16_t value_code, int32_t start, int16_t bit,
                             int32_t count, int16_t sig_type, float high, float low, VARIANT* times,
                             VARIANT* qualities, VARIANT* values) {
  return GuardedCall("ReadData", [&]() -> HRESULT {
    CDataBlock* data_block = live_block(driver_.get(), block);
    if (data_block == nullptr || times == nullptr || qualities == nullptr || values == nullptr) {
      return SetComError(E_INVALIDARG);
    }
    // VariantClear frees what the caller's variants held, so they must come in initialised. All
    // three are emptied before the block is asked, which keeps old results from passing for new
    // ones when the block fills nothing.
    for (VARIANT* result : {times, qualities, values}) {
      if (const HRESULT hr = VariantClear(result); FAILED(hr)) return SetComError(hr);
    }
    // What the block answers (a start outside it fills nothing) is no failure of the call.
    data_block->ReadData(value_code, start, bit, count, sig_type, high, low, times, qualities,
                         values);
    return S_OK;
  });
}

HRESULT CDriverApp::WriteData(int32_t block, int32_t index, int16_t bit, int16_t sig_type,
                              float high, float low, VARIANT value) {
  return GuardedCall("WriteData", [&]() -> HRESULT {
    CDataBlock* data_block = live_block(driver_.get(), block);
    if (data_block == nullptr) return SetComError(E_INVALIDARG);
    // S_OK tells the client that the handle named a live block and that nothing was thrown. It
    // does not tell whether the value was taken.
    data_block->WriteData(index, bit, sig_type, high, low, value);
    return S_OK;
  });
}
