// CDriverApp: Control methods: names and files, visibility, attachments, file commands, start,
// stop, poll and switch, and the data block operations behind ReadData and WriteData. Not built
// yet: each answers E_NOTIMPL under the exception convention.
#include "server/automation/driver_app.h"
#include "server/automation/driver_app_errors.h"

HRESULT CDriverApp::get_Application(IDispatch**) {
  return qlx::server::GuardedCall("get_Application", [] { return E_NOTIMPL; });
}

HRESULT CDriverApp::get_Name(BSTR*) {
  return qlx::server::GuardedCall("get_Name", [] { return E_NOTIMPL; });
}

HRESULT CDriverApp::get_Path(BSTR*) {
  return qlx::server::GuardedCall("get_Path", [] { return E_NOTIMPL; });
}

HRESULT CDriverApp::get_FullName(BSTR*) {
  return qlx::server::GuardedCall("get_FullName", [] { return E_NOTIMPL; });
}

HRESULT CDriverApp::get_ConfigFileName(BSTR*) {
  return qlx::server::GuardedCall("get_ConfigFileName", [] { return E_NOTIMPL; });
}

HRESULT CDriverApp::get_ConfigFilePath(BSTR*) {
  return qlx::server::GuardedCall("get_ConfigFilePath", [] { return E_NOTIMPL; });
}

HRESULT CDriverApp::get_FullConfigFileName(BSTR*) {
  return qlx::server::GuardedCall("get_FullConfigFileName", [] { return E_NOTIMPL; });
}

HRESULT CDriverApp::put_DefaultConfigFileName(BSTR) {
  return qlx::server::GuardedCall("put_DefaultConfigFileName", [] { return E_NOTIMPL; });
}

HRESULT CDriverApp::get_DefaultConfigFileName(BSTR*) {
  return qlx::server::GuardedCall("get_DefaultConfigFileName", [] { return E_NOTIMPL; });
}

HRESULT CDriverApp::put_DefaultConfigFilePath(BSTR) {
  return qlx::server::GuardedCall("put_DefaultConfigFilePath", [] { return E_NOTIMPL; });
}

HRESULT CDriverApp::get_DefaultConfigFilePath(BSTR*) {
  return qlx::server::GuardedCall("get_DefaultConfigFilePath", [] { return E_NOTIMPL; });
}

HRESULT CDriverApp::get_FullDefaultConfigFileName(BSTR*) {
  return qlx::server::GuardedCall("get_FullDefaultConfigFileName", [] { return E_NOTIMPL; });
}

HRESULT CDriverApp::get_FileSaved(int16_t*) {
  return qlx::server::GuardedCall("get_FileSaved", [] { return E_NOTIMPL; });
}

HRESULT CDriverApp::put_Visible(int16_t) {
  return qlx::server::GuardedCall("put_Visible", [] { return E_NOTIMPL; });
}

HRESULT CDriverApp::get_Visible(int16_t*) {
  return qlx::server::GuardedCall("get_Visible", [] { return E_NOTIMPL; });
}

HRESULT CDriverApp::get_Running(int16_t*) {
  return qlx::server::GuardedCall("get_Running", [] { return E_NOTIMPL; });
}

HRESULT CDriverApp::put_NioRef(int32_t) {
  return qlx::server::GuardedCall("put_NioRef", [] { return E_NOTIMPL; });
}

HRESULT CDriverApp::get_NioRef(int32_t*) {
  return qlx::server::GuardedCall("get_NioRef", [] { return E_NOTIMPL; });
}

HRESULT CDriverApp::put_PollRef(int32_t) {
  return qlx::server::GuardedCall("put_PollRef", [] { return E_NOTIMPL; });
}

HRESULT CDriverApp::get_PollRef(int32_t*) {
  return qlx::server::GuardedCall("get_PollRef", [] { return E_NOTIMPL; });
}

HRESULT CDriverApp::FileNew() {
  return qlx::server::GuardedCall("FileNew", [] { return E_NOTIMPL; });
}

HRESULT CDriverApp::FileSave() {
  return qlx::server::GuardedCall("FileSave", [] { return E_NOTIMPL; });
}

HRESULT CDriverApp::FileSaveAs(BSTR) {
  return qlx::server::GuardedCall("FileSaveAs", [] { return E_NOTIMPL; });
}

HRESULT CDriverApp::FileOpen(BSTR) {
  return qlx::server::GuardedCall("FileOpen", [] { return E_NOTIMPL; });
}

HRESULT CDriverApp::Quit() {
  return qlx::server::GuardedCall("Quit", [] { return E_NOTIMPL; });
}

HRESULT CDriverApp::Poll(int32_t) {
  return qlx::server::GuardedCall("Poll", [] { return E_NOTIMPL; });
}

HRESULT CDriverApp::Switch(int32_t) {
  return qlx::server::GuardedCall("Switch", [] { return E_NOTIMPL; });
}

HRESULT CDriverApp::Start() {
  return qlx::server::GuardedCall("Start", [] { return E_NOTIMPL; });
}

HRESULT CDriverApp::Stop() {
  return qlx::server::GuardedCall("Stop", [] { return E_NOTIMPL; });
}

HRESULT CDriverApp::ReadData(int32_t, int16_t, int32_t, int16_t, int32_t, int16_t, float, float,
                             VARIANT*, VARIANT*, VARIANT*) {
  return qlx::server::GuardedCall("ReadData", [] { return E_NOTIMPL; });
}

HRESULT CDriverApp::WriteData(int32_t, int32_t, int16_t, int16_t, float, float, VARIANT) {
  return qlx::server::GuardedCall("WriteData", [] { return E_NOTIMPL; });
}
