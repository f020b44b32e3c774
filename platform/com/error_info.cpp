/*
 * Keeps one error object per thread and provides the object itself. A server's texts pass through
 * set_error_info into an ErrorFields, are copied into a new ErrorInfo by make_error_info and land
 * in the thread's slot through SetErrorInfo. GetErrorInfo moves the object out again, so a second
 * call without a new error finds nothing. The same class serves CreateErrorInfo, where the caller
 * fills the object through its setters before placing it on the thread.
 */
#include "platform/com/error_info.h"

#include "platform/com/bstr_holder.h"
#include "platform/com/com_object.h"

namespace qlx::com {

namespace {

class ErrorInfo final : public ComObject<IErrorInfo, ICreateErrorInfo> {
 public:
  HRESULT GetGUID(GUID* guid) override {
    if (!guid) return E_INVALIDARG;
    *guid = guid_;
    return S_OK;
  }
  HRESULT GetSource(BSTR* source) override { return copy_out(source_, source); }
  HRESULT GetDescription(BSTR* description) override { return copy_out(description_, description); }
  HRESULT GetHelpFile(BSTR* help_file) override { return copy_out(help_file_, help_file); }
  HRESULT GetHelpContext(uint32_t* help_context) override {
    if (!help_context) return E_INVALIDARG;
    *help_context = help_context_;
    return S_OK;
  }

  HRESULT SetGUID(REFGUID guid) override {
    guid_ = guid;
    return S_OK;
  }
  HRESULT SetSource(LPOLESTR source) override { return copy_in(source, &source_); }
  HRESULT SetDescription(LPOLESTR description) override {
    return copy_in(description, &description_);
  }
  HRESULT SetHelpFile(LPOLESTR help_file) override { return copy_in(help_file, &help_file_); }
  HRESULT SetHelpContext(uint32_t help_context) override {
    help_context_ = help_context;
    return S_OK;
  }

  // Exact copies (a BSTR's bytes), for error objects that arrive from another process.
  bool assign(const ErrorFields& f) {
    guid_ = f.guid;
    source_ = Bstr::copy(f.source);
    description_ = Bstr::copy(f.description);
    help_file_ = Bstr::copy(f.help_file);
    help_context_ = f.help_context;
    // A null text is a valid absent field; only a text that was given but has no copy counts as
    // out of memory. Some fields may be set by then, so make_error_info discards the object.
    return (!f.source || source_.get()) && (!f.description || description_.get()) &&
           (!f.help_file || help_file_.get());
  }

 private:
  // The caller receives its own copy and must free it. An unset text is answered with null and
  // S_OK.
  static HRESULT copy_out(const Bstr& from, BSTR* to) {
    if (!to) return E_INVALIDARG;
    *to = Bstr::copy(from.get()).detach();
    return (*to || !from.get()) ? S_OK : E_OUTOFMEMORY;
  }
  // Copies up to the first zero character, unlike assign, which keeps a BSTR's full length.
  static HRESULT copy_in(LPOLESTR from, Bstr* to) {
    *to = from ? Bstr::attach(SysAllocString(from)) : Bstr();
    return (!from || to->get()) ? S_OK : E_OUTOFMEMORY;
  }

  GUID guid_{};
  Bstr source_;
  Bstr description_;
  Bstr help_file_;
  uint32_t help_context_ = 0;
};

thread_local ComPtr<IErrorInfo> t_error_info;

}  // namespace

IErrorInfo* make_error_info(const ErrorFields& fields) {
  auto info = make_object<ErrorInfo>();
  if (!info->assign(fields)) return nullptr;
  return static_cast<IErrorInfo*>(info.detach());
}

HRESULT set_error_info(REFGUID guid, std::string_view source, std::string_view description) {
  ErrorFields f;
  f.guid = guid;
  Bstr s(source);
  Bstr d(description);
  // The fields borrow the strings of `s` and `d`, which have to live until make_error_info has
  // copied them.
  f.source = s.get();
  f.description = d.get();
  IErrorInfo* info = make_error_info(f);
  if (!info) return E_OUTOFMEMORY;
  SetErrorInfo(0, info);
  // The thread's slot holds its own reference, so the one from make_error_info is given up here.
  info->Release();
  return S_OK;
}

}  // namespace qlx::com

HRESULT CreateErrorInfo(ICreateErrorInfo** info) {
  if (!info) return E_INVALIDARG;
  auto object = qlx::com::make_object<qlx::com::ErrorInfo>();
  *info = static_cast<ICreateErrorInfo*>(object.detach());
  return S_OK;
}

HRESULT SetErrorInfo(uint32_t reserved, IErrorInfo* info) {
  if (reserved != 0) return E_INVALIDARG;
  // Replaces and releases the previous object; a null `info` simply empties the slot.
  qlx::com::t_error_info = qlx::com::ComPtr<IErrorInfo>(info);
  return S_OK;
}

HRESULT GetErrorInfo(uint32_t reserved, IErrorInfo** info) {
  if (reserved != 0 || !info) return E_INVALIDARG;
  *info = qlx::com::t_error_info.detach();
  return *info ? S_OK : S_FALSE;
}
