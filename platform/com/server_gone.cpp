/*
 * Classifies a failed call's HRESULT by adding four connection and server start or stop codes to
 * is_disconnected.
 */
#include "platform/com/server_gone.h"

#include "platform/com/activation.h"
#include "platform/com/apartment.h"

namespace qlx::com {

bool is_server_gone(HRESULT hr) {
  return is_disconnected(hr) || hr == RPC_E_CONNECTION_TERMINATED ||
         hr == RPC_E_CANTTRANSMIT_CALL || hr == CO_E_SERVER_STOPPING ||
         hr == CO_E_SERVER_EXEC_FAILURE;
}

}  // namespace qlx::com
