/*
 * Implements both ends of the tests' calls. TestFactory creates a TestObject under its lock, keeps
 * a plain pointer to it and gives it a callback; the object's destructor runs that callback, which
 * clears the pointer and gives back the server process's count. TestObject reaches a client's sink
 * either inside the incoming call or from a worker thread, whose result JoinWorker collects.
 * TestSink records what it was called with under a mutex, so a test can read it from another
 * thread.
 */
#pragma once
// Objects for the runtime's tests: the test server's object (echoes every type, fails on
// request, calls sinks back now or from a worker thread of its own apartment), a client sink,
// and the class factory that hands every client the same object.
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/bstr_holder.h"
#include "platform/com/call_context.h"
#include "platform/com/com_object.h"
#include "platform/com/error_info.h"
#include "platform/com/marshal_stream.h"
#include "platform/com/safearray.h"
#include "platform/com/tests/test_interfaces.h"
#include "platform/com/type_info.h"

namespace qlx::com::testing {

class TestObject final : public ComObject<IMarshalTest, ICallbackTest, ISupportErrorInfo> {
 public:
  explicit TestObject(std::function<void()> on_gone = {}) : on_gone_(std::move(on_gone)) {}
  // The worker writes to this object's members, so it is joined before they go; destroying a
  // thread that is still joinable would also end the process. The callback comes last, when no
  // worker is left.
  ~TestObject() override {
    if (worker_.joinable()) worker_.join();
    if (on_gone_) on_gone_();
  }

  // IDispatch through the interface table.
  HRESULT GetTypeInfoCount(uint32_t* count) override { return dispatch_type_info_count(count); }
  HRESULT GetTypeInfo(uint32_t index, LCID, ITypeInfo** info) override {
    return dispatch_type_info(IID_IMarshalTest, index, info);
  }
  HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, uint32_t count, LCID, DISPID* ids) override {
    if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    return dispatch_ids_of_names(InterfaceTraits<IMarshalTest>::info(), names, count, ids);
  }
  HRESULT Invoke(DISPID id, REFIID iid, LCID, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, uint32_t* arg_error) override {
    if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    // The table describes IMarshalTest, so the pointer passed with it must be that base of the
    // object, which has several.
    return dispatch_invoke(InterfaceTraits<IMarshalTest>::info(), static_cast<IMarshalTest*>(this),
                           id, flags, params, result, exception, arg_error);
  }

