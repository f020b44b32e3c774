/*
 * Runs is_server_gone over a table of HRESULTs and compares each answer with the one listed beside
 * it. This fixes the split between a lost server and a failed call code by code, so changing the
 * classification means changing a row here.
 */
#include <gtest/gtest.h>

#include "platform/com/activation.h"
#include "platform/com/server_gone.h"

namespace qlx::com {
namespace {

TEST(ServerGone, OnlyTransportFailuresAndAStoppingOrMissingServerMeanGone) {
  struct Case {
    HRESULT hr;
    bool gone;
  };
  // The row for 1722 becomes 0x800706BA, because the macro puts the code 0x6BA under the Win32
  // facility and sets the failure bit.
  for (const Case& c : {
           // The server's process or its connection is gone.
           Case{RPC_E_DISCONNECTED, true},
           Case{RPC_E_SERVER_DIED, true},
           Case{RPC_E_SERVER_DIED_DNE, true},
           Case{HRESULT_FROM_WIN32(1722), true},  // nobody owns the server's bus name
           Case{RPC_E_CONNECTION_TERMINATED, true},
           Case{RPC_E_CANTTRANSMIT_CALL, true},
           Case{CO_E_SERVER_STOPPING, true},
           Case{CO_E_SERVER_EXEC_FAILURE, true},
           // A live server that answered, refused or is slow; a fault of the caller's own.
           Case{S_OK, false},
           Case{E_FAIL, false},
           Case{E_INVALIDARG, false},
           Case{E_ACCESSDENIED, false},
           Case{E_OUTOFMEMORY, false},
           Case{RPC_E_TIMEOUT, false},
           Case{RPC_E_CALL_REJECTED, false},
           Case{RPC_E_CALL_CANCELED, false},
           Case{RPC_E_SERVERCALL_RETRYLATER, false},
           Case{RPC_E_SERVERCALL_REJECTED, false},
           Case{RPC_E_SERVERFAULT, false},
           Case{RPC_E_ACCESS_DENIED, false},
           Case{RPC_E_INVALID_DATAPACKET, false},
           Case{RPC_E_INVALID_CALLDATA, false},
           Case{RPC_E_INVALIDMETHOD, false},
           Case{RPC_E_WRONG_THREAD, false},
           Case{RPC_E_CHANGED_MODE, false},
           Case{CO_E_NOTINITIALIZED, false},
           Case{REGDB_E_CLASSNOTREG, false},
       }) {
    // EXPECT lets the loop go on, so one run shows every wrong row. The HRESULT is printed because
    // the comparison itself shows just two bools.
    EXPECT_EQ(is_server_gone(c.hr), c.gone) << std::hex << static_cast<uint32_t>(c.hr);
  }
}

}  // namespace
}  // namespace qlx::com
