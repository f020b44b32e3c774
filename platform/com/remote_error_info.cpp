/*
 * Carries the calling thread's COM error object through a reply stream and installs it on the
 * receiving thread. Both functions walk the same layout, an array holding zero or one struct, so a
 * change to field order or signature must be made in both. Either one stops at the first failing
 * wire call and returns its result.
 */
#include "platform/com/remote_error_info.h"

#include "platform/com/com_ptr.h"
#include "platform/com/error_info.h"

namespace qlx::com {

HRESULT write_thread_error_info(wire::Writer& w) {
  ComPtr<IErrorInfo> info;
  // Fetching also clears the thread's error object, so it is gone from this thread even if a later
  // write fails.
  GetErrorInfo(0, info.put());
  // The array is written even without an error object, because the reader always enters it.
  HRESULT hr = w.open('a', "(ay(bay)(bay)(bay)u)");
  if (FAILED(hr)) return hr;
  if (info) {
    ErrorFields f;
    info->GetGUID(&f.guid);
    info->GetSource(&f.source);
    info->GetDescription(&f.description);
    info->GetHelpFile(&f.help_file);
    info->GetHelpContext(&f.help_context);
    hr = w.open('r', "ay(bay)(bay)(bay)u");
    if (SUCCEEDED(hr)) hr = wire::Codec<GUID>::write(w, f.guid);
    if (SUCCEEDED(hr)) hr = wire::Codec<BSTR>::write(w, f.source);
    if (SUCCEEDED(hr)) hr = wire::Codec<BSTR>::write(w, f.description);
    if (SUCCEEDED(hr)) hr = wire::Codec<BSTR>::write(w, f.help_file);
    if (SUCCEEDED(hr)) hr = w.basic('u', f.help_context);
    if (SUCCEEDED(hr)) hr = w.close();
    SysFreeString(f.source);
    SysFreeString(f.description);
    SysFreeString(f.help_file);
  }
  if (SUCCEEDED(hr)) hr = w.close();
  return hr;
}

HRESULT read_error_info_to_thread(wire::Reader& r) {
  HRESULT hr = r.enter('a', "(ay(bay)(bay)(bay)u)");
  if (FAILED(hr)) return hr;
  ComPtr<IErrorInfo> info;
  if (!r.at_end()) {
    ErrorFields f;
    hr = r.enter('r', "ay(bay)(bay)(bay)u");
    if (SUCCEEDED(hr)) hr = wire::Codec<GUID>::read(r, &f.guid);
    if (SUCCEEDED(hr)) hr = wire::Codec<BSTR>::read(r, &f.source);
    if (SUCCEEDED(hr)) hr = wire::Codec<BSTR>::read(r, &f.description);
    if (SUCCEEDED(hr)) hr = wire::Codec<BSTR>::read(r, &f.help_file);
    if (SUCCEEDED(hr)) hr = r.basic('u', &f.help_context);
    if (SUCCEEDED(hr)) hr = r.exit();
    if (SUCCEEDED(hr)) info = ComPtr<IErrorInfo>::attach(make_error_info(f));
    // Reached after failed reads too, so strings read before the failure are freed.
    SysFreeString(f.source);
    SysFreeString(f.description);
    SysFreeString(f.help_file);
  }
  // A second entry makes the packet invalid.
  if (SUCCEEDED(hr) && !r.at_end()) hr = RPC_E_INVALID_DATAPACKET;
  if (SUCCEEDED(hr)) hr = r.exit();
  // On failure the thread keeps the error object it had.
  if (FAILED(hr)) return hr;
  SetErrorInfo(0, info.get());
  return S_OK;
}

}  // namespace qlx::com