  HRESULT EchoShort(int16_t value, int16_t* echo) override { return put(value, echo); }
  HRESULT EchoLong(int32_t value, int32_t* echo) override { return put(value, echo); }
  HRESULT EchoFloat(float value, float* echo) override { return put(value, echo); }
  HRESULT EchoChar(char value, char* echo) override { return put(value, echo); }
  HRESULT EchoGuid(REFIID value, GUID* echo) override { return put(value, echo); }
  HRESULT EchoBstr(BSTR value, BSTR* echo) override {
    if (!echo) return E_POINTER;
    *echo = Bstr::copy(value).detach();
    return S_OK;
  }
  HRESULT EchoVariant(VARIANT value, VARIANT* echo) override {
    if (!echo) return E_POINTER;
    // VariantCopy clears its destination first, so the caller's uninitialised slot must be made
    // empty before it.
    VariantInit(echo);
    return VariantCopy(echo, &value);
  }
  HRESULT EchoUnknown(IUnknown* value, IUnknown** echo) override {
    if (!echo) return E_POINTER;
    // The caller gets a reference of its own to release. A null value is echoed as null with S_OK.
    if (value) value->AddRef();
    *echo = value;
    return S_OK;
  }
  HRESULT EchoDispatch(IDispatch* value, IDispatch** echo) override {
    if (!echo) return E_POINTER;
    if (value) value->AddRef();
    *echo = value;
    return S_OK;
  }
  HRESULT Exchange(VARIANT values, VARIANT* result) override { return EchoVariant(values, result); }
  HRESULT Swap(int32_t* number, BSTR* text, VARIANT* value) override {
    if (!number || !text || !value) return E_POINTER;
    *number = -*number;
    // The new text is built before the old string is freed, because the view points into it. For
    // example, 5 and "ab" come back as -5 and "ab+".
    const std::u16string swapped = std::u16string(bstr_view(*text)) + u"+";
    SysFreeString(*text);
    *text = to_bstr(std::u16string_view(swapped));
    VariantClear(value);
    value->vt = VT_BSTR;
    value->bstrVal = to_bstr(std::string_view("swapped"));
    return S_OK;
  }
  // The code is returned unchanged, so a code of zero or more counts as success although error
  // info has been set.
  HRESULT Fail(int32_t code, BSTR description) override {
    set_error_info(IID_IMarshalTest, "Kelvrad.Test", to_utf8(description));
    return code;
  }
  HRESULT NullPointers(int32_t* number, VARIANT* value) override {
    // The answer is a bit mask returned as the HRESULT: 1 for a missing number, 2 for a missing
    // value, 3 for both. These are positive and therefore success codes; a pointer that is present
    // is still filled in.
    int32_t nulls = (number ? 0 : 1) | (value ? 0 : 2);
    if (number) *number = 7;
    if (value) {
      VariantClear(value);
      value->vt = VT_I4;
      value->lVal = 8;
    }
    return nulls;
  }
  HRESULT get_Count(int32_t* count) override {
    if (!count) return E_POINTER;
    *count = count_.load();
    return S_OK;
  }
  HRESULT put_Count(int32_t count) override {
    count_ = count;
    return S_OK;
  }
  HRESULT Add(int32_t first, int32_t second, int32_t* sum) override {
    if (!sum) return E_POINTER;
    *sum = first + second;
    return S_OK;
  }
  HRESULT GetCaller(int32_t* uid) override {
    if (!uid) return E_POINTER;
    // Without a known caller the uid is -1 and the result S_FALSE, which SUCCEEDED accepts, so a
    // test must compare with S_OK.
    const auto caller = current_caller();
    *uid = caller ? static_cast<int32_t>(caller->uid) : -1;
    return caller ? S_OK : S_FALSE;
  }

  // Notify runs before this call returns, so a client whose sink lives on the calling thread must
  // serve it while waiting for its own call.
  HRESULT CallSinkNow(IUnknown* sink, BSTR text, int32_t* answer) override {
    ComPtr<ITestSink> s;
    if (!sink || !answer || FAILED(sink->QueryInterface(IID_ITestSink, s.put_void()))) {
      return E_INVALIDARG;
    }
    return s->Notify(text, answer);
  }
  HRESULT CallSinkFromWorker(IUnknown* sink, BSTR text) override {
    // One worker at a time: a second request is refused until JoinWorker has joined the first.
    if (!sink || worker_.joinable()) return E_INVALIDARG;
    IStream* stream = nullptr;
    // The worker has its own apartment and may not use this apartment's pointer directly, so the
    // reference travels through a stream.
    HRESULT hr = CoMarshalInterThreadInterfaceInStream(IID_ITestSink, sink, &stream);
    if (FAILED(hr)) return hr;
    // The text belongs to the caller and may be freed once this call returns, so the worker takes
    // a copy.
    worker_ = std::thread([this, stream, copy = Bstr::copy(text)] {
      CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      ComPtr<ITestSink> s;
      worker_result_ = CoGetInterfaceAndReleaseStream(stream, IID_ITestSink, s.put_void());
      if (SUCCEEDED(worker_result_)) worker_result_ = s->Notify(copy.get(), &worker_answer_);
      // The sink reference must be released while the worker's apartment still exists.
      s.reset();
      CoUninitialize();
    });
    return S_OK;
  }
  HRESULT JoinWorker(int32_t* answer) override {
    if (!answer || !worker_.joinable()) return E_INVALIDARG;
    // The join orders the worker's writes before the reads below, so its result and answer need no
    // lock.
    worker_.join();
    *answer = worker_answer_;
    return worker_result_;
  }

