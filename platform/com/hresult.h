/*
 * Packs status fields into a signed 32-bit integer, takes them out again, and names the standard
 * COM results. The failure flag is the sign bit, so the success tests are comparisons with zero,
 * while the field helpers convert to unsigned first so that shifts and masks work on plain bits.
 * MAKE_HRESULT joins the three fields, and HRESULT_FROM_WIN32 relies on it for system error
 * numbers. The named failures are written as whole hexadecimal values passed through
 * qlx::com::hresult. The functions and constants are constexpr and share no state.
 */
#pragma once
// HRESULT, the 32-bit status of every COM call: bit 31 set means failure, bits 16..26 name the
// facility, the low 16 bits the code. The standard values keep their platform numbers because
// clients compare them and message catalogues are keyed by them.
#include <cstdint>

using HRESULT = int32_t;
using SCODE = int32_t;

// Any non-negative value passes, S_FALSE (1) included, so a caller that must tell S_FALSE from
// S_OK has to compare with the constant itself.
constexpr bool SUCCEEDED(HRESULT hr) {
  return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
  return hr < 0;
}

inline constexpr uint32_t SEVERITY_SUCCESS = 0;
inline constexpr uint32_t SEVERITY_ERROR = 1;
inline constexpr uint32_t FACILITY_NULL = 0;
// The facility shows in the upper half of a failure: 1 gives 0x8001xxxx, 2 gives 0x8002xxxx, 4
// gives 0x8004xxxx and 7 gives 0x8007xxxx.
inline constexpr uint32_t FACILITY_RPC = 1;
inline constexpr uint32_t FACILITY_DISPATCH = 2;
inline constexpr uint32_t FACILITY_STORAGE = 3;
inline constexpr uint32_t FACILITY_ITF = 4;
inline constexpr uint32_t FACILITY_WIN32 = 7;

// Facility and code are masked so that an oversized value cannot spill into the neighbouring
// field; of the severity only the lowest bit survives the shift. For (1, 7, 5) the parts are
// 0x80000000, 0x00070000 and 0x0005, together 0x80070005, which is E_ACCESSDENIED.
constexpr HRESULT MAKE_HRESULT(uint32_t severity, uint32_t facility, uint32_t code) {
  return static_cast<HRESULT>((severity << 31) | ((facility & 0x7FFu) << 16) | (code & 0xFFFFu));
}
// E_INVALIDARG (0x80070057) gives 0x57, that is 87. The facility is lost, so equal codes from
// different facilities can no longer be told apart.
constexpr uint32_t HRESULT_CODE(HRESULT hr) {
  return static_cast<uint32_t>(hr) & 0xFFFFu;
}
// The mask takes bits 16 to 28 and drops the severity bit: 0x80040154 shifts to 0x8004 and leaves
// 4, FACILITY_ITF.
constexpr uint32_t HRESULT_FACILITY(HRESULT hr) {
  return (static_cast<uint32_t>(hr) >> 16) & 0x1FFFu;
}
// The shift is done on the unsigned value and so gives 0 or 1; on a negative signed value it would
// copy the sign bit downwards.
constexpr uint32_t HRESULT_SEVERITY(HRESULT hr) {
  return static_cast<uint32_t>(hr) >> 31;
}

// A Win32 error number as an HRESULT of FACILITY_WIN32; 0 stays S_OK, and a value that already
// has the failure bit set is taken as an HRESULT.
constexpr HRESULT HRESULT_FROM_WIN32(uint32_t error) {
  // Read as signed, both 0 and values with bit 31 set are at most zero and pass unchanged, so
  // converting twice does no harm. Error 5 becomes 0x80070005. For a larger positive number only
  // the low 16 bits are kept.
  return static_cast<int32_t>(error) <= 0 ? static_cast<HRESULT>(error)
                                          : MAKE_HRESULT(SEVERITY_ERROR, FACILITY_WIN32, error);
}

namespace qlx::com {
// Literals such as 0x80004005u do not fit the positive range of int32_t. The explicit cast keeps
// their bit pattern, here as -2147467259, and shows that the change of sign is intended.
constexpr HRESULT hresult(uint32_t value) {
  return static_cast<HRESULT>(value);
}
}  // namespace qlx::com

// Success codes.
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
// Equal to S_OK, so the two names are interchangeable in comparisons but cannot both be case
// labels of one switch.
inline constexpr HRESULT NOERROR = 0;

