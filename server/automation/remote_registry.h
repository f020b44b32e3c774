#pragma once
// The remote registry: the server's bus object offers the registry of its computer to the
// programs of other computers (IRemoteRegistry on the server object), limited to the product
// key "Software\Kelvrad\Drivers\QLX" of HKLM and its subkeys and to the callers that may call
// the server at all. Each method answers S_OK with the store's Win32 error number in `error`
// (5 for a key outside the product key); texts travel as UTF-16, value data as byte strings.
//
// On the other side, install_remote_registry_connector() fills the registry store's seam: a
// CRegistry opened with another computer's name reaches that computer's server object (started
// by the bus when it is not running) through the calling thread's apartment.
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/com/com_object.h"
#include "platform/com/standard_interfaces.h"
#include "platform/os/registry_store.h"

#define QLX_IREMOTEREGISTRY_METHODS(M)                                                           \
  M(CreateKey, (In<int32_t>, hive), (In<BSTR>, path), (Out<int32_t>, created),                   \
    (Out<int32_t>, error))                                                                       \
  M(KeyExists, (In<int32_t>, hive), (In<BSTR>, path), (Out<int32_t>, error))                     \
  M(DeleteKey, (In<int32_t>, hive), (In<BSTR>, path), (Out<int32_t>, error))                     \
  M(EnumSubkey, (In<int32_t>, hive), (In<BSTR>, path), (In<int32_t>, index), (Out<BSTR>, name),  \
    (Out<int32_t>, error))                                                                       \
  M(QueryValue, (In<int32_t>, hive), (In<BSTR>, path), (In<BSTR>, name), (Out<int32_t>, type),   \
    (Out<BSTR>, data), (Out<int32_t>, error))                                                    \
  M(SetValue, (In<int32_t>, hive), (In<BSTR>, path), (In<BSTR>, name), (In<int32_t>, type),      \
    (In<BSTR>, data), (Out<int32_t>, error))                                                     \
  M(DeleteValue, (In<int32_t>, hive), (In<BSTR>, path), (In<BSTR>, name), (Out<int32_t>, error)) \
  M(EnumValue, (In<int32_t>, hive), (In<BSTR>, path), (In<int32_t>, index), (Out<BSTR>, name),   \
    (Out<int32_t>, type), (Out<BSTR>, data), (Out<int32_t>, error))

QLX_COM_INTERFACE(IRemoteRegistry, IUnknown, "Kelvrad.QLXDrv.IRemoteRegistry", 0x1113D7EA, 0xA1B7,
                  0x4173, 0xBA, 0xE7, 0x16, 0x4B, 0x3F, 0x19, 0x80, 0x14,
                  QLX_IREMOTEREGISTRY_METHODS)

#define QLX_REMOTE_REGISTRY_DECLARE(method, ...) \
  HRESULT method(QLX_PP_FOR(QLX_COM_PARAM_DECL, QLX_PP_COMMA, __VA_ARGS__)) override;

namespace qlx::server {

// Whether `path` of `hive` lies in the product key or below it (letter case aside, empty
// components ignored).
bool IsProductKeyPath(qlx::os::Hive hive, std::string_view path);

// The server's side: the local registry store within the product key. Its IUnknown is the
// controlling object's.
class CRemoteRegistry final : public IRemoteRegistry {
 public:
  explicit CRemoteRegistry(IUnknown* controlling) : controlling_(controlling) {}
  ~CRemoteRegistry() override = default;
  CRemoteRegistry(const CRemoteRegistry&) = delete;
  CRemoteRegistry& operator=(const CRemoteRegistry&) = delete;

  HRESULT QueryInterface(REFIID iid, void** object) override;
  uint32_t AddRef() override { return controlling_->AddRef(); }
  uint32_t Release() override { return controlling_->Release(); }

  QLX_IREMOTEREGISTRY_METHODS(QLX_REMOTE_REGISTRY_DECLARE)

 private:
  IUnknown* controlling_;
};

// Makes CRegistry reach other computers through their server objects.
void install_remote_registry_connector();

}  // namespace qlx::server
