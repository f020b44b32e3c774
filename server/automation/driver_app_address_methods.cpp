// CDriverApp: Data address methods: address texts resolved to blocks and packed addresses and back,
// and the registration of exception reports. The rules live in the engine's resolver.
#include "platform/com/bstr.h"
#include "server/automation/driver_app.h"
#include "server/automation/driver_app_errors.h"
#include "server/engine/data_address_resolver.h"
#include "server/engine/data_block.h"
#include "server/engine/driver.h"

HRESULT CDriverApp::SetDataAddress(BSTR text, int16_t mode, int32_t* deviceId, int32_t* packed,
                                   int32_t* control, int32_t* block, int32_t* blockNumber) {
  return qlx::server::GuardedCall("SetDataAddress", [&]() -> HRESULT {
    if (deviceId == nullptr || packed == nullptr || control == nullptr || block == nullptr ||
        blockNumber == nullptr) {
      return SetComError(E_INVALIDARG);
    }
    const std::string address = text != nullptr ? qlx::com::to_utf8(text) : std::string();
    const auto resolved = qlx::server::ResolveDataAddress(driver_.get(), address, mode,
                                                          static_cast<uint32_t>(*deviceId),
                                                          [this] { SetConfigurationModified(); });
    // A refused text leaves the caller's values as they were.
    if (!resolved) return SetComError(E_FAIL);
    *deviceId = static_cast<int32_t>(resolved->device_id);
    *packed = static_cast<int32_t>(resolved->packed);
    *control = resolved->control;
    *block = static_cast<int32_t>(resolved->handle);
    *blockNumber = static_cast<int32_t>(resolved->block_number);
    return S_OK;
  });
}

HRESULT CDriverApp::GetDataAddress(int32_t packed, int32_t control, int32_t block, int16_t mode,
                                   BSTR* text) {
  return qlx::server::GuardedCall("GetDataAddress", [&]() -> HRESULT {
    if (text == nullptr) return SetComError(E_INVALIDARG);
    const auto address = qlx::server::DataAddressText(driver_.get(), static_cast<uint32_t>(packed),
                                                      control, static_cast<uint32_t>(block), mode);
    if (!address) return SetComError(E_INVALIDARG);
    *text = qlx::com::to_bstr(*address);
    return *text != nullptr ? S_OK : SetComError(E_OUTOFMEMORY);
  });
}

HRESULT CDriverApp::RegisterException(int16_t on, int32_t block, int32_t packed, int32_t kind,
                                      char tagByte, int16_t tagWord, int32_t modeKind,
                                      int32_t deadband) {
  return qlx::server::GuardedCall("RegisterException", [&]() -> HRESULT {
    const auto handle = static_cast<uint32_t>(block);
    // Blocks are destroyed only on this thread, so the one found stays alive for the call.
    CDataBlock* data_block =
        driver_ && driver_->GetObjectKind(handle) == qlx::server::ObjectKind::kDataBlock
            ? driver_->Handles().FindDataBlock(handle)
            : nullptr;
    if (data_block == nullptr) return SetComError(E_INVALIDARG);
    // A registration names a point of the block; removing one takes any address, so that a
    // point left outside by a range change can still be let go.
    if (on == 1 && !qlx::server::BlockHoldsPoint(*data_block, static_cast<uint32_t>(packed))) {
      return SetComError(E_INVALIDARG);
    }
    const HRESULT hr = data_block->RegisterBlockException(
        on, static_cast<uint32_t>(packed), static_cast<uint32_t>(kind),
        static_cast<uint8_t>(tagByte), static_cast<uint16_t>(tagWord),
        static_cast<uint8_t>(modeKind), deadband);
    return FAILED(hr) ? SetComError(hr) : S_OK;
  });
}
