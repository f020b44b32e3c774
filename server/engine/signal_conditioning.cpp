/*
 * Binds the two conversion functions of the signal-conditioning library and hands out copies of
 * their pointers. SignalConditioning returns the bound pair, or first calls
 * LoadSignalConditioning, which opens the library that SignalLibrarySetting names. One mutex
 * guards the shared state; the library is not closed between calls, so the copies stay usable
 * after the lock is released.
 */
#include "server/engine/signal_conditioning.h"

#include <array>
#include <memory>
#include <mutex>

#include "common/registry.h"
#include "common/registry_keys.h"
#include "platform/os/library.h"
#include "platform/os/win_error.h"

namespace qlx::server {
namespace {

constexpr uint32_t kMaxSettingLength = 128;

struct Binding {
  std::mutex mutex;
  std::unique_ptr<qlx::os::Library> library;
  SigCondFunctions functions;
};

Binding& binding() {
  static Binding instance;
  return instance;
}

}  // namespace

std::string SignalLibrarySetting(const std::string& acronym) {
  CRegistry key;
  std::array<char, kMaxSettingLength + 1> text{};
  uint32_t length = static_cast<uint32_t>(text.size());
  if (key.OpenKey(kDriverRegistryKey, "", KEY_READ) == ERROR_SUCCESS &&
      key.ReadValue("SignalDll", text.data(), &length) == ERROR_SUCCESS) {
    // A value that fills the whole buffer may arrive without a terminator.
    text.back() = '\0';
    std::string setting(text.data());
    if (!setting.empty()) return setting;
  }
  return acronym + "Sig.Dll";
}

uint32_t LoadSignalConditioning(const std::string& acronym) {
  Binding& state = binding();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.functions = SigCondFunctions();
  // An open library is kept, so acronym matters only until the first successful open.
  if (state.library == nullptr) {
    std::string error;  // the reason is not shown
    state.library = qlx::os::Library::open(SignalLibrarySetting(acronym), &error);
    if (state.library == nullptr) return 0;
  }
  state.functions.input =
      reinterpret_cast<InputSigCond32Fn>(state.library->symbol("InputSigCond32"));
  state.functions.output =
      reinterpret_cast<OutputSigCond32Fn>(state.library->symbol("OutputSigCond32"));
  // If just one symbol is found, the library stays open and the next call looks up both again.
  return state.functions.input != nullptr && state.functions.output != nullptr ? 1 : 0;
}

std::optional<SigCondFunctions> SignalConditioning(const std::string& acronym) {
  {
    // This scope must end before LoadSignalConditioning, which locks the same non-recursive mutex
    // and would otherwise deadlock.
    Binding& state = binding();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.functions.input != nullptr && state.functions.output != nullptr) {
      return state.functions;
    }
  }
  if (LoadSignalConditioning(acronym) == 0) return std::nullopt;
  Binding& state = binding();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.functions;
}

}  // namespace qlx::server