  HRESULT InterfaceSupportsErrorInfo(REFIID iid) override {
    return IsEqualIID(iid, IID_IMarshalTest) ? S_OK : S_FALSE;
  }

 private:
  template <class T>
  static HRESULT put(const T& value, T* echo) {
    if (!echo) return E_POINTER;
    *echo = value;
    return S_OK;
  }

  std::function<void()> on_gone_;
  // Clients share the object and so this count. A get followed by a put is two calls, and another
  // client's change can fall between them.
  std::atomic<int32_t> count_{0};
  std::thread worker_;
  HRESULT worker_result_ = E_FAIL;
  int32_t worker_answer_ = 0;
};

// A client's sink: counts its calls; `reaction` (when set) answers them.
class TestSink final : public ComObject<ITestSink> {
 public:
  // Runs on the thread that calls Notify, outside the mutex, so it may block or call last().
  // Without it the answer is the text's length in UTF-8 bytes: "abc" gives 3.
  std::function<int32_t(const std::string& text)> reaction;

  HRESULT Notify(BSTR text, int32_t* answer) override {
    const std::string t = to_utf8(text);
    {
      std::lock_guard lock(mutex_);
      last_ = t;
      thread_ = std::this_thread::get_id();
    }
    const int32_t a = reaction ? reaction(t) : static_cast<int32_t>(t.size());
    if (answer) *answer = a;
    // Counted after the reaction has returned, so a call still held inside its reaction does not
    // show in calls().
    calls_.fetch_add(1);
    return S_OK;
  }
  int calls() const { return calls_.load(); }
  std::string last() {
    std::lock_guard lock(mutex_);
    return last_;
  }
  std::thread::id thread() {
    std::lock_guard lock(mutex_);
    return thread_;
  }

 private:
  std::atomic<int> calls_{0};
  std::mutex mutex_;
  std::string last_;
  std::thread::id thread_;
};

// Hands every client the one live object (made when there is none); the object holds the
// server process, so the last release lets the server stop.
class TestFactory final : public ComObject<IClassFactory> {
 public:
  // Called when the server process's count of outstanding work falls to zero.
  std::function<void()> on_idle;

  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_INVALIDARG;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // Held through creation, so two clients activating at once cannot make two objects.
    std::lock_guard lock(mutex_);
    if (!live_) {
      // Paired with release_server in the callback below: the object accounts for one count from
      // its creation to its destruction.
      CoAddRefServerProcess();
      // The object holds its factory, which may otherwise go before the object does.
      auto created = make_object<TestObject>([this, self = ComPtr<TestFactory>(this)] {
        std::lock_guard gone(mutex_);
        live_ = nullptr;
        release_server();
      });
      live_ = created.get();
      const HRESULT hr = live_->QueryInterface(iid, object);
      return hr;
    }
    return live_->QueryInterface(iid, object);
  }
  // Locks share the process count with the live object, so the last unlock can also be what
  // triggers on_idle.
  HRESULT LockServer(int32_t lock) override {
    if (lock) {
      CoAddRefServerProcess();
    } else {
      release_server();
    }
    return S_OK;
  }

 private:
  void release_server() {
    // When the object's end leads here, on_idle runs with the factory's mutex held; from
    // LockServer it does not.
    if (CoReleaseServerProcess() == 0 && on_idle) on_idle();
  }

  // Recursive because a failed QueryInterface in CreateInstance drops the new object's last
  // reference while the lock is held, and the object's callback locks again on the same thread.
  std::recursive_mutex mutex_;
  // Not a counted reference, otherwise the factory would keep the object alive and the server
  // would not become idle.
  TestObject* live_ = nullptr;
};

}  // namespace qlx::com::testing