// General failures.
inline constexpr HRESULT E_NOTIMPL = qlx::com::hresult(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = qlx::com::hresult(0x80004002u);
inline constexpr HRESULT E_POINTER = qlx::com::hresult(0x80004003u);
inline constexpr HRESULT E_ABORT = qlx::com::hresult(0x80004004u);
inline constexpr HRESULT E_FAIL = qlx::com::hresult(0x80004005u);
inline constexpr HRESULT E_PENDING = qlx::com::hresult(0x8000000Au);
inline constexpr HRESULT E_UNEXPECTED = qlx::com::hresult(0x8000FFFFu);
// This value and the next three belong to FACILITY_WIN32 and equal HRESULT_FROM_WIN32 of 5, 6, 14
// and 87, so a converted system error compares equal to them.
inline constexpr HRESULT E_ACCESSDENIED = qlx::com::hresult(0x80070005u);
inline constexpr HRESULT E_HANDLE = qlx::com::hresult(0x80070006u);
inline constexpr HRESULT E_OUTOFMEMORY = qlx::com::hresult(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = qlx::com::hresult(0x80070057u);

// Object activation and class registration.
inline constexpr HRESULT CLASS_E_NOAGGREGATION = qlx::com::hresult(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = qlx::com::hresult(0x80040111u);
inline constexpr HRESULT REGDB_E_READREGDB = qlx::com::hresult(0x80040150u);
inline constexpr HRESULT REGDB_E_WRITEREGDB = qlx::com::hresult(0x80040151u);
inline constexpr HRESULT REGDB_E_KEYMISSING = qlx::com::hresult(0x80040152u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = qlx::com::hresult(0x80040154u);
inline constexpr HRESULT REGDB_E_IIDNOTREG = qlx::com::hresult(0x80040155u);
inline constexpr HRESULT CO_E_NOTINITIALIZED = qlx::com::hresult(0x800401F0u);
inline constexpr HRESULT CO_E_ALREADYINITIALIZED = qlx::com::hresult(0x800401F1u);
// CLSIDFromString answers this for malformed text, whereas IIDFromString answers E_INVALIDARG for
// the same text.
inline constexpr HRESULT CO_E_CLASSSTRING = qlx::com::hresult(0x800401F3u);
inline constexpr HRESULT CO_E_OBJNOTREG = qlx::com::hresult(0x800401FBu);
// The upper half 0x8008 means facility 8, which has no FACILITY_ constant above.
inline constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = qlx::com::hresult(0x80080005u);
inline constexpr HRESULT MK_E_UNAVAILABLE = qlx::com::hresult(0x800401E3u);

// Connection points and data objects.
inline constexpr HRESULT OLE_E_ADVISENOTSUPPORTED = qlx::com::hresult(0x80040003u);
inline constexpr HRESULT OLE_E_NOCONNECTION = qlx::com::hresult(0x80040004u);
inline constexpr HRESULT DV_E_FORMATETC = qlx::com::hresult(0x80040064u);
inline constexpr HRESULT CONNECT_E_NOCONNECTION = qlx::com::hresult(0x80040200u);
inline constexpr HRESULT CONNECT_E_ADVISELIMIT = qlx::com::hresult(0x80040201u);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = qlx::com::hresult(0x80040202u);
inline constexpr HRESULT CONNECT_E_OVERRIDDEN = qlx::com::hresult(0x80040203u);

// Calls between apartments and processes.
inline constexpr HRESULT RPC_E_CALL_REJECTED = qlx::com::hresult(0x80010001u);
inline constexpr HRESULT RPC_E_CALL_CANCELED = qlx::com::hresult(0x80010002u);
inline constexpr HRESULT RPC_E_CANTPOST_INSENDCALL = qlx::com::hresult(0x80010003u);
inline constexpr HRESULT RPC_E_CANTCALLOUT_INASYNCCALL = qlx::com::hresult(0x80010004u);
inline constexpr HRESULT RPC_E_CANTCALLOUT_INEXTERNALCALL = qlx::com::hresult(0x80010005u);
inline constexpr HRESULT RPC_E_CONNECTION_TERMINATED = qlx::com::hresult(0x80010006u);
inline constexpr HRESULT RPC_E_SERVER_DIED = qlx::com::hresult(0x80010007u);
inline constexpr HRESULT RPC_E_CLIENT_DIED = qlx::com::hresult(0x80010008u);
inline constexpr HRESULT RPC_E_INVALID_DATAPACKET = qlx::com::hresult(0x80010009u);
inline constexpr HRESULT RPC_E_CANTTRANSMIT_CALL = qlx::com::hresult(0x8001000Au);
// The numbering has gaps, here from 0x8001000A to 0x80010012 and then to 0x80010105, so a value
// must not be derived from its neighbour.
inline constexpr HRESULT RPC_E_SERVER_DIED_DNE = qlx::com::hresult(0x80010012u);
inline constexpr HRESULT RPC_E_SERVERFAULT = qlx::com::hresult(0x80010105u);
inline constexpr HRESULT RPC_E_CHANGED_MODE = qlx::com::hresult(0x80010106u);
inline constexpr HRESULT RPC_E_INVALIDMETHOD = qlx::com::hresult(0x80010107u);
inline constexpr HRESULT RPC_E_DISCONNECTED = qlx::com::hresult(0x80010108u);
inline constexpr HRESULT RPC_E_RETRY = qlx::com::hresult(0x80010109u);
inline constexpr HRESULT RPC_E_SERVERCALL_RETRYLATER = qlx::com::hresult(0x8001010Au);
inline constexpr HRESULT RPC_E_SERVERCALL_REJECTED = qlx::com::hresult(0x8001010Bu);
inline constexpr HRESULT RPC_E_INVALID_CALLDATA = qlx::com::hresult(0x8001010Cu);
inline constexpr HRESULT RPC_E_CANTCALLOUT_ININPUTSYNCCALL = qlx::com::hresult(0x8001010Du);
inline constexpr HRESULT RPC_E_WRONG_THREAD = qlx::com::hresult(0x8001010Eu);
inline constexpr HRESULT RPC_E_THREAD_NOT_INIT = qlx::com::hresult(0x8001010Fu);
inline constexpr HRESULT RPC_E_TOO_LATE = qlx::com::hresult(0x80010119u);
inline constexpr HRESULT RPC_E_ACCESS_DENIED = qlx::com::hresult(0x8001011Bu);
inline constexpr HRESULT RPC_E_TIMEOUT = qlx::com::hresult(0x8001011Fu);
// Shares the code 0xFFFF with E_UNEXPECTED and differs only in the facility, so compare the whole
// HRESULT and not just HRESULT_CODE.
inline constexpr HRESULT RPC_E_UNEXPECTED = qlx::com::hresult(0x8001FFFFu);

// OLE Automation (IDispatch, VARIANT and SAFEARRAY).
inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = qlx::com::hresult(0x80020001u);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = qlx::com::hresult(0x80020003u);
// Automation callers also place this value in a VT_ERROR argument to mark an optional parameter as
// omitted, so it can turn up as data and not only as a returned status.
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = qlx::com::hresult(0x80020004u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = qlx::com::hresult(0x80020005u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = qlx::com::hresult(0x80020006u);
inline constexpr HRESULT DISP_E_NONAMEDARGS = qlx::com::hresult(0x80020007u);
inline constexpr HRESULT DISP_E_BADVARTYPE = qlx::com::hresult(0x80020008u);
inline constexpr HRESULT DISP_E_EXCEPTION = qlx::com::hresult(0x80020009u);
inline constexpr HRESULT DISP_E_OVERFLOW = qlx::com::hresult(0x8002000Au);
inline constexpr HRESULT DISP_E_BADINDEX = qlx::com::hresult(0x8002000Bu);
inline constexpr HRESULT DISP_E_UNKNOWNLCID = qlx::com::hresult(0x8002000Cu);
inline constexpr HRESULT DISP_E_ARRAYISLOCKED = qlx::com::hresult(0x8002000Du);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = qlx::com::hresult(0x8002000Eu);
inline constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = qlx::com::hresult(0x8002000Fu);
inline constexpr HRESULT DISP_E_BADCALLEE = qlx::com::hresult(0x80020010u);
inline constexpr HRESULT DISP_E_NOTACOLLECTION = qlx::com::hresult(0x80020011u);
inline constexpr HRESULT DISP_E_DIVBYZERO = qlx::com::hresult(0x80020012u);
inline constexpr HRESULT DISP_E_BUFFERTOOSMALL = qlx::com::hresult(0x80020013u);
// The code part is 0x802B. Its top bit is bit 15 of the whole value and has nothing to do with
// severity; the facility is still 2.
inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = qlx::com::hresult(0x8002802Bu);
